// The data module; see data_module.h.
#include "app/pim/data_module.h"

#include <QFile>

namespace pim {

namespace {

// The tables as the program has always made them; no keys, no indexes.
struct TableSpec {
    const char* name;
    std::vector<const char*> columns;
};

// The order is a contract: DataModuleCreate runs entry i on query i of its own list, so a new
// table needs its place in both. The names are pointers to string literals, valid for the whole
// run.
const std::vector<TableSpec>& tableSpecs() {
    static const std::vector<TableSpec> specs{
        {"CUENTAS",
         {"DENOMINACION VARCHAR(30)", "POP VARCHAR(40)", "PUERTO INTEGER", "USUARIO VARCHAR(50)",
          "IMAP VARCHAR(15)", "SEG VARCHAR(15)", "SEG2 VARCHAR(15)", "CLAVE VARCHAR(30)",
          "COLOR VARCHAR(20)", "AVISOS INTEGER", "SONIDO VARCHAR(50)"}},
        {"CORREO", {"UID VARCHAR(200)", "CUENTAID VARCHAR(30)", "VISTO BOOLEAN"}},
        {"CUMPLEANOS", {"NOMBRE VARCHAR(200)", "FECHA DATE", "FECHA_AVISO DATE"}},
        {"CALENDARIO",
         {"FECHAINICIO DATE", "FECHAFINAL DATE", "ASUNTO VARCHAR(200)", "CUERPO VARCHAR(200)",
          "FECHA_AVISO DATE"}},
        {"BLOQUEADOS", {"PALABRA VARCHAR(200)", "CODIGO VARCHAR(1)"}},
    };
    return specs;
}

// Gives the statement as separate lines, with a comma after each column but the last: for
// BLOQUEADOS "PALABRA VARCHAR(200)," and then "CODIGO VARCHAR(1)". Because of IF NOT EXISTS, a
// column changed in the list reaches new tables only; a table already in the file keeps its old
// form.
std::vector<std::string> createStatement(const TableSpec& t) {
    std::vector<std::string> lines{std::string("CREATE TABLE IF NOT EXISTS ") + t.name, "("};
    for (size_t i = 0; i < t.columns.size(); ++i)
        lines.push_back(std::string(t.columns[i]) + (i + 1 < t.columns.size() ? "," : ""));
    lines.push_back(")");
    return lines;
}

}  // namespace

TDatos::TDatos(const QString& databaseFile, const QString& password) : file_(databaseFile) {
    BaseDatos = std::make_unique<vex::TVexDatabase>();
    BaseDatos->SetSessionName("Default");
    BaseDatos->SetExclusive(false);
    BaseDatos->SetMultiUser(false);
    BaseDatos->SetMaxConnections(500);
    // Nothing is asked of the user: a wrong password or a damaged file is an error.
    BaseDatos->SetSilentMode(true);
    BaseDatos->SetDatabaseFileName(databaseFile.toStdString());
    BaseDatos->SetDatabaseName(kDatabaseName);
    BaseDatos->SetPassword(password.toStdString());
    // Goes through the members' addresses, as a unique_ptr cannot be copied into the list. The
    // queries find the database by name, so they need the same name as BaseDatos.
    for (auto* q : {&CUENTAS1, &CORREO1, &CUMPLE1, &Calendario1, &BLOQUEADOS}) {
        *q = std::make_unique<vex::TVexQuery>();
        (*q)->SetDatabaseName(kDatabaseName);
    }
    // Comes last because it needs the settings and queries made above. If it throws, the
    // destructor does not run; the members are then destroyed in reverse order of declaration,
    // which also takes the queries before BaseDatos.
    DataModuleCreate();
}

TDatos::~TDatos() {
    // An exception leaving a destructor would end the program, so a failing close is swallowed and
    // the components are still released.
    try {
        close();
    } catch (...) {  // nothing to tell at the end
    }
    // The queries go before the database they are registered with.
    CUENTAS1.reset();
    CORREO1.reset();
    CUMPLE1.reset();
    Calendario1.reset();
    BLOQUEADOS.reset();
    BaseDatos.reset();
}

// `what` must read on into "the database file", as "Cannot open" or "Cannot create table CORREO
// in" do. The three values are put in by one arg call, so a percent sign in the path is not taken
// for a placeholder.
void TDatos::fail(const QString& what, const std::exception& e) const {
    throw DataError(QStringLiteral("%1 the database file \"%2\": %3. The file was left as it is.")
                        .arg(what, file_, QString::fromUtf8(e.what()))
                        .toStdString());
}

void TDatos::DataModuleCreate() {
    // Only a file made here gets its permissions set; an existing one keeps those it has.
    if (!BaseDatos->Exists()) {
        try {
            BaseDatos->CreateDatabase();
        } catch (const std::exception& e) {
            throw DataError(QStringLiteral("Cannot create the database file \"%1\": %2")
                                .arg(file_, QString::fromUtf8(e.what()))
                                .toStdString());
        }
        // Readable by the user alone, whatever the umask.
        QFile::setPermissions(file_, QFile::ReadOwner | QFile::WriteOwner);
    }
    open();
    // Same order as tableSpecs(), which the loop below pairs by index.
    vex::TVexQuery* queries[] = {CUENTAS1.get(), CORREO1.get(), CUMPLE1.get(), Calendario1.get(),
                                 BLOQUEADOS.get()};
    for (size_t i = 0; i < tableSpecs().size(); ++i) {
        try {
            queries[i]->SetSQL(createStatement(tableSpecs()[i]));
            queries[i]->ExecSQL();
        } catch (const std::exception& e) {
            fail(QStringLiteral("Cannot create table %1 in").arg(tableSpecs()[i].name), e);
        }
    }
    // Construction ends with the database closed; openLive and inTransaction open it again when
    // needed.
    close();
}

void TDatos::open() {
    // Makes repeated calls harmless: openLive inside inTransaction calls this again on the
    // connection already in use.
    if (BaseDatos->Connected()) return;
    try {
        BaseDatos->Open();
    } catch (const std::exception& e) {
        fail(QStringLiteral("Cannot open"), e);
    }
}

void TDatos::close() {
    // Queries are closed before the database they read from. The null tests let this run when a
    // component is not there.
    for (auto* q :
         {CUENTAS1.get(), CORREO1.get(), CUMPLE1.get(), Calendario1.get(), BLOQUEADOS.get()})
        if (q != nullptr) q->Close();
    if (BaseDatos) {
        BaseDatos->CloseDataSets();
        BaseDatos->Close();
    }
}

void TDatos::openLive(vex::TVexQuery& query, const std::string& sql,
                      const std::function<void(vex::TVexQuery&)>& bind) {
    open();
    // The old result is closed before the text changes. `bind` runs after SetSQL, so that it sees
    // the new statement's parameters, and before Open, which needs their values.
    query.Close();
    query.SetSQL(sql);
    if (bind) bind(query);
    // The reminder store deletes, appends and edits rows through the result, so it has to be live.
    query.SetRequestLive(true);
    query.Open();
}

void TDatos::inTransaction(const std::function<void()>& work) {
    open();
    BaseDatos->StartTransaction();
    try {
        work();
        // Inside the try, so a failing commit is rolled back like a failure in `work`.
        BaseDatos->Commit(true);
    } catch (...) {
        try {
            BaseDatos->Rollback();
        } catch (...) {  // the first failure is the one to tell
        }
        // Rethrows the exception from `work` or Commit; one from Rollback has already been handled
        // by the inner catch.
        throw;
    }
}

}  // namespace pim

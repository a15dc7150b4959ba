// The mail check's stored data; see mail_data.h.
#include "app/mail_data.h"

namespace app {

namespace {

// Moves rows between the data module's live queries and the plain structs the mail check works
// with. The readers walk a result from its first row and copy the fields out, with texts taken as
// UTF-8; the writers append, edit or delete rows through the same shared query objects, so two
// calls on one query must not overlap. Reading and the rewrite of the known messages leave the
// database open for the rest of the check, while the alert actions run inside thenClose, which
// shuts it.
QString text(vex::TVexQuery& q, const char* field) {
    return QString::fromStdString(q.FieldByName(field)->AsString());
}

// Runs `work` and closes the database after, whatever happens.
template <typename F>
void thenClose(pim::TDatos& data, F work) {
    // The database closes before the exception goes on, so the caller gets the error of `work`
    // itself.
    try {
        work();
    } catch (...) {
        data.close();
        throw;
    }
    data.close();
}

}  // namespace

std::vector<check::Account> DatabaseMailStore::accounts() {
    vex::TVexQuery& q = *data_.CUENTAS1;
    data_.openLive(q, "SELECT * FROM CUENTAS");
    std::vector<check::Account> out;
    for (q.First(); !q.Eof(); q.Next()) {
        check::Account a;
        a.name = text(q, "DENOMINACION");
        a.host = text(q, "POP");
        // Null is tested before AsInteger is asked, and a row without a port gives 0.
        a.port = q.FieldByName("PUERTO")->IsNull() ? 0 : q.FieldByName("PUERTO")->AsInteger();
        a.user = text(q, "USUARIO");
        a.imap = text(q, "IMAP");
        a.seg = text(q, "SEG");
        a.seg2 = text(q, "SEG2");
        a.password = text(q, "CLAVE");
        out.push_back(std::move(a));
    }
    q.Close();
    return out;
}

std::vector<check::KnownMessage> DatabaseMailStore::knownMessages() {
    vex::TVexQuery& q = *data_.CORREO1;
    data_.openLive(q, "SELECT * FROM CORREO");
    std::vector<check::KnownMessage> out;
    // A null VISTO counts as not seen.
    for (q.First(); !q.Eof(); q.Next())
        out.push_back({text(q, "UID"), text(q, "CUENTAID"),
                       !q.FieldByName("VISTO")->IsNull() && q.FieldByName("VISTO")->AsBoolean()});
    q.Close();
    return out;
}

check::BlockList DatabaseMailStore::blockList() {
    vex::TVexQuery& q = *data_.BLOQUEADOS;
    data_.openLive(q, "select * from bloqueados");
    check::BlockList out;
    for (q.First(); !q.Eof(); q.Next()) {
        const QString code = text(q, "CODIGO");
        // A row with a code other than E or D goes into neither list.
        if (code == QLatin1String("E"))
            out.senders << text(q, "PALABRA");
        else if (code == QLatin1String("D"))
            out.domains << text(q, "PALABRA");
    }
    q.Close();
    return out;
}

void DatabaseMailStore::replaceKnownMessages(const std::vector<check::KnownMessage>& messages) {
    vex::TVexQuery& q = *data_.CORREO1;
    try {
        // The old rows go and the new ones come in one transaction, so that a failure between the
        // two does not cost the known messages.
        data_.inTransaction([&] {
            data_.openLive(q, "select * from correo");
            // The loop below has no Next: it counts on Delete to bring the following row under the
            // cursor, and it ends when no row is left.
            q.First();
            while (!q.Eof()) q.Delete();
            for (const check::KnownMessage& m : messages) {
                q.Append();
                q.FieldByName("UID")->SetAsString(m.uid.toStdString());
                q.FieldByName("CUENTAID")->SetAsString(m.account.toStdString());
                q.FieldByName("VISTO")->SetAsBoolean(m.seen);
                q.Post();
            }
            q.Close();
        });
    } catch (...) {
        // The failure may have come while the query was open. It is closed here because the
        // database itself is left open.
        q.Close();
        throw;
    }
}

void DatabaseMailStore::markRowsSeen(const std::string& sql,
                                     const std::function<void(vex::TVexQuery&)>& bind) {
    vex::TVexQuery& q = *data_.CORREO1;
    // The nesting matters: the transaction ends inside, before the database is closed around it.
    thenClose(data_, [&] {
        data_.inTransaction([&] {
            data_.openLive(q, sql, bind);
            for (q.First(); !q.Eof(); q.Next()) {
                q.Edit();
                q.FieldByName("VISTO")->SetAsBoolean(true);
                q.Post();
            }
            q.Close();
        });
    });
}

void DatabaseMailStore::markSeen(const ui::AlertKey& key) {
    // Without a message id there is no row to look for; the return comes before the database is
    // touched.
    if (key.messageId.isEmpty()) return;
    markRowsSeen("SELECT * FROM CORREO WHERE UID = :UID AND CUENTAID = :CUENTA",
                 [&](vex::TVexQuery& q) {
                     q.ParamByName("UID")->SetAsString(key.messageId.toStdString());
                     q.ParamByName("CUENTA")->SetAsString(key.account.toStdString());
                 });
}

void DatabaseMailStore::markAccountSeen(const QString& account) {
    markRowsSeen(
        "SELECT * FROM CORREO WHERE UPPER(CUENTAID) = UPPER(:CUENTA)",
        [&](vex::TVexQuery& q) { q.ParamByName("CUENTA")->SetAsString(account.toStdString()); });
}

void DatabaseMailStore::markAllSeen() {
    // The statement has no parameters, so there is nothing to bind.
    markRowsSeen("SELECT * FROM CORREO", {});
}

void DatabaseMailStore::block(const QString& word, char code) {
    vex::TVexQuery& q = *data_.BLOQUEADOS;
    thenClose(data_, [&] {
        data_.openLive(q, "SELECT * FROM BLOQUEADOS");
        q.Append();
        q.FieldByName("PALABRA")->SetAsString(word.toStdString());
        // The code is stored as a text of one character, the form blockList compares with.
        q.FieldByName("CODIGO")->SetAsString(std::string(1, code));
        q.Post();
        q.Close();
    });
}

}  // namespace app

// The data module on real database files: made on first start with its five tables and opened
// with the installation's password after; a wrong or missing password, a damaged file and a file
// that is not a database give a clear message and leave the file as it was; the stored mail data,
// the alert actions' changes and the birthday and event tables, each rewrite in one transaction.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <stdexcept>

#include "app/accounts_data.h"
#include "app/check/mail_check.h"
#include "app/mail_data.h"
#include "app/pim/reminder_store.h"
#include "app/startup.h"
#include "engine/startup.h"
#include "engine/storage/file/crash_point.h"
#include "fixtures/xdg_sandbox.h"

namespace app {
namespace {

// The default for open(). It has twelve digits, as has the wrong password "000000000000" used
// below, so a refusal there rests on the value and not on the length.
const QString kPassword = QStringLiteral("482913650271");

using Known = std::vector<check::KnownMessage>;

// gtest builds a new fixture object for each test, so each has its own directory and starts
// without a database. The first open() in a test makes the file; later ones in the same test must
// find it again with the same password.
class DataModuleTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite, before the first test. The children forked in the tests below
    // start with the engine already up.
    static void SetUpTestSuite() { vex::Startup(); }
    static void TearDownTestSuite() { vex::Shutdown(); }

    QString file() const { return dir_.filePath("Zelbrin.DAT"); }
    std::unique_ptr<pim::TDatos> open(const QString& password = kPassword) {
        return std::make_unique<pim::TDatos>(file(), password);
    }
    // The message of the DataError `f` throws; empty when it throws none.
    static QString dataError(const std::function<void()>& f) {
        // Catches DataError alone: an exception of another type passes through and fails the test,
        // so a wrong error type cannot pass for a wrong message.
        try {
            f();
        } catch (const pim::DataError& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
    // Lists the columns in the table's own order, so the comparisons below check the order as well
    // as the names. It closes the query only, not the module.
    static QStringList fieldNames(pim::TDatos& d, vex::TVexQuery& q, const std::string& sql) {
        d.openLive(q, sql);
        QStringList names;
        for (int32_t i = 0; i < q.FieldCount(); ++i)
            names << QString::fromStdString(q.Fields()[i]->FieldName());
        q.Close();
        return names;
    }
    // Gives one string per row, the asked fields joined with '|'; the account made by addAccount,
    // read for three fields, comes out as "Casa|995|p'w".
    static QStringList rows(pim::TDatos& d, vex::TVexQuery& q, const std::string& sql,
                            const std::vector<std::string>& fields) {
        d.openLive(q, sql);
        QStringList out;
        for (q.First(); !q.Eof(); q.Next()) {
            QStringList values;
            // IsNull is asked first so that a NULL field can be told from an empty string.
            for (const std::string& f : fields)
                values << (q.FieldByName(f)->IsNull()
                               ? QStringLiteral("NULL")
                               : QString::fromStdString(q.FieldByName(f)->AsString()));
            out << values.join('|');
        }
        q.Close();
        return out;
    }
    // Fills five of the eleven columns and leaves the others unset. It closes the whole module at
    // the end, so callers start from a closed database.
    static void addAccount(pim::TDatos& d, const QString& name) {
        vex::TVexQuery& q = *d.CUENTAS1;
        d.openLive(q, "SELECT * FROM CUENTAS");
        q.Append();
        q.FieldByName("DENOMINACION")->SetAsString(name.toStdString());
        q.FieldByName("POP")->SetAsString("mail.example");
        q.FieldByName("PUERTO")->SetAsInteger(995);
        q.FieldByName("IMAP")->SetAsString("NO");
        // The quote would end a quoted SQL literal early; set through the field, it has to come
        // back unchanged.
        q.FieldByName("CLAVE")->SetAsString("p'w");
        q.Post();
        q.Close();
        d.close();
    }

    QTemporaryDir dir_;
};

TEST_F(DataModuleTest, FirstStartMakesTheFileAndTablesTheNextOpensItWithItsPassword) {
    testing::XdgSandbox xdg;
    QString error;
    DataLocation where = prepareData(&error);
    ASSERT_EQ(error, QString());
    // prepareData only settles the path and the password; the file itself comes from the TDatos
    // constructor below.
    ASSERT_FALSE(QFile::exists(where.databaseFile));
    {
        pim::TDatos d(where.databaseFile, where.password);
        EXPECT_FALSE(d.BaseDatos->Connected());  // closed again once made
        EXPECT_EQ(testing::modeOf(where.databaseFile), 0600);
        vex::TVexStrings tables;
        d.BaseDatos->GetTablesList(tables);
        // Sorted so that the test does not depend on the order in which the engine lists its
        // tables.
        std::sort(tables.begin(), tables.end());
        EXPECT_EQ(tables, (vex::TVexStrings{"BLOQUEADOS", "CALENDARIO", "CORREO", "CUENTAS",
                                            "CUMPLEANOS"}));
        EXPECT_EQ(fieldNames(d, *d.CUENTAS1, "SELECT * FROM CUENTAS"),
                  (QStringList{"DENOMINACION", "POP", "PUERTO", "USUARIO", "IMAP", "SEG", "SEG2",
                               "CLAVE", "COLOR", "AVISOS", "SONIDO"}));
        EXPECT_EQ(fieldNames(d, *d.CORREO1, "SELECT * FROM CORREO"),
                  (QStringList{"UID", "CUENTAID", "VISTO"}));
        EXPECT_EQ(fieldNames(d, *d.CUMPLE1, "SELECT * FROM CUMPLEANOS"),
                  (QStringList{"NOMBRE", "FECHA", "FECHA_AVISO"}));
        EXPECT_EQ(fieldNames(d, *d.Calendario1, "SELECT * FROM CALENDARIO"),
                  (QStringList{"FECHAINICIO", "FECHAFINAL", "ASUNTO", "CUERPO", "FECHA_AVISO"}));
        EXPECT_EQ(fieldNames(d, *d.BLOQUEADOS, "SELECT * FROM BLOQUEADOS"),
                  (QStringList{"PALABRA", "CODIGO"}));
        addAccount(d, "Casa");
    }
    // The password is nowhere in the file in the clear, nor the rows.
    const QByteArray bytes = testing::readAll(where.databaseFile);
    EXPECT_FALSE(bytes.contains(where.password.toUtf8()));
    EXPECT_FALSE(bytes.contains("mail.example"));

    // Second start: the same password is found, nothing is made again, the rows stay.
    where = prepareData(&error);
    ASSERT_EQ(error, QString());
    // The first module went out of scope above, so this one has to read the row back from the
    // file. A password other than the first start's would make the constructor throw.
    pim::TDatos d(where.databaseFile, where.password);
    EXPECT_EQ(rows(d, *d.CUENTAS1, "SELECT * FROM CUENTAS", {"DENOMINACION", "PUERTO", "CLAVE"}),
              QStringList{"Casa|995|p'w"});
}

TEST_F(DataModuleTest, AWrongOrMissingPasswordIsToldAndTheFileStaysAsItWas) {
    {
        auto d = open();
        addAccount(*d, "Casa");
    }
    // Read once the module is destroyed; the same bytes are compared after both failed attempts.
    const QByteArray before = testing::readAll(file());
    // The empty QString is the missing password. It must give the same message as a wrong one.
    for (const QString& password : {QStringLiteral("000000000000"), QString()}) {
        SCOPED_TRACE(password.toStdString());
        const QString e = dataError([&] { open(password); });
        EXPECT_TRUE(e.contains(file())) << e.toStdString();
        EXPECT_TRUE(e.contains("incorrect password", Qt::CaseInsensitive)) << e.toStdString();
        EXPECT_TRUE(e.contains("left as it is")) << e.toStdString();
        EXPECT_EQ(testing::readAll(file()), before);
    }
    // The right password still opens the file after two refusals.
    auto d = open();
    EXPECT_EQ(rows(*d, *d->CUENTAS1, "SELECT * FROM CUENTAS", {"DENOMINACION"}),
              QStringList{"Casa"});
}

TEST_F(DataModuleTest, ADamagedOrForeignFileIsToldAndNothingIsDeleted) {
    {
        auto d = open();
        addAccount(*d, "Casa");
    }
    const QByteArray good = testing::readAll(file());
    // Makes sure the damaged copies differ enough from a real file: well over 3000 good bytes
    // remain behind the zeroed header, and the cut at 100 bytes loses nearly everything.
    ASSERT_GT(good.size(), 4096);
    QByteArray headerGone = good;
    headerGone.replace(0, 512, QByteArray(512, '\0'));
    // The text case is 200 times 36 bytes, 7200 in all, so it cannot be refused merely for being
    // short. The empty case is a file that exists with no bytes: it must be refused, not taken for
    // a first start and filled with tables.
    const std::vector<std::pair<const char*, QByteArray>> cases{
        {"text", QByteArray("From: someone\nnot a database at all\n").repeated(200)},
        {"empty", QByteArray()},
        {"header zeroed", headerGone},
        {"cut short", good.left(100)},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        {
            // The inner scope closes the file, which flushes the bytes before the module tries to
            // open it.
            QFile f(file());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        // Comparing the listing before and after shows that a refused open neither leaves an extra
        // file beside the database nor removes one.
        const QStringList filesBefore = QDir(dir_.path()).entryList(QDir::Files);
        const QString e = dataError([&] { open(); });
        EXPECT_TRUE(e.startsWith("Cannot open the database file \"" + file() + "\""))
            << "[" << e.toStdString() << "]";
        EXPECT_EQ(testing::readAll(file()), bytes);
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), filesBefore);
    }
}

TEST_F(DataModuleTest, KnownMessagesAreRewrittenWholeOrNotAtAll) {
    // "a@x" appears under two accounts, so a row is told apart by id and account together.
    const Known first{{"a@x", "Casa", true}, {"b@x", "Casa", false}, {"a@x", "Trabajo", false}};
    const Known second{{"c@x", "Casa", false}, {"a@x", "Trabajo", true}};
    {
        auto d = open();
        DatabaseMailStore store(*d);
        store.replaceKnownMessages(first);
        EXPECT_EQ(store.knownMessages(), first);
        // A failure in the middle of a rewrite: the rows from before stay.
        EXPECT_THROW(d->inTransaction([&] {
            // Two of the three rows are deleted before the throw. inTransaction has to undo both
            // and let the exception through to the caller.
            d->openLive(*d->CORREO1, "SELECT * FROM CORREO");
            d->CORREO1->Delete();
            d->CORREO1->Delete();
            throw std::runtime_error("in the middle");
        }),
                     std::runtime_error);
        // The throw skipped any close of this query, so it is closed here before the store reads
        // the table again.
        d->CORREO1->Close();
        EXPECT_EQ(store.knownMessages(), first);
        EXPECT_FALSE(d->BaseDatos->InTransaction());
    }
    // A process killed at any write of the rewrite leaves the old rows or the new ones.
    bool sawOld = false;
    bool sawNew = false;
    // k is the write at which the child dies. It goes up by one each round until a child gets
    // through the whole rewrite.
    for (int64_t k = 1; k < 400; ++k) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto d = open();
            DatabaseMailStore store(*d);
            // Opening and a first read come before the crash point is set, so k counts from the
            // start of the rewrite.
            store.knownMessages();
            vex::SetCrashAtWrite(k);
            store.replaceKnownMessages(second);
            // Reached only when the rewrite had fewer than k writes. The _exit below then ends the
            // child without running destructors or the rest of the test program in a second
            // process.
            vex::SetCrashAtWrite(0);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        auto d = open();
        DatabaseMailStore store(*d);
        const Known now = store.knownMessages();
        // The child ended by itself, so every write has had its turn. At least one earlier kill
        // must have left the old rows, or the crash points would have proved nothing.
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(now, second);
            EXPECT_TRUE(sawOld);
            return;
        }
        // Once the commit is on disk the new rows stay, whatever comes after it.
        if (now == second) sawNew = true;
        // The file is not reset between rounds: children start from `first` until a round leaves
        // `second`, and from `second` afterwards. A mixture of the two, or a return to `first`,
        // fails here.
        ASSERT_TRUE(sawNew ? now == second : now == first) << "killed at write " << k;
        sawOld = sawOld || now == first;
    }
    // Reached when all 399 rounds ended in a kill.
    FAIL() << "the rewrite never finished";
}

TEST_F(DataModuleTest, AlertActionsChangeTheirRowsOnlyAndCloseTheDatabase) {
    auto d = open();
    DatabaseMailStore store(*d);
    store.replaceKnownMessages({{"m1@x", "Casa", false},
                                {"m1@x", "Trabajo", false},
                                {"m2@x", "Casa", false},
                                {"m3@x", "TRABAJO", false}});
    // Gives "id/account" for the seen rows. It reads through the store, so the connection is
    // checked before it is called.
    const auto seen = [&] {
        QStringList s;
        for (const auto& m : store.knownMessages())
            if (m.seen) s << m.uid + "/" + m.account;
        return s;
    };
    // The message in the alert's account only, though another account has the same id.
    store.markSeen({7, "Casa", "m1@x", "a@b"});
    EXPECT_FALSE(d->BaseDatos->Connected());
    EXPECT_EQ(seen(), QStringList{"m1@x/Casa"});
    // An account name is a value, never SQL.
    store.markAccountSeen("x' OR 'a'='a");
    // Placed between quotes in a statement, this name would make the condition true for all four
    // rows; as a value it matches no account.
    EXPECT_EQ(seen(), QStringList{"m1@x/Casa"});
    store.markAccountSeen("trabajo");  // case ignored
    EXPECT_FALSE(d->BaseDatos->Connected());
    // "trabajo" matches both "Trabajo" and "TRABAJO"; m2@x of Casa is still unseen.
    EXPECT_EQ(seen(), (QStringList{"m1@x/Casa", "m1@x/Trabajo", "m3@x/TRABAJO"}));
    store.markAllSeen();
    EXPECT_EQ(seen().size(), 4);

    store.block("spam@bad.example", 'E');
    store.block("bad.example", 'D');
    store.block("bad.example", 'D');  // stored twice, as before
    EXPECT_FALSE(d->BaseDatos->Connected());
    // The code given to block() decides the list: 'E' rows come back as senders, 'D' rows as
    // domains.
    const check::BlockList b = store.blockList();
    EXPECT_EQ(b.senders, QStringList{"spam@bad.example"});
    EXPECT_EQ(b.domains, (QStringList{"bad.example", "bad.example"}));
}

// A Message-ID longer than the table keeps is known by its stored part: it is not rewritten at
// every check, and closing its alert marks it seen.
TEST_F(DataModuleTest, AMessageIdLongerThanItsColumnIsKnownByWhatIsStored) {
    auto d = open();
    DatabaseMailStore store(*d);
    // 199 ASCII bytes, then a two-byte character across the column's end, then more.
    const QString longId = QString(199, 'a') + QString::fromUtf8("ñ") + QString(60, 'b') + "@x";
    const QString shortId = QStringLiteral("short@x");
    // The same headers serve all the checks below, so a different result can come only from what
    // the store holds.
    check::AccountRead casa;
    casa.account = "Casa";
    for (const QString& id : {longId, shortId}) {
        net::MessageHeader h;
        h.messageId = id;
        h.fromAddress = "a@b.example";
        casa.headers.push_back(h);
    }
    // One full check: load the input, finish with the headers above, close the database.
    const auto check = [&] {
        const check::CheckResult r =
            check::finishCheck(store, check::loadCheckInput(store), {casa}, {});
        d->close();
        return r;
    };
    check::CheckResult r = check();
    ASSERT_EQ(r.alerts.size(), 2u);
    EXPECT_TRUE(r.knownRewritten);
    const Known stored = store.knownMessages();
    d->close();
    ASSERT_EQ(stored.size(), 2u);
    // The two-byte character would take bytes 200 and 201. It is dropped whole, not halved, which
    // leaves 199 bytes.
    EXPECT_EQ(stored[0].uid, QString(199, 'a'));
    // The alert carries the stored form of the id; with the full one, markSeen below would find no
    // row to change.
    EXPECT_EQ(r.alerts[0].key.messageId, stored[0].uid);
    EXPECT_EQ(check::storedMessageId(shortId), shortId);
    // Nothing changed: nothing rewritten, both still alert.
    r = check();
    // Comparing the full id with the stored 199 bytes would make the message look new at every
    // check.
    EXPECT_FALSE(r.knownRewritten);
    EXPECT_EQ(r.alerts.size(), 2u);
    // Its alert closed: seen, no alert at the next check.
    store.markSeen(r.alerts[0].key);
    r = check();
    ASSERT_EQ(r.alerts.size(), 1u);
    EXPECT_EQ(r.alerts[0].key.messageId, shortId);
}

TEST_F(DataModuleTest, BirthdaysAndEventsReplacedWholeAndRemindedOncePerDay) {
    auto d = open();
    const QString name = QStringLiteral("Zoë <b>Ñúñez</b>");
    pim::replaceBirthdays(*d, {{name, QDate(1992, 2, 29)}, {"Old", QDate(1950, 6, 1)}});
    pim::replaceEvents(*d, {{QDate(2027, 3, 15), QDate(2027, 3, 16), "Dentist"}});
    EXPECT_FALSE(d->BaseDatos->Connected());
    // A second import replaces the first.
    pim::replaceBirthdays(*d, {{name, QDate(1992, 2, 29)}});
    EXPECT_EQ(rows(*d, *d->CUMPLE1, "SELECT * FROM CUMPLEANOS", {"NOMBRE"}), QStringList{name});

    pim::ReminderRun run;
    // 29 February falls on 28 February in 2027; one day ahead.
    auto due = pim::remindBirthdays(*d, QDate(2027, 2, 27), 1, 1, run);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].next, QDate(2027, 2, 28));
    // The name is put in capitals before it is escaped: the other order would give "&LT;" in place
    // of "&lt;".
    EXPECT_TRUE(due[0].html.contains("ZOË &lt;B&gt;ÑÚÑEZ&lt;/B&gt;")) << due[0].html.toStdString();
    EXPECT_EQ(rows(*d, *d->CUMPLE1, "SELECT * FROM CUMPLEANOS", {"FECHA_AVISO"}).size(), 1);
    d->openLive(*d->CUMPLE1, "SELECT * FROM CUMPLEANOS");
    // FECHA_AVISO keeps the day the reminder was given, 27 February, not the birthday's 28. The
    // next calls compare against it.
    EXPECT_EQ(pim::fromDateNumber(d->CUMPLE1->FieldByName("FECHA_AVISO")->AsDateTime()),
              QDate(2027, 2, 27));
    d->CUMPLE1->Close();
    // Again the same day: not again; the next day: again.
    EXPECT_TRUE(pim::remindBirthdays(*d, QDate(2027, 2, 27), 1, 1, run).empty());
    EXPECT_EQ(pim::remindBirthdays(*d, QDate(2027, 2, 28), 1, 1, run).size(), 1u);

    // The event starts on 15 March: on the 13th it is two days off and outside the one day asked
    // for, on the 14th it is one day off.
    EXPECT_TRUE(pim::remindEvents(*d, QDate(2027, 3, 13), 1, 0, run).empty());
    due = pim::remindEvents(*d, QDate(2027, 3, 14), 1, 0, run);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].daysLeft, 1);
}

TEST_F(DataModuleTest, AnImportThatCannotWriteSaysSoAndKeepsTheRowsFromBefore) {
    auto d = open();
    pim::replaceEvents(*d, {{QDate(2027, 3, 15), QDate(2027, 3, 16), "Dentist"}});
    // Another copy of the program holds the file while it edits a row.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            // Drops the module inherited through fork, so that the child works with one it opened
            // itself.
            d.reset();
            auto other = open();
            other->openLive(*other->Calendario1, "SELECT * FROM CALENDARIO");
            // Edit without a Post: the row is held while the child waits, and its contents do not
            // change.
            other->Calendario1->Edit();
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            (void)!::read(done[0], &c, 1);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has closed its own write end, so if the child dies early this read returns 0 and
    // the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    QString error;
    try {
        pim::replaceEvents(*d, {{QDate(2028, 1, 1), QDate(2028, 1, 1), "New"}});
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    EXPECT_FALSE(error.isEmpty());
    // Checked while the child still holds the row: a failed import has to close the database too.
    EXPECT_FALSE(d->BaseDatos->Connected());
    (void)!::write(done[1], &c, 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 1 would mean the child threw, so the row may not have been held as intended.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(rows(*d, *d->Calendario1, "SELECT * FROM CALENDARIO", {"ASUNTO"}),
              QStringList{"Dentist"});
}

TEST_F(DataModuleTest, TheSettingsFormsAccountsAreTheAccountsTable) {
    auto d = open();
    addAccount(*d, "Casa");
    ui::AccountRow work{"Trabajo", "imap.example", 993, "SI", "SI", "NO", "ana", "s3cr'et"};
    {
        DatabaseAccountsSource accounts(*d);
        // A local copy of the rows, which hides the fixture's rows() in this block. Changing it
        // does nothing to the table until post().
        std::vector<ui::AccountRow> rows = accounts.open();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].denominacion, "Casa");
        EXPECT_EQ(rows[0].puerto, 995);
        accounts.append(work);
        accounts.append(ui::newAccountRow());
        rows[0].pop = "pop.example";
        accounts.post(0, rows[0]);
        // Casa is row 0, Trabajo row 1 and the new blank one row 2, so this takes the blank one
        // out again.
        accounts.remove(2);
        // Two rows are left, so index 5 is outside the list and must be refused with an error.
        EXPECT_THROW(accounts.post(5, work), ui::AccountsError);
        accounts.close();
        EXPECT_FALSE(d->BaseDatos->Connected());
    }
    // What the form stored is what the check reads.
    DatabaseMailStore store(*d);
    // Read through the mail store, not the form's source, so both have to agree on the columns and
    // on the quote in the password.
    const std::vector<check::Account> a = store.accounts();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].name, "Casa");
    EXPECT_EQ(a[0].host, "pop.example");
    EXPECT_EQ(a[1].name, "Trabajo");
    EXPECT_EQ(a[1].port, 993);
    EXPECT_EQ(a[1].imap, "SI");
    EXPECT_EQ(a[1].password, "s3cr'et");
}

}  // namespace
}  // namespace app

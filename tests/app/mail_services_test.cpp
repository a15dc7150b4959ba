// The program's check cycle over the real database and a real dovecot: two accounts (POP3 with
// TLS, IMAP plain) give one alert per unseen, unblocked message, with the sound; the alert
// actions change the database and the next check; a wrong password fails its account alone; the
// reminder pass over the stored birthdays; the tray menu's import from the folders the settings
// name.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/mail_services.h"
#include "app/pim/reminder_store.h"
#include "app/ui/sound/sounds.h"
#include "dovecot_server.h"
#include "engine/startup.h"

namespace app {
namespace {

const QString kPassword = QStringLiteral("Pa55-word-42");
const QString kDatabasePassword = QStringLiteral("120034560789");

QByteArray message(const QString& id, const QString& from) {
    return QStringLiteral(
               "Message-ID: <%1>\r\nFrom: %2\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000"
               "\r\nSubject: s %1\r\n\r\nbody\r\n")
        .arg(id, from)
        .toUtf8();
}

// Stands in for the sound card: what was stopped and played, in order.
class FakeSound : public ui::SoundDevice {
  public:
    explicit FakeSound(QStringList& log) : log_(log) {}
    void stop() override { log_ << "stop"; }
    void play(const QByteArray& wav) override {
        for (const QString& name : ui::soundResourceNames())
            if (ui::soundWave(name) == wav) log_ << "play " + name;
    }

  private:
    QStringList& log_;
};

bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class MailServicesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vex::Startup();
        server_ = new net::testing::DovecotServer;
        server_->addUser("ana", kPassword);
        server_->addUser("bob", kPassword);
        server_->addMessage("ana", message("m1@x", "Friend <friend@friends.example>"));
        server_->addMessage("ana", message("m2@x", "Offer <offer@SPAM.example>"));
        server_->addMessage("ana", message("m3@x", "Boss <boss@work.example>"));
        server_->addMessage("bob", message("m4@x", "Colleague <col@work.example>"));
        server_->addMessage("bob", message("m5@x", "Other <x@other.example>"));
        server_->start();
        net::testing::trustCaForThisProcess(server_->pki().caCert);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        vex::Shutdown();
    }

    void SetUp() override {
        data_ = std::make_unique<pim::TDatos>(dir_.filePath("Zelbrin.DAT"), kDatabasePassword);
        TrayHooks hooks;
        hooks.balloon = [this](const QString& title, const QString& text) {
            balloons_ << title + ": " + text;
        };
        hooks.recheck = [this] { recheck(); };
        hooks.stopBlinking = [this] { ++stopBlinking_; };
        hooks.showError = [this](const QString& m) { errors_ << m; };
        services_ = std::make_unique<MailServices>(*data_, std::make_unique<FakeSound>(sound_),
                                                   std::move(hooks), QRect(0, 0, 1920, 1080));
        services_->checkOptions().timeout = std::chrono::seconds(10);
        settings_.Fichero_Sonido = "Ring";
    }
    void TearDown() override {
        services_.reset();
        data_.reset();
    }

    bool recheck() {
        ++checks_;
        return services_->runCheck(settings_);
    }
    void addAccount(const QString& name, const QString& user, bool imap, const QString& password) {
        vex::TVexQuery& q = *data_->CUENTAS1;
        data_->openLive(q, "SELECT * FROM CUENTAS");
        q.Append();
        q.FieldByName("DENOMINACION")->SetAsString(name.toStdString());
        q.FieldByName("POP")->SetAsString("127.0.0.1");
        q.FieldByName("PUERTO")->SetAsInteger(imap ? server_->imapPort() : server_->pop3sPort());
        q.FieldByName("USUARIO")->SetAsString(user.toStdString());
        q.FieldByName("IMAP")->SetAsString(imap ? "SI" : "NO");
        q.FieldByName("SEG")->SetAsString(imap ? "NO" : "SI");
        q.FieldByName("SEG2")->SetAsString(imap ? "NO" : "SI");
        q.FieldByName("CLAVE")->SetAsString(password.toStdString());
        q.Post();
        q.Close();
        data_->close();
    }
    QStringList senders() const {
        QStringList s;
        for (ui::AlertWindow* w : services_->manager()->windows())
            s << w->key().account + "/" + w->key().sender;
        return s;
    }
    ui::AlertWindow* window(const QString& sender) const {
        for (ui::AlertWindow* w : services_->manager()->windows())
            if (w->key().sender == sender) return w;
        return nullptr;
    }
    bool openMenu(const QString& sender) {
        ui::AlertWindow* w = window(sender);
        if (w == nullptr) return false;
        QTest::mouseClick(w->dropDownButton(), Qt::LeftButton);
        return waitUntil([&] { return services_->menu().isVisible(); });
    }
    QStringList seenRows() {
        QStringList s;
        for (const auto& m : services_->store().knownMessages())
            if (m.seen) s << m.account + "/" + m.uid;
        data_->close();
        return s;
    }

    static inline net::testing::DovecotServer* server_ = nullptr;
    QTemporaryDir dir_;
    std::unique_ptr<pim::TDatos> data_;
    std::unique_ptr<MailServices> services_;
    ui::Settings settings_;
    QStringList sound_, balloons_, errors_;
    int checks_ = 0;
    int stopBlinking_ = 0;
};

TEST_F(MailServicesTest, AlertsPerUnseenUnblockedMessageAndEachActionChangesTheNextCheck) {
    addAccount("Personal", "ana", false, kPassword);
    addAccount("Work", "bob", true, kPassword);
    services_->store().block("BOSS@work.example", 'E');
    services_->store().block("spam.EXAMPLE", 'D');

    ASSERT_TRUE(recheck());
    EXPECT_EQ(senders(), (QStringList{"Personal/friend@friends.example", "Work/col@work.example",
                                      "Work/x@other.example"}));
    EXPECT_EQ(sound_, (QStringList{"stop", "play RING"}));
    EXPECT_TRUE(balloons_.isEmpty()) << balloons_.join('\n').toStdString();
    // Every message read is known now, blocked ones too; the database stays open.
    EXPECT_EQ(services_->store().knownMessages().size(), 5u);

    // Closing an alert marks its message seen in its account.
    QTest::mouseClick(window("friend@friends.example")->closeButton(), Qt::LeftButton);
    EXPECT_EQ(stopBlinking_, 1);
    EXPECT_EQ(seenRows(), QStringList{"Personal/m1@x"});
    EXPECT_FALSE(data_->BaseDatos->Connected());

    // Block the sender from the menu: the next check runs at once without that alert.
    ASSERT_TRUE(openMenu("col@work.example"));
    services_->menu().blockSenderAction()->trigger();
    EXPECT_EQ(checks_, 2);
    EXPECT_EQ(senders(), QStringList{"Work/x@other.example"});
    EXPECT_TRUE(services_->store().blockList().senders.contains("col@work.example"));

    // Mark the account read: nothing alerts, no sound.
    sound_.clear();
    ASSERT_TRUE(openMenu("x@other.example"));
    services_->menu().markAccountAction()->trigger();
    EXPECT_EQ(checks_, 3);
    EXPECT_TRUE(senders().isEmpty());
    EXPECT_TRUE(sound_.isEmpty());
    EXPECT_EQ(seenRows(), (QStringList{"Personal/m1@x", "Work/m4@x", "Work/m5@x"}));

    // A message that arrives between checks alerts once, in its own account; the domain block
    // holds in the other letter case.
    server_->addMessage("bob", message("m6@x", "New <new@friends.example>"));
    server_->addMessage("bob", message("m7@x", "More <more@spam.example>"));
    EXPECT_TRUE(recheck());
    EXPECT_EQ(senders(), QStringList{"Work/new@friends.example"});

    // Without the sound setting nothing plays.
    sound_.clear();
    settings_.Sonido_Aviso = false;
    EXPECT_TRUE(recheck());
    EXPECT_TRUE(sound_.isEmpty());
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

TEST_F(MailServicesTest, AWrongPasswordFailsThatAccountAloneAndKeepsItsKnownMessages) {
    addAccount("Bad", "ana", false, "not-" + kPassword);
    addAccount("Work", "bob", true, kPassword);
    services_->store().replaceKnownMessages({{"m1@x", "Bad", true}});
    settings_.Idioma = 1;
    EXPECT_TRUE(recheck());
    ASSERT_EQ(balloons_.size(), 1);
    EXPECT_EQ(balloons_[0], "WARNING: UNABLE TO CONNECT <Bad>");
    EXPECT_FALSE(balloons_[0].contains(kPassword));
    EXPECT_GE(senders().size(), 2);
    for (const QString& s : senders()) EXPECT_TRUE(s.startsWith("Work/")) << s.toStdString();
    EXPECT_TRUE(seenRows().contains("Bad/m1@x"));
}

TEST_F(MailServicesTest, EveryAccountThatFailsIsNamedInOneBalloonAtEachCheck) {
    // The tray shows one balloon at a time: separate ones would leave only the last in sight.
    addAccount("Bad", "ana", false, "not-" + kPassword);
    addAccount("Work", "bob", true, kPassword);
    addAccount("Worse", "bob", true, "not-" + kPassword);
    addAccount("Bad", "bob", true, "not-" + kPassword);
    const QStringList told{"ATENCION: IMPOSIBLE CONECTAR CON <Bad>\n"
                           "IMPOSIBLE CONECTAR CON <Worse>"};
    EXPECT_TRUE(recheck());
    EXPECT_EQ(balloons_, told);
    // Told again at the next check while they still fail.
    balloons_.clear();
    recheck();
    EXPECT_EQ(balloons_, told);
}

TEST_F(MailServicesTest, AStoreThatCannotBeReadEndsTheCheckWithAFailure) {
    addAccount("Work", "bob", true, kPassword);
    // The database cannot be opened (another file with another password in its place): the
    // check fails as a whole, nothing alerts.
    services_.reset();
    const QString file = dir_.filePath("Zelbrin.DAT");
    data_.reset();
    QFile::rename(file, file + ".mine");
    { pim::TDatos other(file, "999999999999"); }
    data_ = std::make_unique<pim::TDatos>(file, "999999999999");
    data_->BaseDatos->SetPassword(kDatabasePassword.toStdString());
    services_ = std::make_unique<MailServices>(*data_, std::make_unique<FakeSound>(sound_),
                                               TrayHooks{}, QRect(0, 0, 1920, 1080));
    EXPECT_THROW(services_->runCheck(settings_), std::exception);
    EXPECT_TRUE(services_->manager()->windows().isEmpty());
    EXPECT_TRUE(sound_.isEmpty());
}

TEST_F(MailServicesTest, RemindersShowDueBirthdaysOnceADayWithTheirSound) {
    pim::replaceBirthdays(*data_, {{"Ana", QDate(1990, 1, 5)}, {"Luis", QDate(1990, 7, 1)}});
    settings_.Cumple_Contactos = true;
    settings_.Dias_Cumple = 7;
    services_->applyAlertSettings(settings_);
    services_->today = [] { return QDate(2026, 12, 31); };
    services_->reminders();
    EXPECT_EQ(services_->reminderWindow().count(), 1);
    EXPECT_TRUE(services_->reminderWindow().currentHtml().contains("ANA"));
    EXPECT_EQ(sound_, (QStringList{"stop", "play NOTIFICADOR10"}));
    // Again the same day: nothing new, the window shows what it holds.
    services_->reminders();
    EXPECT_EQ(services_->reminderWindow().count(), 1);
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

TEST_F(MailServicesTest, AFailingReminderPassIsToldOnceWhileItsMessageIsOpen) {
    // The database cannot be read (another file with another password in its place).
    services_.reset();
    const QString file = dir_.filePath("Zelbrin.DAT");
    data_.reset();
    QFile::rename(file, file + ".mine");
    { pim::TDatos other(file, "999999999999"); }
    data_ = std::make_unique<pim::TDatos>(file, "999999999999");
    data_->BaseDatos->SetPassword(kDatabasePassword.toStdString());
    // The message box waits for the user; the checks go on meanwhile and fail the same way.
    int passesWhileOpen = 0;
    TrayHooks hooks;
    hooks.showError = [&](const QString& m) {
        errors_ << m;
        while (passesWhileOpen < 3) {
            ++passesWhileOpen;
            services_->reminders();
        }
    };
    services_ = std::make_unique<MailServices>(*data_, std::make_unique<FakeSound>(sound_),
                                               std::move(hooks), QRect(0, 0, 1920, 1080));
    settings_.Cumple_Contactos = true;
    services_->applyAlertSettings(settings_);
    services_->reminders();
    EXPECT_EQ(passesWhileOpen, 3);
    EXPECT_EQ(errors_.size(), 1) << errors_.join('\n').toStdString();
    // Once it is closed, a pass that still fails tells it again.
    services_->reminders();
    EXPECT_EQ(errors_.size(), 2);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST_F(MailServicesTest, TheMenuImportReplacesEachTableFromItsFolderAndReportsWhatFailed) {
    pim::replaceEvents(*data_, {{QDate(2026, 3, 15), QDate(2026, 3, 15), "Kept"}});
    const QString contacts = dir_.filePath("contacts");
    writeFile(contacts + "/family.vcf",
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ana <i>Ruiz</i>\r\nBDAY:1990-01-05\r\n"
              "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Leap\r\nBDAY:2000-02-29\r\n"
              "END:VCARD\r\n");
    writeFile(contacts + "/old/broken.vcf", "BEGIN:VCARD\r\nFN:Half\r\nBDAY:1990-13-45\r\n");
    settings_.Cumple_Contactos = true;
    settings_.Eventos_Calendario = true;
    settings_.Dias_Cumple = 7;
    settings_.Carpeta_Contactos = contacts;
    settings_.Carpeta_Calendario = dir_.filePath("no-such-folder");
    services_->applyAlertSettings(settings_);
    services_->importCalendar();
    // The birthdays are in, the broken file named; the events keep their rows.
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].contains(contacts + "/old/broken.vcf")) << errors_[0].toStdString();
    EXPECT_TRUE(errors_[0].contains(dir_.filePath("no-such-folder"))) << errors_[0].toStdString();
    auto names = [&](vex::TVexQuery& q, const std::string& sql, const char* field) {
        QStringList out;
        data_->openLive(q, sql);
        for (q.First(); !q.Eof(); q.Next())
            out << QString::fromStdString(q.FieldByName(field)->AsString());
        data_->close();
        out.sort();
        return out;
    };
    EXPECT_EQ(names(*data_->CUMPLE1, "SELECT * FROM CUMPLEANOS", "NOMBRE"),
              (QStringList{"Ana <i>Ruiz</i>", "Leap"}));
    EXPECT_EQ(names(*data_->Calendario1, "SELECT * FROM CALENDARIO", "ASUNTO"),
              QStringList{"Kept"});

    // The reminder of what came in, its name escaped.
    services_->today = [] { return QDate(2026, 12, 31); };
    services_->reminders();
    ASSERT_EQ(services_->reminderWindow().count(), 1);
    EXPECT_TRUE(services_->reminderWindow().currentHtml().contains("ANA &lt;I&gt;RUIZ"))
        << services_->reminderWindow().currentHtml().toStdString();

    // With its folder there the events are replaced; a folder without files empties the table.
    errors_.clear();
    const QString calendar = dir_.filePath("calendar");
    writeFile(calendar + "/work.ics",
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:1\r\n"
              "SUMMARY:Review\r\nDTSTART;VALUE=DATE:20270310\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    settings_.Carpeta_Calendario = calendar;
    settings_.Cumple_Contactos = false;
    services_->applyAlertSettings(settings_);
    services_->importCalendar();
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    EXPECT_EQ(names(*data_->Calendario1, "SELECT * FROM CALENDARIO", "ASUNTO"),
              QStringList{"Review"});
    // Birthdays were off: untouched.
    EXPECT_EQ(names(*data_->CUMPLE1, "SELECT * FROM CUMPLEANOS", "NOMBRE").size(), 2);
}

}  // namespace
}  // namespace app

// The database password: made once per installation from the system's random source, kept in the
// Secret Service or else in a file for the user alone, never lost or replaced behind the user.
#include "app/database_password.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <set>

#include "app/app_paths.h"
#include "app/startup.h"
#include "fixtures/xdg_sandbox.h"

namespace {

using app::SecretStatus;
using app::testing::modeOf;
using app::testing::readAll;
using app::testing::XdgSandbox;

// A store in memory that can be switched off.
class MemoryStore : public app::SecretStore {
  public:
    bool available = true;
    QString value;
    int writes = 0;
    app::SecretRead read() override {
        if (!available) return {SecretStatus::Unavailable, {}, "no service"};
        if (value.isEmpty()) return {SecretStatus::Missing, {}, {}};
        return {SecretStatus::Found, value, {}};
    }
    QString write(const QString& secret) override {
        if (!available) return "no service";
        ++writes;
        value = secret;
        return {};
    }
    QString name() const override { return "memory"; }
};

TEST(DatabasePassword, TwelveRandomDigits) {
    std::set<QString> seen;
    int counts[10] = {};
    for (int i = 0; i < 200; ++i) {
        const QString p = app::newDatabasePassword();
        ASSERT_TRUE(app::isDatabasePasswordForm(p)) << p.toStdString();
        seen.insert(p);
        for (QChar c : p) ++counts[c.unicode() - '0'];
    }
    EXPECT_EQ(seen.size(), 200u);
    // 2,400 digits: each digit near 240; a biased or stuck source falls far outside.
    for (int c : counts) {
        EXPECT_GT(c, 150);
        EXPECT_LT(c, 330);
    }
    EXPECT_FALSE(app::isDatabasePasswordForm("12345678901"));
    EXPECT_FALSE(app::isDatabasePasswordForm("12345678901a"));
    EXPECT_FALSE(app::isDatabasePasswordForm("1234567890123"));
}

TEST(DatabasePassword, KeptInTheSecretServiceWhereOneRuns) {
    MemoryStore service, file;
    const app::PasswordResult first = app::obtainDatabasePassword(service, file, false);
    ASSERT_TRUE(first.error.isEmpty()) << first.error.toStdString();
    EXPECT_EQ(first.password, service.value);
    EXPECT_EQ(file.writes, 0);
    // Later starts find the same one and write nothing.
    const app::PasswordResult again = app::obtainDatabasePassword(service, file, true);
    EXPECT_EQ(again.password, first.password);
    EXPECT_EQ(service.writes, 1);
}

TEST(DatabasePassword, WithoutAServiceInAFileForTheUserAlone) {
    XdgSandbox xdg;
    MemoryStore service;
    service.available = false;
    auto file = app::makeFileStore(app::passwordFilePath());
    const app::PasswordResult first = app::obtainDatabasePassword(service, *file, false);
    ASSERT_TRUE(first.error.isEmpty()) << first.error.toStdString();
    const QString path = xdg.data() + "/Zelbrin/database-password";
    EXPECT_EQ(app::passwordFilePath(), path);
    EXPECT_EQ(readAll(path).trimmed(), first.password.toLatin1());
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(xdg.data() + "/Zelbrin"), 0700);
    // The service coming up later changes nothing: the file's password is found first there.
    service.available = true;
    const app::PasswordResult again = app::obtainDatabasePassword(service, *file, true);
    EXPECT_EQ(again.password, first.password);
    EXPECT_EQ(service.writes, 0);
}

TEST(DatabasePassword, AnExistingDatabaseNeverGetsANewPassword) {
    XdgSandbox xdg;
    MemoryStore service;
    service.available = false;  // the password may be there, but the service is down
    auto file = app::makeFileStore(app::passwordFilePath());
    const app::PasswordResult r = app::obtainDatabasePassword(service, *file, true);
    EXPECT_TRUE(r.password.isEmpty());
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_FALSE(QFile::exists(app::passwordFilePath()));
}

TEST(DatabasePassword, ADamagedFileIsLeftAsItIs) {
    XdgSandbox xdg;
    MemoryStore service;
    QDir().mkpath(xdg.data() + "/Zelbrin");
    QFile f(app::passwordFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345x\n");
    f.close();
    auto file = app::makeFileStore(app::passwordFilePath());
    const app::PasswordResult r = app::obtainDatabasePassword(service, *file, false);
    EXPECT_TRUE(r.password.isEmpty());
    EXPECT_TRUE(r.error.contains("damaged")) << r.error.toStdString();
    EXPECT_EQ(readAll(app::passwordFilePath()), "12345x\n");
    EXPECT_EQ(service.writes, 0);
}

TEST(DatabasePassword, StartUpWithoutASessionBusUsesTheFile) {
    // The tests run with a bus address that leads nowhere: QtKeychain has no service to reach.
    XdgSandbox xdg;
    QString error;
    const app::DataLocation data = app::prepareData(&error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(data.databaseFile, xdg.data() + "/Zelbrin/DataCheck/Zelbrin.DAT");
    EXPECT_TRUE(app::isDatabasePasswordForm(data.password));
    EXPECT_EQ(readAll(app::passwordFilePath()).trimmed(), data.password.toLatin1());
    EXPECT_EQ(modeOf(xdg.data() + "/Zelbrin/DataCheck"), 0700);
    // The next start gets the same password, also once the database exists.
    QFile db(data.databaseFile);
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.close();
    db.setPermissions(QFile::Permissions(0x6644));
    ASSERT_EQ(modeOf(data.databaseFile), 0644);
    const app::DataLocation next = app::prepareData(&error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(next.password, data.password);
    EXPECT_EQ(modeOf(data.databaseFile), 0600);
    // Neither the settings file nor anything else in the config folder holds it.
    QDir config(xdg.config());
    for (const QFileInfo& fi : config.entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
        EXPECT_FALSE(readAll(fi.filePath()).contains(data.password.toLatin1()));
}

}  // namespace

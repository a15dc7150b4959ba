// The data folder: in the user's XDG data folder, readable by the user alone, never emptied.
#include "app/app_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "fixtures/xdg_sandbox.h"

namespace {

using app::testing::modeOf;
using app::testing::readAll;
using app::testing::XdgSandbox;

// Drives the data folder functions against a sandboxed XDG tree and checks the resulting paths,
// permission bits and file contents. An empty string from prepareDataFolder or restrictFileToUser
// means success and other text is the error, so the tests compare with QString() or search the
// message.
TEST(DataFolder, CreatedForTheUserAlone) {
    XdgSandbox xdg;
    EXPECT_EQ(app::dataFolderPath(), xdg.data() + "/Zelbrin/DataCheck");
    EXPECT_EQ(app::databaseFilePath(), xdg.data() + "/Zelbrin/DataCheck/Zelbrin.DAT");
    ASSERT_EQ(app::prepareDataFolder(), QString());
    EXPECT_EQ(modeOf(xdg.data() + "/Zelbrin"), 0700);
    EXPECT_EQ(modeOf(app::dataFolderPath()), 0700);
    ASSERT_EQ(app::prepareDataFolder(), QString());  // again: nothing changes
}

TEST(DataFolder, AnOpenFolderIsClosedAndKeepsItsFiles) {
    XdgSandbox xdg;
    ASSERT_TRUE(QDir().mkpath(app::dataFolderPath()));
    // Qt's permission digits are hexadecimal for owner, user, group and others, so 0x7755 becomes
    // mode 0755 on disk.
    QFile::setPermissions(app::dataFolderPath(), QFile::Permissions(0x7755));
    QFile db(app::databaseFilePath());
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.write("data");
    db.close();
    // Proves that the folder really starts open; otherwise the 0700 below could hold without
    // prepareDataFolder changing it.
    ASSERT_EQ(modeOf(app::dataFolderPath()), 0755);
    ASSERT_EQ(app::prepareDataFolder(), QString());
    EXPECT_EQ(modeOf(app::dataFolderPath()), 0700);
    EXPECT_EQ(readAll(app::databaseFilePath()), "data");
    ASSERT_EQ(app::restrictFileToUser(app::databaseFilePath()), QString());
    EXPECT_EQ(modeOf(app::databaseFilePath()), 0600);
}

TEST(DataFolder, AFolderThatCannotBeMadeIsReported) {
    XdgSandbox xdg;
    // A file where the program's folder should be: the error names it, the file stays.
    QFile blocker(xdg.data() + "/Zelbrin");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("mine");
    blocker.close();
    const QString error = app::prepareDataFolder();
    EXPECT_TRUE(error.contains(xdg.data() + "/Zelbrin")) << error.toStdString();
    EXPECT_EQ(readAll(xdg.data() + "/Zelbrin"), "mine");
    // A path that does not exist must also give an error text, not pass as restricted.
    EXPECT_FALSE(app::restrictFileToUser(xdg.data() + "/none/such").isEmpty());
}

}  // namespace

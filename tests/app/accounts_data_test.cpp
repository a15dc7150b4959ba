// The settings form's accounts on a real database file: rows read in table order, each grid
// change posted to its row (the columns the grid does not show kept), appended and deleted, and
// what the form saved read back by the mail check's store after the database was closed.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/accounts_data.h"
#include "app/mail_data.h"
#include "engine/startup.h"
#include "ui/settings_form_fixture.h"

namespace app {
namespace {

const QString kPassword = QStringLiteral("482913650271");

class AccountsDataTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { vex::Startup(); }
    static void TearDownTestSuite() { vex::Shutdown(); }

    QString file() const { return dir_.filePath("Zelbrin.DAT"); }

    QTemporaryDir dir_;
};

TEST_F(AccountsDataTest, TheFormEditsTheAccountsTableThroughItsGrid) {
    auto data = std::make_unique<pim::TDatos>(file(), kPassword);
    // A row as an older program left it, with the columns the form does not show.
    data->open();
    data->openLive(*data->CUENTAS1, "SELECT * FROM CUENTAS");
    vex::TVexQuery& q = *data->CUENTAS1;
    q.Append();
    q.FieldByName("DENOMINACION")->SetAsString("Old");
    q.FieldByName("POP")->SetAsString("old.example.org");
    q.FieldByName("PUERTO")->SetAsInteger(110);
    q.FieldByName("COLOR")->SetAsString("clRed");
    q.FieldByName("AVISOS")->SetAsInteger(3);
    q.Post();
    q.Close();
    data->close();

    {
        ui::testing::FormFixture f;
        f.source = nullptr;
        ui::SettingsFormServices s;
        s.settingsPath = f.settingsPath();
        s.accounts = std::make_shared<DatabaseAccountsSource>(*data);
        s.message = [&f](ui::FormMessage kind, const QString& text) {
            f.messages.emplace_back(kind, text);
        };
        f.form = std::make_unique<ui::TConfigurador>(std::move(s));
        f.form->show();
        ui::TConfigurador& form = *f.form;
        ASSERT_EQ(form.accounts->rowCount(), 1);
        EXPECT_EQ(form.accounts->rows()[0].denominacion, "Old");

        f.typeInCell(0, ui::colUsuario, "ana");
        f.typeInCell(0, ui::colClave, "s3cret");
        f.toggleCell(0, ui::colSeg2);
        form.SpeedButton1->click();
        f.typeInCell(1, ui::colDenominacion, "Nueva");
        f.typeInCell(1, ui::colPuerto, "993");
        form.SpeedButton1->click();
        f.typeInCell(2, ui::colDenominacion, "Gone");
        form.NextDBGrid1->setCurrentIndex(form.accounts->index(2, ui::colPop));
        form.SpeedButton2->click();
        EXPECT_TRUE(f.messages.empty()) << f.messages[0].second.toStdString();
        form.close();
    }

    // Read back by the mail check's store, the database closed and opened again.
    data.reset();
    pim::TDatos again(file(), kPassword);
    DatabaseMailStore store(again);
    const std::vector<check::Account> accounts = store.accounts();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].name, "Old");
    EXPECT_EQ(accounts[0].user, "ana");
    EXPECT_EQ(accounts[0].password, "s3cret");
    EXPECT_EQ(accounts[0].seg2, "SI");
    EXPECT_EQ(accounts[0].port, 110);
    EXPECT_EQ(accounts[1].name, "Nueva");
    EXPECT_EQ(accounts[1].port, 993);
    EXPECT_EQ(accounts[1].imap, "0");
    EXPECT_EQ(accounts[1].seg, "0");
    again.open();
    again.openLive(*again.CUENTAS1, "SELECT * FROM CUENTAS");
    vex::TVexQuery& r = *again.CUENTAS1;
    r.First();
    EXPECT_EQ(r.FieldByName("COLOR")->AsString(), "clRed");
    EXPECT_EQ(r.FieldByName("AVISOS")->AsInteger(), 3);
    r.Close();
    again.close();
}

}  // namespace
}  // namespace app

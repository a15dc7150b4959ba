// The settings form's account test against a private dovecot on loopback: POP3 and IMAP4, plain
// and TLS, a good and a wrong password, driven through the form's grid and button.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>

#include "dovecot_server.h"
#include "settings_form_fixture.h"
#include "test_pki.h"

namespace {

using ui::AccountRow;
using ui::FormMessage;

const QString kPassword = QStringLiteral("good-Pa55");

class SettingsFormAccountTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new net::testing::DovecotServer;
        server_->addUser("ana", kPassword);
        server_->start();
        net::testing::trustCaForThisProcess(server_->pki().caCert);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    static inline net::testing::DovecotServer* server_ = nullptr;
};

TEST_F(SettingsFormAccountTest, GoodAndWrongPasswordOverEachProtocol) {
    struct Case {
        const char* what;
        QString imap, seg, seg2;
        quint16 port;
        QString password;
        FormMessage kind;
        QString text;
    };
    const Case cases[] = {
        {"POP3 plain", "NO", "NO", "NO", server_->pop3Port(), kPassword, FormMessage::Plain,
         "CONEXION REALIZADA A <Cuenta ñ>"},
        {"POP3 plain, wrong password", "NO", "NO", "NO", server_->pop3Port(), "wrong",
         FormMessage::Plain, "IMPOSIBLE CONECTAR CON <Cuenta ñ>"},
        // A new row's "0" flags: POP3 with implicit TLS, as the mail check reads them.
        {"POP3 TLS by the defaults", "0", "0", "", server_->pop3sPort(), kPassword,
         FormMessage::Plain, "CONEXION REALIZADA A <Cuenta ñ>"},
        {"IMAP4 TLS", "SI", "SI", "NO", server_->imapsPort(), kPassword, FormMessage::Information,
         "CONEXION REALIZADA A <Cuenta ñ>"},
        {"IMAP4 SSL flag alone", "SI", "NO", "SI", server_->imapsPort(), kPassword,
         FormMessage::Information, "CONEXION REALIZADA A <Cuenta ñ>"},
        {"IMAP4 plain, wrong password", "SI", "NO", "NO", server_->imapPort(), "wrong",
         FormMessage::Error, "UNABLE TO CONNECT <Cuenta ñ>"},
        // TLS asked for on a plain port never falls back to plain.
        {"IMAP4 TLS on the plain port", "SI", "SI", "NO", server_->imapPort(), kPassword,
         FormMessage::Error, "UNABLE TO CONNECT <Cuenta ñ>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::testing::FormFixture f;
        f.realProbe = true;
        {
            QFile file(f.settingsPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[General]\nIdioma=1\n");
        }
        AccountRow r;
        r.denominacion = QString::fromUtf8("Cuenta ñ");
        r.pop = "127.0.0.1";
        r.puerto = c.port;
        r.imap = c.imap;
        r.seg = c.seg;
        r.seg2 = c.seg2;
        r.usuario = "ana";
        f.source = std::make_shared<ui::MemoryAccountsSource>(std::vector{r});
        ui::TConfigurador& form = f.open();
        // The password typed into the grid, masked.
        f.typeInCell(0, ui::colClave, c.password);
        form.NextDBGrid1->setCurrentIndex(form.accounts->index(0, ui::colPop));
        form.SpeedButton5->click();
        ASSERT_EQ(f.messages.size(), 1u);
        EXPECT_EQ(f.messages[0].first, c.kind);
        EXPECT_EQ(f.messages[0].second, c.text);
        EXPECT_FALSE(f.messages[0].second.contains(c.password));
    }
}

}  // namespace

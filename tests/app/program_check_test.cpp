// The real program, started as a user would start it, checks the accounts of its database at once
// (the machine has been up longer than a minute) and stores what it read: the database it made on
// first start holds the messages of a dovecot mailbox once the check has reached the version
// check that follows it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/mail_data.h"
#include "app/startup.h"
#include "dovecot_server.h"
#include "engine/startup.h"
#include "fixtures/xdg_sandbox.h"

namespace app {
namespace {

const QString kPassword = QStringLiteral("Pa55-word-42");

QByteArray message(const QString& id) {
    return QStringLiteral("Message-ID: <%1>\r\nFrom: A <a@example.org>\r\nSubject: s\r\n\r\nb\r\n")
        .arg(id)
        .toUtf8();
}

TEST(ProgramCheck, TheRealProgramChecksItsAccountsAndStoresWhatItRead) {
    net::testing::DovecotServer server;
    server.addUser("ana", kPassword);
    server.addMessage("ana", message("p1@x"));
    server.addMessage("ana", message("p2@x"));
    server.start();

    testing::XdgSandbox xdg;
    // The version check that follows the mail check comes here: then the check is done.
    QTcpServer versionServer;
    ASSERT_TRUE(versionServer.listen(QHostAddress::LocalHost));
    QFile settings(xdg.config() + "/ZELBRIN_CORREO.ini");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("[General]\nDireccion_Actualizacion=https://127.0.0.1:9/u\n"
                                  "Direccion_Texto_Actualizacion=https://127.0.0.1:%1/v.txt\n"
                                  "Iniciar_Windows=0\nSonido_Aviso=0\n")
                       .arg(versionServer.serverPort())
                       .toUtf8());
    settings.close();

    // The account, as the settings form would store it, in the database of this installation.
    QString error;
    const DataLocation where = prepareData(&error);
    ASSERT_EQ(error, QString());
    vex::Startup();
    {
        pim::TDatos d(where.databaseFile, where.password);
        vex::TVexQuery& q = *d.CUENTAS1;
        d.openLive(q, "SELECT * FROM CUENTAS");
        q.Append();
        q.FieldByName("DENOMINACION")->SetAsString("Casa");
        q.FieldByName("POP")->SetAsString("127.0.0.1");
        q.FieldByName("PUERTO")->SetAsInteger(server.imapPort());
        q.FieldByName("USUARIO")->SetAsString("ana");
        q.FieldByName("IMAP")->SetAsString("SI");
        q.FieldByName("SEG")->SetAsString("NO");
        q.FieldByName("SEG2")->SetAsString("NO");
        q.FieldByName("CLAVE")->SetAsString(kPassword.toStdString());
        q.Post();
        q.Close();
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ZELBRIN_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const bool reached = versionServer.waitForNewConnection(60000);
    program.kill();
    program.waitForFinished(20000);
    ASSERT_TRUE(reached);

    {
        pim::TDatos d(where.databaseFile, where.password);
        DatabaseMailStore store(d);
        EXPECT_EQ(store.knownMessages(), (std::vector<check::KnownMessage>{
                                             {"p1@x", "Casa", false}, {"p2@x", "Casa", false}}));
    }
    vex::Shutdown();
}

}  // namespace
}  // namespace app

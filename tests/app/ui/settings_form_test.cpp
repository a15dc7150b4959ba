// The settings form without a display: every control edited through its widget and saved, read
// back by another process; the language switch; the skin and sound lists; the preview alert; the
// account grid with its masked password and its flags decoded as the mail check decodes them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QToolButton>

#include "app/ui/alerts/alert_manager.h"
#include "settings_form_fixture.h"

namespace {

using ui::AccountRow;
using ui::FormMessage;
using ui::testing::FormFixture;
using ui::testing::typeNumber;

// Drives the settings form through its widgets and checks what comes out: the INI file, the
// accounts in memory, and the recorded messages, sounds and account probes. The settings file and
// the account source have to be ready before the form is opened, because it reads them then. Edits
// reach the file at different moments, such as on closing, on choosing a sound, on switching
// language or after a successful account test, and several tests pin down which. The save test
// starts this same executable again so that the values really travel through the disk.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QString fileValue(const QString& path, const QString& key) {
    // A key without a group lies in the [General] section of an INI file. A missing key gives an
    // empty string, so it fails a comparison with any real value.
    return QSettings(path, QSettings::IniFormat).value(key).toString();
}

// Every value as the program reads it, one "name=value" line each (the child process's output).
QStringList describe(const ui::Settings& s) {
    // Both the expected and the read values pass through this list, so a setting left out of it is
    // not compared at all. The order matters too, since the two lists are compared line by line,
    // and a value must not hold a line break because the parent splits the output on it.
    return {
        QStringLiteral("MINUTOS_CHECKMAIL=%1").arg(s.MINUTOS_CHECKMAIL),
        QStringLiteral("SEGUNDOS_AVISO=%1").arg(s.SEGUNDOS_AVISO),
        QStringLiteral("BRILLO1=%1").arg(s.BRILLO1),
        QStringLiteral("BRILLO2=%1").arg(s.BRILLO2),
        QStringLiteral("CERRAR AVISO=%1").arg(s.CERRAR_AVISO),
        QStringLiteral("Sonido_Aviso=%1").arg(s.Sonido_Aviso),
        QStringLiteral("Fichero_Sonido=%1").arg(s.Fichero_Sonido),
        QStringLiteral("Numero_Sonido=%1").arg(s.Numero_Sonido),
        QStringLiteral("Aparicion=%1").arg(s.Aparicion),
        QStringLiteral("Desaparicion=%1").arg(s.Desaparicion),
        QStringLiteral("Skin=%1").arg(s.Skin),
        QStringLiteral("ID_Skin=%1").arg(s.ID_Skin),
        QStringLiteral("Check_Email=%1").arg(s.Check_Email),
        QStringLiteral("Fichero_Email=%1").arg(s.Fichero_Email),
        QStringLiteral("Iniciar_Windows=%1").arg(s.Iniciar_Windows),
        QStringLiteral("Idioma=%1").arg(s.Idioma),
        QStringLiteral("Cumple_Contactos=%1").arg(s.Cumple_Contactos),
        QStringLiteral("Eventos_Calendario=%1").arg(s.Eventos_Calendario),
        QStringLiteral("Dias_Cumple=%1").arg(s.Dias_Cumple),
        QStringLiteral("Dias_Calendario=%1").arg(s.Dias_Calendario),
        QStringLiteral("Carpeta_Contactos=%1").arg(s.Carpeta_Contactos),
        QStringLiteral("Carpeta_Calendario=%1").arg(s.Carpeta_Calendario),
    };
}

// Run by the test below as a separate process: reads the file named in the environment with
// the form's scope and prints what it read.
TEST(SettingsFormChild, PrintsWhatItReads) {
    // The parent passes both paths in the environment. In an ordinary run of the whole suite the
    // variable is unset, and the test skips instead of failing.
    const QString path = qEnvironmentVariable("ZELBRIN_SETTINGS_CHILD_FILE");
    if (path.isEmpty()) GTEST_SKIP() << "run by EveryControlIsSavedAndReadBackByAnotherProcess";
    // Reads with the form's scope; the parent later reads the same file with the default scope, as
    // the tray does.
    const ui::SettingsLoad load = ui::loadSettings(path, ui::SettingsScope::Form);
    QStringList lines = describe(load.values);
    // With no problems this gives exactly "problems=", the line the parent appends to its own
    // list.
    lines << QStringLiteral("problems=%1").arg(load.problems.join(';'));
    // The values go to a file because the test runner writes its own report to standard output.
    QFile out(qEnvironmentVariable("ZELBRIN_SETTINGS_CHILD_OUT"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(lines.join('\n').toUtf8());
}

TEST(SettingsForm, EveryControlIsSavedAndReadBackByAnotherProcess) {
    FormFixture f;
    ui::TConfigurador& form = f.open();
    // Defaults were written as the form read them; none is reported.
    EXPECT_EQ(fileValue(f.settingsPath(), "MINUTOS_CHECKMAIL"), "5");
    EXPECT_TRUE(f.messages.empty());

    // The numbers are typed as key events, so each box's own input handling and change signals
    // take part, as they would for a user.
    typeNumber(form.Minutos, 12);
    typeNumber(form.Segundos, 45);
    typeNumber(form.Brillo1, 99);
    typeNumber(form.Brillo2, 201);
    form.Cerrar_Aviso->click();
    // The list position is stored beside the name: Notificador7 is expected back with
    // Numero_Sonido 10.
    form.Sonido->setCurrentIndex(ui::soundChoices().indexOf("Notificador7"));
    // The first argument picks the group of radio buttons and the second the option in it, both
    // from zero, so option 1 in each group gives Aparicion 1 and Desaparicion 1.
    form.formaAvisosItem(0, 1)->click();
    form.formaAvisosItem(1, 1)->click();
    // Changing the skin also raises a preview alert and plays a sound, which the fixture records;
    // neither is checked here. The item's position, 5, is stored as ID_Skin.
    form.estilo->setCurrentIndex(form.estilo->findText("CARAMEL"));
    form.CheckBox2->click();  // off
    form.CheckBox2->click();  // on again, so the browse button works
    // The fixture's program dialog answers with a path that contains a blank, which has to come
    // back from the file whole.
    form.SpeedButton3->click();
    form.CheckBox3->click();
    form.CheckBox4->click();
    form.CheckBox5->click();
    typeNumber(form.NxNumberEdit1, 7);
    typeNumber(form.NxNumberEdit2, 360);
    // The fixture's folder dialog gives /home/ana/Mis contactos when the current folder is empty,
    // and otherwise an empty string, which stands for a cancelled dialog.
    form.BuscarContactos->click();
    form.BuscarCalendario->click();
    form.Carpeta_Calendario->clear();
    QTest::keyClicks(form.Carpeta_Calendario, QStringLiteral("/srv/calendarios/"));
    form.Carpeta_Calendario->insert(QString::fromUtf8("año 2027"));  // typed, outside ASCII
    form.BuscarCalendario->click();  // the dialog cancelled: the typed folder stays
    form.CheckBox1->click();         // the sound off last: choosing a sound saved already
    form.close();

    // QSettings objects on one path share their values inside a process, even before they are
    // written out, so fileValue() alone would not prove that anything reached the disk. A second
    // process can see only the file.
    QProcess child;
    const QString out = f.xdg.root() + "/child.txt";
    // The child starts from a copy of this process's environment, so it runs under the same
    // platform settings, with the two paths added.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZELBRIN_SETTINGS_CHILD_FILE", f.settingsPath());
    env.insert("ZELBRIN_SETTINGS_CHILD_OUT", out);
    child.setProcessEnvironment(env);
    // The filter limits the child to the reading test; without it the child would run this test
    // too and start further children.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SettingsFormChild.PrintsWhatItReads"});
    ASSERT_TRUE(child.waitForFinished(60000));
    // A failed assertion in the child gives a non-zero exit code, but a skipped test gives 0. In
    // that case the output file is missing and the open below fails.
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    const QStringList got = QString::fromUtf8(result.readAll()).split('\n');

    // Each field that describe() prints is set below, so no expected value silently rests on a
    // default.
    ui::Settings expected;
    expected.MINUTOS_CHECKMAIL = 12;
    expected.SEGUNDOS_AVISO = 45;
    expected.BRILLO1 = 99;
    expected.BRILLO2 = 201;
    expected.CERRAR_AVISO = false;
    expected.Sonido_Aviso = false;
    expected.Fichero_Sonido = "Notificador7";
    expected.Numero_Sonido = 10;
    expected.Aparicion = 1;
    expected.Desaparicion = 1;
    expected.Skin = "CARAMEL";
    expected.ID_Skin = 5;
    // CheckBox2 was clicked twice, so the option is back on.
    expected.Check_Email = true;
    expected.Fichero_Email = "/usr/bin/mail client";
    expected.Iniciar_Windows = false;
    expected.Idioma = 0;
    expected.Cumple_Contactos = true;
    expected.Eventos_Calendario = true;
    expected.Dias_Cumple = 7;
    expected.Dias_Calendario = 360;
    expected.Carpeta_Contactos = "/home/ana/Mis contactos";
    expected.Carpeta_Calendario = QString::fromUtf8("/srv/calendarios/año 2027");
    QStringList want = describe(expected);
    want << "problems=";
    EXPECT_EQ(got, want);
    // The tray reads the same file through the same decoder.
    const ui::SettingsLoad tray = ui::loadSettings(f.settingsPath());
    // The default scope must find the same values, including the sound switched off as the last
    // edit before closing.
    EXPECT_EQ(tray.values.MINUTOS_CHECKMAIL, 12);
    EXPECT_FALSE(tray.values.Sonido_Aviso);
}

TEST(SettingsForm, StoredLanguageThatNamesNoItemShowsSpanishAndWritesZero) {
    FormFixture f;
    // 7 lies outside the two languages, 0 and 1, while the 9 minutes beside it are valid and have
    // to survive.
    writeFile(f.settingsPath(), "[General]\nIdioma=7\nMINUTOS_CHECKMAIL=9\n");
    ui::TConfigurador& form = f.open();
    EXPECT_EQ(form.Idioma->currentIndex(), 0);
    EXPECT_EQ(form.currentLanguage(), 0);
    EXPECT_EQ(form.windowTitle(), "CONFIGURACION ALERTAS DE CORREO -  Version 1.0.0.1");
    EXPECT_EQ(form.Label2->text(), "CUENTAS DE CORREO");
    // The form is still open and nothing was edited, so the corrected number was written during
    // opening.
    EXPECT_EQ(fileValue(f.settingsPath(), "Idioma"), "0");
    EXPECT_EQ(form.Minutos->value(), 9);
}

TEST(SettingsForm, ChangingTheLanguageSavesFirstThenShowsTheOtherTexts) {
    FormFixture f;
    ui::TConfigurador& form = f.open();
    // 33 must end up both in the box and in the file. If the switch reloaded the settings without
    // saving first, the box would fall back to the stored 5.
    typeNumber(form.Minutos, 33);  // not saved yet
    form.Idioma->setCurrentIndex(1);
    // Qt sends activated() only when a user picks an item, not for setCurrentIndex(), so the test
    // sends it by hand.
    emit form.Idioma->activated(1);
    EXPECT_EQ(form.currentLanguage(), 1);
    EXPECT_EQ(form.Minutos->value(), 33);
    EXPECT_EQ(fileValue(f.settingsPath(), "MINUTOS_CHECKMAIL"), "33");
    EXPECT_EQ(fileValue(f.settingsPath(), "Idioma"), "1");
    EXPECT_EQ(form.windowTitle(), "SETUP MAIL ALERTS -  Version 1.0.0.1");
    EXPECT_EQ(form.Label2->text(), "EMAIL ACCOUNTS");
    EXPECT_EQ(form.SpeedButton5->text(), "TEST MAIL");
    EXPECT_EQ(form.Forma_Avisos2->title(), "Hiding Alerts");
    // The language names are translated as well, and changing the items' texts must leave the
    // second one selected.
    EXPECT_EQ(form.Idioma->itemText(0), "Spanish");
    QStringList headers;
    for (int c = 0; c < ui::kAccountColumns; ++c)
        headers << form.accounts->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers,
              QStringList({"NAME", "SERVER", "PORT", "IMAP", "TSL", "SSL", "USER", "PASSWORD"}));

    // Going back shows that the Spanish texts are set again by the switch, and not only when the
    // form is built.
    form.Idioma->setCurrentIndex(0);
    emit form.Idioma->activated(0);
    EXPECT_EQ(form.Label7->text(), "Avisar antes de");
    EXPECT_EQ(form.Forma_Avisos->title(), "Presentacion Avisos");
    EXPECT_EQ(form.accounts->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "IMAP");
    EXPECT_EQ(form.accounts->headerData(7, Qt::Horizontal, Qt::DisplayRole).toString(), "CLAVE");
}

TEST(SettingsForm, TheStoredIndexChoosesTheSkinAndTheSound) {
    struct Case {
        QByteArray file;
        QString skin, sound;
    };
    // In the first case ID_Skin 2 is BLACK although the text says Blue, and sound 3 is Baja
    // although the text says Tada. In the second, 99 and -4 name no item, and the texts match
    // whatever their case: Green finds GREEN and ring finds Ring.
    const Case cases[] = {
        // The index decides where it names an item; the next save writes that item's name.
        {"Skin=Blue\nID_Skin=2\nFichero_Sonido=Tada\nNumero_Sonido=3\n", "BLACK", "Baja"},
        // An index that names nothing falls back to the text.
        {"Skin=Green\nID_Skin=99\nFichero_Sonido=ring\nNumero_Sonido=-4\n", "GREEN", "Ring"},
        // Neither: the first item.
        {"Skin=Nothing\nID_Skin=40\nFichero_Sonido=Gong\nNumero_Sonido=40\n", "BLUE", "Tada"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        FormFixture f;
        writeFile(f.settingsPath(), "[General]\n" + c.file);
        ui::TConfigurador& form = f.open();
        EXPECT_EQ(form.estilo->currentText(), c.skin);
        EXPECT_EQ(form.Sonido->currentText(), c.sound);
        // Loading shows no preview and plays nothing.
        EXPECT_TRUE(form.Aviso()->windows().isEmpty());
        EXPECT_TRUE(f.played.isEmpty());
        // Closing saves, which brings number and name into line: after the second case the stored
        // 99 is replaced by the position of GREEN.
        form.close();
        EXPECT_EQ(fileValue(f.settingsPath(), "Skin"), c.skin);
        EXPECT_EQ(fileValue(f.settingsPath(), "ID_Skin"),
                  QString::number(form.estilo->findText(c.skin)));
        EXPECT_EQ(fileValue(f.settingsPath(), "Fichero_Sonido"), c.sound);
    }
}

TEST(SettingsForm, ChoosingASkinShowsATestAlertAndPlaysTheSound) {
    for (int idioma : {0, 1}) {
        SCOPED_TRACE(idioma);
        FormFixture f;
        writeFile(f.settingsPath(),
                  QStringLiteral("[General]\nIdioma=%1\nFichero_Sonido=Alta\nNumero_Sonido=2\n")
                      .arg(idioma)
                      .toUtf8());
        ui::TConfigurador& form = f.open();
        // A change of the selected skin is enough to raise the preview; no button is pressed. The
        // form opens with another skin, so this is a real change.
        form.estilo->setCurrentIndex(form.estilo->findText("BLUEPRINT"));
        const QList<ui::AlertWindow*> shown = form.Aviso()->windows();
        ASSERT_EQ(shown.size(), 1);
        const ui::MailAlert& alert = shown.front()->alert();
        EXPECT_EQ(alert.caption, idioma == 0 ? "AVISO DE PRUEBA" : "TEST EMAIL");
        // The date and time vary from run to run, so the text is checked only around them: its
        // start, the sender line and its end. The lines are separated by a carriage return alone.
        EXPECT_TRUE(alert.text.startsWith(idioma == 0 ? " Fecha/Hora: " : " Date/Time: "));
        EXPECT_TRUE(alert.text.contains(idioma == 0 ? "\r Desde: alertas@example.com\r"
                                                    : "\r From: alertas@example.com\r"));
        EXPECT_TRUE(alert.text.endsWith(idioma == 0 ? "\r Asunto: Buscando información"
                                                    : "\r Subject: Buscando información"));
        EXPECT_EQ(shown.front()->width(), 400);
        EXPECT_EQ(form.Aviso()->options().skin, "BLUEPRINT");
        // isHidden() tests the button's own hidden flag, so the result does not depend on whether
        // the alert itself is on screen.
        EXPECT_TRUE(shown.front()->dropDownButton()->isHidden());
        EXPECT_TRUE(shown.front()->closeButton()->isHidden());
        EXPECT_EQ(f.played, QStringList{"Alta"});

        // With the sound off the preview is silent.
        form.CheckBox1->click();
        form.estilo->setCurrentIndex(form.estilo->findText("SILVER"));
        // The second preview joins the first, which is still up, instead of replacing it.
        EXPECT_EQ(form.Aviso()->windows().size(), 2);
        EXPECT_EQ(f.played, QStringList{"Alta"});
        form.close();
        // The fixture owns the form, so it can still be read after close(). Closing has to remove
        // the alerts at once, as no events are processed in between.
        EXPECT_TRUE(form.Aviso()->windows().isEmpty());
    }
}

TEST(SettingsForm, SoundChoicePlaysSavesAndReportsAMissingSound) {
    FormFixture f;
    ui::TConfigurador& form = f.open();
    // The rest relies on the sound being on by default, since a click on a disabled button does
    // nothing.
    ASSERT_TRUE(form.CheckBox1->isChecked());
    EXPECT_TRUE(form.Sonido->isEnabled());
    EXPECT_TRUE(form.SpeedButton4->isEnabled());
    form.Sonido->setCurrentIndex(form.Sonido->findText("Ring"));
    // Choosing a sound saves at once.
    EXPECT_EQ(fileValue(f.settingsPath(), "Fichero_Sonido"), "Ring");
    EXPECT_EQ(fileValue(f.settingsPath(), "Numero_Sonido"), "1");
    form.SpeedButton4->click();
    // There is one entry and not two: choosing Ring only saved it, and the button played it.
    EXPECT_EQ(f.played, QStringList{"Ring"});
    // From here the fixture's player throws. The form has to catch that and show the text, because
    // an exception must not travel through Qt's signal and event code.
    f.soundFails = true;
    form.SpeedButton4->click();
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0].first, FormMessage::Error);
    EXPECT_TRUE(f.messages[0].second.contains("no sound named Ring"));

    form.CheckBox1->click();
    EXPECT_FALSE(form.Sonido->isEnabled());
    EXPECT_FALSE(form.SpeedButton4->isEnabled());
}

TEST(SettingsForm, OptionsShowAndEnableTheirControls) {
    FormFixture f;
    // Eventos_Calendario is left out and takes its default, off, so the form opens with one
    // reminder on and the other off.
    writeFile(f.settingsPath(), "[General]\nCheck_Email=0\nCumple_Contactos=1\n");
    ui::TConfigurador& form = f.open();
    // isVisibleTo() also looks at the parents below the form, and the page of an unselected tab is
    // hidden, so without this line the controls would count as invisible whatever the options say.
    form.tabs->setCurrentIndex(2);
    // The mail program's controls are greyed out when their option is off, while the reminder
    // controls are hidden altogether.
    EXPECT_FALSE(form.Programa_Email->isEnabled());
    EXPECT_FALSE(form.SpeedButton3->isEnabled());
    EXPECT_TRUE(form.NxNumberEdit1->isVisibleTo(&form));
    EXPECT_TRUE(form.Label7->isVisibleTo(&form));
    EXPECT_FALSE(form.NxNumberEdit2->isVisibleTo(&form));
    EXPECT_FALSE(form.Label8->isVisibleTo(&form));
    EXPECT_TRUE(form.Carpeta_Contactos->isVisibleTo(&form));
    EXPECT_FALSE(form.Carpeta_Calendario->isVisibleTo(&form));
    EXPECT_FALSE(form.BuscarCalendario->isVisibleTo(&form));
    // Each click reverses one option, so the checks below are the opposite of those above.
    form.CheckBox2->click();
    form.CheckBox4->click();
    form.CheckBox5->click();
    EXPECT_TRUE(form.Programa_Email->isEnabled());
    EXPECT_TRUE(form.SpeedButton3->isEnabled());
    EXPECT_FALSE(form.NxNumberEdit1->isVisibleTo(&form));
    EXPECT_TRUE(form.NxNumberEdit2->isVisibleTo(&form));
    EXPECT_FALSE(form.Carpeta_Contactos->isVisibleTo(&form));
    EXPECT_TRUE(form.Carpeta_Calendario->isVisibleTo(&form));
    EXPECT_TRUE(form.BuscarCalendario->isVisibleTo(&form));
}

TEST(SettingsForm, TheFormCannotBeResized) {
    FormFixture f;
    ui::TConfigurador& form = f.open();
    const QSize size = form.size();
    form.resize(size + QSize(200, 200));
    // Gives a late layout or window event the chance to change the size before it is compared.
    ui::testing::settle();
    EXPECT_EQ(form.size(), size);
}

// A plain POP3 account with all three flags off. Tests build it again to prove that a row is
// unchanged, and they search for its password to prove that it is not shown.
AccountRow account(const QString& name) {
    AccountRow r;
    r.denominacion = name;
    r.pop = "mail.example.org";
    r.puerto = 110;
    r.imap = "NO";
    r.seg = "NO";
    r.seg2 = "NO";
    r.usuario = "ana";
    r.clave = "hunter2";
    return r;
}

TEST(AccountGrid, InsertEditAndDeleteThroughTheGrid) {
    FormFixture f;
    // Replaced before open(), which passes this pointer to the form; a later change would not
    // reach the form.
    f.source = std::make_shared<ui::MemoryAccountsSource>(std::vector{account("Trabajo")});
    ui::TConfigurador& form = f.open();
    ASSERT_TRUE(f.source->isOpen());
    ASSERT_EQ(form.accounts->rowCount(), 1);
    EXPECT_EQ(form.accounts->index(0, ui::colDenominacion).data().toString(), "Trabajo");

    form.SpeedButton1->click();
    ASSERT_EQ(f.source->rows().size(), 2u);
    // The new account holds the grid's defaults.
    EXPECT_EQ(f.source->rows()[1], ui::newAccountRow());
    EXPECT_EQ(f.source->rows()[1].imap, "0");
    // The new row becomes the current one, so the user's next edit goes to it and not to the old
    // account.
    EXPECT_EQ(form.NextDBGrid1->currentIndex().row(), 1);

    // Each call ends with Return, which posts the cell to the source at once; there is no separate
    // save for accounts.
    f.typeInCell(1, ui::colDenominacion, QString::fromUtf8("Casa ñandú"));
    f.typeInCell(1, ui::colPop, "127.0.0.1");
    f.typeInCell(1, ui::colPuerto, "995");
    f.typeInCell(1, ui::colUsuario, "pepe");
    f.typeInCell(1, ui::colClave, "s3cret pass");
    f.toggleCell(1, ui::colImap);  // "0": off, now on
    f.toggleCell(1, ui::colSeg);   // "0": on, now off
    f.toggleCell(1, ui::colSeg2);  // empty: off, now on
    const AccountRow& stored = f.source->rows()[1];
    EXPECT_EQ(stored.denominacion, QString::fromUtf8("Casa ñandú"));
    EXPECT_EQ(stored.pop, "127.0.0.1");
    EXPECT_EQ(stored.puerto, 995);
    EXPECT_EQ(stored.usuario, "pepe");
    EXPECT_EQ(stored.clave, "s3cret pass");  // stored as typed
    // A toggle writes SI or NO in place of whatever was there. It starts from what the box shows,
    // so the "0" in seg, shown as on, becomes NO, while the "0" in imap becomes SI.
    EXPECT_EQ(stored.imap, "SI");
    EXPECT_EQ(stored.seg, "NO");
    EXPECT_EQ(stored.seg2, "SI");
    // Seven edits and an insert later, the first account is exactly as it was.
    EXPECT_EQ(f.source->rows()[0], account("Trabajo"));

    // Delete works on the current row, so row 0 is selected first. Afterwards the second account
    // has moved up to row 0.
    form.NextDBGrid1->setCurrentIndex(form.accounts->index(0, ui::colPop));
    form.SpeedButton2->click();
    ASSERT_EQ(f.source->rows().size(), 1u);
    EXPECT_EQ(f.source->rows()[0].denominacion, QString::fromUtf8("Casa ñandú"));
    form.NextDBGrid1->setCurrentIndex(form.accounts->index(0, ui::colPop));
    form.SpeedButton2->click();
    EXPECT_TRUE(f.source->rows().empty());
    // Deleting the last account leaves Insert enabled.
    EXPECT_TRUE(form.SpeedButton1->isEnabled());
    form.SpeedButton1->click();
    EXPECT_EQ(f.source->rows().size(), 1u);
    EXPECT_TRUE(f.messages.empty());

    form.close();
    // Closing the form also closes the account source.
    EXPECT_FALSE(f.source->isOpen());
}

TEST(AccountGrid, PasswordIsShownAndTypedMasked) {
    FormFixture f;
    f.source = std::make_shared<ui::MemoryAccountsSource>(std::vector{account("A")});
    ui::TConfigurador& form = f.open();
    // This index stays usable through the edits below because they change a cell and neither add
    // nor remove rows.
    const QModelIndex clave = form.accounts->index(0, ui::colClave);
    EXPECT_EQ(clave.data(Qt::DisplayRole).toString(), ui::kMaskedPassword);
    // These roles feed tooltips, status texts and screen readers, which could give the password
    // away although the cell is masked.
    for (int role : {Qt::ToolTipRole, Qt::AccessibleTextRole, Qt::StatusTipRole, Qt::WhatsThisRole})
        EXPECT_FALSE(clave.data(role).toString().contains("hunter2")) << role;
    // The mask does not tell the length.
    f.typeInCell(0, ui::colClave, "x");
    EXPECT_EQ(f.source->rows()[0].clave, "x");
    // One character and the seven of hunter2 give the same mask.
    EXPECT_EQ(clave.data(Qt::DisplayRole).toString(), ui::kMaskedPassword);

    form.NextDBGrid1->setCurrentIndex(clave);
    form.NextDBGrid1->edit(clave);
    auto* editor = qobject_cast<QLineEdit*>(form.NextDBGrid1->accountsDelegate()->openEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->echoMode(), QLineEdit::Password);
    // Unlike the cell, the open editor shows one mark for each character, all of them alike.
    // Taking at(0) requires a text that is not empty, here the x stored above.
    EXPECT_EQ(editor->displayText(), QString(editor->text().size(), editor->displayText().at(0)));
    EXPECT_NE(editor->displayText(), "x");
    // Escape leaves the editor without posting, so the next call can open a fresh one.
    QTest::keyClick(editor, Qt::Key_Escape);
    // An empty password shows nothing.
    f.typeInCell(0, ui::colClave, "");
    // The mask therefore still tells whether a password is set.
    EXPECT_EQ(clave.data(Qt::DisplayRole).toString(), "");
}

TEST(AccountGrid, FlagsShowAsTheMailCheckReadsThem) {
    struct Case {
        QString imap, seg, seg2;
        Qt::CheckState imapBox, segBox, seg2Box;
    };
    const auto on = Qt::Checked;
    const auto off = Qt::Unchecked;
    // The three flags are not read alike. A "0" is off for imap but on for seg and seg2, and an
    // empty text is on for seg but off for seg2. The "si " case shows that imap ignores case and a
    // trailing blank.
    const Case cases[] = {
        // The "0" of a new row: POP3 with implicit TLS, no SSL layer.
        {"0", "0", "", off, on, off},
        {"SI", "SI", "SI", on, on, on},
        {"NO", "NO", "NO", off, off, off},
        {"si ", "1", "0", on, off, on},
        // SEG other than "NO"/"1" means TLS for the check, so the box shows it on.
        {"X", "", "X", off, on, off},
    };
    // One account for each case in the same order, so grid row i belongs to cases[i].
    std::vector<AccountRow> rows;
    for (const Case& c : cases) {
        AccountRow r = account("A");
        r.imap = c.imap;
        r.seg = c.seg;
        r.seg2 = c.seg2;
        rows.push_back(r);
    }
    FormFixture f;
    f.source = std::make_shared<ui::MemoryAccountsSource>(rows);
    f.open();
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE((c.imap + "/" + c.seg + "/" + c.seg2).toStdString());
        EXPECT_EQ(f.checkOf(i, ui::colImap), c.imapBox);
        EXPECT_EQ(f.checkOf(i, ui::colSeg), c.segBox);
        EXPECT_EQ(f.checkOf(i, ui::colSeg2), c.seg2Box);
        // The account test tries the protocol the box shows (port 0: it stops before
        // connecting).
        AccountRow probe = rows[static_cast<size_t>(i)];
        probe.puerto = 0;
        // Calls the real probe directly instead of the fixture's recorder, to hold the grid's box
        // and the probe to the same reading of the imap text.
        const ui::ProbeResult r = ui::probeAccount(probe);
        EXPECT_EQ(r.imap, c.imapBox == on);
        EXPECT_FALSE(r.connected);
    }
}

TEST(AccountGrid, AClickOnTheBoxInTheMiddleOfAFlagCellTogglesIt) {
    FormFixture f;
    f.source = std::make_shared<ui::MemoryAccountsSource>(std::vector{account("A")});
    ui::TConfigurador& form = f.open();
    // The columns need their final layout before visualRect() can tell where the cell is.
    ui::testing::settle();
    QWidget* viewport = form.NextDBGrid1->viewport();
    const QRect cell = form.NextDBGrid1->visualRect(form.accounts->index(0, ui::colSeg2));
    // The click is sent to the viewport because visualRect() gives viewport coordinates. The
    // account starts with seg2 at NO, so one hit makes it SI.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(f.source->rows()[0].seg2, "SI");
    // Beside the box the click only selects the cell.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(cell.left() + 1, cell.center().y()));
    EXPECT_EQ(f.source->rows()[0].seg2, "SI");
    // A second hit turns it back, which also shows that the click at the side left the cell in
    // working order.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(f.source->rows()[0].seg2, "NO");
}

TEST(AccountGrid, ATextLongerThanItsColumnIsRefused) {
    FormFixture f;
    f.source = std::make_shared<ui::MemoryAccountsSource>(std::vector{account("A")});
    f.open();
    // 16 characters, 32 bytes: the column holds 30.
    f.typeInCell(0, ui::colDenominacion, QString(16, QChar(0xF1)));
    // A refused edit leaves the old text in the source, and the message names the limit.
    EXPECT_EQ(f.source->rows()[0].denominacion, "A");
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0].first, FormMessage::Error);
    EXPECT_TRUE(f.messages[0].second.contains("30")) << f.messages[0].second.toStdString();
    // Fifteen of these letters take two bytes each in UTF-8, exactly 30, so the limit counts bytes
    // and a text that just fills the column is accepted.
    f.typeInCell(0, ui::colDenominacion, QString(15, QChar(0xF1)));
    EXPECT_EQ(f.source->rows()[0].denominacion, QString(15, QChar(0xF1)));
}

TEST(AccountGrid, ASourceThatFailsIsReportedAndTheGridKeepsItsRows) {
    // Opens normally with one account, so that the grid has a row to edit and delete, and then
    // throws on every change.
    class Failing final : public ui::AccountsSource {
      public:
        std::vector<AccountRow> open() override { return {account("A")}; }
        void post(int, const AccountRow&) override { throw ui::AccountsError("table is locked"); }
        void append(const AccountRow&) override { throw ui::AccountsError("disk full"); }
        void remove(int) override { throw ui::AccountsError("table is locked"); }
        void close() override {}
    };
    // The fixture's open() takes only a MemoryAccountsSource, so the form is built by hand around
    // the failing source. It is then stored in f.form, where typeInCell() looks for it.
    FormFixture f;
    ui::SettingsFormServices s;
    s.settingsPath = f.settingsPath();
    s.accounts = std::make_shared<Failing>();
    s.message = [&f](FormMessage kind, const QString& text) {
        f.messages.emplace_back(kind, text);
    };
    f.form = std::make_unique<ui::TConfigurador>(std::move(s));
    f.form->show();
    // The edit, the insert and the delete call post(), append() and remove() in turn, and each
    // failure has to give one message with the source's own text.
    f.typeInCell(0, ui::colPop, "other.example.org");
    f.form->SpeedButton1->click();
    f.form->NextDBGrid1->setCurrentIndex(f.form->accounts->index(0, 0));
    f.form->SpeedButton2->click();
    ASSERT_EQ(f.messages.size(), 3u);
    EXPECT_EQ(f.messages[0].second, "table is locked");
    EXPECT_EQ(f.messages[1].second, "disk full");
    // The count shows that the failed insert left no extra row and the failed delete removed none;
    // the comparison below shows that the refused server name was undone.
    ASSERT_EQ(f.form->accounts->rowCount(), 1);
    EXPECT_EQ(f.form->accounts->rows()[0], account("A"));
}

TEST(AccountTest, MessagesFollowTheProtocolAndTheLanguage) {
    struct Case {
        int idioma;
        QString imap;
        bool connected;
        FormMessage kind;
        QString text;
        bool saves;
    };
    // With imap at NO the texts are Spanish in both languages and the box is plain. With SI the
    // box has a kind, and only the failure text is translated; the success text stays Spanish.
    const Case cases[] = {
        {0, "NO", false, FormMessage::Plain, "IMPOSIBLE CONECTAR CON <Casa>", false},
        {1, "NO", false, FormMessage::Plain, "IMPOSIBLE CONECTAR CON <Casa>", false},
        {0, "NO", true, FormMessage::Plain, "CONEXION REALIZADA A <Casa>", true},
        {1, "NO", true, FormMessage::Plain, "CONEXION REALIZADA A <Casa>", true},
        {0, "SI", false, FormMessage::Error, "IMPOSIBLE CONECTAR CON <Casa>", false},
        {1, "SI", false, FormMessage::Error, "UNABLE TO CONNECT <Casa>", false},
        {0, "SI", true, FormMessage::Information, "CONEXION REALIZADA A <Casa>", true},
        {1, "SI", true, FormMessage::Information, "CONEXION REALIZADA A <Casa>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2 %3").arg(c.idioma).arg(c.imap).arg(c.connected).toStdString());
        FormFixture f;
        writeFile(f.settingsPath(),
                  QStringLiteral("[General]\nIdioma=%1\n").arg(c.idioma).toUtf8());
        AccountRow r = account("Casa");
        r.imap = c.imap;
        f.source = std::make_shared<ui::MemoryAccountsSource>(std::vector{r});
        // The recorder returns this result when the button is clicked, so no server is contacted.
        f.probeResult.imap = c.imap == "SI";
        f.probeResult.connected = c.connected;
        ui::TConfigurador& form = f.open();
        typeNumber(form.Minutos, 41);  // saved only by a test that connects
        // The edit still open in the grid is posted before the test.
        form.NextDBGrid1->setCurrentIndex(form.accounts->index(0, ui::colPop));
        form.NextDBGrid1->edit(form.accounts->index(0, ui::colPop));
        auto* editor = qobject_cast<QLineEdit*>(form.NextDBGrid1->accountsDelegate()->openEditor());
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        // No Return follows, so the text is still only in the editor when the button is clicked.
        QTest::keyClicks(editor, "typed.example.org");
        form.SpeedButton5->click();
        ASSERT_EQ(f.probed.size(), 1u);
        // Both the probe and the source must have the typed server; testing the stored one would
        // report on an account the user no longer sees.
        EXPECT_EQ(f.probed[0].pop, "typed.example.org");
        EXPECT_EQ(f.source->rows()[0].pop, "typed.example.org");
        ASSERT_EQ(f.messages.size(), 1u);
        EXPECT_EQ(f.messages[0].first, c.kind);
        EXPECT_EQ(f.messages[0].second, c.text);
        // 5 is the default written when the form opened. It stays after a failed test and becomes
        // 41 after a successful one.
        EXPECT_EQ(fileValue(f.settingsPath(), "MINUTOS_CHECKMAIL"), c.saves ? "41" : "5");
    }
}

TEST(AccountTest, AnEmptyGridTestsNothing) {
    FormFixture f;
    ui::TConfigurador& form = f.open();
    // The fixture's source starts without accounts, so there is no current row, and the click has
    // to end without a probe or a message.
    form.SpeedButton5->click();
    EXPECT_TRUE(f.probed.empty());
    EXPECT_TRUE(f.messages.empty());
}

}  // namespace

// Pictures of the settings form, each tab and the skin preview in Spanish and English, for a
// person to look at.
// Headless runs grab the form itself; under a real X server (scripts/screens.sh runs one) the
// screen under it is grabbed. ZELBRIN_SCREENSHOT_DIR names where the PNG files go.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>

#include "app/ui/alerts/alert_manager.h"
#include "settings_form_fixture.h"

namespace {

// Opens one form per language, with its settings file and accounts prepared first, and saves a
// picture of each tab and then of a skin preview alert. A run checks only that the grabs and saves
// succeed and that exactly one alert is up; no pixels are compared. Under xcb the picture is cut
// from the screen, so each window needs time to appear and paint before it is grabbed; elsewhere
// the widget draws itself into the picture.
QPixmap grabForm(QWidget* form) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QRect r = form->frameGeometry();
        // Window 0 is the whole screen, so the rectangle is in screen coordinates and takes in the
        // window frame, which grab() would leave out.
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    }
    return form->grab();
}

ui::AccountRow row(const char* name, const char* host, int port, const char* imap, const char* seg,
                   const char* seg2, const char* user) {
    ui::AccountRow r;
    r.denominacion = QString::fromUtf8(name);
    r.pop = host;
    r.puerto = port;
    r.imap = imap;
    r.seg = seg;
    r.seg2 = seg2;
    r.usuario = user;
    // The grid masks passwords, so these words appearing in a picture would mean that the mask
    // failed.
    r.clave = "not shown";
    return r;
}

TEST(SettingsFormScreens, EveryTabInBothLanguages) {
    QTemporaryDir temp;
    // Without the variable the pictures go to a folder that is deleted when the test ends, so
    // nothing is left to look at.
    const QString out = qEnvironmentVariableIsEmpty("ZELBRIN_SCREENSHOT_DIR")
                            ? temp.path()
                            : qEnvironmentVariable("ZELBRIN_SCREENSHOT_DIR");
    ASSERT_TRUE(QDir().mkpath(out));
    const char* const languages[] = {"es", "en"};
    const char* const tabs[] = {"accounts", "alerts", "general"};
    for (int idioma = 0; idioma < 2; ++idioma) {
        ui::testing::FormFixture f;
        {
            // The inner scope closes the file, and so flushes it, before open() reads it.
            QFile file(f.settingsPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("[General]\nIdioma=%1\nCumple_Contactos=1\n"
                                      "Eventos_Calendario=1\nDias_Cumple=3\n"
                                      "Fichero_Email=/usr/local/bin/correo\nID_Skin=1\n"
                                      "Carpeta_Contactos=/home/ana/Contactos\n"
                                      "Carpeta_Calendario=/home/ana/Calendario\n")
                           .arg(idioma)
                           .toUtf8());
        }
        // Set before open(), which hands the source to the form. The last row has a new account's
        // defaults.
        f.source = std::make_shared<ui::MemoryAccountsSource>(std::vector{
            row("Trabajo", "imap.example.com", 993, "SI", "SI", "NO", "ana.lopez"),
            row("Casa ñandú", "pop.example.org", 995, "NO", "0", "", "ana@example.org"),
            ui::newAccountRow(),
        });
        ui::TConfigurador& form = f.open();
        form.move(40, 40);
        for (int t = 0; t < 3; ++t) {
            form.tabs->setCurrentIndex(t);
            ui::testing::settle(300);
            const QPixmap shot = grabForm(&form);
            ASSERT_FALSE(shot.isNull());
            const QString name =
                QStringLiteral("settings-%1-%2.png").arg(tabs[t], languages[idioma]);
            ASSERT_TRUE(shot.save(QDir(out).filePath(name))) << name.toStdString();
        }
        // The preview alert of a chosen skin, after its fade-in.
        form.tabs->setCurrentIndex(1);
        form.estilo->setCurrentIndex(form.estilo->findText("GREEN"));
        ui::testing::settle(1300);
        ASSERT_EQ(form.Aviso()->windows().size(), 1);
        ui::AlertWindow* alert = form.Aviso()->windows().front();
        // The screen grab adds 10 pixels on each side, so an alert 400 wide gives a picture 420
        // wide.
        const QPixmap preview = QGuiApplication::platformName() == QLatin1String("xcb")
                                    ? QGuiApplication::primaryScreen()->grabWindow(
                                          0, alert->x() - 10, alert->y() - 10, alert->width() + 20,
                                          alert->height() + 20)
                                    : alert->grab();
        ASSERT_TRUE(preview.save(
            QDir(out).filePath(QStringLiteral("settings-preview-%1.png").arg(languages[idioma]))));
        // Closing also takes the preview down, so it cannot show in the next language's screen
        // grabs.
        form.close();
    }
}

}  // namespace

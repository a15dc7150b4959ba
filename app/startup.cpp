// Start-up; see startup.h.
#include "app/startup.h"

#include <time.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <memory>

#include "app/accounts_data.h"
#include "app/app_paths.h"
#include "app/autostart.h"
#include "app/database_password.h"
#include "app/mail_services.h"
#include "app/pim/data_module.h"
#include "app/single_instance.h"
#include "app/ui/settings.h"
#include "app/ui/settings_form.h"
#include "app/ui/splash.h"
#include "app/ui/tray_form.h"
#include "app/version_check.h"
#include "engine/startup.h"

namespace app {

// Brings the program up in a fixed order and wires its parts together: display, single instance,
// data folder and password, database, then the tray form. Each step can end the start with a
// message and an exit code, so nothing later runs on a half-made base. The parts meet through
// callbacks that hold references to local variables of runProgram(), some of them filled in only
// after the callback is made. That works because the event loop runs inside the same function, and
// it makes the order of the declarations there matter.
qint64 systemUptimeMs() {
    timespec ts{};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    // 12 s and 345678901 ns give 12000 + 345 = 12345 ms; the rest of a millisecond is dropped.
    return static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

QString missingDisplayMessage() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // A variable that is set but empty counts as no display.
    const bool x11 = qEnvironmentVariableIsSet("DISPLAY") && !qgetenv("DISPLAY").isEmpty();
    const bool wayland =
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qgetenv("WAYLAND_DISPLAY").isEmpty();
    // With no platform chosen, either kind of display will do. A chosen one needs its own:
    // "wayland" with only DISPLAY set gives the message, while a platform such as "offscreen"
    // needs neither and passes.
    if (platform.isEmpty() ? (x11 || wayland)
                           : (!platform.startsWith(QLatin1String("xcb")) || x11) &&
                                 (!platform.startsWith(QLatin1String("wayland")) || wayland))
        return {};
    return QStringLiteral(
        "zelbrin: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "the tray program needs a graphical session.");
}

// Each step runs only while `e` is still empty, so the first failure is the one reported. After a
// failure the result may be partly filled, and the caller must look at `error` before using it.
DataLocation prepareData(QString* error) {
    DataLocation out;
    QString e = prepareDataFolder();
    if (e.isEmpty()) {
        out.databaseFile = databaseFilePath();
        // A file from before is closed to others too.
        if (QFile::exists(out.databaseFile)) e = restrictFileToUser(out.databaseFile);
    }
    if (e.isEmpty()) {
        auto keychain = makeKeychainStore();
        auto file = makeFileStore(passwordFilePath());
        // The last argument tells whether a database is already there, for which a newly made
        // password would not fit.
        const PasswordResult p =
            obtainDatabasePassword(*keychain, *file, QFile::exists(out.databaseFile));
        out.password = p.password;
        e = p.error;
    }
    // Written on success too, which clears whatever the string held before.
    if (error) *error = e;
    return out;
}

int runProgram(int argc, char** argv) {
    // Asked before QApplication is made, because Qt ends the process itself when it can open no
    // display.
    const QString noDisplay = missingDisplayMessage();
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "%s\n", noDisplay.toLocal8Bit().constData());
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QLatin1String(kProgramName));
    QApplication::setApplicationDisplayName(QStringLiteral("Zelbrin"));
    // The program lives in the tray; otherwise closing the settings form or a message could end
    // it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Claimed before the data is touched, so a second start hands over without opening the
    // database. It is declared early and so destroyed late, which keeps the lock until the
    // database object is gone.
    SingleInstance instance;
    QString error;
    switch (instance.claim(&error)) {
        case SingleInstance::Role::HandedOver:
            return 0;
        case SingleInstance::Role::Failed:
            std::fprintf(stderr, "zelbrin: %s\n", error.toLocal8Bit().constData());
            return 1;
        case SingleInstance::Role::Primary:
            break;
    }

    auto splash = std::make_unique<ui::TSplash>();
    splash->show();

    const DataLocation data = prepareData(&error);
    if (!error.isEmpty()) {
        // Takes the splash away first so that it does not stay up beside the message.
        splash.reset();
        QMessageBox::critical(nullptr, QStringLiteral("Zelbrin"), error);
        return 1;
    }

    // Declared before `datos`, so it is destroyed after it and the engine outlasts the data
    // module.
    vex::EngineGuard engine;
    std::unique_ptr<pim::TDatos> datos;
    try {
        datos = std::make_unique<pim::TDatos>(data.databaseFile, data.password);
    } catch (const std::exception& e) {
        splash.reset();
        QMessageBox::critical(nullptr, QStringLiteral("Zelbrin"), QString::fromUtf8(e.what()));
        return 1;
    }

    const QString programFolder = QApplication::applicationDirPath();
    // Still empty here. The callbacks below capture the pointer variable by reference and find the
    // form once it has been made, so none of them may run before that.
    std::unique_ptr<ui::TPrincipal> tray;
    ui::TrayServices services;
    services.loadSettings = [] { return ui::loadSettings(ui::settingsFilePath()); };
    services.startWithSession = [&tray](bool on) {
        const QString e = applyAutostart(on, QApplication::applicationFilePath());
        if (!e.isEmpty()) tray->showBalloon(QStringLiteral("ZELBRIN"), e);
    };
    // Makes a new set of hooks for each check. The lambda is copied into both services; it carries
    // its own copy of the folder but refers to the one tray pointer.
    auto versionHooks = [&tray, programFolder] {
        VersionCheckHooks h;
        h.updateItemVisible = [&tray] { return tray->ACTUALIZARZELBRIN1->isVisible(); };
        h.showUpdateItem = [&tray] { tray->ACTUALIZARZELBRIN1->setVisible(true); };
        h.askYesNo = [](const QString& title, const QString& text) {
            return QMessageBox::question(nullptr, title, text, QMessageBox::Yes | QMessageBox::No,
                                         QMessageBox::No) == QMessageBox::Yes;
        };
        h.startUpdater = [programFolder] { startUpdater(programFolder); };
        return h;
    };
    // Lets an exception pass to its caller, unlike updateVersion below, which shows it to the user
    // who asked for the check.
    services.checkVersion = [&tray, versionHooks] {
        Comprueba_Versiones(VersionCheckSender::MailCheck,
                            QUrl(tray->settings().Direccion_Texto_Actualizacion),
                            versionNumber(versionText()), versionText(), versionHooks());
    };
    services.updateVersion = [&tray, versionHooks] {
        try {
            Comprueba_Versiones(VersionCheckSender::UpdateMenuItem,
                                QUrl(tray->settings().Direccion_Texto_Actualizacion),
                                versionNumber(versionText()), versionText(), versionHooks());
        } catch (const std::exception& e) {
            QMessageBox::warning(nullptr, QStringLiteral("Zelbrin"), QString::fromUtf8(e.what()));
        }
    };
    const QString helpFile = programFolder + QStringLiteral("/ZELBRIN.CHM");
    services.helpExists = [helpFile] { return QFile::exists(helpFile); };
    services.help = [helpFile] {
        if (QFile::exists(helpFile)) QDesktopServices::openUrl(QUrl::fromLocalFile(helpFile));
    };
    // The settings form; the data module supplies the accounts and the sound player.
    std::function<std::shared_ptr<ui::AccountsSource>()> openAccounts;
    // This and `openAccounts` are filled further down, once the objects they need exist.
    // `configure` holds references to both, so it sees the later values.
    std::function<void(const QString&)> playSound;
    services.configure = [&openAccounts, &playSound] {
        ui::SettingsFormServices f;
        f.settingsPath = ui::settingsFilePath();
        f.versionText = versionCaption();
        if (openAccounts) f.accounts = openAccounts();
        f.playSound = playSound;
        ui::TConfigurador form(std::move(f));
        form.exec();
    };
    services.uptimeMs = [] { return systemUptimeMs(); };
    services.quit = [] { QApplication::quit(); };
    TrayHooks hooks;
    hooks.balloon = [&tray](const QString& title, const QString& text) {
        tray->showBalloon(title, text);
    };
    hooks.recheck = [&tray] { tray->Recheck(); };
    // An interval of 0 is left stopped: a QTimer with 0 would fire on every turn of the event
    // loop.
    hooks.checkTimer = [&tray](bool on) {
        if (!on)
            tray->Timer1->stop();
        else if (tray->Timer1->interval() > 0)
            tray->Timer1->start();
    };
    hooks.stopBlinking = [&tray] {
        tray->Timer2->stop();
        tray->setTrayImage(0);
    };
    hooks.showError = [](const QString& message) {
        QMessageBox::warning(nullptr, QStringLiteral("Zelbrin"), message);
    };
    // Takes the data module by reference and is declared after it, so it is destroyed first.
    MailServices mail(*datos, ui::makeAudioDevice(), std::move(hooks));
    // Must come before `services` is moved into the tray form, or what it installs would not reach
    // the form.
    mail.install(services);
    openAccounts = [&datos] { return std::make_shared<DatabaseAccountsSource>(*datos); };
    ui::SoundPlayer preview(ui::makeAudioDevice());
    playSound = [&preview](const QString& name) { preview.Reproducir_Sonido(name); };

    tray = std::make_unique<ui::TPrincipal>(std::move(services), versionCaption());
    // Set only now that there is a form to bring up.
    instance.onRestoreRequest = [&tray] { tray->FormActivate(); };

    // Fires inside exec() below, while the locals captured by reference are still alive. The
    // splash thus stays for about a second after the form is made.
    QTimer::singleShot(1000, [&] {
        splash.reset();
        tray->FormActivate();
    });
    return QApplication::exec();
}

}  // namespace app

// The tray form: the program's tray icon with its menu, the check timer, the blink timer, the
// settings it applies and the language switch. It holds no window: the tray icon is the program.
// What it starts elsewhere (the mail check, the version check, reminders, settings form, start
// with the session) comes in as TrayServices, so the tray runs and is tested on its own.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

#include "app/ui/settings.h"
#include "app/ui/texts.h"

namespace ui {

// The first check waits until the machine has been up this long.
inline constexpr qint64 kFirstCheckUptimeMs = 60000;

// Milliseconds from now until the first check: 0 when the machine has been up longer than the
// wait already, else the time left until it has.
qint64 firstCheckDelayMs(qint64 uptimeMs);

struct TrayServices {
    // Reads the settings file (cargadatos).
    std::function<SettingsLoad()> loadSettings;
    // Applies the alert settings (display time, opacities, animations) to the alert windows.
    std::function<void(const Settings&)> applyAlertSettings;
    // Writes or removes the start-with-session entry.
    std::function<void(bool on)> startWithSession;
    // One mail check with the settings just read; true when it showed at least one alert. A
    // thrown std::exception is shown as the balloon about communication problems.
    std::function<bool(const Settings&)> runCheck;
    // The version check after a mail check (no sender); throws like runCheck.
    std::function<void()> checkVersion;
    // The reminder pass, a second after each check.
    std::function<void()> reminders;
    // The language changed (0 Spanish, 1 English; other values keep the texts shown): the alert
    // menu and the alert labels follow.
    std::function<void(int idioma)> languageChanged;
    // Tray menu items.
    std::function<void()> updateVersion;  // ACTUALIZARZELBRIN1
    // ADQUIRIRDATOSOUTLOOK1: reads the birthdays and events from the folders the settings name
    // into their tables; reports what failed itself.
    std::function<void()> acquireOutlook;
    // C2: shows the settings form (app/ui/settings_form.h) modally and returns once it is
    // closed; the alerts on screen close first. The tray stops its check timer before and runs a
    // check with the saved settings after.
    std::function<void()> configure;
    std::function<void()> help;  // AYUDA1
    std::function<bool()> helpExists;
    // Milliseconds since the machine started.
    std::function<qint64()> uptimeMs;
    // Ends the program (SALIR).
    std::function<void()> quit;
};

class TPrincipal : public QObject {
  public:
    TPrincipal(TrayServices services, const QString& versionText);
    ~TPrincipal() override;

    // Shows the tray icon; on the first call, checks at once when the machine has been up more
    // than a minute, else schedules the first check for the moment it has.
    void FormActivate();
    // Reads and applies every setting; stops the check timer while it reads and starts it again.
    void cargadatos();
    // Tray hint and menu captions for the current language; tells the alerts.
    void Cambia_Idioma();
    // One check cycle; a tick that comes while a check runs is skipped.
    void Timer1Timer();
    // A check because an alert action changed the data: at once, or right after the check that
    // runs now (an action may come while the version check ends it), never dropped.
    void Recheck();
    // Blinks the tray icon between the idle and the blink image.
    void Timer2Timer();
    void IconoDblClick() { Timer1Timer(); }
    void SALIRClick();
    // The settings form, then a check with what it saved; nothing while a check runs.
    void C2Click();
    // The birthday and event import, with the import image and no menu while it runs; nothing
    // while both reminders are off or a check runs.
    void ADQUIRIRDATOSOUTLOOK1Click();

    // Balloon with the error icon.
    void showBalloon(const QString& title, const QString& text);
    void setTrayImage(int index);
    int trayImage() const { return trayImage_; }
    bool checkRunning() const { return checkRunning_; }
    const Settings& settings() const { return settings_; }
    QString caption() const { return caption_; }

    // Components other parts of the program reach.
    QTimer* Timer1;
    QTimer* Timer2;
    QTimer* FirstCheck;  // single shot: the first check after boot
    std::unique_ptr<QSystemTrayIcon> Icono;
    std::unique_ptr<QMenu> PopupMenu1;
    QAction* ACTUALIZARZELBRIN1;
    QAction* ADQUIRIRDATOSOUTLOOK1;
    QAction* C2;
    QAction* AYUDA1;
    QAction* SALIR;

  private:
    void startTimer1();
    void afterCheck();

    TrayServices services_;
    // Drawn once: an icon made anew at each blink would leave a scaled copy of itself in the
    // pixmap cache every half second.
    std::array<QIcon, 4> trayIcons_;
    QString caption_;
    Settings settings_;
    QStringList reportedProblems_;
    int trayImage_ = 0;
    bool firstActivationDone_ = false;
    bool checkRunning_ = false;
    bool recheckPending_ = false;
};

}  // namespace ui

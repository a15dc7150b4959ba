// The tray form; see tray_form.h.
#include "app/ui/tray_form.h"

#include <exception>

#include "app/ui/images.h"

namespace ui {

// Runs the program from a tray icon: the check timers, a double click and the settings item all
// lead into one check cycle, which reloads the settings, calls the mail and version checks through
// services_, sets the blinking and, a second later, runs the reminders. checkRunning_ is set
// during a check or an import and makes other starts return at once, except Recheck(), which
// leaves a note in recheckPending_. A service left empty is passed over or replaced by a default.
// FormActivate() must follow construction, since it shows the icon and brings the first check.
qint64 firstCheckDelayMs(qint64 uptimeMs) {
    return uptimeMs > kFirstCheckUptimeMs ? 0 : kFirstCheckUptimeMs - uptimeMs;
}

TPrincipal::TPrincipal(TrayServices services, const QString& versionText)
    : services_(std::move(services)), caption_(QStringLiteral("ZELBRIN - ") + versionText) {
    for (size_t i = 0; i < trayIcons_.size(); ++i) trayIcons_[i] = trayIcon(static_cast<int>(i));
    Timer1 = new QTimer(this);
    Timer2 = new QTimer(this);
    Timer2->setInterval(500);
    FirstCheck = new QTimer(this);
    FirstCheck->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    connect(FirstCheck, &QTimer::timeout, this, [this] {
        cargadatos();
        Timer1Timer();
    });

    PopupMenu1 = std::make_unique<QMenu>();
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    ACTUALIZARZELBRIN1 = PopupMenu1->addAction(QString());
    ACTUALIZARZELBRIN1->setVisible(false);
    PopupMenu1->addSeparator();
    ADQUIRIRDATOSOUTLOOK1 = PopupMenu1->addAction(menuIcon(1), QString());
    PopupMenu1->addSeparator();
    C2 = PopupMenu1->addAction(menuIcon(2), QString());
    AYUDA1 = PopupMenu1->addAction(menuIcon(3), QString());
    AYUDA1->setVisible(false);
    PopupMenu1->addSeparator();
    SALIR = PopupMenu1->addAction(menuIcon(0), QString());
    // The returned handler keeps a reference to the function, not a copy. That holds for members
    // of services_, which live as long as this object; a local or temporary function passed here
    // would dangle by the time of the click.
    auto call = [](const std::function<void()>& f) {
        return [&f] {
            if (f) f();
        };
    };
    connect(ACTUALIZARZELBRIN1, &QAction::triggered, this, call(services_.updateVersion));
    connect(ADQUIRIRDATOSOUTLOOK1, &QAction::triggered, this,
            [this] { ADQUIRIRDATOSOUTLOOK1Click(); });
    connect(C2, &QAction::triggered, this, [this] { C2Click(); });
    connect(AYUDA1, &QAction::triggered, this, call(services_.help));
    connect(SALIR, &QAction::triggered, this, [this] { SALIRClick(); });

    Icono = std::make_unique<QSystemTrayIcon>();
    Icono->setContextMenu(PopupMenu1.get());
    setTrayImage(kTrayIdle);
    connect(Icono.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick && !checkRunning_) IconoDblClick();
            });
    // The texts stand before any setting is read; the first check may be a minute away.
    Cambia_Idioma();
}

TPrincipal::~TPrincipal() {
    if (Icono) Icono->hide();
}

void TPrincipal::setTrayImage(int index) {
    trayImage_ = index;
    // An index outside the array shows the idle icon, while trayImage_ keeps the number that was
    // asked for.
    const bool known = index >= 0 && index < static_cast<int>(trayIcons_.size());
    Icono->setIcon(trayIcons_[static_cast<size_t>(known ? index : kTrayIdle)]);
}

void TPrincipal::showBalloon(const QString& title, const QString& text) {
    Icono->showMessage(title, text, QSystemTrayIcon::Critical);
}

void TPrincipal::FormActivate() {
    Icono->show();
    setTrayImage(kTrayChecking);
    setTrayImage(kTrayIdle);
    if (services_.helpExists) AYUDA1->setVisible(services_.helpExists());
    if (firstActivationDone_) return;
    firstActivationDone_ = true;
    // Without an uptime service the value is 60001, just over the wait, so the first check runs at
    // once.
    const qint64 uptime = services_.uptimeMs ? services_.uptimeMs() : kFirstCheckUptimeMs + 1;
    // An uptime of 45000 gives a delay of 15000 ms; 60000 and more give 0.
    const qint64 delay = firstCheckDelayMs(uptime);
    if (delay == 0) {
        cargadatos();
        Timer1Timer();
    } else {
        FirstCheck->start(static_cast<int>(delay));
    }
}

// A QTimer with interval 0 would fire on every pass of the event loop, hence the stop. Timer1
// starts out with 0, so it stays still until settings have been loaded. A timer already running is
// left alone, because start() would begin its interval again.
void TPrincipal::startTimer1() {
    // An interval of 0 means no tick ever comes: checks only when the user asks.
    if (Timer1->interval() > 0) {
        if (!Timer1->isActive()) Timer1->start();
    } else {
        Timer1->stop();
    }
}

void TPrincipal::cargadatos() {
    Timer1->stop();
    SettingsLoad load = services_.loadSettings ? services_.loadSettings() : SettingsLoad{};
    // When the settings could not be opened, the values and the interval from the last good load
    // stay in force. MINUTOS_CHECKMAIL is in minutes: 5 becomes 300000 ms.
    if (load.opened) {
        settings_ = load.values;
        Timer1->setInterval(settings_.MINUTOS_CHECKMAIL * 60000);
        if (services_.applyAlertSettings) services_.applyAlertSettings(settings_);
        ADQUIRIRDATOSOUTLOOK1->setEnabled(settings_.Cumple_Contactos ||
                                          settings_.Eventos_Calendario);
    }
    if (services_.startWithSession) services_.startWithSession(settings_.Iniciar_Windows);
    Cambia_Idioma();
    // Each distinct problem once, not at every check.
    if (!load.problems.isEmpty() && load.problems != reportedProblems_) {
        reportedProblems_ = load.problems;
        showBalloon(QStringLiteral("ZELBRIN"), load.problems.join('\n'));
    }
    startTimer1();
}

void TPrincipal::Cambia_Idioma() {
    Icono->setToolTip(caption_);
    if (services_.languageChanged) services_.languageChanged(settings_.Idioma);
    const LanguageTexts* t = textsFor(settings_.Idioma);
    // The hint is set and the alerts are told before this test, so an unknown language leaves only
    // the menu captions as they were.
    if (t == nullptr) return;
    ACTUALIZARZELBRIN1->setText(t->updateVersion);
    ADQUIRIRDATOSOUTLOOK1->setText(t->acquireOutlook);
    C2->setText(t->configuration);
    AYUDA1->setText(t->help);
    SALIR->setText(t->exit);
}

void TPrincipal::Timer1Timer() {
    if (checkRunning_) return;
    FirstCheck->stop();
    if (services_.helpExists) AYUDA1->setVisible(services_.helpExists());
    setTrayImage(kTrayChecking);
    Timer1->stop();
    cargadatos();
    // cargadatos() has started Timer1 again, so a tick can arrive if a service runs an event loop;
    // this flag makes that tick return. Taking the menu away keeps the user from choosing items
    // meanwhile.
    checkRunning_ = true;
    Icono->setContextMenu(nullptr);
    bool alerts = false;
    try {
        if (services_.runCheck) alerts = services_.runCheck(settings_);
        if (services_.checkVersion) services_.checkVersion();
    } catch (const std::exception&) {
        if (settings_.Idioma == 0)
            showBalloon(QStringLiteral("ATENCION"),
                        QStringLiteral("Hubo problemas en la comunicacion"));
        else
            showBalloon(QStringLiteral("WARNING"), QStringLiteral("Communication Problems"));
    }
    // alerts keeps its value when checkVersion throws after a mail check that showed alerts, so
    // the icon still blinks. A later check without alerts ends the blinking.
    if (alerts) {
        Timer2->start();
    } else {
        Timer2->stop();
    }
    Icono->setContextMenu(PopupMenu1.get());
    checkRunning_ = false;
    setTrayImage(kTrayIdle);
    if (recheckPending_) {
        // The follow-up check brings its own reminder pass and timer.
        recheckPending_ = false;
        // The zero delay lets this call return before the next cycle begins, so cycles do not
        // nest.
        QTimer::singleShot(0, this, [this] { Recheck(); });
        return;
    }
    QTimer::singleShot(1000, this, [this] { afterCheck(); });
}

void TPrincipal::Recheck() {
    if (checkRunning_) {
        recheckPending_ = true;
        return;
    }
    Timer1Timer();
}

void TPrincipal::afterCheck() {
    if (services_.reminders) services_.reminders();
    startTimer1();
}

void TPrincipal::Timer2Timer() {
    // From an image other than idle, the first tick goes back to idle and the next one to the
    // blink image.
    setTrayImage(trayImage_ == kTrayIdle ? kTrayBlink : kTrayIdle);
}

void TPrincipal::SALIRClick() {
    if (checkRunning_) return;
    Timer1->stop();
    Timer2->stop();
    FirstCheck->stop();
    Icono->hide();
    if (services_.quit) services_.quit();
}

void TPrincipal::ADQUIRIRDATOSOUTLOOK1Click() {
    if (checkRunning_ || (!settings_.Cumple_Contactos && !settings_.Eventos_Calendario)) return;
    // Like a check: no second start from the menu or a double click meanwhile.
    checkRunning_ = true;
    setTrayImage(kTrayImport);
    Icono->setContextMenu(nullptr);
    try {
        if (services_.acquireOutlook) services_.acquireOutlook();
    } catch (const std::exception& e) {
        showBalloon(QStringLiteral("ZELBRIN"), QString::fromUtf8(e.what()));
    }
    Icono->setContextMenu(PopupMenu1.get());
    checkRunning_ = false;
    setTrayImage(kTrayIdle);
}

void TPrincipal::C2Click() {
    if (checkRunning_) return;
    Timer1->stop();
    if (services_.configure) services_.configure();
    // This runs also when the form changed nothing, and it is what sets Timer1 going again after
    // the stop above.
    Timer1Timer();
}

}  // namespace ui

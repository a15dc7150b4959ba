// The mail check, the alerts and their actions, the reminders and the sound, tied to the data
// module and handed to the tray as its services.
#pragma once

#include <QDate>
#include <QRect>
#include <functional>
#include <memory>
#include <vector>

#include "app/check/check_runner.h"
#include "app/check/mail_check.h"
#include "app/mail_data.h"
#include "app/pim/reminders.h"
#include "app/ui/alerts/alert_actions.h"
#include "app/ui/alerts/reminder_window.h"
#include "app/ui/settings.h"
#include "app/ui/sound/sound_player.h"
#include "app/ui/tray_form.h"

namespace app {

// A new balloon replaces the one on screen, so a check's balloons go out as one per title, a
// line for each text (a text met twice is told once): no failing account hides another.
std::vector<check::Balloon> joinBalloons(const std::vector<check::Balloon>& balloons);

// What the services ask of the tray.
struct TrayHooks {
    std::function<void(const QString& title, const QString& text)> balloon;
    std::function<void()> recheck;                  // TPrincipal::Recheck
    std::function<void(bool on)> checkTimer;        // the periodic check on or off
    std::function<void()> stopBlinking;             // Timer2 off, idle image
    std::function<void(const QString&)> showError;  // a message box
};

class MailServices {
  public:
    // `alertArea`: where alerts stack (the screen's available area when empty).
    MailServices(pim::TDatos& data, std::unique_ptr<ui::SoundDevice> sound, TrayHooks hooks,
                 QRect alertArea = {});
    ~MailServices();
    MailServices(const MailServices&) = delete;
    MailServices& operator=(const MailServices&) = delete;

    // Fills the tray's check, alert, language, reminder and import services.
    void install(ui::TrayServices& services);

    // One check with its alerts and sound, waiting for it while events are processed. True when
    // an alert was shown. Throws when the stored data could not be read or written.
    bool runCheck(const ui::Settings& settings);
    void applyAlertSettings(const ui::Settings& settings);
    void languageChanged(int idioma);
    // The reminder pass; a failure is shown, not thrown, and not again while its message is
    // still open.
    void reminders();
    // The import from the tray menu: each table whose reminders are on is replaced, in one
    // transaction, by the birthdays (events) of the files of its folder. A folder that is not
    // named or not there leaves its table as it was. Broken files and entries, and a table that
    // could not be written, are shown in one message; nothing is thrown.
    void importCalendar();

    // For tests: the check's options (timeouts, clients), today's date, the parts on screen.
    check::CheckOptions& checkOptions() { return options_; }
    std::function<QDate()> today = [] { return QDate::currentDate(); };
    const std::shared_ptr<ui::AlertManager>& manager() const { return manager_; }
    ui::AlertMenu& menu() { return menu_; }
    ui::ReminderWindow& reminderWindow() { return reminderWindow_; }
    DatabaseMailStore& store() { return store_; }

  private:
    void newManager();
    void playSound(const QString& name);

    pim::TDatos& data_;
    DatabaseMailStore store_;
    ui::SoundPlayer sound_;
    TrayHooks hooks_;
    QRect area_;
    ui::Settings settings_;
    check::CheckOptions options_;
    check::CheckRunner runner_;
    ui::AlertMenu menu_;
    std::unique_ptr<ui::AlertActions> actions_;
    std::shared_ptr<ui::AlertManager> manager_;
    ui::ReminderWindow reminderWindow_;
    pim::ReminderRun reminderRun_;
    bool reminderErrorOpen_ = false;
};

}  // namespace app

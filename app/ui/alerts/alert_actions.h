// What the user does from a mail alert: close it (marking its message seen), click it (the mail
// program), and the drop-down menu's actions. The effects on the stored data are callbacks the
// application supplies; each action that changes data ends with `recheck` (a new alert manager,
// the settings reloaded, a check at once).
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "app/ui/alerts/alert_manager.h"
#include "app/ui/alerts/alert_menu.h"

namespace ui {

struct AlertEffects {
    // The close button: the message of that alert, in that alert's account only.
    std::function<void(const AlertKey&)> markSeen;
    std::function<void(const QString& account)> markAccountSeen;
    std::function<void()> markAllSeen;
    // code 'E': a sender's address; 'D': a domain.
    std::function<void(const QString& word, char code)> block;
    std::function<void()> recheck;
    std::function<void(bool on)> checkTimer;  // the periodic check
    std::function<void()> stopBlinking;       // the tray icon
    // A failed effect: shown to the user; the action's remaining steps are skipped.
    std::function<void(const QString& message)> showError;
};

struct AlertBehaviour {
    bool closeMarksSeen = true;  // the close button marks the alert's message seen
    bool clickOpensMail = true;
    QString mailProgram;  // a program path
};

class AlertActions {
  public:
    AlertActions(AlertMenu& menu, AlertEffects effects);
    AlertActions(const AlertActions&) = delete;
    AlertActions& operator=(const AlertActions&) = delete;

    void setBehaviour(const AlertBehaviour& behaviour) { behaviour_ = behaviour; }
    // Hands a (new) manager's clicks and caption buttons to these actions.
    void attach(const std::shared_ptr<AlertManager>& manager);
    // While a check runs, alerts and the menu do nothing.
    void setCheckRunning(bool running);

  private:
    void captionButton(AlertWindow* window, CaptionButton button);
    void click(AlertWindow* window);
    // Closes the alerts of the bound manager, runs `effect`, then rechecks.
    void changeAndRecheck(const std::function<void()>& effect);
    bool guarded(const std::function<void()>& step);

    AlertMenu& menu_;
    AlertEffects effects_;
    AlertBehaviour behaviour_;
    std::weak_ptr<AlertManager> manager_;
    bool checkRunning_ = false;
};

}  // namespace ui

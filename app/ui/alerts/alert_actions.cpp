// The handlers behind the alerts' buttons and menu.
#include "app/ui/alerts/alert_actions.h"

#include <QToolButton>
#include <exception>

#include "app/ui/alerts/mail_program.h"

namespace ui {

// Turns clicks on alerts and choices in their menu into calls on the application's effects, any of
// which may be left unset. The constructor wires the menu once; attach() wires each new manager,
// held weakly so that these actions do not keep it alive. Menu choices go through
// changeAndRecheck(), which closes the alerts, runs the effect and asks for a new check. An
// exception from a menu effect or from markSeen is passed to showError and ends that action.
AlertActions::AlertActions(AlertMenu& menu, AlertEffects effects)
    : menu_(menu), effects_(std::move(effects)) {
    menu_.onMarkAccountRead = [this](const AlertKey& key) {
        changeAndRecheck([this, key] {
            if (effects_.markAccountSeen) effects_.markAccountSeen(key.account);
        });
    };
    menu_.onMarkAllRead = [this] {
        if (effects_.checkTimer) effects_.checkTimer(false);
        changeAndRecheck([this] {
            if (effects_.markAllSeen) effects_.markAllSeen();
        });
    };
    menu_.onBlockSender = [this](const AlertKey& key) {
        changeAndRecheck([this, key] {
            if (effects_.block) effects_.block(key.sender, 'E');
        });
    };
    menu_.onBlockDomain = [this](const AlertKey& key) {
        changeAndRecheck([this, key] {
            if (effects_.block) effects_.block(domainOf(key.sender), 'D');
        });
    };
}

void AlertActions::attach(const std::shared_ptr<AlertManager>& manager) {
    manager_ = manager;
    manager->onCaptionButton = [this](AlertWindow* w, CaptionButton b) { captionButton(w, b); };
    manager->onClick = [this](AlertWindow* w) { click(w); };
    // A new manager starts with its handlers on, so one attached during a check has to be switched
    // off here.
    manager->setHandlersEnabled(!checkRunning_);
}

void AlertActions::setCheckRunning(bool running) {
    checkRunning_ = running;
    if (auto m = manager_.lock()) m->setHandlersEnabled(!running);
    menu_.setActionsEnabled(!running);
}

bool AlertActions::guarded(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        if (effects_.showError) effects_.showError(QString::fromUtf8(e.what()));
        return false;
    }
}

void AlertActions::captionButton(AlertWindow* window, CaptionButton button) {
    if (checkRunning_) return;
    const AlertKey key = window->key();
    if (key.number == 0) return;  // a test alert has no message
    if (effects_.stopBlinking) effects_.stopBlinking();
    if (button == CaptionButton::Close) {
        window->dismiss();
        if (!behaviour_.closeMarksSeen) return;
        // An alert without a message id skips the marking but still turns the timer on; a failed
        // marking returns before that.
        if (!key.messageId.isEmpty() && effects_.markSeen &&
            !guarded([&] { effects_.markSeen(key); }))
            return;
        if (effects_.checkTimer) effects_.checkTimer(true);
        return;
    }
    if (effects_.checkTimer) effects_.checkTimer(false);
    std::shared_ptr<AlertManager> manager = manager_.lock();
    // The menu shares ownership of the manager from here, so a replaced manager lives until the
    // menu lets go of it.
    menu_.bind(key, manager);
    const QToolButton* b = window->dropDownButton();
    menu_.popup(b->mapToGlobal(QPoint(0, b->height())));
}

void AlertActions::click(AlertWindow* /*window*/) {
    if (checkRunning_ || !behaviour_.clickOpensMail) return;
    startMailProgram(behaviour_.mailProgram);  // a failure is not reported
}

void AlertActions::changeAndRecheck(const std::function<void()>& effect) {
    if (checkRunning_) return;
    // The menu may have bound an older manager than the attached one, so both are closed; if they
    // are the same, the second call finds no alerts left.
    if (const auto& m = menu_.boundManager()) m->closeAll();
    if (auto m = manager_.lock()) m->closeAll();
    if (!guarded(effect)) return;
    if (effects_.recheck) effects_.recheck();
}

}  // namespace ui

// The alert manager: shows mail alerts stacked upward from the bottom-right corner of the
// screen, at most as many at once as fit on the screen, and queues the rest until a place frees.
// It is shared: the application drops its reference when a check replaces it, while an open
// alert menu keeps it (and the data it bound) alive until the menu closes.
#pragma once

#include <QList>
#include <QRect>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "app/ui/alerts/alert_window.h"

namespace ui {

// Distance between the tops of two stacked alerts, and the screen height kept free.
inline constexpr int kAlertPitch = 120;
inline constexpr int kReservedHeight = 25;

// round((screenHeight - 25) / 120), halves to even; at least one.
int maxAlertWindows(int screenHeight);

class AlertManager : public std::enable_shared_from_this<AlertManager> {
  public:
    // `area` is where alerts stack (the screen's available area when empty).
    static std::shared_ptr<AlertManager> create(QRect area = {});
    ~AlertManager();
    AlertManager(const AlertManager&) = delete;
    AlertManager& operator=(const AlertManager&) = delete;

    void setOptions(const AlertOptions& options) { options_ = options; }
    const AlertOptions& options() const { return options_; }
    int maxWindows() const { return maxWindows_; }

    // Shows the alert at once when a place is free, else queues it.
    void show(const MailAlert& alert);
    // Closes every alert at once and forgets the queue.
    void closeAll();

    // The alerts on screen, lowest place first, and those waiting for a place.
    QList<AlertWindow*> windows() const;
    int queued() const { return static_cast<int>(queue_.size()); }

    // While false (a check runs), clicks and caption buttons do nothing.
    void setHandlersEnabled(bool on) { handlersEnabled_ = on; }
    bool handlersEnabled() const { return handlersEnabled_; }

    // The handlers keep the manager alive while they run, so they may drop the application's
    // reference to it.
    std::function<void(AlertWindow*, CaptionButton)> onCaptionButton;
    std::function<void(AlertWindow*)> onClick;

  private:
    explicit AlertManager(QRect area);
    void place(const MailAlert& alert, int slot);
    void finished(AlertWindow* window);

    QRect area_;
    int maxWindows_ = 1;
    AlertOptions options_;
    std::vector<AlertWindow*> slots_;  // null where a place is free
    std::deque<MailAlert> queue_;
    bool handlersEnabled_ = true;
};

}  // namespace ui

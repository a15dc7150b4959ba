// Placing, queueing and releasing alert windows.
#include "app/ui/alerts/alert_manager.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace ui {

// Keeps a fixed row of slots, one per alert that fits on the screen, and a queue for the rest.
// show() fills the lowest free slot or queues the alert; when a window reports that it has
// finished, the first queued alert takes over its slot. Windows reach the manager through handlers
// that capture it, so each path that lets a window go clears those handlers first. A height of
// 1080 gives 1055 / 120 = 8.79, hence nine slots.
int maxAlertWindows(int screenHeight) {
    // nearbyint rounds halves to even in the default rounding mode.
    const double n = std::nearbyint((screenHeight - kReservedHeight) / double(kAlertPitch));
    // A height of 60 gives 35 / 120 = 0.29, rounded to 0; without a minimum of one slot, alerts
    // would be queued and never shown.
    return std::max(1, static_cast<int>(n));
}

std::shared_ptr<AlertManager> AlertManager::create(QRect area) {
    return std::shared_ptr<AlertManager>(new AlertManager(area));
}

AlertManager::AlertManager(QRect area) : area_(area) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (area_.isEmpty() && screen != nullptr) area_ = screen->availableGeometry();
    const int screenHeight = screen != nullptr ? screen->geometry().height() : area_.height();
    maxWindows_ = maxAlertWindows(screenHeight);
    slots_.assign(static_cast<size_t>(maxWindows_), nullptr);
}

AlertManager::~AlertManager() {
    for (AlertWindow*& w : slots_) {
        if (w == nullptr) continue;
        // withdraw() hides the window without calling onFinished, so finished() does not run
        // during destruction.
        w->withdraw();
        w->onCaptionButton = nullptr;
        w->onClick = nullptr;
        w->onFinished = nullptr;
        // A window's own handler may be on the stack.
        w->deleteLater();
        w = nullptr;
    }
}

void AlertManager::show(const MailAlert& alert) {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] == nullptr) {
            place(alert, static_cast<int>(i));
            return;
        }
    }
    queue_.push_back(alert);
}

void AlertManager::place(const MailAlert& alert, int slot) {
    auto* w = new AlertWindow(alert, options_);
    slots_[static_cast<size_t>(slot)] = w;
    // The handlers hold the manager while they run: an action may replace it.
    w->onCaptionButton = [this](AlertWindow* window, CaptionButton button) {
        if (!handlersEnabled_ || !onCaptionButton) return;
        // shared_from_this() needs a manager owned by a shared_ptr, which create() ensures. The
        // handler is copied because it may replace onCaptionButton while it runs.
        const auto self = shared_from_this();
        const auto handler = onCaptionButton;
        handler(window, button);
    };
    w->onClick = [this](AlertWindow* window) {
        if (!handlersEnabled_ || !onClick) return;
        const auto self = shared_from_this();
        const auto handler = onClick;
        handler(window);
    };
    w->onFinished = [this](AlertWindow* window) { finished(window); };
    const int x = area_.right() + 1 - w->width() - 8;
    // QRect::bottom() is the last row inside, hence the + 1. With an area ending at row 1039 and a
    // window 100 high, slot 0 gets 1040 - 120 + 10 = 930 and slot 1 gets 810.
    const int y = area_.bottom() + 1 - (slot + 1) * kAlertPitch + (kAlertPitch - w->height()) / 2;
    w->present(QPoint(x, y));
}

void AlertManager::finished(AlertWindow* window) {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] != window) continue;
        slots_[i] = nullptr;
        window->onCaptionButton = nullptr;
        window->onClick = nullptr;
        window->onFinished = nullptr;
        window->deleteLater();
        // Refilling the slot at once keeps the rule that alerts wait only while every slot is
        // taken.
        if (!queue_.empty()) {
            MailAlert next = std::move(queue_.front());
            queue_.pop_front();
            place(next, static_cast<int>(i));
        }
        return;
    }
}

void AlertManager::closeAll() {
    queue_.clear();
    for (AlertWindow*& w : slots_) {
        if (w == nullptr) continue;
        w->withdraw();
        w->onCaptionButton = nullptr;
        w->onClick = nullptr;
        w->onFinished = nullptr;
        w->deleteLater();
        w = nullptr;
    }
}

QList<AlertWindow*> AlertManager::windows() const {
    QList<AlertWindow*> out;
    for (AlertWindow* w : slots_)
        if (w != nullptr) out << w;
    return out;
}

}  // namespace ui

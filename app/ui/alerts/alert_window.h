// One mail alert on screen: a frameless, always-on-top window with a caption bar (account, a
// drop-down and a close button) and the alert's text. It fades or slides in, stays for the
// display time (longer while the mouse is over it) and fades or slides out.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/ui/alerts/mail_alert.h"

class QAbstractAnimation;
class QLabel;
class QToolButton;
class QTimer;

namespace ui {

enum class CaptionButton { DropDown, Close };

// How alerts look and move; the application fills it from its settings.
struct AlertOptions {
    int displayTimeMs = 30000;
    int waitingOpacity = 170;  // 0..255, while the mouse is elsewhere
    int hotOpacity = 250;      // 0..255, while the mouse is over the alert
    bool fadeIn = true;        // false: slide in from the screen's edge
    bool fadeOut = true;       // false: slide out
    int animationMs = 1000;    // showing, hiding and the fade to the hot opacity
    QString skin = QStringLiteral("Blue");
    int width = 450;
    int height = 100;            // grows with the text up to kMaxAlertHeight
    bool captionButtons = true;  // false: no drop-down and no close button (a test alert)
};

inline constexpr int kMaxAlertHeight = 130;

class AlertWindow : public QWidget {
  public:
    AlertWindow(MailAlert alert, const AlertOptions& options);
    ~AlertWindow() override;

    const MailAlert& alert() const { return alert_; }
    const AlertKey& key() const { return alert_.key; }
    QToolButton* dropDownButton() const { return dropDown_; }
    QToolButton* closeButton() const { return close_; }

    // Shows the window at `place` (top-left) with the showing animation.
    void present(QPoint place);
    // Hides it with the hiding animation, then calls onFinished. Safe to call twice.
    void dismiss();
    // Hides it at once, without animation and without onFinished.
    void withdraw();
    bool dismissing() const { return dismissing_; }

    std::function<void(AlertWindow*, CaptionButton)> onCaptionButton;
    std::function<void(AlertWindow*)> onClick;
    std::function<void(AlertWindow*)> onFinished;

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void animateOpacity(int to255, int ms);
    void slide(QPoint from, QPoint to, int ms, bool thenFinish);
    void finish();

    MailAlert alert_;
    AlertOptions options_;
    QLabel* caption_ = nullptr;
    QLabel* text_ = nullptr;
    QToolButton* dropDown_ = nullptr;
    QToolButton* close_ = nullptr;
    QTimer* displayTimer_ = nullptr;
    QPointer<QAbstractAnimation> opacityAnimation_;
    QPointer<QAbstractAnimation> moveAnimation_;
    QPoint place_;
    bool dismissing_ = false;
    bool finished_ = false;
};

}  // namespace ui

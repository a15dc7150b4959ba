// The alert window's widgets, animations and mouse handling.
#include "app/ui/alerts/alert_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/alerts/skins.h"

namespace ui {

namespace {

// Builds a small frameless window for one alert and runs its life from entrance to exit. present()
// fades or slides it in and starts the display timer; the timer or a call to dismiss() starts the
// exit, whose end calls finish() and so onFinished, once. withdraw() is the other way out: it
// hides the window at once and reports nothing. dismissing_ and finished_ keep late timers,
// animations and mouse events from starting a second exit or reviving the window.
QFont tahoma(int pixels) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixels);
    return f;
}

// The alert text's lines end with a carriage return.
QString displayText(const QString& text) {
    QString t = text;
    // Pairs go first, or each would turn into two line breaks: "a\r\nb\r" becomes "a\nb\n" and,
    // with the end trimmed, "a\nb".
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (t.endsWith(QLatin1Char('\n'))) t.chop(1);
    return t;
}

}  // namespace

AlertWindow::AlertWindow(MailAlert alert, const AlertOptions& options)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      alert_(std::move(alert)),
      options_(options) {
    // Together with the WindowDoesNotAcceptFocus flag, this lets an alert appear without taking
    // the keyboard from the window the user is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("alertWindow"));
    const AlertSkin& skin = alertSkin(options_.skin);
    // The markers repeat on purpose: the border colour %2 also marks a hovered button, and %4
    // colours both the caption and its buttons.
    setStyleSheet(QStringLiteral("#alertWindow { background: %1; border: 1px solid %2; }"
                                 "#alertCaption { background: %3; }"
                                 "#alertCaption QLabel { color: %4; }"
                                 "#alertCaption QToolButton { color: %4; border: none; }"
                                 "#alertCaption QToolButton:hover { background: %2; }"
                                 "#alertText { color: %5; }")
                      .arg(skin.background.name(), skin.border.name(),
                           skin.captionBackground.name(), skin.captionText.name(),
                           skin.text.name()));

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("alertCaption"));
    bar->setAttribute(Qt::WA_StyledBackground);
    caption_ = new QLabel(alert_.caption, bar);
    caption_->setFont(tahoma(15));
    // By default a QLabel guesses whether its text is markup; plain text shows tags in a caption
    // or message as they were written. The text label below does the same.
    caption_->setTextFormat(Qt::PlainText);
    dropDown_ = new QToolButton(bar);
    dropDown_->setText(QString(QChar(0x25BE)));
    dropDown_->setAccessibleName(QStringLiteral("drop-down"));
    close_ = new QToolButton(bar);
    close_->setText(QString(QChar(0x2715)));
    close_->setAccessibleName(QStringLiteral("close"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(6, 2, 2, 2);
    barLayout->addWidget(caption_, 1);
    barLayout->addWidget(dropDown_);
    barLayout->addWidget(close_);
    dropDown_->setVisible(options_.captionButtons);
    close_->setVisible(options_.captionButtons);

    text_ = new QLabel(displayText(alert_.text), this);
    text_->setObjectName(QStringLiteral("alertText"));
    text_->setFont(tahoma(13));
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(2);
    layout->addWidget(bar);
    layout->addWidget(text_, 1);

    // The wrapped text decides the height, so the layout must be complete by now. If the layout
    // has no height for this width, the size hint stands in. options_.height is the lower bound
    // and must not exceed kMaxAlertHeight, as std::clamp requires.
    const int height = std::clamp(layout->heightForWidth(options_.width) > 0
                                      ? layout->heightForWidth(options_.width)
                                      : sizeHint().height(),
                                  options_.height, kMaxAlertHeight);
    setFixedSize(options_.width, height);

    displayTimer_ = new QTimer(this);
    displayTimer_->setSingleShot(true);
    displayTimer_->setInterval(options_.displayTimeMs);
    connect(displayTimer_, &QTimer::timeout, this, [this] { dismiss(); });
    // Handlers run from copies: a handler may clear them or close every alert.
    connect(dropDown_, &QToolButton::clicked, this, [this] {
        if (auto handler = onCaptionButton) handler(this, CaptionButton::DropDown);
    });
    connect(close_, &QToolButton::clicked, this, [this] {
        if (auto handler = onCaptionButton) handler(this, CaptionButton::Close);
    });
}

AlertWindow::~AlertWindow() = default;

void AlertWindow::present(QPoint place) {
    place_ = place;
    dismissing_ = false;
    if (options_.fadeIn) {
        // Made transparent before show(), so the window does not flash at full strength ahead of
        // the fade.
        setWindowOpacity(0.0);
        move(place);
        show();
        animateOpacity(options_.waitingOpacity, options_.animationMs);
    } else {
        setWindowOpacity(options_.waitingOpacity / 255.0);
        const QScreen* screen = QGuiApplication::primaryScreen();
        // The slide starts just past the right edge: on a screen whose columns run from 0 to 1919,
        // at x = 1920.
        const int right = screen ? screen->geometry().right() + 1 : place.x() + width();
        show();
        slide(QPoint(right, place.y()), place, options_.animationMs, false);
    }
    // The display time runs from the start of the entrance, so the animation counts towards it.
    displayTimer_->start();
}

void AlertWindow::dismiss() {
    // The timer and the close button can both ask for the exit; only the first request counts.
    if (dismissing_ || finished_) return;
    dismissing_ = true;
    displayTimer_->stop();
    if (options_.fadeOut) {
        animateOpacity(0, options_.animationMs);
        // Without a duration animateOpacity() creates no animation to connect to, so the end is
        // reported directly.
        if (options_.animationMs <= 0) {
            finish();
        } else {
            // Connecting after the start is early enough: an animation with a positive duration
            // ends on a later turn of the event loop.
            connect(opacityAnimation_, &QAbstractAnimation::finished, this, [this] { finish(); });
        }
    } else {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const int right = screen ? screen->geometry().right() + 1 : pos().x() + width();
        slide(pos(), QPoint(right, pos().y()), options_.animationMs, true);
    }
}

void AlertWindow::withdraw() {
    // Set before the animations stop, so that finish() returns early if one of them still reports
    // its end. AlertManager::closeAll() relies on this silence: no slot is refilled while it
    // clears them.
    finished_ = true;
    displayTimer_->stop();
    if (opacityAnimation_) opacityAnimation_->stop();
    if (moveAnimation_) moveAnimation_->stop();
    hide();
}

void AlertWindow::finish() {
    if (finished_) return;
    finished_ = true;
    hide();
    // Called from a copy because the manager clears onFinished inside this very call.
    if (auto handler = onFinished) handler(this);
}

void AlertWindow::animateOpacity(int to255, int ms) {
    if (opacityAnimation_) opacityAnimation_->stop();
    // Opacities are given from 0 to 255 while Qt takes 0 to 1: 51 becomes 0.2, and 300 is held at
    // 1.
    const double target = std::clamp(to255, 0, 255) / 255.0;
    if (ms <= 0) {
        setWindowOpacity(target);
        return;
    }
    auto* a = new QPropertyAnimation(this, "windowOpacity", this);
    a->setDuration(ms);
    // With no start value set, the fade begins at the current opacity; one interrupted at 0.4 goes
    // on from 0.4 without a jump.
    a->setEndValue(target);
    opacityAnimation_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void AlertWindow::slide(QPoint from, QPoint to, int ms, bool thenFinish) {
    // Two animations on the same position would fight, so a dismissal during the entrance stops
    // the first and slides out from where the window stands.
    if (moveAnimation_) moveAnimation_->stop();
    if (ms <= 0) {
        move(to);
        if (thenFinish) finish();
        return;
    }
    auto* a = new QPropertyAnimation(this, "pos", this);
    a->setDuration(ms);
    a->setStartValue(from);
    a->setEndValue(to);
    // Only an exit is tied to finish(); an entrance that ends leaves the window up.
    if (thenFinish) connect(a, &QAbstractAnimation::finished, this, [this] { finish(); });
    moveAnimation_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void AlertWindow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (dismissing_) return;
    // While the pointer rests on the alert its time does not run out; an exit already under way is
    // not called back.
    displayTimer_->stop();
    animateOpacity(options_.hotOpacity, options_.animationMs);
}

void AlertWindow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // withdraw() sets only finished_, so both flags are tested, or a leave event after it could
    // restart the timer.
    if (dismissing_ || finished_) return;
    animateOpacity(options_.waitingOpacity, options_.animationMs);
    // The full display time starts again, not what was left of it when the pointer came in.
    displayTimer_->start();
}

void AlertWindow::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // The caption buttons handle their own clicks; releases on the labels are passed up by Qt and
    // count as a click on the alert.
    if (event->button() != Qt::LeftButton) return;
    if (auto handler = onClick) handler(this);
}

}  // namespace ui

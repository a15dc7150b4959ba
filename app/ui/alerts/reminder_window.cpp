// The reminder window's widgets, pager and pictures (drawn, so no image files are needed).
#include "app/ui/alerts/reminder_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

namespace {

// Keeps the reminders in a vector with a 0-based cursor, and redraws text, picture, pager label
// and button states from the two through showCurrent. Adding, paging and deleting change the
// vector or the cursor and then redraw; the cursor is -1 exactly while the vector is empty. Adding
// does not bring the window up: showMessages does, starting at the first message and starting the
// timer that hides it again. Hiding keeps the messages, so a later showMessages lists them once
// more.
constexpr int kPictureSize = 64;

// The shapes use fixed pixel positions inside a 64 x 64 square, so a change of kPictureSize means
// new coordinates here too. A value other than Birthday gets the calendar.
QPixmap picture(ReminderWindow::Image image) {
    QPixmap p(kPictureSize, kPictureSize);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    if (image == ReminderWindow::Birthday) {
        // A cake with a candle.
        g.setBrush(QColor(0xf4, 0x8f, 0xb1));
        g.setPen(QPen(QColor(0x88, 0x0e, 0x4f), 2));
        g.drawRoundedRect(10, 32, 44, 26, 4, 4);
        g.setBrush(QColor(0xff, 0xf5, 0x9d));
        // The candle covers x 29 to 35 and y 16 to 32, so it stands on the cake's top edge; the
        // flame below is centred on the same x, 32.
        g.drawRect(29, 16, 6, 16);
        g.setBrush(QColor(0xff, 0x98, 0x00));
        g.setPen(Qt::NoPen);
        g.drawEllipse(28, 6, 8, 10);
    } else {
        // A calendar leaf.
        g.setBrush(Qt::white);
        g.setPen(QPen(QColor(0x37, 0x47, 0x4f), 2));
        g.drawRoundedRect(8, 10, 48, 46, 4, 4);
        g.setBrush(QColor(0xe5, 0x39, 0x35));
        g.drawRect(8, 10, 48, 12);
        g.setPen(QPen(QColor(0x37, 0x47, 0x4f), 3));
        // Three dashes per row, starting at x 16, 32 and 48; the last ends at 54, inside the
        // leaf's right edge at 56.
        for (int x = 16; x <= 48; x += 16) g.drawLine(x, 28, x + 6, 28);
        for (int x = 16; x <= 48; x += 16) g.drawLine(x, 40, x + 6, 40);
    }
    return p;
}

}  // namespace

ReminderWindow::ReminderWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // The window comes up by itself, so it must not take the keyboard focus from what the user is
    // typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("reminderWindow"));
    setStyleSheet(
        QStringLiteral("#reminderWindow { background: #fffdf5; border: 1px solid #8d6e63; }"));
    picture_ = new QLabel(this);
    picture_->setFixedSize(kPictureSize, kPictureSize);
    text_ = new QTextBrowser(this);
    text_->setFrameShape(QFrame::NoFrame);
    // Otherwise a click on a link would make the browser try to load its target in place of the
    // reminder.
    text_->setOpenLinks(false);
    text_->setMinimumSize(320, 120);
    text_->setStyleSheet(QStringLiteral("background: transparent;"));
    previous_ = new QToolButton(this);
    previous_->setText(QStringLiteral("<"));
    next_ = new QToolButton(this);
    next_->setText(QStringLiteral(">"));
    position_ = new QLabel(this);
    delete_ = new QToolButton(this);
    delete_->setText(QString(QChar(0x2715)));
    delete_->setAccessibleName(QStringLiteral("delete"));

    auto* top = new QHBoxLayout;
    top->addWidget(picture_, 0, Qt::AlignTop);
    top->addWidget(text_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(previous_);
    bottom->addWidget(position_);
    bottom->addWidget(next_);
    bottom->addStretch(1);
    bottom->addWidget(delete_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(bottom);

    hideTimer_ = new QTimer(this);
    hideTimer_->setSingleShot(true);
    hideTimer_->setInterval(15000);
    connect(hideTimer_, &QTimer::timeout, this, &QWidget::hide);
    connect(previous_, &QToolButton::clicked, this, [this] { previous(); });
    connect(next_, &QToolButton::clicked, this, [this] { next(); });
    connect(delete_, &QToolButton::clicked, this, [this] { deleteCurrent(); });
}

void ReminderWindow::setDisplayTime(int ms) {
    hideTimer_->setInterval(ms);
}

// The first message moves the cursor from -1 to 0. Later ones leave the shown message alone and
// change the count and the next button: "1 of 1" becomes "1 of 2".
void ReminderWindow::addMessage(const QString& html, Image image) {
    messages_.push_back({html, image});
    if (current_ < 0) current_ = 0;
    showCurrent();
}

QString ReminderWindow::currentHtml() const {
    return current_ < 0 ? QString() : messages_[static_cast<size_t>(current_)].html;
}

QString ReminderWindow::positionText() const {
    return QString::asprintf("%d of %d", current_ + 1, count());
}

void ReminderWindow::showMessages() {
    if (messages_.empty()) return;
    current_ = 0;
    showCurrent();
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // adjustSize has to come first, because the centring uses the window's final size.
        QRect r = rect();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    show();
    raise();
    hideTimer_->start();
}

void ReminderWindow::next() {
    if (current_ + 1 < count()) ++current_;
    showCurrent();
}

void ReminderWindow::previous() {
    if (current_ > 0) --current_;
    showCurrent();
}

// The cursor keeps its index, so the following message takes the deleted one's place. Deleting the
// last of three moves it from 2 to 1; deleting a sole message moves it from 0 to -1, which is the
// empty state.
void ReminderWindow::deleteCurrent() {
    if (current_ < 0) return;
    messages_.erase(messages_.begin() + current_);
    if (current_ >= count()) current_ = count() - 1;
    showCurrent();
    if (messages_.empty()) hide();
}

void ReminderWindow::showCurrent() {
    const bool any = current_ >= 0;
    text_->setHtml(any ? messages_[static_cast<size_t>(current_)].html : QString());
    picture_->setPixmap(any ? picture(messages_[static_cast<size_t>(current_)].image) : QPixmap());
    position_->setText(any ? positionText() : QString());
    previous_->setEnabled(current_ > 0);
    next_->setEnabled(current_ + 1 < count());
    delete_->setEnabled(any);
}

}  // namespace ui

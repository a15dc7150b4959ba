// Simple vector drawings, so the program needs no picture files.
#include "app/ui/images.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

// An envelope filling `r`, with the flap drawn as a V.
void drawEnvelope(QPainter& p, const QRectF& r, const QColor& body, const QColor& line) {
    // The outline grows with the envelope but stays at least one pixel wide: a width of 21 gives
    // about 1.3, the splash picture's 140 gives 8.75.
    p.setPen(QPen(line, qMax(1.0, r.width() / 16)));
    p.setBrush(body);
    p.drawRoundedRect(r, r.width() / 12, r.width() / 12);
    QPainterPath flap;
    flap.moveTo(r.topLeft() + QPointF(r.width() * 0.06, r.height() * 0.08));
    flap.lineTo(r.center().x(), r.top() + r.height() * 0.58);
    flap.lineTo(r.topRight() + QPointF(-r.width() * 0.06, r.height() * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
}

// Everything is a fraction of `r`, so one routine serves the tray and the menu sizes. The coloured
// head takes the top 30%; the cells start at 15%, 42% and 69% across and at 45% and 70% down,
// which keeps them clear of the head and the edges.
void drawCalendar(QPainter& p, const QRectF& r, const QColor& head) {
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(Qt::white);
    p.drawRect(r);
    p.setBrush(head);
    p.drawRect(QRectF(r.left(), r.top(), r.width(), r.height() * 0.3));
    p.setBrush(QColor(60, 60, 60));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            p.drawRect(QRectF(r.left() + r.width() * (0.15 + 0.27 * i),
                              r.top() + r.height() * (0.45 + 0.25 * j), r.width() * 0.15,
                              r.height() * 0.12));
}

// A new pixmap's contents are undefined until it is filled, so the transparent fill must come
// before painting.
QPixmap blank(int w, int h) {
    QPixmap pm(w, h);
    pm.fill(Qt::transparent);
    return pm;
}

}  // namespace

// An index without a case of its own gets the idle envelope.
QIcon trayIcon(int index) {
    QPixmap pm = blank(24, 24);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF env(1.5, 5.5, 21, 14);
    switch (index) {
        case kTrayChecking:
            drawEnvelope(p, env, QColor(255, 214, 64), QColor(120, 80, 0));
            p.setPen(QPen(QColor(0, 120, 0), 2));
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock: this arc starts at 30 degrees and covers 270, leaving a quarter of the ring
            // open.
            p.drawArc(QRectF(12, 0, 11, 11), 30 * 16, 270 * 16);
            break;
        case kTrayBlink:
            drawEnvelope(p, env, QColor(235, 60, 40), QColor(110, 10, 0));
            break;
        case kTrayImport:
            drawCalendar(p, QRectF(3.5, 3.5, 17, 17), QColor(40, 160, 70));
            break;
        default:
            drawEnvelope(p, env, QColor(90, 150, 235), QColor(20, 50, 120));
            break;
    }
    // The painter has to release the pixmap before the icon takes it.
    p.end();
    return QIcon(pm);
}

// An index other than 1, 2 or 3 draws the cross.
QIcon menuIcon(int index) {
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
        case 1:
            drawCalendar(p, QRectF(1.5, 1.5, 13, 13), QColor(40, 160, 70));
            break;
        case 2:
            p.setPen(QPen(QColor(70, 70, 70), 3));
            p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
            p.setPen(QPen(QColor(70, 70, 70), 2));
            // Eight teeth, 45 degrees apart, each drawn upwards from the centre at (8, 8). save
            // and restore undo the rotation each time, so the angles do not add up. A tooth starts
            // at radius 5, inside the ring's stroke, which reaches from 3 to 6.
            for (int a = 0; a < 8; ++a) {
                p.save();
                p.translate(8, 8);
                p.rotate(a * 45);
                p.drawLine(QPointF(0, -5), QPointF(0, -7.5));
                p.restore();
            }
            break;
        case 3: {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(40, 100, 200));
            p.drawEllipse(QRectF(1, 1, 14, 14));
            p.setPen(Qt::white);
            QFont f = p.font();
            f.setBold(true);
            f.setPixelSize(11);
            p.setFont(f);
            p.drawText(QRectF(1, 1, 14, 14), Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
        default:
            p.setPen(QPen(QColor(200, 30, 30), 2.5));
            p.drawLine(QPointF(3, 3), QPointF(13, 13));
            p.drawLine(QPointF(13, 3), QPointF(3, 13));
            break;
    }
    p.end();
    return QIcon(pm);
}

QPixmap splashPicture() {
    QPixmap pm(195, 193);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    drawEnvelope(p, QRectF(27.5, 22.5, 140, 94), QColor(90, 150, 235), QColor(20, 50, 120));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 60, 40));
    p.drawEllipse(QRectF(140, 12, 34, 34));
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(20);
    p.setFont(f);
    p.drawText(QRectF(140, 12, 34, 34), Qt::AlignCenter, QStringLiteral("!"));
    p.setPen(QColor(20, 50, 120));
    f.setPixelSize(30);
    // The painter keeps its own copy of the font, so the new size counts only after it is set
    // again; the bold weight carries over.
    p.setFont(f);
    p.drawText(QRectF(0, 124, 195, 44), Qt::AlignCenter, QStringLiteral("ZELBRIN"));
    p.end();
    return pm;
}

}  // namespace ui

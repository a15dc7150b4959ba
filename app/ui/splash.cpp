// The splash window; see splash.h.
#include "app/ui/splash.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "app/ui/images.h"

namespace ui {

// Builds a fixed-size window around one picture, centres it on the primary screen and makes it
// slightly translucent when it is shown.
TSplash::TSplash() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("Splash"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(this);
    picture->setPixmap(splashPicture());
    layout->addWidget(picture);
    setFixedSize(195, 193);
    // The size must be set by now, because rect().center() is taken from it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TSplash::showEvent(QShowEvent* event) {
    // 220 of 255 is about 86 percent opaque.
    setWindowOpacity(220.0 / 255.0);
    QWidget::showEvent(event);
}

}  // namespace ui

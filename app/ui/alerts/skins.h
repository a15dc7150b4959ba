// The named looks of the alert windows. Names match without regard to case; an unknown name
// gets the default look.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

namespace ui {

struct AlertSkin {
    QString name;
    QColor captionBackground;
    QColor captionText;
    QColor background;
    QColor text;
    QColor border;
};

// Every skin, in the order a settings list shows them; the first is the default.
QStringList alertSkinNames();
const AlertSkin& alertSkin(const QString& name);

}  // namespace ui

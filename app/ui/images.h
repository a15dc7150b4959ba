// The program's pictures, drawn at run time: tray icons, menu images and the splash picture.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace ui {

// Tray images by index: 0 idle, 1 check running, 2 the blink image, 3 import running.
enum TrayImage : int { kTrayIdle = 0, kTrayChecking = 1, kTrayBlink = 2, kTrayImport = 3 };
QIcon trayIcon(int index);

// Menu images by index: 0 exit, 1 import, 2 configuration, 3 help.
QIcon menuIcon(int index);

// The splash picture, 195 x 193 pixels.
QPixmap splashPicture();

}  // namespace ui

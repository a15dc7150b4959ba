// Starting with the session: an XDG autostart entry named after the executable's file name,
// written while the setting is on and removed while it is off. Other entries are not touched.
#pragma once

#include <QString>

namespace app {

// <XDG config>/autostart/<file name of the executable>.desktop
QString autostartEntryPath(const QString& executablePath);

// The Exec value that starts `executablePath` with no arguments: the path quoted by the desktop
// entry rules, so blanks and reserved characters stay part of it.
QString desktopExecValue(const QString& executablePath);

// Writes the entry (on) or removes it (off). Empty text on success, else what failed.
QString applyAutostart(bool on, const QString& executablePath);

}  // namespace app

// Starting the user's mail program from an alert.
#pragma once

#include <QString>

namespace ui {

// Starts `path` as a program, detached, with no arguments and without a shell: the setting
// names a program, never a command line. False when it is empty or does not start.
bool startMailProgram(const QString& path);

}  // namespace ui

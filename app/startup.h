// The program's start: display check, one copy per user, splash, data folder and its password,
// tray form, first check. The mail check, the alerts and the data module plug in through the
// tray's services as they are built.
#pragma once

#include <QString>

namespace app {

// Milliseconds since the machine started (CLOCK_BOOTTIME, which counts suspended time too).
qint64 systemUptimeMs();

// Empty when a display is there to show windows on; else one line for the user.
QString missingDisplayMessage();

// What the data module is given at start-up.
struct DataLocation {
    QString databaseFile;  // <XDG data>/Zelbrin/DataCheck/Zelbrin.DAT
    QString password;      // the installation's own
};

// Makes the data folder (0700) and finds or makes the database password. Empty `error` on success.
DataLocation prepareData(QString* error);

// The whole program; returns the process's exit code.
int runProgram(int argc, char** argv);

}  // namespace app

// Where the program keeps its data: the user's XDG data folder, never beside the executable. The
// folder is "DataCheck" (one spelling everywhere) and holds the database file "Zelbrin.DAT".
#pragma once

#include <QString>

namespace app {

inline constexpr const char* kDataFolderName = "DataCheck";
inline constexpr const char* kDatabaseFileName = "Zelbrin.DAT";
inline constexpr const char* kProgramName = "Zelbrin";

// <XDG data>/Zelbrin/DataCheck
QString dataFolderPath();
// <XDG data>/Zelbrin/DataCheck/Zelbrin.DAT
QString databaseFilePath();

// Creates the data folder and its parent when missing, each readable by the user alone (0700),
// and takes group and other rights away from a folder that has them. Returns an empty text on
// success, else what failed, for the user. Deletes nothing.
QString prepareDataFolder();

// Makes an existing file readable and writable by the user alone (0600). Empty text on success.
QString restrictFileToUser(const QString& path);

}  // namespace app

// The version check: the version file from the update server over HTTPS (the system's
// certificate check; the address is a setting), read in memory, compared with the version compiled
// into the program; a newer one is offered and the updater started from the program's own folder.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <stdexcept>

namespace app {

// Largest version file taken; a longer answer is refused.
inline constexpr qint64 kMaxVersionFileBytes = 4096;
// The updater's file name, looked for only in the program's own folder.
inline constexpr const char* kUpdaterFileName = "UPGRADE.EXE";

// The version the build compiled in, "major.minor.release.build".
QString versionText();
// " Version " and the version text (the caption and the tray hint show it).
QString versionCaption();
// major x 10^9 + minor x 10^6 + release x 10^3 + build, in 64 bits; 0 for a text that is not
// four numbers.
qint64 versionNumber(const QString& text);

// A version file whose second line is not a number.
class VersionCheckError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct VersionFile {
    QString text;   // line 1, shown to the user
    qint64 number;  // line 2
};

enum class FetchStatus { Ok, Failed, Ignored };

struct FetchResult {
    FetchStatus status = FetchStatus::Failed;
    VersionFile file{};
    QString error;  // Failed: what went wrong
};

// Parses the file in memory. Ignored: not exactly two lines, or a first line that is no short
// line of text. Throws VersionCheckError when the second line is not a number.
FetchResult parseVersionFile(const QByteArray& body);

// GET over HTTPS only (redirects only to HTTPS), with the system's certificate check; the answer
// is refused past kMaxVersionFileBytes and when it has not come within `timeoutMs`. Failed: no
// answer, an HTTP error, a refused certificate or answer. Throws VersionCheckError for a second
// line that is no number, and for an address that is not https.
FetchResult fetchVersionFile(const QUrl& url, int timeoutMs = 20000);

// What the check reaches in the rest of the program.
struct VersionCheckHooks {
    std::function<bool()> updateItemVisible;  // ACTUALIZARZELBRIN1
    std::function<void()> showUpdateItem;
    // Yes/No question, No the default; true for Yes.
    std::function<bool(const QString& title, const QString& text)> askYesNo;
    std::function<void()> startUpdater;
};

enum class VersionCheckSender { MailCheck, UpdateMenuItem };

// Comprueba_Versiones: from the menu item a newer version starts the updater at once; from the
// mail check it is offered once (No shows the menu item; while the item shows, nothing is asked).
// Returns true when the server offered a newer version.
bool Comprueba_Versiones(VersionCheckSender sender, const QUrl& url, qint64 localNumber,
                         const QString& localText, const VersionCheckHooks& hooks,
                         int timeoutMs = 20000);

// Starts <programFolder>/UPGRADE.EXE by its absolute path, without a shell. False when it is not
// there, not executable, or does not start.
bool startUpdater(const QString& programFolder);

}  // namespace app

// The database password: each installation gets its own, 12 decimal digits drawn from the
// system's random source on first start. It is kept in the Secret Service (through QtKeychain)
// where one runs, else in a file readable by the user alone; never in the settings file, and
// never written to a log or an error text.
#pragma once

#include <QString>
#include <memory>

namespace app {

enum class SecretStatus { Found, Missing, Unavailable };

struct SecretRead {
    SecretStatus status = SecretStatus::Missing;
    QString value;
    QString error;  // for Unavailable; never holds the secret
};

// One place a secret can be kept.
class SecretStore {
  public:
    virtual ~SecretStore();
    virtual SecretRead read() = 0;
    // Empty text on success, else what failed.
    virtual QString write(const QString& secret) = 0;
    virtual QString name() const = 0;
};

// The Secret Service entry (service "Zelbrin", key "database-password"). Waits at most
// `timeoutMs` for the service; no service counts as Unavailable.
std::unique_ptr<SecretStore> makeKeychainStore(int timeoutMs = 5000);

// A file holding the digits alone, mode 0600, in a folder of mode 0700.
std::unique_ptr<SecretStore> makeFileStore(const QString& path);

// <XDG data>/Zelbrin/database-password
QString passwordFilePath();

// 12 decimal digits from getrandom; throws std::runtime_error when the source fails.
QString newDatabasePassword();

// True for exactly 12 decimal digits.
bool isDatabasePasswordForm(const QString& text);

struct PasswordResult {
    QString password;  // empty on failure
    QString error;     // for the user; empty on success
    QString where;     // the store that holds it
};

// Finds the installation's password in `primary`, then in `fallback`. When neither has one and
// no database exists yet, makes a new one and keeps it in the first store that takes it. When a
// database exists but its password is nowhere, or a store holds something that is not a
// password, it fails and changes nothing: a new password would lock the data out.
PasswordResult obtainDatabasePassword(SecretStore& primary, SecretStore& fallback,
                                      bool databaseExists);

}  // namespace app

// Database password stores; see database_password.h.
#include "app/database_password.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <stdexcept>

#include <qt6keychain/keychain.h>
#include "app/app_paths.h"

namespace app {

// Finds the 12-digit database password in one of two stores, the Secret Service through QtKeychain
// or a file for the user alone, and makes one when there is none. obtainDatabasePassword() asks
// the primary store, then the fallback, and creates a password only if the fallback says Missing
// and no database exists yet. The stores report failure as a status or a text, and that function
// passes it on in its result.
SecretStore::~SecretStore() = default;

namespace {

const QString kService = QStringLiteral("Zelbrin");
const QString kKey = QStringLiteral("database-password");

class KeychainStore : public SecretStore {
  public:
    explicit KeychainStore(int timeoutMs) : timeoutMs_(timeoutMs) {}

    SecretRead read() override {
        auto* job = new QKeychain::ReadPasswordJob(kService);
        job->setAutoDelete(true);
        // With this off, QtKeychain reports an error when no secure store is there, rather than
        // using plain-text storage.
        job->setInsecureFallback(false);
        job->setKey(kKey);
        SecretRead out;
        // Starts out as the timeout's answer. The callback replaces it only if the job finishes in
        // time, so both returns below hand back the right state.
        out.status = SecretStatus::Unavailable;
        out.error = QStringLiteral("the Secret Service did not answer");
        if (wait(job, [&] {
                if (job->error() == QKeychain::NoError) {
                    out.status = SecretStatus::Found;
                    out.value = job->textData();
                    out.error.clear();
                } else if (job->error() == QKeychain::EntryNotFound) {
                    out.status = SecretStatus::Missing;
                    out.error.clear();
                } else {
                    out.error = job->errorString();
                }
            })) {
            return out;
        }
        return out;
    }

    QString write(const QString& secret) override {
        auto* job = new QKeychain::WritePasswordJob(kService);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(kKey);
        job->setTextData(secret);
        QString error = QStringLiteral("the Secret Service did not answer");
        wait(job,
             [&] { error = job->error() == QKeychain::NoError ? QString() : job->errorString(); });
        return error;
    }

    QString name() const override { return QStringLiteral("the Secret Service"); }

  private:
    // Runs `job` and calls `done` when it finishes within the time; false on timeout. The job
    // deletes itself later, also when it finishes after the wait.
    template <class Done>
    bool wait(QKeychain::Job* job, Done done) {
        // A local event loop turns the asynchronous job into a blocking call. Other events of this
        // thread are still handled meanwhile, so callers must expect other code to run during a
        // read or write.
        QEventLoop loop;
        bool finished = false;
        auto conn = QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
            finished = true;
            done();
            loop.quit();
        });
        // The loop is the timer's receiver, so a timer still pending when wait() returns goes away
        // with it.
        QTimer::singleShot(timeoutMs_, &loop, &QEventLoop::quit);
        job->start();
        // A job that finishes inside start() calls quit() before the loop runs, where it has no
        // effect; entering exec() then would wait out the whole timeout.
        if (!finished) loop.exec();
        // After a timeout the job lives on. Its late finish must not reach done(), which refers to
        // locals of a caller that has already returned.
        QObject::disconnect(conn);
        return finished;
    }

    int timeoutMs_;
};

class FileStore : public SecretStore {
  public:
    explicit FileStore(QString path) : path_(std::move(path)) {}

    SecretRead read() override {
        QFile f(path_);
        // Kept apart from an unreadable file: obtainDatabasePassword() may create a password after
        // Missing but stops at Unavailable.
        if (!f.exists()) return {SecretStatus::Missing, {}, {}};
        if (!f.open(QIODevice::ReadOnly))
            return {SecretStatus::Unavailable, {}, QStringLiteral("cannot read ") + path_};
        // Trimming removes the newline that write() adds. The 64 bytes leave room for a damaged,
        // longer text to show up as such in the form test.
        const QString value = QString::fromLatin1(f.read(64)).trimmed();
        return {SecretStatus::Found, value, {}};
    }

    QString write(const QString& secret) override {
        const QString folder = QFileInfo(path_).absolutePath();
        if (!QDir().mkpath(folder)) return QStringLiteral("cannot create ") + folder;
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        QSaveFile f(path_);
        // The temporary file is created 0600 before a byte is written.
        const mode_t old = ::umask(077);
        // The umask belongs to the whole process, so it is changed for this one call and restored
        // before the result is looked at.
        const bool opened = f.open(QIODevice::WriteOnly);
        ::umask(old);
        if (!opened) return QStringLiteral("cannot write ") + path_;
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        f.write(secret.toLatin1() + '\n');
        // The old file is replaced only here, so a failed write leaves the earlier password in
        // place.
        if (!f.commit()) return QStringLiteral("cannot write ") + path_;
        return {};
    }

    QString name() const override { return path_; }

  private:
    QString path_;
};

}  // namespace

std::unique_ptr<SecretStore> makeKeychainStore(int timeoutMs) {
    return std::make_unique<KeychainStore>(timeoutMs);
}

std::unique_ptr<SecretStore> makeFileStore(const QString& path) {
    return std::make_unique<FileStore>(path);
}

QString passwordFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + '/' +
           QLatin1String(kProgramName) + QStringLiteral("/database-password");
}

QString newDatabasePassword() {
    QString out;
    // Each round turns random bytes into digits: 197 gives 7, while 253 is skipped. Without the
    // skip, 0 to 5 would each come from 26 byte values and 6 to 9 from 25. A short read just leads
    // to another round.
    while (out.size() < 12) {
        unsigned char buf[32];
        const ssize_t n = ::getrandom(buf, sizeof buf, 0);
        if (n < 0) {
            // A signal interrupted the call before it gave any bytes, so it is simply repeated.
            if (errno == EINTR) continue;
            throw std::runtime_error("the system's random source failed");
        }
        // 250 is the largest multiple of 10 that fits: every digit equally likely.
        for (ssize_t i = 0; i < n && out.size() < 12; ++i)
            if (buf[i] < 250) out += QChar('0' + buf[i] % 10);
    }
    return out;
}

bool isDatabasePasswordForm(const QString& text) {
    if (text.size() != 12) return false;
    for (QChar c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

PasswordResult obtainDatabasePassword(SecretStore& primary, SecretStore& fallback,
                                      bool databaseExists) {
    PasswordResult out;
    const SecretRead a = primary.read();
    // The fallback is asked only when the primary has no password; otherwise the loop returns at
    // the primary before it reaches this placeholder.
    const SecretRead b = a.status == SecretStatus::Found ? SecretRead{} : fallback.read();
    for (const auto* r : {&a, &b}) {
        if (r->status != SecretStatus::Found) continue;
        SecretStore& store = r == &a ? primary : fallback;
        // A damaged password ends the search. Going on could bring up a different password from
        // the fallback, or write a new one over it.
        if (!isDatabasePasswordForm(r->value)) {
            out.error = QStringLiteral(
                            "The database password kept in %1 is damaged; it was "
                            "left as it is.")
                            .arg(store.name());
            return out;
        }
        out.password = r->value;
        out.where = store.name();
        return out;
    }
    // The unreadable fallback may hold the password in use, so no new one is made.
    if (b.status == SecretStatus::Unavailable) {
        out.error = QStringLiteral("The database password cannot be read: %1").arg(b.error);
        return out;
    }
    // A new password would not open the existing database, so creation is left to the case without
    // one.
    if (databaseExists) {
        out.error = QStringLiteral(
                        "The database exists but its password is neither in the Secret "
                        "Service nor in %1; nothing was changed.")
                        .arg(fallback.name());
        return out;
    }
    QString password;
    try {
        password = newDatabasePassword();
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
        return out;
    }
    // The password is handed out only once a store has taken it; the fallback is written only when
    // the primary refuses.
    QString error = primary.write(password);
    SecretStore* kept = &primary;
    if (!error.isEmpty()) {
        kept = &fallback;
        error = fallback.write(password);
    }
    if (!error.isEmpty()) {
        out.error = QStringLiteral("The database password cannot be kept: %1").arg(error);
        return out;
    }
    out.password = password;
    out.where = kept->name();
    return out;
}

}  // namespace app

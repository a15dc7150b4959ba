// One running copy per user. The first start holds a lock file and listens on a local socket in
// the user's runtime folder; a later start sends it the restore request and ends.
#pragma once

#include <QLocalServer>
#include <QString>
#include <functional>
#include <memory>

namespace app {

// <XDG runtime>/Zelbrin.instance, or a per-user name in the temporary folder without one.
QString defaultInstanceName();

class SingleInstance {
  public:
    enum class Role { Primary, HandedOver, Failed };

    explicit SingleInstance(QString name = defaultInstanceName());
    ~SingleInstance();

    // Becomes the running copy, or hands the restore request to the one that runs. Failed: no
    // lock and no answer from the holder within `waitMs`; `error` says why.
    Role claim(QString* error, int waitMs = 5000);

    // Called on the running copy for each request a later start sends.
    std::function<void()> onRestoreRequest;

  private:
    QString name_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace app

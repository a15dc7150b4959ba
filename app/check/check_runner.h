// Runs one mail check at a time without blocking the thread that starts it: the stored data is
// read and written on that thread, the servers are read on a worker thread, and the result is
// handed back on the starting thread (which needs a running event loop).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <thread>

#include "app/check/mail_check.h"

namespace check {

class CheckRunner {
  public:
    CheckRunner() = default;
    ~CheckRunner();  // waits for a check in progress; its result is dropped
    CheckRunner(const CheckRunner&) = delete;
    CheckRunner& operator=(const CheckRunner&) = delete;

    using Done = std::function<void(const CheckResult&)>;
    using Failed = std::function<void(const QString& message)>;

    // Starts a check; false (and nothing happens) while one runs. `store` must outlive the
    // check. A failure of the store calls `failed` instead of `done`, possibly before this
    // returns; each is called on this thread.
    bool start(MailStore& store, const CheckOptions& options, Done done, Failed failed);
    bool running() const { return running_; }

  private:
    QObject context_;  // where the worker's result is delivered
    std::thread worker_;
    bool running_ = false;
};

}  // namespace check

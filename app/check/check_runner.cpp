// The worker thread only talks to the servers; everything else stays on the caller's thread.
#include "app/check/check_runner.h"

#include <QMetaObject>
#include <exception>
#include <memory>

namespace check {

// Splits a mail check over two threads: start() loads the stored data, a worker reads the servers,
// and a call queued to context_ finishes the check on the starting thread. running_ is used on
// that thread only and so needs no lock.
CheckRunner::~CheckRunner() {
    if (worker_.joinable()) worker_.join();
}

bool CheckRunner::start(MailStore& store, const CheckOptions& options, Done done, Failed failed) {
    if (running_) return false;
    auto input = std::make_shared<CheckInput>();
    try {
        *input = loadCheckInput(store);
    } catch (const std::exception& e) {
        if (failed) failed(QString::fromUtf8(e.what()));
        return true;
    }
    // Assigning to a std::thread that is still joinable ends the program.
    if (worker_.joinable()) worker_.join();
    running_ = true;
    worker_ = std::thread([this, &store, options, input, done, failed] {
        auto read =
            std::make_shared<std::vector<AccountRead>>(readAccounts(input->accounts, options));
        QMetaObject::invokeMethod(
            &context_,
            [this, &store, options, input, read, done, failed] {
                if (worker_.joinable()) worker_.join();
                // Cleared before the callbacks run, so done or failed may start the next check.
                running_ = false;
                CheckResult result;
                try {
                    result = finishCheck(store, *input, *read, options);
                } catch (const std::exception& e) {
                    if (failed) failed(QString::fromUtf8(e.what()));
                    return;
                }
                if (done) done(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

}  // namespace check

// The framework's error raising and the application exception hook.

#include "platform/db/db_error.h"

#include <cstdio>
#include <utility>

#include "platform/db/component.h"

namespace db {

namespace {

// Raises the framework's exceptions and passes those that cannot travel further to one handler
// shared by the whole program. The handler lives in a function-local static, created on first use,
// so it can be installed during static initialisation. Until then errors are printed to stderr.
TExceptionHandler& Handler() {
    static TExceptionHandler handler;
    return handler;
}

}  // namespace

void Abort() {
    throw EAbort();
}

void DatabaseError(std::string_view message, const TComponent* component) {
    if (component != nullptr && !component->Name().empty())
        throw EDatabaseError(component->Name() + ": " + std::string(message));
    throw EDatabaseError(std::string(message));
}

void SetApplicationExceptionHandler(TExceptionHandler handler) {
    Handler() = std::move(handler);
}

void HandleApplicationException(std::exception_ptr error) {
    if (!error) return;
    if (Handler()) {
        Handler()(error);
        return;
    }
    try {
        // Rethrowing recovers the exception's type; EAbort is caught first so that it prints
        // nothing.
        std::rethrow_exception(error);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "unknown exception\n");
    }
}

}  // namespace db

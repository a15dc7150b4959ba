// The rows of a merging operator as a resumable sequence (a coroutine): each step leaves the
// operator's inputs on the next row to copy, so a merge is written as plain loops.
#pragma once

#include <coroutine>
#include <exception>
#include <utility>

namespace vex::sql {

class TVexRowSteps {
  public:
    struct promise_type {
        std::exception_ptr Error;
        TVexRowSteps get_return_object() {
            return TVexRowSteps(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        std::suspend_always yield_value(int) noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { Error = std::current_exception(); }
    };

    TVexRowSteps() = default;
    explicit TVexRowSteps(std::coroutine_handle<promise_type> h) : FHandle(h) {}
    TVexRowSteps(TVexRowSteps&& other) noexcept : FHandle(std::exchange(other.FHandle, {})) {}
    TVexRowSteps& operator=(TVexRowSteps&& other) noexcept {
        if (this != &other) {
            if (FHandle) FHandle.destroy();
            FHandle = std::exchange(other.FHandle, {});
        }
        return *this;
    }
    TVexRowSteps(const TVexRowSteps&) = delete;
    TVexRowSteps& operator=(const TVexRowSteps&) = delete;
    ~TVexRowSteps() {
        if (FHandle) FHandle.destroy();
    }

    // Runs to the next row: False once the sequence has ended. An error inside it is raised
    // here, and the sequence is over.
    bool Next() {
        if (!FHandle || FHandle.done()) return false;
        FHandle.resume();
        if (FHandle.promise().Error) {
            std::exception_ptr error = std::exchange(FHandle.promise().Error, {});
            std::rethrow_exception(error);
        }
        return !FHandle.done();
    }

  private:
    std::coroutine_handle<promise_type> FHandle;
};

}  // namespace vex::sql

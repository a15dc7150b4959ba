// The root exception of the whole system.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace rtl {

// Root of every exception the system raises; carries one message text.
class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }

  private:
    std::string FMessage;
};

}  // namespace rtl

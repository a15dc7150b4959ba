#pragma once

// The named-object base of datasets and data sources: the name is what the framework's errors
// put in front of their text.

#include <string>
#include <utility>

namespace db {

class TComponent {
  public:
    TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    virtual ~TComponent() = default;

    const std::string& Name() const { return FName; }
    virtual void SetName(std::string value) { FName = std::move(value); }

  private:
    std::string FName;
};

}  // namespace db

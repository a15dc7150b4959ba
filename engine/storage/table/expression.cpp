// The installed expression services of the SQL engine.
#include "engine/storage/table/expression.h"

#include <atomic>

namespace vex {

namespace {
std::atomic<TVexExpressionServices*> services{nullptr};
}

void SetExpressionServices(TVexExpressionServices* s) {
    services.store(s);
}

TVexExpressionServices* ExpressionServices() {
    return services.load();
}

bool IsDefaultValueExpression(const TVexVariant& value) {
    TVexExpressionServices* s = services.load();
    return s != nullptr && s->IsDefaultValueExpression(value);
}

}  // namespace vex

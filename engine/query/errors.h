// The query component's named errors. Numbers and texts are part of what callers see.
#pragma once

#include "engine/foundation/core/exception.h"

namespace vex::err {

inline constexpr TVexError PrepareOpenQuery{30141,
                                            "Cannot perform this operation on an open dataset"};
inline constexpr TVexError NoSQLText{30142, "No SQL statement available"};
inline constexpr TVexError NoSQLLines{20034, "No SQL statement available"};

}  // namespace vex::err

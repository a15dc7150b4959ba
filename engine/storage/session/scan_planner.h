// Planning of one search over a table: merging the index conditions of each index into the
// fewest that admit the same records. Runs under the table data's lock.
#pragma once

#include "engine/storage/session/scan_conditions.h"

namespace vex {

class TVexTableData;

// Merges the index conditions of each index (key comparisons by the index), drops duplicates
// and appends the expression items after them. When two conditions admit no record together,
// isEmpty becomes true and conditions stay as they were; otherwise conditions is replaced by the
// merged array.
void MergeScanConditions(TVexTableData& tableData, TVexScanSearchConditionArray& conditions,
                         bool& isEmpty);

}  // namespace vex

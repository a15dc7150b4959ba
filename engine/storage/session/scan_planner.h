// Planning of one search over a table: merging the index conditions of each index into the
// fewest that admit the same records. Runs under the table data's lock.
#pragma once

#include "engine/storage/session/scan_conditions.h"

namespace vex {

class TVexCursor;
class TVexTableData;

// Appends what restricts one search of cursor, in order: keyCondition (a FindKey; without index
// NoIndexForKeySearch), expression (a Locate), the cursor's filter and SQL filter, its range
// bounds on its index and, while it stands on a record with DISTINCT applied, the step past the
// key of FDistinctRecordBuffer on the distinct columns. Key buffers are copied.
void BuildScanConditions(TVexCursor& cursor, TVexScanSearchConditionArray& conditions, bool forward,
                         TVexExpression* expression, const TVexScanSearchCondition* keyCondition);

// Merges the index conditions of each index (key comparisons by the index), drops duplicates
// and appends the expression items after them. When two conditions admit no record together,
// isEmpty becomes true and conditions stay as they were; otherwise conditions is replaced by the
// merged array.
void MergeScanConditions(TVexTableData& tableData, TVexScanSearchConditionArray& conditions,
                         bool& isEmpty);

}  // namespace vex

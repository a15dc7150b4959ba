// Planning of one search over a table: merging the index conditions of each index into the
// fewest that admit the same records, and choosing the cheapest index run or none. Runs under
// the table data's lock.
#pragma once

#include "engine/storage/btree/scan_conditions.h"
#include "engine/storage/table/cursor.h"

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

// Chooses the index conditions the scan runs between: startItem and endItem (-1: none). An
// equality on a unique one-column index, or the only index condition when it lies on the
// cursor's index (indexID), is taken without costing; otherwise the run of one or two
// neighbouring conditions on one index whose reading costs the fewest pages, unless reading the
// table costs less: from currentRecordID in the direction, or the whole table when the search
// starts at an end (currentRecordID nullptr). A chosen pair comes in scan order: moving forward
// the lower bound first. With counts, the records of each run are counted once per table state
// (RunCost), and whether an index holds one record per key is looked up once per table state.
// byCost, when given, tells whether the choice weighed the runs' records (which rest on keys).
void ChooseScanConditions(TVexTableData& tableData, int32_t sessionID,
                          TVexScanSearchConditionArray& conditions, int32_t& endItem,
                          int32_t& startItem, const TVexFilterRecordEvent& filterRecord,
                          bool forward, const TVexPageItemID* currentRecordID, int32_t indexID,
                          TVexRunCounts* counts = nullptr, bool* byCost = nullptr);

// The pages a run of conditions first..last on one index costs: its entries and, unless the run
// guarantees every other condition, its records. The records in the run are counted by the
// index, or taken from counts when it holds them for the same table, session, table state and
// record count; a new count is kept there.
double RunCost(TVexTableData& tableData, int32_t sessionID,
               TVexScanSearchConditionArray& conditions, int32_t first, int32_t last,
               const TVexFilterRecordEvent& filterRecord, int32_t indexID,
               TVexRunCounts* counts = nullptr);

}  // namespace vex

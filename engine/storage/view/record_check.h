// The test of one record against what a scan does not guarantee, and of a cursor's current
// record against its view. Callers hold the table data's lock.
#pragma once

#include <cstdint>

#include "engine/storage/btree/scan_conditions.h"
#include "engine/storage/table/cursor.h"

namespace vex {

class TVexTableData;

// A filter expression holds when it is empty or its value is True; a NULL value is not a match.
bool ExpressionHolds(TVexExpression& expression);

// The record's key on the condition's index compared with the condition's key; scNone never
// holds.
bool ConditionHolds(TVexTableData& tableData, const TVexScanSearchCondition& condition,
                    const uint8_t* recordBuffer);

// Every item other than startItem and endItem holds for the record (expression items read the
// buffer they are bound to), then filterRecord, when set, accepts a copy of the record with its
// record ID at the bookmark of dataset's cursor; what it writes into the copy is dropped.
bool RecordMatchesConditions(TVexTableData& tableData, TVexScanSearchConditionArray& conditions,
                             int32_t startItem, TVexPageItemID recordID,
                             const uint8_t* recordBuffer, TVexDataSetServices* dataset,
                             const TVexFilterRecordEvent& filterRecord, int32_t endItem);

// False when the chosen run guarantees every other condition, so the record need not be read.
bool NeedsRecordCheck(const TVexScanSearchConditionArray& conditions, int32_t startItem,
                      const TVexFilterRecordEvent& filterRecord, int32_t endItem);

// The cursor's current record lies within its range (true without one).
bool IsInRange(TVexTableData& tableData, TVexCursor& cursor);
// Range, filter, SQL filter and record filter accept the current record; DISTINCT is not tested.
bool IsCurrentRecordVisible(TVexTableData& tableData, TVexCursor& cursor);

}  // namespace vex

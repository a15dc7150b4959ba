// Record reads of a cursor for the memory and temporary stores until the session layer brings
// its navigation: the current index's order when the cursor has one, else physical order; no
// filters, ranges or DISTINCT. Callers hold the table's lock.
#pragma once

#include <cstdint>

#include "engine/storage/table/table_types.h"

namespace vex {

class TVexCursor;
class TVexTableData;

// Reads into the cursor's FCurrentRecordBuffer and moves its position (CurrentRecordID,
// FirstPosition, LastPosition) as the record manager or the index answers.
TVexGetRecordResult StoreGetRecordBuffer(TVexTableData& tableData, TVexCursor* cursor,
                                         TVexGetRecordMode getRecordMode);

}  // namespace vex

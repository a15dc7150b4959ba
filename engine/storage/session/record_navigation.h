// Record navigation of a cursor through its view of a table: the bodies of the table data's
// navigation operations (GetRecordBuffer, Locate, FindKey, SetRecNo, GetRecNo, GetRecordCount)
// live with this routine in record_navigation.cpp.
#pragma once

#include "engine/storage/table/table_types.h"

namespace vex {

class TVexCursor;
class TVexTableData;

// One step of the cursor in mode: a restricted view moves to the next visible record by a
// search (with fillBitmap the whole view is marked in the cursor's bitmap on the way), any
// other read goes to the record manager or the cursor's index. grmCurrent of a record that
// left a restricted view gives grrError and leaves the position. Callers hold the table's lock.
TVexGetRecordResult NavigateRecord(TVexTableData& tableData, TVexCursor& cursor,
                                   TVexGetRecordMode mode, bool fillBitmap);

}  // namespace vex

// Record navigation of a cursor through its view of a table: the table data that every store
// derives from, holding the bodies of the navigation operations (GetRecordBuffer, Locate,
// FindKey, SetRecNo, GetRecNo, GetRecordCount), and the single step they share.
#pragma once

#include "engine/storage/table/table_data.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexCursor;

// The navigation operations declared on TVexTableData, the same for every store; they sit here,
// above the search and the record bitmap they use. A store may wrap them and call these.
class TVexViewTableData : public TVexTableData {
  public:
    using TVexTableData::TVexTableData;

    TVexGetRecordResult GetRecordBuffer(TVexCursor* cursor,
                                        TVexGetRecordMode getRecordMode) override;
    bool Locate(TVexCursor* cursor, TVexExpression* searchExpression) override;
    bool FindKey(TVexCursor* cursor, TVexSearchCondition searchCondition) override;
    void SetRecNo(TVexCursor* cursor, int64_t recNo) override;
    int64_t GetRecNo(TVexCursor* cursor) override;
    int64_t GetRecordCount(TVexCursor* cursor) override;
};

// One step of the cursor in mode: a restricted view moves to the next visible record by a
// search (with fillBitmap the whole view is marked in the cursor's bitmap on the way), any
// other read goes to the record manager or the cursor's index. grmCurrent of a record that
// left a restricted view gives grrError and leaves the position. Callers hold the table's lock.
TVexGetRecordResult NavigateRecord(TVexTableData& tableData, TVexCursor& cursor,
                                   TVexGetRecordMode mode, bool fillBitmap);

// Forgets the index position the cursor remembers (ForgetIndexPositions: those of every cursor
// that has the table open). An emptied table starts its state count again, so a remembered
// position could pass for one among the new records.
void ForgetIndexPosition(TVexCursor& cursor);
void ForgetIndexPositions(TVexTableData& tableData);

}  // namespace vex

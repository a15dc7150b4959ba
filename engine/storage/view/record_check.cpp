// Record checks of the filter strategies.
#include "engine/storage/view/record_check.h"

#include <cstring>
#include <vector>

#include "engine/foundation/values/variant.h"
#include "engine/storage/table/component_services.h"
#include "engine/storage/table/expression.h"
#include "engine/storage/table/index_manager.h"
#include "engine/storage/table/record_manager.h"
#include "engine/storage/table/table_data.h"

namespace vex {

// Decides whether a record belongs to a scan's result or to a cursor's view. A scan that reads an
// index run can ask NeedsRecordCheck once, before its loop, and skip the test of each record when
// the run already covers the conditions; otherwise RecordMatchesConditions tests what the run
// leaves open. IsCurrentRecordVisible answers for a cursor standing on a record and stops at the
// first test that rejects it. Condition expressions must be bound to the scan's buffer beforehand,
// while the view's own filters are bound here.
bool ExpressionHolds(TVexExpression& expression) {
    // GetResult reads a NULL as false, without the result value being made.
    return expression.IsEmpty() || expression.GetResult();
}

// The comparison result has the sign of the record against the key in index order: for key 10 and
// a record with 7, c is negative, so scLower and scLowerEqual hold.
bool ConditionHolds(TVexTableData& tableData, const TVexScanSearchCondition& condition,
                    const uint8_t* recordBuffer) {
    // Answered before the index is opened, so an scNone item needs no valid index ID.
    if (condition.Condition == scNone) return false;
    const int32_t c = tableData.FIndexManager->OpenIndex(condition.IndexID)
                          ->CompareRecordBuffersByIndex(recordBuffer, condition.KeyRecordBuffer,
                                                        condition.KeyFieldCount);
    switch (condition.Condition) {
        case scEqual:
            return c == 0;
        case scLower:
            return c < 0;
        case scGreater:
            return c > 0;
        case scLowerEqual:
            return c <= 0;
        case scGreaterEqual:
            return c >= 0;
        default:
            return false;
    }
}

bool RecordMatchesConditions(TVexTableData& tableData, TVexScanSearchConditionArray& conditions,
                             int32_t startItem, TVexPageItemID recordID,
                             const uint8_t* recordBuffer, TVexDataSetServices* dataset,
                             const TVexFilterRecordEvent& filterRecord, int32_t endItem) {
    for (int32_t i = 0; i < conditions.Count(); ++i) {
        // The index run itself enforces these two items. An index of -1 matches no i, so a scan
        // without a run tests every item.
        if (i == startItem || i == endItem) continue;
        const TVexScanSearchCondition& item = *conditions[i];
        // Index items read recordBuffer while expression items read their bound buffer, so both
        // must hold the same record.
        const bool holds = item.IsIndexCondition()
                               ? ConditionHolds(tableData, item, recordBuffer)
                               : item.Expression == nullptr || ExpressionHolds(*item.Expression);
        if (!holds) return false;
    }
    if (!filterRecord) return true;
    TVexCursor* cursor = dataset != nullptr ? dataset->Handle() : nullptr;
    if (cursor == nullptr) {
        // Without a cursor there is no bookmark offset, so the callback gets the record bytes
        // without the record ID.
        std::vector<uint8_t> plain(recordBuffer,
                                   recordBuffer + tableData.FRecordManager->FRecordBufferSize);
        return filterRecord(plain.data(), dataset);
    }
    uint8_t* copy = cursor->AllocateRecordBuffer();
    bool accepted = false;
    try {
        std::memcpy(copy, recordBuffer,
                    static_cast<size_t>(tableData.FRecordManager->FRecordBufferSize));
        recordID.StoreTo(copy + cursor->Layout.FBookmarkOffset);
        accepted = filterRecord(copy, dataset);
    } catch (...) {
        // BLOB data cached in the copy is released before the buffer that leads to it; the normal
        // path below keeps the same order.
        tableData.ClearBlobsCacheInRecordBuffer(copy);
        cursor->FreeRecordBuffer(copy);
        throw;
    }
    tableData.ClearBlobsCacheInRecordBuffer(copy);
    cursor->FreeRecordBuffer(copy);
    return accepted;
}

bool NeedsRecordCheck(const TVexScanSearchConditionArray& conditions, int32_t startItem,
                      const TVexFilterRecordEvent& filterRecord, int32_t endItem) {
    if (filterRecord) return true;
    for (int32_t i = 0; i < conditions.Count(); ++i) {
        if (i == startItem || i == endItem) continue;
        const TVexScanSearchCondition& item = *conditions[i];
        // Such an item does not force a check by itself, but RecordMatchesConditions still tests
        // it when something else does.
        if (item.CreatedFromExpression) continue;
        if (item.IsIndexCondition() || (item.Expression != nullptr && !item.Expression->IsEmpty()))
            return true;
    }
    return false;
}

bool IsInRange(TVexTableData& tableData, TVexCursor& cursor) {
    // Leaves before OpenIndex, because a view without a range may have no index (FIndexID -1).
    if (cursor.View.FRangeStartBuffer == nullptr && cursor.View.FRangeEndBuffer == nullptr)
        return true;
    TVexIndex& index = *tableData.FIndexManager->OpenIndex(cursor.View.FIndexID);
    if (cursor.View.FRangeStartBuffer != nullptr) {
        const int32_t c = index.CompareRecordBuffersByIndex(cursor.Buffers.FCurrentRecordBuffer,
                                                            cursor.View.FRangeStartBuffer,
                                                            cursor.View.FRangeStartKeyFieldCount);
        // With a start key of 10, a record with 10 gives c = 0: kept by an inclusive bound,
        // rejected by an exclusive one. The end bound mirrors this.
        if (cursor.View.FRangeStartExclusive ? c <= 0 : c < 0) return false;
    }
    if (cursor.View.FRangeEndBuffer != nullptr) {
        const int32_t c = index.CompareRecordBuffersByIndex(cursor.Buffers.FCurrentRecordBuffer,
                                                            cursor.View.FRangeEndBuffer,
                                                            cursor.View.FRangeEndKeyFieldCount);
        if (cursor.View.FRangeEndExclusive ? c >= 0 : c > 0) return false;
    }
    return true;
}

bool IsCurrentRecordVisible(TVexTableData& tableData, TVexCursor& cursor) {
    if (!IsInRange(tableData, cursor)) return false;
    for (TVexExpression* filter :
         {cursor.View.FFilterExpression.get(), cursor.View.FSQLFilterExpression}) {
        if (filter == nullptr) continue;
        // Bound again on each call, since an expression reads whichever buffer it was last given.
        filter->AssignCursorBuffer(cursor.Buffers.FCurrentRecordBuffer, false);
        if (!ExpressionHolds(*filter)) return false;
    }
    // The callback sees the current record buffer itself, not a copy as in
    // RecordMatchesConditions.
    return !cursor.View.FilterRecord ||
           cursor.View.FilterRecord(cursor.Buffers.FCurrentRecordBuffer, cursor.View.Dataset);
}

}  // namespace vex

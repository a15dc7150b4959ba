// The four scans of a restricted view: the whole table, or a run of one index read in the
// cursor's index order, in physical order, or in the order of another index.
#include "engine/storage/view/record_scan.h"

#include <memory>

#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/btree/record_index.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/expression.h"
#include "engine/storage/table/index_manager.h"
#include "engine/storage/table/record_manager.h"
#include "engine/storage/table/table_data.h"
#include "engine/storage/view/record_check.h"
#include "engine/storage/view/record_search.h"

namespace vex {

// Finds the next record of a restricted view, or marks the whole view in a bitmap, with one of
// four scans that ScanRecords picks from the start item and the cursor's index. A scan whose
// reading order is the wanted order stops at its first match; the others read on through the run
// and keep the match nearest to the current record. A fill returns false even after marking
// records, because its result is the bitmap. Single reads pass through ReadNavigationRecord, which
// asks the index manager only for a step along an index and otherwise goes to the record manager.
void ReadNavigationRecord(TVexTableData& tableData, int32_t sessionID,
                          TVexNavigationInfo& navigationInfo, int32_t tableState,
                          TVexIndexPositionCache* indexPositionCache) {
    if (tableData.FRecordManager == nullptr) throw EVexException(err::NavigationNoRecordManager);
    if (tableData.FIndexManager == nullptr) throw EVexException(err::NavigationNoIndexManager);
    if (navigationInfo.RecordBuffer == nullptr) throw EVexException(err::NavigationNoBuffer);
    if (navigationInfo.IndexID != -1 && navigationInfo.GetRecordMode != grmCurrent)
        tableData.FIndexManager->GetRecordBuffer(sessionID, navigationInfo, indexPositionCache,
                                                 tableState);
    else
        tableData.FRecordManager->GetRecordBuffer(sessionID, navigationInfo);
}

namespace {

const TVexFilterRecordEvent& FilterOf(const TVexScanRequest& request) {
    // Static because the function returns a reference: an empty filter local to the call would be
    // gone before the caller used it.
    static const TVexFilterRecordEvent noFilter;
    return request.FilterRecord != nullptr ? *request.FilterRecord : noFilter;
}

// A scan's record buffer, zero-filled; a search runs for every step of a filtered walk, so a
// small record's buffer lies on the stack.
using TRecordBytes = TVexLocalBuffer<1024>;

// The scan's record buffer, to which every expression item is bound while the scan runs.
class TScanBuffer {
  public:
    // The binding is not undone when the scan ends, so an item's expression has to be bound anew
    // before it is evaluated outside the scan.
    TScanBuffer(TVexTableData& tableData, TVexScanSearchConditionArray& conditions)
        : FBytes(tableData.FRecordManager->FRecordBufferSize) {
        for (const auto& item : conditions.Items)
            if (item != nullptr && item->Expression != nullptr)
                item->Expression->AssignCursorBuffer(FBytes.Bytes(), false);
    }
    uint8_t* Data() { return FBytes.Bytes(); }

  private:
    // A small record's bytes lie inside this object, so it must stay in place while expressions
    // point at them.
    TRecordBytes FBytes;
};

// An index's search state for the length of one scan.
class TSearchInfo {
  public:
    // The index must outlive this object, because the destructor hands the search state back to
    // it.
    explicit TSearchInfo(TVexIndex& index) : FIndex(index), FInfo(index.CreateSearchInfo()) {}
    ~TSearchInfo() { FIndex.FreeSearchInfo(FInfo); }
    // A copy would free the same search state a second time.
    TSearchInfo(const TSearchInfo&) = delete;
    TSearchInfo& operator=(const TSearchInfo&) = delete;
    TVexIndexSearchInfo* Get() const { return FInfo; }

  private:
    TVexIndex& FIndex;
    TVexIndexSearchInfo* FInfo;
};

// An index position freed with its owner.
struct TPositionDeleter {
    // The index that made the position, and the one that must free it. The pointer travels with
    // the position when a TPosition is moved.
    TVexIndex* Index;
    void operator()(TVexKeyPath* p) const { Index->FreeIndexPosition(p); }
};
using TPosition = std::unique_ptr<TVexKeyPath, TPositionDeleter>;

TPosition NewPosition(TVexIndex& index) {
    return TPosition(index.CreateIndexPosition(), TPositionDeleter{&index});
}

// Null stands for a run that only the start condition bounds.
TVexScanSearchCondition* EndCondition(const TVexScanRequest& request) {
    return request.EndItem == -1 ? nullptr : (*request.Conditions)[request.EndItem];
}

// Reads the record nav names (grmCurrent) into nav's buffer; true when it is there.
bool ReadCurrent(TVexTableData& tableData, const TVexScanRequest& request,
                 TVexNavigationInfo& nav) {
    // Overwrites the mode and end flags that nav carried. As grmCurrent goes to the record manager
    // even when IndexID is set, no table state or position cache is needed.
    nav.GetRecordMode = grmCurrent;
    nav.FirstPosition = nav.LastPosition = false;
    ReadNavigationRecord(tableData, request.SessionID, nav, -1, nullptr);
    return nav.GetRecordResult == grrOK;
}

// With check false the record is not read here, so a caller that needs its bytes afterwards must
// pass true. A record that cannot be read counts as no match and the scan passes over it.
bool Matches(TVexTableData& tableData, const TVexScanRequest& request, TVexNavigationInfo& nav,
             bool check) {
    if (!check) return true;
    return ReadCurrent(tableData, request, nav) &&
           RecordMatchesConditions(tableData, *request.Conditions, request.StartItem, nav.RecordID,
                                   nav.RecordBuffer, request.Dataset, FilterOf(request),
                                   request.EndItem);
}

}  // namespace

TVexScanStrategy ChooseScanStrategy(const TVexScanSearchConditionArray& conditions,
                                    int32_t startItem, int32_t indexID) {
    // Tested before the range check, since -1 is the one negative value allowed. With two
    // conditions, a startItem of 2 or -2 throws.
    if (startItem == -1) return ssFullScan;
    if (startItem < 0 || startItem >= conditions.Count())
        throw EVexException(err::InvalidConditionNumber, startItem, conditions.Count());
    if (indexID == -1) return ssIndexInPhysicalOrder;
    // If the start item is on index 5, a cursor on index 5 gets ssCursorIndex, one on index 7 gets
    // ssOtherIndex, and one without an index was already given ssIndexInPhysicalOrder above.
    if (conditions[startItem]->IndexID != indexID) return ssOtherIndex;
    return ssCursorIndex;
}

bool ScanRecords(TVexTableData& tableData, const TVexScanRequest& request,
                 TVexPageItemID& recordID) {
    switch (ChooseScanStrategy(*request.Conditions, request.StartItem, request.IndexID)) {
        case ssFullScan:
            return FullScan(tableData, request, recordID);
        case ssIndexInPhysicalOrder:
            return ScanIndexInPhysicalOrder(tableData, request, recordID);
        case ssOtherIndex:
            return ScanOtherIndex(tableData, request, recordID);
        case ssCursorIndex:
            break;
    }
    return ScanCursorIndex(tableData, request, recordID);
}

// The run and the cursor share one index, so the first match in the scan's direction is the
// nearest one and nothing has to be compared.
bool ScanCursorIndex(TVexTableData& tableData, const TVexScanRequest& request,
                     TVexPageItemID& recordID) {
    TVexScanSearchConditionArray& conditions = *request.Conditions;
    TVexIndex& index = *tableData.FIndexManager->OpenIndex(request.IndexID);
    TScanBuffer buffer(tableData, conditions);
    TSearchInfo info(index);
    TVexNavigationInfo nav;
    nav.IndexID = request.IndexID;
    nav.RecordID = request.CurrentRecordID;
    nav.RecordBuffer = buffer.Data();
    // The search goes on from the current record, whose ID and bytes are both handed to
    // FindRecord. If the record can no longer be read, the scan reports that nothing follows.
    if (!request.FromStart && !ReadCurrent(tableData, request, nav)) return false;
    const bool check =
        NeedsRecordCheck(conditions, request.StartItem, FilterOf(request), request.EndItem);
    bool restart = request.FromStart;
    for (;;) {
        const bool found = index.FindRecord(request.SessionID, restart, request.Forward,
                                            conditions[request.StartItem], EndCondition(request),
                                            buffer.Data(), nav.RecordID, info.Get());
        // Cleared before the match test: a rejected record continues the loop, and with restart
        // still set the search would return to the start of the run each time.
        restart = false;
        if (!found) return false;
        if (!Matches(tableData, request, nav, check)) continue;
        if (request.Bitmap != nullptr)
            request.Bitmap->ShowRecord(request.IndexID, &info.Get()->Position);
        // A fill only marks the match and goes on, so it leaves the loop when the run is
        // exhausted.
        if (!request.FillBitmap) {
            recordID = nav.RecordID;
            // The position navigation would find for this record at this table state: the next
            // step from it needs no descent.
            if (TVexIndexPositionCache* cache = request.FoundPosition) {
                cache->IndexID = index.FIndexDef->FObjectID;
                cache->TableState = tableData.FRecordManager->FTableState;
                cache->RecordID = nav.RecordID;
                // Taken over now, because the search state that holds the position is freed on
                // return.
                cache->Position.Assign(info.Get()->Position);
                cache->Steps = 0;
            }
            return true;
        }
    }
}

// The run comes in key order but the view wants record ID order, so candidates are compared by ID.
// If the run yields items 9, 4 and 7 of one page and the cursor stands on 5, a forward step takes
// 9, skips 4 and replaces 9 with 7; a backward step ends with 4.
bool ScanIndexInPhysicalOrder(TVexTableData& tableData, const TVexScanRequest& request,
                              TVexPageItemID& recordID) {
    TVexScanSearchConditionArray& conditions = *request.Conditions;
    TVexScanSearchCondition& start = *conditions[request.StartItem];
    TVexIndex& index = *tableData.FIndexManager->OpenIndex(start.IndexID);
    TVexBaseRecordManager& records = *tableData.FRecordManager;
    const bool oneColumn = index.FIndexDef != nullptr && index.FIndexDef->GetColumnCount() == 1;
    // Needs the whole key of a one-column index. With a second column, entries equal in the first
    // would be ordered by the second and no longer by record ID.
    const bool singleKey = start.Condition == scEqual && !start.PartialCompare && oneColumn;
    // The index refuses a second entry of a key (NULL included), so the record that holds it is
    // the only one. A temporary table checks no keys and may hold the same key twice.
    const bool uniqueKey = singleKey && start.KeyFieldCount >= 1 &&
                           (index.FIndexDef->FUnique || index.FIndexDef->FPrimary) &&
                           tableData.ChecksConstraints();
    TScanBuffer buffer(tableData, conditions);
    TSearchInfo info(index);
    TVexNavigationInfo nav;
    nav.RecordID = request.CurrentRecordID;
    nav.RecordBuffer = buffer.Data();
    // Within one key the entries follow record IDs: go on from the current record, when it is
    // itself in the run (a record changed out of the view may have another key).
    bool restart = true;
    // The read also puts the current record's bytes into the buffer for ConditionHolds and
    // FindRecord. If this test fails, the run is read from its start and the comparison with the
    // current ID below drops what does not lie beyond it.
    if (!request.FromStart && singleKey && ReadCurrent(tableData, request, nav) &&
        ConditionHolds(tableData, start, buffer.Data())) {
        // Searching again from the one row costs three descents and finds nothing.
        if (uniqueKey) return false;
        restart = false;
    }
    // Only a search from the start clears the marks; a later step adds to them.
    if (request.Bitmap != nullptr && request.FromStart)
        ResetRecordBitmap(tableData, *request.Bitmap, -1);
    const bool check =
        NeedsRecordCheck(conditions, request.StartItem, FilterOf(request), request.EndItem);
    bool haveBest = false;
    TVexPageItemID best;
    for (;;) {
        const bool found =
            index.FindRecord(request.SessionID, restart, request.Forward, &start,
                             EndCondition(request), buffer.Data(), nav.RecordID, info.Get());
        restart = false;
        if (!found) break;
        if (!Matches(tableData, request, nav, check)) continue;
        // Marked before the comparison with the current record, so the marks do not depend on
        // where the cursor stands.
        if (request.Bitmap != nullptr) request.Bitmap->ShowRecord(nav.RecordID);
        if (request.FillBitmap) continue;
        const TVexPageItemID id = nav.RecordID;
        if (!request.FromStart) {
            const int32_t c = records.CompareRecordID(id, request.CurrentRecordID);
            // Equality is refused too, or the step could return the record it started from.
            if (request.Forward ? c <= 0 : c >= 0) continue;
        }
        const bool better = !haveBest || (request.Forward ? records.CompareRecordID(id, best) < 0
                                                          : records.CompareRecordID(id, best) > 0);
        if (better) {
            best = id;
            haveBest = true;
        }
        // Within one key the first candidate in the scan's direction is the nearest.
        if (singleKey && (request.FromStart || request.Forward)) break;
    }
    // Active only after a run read from its start to its end, when every match has been marked. A
    // single key may have left the loop early, so its marks can be incomplete.
    if (request.Bitmap != nullptr && !request.FillBitmap && request.FromStart && !singleKey)
        request.Bitmap->FActive = true;
    if (request.FillBitmap || !haveBest) return false;
    recordID = best;
    // Written only when a record was found, so the caller must set its flag to false beforehand.
    if (request.OnlyMatch != nullptr) *request.OnlyMatch = uniqueKey;
    return true;
}

// Reads the run of one index but picks by position in the cursor's index. If the run yields
// records at places 8, 3 and 5 of the cursor's order and the cursor is at 4, a forward step takes
// 8, skips 3 and settles on 5.
bool ScanOtherIndex(TVexTableData& tableData, const TVexScanRequest& request,
                    TVexPageItemID& recordID) {
    TVexScanSearchConditionArray& conditions = *request.Conditions;
    TVexScanSearchCondition& start = *conditions[request.StartItem];
    TVexIndex& runIndex = *tableData.FIndexManager->OpenIndex(start.IndexID);
    TVexIndex& cursorIndex = *tableData.FIndexManager->OpenIndex(request.IndexID);
    TScanBuffer buffer(tableData, conditions);
    // The search state belongs to the run's index and the positions to the cursor's index; the two
    // must not be mixed.
    TSearchInfo info(runIndex);
    TPosition current = NewPosition(cursorIndex);
    TVexNavigationInfo nav;
    nav.RecordID = request.CurrentRecordID;
    nav.RecordBuffer = buffer.Data();
    const TVexPageItemID currentID = request.CurrentRecordID;
    // The current record's place in the cursor's order is found once, before the loop reuses the
    // buffer. Without it no candidate could be judged to lie before or after, so a failure throws
    // instead of ending the scan.
    if (!request.FromStart) {
        nav.IndexID = request.IndexID;
        ReadNavigationRecord(tableData, request.SessionID, nav, -1, nullptr);
        if (nav.GetRecordResult != grrOK)
            throw EVexException(err::CurrentRecordReadFailed, request.IndexID, currentID.PageNo,
                                currentID.ItemNo);
        if (!(nav.RecordID == currentID))
            throw EVexException(err::CurrentRecordReadOther, request.IndexID, currentID.PageNo,
                                currentID.ItemNo);
        // Relies on the read above, which left the record's bytes in the buffer.
        if (!cursorIndex.GetIndexPosition(request.SessionID, currentID, buffer.Data(),
                                          current.get()))
            throw EVexException(err::CurrentRecordPositionNotFound, request.IndexID,
                                currentID.PageNo, currentID.ItemNo);
        nav.IndexID = -1;
    }
    if (request.Bitmap != nullptr && request.FromStart)
        ResetRecordBitmap(tableData, *request.Bitmap, request.IndexID);
    TPosition best = NewPosition(cursorIndex);
    bool haveBest = false;
    TVexPageItemID bestID;
    // The run is read from its start even for a step from a current record, because its order says
    // nothing about the order of the cursor's index.
    bool restart = true;
    for (;;) {
        const bool found =
            runIndex.FindRecord(request.SessionID, restart, request.Forward, &start,
                                EndCondition(request), buffer.Data(), nav.RecordID, info.Get());
        restart = false;
        if (!found) break;
        // The check is always on, because GetIndexPosition below needs the record's bytes in the
        // buffer.
        if (!Matches(tableData, request, nav, true)) continue;
        // Made anew for each match, since best may take this one over.
        TPosition pos = NewPosition(cursorIndex);
        if (!cursorIndex.GetIndexPosition(request.SessionID, nav.RecordID, buffer.Data(),
                                          pos.get()))
            throw EVexException(err::FoundRecordPositionNotFound, request.IndexID,
                                nav.RecordID.PageNo, nav.RecordID.ItemNo);
        // Every match is marked, on either side of the current record.
        if (request.Bitmap != nullptr) request.Bitmap->ShowRecord(request.IndexID, pos.get());
        if (request.FillBitmap) continue;
        if (!request.FromStart) {
            const int32_t c = cursorIndex.CompareRecordPositionsInIndex(pos.get(), current.get());
            if (request.Forward ? c <= 0 : c >= 0) continue;
        }
        // Until the first candidate is kept, best is a new position that must not be compared.
        if (haveBest) {
            const int32_t c = cursorIndex.CompareRecordPositionsInIndex(pos.get(), best.get());
            if (request.Forward ? c >= 0 : c <= 0) continue;
        }
        // The move also frees the position best held before.
        best = std::move(pos);
        bestID = nav.RecordID;
        haveBest = true;
    }
    // The loop has no early way out on a match, so a scan from the start has marked the whole view
    // by now.
    if (request.Bitmap != nullptr && !request.FillBitmap && request.FromStart)
        request.Bitmap->FActive = true;
    if (request.FillBitmap || !haveBest) return false;
    recordID = bestID;
    return true;
}

// Walks the table in the wanted order, by index or physically, so the first match is the answer.
bool FullScan(TVexTableData& tableData, const TVexScanRequest& request, TVexPageItemID& recordID) {
    TVexScanSearchConditionArray& conditions = *request.Conditions;
    TVexBaseRecordManager& records = *tableData.FRecordManager;
    // Lives for the whole call, which keeps the reference below valid while visit uses it.
    const TVexFilterRecordEvent noFilter;
    const TVexFilterRecordEvent& filterRecord =
        request.FilterRecord != nullptr ? *request.FilterRecord : noFilter;

    if (request.Bitmap != nullptr && request.FillBitmap && conditions.Count() == 0 &&
        !filterRecord && request.IndexID == -1) {
        // Every row below the maximum must be a live record: a deleted slot is no record.
        const int64_t maxRowNo = tableData.GetMaxRowNo(request.SessionID);
        // With a maximum row number of 100 and 100 records, every bit can be set without reading a
        // record. With 99 records one row is empty, and the walk below must mark the rows singly.
        if (maxRowNo == records.FRecordCount) {
            request.Bitmap->SetSize(maxRowNo);
            request.Bitmap->SetAllBits();
            return false;
        }
    }

    TScanBuffer buffer(tableData, conditions);
    // Serves the index branch only: it keeps the place between steps and gives visit the position
    // to mark.
    TVexIndexPositionCache cache;
    TVexNavigationInfo nav;
    nav.GetRecordMode = request.Forward ? grmNext : grmPrior;
    nav.IndexID = request.IndexID;
    nav.RecordID = request.CurrentRecordID;
    // A scan from the start stands before the first record going forward and past the last one
    // going backward. Otherwise both flags are false and the walk leaves from CurrentRecordID.
    nav.FirstPosition = request.FromStart && request.Forward;
    nav.LastPosition = request.FromStart && !request.Forward;
    nav.RecordBuffer = buffer.Data();
    // True when the record just read ends the scan.
    const auto visit = [&] {
        if (!RecordMatchesConditions(tableData, conditions, request.StartItem, nav.RecordID,
                                     buffer.Data(), request.Dataset, filterRecord, request.EndItem))
            return false;
        if (request.Bitmap != nullptr) {
            if (request.Bitmap->FIndexBased)
                request.Bitmap->ShowRecord(request.IndexID, &cache.Position);
            else
                request.Bitmap->ShowRecord(nav.RecordID);
        }
        // False keeps the walk going, so a fill reaches every record.
        if (request.FillBitmap) return false;
        recordID = nav.RecordID;
        return true;
    };
    // This branch does not pass through ReadNavigationRecord, so it checks for the index manager
    // itself.
    if (request.IndexID == -1) {
        // Physical order: the record manager walks, a page's records in one visit.
        if (tableData.FIndexManager == nullptr) throw EVexException(err::NavigationNoIndexManager);
        bool found = false;
        // Keeps the last answer of visit, which tells a walk stopped by a match from one that ran
        // out of records.
        auto step = [&] { return found = visit(); };
        records.WalkRecords(request.SessionID, nav, TVexRecordVisit(step));
        return found;
    }
    for (;;) {
        // The record ID and end flags in nav carry over from one step to the next, and the table
        // state lets a remembered position be recognised as outdated. Any result but grrOK ends
        // the scan, which is how a fill finishes here.
        ReadNavigationRecord(tableData, request.SessionID, nav, records.FTableState, &cache);
        if (nav.GetRecordResult != grrOK) return false;
        if (visit()) return true;
    }
}

}  // namespace vex

// The table data's navigation operations, shared by the three stores: unrestricted views go to
// the record manager or the cursor's index, restricted ones to the search and the record bitmap.
#include "engine/storage/view/record_navigation.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/storage/btree/key_path.h"
#include "engine/storage/btree/scan_conditions.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/database_data.h"
#include "engine/storage/table/table_data.h"
#include "engine/storage/view/record_check.h"
#include "engine/storage/view/record_scan.h"
#include "engine/storage/view/record_search.h"

namespace vex {

namespace {

TVexBaseRecordManager& RecordsOf(TVexTableData& tableData) {
    if (tableData.FRecordManager == nullptr) throw EVexException(err::NavigationNoRecordManager);
    return *tableData.FRecordManager;
}

// The bitmap of a restricted view: the cursor's own, or one for this call when the cursor
// keeps none.
class TViewBitmap {
  public:
    TViewBitmap(TVexTableData& tableData, TVexCursor& cursor) {
        if (cursor.View.FRecordBitmap != nullptr)
            FBitmap = cursor.View.FRecordBitmap;
        else
            FBitmap = &FOwn.emplace(&tableData);
    }
    TVexRecordBitmap& operator*() const { return *FBitmap; }
    TVexRecordBitmap* operator->() const { return FBitmap; }

  private:
    std::optional<TVexRecordBitmap> FOwn;
    TVexRecordBitmap* FBitmap;
};

int64_t ViewRecordCount(TVexTableData& tableData, TVexCursor& cursor, TViewBitmap& bitmap) {
    if (!cursor.IsViewRestricted()) return tableData.InternalGetRecordCount(&cursor);
    EnsureRecordBitmap(tableData, cursor, *bitmap);
    return bitmap->GetRecordCount();
}

// FDistinctRecordBuffer lives for one DISTINCT step.
class TDistinctStep {
  public:
    explicit TDistinctStep(TVexCursor& cursor) : FCursor(cursor) {}
    ~TDistinctStep() {
        if (FCursor.View.FDistinctRecordBuffer != nullptr)
            FCursor.FreeRecordBuffer(FCursor.View.FDistinctRecordBuffer);
        FCursor.View.FDistinctRecordBuffer = nullptr;
    }
    TDistinctStep(const TDistinctStep&) = delete;
    TDistinctStep& operator=(const TDistinctStep&) = delete;

  private:
    TVexCursor& FCursor;
};

void SetEndPosition(TVexCursor& cursor, TVexGetRecordResult result) {
    if (result == grrBOF) {
        cursor.Position.FirstPosition = true;
        cursor.Position.LastPosition = false;
    } else if (result == grrEOF) {
        cursor.Position.FirstPosition = false;
        cursor.Position.LastPosition = true;
    }
}

// The first record of the view found last is the first still: the table has not changed
// since (its state counts every change of a record), and neither has the view; only an SQL
// filter is allowed, the one the memo was taken with.
bool FirstFoundHolds(TVexTableData& tableData, const TVexCursor& cursor) {
    const auto& memo = cursor.Position.FirstFound;
    const TVexBaseRecordManager& records = *tableData.FRecordManager;
    const auto& view = cursor.View;
    return memo.Valid && memo.TableState == records.FTableState &&
           memo.RecordCount == records.FRecordCount && memo.IndexID == view.FIndexID &&
           memo.SQLFilter == view.FSQLFilterExpression && view.FFilterExpression == nullptr &&
           !view.FilterRecord && view.FRangeStartBuffer == nullptr &&
           view.FRangeEndBuffer == nullptr && view.FDistinctFieldCount == 0;
}

// Reads the remembered first record into the cursor's buffer as the search's read would; false
// when it is gone or no longer passes the view (then the search decides).
bool ReadFirstFound(TVexTableData& tableData, TVexCursor& cursor, TVexNavigationInfo& nav) {
    const auto& memo = cursor.Position.FirstFound;
    TVexBaseRecordManager& records = RecordsOf(tableData);
    TVexNavigationInfo trial = nav;
    trial.RecordID = memo.RecordID;
    if (memo.HasBytes && trial.RecordBuffer != nullptr &&
        memo.Bytes.size() == static_cast<size_t>(records.FRecordBufferSize) &&
        std::memcmp(trial.RecordBuffer, memo.Bytes.data(), memo.Bytes.size()) == 0) {
        // The record is as that read found it (the table has not changed), so the same read
        // writes the same bytes, which the buffer holds already.
        trial.GetRecordResult = grrOK;
        trial.FirstPosition = memo.FirstPosition;
        trial.LastPosition = memo.LastPosition;
    } else {
        records.GetRecordBuffer(TVexTableData::SessionIDOf(&cursor), trial);
    }
    if (trial.GetRecordResult != grrOK) return false;
    const TVexPageItemID saved = std::exchange(cursor.Position.CurrentRecordID, trial.RecordID);
    if (!IsCurrentRecordVisible(tableData, cursor)) {
        cursor.Position.CurrentRecordID = saved;
        return false;
    }
    nav = trial;
    return true;
}

// What the read of the record a search from the start found wrote, and its answer: all of the
// store's record bytes, which lie before the cursor's bookmark.
void KeepFirstFoundBytes(const TVexBaseRecordManager& records, TVexCursor& cursor,
                         const TVexNavigationInfo& nav) {
    auto& memo = cursor.Position.FirstFound;
    const int32_t size = records.FRecordBufferSize;
    memo.HasBytes = nav.GetRecordResult == grrOK && nav.RecordBuffer != nullptr && size > 0 &&
                    size <= cursor.Layout.FBookmarkOffset;
    if (!memo.HasBytes) return;
    memo.Bytes.assign(nav.RecordBuffer, nav.RecordBuffer + size);
    memo.FirstPosition = nav.FirstPosition;
    memo.LastPosition = nav.LastPosition;
}

// The cursor stands on the record a search from the start found as the only one its view can
// hold, and nothing changed since (FirstFoundHolds): the search for the next would read it
// again and find nothing. Its bitmap is brought up to date as that search would; an active one
// answers for itself.
bool NothingFollowsTheOnlyMatch(TVexTableData& tableData, TVexCursor& cursor) {
    TVexRecordBitmap* bitmap = cursor.View.FRecordBitmap;
    if (bitmap == nullptr) return true;
    if (bitmap->FTableState != tableData.FRecordManager->FTableState)
        ResetRecordBitmap(tableData, *bitmap, cursor.View.FIndexID);
    return !bitmap->FActive;
}

}  // namespace

TVexGetRecordResult NavigateRecord(TVexTableData& tableData, TVexCursor& cursor,
                                   TVexGetRecordMode mode, bool fillBitmap) {
    TVexBaseRecordManager& records = RecordsOf(tableData);
    const int32_t sessionID = TVexTableData::SessionIDOf(&cursor);
    TVexNavigationInfo nav;
    nav.RecordBuffer = cursor.Buffers.FCurrentRecordBuffer;
    // Past the end in the direction of the step nothing follows: no wrap to the other end.
    if (mode == grmNext && cursor.Position.LastPosition) return grrEOF;
    if (mode == grmPrior && cursor.Position.FirstPosition) return grrBOF;
    if (mode != grmCurrent && cursor.IsViewRestricted()) {
        const bool forward = mode == grmNext;
        const TVexGetRecordResult end = forward ? grrEOF : grrBOF;
        TVexPageItemID found;
        const bool fromStart = cursor.Position.FirstPosition || cursor.Position.LastPosition;
        auto& memo = cursor.Position.FirstFound;
        const bool fromFirst = forward && fromStart && !fillBitmap;
        // Only a forward search from the start is asked whether its match is the only one.
        bool alone = false;
        const TVexSearchRequest search{.Forward = forward,
                                       .FromStart = fromStart,
                                       .FillBitmap = fillBitmap,
                                       .Bitmap = cursor.View.FRecordBitmap,
                                       .OnlyMatch = fromFirst ? &alone : nullptr};
        const bool reuse = std::exchange(memo.Reuse, false);
        if (fromFirst && reuse && FirstFoundHolds(tableData, cursor) &&
            ReadFirstFound(tableData, cursor, nav)) {
            // The search would find it again: nothing changed that it depends on.
            cursor.Position.CurrentRecordID = nav.RecordID;
            cursor.Position.FirstPosition = nav.FirstPosition;
            cursor.Position.LastPosition = nav.LastPosition;
            return nav.GetRecordResult;
        }
        if (forward && !fromStart && reuse && !fillBitmap && memo.Alone &&
            memo.RecordID == cursor.Position.CurrentRecordID && FirstFoundHolds(tableData, cursor) &&
            NothingFollowsTheOnlyMatch(tableData, cursor)) {
            SetEndPosition(cursor, end);
            return end;
        }
        if (fromFirst) memo.Valid = memo.HasBytes = false;
        if (!SearchRecord(tableData, cursor, search, found)) {
            SetEndPosition(cursor, end);
            return end;
        }
        if (fromFirst) {
            memo.Valid = true;
            memo.Alone = alone;
            memo.RecordID = found;
            memo.TableState = records.FTableState;
            memo.RecordCount = records.FRecordCount;
            memo.IndexID = cursor.View.FIndexID;
            memo.SQLFilter = cursor.View.FSQLFilterExpression;
        }
        nav.RecordID = found;
        records.GetRecordBuffer(sessionID, nav);
        if (fromFirst && memo.KeepBytes) KeepFirstFoundBytes(records, cursor, nav);
        cursor.Position.CurrentRecordID = nav.RecordID;
        cursor.Position.FirstPosition = nav.FirstPosition;
        cursor.Position.LastPosition = nav.LastPosition;
        return nav.GetRecordResult;
    }
    nav.GetRecordMode = mode;
    nav.IndexID = cursor.View.FIndexID;
    nav.RecordID = cursor.Position.CurrentRecordID;
    nav.FirstPosition = cursor.Position.FirstPosition;
    nav.LastPosition = cursor.Position.LastPosition;
    ReadNavigationRecord(tableData, sessionID, nav, records.FTableState,
                         cursor.Position.FIndexPositionCache);
    if (nav.GetRecordResult == grrOK && cursor.IsViewRestricted() &&
        !IsCurrentRecordVisible(tableData, cursor))
        return grrError;
    cursor.Position.CurrentRecordID = nav.RecordID;
    cursor.Position.FirstPosition = nav.FirstPosition;
    cursor.Position.LastPosition = nav.LastPosition;
    SetEndPosition(cursor, nav.GetRecordResult);
    return nav.GetRecordResult;
}

void ForgetIndexPosition(TVexCursor& cursor) {
    if (TVexIndexPositionCache* cache = cursor.Position.FIndexPositionCache) cache->Forget();
}

void ForgetIndexPositions(TVexTableData& tableData) {
    for (TVexCursor* cursor : tableData.FCursorList) ForgetIndexPosition(*cursor);
}

TVexGetRecordResult TVexViewTableData::GetRecordBuffer(TVexCursor* cursor,
                                                       TVexGetRecordMode getRecordMode) {
    // Re-entrant: callers normally hold it already.
    TVexDatabaseLock lock(*FDatabaseData);
    TVexBaseRecordManager& records = RecordsOf(*this);
    if (records.FRecordCount == 0) return grrEOF;
    const TDistinctStep step(*cursor);
    cursor->View.FDistinctRecordBuffer = nullptr;
    if (cursor->IsDistinctApplied() && getRecordMode != grmCurrent &&
        !cursor->Position.FirstPosition && !cursor->Position.LastPosition) {
        cursor->View.FDistinctRecordBuffer = cursor->AllocateRecordBuffer();
        TVexNavigationInfo nav;
        nav.RecordID = cursor->Position.CurrentRecordID;
        nav.RecordBuffer = cursor->View.FDistinctRecordBuffer;
        records.GetRecordBuffer(SessionIDOf(cursor), nav);
        if (nav.GetRecordResult != grrOK) return grrError;
    }
    return NavigateRecord(*this, *cursor, getRecordMode, false);
}

bool TVexViewTableData::Locate(TVexCursor* cursor, TVexExpression* searchExpression) {
    if (searchExpression == nullptr) throw EVexException(err::LocateNoExpression);
    TVexDatabaseLock lock(*FDatabaseData);
    TVexPositionGuard position(*cursor);
    TVexPageItemID found;
    if (!SearchRecord(*this, *cursor, {.Expression = searchExpression}, found)) return false;
    cursor->Position.FirstPosition = cursor->Position.LastPosition = false;
    cursor->Position.CurrentRecordID = found;
    position.Keep();
    GetRecordBuffer(cursor, grmCurrent);
    return true;
}

bool TVexViewTableData::FindKey(TVexCursor* cursor, TVexSearchCondition searchCondition) {
    TVexDatabaseLock lock(*FDatabaseData);
    TVexPositionGuard position(*cursor);
    TVexScanSearchCondition key(true);
    key.Condition = searchCondition;
    key.KeyRecordBuffer = cursor->Buffers.FKeyBuffer;
    key.KeyRecordBufferSize = cursor->Layout.FKeyBufferSize;
    key.KeyFieldCount = cursor->Buffers.FKeyFieldCount;
    key.IndexID = cursor->View.FIndexID;
    TVexPageItemID found;
    if (!SearchRecord(*this, *cursor,
                      {.KeyCondition = &key, .FoundPosition = cursor->Position.FIndexPositionCache},
                      found))
        return false;
    cursor->Position.FirstPosition = cursor->Position.LastPosition = false;
    cursor->Position.CurrentRecordID = found;
    position.Keep();
    return true;
}

int64_t TVexViewTableData::GetRecordCount(TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    TViewBitmap bitmap(*this, *cursor);
    return ViewRecordCount(*this, *cursor, bitmap);
}

void TVexViewTableData::SetRecNo(TVexCursor* cursor, int64_t recNo) {
    TVexDatabaseLock lock(*FDatabaseData);
    TViewBitmap bitmap(*this, *cursor);
    const int64_t count = ViewRecordCount(*this, *cursor, bitmap);
    if (count <= 0) return;
    // Numbers below 1 mean the first record: none lies before it.
    recNo = std::clamp<int64_t>(recNo, 1, count);
    cursor->Position.FirstPosition = cursor->Position.LastPosition = false;
    const bool restricted = cursor->IsViewRestricted();
    const int32_t sessionID = SessionIDOf(cursor);
    if (cursor->View.FIndexID != -1) {
        TVexIndex& index = *FIndexManager->OpenIndex(cursor->View.FIndexID);
        if (!restricted) {
            cursor->Position.CurrentRecordID = index.GetRecordIDByRecNo(sessionID, recNo);
            return;
        }
        TVexKeyPath position;
        bitmap->GetIndexPosByRecNo(cursor->View.FIndexID, &position, recNo);
        GetRecordIDOfPosition(*this, sessionID, cursor->View.FIndexID,
                              cursor->Position.CurrentRecordID, &position);
    } else if (restricted) {
        bitmap->GetRecordIDByRecNo(cursor->Position.CurrentRecordID, recNo);
    } else {
        InternalSetRecNo(cursor, recNo);
    }
}

int64_t TVexViewTableData::GetRecNo(TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    if (cursor->Position.FirstPosition || cursor->Position.LastPosition) return -1;
    TViewBitmap bitmap(*this, *cursor);
    if (ViewRecordCount(*this, *cursor, bitmap) <= 0) return -1;
    const bool restricted = cursor->IsViewRestricted();
    const int32_t sessionID = SessionIDOf(cursor);
    if (cursor->View.FIndexID == -1)
        return restricted ? bitmap->GetRecNoByRecordID(cursor->Position.CurrentRecordID)
                          : InternalGetRecNo(cursor);
    std::vector<uint8_t> buffer(static_cast<size_t>(GetRecordSize()));
    TVexNavigationInfo nav;
    nav.RecordID = cursor->Position.CurrentRecordID;
    nav.RecordBuffer = buffer.data();
    ReadNavigationRecord(*this, sessionID, nav, -1, nullptr);
    if (nav.GetRecordResult != grrOK) return -1;
    if (!restricted)
        return FIndexManager->OpenIndex(cursor->View.FIndexID)
            ->GetRecNoByRecordID(sessionID, cursor->Position.CurrentRecordID, buffer.data());
    TVexKeyPath position;
    if (!GetIndexPositionOfRecord(*this, sessionID, cursor->View.FIndexID, &position,
                                  cursor->Position.CurrentRecordID))
        return -1;
    return bitmap->GetRecNoByIndexPos(cursor->View.FIndexID, &position);
}

}  // namespace vex

// One search through a restricted view, from the plan to the scan, and the cursor's record
// bitmap: its fill, its use for navigation and its updates on record changes.
#include "engine/storage/view/record_search.h"

#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/database_data.h"
#include "engine/storage/table/expression.h"
#include "engine/storage/table/index_manager.h"
#include "engine/storage/table/record_manager.h"
#include "engine/storage/table/table_data.h"
#include "engine/storage/view/record_check.h"
#include "engine/storage/view/record_scan.h"
#include "engine/storage/view/scan_planner.h"

namespace vex {

namespace {

TVexBaseRecordManager& RecordsOf(TVexTableData& tableData) {
    if (tableData.FRecordManager == nullptr) throw EVexException(err::NavigationNoRecordManager);
    return *tableData.FRecordManager;
}

// When a search ends, its expressions read the cursor's record again instead of the scan's
// buffer, which is gone by then.
class TRebindExpressions {
  public:
    TRebindExpressions(TVexScanSearchConditionArray& conditions, const TVexCursor& cursor)
        : FConditions(conditions), FCursor(cursor) {}
    ~TRebindExpressions() { Now(); }
    void Now() {
        for (const auto& item : FConditions.Items)
            if (item != nullptr && item->Expression != nullptr)
                item->Expression->AssignCursorBuffer(FCursor.Buffers.FCurrentRecordBuffer, false);
    }
    TRebindExpressions(const TRebindExpressions&) = delete;
    TRebindExpressions& operator=(const TRebindExpressions&) = delete;

  private:
    TVexScanSearchConditionArray& FConditions;
    const TVexCursor& FCursor;
};

// A step on from the cursor's record through a view of filters alone, in physical order: the
// searches that may walk on as the last one did (TVexWalkPlan).
bool IsWalkStep(const TVexCursor& cursor, const TVexSearchRequest& search) {
    const auto& view = cursor.View;
    return search.Expression == nullptr && search.KeyCondition == nullptr && !search.FromStart &&
           !search.FillBitmap && view.FIndexID == -1 && !view.FilterRecord &&
           !cursor.IsRangeApplied() && !cursor.IsDistinctApplied();
}

// What a kept plan rests on, as it stands now.
TVexPlanBasis PlanBasisOf(TVexTableData& tableData, const TVexCursor& cursor, int32_t sessionID,
                          bool forward) {
    const TVexBaseRecordManager& records = *tableData.FRecordManager;
    TVexPlanBasis basis;
    basis.Forward = forward;
    basis.Table = &tableData;
    basis.SessionID = sessionID;
    basis.TableState = records.FTableState;
    basis.RecordCount = records.FRecordCount;
    basis.IndexCount = tableData.FIndexManager->FIndexDefs.GetCount();
    basis.Filter = cursor.View.FFilterExpression.get();
    basis.SQLFilter = cursor.View.FSQLFilterExpression;
    return basis;
}

// A search from an end through a view of filters alone, in any order: the searches whose plan
// may be kept with its key renewed (TVexKeyedPlan).
bool IsKeyedSearch(const TVexCursor& cursor, const TVexSearchRequest& search) {
    return search.Expression == nullptr && search.KeyCondition == nullptr && search.FromStart &&
           !search.FillBitmap && !cursor.View.FilterRecord && !cursor.IsRangeApplied() &&
           !cursor.IsDistinctApplied();
}


// A plan worth keeping: one index condition, on a one-column index, made from one node of a
// filter that the scan takes out of it, first, and the filters' expression items behind it.
bool IsKeyablePlan(TVexTableData& tableData, const TVexScanSearchConditionArray& conditions,
                   const TVexKeyedPlan& plan) {
    if (conditions.Count() < 1) return false;
    const TVexScanSearchCondition& c = *conditions[0];
    if (!c.IsIndexCondition() || !c.CreatedFromExpression || c.IsExternalKeyRecordBuffer() ||
        c.KeyRecordBuffer == nullptr || c.KeyFieldCount != 1 || c.ParentExpressions.size() != 1 ||
        c.ParentExpressionNodes.size() != 1)
        return false;
    const TVexExpression* parent = c.ParentExpressions[0];
    if (parent == nullptr || (parent != plan.Basis.Filter && parent != plan.Basis.SQLFilter)) return false;
    const TVexIndexDef* def = tableData.FIndexManager->FIndexDefs.GetIndexDefByObjectId(c.IndexID);
    if (def == nullptr || def->GetColumnCount() != 1) return false;
    for (int32_t i = 1; i < conditions.Count(); ++i)
        if (conditions[i]->Expression == nullptr) return false;
    return true;
}

// The kept plan's key written anew for the values its comparison reads now.
TVexKeyRenewal RenewKeyedPlan(TVexTableData& tableData, TVexScanSearchConditionArray& conditions,
                              int32_t sessionID) {
    TVexScanSearchCondition& c = *conditions[0];
    TVexIndexDef* def = tableData.FIndexManager->FIndexDefs.GetIndexDefByObjectId(c.IndexID);
    if (def == nullptr || def->GetColumnCount() != 1) return TVexKeyRenewal::Replan;
    return c.ParentExpressions[0]->RenewIndexScanKey(&c, def, sessionID);
}

}  // namespace

void ResetRecordBitmap(TVexTableData& tableData, TVexRecordBitmap& bitmap, int32_t indexID) {
    bitmap.Clear();
    bitmap.FTableState = RecordsOf(tableData).FTableState;
    bitmap.FIndexBased = indexID != -1;
}

bool GetIndexPositionOfRecord(TVexTableData& tableData, int32_t sessionID, int32_t indexID,
                              TVexKeyPath* indexPos, TVexPageItemID recordID) {
    TVexBaseRecordManager& records = RecordsOf(tableData);
    std::vector<uint8_t> buffer(static_cast<size_t>(records.FRecordBufferSize));
    TVexNavigationInfo nav;
    nav.RecordID = recordID;
    nav.RecordBuffer = buffer.data();
    records.GetRecordBuffer(sessionID, nav);
    if (nav.GetRecordResult != grrOK) return false;
    return tableData.FIndexManager->OpenIndex(indexID)->GetIndexPosition(sessionID, recordID,
                                                                         buffer.data(), indexPos);
}

void GetRecordIDOfPosition(TVexTableData& tableData, int32_t sessionID, int32_t indexID,
                           TVexPageItemID& recordID, TVexKeyPath* indexPos) {
    tableData.FIndexManager->OpenIndex(indexID)->GetRecordIDByIndexPosition(sessionID, indexPos,
                                                                            recordID);
}

bool BitmapNavigate(TVexTableData& tableData, int32_t sessionID, TVexBitmapMove move,
                    int32_t indexID, TVexRecordBitmap& bitmap, TVexPageItemID& recordID,
                    TVexPageItemID currentRecordID) {
    const bool fromStart = move == bmFirst || move == bmLast;
    const bool forward = move == bmFirst || move == bmNext;
    if (!bitmap.FIndexBased)
        return bitmap.FindRecord(fromStart, forward, recordID, currentRecordID);
    TVexKeyPath position, current;
    if (!fromStart &&
        !GetIndexPositionOfRecord(tableData, sessionID, indexID, &current, currentRecordID))
        return false;
    if (!bitmap.FindRecord(fromStart, forward, indexID, &position, &current)) return false;
    GetRecordIDOfPosition(tableData, sessionID, indexID, recordID, &position);
    return true;
}

bool SearchRecord(TVexTableData& tableData, TVexCursor& cursor, const TVexSearchRequest& search,
                  TVexPageItemID& recordID) {
    TVexExpression* const expression = search.Expression;
    const TVexScanSearchCondition* const keyCondition = search.KeyCondition;
    const bool forward = search.Forward, fromStart = search.FromStart;
    const bool fillBitmap = search.FillBitmap;
    TVexRecordBitmap* const bitmap = search.Bitmap;
    TVexIndexPositionCache* const foundPosition = search.FoundPosition;
    TVexDatabaseLock lock(*tableData.FDatabaseData);
    TVexBaseRecordManager& records = RecordsOf(tableData);
    if (search.OnlyMatch != nullptr) *search.OnlyMatch = false;
    if (records.FRecordCount == 0) return false;
    const int32_t sessionID = TVexTableData::SessionIDOf(&cursor);
    if (bitmap != nullptr) {
        if (fillBitmap || bitmap->FTableState != records.FTableState)
            ResetRecordBitmap(tableData, *bitmap, cursor.View.FIndexID);
        if (bitmap->FActive) {
            const TVexBitmapMove move =
                fromStart ? (forward ? bmFirst : bmLast) : (forward ? bmNext : bmPrior);
            return BitmapNavigate(tableData, sessionID, move, cursor.View.FIndexID, *bitmap,
                                  recordID, cursor.Position.CurrentRecordID);
        }
    }

    // A kept plan whose key the filter writes anew for this search, with the array it ran.
    TVexKeyedPlan keyedPlan;
    const bool keyed = IsKeyedSearch(cursor, search);
    std::shared_ptr<TVexScanSearchConditionArray> renewed;
    // Other searches leave it where it is: it is checked whenever it is taken.
    if (keyed) {
        TVexKeyedPlan kept = std::exchange(cursor.View.FKeyedPlan, TVexKeyedPlan());
        keyedPlan.Basis = PlanBasisOf(tableData, cursor, sessionID, forward);
        keyedPlan.IndexID = cursor.View.FIndexID;
        if (kept.Conditions != nullptr && kept.Basis == keyedPlan.Basis &&
            kept.IndexID == keyedPlan.IndexID &&
            IsKeyablePlan(tableData, *kept.Conditions, keyedPlan)) {
            switch (RenewKeyedPlan(tableData, *kept.Conditions, sessionID)) {
                case TVexKeyRenewal::Written:
                    renewed = std::move(kept.Conditions);
                    break;
                case TVexKeyRenewal::NoRecord:
                    // The filter is unknown for every record whatever the plan.
                    cursor.View.FKeyedPlan = std::move(kept);
                    return false;
                case TVexKeyRenewal::Replan:
                    break;
            }
        }
    }
    // A filter no record can meet needs no plan: it finds nothing wherever it looks.
    if (keyed && renewed == nullptr &&
        ((cursor.View.FFilterExpression && cursor.View.FFilterExpression->MatchesNoRecord()) ||
         (cursor.View.FSQLFilterExpression != nullptr &&
          cursor.View.FSQLFilterExpression->MatchesNoRecord())))
        return false;
    TVexScanSearchConditionArray built;
    TVexScanSearchConditionArray& conditions = renewed != nullptr ? *renewed : built;
    TRebindExpressions rebind(conditions, cursor);
    if (renewed == nullptr)
        BuildScanConditions(cursor, conditions, forward, expression, keyCondition);
    int32_t startItem = -1, endItem = -1;
    bool keepKeyed = false;
    const TVexWalkPlan kept = std::exchange(cursor.View.FWalkPlan, TVexWalkPlan());
    const bool walkStep = IsWalkStep(cursor, search);
    TVexWalkPlan walkPlan;
    if (walkStep) {
        walkPlan.Valid = true;
        walkPlan.Basis = PlanBasisOf(tableData, cursor, sessionID, forward);
    }
    if (renewed != nullptr) {
        // The same filters, indexes and table state as the search that kept the plan, and its
        // one index condition, chosen without weighing records, carries the key the comparison
        // gives now: the plan is the one that search ran.
        startItem = 0;
        keepKeyed = true;
    } else if (walkStep && kept.Valid && walkPlan.Basis == kept.Basis &&
               kept.RecordID == cursor.Position.CurrentRecordID) {
        // The last step planned over the same filters, table state and indexes and read the
        // table on (the table's cost ahead only falls as the walk goes on): the plan would
        // again leave the filters' expressions alone, as built, to be checked on every record.
    } else if (keyCondition != nullptr && conditions.Count() == 1 &&
               conditions[0]->IsIndexCondition() && keyCondition->IndexID == cursor.View.FIndexID) {
        // A key search on the cursor's own index with nothing else to meet (the plain FindKey):
        // a lone condition has no expression to draw on and nothing to merge with, and the
        // plan runs it on the cursor's index, as the planner would choose.
        startItem = 0;
    } else {
        conditions.CreateIndexScanConditionsFromExpressions(&tableData.FIndexManager->FIndexDefs,
                                                            sessionID);
        bool isEmpty = false;
        MergeScanConditions(tableData, conditions, isEmpty);
        if (isEmpty) {
            // No record can match: an empty bitmap is the whole view.
            if (fillBitmap && bitmap != nullptr) bitmap->FActive = true;
            return false;
        }
        int32_t indexConditions = 0;
        for (const auto& item : conditions.Items)
            if (item->IsIndexCondition()) ++indexConditions;
        bool byCost = true;
        ChooseScanConditions(
            tableData, sessionID, conditions, endItem, startItem, cursor.View.FilterRecord, forward,
            fromStart ? nullptr : &cursor.Position.CurrentRecordID, cursor.View.FIndexID,
            &cursor.View.FRunCounts, &byCost);
        conditions.RemoveUnusedConditionsCreatedFromExpressions(startItem, endItem);
        keepKeyed = keyed && indexConditions == 1 && !byCost && startItem == 0 && endItem == -1 &&
                    IsKeyablePlan(tableData, conditions, keyedPlan);
    }
    bool found;
    {
        const TVexExtractedConditionsGuard extracted(conditions, startItem, endItem);
        TVexScanRequest request;
        request.SessionID = sessionID;
        request.Conditions = &conditions;
        request.FillBitmap = fillBitmap;
        request.Bitmap = bitmap;
        request.Forward = forward;
        request.FromStart = fromStart;
        request.CurrentRecordID = cursor.Position.CurrentRecordID;
        request.Dataset = cursor.View.Dataset;
        request.FilterRecord = &cursor.View.FilterRecord;
        request.IndexID = cursor.View.FIndexID;
        request.StartItem = startItem;
        request.EndItem = endItem;
        request.FoundPosition = foundPosition;
        request.OnlyMatch = search.OnlyMatch;
        found = ScanRecords(tableData, request, recordID);
    }
    if (keepKeyed) {
        if (renewed == nullptr) {
            // The array moves to the cursor: its expressions are bound back now.
            rebind.Now();
            renewed = std::make_shared<TVexScanSearchConditionArray>(std::move(built));
        }
        keyedPlan.Conditions = std::move(renewed);
        cursor.View.FKeyedPlan = std::move(keyedPlan);
    }
    if (walkStep && startItem == -1 && found) {
        walkPlan.RecordID = recordID;
        cursor.View.FWalkPlan = walkPlan;
    }
    if (bitmap != nullptr) {
        if (fillBitmap) bitmap->FActive = true;
        if (fromStart && bitmap->FActive && cursor.IsDistinctApplied() &&
            cursor.View.FIndexID != -1)
            tableData.FIndexManager->OpenIndex(cursor.View.FIndexID)
                ->ApplyDistinctToRecordBitmap(sessionID, bitmap, cursor.View.FDistinctFieldCount);
    }
    return found;
}

void RebuildRecordBitmap(TVexTableData& tableData, TVexCursor& cursor, TVexRecordBitmap& bitmap) {
    TVexDatabaseLock lock(*tableData.FDatabaseData);
    bitmap.Clear();
    if (RecordsOf(tableData).FRecordCount <= 0) return;
    {
        const TVexPositionGuard keep(cursor, gsPositionAndRecordBuffer);
        cursor.Buffers.FCurrentRecordBuffer = nullptr;
        cursor.Position.FirstPosition = true;
        cursor.Position.LastPosition = false;
        TVexPageItemID unused;
        SearchRecord(tableData, cursor, {.FillBitmap = true, .Bitmap = &bitmap}, unused);
    }
    // The search bound the filters to a cursor record buffer that was not there.
    for (TVexExpression* filter :
         {cursor.View.FFilterExpression.get(), cursor.View.FSQLFilterExpression})
        if (filter != nullptr)
            filter->AssignCursorBuffer(cursor.Buffers.FCurrentRecordBuffer, false);
}

void EnsureRecordBitmap(TVexTableData& tableData, TVexCursor& cursor, TVexRecordBitmap& bitmap) {
    TVexDatabaseLock lock(*tableData.FDatabaseData);
    if (bitmap.FActive) {
        if (bitmap.FTableState != RecordsOf(tableData).FTableState)
            RebuildRecordBitmap(tableData, cursor, bitmap);
    } else if (cursor.IsViewRestricted()) {
        RebuildRecordBitmap(tableData, cursor, bitmap);
    }
}

void ShowChangedRecordInBitmap(TVexTableData& tableData, TVexCursor& cursor) {
    TVexRecordBitmap* bitmap = cursor.View.FRecordBitmap;
    if (bitmap == nullptr || !bitmap->FActive) return;
    // One record per distinct key cannot be kept by showing a record: count again.
    if (cursor.IsDistinctApplied()) {
        bitmap->Clear();
        return;
    }
    if (IsCurrentRecordVisible(tableData, cursor))
        bitmap->ShowRecord(cursor.Position.CurrentRecordID);
    else
        bitmap->HideRecord(cursor.Position.CurrentRecordID);
}

void ShowInsertedRecordInBitmap(TVexTableData& tableData, TVexCursor& cursor,
                                int32_t oldTableState) {
    ShowChangedRecordInBitmap(tableData, cursor);
    TVexRecordBitmap* bitmap = cursor.View.FRecordBitmap;
    if (bitmap != nullptr && bitmap->FActive && bitmap->FTableState == oldTableState &&
        !cursor.IsDistinctApplied())
        bitmap->FTableState = RecordsOf(tableData).FTableState;
}

void HideDeletedRecordInBitmap(TVexTableData& tableData, TVexCursor& cursor,
                               TVexPageItemID recordID, int32_t oldTableState) {
    TVexRecordBitmap* bitmap = cursor.View.FRecordBitmap;
    if (bitmap == nullptr || !bitmap->FActive) return;
    bitmap->HideRecord(recordID);
    if (bitmap->FActive && bitmap->FTableState == oldTableState && !cursor.IsDistinctApplied())
        bitmap->FTableState = RecordsOf(tableData).FTableState;
}

}  // namespace vex

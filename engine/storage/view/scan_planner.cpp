// Merging index conditions (each pair on one index is settled by the comparison of the two keys
// over their common leading columns) and choosing the run to scan by its cost in pages.
#include "engine/storage/view/scan_planner.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/page_manager.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/index_manager.h"
#include "engine/storage/table/table_data.h"
#include "engine/storage/view/record_check.h"

namespace vex {
namespace {

enum class TMerge : uint8_t { Empty, Keep1, Take2, Both, TakeMin, TakeMax, TakeMaxEqual };

bool IsStrict(TVexSearchCondition c) {
    return c == scLower || c == scGreater;
}

// An equality is merged with a strict inequality only when it covers at least as many columns.
bool MayMerge(const TVexScanSearchCondition& a, const TVexScanSearchCondition& b) {
    if (a.Condition == scEqual && IsStrict(b.Condition)) return a.KeyFieldCount >= b.KeyFieldCount;
    if (b.Condition == scEqual && IsStrict(a.Condition)) return b.KeyFieldCount >= a.KeyFieldCount;
    return true;
}

// The outcome for condition 1 (already kept) and condition 2 (incoming); c compares key 1 with
// key 2 over the common columns.
TMerge Settle(TVexSearchCondition c1, TVexSearchCondition c2, int32_t c, int32_t k1, int32_t k2) {
    const int32_t lo = std::min(k1, k2), hi = std::max(k1, k2);
    constexpr TMerge E = TMerge::Empty, K1 = TMerge::Keep1, K2 = TMerge::Take2, B = TMerge::Both,
                     F = TMerge::TakeMin, M = TMerge::TakeMax;
    const TMerge k1IfMax = k1 == hi ? K1 : B;
    const TMerge k2IfMax = k2 == hi ? K2 : B;
    const TMerge eIfK1Min = k1 == lo ? E : B;
    const TMerge eIfK2Min = k2 == lo ? E : B;
    const TMerge mEqual = lo == hi ? TMerge::TakeMaxEqual : B;
    // Rows by condition 1, columns by condition 2 (scEqual .. scGreaterEqual), each with the
    // outcomes for c < 0, c = 0, c > 0.
    const TMerge table[5][5][3] = {
        {{E, M, E}, {K1, E, E}, {E, E, K1}, {K1, k1IfMax, E}, {E, k1IfMax, K1}},
        {{E, E, K2}, {K1, F, K2}, {E, E, B}, {K1, K1, K2}, {E, eIfK1Min, B}},
        {{K2, E, E}, {B, E, E}, {K2, F, K1}, {B, eIfK1Min, E}, {K2, K1, K1}},
        {{E, k2IfMax, K2}, {K1, B, K2}, {E, eIfK2Min, B}, {K1, M, K2}, {E, mEqual, B}},
        {{K2, k2IfMax, E}, {B, eIfK2Min, E}, {K2, K2, K1}, {B, mEqual, E}, {K2, M, K1}},
    };
    const int column = c < 0 ? 0 : c == 0 ? 1 : 2;
    return table[c1 - scEqual][c2 - scEqual][column];
}

bool SameCondition(TVexIndex& index, const TVexScanSearchCondition& a,
                   const TVexScanSearchCondition& b) {
    return a.IndexID == b.IndexID && a.Condition == b.Condition && a.Condition != scNone &&
           a.KeyFieldCount == b.KeyFieldCount &&
           index.CompareRecordBuffersByIndex(a.KeyRecordBuffer, b.KeyRecordBuffer,
                                             a.KeyFieldCount) == 0;
}

// A condition on the cursor's index over a buffer the array copies.
void AddBound(TVexScanSearchConditionArray& conditions, const TVexCursor& cursor, uint8_t* buffer,
              int32_t bufferSize, int32_t keyFieldCount, TVexSearchCondition comparison) {
    TVexScanSearchCondition work(true);
    work.IndexID = cursor.View.FIndexID;
    work.KeyRecordBuffer = buffer;
    work.KeyRecordBufferSize = bufferSize;
    work.KeyFieldCount = keyFieldCount;
    work.Condition = comparison;
    conditions.AddCondition(work);
}

// Unique, primary, or over an autoincrement field: an equality finds at most one record.
bool IsUniqueOneColumnIndex(TVexTableData& tableData, int32_t indexID) {
    const TVexIndexDef* def = tableData.FIndexManager->FIndexDefs.GetIndexDefByObjectId(indexID);
    if (def == nullptr || def->GetColumnCount() != 1) return false;
    if (def->FUnique || def->FPrimary) return true;
    const TVexFieldDef* field =
        tableData.FFieldManager->FFieldDefs.GetFieldDefByName(def->GetIndexColumn(0)->FFieldName);
    return field != nullptr && field->IsAutoInc();
}

int32_t PageDataSizeOf(const TVexTableData& tableData) {
    return tableData.FPageManager != nullptr ? tableData.FPageManager->PageDataSize() : 0;
}

// Costs are in pages; a store without pages counts bytes.
double Pages(double bytes, int32_t pageDataSize) {
    return pageDataSize > 0 ? bytes / pageDataSize : bytes;
}

}  // namespace

void BuildScanConditions(TVexCursor& cursor, TVexScanSearchConditionArray& conditions, bool forward,
                         TVexExpression* expression, const TVexScanSearchCondition* keyCondition) {
    if (keyCondition != nullptr) {
        if (keyCondition->IndexID == -1) throw EVexException(err::NoIndexForKeySearch);
        conditions.AddCondition(*keyCondition);
    }
    if (expression != nullptr) conditions.AddExpression(expression);
    if (cursor.View.FFilterExpression != nullptr)
        conditions.AddExpression(cursor.View.FFilterExpression.get());
    if (cursor.View.FSQLFilterExpression != nullptr)
        conditions.AddExpression(cursor.View.FSQLFilterExpression);
    if (cursor.View.FRangeStartBuffer != nullptr)
        AddBound(conditions, cursor, cursor.View.FRangeStartBuffer, cursor.Layout.FKeyBufferSize,
                 cursor.View.FRangeStartKeyFieldCount,
                 cursor.View.FRangeStartExclusive ? scGreater : scGreaterEqual);
    if (cursor.View.FRangeEndBuffer != nullptr)
        AddBound(conditions, cursor, cursor.View.FRangeEndBuffer, cursor.Layout.FKeyBufferSize,
                 cursor.View.FRangeEndKeyFieldCount,
                 cursor.View.FRangeEndExclusive ? scLower : scLowerEqual);
    if (cursor.IsDistinctApplied() && cursor.View.FDistinctRecordBuffer != nullptr &&
        !cursor.Position.FirstPosition && !cursor.Position.LastPosition)
        AddBound(conditions, cursor, cursor.View.FDistinctRecordBuffer,
                 cursor.Layout.FRecordBufferSize, cursor.View.FDistinctFieldCount,
                 forward ? scGreater : scLower);
}

void MergeScanConditions(TVexTableData& tableData, TVexScanSearchConditionArray& conditions,
                         bool& isEmpty) {
    isEmpty = false;
    std::vector<int32_t> indexIDs;
    bool oneEach = true;  // no index has two conditions
    for (const auto& item : conditions.Items) {
        if (!item->IsIndexCondition()) continue;
        if (std::find(indexIDs.begin(), indexIDs.end(), item->IndexID) == indexIDs.end())
            indexIDs.push_back(item->IndexID);
        else
            oneEach = false;
    }
    if (oneEach) {
        // Nothing to merge and no duplicate (those share an index): the merged array would hold
        // copies of the same conditions in the same order, so they stay where they are, the
        // index conditions moved ahead of the expression items.
        for (const int32_t indexID : indexIDs) tableData.FIndexManager->OpenIndex(indexID);
        // A stable partition in place: each index condition moves ahead of the expression items
        // before it. The arrays are short, and a search runs at every step of a filtered walk,
        // so no buffer is taken for it.
        auto& items = conditions.Items;
        size_t boundary = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i]->IsIndexCondition()) continue;
            if (i != boundary)
                std::rotate(items.begin() + static_cast<std::ptrdiff_t>(boundary),
                            items.begin() + static_cast<std::ptrdiff_t>(i),
                            items.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            ++boundary;
        }
        return;
    }

    TVexScanSearchConditionArray merged;
    for (const int32_t indexID : indexIDs) {
        TVexIndex& index = *tableData.FIndexManager->OpenIndex(indexID);
        for (const auto& incoming : conditions.Items) {
            if (!incoming->IsIndexCondition() || incoming->IndexID != indexID) continue;
            bool mergedAway = false;
            for (auto& kept : merged.Items) {
                if (kept->IndexID != indexID || kept->Condition == scNone ||
                    incoming->Condition == scNone || !MayMerge(*kept, *incoming))
                    continue;
                const int32_t k1 = kept->KeyFieldCount, k2 = incoming->KeyFieldCount;
                const int32_t c = index.CompareRecordBuffersByIndex(
                    kept->KeyRecordBuffer, incoming->KeyRecordBuffer, std::min(k1, k2));
                const TMerge outcome = Settle(kept->Condition, incoming->Condition, c, k1, k2);
                switch (outcome) {
                    case TMerge::Empty:
                        isEmpty = true;
                        return;  // the old array stays
                    case TMerge::Both:
                        continue;
                    case TMerge::Keep1:
                        break;
                    case TMerge::Take2:
                        kept->Assign(*incoming);
                        break;
                    case TMerge::TakeMin:
                        if (k2 < k1) kept->Assign(*incoming);
                        break;
                    case TMerge::TakeMax:
                    case TMerge::TakeMaxEqual:
                        if (k2 > k1) kept->Assign(*incoming);
                        if (outcome == TMerge::TakeMaxEqual) kept->Condition = scEqual;
                        break;
                }
                mergedAway = true;
            }
            if (!mergedAway) merged.AddCondition(*incoming);
        }
    }

    for (int32_t i = 0; merged.Count() >= 2 && i < merged.Count();) {
        TVexIndex& index = *tableData.FIndexManager->OpenIndex(merged[i]->IndexID);
        bool duplicate = false;
        for (int32_t j = 0; j < merged.Count() && !duplicate; ++j)
            duplicate = j != i && SameCondition(index, *merged[i], *merged[j]);
        if (duplicate)
            merged.Delete(i);
        else
            ++i;
    }

    for (auto& item : conditions.Items)
        if (!item->IsIndexCondition()) merged.Append(std::move(item));
    conditions.Items = std::move(merged.Items);
}

}  // namespace vex

namespace vex {

namespace {

// Everything of a run's two conditions the index's count reads: the index, each comparison,
// its columns and the key's bytes. Equal bytes give the same count at the same table state;
// unequal ones merely count again.
void AppendRunKey(std::vector<uint8_t>& key, const TVexScanSearchCondition& c) {
    const auto append = [&key](const void* p, size_t n) {
        const auto* bytes = static_cast<const uint8_t*>(p);
        key.insert(key.end(), bytes, bytes + n);
    };
    const int32_t fields[] = {c.IndexID, static_cast<int32_t>(c.Condition), c.KeyFieldCount,
                              c.PartialCompare ? 1 : 0, c.KeyRecordBufferSize};
    append(fields, sizeof fields);
    if (c.KeyRecordBuffer != nullptr && c.KeyRecordBufferSize > 0)
        append(c.KeyRecordBuffer, static_cast<size_t>(c.KeyRecordBufferSize));
}

// The kept counts of one cursor stay small: a view offers few runs.
constexpr size_t MaxRunCounts = 8;

// Forgets what counts holds unless it was learnt of this table data and session at the table's
// present state and record count. The table state moves with every change of a record (and
// every commit or rollback under readers), so the index holds the same entries while it and
// the record count stand.
void KeepCountsFresh(TVexTableData& tableData, int32_t sessionID, TVexRunCounts& counts) {
    const TVexBaseRecordManager& records = *tableData.FRecordManager;
    if (counts.Table == &tableData && counts.SessionID == sessionID &&
        counts.TableState == records.FTableState && counts.RecordCount == records.FRecordCount)
        return;
    counts.Counts.clear();
    counts.UniqueIndexes.clear();
    counts.Table = &tableData;
    counts.SessionID = sessionID;
    counts.TableState = records.FTableState;
    counts.RecordCount = records.FRecordCount;
}

int64_t RunRecordCount(TVexTableData& tableData, int32_t sessionID, TVexIndex& index,
                       TVexScanSearchCondition* a, TVexScanSearchCondition* b,
                       TVexRunCounts* counts) {
    TVexBaseRecordManager& records = *tableData.FRecordManager;
    if (counts == nullptr)
        return index.GetApproxRangeRecordCount(sessionID, records.FRecordCount, a, b);
    KeepCountsFresh(tableData, sessionID, *counts);
    std::vector<uint8_t> key;
    AppendRunKey(key, *a);
    AppendRunKey(key, *b);
    for (const auto& [kept, n] : counts->Counts)
        if (kept == key) return n;
    const int64_t n = index.GetApproxRangeRecordCount(sessionID, records.FRecordCount, a, b);
    if (counts->Counts.size() >= MaxRunCounts) counts->Counts.erase(counts->Counts.begin());
    counts->Counts.emplace_back(std::move(key), n);
    return n;
}

// IsUniqueOneColumnIndex, answered from counts when it was asked at the same table state (its
// answer looks the column's definition up by name).
bool IsUniqueOneColumnIndexKept(TVexTableData& tableData, int32_t sessionID, int32_t indexID,
                                TVexRunCounts* counts) {
    if (counts == nullptr) return IsUniqueOneColumnIndex(tableData, indexID);
    KeepCountsFresh(tableData, sessionID, *counts);
    for (const auto& [id, unique] : counts->UniqueIndexes)
        if (id == indexID) return unique;
    const bool unique = IsUniqueOneColumnIndex(tableData, indexID);
    if (counts->UniqueIndexes.size() >= MaxRunCounts)
        counts->UniqueIndexes.erase(counts->UniqueIndexes.begin());
    counts->UniqueIndexes.emplace_back(indexID, unique);
    return unique;
}

}  // namespace

double RunCost(TVexTableData& tableData, int32_t sessionID,
               TVexScanSearchConditionArray& conditions, int32_t first, int32_t last,
               const TVexFilterRecordEvent& filterRecord, int32_t indexID, TVexRunCounts* counts) {
    TVexScanSearchCondition* a = conditions[first];
    TVexScanSearchCondition* b = conditions[last];
    TVexIndex* index = tableData.FIndexManager->OpenIndex(a->IndexID);
    if (index == nullptr) throw EVexException(err::CostingIndexNil);
    const int64_t n = RunRecordCount(tableData, sessionID, *index, a, b, counts);
    const int32_t pageDataSize = PageDataSizeOf(tableData);
    double cost = Pages(static_cast<double>(n) * index->GetEntrySize(), pageDataSize);
    bool readRecords = static_cast<bool>(filterRecord) || (indexID != -1 && indexID != a->IndexID);
    if (!readRecords) {
        // What the run leaves of the expressions must still be checked on the records.
        const TVexExtractedConditionsGuard extracted(conditions, first, last == first ? -1 : last);
        readRecords =
            NeedsRecordCheck(conditions, first, TVexFilterRecordEvent(), last == first ? -1 : last);
    }
    if (readRecords)
        cost += Pages(
            static_cast<double>(n) * tableData.FFieldManager->FFieldDefs.GetDiskRecordBufferSize(),
            pageDataSize);
    return cost;
}

void ChooseScanConditions(TVexTableData& tableData, int32_t sessionID,
                          TVexScanSearchConditionArray& conditions, int32_t& endItem,
                          int32_t& startItem, const TVexFilterRecordEvent& filterRecord,
                          bool forward, const TVexPageItemID* currentRecordID, int32_t indexID,
                          TVexRunCounts* counts, bool* byCost) {
    startItem = endItem = -1;
    if (byCost != nullptr) *byCost = false;
    const int32_t count = conditions.Count();
    int32_t indexConditions = 0, onlyCondition = -1;
    for (int32_t i = 0; i < count; ++i) {
        const TVexScanSearchCondition& c = *conditions[i];
        if (!c.IsIndexCondition()) continue;
        if (c.Condition == scEqual &&
            IsUniqueOneColumnIndexKept(tableData, sessionID, c.IndexID, counts)) {
            startItem = i;
            return;
        }
        ++indexConditions;
        onlyCondition = i;
    }
    if (indexConditions == 1 && indexID != -1 && conditions[onlyCondition]->IndexID == indexID) {
        startItem = onlyCondition;
        return;
    }

    if (byCost != nullptr) *byCost = true;
    TVexBaseRecordManager& records = *tableData.FRecordManager;
    double best = static_cast<double>(records.FRecordCount);
    for (int32_t i = 0; i < count;) {
        if (!conditions[i]->IsIndexCondition()) {
            ++i;
            continue;
        }
        int32_t last = i;
        if (i + 1 < count && conditions[i + 1]->IsIndexCondition() &&
            conditions[i + 1]->IndexID == conditions[i]->IndexID)
            last = i + 1;
        const double cost =
            RunCost(tableData, sessionID, conditions, i, last, filterRecord, indexID, counts);
        if (cost < best) {
            best = cost;
            startItem = i;
            endItem = last == i ? -1 : last;
        }
        i = last + 1;
    }
    if (startItem == -1) return;
    const int32_t pageDataSize = PageDataSizeOf(tableData);
    if (pageDataSize > 0) {
        // A search from an end reads the whole table; else what lies ahead of the record.
        const double count = static_cast<double>(records.FRecordCount);
        double rest = count;
        if (currentRecordID != nullptr) {
            const double recNo = static_cast<double>(
                std::max<int64_t>(records.GetApproximateRecNo(sessionID, *currentRecordID), 0));
            rest = forward ? count - recNo : recNo;
        }
        const double tableCost =
            indexID == -1
                ? Pages(rest * tableData.FFieldManager->FFieldDefs.GetDiskRecordBufferSize(),
                        pageDataSize)
                : rest;
        if (tableCost < best) {
            startItem = endItem = -1;
            return;
        }
    }
    if (endItem == -1) return;
    TVexIndex* index = tableData.FIndexManager->OpenIndex(conditions[startItem]->IndexID);
    if (index == nullptr) throw EVexException(err::OrderingIndexNil);
    const int32_t c = index->CompareConditions(conditions[startItem], conditions[endItem]);
    // Forward the lower bound comes first, backward the upper one.
    if (forward ? c > 0 : c < 0) std::swap(startItem, endItem);
}

}  // namespace vex

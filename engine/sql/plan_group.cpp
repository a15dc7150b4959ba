// The grouping and TOP operators. The grouping reads its input once in the input's own order and
// keeps each group's aggregate states apart; a row of the group is current while its row is
// copied, so columns that are not aggregates read the group's values there.
#include "engine/sql/plan_group.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>

#include "engine/components/table.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"
#include "engine/storage/table/cursor.h"

namespace vex::sql {

TVexAOGroupBy::TVexAOGroupBy(std::unique_ptr<TVexAOBase> child,
                             const std::vector<TVexSelectListItem>& fieldList,
                             const std::vector<TVexSelectListItem>& fieldRefs)
    : TVexAOBase(std::move(child), nullptr, "", "") {
    FIsMaterialized = false;
    FIsAOGroupBy = true;
    FAllFields = fieldList.empty();
    for (int32_t i = 0; i < FLeftAO->FieldCount(); ++i) {
        AddFieldLinkFromChild(i, false);
        FFieldLinks.back().IsHidden = true;
    }
    for (size_t i = 0; i < fieldList.size(); ++i) {
        const TVexSelectListItem& item = fieldList[i];
        std::vector<int32_t> found;
        int32_t n = FieldExists(item.FieldName, item.TableName, true, found, false, false);
        if (n == 0 && item.TableName.empty()) {
            // A select-list alias of a column (never of an aggregate).
            for (const auto& ref : fieldRefs) {
                if (!SameText(ref.Pseudonym, item.FieldName)) continue;
                if (!(ref.ValueExpr && ref.ValueExpr->IsAggregated()) && !ref.FieldName.empty())
                    n = FieldExists(ref.FieldName, ref.TableName, true, found, false, false);
                break;
            }
        }
        if (n == 0)
            throw EVexException(err::InvalidGroupByField, item.TableName, item.FieldName,
                                static_cast<int32_t>(i), n);
        // A name that two inputs share is the first of them.
        FFields.push_back(found.front());
        GroupByFields += (GroupByFields.empty() ? "" : ";") + FFieldLinks[found.front()].FieldName;
    }
}

void TVexAOGroupBy::CheckPlainColumns(const std::vector<TVexSelectListItem>& fieldRefs) {
    auto grouped = [&](int32_t no) {
        return std::find(FFields.begin(), FFields.end(), no) != FFields.end();
    };
    if (fieldRefs.empty()) {
        // "*": every column is in the result, so every column must be grouped.
        for (int32_t i = 0; i < FieldCount(); ++i)
            if (!grouped(i))
                throw EVexException(err::FieldNotGrouped, FTableName, GetFieldName(i, false), i,
                                    FFieldLinks[i].FieldName);
        return;
    }
    for (const auto& item : fieldRefs) {
        if (item.IsExpression) continue;
        const std::string name = item.AllFields ? "*" : item.FieldName;
        std::vector<int32_t> found;
        if (FieldExists(name, item.TableName, false, found, false, false) == 0)
            throw EVexException(err::GroupedFieldNotFound, name, item.TableName);
        if (!item.AllFields) found.resize(1);
        for (int32_t no : found)
            if (!grouped(no))
                throw EVexException(err::FieldNotGrouped, item.TableName,
                                    item.AllFields ? GetFieldName(no, false) : name, no,
                                    FFieldLinks[no].FieldName);
    }
}

void TVexAOGroupBy::SetResultFields(std::vector<TVexSelectListItem>& fieldRefs, bool bDistinct) {
    CheckPlainColumns(fieldRefs);
    TVexAOBase::SetResultFields(fieldRefs, bDistinct);
    for (int32_t no : FResultFieldsOrder) {
        TVexFieldLink& l = FFieldLinks[no];
        if (l.IsExpression && l.Expr && !l.Expr->CanBeUsedInGroupBy(GroupByFields))
            throw EVexException(err::ExpressionNotGrouped, l.FieldName, l.DisplayName);
    }
}

void TVexAOGroupBy::InitAggregates() {
    if (FFilterExpr) FFilterExpr->Init();
    for (TVexFieldLink& l : FFieldLinks)
        if (l.IsAggregate && l.Expr) l.Expr->Init();
}

void TVexAOGroupBy::AccumulateRow() {
    if (FFilterExpr) FFilterExpr->Accumulate();
    for (TVexFieldLink& l : FFieldLinks)
        if (l.IsAggregate && l.Expr) l.Expr->Accumulate();
}

bool TVexAOGroupBy::CountAllOnly() {
    if (FFilterExpr) return false;
    bool any = false;
    for (TVexFieldLink& l : FFieldLinks) {
        if (!l.IsAggregate || !l.Expr) continue;
        if (!l.Expr->IsAggregatedCountAll()) return false;
        any = true;
    }
    return any;
}

void TVexAOGroupBy::FindAggregateNodes() {
    FAggregates.clear();
    std::vector<TVexExprNode*> pending;
    if (FFilterExpr && FFilterExpr->Root()) pending.push_back(FFilterExpr->Root());
    for (TVexFieldLink& l : FFieldLinks)
        if (l.IsAggregate && l.Expr && l.Expr->Root()) pending.push_back(l.Expr->Root());
    while (!pending.empty()) {
        TVexExprNode* n = pending.back();
        pending.pop_back();
        if (auto* a = dynamic_cast<TVexExprNodeAggregated*>(n)) FAggregates.push_back(a);
        for (auto& c : n->Children)
            if (c) pending.push_back(c.get());
    }
}

void TVexAOGroupBy::LoadGroup(size_t group) {
    for (size_t i = 0; i < FAggregates.size(); ++i)
        FAggregates[i]->LoadState(FGroups[group].States[i]);
}

void TVexAOGroupBy::SaveGroup(size_t group) {
    for (size_t i = 0; i < FAggregates.size(); ++i)
        FAggregates[i]->SaveState(FGroups[group].States[i]);
}

namespace {

// One key per combination of grouping values: equal values (two NULLs too) give equal keys.
void AppendKey(std::string& key, const TVexVariant& v) {
    if (v.IsNull()) {
        key += '\0';
        return;
    }
    key += '\1';
    key += static_cast<char>(v.DataType());
    if (v.DataType() == bftDouble && v.AsDouble() == 0) {
        key.append(sizeof(double), '\0');  // -0 and 0 are one value
        return;
    }
    const auto* data = static_cast<const char*>(v.pData());
    auto size = static_cast<uint32_t>(v.DataSize());
    // Text ends at its terminator: what the buffer holds after it is no part of the value.
    if (v.IsWideStringDataType()) {
        uint32_t n = 0;
        while (n + 1 < size && (data[n] != 0 || data[n + 1] != 0)) n += 2;
        size = n;
    } else if (v.IsStringDataType()) {
        size = static_cast<uint32_t>(strnlen(data, size));
    }
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(data, size);
}

}  // namespace

namespace {

// What a group takes of the budget, roughly: its key, values, row mark and states, and its
// places in the hash table (two slots and a hash).
int64_t GroupBytes(const std::string& key, size_t values, size_t bookmark, size_t states) {
    return static_cast<int64_t>(key.capacity() + 160 + values * 96 + bookmark + 32 +
                                states * sizeof(TVexAggregateState));
}

}  // namespace

void TVexAOGroupBy::ClearGroups() {
    FGroups.clear();
    FGroupOrder.clear();
    FMemory.ReleaseAll();
}

bool TVexAOGroupBy::ReadGroups(bool bounded) {
    // One pass over the input in its own order; the aggregates of each group are kept apart
    // and swapped in while its rows are read. Memory grows with the groups, not the rows.
    ClearGroups();
    TVexTable& input = *FLeftAO->ResultDataset();
    // An open-addressing table of the groups' keys: a lookup mostly touches one slot and the
    // group's key, which matters once the groups outgrow the caches.
    struct Slot {
        uint32_t Hash = 0;
        uint32_t Group = 0;  // the group's number + 1; 0: free
    };
    std::vector<Slot> slots(1024);
    std::vector<uint32_t> hashes;
    auto place = [&](uint32_t hash, uint32_t group) {
        const size_t mask = slots.size() - 1;
        size_t i = hash & mask;
        while (slots[i].Group != 0) i = (i + 1) & mask;
        slots[i] = {hash, group + 1};
    };
    std::string key;
    size_t loaded = SIZE_MAX;
    for (FLeftAO->First(); !FLeftAO->GetEof(); FLeftAO->Next()) {
        key.clear();
        for (int32_t no : FFields) {
            GetFieldValue(FCurrent, no, true, true);
            AppendKey(key, FCurrent);
        }
        const uint64_t h = std::hash<std::string>{}(key);
        const auto hash = static_cast<uint32_t>(h ^ (h >> 32));
        size_t group = SIZE_MAX;
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask; slots[i].Group != 0; i = (i + 1) & mask)
            if (slots[i].Hash == hash && FGroups[slots[i].Group - 1].Key == key) {
                group = slots[i].Group - 1;
                break;
            }
        if (group != SIZE_MAX && group == loaded) {
            AccumulateRow();
            continue;
        }
        if (loaded != SIZE_MAX) SaveGroup(loaded);
        if (group == SIZE_MAX) {
            group = FGroups.size();
            Group g;
            g.Key = key;
            for (int32_t no : FFields) {
                g.Values.push_back(std::make_unique<TVexVariant>(bftUnknown));
                GetFieldValue(*g.Values.back(), no, true, true);
            }
            if (FPositionRows) g.Bookmark = input.GetBookmark();
            g.States.resize(FAggregates.size());
            const int64_t bytes =
                GroupBytes(g.Key, g.Values.size(), g.Bookmark.size(), g.States.size());
            if (!FMemory.Reserve(bytes, false) && bounded) return false;
            FGroups.push_back(std::move(g));
            hashes.push_back(hash);
            if (FGroups.size() * 2 > slots.size()) {
                slots.assign(slots.size() * 2, Slot{});
                for (size_t k = 0; k < FGroups.size(); ++k)
                    place(hashes[k], static_cast<uint32_t>(k));
            } else {
                place(hash, static_cast<uint32_t>(group));
            }
            InitAggregates();
        } else {
            LoadGroup(group);
        }
        loaded = group;
        AccumulateRow();
    }
    if (loaded != SIZE_MAX) SaveGroup(loaded);
    SortGroups();
    return true;
}

void TVexAOGroupBy::SortGroups() {
    // Groups come out ascending by their grouping values, NULL first, letter case counting.
    FGroupOrder.resize(FGroups.size());
    for (size_t i = 0; i < FGroupOrder.size(); ++i) FGroupOrder[i] = i;
    // A run of a sorted input mostly holds one group: nothing to order, nor a sort's buffer.
    if (FGroupOrder.size() < 2) return;
    std::stable_sort(FGroupOrder.begin(), FGroupOrder.end(), [&](size_t a, size_t b) {
        for (size_t k = 0; k < FFields.size(); ++k) {
            const TVexCompareResult c =
                FGroups[a].Values[k]->Compare(*FGroups[b].Values[k], false, false, false);
            if (c != cmprEqual) return c == cmprLower;
        }
        return false;
    });
}

bool TVexAOGroupBy::SortInput() {
    TVexTable& input = *FLeftAO->ResultDataset();
    // An order or a DISTINCT the input's table is read in already stays as it is.
    if (input.Handle() == nullptr || input.Handle()->View.FDistinctFieldCount > 0 ||
        !input.IndexName().empty() || !input.IndexFieldNames().empty())
        return false;
    TVexStrings fields, ascDesc, caseIns;
    for (int32_t no : FFields) {
        fields.push_back(FLeftAO->GetFieldName(FFieldLinks[no].FieldNo, true));
        ascDesc.emplace_back("ASC");
        caseIns.emplace_back("CASE");
    }
    try {
        bool created = false;
        input.SetIndexName(input.FindOrCreateIndex(fields, ascDesc, caseIns, created));
    } catch (const EVexException&) {
        return false;  // a column no index can hold: the groups stay in memory
    }
    return true;
}

void TVexAOGroupBy::ReadRun() {
    // The sorted input brings a group's rows together: a run of equal grouping values is
    // finished at the first greater row. Values that compare equal while their keys differ
    // make groups of their own within the run.
    ClearGroups();
    if (FInputDone) return;
    TVexTable& input = *FLeftAO->ResultDataset();
    if (FPositionRows && !FResume.empty()) input.GotoBookmark(FResume);
    std::string key;
    size_t loaded = SIZE_MAX;
    for (; !FLeftAO->GetEof(); FLeftAO->Next()) {
        key.clear();
        for (int32_t no : FFields) {
            GetFieldValue(FCurrent, no, true, true);
            AppendKey(key, FCurrent);
        }
        size_t group = SIZE_MAX;
        for (size_t g = 0; g < FGroups.size(); ++g)
            if (FGroups[g].Key == key) {
                group = g;
                break;
            }
        if (group == SIZE_MAX && !FGroups.empty()) {
            bool greater = false;
            for (size_t k = 0; k < FFields.size(); ++k) {
                GetFieldValue(FCurrent, FFields[k], true, true);
                const TVexCompareResult c =
                    FCurrent.Compare(*FGroups.front().Values[k], false, false, false);
                if (c != cmprEqual) {
                    greater = c == cmprGreater;
                    break;
                }
            }
            if (greater) {
                if (FPositionRows) FResume = input.GetBookmark();
                if (loaded != SIZE_MAX) SaveGroup(loaded);
                SortGroups();
                return;
            }
        }
        if (group == SIZE_MAX || group != loaded) {
            if (loaded != SIZE_MAX) SaveGroup(loaded);
            if (group == SIZE_MAX) {
                group = FGroups.size();
                Group g;
                g.Key = key;
                for (int32_t no : FFields) {
                    g.Values.push_back(std::make_unique<TVexVariant>(bftUnknown));
                    GetFieldValue(*g.Values.back(), no, true, true);
                }
                if (FPositionRows) g.Bookmark = input.GetBookmark();
                g.States.resize(FAggregates.size());
                FGroups.push_back(std::move(g));
                InitAggregates();
            } else {
                LoadGroup(group);
            }
            loaded = group;
        }
        AccumulateRow();
    }
    FInputDone = true;
    if (loaded != SIZE_MAX) SaveGroup(loaded);
    SortGroups();
}

bool TVexAOGroupBy::ReadsInputRow() {
    std::vector<std::pair<TVexExprNode*, bool>> pending;  // node, inside an aggregate
    if (FFilterExpr && FFilterExpr->Root()) pending.emplace_back(FFilterExpr->Root(), false);
    for (TVexFieldLink& l : FFieldLinks) {
        if (l.IsHidden) continue;
        if (l.IsExpression && l.Expr && l.Expr->Root())
            pending.emplace_back(l.Expr->Root(), false);
        else if (!l.IsExpression && GroupValueNo(static_cast<int32_t>(&l - FFieldLinks.data())) < 0)
            return true;
    }
    while (!pending.empty()) {
        auto [n, inAggregate] = pending.back();
        pending.pop_back();
        if (!inAggregate)
            if (auto* f = dynamic_cast<TVexExprNodeField*>(n))
                if (f->LRecordBuffer != nullptr || f->LCursor != nullptr ||
                    (f->LAO == this && GroupValueNo(f->FFieldNo) < 0))
                    return true;
        const bool below = inAggregate || dynamic_cast<TVexExprNodeAggregated*>(n) != nullptr;
        for (auto& c : n->Children)
            if (c) pending.emplace_back(c.get(), below);
    }
    return false;
}

int32_t TVexAOGroupBy::GroupValueNo(int32_t fieldNo) const {
    for (size_t k = 0; k < FFields.size(); ++k)
        if (FFields[k] == fieldNo) return static_cast<int32_t>(k);
    return -1;
}

void TVexAOGroupBy::GetFieldValue(int32_t columnNo, TVexVariant& value) {
    const int32_t k = FCopying ? GroupValueNo(columnNo) : -1;
    if (k < 0) {
        TVexAOBase::GetFieldValue(value, columnNo, true, true);
        return;
    }
    value.Assign(*FGroups[FGroupOrder[FGroupNo]].Values[static_cast<size_t>(k)], true);
}

void TVexAOGroupBy::CopyFieldValue(int32_t srcFieldNo, int32_t destFieldNo) {
    const int32_t k = FCopying ? GroupValueNo(srcFieldNo) : -1;
    if (k < 0) {
        TVexAOBase::CopyFieldValue(srcFieldNo, destFieldNo);
        return;
    }
    ResultDataset()->SetFieldValue(*FGroups[FGroupOrder[FGroupNo]].Values[static_cast<size_t>(k)],
                                   destFieldNo, false);
}

void TVexAOGroupBy::ShowGroup() {
    const size_t group = FGroupOrder[FGroupNo];
    LoadGroup(group);
    // A row of the group is current only where the copy reads one.
    if (FPositionRows) FLeftAO->ResultDataset()->GotoBookmark(FGroups[group].Bookmark);
}

void TVexAOGroupBy::InternalFirst() {
    FEOF = false;
    FCopying = false;
    FFirstTimeCalled = true;
    if (FAllFields) {
        FLeftAO->First();
        InternalNext();
        return;
    }
    FPositionRows = ReadsInputRow();
    FindAggregateNodes();
    FSorted = false;
    FInputDone = false;
    FResume.clear();
    if (!ReadGroups(true)) {
        // Too many groups for the statement's memory: they are read run by run from the input
        // sorted by its grouping values, whose table spills to files.
        ClearGroups();
        if (SortInput()) {
            FSorted = true;
            FLeftAO->First();
            ReadRun();
        } else {
            ReadGroups(false);
        }
    }
    FGroupNo = 0;
    FEOF = FGroupOrder.empty();
    if (FEOF) return;
    FCopying = true;
    ShowGroup();
}

void TVexAOGroupBy::InternalNext() {
    if (FAllFields) {
        if (!FFirstTimeCalled) {
            FEOF = true;
            return;
        }
        FFirstTimeCalled = false;
        if (CountAllOnly()) {
            // COUNT(*) alone reads no row.
            const auto count =
                static_cast<int32_t>(std::min<int64_t>(FLeftAO->GetRecordCount(), INT32_MAX));
            for (TVexFieldLink& l : FFieldLinks)
                if (l.IsAggregate && l.Expr) l.Expr->SetCountAll(count);
            return;
        }
        InitAggregates();
        for (; !FLeftAO->GetEof(); FLeftAO->Next()) AccumulateRow();
        FLeftAO->First();
        return;
    }
    if (FEOF) return;
    // A group's state is not needed once its row is out: the next group's is loaded over it.
    if (++FGroupNo >= FGroupOrder.size() && FSorted) {
        ReadRun();
        FGroupNo = 0;
    }
    if (FGroupNo >= FGroupOrder.size()) {
        FEOF = true;
        FCopying = false;
        ClearGroups();
        return;
    }
    ShowGroup();
}

// ---------------------------------------------------------------------------------------------

TVexAOSQLTopRowCount::TVexAOSQLTopRowCount(std::unique_ptr<TVexAOBase> child)
    : TVexAOBase(std::move(child), nullptr, "", "") {
    FIsMaterialized = false;
    AddVisibleFieldLinksFromChild();
}

void TVexAOSQLTopRowCount::SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) {
    TVexAOBase::SetTopRowCount(firstRowNo, topRowCount);
    PassRowLimitToInput(FFirstRowNo, FTopRowCount);
}

}  // namespace vex::sql

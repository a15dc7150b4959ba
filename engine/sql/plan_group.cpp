// The grouping and TOP operators. The grouping reads its input sorted by the grouping columns
// and closes a group on its last row, so that the row copy reads the group's values there.
#include "engine/sql/plan_group.h"

#include <algorithm>

#include "engine/components/table.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"

namespace vex::sql {

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && Upper(a) == Upper(b);
}

}  // namespace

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
                if (!SameName(ref.Pseudonym, item.FieldName)) continue;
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
    for (size_t k = 0; k < FFields.size(); ++k)
        FGroupValues.push_back(std::make_unique<TVexVariant>(bftUnknown));
    if (!FAllFields) FLeftAO->SetIndex(GroupByFields, "", "");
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

void TVexAOGroupBy::RememberGroup() {
    for (size_t k = 0; k < FFields.size(); ++k)
        GetFieldValue(*FGroupValues[k], FFields[k], true, true);
}

bool TVexAOGroupBy::SameGroup() {
    // Two NULLs are one group; the input's order is case-sensitive, and so is this.
    for (size_t k = 0; k < FFields.size(); ++k) {
        GetFieldValue(FCurrent, FFields[k], true, true);
        if (FGroupValues[k]->Compare(FCurrent, false, false, false) != cmprEqual) return false;
    }
    return true;
}

void TVexAOGroupBy::InternalFirst() {
    FEOF = false;
    FLeftAO->First();
    if (!FAllFields) FEOF = FLeftAO->GetEof();
    FFirstTimeCalled = true;
    InternalNext();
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
    if (FFirstTimeCalled) {
        FFirstTimeCalled = false;
        if (FEOF) return;
    } else {
        FLeftAO->Next();
        if (FLeftAO->GetEof()) {
            FEOF = true;
            return;
        }
    }
    InitAggregates();
    RememberGroup();
    for (;;) {
        AccumulateRow();
        FLeftAO->Next();
        // Past its end the input stays on its last row: the last group's.
        if (FLeftAO->GetEof()) return;
        if (!SameGroup()) {
            // Back to the group's last row, where the group's row is copied.
            FLeftAO->ResultDataset()->Prior();
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------

TVexAOSQLTopRowCount::TVexAOSQLTopRowCount(std::unique_ptr<TVexAOBase> child)
    : TVexAOBase(std::move(child), nullptr, "", "") {
    FIsMaterialized = false;
    if (FLeftAO->FHasSetResultFields) {
        for (int32_t no : FLeftAO->FResultFieldsOrder) AddFieldLinkFromChild(no, true);
    } else {
        for (int32_t i = 0; i < FLeftAO->FieldCount(); ++i) AddFieldLinkFromChild(i, true);
    }
}

void TVexAOSQLTopRowCount::SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) {
    TVexAOBase::SetTopRowCount(firstRowNo, topRowCount);
    PassRowLimitToInput(firstRowNo, topRowCount);
}

}  // namespace vex::sql

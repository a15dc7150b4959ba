// The plan operator base: column resolution, result tables, row copies, order and locks.
#include "engine/sql/plan_base.h"

#include <algorithm>
#include <cstring>

#include "engine/components/table.h"
#include "engine/foundation/core/containers.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"
#include "engine/storage/catalog/table_locks_file.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/record_buffer.h"

namespace vex::sql {

namespace {

// Splits at ";", trims spaces and tabs, drops empty pieces and upper-cases the rest, so that the
// lists made here can be compared with plain ==. " Name ;;age" gives NAME and AGE.
TVexStrings SplitNames(const std::string& text) {
    TVexStrings names;
    size_t start = 0;
    // The <= allows one last pass with start at the end of the text. That piece is empty and
    // dropped, and start then becomes size + 1, which ends the loop; an empty text takes the same
    // way to an empty list.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(start, end - start);
        const size_t b = name.find_first_not_of(" \t");
        const size_t e = name.find_last_not_of(" \t");
        // A blank piece has no first character, and substr would throw on npos, so it becomes an
        // empty name by its own branch.
        name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
        if (!name.empty()) names.push_back(AsciiUpperCase(name));
        start = end + 1;
    }
    return names;
}

std::string Join(const TVexStrings& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ";") + n;
    return s;
}

}  // namespace

// Fills three parallel lists: entry i of the direction and case lists belongs to fieldsList[i].
// "a;b" with descFields "B" and no caseInsFields gives A, B with ASC, DESC and CASE, CASE. A name
// in descFields or caseInsFields that is no index field has no effect.
void SortSpecsToLists(const std::string& indexFieldNames, const std::string& descFields,
                      const std::string& caseInsFields, TVexStrings& caseInsList,
                      TVexStrings& ascDescList, TVexStrings& fieldsList) {
    fieldsList = SplitNames(indexFieldNames);
    const TVexStrings desc = SplitNames(descFields), caseIns = SplitNames(caseInsFields);
    ascDescList.clear();
    caseInsList.clear();
    for (const auto& f : fieldsList) {
        ascDescList.push_back(std::find(desc.begin(), desc.end(), f) != desc.end() ? "DESC"
                                                                                   : "ASC");
        caseInsList.push_back(
            std::find(caseIns.begin(), caseIns.end(), f) != caseIns.end() ? "NO_CASE" : "CASE");
    }
}

// The way back from the parallel lists to three ";" texts. Where a direction or case list is
// shorter than fieldsList, the remaining fields count as ascending and case-sensitive.
void ListsToSortSpecs(std::string& indexFieldNames, std::string& descFields,
                      std::string& caseInsFields, const TVexStrings& caseInsList,
                      const TVexStrings& ascDescList, const TVexStrings& fieldsList) {
    TVexStrings desc, caseIns;
    for (size_t i = 0; i < fieldsList.size(); ++i) {
        if (i < ascDescList.size() && ascDescList[i] == "DESC") desc.push_back(fieldsList[i]);
        if (i < caseInsList.size() && caseInsList[i] == "NO_CASE") caseIns.push_back(fieldsList[i]);
    }
    indexFieldNames = Join(fieldsList);
    descFields = Join(desc);
    caseInsFields = Join(caseIns);
}

// ---------------------------------------------------------------------------------------------

TVexAOBase::TVexAOBase(std::unique_ptr<TVexAOBase> leftAO, std::unique_ptr<TVexAOBase> rightAO,
                       const std::string& tableName, const std::string& tableAlias)
    : FTableName(tableName),
      FTableAlias(tableAlias),
      FLeftAO(std::move(leftAO)),
      FRightAO(std::move(rightAO)) {
    // The result table works in the children's session. When both children have a result table,
    // the right one's session name is set last and stays.
    FResultDataset = std::make_unique<TVexTable>();
    if (FLeftAO && FLeftAO->FResultDataset)
        FResultDataset->SetSessionName(FLeftAO->FResultDataset->SessionName());
    if (FRightAO && FRightAO->FResultDataset)
        FResultDataset->SetSessionName(FRightAO->FResultDataset->SessionName());
    // A ban on temporary files in either input holds for this operator too, and so moves up the
    // whole plan as it is built from the leaves.
    FDisableTempFiles =
        (FLeftAO && FLeftAO->FDisableTempFiles) || (FRightAO && FRightAO->FDisableTempFiles);
}

// The lock is released before Close, while the handle still exists, and only a result made as a
// temporary table is deleted. The expressions of the links go before the children and the result
// table, which they may have been bound to.
TVexAOBase::~TVexAOBase() {
    try {
        if (FResultDataset) {
            if (FIsLocked && FResultDataset->Active() && FResultDataset->Handle() != nullptr)
                FResultDataset->Handle()->UnlockTable(ltS, true);
            FResultDataset->Close();
            if (FTemporaryResult) FResultDataset->DeleteTable();
        }
    } catch (const std::exception&) {
        // A destructor cannot report; the temporary store drops the table with the process.
    }
    for (auto& l : FFieldLinks) l.Expr.reset();
    FLeftAO.reset();
    FRightAO.reset();
    FResultDataset.reset();
}

// --- rows ---

int64_t TVexAOBase::InternalGetRecordCount() {
    // GetRecordCount comes here only while the operator is not materialized, and this version then
    // answers 0.
    return FIsMaterialized && FResultDataset ? FResultDataset->RecordCount() : 0;
}

// First, Next and GetEof switch together on FIsMaterialized. CopyResultRows relies on it: the flag
// is still false while it fills the result table, so its loop walks the operator's input and not
// the table being written.
void TVexAOBase::First() {
    if (FIsMaterialized)
        FResultDataset->First();
    else
        InternalFirst();
}

void TVexAOBase::Next() {
    if (FIsMaterialized)
        FResultDataset->Next();
    else
        InternalNext();
}

bool TVexAOBase::GetEof() {
    return FIsMaterialized ? FResultDataset->Eof() : InternalGetEof();
}

int64_t TVexAOBase::GetRecordCount() {
    return FIsMaterialized ? FResultDataset->RecordCount() : InternalGetRecordCount();
}

// --- columns ---

void TVexAOBase::CheckFieldNo(int32_t fieldNo, const TVexError& error) const {
    // The caller passes the error to raise, so one range test serves the name, type, size,
    // precision and value getters. Valid numbers run from 0 to FieldCount() - 1.
    if (fieldNo < 0 || fieldNo >= FieldCount()) throw EVexException(error, fieldNo, FieldCount());
}

// Either name of a link counts, and the links are tried in order, so a display name on an early
// column wins over a field name on a later one. fieldNo is left unchanged when nothing matches.
bool TVexAOBase::FindFieldInFieldLinks(const std::string& fieldName, int32_t& fieldNo) const {
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (SameText(FFieldLinks[i].FieldName, fieldName) ||
            SameText(FFieldLinks[i].DisplayName, fieldName)) {
            fieldNo = i;
            return true;
        }
    return false;
}

// With applyOrderBy false the name is followed down through the child operators; otherwise it is
// decided at this level. A link onto a dataset other than this operator's result gives that
// dataset's field name, and what remains gives the link's own name.
std::string TVexAOBase::GetFieldName(int32_t fieldNo, bool applyOrderBy) {
    CheckFieldNo(fieldNo, err::InvalidFieldNoName);
    const TVexFieldLink& l = FFieldLinks[fieldNo];
    // Expression links carry this operator itself as their AO. Following such a link would call
    // back into the same object, hence the test against this.
    if (!applyOrderBy && l.AO != nullptr && l.AO != this)
        return static_cast<TVexAOBase*>(l.AO)->GetFieldName(l.FieldNo, false);
    if (l.Dataset != nullptr && l.Dataset != FResultDataset.get())
        return l.Dataset->FieldDefs()[l.FieldNo]->Name();
    return l.FieldName;
}

std::string TVexAOBase::GetFieldNameByColumnNo(int32_t columnNo) {
    CheckFieldNo(columnNo, err::InvalidFieldNoName);
    return FFieldLinks[columnNo].FieldName;
}

// The number counts from 0 here, while the error reports it from 1: an ORDER BY 5 over three
// columns arrives as 4, fails the range test and is reported as 5.
std::string TVexAOBase::GetFieldNameByVisibleNumber(int32_t visibleFieldNo) const {
    if (visibleFieldNo < 0 || visibleFieldNo >= static_cast<int32_t>(FResultFieldsOrder.size()))
        throw EVexException(err::InvalidOrderByNumber, visibleFieldNo + 1);
    return FFieldLinks[FResultFieldsOrder[visibleFieldNo]].DisplayName;
}

// Without a result order the visible number already is the column number. With one, a number
// outside the list leaves as the exception of at(), not as an EVexException.
int32_t TVexAOBase::GetFieldNoByVisibleNumber(int32_t visibleFieldNo) const {
    return FResultFieldsOrder.empty() ? visibleFieldNo : FResultFieldsOrder.at(visibleFieldNo);
}

TVexAdvancedFieldType TVexAOBase::GetFieldType(int32_t columnNo) {
    CheckFieldNo(columnNo, err::InvalidFieldNoType);
    return FFieldLinks[columnNo].FieldType;
}

int32_t TVexAOBase::GetFieldSize(int32_t columnNo) {
    CheckFieldNo(columnNo, err::InvalidFieldNoSize);
    return FFieldLinks[columnNo].FieldSize;
}

int32_t TVexAOBase::GetFieldPrecision(int32_t columnNo) {
    CheckFieldNo(columnNo, err::InvalidFieldNoPrecision);
    return FFieldLinks[columnNo].FieldPrecision;
}

// Resolves one column of the current row: an expression is evaluated, a link to a child is passed
// down, and a link to a dataset is read there. The value is set to NULL first, so each early
// return below without a value means NULL.
void TVexAOBase::GetFieldValue(TVexVariant& value, int32_t fieldNo, bool, bool accessToHidden) {
    CheckFieldNo(fieldNo, err::InvalidFieldNoValue);
    value.SetNull(bftUnknown);
    TVexFieldLink& l = FFieldLinks[fieldNo];
    // Expression links pass this test because SetResultFields gives them this operator as their
    // AO.
    if (l.AO == nullptr && l.Dataset == nullptr)
        throw EVexException(err::InvalidFieldLink, FTableName, fieldNo);
    if (l.IsHidden && !accessToHidden)
        throw EVexException(err::HiddenFieldRead, FTableName, l.FieldName, l.DisplayName, fieldNo);
    // Expressions must be handled before the AO branch: their AO is this operator, so that branch
    // would ask the same object again instead of evaluating.
    if (l.IsExpression) {
        TVexVariant* v = l.Expr->GetValue(true);
        if (v == nullptr)
            value.Clear(bftUnknown);
        else
            value.Assign(*v, true);
        return;
    }
    if (l.AO != nullptr) {
        // While a side is flagged as null, its columns read as NULL and the child is not asked,
        // whatever row it stands on.
        if ((FLeftAONull && l.AO == FLeftAO.get()) || (FRightAONull && l.AO == FRightAO.get()))
            return;
        // The child is read with access to hidden columns, since a column hidden in the child may
        // still feed one that is visible here.
        static_cast<TVexAOBase*>(l.AO)->GetFieldValue(value, l.FieldNo, true, true);
        return;
    }
    // Bof and Eof together mean a dataset without rows, so there is no record to read and the
    // value stays NULL.
    if (l.Dataset->Bof() && l.Dataset->Eof()) return;
    l.Dataset->GetFieldValue(value, l.FieldNo, DirectAccess());
}

// Follows a column link by link to the dataset field that stores it: column 2 here may lead to
// column 5 of a child and from there to field 3 of a table, which is the answer. The two output
// arguments are written only when the result is true.
bool TVexAOBase::GetFieldDatasetAndFieldNo(TVexDataSet*& dataset, int32_t& fieldNo) {
    TVexAOBase* ao = this;
    int32_t no = fieldNo;
    for (;;) {
        const TVexFieldLink& l = ao->FFieldLinks.at(no);
        if (l.IsExpression) return false;
        if (l.Dataset != nullptr) {
            dataset = l.Dataset;
            fieldNo = l.FieldNo;
            return true;
        }
        if (l.AO == nullptr) return false;
        // A side flagged as null has no stored value for this row. The false sends CopyFieldValue
        // to GetFieldValue, which delivers the NULL.
        if ((ao->FLeftAONull && l.AO == ao->FLeftAO.get()) ||
            (ao->FRightAONull && l.AO == ao->FRightAO.get()))
            return false;
        no = l.FieldNo;
        ao = static_cast<TVexAOBase*>(l.AO);
    }
}

// Tries the cheapest way first: CopyStoredValue moves raw bytes, the dataset's own CopyFieldValue
// comes next, and a variant carries what has no stored source, such as expressions, null sides and
// empty datasets. Hidden columns take the variant way too.
void TVexAOBase::CopyFieldValue(int32_t srcFieldNo, int32_t destFieldNo) {
    const TVexFieldLink& l = FFieldLinks.at(srcFieldNo);
    TVexDataSet* source = nullptr;
    int32_t sourceNo = srcFieldNo;
    if (!l.IsHidden && !l.IsExpression && GetFieldDatasetAndFieldNo(source, sourceNo) &&
        !(source->Bof() && source->Eof())) {
        if (!CopyStoredValue(*source, sourceNo, destFieldNo))
            source->CopyFieldValue(sourceNo, DirectAccess(), destFieldNo, FResultDataset.get());
        return;
    }
    // A value of its own per result column: its block fits the column's next value again.
    if (destFieldNo >= 0 && static_cast<size_t>(destFieldNo) >= FCopyValues.size())
        FCopyValues.resize(static_cast<size_t>(destFieldNo) + 1);
    auto& slot = destFieldNo >= 0 ? FCopyValues[static_cast<size_t>(destFieldNo)] : FCopyValue;
    if (slot == nullptr) slot = std::make_unique<TVexVariant>(bftUnknown);
    TVexVariant& value = *slot;
    GetFieldValue(value, srcFieldNo, true, true);
    FResultDataset->SetFieldValue(value, destFieldNo, false);
    value.SetNull(bftUnknown);
}

// The bytes the cursor's own copy would move, without finding the two fields again per row.
bool TVexAOBase::CopyStoredValue(TVexDataSet& source, int32_t sourceNo, int32_t destFieldNo) {
    // FStoredCopies has entries only while CopyResultRows fills a temporary table. At other times
    // this test fails and the caller copies by its other ways.
    if (destFieldNo < 0 || destFieldNo >= static_cast<int32_t>(FStoredCopies.size()) ||
        !DirectAccess())
        return false;
    const TVexCursor* from = source.Handle();
    const auto* fromBuffer = source.FieldValuesBuffer();
    uint8_t* toBuffer = FFillBuffer;
    if (from == nullptr || fromBuffer == nullptr || toBuffer == nullptr) return false;
    const TVexFieldDefs* fromDefs = from->Layout.FFieldDefs.get();
    TStoredCopies& copies = FStoredCopies[static_cast<size_t>(destFieldNo)];
    TStoredCopy* c = nullptr;
    // A plan fits only the same dataset, the same layout object and the same field number, so a
    // source reopened with another layout gets a new plan.
    for (TStoredCopy& slot : copies.Slots)
        if (slot.Source == &source && slot.SourceLayout == fromDefs && slot.SourceNo == sourceNo)
            c = &slot;
    if (c == nullptr) {
        // Two plans are kept per result column and replaced in turn, so a column fed from two
        // sources alternately finds both again. A third source takes the place of the older one.
        c = &copies.Slots[copies.Next];
        copies.Next ^= 1;
        *c = TStoredCopy{&source, fromDefs, sourceNo};
        const TVexCursor* to = FResultDataset->Handle();
        const TVexFieldDefs* visible = to->View.FVisibleFieldDefs.get();
        if (dynamic_cast<const TVexLocalCursor*>(from) != nullptr && fromDefs != nullptr &&
            sourceNo < fromDefs->GetCount() && visible != nullptr &&
            destFieldNo < visible->GetCount() && to->Layout.FFieldDefs != nullptr) {
            const TVexFieldDef& a = *fromDefs->GetDef(sourceNo);
            // destFieldNo counts visible fields, while the record buffer is laid out by physical
            // fields. FFieldNoReference translates between the two, and both the null flag and the
            // offset need the physical number.
            c->DestNo = visible->GetDef(destFieldNo)->FFieldNoReference;
            const TVexFieldDef& b = *to->Layout.FFieldDefs->GetDef(c->DestNo);
            // Bytes may be moved only between fields of the same base type and the same size in
            // memory, and not for BLOBs. A 10-byte field going into a 20-byte one is left to the
            // converting copy. The outcome is kept in the plan, so later rows skip the comparison.
            c->Bytes = a.FBaseFieldType == b.FBaseFieldType &&
                       !IsBlobBaseFieldType(a.FBaseFieldType) &&
                       a.FMemoryDataSize == b.FMemoryDataSize;
            c->SourceOffset = a.FMemoryOffset;
            c->DestOffset = b.FMemoryOffset;
            c->Size = a.FMemoryDataSize;
        }
    }
    if (!c->Bytes) return false;
    // For a NULL only the flag is written and the value bytes stay as they are. True tells the
    // caller that the column is done.
    if (IsFieldNull(fromBuffer, sourceNo)) {
        SetFieldNull(toBuffer, c->DestNo, true);
        return true;
    }
    SetFieldNull(toBuffer, c->DestNo, false);
    std::memcpy(toBuffer + c->DestOffset, fromBuffer + c->SourceOffset,
                static_cast<size_t>(c->Size));
    return true;
}

// A child with a chosen result list passes its columns on in that order; any other child passes
// all its links in their own order.
void TVexAOBase::AddVisibleFieldLinksFromChild() {
    if (FLeftAO->FHasSetResultFields) {
        for (int32_t no : FLeftAO->FResultFieldsOrder) AddFieldLinkFromChild(no, true);
    } else {
        for (int32_t i = 0; i < FLeftAO->FieldCount(); ++i) AddFieldLinkFromChild(i, true);
    }
    // Two items of one name (a.n, b.n) would otherwise clash in this operator's result table.
    SuffixClashingFieldNames();
}

// Makes a column here that reads through the child's column. Type, size and BLOB settings are
// copied, but not the expression: the child evaluates it when the value is asked for by AO and
// FieldNo.
void TVexAOBase::AddFieldLinkFromChild(int32_t childFieldNo, bool skipHidden) {
    TVexAOBase* child = FLeftAO.get();
    const TVexFieldLink& c = child->FFieldLinks.at(childFieldNo);
    // Hidden columns are left out only once the child has chosen its result fields. Before that,
    // they are taken over and stay marked as hidden.
    if (child->FHasSetResultFields && c.IsHidden && skipHidden) return;
    TVexFieldLink l;
    l.IsHidden = c.IsHidden;
    l.FieldType = c.FieldType;
    l.FieldSize = c.FieldSize;
    l.FieldPrecision = c.FieldPrecision;
    l.BLOBCompressionAlgorithm = c.BLOBCompressionAlgorithm;
    l.BLOBCompressionMode = c.BLOBCompressionMode;
    l.BLOBBlockSize = c.BLOBBlockSize;
    l.AO = child;
    l.FieldNo = childFieldNo;
    // What the child shows is the name known from here upward: a column n shown as x below is x in
    // this operator.
    l.FieldName =
        child->FHasSetResultFields && !c.DisplayName.empty() ? c.DisplayName : c.FieldName;
    FFieldLinks.push_back(std::move(l));
}

// Collects the numbers of the matching columns in fieldNumbers and returns how many were added.
// The children are searched first and their numbers translated through the links, then this
// operator's own names. In a join where both inputs have n, the left and the right column are both
// added and the answer is 2.
int32_t TVexAOBase::FieldExists(const std::string& fieldName, const std::string& tableName,
                                bool unhide, std::vector<int32_t>& fieldNumbers,
                                bool unhideChildrenOnly, bool scanOnlyVisibleFields) {
    if (FIsDerivedTable && !tableName.empty())
        return DerivedFieldExists(fieldName, tableName, fieldNumbers);
    // A table leaf asked for another table's column can stop at once; both its name and its alias
    // count as its own.
    if (FIsAOTable && !tableName.empty() && !SameText(tableName, FTableName) &&
        !SameText(tableName, FTableAlias))
        return 0;
    int32_t count = 0;
    // A column already in the caller's list is neither added nor counted again, which lets the
    // passes below overlap. With unhideChildrenOnly the columns of this operator keep their hidden
    // mark, while those of the children were already shown by the recursive call.
    auto take = [&](int32_t i) {
        if (std::find(fieldNumbers.begin(), fieldNumbers.end(), i) != fieldNumbers.end()) return;
        fieldNumbers.push_back(i);
        ++count;
        if (unhide && !unhideChildrenOnly) FFieldLinks[i].IsHidden = false;
    };
    if (fieldName == "*") {
        // Left before right, so "*" over a join lists the left input's columns first.
        for (TVexAOBase* child : {FLeftAO.get(), FRightAO.get()}) {
            if (child == nullptr) continue;
            std::vector<int32_t> childNumbers;
            child->FieldExists("*", tableName, unhide, childNumbers, false, false);
            for (int32_t i = 0; i < FieldCount(); ++i) {
                const TVexFieldLink& l = FFieldLinks[i];
                // childNumbers holds the child's own numbering. A link matches when it points to
                // this child and its FieldNo is one of those numbers.
                if (l.AO == child && std::find(childNumbers.begin(), childNumbers.end(),
                                               l.FieldNo) != childNumbers.end())
                    take(i);
            }
        }
        // Columns that come from no child are added here: all of a table leaf's, and expressions
        // when the asked table name is this operator's.
        for (int32_t i = 0; i < FieldCount(); ++i) {
            const TVexFieldLink& l = FFieldLinks[i];
            if (FIsAOTable || (l.IsExpression && SameText(tableName, FTableName))) take(i);
        }
        return count;
    }
    for (TVexAOBase* child : {FLeftAO.get(), FRightAO.get()}) {
        if (child == nullptr) continue;
        std::vector<int32_t> childNumbers;
        child->FieldExists(fieldName, tableName, unhide, childNumbers, false,
                           scanOnlyVisibleFields);
        for (int32_t i = 0; i < FieldCount(); ++i) {
            const TVexFieldLink& l = FFieldLinks[i];
            if (l.AO != child || (scanOnlyVisibleFields && l.IsHidden)) continue;
            if (std::find(childNumbers.begin(), childNumbers.end(), l.FieldNo) !=
                childNumbers.end())
                take(i);
        }
    }
    // Searches the names given at this level, such as the pseudonym of an expression, which the
    // children do not know. Only the first match is considered, and it may already have been taken
    // through a child.
    for (int32_t i = 0; i < FieldCount(); ++i) {
        const TVexFieldLink& l = FFieldLinks[i];
        if (!SameText(l.FieldName, fieldName) && !SameText(l.DisplayName, fieldName)) continue;
        if (!tableName.empty() && !SameText(tableName, FTableName) &&
            !SameText(tableName, FTableAlias))
            continue;
        if (scanOnlyVisibleFields && l.IsHidden) continue;
        take(i);
        break;
    }
    return count;
}

// Named by its alias, a derived table shows its output columns and nothing inside it.
int32_t TVexAOBase::DerivedFieldExists(const std::string& fieldName, const std::string& tableName,
                                       std::vector<int32_t>& fieldNumbers) {
    if (!SameText(tableName, FTableAlias)) return 0;
    // The output is the chosen result list or, before one is chosen, the columns that are not
    // hidden.
    std::vector<int32_t> output = FResultFieldsOrder;
    if (!FHasSetResultFields)
        for (int32_t i = 0; i < FieldCount(); ++i)
            if (!FFieldLinks[i].IsHidden) output.push_back(i);
    int32_t count = 0;
    for (int32_t i : output) {
        const TVexFieldLink& l = FFieldLinks[i];
        if (fieldName != "*" && !SameText(l.FieldName, fieldName) &&
            !SameText(l.DisplayName, fieldName))
            continue;
        if (std::find(fieldNumbers.begin(), fieldNumbers.end(), i) != fieldNumbers.end()) continue;
        fieldNumbers.push_back(i);
        ++count;
        // A single name stops at its first new match; "*" goes on through the whole output.
        if (fieldName != "*") break;
    }
    return count;
}

// Turns the select list into FResultFieldsOrder, a list of indexes into FFieldLinks in output
// order. Plain names are resolved by FieldExists, which also unhides them down the plan, and
// expressions become new links at the end. An empty list selects everything. The items are changed
// on the way, so the caller's list is not the same afterwards.
void TVexAOBase::SetResultFields(std::vector<TVexSelectListItem>& fieldRefs, bool bDistinct) {
    if (fieldRefs.empty()) {
        FieldExists("*", "", true, FResultFieldsOrder, false, false);
    } else {
        for (auto& item : fieldRefs) {
            // An aggregated expression becomes a column only in a grouping operator. Elsewhere the
            // item falls through: it is looked up by its field name if it has one, and skipped if
            // not.
            if (item.IsExpression &&
                !(FIsAOGroupBy == false && item.ValueExpr && item.ValueExpr->IsAggregated())) {
                TVexFieldLink l;
                // The expression moves into the link, which owns it from here on; the item is left
                // without one.
                l.Expr = std::move(item.ValueExpr);
                l.Expr->AssignAO(this, nullptr, nullptr);
                l.FieldName = item.Pseudonym.empty() ? GenerateUniqueName("Expr") : item.Pseudonym;
                // Set before the suffix loop, so the output keeps the requested name: if N is
                // taken, the field becomes N_1 and is still shown as N.
                l.DisplayName = l.FieldName;
                // A repeated item's name ("N_1") may already name a column of a join's input.
                for (int32_t n = 1; FieldNameTaken(l.FieldName); ++n)
                    l.FieldName += (n == 1 ? "_" : "") + std::to_string(n);
                l.FieldType = l.Expr->GetDataType();
                l.FieldSize = l.Expr->GetDataSize();
                l.FieldPrecision = l.Expr->GetPrecision();
                l.AO = this;
                l.IsExpression = true;
                l.IsAggregate = l.Expr->IsAggregated();
                FExpressionsExists = true;
                // Before the push_back below, FieldCount() is exactly the index the new link will
                // get.
                FResultFieldsOrder.push_back(FieldCount());
                // The computed item is rewritten as a plain reference to the new column, without a
                // table name, so a later use of the same list finds it by name instead of needing
                // the expression that was moved away.
                if (!FIsAOGroupBy && !l.IsAggregate) {
                    item.IsExpression = false;
                    item.IsDuplicatedField = false;
                    item.FieldName = l.FieldName;
                    item.TableName.clear();
                }
                FFieldLinks.push_back(std::move(l));
                continue;
            }
            if (item.IsExpression && item.FieldName.empty()) continue;
            const std::string name = item.AllFields ? "*" : item.FieldName;
            const size_t before = FResultFieldsOrder.size();
            const int32_t n =
                FieldExists(name, item.TableName, true, FResultFieldsOrder, false, false);
            if (n == 0) throw EVexException(err::CannotFindField, name);
            if (name != "*") {
                // FieldExists may have added several numbers for one name, for example from both
                // sides of a join. Only the first stays in the output and receives the display
                // name.
                FResultFieldsOrder.resize(before + 1);
                FFieldLinks[FResultFieldsOrder.back()].DisplayName =
                    item.Pseudonym.empty() ? item.FieldName : item.Pseudonym;
            }
        }
    }
    // Columns that came in through "*" have been given no display name here, so those without one
    // show their field name.
    for (int32_t no : FResultFieldsOrder)
        if (FFieldLinks[no].DisplayName.empty())
            FFieldLinks[no].DisplayName = FFieldLinks[no].FieldName;
    // Comes last because ApplyDistinct looks the names up again through FResultFieldsOrder, which
    // must be complete, with the final field names in the links.
    if (bDistinct) {
        TVexStrings names;
        for (int32_t no : FResultFieldsOrder) names.push_back(FFieldLinks[no].FieldName);
        ApplyDistinct(Join(names));
    }
    FHasSetResultFields = true;
}

// Takes each name from the column's source, gives nameless ones a generated name and only then
// resolves clashes, since two sources may bring the same name.
void TVexAOBase::MakeUniqueFieldNames() {
    for (int32_t i = 0; i < FieldCount(); ++i) {
        FFieldLinks[i].FieldName = GetFieldName(i, false);
        if (FFieldLinks[i].FieldName.empty()) FFieldLinks[i].FieldName = GenerateUniqueName("Expr");
    }
    SuffixClashingFieldNames();
}

bool TVexAOBase::FieldNameTaken(const std::string& name, int32_t before) const {
    // A negative limit tests against all links, as for a link not yet added. Otherwise only the
    // links in front of that position count, so a column does not clash with itself.
    const int32_t end = before < 0 ? static_cast<int32_t>(FFieldLinks.size()) : before;
    for (int32_t j = 0; j < end; ++j)
        if (SameText(FFieldLinks[j].FieldName, name)) return true;
    return false;
}

// A, A_1, A_12, A_123: each clash appends the next number to the current name.
void TVexAOBase::SuffixClashingFieldNames() {
    // The first column has nothing in front of it and keeps its name; in a clash the later column
    // is the one renamed.
    for (int32_t i = 1; i < FieldCount(); ++i) {
        for (int32_t n = 1; FieldNameTaken(FFieldLinks[i].FieldName, i); ++n)
            FFieldLinks[i].FieldName += (n == 1 ? "_" : "") + std::to_string(n);
    }
}

// --- settings ---

void TVexAOBase::SetFilter(std::unique_ptr<TVexExpression> filter) {
    // A second filter is merged into the first and does not replace it. What is left of the passed
    // expression is destroyed on return.
    if (FFilterExpr == nullptr)
        FFilterExpr = std::move(filter);
    else
        FFilterExpr->AddAndMoveNodesFromExpression(*filter);
}

// Only stores the wishes. CreateResultTable drops both names again when a result list is set and
// the operator is not the root or the result is not immediate.
void TVexAOBase::SetResultTable(bool inMemory, bool immediate, const std::string& tableName,
                                const std::string& databaseName) {
    FResultInMemory = inMemory;
    FResultImmediate = immediate;
    FResultTableName = tableName;
    FResultDatabaseName = databaseName;
}

void TVexAOBase::SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) {
    // With an order pending, a limit cannot be taken here: CopyResultRows counts rows in input
    // order and the index is applied after it, so the first 10 copied need not be the first 10 in
    // order.
    if (FDistinctApplied || !FResultIndexFieldsList.empty()) return;
    // An existing limit of 10 becomes 3 when 3 are asked for and stays 10 when 50 are. The
    // operator's own first row is not touched.
    if (FTopRowCount >= 0 && firstRowNo <= 1) {
        // A limit from above over rows this operator limits already: the first of them only.
        FTopRowCount = std::min(FTopRowCount, topRowCount);
        return;
    }
    FTopRowCount = topRowCount;
    // A negative start becomes 1, which skips nothing in CopyResultRows.
    FFirstRowNo = firstRowNo >= 0 ? firstRowNo : 1;
}

void TVexAOBase::PassRowLimitToInput(int64_t firstRowNo, int64_t topRowCount) {
    // A negative row count means no limit, so there is nothing to pass on.
    if (!FLeftAO || topRowCount < 0) return;
    // The skipping stays with this operator, so the input must deliver the skipped rows as well:
    // first row 11 with 10 rows asks the input for 20, counted from its first row.
    const int64_t skipped = firstRowNo > 1 ? firstRowNo - 1 : 0;
    FLeftAO->SetTopRowCount(-1, topRowCount + skipped);
}

void TVexAOBase::ClearResultIndexLists() {
    FResultIndexFieldsList.clear();
    FResultIndexAscDescFieldsList.clear();
    FResultIndexCaseInsFieldsList.clear();
}

void TVexAOBase::SetIndex(const std::string& indexFieldNames, const std::string& descFields,
                          const std::string& caseInsensitiveFields) {
    SortSpecsToLists(indexFieldNames, descFields, caseInsensitiveFields,
                     FResultIndexCaseInsFieldsList, FResultIndexAscDescFieldsList,
                     FResultIndexFieldsList);
    // A DISTINCT set earlier is worked out again from its saved text after the order has changed.
    if (FDistinctApplied) ApplyDistinct(FDistinctFields);
}

// Finds the column for each DISTINCT field and stores its number in FDistinctFieldsMap at the same
// position, with -1 for a name not found. An empty list switches DISTINCT off.
void TVexAOBase::ApplyDistinct(const std::string& distinctFields) {
    const TVexStrings names = SplitNames(distinctFields);
    FDistinctApplied = !names.empty();
    if (!FDistinctApplied) return;
    FDistinctFields = distinctFields;
    FDistinctFieldCount = static_cast<int32_t>(names.size());
    FDistinctFieldsMap.assign(names.size(), -1);
    for (size_t k = 0; k < names.size(); ++k) {
        // A result column first: the inputs of a join may hold hidden columns of the same name,
        // which are gone once the join has copied its rows.
        for (int32_t i : FResultFieldsOrder)
            if (!FFieldLinks[i].IsHidden && SameName(FFieldLinks[i].FieldName, names[k])) {
                FDistinctFieldsMap[k] = i;
                break;
            }
        // Only names missing from the visible result are looked up among all links, hidden ones
        // included; the first match counts.
        if (FDistinctFieldsMap[k] >= 0) continue;
        for (int32_t i = 0; i < FieldCount(); ++i)
            if (SameText(FFieldLinks[i].FieldName, names[k])) {
                FDistinctFieldsMap[k] = i;
                break;
            }
    }
}

// --- execution ---

void TVexAOBase::Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) {
    // Runs bottom up: the filter is bound first, then both inputs execute, and Materialize pulls
    // their rows through this operator. A leaf without children is not materialized here; it only
    // gets its index.
    FIsRootAO = isRootAO;
    if (!FIsAOTable && FFilterExpr) FFilterExpr->AssignAO(this, parentQueryAO, parentCursor);
    if (FLeftAO) FLeftAO->Execute(false, parentQueryAO, parentCursor);
    if (FRightAO) FRightAO->Execute(false, parentQueryAO, parentCursor);
    if (FLeftAO || FRightAO) Materialize();
    ApplyResultIndex(true);
}

void TVexAOBase::ApplyResultIndex(bool freeLists) {
    if (!FResultDataset) throw EVexException(err::NoResultTableForOrder);
    // An order already set on the table is kept. Once the lists are cleared, a further call
    // changes nothing, so it does no harm that both ApplyResultProjection and Execute call this.
    if (!FResultIndexFieldsList.empty() && FResultDataset->IndexName().empty() &&
        FResultDataset->IndexFieldNames().empty()) {
        bool created = false;
        const std::string name =
            FResultDataset->FindOrCreateIndex(FResultIndexFieldsList, FResultIndexAscDescFieldsList,
                                              FResultIndexCaseInsFieldsList, created);
        FResultDataset->SetIndexName(name);
    }
    if (freeLists) ClearResultIndexLists();
}

// Happens once; later calls return at once. The name lists filled by CreateResultTable are what
// ApplyResultProjection needs at the end, which fixes the order of the steps.
void TVexAOBase::Materialize() {
    if (FIsMaterialized) return;
    TVexStrings fieldNames, aliases;
    CreateResultTable(fieldNames, aliases);
    CopyResultRows();
    ApplyResultProjection(fieldNames, aliases);
}

// Creates the table with one field per link that is not hidden, in link order. The output order
// and the shown names are not in the table itself; they are returned as pairs of field name and
// alias for the projection.
void TVexAOBase::CreateResultTable(TVexStrings& fieldNames, TVexStrings& aliases) {
    // A result that shows no column still has its rows (COUNT(*) over a join counts them), and
    // a table needs a field: the first column is kept for them.
    if (!FFieldLinks.empty() && std::none_of(FFieldLinks.begin(), FFieldLinks.end(),
                                             [](const TVexFieldLink& l) { return !l.IsHidden; }))
        FFieldLinks[0].IsHidden = false;
    TVexTable& t = *FResultDataset;
    // The table object is used again, so it is closed and its old definitions are cleared before
    // new ones are added.
    t.Close();
    t.AdvFieldDefs().Clear();
    t.AdvIndexDefs().Clear();
    if (!FResultFieldsOrder.empty()) {
        // Only the root's immediate result may keep the name it was given. Any other result with a
        // field list becomes a temporary table, because its name is emptied here.
        if (!FIsRootAO || !FResultImmediate) {
            FResultTableName.clear();
            FResultDatabaseName.clear();
        }
        for (int32_t no : FResultFieldsOrder) {
            const TVexFieldLink& l = FFieldLinks[no];
            if (l.IsHidden)
                throw EVexException(err::HiddenFieldInOutput, FTableName, l.FieldName,
                                    l.DisplayName, no);
            if (!l.DisplayName.empty()) {
                fieldNames.push_back(l.FieldName);
                aliases.push_back(l.DisplayName);
            }
        }
    }
    for (const TVexFieldLink& l : FFieldLinks) {
        if (l.IsHidden) continue;
        // An auto-increment column is stored under its plain base type, as the result holds copies
        // of numbers that already exist.
        TVexAdvancedFieldType type = l.FieldType;
        if (IsAutoIncAdvancedFieldType(type))
            type = BaseFieldTypeToAdvancedFieldType(AdvancedFieldTypeToBaseFieldType(type));
        TVexAdvFieldDef* def = t.AdvFieldDefs().Add(l.FieldName, type, l.FieldSize, false);
        def->FBLOBCompressionAlgorithm =
            static_cast<TCompressionAlgorithm>(l.BLOBCompressionAlgorithm);
        def->FBLOBCompressionMode = l.BLOBCompressionMode;
        if (l.BLOBBlockSize > 0) def->FBLOBBlockSize = l.BLOBBlockSize;
        // With no result order every visible column is listed without an alias.
        // ApplyResultProjection tests the same list and leaves the table unprojected in that case.
        if (FResultFieldsOrder.empty()) {
            fieldNames.push_back(l.FieldName);
            aliases.emplace_back();
        }
    }
    if (!FResultTableName.empty()) {
        t.SetDatabaseName(FResultInMemory ? "MEMORY" : FResultDatabaseName);
        t.SetTableName(FResultTableName);
        t.SetInMemory(FResultInMemory);
    } else {
        t.SetTemporary(true);
        t.SetDisableTempFiles(FDisableTempFiles);
        // Makes the destructor delete the table and allows CopyResultRows to use the faster fill.
        FTemporaryResult = true;
        do {
            t.SetTableName(GenerateUniqueName("TEMPORARY_TABLE_"));
        } while (t.Exists());
    }
    // The unique index finds duplicates that are not next to each other; CopyResultRows checks
    // each row against it before posting.
    if (FDistinctApplied) {
        std::string fields;
        for (int32_t no : FDistinctFieldsMap)
            if (no >= 0) fields += (fields.empty() ? "" : ";") + FFieldLinks[no].FieldName;
        t.AdvIndexDefs().Add(GenerateUniqueName("TEMPORARY_INDEX_"), fields, db::ixUnique);
    }
    t.CreateTable();
    t.Open();
}

void TVexAOBase::CopyResultRows() {
    TVexTable& t = *FResultDataset;
    // Holds the previous row's value for each DISTINCT column, starting as NULL.
    std::vector<std::unique_ptr<TVexVariant>> remembered;
    for (size_t k = 0; k < FDistinctFieldsMap.size(); ++k)
        remembered.push_back(std::make_unique<TVexVariant>(bftUnknown));
    TVexVariant current(bftUnknown);
    int64_t rowNo = 0;
    // A temporary result is this operator's own table: nothing watches it while it fills. BLOB
    // columns keep the whole insert and post, which look after the row's streams.
    const bool fill =
        FTemporaryResult &&
        std::none_of(FFieldLinks.begin(), FFieldLinks.end(), [](const TVexFieldLink& l) {
            return !l.IsHidden &&
                   IsBlobBaseFieldType(AdvancedFieldTypeToBaseFieldType(l.FieldType));
        });
    // Only a fill reads the destination's buffer as its own; the copies end with it.
    struct TStoredCopiesReset {
        // Runs on every way out, an exception included, so that CopyStoredValue is not left with
        // the buffer of a finished fill.
        TVexAOBase& AO;
        ~TStoredCopiesReset() {
            AO.FStoredCopies.clear();
            AO.FFillBuffer = nullptr;
            AO.FCopyValues.clear();
        }
    } storedCopiesReset{*this};
    if (fill) FStoredCopies.assign(FFieldLinks.size(), TStoredCopies{});
    for (First(); !GetEof(); Next()) {
        // The limit counts rows already in the result, so rows dropped by the filter or as
        // duplicates do not use it up. A limit of 0 stops before the first row.
        if (FTopRowCount >= 0 && t.RecordCount() >= FTopRowCount) break;
        if (FFilterExpr && !FFilterExpr->GetResult()) continue;
        // Rows are counted as the operator keeps them: a row its filter drops is no row.
        if (FFirstRowNo > 0 && ++rowNo < FFirstRowNo) continue;
        // Compares with the row before, which drops neighbouring duplicates without an insert. For
        // A, A, B, A the second row goes here and the fourth is caught by the unique index. The
        // loop does not stop at the first difference, because every remembered value has to move
        // on to the current row.
        if (FDistinctApplied) {
            bool allEqual = true;
            for (size_t k = 0; k < FDistinctFieldsMap.size(); ++k) {
                // Through the override: a grouping operator answers with its group's values.
                GetFieldValue(FDistinctFieldsMap[k], current);
                if (remembered[k]->Compare(current, false, false, false) != cmprEqual)
                    allEqual = false;
                remembered[k]->Assign(current, true);
            }
            // Before the first row is stored the remembered values are only the initial NULLs, so
            // a first row full of NULLs must not pass for a repeat.
            if (allEqual && t.RecordCount() > 0) continue;
        }
        if (fill) {
            // The buffer is fetched after each insert, since CopyStoredValue writes straight into
            // the row now being filled.
            t.InsertRowFill();
            FFillBuffer = t.FieldValuesBuffer();
        } else {
            t.Insert();
        }
        // dest counts only visible links, just as CreateResultTable added the fields: with links
        // 0, 1, 2 and 1 hidden, link 0 goes to field 0 and link 2 to field 1.
        int32_t dest = 0;
        for (int32_t i = 0; i < FieldCount(); ++i)
            if (!FFieldLinks[i].IsHidden) CopyFieldValue(i, dest++);
        if (FDistinctApplied) {
            // The cursor's current record is pointed at the new, still unposted row, so that the
            // constraint check looks at that one. A row that fails is cancelled and the loop goes
            // on with the next.
            t.Handle()->Buffers.FCurrentRecordBuffer =
                const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(t.ActiveBuffer()));
            if (!t.Handle()->CheckConstraints(true)) {
                t.Cancel();
                continue;
            }
        }
        if (fill)
            t.PostRowFill();
        else
            t.Post();
    }
    if (fill) t.EndRowFill();
    // The limit has been used up: the table holds only the rows within it, and -1 means no limit.
    FTopRowCount = -1;
}

void TVexAOBase::ApplyResultProjection(const TVexStrings& fieldNames, const TVexStrings& aliases) {
    TVexTable& t = *FResultDataset;
    // The index is made from field names, so it comes before the projection brings in the aliases.
    // With DISTINCT the lists are left untouched here, and Execute applies them afterwards.
    if (!FResultIndexFieldsList.empty() && !FDistinctApplied) ApplyResultIndex(true);
    const bool project = !FResultFieldsOrder.empty();
    if (project) t.ApplyProjection(fieldNames, aliases);
    // From now on the column is read from the result table. Its value is stored there, so the
    // expression is released and the link no longer counts as computed or aggregated.
    auto repoint = [&](TVexFieldLink& l, int32_t no) {
        l.AO = nullptr;
        l.Dataset = &t;
        l.Expr.reset();
        l.IsExpression = false;
        l.IsAggregate = false;
        l.FieldNo = no;
    };
    // Values are read with direct access: the number counts every column of the result table.
    int32_t no = 0;
    // Numbers the visible links from 0 in link order, the same count as dest in CopyResultRows, so
    // each link reads the field its value was copied to.
    for (TVexFieldLink& l : FFieldLinks)
        if (!l.IsHidden) repoint(l, no++);
    // The flag turns First, Next and GetEof over to the table. The children are released after the
    // visible links have been pointed away from them, and their destructors drop their own
    // temporary results.
    FIsMaterialized = true;
    FLeftAO.reset();
    FRightAO.reset();
}

// --- locks ---

bool TVexAOBase::LockTables() {
    // Locks are taken by the table leaves only; other operators pass the call down. A leaf needs
    // an open table with a handle, otherwise the answer is false.
    if (FIsAOTable) {
        if (!FResultDataset->Active() || FResultDataset->Handle() == nullptr) return false;
        FIsLocked = FResultDataset->Handle()->LockTable(ltS, 2, 20, true);
        return FIsLocked;
    }
    // The right side is tried only when the left succeeded. After a failure on the right, the left
    // keeps its locks until UnlockTables or the destructor releases them.
    bool ok = true;
    if (FLeftAO) ok = FLeftAO->LockTables();
    if (ok && FRightAO) ok = FRightAO->LockTables();
    return ok;
}

bool TVexAOBase::UnlockTables() {
    if (FIsAOTable) {
        if (!FResultDataset->Active() || FResultDataset->Handle() == nullptr) return false;
        // A leaf that holds no lock counts as success, so this may follow a LockTables that got
        // only part of the way.
        if (!FIsLocked) return true;
        if (!FResultDataset->Handle()->UnlockTable(ltS, true)) return false;
        FIsLocked = false;
        return true;
    }
    bool ok = true;
    // The call stands in front of && ok, so the right side is unlocked even when the left failed;
    // the answer is true only if both succeeded.
    if (FLeftAO) ok = FLeftAO->UnlockTables() && ok;
    if (FRightAO) ok = FRightAO->UnlockTables() && ok;
    return ok;
}

bool TVexAOBase::OpenTables() {
    if (FIsAOTable) {
        FResultDataset->Open();  // the leaf passes the table's own error on
        return true;
    }
    // Opens left before right and stops at the first false; an error in a leaf's Open passes
    // through as its exception.
    bool ok = true;
    if (FLeftAO) ok = FLeftAO->OpenTables();
    if (ok && FRightAO) ok = FRightAO->OpenTables();
    return ok;
}

// A leaf answers true once Close has returned. An operator without children that is no table has
// nothing to close and also answers true.
bool TVexAOBase::CloseTables() {
    if (FIsAOTable) {
        FResultDataset->Close();
        return true;
    }
    bool ok = true;
    if (FLeftAO) ok = FLeftAO->CloseTables();
    if (ok && FRightAO) ok = FRightAO->CloseTables();
    return ok;
}

}  // namespace vex::sql

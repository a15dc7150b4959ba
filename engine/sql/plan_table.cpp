// The table leaf and the pass-through operator.
#include "engine/sql/plan_table.h"

#include <algorithm>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/index_defs.h"

namespace vex::sql {

TVexAOTable::TVexAOTable(const std::string& tableName, const std::string& tableAlias,
                         TVexDatabase* database, std::unique_ptr<TVexTable> table)
    : TVexAOBase(nullptr, nullptr, tableName, tableAlias), FDatabase(database) {
    FIsAOTable = true;
    FIsMaterialized = true;
    FResultDataset = std::move(table);
    FDisableTempFiles = database != nullptr && database->DisableTempFiles();
    try {
        FResultDataset->Open();
    } catch (const EVexException& e) {
        // The table's own number stays (a caller tells "missing" from "locked" or "damaged"
        // by it); the text says which table it was.
        throw EVexException(e.NativeError, err::CannotOpenQueryTable.Text, tableName,
                            FResultDataset->InMemory() ? 1 : 0, MessageWithoutNativeError(e));
    } catch (const std::exception& e) {
        throw EVexException(err::CannotOpenQueryTable, tableName,
                            FResultDataset->InMemory() ? 1 : 0, std::string(e.what()));
    }
    TVexAdvFieldDefs& defs = FResultDataset->AdvFieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TVexAdvFieldDef* d = defs.Defs(i);
        TVexFieldLink l;
        l.FieldName = d->FName;
        l.FieldType = d->FDataType;
        l.FieldSize = d->FSize;
        l.BLOBCompressionAlgorithm = d->FBLOBCompressionAlgorithm;
        l.BLOBCompressionMode = d->FBLOBCompressionMode;
        l.BLOBBlockSize = d->FBLOBBlockSize;
        l.Dataset = FResultDataset.get();
        l.FieldNo = i;
        l.IsHidden = true;
        FFieldLinks.push_back(std::move(l));
    }
}

void TVexAOTable::SetResultFields(std::vector<TVexSelectListItem>& fieldRefs, bool bDistinct) {
    if (fieldRefs.empty()) {
        TVexAOBase::SetResultFields(fieldRefs, bDistinct);
        return;
    }
    TVexStrings names, aliases;
    for (const auto& item : fieldRefs) {
        if (!item.TableName.empty() &&
            AsciiUpperCase(item.TableName) != AsciiUpperCase(FTableName) &&
            AsciiUpperCase(item.TableName) != AsciiUpperCase(FTableAlias))
            throw EVexException(err::InvalidTableInReference, AsciiUpperCase(FTableName),
                                AsciiUpperCase(FTableAlias), AsciiUpperCase(item.TableName));
        if (item.AllFields) {
            // "*" among other items: every column stays visible, unprojected.
            TVexAOBase::SetResultFields(fieldRefs, bDistinct);
            return;
        }
        names.push_back(item.FieldName);
        aliases.push_back(item.Pseudonym);
    }
    TVexAOBase::SetResultFields(fieldRefs, bDistinct);
    FResultDataset->ApplyProjection(names, aliases);
}

void TVexAOTable::ApplyDistinctThroughTable() {
    TVexStrings fields = FResultIndexFieldsList, ascDesc = FResultIndexAscDescFieldsList,
                caseIns = FResultIndexCaseInsFieldsList;
    for (int32_t no : FDistinctFieldsMap) {
        if (no < 0) continue;
        const std::string name = AsciiUpperCase(FFieldLinks[no].FieldName);
        if (std::find(fields.begin(), fields.end(), name) != fields.end()) continue;
        fields.push_back(name);
        ascDesc.emplace_back("ASC");
        caseIns.emplace_back("CASE");
    }
    FResultDataset->ApplyDistinct(fields, ascDesc, caseIns);
    ClearResultIndexLists();
}

void TVexAOTable::Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) {
    if (!FResultIndexFieldsList.empty()) ApplyResultIndex(!FDistinctApplied);
    if (FDistinctApplied) ApplyDistinctThroughTable();
    FResultDataset->SetSQLFilter(FFilterExpr.get(), parentQueryAO, parentCursor);
    SearchOnEqualityIndex();
    TVexAOBase::Execute(isRootAO, parentQueryAO, parentCursor);
}

void TVexAOTable::SearchOnEqualityIndex() {
    if (!FOrderFree || !FFilterExpr || FDistinctApplied || !FResultDataset->IndexName().empty() ||
        !FResultDataset->IndexFieldNames().empty() || FResultDataset->Handle() == nullptr)
        return;
    // Bound by SetSQLFilter: the key values the parts compare with are known now.
    const TVexIndexDef* def =
        FFilterExpr->SoleEqualityIndex(FResultDataset->Handle()->GetIndexDefs());
    if (def == nullptr) return;
    // The cursor's definitions are copied afresh when asked for again.
    const std::string name = def->FName;
    // The index change positions the cursor: without the filter that costs no search.
    struct TFilterAside {
        TVexCursor* Cursor;
        vex::TVexExpression* Filter;
        ~TFilterAside() { Cursor->View.FSQLFilterExpression = Filter; }
    } aside{FResultDataset->Handle(), FFilterExpr.get()};
    aside.Cursor->View.FSQLFilterExpression = nullptr;
    FResultDataset->SetIndexName(name);
}

bool TVexAOTable::TransferIndexToParentIfNeeded(TVexStrings& fieldNamesList,
                                                TVexStrings& ascDescList,
                                                TVexStrings& caseSensitivityList) {
    if (!FResultDataset) throw EVexException(err::NoLeafTableForOrder);
    if (FResultIndexFieldsList.empty() || !FResultDataset->IndexName().empty() ||
        !FResultDataset->IndexFieldNames().empty() ||
        FResultDataset->IndexExists(FResultIndexFieldsList, FResultIndexAscDescFieldsList,
                                    FResultIndexCaseInsFieldsList))
        return false;
    fieldNamesList = std::move(FResultIndexFieldsList);
    ascDescList = std::move(FResultIndexAscDescFieldsList);
    caseSensitivityList = std::move(FResultIndexCaseInsFieldsList);
    ClearResultIndexLists();
    return true;
}

// ---------------------------------------------------------------------------------------------

TVexAOTableExpr::TVexAOTableExpr(std::unique_ptr<TVexAOBase> child)
    : TVexAOBase(std::move(child), nullptr, "", "") {
    FIsMaterialized = false;
    AddVisibleFieldLinksFromChild();
}

void TVexAOTableExpr::SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) {
    if (FDistinctApplied || !FResultIndexFieldsList.empty()) return;
    TVexAOBase::SetTopRowCount(firstRowNo, topRowCount);
    PassRowLimitToInput(FFirstRowNo, FTopRowCount);
}

void TVexAOTableExpr::Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) {
    auto* leaf = dynamic_cast<TVexAOTable*>(FLeftAO.get());
    TVexStrings fields, ascDesc, caseIns;
    if (leaf != nullptr && leaf->TransferIndexToParentIfNeeded(fields, ascDesc, caseIns)) {
        for (auto& name : fields) {
            int32_t own = -1;
            if (FindFieldInFieldLinks(name, own)) continue;
            int32_t childNo = -1;
            if (!leaf->FindFieldInFieldLinks(name, childNo)) continue;
            if (!leaf->FFieldLinks[childNo].DisplayName.empty() &&
                FindFieldInFieldLinks(leaf->FFieldLinks[childNo].DisplayName, own)) {
                name = FFieldLinks[own].FieldName;
                continue;
            }
            AddFieldLinkFromChild(childNo, false);
            FFieldLinks.back().IsHidden = false;
            name = FFieldLinks.back().FieldName;
        }
        if (FResultIndexFieldsList.empty()) {
            FResultIndexFieldsList = fields;
            FResultIndexAscDescFieldsList = ascDesc;
            FResultIndexCaseInsFieldsList = caseIns;
        }
    }
    TVexAOBase::Execute(isRootAO, parentQueryAO, parentCursor);
}

}  // namespace vex::sql

// The table leaf of every plan (a base table answering through its own filtered, projected and
// ordered cursor) and the pass-through operator that copies its input's rows as they are.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/plan_base.h"

namespace vex {
class TVexDatabase;
}

namespace vex::sql {

class TVexAOTable : public TVexAOBase {
  public:
    // Takes the table component and opens it; 10303 (with the table's own error passed on)
    // when it cannot be opened. database is not owned.
    TVexAOTable(const std::string& tableName, const std::string& tableAlias, TVexDatabase* database,
                std::unique_ptr<TVexTable> table);

    void Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
    void SetResultFields(std::vector<TVexSelectListItem>& fieldRefs, bool bDistinct) override;
    // Hands the requested order to the parent when no index of the table serves it.
    bool TransferIndexToParentIfNeeded(TVexStrings& fieldNamesList, TVexStrings& ascDescList,
                                       TVexStrings& caseSensitivityList);

    TVexDatabase* FDatabase;
    // The reader takes the rows in any order (an EXISTS, IN or quantified subquery, or one
    // that must give one row): the search may run on any index its equality can use.
    bool FOrderFree = false;

  private:
    // For an order-free reader: puts the cursor on the index an equality of the filter searches
    // by, so that each search walks that index (its first match ends an EXISTS) instead of
    // costing the index and gathering the matching records in their stored order.
    void SearchOnEqualityIndex();
    void ApplyDistinctThroughTable();
};

// A derived table: its input's rows, passed through, under a column list of its own.
class TVexAOTableExpr : public TVexAOBase {
  public:
    explicit TVexAOTableExpr(std::unique_ptr<TVexAOBase> child);

    void InternalFirst() override { FLeftAO->First(); }
    void InternalNext() override { FLeftAO->Next(); }
    bool InternalGetEof() override { return FLeftAO->GetEof(); }
    int64_t InternalGetRecordCount() override { return FLeftAO->GetRecordCount(); }
    void SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) override;
    void Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
};

}  // namespace vex::sql

// The table leaf of every plan (a base table answering through its own filtered, projected and
// ordered cursor) and the pass-through operator that copies its input's rows as they are.
#pragma once

#include <cstdint>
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
    ~TVexAOTable() override;

    void Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
    void SetResultFields(std::vector<TVexSelectListItem>& fieldRefs, bool bDistinct) override;
    void First() override;
    void Next() override;
    bool GetEof() override;
    TVexTable* RowsDataset() override;
    // Hands the requested order to the parent when no index of the table serves it.
    bool TransferIndexToParentIfNeeded(TVexStrings& fieldNamesList, TVexStrings& ascDescList,
                                       TVexStrings& caseSensitivityList);

    TVexDatabase* FDatabase;
    // The reader takes the rows in any order (an EXISTS, IN or quantified subquery, or one
    // that must give one row): the search may run on any index its equality can use.
    bool FOrderFree = false;
    // The reader (a join) takes every row once in the order asked for and reads no more of the
    // table than the rows' values: the rows may come from a sorted copy.
    bool FSortedCopy = false;
    // Memory of the copy's sort before it goes to files (tests lower it), and whether copies
    // are made at all (tests compare with the order of a temporary index).
    static int64_t SortedCopyWorkingBytes;
    static bool SortedCopies;

  private:
    // For an order-free reader: puts the cursor on the index an equality of the filter searches
    // by, so that each search walks that index (its first match ends an EXISTS) instead of
    // costing the index and gathering the matching records in their stored order.
    void SearchOnEqualityIndex();
    void ApplyDistinctThroughTable();
    struct TSortKey {
        int32_t FieldNo;
        int32_t Offset;  // in the record's memory form
        int32_t Size;
    };
    // The key columns of the order asked for, when a copy can give exactly the order a
    // temporary index would; none otherwise.
    std::vector<TSortKey> SortKeys();
    // A file's table read through a temporary index finds each row on a page of its own, and a
    // table larger than the page cache misses on most of them. Rows ordered by whole numbers
    // are copied instead: read in stored order, sorted (spilling past the working memory) and
    // written in that order to a temporary table read from first to last. False (and nothing
    // made) when the copy's records could not take the table's as they are.
    bool CopyInOrder(const std::vector<TSortKey>& keys);
    void DropSortedRows();
    void PointLinksAt(TVexTable* dataset);
    std::unique_ptr<TVexTable> FSortedRows;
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

// The plan operator base: output columns (field links) that say where each value comes from,
// column resolution, the result table every computing operator is copied into ("TEMPORARY_TABLE_"
// tables of "TEMP"), distinct, row limit and ordering support, and the shared table locks.
// Also the select-list item and the two forms of an ORDER BY item.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/values/variant.h"
#include "engine/sql/plan_operator.h"
#include "engine/storage/table/table_types.h"

namespace vex {
class TVexCursor;
class TVexDataSet;
class TVexTable;
}  // namespace vex

namespace vex::sql {

class TVexExpression;

struct TVexSelectListItem {
    std::string TableName;
    bool AllFields = false;
    std::string FieldName;
    bool IsExpression = false;
    bool IsDuplicatedField = false;
    std::unique_ptr<TVexExpression> ValueExpr;
    std::string Pseudonym;
};

struct TVexFieldLink {
    std::string FieldName;
    std::string DisplayName;
    TVexAdvancedFieldType FieldType = aftUnknown;
    int32_t FieldPrecision = 0;
    int32_t FieldSize = 0;
    uint8_t BLOBCompressionAlgorithm = 0;
    uint8_t BLOBCompressionMode = 0;
    int32_t BLOBBlockSize = 0;
    vex::TVexAO* AO = nullptr;
    TVexDataSet* Dataset = nullptr;
    bool IsHidden = false;
    int32_t FieldNo = -1;
    bool IsExpression = false;
    bool IsAggregate = false;
    std::unique_ptr<TVexExpression> Expr;
};

// "A;b" -> upper-cased trimmed names; the directions and case options by membership.
void SortSpecsToLists(const std::string& indexFieldNames, const std::string& descFields,
                      const std::string& caseInsFields, TVexStrings& caseInsList,
                      TVexStrings& ascDescList, TVexStrings& fieldsList);
void ListsToSortSpecs(std::string& indexFieldNames, std::string& descFields,
                      std::string& caseInsFields, const TVexStrings& caseInsList,
                      const TVexStrings& ascDescList, const TVexStrings& fieldsList);

class TVexAOBase : public vex::TVexAO {
  public:
    TVexAOBase(std::unique_ptr<TVexAOBase> leftAO, std::unique_ptr<TVexAOBase> rightAO,
               const std::string& tableName, const std::string& tableAlias);
    ~TVexAOBase() override;

    // Row operations of a computing operator (its own rows before materialisation).
    virtual void InternalFirst() {}
    virtual void InternalNext() {}
    virtual bool InternalGetEof() { return false; }
    virtual int64_t InternalGetRecordCount();
    virtual void First();
    virtual void Next();
    virtual bool GetEof();
    virtual int64_t GetRecordCount();
    virtual void MakeUniqueFieldNames();
    void SuffixClashingFieldNames();
    int32_t DerivedFieldExists(const std::string& fieldName, const std::string& tableName,
                               std::vector<int32_t>& fieldNumbers);
    bool FieldNameTaken(const std::string& name, int32_t before = -1) const;
    virtual void Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor);
    virtual void SetTopRowCount(int64_t firstRowNo, int64_t topRowCount);
    virtual void SetResultFields(std::vector<TVexSelectListItem>& fieldRefs, bool bDistinct);
    int32_t FieldExists(const std::string& fieldName, const std::string& tableName, bool unhide,
                        std::vector<int32_t>& fieldNumbers, bool unhideChildrenOnly,
                        bool scanOnlyVisibleFields) override;
    virtual void SetIndex(const std::string& indexFieldNames, const std::string& descFields,
                          const std::string& caseInsensitiveFields);

    // What expressions ask of an operator.
    std::string GetFieldNameByColumnNo(int32_t columnNo) override;
    TVexAdvancedFieldType GetFieldType(int32_t columnNo) override;
    int32_t GetFieldSize(int32_t columnNo) override;
    int32_t GetFieldPrecision(int32_t columnNo) override;
    void GetFieldValue(int32_t columnNo, TVexVariant& value) override {
        GetFieldValue(value, columnNo, true, true);
    }
    void SetFilter(std::unique_ptr<TVexExpression> filter) override;
    vex::TVexAO* LeftAO() override { return FLeftAO.get(); }
    vex::TVexAO* RightAO() override { return FRightAO.get(); }

    void SetResultTable(bool inMemory, bool immediate, const std::string& tableName,
                        const std::string& databaseName);
    void ApplyDistinct(const std::string& distinctFields);
    bool LockTables();
    bool UnlockTables();
    bool OpenTables();
    bool CloseTables();

    bool FindFieldInFieldLinks(const std::string& fieldName, int32_t& fieldNo) const;
    std::string GetFieldName(int32_t fieldNo, bool applyOrderBy);
    std::string GetFieldNameByVisibleNumber(int32_t visibleFieldNo) const;
    int32_t GetFieldNoByVisibleNumber(int32_t visibleFieldNo) const;
    void GetFieldValue(TVexVariant& value, int32_t fieldNo, bool bCopy, bool accessToHidden);
    virtual void CopyFieldValue(int32_t srcFieldNo, int32_t destFieldNo);
    bool GetFieldDatasetAndFieldNo(TVexDataSet*& dataset, int32_t& fieldNo);
    void AddFieldLinkFromChild(int32_t childFieldNo, bool skipHidden);
    // The child's visible columns, in its result order where it has one.
    void AddVisibleFieldLinksFromChild();

    TVexTable* ResultDataset() const { return FResultDataset.get(); }
    // The table the rows are read from (and bookmarked in) once the operator has run.
    virtual TVexTable* RowsDataset() { return FResultDataset.get(); }
    bool IsAOTable() const { return FIsAOTable; }
    bool IsDerivedTable() const override { return FIsDerivedTable; }
    bool HasResultOrder() const { return !FResultIndexFieldsList.empty(); }

    bool FIsRootAO = false;
    bool FIsAOTable = false;
    bool FIsAOGroupBy = false;
    std::unique_ptr<TVexExpression> FFilterExpr;
    int64_t FTopRowCount = -1;
    int64_t FFirstRowNo = -1;
    bool FHasSetResultFields = false;
    std::string FResultTableName;
    bool FResultInMemory = false;
    bool FResultImmediate = false;
    std::string FResultDatabaseName;
    std::string FTableName;
    std::string FTableAlias;
    // The root of a derived table answers to its alias only, never to the tables inside it.
    bool FIsDerivedTable = false;
    bool FIsMaterialized = true;
    std::unique_ptr<TVexTable> FResultDataset;
    std::vector<int32_t> FResultFieldsOrder;
    bool FLeftAONull = false;
    bool FRightAONull = false;
    bool FDistinctApplied = false;
    std::string FDistinctFields;
    int32_t FDistinctFieldCount = 0;
    std::vector<int32_t> FDistinctFieldsMap;
    TVexStrings FResultIndexFieldsList;
    TVexStrings FResultIndexAscDescFieldsList;
    TVexStrings FResultIndexCaseInsFieldsList;
    bool FExpressionsExists = false;
    bool FIsLocked = false;
    bool FDisableTempFiles = false;
    std::vector<TVexFieldLink> FFieldLinks;
    std::unique_ptr<TVexAOBase> FLeftAO;
    std::unique_ptr<TVexAOBase> FRightAO;

    int32_t FieldCount() const { return static_cast<int32_t>(FFieldLinks.size()); }

  protected:
    void Materialize();
    void ApplyResultIndex(bool freeLists);
    void ClearResultIndexLists();
    // The input may stop once it holds every row up to the last one kept; the first row
    // number takes effect on this operator only, so it counts once in a stack of them.
    void PassRowLimitToInput(int64_t firstRowNo, int64_t topRowCount);
    // Whether the links of this operator read their values with direct field access.
    bool DirectAccess() const { return true; }

  private:
    // How a column of a row being copied reaches the result table from one source: its stored
    // bytes as they lie, where both tables keep the value alike. Made for the source's layout.
    struct TStoredCopy {
        const TVexDataSet* Source = nullptr;
        const void* SourceLayout = nullptr;
        int32_t SourceNo = -1;
        bool Bytes = false;
        int32_t SourceOffset = 0;
        int32_t DestNo = 0;
        int32_t DestOffset = 0;
        int32_t Size = 0;
    };
    // The last two sources of each result column (a set operation takes turns between its two
    // inputs); kept only while the rows are copied.
    struct TStoredCopies {
        TStoredCopy Slots[2];
        uint8_t Next = 0;
    };
    bool CopyStoredValue(TVexDataSet& source, int32_t sourceNo, int32_t destFieldNo);
    std::vector<TStoredCopies> FStoredCopies;
    // The result table's row being filled (the buffer the stored copies write).
    uint8_t* FFillBuffer = nullptr;
    // The values copied into each result column, kept from row to row while the rows are copied.
    std::vector<std::unique_ptr<TVexVariant>> FCopyValues;
    std::unique_ptr<TVexVariant> FCopyValue;
    void CreateResultTable(TVexStrings& fieldNames, TVexStrings& aliases);
    void CopyResultRows();
    void ApplyResultProjection(const TVexStrings& fieldNames, const TVexStrings& aliases);
    void CheckFieldNo(int32_t fieldNo, const TVexError& error) const;
    bool FTemporaryResult = false;
};

}  // namespace vex::sql

// The grouping operator (GROUP BY with its aggregates, HAVING as its filter; without grouping
// columns the whole input is one group) and the TOP operator that keeps a run of its input's rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/aggregate_nodes.h"
#include "engine/sql/plan_base.h"
#include "engine/storage/temp/temporary_memory.h"

namespace vex::sql {

class TVexAOGroupBy : public TVexAOBase {
  public:
    // fieldList: the GROUP BY columns (empty: one group of everything); fieldRefs: the select
    // list, whose aliases a GROUP BY name may use. 20245 for a name that matches no column.
    TVexAOGroupBy(std::unique_ptr<TVexAOBase> child,
                  const std::vector<TVexSelectListItem>& fieldList,
                  const std::vector<TVexSelectListItem>& fieldRefs);

    void InternalFirst() override;
    void InternalNext() override;
    bool InternalGetEof() override { return FEOF; }
    int64_t InternalGetRecordCount() override { return FLeftAO->GetRecordCount(); }
    // 10341, 10342 and 20269 for a select list that does not fit the grouping.
    void SetResultFields(std::vector<TVexSelectListItem>& fieldRefs, bool bDistinct) override;
    bool IsGrouping() const override { return true; }
    // While a group's row is copied its grouping values come from the group itself.
    using TVexAOBase::GetFieldValue;
    void GetFieldValue(int32_t columnNo, TVexVariant& value) override;
    void CopyFieldValue(int32_t srcFieldNo, int32_t destFieldNo) override;

    std::string GroupByFields;

  private:
    void CheckPlainColumns(const std::vector<TVexSelectListItem>& fieldRefs);
    void InitAggregates();
    void AccumulateRow();
    bool CountAllOnly();
    void FindAggregateNodes();
    // All groups at once in a hash table; false when they outgrow the statement's budget
    // (bounded) before all are read.
    bool ReadGroups(bool bounded);
    // FGroupOrder: the groups ascending by their grouping values.
    void SortGroups();
    // The input in the order of its grouping values, through an index on its table; false when
    // its table cannot take one.
    bool SortInput();
    // The groups of the next run of equal grouping values in the sorted input.
    void ReadRun();
    void ClearGroups();
    void LoadGroup(size_t group);
    void SaveGroup(size_t group);
    // Whether the copy of a group's row reads a column of the input that is not grouped, so
    // that a row of the group must be current.
    bool ReadsInputRow();
    void ShowGroup();
    // The position of fieldNo among the grouping columns while groups are copied, else -1.
    int32_t GroupValueNo(int32_t fieldNo) const;

    // One group of the input: its grouping values, a row of it and its aggregates' states.
    struct Group {
        std::string Key;
        std::vector<std::unique_ptr<TVexVariant>> Values;
        std::vector<uint8_t> Bookmark;
        std::vector<TVexAggregateState> States;
    };

    bool FFirstTimeCalled = false;
    bool FAllFields = true;
    std::vector<int32_t> FFields;
    bool FEOF = false;
    std::vector<TVexExprNodeAggregated*> FAggregates;
    std::vector<Group> FGroups;
    std::vector<size_t> FGroupOrder;
    size_t FGroupNo = 0;
    bool FCopying = false;
    bool FPositionRows = true;
    TVexVariant FCurrent{bftUnknown};
    // Groups are read run by run from the sorted input once the hash table outgrew the budget;
    // the run after the one shown starts at FResume.
    bool FSorted = false;
    bool FInputDone = false;
    std::vector<uint8_t> FResume;
    TVexTempMemoryShare FMemory;
};

// TOP n [, first]: the n rows of its input that start at row first (counted from 1).
class TVexAOSQLTopRowCount : public TVexAOBase {
  public:
    explicit TVexAOSQLTopRowCount(std::unique_ptr<TVexAOBase> child);

    void InternalFirst() override { FLeftAO->First(); }
    void InternalNext() override { FLeftAO->Next(); }
    bool InternalGetEof() override { return FLeftAO->GetEof(); }
    int64_t InternalGetRecordCount() override { return FLeftAO->GetRecordCount(); }
    void SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) override;
};

}  // namespace vex::sql

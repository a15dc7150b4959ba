// Aggregate nodes: COUNT, COUNT(*), SUM, AVG, MIN and MAX, with or without DISTINCT. The
// grouping operator calls Init at the start of each group, Accumulate once per row while the
// expression is bound to that row, and GetDataValue when the group is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "engine/sql/expr_node.h"

namespace vex::sql {

// The running state of one group, kept apart while the rows of other groups are read.
struct TVexAggregateState {
    int32_t Count = 0;
    std::unique_ptr<TVexVariant> Value;  // nullptr: NULL
    bool IntegerSum = false;
    int64_t IntegerTotal = 0;
    double AvgTotal = 0;
    std::unique_ptr<std::unordered_set<std::string>> Seen;  // DISTINCT only
};

class TVexExprNodeAggregated : public TVexExprNode {
  public:
    // COUNT(*): no operand.
    explicit TVexExprNodeAggregated(TVexDataOperator op);
    TVexExprNodeAggregated(TVexDataOperator op, bool distinct, TVexExprNodePtr node);

    TVexVariant* GetDataValue() override;
    bool IsAggregated() override { return true; }
    bool IsAggregatedCountAll() override { return Operator == doCOUNTALL; }
    void Init() override;
    void Accumulate() override;
    void SetCountAll(int32_t recordCount) override { count = recordCount; }
    TVexAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    bool CanBeAssigned(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor,
                       bool forHavingClause) override;
    bool CanBeUsedInGroupBy(const std::string&) override { return true; }
    // The node's state goes to state, and back; each save follows the load of the same state.
    void SaveState(TVexAggregateState& state);
    void LoadState(TVexAggregateState& state);

    int32_t count = 0;
    bool distinct = false;
    TVexVariant AvgSum;

  private:
    // True the first time the group meets the value (DISTINCT).
    bool FirstInGroup(const TVexVariant& v);
    void AddToSum(const TVexVariant& v);
    // MIN and MAX: whether v takes the place of the value so far.
    bool Replaces(const TVexVariant& v) const;

    // SUM of integers is kept here, in 64 bits, until the result is asked for.
    bool FIntegerSum = false;
    int64_t FIntegerTotal = 0;
    double FAvgTotal = 0;
    std::unique_ptr<std::unordered_set<std::string>> FSeen;
};

}  // namespace vex::sql

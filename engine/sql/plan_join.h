// The join operator: inner, left, right and full outer and cross joins of two plan operators.
// With key pairs both inputs are sorted by their keys and merged, runs of equal keys revisited
// through bookmarks; without them every pair of rows is tried (nested loops). A residual
// condition decides among the candidate pairs.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/plan_base.h"
#include "engine/sql/row_steps.h"

namespace vex::sql {

enum TVexJoinType : uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };

// Join columns as (table name or alias, column name), item i of one list paired with item i of
// the other.
using TVexJoinFields = std::vector<std::pair<std::string, std::string>>;

class TVexAOJoin : public TVexAOBase {
  public:
    // fieldList1/fieldList2 (either may be empty) name the key columns; joinCondition is owned.
    TVexAOJoin(std::unique_ptr<TVexAOBase> leftChild, std::unique_ptr<TVexAOBase> rightChild,
               TVexJoinType joinType, bool isNatural, const TVexJoinFields& fieldList1,
               const TVexJoinFields& fieldList2, std::unique_ptr<TVexExpression> joinCondition);
    ~TVexAOJoin() override;

    void Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
    void InternalFirst() override;
    void InternalNext() override;
    bool InternalGetEof() override { return FEof; }
    int64_t InternalGetRecordCount() override;
    bool IsOuterJoin() const override { return FOuterJoin; }

    TVexJoinType JoinType() const { return FJoinType; }
    bool HasKeyPairs() const { return FFieldsLink; }

  private:
    struct Side;
    TVexRowSteps MergeRows(Side& outer, Side& inner, bool keepOuter, bool keepInner);
    TVexRowSteps LoopRows(Side& outer, Side& inner, bool keepOuter, bool keepInner);
    bool ConditionHolds();

    bool FDekart = false;
    bool FOuterJoin = false;
    bool FInnerJoin = false;
    TVexJoinType FJoinType = ajtInner;
    std::vector<int32_t> FFields1;
    std::vector<int32_t> FFields2;
    std::unique_ptr<TVexExpression> FJoinCondition;
    bool FEof = false;
    bool FFieldsLink = false;
    // The smaller input of an inner or full outer join drives the merge.
    bool FRightDrives = false;
    std::unique_ptr<Side> FLeftSide;
    std::unique_ptr<Side> FRightSide;
    TVexRowSteps FSteps;
};

}  // namespace vex::sql

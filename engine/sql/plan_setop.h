// The set-operation operator: UNION [ALL], INTERSECT [ALL] and EXCEPT [ALL] of two plan
// operators, with columns paired by position, by name (CORRESPONDING) or by a name list
// (CORRESPONDING BY). Except for UNION ALL both inputs are sorted by the paired columns and
// merged; without ALL a row equal to the one before it is dropped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/plan_base.h"
#include "engine/sql/row_steps.h"

namespace vex::sql {

enum TVexUnionType : uint8_t { autUnion, autIntersect, autExcept };

class TVexAOUnion : public TVexAOBase {
  public:
    // correspondingBy: the CORRESPONDING BY names, or nullptr.
    TVexAOUnion(std::unique_ptr<TVexAOBase> leftChild, std::unique_ptr<TVexAOBase> rightChild,
                TVexUnionType unionType, bool isCorresponding, bool bDistinct,
                const std::vector<std::string>* correspondingBy);
    ~TVexAOUnion() override;

    void Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
    void InternalFirst() override;
    void InternalNext() override;
    bool InternalGetEof() override { return FEof; }

  private:
    struct Side;
    TVexRowSteps Rows();
    void Show(const Side& side);
    TVexCompareResult CompareRows();
    // Without ALL: whether the side's row equals the last row given out (else it becomes that).
    bool RepeatsLastRow(const Side& side);

    bool FEof = false;
    TVexUnionType FUnionType = autUnion;
    bool FAll = false;
    std::vector<int32_t> FFields1;  // paired output columns of the left input
    std::vector<int32_t> FFields2;  // and of the right input
    std::unique_ptr<Side> FLeftSide;
    std::unique_ptr<Side> FRightSide;
    std::vector<std::unique_ptr<TVexVariant>> FLastRow;
    bool FHasLastRow = false;
    TVexRowSteps FSteps;
};

}  // namespace vex::sql

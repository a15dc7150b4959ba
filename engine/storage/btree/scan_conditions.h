// Index conditions of one search and a cursor's remembered index position. A condition owns its
// key buffer unless it was made with an external one; an array owns its conditions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/btree/key_path.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexExpression;
class TVexExprNode;
class TVexIndexDefs;

// Either an index condition (key, comparison, index; no expression) or an expression item
// (an expression, scNone, no key, IndexID -1).
class TVexScanSearchCondition {
  public:
    explicit TVexScanSearchCondition(bool externalKeyRecordBuffer = false)
        : FExternalKeyRecordBuffer(externalKeyRecordBuffer) {}
    ~TVexScanSearchCondition() { ClearKeyRecordBuffer(); }
    TVexScanSearchCondition(const TVexScanSearchCondition&) = delete;
    TVexScanSearchCondition& operator=(const TVexScanSearchCondition&) = delete;
    TVexScanSearchCondition(TVexScanSearchCondition&& other) noexcept;
    TVexScanSearchCondition& operator=(TVexScanSearchCondition&& other) noexcept;

    // Frees the key buffer unless it is external; KeyRecordBuffer becomes nullptr either way.
    void ClearKeyRecordBuffer();
    // Copies source; the key bytes go into a new buffer of this condition's own (never external).
    void Assign(const TVexScanSearchCondition& source);
    // Gives this condition a zero-filled key buffer of its own of size bytes.
    void AllocateKeyRecordBuffer(int32_t size);
    bool IsExternalKeyRecordBuffer() const { return FExternalKeyRecordBuffer; }
    // An expression item has an expression or, when it has none, no index either.
    bool IsIndexCondition() const { return Expression == nullptr && IndexID != -1; }

    TVexExpression* Expression = nullptr;  // not owned
    TVexSearchCondition Condition = scNone;
    uint8_t* KeyRecordBuffer = nullptr;  // record-buffer layout of the cursor
    int32_t KeyRecordBufferSize = 0;
    int32_t KeyFieldCount = 0;
    int32_t IndexID = -1;
    bool CreatedFromExpression = false;
    // For a condition made from expression nodes: expression and node at the same positions.
    std::vector<TVexExpression*> ParentExpressions;
    std::vector<TVexExprNode*> ParentExpressionNodes;
    bool PartialCompare = false;  // the last key column matches every value that begins with it

  private:
    bool FExternalKeyRecordBuffer = false;
};

// Owned conditions, numbered from 0.
class TVexScanSearchConditionArray {
  public:
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    TVexScanSearchCondition* operator[](int32_t itemNo) const { return Items[itemNo].get(); }

    // Raises ScanConditionItemNo outside 0..Count-1, ScanConditionNilItem for an empty slot.
    void Delete(int32_t itemNo);
    void AddExpression(TVexExpression* expression);
    // Appends a copy; an index condition without index raises InvalidScanCondition.
    void AddCondition(const TVexScanSearchCondition& condition);
    // The same for a condition built for the array: it moves in, its key buffer with it.
    void AddCondition(TVexScanSearchCondition&& condition);
    // Takes an already built condition as it is (the merge moves conditions between arrays).
    void Append(std::unique_ptr<TVexScanSearchCondition> condition);

    // Each expression item appends the index conditions it can give; then, when any expression
    // item exists, every index condition on a multi-column index is extended column by column.
    void CreateIndexScanConditionsFromExpressions(TVexIndexDefs* indexDefs, int32_t sessionID);
    // Every expression takes out of its tree the nodes that gave items itemA and itemB (-1: none).
    void ExtractChosenConditionsFromExpressions(int32_t itemA, int32_t itemB);
    // Gives the nodes of items itemA and itemB back to their expressions, in list order.
    void ReturnExtractedConditionsToExpressions(int32_t itemA, int32_t itemB);
    // Deletes every condition made from an expression other than items itemA and itemB and
    // renumbers those two.
    void RemoveUnusedConditionsCreatedFromExpressions(int32_t& itemA, int32_t& itemB);

    std::vector<std::unique_ptr<TVexScanSearchCondition>> Items;
};

// Where in an index a record was last found: valid only while index, record and table state
// all match.
class TVexIndexPositionCache {
  public:
    // The record IDs of one leaf, copied under an index and table state: a walk that goes on
    // in the leaf under the same state takes them from here instead of the page.
    struct TLeafCopy {
        int32_t PageNo = -1;
        int32_t IndexID = -1;
        int32_t TableState = -1;
        std::vector<TVexPageItemID> References;
    };

    void Forget() {
        Position.Clear();
        IndexID = -1;
        TableState = -1;
        Steps = 0;
        Leaf.PageNo = -1;
    }

    TVexKeyPath Position;
    int32_t IndexID = -1;
    TVexPageItemID RecordID;
    int32_t TableState = -1;
    int32_t Steps = 0;  // steps from the position in a row, up to the one that found it
    TLeafCopy Leaf;
};

// Gives back the nodes taken out of the expressions for two chosen items when it goes out of
// scope, so that a failing scan never leaves a filter short of its nodes.
class TVexExtractedConditionsGuard {
  public:
    TVexExtractedConditionsGuard(TVexScanSearchConditionArray& conditions, int32_t itemA,
                                 int32_t itemB);
    ~TVexExtractedConditionsGuard();
    TVexExtractedConditionsGuard(const TVexExtractedConditionsGuard&) = delete;
    TVexExtractedConditionsGuard& operator=(const TVexExtractedConditionsGuard&) = delete;

  private:
    TVexScanSearchConditionArray& FConditions;
    int32_t FItemA;
    int32_t FItemB;
};

}  // namespace vex

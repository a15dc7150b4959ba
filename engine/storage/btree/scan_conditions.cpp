// Index conditions of one search: copying, the array's item operations and the traffic of
// conditions made from expression nodes.
#include "engine/storage/btree/scan_conditions.h"

#include <cstring>
#include <utility>

#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/expression.h"
#include "engine/storage/table/index_defs.h"

namespace vex {

// Holds the conditions one index search can use and passes them between an array and the
// expression trees they came from. Expression items add index conditions to the array and extend
// them; once two items are chosen, the guard has the expressions drop the matching nodes and hands
// them back when its scope ends. Item numbers tie these steps together: extraction, return and
// cleanup name a condition by its position, so a deletion in between changes what a number means.
// Key bytes belong to their condition unless its external flag is set, and that flag decides
// whether they are freed.
TVexScanSearchCondition::TVexScanSearchCondition(TVexScanSearchCondition&& other) noexcept {
    *this = std::move(other);
}

TVexScanSearchCondition& TVexScanSearchCondition::operator=(
    TVexScanSearchCondition&& other) noexcept {
    if (this == &other) return *this;
    // Must run before the flag is overwritten further down: it still needs this condition's own
    // FExternalKeyRecordBuffer to tell whether the old bytes are to be deleted.
    ClearKeyRecordBuffer();
    Expression = other.Expression;
    Condition = other.Condition;
    // Leaves the source with a null buffer, so its destructor deletes nothing and the bytes keep a
    // single owner.
    KeyRecordBuffer = std::exchange(other.KeyRecordBuffer, nullptr);
    KeyRecordBufferSize = other.KeyRecordBufferSize;
    KeyFieldCount = other.KeyFieldCount;
    IndexID = other.IndexID;
    CreatedFromExpression = other.CreatedFromExpression;
    ParentExpressions = std::move(other.ParentExpressions);
    ParentExpressionNodes = std::move(other.ParentExpressionNodes);
    PartialCompare = other.PartialCompare;
    FExternalKeyRecordBuffer = other.FExternalKeyRecordBuffer;
    return *this;
}

void TVexScanSearchCondition::ClearKeyRecordBuffer() {
    if (KeyRecordBuffer != nullptr && !FExternalKeyRecordBuffer) delete[] KeyRecordBuffer;
    KeyRecordBuffer = nullptr;
}

void TVexScanSearchCondition::AllocateKeyRecordBuffer(int32_t size) {
    // Cleared while the old flag still stands: setting it to false first would delete a borrowed
    // buffer.
    ClearKeyRecordBuffer();
    FExternalKeyRecordBuffer = false;
    KeyRecordBuffer = new uint8_t[static_cast<size_t>(size)]();
    KeyRecordBufferSize = size;
}

void TVexScanSearchCondition::Assign(const TVexScanSearchCondition& source) {
    // Copying a condition onto itself would otherwise free the very bytes that are about to be
    // read.
    if (this == &source) return;
    Condition = source.Condition;
    ClearKeyRecordBuffer();
    FExternalKeyRecordBuffer = false;
    if (source.KeyRecordBuffer != nullptr) {
        KeyRecordBuffer = new uint8_t[static_cast<size_t>(source.KeyRecordBufferSize)]();
        std::memcpy(KeyRecordBuffer, source.KeyRecordBuffer,
                    static_cast<size_t>(source.KeyRecordBufferSize));
    }
    KeyRecordBufferSize = source.KeyRecordBufferSize;
    KeyFieldCount = source.KeyFieldCount;
    IndexID = source.IndexID;
    Expression = source.Expression;
    CreatedFromExpression = source.CreatedFromExpression;
    PartialCompare = source.PartialCompare;
    ParentExpressions = source.ParentExpressions;
    ParentExpressionNodes = source.ParentExpressionNodes;
}

void TVexScanSearchConditionArray::Delete(int32_t itemNo) {
    if (itemNo < 0 || itemNo >= Count())
        throw EVexException(err::ScanConditionItemNo, itemNo, Count());
    if (Items[static_cast<size_t>(itemNo)] == nullptr)
        throw EVexException(err::ScanConditionNilItem);
    // Destroys the condition and moves the later ones down by one, so higher item numbers held
    // elsewhere no longer fit.
    Items.erase(Items.begin() + itemNo);
}

void TVexScanSearchConditionArray::AddExpression(TVexExpression* expression) {
    auto item = std::make_unique<TVexScanSearchCondition>();
    item->Expression = expression;
    Items.push_back(std::move(item));
}

void TVexScanSearchConditionArray::AddCondition(const TVexScanSearchCondition& condition) {
    if (condition.Expression == nullptr && condition.IndexID == -1)
        throw EVexException(err::InvalidScanCondition, condition.IndexID, Count());
    auto item = std::make_unique<TVexScanSearchCondition>();
    item->Assign(condition);
    Items.push_back(std::move(item));
}

void TVexScanSearchConditionArray::AddCondition(TVexScanSearchCondition&& condition) {
    if (condition.Expression == nullptr && condition.IndexID == -1)
        throw EVexException(err::InvalidScanCondition, condition.IndexID, Count());
    // A copy owns its key bytes; a borrowed buffer must be copied to be kept.
    if (condition.IsExternalKeyRecordBuffer()) {
        AddCondition(static_cast<const TVexScanSearchCondition&>(condition));
        return;
    }
    Items.push_back(std::make_unique<TVexScanSearchCondition>(std::move(condition)));
}

void TVexScanSearchConditionArray::Append(std::unique_ptr<TVexScanSearchCondition> condition) {
    // Nothing is tested here, unlike in AddCondition: the pointer has to be non-null, because the
    // walks over Items dereference it directly.
    Items.push_back(std::move(condition));
}

void TVexScanSearchConditionArray::CreateIndexScanConditionsFromExpressions(
    TVexIndexDefs* indexDefs, int32_t sessionID) {
    bool anyExpression = false;
    // The expressions append while we walk: only the items present now are asked.
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i)
        if (TVexExpression* e = Items[static_cast<size_t>(i)]->Expression) {
            anyExpression = true;
            e->CreateIndexScanConditions(indexDefs, this, sessionID);
        }
    // Without expression items, index conditions stay as they were given, even those on
    // multi-column indexes.
    if (!anyExpression) return;
    for (int32_t i = 0; i < Count(); ++i) {
        TVexScanSearchCondition* condition = Items[static_cast<size_t>(i)].get();
        if (condition->Expression != nullptr) continue;
        TVexIndexDef* def = indexDefs->GetIndexDefByObjectId(condition->IndexID);
        if (def == nullptr || def->GetColumnCount() < 2) continue;
        // Each success starts a new pass from item 0, since a column added by one expression can
        // make an earlier expression fit. Say item 0 can give column 3 and item 1 column 2 of an
        // index whose columns join in order: pass one extends through item 1, pass two through
        // item 0, and pass three finds nothing and ends the loop.
        for (bool extended = true; extended;) {
            extended = false;
            for (int32_t j = 0; j < Count() && !extended; ++j)
                if (TVexExpression* e = Items[static_cast<size_t>(j)]->Expression)
                    extended = e->ExtendMultiFieldIndexCondition(condition, def);
        }
    }
}

void TVexScanSearchConditionArray::ExtractChosenConditionsFromExpressions(int32_t itemA,
                                                                          int32_t itemB) {
    for (const auto& item : Items)
        if (item->Expression != nullptr) item->Expression->RemoveExtractedNodes(this, itemA, itemB);
}

void TVexScanSearchConditionArray::ReturnExtractedConditionsToExpressions(int32_t itemA,
                                                                          int32_t itemB) {
    for (const int32_t itemNo : {itemA, itemB}) {
        // Skips -1, the mark for no item, as well as a number past the end.
        if (itemNo < 0 || itemNo >= Count()) continue;
        const TVexScanSearchCondition& c = *Items[static_cast<size_t>(itemNo)];
        // Expression k gets node k back; should the lists differ in length, the surplus is left
        // alone.
        for (size_t k = 0; k < c.ParentExpressions.size() && k < c.ParentExpressionNodes.size();
             ++k)
            c.ParentExpressions[k]->AddNode(c.ParentExpressionNodes[k]);
    }
}

void TVexScanSearchConditionArray::RemoveUnusedConditionsCreatedFromExpressions(int32_t& itemA,
                                                                                int32_t& itemB) {
    // Runs from the end so that a deletion shifts only items already visited. With items 0 to 3,
    // of which 1 to 3 were made from expressions, itemA 2 and itemB -1: 3 goes, 2 stays, 1 goes
    // and itemA becomes 1.
    for (int32_t i = Count() - 1; i >= 0; --i) {
        if (i == itemA || i == itemB || !Items[static_cast<size_t>(i)]->CreatedFromExpression)
            continue;
        Delete(i);
        if (itemA > i) --itemA;
        if (itemB > i) --itemB;
    }
}

// The item numbers are copied, not tracked. The array must outlive the guard and keep both items
// in place meanwhile, so RemoveUnusedConditionsCreatedFromExpressions, which renumbers, belongs
// outside the guard's lifetime.
TVexExtractedConditionsGuard::TVexExtractedConditionsGuard(TVexScanSearchConditionArray& conditions,
                                                           int32_t itemA, int32_t itemB)
    : FConditions(conditions), FItemA(itemA), FItemB(itemB) {
    FConditions.ExtractChosenConditionsFromExpressions(FItemA, FItemB);
}

TVexExtractedConditionsGuard::~TVexExtractedConditionsGuard() {
    FConditions.ReturnExtractedConditionsToExpressions(FItemA, FItemB);
}

}  // namespace vex

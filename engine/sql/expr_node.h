// Expression nodes: the node base with its virtual operations, and the column, constant,
// comparison and Boolean (predicate) nodes; how comparisons offer themselves to the table engine
// as index scan conditions. A node owns its children and its result Value, which each
// evaluation overwrites. A condition is asked for its Truth: comparisons and predicates on
// columns and constants read the stored bytes where they lie, without making values.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/values/variant.h"
#include "engine/sql/data_operator.h"
#include "engine/storage/table/expression.h"
#include "engine/storage/table/record_buffer.h"
#include "engine/storage/table/table_types.h"

namespace vex {
class TVexCursor;
class TVexIndexDef;
class TVexScanSearchCondition;
class TVexScanSearchConditionArray;
}  // namespace vex

namespace vex::sql {

class TVexExpression;
struct TVexSelectListItem;

enum TVexQuantifier : uint8_t { qUNDEFINED, qALL, qANY };

class TVexExprNode;
using TVexExprNodePtr = std::unique_ptr<TVexExprNode>;

// A condition's answer; a NULL value is Unknown.
enum class TVexTruth : uint8_t { False, True, Unknown };

inline TVexTruth AsTruth(bool b) {
    return b ? TVexTruth::True : TVexTruth::False;
}

// Comparisons and predicates read columns and constants where they are stored (on by default).
// Off, every node works through the values of its children, as for any other operand: the
// tests compare the two.
inline bool DirectEvaluation = true;

// The stored form of an operand: what its value would hold, without the value.
struct TVexStoredOperand {
    const uint8_t* Data = nullptr;
    int32_t Size = 0;
    TVexBaseFieldType Type = bftUnknown;
    bool Null = true;
};

// The node classes that the searches and record tests look for. Each search asks several times
// per node, and a cast that walks the class hierarchy cost a fifth of a point SELECT.
enum class TVexNodeKind : uint8_t {
    Other,
    Field,
    Const,
    Comparison,
    Boolean,
    StringFunction,
    Subquery,
    Arithmetic
};

class TVexExprNode : public vex::TVexExprNode {
  public:
    TVexExprNode(bool caseInsensitive, bool partialKey);
    TVexExprNode(TVexDataOperator op, bool caseInsensitive, bool partialKey);
    TVexExprNode(TVexDataOperator op, TVexExprNodePtr node, bool caseInsensitive, bool partialKey);
    TVexExprNode(TVexDataOperator op, TVexExprNodePtr node1, TVexExprNodePtr node2,
                 bool caseInsensitive, bool partialKey);
    TVexExprNode(TVexDataOperator op, TVexExprNodePtr node1, TVexExprNodePtr node2,
                 TVexExprNodePtr node3, bool caseInsensitive, bool partialKey);
    ~TVexExprNode() override;

    TVexExprNode* Child(size_t i) const { return Children[i].get(); }
    size_t ChildCount() const { return Children.size(); }
    void AddChild(TVexExprNodePtr node) { Children.push_back(std::move(node)); }

    virtual void Prepare();
    // Overridden by exactly the classes TVexNodeKind names; see NodeAs.
    virtual TVexNodeKind Kind() const { return TVexNodeKind::Other; }
    // The node's own Value, overwritten at the next evaluation.
    virtual TVexVariant* GetDataValue() = 0;
    // The value read as a condition: NULL is Unknown, anything else as a Boolean.
    virtual TVexTruth Truth();
    virtual void ResetSubqueryFieldValues() {}
    virtual TVexVariant* GetSubqueryFieldValue(int32_t) { return nullptr; }
    virtual bool IsAggregated();
    virtual bool IsAggregatedCountAll() { return false; }
    virtual void Init();
    virtual void Accumulate();
    virtual void SetCountAll(int32_t) {}
    virtual void AssignAO(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor);
    virtual void AssignCursor(TVexCursor* cursor, TVexAO* parentQueryAO, TVexCursor* parentCursor);
    virtual void AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields);
    virtual TVexAdvancedFieldType GetDataType();
    virtual int32_t GetDataSize();
    virtual int32_t GetPrecision() { return 0; }
    virtual bool CanBeAssigned(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor,
                               bool forHavingClause);
    virtual bool CanUseIndex(int32_t, TVexSearchCondition, TVexIndexDef*, int32_t) { return false; }
    virtual void AddAsIndexScanCondition(TVexScanSearchConditionArray*, TVexIndexDef*,
                                         TVexExpression*) {}
    virtual void ExtendIndexScanCondition(TVexScanSearchCondition*, TVexIndexDef*,
                                          TVexExpression*) {}
    // For a condition this node made on a one-column index: tests the node as CanUseIndex
    // does for the index's first column and writes the key it gives now, as
    // AddAsIndexScanCondition would have, into the condition.
    virtual vex::TVexKeyRenewal RenewIndexScanKey(TVexScanSearchCondition*, TVexIndexDef*,
                                                  int32_t /*sessionID*/) {
        return vex::TVexKeyRenewal::Replan;
    }
    virtual bool IsJoinCondition(TVexAO*, TVexAO*) { return false; }
    virtual bool CanBeUsedInGroupBy(const std::string& groupByFields);
    // Column references that name a select-list alias take that item's column.
    virtual void ReplacePseudonyms(const std::vector<TVexSelectListItem>& selectList);

    static bool CanUseNodeAsField(const TVexExprNode* node);
    static bool CanUseNodeAsConst(const TVexExprNode* node);

    std::vector<TVexExprNodePtr> Children;
    TVexDataOperator Operator = doUNDEFINED;
    TVexVariant Value;
    bool FCaseInsensitive;
    bool FPartialKey;
};

// The node as a T (a class with a NodeKind), or nullptr when it is none: what dynamic_cast
// answers, as no class derives from those that have a kind of their own.
template <class T>
T* NodeAs(TVexExprNode* node) {
    return node != nullptr && node->Kind() == T::NodeKind ? static_cast<T*>(node) : nullptr;
}
template <class T>
const T* NodeAs(const TVexExprNode* node) {
    return node != nullptr && node->Kind() == T::NodeKind ? static_cast<const T*>(node) : nullptr;
}

class TVexExprNodeField final : public TVexExprNode {
  public:
    static constexpr TVexNodeKind NodeKind = TVexNodeKind::Field;
    TVexExprNodeField(TVexCursor* cursor, std::string fieldName, std::string tableName);
    TVexNodeKind Kind() const override { return NodeKind; }

    TVexVariant* GetDataValue() override;
    void AssignAO(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
    void AssignCursor(TVexCursor* cursor, TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
    void AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) override;
    TVexAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override { return FFieldSize; }
    bool CanBeAssigned(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor,
                       bool forHavingClause) override;
    bool CanBeUsedInGroupBy(const std::string& groupByFields) override;
    void ReplacePseudonyms(const std::vector<TVexSelectListItem>& selectList) override;

    bool TryAssignAO(TVexAO* aoToAssign);
    bool FindFieldInCursor(TVexCursor* cursor, int32_t& fieldNo) const;

    // The column as it lies in the record buffer, as GetDataValue would read it; false when it is
    // read otherwise (from a plan operator, or a CLOB through its stream).
    bool ReadStored(TVexStoredOperand& out) const {
        if (LRecordBuffer == nullptr || FBaseFieldType == bftClob || FBaseFieldType == bftWideClob)
            return false;
        if (IsFieldNull(LRecordBuffer, FFieldNo)) {
            out = {};
            return true;
        }
        out = {LRecordBuffer + FFieldOffsetInBuffer, FFieldSize, FBaseFieldType, false};
        return true;
    }

    TVexCursor* LCursor = nullptr;
    TVexAO* LAO = nullptr;
    const uint8_t* LRecordBuffer = nullptr;
    std::string FTableName;
    std::string FFieldName;
    std::string FFieldNameInAO;
    int32_t FFieldNo = -1;
    int32_t FFieldOffsetInBuffer = 0;
    TVexAdvancedFieldType FFieldType = aftUnknown;
    TVexBaseFieldType FBaseFieldType = bftUnknown;
    int32_t FFieldSize = 0;
    int32_t FFieldPrecision = 0;
    bool FGetFromParent = false;
    bool FScanOnlyVisibleFieldsInAO = false;

  private:
    void ReadBlobText(bool wide);
};

class TVexExprNodeConst final : public TVexExprNode {
  public:
    static constexpr TVexNodeKind NodeKind = TVexNodeKind::Const;
    TVexExprNodeConst() : TVexExprNode(false, false) {}
    TVexNodeKind Kind() const override { return NodeKind; }

    TVexVariant* GetDataValue() override { return &Value; }
    TVexAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    bool CanBeAssigned(TVexAO*, TVexAO*, TVexCursor*, bool) override { return true; }

    bool IsLikePatternEqualToPartialComparePattern() const;
    void TruncateForPartialCompare();
    bool IsUpperCase() const;
    bool IsLowerCase() const;

    void ReadStored(TVexStoredOperand& out) const {
        out = {static_cast<const uint8_t*>(Value.pData()), Value.DataSize(), Value.DataType(),
               Value.IsNull()};
    }
};

// A constant, or a column read from its record buffer, as stored; false for any other operand.
[[gnu::always_inline]] inline bool ReadStoredOperand(const TVexExprNode* node,
                                                     TVexStoredOperand& out) {
    switch (node->Kind()) {
        case TVexNodeKind::Const:
            static_cast<const TVexExprNodeConst*>(node)->ReadStored(out);
            return true;
        case TVexNodeKind::Field:
            return static_cast<const TVexExprNodeField*>(node)->ReadStored(out);
        default:
            return false;
    }
}

// TVexVariant::Compare of the values two stored operands stand for; partialLength as Compare
// derives it from the right value (-1: whole values).
TVexCompareResult CompareStored(const TVexStoredOperand& a, const TVexStoredOperand& b,
                                bool trueFalseNullLogic, bool caseInsensitive,
                                int32_t partialLength);

class TVexExprNodeComparison : public TVexExprNode {
  public:
    static constexpr TVexNodeKind NodeKind = TVexNodeKind::Comparison;
    TVexNodeKind Kind() const override { return NodeKind; }
    TVexExprNodeComparison(TVexDataOperator op, TVexExprNodePtr node1, TVexExprNodePtr node2,
                           bool trueFalseNullLogic, bool caseInsensitive, bool partialKey);
    TVexExprNodeComparison(TVexDataOperator op, TVexQuantifier quantifier, TVexExprNodePtr node1,
                           TVexExprNodePtr node2, bool trueFalseNullLogic, bool caseInsensitive,
                           bool partialKey);

    void Prepare() override;
    TVexVariant* GetDataValue() override;
    TVexTruth Truth() override;
    // The comparison through its operands' values.
    bool GenericHolds();
    bool CanUseIndex(int32_t indexColumnNo, TVexSearchCondition conditionSearchOperator,
                     TVexIndexDef* indexDef, int32_t sessionID) override;
    void AddAsIndexScanCondition(TVexScanSearchConditionArray* scanConditions,
                                 TVexIndexDef* indexDef, TVexExpression* expression) override;
    void ExtendIndexScanCondition(TVexScanSearchCondition* scanCondition, TVexIndexDef* indexDef,
                                  TVexExpression* expression) override;
    // A three-valued comparison whose enclosing-row key is NULL holds for no row: NoRecord.
    vex::TVexKeyRenewal RenewIndexScanKey(TVexScanSearchCondition* scanCondition,
                                          TVexIndexDef* indexDef, int32_t sessionID) override;
    // CanUseIndex on the index's first column with an enclosing row's NULL taken as a key: a
    // choice made once for every enclosing row does not rest on the NULL of the one it is
    // made from.
    bool CouldUseIndex(TVexIndexDef* indexDef);
    // Three-valued, with a NULL from the enclosing row on the other side of the column: the
    // comparison holds for no row.
    bool UnknownForEveryRow();
    bool IsJoinCondition(TVexAO* ao1, TVexAO* ao2) override;

    void GetFieldAndConstNodes(TVexExprNodeField*& fieldNode, TVexExprNodeConst*& constNode);
    // The value an index scan looks for: the constant's, or the enclosing row's column.
    TVexVariant* KeyValue(TVexExprNodeField* field, TVexExprNodeConst* constant);
    static TVexExprNodeField* GetFieldNode(TVexExprNode* node);

    // Whether the index range of a condition on column fieldNo holds no NULL key: an equality
    // or a bound away from the NULL keys (lowest in an ascending index, last in a descending
    // one) on a key that is not NULL, or the strict bound on the NULL key alone.
    static bool RangeHoldsNoNullKey(const TVexScanSearchCondition& condition, int32_t fieldNo,
                                    bool ascending);
    // Whether this comparison leaves the filter with the scan of the chosen conditions itemNo
    // and otherNo (-1: none) of conditions.
    bool LeavesFilterWith(const TVexScanSearchConditionArray& conditions, int32_t itemNo,
                          int32_t otherNo) const;

    bool F3ValueLogic;
    TVexQuantifier FQuantifier = qUNDEFINED;
    // The column whose NULL keys this comparison's index range holds while the comparison is
    // false for them: it leaves the filter only beside a bound that keeps them out. -1: none.
    int32_t FNullKeysFieldNo = -1;

  private:
    bool CanUseIndexWith(TVexExprNodeField* field, TVexExprNodeConst* constant,
                         const TVexVariant* key, int32_t indexColumnNo,
                         TVexSearchCondition conditionSearchOperator, TVexIndexDef* indexDef,
                         int32_t sessionID, bool nullEnclosingKeyFits);

    // The key RenewIndexScanKey converts, kept from one search to the next.
    TVexVariant FRenewedKey{bftUnknown};
};

class TVexExprNodeBoolean : public TVexExprNode {
  public:
    static constexpr TVexNodeKind NodeKind = TVexNodeKind::Boolean;
    TVexNodeKind Kind() const override { return NodeKind; }
    TVexExprNodeBoolean(bool caseInsensitive, bool partialKey);
    TVexExprNodeBoolean(TVexDataOperator op, bool caseInsensitive, bool partialKey,
                        std::string escapeStr);
    TVexExprNodeBoolean(TVexDataOperator op, TVexExprNodePtr node, bool caseInsensitive,
                        bool partialKey);
    TVexExprNodeBoolean(TVexDataOperator op, TVexExprNodePtr node1, TVexExprNodePtr node2,
                        bool caseInsensitive, bool partialKey);
    TVexExprNodeBoolean(TVexDataOperator op, TVexExprNodePtr node1, TVexExprNodePtr node2,
                        TVexExprNodePtr node3, bool caseInsensitive, bool partialKey);

    TVexVariant* GetDataValue() override;
    TVexTruth Truth() override;
    // The predicate through its operands' values.
    TVexTruth GenericTruth();
    bool CanUseIndex(int32_t indexColumnNo, TVexSearchCondition conditionSearchOperator,
                     TVexIndexDef* indexDef, int32_t sessionID) override;
    void AddAsIndexScanCondition(TVexScanSearchConditionArray* scanConditions,
                                 TVexIndexDef* indexDef, TVexExpression* expression) override;
    void ExtendIndexScanCondition(TVexScanSearchCondition* scanCondition, TVexIndexDef* indexDef,
                                  TVexExpression* expression) override;

    TVexVariant TempVal{bftLogical};
    std::string EscapeStr;

  private:
    bool EvaluateLike(bool& isNull);
    // Fills Value through the operands' values.
    void EvaluateGeneric();
    // The predicates on stored operands; each goes the generic way when an operand is not
    // stored.
    TVexTruth StoredNullTest();
    TVexTruth StoredBetween();
    TVexTruth StoredIn();
    TVexTruth StoredLike();
};

// Writes value as key column fieldNo of the condition's key buffer and records where it came
// from, so that the scan takes the node out of the filter; with extract false the node stays
// in the filter and is tested on every row the range gives.
void AddKeyValueToScanCondition(TVexExprNode* node, TVexVariant& value, TVexCursor* cursor,
                                TVexScanSearchCondition* scanCondition, TVexExpression* expression,
                                int32_t fieldNo, bool extract = true);

// Stores a Boolean result in place: the value's block is reused from one evaluation to the
// next, so evaluating a condition allocates nothing.
inline void SetLogical(TVexVariant& v, bool b) {
    const uint16_t stored = b ? 0xFFFF : 0;
    v.SetData(&stored, 2, bftLogical, true);
}
inline void SetLogicalNull(TVexVariant& v) {
    if (v.DataType() == bftLogical)
        v.SetNull(bftLogical);
    else
        v.Clear(bftLogical);
}
// A value read as a Boolean; a stored Boolean directly.
inline bool IsTrue(const TVexVariant& v) {
    if (v.DataType() == bftLogical && !v.IsNull() && v.DataSize() == 2) {
        uint16_t stored;
        std::memcpy(&stored, v.pData(), 2);
        return stored != 0;
    }
    return v.AsBoolean();
}

// The bytes of a text value (0 for NULL and for other types).
int32_t ValueDataSize(const TVexVariant& value);

// Upper-cases the letters a to z only.
std::string AsciiUpperCase(std::string_view s);

// Names and keywords: equal but for the case of a to z.
bool SameText(std::string_view a, std::string_view b);

// An exception's text without its " - Native error: N" tail, for quoting it in another message.
std::string MessageWithoutNativeError(const std::exception& e);

}  // namespace vex::sql

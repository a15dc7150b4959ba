// The subquery node: a SELECT inside an expression (scalar, row, IN, EXISTS, ANY/SOME/ALL). It
// keeps where its text starts among the command's tokens and parses the statement again when it
// plans or runs it. A subquery that reads the enclosing query's row (correlated) runs again for
// every evaluation; any other runs once and keeps its result. Also the small routines of name
// lists and quantified comparisons.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expr_node.h"
#include "engine/sql/lexer.h"

namespace vex {
class TVexDataSet;
}

namespace vex::sql {

class TVexSQLUnion;

class TVexExprNodeSubquery : public TVexExprNode {
  public:
    static constexpr TVexNodeKind NodeKind = TVexNodeKind::Subquery;
    TVexNodeKind Kind() const override { return NodeKind; }
    // The lexer stands at the subquery's first token (SELECT); afterwards it stands behind it.
    // Parses the subquery once to check its syntax; 30601 beyond MaxSubqueryDepth levels.
    TVexExprNodeSubquery(bool mustHaveOneField, bool mustHaveOneRow, TVexDataSet* dataset,
                         TVexLexer* lexer);
    ~TVexExprNodeSubquery() override;

    TVexVariant* GetDataValue() override;
    void ResetSubqueryFieldValues() override;
    TVexVariant* GetSubqueryFieldValue(int32_t fieldNo) override;
    void AssignAO(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
    void AssignCursor(TVexCursor* cursor, TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
    void AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) override;
    TVexAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    bool CanBeAssigned(TVexAO* ao, TVexAO* parentQueryAO, TVexCursor* parentCursor,
                       bool forHavingClause) override;

    bool Exists();
    // Whether value occurs in the first column (an exact, case-sensitive search).
    bool IsValueIn(const TVexVariant& value);
    // value op ANY / ALL over the first column. A comparison with NULL on either side is false,
    // as every comparison with the three-valued flag: an empty result gives False for ANY and
    // True for ALL; a NULL row never satisfies op.
    bool QuantifiedCompare(TVexDataOperator op, TVexQuantifier quantifier,
                           const TVexVariant& value);

    // Whether the subquery reads the enclosing row: its plan without an enclosing query leaves
    // a condition unapplied. Found on first use, so that parsing nested subqueries stays linear.
    bool IsCorrelated();

    bool FMustHaveOneField;
    bool FMustHaveOneRow;

  private:
    struct TOuterRow;
    enum class TStep : uint8_t { Value, Row, Exists, In, Quantified };

    std::unique_ptr<TVexSQLUnion> Reparse();
    // Runs the subquery when needed and answers step on its result.
    bool Evaluate(TStep step);
    bool ResultStep(TStep step, TVexDataSet& result);
    void CheckShape(TVexDataSet& result) const;
    // Runs the kept plan of a correlated subquery again for the current enclosing row; false
    // when the plan cannot be run again (it was copied into a result table).
    bool RunAgain();
    void DetermineType();

    TVexVariant FValue{bftUnknown};
    std::vector<std::unique_ptr<TVexVariant>> FFieldValues;
    TVexDataSet* LDataset;
    TVexLexer* LLex;
    TVexAO* LAO = nullptr;
    TVexCursor* LCursor = nullptr;
    const uint8_t* LCursorRecordBuffer = nullptr;
    std::unique_ptr<TVexSQLUnion> FSubquery;
    int32_t FCommandNo;
    int32_t FTokenNo;
    const TVexVariant* LValueToCheck = nullptr;
    TVexVariant FPriorValueToCheck{bftUnknown};
    bool FPriorResult = false;
    bool FPriorResultInitalized = false;
    TVexVariant FRowValue{bftUnknown};
    TVexVariant FValueAsColumn{bftUnknown};
    TVexDataOperator FCompareOperator = doUNDEFINED;
    TVexQuantifier FCompareQuantifier = qUNDEFINED;
    bool FTypeKnown = false;
    TVexAdvancedFieldType FDataType = aftUnknown;
    int32_t FDataSize = 0;
    bool FCorrelated = false;
    bool FCorrelationKnown = false;
    // The kept plan was built for a step that takes the rows in any order.
    bool FPlanOrderFree = false;
};

// Subqueries nested deeper than this are a parser error: each level is parsed by the level
// around it, so the depth is bounded like an expression's.
inline constexpr int32_t MaxSubqueryDepth = 32;

// From position pos (0-based) of s up to the next ";" or the end: the item without surrounding
// blanks and control characters; pos moves behind the ";".
std::string GetNextListItem(const std::string& s, size_t& pos);
// The ";"-separated items of s, upper-cased in the letters a to z; a final ";" adds no item.
std::vector<std::string> SplitUpperCaseList(const std::string& s);
// The operator for swapped operands; doUNDEFINED for one that is no comparison.
TVexDataOperator MirrorCompareOperator(TVexDataOperator op);
// The negated comparison; doUNDEFINED for one that is no comparison.
TVexDataOperator InvertCompareOperator(TVexDataOperator op);

}  // namespace vex::sql

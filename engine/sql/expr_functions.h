// Expression nodes that compute values: arithmetic and mathematical functions, the decimal
// rounding behind ROUND, string functions and concatenation, CAST, CASE and COALESCE, and
// MIMETOBIN.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/expr_node.h"

namespace vex::sql {

class TVexExprNodeArithmetic : public TVexExprNode {
  public:
    static constexpr TVexNodeKind NodeKind = TVexNodeKind::Arithmetic;
    using TVexExprNode::TVexExprNode;
    TVexNodeKind Kind() const override { return NodeKind; }
    TVexVariant* GetDataValue() override;
    TVexAdvancedFieldType GetDataType() override;

    // A doSUB node with one child: the negation the grammar builds for "- b".
    bool IsNegation() const { return Operator == doSUB && Children.size() == 1; }

  private:
    // a + b, a - b or a * b of two integers read where they lie, neither NULL, into Value;
    // false for any other operands, which go through their values.
    bool StoredIntegerArithmetic();
};

class TVexExprNodeStringFunction : public TVexExprNode {
  public:
    static constexpr TVexNodeKind NodeKind = TVexNodeKind::StringFunction;
    using TVexExprNode::TVexExprNode;
    TVexNodeKind Kind() const override { return NodeKind; }
    TVexVariant* GetDataValue() override;
    TVexAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;

  private:
    void PrepareFirstOperand();
};

class TVexExprNodeCast : public TVexExprNode {
  public:
    TVexExprNodeCast(TVexExprNodePtr node, TVexAdvancedFieldType castType,
                     TVexExprNodePtr castSizeNode);
    TVexVariant* GetDataValue() override;
    TVexAdvancedFieldType GetDataType() override { return FCastType; }
    int32_t GetDataSize() override;

    TVexAdvancedFieldType FCastType;
    TVexExprNode* LCastSizeNode = nullptr;  // a child, or nullptr without a size
};

class TVexExprNodeCase : public TVexExprNode {
  public:
    static std::unique_ptr<TVexExprNodeCase> CreateSimpleCase(TVexExprNodePtr inputExpression);
    static std::unique_ptr<TVexExprNodeCase> CreateSearchedCase();
    static std::unique_ptr<TVexExprNodeCase> CreateCoalesce(std::vector<TVexExprNodePtr> nodes);

    void AddWhenExpression(TVexExprNodePtr node);
    void AddResultExpression(TVexExprNodePtr node);
    void SetElseResultExpression(TVexExprNodePtr node);

    TVexVariant* GetDataValue() override;
    TVexAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;

    // These point into Children.
    std::vector<TVexExprNode*> FWhenExpressions;
    std::vector<TVexExprNode*> FResultExpressions;
    TVexExprNode* FElseResultExpression = nullptr;
    TVexExprNode* FInputExpression = nullptr;
    std::vector<TVexExprNode*> FCoalesceNodes;
    bool FIsCoalesceExpression = false;

  private:
    TVexExprNodeCase() : TVexExprNode(true, false) {}
    // Wraps node (a child) in a CAST to t unless it already has that type or is a CAST.
    TVexExprNode* CastChild(TVexExprNode* node, TVexAdvancedFieldType t);
};

class TVexExprNodeBlob : public TVexExprNode {
  public:
    using TVexExprNode::TVexExprNode;
    TVexVariant* GetDataValue() override;
    // Its value is bytes: a text column of size 0 could not be made, nor hold them.
    TVexAdvancedFieldType GetDataType() override { return aftBlob; }
    int32_t GetDataSize() override { return 0; }
};

// Decimal rounding of Value to Digits places (negative: tens, hundreds, ...) by Mode 1..9
// (HALFEVEN .. RNDUP; 0 leaves the value; 10 and above: nearest). Values within MaxRelErr of a
// tie round as the tie.
long double DecimalRound(int32_t digits, uint8_t mode, double maxRelErr, long double value);
long double DecimalRoundDbl(int32_t digits, uint8_t mode, double value);
bool IsNanOrInf(long double value);

// Replaces the child at position i by a CAST of it to t; returns the new child.
TVexExprNode* WrapChildInCast(TVexExprNode& parent, size_t i, TVexAdvancedFieldType t);

}  // namespace vex::sql

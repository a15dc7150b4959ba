// The expression grammar: the tokens of one command into a tree of expression nodes. One pass
// over the tokens with at most three tokens of lookahead, so parsing time grows linearly with the
// text; nesting deeper than MaxExpressionDepth is refused with a parser error.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sql/expr_node.h"
#include "engine/sql/lexer.h"

namespace vex::sql {

class TVexExpression;

inline constexpr int32_t MaxExpressionDepth = 200;

class TVexGrammar {
  public:
    // Reads from the expression's lexer at its current token; the lexer is left on the first
    // token after what was read.
    explicit TVexGrammar(TVexExpression& expression);
    ~TVexGrammar();

    // A search condition (OR level); nullptr when none starts here.
    TVexExprNodePtr ParseCondition();
    // A value expression; nullptr when none starts here.
    TVexExprNodePtr ParseValue();
    // A subquery of any number of columns and rows; nullptr when none starts here.
    TVexExprNodePtr ParseRowSubquery() { return ParseSubquery(false, false); }

  private:
    struct TDepthGuard;

    const TToken& Tok() const;
    const TToken& Ahead(int32_t n) const;
    bool AtEnd() const { return FPos >= FCount; }
    void Pass();
    bool IsOp(std::string_view text) const;
    bool IsKeyword(TReservedWord word) const { return IsReservedWord(Tok(), word); }
    [[noreturn]] void Fail(const TVexError& error) const;
    [[noreturn]] void FailExpected(const TVexError& error, std::string_view expected) const;
    [[noreturn]] void FailWithText(const TVexError& error) const;
    [[noreturn]] void FailArgument(const TVexError& error, std::string_view name) const;
    void Expect(std::string_view symbol, const TVexError& error);
    void EnterLevel();

    TVexExprNodePtr ParseAnd();
    TVexExprNodePtr ParseNot();
    TVexExprNodePtr ParseIsTest();
    TVexExprNodePtr ParsePredicate();
    TVexExprNodePtr ParseComparison(TVexExprNodePtr left);
    TVexExprNodePtr ParseLike(TVexExprNodePtr value, bool negated);
    TVexExprNodePtr ParseIn(TVexExprNodePtr value, bool negated);
    TVexExprNodePtr ParseExists();
    // "(" ... SELECT ... ")" ...: a subquery node; nullptr (position kept) when no SELECT
    // follows the parentheses.
    TVexExprNodePtr ParseSubquery(bool mustHaveOneField, bool mustHaveOneRow);
    TVexExprNodePtr ParseAdditive();
    TVexExprNodePtr ParseTerm();
    TVexExprNodePtr ParseSignedFactor();
    TVexExprNodePtr ParsePrimary();
    TVexExprNodePtr ParseLiteral();
    TVexExprNodePtr ParseColumn();
    TVexExprNodePtr ParseFunction();
    TVexExprNodePtr ParseMath(TVexDataOperator op, std::string_view name);
    TVexExprNodePtr ParsePower();
    TVexExprNodePtr ParseRound();
    TVexExprNodePtr ParseCaseFunction(TVexDataOperator op);
    TVexExprNodePtr ParseSubstring();
    TVexExprNodePtr ParsePos();
    TVexExprNodePtr ParseLength();
    TVexExprNodePtr ParseCast();
    TVexExprNodePtr ParseCoalesce();
    TVexExprNodePtr ParseCase();
    TVexExprNodePtr ParseMimeToBin();
    TVexExprNodePtr ParseAggregate(TVexDataOperator op);
    TVexExprNodePtr ParseExtract();
    TVexExprNodePtr ParseLastAutoinc();
    TVexExprNodePtr ParseToString();
    TVexExprNodePtr ParseToDate();
    // The quoted format of TOSTRING and TODATE; it must hold a date or time word.
    std::string ReadDateFormat(const TVexError& notConstant);

    TVexExpression& E;
    TVexLexer& FLex;
    const std::vector<TToken>* FTokens;
    int32_t FPos;
    int32_t FCount;
    int32_t FDepth = 0;
    TToken FEnd;  // the token at the end: no text, the last token's line and column
};

}  // namespace vex::sql

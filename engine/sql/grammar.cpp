// The expression grammar. Precedence, lowest first: OR; AND (one n-ary node); NOT (one prefix);
// IS [NOT] TRUE/FALSE/UNKNOWN; predicates (comparison, LIKE, BETWEEN, IN, IS NULL); additive and
// concatenation (one n-ary node); multiplicative (left to right); sign; primaries. A
// parenthesis holds a whole condition, so a condition and a value in parentheses need no
// backtracking to tell apart.
#include "engine/sql/grammar.h"

#include <charconv>

#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/aggregate_nodes.h"
#include "engine/sql/date_nodes.h"
#include "engine/sql/errors.h"
#include "engine/sql/expr_functions.h"
#include "engine/sql/expression.h"
#include "engine/sql/subquery_node.h"
#include "engine/sql/system_nodes.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

namespace vex::sql {

namespace {

// Decides whether a token can stand for a column or table name. Operators and punctuation can
// arrive as tktString just like plain words, so the first character separates them: "+" or "<=" is
// refused, "Price" is accepted. A bracketed name is accepted whatever it holds, so a column called
// [+] can still be reached.
bool IsNameToken(const TToken& t) {
    if (t.TokenType == tktBracketedString) return true;
    if (t.TokenType != tktString || t.Text.empty()) return false;
    switch (t.Text[0]) {
        case '+':
        case '-':
        case '*':
        case '/':
        case '=':
        case '<':
        case '>':
        case '|':
        case ':':
        case '?':
        case '.':
        case ',':
        case '(':
        case ')':
            return false;
        default:
            return true;
    }
}

// Expects the lexer to deliver "<>", ">=" and "<=" as single tokens; nothing is joined here.
// doUNDEFINED doubles as the answer "no comparison follows", which ParsePredicate relies on. A
// quoted '=' has another token type and is not taken for an operator.
TVexDataOperator ComparisonOperator(const TToken& t) {
    if (t.TokenType != tktString) return doUNDEFINED;
    const std::string& s = t.Text;
    if (s == "=") return doEQ;
    if (s == "<>") return doNE;
    if (s == ">") return doGT;
    if (s == "<") return doLT;
    if (s == ">=") return doGE;
    if (s == "<=") return doLE;
    return doUNDEFINED;
}

bool IsTextOrDateType(TVexBaseFieldType t) {
    return IsStringBaseFieldType(t) || IsDateTimeBaseFieldType(t);
}

// A value the string branch of the grammar reads: text constants and text functions.
bool IsTextNode(const TVexExprNode* n) {
    // The constant's type is read while parsing, so a parameter counts as text or not by the value
    // bound to it at that moment.
    if (const auto* c = dynamic_cast<const TVexExprNodeConst*>(n))
        return IsStringBaseFieldType(c->Value.DataType());
    // LENGTH and POS are built as string function nodes but give numbers, so they must not turn a
    // "+" into a concatenation. A doCONCAT node does count as text, which lets ('a' || B) + C go
    // on joining.
    if (const auto* s = dynamic_cast<const TVexExprNodeStringFunction*>(n))
        return s->Operator != doLENGTH && s->Operator != doPOS;
    if (const auto* d = dynamic_cast<const TVexExprNodeDateFunction*>(n))
        return d->Operator == doTOSTRING;
    // Columns end up here whatever their type. A + B over two text columns is therefore built as
    // doADD, while A + 'x' is joined because of the constant.
    return false;
}

// Tells the star of COUNT(*) by its text. A quoted '*' is not matched, since its token type
// differs.
bool IsStar(const TToken& t) {
    return t.TokenType == tktString && t.Text == "*";
}

// A subquery standing alone as a predicate's operand must give exactly one row.
void RequireOneRow(TVexExprNode* n) {
    // Looks at the node itself and not at its children: a subquery inside a sum, as in (SELECT
    // ...) + 1 = 5, keeps the flag it was built with. A null pointer or another kind of node is
    // left alone.
    if (auto* s = dynamic_cast<TVexExprNodeSubquery*>(n)) s->FMustHaveOneRow = true;
}

std::unique_ptr<TVexExprNodeConst> NewConst() {
    return std::make_unique<TVexExprNodeConst>();
}

}  // namespace

// Holds one level of nesting while a ParsePrimary call runs. The destructor gives the level back
// on a normal return and on a throw alike, so FDepth is right again whichever way the call ends.
struct TVexGrammar::TDepthGuard {
    explicit TDepthGuard(TVexGrammar& g) : G(g) { G.EnterLevel(); }
    ~TDepthGuard() { --G.FDepth; }
    TVexGrammar& G;
};

// Starts at the lexer's current token and then works on FPos alone. Until the destructor or
// ParseSubquery writes FPos back, the lexer's own token number is out of date. FTokens points into
// the lexer's command, so that token list has to stay in place while the grammar lives.
TVexGrammar::TVexGrammar(TVexExpression& expression) : E(expression), FLex(*expression.LLex) {
    const TSQLCommand* cmd = FLex.CurrentCommand();
    // Gives FTokens a valid empty list when there is no current command. It is static because
    // FTokens keeps its address after the constructor has returned.
    static const std::vector<TToken> none;
    FTokens = cmd != nullptr ? &cmd->Tokens : &none;
    FCount = static_cast<int32_t>(FTokens->size());
    FPos = cmd != nullptr ? cmd->CurrentTokenNo : 0;
    if (FPos < 0) FPos = 0;
    // FEnd is the token handed out past the last one. It borrows the last token's position, so an
    // error at the end of the text still points to a place in it.
    if (FCount > 0) {
        FEnd.LineNum = FTokens->back().LineNum;
        FEnd.ColumnNum = FTokens->back().ColumnNum;
    }
}

// Gives the position back to the lexer and the current token to the expression, so the caller goes
// on right after what was parsed. This also happens while an exception unwinds the stack; the
// lexer then stands at the token where parsing stopped.
TVexGrammar::~TVexGrammar() {
    FLex.SetCurrentTokenNo(FPos);
    E.Token = Tok();
}

const TToken& TVexGrammar::Tok() const {
    return FPos < FCount ? (*FTokens)[static_cast<size_t>(FPos)] : FEnd;
}

// Looks n tokens past the current one without moving; Ahead(0) is Tok(). Looking past the last
// token gives FEnd, so callers can test two or three tokens ahead without checking the count
// first. n must not be negative.
const TToken& TVexGrammar::Ahead(int32_t n) const {
    return FPos + n < FCount ? (*FTokens)[static_cast<size_t>(FPos + n)] : FEnd;
}

// Stays at FCount once the end is reached, so a surplus call cannot push FPos past the end marker.
void TVexGrammar::Pass() {
    if (FPos < FCount) ++FPos;
}

// Compares the token type as well as the text, so that a quoted '+' stays a text constant and is
// not read as an operator.
bool TVexGrammar::IsOp(std::string_view text) const {
    const TToken& t = Tok();
    return t.TokenType == tktString && t.Text == text;
}

// The Fail methods take the position, and some also the text, from the current token. They must
// therefore be called before Pass moves on, or the error would point at the following token.
void TVexGrammar::Fail(const TVexError& error) const {
    throw EVexException(error, Tok().LineNum, Tok().ColumnNum);
}

void TVexGrammar::FailExpected(const TVexError& error, std::string_view expected) const {
    throw EVexException(error, std::string(expected), Tok().Text, Tok().LineNum, Tok().ColumnNum);
}

void TVexGrammar::FailWithText(const TVexError& error) const {
    throw EVexException(error, Tok().Text, Tok().LineNum, Tok().ColumnNum);
}

void TVexGrammar::FailArgument(const TVexError& error, std::string_view name) const {
    throw EVexException(error, std::string(name), Tok().LineNum, Tok().ColumnNum);
}

namespace {
// Separates running out of tokens from meeting a wrong one, because the end marker has no text of
// its own worth quoting. Callers pass AtEnd() together with Tok(), both taken at the same
// position.
[[noreturn]] void FailUnexpectedAt(bool atEnd, const TToken& t) {
    if (atEnd) throw EVexException(err::UnexpectedEndInGrammar, t.LineNum, t.ColumnNum);
    throw EVexException(err::UnexpectedToken, t.Text, t.LineNum, t.ColumnNum);
}
}  // namespace

// Checks the current token and steps over it; on a mismatch it throws with the position still on
// the offending token. Parentheses and the comma are matched by token type, so a quoted ')' does
// not close an argument list. Another symbol is matched by its text.
void TVexGrammar::Expect(std::string_view symbol, const TVexError& error) {
    const TToken& t = Tok();
    const bool ok = symbol == "("   ? t.TokenType == tktLeftParenthesis
                    : symbol == ")" ? t.TokenType == tktRightParenthesis
                    : symbol == "," ? t.TokenType == tktComma
                                    : t.Text == symbol;
    if (!ok) FailExpected(error, symbol);
    Pass();
}

void TVexGrammar::EnterLevel() {
    // The count is raised before the test, so MaxExpressionDepth nested primaries are accepted and
    // the next one is refused. This bounds the recursion of the parser. A long chain such as A + B
    // + C runs in a loop and adds no depth of its own.
    if (++FDepth > MaxExpressionDepth) {
        // The throw leaves TDepthGuard's constructor, so its destructor will not run. Without this
        // step the level would stay counted.
        --FDepth;
        throw EVexException(err::ExpressionTooDeep, MaxExpressionDepth, Tok().LineNum,
                            Tok().ColumnNum);
    }
}

// --- conditions ---

TVexExprNodePtr TVexGrammar::ParseCondition() {
    // Across the Parse methods a null result means that no expression starts here and that FPos
    // has not moved, which leaves the choice of error to the caller. Once an operator has been
    // passed an operand is required, and its absence throws instead.
    TVexExprNodePtr left = ParseAnd();
    if (left == nullptr) return nullptr;
    while (IsKeyword(rwOR)) {
        Pass();
        TVexExprNodePtr right = ParseAnd();
        if (right == nullptr) FailWithText(err::BooleanExpectedAfterOr);
        // Each OR wraps what was read so far, so A OR B OR C becomes OR(OR(A, B), C). AND is built
        // differently, as one flat node.
        left = std::make_unique<TVexExprNodeBoolean>(doOR, std::move(left), std::move(right),
                                                     E.FCaseInsensitive, false);
    }
    return left;
}

TVexExprNodePtr TVexGrammar::ParseAnd() {
    TVexExprNodePtr first = ParseNot();
    // A lone test is returned as it is. A plain value in parentheses comes through here too and
    // must not end up inside a boolean node.
    if (first == nullptr || !IsKeyword(rwAND)) return first;
    auto node =
        std::make_unique<TVexExprNodeBoolean>(doAND, std::move(first), E.FCaseInsensitive, false);
    // A AND B AND C gives one node with three children. The AND of a BETWEEN never reaches this
    // loop, since ParsePredicate has already consumed it.
    while (IsKeyword(rwAND)) {
        Pass();
        TVexExprNodePtr next = ParseNot();
        if (next == nullptr) FailWithText(err::BooleanExpectedAfterAnd);
        node->AddChild(std::move(next));
    }
    return node;
}

// Takes at most one NOT, and applies it to a whole predicate: NOT A = 1 is NOT(A = 1). In NOT NOT
// A the second word starts no predicate, so the result is null; NOT (NOT A) is the form that
// parses.
TVexExprNodePtr TVexGrammar::ParseNot() {
    const int32_t start = FPos;
    const bool negated = IsKeyword(rwNOT);
    if (negated) Pass();
    TVexExprNodePtr test = ParseIsTest();
    if (test == nullptr) {
        // Undoes the step over NOT, to keep the rule that a null result leaves the position
        // untouched.
        FPos = start;
        return nullptr;
    }
    if (!negated) return test;
    return std::make_unique<TVexExprNodeBoolean>(doNOT, std::move(test), E.FCaseInsensitive, false);
}

// Reads the truth test that may follow a predicate. IS NULL and IS NOT NULL have already been
// consumed by ParsePredicate, so an IS found here must lead to TRUE, FALSE or UNKNOWN.
TVexExprNodePtr TVexGrammar::ParseIsTest() {
    TVexExprNodePtr primary = ParsePredicate();
    if (primary == nullptr || !IsKeyword(rwIS)) return primary;
    Pass();
    bool negated = false;
    if (IsKeyword(rwNOT)) {
        negated = true;
        Pass();
    }
    // TRUE needs no work beyond the shared Pass below, and FALSE flips the negation. So IS TRUE
    // and IS NOT FALSE return the predicate unchanged, while IS FALSE and IS NOT TRUE wrap it in
    // one doNOT.
    if (IsKeyword(rwTRUE)) {
    } else if (IsKeyword(rwFALSE)) {
        negated = !negated;
    } else if (IsKeyword(rwUNKNOWN)) {
        // UNKNOWN is tested as a NULL result of the predicate, so it becomes doISNULL or
        // doISNOTNULL. It returns from here and has to pass its own keyword.
        Pass();
        return std::make_unique<TVexExprNodeBoolean>(negated ? doISNOTNULL : doISNULL,
                                                     std::move(primary), E.FCaseInsensitive, false);
    } else {
        FailExpected(err::IsTestKeywordExpected, "TRUE, FALSE or UNKNOWN");
    }
    Pass();
    if (!negated) return primary;
    return std::make_unique<TVexExprNodeBoolean>(doNOT, std::move(primary), E.FCaseInsensitive,
                                                 false);
}

// Reads one value and then lets the next token choose the predicate. When none follows, the bare
// value is returned, which is how a logical column or an arithmetic expression in parentheses gets
// through the condition levels.
TVexExprNodePtr TVexGrammar::ParsePredicate() {
    if (IsKeyword(rwEXISTS)) return ParseExists();
    TVexExprNodePtr left = ParseAdditive();
    if (left == nullptr) return nullptr;
    if (ComparisonOperator(Tok()) != doUNDEFINED) return ParseComparison(std::move(left));
    bool negated = false;
    // NOT is consumed only when LIKE, BETWEEN or IN comes next. Otherwise it stays in place for
    // the caller, which may report it as an unexpected token.
    if (IsKeyword(rwNOT) &&
        (IsReservedWord(Ahead(1), rwLIKE) || IsReservedWord(Ahead(1), rwBETWEEN) ||
         IsReservedWord(Ahead(1), rwIN))) {
        negated = true;
        Pass();
    }
    // Sets the one-row rule before the operand is moved into its node, as left is empty after
    // that. A value without a predicate is not marked. Comparisons have already left and mark
    // their operands in ParseComparison.
    if (negated || IsKeyword(rwLIKE) || IsKeyword(rwIN) || IsKeyword(rwBETWEEN) ||
        (IsKeyword(rwIS) && (IsReservedWord(Ahead(1), rwNULL) || IsReservedWord(Ahead(1), rwNOT))))
        RequireOneRow(left.get());
    if (IsKeyword(rwLIKE)) return ParseLike(std::move(left), negated);
    if (IsKeyword(rwIN)) return ParseIn(std::move(left), negated);
    if (IsKeyword(rwBETWEEN)) {
        Pass();
        // The bounds are read with ParseAdditive, which stops at AND. In X BETWEEN 1 AND 5 AND Y =
        // 2 the first AND is thus taken here as the separator and the second is left for ParseAnd.
        TVexExprNodePtr low = ParseAdditive();
        if (low == nullptr) FailUnexpectedAt(AtEnd(), Tok());
        if (!IsKeyword(rwAND)) FailUnexpectedAt(AtEnd(), Tok());
        Pass();
        TVexExprNodePtr high = ParseAdditive();
        if (high == nullptr) FailUnexpectedAt(AtEnd(), Tok());
        return std::make_unique<TVexExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN,
                                                     std::move(left), std::move(low),
                                                     std::move(high), E.FCaseInsensitive, false);
    }
    if (IsKeyword(rwIS)) {
        // Looks ahead without passing IS, because IS TRUE, IS NOT FALSE and the like must reach
        // ParseIsTest with IS still the current token.
        const bool isNull = IsReservedWord(Ahead(1), rwNULL);
        const bool isNotNull = IsReservedWord(Ahead(1), rwNOT) && IsReservedWord(Ahead(2), rwNULL);
        if (isNull || isNotNull) {
            Pass();
            if (isNotNull) Pass();
            Pass();
            return std::make_unique<TVexExprNodeBoolean>(
                isNull ? doISNULL : doISNOTNULL, std::move(left), E.FCaseInsensitive, false);
        }
    }
    return left;
}

// Must be called with the comparison operator as the current token. It reads one right operand and
// does not loop, so in A = B = C the second "=" is left to the caller.
TVexExprNodePtr TVexGrammar::ParseComparison(TVexExprNodePtr left) {
    const TVexDataOperator op = ComparisonOperator(Tok());
    Pass();
    RequireOneRow(left.get());
    // ANY and SOME mean the same and both become qANY. The subquery on the right is not given the
    // one-row rule, since a quantifier compares against a set of rows; the left operand has it
    // already.
    if (IsKeyword(rwALL) || IsKeyword(rwANY) || IsKeyword(rwSOME)) {
        const TVexQuantifier quantifier = IsKeyword(rwALL) ? qALL : qANY;
        Pass();
        TVexExprNodePtr subquery = ParseSubquery(true, false);
        if (subquery == nullptr) FailExpected(err::QuerySelectExpected, "SELECT");
        return std::make_unique<TVexExprNodeComparison>(op, quantifier, std::move(left),
                                                        std::move(subquery), E.F3ValueLogic,
                                                        E.FCaseInsensitive, E.FPartialKey);
    }
    TVexExprNodePtr right = ParseAdditive();
    if (right == nullptr) FailUnexpectedAt(AtEnd(), Tok());
    RequireOneRow(right.get());

    // With partial keys a text constant ending in "*" compares only what comes before the star.
    bool partial = false;
    if (E.FPartialKey) {
        // Both sides are examined, so 'Smi*' = Name works like Name = 'Smi*'. The star is cut off
        // the constant itself, 'Smi*' becoming 'Smi', and the comparison node is told through
        // partial. NULL constants and those that are not text are skipped.
        for (TVexExprNode* side : {left.get(), right.get()}) {
            auto* c = dynamic_cast<TVexExprNodeConst*>(side);
            if (c == nullptr || c->Value.IsNull() || !c->Value.IsStringDataType()) continue;
            if (c->Value.IsWideStringDataType()) {
                std::u16string s = c->Value.AsWideString();
                if (s.empty() || s.back() != u'*') continue;
                s.pop_back();
                c->Value.SetAsWideString(s);
            } else {
                std::string s = c->Value.AsAnsiString();
                if (s.empty() || s.back() != '*') continue;
                s.pop_back();
                c->Value.SetAsAnsiString(s);
            }
            partial = true;
        }
    }

    auto* lf = dynamic_cast<TVexExprNodeField*>(left.get());
    auto* rf = dynamic_cast<TVexExprNodeField*>(right.get());
    auto* lc = dynamic_cast<TVexExprNodeConst*>(left.get());
    auto* rc = dynamic_cast<TVexExprNodeConst*>(right.get());
    // Set only for a column against a constant, in either order. With two columns rc is null, and
    // with no column the result is null as well. fieldSide is meaningful only when constant is
    // set.
    TVexExprNodeConst* constant = lf != nullptr ? rc : rf != nullptr ? lc : nullptr;
    TVexExprNodePtr& fieldSide = lf != nullptr ? left : right;

    // An empty text (a NULL text constant) against a column is a NULL test.
    if ((op == doEQ || op == doNE) && constant != nullptr && constant->Value.IsNull() &&
        IsTextOrDateType(constant->Value.DataType()))
        return std::make_unique<TVexExprNodeBoolean>(
            op == doEQ ? doISNULL : doISNOTNULL, std::move(fieldSide), E.FCaseInsensitive, false);

    // A column compared with a text, date or NULL constant switches three-valued logic off. So
    // does a text value on one side facing a NULL value on the other, as judged from the values
    // the nodes hold at this moment.
    bool threeValued = true;
    if (constant != nullptr &&
        (constant->Value.IsNull() || IsTextOrDateType(constant->Value.DataType())))
        threeValued = false;
    // These references look into the operands, so they have to be read before left and right are
    // moved into the comparison below.
    const TVexVariant& lv = left->Value;
    const TVexVariant& rv = right->Value;
    if ((IsStringBaseFieldType(lv.DataType()) && rv.IsNull()) ||
        (IsStringBaseFieldType(rv.DataType()) && lv.IsNull()))
        threeValued = false;
    return std::make_unique<TVexExprNodeComparison>(op, std::move(left), std::move(right),
                                                    threeValued, E.FCaseInsensitive, partial);
}

TVexExprNodePtr TVexGrammar::ParseLike(TVexExprNodePtr value, bool negated) {
    Pass();
    // A growing list of parameter constants shows that the pattern contains a parameter, even one
    // deep inside an expression. The count must therefore be taken before the pattern is parsed.
    const size_t paramsBefore = E.FParamConsts.size();
    TVexExprNodePtr pattern = ParseAdditive();
    // The pattern's value decides the tree below (a prefix compare or a LIKE).
    if (E.FParamConsts.size() != paramsBefore) E.FParamShapesTree = true;
    if (pattern == nullptr) FailUnexpectedAt(AtEnd(), Tok());
    bool hasEscape = false;
    std::string escape;
    if (IsKeyword(rwESCAPE)) {
        Pass();
        hasEscape = true;
        // The escape is stored in the node as text and not as a child expression. A parameter's
        // value is thus fixed at parse time, which is why it too marks the tree as shaped by
        // parameters.
        const TToken& t = Tok();
        if (t.TokenType == tktParameter && t.ParamValue != nullptr) {
            escape = t.ParamValue->AsAnsiString();
            E.FParamShapesTree = true;
        } else
            escape = t.Text;
        // Counts characters and not bytes, so an accented letter that takes two bytes in UTF-8 is
        // accepted. Empty text and two characters are refused, and so is a missing escape at the
        // end of the tokens.
        if (AtEnd() || rtl::Utf8CharCount(escape) != 1) Fail(err::InvalidEscapeLength);
        Pass();
    }
    // Without an ESCAPE clause, a constant pattern that amounts to a prefix is cut down and
    // compared partially, with doEQ for LIKE and doNE for NOT LIKE. A given escape rules this out,
    // because it can change the meaning of the pattern's characters.
    if (!hasEscape) {
        auto* c = dynamic_cast<TVexExprNodeConst*>(pattern.get());
        if (c != nullptr && c->IsLikePatternEqualToPartialComparePattern()) {
            c->TruncateForPartialCompare();
            return std::make_unique<TVexExprNodeComparison>(negated ? doNE : doEQ, std::move(value),
                                                            std::move(pattern), false,
                                                            E.FCaseInsensitive, true);
        }
    }
    auto node = std::make_unique<TVexExprNodeBoolean>(negated ? doNOTLIKE : doLIKE,
                                                      E.FCaseInsensitive, false, escape);
    // The children are positional: the value comes first, the pattern second.
    node->AddChild(std::move(value));
    node->AddChild(std::move(pattern));
    return node;
}

TVexExprNodePtr TVexGrammar::ParseIn(TVexExprNodePtr value, bool negated) {
    Pass();
    if (Tok().TokenType != tktLeftParenthesis) FailUnexpectedAt(AtEnd(), Tok());
    // Only a SELECT directly after the first parenthesis makes the whole list a subquery. In IN
    // ((SELECT ...)) the inner parentheses are read by ParseAdditive as a single item of an
    // ordinary list.
    if (IsReservedWord(Ahead(1), rwSELECT)) {
        TVexExprNodePtr subquery = ParseSubquery(true, false);
        return std::make_unique<TVexExprNodeBoolean>(negated ? doNOTIN : doIN, std::move(value),
                                                     std::move(subquery), E.FCaseInsensitive,
                                                     false);
    }
    Pass();
    auto node = std::make_unique<TVexExprNodeBoolean>(negated ? doNOTIN : doIN, std::move(value),
                                                      E.FCaseInsensitive, false);
    // The value is the first child and each item follows it, so X IN (1, 2) gives three children.
    // Every turn either consumes an item or throws, so the loop ends. An empty list leaves the
    // value as the only child.
    for (;;) {
        if (Tok().TokenType == tktRightParenthesis) {
            Pass();
            break;
        }
        TVexExprNodePtr item = ParseAdditive();
        if (item == nullptr) FailUnexpectedAt(AtEnd(), Tok());
        node->AddChild(std::move(item));
        if (Tok().TokenType == tktComma) Pass();
    }
    return node;
}

TVexExprNodePtr TVexGrammar::ParseExists() {
    // A subquery runs as a statement of the query: a filter or a default value has none.
    if (E.LDataset == nullptr) FailWithText(err::FunctionNotSupported);
    Pass();
    TVexExprNodePtr subquery = ParseSubquery(false, false);
    if (subquery == nullptr) FailExpected(err::QuerySelectExpected, "SELECT");
    return std::make_unique<TVexExprNodeBoolean>(doEXISTS, std::move(subquery), E.FCaseInsensitive,
                                                 false);
}

// Reads a SELECT behind one or more parentheses. When the tokens ahead do not have that form it
// returns null without moving, and the caller picks the error. Callers here pass false for
// mustHaveOneRow; where one row is needed, RequireOneRow sets it later, once the surrounding
// predicate is known.
TVexExprNodePtr TVexGrammar::ParseSubquery(bool mustHaveOneField, bool mustHaveOneRow) {
    int32_t parentheses = 0;
    while (Ahead(parentheses).TokenType == tktLeftParenthesis) ++parentheses;
    if (parentheses == 0 || !IsReservedWord(Ahead(parentheses), rwSELECT)) return nullptr;
    FPos += parentheses;
    if (E.LDataset == nullptr) FailWithText(err::FunctionNotSupported);
    // The subquery node reads its statement through the lexer, so the position must be handed over
    // first, standing on SELECT, and fetched back afterwards. Without the second step the grammar
    // would read the subquery's tokens again.
    FLex.SetCurrentTokenNo(FPos);
    auto node = std::make_unique<TVexExprNodeSubquery>(
        mustHaveOneField, mustHaveOneRow, static_cast<TVexDataSet*>(E.LDataset), &FLex);
    FPos = FLex.GetCurrentTokenNo();
    if (FPos > FCount) FPos = FCount;
    // Closes as many parentheses as were opened: ANY ((SELECT ...)) counts two and needs two at
    // the end.
    for (; parentheses > 0; --parentheses) {
        if (Tok().TokenType != tktRightParenthesis) Fail(err::MissingExistsParenthesis);
        Pass();
    }
    return node;
}

// --- values ---

TVexExprNodePtr TVexGrammar::ParseValue() {
    // Entry for callers that want a value: it stops before a comparison, AND or OR. A condition is
    // still possible inside parentheses, because ParsePrimary reads one there.
    return ParseAdditive();
}

// Collects a whole chain of +, - and || before choosing the node, since a later term can decide
// what an earlier "+" means. 1 + A + 'x' is a concatenation because of its last term.
TVexExprNodePtr TVexGrammar::ParseAdditive() {
    TVexExprNodePtr first = ParseTerm();
    if (first == nullptr) return nullptr;
    if (!(IsOp("+") || IsOp("-") || IsOp("||"))) return first;
    bool subtracts = false, joins = IsTextNode(first.get());
    std::vector<TVexExprNodePtr> terms;
    terms.push_back(std::move(first));
    while (IsOp("+") || IsOp("-") || IsOp("||")) {
        const bool minus = IsOp("-");
        if (IsOp("||")) joins = true;
        Pass();
        TVexExprNodePtr term = ParseTerm();
        if (term == nullptr) FailUnexpectedAt(AtEnd(), Tok());
        if (IsTextNode(term.get())) joins = true;
        if (minus) {
            subtracts = true;
            // Subtraction becomes the addition of a negated term, which lets the chain stay flat:
            // 10 - 4 - 3 is ADD(10, SUB(4), SUB(3)), that is 3. IsTextNode has to look at the term
            // before this wrapping hides it.
            term = std::make_unique<TVexExprNodeArithmetic>(doSUB, std::move(term),
                                                            E.FCaseInsensitive, false);
        }
        terms.push_back(std::move(term));
    }
    // Texts are joined; a subtraction makes the whole chain arithmetic, which refuses text.
    TVexExprNodePtr node;
    if (joins && !subtracts)
        node = std::make_unique<TVexExprNodeStringFunction>(doCONCAT, E.FCaseInsensitive, false);
    else
        node = std::make_unique<TVexExprNodeArithmetic>(doADD, E.FCaseInsensitive, false);
    for (auto& t : terms) node->AddChild(std::move(t));
    return node;
}

// Nests to the left, so 12 / 3 * 2 is MUL(DIV(12, 3), 2) and gives 8; grouping to the right would
// give 2. Each operand may carry its own sign, as in A * -B.
TVexExprNodePtr TVexGrammar::ParseTerm() {
    TVexExprNodePtr left = ParseSignedFactor();
    if (left == nullptr) return nullptr;
    while (IsOp("*") || IsOp("/")) {
        const TVexDataOperator op = IsOp("*") ? doMUL : doDIV;
        Pass();
        TVexExprNodePtr right = ParseSignedFactor();
        if (right == nullptr) FailUnexpectedAt(AtEnd(), Tok());
        left = std::make_unique<TVexExprNodeArithmetic>(op, std::move(left), std::move(right),
                                                        E.FCaseInsensitive, false);
    }
    return left;
}

// Accepts one sign in front of a primary. A minus becomes a doSUB node with a single child, and a
// plus leaves no trace. A - -B still parses, because ParseAdditive takes the first minus and this
// method the second.
TVexExprNodePtr TVexGrammar::ParseSignedFactor() {
    const int32_t start = FPos;
    const bool minus = IsOp("-");
    if (minus || IsOp("+")) Pass();
    TVexExprNodePtr primary = ParsePrimary();
    if (primary == nullptr) {
        // Puts the sign back, so that a null result again means nothing was consumed.
        FPos = start;
        return nullptr;
    }
    if (!minus) return primary;
    return std::make_unique<TVexExprNodeArithmetic>(doSUB, std::move(primary), E.FCaseInsensitive,
                                                    false);
}

// Chooses by token type what a value can start with. Parentheses and function arguments come back
// through here, so this is where nesting is counted: ((A)) takes three levels, one for each
// parenthesis and one for the column.
TVexExprNodePtr TVexGrammar::ParsePrimary() {
    TDepthGuard guard(*this);
    const TToken& t = Tok();
    switch (t.TokenType) {
        case tktInt:
        case tktFloat:
        case tktQuotedString:
        case tktParameter:
            return ParseLiteral();
        case tktReservedWord:
            switch (t.ReservedWord) {
                case rwDATE:
                case rwTIME:
                case rwTIMESTAMP:
                case rwTRUE:
                case rwFALSE:
                case rwNULL:
                    return ParseLiteral();
                default:
                    return ParseFunction();
            }
        case tktLeftParenthesis: {
            // Needs SELECT right after this parenthesis. For ((SELECT ...)) the outer pair goes
            // through ParseCondition, which arrives here again for the inner pair.
            if (IsReservedWord(Ahead(1), rwSELECT)) return ParseSubquery(true, false);
            Pass();
            // (A + B) and (A OR B) take the same path: ParseCondition returns the bare value when
            // no predicate or logical operator follows it. Nothing here records which of the two
            // was read.
            TVexExprNodePtr inner = ParseCondition();
            if (inner == nullptr || Tok().TokenType != tktRightParenthesis)
                FailUnexpectedAt(AtEnd(), Tok());
            Pass();
            return inner;
        }
        case tktString:
        case tktBracketedString:
            return ParseColumn();
        default:
            return nullptr;
    }
}

// Reads Column or Table.Column. After a dot the next token's text is taken as the column whatever
// its type, so a reserved word can be a column name when the table is given.
TVexExprNodePtr TVexGrammar::ParseColumn() {
    if (!IsNameToken(Tok())) return nullptr;
    std::string table, column = Tok().Text;
    int32_t next = 1;
    // The count check asks for a token after the dot. Without one the dot is left unread and the
    // first name alone is the column.
    if (Ahead(1).TokenType == tktDot && FPos + 2 < FCount) {
        table = column;
        column = Ahead(2).Text;
        next = 3;
    }
    // A name followed by a parenthesis is a call to something ParseFunction does not know, not a
    // column. Returning null before FPos moves lets the caller report the name itself.
    if (Ahead(next).TokenType == tktLeftParenthesis) return nullptr;
    FPos += next;
    return std::make_unique<TVexExprNodeField>(E.LCursor, column, table);
}

TVexExprNodePtr TVexGrammar::ParseLiteral() {
    // t refers into the token list and not to the current position, so it stays the same token
    // after Pass.
    const TToken& t = Tok();
    auto c = NewConst();
    TVexVariant& v = c->Value;
    switch (t.TokenType) {
        case tktInt: {
            int64_t n = 0;
            const char* b = t.Text.data();
            const char* e = b + t.Text.size();
            const auto [ptr, ec] = std::from_chars(b, e, n);
            // The sign is not part of the literal, so the digits alone must fit 64 bits:
            // 9223372036854775807 is accepted and 9223372036854775808 is refused, even after a
            // minus. The end pointer check rejects text that is only partly a number.
            if (ec != std::errc() || ptr != e) FailWithText(err::IntegerLiteralOutOfRange);
            // Small values are typed as 32-bit integers: 2147483646 is the largest of them, and
            // from 2147483647 on the constant is 64-bit.
            if (n < 2147483647) {
                v.Clear(bftSignedInt32);
                v.SetAsInteger(static_cast<int32_t>(n));
            } else {
                v.Clear(bftSignedInt64);
                v.SetAsInt64(n);
            }
            break;
        }
        case tktFloat: {
            double d = 0;
            const char* b = t.Text.data();
            const char* e = b + t.Text.size();
            // std::from_chars ignores the locale, so the decimal separator is a point on any
            // system. A number too large for a double, such as 1e400, also ends in the error
            // below.
            const auto [ptr, ec] = std::from_chars(b, e, d);
            if (ec != std::errc() || ptr != e) FailWithText(err::InvalidNumericSymbol);
            v.Clear(bftDouble);
            v.SetAsDouble(d);
            break;
        }
        case tktQuotedString:
            v.Clear(bftWideVarchar);
            v.SetAsWideString(rtl::Utf8ToUtf16(t.Text));
            v.TryToReduceWideStringToAnsiString();
            break;
        case tktParameter:
            if (t.ParamValue == nullptr) FailWithText(err::ParameterValueNotFound);
            // Keeps a raw pointer to the constant beside the parameter's name, position, type and
            // NULL state. Moving the unique_ptr into a parent node does not change the address,
            // but the pointer is good only while that node exists.
            E.FParamConsts.push_back({c.get(), t.Text, t.ParamPosition, t.ParamValue->DataType(),
                                      t.ParamValue->IsNull()});
            v.Assign(*t.ParamValue, true);
            // A NULL parameter without a type gets the same type as the NULL literal, so later
            // type checks treat the two alike.
            if (v.IsNull() && v.DataType() == bftUnknown) v.Clear(bftSignedInt32);
            break;
        default:
            switch (t.ReservedWord) {
                case rwTRUE:
                case rwFALSE:
                    v.Clear(bftLogical);
                    v.SetAsBoolean(t.ReservedWord == rwTRUE);
                    break;
                case rwNULL:
                    v.Clear(bftSignedInt32);
                    break;
                default: {
                    // Reads the pair of a type word and a quoted text, such as DATE '2024-05-01'.
                    // The word is passed first, so the errors below point at the text, or at
                    // whatever stands in its place.
                    const TReservedWord word = t.ReservedWord;
                    Pass();
                    const TToken& text = Tok();
                    const TVexError& missing = word == rwDATE   ? err::DateStringExpected
                                               : word == rwTIME ? err::TimeStringExpected
                                                                : err::TimestampStringExpected;
                    const TVexError& invalid = word == rwDATE   ? err::InvalidDateLiteral
                                               : word == rwTIME ? err::InvalidTimeLiteral
                                                                : err::InvalidTimestampLiteral;
                    const char* shape = word == rwDATE   ? "YYYY-MM-DD"
                                        : word == rwTIME ? "HH:MM:SS"
                                                         : "YYYY-MM-DD HH:NN:SS";
                    if (text.TokenType != tktQuotedString) FailWithText(missing);
                    double d = 0;
                    bool ok = false;
                    try {
                        ok = word == rwDATE   ? TryParseDateString(text.Text, d)
                             : word == rwTIME ? TryParseTimeString(text.Text, d)
                                              : TryParseDateTimeString(text.Text, d);
                    } catch (const rtl::Exception&) {
                        ok = false;
                    }
                    if (!ok) FailExpected(invalid, shape);
                    v.Clear(word == rwDATE ? bftDate : word == rwTIME ? bftTime : bftDateTime);
                    if (word == rwDATE)
                        v.SetAsTDate(d);
                    else if (word == rwTIME)
                        v.SetAsTTime(d);
                    else
                        v.SetAsTDateTime(d);
                    break;
                }
            }
            break;
    }
    // Steps over the last token of the literal. DATE, TIME and TIMESTAMP have already passed their
    // type word, so this covers their text.
    Pass();
    return c;
}

// --- functions ---

TVexExprNodePtr TVexGrammar::ParseFunction() {
    // Chooses the function with its word still the current token; each branch then passes that
    // word itself. A reserved word that is no function gives null with the position unchanged,
    // which is how THEN, FROM or END stop an expression.
    switch (Tok().ReservedWord) {
        case rwABS:
            return ParseMath(doABS, "ABS");
        case rwACOS:
            return ParseMath(doACOS, "ACOS");
        case rwASIN:
            return ParseMath(doASIN, "ASIN");
        case rwATAN:
            return ParseMath(doATAN, "ATAN");
        case rwCEIL:
            return ParseMath(doCEIL, "CEIL");
        case rwCOS:
            return ParseMath(doCOS, "COS");
        case rwEXP:
            return ParseMath(doEXP, "EXP");
        case rwFLOOR:
            return ParseMath(doFLOOR, "FLOOR");
        case rwLOG:
            return ParseMath(doLOG, "LOG");
        case rwRAND:
            return ParseMath(doRAND, "RAND");
        case rwSIGN:
            return ParseMath(doSIGN, "SIGN");
        case rwSIN:
            return ParseMath(doSIN, "SIN");
        case rwSQR:
            return ParseMath(doSQR, "SQR");
        case rwSQRT:
            return ParseMath(doSQRT, "SQRT");
        case rwPOWER:
            return ParsePower();
        case rwROUND:
            return ParseRound();
        case rwUPPER:
            return ParseCaseFunction(doUPPER);
        case rwLOWER:
            return ParseCaseFunction(doLOWER);
        case rwTRIM:
            return ParseCaseFunction(doTRIM);
        case rwLTRIM:
            return ParseCaseFunction(doLTRIM);
        case rwRTRIM:
            return ParseCaseFunction(doRTRIM);
        case rwSUBSTRING:
            return ParseSubstring();
        case rwPOSITION:
        case rwPOS:
            return ParsePos();
        case rwLENGTH:
            return ParseLength();
        case rwCAST:
            return ParseCast();
        case rwCOALESCE:
            return ParseCoalesce();
        case rwCASE:
            return ParseCase();
        case rwMIMETOBIN:
            return ParseMimeToBin();
        case rwCOUNT:
            return ParseAggregate(doCOUNT);
        case rwSUM:
            return ParseAggregate(doSUM);
        case rwAVG:
            return ParseAggregate(doAVG);
        case rwMIN:
            return ParseAggregate(doMIN);
        case rwMAX:
            return ParseAggregate(doMAX);
        case rwEXTRACT:
            return ParseExtract();
        case rwLAST_AUTOINC:
            return ParseLastAutoinc();
        case rwROWNUM:
            // ROWNUM and the current date and time words below are complete in themselves. No
            // parentheses are read after them.
            Pass();
            return std::make_unique<TVexExprNodeSystem>(doROWNUM, E.FSessionName, E.FDatabaseName,
                                                        "", "", E.FInMemory);
        case rwSYSDATE:
        case rwNOW:
        case rwCURRENT_TIMESTAMP:
            Pass();
            return std::make_unique<TVexExprNodeDateFunction>(doSYSDATE);
        case rwCURRENT_TIME:
            Pass();
            return std::make_unique<TVexExprNodeDateFunction>(doCURRENT_TIME);
        case rwCURRENT_DATE:
            Pass();
            return std::make_unique<TVexExprNodeDateFunction>(doCURRENT_DATE);
        case rwTODATE:
            return ParseToDate();
        case rwTOSTRING:
            return ParseToString();
        default:
            return nullptr;
    }
}

TVexExprNodePtr TVexGrammar::ParseAggregate(TVexDataOperator op) {
    Pass();
    // COUNT(*) is recognised by looking ahead, before anything is consumed, because a star starts
    // no value and ParseAdditive would return null on it. It gets an operator of its own,
    // doCOUNTALL, and has no argument.
    if (op == doCOUNT && Tok().TokenType == tktLeftParenthesis && IsStar(Ahead(1))) {
        Pass();
        Pass();
        Expect(")", err::CountAllRightParenthesisExpected);
        return std::make_unique<TVexExprNodeAggregated>(doCOUNTALL);
    }
    Expect("(", err::AggregateLeftParenthesisExpected);
    // DISTINCT is accepted for each of the aggregates and passed to the node as a flag;
    // COUNT(DISTINCT *) does not match the star form above.
    const bool distinct = IsKeyword(rwDISTINCT);
    if (distinct) Pass();
    TVexExprNodePtr value = ParseAdditive();
    if (value == nullptr) FailArgument(err::AggregateArgumentExpected, OperatorToString(op));
    Expect(")", err::AggregateRightParenthesisExpected);
    return std::make_unique<TVexExprNodeAggregated>(op, distinct, std::move(value));
}

TVexExprNodePtr TVexGrammar::ParseExtract() {
    Pass();
    Expect("(", err::ExtractLeftParenthesisExpected);
    static constexpr std::string_view fields = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
    TVexDateTimeExtractField field;
    // Tokens that are not reserved words are mapped to rwNone, so a column called [YEAR] is not
    // taken for the part YEAR.
    switch (Tok().TokenType == tktReservedWord ? Tok().ReservedWord : rwNone) {
        case rwYEAR:
            field = dtefYear;
            break;
        case rwMONTH:
            field = dtefMonth;
            break;
        case rwDAY:
            field = dtefDay;
            break;
        case rwHOUR:
            field = dtefHour;
            break;
        case rwMINUTE:
            field = dtefMinute;
            break;
        case rwSECOND:
            field = dtefSecond;
            break;
        default:
            // A word names a part this function does not know; anything else is no part at all.
            if (Tok().TokenType == tktReservedWord || IsNameToken(Tok()))
                FailExpected(err::ExtractUnknownField, fields);
            FailExpected(err::ExtractFieldExpected, fields);
    }
    Pass();
    if (!IsKeyword(rwFROM)) FailExpected(err::ExtractFromExpected, "FROM");
    Pass();
    // The source is a single primary, so a sum has to be put in parentheses: EXTRACT(YEAR FROM D +
    // 1) stops at the plus, where the closing parenthesis is expected.
    TVexExprNodePtr source = ParsePrimary();
    if (source == nullptr) FailArgument(err::ExtractArgumentExpected, "EXTRACT (... FROM ...)");
    Expect(")", err::ExtractRightParenthesisExpected);
    return std::make_unique<TVexExprNodeDateFunction>(doEXTRACT, field, std::move(source));
}

TVexExprNodePtr TVexGrammar::ParseLastAutoinc() {
    Pass();
    Expect("(", err::LastAutoincLeftParenthesisExpected);
    // Table and column are taken as plain token text and not parsed as a column, which would tie
    // them to the expression's cursor. The names are not looked up at this point.
    const std::string table = Tok().Text;
    Pass();
    // Starts from the expression's own setting. The word MEMORY after the table name can only
    // switch it on for this table.
    bool inMemory = E.FInMemory;
    if (IsKeyword(rwMEMORY)) {
        inMemory = true;
        Pass();
    }
    Expect(",", err::LastAutoincCommaExpected);
    const std::string column = Tok().Text;
    Pass();
    Expect(")", err::LastAutoincRightParenthesisExpected);
    return std::make_unique<TVexExprNodeSystem>(doLASTAUTOINC, E.FSessionName, E.FDatabaseName,
                                                table, column, inMemory);
}

// Reads a format that must be a quoted constant, so it can be checked once while parsing. The
// check comes before Pass so that its error points at the format. The caller supplies the error
// for anything that is not a quoted text.
std::string TVexGrammar::ReadDateFormat(const TVexError& notConstant) {
    if (Tok().TokenType != tktQuotedString) FailWithText(notConstant);
    const std::string format = Tok().Text;
    if (!TDateFormater(format).HasWords())
        throw EVexException(err::DateFormatWithoutWords, format, Tok().LineNum, Tok().ColumnNum);
    Pass();
    return format;
}

TVexExprNodePtr TVexGrammar::ParseToString() {
    Pass();
    Expect("(", err::ToStringLeftParenthesisExpected);
    TVexExprNodePtr value = ParseAdditive();
    if (value == nullptr) FailArgument(err::ToStringArgumentExpected, OperatorToString(doTOSTRING));
    // FROM may stand in place of the comma here, while ParseToDate accepts the comma alone.
    // ParseAdditive stops at either one, so the value ends where it should.
    if (Tok().TokenType == tktComma || IsKeyword(rwFROM))
        Pass();
    else
        FailExpected(err::ToStringCommaExpected, ",");
    const std::string format = ReadDateFormat(err::ToStringFormatExpected);
    Expect(")", err::ToStringRightParenthesisExpected);
    return std::make_unique<TVexExprNodeDateFunction>(doTOSTRING, std::move(value), format);
}

TVexExprNodePtr TVexGrammar::ParseToDate() {
    Pass();
    Expect("(", err::ToDateLeftParenthesisExpected);
    TVexExprNodePtr text = ParseAdditive();
    if (text == nullptr) FailArgument(err::ToDateArgumentExpected, "ToDate");
    Expect(",", err::ToDateCommaExpected);
    const std::string format = ReadDateFormat(err::ToDateFormatExpected);
    Expect(")", err::ToDateRightParenthesisExpected);
    return std::make_unique<TVexExprNodeDateFunction>(doTODATE, std::move(text), format);
}

// Shared by the functions with exactly one numeric argument, RAND included. The name is used only
// in the error for a missing argument.
TVexExprNodePtr TVexGrammar::ParseMath(TVexDataOperator op, std::string_view name) {
    Pass();
    Expect("(", err::MathLeftParenthesisExpected);
    TVexExprNodePtr arg = ParseAdditive();
    if (arg == nullptr) FailArgument(err::MathArgumentExpected, name);
    Expect(")", err::MathRightParenthesisExpected);
    return std::make_unique<TVexExprNodeArithmetic>(op, std::move(arg), E.FCaseInsensitive, false);
}

TVexExprNodePtr TVexGrammar::ParsePower() {
    Pass();
    Expect("(", err::PowerLeftParenthesisExpected);
    TVexExprNodePtr base = ParseAdditive();
    if (base == nullptr) FailArgument(err::PowerBaseExpected, "POWER");
    if (Tok().TokenType != tktComma) Fail(err::PowerCommaExpected);
    Pass();
    TVexExprNodePtr exponent = ParseAdditive();
    if (exponent == nullptr) FailArgument(err::PowerExponentExpected, "POWER");
    Expect(")", err::PowerRightParenthesisExpected);
    return std::make_unique<TVexExprNodeArithmetic>(doPOWER, std::move(base), std::move(exponent),
                                                    E.FCaseInsensitive, false);
}

TVexExprNodePtr TVexGrammar::ParseRound() {
    Pass();
    Expect("(", err::RoundLeftParenthesisExpected);
    TVexExprNodePtr value = ParseAdditive();
    if (value == nullptr) FailArgument(err::RoundValueExpected, "ROUND");
    auto node = std::make_unique<TVexExprNodeArithmetic>(doROUND, std::move(value),
                                                         E.FCaseInsensitive, false);
    if (Tok().TokenType == tktComma) {
        Pass();
        TVexExprNodePtr digits = ParseAdditive();
        if (digits == nullptr) FailArgument(err::RoundDigitsExpected, "ROUND");
        // The children are positional: value, digits, mode. The mode can be given only after the
        // digits, so the number of children tells the node which arguments were present.
        node->AddChild(std::move(digits));
        if (Tok().TokenType == tktComma) {
            Pass();
            if (Tok().TokenType != tktReservedWord) FailArgument(err::RoundModeExpected, "ROUND");
            auto mode = NewConst();
            mode->Value.Clear(bftSignedInt32);
            // The mode is a keyword and not a value, so it travels to the node as a constant
            // holding the number of the reserved word.
            mode->Value.SetAsInteger(Tok().ReservedWord);
            node->AddChild(std::move(mode));
            Pass();
        }
    }
    Expect(")", err::RoundRightParenthesisExpected);
    return node;
}

TVexExprNodePtr TVexGrammar::ParseCaseFunction(TVexDataOperator op) {
    Pass();
    Expect("(", err::CaseLeftParenthesisExpected);
    TVexExprNodePtr arg = ParseAdditive();
    if (arg == nullptr)
        throw EVexException(err::CaseStringArgumentExpected, OperatorToString(op), Tok().Text,
                            Tok().LineNum, Tok().ColumnNum);
    Expect(")", err::CaseRightParenthesisExpected);
    return std::make_unique<TVexExprNodeStringFunction>(op, std::move(arg), E.FCaseInsensitive,
                                                        false);
}

TVexExprNodePtr TVexGrammar::ParseSubstring() {
    Pass();
    Expect("(", err::SubstringLeftParenthesisExpected);
    TVexExprNodePtr s = ParseAdditive();
    if (s == nullptr) FailArgument(err::SubstringStringExpected, OperatorToString(doSUBSTRING));
    // Both notations are read, SUBSTRING(S, 2, 3) and SUBSTRING(S FROM 2 FOR 3). Each separator is
    // checked on its own, so the two may also be mixed.
    if (Tok().TokenType == tktComma || IsKeyword(rwFROM))
        Pass();
    else
        FailExpected(err::SubstringSeparatorExpected, ",' or 'from");
    TVexExprNodePtr start = ParseAdditive();
    if (start == nullptr) FailArgument(err::SubstringStartExpected, OperatorToString(doSUBSTRING));
    auto node = std::make_unique<TVexExprNodeStringFunction>(
        doSUBSTRING, std::move(s), std::move(start), E.FCaseInsensitive, false);
    if (Tok().TokenType != tktRightParenthesis) {
        if (Tok().TokenType == tktComma || IsKeyword(rwFOR))
            Pass();
        else
            FailExpected(err::SubstringLengthSeparatorExpected, ")' or ',' or 'FOR");
        TVexExprNodePtr length = ParseAdditive();
        // The length is added as a third child when it is given. With two children the node has
        // only the text and the start.
        if (length != nullptr) node->AddChild(std::move(length));
    }
    Expect(")", err::SubstringRightParenthesisExpected);
    return node;
}

// Serves POS and POSITION alike. The text to look for comes first, then the text to search, and
// the children keep that order.
TVexExprNodePtr TVexGrammar::ParsePos() {
    Pass();
    Expect("(", err::PosLeftParenthesisExpected);
    TVexExprNodePtr sub = ParseAdditive();
    if (sub == nullptr) FailArgument(err::PosFirstArgumentExpected, "POS");
    // IN is free to act as a separator because ParseAdditive does not know it; the IN predicate
    // belongs to ParsePredicate, which is not involved here.
    if (Tok().TokenType == tktComma || IsKeyword(rwIN))
        Pass();
    else
        FailExpected(err::PosSeparatorExpected, ",' or 'IN");
    TVexExprNodePtr s = ParseAdditive();
    if (s == nullptr) FailArgument(err::PosSecondArgumentExpected, "POS");
    Expect(")", err::PosRightParenthesisExpected);
    return std::make_unique<TVexExprNodeStringFunction>(doPOS, std::move(sub), std::move(s),
                                                        E.FCaseInsensitive, false);
}

TVexExprNodePtr TVexGrammar::ParseLength() {
    Pass();
    Expect("(", err::LengthLeftParenthesisExpected);
    TVexExprNodePtr s = ParseAdditive();
    if (s == nullptr) FailArgument(err::LengthArgumentExpected, "LENGTH");
    Expect(")", err::LengthRightParenthesisExpected);
    return std::make_unique<TVexExprNodeStringFunction>(doLENGTH, std::move(s), E.FCaseInsensitive,
                                                        false);
}

TVexExprNodePtr TVexGrammar::ParseCast() {
    Pass();
    Expect("(", err::CastRightParenthesisExpected);
    TVexExprNodePtr value;
    if (IsKeyword(rwNULL)) {
        value = ParseLiteral();
    } else {
        value = ParseAdditive();
        if (value == nullptr) FailUnexpectedAt(AtEnd(), Tok());
    }
    if (Tok().TokenType == tktComma || IsKeyword(rwAS)) Pass();
    // The type is looked up by the token's text alone, so it may arrive as a reserved word or as a
    // plain name.
    const TVexAdvancedFieldType type = FindFieldTypeByName(Tok().Text);
    if (AtEnd() || !IsConvertibleAdvancedFieldType(type))
        throw EVexException(err::CannotConvertToType, AdvancedFieldTypeToString(type));
    Pass();
    // Stays null when no size follows the type. A size as in VARCHAR(20) is read as a value
    // expression, and its parenthesis is closed before the one of CAST.
    TVexExprNodePtr size;
    if (Tok().TokenType == tktLeftParenthesis) {
        Pass();
        size = ParseAdditive();
        if (size == nullptr) FailUnexpectedAt(AtEnd(), Tok());
        Expect(")", err::CastParenthesisExpected);
    }
    Expect(")", err::CastRightParenthesisExpected);
    return std::make_unique<TVexExprNodeCast>(std::move(value), type, std::move(size));
}

TVexExprNodePtr TVexGrammar::ParseCoalesce() {
    Pass();
    Expect("(", err::CoalesceLeftParenthesisExpected);
    // COALESCE needs at least one value. The test has to come before the loop, which would simply
    // not run for empty parentheses.
    if (Tok().TokenType == tktRightParenthesis) Fail(err::CoalesceArgumentsMissing);
    std::vector<TVexExprNodePtr> values;
    while (Tok().TokenType != tktRightParenthesis) {
        TVexExprNodePtr v = ParseAdditive();
        if (v == nullptr) FailArgument(err::CoalesceArgumentExpected, "COALESCE");
        values.push_back(std::move(v));
        if (Tok().TokenType == tktComma) Pass();
    }
    Pass();
    // There is no node type of its own for COALESCE; it is built as a form of the CASE node, which
    // takes over the values in the order they were written.
    return TVexExprNodeCase::CreateCoalesce(std::move(values));
}

TVexExprNodePtr TVexGrammar::ParseCase() {
    Pass();
    // A WHEN straight after CASE marks the searched form, where each branch holds a full
    // condition. Anything else is the input of the simple form, whose branches hold values to
    // compare with it.
    if (IsKeyword(rwWHEN)) {
        auto node = TVexExprNodeCase::CreateSearchedCase();
        while (IsKeyword(rwWHEN)) {
            Pass();
            TVexExprNodePtr condition = ParseCondition();
            if (condition == nullptr) FailWithText(err::SearchedCaseConditionExpected);
            if (!IsKeyword(rwTHEN)) FailExpected(err::SearchedCaseThenExpected, "THEN");
            Pass();
            // Results are read as values, so a result that is itself a condition must stand in
            // parentheses. ParseAdditive stops at WHEN, ELSE and END, since none of them starts or
            // continues a value.
            TVexExprNodePtr result = ParseAdditive();
            if (result == nullptr) FailWithText(err::SearchedCaseResultExpected);
            // Condition and result are added together, after both have been parsed, so the two
            // lists in the node stay the same length and match by position.
            node->AddWhenExpression(std::move(condition));
            node->AddResultExpression(std::move(result));
        }
        if (IsKeyword(rwELSE)) {
            Pass();
            TVexExprNodePtr otherwise = ParseAdditive();
            if (otherwise == nullptr) FailWithText(err::SearchedCaseElseExpected);
            node->SetElseResultExpression(std::move(otherwise));
        }
        if (!IsKeyword(rwEND)) FailExpected(err::SearchedCaseEndExpected, "END");
        Pass();
        return node;
    }
    TVexExprNodePtr input = ParseAdditive();
    if (input == nullptr) FailWithText(err::CaseInputExpected);
    auto node = TVexExprNodeCase::CreateSimpleCase(std::move(input));
    // The simple form needs at least one WHEN, which must be checked because the loop would accept
    // none. The searched form was entered on a WHEN and needs no such test.
    if (!IsKeyword(rwWHEN)) FailExpected(err::CaseWhenExpected, "WHEN");
    while (IsKeyword(rwWHEN)) {
        Pass();
        TVexExprNodePtr when = ParseAdditive();
        if (when == nullptr) FailWithText(err::CaseWhenValueExpected);
        if (!IsKeyword(rwTHEN)) FailExpected(err::CaseThenExpected, "THEN");
        Pass();
        TVexExprNodePtr result = ParseAdditive();
        if (result == nullptr) FailWithText(err::CaseWhenValueExpected);
        node->AddWhenExpression(std::move(when));
        node->AddResultExpression(std::move(result));
    }
    // ELSE is optional. Without it the node gets no else result, and nothing is put in its place
    // here.
    if (IsKeyword(rwELSE)) {
        Pass();
        TVexExprNodePtr otherwise = ParseAdditive();
        if (otherwise == nullptr) FailWithText(err::CaseElseExpected);
        node->SetElseResultExpression(std::move(otherwise));
    }
    if (!IsKeyword(rwEND)) FailExpected(err::CaseEndExpected, "END");
    Pass();
    return node;
}

TVexExprNodePtr TVexGrammar::ParseMimeToBin() {
    Pass();
    Expect("(", err::MimeToBinLeftParenthesisExpected);
    // The argument must be a quoted constant; a column, a parameter or an expression is refused.
    if (Tok().TokenType != tktQuotedString)
        throw EVexException(err::MimeToBinStringExpected, "MimeToBin()", Tok().Text, Tok().LineNum,
                            Tok().ColumnNum);
    auto text = NewConst();
    // The constant is made by hand as bftVarchar with the token's text unchanged. ParseLiteral
    // would first convert the text to a wide string.
    text->Value.Clear(bftVarchar);
    text->Value.SetAsAnsiString(Tok().Text);
    Pass();
    Expect(")", err::MimeToBinRightParenthesisExpected);
    return std::make_unique<TVexExprNodeBlob>(doMIMETOBIN, std::move(text), E.FCaseInsensitive,
                                              false);
}

}  // namespace vex::sql

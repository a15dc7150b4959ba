// The expression grammar: the trees it builds, its parser messages with line and column, and
// bad input (deep nesting, long texts) ending in an error instead of a crash or a hang.
#include "engine/sql/grammar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/sql/errors.h"
#include "engine/sql/expr_functions.h"
#include "engine/sql/expression.h"
#include "fixtures/vex_test.h"
#include "sql_table.h"

namespace vex::test {
namespace {

using namespace vex::sql;
using sql::TVexExpression;
using sql::TVexExprNode;

// Short labels for the operators that appear in the expected trees. An operator without a case
// prints as OP and its number, so it still shows up as a readable mismatch instead of passing for
// another operator.
std::string Name(TVexDataOperator op) {
    switch (op) {
        case doEQ:
            return "EQ";
        case doNE:
            return "NE";
        case doGT:
            return "GT";
        case doLT:
            return "LT";
        case doGE:
            return "GE";
        case doLE:
            return "LE";
        case doNOT:
            return "NOT";
        case doAND:
            return "AND";
        case doOR:
            return "OR";
        case doIN:
            return "IN";
        case doNOTIN:
            return "NOTIN";
        case doBETWEEN:
            return "BETWEEN";
        case doNOTBETWEEN:
            return "NOTBETWEEN";
        case doLIKE:
            return "LIKE";
        case doNOTLIKE:
            return "NOTLIKE";
        case doISNULL:
            return "ISNULL";
        case doISNOTNULL:
            return "ISNOTNULL";
        case doADD:
            return "ADD";
        case doSUB:
            return "SUB";
        case doMUL:
            return "MUL";
        case doDIV:
            return "DIV";
        case doCONCAT:
            return "CONCAT";
        case doCAST:
            return "CAST";
        case doROUND:
            return "ROUND";
        case doUPPER:
            return "UPPER";
        case doSUBSTRING:
            return "SUBSTRING";
        case doPOS:
            return "POS";
        case doLENGTH:
            return "LENGTH";
        default:
            return "OP" + std::to_string(op);
    }
}

// The tree in prefix form: columns by name, constants by Show, a partial-key comparison
// marked with "~".
std::string Tree(const TVexExprNode* n) {
    // A column is a leaf, so the walk ends here. The table prefix appears only when one was
    // written: "t.name = 1" gives t.name, "name" alone gives name.
    if (const auto* f = dynamic_cast<const TVexExprNodeField*>(n))
        return f->FTableName.empty() ? f->FFieldName : f->FTableName + "." + f->FFieldName;
    // Show works on a local copy, not on the value the node holds. Its text starts with a type
    // letter, which is how the expected trees tell the integer i1 from the string s1.
    if (const auto* c = dynamic_cast<const TVexExprNodeConst*>(n)) {
        TVexVariant copy;
        copy.Assign(c->Value, true);
        return Show(&copy);
    }
    std::string s;
    // The node's class decides here, before Operator is looked at. COALESCE is also built from
    // this class, so COALESCE(a, b, 0) prints as CASE(a,b,i0).
    if (dynamic_cast<const TVexExprNodeCase*>(n) != nullptr)
        s = "CASE";
    else
        s = Name(n->Operator);
    // The mark goes between name and parenthesis, so LIKE 'Ab%' prints as EQ~(name,sAb) and can't
    // be confused with a full comparison.
    if (n->FPartialKey) s += "~";
    s += "(";
    // Children print in stored order, which makes operand order part of each check. The recursion
    // goes as deep as the tree, so the tests with very deep or long input do not print theirs.
    for (size_t i = 0; i < n->Children.size(); ++i) {
        if (i > 0) s += ",";
        s += Tree(n->Children[i].get());
    }
    return s + ")";
}

// Parses text as a filter condition and prints the result. The text must yield a root, because
// Tree reads the node it gets; ValueTree below tests for a null root first.
std::string ParseTree(const std::string& text, bool partialKey = false) {
    TVexExpression e;
    e.ParseForFilter(nullptr, text, false, partialKey);
    return Tree(e.Root());
}

std::string ValueTree(const std::string& text) {
    TVexLexer lex(text, nullptr, false);
    // A new lexer stands before its first command and has no current token, so this call must come
    // before the parser reads from it.
    lex.GetNextCommand();
    TVexExpression e;
    e.ParseForValueExpression(nullptr, &lex);
    return e.Root() == nullptr ? "<none>" : Tree(e.Root());
}

TEST(SqlGrammar, TreesFollowPrecedence) {
    // AND chains collapse into one node, even across parentheses, while OR chains nest to the
    // left. Subtraction is an addition whose operand is wrapped in a one-child SUB, so a - b + c
    // becomes ADD(a,SUB(b),c) and a leading minus becomes SUB(a).
    struct Case {
        // The filter parser stops after one complete condition and leaves the rest alone: both "a
        // = 1 b" and "a = 1; b = 2" give EQ(a,i1).
        const char* text;
        // LIKE turns into a partial-key comparison only if its single wildcard is a trailing
        // percent sign. 'A_b%', '%b' and a pattern with ESCAPE stay LIKE. Comparing with ''
        // becomes a null test, whereas "qty = NULL" remains an ordinary EQ.
        const char* tree;
    } cases[] = {
        {"a OR b AND c", "OR(a,AND(b,c))"},
        {"a AND b AND c", "AND(a,b,c)"},
        {"a OR b OR c", "OR(OR(a,b),c)"},
        {"(a AND b) AND (c AND d)", "AND(a,b,c,d)"},
        {"NOT a = 1", "NOT(EQ(a,i1))"},
        {"x NOT IN (1, 2)", "NOTIN(x,i1,i2)"},
        {"x IN (1 2)", "IN(x,i1,i2)"},
        {"flag IS TRUE", "flag"},
        {"flag IS NOT TRUE", "NOT(flag)"},
        {"flag IS FALSE", "NOT(flag)"},
        {"flag IS NOT FALSE", "flag"},
        {"x IS UNKNOWN", "ISNULL(x)"},
        {"x IS NULL", "ISNULL(x)"},
        {"x IS NOT NULL", "ISNOTNULL(x)"},
        {"name = ''", "ISNULL(name)"},
        {"name <> ''", "ISNOTNULL(name)"},
        {"qty = NULL", "EQ(qty,NULL)"},
        {"name LIKE 'Ab%'", "EQ~(name,sAb)"},
        {"name NOT LIKE 'Ab%'", "NE~(name,sAb)"},
        {"name LIKE 'A_b%'", "LIKE(name,sA_b%)"},
        {"name LIKE '%b'", "LIKE(name,s%b)"},
        {"name LIKE 'a%' ESCAPE '!'", "LIKE(name,sa%)"},
        {"x BETWEEN 1 AND 5 AND y = 2", "AND(BETWEEN(x,i1,i5),EQ(y,i2))"},
        {"x NOT BETWEEN 1 AND 5", "NOTBETWEEN(x,i1,i5)"},
        {"a - b + c = 0", "EQ(ADD(a,SUB(b),c),i0)"},
        {"-a = 1", "EQ(SUB(a),i1)"},
        {"a * b / c = 1", "EQ(DIV(MUL(a,b),c),i1)"},
        {"2 + 3 * 4 = 14", "EQ(ADD(i2,MUL(i3,i4)),i14)"},
        {"'a' || 'b' + 'c' = x", "EQ(CONCAT(sa,sb,sc),x)"},
        {"name + 'x' = y", "EQ(CONCAT(name,sx),y)"},
        {"1 || 2 = y", "EQ(CONCAT(i1,i2),y)"},
        {"t.name = 1", "EQ(t.name,i1)"},
        {"[select] = 1", "EQ(select,i1)"},
        {"(a = 1) OR ((b))", "OR(EQ(a,i1),b)"},
        {"ROUND(x, 2, HALFUP) > 1", "GT(ROUND(x,i2,i287),i1)"},
        {"UPPER(name) = 'A'", "EQ(UPPER(name),sA)"},
        {"SUBSTRING(s FROM 2 FOR 3) = SUBSTRING(s, 2, 3)",
         "EQ(SUBSTRING(s,i2,i3),SUBSTRING(s,i2,i3))"},
        {"POSITION('b' IN s) = POS('b', s)", "EQ(POS(sb,s),POS(sb,s))"},
        {"CASE WHEN a > 1 THEN 'x' ELSE 'y' END = 'x'", "EQ(CASE(GT(a,i1),sx,sy),sx)"},
        {"COALESCE(a, b, 0) = 1", "EQ(CASE(a,b,i0),i1)"},
        {"CAST(x AS VARCHAR(20)) = 'a'", "EQ(CAST(x,i20),sa)"},
        {"CAST(NULL, INTEGER) IS NULL", "ISNULL(CAST(NULL))"},
        {"a = 1; b = 2", "EQ(a,i1)"},
        {"a = 1 b", "EQ(a,i1)"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // text tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(ParseTree(c.text), c.tree) << c.text;
    // With partial keys a trailing star cuts the constant.
    EXPECT_EQ(ParseTree("name = 'Ab*'", true), "EQ~(name,sAb)");
    // Without the flag the star is an ordinary character of the constant and the comparison stays
    // a full one.
    EXPECT_EQ(ParseTree("name = 'Ab*'", false), "EQ(name,sAb*)");
}

TEST(SqlGrammar, LiteralsAndValues) {
    // Dates show as a count of days from 30 December 1899 and times as a fraction of a day:
    // 2024-01-31 is 45322, noon is 0.5, and the timestamp is their sum, 45322.5. CURRENT_DATE_X
    // must stay a column name although it begins like a keyword, and "1 2" yields just the first
    // value.
    struct Case {
        const char* text;
        const char* tree;
    } cases[] = {
        {"42", "i42"},
        {"1.5", "d1.5"},
        {"'abc'", "sabc"},
        {"TRUE", "T"},
        {"NULL", "NULL"},
        {"DATE '2024-01-31'", "D45322"},
        {"TIME '12:00:00'", "D0.5"},
        {"TIMESTAMP '2024-01-31 12:00:00'", "D45322.5"},
        {"CURRENT_DATE_X", "CURRENT_DATE_X"},
        {"1 2", "i1"},
    };
    for (const Case& c : cases) EXPECT_EQ(ValueTree(c.text), c.tree) << c.text;
    // 2147483647 and above are 64-bit; below, 32-bit.
    auto typeOf = [](const std::string& text) {
        // The same steps as ValueTree, but the expression is evaluated and the type of its result
        // is returned, since the printed form shows i for an integer without its width.
        TVexLexer lex(text, nullptr, false);
        lex.GetNextCommand();
        TVexExpression e;
        e.ParseForValueExpression(nullptr, &lex);
        return e.GetValue(true)->DataType();
    };
    EXPECT_EQ(typeOf("2147483646"), bftSignedInt32);
    EXPECT_EQ(typeOf("2147483647"), bftSignedInt64);
    EXPECT_EQ(typeOf("2147483648"), bftSignedInt64);
    EXPECT_EQ(typeOf("1.5"), bftDouble);
    EXPECT_EQ(typeOf("'äbc'"), bftVarchar);
}

TEST(SqlGrammar, ParserMessagesNameTheTokenAndPosition) {
    // When the tokens run out, the error carries the position of the last token: "a = 1 AND"
    // reports an empty token at column 7, where AND starts. An unclosed parenthesis is reported
    // where it opens, so "a = (1" names column 5.
    struct Case {
        const char* text;
        int32_t code;
        // A fragment that must occur somewhere in the message. An empty one matches every message,
        // so such rows check the code alone.
        const char* message;
    } cases[] = {
        {"   ", err::BlankSQLCommand.Code, "Blank SQL command"},
        {"=", err::BooleanExpectedAtStart.Code,
         "Boolean expression expected, but '=' found at line 1, column 1"},
        {"a = 1 AND", err::BooleanExpectedAfterAnd.Code, "but '' found at line 1, column 7"},
        {"a = 1 OR )", err::MissingRightParenthesis.Code + 1, ""},
        {"a = 1 OR =", err::BooleanExpectedAfterOr.Code,
         "Boolean expression expected, but '=' found at line 1, column 10"},
        {"x IS MAYBE", err::IsTestKeywordExpected.Code,
         "Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found at line 1, column 6"},
        {"name LIKE 'a' ESCAPE 'xy'", err::InvalidEscapeLength.Code,
         "(should be a single character) at line 1, column 22"},
        {"d = DATE '2024-02-30'", err::InvalidDateLiteral.Code,
         "Token 'YYYY-MM-DD' expected, but '2024-02-30' found at line 1, column 10"},
        {"d = DATE 5", err::DateStringExpected.Code,
         "Date string expected \"YYYY-MM-DD\", but found \"5\" at line 1, column 10"},
        {"t = TIME 'x'", err::InvalidTimeLiteral.Code, "HH:MM:SS"},
        {"t = TIMESTAMP 1", err::TimestampStringExpected.Code, ""},
        {"a =\n  ", err::UnexpectedEndInGrammar.Code,
         "Unexpected end of SQL command found at line 1, column 3"},
        {"a = (1", err::MissingRightParenthesis.Code, "line 1, column 5"},
        {"a * * b = 1", err::UnexpectedToken.Code,
         "Unexpected token '*' found at line 1, column 5"},
        {"a IN (1, =)", err::UnexpectedToken.Code, "'='"},
        {"ABS 1 = 1", err::MathLeftParenthesisExpected.Code,
         "Token '(' expected, but '1' found at line 1, column 5"},
        {"ABS() = 1", err::MathArgumentExpected.Code,
         "Argument expected for function 'ABS' at line 1, column 5"},
        {"POWER(2 10) = 1", err::PowerCommaExpected.Code,
         "comma (\",\") expected but not found at line 1, column 9"},
        {"ROUND(x, 2, 5) = 1", err::RoundModeExpected.Code, "'ROUND'"},
        {"POS('b' s) = 1", err::PosSeparatorExpected.Code, "Token ',' or 'IN' expected"},
        {"UPPER() = 'a'", err::CaseStringArgumentExpected.Code,
         "String argument expected for function 'UPPER', but ')' found"},
        {"CAST(x AS FOO) = 1", err::CannotConvertToType.Code,
         "Cannot convert an expression to specified type: 'Unknown'"},
        {"CASE a WHEN 1 'x' END = 1", err::CaseThenExpected.Code, "Token 'THEN' expected"},
        {"CASE a WHEN 1 THEN 'x' = 1", err::CaseEndExpected.Code, "Token 'END' expected"},
        {"CASE WHEN a THEN 1 = 1", err::SearchedCaseEndExpected.Code, ""},
        {"COALESCE() = 1", err::CoalesceArgumentsMissing.Code, "COALESCE arguments are missing"},
        {"MIMETOBIN(x) = 1", err::MimeToBinStringExpected.Code, "'MimeToBin()'"},
        {"COUNT(*) > 1", err::FunctionNotSupported.Code, "'COUNT'"},
        {"x = (SELECT 1)", err::FunctionNotSupported.Code, ""},
        {"a = 99999999999999999999", err::IntegerLiteralOutOfRange.Code, ""},
        {"a = :p", err::ParameterValueNotFound.Code, ""},
    };
    for (const Case& c : cases) {
        std::string message;
        // ErrorOf runs the lambda, returns the code of the error it raised and fills in the
        // message for the second check.
        const int32_t code = ErrorOf(
            [&] {
                // A new expression for each row, so nothing left by a failed parse can affect the
                // next one.
                TVexExpression e;
                e.ParseForFilter(nullptr, c.text, false, false);
            },
            &message);
        EXPECT_EQ(code, c.code) << c.text << ": " << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
    }
}

TEST(SqlGrammar, DefaultValueTexts) {
    TVexExpression e;
    // Bad text is reported through the return value, not by an exception. The whole text must be
    // one expression: "1 2" and "1; 2" are refused here, though the filter and value parsers
    // accept trailing tokens.
    EXPECT_TRUE(e.ParseForDefaultValueExpression("1 + 2"));
    // The parsed expression can be evaluated at once, and 1 + 2 gives the integer 3.
    EXPECT_EQ(Show(e.GetValue(true)), "i3");
    for (const char* text : {"1 2", "1; 2", "=", "'abc", "", ":p"})
        EXPECT_FALSE(TVexExpression().ParseForDefaultValueExpression(text)) << text;
    EXPECT_TRUE(TVexExpression().ParseForDefaultValueExpression("'abc'"));
    TVexSQLExpressionServices services;
    // Wraps a C string in a varchar variant. The temporary owner lives until the end of the full
    // expression, so dereferencing it inside the call is valid.
    auto text = [](const char* s) {
        auto v = std::make_unique<TVexVariant>(bftVarchar);
        v->SetAsAnsiString(s);
        return v;
    };
    EXPECT_TRUE(services.IsDefaultValueExpression(*text("1 + 2")));
    EXPECT_TRUE(services.IsDefaultValueExpression(*text("'abc'")));
    // A bare number does not count as an expression here, while the calculation 1 + 2 and the
    // quoted 'abc' do.
    EXPECT_FALSE(services.IsDefaultValueExpression(*text("5")));
    EXPECT_FALSE(services.IsDefaultValueExpression(*text("abc")));  // a column
    EXPECT_FALSE(services.IsDefaultValueExpression(*text("1 +")));
    // A varchar variant that was never given a value is not an expression either.
    EXPECT_FALSE(services.IsDefaultValueExpression(TVexVariant(bftVarchar)));
}

TEST(SqlGrammar, DeepAndLongInputEndsInTimeWithAnError) {
    // Started before the first parse and read at the end, so one limit covers all inputs below. A
    // steady clock is unaffected by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    // 10,000 nested parentheses: refused at the fixed depth, not by exhausting the stack.
    const std::string deep = std::string(10000, '(') + "a = 1" + std::string(10000, ')');
    EXPECT_EQ(ErrorOf([&] { TVexExpression().ParseForFilter(nullptr, deep, false, false); }),
              err::ExpressionTooDeep.Code);
    // Function calls nest through their arguments, not through plain parentheses, so they need
    // their own check against the same depth limit. The trailing " = 1" makes the text a
    // condition.
    const std::string deepFunctions = [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += "ABS(";
        s += "1";
        for (int i = 0; i < 5000; ++i) s += ")";
        return s + " = 1";
    }();
    EXPECT_EQ(
        ErrorOf([&] { TVexExpression().ParseForFilter(nullptr, deepFunctions, false, false); }),
        err::ExpressionTooDeep.Code);
    // Within the limit nesting works, and operators inside nesting cost no backtracking.
    std::string nested = "a = 1";
    // Each round wraps the previous text in one more pair of parentheses and adds a comparison
    // with nested arithmetic. A parser that read each level twice would go over the innermost text
    // 2^60 times, so this would show up as a hang.
    for (int i = 0; i < 60; ++i) nested = "(" + nested + " AND (b + (c * 2)) > 1)";
    EXPECT_NO_THROW(TVexExpression().ParseForFilter(nullptr, nested, false, false));
    // A 1 MiB condition: a long chain of ORs and a long text constant.
    std::string wide = "a = 0";
    while (wide.size() < (1u << 20)) wide += " OR a = 123456789";
    TVexExpression e;
    // No EXPECT is needed: an exception leaving this call fails the test.
    e.ParseForFilter(nullptr, wide, false, false);
    std::string text = "name = '" + std::string(1 << 20, 'x') + "'";
    EXPECT_NO_THROW(TVexExpression().ParseForFilter(nullptr, text, false, false));
    // Invalid UTF-8 and a NUL byte give a tree or an error, never a crash.
    EXPECT_NO_THROW(
        TVexExpression().ParseForFilter(nullptr, "name = '\xff\xfe' OR n\xc3 = 1", false, false));
    // A NUL byte is a character of a word like any other.
    EXPECT_EQ(ParseTree(std::string("a = b\0c", 7)), std::string("EQ(a,b\0c)", 9));
    // A generous bound that is meant to catch runaway parsing time, not small slowdowns.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace vex::test

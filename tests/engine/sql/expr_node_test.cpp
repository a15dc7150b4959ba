// Expression nodes evaluated: three-valued logic as the engine defines it, comparisons with and
// without NULL ordering, IN, BETWEEN, LIKE, arithmetic, rounding, string functions, CAST, CASE and
// BLOB nodes, on constants and on the columns of a real row.
#include "engine/sql/expr_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/sql/errors.h"
#include "engine/sql/expr_functions.h"
#include "fixtures/vex_test.h"
#include "sql_table.h"

namespace vex::test {
namespace {

// One expression and the outcome it must give. A value is spelled with a type letter in front: i
// for an integer, d for a floating-point number, s for text, D for a date-time as a day number and
// b for a BLOB. Booleans and NULL stand bare, so i5 and s5 tell the number from the text.
struct Case {
    const char* text;
    // Holds its own string because Err builds the expected error text at run time, while the other
    // expectations are plain literals.
    std::string result;
};

// Runs each case as a condition ("T", "F", "NULL") or value; "!" followed by an error number
// stands for that error.
template <class Eval>
void Check(const std::vector<Case>& cases, Eval eval) {
    for (const Case& c : cases) {
        std::string got;
        // The try sits inside the loop, so an expression that raises ends only its own case and
        // the rest of the table still runs. An exception of another class is not caught here and
        // fails the whole test.
        try {
            got = eval(c.text);
        } catch (const EVexException& e) {
            got = "!" + std::to_string(e.NativeError);
        }
        // Compares without stopping and prints the expression text, which is the only way to tell
        // which row of the table failed.
        EXPECT_EQ(got, c.result) << c.text;
    }
}

// Must spell an error exactly as Check spells a caught one, since the two strings are compared
// character by character.
std::string Err(const TVexError& e) {
    return "!" + std::to_string(e.Code);
}

TEST(SqlNodes, ThreeValuedLogic) {
    // The truth tables of NOT, AND and OR over TRUE, FALSE and NULL.
    const char* names[] = {"TRUE", "FALSE", "NULL"};
    // The row is the left operand and the column the right, in the order of names. For example
    // andTable[2][1] is NULL AND FALSE, which is F because one FALSE settles an AND.
    const char* andTable[3][3] = {{"T", "F", "NULL"}, {"F", "F", "F"}, {"NULL", "F", "NULL"}};
    const char* orTable[3][3] = {{"T", "T", "T"}, {"T", "F", "NULL"}, {"T", "NULL", "NULL"}};
    // Runs all nine pairs, so each mixed pair is tried in both orders and an evaluation that stops
    // too early on its left operand shows up.
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            const std::string x = names[a], y = names[b];
            EXPECT_EQ(EvalCondition(x + " AND " + y), andTable[a][b]) << x << " AND " << y;
            EXPECT_EQ(EvalCondition(x + " OR " + y), orTable[a][b]) << x << " OR " << y;
        }
    }
    // Chains of three show that a NULL met first must not end the evaluation: in NULL AND FALSE
    // AND NULL the later FALSE still decides, and in FALSE OR NULL OR TRUE the last operand does.
    Check({{"NOT TRUE", "F"},
           {"NOT FALSE", "T"},
           {"NOT NULL", "NULL"},
           {"TRUE AND TRUE AND NULL", "NULL"},
           {"NULL AND FALSE AND NULL", "F"},
           {"FALSE OR NULL OR TRUE", "T"}},
          [](const char* t) { return EvalCondition(t); });
}

// NULL is handled differently by each predicate. A comparison turns it into F, so NOT around it
// gives T; IN gives NULL for a NULL left side but merely skips a NULL in the list; BETWEEN gives
// NULL for a NULL bound. Case differs too: = tells 'a' from 'A', while IN and BETWEEN on constants
// do not.
TEST(SqlNodes, PredicatesOnConstants) {
    Check(
        {
            // A comparison with three-valued logic is False with a NULL operand, never NULL.
            {"NULL < 1", "F"},
            {"1 <> NULL", "F"},
            {"NOT (1 = NULL)", "T"},
            {"1 < 2", "T"},
            {"2 >= 2", "T"},
            {"'a' = 'A'", "F"},
            {"1 = 1.0", "T"},
            {"1 IN (2, NULL)", "F"},
            {"NULL IN (1, 2)", "NULL"},
            {"2 IN (1, 2)", "T"},
            {"2 NOT IN (1, 2)", "F"},
            {"NULL NOT IN (1)", "NULL"},
            {"'abc' IN ('ABC')", "T"},
            {"'a' BETWEEN 'A' AND 'A'", "T"},
            {"3 BETWEEN NULL AND 5", "NULL"},
            {"3 NOT BETWEEN NULL AND 5", "NULL"},
            {"3 NOT BETWEEN 4 AND 5", "T"},
            {"'x' LIKE NULL", "NULL"},
            {"NULL LIKE '%'", "T"},
            {"'abc' LIKE 'a_c'", "T"},
            {"'abc' NOT LIKE '%b%'", "F"},
            {"'a%c' LIKE 'a!%c' ESCAPE '!'", "T"},
            {"'abd' LIKE 'a!%c' ESCAPE '!'", "F"},
            {"'äbc' LIKE '_bc'", "T"},
            {"1 LIKE 2", Err(err::NotStringArgument)},
            {"NULL IS NULL", "T"},
            {"1 IS NOT NULL", "T"},
            {"DATE '2024-01-31' > DATE '2024-01-30'", "T"},
        },
        [](const char* t) { return EvalCondition(t); });
}

TEST(SqlNodes, ArithmeticNeverWrapsAndNeverJoinsTextWhenSubtracting) {
    Check(
        {
            {"1 + 2 * 3", "i7"},
            {"7 / 2", "i3"},
            {"7.0 / 2", "d3.5"},
            {"1 + NULL", "NULL"},
            {"2147483646 + 1", "i2147483647"},
            {"2147483646 + 2", Err(err::IntegerOverflow)},
            {"0 - 2147483646 - 3", Err(err::IntegerOverflow)},
            {"100000 * 100000", Err(err::IntegerOverflow)},
            {"9223372036854775807 + 1", Err(err::IntegerOverflow)},
            {"9223372036854775807 - 1", "i9223372036854775806"},
            {"3037000500 * 3037000500", Err(err::IntegerOverflow)},
            {"1 / 0", Err(err::DivisionError)},
            {"'abc' - 1", Err(err::InvalidArithmeticOperands)},
            {"1 - 'abc'", Err(err::InvalidArithmeticOperands)},
            {"'abc' + 1", "sabc1"},
            {"DATE '2024-01-31' - 1", "D45321"},
            {"DATE '2024-01-31' + 1", "D45323"},
            {"1 + DATE '2024-01-31'", "D45323"},
            {"TIMESTAMP '2024-01-31 12:00:00' - 0.25", "D45322.25"},
            {"5 - DATE '2024-01-31'", Err(err::InvalidArithmeticOperands)},
            {"-(5)", "i-5"},
            {"ABS(-3)", "i3"},
            {"ABS(-2.5)", "d2.5"},
            {"ABS(NULL)", "NULL"},
            {"SQR(-3)", "i9"},
            {"SQR(100000)", Err(err::IntegerOverflow)},
            {"SIGN(-0.5)", "i-1"},
            {"SIGN(0)", "i0"},
            {"SQRT(16)", "d4"},
            {"SQRT(NULL)", Err(err::ValueIsNull)},
            {"SQRT(-1)", Err(err::MathArgumentOutOfRange)},
            {"LOG(0)", Err(err::MathArgumentOutOfRange)},
            {"EXP(0)", "d1"},
            {"POWER(2, 10)", "d1024"},
            {"ACOS(1)", "d0"},
            {"ACOS(-1)", "d3.141592654"},
            {"ACOS(-0.5)", "d2.094395102"},
            {"ASIN(-1)", "d-1.570796327"},
            {"ASIN(1.5)", Err(err::MathArgumentOutOfRange)},
            {"ACOS(-2)", Err(err::MathArgumentOutOfRange)},
            {"ATAN(1) * 4", "d3.141592654"},
            {"RAND(1)", "i0"},
        },
        [](const char* t) { return EvalValue(t); });
}

TEST(SqlNodes, RoundingCeilAndFloorKeepSixtyFourBits) {
    Check(
        {
            {"ROUND(2.5)", "i2"},
            {"ROUND(3.5)", "i4"},
            {"ROUND(2.675, 2)", "d2.68"},
            {"ROUND(-2.5, 0, HALFUP)", "d-3"},
            {"ROUND(-2.5, 0, HALFDOWN)", "d-2"},
            {"ROUND(-2.1, 0, RNDNEG)", "d-3"},
            {"ROUND(-2.1, 0, RNDDOWN)", "d-2"},
            {"ROUND(2.1, 0, RNDUP)", "d3"},
            {"ROUND(2.5, 0, HALFPOS)", "d3"},
            {"ROUND(-2.5, 0, HALFNEG)", "d-3"},
            {"ROUND(2.9, 0, RNDPOS)", "d3"},
            {"ROUND(1234.5, -2)", "d1200"},
            {"ROUND(2.5, 0, SELECT)", "d2.5"},
            {"ROUND(3000000000.4)", "i3000000000"},
            {"ROUND(-5000000000.6)", "i-5000000001"},
            {"CEIL(4000000000.2)", "i4000000001"},
            {"CEIL(-1.5)", "i-1"},
            {"FLOOR(-3000000000.5)", "i-3000000001"},
            {"FLOOR(1.5)", "i1"},
            {"FLOOR(1e300)", Err(err::MathArgumentOutOfRange)},
        },
        [](const char* t) { return EvalValue(t); });
    // NaN differs from itself, so this inequality holds only if rounding hands a NaN back as a
    // NaN.
    EXPECT_EQ(sql::DecimalRoundDbl(2, 1, std::nan("")) != sql::DecimalRoundDbl(2, 1, std::nan("")),
              true);
    // Checks that infinity stays infinite; isinf would accept either sign.
    EXPECT_TRUE(std::isinf(sql::DecimalRoundDbl(2, 1, INFINITY)));
}

// Positions and lengths count characters: 'äöü' has length 3, where counting UTF-8 bytes would
// give 6. Positions start at 1, and a start of 0 reads like 1. A start past the end gives NULL
// rather than empty text, and a NULL start raises although a NULL text does not. Joining treats
// NULL as empty text.
TEST(SqlNodes, StringFunctionsCountCharacters) {
    Check(
        {
            {"'ab' || NULL", "sab"},
            {"NULL || 'ab'", "sab"},
            {"'a' || 1 || 2.5", "sa12.5"},
            {"UPPER('äbc')", "sÄBC"},
            {"LOWER('ÄBC')", "säbc"},
            {"UPPER(NULL)", "NULL"},
            {"TRIM('  a b  ')", "sa b"},
            {"LTRIM('  a ')", "sa "},
            {"RTRIM('  a ')", "s  a"},
            {"LENGTH('äöü')", "i3"},
            {"LENGTH(NULL)", "i0"},
            {"LENGTH(12345)", "i5"},
            {"POS('c', 'abc')", "i3"},
            {"POS('ü', 'äöü')", "i3"},
            {"POS('x', 'abc')", "i0"},
            {"POS('', 'abc')", "i0"},
            {"SUBSTRING('abcdef', 0, 3)", "sabc"},
            {"SUBSTRING('abc', 5)", "NULL"},
            {"SUBSTRING('abcdef', 3)", "scdef"},
            {"SUBSTRING('äöüx' FROM 2 FOR 2)", "söü"},
            {"SUBSTRING(NULL, 1, 2)", "NULL"},
            {"SUBSTRING('abc', NULL)", Err(err::ValueIsNull)},
        },
        [](const char* t) { return EvalValue(t); });
}

// CASE with an operand matches more loosely than =: 'A' meets 'a', and NULL meets NULL. CASE
// without an operand takes a NULL condition as not met and goes on to ELSE, or to NULL when there
// is none. A CAST to a shorter VARCHAR cuts by characters instead of raising.
TEST(SqlNodes, CastCaseCoalesceAndBlob) {
    Check(
        {
            {"CAST('abcdef' AS VARCHAR(3))", "sabc"},
            {"CAST('äöüx' AS VARCHAR(2))", "säö"},
            {"CAST(12 AS VARCHAR)", "s12"},
            {"CAST('12' AS INTEGER)", "i12"},
            {"CAST(NULL AS INTEGER)", "NULL"},
            {"CAST('2024-01-31' AS DATE)", "D45322"},
            {"CAST(1 AS BOOLEAN)", "T"},
            {"CAST('x' AS INTEGER)", Err(err::CannotCastValue)},
            {"CASE 'A' WHEN 'a' THEN 1 END", "i1"},
            {"CASE NULL WHEN NULL THEN 1 ELSE 2 END", "i1"},
            {"CASE WHEN NULL THEN 1 ELSE 2 END", "i2"},
            {"CASE WHEN 1 > 2 THEN 1 END", "NULL"},
            {"CASE 3 WHEN 1 THEN 'a' WHEN 3 THEN 'c' ELSE 'z' END", "sc"},
            {"COALESCE(NULL, NULL)", "NULL"},
            {"COALESCE(NULL, 5, 6)", "i5"},
            {"MIMETOBIN('aGVsbG8=')", "bhello"},
        },
        [](const char* t) { return EvalValue(t); });
}

TEST(SqlNodes, TypesAndSizesOfResults) {
    // Parses the text without a cursor and reports type and size from the parsed expression alone;
    // nothing here asks for its value.
    auto typeAndSize = [](const std::string& text) {
        sql::TVexLexer lex(text, nullptr, false);
        lex.GetNextCommand();
        sql::TVexExpression e;
        e.ParseForValueExpression(nullptr, &lex);
        return std::to_string(e.GetDataType()) + "/" + std::to_string(e.GetDataSize());
    };
    EXPECT_EQ(typeAndSize("CAST(12 AS VARCHAR)"), std::to_string(aftString) + "/11");
    EXPECT_EQ(typeAndSize("CAST(12 AS VARCHAR(5))"), std::to_string(aftString) + "/5");
    // A joined text needs room for both sides: 2 + 3 gives 5.
    EXPECT_EQ(typeAndSize("'ab' || 'cde'"), std::to_string(aftString) + "/5");
    // The type is the 64-bit integer even for a small constant, in line with ROUND keeping values
    // past 32 bits. Adding a digit count changes the type to floating point.
    EXPECT_EQ(typeAndSize("ROUND(1.5)"), std::to_string(aftLargeint) + "/0");
    EXPECT_EQ(typeAndSize("ROUND(1.5, 1)"), std::to_string(aftDouble) + "/0");
    EXPECT_EQ(typeAndSize("SUBSTRING('abc', 1)"), std::to_string(aftString) + "/3");
    // The size must hold the longest branch, so 'abcd' decides it although the condition picks
    // 'ab'.
    EXPECT_EQ(typeAndSize("CASE WHEN TRUE THEN 'ab' ELSE 'abcd' END"),
              std::to_string(aftString) + "/4");
    // An integer and a fractional argument share one result type, the floating-point one, even
    // though the integer comes first.
    EXPECT_EQ(typeAndSize("COALESCE(1, 2.5)"), std::to_string(aftDouble) + "/0");
    // Neither operand brings a type of its own here; the check is only that asking for type and
    // size raises nothing.
    EXPECT_EQ(ErrorOf([&] { typeAndSize("NULL || NULL"); }), 0);
}

class SqlRowTest : public ::testing::Test {
  protected:
    // The process id in the name keeps test processes that run at the same time from using the
    // same table.
    SqlRowTest() : T("SQL_NODES_" + std::to_string(::getpid())) {}
    // Handing over the cursor is what lets column names in the text resolve; the tests on
    // constants call the same helper without one.
    std::string Cond(const std::string& text) { return EvalCondition(text, T.Cursor.get()); }
    std::string Val(const std::string& text) { return EvalValue(text, T.Cursor.get()); }
    TSqlTable T;
};

// The planning of index scans tells columns, enclosing-row columns and constants apart by the
// node's kind: every shape of operand gets the answer its class gives.
TEST(SqlNodes, OperandKindsForIndexScansFollowTheNodesClass) {
    using sql::TVexExprNode;
    using sql::TVexExprNodeComparison;
    using sql::TVexExprNodeConst;
    using sql::TVexExprNodeField;
    // The node has no cursor and is never evaluated; only its class and the enclosing-row flag
    // matter to the questions asked below.
    const auto field = [](bool fromParent) {
        auto f = std::make_unique<TVexExprNodeField>(nullptr, "A", "");
        f->FGetFromParent = fromParent;
        return f;
    };
    // Takes over the child and wraps it in a one-argument text function, so that column, enclosing
    // column and constant can each be tried inside UPPER or LOWER.
    const auto function = [](TVexDataOperator op,
                             sql::TVexExprNodePtr child) -> sql::TVexExprNodePtr {
        return std::make_unique<sql::TVexExprNodeStringFunction>(op, std::move(child), false,
                                                                 false);
    };
    struct Shape {
        const char* Name;
        sql::TVexExprNodePtr Node;
        bool AsField, AsConst, HasFieldNode;
    };
    // Filled by push_back because a Shape owns its node and cannot be copied out of an initializer
    // list.
    std::vector<Shape> shapes;
    shapes.push_back({"column", field(false), true, false, true});
    // A column of the enclosing row answers as a constant, not as a field, yet GetFieldNode still
    // finds it. The two kinds of question must not be swapped for each other.
    shapes.push_back({"enclosing row's column", field(true), false, true, true});
    shapes.push_back({"constant", std::make_unique<TVexExprNodeConst>(), false, true, false});
    shapes.push_back({"UPPER(column)", function(doUPPER, field(false)), true, false, true});
    // Wrapping changes the answer: the bare enclosing column passes as a constant, but inside
    // LOWER it passes as neither, though its field node is still found.
    shapes.push_back(
        {"LOWER(enclosing column)", function(doLOWER, field(true)), false, false, true});
    shapes.push_back({"UPPER(constant)", function(doUPPER, std::make_unique<TVexExprNodeConst>()),
                      false, false, false});
    // With two columns under one operator there is no single field node to return, so all three
    // answers are negative.
    shapes.push_back({"column + column",
                      std::make_unique<sql::TVexExprNodeArithmetic>(doADD, field(false),
                                                                    field(false), false, false),
                      false, false, false});
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.Name);
        const TVexExprNode* n = s.Node.get();
        EXPECT_EQ(TVexExprNode::CanUseNodeAsField(n), s.AsField);
        EXPECT_EQ(TVexExprNode::CanUseNodeAsConst(n), s.AsConst);
        EXPECT_EQ(TVexExprNodeComparison::GetFieldNode(s.Node.get()) != nullptr, s.HasFieldNode);
        // NodeAs must agree with dynamic_cast both when the class fits and when it does not, where
        // both give null. The const form is checked here and the mutable form next.
        EXPECT_EQ(sql::NodeAs<TVexExprNodeField>(n), dynamic_cast<const TVexExprNodeField*>(n));
        EXPECT_EQ(sql::NodeAs<TVexExprNodeConst>(s.Node.get()),
                  dynamic_cast<TVexExprNodeConst*>(s.Node.get()));
    }
    // A missing operand is allowed in all three calls and answers no, or null.
    EXPECT_FALSE(TVexExprNode::CanUseNodeAsField(nullptr));
    EXPECT_FALSE(TVexExprNode::CanUseNodeAsConst(nullptr));
    EXPECT_EQ(TVexExprNodeComparison::GetFieldNode(nullptr), nullptr);
}

TEST_F(SqlRowTest, ColumnsOfEveryTypeInOperatorsAndFunctions) {
    // The values stand for ID, NAME, WIDE, AMOUNT, BORN, FLAG, BIG and NOTE in that order; the
    // empty last one leaves NOTE NULL for the COALESCE and IS NULL cases.
    T.Fill({7, "Zoë", u"Wïde", 2.5, 45322, true, 5000000000LL, {}});
    // ID * BIG is 7 * 5000000000 and fits because one side is already 64-bit. BIG * BIG would be
    // 25 followed by 18 zeros, above the 64-bit limit of about 9.2 times 10 to the 18th, so it
    // raises.
    Check({{"ID", "i7"},
           {"ID + 1", "i8"},
           {"ID * BIG", "i35000000000"},
           {"BIG * BIG", Err(err::IntegerOverflow)},
           {"NAME || '!'", "sZoë!"},
           {"NAME - 1", Err(err::InvalidArithmeticOperands)},
           {"LENGTH(NAME)", "i3"},
           {"UPPER(NAME)", "sZOË"},
           {"WIDE", "sWïde"},
           {"LENGTH(WIDE)", "i4"},
           {"SUBSTRING(WIDE, 2, 2)", "sïd"},
           {"POS('d', WIDE)", "i3"},
           {"AMOUNT * 2", "d5"},
           {"BORN + 1", "D45323"},
           {"BORN - 1", "D45321"},
           {"CAST(ID AS VARCHAR)", "s7"},
           {"CASE WHEN FLAG THEN NAME ELSE 'no' END", "sZoë"},
           {"COALESCE(NOTE, NAME)", "sZoë"}},
          [&](const char* t) { return Val(t); });
    // The first condition fails on letter case alone, since ID = 7 holds and NAME is 'Zoë'. LIKE
    // on the column is just as strict.
    Check({{"ID = 7 AND NAME = 'zoë'", "F"},
           {"NAME LIKE 'zo%'", "F"},
           {"NAME LIKE 'Zo%'", "T"},
           {"NAME LIKE '%ë'", "T"},
           {"WIDE = 'Wïde'", "T"},
           {"FLAG", "T"},
           {"FLAG IS FALSE", "F"},
           {"BORN = DATE '2024-01-31'", "T"},
           {"ID IN (1, 7)", "T"},
           {"AMOUNT BETWEEN 2 AND 3", "T"},
           {"NOTE IS NULL", "T"}},
          [&](const char* t) { return Cond(t); });
}

TEST_F(SqlRowTest, NullColumnsFollowTheComparisonFlag) {
    // All eight columns are NULL, so each result below comes from NULL handling and not from
    // stored data.
    T.Fill({{}, {}, {}, {}, {}, {}, {}, {}});
    Check(
        {
            // An integer column against a number: three-valued, so False either way.
            {"ID = 1", "F"},
            {"ID <> 1", "F"},
            {"ID < 1", "F"},
            // A text column against a text: NULL sorts first and is not equal to the text.
            {"NAME < 'a'", "T"},
            {"NAME <> 'x'", "T"},
            {"NAME = 'x'", "F"},
            {"NAME = ''", "T"},
            {"ID IS NULL AND NAME IS NULL", "T"},
            {"FLAG", "NULL"},
            {"NOT FLAG", "NULL"},
            {"FLAG OR ID = 1", "NULL"},
            {"ID IN (1, 2)", "NULL"},
        },
        [&](const char* t) { return Cond(t); });
    // The same NULL row read as values: arithmetic passes NULL on, while joining and LENGTH treat
    // a NULL text as empty.
    Check({{"ID + 1", "NULL"}, {"NAME || 'x'", "sx"}, {"LENGTH(NAME)", "i0"}},
          [&](const char* t) { return Val(t); });
}

}  // namespace
}  // namespace vex::test

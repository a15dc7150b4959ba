// The syntax of the aggregate, date and system functions (trees and every parser error), and
// their nodes evaluated: TODATE, TOSTRING and EXTRACT on constants and on a real row, the clock,
// ROWNUM and LASTAUTOINC over a real table.
#include "engine/sql/date_nodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/sql/aggregate_nodes.h"
#include "engine/sql/errors.h"
#include "engine/sql/expr_functions.h"
#include "engine/sql/system_nodes.h"
#include "fixtures/vex_test.h"
#include "platform/rtl/date_time.h"
#include "sql_table.h"

// Rows name only the columns they fill.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vex::test {
namespace {

using namespace vex::sql;
using sql::TVexExpression;
using sql::TVexExprNode;

// Renders a parsed node as NAME(child,child), recursively, so that a whole tree can be compared as
// one string. Fields and constants return at once without brackets. The other node classes are
// told apart by dynamic_cast, and what none of them claims is named by its operator alone.
std::string Tree(const TVexExprNode* n) {
    if (const auto* f = dynamic_cast<const TVexExprNodeField*>(n)) return f->FFieldName;
    if (const auto* c = dynamic_cast<const TVexExprNodeConst*>(n)) {
        TVexVariant copy;
        // The node is const here, so its value is copied into a local variant whose address can be
        // handed to Show.
        copy.Assign(c->Value, true);
        return Show(&copy);
    }
    std::string s;
    if (const auto* a = dynamic_cast<const TVexExprNodeAggregated*>(n)) {
        // COUNT(*) gets a name of its own, so that it can't be confused with COUNT over an
        // argument; the other aggregates take theirs from OperatorToString.
        s = a->Operator == doCOUNTALL ? "COUNTALL" : OperatorToString(a->Operator);
        if (a->distinct) s += " DISTINCT";
    } else if (const auto* d = dynamic_cast<const TVexExprNodeDateFunction*>(n)) {
        // The names must stand in the order of the operators from doSYSDATE to doEXTRACT, because
        // the operator's distance from doSYSDATE is the index into this array. A new date operator
        // needs its name at the matching place.
        const char* names[] = {"SYSDATE", "CURRENT_DATE", "CURRENT_TIME",
                               "TODATE",  "TOSTRING",     "EXTRACT"};
        s = names[d->Operator - doSYSDATE];
        // The field's number follows the name without a space: MONTH prints as EXTRACT1 and SECOND
        // as EXTRACT5, counted from YEAR as 0.
        if (d->Operator == doEXTRACT) s += std::to_string(d->ExtractDateTimeField);
        // A quote mark and the number of format tokens stand for the format. 'YYYY-MM-DD' gives
        // '5, three words and two separators, and 'YYYY' gives '1.
        if (d->DateFormater != nullptr) s += "'" + std::to_string(d->DateFormater->Tokens().size());
    } else if (const auto* y = dynamic_cast<const TVexExprNodeSystem*>(n)) {
        s = y->Operator == doROWNUM ? "ROWNUM" : "LASTAUTOINC";
    } else {
        // Four operators have words here; others print as OP and their number. SUM(a * 2)
        // therefore reads SUM(OP23(a,i2)), and that expectation changes if the operator
        // enumeration is renumbered.
        s = n->Operator == doADD      ? "ADD"
            : n->Operator == doSUB    ? "SUB"
            : n->Operator == doCONCAT ? "CONCAT"
            : n->Operator == doGT     ? "GT"
                                      : "OP" + std::to_string(n->Operator);
    }
    s += "(";
    // Children are joined by commas without spaces. A node without children still gets its
    // brackets, as in SYSDATE().
    for (size_t i = 0; i < n->Children.size(); ++i) s += (i > 0 ? "," : "") + Tree(n->Child(i));
    return s + ")";
}

// Parses one text as a value expression and returns its tree. The lexer must be advanced to its
// first command before the parser reads from it. No cursor is given, so column names need not
// exist in a table. Parser errors are not caught, which is what the error test below relies on.
std::string ValueTree(const std::string& text) {
    TVexLexer lex(text, nullptr, false);
    lex.GetNextCommand();
    TVexExpression e;
    e.ParseForValueExpression(nullptr, &lex);
    return e.Root() == nullptr ? "<none>" : Tree(e.Root());
}

// Subtraction has no two-sided form in these trees: the subtracted term becomes a one-child SUB
// under a flat ADD, so CURRENT_DATE - 7 is ADD(CURRENT_DATE(),SUB(i7)). A TIME constant prints as
// a fraction of a day: 10:20:30 is 37230 of 86400 seconds, or 0.43090278.
TEST(SqlFunctionSyntax, Trees) {
    struct Case {
        const char* text;
        const char* tree;
    } cases[] = {
        {"COUNT(*)", "COUNTALL()"},
        {"count ( * )", "COUNTALL()"},
        {"COUNT(x)", "COUNT(x)"},
        {"COUNT(DISTINCT x)", "COUNT DISTINCT(x)"},
        {"SUM(a * 2)", "SUM(OP23(a,i2))"},
        {"AVG(DISTINCT a) + MIN(b) - MAX(c)", "ADD(AVG DISTINCT(a),MIN(b),SUB(MAX(c)))"},
        {"EXTRACT(MONTH FROM d)", "EXTRACT1(d)"},
        {"EXTRACT(SECOND FROM TIME '10:20:30')", "EXTRACT5(D0.43090278)"},
        {"TOSTRING(d, 'YYYY-MM-DD')", "TOSTRING'5(d)"},
        {"TOSTRING(d FROM 'YYYY-MM-DD')", "TOSTRING'5(d)"},
        {"TOSTRING(d, 'YYYY') || 'x'", "CONCAT(TOSTRING'1(d),sx)"},
        {"TODATE('2024-01-31', 'YYYY-MM-DD')", "TODATE'5(s2024-01-31)"},
        {"SYSDATE", "SYSDATE()"},
        {"NOW", "SYSDATE()"},
        {"CURRENT_TIMESTAMP", "SYSDATE()"},
        {"CURRENT_DATE", "CURRENT_DATE()"},
        {"CURRENT_TIME", "CURRENT_TIME()"},
        {"CURRENT_DATE - 7", "ADD(CURRENT_DATE(),SUB(i7))"},
        {"ROWNUM", "ROWNUM()"},
    };
    for (const Case& c : cases) EXPECT_EQ(ValueTree(c.text), c.tree) << c.text;
}

// Each text breaks the syntax at one place and names the error code and a piece of the message it
// must raise. Columns count from 1, so in TOSTRING(d, fmt) the word fmt is found at column 13. A
// format whose only word stands in double quotes counts as having no word, and so does a format of
// 10000 letters x.
TEST(SqlFunctionSyntax, Errors) {
    // The message quotes the six field names as one list, so the quotes stand around the whole and
    // not around each word.
    const std::string fields = "'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND'";
    struct Case {
        std::string text;
        int32_t code;
        std::string message;
    } cases[] = {
        {"COUNT x", err::AggregateLeftParenthesisExpected.Code,
         "Token '(' expected, but 'x' found at line 1, column 7"},
        {"COUNT(* x)", err::CountAllRightParenthesisExpected.Code, "Token ')' expected"},
        {"SUM()", err::AggregateArgumentExpected.Code,
         "Argument expected for function 'SUM' at line 1, column 5"},
        {"AVG(DISTINCT)", err::AggregateArgumentExpected.Code, "'AVG'"},
        {"MAX(x y)", err::AggregateRightParenthesisExpected.Code, "Token ')' expected"},
        {"EXTRACT MONTH", err::ExtractLeftParenthesisExpected.Code, "Token '(' expected"},
        {"EXTRACT(WEEK FROM d)", err::ExtractUnknownField.Code,
         "Token " + fields + " expected, but 'WEEK' found"},
        {"EXTRACT(DATE FROM d)", err::ExtractUnknownField.Code, "'DATE' found"},
        {"EXTRACT(1 FROM d)", err::ExtractFieldExpected.Code, "'1' found"},
        {"EXTRACT(MONTH d)", err::ExtractFromExpected.Code, "Token 'FROM' expected"},
        {"EXTRACT(MONTH FROM )", err::ExtractArgumentExpected.Code,
         "Argument expected for function 'EXTRACT (... FROM ...)'"},
        {"EXTRACT(MONTH FROM d x)", err::ExtractRightParenthesisExpected.Code, "Token ')'"},
        {"LASTAUTOINC t", err::LastAutoincLeftParenthesisExpected.Code, "Token '('"},
        {"LASTAUTOINC(t c)", err::LastAutoincCommaExpected.Code, "Token ','"},
        {"LASTAUTOINC(t, c x)", err::LastAutoincRightParenthesisExpected.Code, "Token ')'"},
        {"TOSTRING d", err::ToStringLeftParenthesisExpected.Code, "Token '('"},
        {"TOSTRING()", err::ToStringArgumentExpected.Code,
         "Argument expected for function 'unknown'"},
        {"TOSTRING(d 'YYYY')", err::ToStringCommaExpected.Code, "Token ','"},
        {"TOSTRING(d, fmt)", err::ToStringFormatExpected.Code,
         "Const DateFormat string expected, but 'fmt' found at line 1, column 13"},
        {"TOSTRING(d, 'YYYY' x)", err::ToStringRightParenthesisExpected.Code, "Token ')'"},
        {"TOSTRING(d, 'xyz')", err::DateFormatWithoutWords.Code,
         "Date format 'xyz' holds no date or time word"},
        {"TODATE s", err::ToDateLeftParenthesisExpected.Code, "Token '('"},
        {"TODATE()", err::ToDateArgumentExpected.Code, "'ToDate'"},
        {"TODATE('x' 'YYYY')", err::ToDateCommaExpected.Code, "Token ','"},
        {"TODATE(s, fmt)", err::ToDateFormatExpected.Code, "Const DateFormat string expected"},
        {"TODATE(s, 'YYYY' x)", err::ToDateRightParenthesisExpected.Code, "Token ')'"},
        {"TODATE(s, '\"YYYY\"')", err::DateFormatWithoutWords.Code, "no date or time word"},
        {"TODATE(s, '" + std::string(10000, 'x') + "')", err::DateFormatWithoutWords.Code,
         "no date or time word"},
    };
    for (const Case& c : cases) {
        std::string message;
        // ErrorOf runs the parse and hands back both the code and the message. The code is
        // compared exactly, but the message is only searched, since most cases give just a
        // fragment of it.
        const int32_t code = ErrorOf([&] { ValueTree(c.text); }, &message);
        EXPECT_EQ(code, c.code) << c.text << ": " << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
    }
    // The empty format, the same error.
    EXPECT_EQ(ErrorOf([] { ValueTree("TOSTRING(d, '')"); }), err::DateFormatWithoutWords.Code);
}

// Evaluates a text and turns a failure into a string too, so that a table of cases can hold values
// and errors in one column. An engine error becomes an exclamation mark with its number, a failed
// conversion becomes !conv, and other exceptions pass through and fail the test.
std::string Eval(const std::string& text, TVexCursor* cursor = nullptr) {
    try {
        return EvalValue(text, cursor);
    } catch (const EVexException& e) {
        return "!" + std::to_string(e.NativeError);
    } catch (const rtl::EConvertError&) {
        return "!conv";
    }
}

// Gives the type of the value after evaluation, which can be narrower than the type the expression
// declares after parsing. It is read while the expression still exists.
TVexBaseFieldType TypeOf(const std::string& text) {
    TVexLexer lex(text, nullptr, false);
    lex.GetNextCommand();
    TVexExpression e;
    e.ParseForValueExpression(nullptr, &lex);
    return e.GetValue(true)->DataType();
}

// Dates are day numbers counted from 1899-12-30 with the time of day as the fraction: 2024-01-31
// is 45322, noon on that day 45322.5, and 18:00 alone 0.75. NULL in gives NULL out. Month 13 and a
// date format without a day both end as conversion errors, while a wrong AM/PM word has an engine
// error of its own.
TEST(SqlDateNodes, ToDateToStringAndExtract) {
    struct Case {
        const char* text;
        std::string result;
    } cases[] = {
        {"TOSTRING(DATE '2024-02-29', 'DD.MM.YYYY')", "s29.02.2024"},
        {"TOSTRING(TIMESTAMP '2024-02-29 13:05:09', 'DAY HH12:NN:SS AMPM')",
         "sThursday 01:05:09 PM"},
        {"TOSTRING(TIME '10:20:30', 'HH24.NN')", "s10.20"},
        {"TOSTRING(NULL, 'YYYY')", "NULL"},
        {"TODATE('2024-01-31', 'YYYY-MM-DD')", "D45322"},
        {"TODATE('2024-01-31 12:00', 'YYYY-MM-DD HH24:NN')", "D45322.5"},
        {"TODATE('2024-01-31 00:00', 'YYYY-MM-DD HH24:NN')", "D45322"},
        {"TODATE('18:00', 'HH24:NN')", "D0.75"},
        {"TODATE('00:00', 'HH24:NN')", "D0"},
        {"TODATE(NULL, 'YYYY-MM-DD')", "NULL"},
        {"TODATE('2024-13-01', 'YYYY-MM-DD')", "!conv"},
        {"TODATE('2024-01', 'YYYY-MM')", "!conv"},
        {"TODATE('07 XM', 'HH12 AMPM')", "!" + std::to_string(err::AmPmWordExpected.Code)},
        {"TODATE(TOSTRING(DATE '1999-12-31', 'MONTH D, YYYY'), 'MONTH D, YYYY')", "D36525"},
        {"EXTRACT(YEAR FROM TIMESTAMP '2024-02-29 13:05:09')", "i2024"},
        {"EXTRACT(MONTH FROM TIMESTAMP '2024-02-29 13:05:09')", "i2"},
        {"EXTRACT(DAY FROM TIMESTAMP '2024-02-29 13:05:09')", "i29"},
        {"EXTRACT(HOUR FROM TIMESTAMP '2024-02-29 13:05:09')", "i13"},
        {"EXTRACT(MINUTE FROM TIMESTAMP '2024-02-29 13:05:09')", "i5"},
        {"EXTRACT(SECOND FROM TIMESTAMP '2024-02-29 13:05:09')", "i9"},
        {"EXTRACT(HOUR FROM TIME '23:59:59')", "i23"},
        {"EXTRACT(YEAR FROM DATE '0001-01-01')", "i1"},
        {"EXTRACT(YEAR FROM DATE '9999-12-31')", "i9999"},
        {"EXTRACT(HOUR FROM DATE '2024-01-01')", "i0"},
        {"EXTRACT(DAY FROM NULL)", "NULL"},
        {"EXTRACT(YEAR FROM TODATE('2030-06-01', 'YYYY-MM-DD')) + 1", "i2031"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.text), c.result) << c.text;
    // The type of a TODATE value depends on the format and on the value. A format with time words
    // alone gives a time, even for 00:00. With date and time words, midnight leaves no fraction
    // and gives a plain date, while 00:01 gives a date with time.
    EXPECT_EQ(TypeOf("TODATE('18:00', 'HH24:NN')"), bftTime);
    EXPECT_EQ(TypeOf("TODATE('00:00', 'HH24:NN')"), bftTime);
    EXPECT_EQ(TypeOf("TODATE('2024-01-31', 'YYYY-MM-DD')"), bftDate);
    EXPECT_EQ(TypeOf("TODATE('2024-01-31 00:00', 'YYYY-MM-DD HH24:NN')"), bftDate);
    EXPECT_EQ(TypeOf("TODATE('2024-01-31 00:01', 'YYYY-MM-DD HH24:NN')"), bftDateTime);
    EXPECT_EQ(TypeOf("EXTRACT(DAY FROM DATE '2024-01-31')"), bftUnsignedInt16);
    EXPECT_EQ(TypeOf("TOSTRING(DATE '2024-01-31', 'YYYY')"), bftVarchar);
}

// Here the type and size are asked for straight after parsing, without evaluating, so they come
// from the format's words: time words alone make aftTime, date words alone aftDate, both together
// aftDateTime. The value '1' is never converted.
TEST(SqlDateNodes, DeclaredTypesAndSizes) {
    struct Case {
        const char* text;
        TVexAdvancedFieldType type;
        int32_t size;
    } cases[] = {
        {"SYSDATE", aftDateTime, 0},
        {"CURRENT_DATE", aftDate, 0},
        {"CURRENT_TIME", aftTime, 0},
        {"TODATE('1', 'HH24')", aftTime, 0},
        {"TODATE('1', 'YYYY')", aftDate, 0},
        {"TODATE('1', 'YYYY HH24')", aftDateTime, 0},
        {"TOSTRING(DATE '2024-01-01', 'DAY, DD MONTH YYYY')", aftString, 31},
        {"EXTRACT(DAY FROM DATE '2024-01-01')", aftWord, 0},
        {"ROWNUM", aftInteger, 0},
    };
    for (const Case& c : cases) {
        TVexLexer lex(c.text, nullptr, false);
        lex.GetNextCommand();
        TVexExpression e;
        e.ParseForValueExpression(nullptr, &lex);
        EXPECT_EQ(e.GetDataType(), c.type) << c.text;
        EXPECT_EQ(e.GetDataSize(), c.size) << c.text;
    }
    // The nodes are built by hand with doADD, an operator that none of these classes handles, to
    // reach their branches for an unknown operator. The date node raises a different error for the
    // value and for the type.
    TVexExprNodeDateFunction bad(doADD);
    EXPECT_EQ(ErrorOf([&] { bad.GetDataValue(); }), err::UnknownDateOperator.Code);
    EXPECT_EQ(ErrorOf([&] { bad.GetDataType(); }), err::UnknownDateTypeOperator.Code);
    TVexExprNodeAggregated agg(doADD);
    EXPECT_EQ(ErrorOf([&] { agg.Accumulate(); }), err::UnknownAggregateOperator.Code);
    // Unlike the date node, the aggregate and system nodes answer aftUnknown for the type and
    // raise only when they are evaluated or accumulated.
    EXPECT_EQ(agg.GetDataType(), aftUnknown);
    TVexExprNodeSystem sys(doADD, "", "", "", "", false);
    EXPECT_EQ(ErrorOf([&] { sys.GetDataValue(); }), err::UnknownSystemOperator.Code);
    EXPECT_EQ(sys.GetDataType(), aftUnknown);
}

// The same functions read columns of a stored row instead of constants. The hour appended to NAME
// shows that the argument may be an expression: 06 is a quarter of a day, so the result is
// 45351.25.
TEST(SqlDateNodes, OnARealRow) {
    TSqlTable t("DATE_ROW");
    t.Fill({.Id = 4, .Name = "2024-02-29", .Born = 45351});  // 2024-02-29
    EXPECT_EQ(Eval("TOSTRING(BORN, 'DDD DD MON YYYY')", t.Cursor.get()), "sThu 29 Feb 2024");
    EXPECT_EQ(Eval("EXTRACT(MONTH FROM BORN)", t.Cursor.get()), "i2");
    EXPECT_EQ(Eval("TODATE(NAME, 'YYYY-MM-DD')", t.Cursor.get()), "D45351");
    EXPECT_EQ(EvalCondition("TODATE(NAME, 'YYYY-MM-DD') = BORN", t.Cursor.get()), "T");
    EXPECT_EQ(Eval("TODATE(NAME || ' 06', 'YYYY-MM-DD HH24')", t.Cursor.get()), "D45351.25");
    // This row names no BORN, so the date of the row before must not show through: TOSTRING gives
    // NULL, while the unreadable NAME is a conversion error.
    t.Fill({.Name = "garbage"});
    EXPECT_EQ(Eval("TODATE(NAME, 'YYYY-MM-DD')", t.Cursor.get()), "!conv");
    EXPECT_EQ(Eval("TOSTRING(BORN, 'YYYY')", t.Cursor.get()), "NULL");
}

// The clock can't be compared with a fixed value, so the three readings are taken between two
// calls of Now and must lie between them. Both calls have to stay around the readings.
TEST(SqlDateNodes, TheClock) {
    auto read = [](const char* text) {
        TVexLexer lex(text, nullptr, false);
        lex.GetNextCommand();
        TVexExpression e;
        e.ParseForValueExpression(nullptr, &lex);
        TVexVariant* v = e.GetValue(true);
        // A time is read through AsTTime and the other types through AsTDateTime, so one pair type
        // serves all three functions.
        return std::make_pair(v->DataType(),
                              v->DataType() == bftTime ? v->AsTTime() : v->AsTDateTime());
    };
    const double before = rtl::Now();
    const auto sysdate = read("SYSDATE");
    const auto date = read("CURRENT_DATE");
    const auto time = read("CURRENT_TIME");
    const double after = rtl::Now();
    EXPECT_EQ(sysdate.first, bftDateTime);
    // The tolerance is a fraction of a day: 1e-6 is about 0.09 seconds.
    EXPECT_GE(sysdate.second, before - 1e-6);
    EXPECT_LE(sysdate.second, after + 1e-6);
    EXPECT_EQ(date.first, bftDate);
    // Midnight may pass between the two calls, so the day of either one is accepted.
    EXPECT_TRUE(date.second == std::floor(before) || date.second == std::floor(after));
    EXPECT_EQ(time.first, bftTime);
    EXPECT_GE(time.second, 0.0);
    EXPECT_LT(time.second, 1.0);
    // Times of day can be compared only within one day. Across midnight the fraction falls from
    // almost 1 back to 0, and the bounds would then contradict each other.
    if (std::floor(before) == std::floor(after)) {
        EXPECT_GE(time.second, before - std::floor(before) - 1e-6);
        EXPECT_LE(time.second, after - std::floor(after) + 1e-6);
    }
}

// ROWNUM needs no cursor: its node adds one at each evaluation, so the three readings give 1, 2
// and 3 times 10. Whoever evaluates an expression twice for one row moves the number on twice.
TEST(SqlSystemNodes, RowNumCountsEvaluations) {
    TVexLexer lex("ROWNUM * 10", nullptr, false);
    lex.GetNextCommand();
    TVexExpression e;
    e.ParseForValueExpression(nullptr, &lex);
    EXPECT_EQ(Show(e.GetValue(true)), "i10");
    EXPECT_EQ(Show(e.GetValue(true)), "i20");
    e.Init();  // not reset by a new group
    EXPECT_EQ(Show(e.GetValue(true)), "i30");
    // A node built directly lets the test set the counter to its largest value. The next
    // evaluation must raise the overflow and not wrap round to a negative number.
    TVexExprNodeSystem last(doROWNUM, "", "", "", "", false);
    last.FRowNumValue = INT32_MAX;
    EXPECT_EQ(ErrorOf([&] { last.GetDataValue(); }), err::IntegerOverflow.Code);
}

// Builds a real in-memory table with an auto-increment column, then reads its counter through
// LASTAUTOINC while rows are being added.
TEST(SqlSystemNodes, LastAutoincReadsTheTablesCounter) {
    TVexLocalSession session;
    session.FDatabaseName = "MEMORY";
    session.SetConnected(true);
    TVexLocalCursor cursor;
    // The table must know its session and name before it is created, and the session is connected
    // first.
    cursor.Table.FSession = &session;
    cursor.Table.FTableName = "AUTOINC_T";
    TVexFieldDefs f;
    TVexIndexDefs i;
    TVexConstraintDefs c;
    TVexFieldDef* id = f.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftAutoInc, 0);
    TVexFieldDef* name = f.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(aftString, 10);
    // The table is created and then opened from the same definitions. The record buffer is
    // allocated only after that.
    cursor.CreateTable(f, i, c);
    cursor.OpenTableByFieldDefs(f, i, c);
    cursor.InternalInitFieldDefs();
    uint8_t* buffer = cursor.AllocateRecordBuffer();
    // Inserting works on the cursor's current record, so the buffer is set as that record here and
    // taken away again at the end.
    cursor.Buffers.FCurrentRecordBuffer = buffer;
    // Adds one row and leaves ID unset, so its number comes from the table's counter. The ASSERT
    // inside leaves only this lambda; the test itself goes on after a failure.
    auto insert = [&] {
        cursor.InternalInitRecord(buffer, true);
        cursor.InternalInsert();
        cursor.InternalPost(true);
        ASSERT_EQ(cursor.Buffers.FErrorCode, 0);
    };
    insert();
    insert();
    insert();
    {
        TVexLexer lex("LASTAUTOINC(AUTOINC_T MEMORY, ID)", nullptr, false);
        lex.GetNextCommand();
        TVexExpression e;
        e.ParseForValueExpression(nullptr, &lex);
        EXPECT_EQ(e.GetDataType(), aftAutoInc);
        // Three rows have been added, so the counter stands at 3. The expression is parsed once,
        // and the second reading after another insert gives 4: the node asks the table at each
        // evaluation and does not keep the number found while parsing.
        EXPECT_EQ(Show(e.GetValue(true)), "i3");
        insert();
        EXPECT_EQ(Show(e.GetValue(true)), "i4");
    }
    // The expression's own database and in-memory flag serve when MEMORY is not written.
    {
        TVexLexer lex("LASTAUTOINC(AUTOINC_T, id)", nullptr, false);
        lex.GetNextCommand();
        TVexExpression e;
        // The flag is set before parsing. The column is written in lower case here and still finds
        // ID.
        e.FInMemory = true;
        e.ParseForValueExpression(nullptr, &lex);
        EXPECT_EQ(Show(e.GetValue(true)), "i4");
    }
    // A missing column fails when the text is parsed; a missing table with the table's error.
    std::string message;
    EXPECT_EQ(ErrorOf([&] { ValueTree("LASTAUTOINC(AUTOINC_T MEMORY, NOPE)"); }, &message),
              err::LastAutoincFieldNotFound.Code);
    EXPECT_NE(message.find("Field 'NOPE' not found"), std::string::npos) << message;
    // Only some error is required, since the code is whatever opening the table raises.
    EXPECT_NE(ErrorOf([&] { ValueTree("LASTAUTOINC(NO_SUCH_TABLE MEMORY, ID)"); }), 0);
    // The buffer is freed while the cursor is still open and its pointer cleared at once, so that
    // closing can't reach freed memory. The table is closed before it is deleted, and the session,
    // which the cursor points to, is disconnected last.
    cursor.FreeRecordBuffer(buffer);
    cursor.Buffers.FCurrentRecordBuffer = nullptr;
    cursor.CloseTable();
    cursor.DeleteTable();
    session.SetConnected(false);
}

}  // namespace
}  // namespace vex::test

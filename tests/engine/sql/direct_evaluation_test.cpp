// Conditions read straight from the record buffer give what the nodes' values give: every column
// type of the dialect against constants of every literal form, other columns, NULL and edge
// values, through each comparison, BETWEEN, IN, LIKE, IS NULL, NOT, AND and OR, with and without
// the case and partial-key rules and with two-valued logic; then the filters of a real table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expr_node.h"
#include "engine/sql/expression.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_session.h"
#include "fixtures/vex_test.h"
#include "sql_table.h"

namespace vex::test {
namespace {

// One column of the test table. Size is the declared length for text and byte types and 0 for
// types that take none.
struct TColumn {
    const char* Name;
    TVexAdvancedFieldType Type;
    int32_t Size;
};

// The order is significant: a column's place is its field number in Fill, and the filter test
// reads C_STR as field 1 and C_I32 as field 6. New columns belong at the end.
const TColumn kColumns[] = {
    {"C_CHAR", aftChar, 6},        {"C_STR", aftString, 12},  {"C_WCHAR", aftWideChar, 6},
    {"C_WSTR", aftWideString, 12}, {"C_I8", aftShortint, 0},  {"C_I16", aftSmallint, 0},
    {"C_I32", aftInteger, 0},      {"C_I64", aftLargeint, 0}, {"C_U8", aftByte, 0},
    {"C_U16", aftWord, 0},         {"C_U32", aftCardinal, 0}, {"C_SGL", aftSingle, 0},
    {"C_DBL", aftDouble, 0},       {"C_EXT", aftExtended, 0}, {"C_BOOL", aftBoolean, 0},
    {"C_CUR", aftCurrency, 0},     {"C_DATE", aftDate, 0},    {"C_TIME", aftTime, 0},
    {"C_DT", aftDateTime, 0},      {"C_TS", aftTimeStamp, 0}, {"C_BYTES", aftBytes, 4},
    {"C_VBYTES", aftVarBytes, 6},  {"C_BLOB", aftBlob, 0},    {"C_MEMO", aftMemo, 0},
    {"C_WMEMO", aftWideMemo, 0},   {"C_GUID", aftGuid, 38},
};
constexpr int32_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// The value every column of a row is made from (converted into the column's type; a value the
// type cannot take leaves the column NULL).
struct TSource {
    // Kind tells which of the members below holds the value; the others keep their defaults and
    // are ignored.
    enum Kind { Null, Int, Real, Text } Kind;
    int64_t I = 0;
    double D = 0;
    std::string S;
};

// Gives 27 rows: one NULL, 12 integers, 5 reals and 9 texts. The tests compare the answers row by
// row, so each further source multiplies the work of every condition.
std::vector<TSource> Sources() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<TSource> out = {{TSource::Null, 0, 0, ""}};
    // Most of the larger integers are the last value of some width, such as 127 for signed 8 bits
    // and 4294967295 for unsigned 32, so comparisons between widths meet their edges.
    for (int64_t i : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{7}, int64_t{10}, int64_t{127},
                      int64_t{255}, int64_t{65535}, int64_t{2147483647}, int64_t{4294967295},
                      std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})
        out.push_back({TSource::Int, i, 0, ""});
    // 1e300 lies beyond every integer type, 45322.5 is noon on 2024-01-31 as a date with time, and
    // NaN has no order against any number.
    for (double d : {7.25, -1.5, 1e300, 45322.5, nan}) out.push_back({TSource::Real, 0, d, ""});
    // The texts pair upper and lower case, hold a letter of two bytes in UTF-8, and include
    // digits, a date, a leading space and the LIKE wildcards as plain data.
    for (const char* s : {"a", "A", "N1", "n10x", "\xC3\xA4", "10", "2024-01-31", "ab_%", " a"})
        out.push_back({TSource::Text, 0, 0, s});
    return out;
}

// A "MEMORY" table with one column of each type; rows are written into one record buffer that
// every expression reads.
class TAllTypes : public TMemoryTable {
  public:
    explicit TAllTypes(const std::string& name) : TMemoryTable(name) {
        TVexFieldDefs f;
        TVexIndexDefs i;
        TVexConstraintDefs c;
        // The fields are added in the order of kColumns, so field number n of the table is
        // kColumns[n] everywhere below.
        for (const TColumn& col : kColumns) {
            TVexFieldDef* d = f.AddCreated();
            d->SetName(col.Name);
            d->SetFieldDefDataType(col.Type, col.Size);
        }
        Open(f, i, c);
    }

    // Fills the buffer from the source; column n of a BLOB type stays NULL (its value would
    // be a handle of a stored row).
    void Fill(const TSource& s) {
        // The buffer is reused for each source, so it is reset first and nothing of the row before
        // remains.
        Cursor->InternalInitRecord(Buffer, true);
        for (int32_t n = 0; n < kColumnCount; ++n) {
            TVexVariant v;
            const TVexAdvancedFieldType t = kColumns[n].Type;
            const bool blob = t == aftBlob || t == aftMemo || t == aftWideMemo;
            // The try stands inside the loop, so a refused value costs one column and the rest of
            // the row is still filled.
            try {
                switch (s.Kind) {
                    case TSource::Null:
                        break;
                    case TSource::Int:
                        v.SetAsInt64(s.I);
                        break;
                    case TSource::Real:
                        v.SetAsDouble(s.D);
                        break;
                    case TSource::Text:
                        v.SetAsAnsiString(s.S);
                        break;
                }
                // Clearing after the switch overrides whatever the source has put in, so the
                // common SetFieldValue below writes NULL for these columns.
                if (blob) v.Clear(bftUnknown);
                Cursor->SetFieldValue(v, n, true, Buffer);
            } catch (const std::exception&) {
                // NULL is written explicitly, so that the column does not depend on how far the
                // failed call had got.
                TVexVariant null;
                Cursor->SetFieldValue(null, n, true, Buffer);
            }
        }
    }
    // Stores the source as a real row and returns the cursor's error code, ceOK when the row was
    // accepted. The buffer has to be filled before the insert and the post.
    int32_t Insert(const TSource& s) {
        Fill(s);
        Cursor->InternalInsert();
        Cursor->InternalPost(true);
        return Cursor->Buffers.FErrorCode;
    }

};

// The root's value and the condition's result, or the error either raised.
std::string Answer(sql::TVexExpression& e) {
    std::string out;
    try {
        // The value is kept before GetResult runs, so an error in the second step is appended to
        // it. An arithmetic root therefore still shows its number even if it can't serve as a
        // condition, and a true condition reads T+.
        out = Show(e.GetValue(true));
        out += e.GetResult() ? "+" : "-";
    } catch (const EVexException& x) {
        // Engine errors keep their number, so both ways must fail for the same reason. Other
        // exceptions are all written alike and are not told apart.
        out += "!" + std::to_string(x.NativeError);
    } catch (const std::exception&) {
        out += "!other";
    }
    return out;
}

// Holds one table and a ready-made record buffer for each source. The tests build expressions and
// pass them to Compare, which evaluates each on all rows with the global switch
// sql::DirectEvaluation on and then off. The counters let a test check that enough of its
// conditions gave real answers.
class DirectEvaluation : public ::testing::Test {
  protected:
    // The process number in the table's name keeps test processes that run side by side apart. T
    // is declared before Rows and Filled, so the table is open when the body fills its buffer.
    DirectEvaluation() : T("DIRECT_EVAL_" + std::to_string(::getpid())), Rows(Sources()) {
        const auto size = static_cast<size_t>(T.Cursor->Layout.FRecordBufferSize);
        for (const TSource& s : Rows) {
            T.Fill(s);
            // The bytes are copied out because the next Fill overwrites the buffer. A plain copy
            // is enough since the BLOB columns are NULL and hold no handle.
            Filled.emplace_back(T.Buffer, T.Buffer + size);
        }
    }
    ~DirectEvaluation() override {
        // The switch is global and outlives the test, so it is turned on again even when a test
        // ends early.
        sql::DirectEvaluation = true;
        std::printf("%lld evaluated, %lld answered, %lld held, %lld not parsed\n",
                    static_cast<long long>(Evaluated), static_cast<long long>(Answered),
                    static_cast<long long>(Held), static_cast<long long>(ParseErrors));
    }

    // Every row through the expression both ways; the answers must agree. Counts the answers
    // that were no error.
    void Compare(sql::TVexExpression& e, const std::string& text) {
        for (size_t r = 0; r < Filled.size(); ++r) {
            // Each row is copied back into the one buffer of the table, so the expression reads
            // the same address for every row.
            std::memcpy(T.Buffer, Filled[r].data(), Filled[r].size());
            e.AssignCursorBuffer(T.Buffer, false);
            // The same parsed expression answers both times and only the switch changes in
            // between. What is compared is therefore the evaluation, not two parses.
            sql::DirectEvaluation = true;
            const std::string direct = Answer(e);
            sql::DirectEvaluation = false;
            const std::string generic = Answer(e);
            // Direct evaluation is switched on again before the check, so later work starts from
            // the normal state.
            sql::DirectEvaluation = true;
            EXPECT_EQ(direct, generic) << text << " on row " << r;
            ++Evaluated;
            // Two equal errors pass the comparison but are not counted here. The tests set a floor
            // on this number, because otherwise a condition that fails alike both ways would look
            // like a success.
            if (direct.find('!') == std::string::npos) ++Answered;
            if (direct == "T+") ++Held;
        }
    }
    // A filter text as the table's filters parse it; a parse error is checked no further.
    void Condition(const std::string& text, bool caseInsensitive = false, bool partialKey = false) {
        // A fresh expression for each text, so nothing carries over from the condition before.
        sql::TVexExpression e;
        try {
            e.ParseForFilter(T.Cursor.get(), text, caseInsensitive, partialKey);
        } catch (const std::exception&) {
            // A refused text is counted and left, since there is nothing to evaluate. Tests that
            // need every text to parse check the counter themselves.
            ++ParseErrors;
            return;
        }
        Compare(e, text + (caseInsensitive ? " [ci]" : "") + (partialKey ? " [partial]" : ""));
    }
    // The same under each of the case and partial-key rules.
    void UnderEveryRule(const std::string& text) {
        // The two low bits of the number are the two flags: 0 sets neither, 1 ignores case, 2
        // allows partial keys and 3 does both. The value 2 from the second mask converts to true.
        for (int rule = 0; rule < 4; ++rule) Condition(text, rule & 1, rule & 2);
    }

    TAllTypes T;
    std::vector<TSource> Rows;
    std::vector<std::vector<uint8_t>> Filled;  // each row's record buffer
    int64_t Evaluated = 0, Answered = 0, Held = 0, ParseErrors = 0;
};

const char* const kOperators[] = {"=", "<>", "<", ">", "<=", ">="};

// Several integers stand in pairs on both sides of a width's edge, such as 127 and 128, 255 and
// 256, or 4294967295 and 4294967296, so a constant may or may not fit the column it meets. '10'
// and '9' order differently as text and as numbers, and the two-byte letters test case beyond
// ASCII.
const char* const kConstants[] = {"0",
                                  "1",
                                  "7",
                                  "10",
                                  "127",
                                  "128",
                                  "255",
                                  "256",
                                  "-129",
                                  "32767",
                                  "65535",
                                  "65536",
                                  "2147483647",
                                  "4294967295",
                                  "4294967296",
                                  "9223372036854775807",
                                  "-9223372036854775807",
                                  "7.25",
                                  "-1.5",
                                  "10.0",
                                  "1e300",
                                  "NULL",
                                  "TRUE",
                                  "FALSE",
                                  "'a'",
                                  "'A'",
                                  "'N1'",
                                  "'n10X'",
                                  "'10'",
                                  "'9'",
                                  "'\xC3\xA4'",
                                  "'\xC3\x84'",
                                  "'ab_%'",
                                  "' a'",
                                  "'2024-01-31'",
                                  "DATE '2024-01-31'",
                                  "TIME '12:00:00'",
                                  "TIMESTAMP '2024-01-31 12:00:00'",
                                  "'12:00:00'"};

TEST_F(DirectEvaluation, ColumnAgainstConstantEitherWayRound) {
    for (const TColumn& col : kColumns) {
        const std::string c = col.Name;
        // The case and partial-key rules concern text, so only these columns run under all four
        // combinations. The others run once, which keeps the number of evaluations down.
        const bool text = col.Type == aftChar || col.Type == aftString || col.Type == aftWideChar ||
                          col.Type == aftWideString || col.Type == aftGuid || col.Type == aftMemo ||
                          col.Type == aftWideMemo;
        for (const char* k : kConstants) {
            for (const char* op : kOperators) {
                // The operator is not mirrored when the sides change: C_I32 < 7 and 7 < C_I32 are
                // different conditions, and each is checked on its own.
                const std::string a = c + " " + op + " " + k,
                                  b = std::string(k) + " " + op + " " + c;
                if (text) {
                    UnderEveryRule(a);
                    UnderEveryRule(b);
                } else {
                    Condition(a);
                    Condition(b);
                }
            }
        }
    }
    // Most pairs compare; a good share of the rows meet them.
    EXPECT_GT(Answered, Evaluated / 2);
    // One evaluation in ten must be true, so agreement can't come from answers that are nearly all
    // false or NULL.
    EXPECT_GT(Held, Evaluated / 10);
}

TEST_F(DirectEvaluation, ColumnAgainstColumn) {
    // Takes every ordered pair, a column with itself included: 26 times 26 columns and 6 operators
    // make 4056 conditions, each on 27 rows. Both columns come from the same source value, so
    // different types often hold equal values.
    for (const TColumn& x : kColumns)
        for (const TColumn& y : kColumns)
            for (const char* op : kOperators)
                Condition(std::string(x.Name) + " " + op + " " + y.Name);
    // The floor is lower than for constants, because many pairs of types have no comparison and
    // answer with an error.
    EXPECT_GT(Answered, Evaluated / 4);
}

TEST_F(DirectEvaluation, PredicatesAndTheirNegations) {
    // Besides plain ranges there are NULL on either side, bounds in reverse order, and a column as
    // a bound. '10' AND '9' is reversed as numbers but in order as text.
    const char* const ranges[] = {
        "0 AND 10",     "'a' AND 'z'",   "-1.5 AND 7.25",
        "NULL AND 1",   "1 AND NULL",    "10 AND 0",
        "'10' AND '9'", "C_I32 AND 100", "DATE '2024-01-01' AND DATE '2024-12-31'"};
    // A list with NULL matters most for NOT IN: a value that is not found is then unknown and not
    // true. C_I8 makes one list depend on the row.
    const char* const lists[] = {"1, 7, 10",  "'a', 'N1'",   "7.25, NULL", "NULL",
                                 "C_I8, 255", "'A', 'ab_%'", "TRUE",       "2147483647, -1.5"};
    // The patterns put the wildcards at the start, at the end, on both sides and in the middle.
    // The two letters outside ASCII show whether the case rule and the one-character wildcard work
    // on characters and not on bytes.
    const char* const patterns[] = {"'a%'",  "'%1%'",  "'N1%'",       "'_'",        "'%'",
                                    "NULL",  "'A_'",   "'\xC3\xA4%'", "'1%'",       "''",
                                    "'%A%'", "'N_0%'", "'%X'",        "'%\xC3\x84'"};
    for (const TColumn& col : kColumns) {
        const std::string c = col.Name;
        UnderEveryRule(c + " IS NULL");
        UnderEveryRule(c + " IS NOT NULL");
        for (const char* r : ranges) {
            UnderEveryRule(c + " BETWEEN " + r);
            // The negated ranges and lists run under the plain rules only, while NOT LIKE runs
            // under all four like its positive form.
            Condition(c + " NOT BETWEEN " + r);
        }
        for (const char* l : lists) {
            UnderEveryRule(c + " IN (" + l + ")");
            Condition(c + " NOT IN (" + l + ")");
        }
        for (const char* p : patterns) {
            UnderEveryRule(c + " LIKE " + p);
            UnderEveryRule(c + " NOT LIKE " + p);
        }
        // The exclamation mark makes the next character literal. 'ab!_%' asks for ab, a real
        // underscore and then anything, so the source ab_% matches and abc would not. '%!%' asks
        // for a text that ends in a percent sign.
        UnderEveryRule(c + " LIKE 'ab!_%' ESCAPE '!'");
        UnderEveryRule(c + " NOT LIKE '%!%' ESCAPE '!'");
    }
    EXPECT_GT(Held, Evaluated / 10);
}

// Sums, differences and products of two integers read where they lie, and the quotients beside
// them: the value (or the overflow, at every width's edge), NULLs, and the operands of other
// types that go through their values. The root is the arithmetic itself, so its value shows.
TEST_F(DirectEvaluation, ArithmeticOfColumnsAndConstants) {
    const char* const ops[] = {"+", "-", "*", "/"};
    // The integers meet the limits of the column types: 9223372036854775807 plus 1 leaves 64 bits,
    // as does its negative counterpart minus 2. A real, a text and a date make the operands go
    // through their values.
    const char* const constants[] = {"0",
                                     "1",
                                     "-1",
                                     "127",
                                     "255",
                                     "2147483647",
                                     "4294967295",
                                     "9223372036854775807",
                                     "-9223372036854775807",
                                     "7.25",
                                     "NULL",
                                     "'10'",
                                     "DATE '2024-01-31'"};
    // The constant stands on both sides because subtraction and division depend on the order.
    for (const TColumn& x : kColumns) {
        for (const char* op : ops) {
            for (const char* k : constants) {
                Condition(std::string(x.Name) + " " + op + " " + k);
                Condition(std::string(k) + " " + op + " " + x.Name);
            }
            for (const TColumn& y : kColumns)
                Condition(std::string(x.Name) + " " + op + " " + y.Name);
        }
    }
    // Inside a comparison, and with more terms than two.
    for (const char* text : {"C_I32 + 1 > 7", "C_I8 - 1 = 126", "C_U32 * 2 < C_I64",
                             "C_I32 - C_I16 - 1 >= 0", "C_I64 + C_I64 + 1 <> 0", "-C_I32 + 1 > 0"})
        Condition(text);
    // Every text here must parse, even for pairs that make no sense such as a BLOB times a date.
    // Errors belong to the evaluation, where both ways can be compared.
    EXPECT_EQ(ParseErrors, 0);
    EXPECT_GT(Answered, Evaluated / 4);
}

TEST_F(DirectEvaluation, NotAndOrOverComparisons) {
    // The terms cover a comparison with a number and with a text, a NULL test, a bare boolean
    // column, two columns and a date. The NULL source makes most of them unknown, so AND, OR and
    // NOT are also checked with unknown operands.
    const char* const terms[] = {"C_I32 > 1", "C_STR = 'a'",    "C_DBL IS NULL",
                                 "C_BOOL",    "C_I64 <> C_U32", "C_DATE < DATE '2024-01-01'"};
    for (const char* x : terms) {
        Condition(std::string("NOT (") + x + ")");
        for (const char* y : terms) {
            Condition(std::string(x) + " AND " + y);
            Condition(std::string(x) + " OR NOT (" + y + ")");
            // The brackets put an OR under an AND, which precedence alone would not give, so one
            // connective has another as its operand.
            Condition(std::string("(") + x + " OR " + y + ") AND C_WSTR LIKE 'N%'");
        }
    }
    EXPECT_GT(Held, 0);
}

// Record-match tests and Locate compare with two-valued logic: NULL first, two NULLs equal.
TEST_F(DirectEvaluation, TwoValuedComparisonsOfTypedValues) {
    // The values are held by pointer, so they stay where they are while the list grows.
    std::vector<std::unique_ptr<TVexVariant>> values;
    // Makes a variant of the given base type and lets the setter fill it, so each value arrives
    // with a type that no literal in a text could select.
    auto add = [&](TVexBaseFieldType t, auto set) {
        auto v = std::make_unique<TVexVariant>(t);
        set(*v);
        values.push_back(std::move(v));
    };
    add(bftSignedInt8, [](TVexVariant& v) { v.SetAsShortint(-5); });
    add(bftSignedInt16, [](TVexVariant& v) { v.SetAsSmallint(300); });
    add(bftSignedInt32, [](TVexVariant& v) { v.SetAsInteger(7); });
    add(bftSignedInt64, [](TVexVariant& v) { v.SetAsInt64(-1); });
    add(bftUnsignedInt8, [](TVexVariant& v) { v.SetAsByte(200); });
    add(bftUnsignedInt16, [](TVexVariant& v) { v.SetAsWord(65535); });
    add(bftUnsignedInt32, [](TVexVariant& v) { v.SetAsCardinal(4294967295u); });
    add(bftSingle, [](TVexVariant& v) { v.SetAsSingle(7.25f); });
    add(bftDouble, [](TVexVariant& v) { v.SetAsDouble(10); });
    add(bftExtended, [](TVexVariant& v) { v.SetAsExtended(-1.5L); });
    add(bftCurrency, [](TVexVariant& v) { v.SetAsCurrency(127); });
    add(bftDate, [](TVexVariant& v) { v.SetAsTDate(45322); });
    add(bftTime, [](TVexVariant& v) { v.SetAsTTime(0.5); });
    add(bftDateTime, [](TVexVariant& v) { v.SetAsTDateTime(45322.5); });
    add(bftLogical, [](TVexVariant& v) { v.SetAsBoolean(true); });
    add(bftVarchar, [](TVexVariant& v) { v.SetAsAnsiString("n1"); });
    add(bftChar, [](TVexVariant& v) { v.SetAsAnsiString("10"); });
    add(bftWideVarchar, [](TVexVariant& v) { v.SetAsWideString(u"A"); });
    // The setter does nothing, so this value has a type but no content.
    add(bftSignedInt32, [](TVexVariant&) {});  // NULL
    const TVexDataOperator ops[] = {doEQ, doNE, doLT, doGT, doLE, doGE};
    for (const TColumn& col : kColumns) {
        for (const auto& value : values) {
            for (TVexDataOperator op : ops) {
                sql::TVexExpression e;
                try {
                    // The condition is built from the column's name, the operator and the typed
                    // value instead of a text. The value lives in the list and so outlasts the
                    // expression.
                    e.ParseForIsAnyRecordMatchCondition(T.Cursor.get(), col.Name, op, *value);
                } catch (const std::exception&) {
                    ++ParseErrors;
                    // Column and value types that can't be combined are counted and skipped; this
                    // test sets no limit on their number.
                    continue;
                }
                // Operator and type are printed as numbers, which is enough to find the failing
                // case again.
                Compare(e, std::string(col.Name) + " op " + std::to_string(op) + " type " +
                               std::to_string(value->DataType()));
            }
        }
        // Locate takes the same four combinations of flags. The sources give them something to
        // decide: N1 differs from n1 only in case, and n10x begins with it.
        for (int rule = 0; rule < 4; ++rule) {
            sql::TVexExpression e;
            try {
                e.ParseForLocate(T.Cursor.get(), col.Name, rtl::Variant::FromString("n1"), rule & 1,
                                 rule & 2);
            } catch (const std::exception&) {
                ++ParseErrors;
                continue;
            }
            Compare(e, std::string("locate ") + col.Name + " rule " + std::to_string(rule));
        }
    }
    EXPECT_GT(Held, 0);
}

// The table's filters keep the same rows either way, on the rows as stored.
TEST_F(DirectEvaluation, FiltersKeepTheSameRows) {
    // All sources must be stored before any filter runs; a failed insert ends the test here, since
    // the lists below would lack that row.
    for (const TSource& s : Rows) ASSERT_EQ(T.Insert(s), ceOK);
    // Returns the rows a filter keeps, in reading order, each as its C_I32 and C_STR values. The
    // text tells rows apart whose integer is NULL.
    auto ids = [&](const std::string& filter) {
        std::vector<std::string> out;
        // The filter must be active before the cursor goes to the start, and the loop then sees
        // only rows that pass. It ends at the first result other than grrOK.
        T.Cursor->ActivateFilters(filter, false, false);
        T.Cursor->InternalFirst();
        while (T.Cursor->GetRecordBuffer(grmNext) == grrOK) {
            TVexVariant v;
            T.Cursor->GetFieldValue(v, 6, true);
            out.push_back(Show(&v) + "/" + [&] {
                TVexVariant s;
                T.Cursor->GetFieldValue(s, 1, true);
                return Show(&s);
            }());
        }
        // The filter is taken off again, so that the next call starts from the whole table.
        T.Cursor->DeactivateFilters();
        return out;
    };
    for (const char* f :
         {"C_I32 = 7", "C_I16 >= 10 AND C_DBL < 1e300", "C_STR LIKE 'N1%'", "C_STR LIKE '%a%'",
          "C_I64 BETWEEN -1 AND 255", "C_U8 IN (1, 7, 255)", "C_DATE IS NULL OR C_BOOL",
          "NOT (C_WSTR = 'a')", "C_SGL <> C_CUR", "C_CHAR > 'A'"}) {
        // The switch is set before the call because ids activates the filter anew and reads all
        // the rows inside it. Each way thus goes through the complete filter path.
        sql::DirectEvaluation = true;
        const auto direct = ids(f);
        sql::DirectEvaluation = false;
        const auto generic = ids(f);
        sql::DirectEvaluation = true;
        EXPECT_EQ(direct, generic) << f;
        // Two empty lists would also be equal, so each filter must keep at least one row.
        EXPECT_FALSE(direct.empty()) << f;
    }
}

}  // namespace
}  // namespace vex::test

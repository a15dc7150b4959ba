// Aggregate nodes driven over the rows of a real table, as the grouping operator drives them:
// Init, Accumulate per row, the result. NULLs, empty and one-row groups, DISTINCT, 64-bit sums
// and their overflow, every accepted type and the refused ones, reuse for the next group.
#include "engine/sql/aggregate_nodes.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/sql/errors.h"
#include "engine/sql/plan_operator.h"
#include "fixtures/vex_test.h"
#include "sql_table.h"

// Rows name only the columns they fill.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vex::test {
namespace {

// The value expression over the whole table, or "!" and the error number.
std::string Aggregate(TSqlTable& t, const std::string& text) {
    // Parsing, accumulating and reading the result all run inside the try, so an EVexException
    // from any of these steps becomes the result of the case and the remaining cases still run.
    try {
        sql::TVexLexer lexer(text, nullptr, false);
        lexer.GetNextCommand();
        sql::TVexExpression e;
        // LCursor borrows the cursor that the table owns, so an expression must not outlive its
        // table.
        e.LCursor = t.Cursor.get();
        e.ParseForValueExpression(nullptr, &lexer);
        if (e.Root() == nullptr) return "<none>";
        e.Init();
        // InternalFirst stops before the first row, so the first grmNext delivers row one. Each
        // call therefore scans the whole table, wherever the previous case left the cursor.
        t.Cursor->InternalFirst();
        while (t.Cursor->GetRecordBuffer(grmNext) == grrOK) e.Accumulate();
        // Show puts the kind in front of the value: i for integers, d for doubles, s for texts, D
        // for dates. "i2" and "d2" differ, so a case checks the type of the result along with its
        // value.
        return Show(e.GetValue(true));
    } catch (const EVexException& e) {
        return "!" + std::to_string(e.NativeError);
    }
}

// Builds the same "!" and number that Aggregate returns for a thrown error, so an expected failure
// can stand in a Case like a value.
std::string Err(const TVexError& e) {
    return "!" + std::to_string(e.Code);
}

struct Case {
    const char* text;
    std::string result;
};

void Check(TSqlTable& t, const std::vector<Case>& cases) {
    // EXPECT lets the later cases run after a mismatch. The scan only reads rows, so one filled
    // table serves the whole list.
    for (const Case& c : cases) EXPECT_EQ(Aggregate(t, c.text), c.result) << c.text;
}

TEST(SqlAggregates, OverNullsAndValues) {
    TSqlTable t("AGG_VALUES", true, TIdIndex::Duplicates);
    t.Insert({.Id = 1, .Name = "b", .Amount = 1.5, .Born = 45000, .Flag = true, .Big = 10});
    // This row holds NULL in ID and AMOUNT and must drop out of both sums and divisors: AVG(ID) is
    // (1 + 3) / 2 = 2, not 4 / 3, and AVG(AMOUNT) is 3.5 / 2 = 1.75. COUNT(*) still counts it.
    t.Insert({.Id = std::nullopt, .Name = "A", .Amount = std::nullopt, .Big = 20});
    t.Insert({.Id = 3, .Name = "a", .Amount = 2.0, .Born = 44000, .Flag = false});
    // Arithmetic inside the argument runs per row, and a NULL row stays NULL: SUM(ID * 10) is 10 +
    // 30 = 40. Arithmetic outside runs once on the finished results: COUNT(*) * 2 - COUNT(ID) is 3
    // * 2 - 2 = 4. NOTE is filled in no row, so its count is 0.
    Check(t, {
                 {"COUNT(ID)", "i2"},
                 {"COUNT(*)", "i3"},
                 {"SUM(ID)", "i4"},
                 {"AVG(ID)", "d2"},
                 {"MIN(ID)", "i1"},
                 {"MAX(ID)", "i3"},
                 {"SUM(AMOUNT)", "d3.5"},
                 {"AVG(AMOUNT)", "d1.75"},
                 {"SUM(BIG)", "i30"},
                 {"MIN(BORN)", "D44000"},
                 {"MAX(BORN)", "D45000"},
                 // Texts that differ only in letter case are equal: the first stays.
                 {"MAX(NAME)", "sb"},
                 {"MIN(NAME)", "sA"},
                 {"COUNT(NAME)", "i3"},
                 {"MIN(FLAG)", "F"},
                 {"MAX(FLAG)", "T"},
                 {"SUM(ID) + 1", "i5"},
                 {"SUM(ID * 10)", "i40"},
                 {"COUNT(*) * 2 - COUNT(ID)", "i4"},
                 {"SUM(ID) / COUNT(ID)", "i2"},
                 {"COUNT(NOTE)", "i0"},
             });
}

TEST(SqlAggregates, EmptyAndNullOnlyGroups) {
    TSqlTable t("AGG_EMPTY", true, TIdIndex::Duplicates);
    // With no rows Accumulate never runs, so these are the values Init alone leaves: 0 for the
    // counts and NULL for the rest, with or without DISTINCT.
    const std::vector<Case> none = {
        {"COUNT(ID)", "i0"},     {"COUNT(*)", "i0"},           {"SUM(ID)", "NULL"},
        {"AVG(ID)", "NULL"},     {"MIN(NAME)", "NULL"},        {"MAX(BORN)", "NULL"},
        {"SUM(AMOUNT)", "NULL"}, {"COUNT(DISTINCT ID)", "i0"}, {"SUM(DISTINCT ID)", "NULL"},
    };
    Check(t, none);
    // Two rows with no column filled separate "no rows" from "no values": COUNT(*) rises to 2,
    // while the aggregates over a column answer as they did for the empty table.
    t.Insert({});
    t.Insert({});
    Check(t, {{"COUNT(ID)", "i0"},
              {"COUNT(*)", "i2"},
              {"SUM(ID)", "NULL"},
              {"AVG(AMOUNT)", "NULL"},
              {"MIN(NAME)", "NULL"},
              {"MAX(BORN)", "NULL"}});
}

TEST(SqlAggregates, OneRow) {
    TSqlTable t("AGG_ONE", true, TIdIndex::Duplicates);
    // INT64_MAX is the largest sum that fits, so SUM(BIG) must return it and not report an
    // overflow. The negative ID and AMOUNT would expose a MIN or MAX that starts from zero instead
    // of from the first value.
    t.Insert({.Id = -7, .Name = "x", .Amount = -0.5, .Born = 1, .Big = INT64_MAX});
    Check(t, {{"COUNT(ID)", "i1"},
              {"SUM(ID)", "i-7"},
              {"AVG(ID)", "d-7"},
              {"MIN(ID)", "i-7"},
              {"MAX(ID)", "i-7"},
              {"SUM(BIG)", "i9223372036854775807"},
              {"MIN(AMOUNT)", "d-0.5"},
              {"MAX(NAME)", "sx"}});
}

// DISTINCT keeps a set of the values seen in the group; NULL is not counted.
TEST(SqlAggregates, DistinctSkipsRepeatedValues) {
    TSqlTable t("AGG_DISTINCT", true, TIdIndex::Duplicates);
    // The IDs 1, 1, 2, 2, 3 add up to 9 over five rows, an average of 1.8. Without the repeats
    // they give 6 over three values, an average of 2. The amounts are half of that, so their
    // distinct sum is 0.5 + 1 + 1.5 = 3.
    for (auto id : {1, 1, 2, 2, 3}) t.Insert({.Id = id, .Name = "N", .Amount = id * 0.5});
    // The row without an ID adds nothing to the ID counts, and its "n" beside the earlier "N"
    // makes the second distinct name. ID * 0 + 1 is 1 for the five other rows and NULL here, so
    // one distinct value remains.
    t.Insert({.Name = "n"});
    Check(t, {{"COUNT(ID)", "i5"},
              {"COUNT(DISTINCT ID)", "i3"},
              {"SUM(DISTINCT ID)", "i6"},
              {"SUM(ID)", "i9"},
              {"AVG(DISTINCT ID)", "d2"},
              {"AVG(ID)", "d1.8"},
              {"COUNT(DISTINCT AMOUNT)", "i3"},
              {"SUM(DISTINCT AMOUNT)", "d3"},
              // Letter case tells texts apart here.
              {"COUNT(DISTINCT NAME)", "i2"},
              {"MIN(DISTINCT ID)", "i1"},
              {"MAX(DISTINCT ID)", "i3"},
              {"COUNT(DISTINCT ID * 0 + 1)", "i1"}});
}

// SUM adds integers in 64 bits; a sum that leaves 64 bits is an error, never a wrapped value.
TEST(SqlAggregates, IntegerSumsUse64BitsAndRefuseOverflow) {
    TSqlTable t("AGG_WIDE", true, TIdIndex::Duplicates);
    // Three times INT32_MAX needs more than 32 bits but fits in 64. Two halves of INT64_MAX make
    // 9223372036854775806, which still fits, so the third row causes the overflow. DISTINCT adds
    // the repeated value once and stays in range.
    for (int i = 0; i < 3; ++i) t.Insert({.Id = INT32_MAX, .Big = INT64_MAX / 2});
    Check(t, {{"SUM(ID)", "i6442450941"},
              {"AVG(ID)", "d2147483647"},
              {"SUM(BIG)", Err(err::IntegerOverflow)},
              {"SUM(DISTINCT BIG)", "i4611686018427387903"}});
    TSqlTable low("AGG_LOW", true, TIdIndex::Duplicates);
    // The same limits from below: two halves of INT64_MIN make exactly INT64_MIN, which is still
    // valid, and the third row goes past it.
    for (int i = 0; i < 3; ++i) low.Insert({.Id = INT32_MIN, .Big = INT64_MIN / 2});
    Check(low, {{"SUM(ID)", "i-6442450944"}, {"SUM(BIG)", Err(err::IntegerOverflow)}});
    TSqlTable edge("AGG_EDGE", true, TIdIndex::Duplicates);
    // The smallest step out of range: INT64_MIN plus -1 misses by one. MIN compares without
    // adding, so it returns INT64_MIN from the same rows.
    edge.Insert({.Big = INT64_MIN});
    edge.Insert({.Big = -1});
    Check(edge, {{"SUM(BIG)", Err(err::IntegerOverflow)}, {"MIN(BIG)", "i-9223372036854775808"}});
}

TEST(SqlAggregates, WrongTypesAreRefused) {
    TSqlTable t("AGG_TYPES", true, TIdIndex::Duplicates);
    // The first NAME is NULL and the second is text, so a SUM or AVG over NAME must still end in
    // its error after a row without a value. COUNT and MAX take the types that SUM and AVG refuse.
    t.Insert({.Name = std::nullopt, .Born = 45000, .Flag = true});
    t.Insert({.Name = "abc", .Wide = u"w", .Born = 45001, .Flag = false});
    Check(t, {{"SUM(NAME)", Err(err::SumNotNumeric)},
              {"AVG(NAME)", Err(err::AvgNotNumeric)},
              {"SUM(BORN)", Err(err::SumNotNumeric)},
              {"AVG(FLAG)", Err(err::AvgNotNumeric)},
              {"SUM(WIDE)", Err(err::SumNotNumeric)},
              {"COUNT(NAME)", "i1"},
              {"COUNT(BORN)", "i2"},
              {"MAX(WIDE)", "sw"},
              {"COUNT(DISTINCT BORN)", "i2"}});
    // The message names the function.
    std::string message;
    ErrorOf(
        [&] {
            // The node is built by hand, without lexer or parser, and takes ownership of its
            // operand. The constant is therefore reached through Child(0) afterwards, and the cast
            // holds because the operand passed in is a TVexExprNodeConst.
            sql::TVexExprNodeAggregated sum(doSUM, false,
                                            std::make_unique<sql::TVexExprNodeConst>());
            auto* c = static_cast<sql::TVexExprNodeConst*>(sum.Child(0));
            c->Value.Clear(bftVarchar);
            c->Value.SetAsAnsiString("x");
            sum.Init();
            sum.Accumulate();
        },
        &message);
    EXPECT_NE(message.find("Not numeric argument in numeric operator 'SUM'"), std::string::npos)
        << message;
}

// Covers the life of one expression over several groups: Init opens a group, Accumulate adds a
// row, and GetValue reads without changing the state.
TEST(SqlAggregates, AverageReadsTheSameTwiceAndNodesServeTheNextGroup) {
    TSqlTable t("AGG_GROUPS", true, TIdIndex::Duplicates);
    t.Insert({.Id = 1});
    t.Insert({.Id = 2});
    sql::TVexLexer lexer("AVG(ID)", nullptr, false);
    lexer.GetNextCommand();
    sql::TVexExpression e;
    e.LCursor = t.Cursor.get();
    e.ParseForValueExpression(nullptr, &lexer);
    EXPECT_TRUE(e.IsAggregated());
    e.Init();
    t.Cursor->InternalFirst();
    while (t.Cursor->GetRecordBuffer(grmNext) == grrOK) e.Accumulate();
    EXPECT_EQ(Show(e.GetValue(true)), "d1.5");
    // If GetValue divided the stored sum in place, the second read would give 1.5 / 2 = 0.75.
    EXPECT_EQ(Show(e.GetValue(true)), "d1.5");
    // The next group starts afresh: the first row only.
    e.Init();
    // Init resets the aggregate and not the cursor, so the scan has to be rewound separately.
    t.Cursor->InternalFirst();
    ASSERT_EQ(t.Cursor->GetRecordBuffer(grmNext), grrOK);
    e.Accumulate();
    EXPECT_EQ(Show(e.GetValue(true)), "d1");
    // Init with no row after it must read as an empty group; a leftover sum or row count would
    // still show 1.
    e.Init();
    EXPECT_EQ(Show(e.GetValue(true)), "NULL");

    // A distinct count forgets the values of the previous group.
    sql::TVexLexer lexer2("COUNT(DISTINCT ID)", nullptr, false);
    lexer2.GetNextCommand();
    sql::TVexExpression d;
    d.LCursor = t.Cursor.get();
    d.ParseForValueExpression(nullptr, &lexer2);
    // Both passes feed the same 1 and 2. If the set survived Init while the counter restarted,
    // both values would look like repeats in the second pass and the count would be 0.
    for (int group = 0; group < 2; ++group) {
        d.Init();
        t.Cursor->InternalFirst();
        while (t.Cursor->GetRecordBuffer(grmNext) == grrOK) d.Accumulate();
        EXPECT_EQ(Show(d.GetValue(true)), "i2") << group;
    }
}

TEST(SqlAggregates, CountAllTypesAndSizes) {
    TSqlTable t("AGG_META", true, TIdIndex::Duplicates);
    // The lexer is local to the lambda and gone when it returns, so the checks below work on the
    // parsed tree alone. No row is read for them: type, size and flags are known after parsing.
    auto parse = [&](const char* text) {
        sql::TVexLexer lexer(text, nullptr, false);
        lexer.GetNextCommand();
        auto e = std::make_unique<sql::TVexExpression>();
        e->LCursor = t.Cursor.get();
        e->ParseForValueExpression(nullptr, &lexer);
        return e;
    };
    // Sizes: MIN and MAX take their operand's, the others none.
    const int32_t nameSize = t.Cursor->Layout.FFieldDefs->GetDef(colName)->FMemoryDataSize;
    const int32_t bornSize = t.Cursor->Layout.FFieldDefs->GetDef(colBorn)->FMemoryDataSize;
    struct TypeCase {
        const char* text;
        TVexAdvancedFieldType type;
        int32_t size;
    } cases[] = {
        {"SUM(ID)", aftLargeint, 0},        {"SUM(BIG)", aftLargeint, 0},
        {"SUM(AMOUNT)", aftDouble, 0},      {"AVG(ID)", aftDouble, 0},
        {"MIN(NAME)", aftString, nameSize}, {"MAX(BORN)", aftDate, bornSize},
        {"COUNT(NAME)", aftInteger, 0},     {"COUNT(*)", aftInteger, 0},
    };
    // SUM over the 32-bit ID is already aftLargeint, matching its 64-bit adding, while COUNT stays
    // aftInteger.
    for (const TypeCase& c : cases) {
        auto e = parse(c.text);
        EXPECT_EQ(e->GetDataType(), c.type) << c.text;
        EXPECT_EQ(e->GetDataSize(), c.size) << c.text;
        EXPECT_TRUE(e->IsAggregated()) << c.text;
    }
    auto all = parse("COUNT(*)");
    EXPECT_TRUE(all->Root()->IsAggregatedCountAll());
    EXPECT_FALSE(parse("COUNT(ID)")->Root()->IsAggregatedCountAll());
    // Init has to come first, since it starts the count afresh. SetCountAll then supplies the row
    // count directly, and GetValue returns 7 without a single Accumulate.
    all->Init();
    all->Root()->SetCountAll(7);
    EXPECT_EQ(Show(all->GetValue(true)), "i7");
    EXPECT_TRUE(parse("SUM(ID)")->CanBeUsedInGroupBy(""));
    EXPECT_FALSE(parse("ID + 1")->IsAggregated());
    // One aggregate anywhere in the tree makes the whole expression aggregated, even beside a
    // plain field.
    EXPECT_TRUE(parse("ID + MAX(ID)")->IsAggregated());
}

// Only a grouping operator takes an aggregate as its filter part.
TEST(SqlAggregates, OnlyAGroupingOperatorTakesThem) {
    struct FakeAO : TVexAO {
        bool Grouping;
        explicit FakeAO(bool grouping) : Grouping(grouping) {}
        int32_t FieldExists(const std::string& fieldName, const std::string&, bool,
                            std::vector<int32_t>& columns, bool, bool) override {
            if (fieldName != "ID") return 0;
            columns.push_back(0);
            return 1;
        }
        std::string GetFieldNameByColumnNo(int32_t) override { return "ID"; }
        TVexAdvancedFieldType GetFieldType(int32_t) override { return aftInteger; }
        int32_t GetFieldSize(int32_t) override { return 4; }
        int32_t GetFieldPrecision(int32_t) override { return 0; }
        void GetFieldValue(int32_t, TVexVariant& v) override { v.Clear(bftSignedInt32); }
        void SetFilter(std::unique_ptr<sql::TVexExpression>) override {}
        bool IsGrouping() const override { return Grouping; }
    };
    // The two operators differ only in what IsGrouping returns; both know the column ID.
    FakeAO grouping(true), plain(false);
    auto field = std::make_unique<sql::TVexExprNodeField>(nullptr, "ID", "");
    sql::TVexExprNodeAggregated sum(doSUM, false, std::move(field));
    EXPECT_TRUE(sum.CanBeAssigned(&grouping, nullptr, nullptr, true));
    EXPECT_FALSE(sum.CanBeAssigned(&plain, nullptr, nullptr, false));
    EXPECT_FALSE(sum.CanBeAssigned(nullptr, nullptr, nullptr, false));
    // The operand must be assignable as well: FieldExists finds no OTHER, so even the grouping
    // operator is refused.
    sql::TVexExprNodeAggregated other(
        doMAX, false, std::make_unique<sql::TVexExprNodeField>(nullptr, "OTHER", ""));
    EXPECT_FALSE(other.CanBeAssigned(&grouping, nullptr, nullptr, false));
}

}  // namespace
}  // namespace vex::test

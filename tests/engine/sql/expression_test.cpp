// The expression object: filters and Locate of a real cursor on a real table run SQL conditions
// (with and without indexes), record-match tests, the tree operations, filter pushing and join
// conditions over plan operators.
#include "engine/sql/expression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/sql/errors.h"
#include "engine/sql/plan_operator.h"
#include "engine/storage/btree/scan_conditions.h"
#include "fixtures/vex_test.h"
#include "sql_table.h"

namespace vex::test {
namespace {

using sql::TVexExpression;

// 100 rows: ID 1..100, NAME "N<id>" (every tenth NULL), AMOUNT id / 4, BORN 45000 + id,
// FLAG for even IDs, BIG id * 1e9.
class SqlCursorTest : public ::testing::Test {
  protected:
    SqlCursorTest() : T("SQL_CURSOR_" + std::to_string(::getpid())) {
        for (int32_t id = 1; id <= 100; ++id) {
            TSqlRow r;
            r.Id = id;
            if (id % 10 != 0) r.Name = "N" + std::to_string(id);
            r.Amount = id / 4.0;
            r.Born = 45000 + id;
            r.Flag = id % 2 == 0;
            r.Big = int64_t{id} * 1000000000;
            EXPECT_EQ(T.Insert(r), ceOK);
        }
    }

    // The IDs a filter shows, and those an independent test of every row gives.
    std::vector<int32_t> Filtered(const std::string& filter, bool caseInsensitive = false,
                                  bool partialKey = false) {
        T.Cursor->ActivateFilters(filter, caseInsensitive, partialKey);
        std::vector<int32_t> ids = T.Ids();
        T.Cursor->DeactivateFilters();
        return ids;
    }
    static std::vector<int32_t> Where(const std::function<bool(int32_t)>& keep) {
        std::vector<int32_t> ids;
        for (int32_t id = 1; id <= 100; ++id)
            if (keep(id)) ids.push_back(id);
        return ids;
    }

    TSqlTable T;
};

TEST_F(SqlCursorTest, FiltersShowTheRowsTheirConditionKeeps) {
    struct Case {
        const char* filter;
        std::function<bool(int32_t)> keep;
    } cases[] = {
        {"ID > 90", [](int32_t id) { return id > 90; }},
        {"ID >= 10 AND ID < 20 AND NAME LIKE 'N1%'",
         [](int32_t id) { return id >= 10 && id < 20 && id != 10; }},
        {"ID = 5 OR ID = 50 OR NAME = 'N77'",
         [](int32_t id) { return id == 5 || id == 50 || id == 77; }},
        {"NAME IS NULL", [](int32_t id) { return id % 10 == 0; }},
        {"NOT NAME IS NULL AND ID < 12", [](int32_t id) { return id % 10 != 0 && id < 12; }},
        {"AMOUNT * 4 = ID AND FLAG", [](int32_t id) { return id % 2 == 0; }},
        {"BIG > 99000000000", [](int32_t id) { return id > 99; }},
        // Day 45000 is 2023-03-15.
        {"BORN BETWEEN DATE '2023-03-15' AND DATE '2023-03-17'",
         [](int32_t id) { return 45000 + id <= 45002; }},
        {"ID IN (3, 30, 300) AND NOT FLAG", [](int32_t id) { return id == 3; }},
        {"LENGTH(NAME) = 3 AND SUBSTRING(NAME, 2, 1) = '9'",
         [](int32_t id) { return id >= 91 && id <= 99; }},
        {"CASE WHEN ID < 3 THEN TRUE ELSE FALSE END", [](int32_t id) { return id < 3; }},
        {"ID - 1 > 97", [](int32_t id) { return id > 98; }},
        {"ID > 200", [](int32_t) { return false; }},
    };
    for (const Case& c : cases) EXPECT_EQ(Filtered(c.filter), Where(c.keep)) << c.filter;
}

TEST_F(SqlCursorTest, IndexedFiltersGiveTheSameRowsAgain) {
    // The index conditions are taken out of the tree during a scan and given back after it:
    // the second pass must see the whole condition again.
    T.Cursor->SetIndexName("BY_ID");
    T.Cursor->ActivateFilters("ID > 95 AND FLAG", false, false);
    const std::vector<int32_t> once = T.Ids();
    EXPECT_EQ(once, (std::vector<int32_t>{96, 98, 100}));
    EXPECT_EQ(T.Ids(), once);
    T.Cursor->DeactivateFilters();
    // Case-insensitive text against a case-insensitive index; partial keys by a trailing star.
    T.Cursor->SetIndexName("BY_NAME");
    EXPECT_EQ(Filtered("NAME = 'n55'", true), (std::vector<int32_t>{55}));
    EXPECT_EQ(Filtered("NAME = 'n55'", false), (std::vector<int32_t>{}));
    EXPECT_EQ(Filtered("UPPER(NAME) = 'N55'", false), (std::vector<int32_t>{55}));
    EXPECT_EQ(Filtered("NAME = 'N9*'", false, true),
              (std::vector<int32_t>{9, 91, 92, 93, 94, 95, 96, 97, 98, 99}));
    // A key of another type that an index cannot hold exactly is still compared exactly.
    T.Cursor->SetIndexName("BY_ID");
    EXPECT_EQ(Filtered("ID = 5.5"), (std::vector<int32_t>{}));
    EXPECT_EQ(Filtered("ID = 5.0"), (std::vector<int32_t>{5}));
    EXPECT_EQ(Filtered("ID >= 99.5"), (std::vector<int32_t>{100}));
}

// A scan takes the node of its index condition out of the filter and gives it back after it.
// The node's columns then read the buffer the filter is bound to next, whether the filter's
// column list was made before the node went out or while it was out.
TEST_F(SqlCursorTest, ANodeGivenBackReadsTheBufferBoundNext) {
    const auto size = static_cast<size_t>(T.Cursor->Layout.FRecordBufferSize);
    auto fill = [&](int32_t id) {
        TSqlRow r;
        r.Id = id;
        r.Flag = true;
        T.Fill(r);
    };
    auto row = [&](int32_t id) {
        fill(id);
        std::vector<uint8_t> copy(T.Buffer, T.Buffer + size);
        return copy;
    };
    std::vector<uint8_t> six = row(6), five = row(5);
    fill(7);  // what the filter's columns read when bound to nothing else
    for (const bool listedFirst : {false, true}) {
        SCOPED_TRACE(listedFirst);
        TVexExpression e;
        e.ParseForFilter(T.Cursor.get(), "ID = 5 AND FLAG", false, false);
        e.AssignCursorBuffer(six.data(), false);
        if (!listedFirst) e.MoveAndNodesToRoot();  // a change of the tree forgets the list
        TVexScanSearchConditionArray conditions;
        conditions.AddExpression(&e);
        conditions.CreateIndexScanConditionsFromExpressions(T.Cursor->GetIndexDefs(), 0);
        ASSERT_GE(conditions.Count(), 2);
        conditions.ExtractChosenConditionsFromExpressions(1, -1);
        e.AssignCursorBuffer(six.data(), false);  // the scan's binding, without the node
        EXPECT_TRUE(e.GetResult());               // FLAG alone
        conditions.ReturnExtractedConditionsToExpressions(1, -1);
        e.AssignCursorBuffer(five.data(), false);
        EXPECT_TRUE(e.GetResult());
        e.AssignCursorBuffer(six.data(), false);
        EXPECT_FALSE(e.GetResult());
    }
}

TEST_F(SqlCursorTest, FilterErrorsReachTheCaller) {
    std::string message;
    EXPECT_EQ(ErrorOf([&] { T.Cursor->ActivateFilters("ID >", false, false); }, &message),
              err::UnexpectedEndInGrammar.Code);
    EXPECT_EQ(ErrorOf([&] { T.Cursor->ActivateFilters("", false, false); }),
              err::BlankSQLCommand.Code);
    EXPECT_EQ(ErrorOf([&] { T.Cursor->ActivateFilters("NOPE = 1", false, false); }),
              err::FieldNotFoundInCursor.Code);
    EXPECT_EQ(ErrorOf([&] { T.Cursor->ActivateFilters("ID = :p", false, false); }),
              err::ParameterValueNotFound.Code);
    // An evaluation error while scanning (text minus a number) is raised, not taken as false.
    T.Cursor->ActivateFilters("NAME - 1 = 0", false, false);
    EXPECT_EQ(ErrorOf([&] { T.Ids(); }), err::InvalidArithmeticOperands.Code);
    T.Cursor->DeactivateFilters();
    EXPECT_EQ(T.Ids().size(), 100u);
}

TEST_F(SqlCursorTest, LocateFindsTheFirstMatchingRow) {
    ASSERT_TRUE(T.Cursor->Locate("ID", rtl::Variant::FromInteger(42), false, false));
    EXPECT_EQ(T.CurrentId(), 42);
    EXPECT_FALSE(T.Cursor->Locate("ID", rtl::Variant::FromInteger(420), false, false));
    ASSERT_TRUE(T.Cursor->Locate("name", rtl::Variant::FromString("n13"), true, false));
    EXPECT_EQ(T.CurrentId(), 13);
    EXPECT_FALSE(T.Cursor->Locate("NAME", rtl::Variant::FromString("n13"), false, false));
    ASSERT_TRUE(T.Cursor->Locate("NAME", rtl::Variant::FromString("N7"), false, true));
    EXPECT_EQ(T.CurrentId(), 7);
    rtl::Variant both = rtl::Variant::CreateArray(0, 1);
    both.SetItem(0, rtl::Variant::FromString("N21"));
    both.SetItem(1, rtl::Variant::FromInteger(21));
    ASSERT_TRUE(T.Cursor->Locate(" Name ; ID", both, false, false));
    EXPECT_EQ(T.CurrentId(), 21);
    both.SetItem(1, rtl::Variant::FromInteger(22));
    EXPECT_FALSE(T.Cursor->Locate("NAME;ID", both, false, false));
    // A NULL key finds a NULL (Locate compares without three-valued logic).
    ASSERT_TRUE(T.Cursor->Locate("NAME", rtl::Variant::Null(), false, false));
    EXPECT_EQ(T.CurrentId(), 10);
    // A date column with an integer key compares with the date-time of that number.
    ASSERT_TRUE(T.Cursor->Locate("BORN", rtl::Variant::FromInteger(45033), false, false));
    EXPECT_EQ(T.CurrentId(), 33);
    std::string message;
    EXPECT_EQ(
        ErrorOf([&] { T.Cursor->Locate("NAME;ID", rtl::Variant::FromInteger(1), false, false); },
                &message),
        err::LocateCountMismatch.Code);
    EXPECT_NE(message.find("Count of FieldNames (2) not equal counts of KeyValues (1)"),
              std::string::npos);
    // Within a filter.
    T.Cursor->ActivateFilters("ID > 50", false, false);
    EXPECT_FALSE(T.Cursor->Locate("ID", rtl::Variant::FromInteger(42), false, false));
    EXPECT_TRUE(T.Cursor->Locate("ID", rtl::Variant::FromInteger(52), false, false));
    T.Cursor->DeactivateFilters();
}

TEST_F(SqlCursorTest, RecordMatchTests) {
    TVexVariant v(bftSignedInt32);
    v.SetAsInteger(99);
    EXPECT_TRUE(T.Cursor->IsAnyRecordMatchCondition("ID", doGT, v));
    v.SetAsInteger(100);
    EXPECT_FALSE(T.Cursor->IsAnyRecordMatchCondition("ID", doGT, v));
    TVexVariant text(bftVarchar);
    text.SetAsAnsiString("n5");
    EXPECT_FALSE(T.Cursor->IsAnyRecordMatchCondition("NAME", doEQ, text));
    text.SetAsAnsiString("N5");
    EXPECT_TRUE(T.Cursor->IsAnyRecordMatchCondition("NAME", doEQ, text));
}

TEST(SqlExpression, TreeOperations) {
    TVexExpression e;
    EXPECT_TRUE(e.IsEmpty());
    EXPECT_EQ(e.GetValue(true), nullptr);
    EXPECT_EQ(ErrorOf([&] { e.GetResult(); }), err::EmptyExpressionResult.Code);
    e.ParseForFilter(nullptr, "(a AND b) AND c", false, false);
    ASSERT_EQ(e.Root()->Children.size(), 3u);
    auto name = [&](size_t i) {
        return static_cast<sql::TVexExprNodeField*>(e.Root()->Children[i].get())->FFieldName;
    };
    EXPECT_EQ(name(0) + name(1) + name(2), "cab");
    TVexExpression other;
    other.ParseForFilter(nullptr, "d AND e", false, false);
    e.AddAndMoveNodesFromExpression(other);
    EXPECT_EQ(e.Root()->Children.size(), 5u);
    EXPECT_EQ(other.Root(), nullptr);
    std::string table, field;
    EXPECT_EQ(ErrorOf([&] { e.GetFieldInfo(table, field); }), err::NodeIsNotField.Code);
    TVexExpression f;
    f.ParseForFilter(nullptr, "t.x", false, false);
    EXPECT_TRUE(f.IsField());
    f.GetFieldInfo(table, field);
    EXPECT_EQ(table + "." + field, "t.x");
    // A NULL result is False for GetResult and GetValue(false), NULL for GetValue(true).
    TVexExpression n;
    n.ParseForFilter(nullptr, "NULL = NULL OR NULL", false, false);
    EXPECT_TRUE(n.GetValue(true)->IsNull());
    EXPECT_FALSE(n.GetResult());
    EXPECT_FALSE(n.GetValue(false)->IsNull());
}

// A plan operator over named columns of one table, for filter pushing and join conditions.
class TTestAO : public TVexAO {
  public:
    TTestAO(std::string table, std::vector<std::string> columns, TVexAO* left = nullptr,
            TVexAO* right = nullptr, bool outer = false)
        : Table(std::move(table)),
          Columns(std::move(columns)),
          Left(left),
          Right(right),
          Outer(outer) {}
    int32_t FieldExists(const std::string& fieldName, const std::string& tableName, bool,
                        std::vector<int32_t>& columns, bool, bool) override {
        int32_t n = 0;
        for (size_t i = 0; i < Columns.size(); ++i)
            if (Columns[i] == fieldName && (tableName.empty() || tableName == Table)) {
                columns.push_back(static_cast<int32_t>(i));
                ++n;
            }
        if (Left != nullptr)
            n += Left->FieldExists(fieldName, tableName, true, columns, false, false);
        if (Right != nullptr)
            n += Right->FieldExists(fieldName, tableName, true, columns, false, false);
        return n;
    }
    std::string GetFieldNameByColumnNo(int32_t no) override { return Columns.at(size_t(no)); }
    TVexAdvancedFieldType GetFieldType(int32_t) override { return aftInteger; }
    int32_t GetFieldSize(int32_t) override { return 4; }
    int32_t GetFieldPrecision(int32_t) override { return 0; }
    void GetFieldValue(int32_t no, TVexVariant& value) override {
        value.Clear(bftSignedInt32);
        value.SetAsInteger(Values.at(size_t(no)));
    }
    void SetFilter(std::unique_ptr<sql::TVexExpression> filter) override {
        Filter = std::move(filter);
    }
    TVexAO* LeftAO() override { return Left; }
    TVexAO* RightAO() override { return Right; }
    bool IsOuterJoin() const override { return Outer; }

    std::string Table;
    std::vector<std::string> Columns;
    std::vector<int32_t> Values;
    TVexAO* Left;
    TVexAO* Right;
    bool Outer;
    std::unique_ptr<sql::TVexExpression> Filter;
};

TEST(SqlExpression, FilterPartsGoToTheLowestOperatorAndJoinConditionsComeOut) {
    TTestAO t1("t1", {"a", "b"}), t2("t2", {"c", "d"});
    TTestAO join("", {}, &t1, &t2);
    TVexExpression e;
    e.ParseForFilter(nullptr, "t1.a = t2.c AND a > 1 AND d < 5 AND b + c = 3", false, false);
    std::vector<std::pair<std::string, std::string>> left, right;
    EXPECT_EQ(e.ExtractJoinConditions(&t1, &t2, left, right), 1);
    EXPECT_EQ(left.at(0), (std::pair<std::string, std::string>{"t1", "a"}));
    EXPECT_EQ(right.at(0), (std::pair<std::string, std::string>{"t2", "c"}));
    e.ApplyFilterParts(&join, nullptr, nullptr, true, false);
    ASSERT_NE(t1.Filter, nullptr);
    ASSERT_NE(t2.Filter, nullptr);
    ASSERT_NE(join.Filter, nullptr);
    EXPECT_TRUE(e.IsEmpty());
    // Bound to its operator, a pushed part reads the operator's current row.
    t1.Values = {2, 0};
    t1.Filter->AssignAO(&t1, nullptr, nullptr);
    EXPECT_TRUE(t1.Filter->GetResult());
    t1.Values = {1, 0};
    EXPECT_FALSE(t1.Filter->GetResult());
    // Over an outer join every part stays at the join.
    TTestAO o1("t1", {"a"}), o2("t2", {"c"});
    TTestAO outer("", {}, &o1, &o2, true);
    TVexExpression g;
    g.ParseForFilter(nullptr, "a > 1 AND c < 5", false, false);
    g.ApplyFilterParts(&outer, nullptr, nullptr, true, false);
    EXPECT_EQ(o1.Filter, nullptr);
    ASSERT_NE(outer.Filter, nullptr);
    // A column both sides have is ambiguous in a join condition.
    TTestAO s1("s1", {"x"}), s2("s2", {"x"});
    TVexExpression amb;
    amb.ParseForFilter(nullptr, "x = s2.x", false, false);
    EXPECT_EQ(ErrorOf([&] { amb.ExtractJoinConditions(&s1, &s2, left, right); }),
              err::AmbiguousFirstField.Code);
    TVexExpression same;
    same.ParseForFilter(nullptr, "s1.x = s1.x", false, false);
    EXPECT_EQ(same.ExtractJoinConditions(&s1, &s2, left, right), 0);
}

}  // namespace
}  // namespace vex::test

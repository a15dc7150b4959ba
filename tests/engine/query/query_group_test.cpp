// GROUP BY, aggregates and HAVING, derived tables and TOP through the query component on a
// database file, with results worked out here from the rows themselves.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "engine/query/query_fixture.h"

namespace vex::test {
namespace {

// Table G: K key; A text and B integer to group on, X integer and F double to aggregate, with
// NULLs in each.
struct GRow {
    int32_t K;
    std::optional<std::string> A;
    std::optional<int32_t> B, X;
    std::optional<double> F;
};
const std::vector<GRow> GRows{
    {1, "a", 1, 10, 1.5}, {2, "a", 1, 10, 2.5}, {3, "a", 2, {}, 3.0},
    {4, "b", 1, 5, {}},   {5, {}, 1, 7, 1.0},   {6, {}, {}, 7, 2.0},
    {7, "c", {}, {}, {}}, {8, "b", 2, 5, 4.0},  {9, "a", 2, 4, 3.0},
};

class QueryGroup : public QueryFileTest {
  protected:
    void MakeG(const std::vector<GRow>& rows) {
        auto t = Table("G");
        auto& f = t->AdvFieldDefs();
        f.Add("K", aftInteger, 0, true);
        f.Add("A", aftString, 10, false);
        f.Add("B", aftInteger, 0, false);
        f.Add("X", aftInteger, 0, false);
        f.Add("F", aftDouble, 0, false);
        t->AdvIndexDefs().Add("PK_K", "K", db::ixPrimary | db::ixUnique);
        t->CreateTable();
        t->Open();
        for (const auto& r : rows) {
            t->Append();
            t->FieldByName("K")->SetAsInteger(r.K);
            if (r.A) t->FieldByName("A")->SetAsString(*r.A);
            if (r.B) t->FieldByName("B")->SetAsInteger(*r.B);
            if (r.X) t->FieldByName("X")->SetAsInteger(*r.X);
            if (r.F) t->FieldByName("F")->SetAsFloat(*r.F);
            t->Post();
        }
        t->Close();
    }
    // Every row of the result, its columns joined with "|".
    static std::vector<std::string> Rows(db::TDataSet& d) {
        std::vector<std::string> rows;
        for (d.First(); !d.Eof(); d.Next()) {
            std::string row;
            for (int32_t i = 0; i < d.FieldCount(); ++i) {
                auto* f = d.Fields()[i];
                row += (i ? "|" : "") + (f->IsNull() ? std::string("NULL") : f->AsString());
            }
            rows.push_back(row);
        }
        return rows;
    }
    std::vector<std::string> Run(const std::string& sql) {
        auto q = Query(sql);
        q->Open();
        return Rows(*q);
    }
};

std::string Num(double d) {
    std::ostringstream s;
    s << d;
    return s.str();
}

// The aggregates of X (or F) over the rows of one group, as the result shows them.
struct Aggregates {
    std::vector<double> values;
    std::string Count(bool distinct) const {
        return std::to_string(distinct ? std::set<double>(values.begin(), values.end()).size()
                                       : values.size());
    }
    std::string Sum(bool distinct) const {
        if (values.empty()) return "NULL";
        double s = 0;
        if (distinct)
            for (double v : std::set<double>(values.begin(), values.end())) s += v;
        else
            for (double v : values) s += v;
        return Num(s);
    }
    std::string Avg(bool distinct) const {
        if (values.empty()) return "NULL";
        const size_t n =
            distinct ? std::set<double>(values.begin(), values.end()).size() : values.size();
        return Num(std::stod(Sum(distinct)) / static_cast<double>(n));
    }
    std::string Min() const {
        return values.empty() ? "NULL" : Num(*std::min_element(values.begin(), values.end()));
    }
    std::string Max() const {
        return values.empty() ? "NULL" : Num(*std::max_element(values.begin(), values.end()));
    }
};

TEST_F(QueryGroup, EveryAggregateWithAndWithoutDistinctPerGroupIncludingTheNullGroup) {
    MakeG(GRows);
    // Groups of A in the result's order: NULL first, then by value.
    std::map<std::optional<std::string>, std::pair<int, Aggregates>> byA;
    std::map<std::optional<std::string>, Aggregates> fByA;
    for (const auto& r : GRows) {
        ++byA[r.A].first;
        if (r.X) byA[r.A].second.values.push_back(*r.X);
        if (r.F) fByA[r.A].values.push_back(*r.F);
        fByA[r.A];
    }
    for (bool distinct : {false, true}) {
        SCOPED_TRACE(distinct);
        const std::string d = distinct ? "DISTINCT " : "";
        const auto got =
            Run("SELECT A, COUNT(*), COUNT(" + d + "X), SUM(" + d + "X), AVG(" + d + "X), MIN(" +
                d + "X), MAX(" + d + "X), SUM(" + d + "F) FROM G " + "GROUP BY A");
        std::vector<std::string> want;
        for (const auto& [a, g] : byA) {
            const Aggregates& x = g.second;
            want.push_back((a ? *a : "NULL") + "|" + std::to_string(g.first) + "|" +
                           x.Count(distinct) + "|" + x.Sum(distinct) + "|" + x.Avg(distinct) + "|" +
                           x.Min() + "|" + x.Max() + "|" + fByA[a].Sum(distinct));
        }
        EXPECT_EQ(got, want);
    }
}

TEST_F(QueryGroup, SeveralColumnsAliasesExpressionsAndHaving) {
    MakeG(GRows);
    std::map<std::pair<std::optional<std::string>, std::optional<int32_t>>, int> counts;
    for (const auto& r : GRows) ++counts[{r.A, r.B}];
    std::vector<std::string> want, wantHaving;
    for (const auto& [key, n] : counts) {
        const std::string row = (key.first ? *key.first : "NULL") + "|" +
                                (key.second ? std::to_string(*key.second) : "NULL") + "|" +
                                std::to_string(n);
        want.push_back(row);
        if (n > 1) wantHaving.push_back(row);
    }
    EXPECT_EQ(Run("SELECT A, B, COUNT(*) FROM G GROUP BY A, B"), want);
    EXPECT_EQ(Run("SELECT A, B, COUNT(*) AS N FROM G GROUP BY A, B HAVING COUNT(*) > 1"),
              wantHaving);
    EXPECT_EQ(Run("SELECT A, B, COUNT(*) AS N FROM G GROUP BY A, B HAVING N > 1"), wantHaving);

    // A grouping column through its alias; an expression over grouping columns; an aggregate
    // in HAVING that is not selected; HAVING on a grouping column; WHERE before grouping.
    EXPECT_EQ(Run("SELECT B AS BB, COUNT(*) FROM G GROUP BY BB"),
              (std::vector<std::string>{"NULL|2", "1|4", "2|3"}));
    EXPECT_EQ(Run("SELECT B * 10 + 1 AS E, MAX(K) FROM G GROUP BY B"),
              (std::vector<std::string>{"NULL|7", "11|5", "21|9"}));
    EXPECT_EQ(Run("SELECT B FROM G GROUP BY B HAVING SUM(X) >= 14"),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(Run("SELECT B, COUNT(X) FROM G WHERE K < 9 GROUP BY B HAVING B IS NOT NULL"),
              (std::vector<std::string>{"1|4", "2|1"}));
    // Grouping on a computed column by its alias, on a qualified column, on a grouping column
    // that is not selected (in HAVING too); an expression over a grouping column.
    EXPECT_EQ(Run("SELECT B * 10 AS E, COUNT(*) FROM G GROUP BY E"),
              (std::vector<std::string>{"NULL|2", "10|4", "20|3"}));
    EXPECT_EQ(Run("SELECT COUNT(*) FROM G GROUP BY G.B HAVING B = 2"),
              (std::vector<std::string>{"3"}));
    EXPECT_EQ(Run("SELECT UPPER(A) AS U, COUNT(*) FROM G WHERE A IS NOT NULL GROUP BY A"),
              (std::vector<std::string>{"A|4", "B|2", "C|1"}));
    // Grouped rows ordered by an aggregate, and DISTINCT over grouped rows.
    EXPECT_EQ(Run("SELECT A, COUNT(*) AS N FROM G GROUP BY A ORDER BY N DESC, A"),
              (std::vector<std::string>{"a|4", "NULL|2", "b|2", "c|1"}));
    EXPECT_EQ(Run("SELECT COUNT(*) FROM G GROUP BY B ORDER BY B DESC"),
              (std::vector<std::string>{"3", "4", "2"}));
    EXPECT_EQ(Run("SELECT DISTINCT COUNT(*) AS N FROM G GROUP BY A ORDER BY N"),
              (std::vector<std::string>{"1", "2", "4"}));
}

TEST_F(QueryGroup, EqualTextIsOneGroupWhateverItsRecordHeldBefore) {
    MakeG({{1, "a long text", 1, 1, {}}, {2, "x", 1, 2, {}}, {3, "X", 1, 3, {}}});
    auto t = Table("G");
    t->Open();
    ASSERT_TRUE(t->Locate("K", rtl::Variant::FromInteger(1), 0));
    t->Edit();
    t->FieldByName("A")->SetAsString("x");
    t->Post();
    t->Close();
    EXPECT_EQ(Run("SELECT A, COUNT(*), SUM(X) FROM G GROUP BY A"),
              (std::vector<std::string>{"x|2|3", "X|1|3"}));  // the engine's text order
}

TEST_F(QueryGroup, WholeInputAndEmptyInput) {
    MakeG(GRows);
    EXPECT_EQ(Run("SELECT COUNT(*), COUNT(*) FROM G"), (std::vector<std::string>{"9|9"}));
    EXPECT_EQ(Run("SELECT COUNT(*) FROM G WHERE B = 1"), (std::vector<std::string>{"4"}));
    EXPECT_EQ(Run("SELECT COUNT(*), SUM(X), MIN(A), MAX(F) FROM G"),
              (std::vector<std::string>{"9|48|a|4"}));
    // HAVING without GROUP BY: the whole input is one group.
    EXPECT_EQ(Run("SELECT COUNT(*) FROM G HAVING COUNT(*) > 5"), (std::vector<std::string>{"9"}));
    EXPECT_EQ(Run("SELECT COUNT(*) FROM G HAVING SUM(X) > 100"), (std::vector<std::string>{}));
    // No rows: one row without GROUP BY, none with it.
    const std::string none = " FROM G WHERE K > 100";
    EXPECT_EQ(Run("SELECT COUNT(*)" + none), (std::vector<std::string>{"0"}));
    EXPECT_EQ(Run("SELECT COUNT(*), COUNT(X), SUM(X), AVG(X), MIN(X), MAX(DISTINCT F)" + none),
              (std::vector<std::string>{"0|0|NULL|NULL|NULL|NULL"}));
    EXPECT_EQ(Run("SELECT A, COUNT(*)" + none + " GROUP BY A"), (std::vector<std::string>{}));
    // One row: one group.
    EXPECT_EQ(Run("SELECT A, SUM(X) FROM G WHERE K = 2 GROUP BY A"),
              (std::vector<std::string>{"a|10"}));
}

TEST_F(QueryGroup, TopWithOrderByFirstRowAndTies) {
    MakeR(10);  // V = K % 10: K 10 has V 0
    EXPECT_EQ(Column(
                  *[&] {
                      auto q = Query("SELECT TOP 3 K FROM R");
                      q->Open();
                      return q;
                  }(),
                  "K"),
              (std::vector<std::string>{"1", "2", "3"}));
    struct Case {
        std::string top;
        std::vector<std::string> keys;
    };
    // By K descending: 10, 9, ..., 1.
    for (const auto& c :
         std::vector<Case>{{"3", {"10", "9", "8"}},
                           {"3, 4", {"7", "6", "5"}},
                           {"3, 9", {"2", "1"}},
                           {"0", {}},
                           {"20", {"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}}}) {
        SCOPED_TRACE(c.top);
        auto q = Query("SELECT TOP " + c.top + " K FROM R ORDER BY K DESC");
        q->Open();
        EXPECT_EQ(Column(*q, "K"), c.keys);
    }
    // Ties: TOP n keeps exactly n rows, cutting through a run of equal keys.
    MakeG(GRows);
    auto tied = Query("SELECT TOP 3 B, K FROM G WHERE B IS NOT NULL ORDER BY B");
    tied->Open();
    EXPECT_EQ(tied->RecordCount(), 3);
    EXPECT_EQ(Column(*tied, "B"), (std::vector<std::string>{"1", "1", "1"}));
    // Over grouped rows, over a derived table, and with a parameter.
    EXPECT_EQ(Run("SELECT TOP 2, 2 A, COUNT(*) AS N FROM G GROUP BY A ORDER BY N DESC, A"),
              (std::vector<std::string>{"NULL|2", "b|2"}));
    EXPECT_EQ(Run("SELECT TOP 2 K FROM (SELECT K FROM G WHERE X IS NOT NULL) D ORDER BY K DESC"),
              (std::vector<std::string>{"9", "8"}));
    EXPECT_EQ(Run("SELECT TOP 2, 3 K FROM G WHERE B = 1"), (std::vector<std::string>{"4", "5"}));
    // The first row number counts once, also where the input received the limit: over
    // grouped rows and over a derived table, without ORDER BY.
    EXPECT_EQ(Run("SELECT TOP 2, 2 B, COUNT(*) FROM G GROUP BY B"),
              (std::vector<std::string>{"1|4", "2|3"}));
    EXPECT_EQ(Run("SELECT TOP 2, 3 K FROM (SELECT K FROM G WHERE X IS NOT NULL) D"),
              (std::vector<std::string>{"4", "5"}));
    EXPECT_EQ(Run("SELECT TOP 1, 2 K FROM (SELECT TOP 3, 2 K FROM G) D"),
              (std::vector<std::string>{"3"}));
    auto p = Query("SELECT TOP :N K FROM G ORDER BY K");
    p->ParamByName("N")->SetAsInteger(2);
    p->Open();
    EXPECT_EQ(Column(*p, "K"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(QueryGroup, DerivedTables) {
    MakeG(GRows);
    EXPECT_EQ(Run("SELECT * FROM (SELECT K, X FROM G WHERE B = 2) D ORDER BY K"),
              (std::vector<std::string>{"3|NULL", "8|5", "9|4"}));
    EXPECT_EQ(Run("SELECT D.KK * 2 AS T FROM (SELECT K AS KK FROM G) AS D WHERE D.KK < 3"),
              (std::vector<std::string>{"2", "4"}));
    // A select-list alias in WHERE stands for its column, inside a derived table too.
    EXPECT_EQ(Run("SELECT K AS KK FROM G WHERE KK > 7"), (std::vector<std::string>{"8", "9"}));
    EXPECT_EQ(Run("SELECT KK FROM (SELECT K AS KK FROM G WHERE KK < 3) D"),
              (std::vector<std::string>{"1", "2"}));
    // Grouping over a derived table, and a derived table of grouped rows.
    EXPECT_EQ(Run("SELECT B, COUNT(*) FROM (SELECT B, X FROM G WHERE X IS NOT NULL) D GROUP BY B"),
              (std::vector<std::string>{"NULL|1", "1|4", "2|2"}));
    EXPECT_EQ(Run("SELECT N, COUNT(*) FROM (SELECT A, COUNT(*) AS N FROM G GROUP BY A) D "
                  "GROUP BY N"),
              (std::vector<std::string>{"1|1", "2|2", "4|1"}));
    EXPECT_EQ(Run("SELECT MAX(S) FROM (SELECT SUM(X) + 1 AS S FROM G GROUP BY A) D"),
              (std::vector<std::string>{"25"}));
}

TEST_F(QueryGroup, DerivedTableJoinedToABaseTableAndGroupedOrCutByTop) {
    MakeG(GRows);
    MakeR(9);  // K 1..9, V = K % 10
    // Per B, how many rows of G; joined back to R on R.K = B.
    EXPECT_EQ(Run("SELECT R.K, D.N FROM (SELECT B, COUNT(*) AS N FROM G GROUP BY B) D "
                  "JOIN R ON R.K = D.B ORDER BY R.K"),
              (std::vector<std::string>{"1|4", "2|3"}));
    EXPECT_EQ(Run("SELECT D.A, COUNT(*) FROM (SELECT K, A FROM G) D, R WHERE D.K = R.K AND "
                  "R.V > 2 GROUP BY D.A"),
              (std::vector<std::string>{"NULL|2", "a|2", "b|2", "c|1"}));
    EXPECT_EQ(Run("SELECT TOP 2, 2 R.K FROM R JOIN (SELECT K FROM G WHERE X IS NOT NULL) D "
                  "ON D.K = R.K ORDER BY R.K DESC"),
              (std::vector<std::string>{"8", "6"}));
}

TEST_F(QueryGroup, BadInputGivesAClearError) {
    MakeG(GRows);
    struct Case {
        std::string sql;
        int32_t code;
        std::string text;
    };
    const std::vector<Case> cases{
        {"SELECT A, X FROM G GROUP BY A", 10342, "Field name = 'X'"},
        {"SELECT * FROM G GROUP BY A", 10342, "not included in GROUP BY"},
        {"SELECT X, COUNT(*) FROM G", 10342, "Field name = 'X'"},
        {"SELECT K FROM G HAVING K > 1", 10342, "Field name = 'K'"},
        {"SELECT NOPE FROM G GROUP BY A", 10341, "Cannot find field NOPE"},
        {"SELECT A FROM G GROUP BY A HAVING X > 1", 30197, "X' not found"},
        {"SELECT X + 1 AS E FROM G GROUP BY A", 20269, "Name=\"E\""},
        {"SELECT A FROM G GROUP BY NOPE", 20245, "FieldName = 'NOPE'"},
        {"SELECT COUNT(*) AS N FROM G GROUP BY N", 20245, "FieldName = 'N'"},
        {"SELECT A FROM G GROUP A", 30185, "Token 'BY' expected"},
        {"SELECT TOP -1 K FROM G", 30158, "Integer expected, but '-'"},
        {"SELECT TOP X K FROM G", 30158, "Integer expected, but 'X'"},
        {"SELECT TOP 2, Y K FROM G", 30159, "Integer expected, but 'Y'"},
        {"SELECT TOP 1234567890 K FROM G", 30630, "whole number from 0"},
        {"SELECT K FROM (SELECT K FROM G D", 30059, "Missing symbol ')'"},
        {"SELECT K FROM (SELECT K FROM G) D X", 20260, "'X' found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto q = Query(c.sql);
        const auto [code, text] = ErrorOf([&] { q->Open(); });
        EXPECT_EQ(code, c.code) << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    // A parameter count that is negative, a fraction or no number.
    for (auto set : std::vector<std::function<void(db::TParam*)>>{
             [](db::TParam* p) { p->SetAsInteger(-3); },
             [](db::TParam* p) { p->SetAsFloat(1.5); },
             [](db::TParam* p) { p->SetAsString("ten"); },
         }) {
        auto q = Query("SELECT TOP :N K FROM G");
        set(q->ParamByName("N"));
        const auto [code, text] = ErrorOf([&] { q->Open(); });
        EXPECT_EQ(code, 30630) << text;
    }
    EXPECT_EQ(Run("SELECT COUNT(*) FROM G"), (std::vector<std::string>{"9"}));
}

}  // namespace
}  // namespace vex::test

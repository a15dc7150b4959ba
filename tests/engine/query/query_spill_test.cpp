// Queries whose temporary tables and groups spill to files under a tiny statement memory budget
// give the same rows, in the same order, as with the default budget: grouping, DISTINCT,
// ORDER BY, joins and set operations on a database file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/query/query_fixture.h"
#include "engine/storage/temp/temporary_memory.h"

namespace vex::test {
namespace {

// T: K key; G 600 groups; A text of mixed case with NULLs; V small integers with NULLs; F a
// double. D: 40 rows keyed by K, with a NAME, joined to T.V.
constexpr int32_t kRows = 4000;

class QuerySpill : public QueryFileTest {
  protected:
    void SetUp() override {
        QueryFileTest::SetUp();
        auto t = Table("T");
        auto& f = t->AdvFieldDefs();
        f.Add("K", aftInteger, 0, true);
        f.Add("G", aftInteger, 0, false);
        f.Add("A", aftString, 12, false);
        f.Add("V", aftInteger, 0, false);
        f.Add("F", aftDouble, 0, false);
        t->AdvIndexDefs().Add("PK_K", "K", db::ixPrimary | db::ixUnique);
        t->CreateTable();
        t->Open();
        Db->StartTransaction();
        for (int32_t k = 1; k <= kRows; ++k) {
            t->Append();
            t->FieldByName("K")->SetAsInteger(k);
            t->FieldByName("G")->SetAsInteger((k * 7919) % 600);
            if (k % 13 != 0)
                t->FieldByName("A")->SetAsString((k % 3 == 0 ? "A" : "a") + std::to_string(k % 37));
            if (k % 11 != 0) t->FieldByName("V")->SetAsInteger(k % 50);
            t->FieldByName("F")->SetAsFloat((k % 101) * 0.25);
            t->Post();
        }
        Db->Commit(true);
        t->Close();
        auto d = Table("D");
        d->AdvFieldDefs().Add("K", aftInteger, 0, true);
        d->AdvFieldDefs().Add("NAME", aftString, 10, false);
        d->AdvIndexDefs().Add("PK_K", "K", db::ixPrimary | db::ixUnique);
        d->CreateTable();
        d->Open();
        for (int32_t k = 0; k < 40; ++k) {
            d->Append();
            d->FieldByName("K")->SetAsInteger(k);
            d->FieldByName("NAME")->SetAsString("n" + std::to_string(k % 17));
            d->Post();
        }
        d->Close();
    }
    void TearDown() override {
        SetStatementTempMemory(DefaultStatementTempMemory);
        QueryFileTest::TearDown();
    }

    // The current row, its columns joined with "|".
    static std::string RowText(TVexQuery& q) {
        std::string row;
        for (int32_t i = 0; i < q.FieldCount(); ++i) {
            auto* f = q.Fields()[i];
            row += (i ? "|" : "") + (f->IsNull() ? std::string("NULL") : f->AsString());
        }
        return row;
    }

    // Every row as RowText.
    std::vector<std::string> Run(const std::string& sql, int64_t budget) {
        SetStatementTempMemory(budget);
        auto q = Query(sql);
        q->Open();
        std::vector<std::string> rows;
        for (q->First(); !q->Eof(); q->Next()) rows.push_back(RowText(*q));
        return rows;
    }
};

// The rows of Run, sorted: for results whose order the query does not fix.
std::vector<std::string> Sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The columns of T and D as SetUp makes them; nullopt stands for NULL.
std::optional<int32_t> TableV(int32_t k) {
    return k % 11 != 0 ? std::optional<int32_t>(k % 50) : std::nullopt;
}
int32_t TableG(int32_t k) {
    return (k * 7919) % 600;
}
std::string DName(int32_t k) {
    return "n" + std::to_string(k % 17);
}

// The result tables of joins, set operations, grouping and DISTINCT hold exactly the rows
// their inputs give, worked out here from the data: whether the rows stay in memory or go to
// files, whether DISTINCT refuses rows between the ones it keeps, whether TOP stops the copy,
// and when another operator reads a result right after it was filled. Each result also reads
// the same backwards.
TEST_F(QuerySpill, ResultTablesHoldTheRowsTheInputsGive) {
    struct Case {
        std::string sql;
        std::vector<std::string> rows;  // sorted
    };
    std::vector<Case> cases;
    {
        Case join{"SELECT T.K, D.NAME FROM T JOIN D ON T.V = D.K", {}};
        Case left{"SELECT T.K, D.NAME FROM T LEFT JOIN D ON T.V = D.K WHERE T.K <= 500", {}};
        std::set<std::string> distinctV{"NULL"}, unionG, exceptG;
        std::map<int32_t, std::pair<int64_t, int64_t>> groups;  // G -> COUNT(*), SUM(K)
        std::map<int32_t, int64_t> unionAll;                    // G or D.K -> rows
        for (int32_t k = 1; k <= kRows; ++k) {
            const auto v = TableV(k);
            const bool match = v && *v < 40;
            if (match) join.rows.push_back(std::to_string(k) + "|" + DName(*v));
            if (k <= 500)
                left.rows.push_back(std::to_string(k) + "|" + (match ? DName(*v) : "NULL"));
            if (v) distinctV.insert(std::to_string(*v));
            if (k <= 1000) unionG.insert(std::to_string(TableG(k)));
            if (TableG(k) % 10 != 0 || TableG(k) >= 400) exceptG.insert(std::to_string(TableG(k)));
            auto& g = groups[TableG(k)];
            ++g.first;
            g.second += k;
            ++unionAll[TableG(k)];
        }
        for (int32_t k = 0; k < 40; ++k) {
            unionG.insert(std::to_string(k + 1000));
            ++unionAll[k];
        }
        cases.push_back(join);
        cases.push_back(left);
        cases.push_back({"SELECT DISTINCT V FROM T", {distinctV.begin(), distinctV.end()}});
        cases.push_back({"SELECT G FROM T WHERE K <= 1000 UNION SELECT K + 1000 FROM D",
                         {unionG.begin(), unionG.end()}});
        cases.push_back(
            {"SELECT G FROM T EXCEPT SELECT K * 10 FROM D", {exceptG.begin(), exceptG.end()}});
        Case grouped{"SELECT G, COUNT(*), SUM(K) FROM T GROUP BY G", {}};
        for (const auto& [g, cs] : groups)
            grouped.rows.push_back(std::to_string(g) + "|" + std::to_string(cs.first) + "|" +
                                   std::to_string(cs.second));
        cases.push_back(grouped);
        Case nested{"SELECT U.G, COUNT(*) FROM (SELECT G FROM T UNION ALL SELECT K FROM D) U "
                    "GROUP BY U.G",
                    {}};
        for (const auto& [g, n] : unionAll)
            nested.rows.push_back(std::to_string(g) + "|" + std::to_string(n));
        cases.push_back(nested);
    }
    for (Case& c : cases) std::sort(c.rows.begin(), c.rows.end());
    for (const int64_t budget : {DefaultStatementTempMemory, int64_t{0}, int64_t{64 * 1024}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sql + " budget " + std::to_string(budget));
            const auto rows = Run(c.sql, budget);
            EXPECT_EQ(Sorted(rows), c.rows);
            auto q = Query(c.sql);
            q->Open();
            std::vector<std::string> back;
            for (q->Last(); !q->Bof(); q->Prior()) back.push_back(RowText(*q));
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, rows);
            EXPECT_EQ(q->RecordCount(), static_cast<int64_t>(c.rows.size()));
        }
        // TOP stops the copy midway: the rows kept are rows of the join, and as many.
        const auto top = Run("SELECT TOP 7 T.K, D.NAME FROM T JOIN D ON T.V = D.K", budget);
        ASSERT_EQ(top.size(), 7u);
        for (const std::string& row : top)
            EXPECT_TRUE(std::binary_search(cases[0].rows.begin(), cases[0].rows.end(), row)) << row;
    }
}

// The unlinked temporary files this process has open.
int32_t OpenTemporaryFiles() {
    int32_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.find("(deleted)") != std::string::npos) ++n;
    }
    return n;
}

TEST_F(QuerySpill, SpilledRunsGiveTheSameRowsInTheSameOrder) {
    const std::vector<std::string> queries{
        // grouping: many groups, NULL and mixed-case groups, HAVING, expressions, DISTINCT
        // aggregates, several grouping columns, a WHERE on the grouped table
        "SELECT G, COUNT(*), SUM(V), MIN(A), MAX(F), AVG(V) FROM T GROUP BY G",
        "SELECT A, COUNT(DISTINCT V), SUM(F), COUNT(V) FROM T GROUP BY A",
        "SELECT V, A, COUNT(*) AS N FROM T WHERE V > 3 GROUP BY V, A HAVING SUM(F) > 20",
        "SELECT G, COUNT(*) * 2 + MAX(V) AS E FROM T GROUP BY G HAVING MIN(K) < 3000",
        "SELECT V, COUNT(*) AS N FROM T GROUP BY V ORDER BY N DESC, V",
        "SELECT COUNT(*), SUM(V), MIN(A) FROM T",
        "SELECT G, COUNT(*) FROM (SELECT DISTINCT G, V FROM T) X GROUP BY G",
        // DISTINCT and ORDER BY
        "SELECT DISTINCT A, V FROM T",
        "SELECT DISTINCT G FROM T WHERE K > 100 ORDER BY G DESC",
        "SELECT K, A, F FROM T ORDER BY A DESC, F, K",
        "SELECT TOP 25 K, G FROM T ORDER BY G, K DESC",
        // joins
        "SELECT T.G, D.NAME, COUNT(*) AS N, SUM(T.V) AS S FROM T JOIN D ON T.V = D.K "
        "GROUP BY T.G, D.NAME ORDER BY S DESC, T.G",
        "SELECT T.K, D.NAME FROM T LEFT JOIN D ON T.V = D.K ORDER BY T.K",
        "SELECT A.K, B.K FROM T A JOIN T B ON A.G = B.G WHERE A.K < 200 ORDER BY A.K, B.K",
        "SELECT D.NAME, T.K FROM D FULL OUTER JOIN T ON D.K = T.G ORDER BY D.NAME, T.K",
        // set operations
        "SELECT A FROM T UNION SELECT NAME FROM D",
        "SELECT G FROM T INTERSECT SELECT K FROM D",
        "SELECT V FROM T EXCEPT ALL SELECT K FROM D",
        "SELECT G FROM T UNION ALL SELECT K FROM D ORDER BY 1",
    };
    ASSERT_EQ(Run("SELECT COUNT(*) FROM T", DefaultStatementTempMemory),
              std::vector<std::string>{std::to_string(kRows)});
    for (const std::string& sql : queries) {
        const auto whole = Run(sql, DefaultStatementTempMemory);
        ASSERT_FALSE(whole.empty()) << sql;
        EXPECT_EQ(Run(sql, 0), whole) << sql;
        EXPECT_EQ(Run(sql, 64 * 1024), whole) << sql;
    }
}

// With no budget the result of a join and of a grouping lives in temporary files while it is
// open; with the default budget a small result needs none.
TEST_F(QuerySpill, ATinyBudgetPutsTheResultIntoFiles) {
    const std::string sql =
        "SELECT T.G, D.NAME, COUNT(*) AS N FROM T JOIN D ON T.V = D.K GROUP BY T.G, D.NAME";
    const int32_t before = OpenTemporaryFiles();
    SetStatementTempMemory(DefaultStatementTempMemory);
    auto q = Query(sql);
    q->Open();
    EXPECT_EQ(OpenTemporaryFiles(), before);
    const int64_t rows = q->RecordCount();
    q->Close();
    SetStatementTempMemory(0);
    auto spilled = Query(sql);
    spilled->Open();
    EXPECT_GT(OpenTemporaryFiles(), before);
    EXPECT_EQ(spilled->RecordCount(), rows);
    spilled->Close();
    spilled.reset();
    q.reset();
    EXPECT_EQ(OpenTemporaryFiles(), before);
}

}  // namespace
}  // namespace vex::test

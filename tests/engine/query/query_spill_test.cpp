// Queries whose temporary tables and groups spill to files under a tiny statement memory budget
// give the same rows, in the same order, as with the default budget: grouping, DISTINCT,
// ORDER BY, joins and set operations on a database file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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

    // Every row, its columns joined with "|".
    std::vector<std::string> Run(const std::string& sql, int64_t budget) {
        SetStatementTempMemory(budget);
        auto q = Query(sql);
        q->Open();
        std::vector<std::string> rows;
        for (q->First(); !q->Eof(); q->Next()) {
            std::string row;
            for (int32_t i = 0; i < q->FieldCount(); ++i) {
                auto* f = q->Fields()[i];
                row += (i ? "|" : "") + (f->IsNull() ? std::string("NULL") : f->AsString());
            }
            rows.push_back(row);
        }
        return rows;
    }
};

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

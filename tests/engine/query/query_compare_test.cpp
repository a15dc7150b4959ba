// Comparisons in WHERE through the query component on a database file, against columns of
// each kind: a constant of another numeric type finds the rows it equals; a text that is no
// number against a numeric column is a conversion error, not an empty result.
#include <gtest/gtest.h>

#include "engine/foundation/core/errors.h"
#include "engine/query/query_fixture.h"

namespace vex::test {
namespace {

using QueryCompare = QueryFileTest;

TEST_F(QueryCompare, NumericConstantsOfAnotherType) {
    MakeR(8);  // C = K * 1.25, F = K + 0.5, L = 2^40 | K
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"C = 2.5", {"2"}},
        {"C = 5", {"4"}},
        {"C > 8.75", {"8"}},
        {"C <= 2.5", {"1", "2"}},
        {"C <> 2.5 AND K < 4", {"1", "3"}},
        {"2.5 = C", {"2"}},
        {"C = 2.51", {}},
        {"C = K * 1.25 AND K < 3", {"1", "2"}},
        {"F = 3.5", {"3"}},
        {"F = 3", {}},
        {"K = 3.0", {"3"}},
        {"K = 3.5", {}},
        {"L = 1099511627779", {"3"}},
    };
    for (const auto& [where, expected] : cases) {
        SCOPED_TRACE(where);
        auto q = Query("SELECT K FROM R WHERE " + where);
        q->Open();
        EXPECT_EQ(Column(*q, "K"), expected);
    }
}

TEST_F(QueryCompare, TextAgainstANumberColumn) {
    MakeR(12);
    for (const std::string where :
         {"K = 'abc'", "V = 'abc'", "'abc' = V", "C > 'x1'", "F <> 'z'", "L = '1e'"}) {
        SCOPED_TRACE(where);
        auto q = Query("SELECT K FROM R WHERE " + where);
        const auto [code, message] = ErrorOf([&] { q->Open(); });
        EXPECT_EQ(code, err::CannotCastValue.Code) << message;
        EXPECT_FALSE(q->Active());
    }
    // A text that is a number compares as that number, not as a text ('9' > '10').
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"K = '3'", {"3"}},   {"K > '10'", {"11", "12"}},     {"'10' < K", {"11", "12"}},
        {"C = '2.5'", {"2"}}, {"K < 3 AND F > '1.5'", {"2"}},
    };
    for (const auto& [where, expected] : cases) {
        SCOPED_TRACE(where);
        auto q = Query("SELECT K FROM R WHERE " + where);
        q->Open();
        EXPECT_EQ(Column(*q, "K"), expected);
    }
}

}  // namespace
}  // namespace vex::test

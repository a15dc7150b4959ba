// Values that INSERT ... SELECT and UPDATE assign to columns: a text read from a wider column goes
// into columns of its own, a narrower, a fixed-width, a memo and a number type as its text alone,
// and the bytes a column stores after the text's terminator are those the shorter text leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/query_fixture.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/field_defs.h"

namespace vex::test {
namespace {

class QueryAssign : public QueryFileTest {
  protected:
    void Exec(const std::string& sql) {
        auto q = Query(sql);
        q->ExecSQL();
    }
    std::vector<std::string> Values(const std::string& sql, const std::string& field) {
        auto q = Query(sql);
        q->Open();
        return Column(*q, field);
    }
    // The bytes column field of table's row ID = id holds after its text's terminator.
    std::string BytesAfterText(const std::string& table, int32_t id, const std::string& field) {
        auto t = Table(table);
        t->Open();
        std::string tail;
        for (t->First(); !t->Eof(); t->Next()) {
            if (t->FieldByName("ID")->AsInteger() != id) continue;
            const TVexCursor& c = *t->Handle();
            const TVexFieldDef& def = *c.Layout.FFieldDefs->GetDef(t->FieldByName(field)->Index());
            const auto* p =
                reinterpret_cast<const char*>(c.Buffers.FCurrentRecordBuffer) + def.FMemoryOffset;
            const std::string whole(p, static_cast<size_t>(def.FMemoryDataSize));
            tail = whole.substr(whole.find('\0'));
        }
        t->Close();
        return tail;
    }
};

TEST_F(QueryAssign, TextsReadFromAColumnGoInAsTheirTextAlone) {
    Exec("CREATE TABLE S (ID INTEGER PRIMARY KEY, T VARCHAR(40), N VARCHAR(40))");
    Exec(
        "INSERT INTO S VALUES (1, 'a text of thirty-odd characters!!', '12'), "
        "(2, 'short', '-7'), (3, NULL, NULL), (4, 'x', '0')");
    // Row 1's text shrinks in place: its column keeps the longer text's bytes past the new end.
    Exec("UPDATE S SET T = 'tiny' WHERE ID = 1");
    EXPECT_NE(BytesAfterText("S", 1, "T"), std::string(37, '\0'));

    Exec(
        "CREATE TABLE D (ID INTEGER PRIMARY KEY, SAME VARCHAR(40), NARROW VARCHAR(6), "
        "FIXED CHAR(10), M MEMO, NUM INTEGER)");
    Exec("INSERT INTO D SELECT ID, T, T, T, T, N FROM S");
    const std::string all = "SELECT * FROM D ORDER BY ID";
    EXPECT_EQ(Values(all, "SAME"), (std::vector<std::string>{"tiny", "short", "NULL", "x"}));
    EXPECT_EQ(Values(all, "NARROW"), (std::vector<std::string>{"tiny", "short", "NULL", "x"}));
    EXPECT_EQ(Values(all, "M"), (std::vector<std::string>{"tiny", "short", "NULL", "x"}));
    EXPECT_EQ(Values(all, "NUM"), (std::vector<std::string>{"12", "-7", "NULL", "0"}));
    const std::vector<std::string> fixed = Values(all, "FIXED");
    ASSERT_EQ(fixed.size(), 4u);
    EXPECT_EQ(fixed[0].substr(0, 4), "tiny");
    EXPECT_EQ(fixed[2], "NULL");
    // The copy holds the text and its terminator: the rest of its column is as a new row has it.
    EXPECT_EQ(BytesAfterText("D", 1, "SAME"), std::string(37, '\0'));

    // A text longer than the column is refused, and the statement leaves no row.
    Exec("UPDATE S SET T = 'seven c' WHERE ID = 2");
    const auto [error, message] =
        ErrorOf([&] { Exec("INSERT INTO D (ID, NARROW) SELECT ID + 10, T FROM S"); });
    EXPECT_NE(error, 0) << message;
    EXPECT_EQ(Values("SELECT COUNT(*) AS C FROM D", "C"), (std::vector<std::string>{"4"}));

    // UPDATE from another column of the same row, and of the same column.
    Exec("UPDATE D SET SAME = NARROW, NARROW = SAME WHERE ID <= 2");
    Exec("UPDATE D SET SAME = SAME WHERE ID = 4");
    EXPECT_EQ(Values(all, "SAME"), (std::vector<std::string>{"tiny", "short", "NULL", "x"}));
}

}  // namespace
}  // namespace vex::test

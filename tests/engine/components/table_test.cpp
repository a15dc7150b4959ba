// The table component on a database file: opening by name with each kind of index, the index
// chosen by name or by fields, key searches and nearest searches on one and two columns (texts
// that differ in case or accents, NULL keys), ranges, and a detail table following its master.
#include <gtest/gtest.h>

#include "engine/components/errors.h"
#include "engine/components/table_fixture.h"
#include "platform/db/data_link.h"

namespace vex::test {
namespace {

using TableTest = TableFileTest;

rtl::Variant I(int32_t v) {
    return rtl::Variant::FromInteger(v);
}
rtl::Variant S(const std::string& v) {
    return rtl::Variant::FromString(v);
}

std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(TableTest, OpensByNameInTheOrderOfEachIndex) {
    MakePeople(0);
    auto t = Table();
    t->Open();
    for (const auto& [id, name] : std::vector<std::pair<int32_t, std::string>>{
             {3, "bob"}, {1, "Carl"}, {4, "alice"}, {2, "Dora"}})
        AddRow(*t, id, name, id % 2 == 0 ? "Oslo" : "Lima");
    EXPECT_EQ(Ids(*t), (std::vector<int32_t>{3, 1, 4, 2}));  // stored order
    EXPECT_EQ(t->RecordCount(), 4);

    t->SetIndexName("PK_ID");
    EXPECT_EQ(Ids(*t), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(t->IndexFieldCount(), 1);
    t->SetIndexName("BY_NAME");  // without case
    EXPECT_EQ(Names(*t), (std::vector<std::string>{"alice", "bob", "Carl", "Dora"}));
    t->SetIndexName("BY_NAME_DESC");
    EXPECT_EQ(Names(*t), (std::vector<std::string>{"Dora", "Carl", "bob", "alice"}));
    t->SetIndexName("BY_CITY_NAME");  // the locale's order: "bob" before "Carl"
    EXPECT_EQ(Ids(*t), (std::vector<int32_t>{3, 1, 4, 2}));
    EXPECT_EQ(t->IndexFieldCount(), 2);

    // By fields: the index over those columns; IndexName then reads empty, and setting it
    // clears the field list.
    t->SetIndexFieldNames("CITY;NAME");
    EXPECT_EQ(t->IndexName(), "");
    EXPECT_EQ(t->IndexFieldNames(), "CITY;NAME");
    EXPECT_EQ(Ids(*t), (std::vector<int32_t>{3, 1, 4, 2}));
    t->SetIndexName("PK_ID");
    EXPECT_EQ(t->IndexFieldNames(), "");
    EXPECT_EQ(Ids(*t), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_NE(MessageOf([&] { t->SetIndexFieldNames("DATA"); }).find("No index for fields"),
              std::string::npos);
    t->Close();

    // A closed table reads its definitions back on a cursor of its own.
    auto closed = Table();
    closed->IndexDefs().Update();
    ASSERT_EQ(closed->IndexDefs().Count(), 4);
    EXPECT_EQ(closed->IndexDefs()[0]->Name(), "PK_ID");
    EXPECT_EQ(closed->IndexDefs()[0]->Options() & db::ixPrimary, db::ixPrimary);
    EXPECT_EQ(closed->IndexDefs()[2]->Fields(), "CITY;NAME");
    closed->FieldDefs().Update();
    ASSERT_EQ(closed->FieldDefs().Count(), 4);
    EXPECT_TRUE(closed->FieldDefs()[0]->Required());
    EXPECT_EQ(closed->RestructureFieldDefs().Count(), 4);
    EXPECT_FALSE(closed->Active());
    EXPECT_EQ(Db->RefCount(), 0);

    // Opening an index the table does not have, or a table it does not have.
    auto wrong = Table();
    wrong->SetIndexName("NO_SUCH");
    EXPECT_THROW(wrong->Open(), EVexException);
    EXPECT_FALSE(wrong->Active());
    auto missing = Table("NOPE");
    EXPECT_THROW(missing->Open(), std::exception);
    auto blank = Table("  ");
    EXPECT_NE(MessageOf([&] { blank->Open(); }).find("Missing TableName property"),
              std::string::npos);
}

TEST_F(TableTest, KeySearchesOnOneAndTwoColumns) {
    MakePeople(0);
    auto t = Table();
    t->Open();
    // Names that differ only in case or accents, and a row without a name.
    const std::vector<std::tuple<int32_t, std::string, std::string>> rows{
        {1, "Ana", "Lima"}, {2, "ana", "Oslo"}, {3, "Ána", "Oslo"}, {4, "Bea", "Lima"},
        {5, "", "Oslo"},    {6, "Eva", "Kyiv"}, {7, "Ana", "Oslo"}};
    for (const auto& [id, name, city] : rows) AddRow(*t, id, name, city);

    EXPECT_NE(MessageOf([&] { t->FindKey({I(1)}); }).find("No index currently active"),
              std::string::npos);

    t->SetIndexName("PK_ID");
    EXPECT_TRUE(t->FindKey({I(4)}));
    EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Bea");
    // Not found: the position stays.
    EXPECT_FALSE(t->FindKey({I(40)}));
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 4);
    t->FindNearest({I(5)});
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 5);
    // Exclusive nearest: strictly greater; nothing greater goes to the last row.
    t->SetKey();
    t->FieldByName("ID")->SetAsInteger(5);
    t->SetKeyExclusive(true);
    EXPECT_TRUE(t->KeyExclusive());
    t->Post();
    t->GotoNearest();
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 6);
    t->SetKey();
    t->FieldByName("ID")->SetAsInteger(7);
    t->SetKeyExclusive(true);
    t->Post();
    t->GotoNearest();
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 7);
    EXPECT_TRUE(t->Eof() || t->FieldByName("ID")->AsInteger() == 7);

    // The case-insensitive index finds either case; the accent still counts.
    t->SetIndexName("BY_NAME");
    EXPECT_TRUE(t->FindKey({S("ANA")}));
    const int32_t first = t->FieldByName("ID")->AsInteger();
    EXPECT_TRUE(first == 1 || first == 2 || first == 7) << first;
    EXPECT_TRUE(t->FindKey({S("ána")}));
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3);
    EXPECT_FALSE(t->FindKey({S("anna")}));
    // The two-column index, by one column (FieldCount 1) and by both.
    t->SetIndexName("BY_CITY_NAME");
    EXPECT_TRUE(t->FindKey({S("Oslo")}));
    EXPECT_EQ(t->FieldByName("CITY")->AsString(), "Oslo");
    EXPECT_TRUE(t->FindKey({S("Oslo"), S("ana")}));
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);
    EXPECT_TRUE(t->FindKey({S("Oslo"), S("Ana")}));
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 7);  // case counts in this index
    EXPECT_FALSE(t->FindKey({S("Lima"), S("Eva")}));
    t->FindNearest({S("Lima"), S("Bz")});
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 5);  // Oslo's first: the NULL name
    // A NULL key finds the row without a name.
    EXPECT_TRUE(t->FindKey({S("Oslo"), rtl::Variant::Null()}));
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 5);

    // Key state: only index fields, KeyFieldCount in the header, Cancel restores the key.
    t->SetKey();
    EXPECT_EQ(t->State(), db::dsSetKey);
    EXPECT_THROW(t->FieldByName("ID")->SetAsInteger(1), EVexException);
    t->FieldByName("CITY")->SetAsString("Kyiv");
    t->SetKeyFieldCount(1);
    EXPECT_EQ(t->KeyFieldCount(), 1);
    t->Post();
    EXPECT_TRUE(t->GotoKey());
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 6);
    t->EditKey();
    t->FieldByName("CITY")->SetAsString("Lima");
    t->Cancel();
    EXPECT_TRUE(t->GotoKey());
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 6);
    EXPECT_NE(MessageOf([&] { t->KeyFieldCount(); }).find("not in edit or insert mode"),
              std::string::npos);
    t->Close();
    EXPECT_EQ(MessageOf([&] { t->GotoKey(); }), "Nil pointer occured - Native error: 10290");
}

TEST_F(TableTest, RangesRestrictAndCancel) {
    MakePeople(60);
    auto t = Table();
    t->SetIndexName("PK_ID");
    t->Open();
    t->SetRange({I(10)}, {I(20)});
    EXPECT_EQ(t->RecordCount(), 11);
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 10);
    // The same range again does not move the record.
    t->Next();
    t->Next();
    t->ApplyRange();
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 12);
    EXPECT_FALSE(t->FindKey({I(30)}));
    // Exclusive ends.
    t->SetRangeStart();
    t->FieldByName("ID")->SetAsInteger(10);
    t->SetKeyExclusive(true);
    t->Post();
    t->SetRangeEnd();
    t->FieldByName("ID")->SetAsInteger(20);
    t->SetKeyExclusive(true);
    t->Post();
    t->ApplyRange();
    EXPECT_EQ(t->RecordCount(), 9);
    EXPECT_EQ(Ids(*t).front(), 11);
    t->CancelRange();
    EXPECT_EQ(t->RecordCount(), 60);
    // A range over the leading column of a two-column index.
    t->SetIndexFieldNames("CITY;NAME");
    t->SetRange({S("Lima")}, {S("Lima")});
    EXPECT_EQ(t->RecordCount(), 20);
    for (t->First(); !t->Eof(); t->Next()) ASSERT_EQ(t->FieldByName("CITY")->AsString(), "Lima");
    // Changing the index drops the range.
    t->SetIndexName("PK_ID");
    EXPECT_EQ(t->RecordCount(), 60);
}

TEST_F(TableTest, DetailFollowsItsMaster) {
    auto master = Table("M");
    master->AdvFieldDefs().Add("ID", aftInteger, 0, true);
    master->AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
    master->CreateTable();
    auto detail = Table("D");
    detail->AdvFieldDefs().Add("MID", aftInteger, 0, false);
    detail->AdvFieldDefs().Add("N", aftInteger, 0, false);
    detail->AdvFieldDefs().Add("NOTE", aftMemo, 0, false);
    detail->AdvFieldDefs().Defs(2)->FDefaultValue.SetData("abc", 3, bftClob, true);
    detail->AdvIndexDefs().Add("BY_MID", "MID;N", 0);
    detail->CreateTable();
    master->SetIndexName("PK");
    master->Open();
    detail->Open();
    for (int32_t m = 1; m <= 3; ++m) {
        master->Append();
        master->FieldByName("ID")->SetAsInteger(m);
        master->Post();
        for (int32_t n = 1; n <= m + 1; ++n) {
            detail->Append();
            detail->FieldByName("MID")->SetAsInteger(m);
            detail->FieldByName("N")->SetAsInteger(n);
            detail->Post();
        }
    }
    detail->Close();

    db::TDataSource source(master.get());
    detail->SetIndexName("BY_MID");
    detail->SetMasterSource(&source);
    detail->SetMasterFields("ID");
    EXPECT_EQ(MessageOf([&] { master->Close(); }), "");
    master->Open();
    detail->Open();
    master->First();
    EXPECT_EQ(detail->RecordCount(), 2);
    master->Next();
    EXPECT_EQ(detail->RecordCount(), 3);
    for (detail->First(); !detail->Eof(); detail->Next())
        EXPECT_EQ(detail->FieldByName("MID")->AsInteger(), 2);
    EXPECT_TRUE(detail->FindKey({I(2), I(3)}));
    // A new detail row takes the master's key before OnNewRecord, and the memo its default.
    int32_t seen = -1;
    detail->OnNewRecord = [&](db::TDataSet& d) { seen = d.FieldByName("MID")->AsInteger(); };
    detail->Append();
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(detail->FieldByName("NOTE")->AsString(), "abc");
    detail->FieldByName("N")->SetAsInteger(9);
    detail->Post();
    EXPECT_EQ(detail->RecordCount(), 4);
    master->Last();
    EXPECT_EQ(detail->RecordCount(), 4);
    // Without a master the range goes.
    detail->SetMasterSource(nullptr);
    EXPECT_EQ(detail->RecordCount(), 10);
    // A master cannot be its own detail.
    db::TDataSource own(detail.get());
    EXPECT_NE(MessageOf([&] { detail->SetMasterSource(&own); }).find("Circular datalinks"),
              std::string::npos);
}

}  // namespace
}  // namespace vex::test

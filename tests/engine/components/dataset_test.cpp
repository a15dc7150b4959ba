// The dataset component on every kind of store: navigation both ways with and without an index,
// record numbers and counts, bookmarks, editing with the engine's result codes, BLOBs through
// the stream, filters by text and by handler, Locate and Lookup, calculated and lookup fields,
// and misuse that leaves the row as it was.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/components/dataset_fixture.h"
#include "engine/components/engine_error.h"
#include "engine/components/errors.h"
#include "engine/components/keys_expression.h"
#include "engine/components/table.h"
#include "fixtures/vex_test.h"
#include "platform/db/field.h"

namespace vex::test {
namespace {

std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

using DataSetTest = StoreTest;

TEST_P(DataSetTest, NavigationBothWaysWithAndWithoutAnIndex) {
    auto d = Open();
    EXPECT_TRUE(d->IsEmpty());
    EXPECT_TRUE(d->Eof() && d->Bof());
    EXPECT_EQ(d->RecordCount(), 0);
    // Stored order is the order of insertion; the index orders by ID.
    for (int32_t id : {5, 3, 9, 1, 7}) {
        d->Append();
        d->FieldByName("ID")->SetAsInteger(id);
        d->FieldByName("NAME")->SetAsString("n" + std::to_string(id));
        d->Post();
    }
    EXPECT_EQ(d->RecordCount(), 5);
    EXPECT_EQ(Ids(*d), (std::vector<int32_t>{5, 3, 9, 1, 7}));
    EXPECT_EQ(Ids(*d, true), (std::vector<int32_t>{7, 1, 9, 3, 5}));
    auto byId = Open("BY_ID");
    EXPECT_EQ(Ids(*byId), (std::vector<int32_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(Ids(*byId, true), (std::vector<int32_t>{9, 7, 5, 3, 1}));
    byId->First();
    EXPECT_EQ(byId->RecNo(), 1);
    EXPECT_EQ(byId->MoveBy(3), 3);
    EXPECT_EQ(byId->FieldByName("ID")->AsInteger(), 7);
    EXPECT_EQ(byId->RecNo(), 4);
    EXPECT_EQ(byId->MoveBy(10), 1);
    EXPECT_TRUE(byId->Eof());
    byId->SetRecNo(2);
    EXPECT_EQ(byId->FieldByName("ID")->AsInteger(), 3);
    EXPECT_EQ(std::abs(byId->MoveBy(-5)), 1);
    EXPECT_TRUE(byId->Bof());
    byId->Insert();
    EXPECT_EQ(byId->RecNo(), -1);
    byId->Cancel();
}

TEST_P(DataSetTest, EditPostCancelDelete) {
    auto d = Open("BY_ID");
    Fill(*d, 1, 3);
    if (GetParam() == Store::Temp) {
        // Rows of temporary tables are written once: edits and deletes are refused by the engine
        // with its result codes, and the row stays as it was.
        d->First();
        try {
            d->Edit();
            ADD_FAILURE() << "edit accepted";
        } catch (const EVexEngineError& e) {
            EXPECT_EQ(e.FErrorCode, -9);
            EXPECT_STREQ(e.what(),
                         "Vexor Engine Error # -9 Cannot update record in temporary mode");
        }
        EXPECT_EQ(d->State(), db::dsBrowse);
        try {
            d->Delete();
            ADD_FAILURE() << "delete accepted";
        } catch (const EVexEngineError& e) {
            EXPECT_EQ(e.FErrorCode, -10);
        }
        EXPECT_EQ(Ids(*d), (std::vector<int32_t>{1, 2, 3}));
        return;
    }
    d->First();
    d->Next();
    d->Edit();
    d->FieldByName("NAME")->SetAsString("changed");
    d->Post();
    d->Edit();
    d->FieldByName("NAME")->SetAsString("dropped");
    d->Cancel();
    EXPECT_EQ(d->FieldByName("NAME")->AsString(), "changed");
    d->Insert();
    d->FieldByName("ID")->SetAsInteger(10);
    d->FieldByName("NAME")->SetAsString("ten");
    d->Cancel();
    EXPECT_EQ(d->RecordCount(), 3);
    d->Last();
    d->Delete();
    EXPECT_EQ(Ids(*d), (std::vector<int32_t>{1, 2}));
    auto again = Open();
    EXPECT_EQ(Ids(*again), (std::vector<int32_t>{1, 2}));
    again->First();
    again->Next();
    EXPECT_EQ(again->FieldByName("NAME")->AsString(), "changed");

    // Misuse: clear errors, the row as it was.
    EXPECT_EQ(MessageOf([&] { d->Post(); }), "Dataset not in edit or insert mode");
    EXPECT_NE(MessageOf([&] { d->FieldByName("NOPE"); }).find("Field 'NOPE' not found"),
              std::string::npos);
    EXPECT_EQ(ErrorOf([&] { d->FieldByName("NAME")->SetAsString("x"); }),
              err::SetFieldDataNotEditing.Code);
    d->First();
    d->Edit();
    EXPECT_ANY_THROW(d->FieldByName("ID")->SetAsString("not a number"));
    d->Cancel();
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 1);
    // A duplicate key is refused by the engine with a result code, and the edit stays pending.
    d->Append();
    d->FieldByName("ID")->SetAsInteger(1);
    d->FieldByName("NAME")->SetAsString("dup");
    EXPECT_ANY_THROW(d->Post());
    EXPECT_EQ(d->State(), db::dsInsert);
    d->Cancel();
    // The same row inserted between two others: cancelled, the cursor is on a row again.
    d->First();
    d->Next();
    d->Insert();
    d->FieldByName("ID")->SetAsInteger(1);
    d->FieldByName("NAME")->SetAsString("dup");
    EXPECT_ANY_THROW(d->Post());
    d->Cancel();
    EXPECT_EQ(d->State(), db::dsBrowse);
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 2);
    d->Prior();
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 1);
    // NAME is required.
    d->Append();
    d->FieldByName("ID")->SetAsInteger(50);
    EXPECT_ANY_THROW(d->Post());
    d->Cancel();
    EXPECT_EQ(Ids(*d), (std::vector<int32_t>{1, 2}));
}

TEST_P(DataSetTest, BookmarksSurviveEditsByAnotherDataSet) {
    if (GetParam() == Store::Temp) GTEST_SKIP() << "rows of temporary tables are not edited";
    auto d = Open("BY_ID");
    Fill(*d, 1, 5);
    d->First();
    d->MoveBy(2);
    const db::TBookmark mark = d->GetBookmark();
    ASSERT_EQ(mark.size(), 7u);
    EXPECT_TRUE(d->BookmarkValid(mark));
    auto other = Open();
    other->First();
    other->Edit();
    other->FieldByName("NAME")->SetAsString("edited elsewhere");
    other->Post();
    other->Last();
    other->Delete();
    d->Refresh();
    d->First();
    d->GotoBookmark(mark);
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 3);
    d->First();
    const db::TBookmark first = d->GetBookmark();
    EXPECT_LT(d->CompareBookmarks(first, mark), 0);
    EXPECT_GT(d->CompareBookmarks(mark, first), 0);
    EXPECT_EQ(d->CompareBookmarks({}, {}), 0);
    EXPECT_EQ(d->CompareBookmarks({}, mark), 1);
    EXPECT_EQ(d->CompareBookmarks(mark, {}), -1);
}

TEST_P(DataSetTest, BlobsThroughTheStream) {
    auto d = Open("BY_ID");
    const std::vector<uint8_t> big = RandomBytes(3 * 1024 * 1024 + 17, 7);
    const std::vector<std::vector<uint8_t>> values = {{}, {1, 2, 3, 0, 5}, big};
    for (size_t i = 0; i < values.size(); ++i) {
        d->Append();
        d->FieldByName("ID")->SetAsInteger(static_cast<int32_t>(i));
        d->FieldByName("NAME")->SetAsString("blob");
        auto* blob = static_cast<db::TBlobField*>(d->FieldByName("DATA"));
        blob->SetBlobData(values[i].data(), values[i].size());
        d->Post();
    }
    auto reader = Open("BY_ID");
    reader->First();
    for (size_t i = 0; i < values.size(); ++i, reader->Next()) {
        const std::string bytes = reader->FieldByName("DATA")->AsBytes();
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), values[i]) << i;
    }
    if (GetParam() == Store::Temp) return;  // rows of temporary tables are not edited
    // Replace the big one with a few bytes, through a stream opened for writing.
    reader->Last();
    reader->Edit();
    {
        std::unique_ptr<db::TStream> s =
            reader->CreateBlobStream(reader->FieldByName("DATA"), db::bmWrite);
        s->WriteBuffer("abc", 3);
    }
    reader->Post();
    EXPECT_EQ(reader->FieldByName("DATA")->AsBytes(), "abc");
    // Writing outside edit is refused.
    EXPECT_EQ(ErrorOf([&] { reader->CreateBlobStream(reader->FieldByName("DATA"), db::bmWrite); }),
              err::BlobStreamNotEditing.Code);
}

TEST_P(DataSetTest, FiltersByTextAndByHandler) {
    TKeysExpressionServices expressions;
    auto d = Open("BY_ID");
    Fill(*d, 1, 10);
    d->SetFilter("ID > 3 AND ID <= 8");
    d->SetFiltered(true);
    EXPECT_EQ(Ids(*d), (std::vector<int32_t>{4, 5, 6, 7, 8}));
    EXPECT_EQ(d->RecordCount(), 5);
    d->Last();
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 8);
    EXPECT_EQ(d->RecNo(), 5);
    d->SetRecNo(2);
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 5);
    d->SetFilter("NAME = 'NAME7'");
    EXPECT_TRUE(Ids(*d).empty());
    d->SetFilterOptions(db::foCaseInsensitive);
    EXPECT_EQ(Ids(*d), (std::vector<int32_t>{7}));
    EXPECT_ANY_THROW(d->SetFilter("ID ~ 3"));
    EXPECT_EQ(Ids(*d), (std::vector<int32_t>{7}));  // the old filter stays
    d->SetFilter("");
    // A handler that sets nothing accepts every record: Accept starts True.
    d->SetOnFilterRecord([](db::TDataSet&, bool&) {});
    EXPECT_EQ(Ids(*d).size(), 10u);
    d->SetOnFilterRecord([](db::TDataSet& ds, bool& accept) {
        accept = ds.FieldByName("ID")->AsInteger() % 3 == 0;
    });
    EXPECT_EQ(Ids(*d), (std::vector<int32_t>{3, 6, 9}));
    d->SetFiltered(false);
    EXPECT_EQ(Ids(*d).size(), 10u);
    // FindFirst/FindNext use the filters without filtering the dataset.
    d->SetOnFilterRecord(nullptr);
    d->SetFilter("ID >= 8");
    EXPECT_TRUE(d->FindFirst());
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 8);
    EXPECT_TRUE(d->FindNext());
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 9);
    EXPECT_EQ(d->RecordCount(), 10);
}

TEST_P(DataSetTest, LocateAndLookup) {
    TKeysExpressionServices expressions;
    auto d = Open("BY_ID");
    Fill(*d, 1, 6);
    d->First();
    EXPECT_TRUE(d->Locate("ID", rtl::Variant::FromInteger(4), 0));
    EXPECT_EQ(d->FieldByName("NAME")->AsString(), "name4");
    EXPECT_FALSE(d->Locate("NAME", rtl::Variant::FromString("NAME5"), 0));
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 4);  // not moved
    EXPECT_TRUE(d->Locate("NAME", rtl::Variant::FromString("NAME5"), db::loCaseInsensitive));
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 5);
    EXPECT_TRUE(d->Locate("NAME", rtl::Variant::FromString("name"), db::loPartialKey));
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 1);
    rtl::Variant keys = rtl::Variant::CreateArray(0, 1);
    keys.SetItem(0, rtl::Variant::FromInteger(3));
    keys.SetItem(1, rtl::Variant::FromString("Name3"));
    EXPECT_TRUE(d->Locate("ID;NAME", keys, db::loCaseInsensitive));
    EXPECT_EQ(d->RecNo(), 3);
    keys.SetItem(1, rtl::Variant::FromString("name4"));
    EXPECT_FALSE(d->Locate("ID;NAME", keys, 0));

    d->First();
    EXPECT_EQ(d->Lookup("ID", rtl::Variant::FromInteger(6), "NAME").StringValue(), "name6");
    EXPECT_TRUE(d->Lookup("ID", rtl::Variant::FromInteger(60), "NAME").IsNull());
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 1);  // Lookup leaves the record where it was
}

TEST_P(DataSetTest, CalculatedAndLookupFields) {
    TKeysExpressionServices expressions;
    {
        auto d = Open("BY_ID");
        Fill(*d, 1, 3);
    }
    TTestDataSet names(DatabaseName, Table, "BY_ID");
    names.Open();
    TTestDataSet d(DatabaseName, Table, "BY_ID");
    d.AddField<db::TIntegerField>("ID");
    d.AddField<db::TStringField>("NAME", db::fkData, 40);
    auto* twice = d.AddField<db::TIntegerField>("TWICE", db::fkCalculated);
    auto* wide = d.AddField<db::TWideStringField>("WIDE", db::fkCalculated, 3);
    auto* next = d.AddField<db::TStringField>("NEXT_NAME", db::fkLookup, 40);
    next->SetLookupDataSet(&names);
    next->SetKeyFields("ID");
    next->SetLookupKeyFields("ID");
    next->SetLookupResultField("NAME");
    d.OnCalcFields = [&](db::TDataSet& ds) {
        const int32_t id = ds.FieldByName("ID")->AsInteger();
        twice->SetAsInteger(id * 2);
        // Four UTF-16 units into a field of three: cut before the surrogate pair.
        wide->SetAsWideString(u"ab\U0001F600");
    };
    d.Open();
    d.First();
    EXPECT_EQ(twice->AsInteger(), 2);
    EXPECT_EQ(next->AsString(), "name1");
    EXPECT_EQ(wide->AsWideString(), u"ab");
    d.Next();
    EXPECT_EQ(twice->AsInteger(), 4);
    EXPECT_EQ(next->AsString(), "name2");
    // A key the lookup table does not hold gives NULL.
    names.SetFilter("ID <> 3");
    names.SetFiltered(true);
    d.Next();
    EXPECT_EQ(twice->AsInteger(), 6);
    EXPECT_TRUE(next->IsNull());
}

// The engine's result code that f raises; 0 for none.
int32_t EngineCodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EVexEngineError& e) {
        return e.FErrorCode;
    }
    return 0;
}

bool Find(TVexDataSet& d, int32_t id) {
    for (d.First(); !d.Eof(); d.Next())
        if (d.FieldByName("ID")->AsInteger() == id) return true;
    return false;
}

std::string NameOf(TVexDataSet& d, int32_t id) {
    return Find(d, id) ? d.FieldByName("NAME")->AsString() : "<none>";
}

// The SQL engine's way of changing rows: gathered as bookmarks first, then each reached by its
// bookmark and changed with no re-read after the change and no search for the deleted row's
// neighbours. Between two rows the dataset holds none; the next bookmark, before or after the
// changed row, reads its row again; a row another dataset changed or deleted meanwhile is still
// refused; the plain Delete still moves on to a row.
TEST_P(DataSetTest, ChangesAtBookmarksLeaveNoRowAndTheNextBookmarkReadsOne) {
    auto d = Open();
    Fill(*d, 1, 8);
    std::vector<db::TBookmark> marks;
    for (d->First(); !d->Eof(); d->Next()) marks.push_back(d->GetBookmark());
    ASSERT_EQ(marks.size(), 8u);
    if (GetParam() == Store::Temp) {
        d->GotoBookmark(marks[0]);
        EXPECT_EQ(EngineCodeOf([&] { d->DeleteAtBookmark(); }), ceDeleteTemporary);
        EXPECT_EQ(Ids(*d).size(), 8u);
        return;
    }
    struct TStep {
        size_t Mark;
        bool Delete;
    };
    // The row after a deleted one, the first, the last, the one before a deleted last.
    const TStep steps[] = {{1, true},  {2, false}, {0, true}, {7, true},
                           {6, false}, {4, true},  {3, false}};
    for (const TStep& step : steps) {
        d->GotoBookmark(marks[step.Mark]);
        const auto id = static_cast<int32_t>(step.Mark) + 1;
        ASSERT_EQ(d->FieldByName("ID")->AsInteger(), id);
        if (step.Delete) {
            d->DeleteAtBookmark();
        } else {
            d->Edit();
            d->FieldByName("NAME")->SetAsString("changed" + std::to_string(id));
            d->PostAtBookmark();
        }
        EXPECT_TRUE(d->IsEmpty()) << id;
        EXPECT_EQ(d->State(), db::dsBrowse) << id;
        EXPECT_FALSE(d->Handle()->Table.FChangesByBookmark);
    }
    EXPECT_EQ(d->RecordCount(), 4);
    EXPECT_EQ(Ids(*d), (std::vector<int32_t>{3, 4, 6, 7}));
    auto byId = Open("BY_ID");
    EXPECT_EQ(Ids(*byId, true), (std::vector<int32_t>{7, 6, 4, 3}));
    EXPECT_EQ(NameOf(*byId, 3), "changed3");
    EXPECT_EQ(NameOf(*byId, 4), "changed4");
    EXPECT_EQ(NameOf(*byId, 6), "name6");
    EXPECT_EQ(NameOf(*byId, 7), "changed7");

    // Refused as before: a row another dataset deleted, or changed, since it was read.
    auto other = Open("BY_ID");
    d->GotoBookmark(marks[5]);
    ASSERT_TRUE(Find(*other, 6));
    other->Delete();
    EXPECT_EQ(EngineCodeOf([&] { d->DeleteAtBookmark(); }), ceDeletedOnDelete);
    d->GotoBookmark(marks[3]);
    ASSERT_TRUE(Find(*other, 4));
    other->Edit();
    other->FieldByName("NAME")->SetAsString("elsewhere");
    other->Post();
    EXPECT_EQ(EngineCodeOf([&] { d->DeleteAtBookmark(); }), ceChangedOnDelete);
    EXPECT_FALSE(d->Handle()->Table.FChangesByBookmark);
    if (GetParam() != Store::MultiUserDisk) {
        // Multi-user, the edit's record lock keeps the other dataset off the row.
        d->GotoBookmark(marks[2]);
        d->Edit();
        ASSERT_TRUE(Find(*other, 3));
        other->Delete();
        d->FieldByName("NAME")->SetAsString("lost");
        EXPECT_EQ(EngineCodeOf([&] { d->PostAtBookmark(); }), ceDeletedOnUpdate);
        EXPECT_EQ(d->State(), db::dsEdit);
        d->Cancel();
    }
    const std::vector<int32_t> left = GetParam() == Store::MultiUserDisk
                                          ? std::vector<int32_t>{3, 4, 7}
                                          : std::vector<int32_t>{4, 7};
    EXPECT_EQ(Ids(*d), left);
    EXPECT_EQ(NameOf(*d, 4), "elsewhere");

    // The plain Delete still shows a row after it.
    d->First();
    d->Delete();
    EXPECT_FALSE(d->IsEmpty());
    EXPECT_EQ(d->RecordCount(), static_cast<int64_t>(left.size()) - 1);
}

// Single-user, a row read by one session and changed or deleted by another session of the
// process before the first session's change at its bookmark is still refused; within the first
// session's batch, which holds the right to change, its rows change as asked.
TEST_P(DataSetTest, ChangesAtBookmarksSeeAnotherSessionsChange) {
    if (GetParam() != Store::Disk) GTEST_SKIP() << "one single-user database file";
    {
        auto d = Open();
        Fill(*d, 1, 4);
    }
    TVexSession second;
    second.SetSessionName("DmlSecond");
    TVexDatabase db2;
    db2.SetDatabaseName(DatabaseName + "B");
    db2.SetSessionName("DmlSecond");
    db2.SetDatabaseFileName(Name);
    db2.Open();
    TTestDataSet other(DatabaseName + "B", Table);
    other.SetSessionName("DmlSecond");
    other.Open();

    auto d = Open();
    std::vector<db::TBookmark> marks;
    for (d->First(); !d->Eof(); d->Next()) marks.push_back(d->GetBookmark());
    ASSERT_EQ(marks.size(), 4u);
    d->GotoBookmark(marks[0]);
    d->Edit();
    d->FieldByName("NAME")->SetAsString("mine");
    d->PostAtBookmark();
    d->GotoBookmark(marks[1]);
    ASSERT_TRUE(Find(other, 2));
    other.Edit();
    other.FieldByName("NAME")->SetAsString("theirs");
    other.Post();
    EXPECT_EQ(EngineCodeOf([&] { d->DeleteAtBookmark(); }), ceChangedOnDelete);
    d->GotoBookmark(marks[1]);
    d->Edit();
    ASSERT_TRUE(Find(other, 2));
    other.Delete();
    d->FieldByName("NAME")->SetAsString("lost");
    EXPECT_EQ(EngineCodeOf([&] { d->PostAtBookmark(); }), ceDeletedOnUpdate);
    d->Cancel();

    d->Handle()->BeginBatchUpdate();
    d->GotoBookmark(marks[2]);
    d->Edit();
    d->FieldByName("NAME")->SetAsString("mine");
    d->PostAtBookmark();
    d->GotoBookmark(marks[3]);
    d->DeleteAtBookmark();
    d->Handle()->EndBatchUpdate();
    EXPECT_EQ(Ids(other), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(NameOf(other, 1), "mine");
    EXPECT_EQ(NameOf(other, 3), "mine");
    other.Close();
    db2.Close();
}

// A row fill gives the rows one Post each would, keeps the framework's test of a required field
// and the engine's refusals, and leaves the dataset on the last row.
TEST_P(DataSetTest, RowFillPostsAsPostDoes) {
    auto d = Open();
    for (int32_t id : {4, 2, 8}) {
        d->InsertRowFill();
        d->FieldByName("ID")->SetAsInteger(id);
        d->FieldByName("NAME")->SetAsString("fill" + std::to_string(id));
        d->PostRowFill();
    }
    d->EndRowFill();
    EXPECT_EQ(d->State(), db::dsBrowse);
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 8);
    EXPECT_EQ(Ids(*d), (std::vector<int32_t>{4, 2, 8}));
    EXPECT_EQ(NameOf(*d, 2), "fill2");

    // A field that must have a value, set before the fill starts: refused by its name.
    d->FieldByName("ID")->SetRequired(true);
    d->InsertRowFill();
    d->FieldByName("NAME")->SetAsString("no id");
    EXPECT_EQ(MessageOf([&] { d->PostRowFill(); }), "Field 'ID' must have a value");
    d->Cancel();
    d->FieldByName("ID")->SetRequired(false);
    d->FieldByName("NAME")->SetRequired(false);
    // With no required field the engine still refuses what it refuses (temporary tables keep
    // no constraints): a NULL name, then a key the unique index has.
    d->InsertRowFill();
    d->FieldByName("ID")->SetAsInteger(9);
    if (GetParam() != Store::Temp) {
        EXPECT_NE(MessageOf([&] { d->PostRowFill(); }), "");
        d->Cancel();
        d->InsertRowFill();
        d->FieldByName("ID")->SetAsInteger(2);
        d->FieldByName("NAME")->SetAsString("twice");
        EXPECT_NE(EngineCodeOf([&] { d->PostRowFill(); }), 0);
        d->Cancel();
    } else {
        d->PostRowFill();
        d->EndRowFill();
    }
    EXPECT_EQ(d->RecordCount(), GetParam() == Store::Temp ? 4 : 3);
}

// The right to change a single-user file is the file's: while another session of the process
// holds it, a fill of a table of "TEMP" (a statement's result) goes on, and the file's own
// tables still wait for it.
TEST_P(DataSetTest, RowFillOfATemporaryTableTakesNoFilesRightToChange) {
    if (GetParam() != Store::Disk) GTEST_SKIP() << "one single-user database file";
    TVexSession second;
    second.SetSessionName("FillSecond");
    TVexDatabase db2;
    db2.SetDatabaseName(DatabaseName + "B");
    db2.SetSessionName("FillSecond");
    db2.SetDatabaseFileName(Name);
    db2.Open();
    db2.StartTransaction();
    TTestDataSet other(DatabaseName + "B", Table);
    other.SetSessionName("FillSecond");
    other.Open();
    Fill(other, 1, 1);

    TVexTable temp;
    temp.SetTemporary(true);
    temp.SetTableName("FILL_RESULT");
    temp.AdvFieldDefs().Add("ID", aftInteger, 0, false);
    temp.CreateTable();
    temp.Open();
    for (int32_t id = 1; id <= 3; ++id) {
        temp.InsertRowFill();
        temp.FieldByName("ID")->SetAsInteger(id);
        temp.PostRowFill();
    }
    temp.EndRowFill();
    EXPECT_EQ(temp.RecordCount(), 3);
    temp.Close();
    temp.DeleteTable();

    other.Close();
    db2.Rollback();
    db2.Close();
}

INSTANTIATE_TEST_SUITE_P(Stores, DataSetTest,
                         ::testing::Values(Store::Memory, Store::Temp, Store::Disk,
                                           Store::MultiUserDisk),
                         [](const auto& info) { return StoreName(info.param); });

}  // namespace
}  // namespace vex::test

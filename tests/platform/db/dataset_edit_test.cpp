// Editing: the events in order, Abort, error handlers, required fields and browse-mode posts.

#include <gtest/gtest.h>

#include "platform/db/test_data.h"

namespace db::test {
namespace {

class EditTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ds = MakePeople(3);
        for (auto [event, name] :
             std::initializer_list<std::pair<TDataSetNotifyEvent*, const char*>>{
                 {&ds->BeforeInsert, "BeforeInsert"},
                 {&ds->AfterInsert, "AfterInsert"},
                 {&ds->BeforeEdit, "BeforeEdit"},
                 {&ds->AfterEdit, "AfterEdit"},
                 {&ds->BeforePost, "BeforePost"},
                 {&ds->AfterPost, "AfterPost"},
                 {&ds->BeforeCancel, "BeforeCancel"},
                 {&ds->AfterCancel, "AfterCancel"},
                 {&ds->BeforeDelete, "BeforeDelete"},
                 {&ds->AfterDelete, "AfterDelete"},
                 {&ds->BeforeScroll, "BeforeScroll"},
                 {&ds->AfterScroll, "AfterScroll"},
                 {&ds->OnNewRecord, "OnNewRecord"}})
            *event = [this, name = std::string(name)](TDataSet&) { log.push_back(name); };
    }
    TField* F(const char* name) { return ds->FieldByName(name); }
    std::vector<std::string> Ids() {
        std::vector<std::string> ids;
        const TBookmark mark = ds->GetBookmark();
        ds->DisableControls();
        for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(F("ID")->AsString());
        ds->GotoBookmark(mark);
        ds->EnableControls();
        return ids;
    }

    std::unique_ptr<MemoryDataSet> ds;
    std::vector<std::string> log;
};

using Log = std::vector<std::string>;

TEST_F(EditTest, InsertPostFiresEventsInOrderAndStoresBeforeTheCurrentRecord) {
    ds->Next();  // on 2
    log.clear();
    ds->Insert();
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_TRUE(F("ID")->IsNull());
    F("ID")->SetAsInteger(10);
    EXPECT_TRUE(ds->Modified());
    ds->Post();
    EXPECT_EQ(log, (Log{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",
                        "BeforePost", "AfterPost"}));
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(F("ID")->AsInteger(), 10);
    EXPECT_EQ(Ids(), (Log{"1", "10", "2", "3"}));
}

TEST_F(EditTest, AppendGoesToTheEnd) {
    ds->Append();
    F("ID")->SetAsInteger(4);
    ds->Post();
    EXPECT_EQ(Ids(), (Log{"1", "2", "3", "4"}));
    EXPECT_EQ(F("ID")->AsInteger(), 4);
    EXPECT_FALSE(ds->Eof());
}

TEST_F(EditTest, EditPostAndCancel) {
    log.clear();
    ds->Edit();
    F("NAME")->SetAsString("changed");
    EXPECT_EQ(F("NAME")->OldValue().StringValue(), "P1");
    ds->Post();
    EXPECT_EQ(log, (Log{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
    EXPECT_EQ(F("NAME")->AsString(), "changed");

    log.clear();
    ds->Edit();
    F("NAME")->SetAsString("dropped");
    ds->Cancel();
    EXPECT_EQ(log, (Log{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}));
    EXPECT_EQ(F("NAME")->AsString(), "changed");
}

TEST_F(EditTest, CancelledInsertLeavesNoRecord) {
    ds->Next();
    ds->Insert();
    F("ID")->SetAsInteger(99);
    ds->Cancel();
    EXPECT_EQ(ds->StoredCount(), 3);
    EXPECT_EQ(F("ID")->AsInteger(), 2);
    ds->Append();
    ds->Cancel();
    EXPECT_EQ(Ids(), (Log{"1", "2", "3"}));
}

TEST_F(EditTest, DeleteMovesToTheNextRecordOrTheLast) {
    ds->Next();
    log.clear();
    ds->Delete();
    EXPECT_EQ(log, (Log{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
    EXPECT_EQ(F("ID")->AsInteger(), 3);
    ds->Delete();
    EXPECT_EQ(F("ID")->AsInteger(), 1);
    ds->Delete();
    EXPECT_TRUE(ds->IsEmpty());
}

TEST_F(EditTest, AbortInABeforeEventStopsSilentlyAndKeepsTheState) {
    ds->BeforePost = [](TDataSet&) { Abort(); };
    ds->Edit();
    F("NAME")->SetAsString("x");
    EXPECT_THROW(ds->Post(), EAbort);
    EXPECT_EQ(ds->State(), dsEdit);
    ds->Cancel();
    EXPECT_EQ(F("NAME")->AsString(), "P1");

    ds->BeforeDelete = [](TDataSet&) { Abort(); };
    EXPECT_THROW(ds->Delete(), EAbort);
    EXPECT_EQ(ds->StoredCount(), 3);

    ds->BeforeInsert = [](TDataSet&) { Abort(); };
    EXPECT_THROW(ds->Append(), EAbort);
    EXPECT_EQ(ds->State(), dsBrowse);
}

TEST_F(EditTest, PostErrorHandlerDecidesFailRetryOrAbort) {
    int calls = 0;
    ds->OnPostError = [&](TDataSet&, const EDatabaseError& e, TDataAction& action) {
        ++calls;
        EXPECT_NE(std::string(e.what()).find("disk full"), std::string::npos);
        action = daRetry;
    };
    ds->Edit();
    F("NAME")->SetAsString("retried");
    ds->FailNextPost("disk full");
    ds->Post();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(F("NAME")->AsString(), "retried");

    ds->OnPostError = [](TDataSet&, const EDatabaseError&, TDataAction& a) { a = daAbort; };
    ds->Edit();
    ds->FailNextPost("disk full");
    EXPECT_THROW(ds->Post(), EAbort);
    EXPECT_EQ(ds->State(), dsEdit);

    ds->OnPostError = nullptr;
    ds->FailNextPost("disk full");
    EXPECT_THROW(ds->Post(), EDatabaseError);
    EXPECT_EQ(ds->State(), dsEdit);
}

TEST_F(EditTest, RequiredFieldMustHaveAValue) {
    ds->Append();
    F("NAME")->SetAsString("nobody");
    try {
        ds->Post();
        FAIL() << "posted without ID";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
    }
    EXPECT_EQ(ds->State(), dsInsert);
    F("ID")->SetAsInteger(7);
    ds->Post();
    EXPECT_EQ(ds->StoredCount(), 4);
}

TEST_F(EditTest, MovingAwayPostsAModifiedRecordAndCancelsAnUntouchedOne) {
    ds->Edit();
    F("NAME")->SetAsString("kept");
    ds->Next();
    EXPECT_EQ(ds->State(), dsBrowse);
    ds->Prior();
    EXPECT_EQ(F("NAME")->AsString(), "kept");

    ds->Append();
    ds->First();  // nothing typed: the new record is dropped
    EXPECT_EQ(ds->StoredCount(), 3);
}

TEST_F(EditTest, ReadOnlyDatasetRefusesChangesAndFieldsOutsideEditRefuseWrites) {
    EXPECT_THROW(F("ID")->SetAsInteger(5), EDatabaseError);
    ds->SetReadOnly(true);
    EXPECT_THROW(ds->Edit(), EDatabaseError);
    EXPECT_THROW(ds->Append(), EDatabaseError);
    EXPECT_THROW(ds->Post(), EDatabaseError);  // not editing
}

TEST_F(EditTest, ReadOnlyFieldRefusesWrites) {
    F("NAME")->SetReadOnly(true);
    ds->Edit();
    try {
        F("NAME")->SetAsString("x");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'NAME' cannot be modified");
    }
    ds->Cancel();
}

TEST_F(EditTest, ValidateSeesTheNewValueAndCanRefuseIt) {
    F("ID")->OnValidate = [](TField* f) {
        if (f->AsInteger() < 0) DatabaseError("negative");
    };
    ds->Edit();
    EXPECT_THROW(F("ID")->SetAsInteger(-1), EDatabaseError);
    EXPECT_EQ(F("ID")->AsInteger(), 1);
    F("ID")->SetAsInteger(42);
    EXPECT_EQ(F("ID")->AsInteger(), 42);
    ds->Post();
}

TEST_F(EditTest, ClosingWithPersistentFieldsKeepsThem) {
    MemoryDataSet people({{"ID", ftInteger}, {"NAME", ftString, 10}});
    auto* name = people.AddField<TStringField>("NAME", fkData, 10);
    auto* upper = people.AddField<TStringField>("UPPER", fkCalculated, 10);
    people.OnCalcFields = [&](TDataSet&) {
        std::string s = name->AsString();
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        upper->SetAsString(s);
    };
    people.Open();
    EXPECT_EQ(people.FieldCount(), 2);  // ID is not shown: only persistent fields
    EXPECT_EQ(people.FindField("ID"), nullptr);
    people.Append();
    name->SetAsString("ana");
    EXPECT_EQ(upper->AsString(), "ANA");  // recalculated on the field change
    people.Post();
    people.Close();
    EXPECT_EQ(people.FieldCount(), 2);
    EXPECT_THROW(people.AddField<TIntegerField>("NAME"), EDatabaseError);

    MemoryDataSet wrong({{"NAME", ftInteger}});
    wrong.AddField<TStringField>("NAME", fkData, 10);
    EXPECT_THROW(wrong.Open(), EDatabaseError);
    EXPECT_FALSE(wrong.Active());
}

}  // namespace
}  // namespace db::test

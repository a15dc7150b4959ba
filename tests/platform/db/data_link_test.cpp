// Data sources and links: the events a link sees, disabled controls, master links.

#include <gtest/gtest.h>

#include "platform/db/test_data.h"

namespace db::test {
namespace {

using Log = std::vector<std::string>;

// The log is compared as a whole, so an additional, missing or reordered event fails the test.
TEST(DataLink, SeesStateChangesAndEditing) {
    auto ds = MakePeople(3);
    // MakePeople returns an open dataset. Closing it before the link is attached makes the later
    // Open the first event in the log.
    ds->Close();
    TDataSource source(ds.get());
    RecordingLink link;
    link.SetDataSource(&source);
    EXPECT_FALSE(link.Active());
    ds->Open();
    EXPECT_TRUE(link.Active());
    EXPECT_EQ(link.Log, (Log{"active"}));

    // The log is emptied before each step so that the next comparison holds the events of that
    // step alone.
    link.Clear();
    ds->Edit();
    EXPECT_TRUE(link.Editing());
    ds->FieldByName("NAME")->SetAsString("x");
    ds->Post();
    // Edit announces itself before the state changes, then reports the whole record; the write to
    // NAME adds the entry that carries a field name. Post first asks links to hand over pending
    // input with "update", and "changed" comes only after editing has ended.
    EXPECT_EQ(link.Log, (Log{"checkbrowse", "editing", "record", "record NAME", "update",
                             "checkbrowse", "not editing", "changed"}));

    link.Clear();
    ds->Close();
    EXPECT_EQ(link.Log, (Log{"inactive"}));
    EXPECT_EQ(source.State(), dsInactive);
}

TEST(DataLink, ScrollingInsideTheWindowIsAScrollOutsideItMovesTheWindow) {
    auto ds = MakePeople(10);
    TDataSource source(ds.get());
    RecordingLink link;
    // The window size is set before the source is attached, so the link starts with records 1 to 3
    // and the first of them active.
    link.SetBufferCount(3);
    link.SetDataSource(&source);
    link.Clear();
    ds->Next();
    ds->Next();
    // Two steps inside a window of three move only the active row, from 0 to 2; the distance 0
    // says that the records shown stayed the same.
    EXPECT_EQ(link.Log, (Log{"checkbrowse", "scrolled 0", "checkbrowse", "scrolled 0"}));
    EXPECT_EQ(link.ActiveRecord(), 2);
    link.Clear();
    ds->Next();  // past the window: the ring drops its first record, the window moves one on
    EXPECT_EQ(link.Log, (Log{"checkbrowse", "scrolled 1"}));
    EXPECT_EQ(link.WindowIds(), (std::vector<int32_t>{2, 3, 4}));
    // The active row stays at the last index, 2, but now stands for record 4 instead of record 3.
    EXPECT_EQ(link.ActiveRecord(), 2);
}

// One ring serves both links, so it has to be as large as the largest window, here 6. Each link
// then shows its own part of it, which must contain the current record.
TEST(DataLink, TwoLinksWithDifferentWindowsShareTheRing) {
    auto ds = MakePeople(10);
    TDataSource source(ds.get());
    RecordingLink small, big;
    small.SetBufferCount(2);
    big.SetBufferCount(6);
    small.SetDataSource(&source);
    big.SetDataSource(&source);
    EXPECT_EQ(ds->BufferCount(), 6);
    ds->MoveBy(4);
    EXPECT_EQ(big.WindowIds(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    // After MoveBy(4) record 5 is current. The ring still starts at record 1, but a window of two
    // has to slide to 4 and 5, with the active row at index 1.
    EXPECT_EQ(small.WindowIds(), (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(small.ActiveRecord(), 1);
    // Detaching the larger link shrinks the ring to 2. The records kept must include the current
    // one, so ID 5 is still current afterwards.
    big.SetDataSource(nullptr);
    EXPECT_EQ(ds->BufferCount(), 2);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 5);
}

// Disabling is counted: after two calls the first enable only lowers the count, and the four moves
// stay unreported until the second one brings it to zero.
TEST(DataLink, DisabledControlsHearOneChangeWhenEnabledAgain) {
    auto ds = MakePeople(5);
    TDataSource source(ds.get());
    RecordingLink link;
    link.SetDataSource(&source);
    int changes = 0;
    source.OnDataChange = [&](TDataSource&, TField*) { ++changes; };
    link.Clear();
    ds->DisableControls();
    ds->DisableControls();
    for (int i = 0; i < 4; ++i) ds->Next();
    ds->EnableControls();
    EXPECT_TRUE(link.Log.empty());
    ds->EnableControls();
    EXPECT_EQ(link.Log, (Log{"changed"}));
    // The event handler of the source is held back in the same way as the links, and the four
    // moves reach it as one call.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(ds->ControlsDisabled());

    link.Clear();
    ds->DisableControls();
    ds->Close();
    ds->EnableControls();
    // A close during the disabled time is reported as the change of state it was, not as a plain
    // "changed".
    EXPECT_EQ(link.Log, (Log{"inactive"}));
}

TEST(DataLink, DisabledSourceAndAutoEdit) {
    auto ds = MakePeople(2);
    TDataSource source(ds.get());
    RecordingLink link;
    link.SetDataSource(&source);
    // Disabling the source makes the link inactive although the dataset stays open.
    source.SetEnabled(false);
    EXPECT_FALSE(link.Active());
    source.SetEnabled(true);
    EXPECT_TRUE(link.Active());
    EXPECT_TRUE(link.Edit());
    EXPECT_EQ(ds->State(), dsEdit);
    // Back to browse state, so that the refused edits below can be told from an edit still in
    // progress.
    ds->Cancel();
    source.SetAutoEdit(false);
    EXPECT_FALSE(link.Edit());
    link.SetReadOnly(true);
    // With automatic editing on again, the read-only link is the one remaining reason for the
    // refusal.
    source.SetAutoEdit(true);
    EXPECT_FALSE(link.Edit());
    EXPECT_EQ(ds->State(), dsBrowse);
}

// The three objects go in turn, link, dataset, source, each while a partner is still alive, so
// each destructor has to clear the pointer the other side holds.
TEST(DataLink, DestroyingEitherSideUnhooks) {
    auto ds = MakePeople(2);
    auto source = std::make_unique<TDataSource>(ds.get());
    auto link = std::make_unique<RecordingLink>();
    link->SetDataSource(source.get());
    link.reset();
    ds->Next();  // no dangling link
    link = std::make_unique<RecordingLink>();
    link->SetDataSource(source.get());
    ds.reset();
    EXPECT_EQ(source->DataSet(), nullptr);
    EXPECT_FALSE(link->Active());
    source.reset();
    EXPECT_EQ(link->DataSource(), nullptr);
}

TEST(MasterDataLink, FollowsTheMastersRecord) {
    auto master = MakePeople(3);
    MemoryDataSet detail({{"ID", ftInteger}});
    detail.Open();
    TDataSource source(master.get());
    TMasterDataLink link(&detail);
    std::vector<std::string> events;
    // The field is null when the record as a whole changed and set when one key field was written;
    // its name then ends the entry.
    link.OnMasterChange = [&](TField* f) {
        events.push_back("change " + master->FieldByName("ID")->AsString() +
                         (f != nullptr ? " " + f->FieldName() : ""));
    };
    link.OnMasterDisable = [&] { events.push_back("disable"); };
    link.SetFieldNames("ID");
    link.SetDataSource(&source);
    ASSERT_EQ(link.Fields().size(), 1u);
    master->Next();
    master->Edit();
    master->FieldByName("NAME")->SetAsString("not a key");
    master->FieldByName("ID")->SetAsInteger(20);
    master->Cancel();
    master->Close();
    // The first "disable" comes before there is a master record. Attaching gives "change 1", Next
    // and Edit "change 2" each. Writing NAME adds nothing because it is not a linked field,
    // writing ID gives "change 20 ID", Cancel restores 2, and Close disables again.
    EXPECT_EQ(events, (Log{"disable", "change 1", "change 2", "change 2", "change 20 ID",
                           "change 2", "disable"}));

    // Without a source the unknown name is accepted, since there are no fields to look it up in.
    // The error comes when the open master is attached.
    link.SetDataSource(nullptr);
    link.SetFieldNames("NOPE");
    master->Open();
    EXPECT_THROW(link.SetDataSource(&source), EDatabaseError);
}

TEST(DataSource, CircularLinksAreRefused) {
    // A dataset whose master source shows the dataset itself.
    class Detail : public MemoryDataSet {
      public:
        Detail() : MemoryDataSet({{"ID", ftInteger}}) {}
        TDataSource* GetDataSource() const override { return Master; }
        TDataSource* Master = nullptr;
    } a, b;
    TDataSource showsA(&a), showsB;
    b.Master = &showsA;  // b is a detail of a
    // So far the chain is open: b follows a through showsA, and a follows showsB, which shows
    // nothing yet.
    a.Master = &showsB;
    try {
        showsB.SetDataSet(&b);  // a -> b -> a
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Circular datalinks are not allowed");
    }
    // From showsA the chain leads to a and on to showsB. That it does not reach b shows that the
    // refused assignment left showsB empty.
    EXPECT_TRUE(b.IsLinkedTo(&showsA) == false);
    EXPECT_TRUE(a.IsLinkedTo(&showsA));
}

}  // namespace
}  // namespace db::test

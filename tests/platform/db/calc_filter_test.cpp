// Calculated and lookup fields, record filters, Locate and Lookup.

#include <gtest/gtest.h>

#include "platform/db/test_data.h"

namespace db::test {
namespace {

// Three records with A = i and B = 10 * i are posted without SUM or LABEL being written, so the
// values read back after First and Next can come only from the handler: 1 + 10 = 11, then 2 + 20 =
// 22.
TEST(CalcFields, ComputedForEveryRecordReadAndNeverStored) {
    MemoryDataSet ds({{"A", ftInteger}, {"B", ftInteger}});
    auto* a = ds.AddField<TIntegerField>("A");
    auto* b = ds.AddField<TIntegerField>("B");
    auto* sum = ds.AddField<TIntegerField>("SUM", fkCalculated);
    auto* label = ds.AddField<TStringField>("LABEL", fkCalculated, 8);
    int calls = 0;
    ds.OnCalcFields = [&](TDataSet& d) {
        ++calls;
        EXPECT_EQ(d.State(), dsCalcFields);
        // A freshly appended record has A and B null. Skipping the assignment then leaves SUM
        // unset, which the last check of this test relies on; LABEL is set in either case.
        if (!a->IsNull() && !b->IsNull()) sum->SetAsInteger(a->AsInteger() + b->AsInteger());
        label->SetAsString("row " + a->AsString());
    };
    ds.Open();
    // Each calculated field takes one byte more than its data: 4 + 1 for the integer and 9 + 1 for
    // the string declared with size 8, 15 in all.
    EXPECT_EQ(ds.CalcFieldsSize(), (4 + 1) + (9 + 1));
    for (int i = 1; i <= 3; ++i) {
        ds.Append();
        a->SetAsInteger(i);
        b->SetAsInteger(10 * i);
        ds.Post();
    }
    ds.First();
    EXPECT_EQ(sum->AsInteger(), 11);
    EXPECT_EQ(label->AsString(), "row 1");
    ds.Next();
    EXPECT_EQ(sum->AsInteger(), 22);
    // Only a lower bound is checked, because how often a record is recalculated depends on
    // buffering and navigation.
    EXPECT_GT(calls, 0);
    // A calculated field cannot be written outside the calc state.
    ds.Edit();
    EXPECT_FALSE(sum->CanModify());
    ds.Cancel();
    // Never set: NULL.
    ds.Append();
    EXPECT_TRUE(sum->IsNull());
    ds.Cancel();
}

// The handler hands over 26 characters for a field of size 5. The cut has to happen on assignment,
// since AFTER is calculated in the same pass and must keep its own value.
TEST(CalcFields, AWideCalculatedValueIsCutToItsDeclaredSize) {
    MemoryDataSet ds({{"A", ftInteger}});
    ds.AddField<TIntegerField>("A");
    auto* wide = ds.AddField<TWideStringField>("W", fkCalculated, 5);
    auto* after = ds.AddField<TIntegerField>("AFTER", fkCalculated);
    ds.OnCalcFields = [&](TDataSet&) {
        wide->SetAsWideString(u"abcdefghijklmnopqrstuvwxyz");
        after->SetAsInteger(12345);
    };
    ds.Open();
    ds.Append();
    ds.FieldByName("A")->SetAsInteger(1);
    ds.Post();
    EXPECT_EQ(wide->AsWideString(), u"abcde");
    EXPECT_EQ(after->AsInteger(), 12345);  // the neighbouring slot is untouched
    // A surrogate pair is not split at the cut.
    ds.OnCalcFields = [&](TDataSet&) { wide->SetAsWideString(u"abcd\U0001F600"); };
    // The handler was replaced after the record had been calculated, so the refresh is needed to
    // run the new one on it.
    ds.Refresh();
    // Four letters and one surrogate pair make six UTF-16 units. A plain cut at five would keep
    // half of the pair, so the whole pair goes and four units remain.
    EXPECT_EQ(wide->AsWideString(), u"abcd");
}

// Each order's PERSON is searched for in the ID column of people and the NAME found there becomes
// WHO. people is declared before orders, so it is destroyed after the dataset whose field holds a
// plain pointer to it.
TEST(CalcFields, LookupFieldTakesTheValueOfTheMatchingRecord) {
    auto people = MakePeople(3);
    MemoryDataSet orders({{"ORDERNO", ftInteger}, {"PERSON", ftInteger}});
    orders.AddField<TIntegerField>("ORDERNO");
    orders.AddField<TIntegerField>("PERSON");
    auto* who = orders.AddField<TStringField>("WHO", fkLookup, 20);
    who->SetLookupDataSet(people.get());
    who->SetKeyFields("PERSON");
    who->SetLookupKeyFields("ID");
    who->SetLookupResultField("NAME");
    orders.Open();
    // people holds the IDs 1 to 3, so 2 and 3 find a name while 9 has no match and must give null
    // instead of an error or the previous record's name.
    for (int person : {2, 3, 9}) {
        orders.Append();
        orders.FieldByName("ORDERNO")->SetAsInteger(100 + person);
        orders.FieldByName("PERSON")->SetAsInteger(person);
        orders.Post();
    }
    orders.First();
    EXPECT_EQ(who->AsString(), "P2");
    orders.Next();
    EXPECT_EQ(who->AsString(), "P3");
    orders.Next();
    EXPECT_TRUE(who->IsNull());
    EXPECT_EQ(people->FieldByName("ID")->AsInteger(), 1);  // the lookup did not move people
}

// Every test starts with its own ten open records, IDs 1 to 10 named P1 to P10, so filters and
// cursor moves do not carry over from one test to the next.
class FilterTest : public ::testing::Test {
  protected:
    void SetUp() override { ds = MakePeople(10); }
    // Walks the dataset itself, so the result shows what the active filter lets through. The walk
    // ends at Eof; a caller that needs a certain current record has to move there again.
    std::vector<int32_t> Ids() {
        std::vector<int32_t> ids;
        for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(ds->FieldByName("ID")->AsInteger());
        return ids;
    }
    std::unique_ptr<MemoryDataSet> ds;
};

TEST_F(FilterTest, AcceptStartsTrueSoAHandlerThatLeavesItAloneKeepsTheRecord) {
    int seen = 0;
    ds->SetOnFilterRecord([&](TDataSet& d, bool& accept) {
        EXPECT_EQ(d.State(), dsFilter);
        EXPECT_TRUE(accept);
        ++seen;
        // Only a rejection is written: 3, 6 and 9 are dropped, and for the other seven records
        // accept keeps the true it came in with.
        if (d.FieldByName("ID")->AsInteger() % 3 == 0) accept = false;
    });
    ds->SetFiltered(true);
    EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 4, 5, 7, 8, 10}));
    EXPECT_GT(seen, 0);
    // The count follows the filter: seven of the ten records, not the number stored.
    EXPECT_EQ(ds->RecordCount(), 7);
    // The handler stays assigned; switching Filtered off is enough to bring all ten records back.
    ds->SetFiltered(false);
    EXPECT_EQ(Ids().size(), 10u);
}

TEST_F(FilterTest, AFailingHandlerRejectsTheRecordAndTheScanGoesOn) {
    std::vector<std::string> reported;
    // The exception raised in the filter handler does not reach the code that navigates; it
    // arrives here, and rethrowing it is the way to get at its message.
    SetApplicationExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            reported.push_back(x.what());
        }
    });
    ds->SetOnFilterRecord([](TDataSet& d, bool&) {
        if (d.FieldByName("ID")->AsInteger() == 2) throw EDatabaseError("bad row");
    });
    ds->SetFiltered(true);
    EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_FALSE(reported.empty());
    // Only the first report is compared, since the same record can be put to the filter more than
    // once.
    EXPECT_EQ(reported[0], "bad row");
    // The application handler outlives this test, while the lambda refers to the local list of
    // messages, so it must be taken out before that list is destroyed.
    SetApplicationExceptionHandler(nullptr);
}

TEST_F(FilterTest, LocateMovesOnlyWhenFoundAndLookupNeverMoves) {
    // From record 1 two steps lead to ID 3, a position that differs from both ends, so an unwanted
    // move by the failing Locate would show.
    ds->MoveBy(2);
    EXPECT_FALSE(ds->Locate("NAME", rtl::Variant::FromString("nobody"), 0));
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
    EXPECT_TRUE(ds->Locate("NAME", rtl::Variant::FromString("p7"), loCaseInsensitive));
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 7);
    // The same key fails without the option because the stored name is P7. The cursor stays on ID
    // 7, which the check after the lookups confirms.
    EXPECT_FALSE(ds->Locate("NAME", rtl::Variant::FromString("p7"), 0));

    // The bounds are inclusive: 0 to 1 gives two elements, one for each key field.
    rtl::Variant keys = rtl::Variant::CreateArray(0, 1);
    keys.SetItem(0, rtl::Variant::FromInteger(9));
    keys.SetItem(1, rtl::Variant::FromString("P9"));
    // Key values are matched to the key fields by position, and the result follows the order of
    // the result list. With NAME before ID, item 0 is the name and item 1 the number.
    const rtl::Variant result = ds->Lookup("ID;NAME", keys, "NAME;ID");
    ASSERT_TRUE(result.IsArray());
    EXPECT_EQ(result.Item(0).StringValue(), "P9");
    EXPECT_EQ(result.Item(1).SignedValue(), 9);
    // A key without a match gives a null Variant; only an unknown field name, as in the last
    // check, raises an error.
    EXPECT_TRUE(ds->Lookup("ID", rtl::Variant::FromInteger(99), "NAME").IsNull());
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 7);
    EXPECT_THROW(ds->Lookup("NOPE", rtl::Variant::FromInteger(1), "NAME"), EDatabaseError);
}

}  // namespace
}  // namespace db::test

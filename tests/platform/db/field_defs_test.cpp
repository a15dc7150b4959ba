// Field and index definitions.

#include <gtest/gtest.h>

#include "platform/db/test_data.h"

namespace db::test {
namespace {

TEST(FieldDefs, NumberedInOrderUniqueByNameIgnoringCase) {
    TFieldDefs defs(nullptr);
    defs.Add("ID", ftInteger, 0, true);
    defs.Add("Name", ftString, 30);
    EXPECT_EQ(defs.Count(), 2);
    EXPECT_EQ(defs[1]->FieldNo(), 2);
    EXPECT_TRUE(defs[0]->Required());
    EXPECT_EQ(defs.IndexOf("name"), 1);
    EXPECT_EQ(defs.Find("NAME")->Size(), 30);
    EXPECT_THROW(defs.Add("id", ftString, 1), EDatabaseError);
    try {
        defs.Find("X");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'X' not found");
    }
    TFieldDefs copy(nullptr);
    copy.Assign(defs);
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_TRUE(copy[0]->Required());
    EXPECT_EQ(copy[1]->DataType(), ftString);
}

TEST(FieldDefs, UpdateReadsOnceUntilMarkedOutOfDate) {
    MemoryDataSet ds({{"A", ftInteger}, {"B", ftGuid}});
    ds.FieldDefs().Update();  // on a closed dataset: a cursor opened only for this
    EXPECT_FALSE(ds.Active());
    ASSERT_EQ(ds.FieldDefs().Count(), 2);
    EXPECT_TRUE(ds.FieldDefs().Updated());
    ds.FieldDefs().Clear();
    EXPECT_FALSE(ds.FieldDefs().Updated());
    ds.FieldDefs().Update();
    EXPECT_EQ(ds.FieldDefs().Count(), 2);
    ds.DataEvent(dePropertyChange, 0);
    EXPECT_FALSE(ds.FieldDefs().Updated());
}

TEST(FieldDefs, UnknownTypeCannotMakeAField) {
    MemoryDataSet ds({{"X", ftCursor}});
    EXPECT_THROW(ds.Open(), EDatabaseError);
    EXPECT_FALSE(ds.Active());
}

TEST(IndexDefs, FindIndexForFieldsPrefersAnExactMatch) {
    TIndexDefs defs(nullptr);
    defs.Add("ByAB", "A;B", ixUnique);
    defs.Add("ByA", "A", ixPrimary);
    defs.Add("ByBDesc", "B", ixDescending);
    defs.Add("ByCNoCase", "C", ixCaseInsensitive);
    EXPECT_EQ(defs.FindIndexForFields("a")->Name(), "ByA");
    EXPECT_EQ(defs.FindIndexForFields(" A ; b ")->Name(), "ByAB");
    EXPECT_EQ(defs.GetIndexForFields("B", false), nullptr);  // descending is not taken
    EXPECT_EQ(defs.GetIndexForFields("A", true), nullptr);
    EXPECT_EQ(defs.GetIndexForFields("C", true)->Name(), "ByCNoCase");
    try {
        defs.FindIndexForFields("B");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "No index for fields 'B'");
    }
    EXPECT_EQ(defs.Find("byab")->Options(), ixUnique);
    EXPECT_THROW(defs.Find("none"), EDatabaseError);
    EXPECT_THROW(defs.Add("BYA", "X", 0), EDatabaseError);

    TIndexDefs prefix(nullptr);
    prefix.Add("ByAB", "A;B", 0);
    EXPECT_EQ(prefix.FindIndexForFields("A")->Name(), "ByAB");
    EXPECT_EQ(prefix.GetIndexForFields("AB", false), nullptr);
}

TEST(FieldNames, SameNameIgnoresTheCaseOfAsciiLettersOnly) {
    struct Case {
        const char* A;
        const char* B;
        bool Same;
    };
    const Case cases[] = {
        {"", "", true},
        {"Name", "nAME", true},
        {"ID", "ID2", false},
        {"A[", "a{", false},
        {"K@", "k`", false},
        {"_1", "_1", true},
        {"\xc3\xa9", "\xc3\x89", false},  // other letters keep their case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameName(c.A, c.B), c.Same) << c.A << " / " << c.B;
        EXPECT_EQ(SameName(c.B, c.A), c.Same) << c.B << " / " << c.A;
    }
}

TEST(FieldNames, ExtractFieldNameSplitsAndTrims) {
    const std::string list = " A ;B;; C";
    std::vector<std::string> names;
    for (size_t pos = 0; pos < list.size();) names.push_back(ExtractFieldName(list, pos));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "", "C"}));

    auto people = MakePeople(1);
    std::vector<TField*> fields;
    people->GetFieldList(fields, "NAME; id");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1]->FieldName(), "ID");
    EXPECT_THROW(people->GetFieldList(fields, "NAME;NOPE"), EDatabaseError);
}

}  // namespace
}  // namespace db::test

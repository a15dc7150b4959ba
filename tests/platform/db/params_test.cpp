// Parameters and the parameter-mark parser.

#include <gtest/gtest.h>

#include "platform/db/db_error.h"
#include "platform/db/params.h"
#include "platform/db/test_data.h"

namespace db::test {
namespace {

// Checks how SQL text with named marks turns into text with ? placeholders plus a list of
// parameters, and how those parameters then hold values. The parsing tests compare both results of
// one ParseSQL call: the text it returns and the list it leaves in TParams, read back in order
// through this helper. Later tests use ParseSQL mainly to build a list, then set values by name
// and read some back by index, so they rely on marks being listed in order of first appearance.
std::vector<std::string> Names(const TParams& params) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < params.Count(); ++i) names.push_back(params[i]->Name());
    return names;
}

TEST(ParseSQL, FindsMarksAndSkipsQuotedTextCommentsAndDoubleColons) {
    struct Case {
        const char* sql;
        std::vector<std::string> names;
        const char* text;
    };
    // A repeated name gives one parameter but a ? per mark: the :x, :y_2, :x row expects three ?
    // and two names, so Count() is not the number of placeholders.
    const Case cases[] = {
        {"SELECT * FROM CORREO WHERE UPPER(CUENTAID) = UPPER(:AccountId)",
         {"AccountId"},
         "SELECT * FROM CORREO WHERE UPPER(CUENTAID) = UPPER(?)"},
        {"a=:x and b=:y_2 or c=:x", {"x", "y_2"}, "a=? and b=? or c=?"},
        {"s = ':notparam' and t = \"it's :no\"", {}, "s = ':notparam' and t = \"it's :no\""},
        {"s = 'it''s :still text' || :p", {"p"}, "s = 'it''s :still text' || ?"},
        {"[col:umn] = `a:b` and x = :v", {"v"}, "[col:umn] = `a:b` and x = ?"},
        {"x::int = :v", {"v"}, "x::int = ?"},
        {"-- :c\nx = :v /* :d */", {"v"}, "-- :c\nx = ? /* :d */"},
        {"x = :\"my name\" and y = :[other one]", {"my name", "other one"}, "x = ? and y = ?"},
        {"x := 1 and y = : 2 and z = 'open", {}, "x := 1 and y = : 2 and z = 'open"},
        {"t = \":\"", {}, "t = \":\""},
        {":a,:b)", {"a", "b"}, "?,?)"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // A fresh list per row keeps names from an earlier row out of the comparison.
        TParams params;
        EXPECT_EQ(params.ParseSQL(c.sql, true), c.text);
        EXPECT_EQ(Names(params), c.names);
        for (int32_t i = 0; i < params.Count(); ++i) EXPECT_EQ(params[i]->ParamType(), ptInput);
    }
}

TEST(ParseSQL, WithoutCreateKeepsTheList) {
    TParams params;
    params.CreateParam(ftInteger, "keep", ptInput);
    // The text is still rewritten, but "a" is not added and "keep" survives.
    EXPECT_EQ(params.ParseSQL("x = :a", false), "x = ?");
    EXPECT_EQ(Names(params), (std::vector<std::string>{"keep"}));
}

TEST(Params, ValuesTypesAndLookups) {
    TParams params;
    params.ParseSQL("insert into t values (:Name, :Count, :When, :Data)", true);
    // Lookup ignores case: "name" must find the parameter parsed from :Name.
    params.ParamByName("name")->SetAsString("ana");
    params.ParamByName("COUNT")->SetAsInteger(3);
    params.ParamByName("When")->SetAsDate(rtl::EncodeDate(2024, 1, 2));
    // The explicit length 2 is needed because a plain C string would end at the leading zero byte.
    params.ParamByName("Data")->SetAsBlob(std::string("\0\1", 2));
    EXPECT_EQ(params[0]->DataType(), ftString);
    EXPECT_EQ(params[1]->DataType(), ftInteger);
    EXPECT_EQ(params[2]->DataType(), ftDate);
    EXPECT_EQ(params[3]->DataType(), ftBlob);
    EXPECT_EQ(params[3]->AsBlob(), std::string("\0\1", 2));
    EXPECT_TRUE(params[0]->Bound());
    EXPECT_EQ(params[1]->AsString(), "3");
    try {
        params.ParamByName("missing");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'missing' not found");
    }
    // Unlike ParamByName, FindParam reports a missing name with null instead of throwing.
    EXPECT_EQ(params.FindParam("missing"), nullptr);

    TParam untyped;
    // An untyped parameter takes its type from the value.
    untyped.SetValue(rtl::Variant::FromDouble(2.5));
    EXPECT_EQ(untyped.DataType(), ftFloat);
    EXPECT_EQ(untyped.AsInteger(), 2);
    untyped.Clear();
    EXPECT_TRUE(untyped.IsNull());
    EXPECT_EQ(untyped.AsInteger(), 0);
}

TEST(Params, AssignValuesTakesValuesByNameOnly) {
    TParams old;
    old.ParseSQL(":a :b", true);
    old.ParamByName("a")->SetAsInteger(1);
    old.ParamByName("b")->SetAsString("two");
    TParams fresh;
    fresh.ParseSQL(":B :c", true);
    // Only the shared name b, matched to :B, receives a value; a is not added and c stays null.
    fresh.AssignValues(old);
    EXPECT_EQ(fresh.ParamByName("b")->AsString(), "two");
    EXPECT_TRUE(fresh.ParamByName("c")->IsNull());
    EXPECT_EQ(fresh.Count(), 2);
    TParams copy;
    copy.Assign(fresh);
    EXPECT_TRUE(copy.IsEqual(fresh));
    // Changing the copy must leave fresh alone; shared parameter objects would still compare
    // equal.
    copy[1]->SetAsInteger(5);
    EXPECT_FALSE(copy.IsEqual(fresh));
}

TEST(Params, AssignFieldTakesTypeAndValue) {
    auto people = MakePeople(2);
    TParam param;
    param.AssignField(*people->FieldByName("NAME"));
    EXPECT_EQ(param.Name(), "NAME");
    EXPECT_EQ(param.DataType(), ftString);
    EXPECT_EQ(param.AsString(), "P1");
    // BORN was never filled in, so the earlier "P1" must give way to null while the field's type
    // is still taken.
    param.AssignField(*people->FieldByName("BORN"));
    EXPECT_TRUE(param.IsNull());
    EXPECT_EQ(param.DataType(), ftDate);
}

}  // namespace
}  // namespace db::test

// Tests of the run-time Variant.
#include "platform/rtl/variant.h"

#include <gtest/gtest.h>

namespace {

using rtl::Variant;

// Checks that a Variant keeps the exact kind it was made with, next to its value. The factory
// functions set the kind, and the accessors give the value back only for a fitting kind and
// otherwise throw. Arrays are covered as values of their own, with bounds, element kinds, copying
// and moving, and equality is shown to compare kind as well as content.
TEST(Variant, CarriesKindAndValue) {
    EXPECT_EQ(Variant().VarType(), rtl::varEmpty);
    EXPECT_EQ(Variant::Null().VarType(), rtl::varNull);
    // The codes are written as numbers, not as the named constants, so that a changed constant
    // would be noticed.
    const struct {
        Variant v;
        uint16_t code;
    } cases[] = {
        {Variant::FromSmallint(-2), 2},    {Variant::FromInteger(-3), 3},
        {Variant::FromSingle(4.5f), 4},    {Variant::FromDouble(5.5), 5},
        {Variant::FromCurrency(60000), 6}, {Variant::FromDate(7.25), 7},
        {Variant::FromOleStr(u"8"), 8},    {Variant::FromBoolean(true), 11},
        {Variant::FromShortInt(-16), 16},  {Variant::FromByte(17), 17},
        {Variant::FromWord(18), 18},       {Variant::FromLongWord(19), 19},
        {Variant::FromInt64(-20), 20},     {Variant::FromUInt64(21), 21},
        {Variant::FromString("256"), 256}, {Variant::FromUString(u"258"), 258},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.VarType(), c.code);
    EXPECT_EQ(Variant::FromShortInt(-128).SignedValue(), -128);
    EXPECT_EQ(Variant::FromInt64(INT64_MIN).SignedValue(), INT64_MIN);
    EXPECT_EQ(Variant::FromUInt64(UINT64_MAX).UnsignedValue(), UINT64_MAX);
    // The expected value is 0.1f widened to double, which differs from the double 0.1.
    EXPECT_EQ(Variant::FromSingle(0.1f).DoubleValue(), static_cast<double>(0.1f));
    EXPECT_EQ(Variant::FromCurrency(12345).CurrencyValue(), 12345);
    EXPECT_TRUE(Variant::FromBoolean(true).BooleanValue());
    EXPECT_EQ(Variant::FromString("x\xC3\xA9").StringValue(), "x\xC3\xA9");
    EXPECT_EQ(Variant::FromUString(u"w").WideStringValue(), u"w");

    // The value 1 would fit, but a signed kind is not read as unsigned, and text is not converted
    // to a number.
    EXPECT_THROW(Variant::FromInteger(1).UnsignedValue(), rtl::EVariantError);
    EXPECT_THROW(Variant::FromString("1").SignedValue(), rtl::EVariantError);
    EXPECT_THROW(Variant::Null().DoubleValue(), rtl::EVariantError);
    EXPECT_THROW(Variant::FromInteger(1).ArrayCount(), rtl::EVariantError);
}

TEST(Variant, ArraysAreOneDimensionalValues) {
    // Both bounds are inclusive: 1 to 3 makes three elements, and indices 0 and 4 are refused
    // below.
    Variant a = Variant::CreateArray(1, 3);
    EXPECT_EQ(a.VarType(), rtl::varArray | rtl::varVariant);
    EXPECT_EQ(a.ArrayLowBound(), 1);
    EXPECT_EQ(a.ArrayHighBound(), 3);
    EXPECT_TRUE(a.Item(2).IsEmpty());
    a.SetItem(1, Variant::FromInteger(10));
    a.SetItem(3, Variant::FromString("c"));
    EXPECT_THROW(a.SetItem(0, Variant()), rtl::EVariantError);
    EXPECT_THROW(a.Item(4), rtl::EVariantError);

    Variant copy = a;  // deep copy
    copy.SetItem(1, Variant::Null());
    EXPECT_EQ(a.Item(1).SignedValue(), 10);
    // Array equality looks into the elements, so one changed item makes the arrays differ and
    // restoring it makes them equal again.
    EXPECT_FALSE(copy == a);
    copy.SetItem(1, Variant::FromInteger(10));
    EXPECT_TRUE(copy == a);

    Variant moved = std::move(copy);
    EXPECT_TRUE(copy.IsEmpty());  // NOLINT: a moved-from variant is Empty
    EXPECT_EQ(moved.ArrayCount(), 3);

    // The length is passed because the data starts with a zero byte, which would end a C string at
    // once.
    const Variant bytes = Variant::FromBytes("\x00\xFFz", 3);
    EXPECT_EQ(bytes.VarType(), rtl::varArray | rtl::varByte);
    EXPECT_EQ(bytes.Bytes(), std::string("\x00\xFFz", 3));
    // A high bound one below the low bound is the empty array; 2 to 0, checked at the end, is
    // further apart and throws.
    EXPECT_EQ(Variant::CreateArray(0, -1, rtl::varByte).ArrayCount(), 0);
    Variant typed = Variant::CreateArray(0, 1, rtl::varByte);
    // Elements of a byte array start as the number 0, not as Empty like those of a Variant array.
    EXPECT_EQ(typed.Item(0).UnsignedValue(), 0u);
    // An Integer is refused by a byte array although 1 would fit, since the element kind has to
    // match.
    EXPECT_THROW(typed.SetItem(0, Variant::FromInteger(1)), rtl::EVariantError);
    EXPECT_THROW(Variant::CreateArray(2, 0), rtl::EVariantError);
}

TEST(Variant, EqualityNeedsSameKind) {
    EXPECT_TRUE(Variant::FromInteger(1) == Variant::FromInteger(1));
    // Equal numbers of different integer kinds are unequal, and so are the two wide string kinds
    // with the same text.
    EXPECT_FALSE(Variant::FromInteger(1) == Variant::FromInt64(1));
    EXPECT_FALSE(Variant::FromOleStr(u"a") == Variant::FromUString(u"a"));
    EXPECT_TRUE(Variant::Null() == Variant::Null());
    EXPECT_FALSE(Variant::FromBytes("ab", 2) == Variant::FromBytes("ac", 2));
}

}  // namespace

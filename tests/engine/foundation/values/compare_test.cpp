// Tests of value comparison and operand type rules.
#include "engine/foundation/values/compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/values/convert.h"
#include "engine/foundation/values/date_routines.h"
#include "engine/foundation/values/wide_strings.h"
#include "fixtures/vex_test.h"
#include "platform/rtl/date_time.h"

// Counts heap allocations while a test asks for it. The replacement new takes its memory from
// malloc, so free is the matching release wherever the compiler sees the pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Gates the counter, so the heap use of gtest and of other tests does not count. The test that
// measures sets it just before the calls under test and clears it straight after.
std::atomic<bool> gCounting{false};
// Goes up with each counted new and is not lowered by delete, so memory taken and given back
// inside the measured stretch still shows.
std::atomic<int> gAllocations{0};
}  // namespace

// Replaces the global operator new for the whole test program, not just for this file. Direct
// calls to malloc do not pass through here and are not counted.
void* operator new(std::size_t size) {
    if (gCounting) ++gAllocations;
    // malloc(0) may return null, which would look like running out of memory, while operator new
    // must give a non-null pointer. A request for zero bytes therefore asks for one.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// The compiler may call this sized form when it knows the size of the object, so it has to release
// through free just as the plain form does.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vex {
namespace {

// The list behind the loop over operand pairs. A new base type is not covered there until it is
// added here by hand.
constexpr TVexBaseFieldType kAllTypes[] = {
    bftUnknown,       bftChar,          bftWideChar,    bftVarchar,     bftWideVarchar,
    bftSignedInt8,    bftSignedInt16,   bftSignedInt32, bftSignedInt64, bftUnsignedInt8,
    bftUnsignedInt16, bftUnsignedInt32, bftSingle,      bftDouble,      bftExtended,
    bftDate,          bftTime,          bftDateTime,    bftBlob,        bftClob,
    bftWideClob,      bftLogical,       bftCurrency,    bftBytes,       bftVarBytes,
    bftBFile};

// A range check: it relies on the enum keeping the four char and varchar types next to each other,
// with bftChar first and bftWideVarchar last.
bool IsPlainText(TVexBaseFieldType t) {
    return t >= bftChar && t <= bftWideVarchar;
}
// Also a range check, so bftTime has to stay between bftDate and bftDateTime.
bool IsDate(TVexBaseFieldType t) {
    return t >= bftDate && t <= bftDateTime;
}

// Takes ci before partial, the reverse of the order in CompareValues, because more tests set the
// case flag. A partial length of -1 compares the whole texts.
TVexCompareResult Texts(const char* a, const char* b, bool ci = false, int32_t partial = -1) {
    return CompareValues(a, b, bftVarchar, bftVarchar, false, false, partial, ci);
}

TVexCompareResult Wides(const std::u16string& a, const std::u16string& b, bool ci = false,
                        int32_t partial = -1) {
    return CompareValues(a.c_str(), b.c_str(), bftWideVarchar, bftWideVarchar, false, false,
                         partial, ci);
}

// Passes the addresses of its own copies as untyped memory. Nothing checks that A fits ta or B
// fits tb, so the caller must pair them rightly: int32_t with bftSignedInt32, uint16_t with
// bftLogical, double with bftCurrency.
template <class A, class B>
TVexCompareResult Values(A a, TVexBaseFieldType ta, B b, TVexBaseFieldType tb) {
    return CompareValues(&a, &b, ta, tb, false, false, -1, false);
}

using test::ErrorOf;

TEST(GetOperatorResultType, CellsNamedByTheRules) {
    EXPECT_EQ(GetOperatorResultType(bftVarchar, bftDate, false), bftVarchar);
    EXPECT_EQ(GetOperatorResultType(bftVarchar, bftDate, true), bftDate);
    // The rules are not symmetric: signed 8 with unsigned 16 gives unsigned 16, while the swapped
    // pair gives signed 32. Swapping operands in a caller can change the result type.
    EXPECT_EQ(GetOperatorResultType(bftSignedInt8, bftUnsignedInt16, false), bftUnsignedInt16);
    EXPECT_EQ(GetOperatorResultType(bftUnsignedInt16, bftSignedInt8, false), bftSignedInt32);
    // Neither 32-bit type holds the other's range, so both orders widen to 64 bits.
    EXPECT_EQ(GetOperatorResultType(bftSignedInt32, bftUnsignedInt32, false), bftSignedInt64);
    EXPECT_EQ(GetOperatorResultType(bftUnsignedInt32, bftSignedInt32, false), bftSignedInt64);
    EXPECT_EQ(GetOperatorResultType(bftSignedInt8, bftUnsignedInt8, false), bftSignedInt16);
    EXPECT_EQ(GetOperatorResultType(bftBlob, bftBlob, false), bftUnknown);
    // Between double and currency the right operand decides, in both orders.
    EXPECT_EQ(GetOperatorResultType(bftDouble, bftCurrency, false), bftCurrency);
    EXPECT_EQ(GetOperatorResultType(bftCurrency, bftDouble, false), bftDouble);
    // A clob never comes out as the result in these cells. The pair becomes a plain text type,
    // wide as soon as one side is wide.
    EXPECT_EQ(GetOperatorResultType(bftVarchar, bftWideClob, false), bftWideVarchar);
    EXPECT_EQ(GetOperatorResultType(bftChar, bftWideClob, false), bftWideChar);
    EXPECT_EQ(GetOperatorResultType(bftClob, bftClob, false), bftChar);
    EXPECT_EQ(GetOperatorResultType(bftDate, bftTime, true), bftDateTime);
    EXPECT_EQ(GetOperatorResultType(bftDate, bftLogical, false), bftUnknown);
    EXPECT_EQ(GetOperatorResultType(bftLogical, bftCurrency, true), bftUnknown);
}

TEST(GetOperatorResultType, TextAgainstOthersFollowsTheFlag) {
    for (TVexBaseFieldType text : {bftChar, bftWideChar, bftVarchar, bftWideVarchar}) {
        for (TVexBaseFieldType other : kAllTypes) {
            // Text against text or clob is settled by width and kind, not by the date flag, so
            // those pairs are left out.
            if (IsPlainText(other) || other == bftClob || other == bftWideClob) continue;
            // These five types share no common type with text, so the pair must give bftUnknown
            // under both flag values.
            const bool meets = other != bftUnknown && other != bftBlob && other != bftBytes &&
                               other != bftVarBytes && other != bftBFile;
            for (bool preferDate : {false, true}) {
                // For bftChar with bftDate this expects bftChar when the flag is false and bftDate
                // when it is true. With bftDouble it expects bftChar both times.
                const TVexBaseFieldType expected =
                    !meets ? bftUnknown : (preferDate && IsDate(other) ? other : text);
                EXPECT_EQ(GetOperatorResultType(text, other, preferDate), expected);
                EXPECT_EQ(GetOperatorResultType(other, text, preferDate), expected);
            }
        }
    }
    // Type numbers beyond the listed ones must give bftUnknown, on the left as well as on the
    // right.
    EXPECT_EQ(GetOperatorResultType(static_cast<TVexBaseFieldType>(26), bftChar, false),
              bftUnknown);
    EXPECT_EQ(GetOperatorResultType(bftChar, static_cast<TVexBaseFieldType>(200), true),
              bftUnknown);
}

TEST(GetExpressionResultType, DeclaredTypeSurvivesWhenItsBaseWins) {
    EXPECT_EQ(GetExpressionResultType(aftAutoInc, aftInteger, false), aftAutoInc);
    EXPECT_EQ(GetExpressionResultType(aftInteger, aftDouble, false), aftDouble);
    EXPECT_EQ(GetExpressionResultType(aftBlob, aftInteger, false), aftUnknown);
    // The common base type is unsigned 32, which is the right operand's own, so its declared type
    // is kept. The swapped pair below widens to 64 bits, which belongs to neither side.
    EXPECT_EQ(GetExpressionResultType(aftShortint, aftCardinal, false), aftCardinal);
    // Neither side wins: the base type's own declared type.
    EXPECT_EQ(GetExpressionResultType(aftCardinal, aftShortint, false), aftLargeint);
    EXPECT_EQ(GetExpressionResultType(aftString, aftTimeStamp, true), aftTimeStamp);
}

TEST(CompareValues, NullsComeFirst) {
    const int32_t five = 5;
    EXPECT_EQ(
        CompareValues(nullptr, nullptr, bftSignedInt32, bftSignedInt32, true, true, -1, false),
        cmprBothNull);
    // The null flags decide here, not the pointers: a null pointer whose flag is false raises an
    // error, as the last check of this test shows.
    EXPECT_EQ(CompareValues(nullptr, &five, bftSignedInt32, bftSignedInt32, true, false, -1, false),
              cmprLeftNull);
    EXPECT_EQ(
        CompareKeyValues(nullptr, &five, bftSignedInt32, bftSignedInt32, true, false, -1, false),
        -1);
    EXPECT_EQ(
        CompareKeyValues(&five, nullptr, bftSignedInt32, bftSignedInt32, false, true, -1, false),
        1);
    // int32 and blob have no common type, yet two nulls still compare as equal. Nulls must
    // therefore be settled before the types are looked at.
    EXPECT_EQ(CompareKeyValues(nullptr, nullptr, bftSignedInt32, bftBlob, true, true, -1, false),
              0);
    EXPECT_EQ(ErrorOf([&] {
                  CompareValues(nullptr, &five, bftSignedInt32, bftSignedInt32, false, false, -1,
                                false);
              }),
              err::ValueIsNullToCompare.Code);
}

TEST(CompareValues, TextCollatesByRootOrderNotBytes) {
    EXPECT_EQ(Texts("abc", "ABC", true), cmprEqual);
    EXPECT_EQ(Texts("abc", "ABC"), cmprLower);  // tertiary: lower case first
    EXPECT_EQ(Texts("a", "B"), cmprLower);      // bytes would put 'B' first
    // The UTF-8 bytes of e with acute start with 0xC3, above 'f', so a byte comparison would give
    // the opposite answer.
    EXPECT_EQ(Texts("\xc3\xa9", "f"), cmprLower);
    // The first three characters agree, and a length of 4 brings in 'd' against 'z'.
    EXPECT_EQ(Texts("abcd", "abcz", false, 3), cmprEqual);
    EXPECT_EQ(Texts("abcd", "abcz", false, 4), cmprLower);
    // Partial length counts characters, not bytes.
    EXPECT_EQ(Texts("\xc3\xa4"
                    "bx",
                    "\xc3\xa4"
                    "by",
                    false, 2),
              cmprEqual);
    EXPECT_EQ(Texts("a-b", "ab"), cmprLower);  // punctuation is not ignored

    EXPECT_EQ(Wides(u"abc", u"ABC", true), cmprEqual);
    EXPECT_EQ(Wides(u"a", u"B"), cmprLower);
    // The emoji takes two UTF-16 units but is one character. The differing x and y lie beyond the
    // partial length and must not count.
    EXPECT_EQ(Wides(u"\U0001F600x", u"\U0001F600y", false, 1), cmprEqual);
    EXPECT_EQ(Wides(u"abcd", u"abcz", false, 3), cmprEqual);
}

TEST(CompareValues, WideTextAtAnOddAddress) {
    // One byte of offset plus eight for the text: three units and the terminator, two bytes each.
    // Reading char16_t directly from such an odd address is undefined behaviour in C++.
    std::vector<uint8_t> buffer(1 + 8, 0);
    std::memcpy(buffer.data() + 1, u"abc", 8);
    const std::u16string other = u"abd";
    EXPECT_EQ(CompareValues(buffer.data() + 1, other.c_str(), bftWideVarchar, bftWideVarchar, false,
                            false, -1, false),
              cmprLower);
}

TEST(CompareValues, MixedTypesMeetInTheCommonType) {
    const int32_t ten = 10;
    // The common type is text here, so the comparison is "10" against "9" and '1' sorts before
    // '9'. As numbers the result would be the opposite.
    EXPECT_EQ(CompareValues(&ten, "9", bftSignedInt32, bftVarchar, false, false, -1, false),
              cmprLower);
    EXPECT_EQ(CompareValues("9", "10", bftVarchar, bftVarchar, false, false, -1, false),
              cmprGreater);
    EXPECT_EQ(Values(int32_t{10}, bftSignedInt32, 9.5, bftDouble), cmprGreater);
    // Both sides widen to 64 bits. In unsigned 32 bits -1 would turn into 4294967295 and wrongly
    // beat 4000000000.
    EXPECT_EQ(Values(uint32_t{4000000000u}, bftUnsignedInt32, int32_t{-1}, bftSignedInt32),
              cmprGreater);
    const int32_t march1 = TDateToVexDate(rtl::EncodeDate(2020, 3, 1));
    const char* leapDay = "2020-02-29";
    EXPECT_EQ(CompareValues(&march1, leapDay, bftDate, bftVarchar, false, false, -1, false),
              cmprGreater);
    // This shows that a date against text meets as a date: the text has to be converted, and the
    // failed conversion reaches the caller instead of falling back to comparing texts.
    EXPECT_EQ(ErrorOf([&] {
                  const int32_t d = 0;
                  CompareValues(&d, "no date", bftDate, bftVarchar, false, false, -1, false);
              }),
              err::CannotCastValue.Code);
}

TEST(CompareValues, NaNSortsAfterEveryNumber) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Values(nan, bftDouble, 1.0, bftDouble), cmprGreater);
    EXPECT_EQ(Values(1.0, bftDouble, nan, bftDouble), cmprLower);
    // Under the built-in operators NaN is not even equal to itself. Here it must be, or two NaN
    // keys would have no stable place.
    EXPECT_EQ(Values(nan, bftDouble, nan, bftDouble), cmprEqual);
    EXPECT_EQ(Values(inf, bftDouble, nan, bftDouble), cmprLower);
    EXPECT_EQ(Values(std::nanf(""), bftSingle, 1e30f, bftSingle), cmprGreater);
    EXPECT_EQ(Values(nan, bftCurrency, 0.0, bftCurrency), cmprGreater);
    // An extended value is ten raw bytes, not a C++ long double, so the test packs its operands
    // through the rtl helper.
    uint8_t a[10], b[10];
    rtl::LongDoubleToExtended(std::nanl(""), a);
    rtl::LongDoubleToExtended(-1.0L, b);
    EXPECT_EQ(CompareValues(a, b, bftExtended, bftExtended, false, false, -1, false), cmprGreater);

    // Keys sorted with the key comparison keep a strict order with NaN at the end.
    std::vector<double> keys = {3.0, nan, -inf, 0.5, nan, inf, -2.0};
    // std::sort needs a strict weak order, and behaviour is undefined without one. The plain <
    // breaks this with NaN, which would seem equivalent to each number while the numbers differ
    // among themselves.
    std::sort(keys.begin(), keys.end(), [](double x, double y) {
        return CompareKeyValues(&x, &y, bftDouble, bftDouble, false, false, -1, false) < 0;
    });
    EXPECT_EQ(keys[0], -inf);
    EXPECT_EQ(keys[4], inf);
    EXPECT_TRUE(std::isnan(keys[5]) && std::isnan(keys[6]));
    // The expected order is -inf, -2, 0.5, 3, inf, NaN, NaN. The range stops before the two NaNs,
    // which are checked separately above.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.begin() + 5));
}

TEST(CompareValues, OtherTypesInTheirOwnOrder) {
    EXPECT_EQ(Values(uint16_t{0}, bftLogical, uint16_t{1}, bftLogical), cmprLower);
    // Two nonzero logicals are both true and so equal, although their stored bits differ.
    EXPECT_EQ(Values(uint16_t{1}, bftLogical, uint16_t{0xFFFF}, bftLogical), cmprEqual);
    // Read as a signed byte, 200 would be -56 and sort before 100. The next check guards the other
    // direction, where -100 read as unsigned would be 156.
    EXPECT_EQ(Values(uint8_t{200}, bftUnsignedInt8, uint8_t{100}, bftUnsignedInt8), cmprGreater);
    EXPECT_EQ(Values(int8_t{-100}, bftSignedInt8, int8_t{100}, bftSignedInt8), cmprLower);
    const TVexDateTime a{10, 5}, b{10, 7}, c{11, 0};
    EXPECT_EQ(Values(a, bftDateTime, b, bftDateTime), cmprLower);
    // The date decides before the time: day 11 at 0 comes after day 10 at 7.
    EXPECT_EQ(Values(c, bftDateTime, b, bftDateTime), cmprGreater);
}

TEST(CompareValues, IncompatibleAndUncomparableTypes) {
    const uint8_t blob[16] = {};
    const int32_t one = 1;
    EXPECT_EQ(ErrorOf([&] {
                  CompareValues(&one, blob, bftSignedInt32, bftBlob, false, false, -1, false);
              }),
              err::CannotCompareIncompatibleTypes.Code);
    // The two types agree, so the failure is not a mismatch: bftVarBytes has no order of its own,
    // which is reported with a different code from the one above.
    EXPECT_EQ(ErrorOf([&] {
                  CompareValues(blob, blob, bftVarBytes, bftVarBytes, false, false, -1, false);
              }),
              err::UnknownDataTypeToCompare.Code);
}

TEST(CompareValues, ClobsAreReadWithinTheirSizes) {
    // Neither array has a terminator, so the sizes at the end of the call must bound the reading.
    // The size of 3 also keeps the 'z' of b out.
    const char a[] = {'a', 'b', 'c'};
    const char b[] = {'a', 'b', 'd', 'z'};
    EXPECT_EQ(
        CompareValues(a, b, bftClob, bftClob, false, false, -1, false, LOCALE_USER_DEFAULT, 3, 3),
        cmprLower);
    // The clob has its size of 3, while -1 lets the varchar run to its terminator.
    EXPECT_EQ(CompareValues(a, "abc", bftClob, bftVarchar, false, false, -1, false,
                            LOCALE_USER_DEFAULT, 3, -1),
              cmprEqual);
}

TEST(CompareValues, SameTypeComparisonDoesNotAllocate) {
    // The engine's memory manager keeps its own total, so it is compared before and after in
    // addition to the count of operator new.
    const int64_t blocks = MemoryManager->TotalMemAllocated();
    // Built before counting starts, because strings of this length take heap memory themselves.
    const std::string longA(300, 'x'), longB = std::string(299, 'x') + "y";
    gAllocations = 0;
    gCounting = true;
    const int32_t x = 1, y = 2;
    const double d = 1.5;
    const TVexCompareResult r1 =
        CompareValues(&x, &y, bftSignedInt32, bftSignedInt32, false, false, -1, false);
    const TVexCompareResult r2 = Texts("abcdefghijklmnopqrst", "abcdefghijklmnopqrsU", true);
    const TVexCompareResult r3 = Texts(longA.c_str(), longB.c_str());
    // Wides builds two std::u16string arguments while counting is on. They stay off the heap
    // because three characters fit the string's internal buffer; longer texts here would be
    // counted.
    const TVexCompareResult r4 = Wides(u"abc", u"abd");
    const TVexCompareResult r5 =
        CompareValues(&d, &d, bftDouble, bftDouble, false, false, -1, false);
    // Counting must end before the expectations run, since gtest may allocate. That is why the
    // results are kept in variables first.
    gCounting = false;
    EXPECT_EQ(gAllocations, 0);
    EXPECT_EQ(MemoryManager->TotalMemAllocated(), blocks);
    EXPECT_EQ(r1, cmprLower);
    EXPECT_EQ(r2, cmprLower);
    EXPECT_EQ(r3, cmprLower);
    EXPECT_EQ(r4, cmprLower);
    EXPECT_EQ(r5, cmprEqual);
}

TEST(WideStrings, CaseMappingGoesThroughTheResolvedFunctions) {
    // Sharp s stays as it is, because its usual upper case is the two letters SS and would change
    // the length.
    EXPECT_EQ(WideUpperCaseString(u"stra\u00dfe \u00e9t\u00e9"), u"STRA\u00dfE \u00c9T\u00c9");
    // One character to one character, as the in-place system mapping did.
    EXPECT_EQ(WideLowerCaseString(u"\u0130X"), u"ix");
    EXPECT_EQ(WideUpperCaseString(u""), u"");
    EXPECT_EQ(WideLowerCaseString(u"\u0391\u0392"), u"\u03b1\u03b2");
}

}  // namespace
}  // namespace vex

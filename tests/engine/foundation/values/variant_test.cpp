// Tests of the typed value: getters, arithmetic, casts and the stream form.
#include "engine/foundation/values/variant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/core/streams.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using test::ErrorOf;

// Exercises the typed value through its public methods: setting and reading, arithmetic,
// comparison, casts, linking and copying of data, exchange with rtl variants, and the byte form
// written to streams. This helper and LoadFrom carry a value to bytes and back, and ErrorOf turns
// a raised engine error into its code. A value holds a type, a null flag and a data block that it
// either owns or merely links to, and many tests check which of these an operation changes. Block
// addresses and the global memory manager's counter, read before and after, show that blocks are
// reused and none is left behind.
std::vector<uint8_t> StreamForm(const TVexVariant& v) {
    TVexMemoryStream stream;
    v.SaveToStream(stream);
    const auto* p = static_cast<const uint8_t*>(stream.Buffer());
    // The bytes are copied out here because the buffer belongs to the local stream and goes away
    // with it.
    return std::vector<uint8_t>(p, p + stream.Size());
}

void LoadFrom(TVexVariant& v, const std::vector<uint8_t>& bytes) {
    TVexMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Reading starts at the current position, so the stream is set back to its beginning after the
    // write.
    stream.SetPosition(0);
    v.LoadFromStream(stream);
}

TEST(TVexVariant, TextSettersCountTheTerminatorAndLeaveEmptyTextNull) {
    TVexVariant v;
    // Empty text makes the value null, yet the untyped value still takes the text type.
    v.SetAsAnsiString("");
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), bftVarchar);
    v.SetAsAnsiString("ab");
    EXPECT_EQ(v.DataSize(), 3);
    EXPECT_EQ(v.StrLen(), 2);
    TVexVariant w;
    w.SetAsWideString(u"ab");
    EXPECT_EQ(w.DataType(), bftWideVarchar);
    // Two characters and the terminator, at two bytes each. DataSize counts bytes with the
    // terminator, StrLen counts characters without it.
    EXPECT_EQ(w.DataSize(), 6);
    EXPECT_EQ(w.StrLen(), 2);
    // A value that is not text has no length, and -1 tells this apart from empty text.
    EXPECT_EQ(TVexVariant(bftSignedInt32).StrLen(), -1);
}

TEST(TVexVariant, ATypedValueConvertsWhatItIsGiven) {
    // A value that already has a type keeps it and converts the input, here cutting 2.7 to 2. One
    // without a type, like d below, takes the type of the setter.
    TVexVariant i(bftSignedInt32);
    i.SetAsDouble(2.7);
    EXPECT_EQ(i.DataType(), bftSignedInt32);
    EXPECT_EQ(i.AsInteger(), 2);
    TVexVariant d;
    d.SetAsDouble(2.7);
    EXPECT_EQ(d.DataType(), bftDouble);
    EXPECT_EQ(d.AsDouble(), 2.7);
    EXPECT_EQ(d.AsAnsiString(), "2.7");
    TVexVariant s(bftVarchar);
    s.SetAsInteger(-15);
    EXPECT_EQ(s.AsAnsiString(), "-15");
    EXPECT_EQ(s.AsWideString(), u"-15");
    // Reading converts as well: the stored text -15 is parsed back into a number.
    EXPECT_EQ(s.AsInt64(), -15);
}

TEST(TVexVariant, NullReadsRaiseExceptForText) {
    // A null number has no value to give and raises, whereas null text reads as empty. Code that
    // reads numbers has to ask IsNull first.
    TVexVariant v(bftSignedInt32);
    EXPECT_EQ(ErrorOf([&] { v.AsInteger(); }), err::ValueIsNull.Code);
    EXPECT_EQ(v.AsAnsiString(), "");
    EXPECT_EQ(v.AsWideString(), u"");
    v.SetAsInteger(4);
    // SetNull marks the value as null but keeps its block, unlike Clear, which the later tests use
    // to get a null without data.
    v.SetNull();
    EXPECT_TRUE(v.IsNull());
    EXPECT_NE(v.pData(), nullptr);  // the flag only
}

TEST(TVexVariant, SettersReuseTheBlockOfAnUnchangedType) {
    TVexVariant v;
    v.SetAsInteger(1);
    void* block = v.pData();
    // Read after the first set, when the block already exists, so any further allocation in the
    // loop would show in the counter.
    const int64_t allocated = MemoryManager->TotalMemAllocated();
    for (int32_t i = 0; i < 100; ++i) v.SetAsInteger(i);
    EXPECT_EQ(v.pData(), block);
    EXPECT_EQ(MemoryManager->TotalMemAllocated(), allocated);
    EXPECT_EQ(v.AsInteger(), 99);
}

// Left and Right fill two fresh values, Op is applied with the left one as the target, and Check
// looks at the left one afterwards.
struct ArithmeticCase {
    const char* Name;
    std::function<void(TVexVariant&)> Left;
    char Op;
    std::function<void(TVexVariant&)> Right;
    std::function<void(const TVexVariant&)> Check;
};

// The operators change their left operand in place. Any character other than the first three means
// division.
void Apply(TVexVariant& a, char op, const TVexVariant& b) {
    switch (op) {
        case '+':
            a.Add(b);
            break;
        case '-':
            a.Sub(b);
            break;
        case '*':
            a.Mul(b);
            break;
        default:
            a.Division(b);
            break;
    }
}

// The operand types decide the type of the result. Null follows two rules: in joining text a null
// counts as empty text on either side, while a null number on either side makes the result null.
TEST(TVexVariant, ArithmeticFollowsTheOperatorResultType) {
    const int32_t i32min = std::numeric_limits<int32_t>::min();
    const int32_t i32max = std::numeric_limits<int32_t>::max();
    // Integer results are cut to the width of their type instead of raising. 2 to the power 62
    // times 4 is 2 to the power 64, which leaves 0 in 64 bits, and 65535 * 65535 is 4294836225,
    // which leaves 1 in 16 bits. Integer division drops the fraction toward zero, so -7 / 2 is -3.
    const std::vector<ArithmeticCase> cases = {
        {"int + double", [](auto& v) { v.SetAsInteger(7); }, '+',
         [](auto& v) { v.SetAsDouble(0.5); },
         [](const auto& v) {
             EXPECT_EQ(v.DataType(), bftDouble);
             EXPECT_EQ(v.AsDouble(), 7.5);
         }},
        {"int + text", [](auto& v) { v.SetAsInteger(1); }, '+',
         [](auto& v) { v.SetAsAnsiString("5"); },
         [](const auto& v) {
             // One text operand is enough to turn the plus into joining: 1 and 5 give 15, not 6.
             EXPECT_EQ(v.DataType(), bftVarchar);
             EXPECT_EQ(v.AsAnsiString(), "15");
         }},
        {"int8 wraps", [](auto& v) { v.SetAsShortint(100); }, '+',
         [](auto& v) { v.SetAsShortint(100); },
         [](const auto& v) {
             EXPECT_EQ(v.DataType(), bftSignedInt8);
             // 100 + 100 is 200, and 200 - 256 is -56.
             EXPECT_EQ(v.AsShortint(), -56);
         }},
        {"int32 wraps", [=](auto& v) { v.SetAsInteger(i32max); }, '+',
         [](auto& v) { v.SetAsInteger(1); },
         [=](const auto& v) { EXPECT_EQ(v.AsInteger(), i32min); }},
        {"int64 product wraps", [](auto& v) { v.SetAsInt64(INT64_C(1) << 62); }, '*',
         [](auto& v) { v.SetAsInt64(4); }, [](const auto& v) { EXPECT_EQ(v.AsInt64(), 0); }},
        {"word product wraps", [](auto& v) { v.SetAsWord(65535); }, '*',
         [](auto& v) { v.SetAsWord(65535); }, [](const auto& v) { EXPECT_EQ(v.AsWord(), 1); }},
        {"int8 min / -1 wraps", [](auto& v) { v.SetAsShortint(-128); }, '/',
         [](auto& v) { v.SetAsShortint(-1); },
         [](const auto& v) { EXPECT_EQ(v.AsShortint(), -128); }},
        {"division truncates", [](auto& v) { v.SetAsInteger(-7); }, '/',
         [](auto& v) { v.SetAsInteger(2); }, [](const auto& v) { EXPECT_EQ(v.AsInteger(), -3); }},
        {"date-time carries whole days",
         [](auto& v) {
             v.SetAsVexDateTime({10, 80000000});
         },
         '+',
         [](auto& v) {
             v.SetAsVexDateTime({1, 10000000});
         },
         [](const auto& v) {
             const TVexDateTime r = v.AsVexDateTime();
             // The times add up to 90000000 ms, which is one day of 86400000 and 3600000 left
             // over. That day is added to 10 + 1.
             EXPECT_EQ(r.Date, 12);
             EXPECT_EQ(r.Time, 3600000);
         }},
        {"logical is OR", [](auto& v) { v.SetAsBoolean(false); }, '*',
         [](auto& v) { v.SetAsBoolean(true); },
         [](const auto& v) {
             EXPECT_TRUE(v.AsBoolean());
             // True is stored as 16 bits, all of them set, and not as 1. The check reads the block
             // directly because AsBoolean would not show the difference.
             EXPECT_EQ(*static_cast<const uint16_t*>(v.pData()), 0xFFFF);
         }},
        {"null text + text", [](auto& v) { v.Clear(bftVarchar); }, '+',
         [](auto& v) { v.SetAsAnsiString("x"); },
         [](const auto& v) { EXPECT_EQ(v.AsAnsiString(), "x"); }},
        {"number + null", [](auto& v) { v.SetAsInteger(5); }, '+',
         [](auto& v) { v.Clear(bftSignedInt32); }, [](const auto& v) { EXPECT_TRUE(v.IsNull()); }},
        {"text + null", [](auto& v) { v.SetAsAnsiString("x"); }, '+',
         [](auto& v) { v.Clear(bftVarchar); },
         [](const auto& v) { EXPECT_EQ(v.AsAnsiString(), "x"); }},
        {"null number * number", [](auto& v) { v.Clear(bftSignedInt32); }, '*',
         [](auto& v) { v.SetAsInteger(3); }, [](const auto& v) { EXPECT_TRUE(v.IsNull()); }},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure inside Check, whose lambdas do not know which case
        // they serve.
        SCOPED_TRACE(c.Name);
        TVexVariant a, b;
        c.Left(a);
        c.Right(b);
        Apply(a, c.Op, b);
        c.Check(a);
    }
}

// An integer division raises for a zero divisor and also where the 32-bit or 64-bit minimum is
// divided by -1, since 2147483648, for example, does not fit. The 8-bit minimum wraps instead, as
// the arithmetic cases show. A double divided by zero raises too and gives no infinity.
TEST(TVexVariant, DivisionFailuresRaiseDivisionError) {
    const std::vector<std::function<void(TVexVariant&, TVexVariant&)>> cases = {
        [](auto& a, auto& b) { a.SetAsInteger(7), b.SetAsInteger(0); },
        [](auto& a, auto& b) {
            a.SetAsInteger(std::numeric_limits<int32_t>::min()), b.SetAsInteger(-1);
        },
        [](auto& a, auto& b) {
            a.SetAsInt64(std::numeric_limits<int64_t>::min()), b.SetAsInt64(-1);
        },
        [](auto& a, auto& b) { a.SetAsDouble(1), b.SetAsDouble(0); },
        [](auto& a, auto& b) {
            // The divisor is not zero here: dividing one date-time by another is an error in
            // itself.
            a.SetAsVexDateTime({4, 0}), b.SetAsVexDateTime({2, 0});
        },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        TVexVariant a, b;
        cases[i](a, b);
        std::string message;
        // ErrorOf returns the code and fills in the message when it is given a place for it.
        EXPECT_EQ(ErrorOf([&] { a.Division(b); }, &message), err::DivisionError.Code) << i;
        EXPECT_THAT(message, HasSubstr("Division error: ")) << i;
    }
}

// Text can be added, because plus joins it, but it cannot be subtracted or divided. Each of these
// operators has its own error code, and the message names the sign.
TEST(TVexVariant, NonNumericOperandsNameTheOperator) {
    TVexVariant a, b;
    a.SetAsAnsiString("x");
    b.SetAsAnsiString("y");
    std::string message;
    EXPECT_EQ(ErrorOf([&] { a.Sub(b); }, &message), err::NotNumericArgumentToSubtract.Code);
    EXPECT_THAT(message, HasSubstr("Not numeric argument in numeric operator '-'"));
    EXPECT_EQ(ErrorOf([&] { a.Division(b); }), err::NotNumericArgumentToDivide.Code);
}

TEST(TVexVariant, InvertValue) {
    TVexVariant b;
    b.SetAsByte(5);
    b.InvertValue();
    // The negative of an unsigned value wraps within its width: 256 - 5 is 251.
    EXPECT_EQ(b.AsByte(), 251);
    TVexVariant s;
    s.SetAsShortint(-128);
    s.InvertValue();
    // 128 does not fit into 8 bits, so the negative of -128 is -128 again.
    EXPECT_EQ(s.AsShortint(), -128);
    TVexVariant l;
    l.SetAsBoolean(false);
    l.InvertValue();
    // For a logical value, inverting means negation.
    EXPECT_TRUE(l.AsBoolean());
    TVexVariant d;
    d.SetAsDouble(2.5);
    d.InvertValue();
    EXPECT_EQ(d.AsDouble(), -2.5);
    TVexVariant t;
    t.SetAsVexTime(5);
    EXPECT_EQ(ErrorOf([&] { t.InvertValue(); }), err::CannotInvertNotNumeric.Code);
    TVexVariant m;
    m.SetAsInteger(std::numeric_limits<int32_t>::min());
    // The 32-bit minimum behaves differently from the 8-bit one: it raises, with a standard
    // exception and not an engine error, so ErrorOf is not used here. The value must be unchanged
    // afterwards.
    EXPECT_THROW(m.InvertValue(), std::overflow_error);
    EXPECT_EQ(m.AsInteger(), std::numeric_limits<int32_t>::min());
}

TEST(TVexVariant, CompareTurnsNullsIntoOrderUnlessAsked) {
    TVexVariant n(bftSignedInt32), three;
    three.SetAsInteger(3);
    // The first flag asks for nulls to be reported as such. Without it a null sorts below any
    // value and two nulls are equal, which gives a complete order for sorting.
    EXPECT_EQ(n.Compare(three, true, false, false), cmprLeftNull);
    EXPECT_EQ(n.Compare(three, false, false, false), cmprLower);
    EXPECT_EQ(three.Compare(n, false, false, false), cmprGreater);
    EXPECT_EQ(n.Compare(n, false, false, false), cmprEqual);
    TVexVariant abc, ab;
    abc.SetAsAnsiString("abc");
    ab.SetAsAnsiString("AB");
    // The second flag ignores case and the last one compares only as many characters as the
    // argument has. With both set, ab of abc is held against AB. Without the last one the longer
    // text is greater.
    EXPECT_EQ(abc.Compare(ab, false, true, true), cmprEqual);  // prefix of Value's length
    EXPECT_EQ(abc.Compare(ab, false, true, false), cmprGreater);
    // The partial length counts characters: a two-byte character is one.
    TVexVariant umlautB, umlaut;
    // The literal is split because b is a hex digit and would be read as part of the escape before
    // it.
    umlautB.SetAsAnsiString(
        "\xc3\xa4"
        "b");
    umlaut.SetAsAnsiString("\xc3\xa4");
    // Two bytes but one character, so the partial comparison has to turn the character count into
    // a byte length before it cuts the text.
    EXPECT_EQ(umlaut.StrLen(), 1);
    EXPECT_EQ(umlautB.Compare(umlaut, false, false, true), cmprEqual);
    TVexVariant wideB, wide;
    wideB.SetAsWideString(u"\U0001F600b");
    wide.SetAsWideString(u"\U0001F600");
    // A surrogate pair counts as one character as well, and the cut must not fall between its
    // halves.
    EXPECT_EQ(wide.StrLen(), 1);
    EXPECT_EQ(wideB.Compare(wide, false, false, true), cmprEqual);
}

// The value becomes UTF-8 text only if the conversion can be undone. Otherwise it stays wide and
// keeps its data.
TEST(TVexVariant, WideTextReducesToAnsiWhenNothingIsLost) {
    TVexVariant w;
    w.SetAsWideString(u"abc\u00e9");
    w.TryToReduceWideStringToAnsiString();
    EXPECT_EQ(w.DataType(), bftVarchar);
    EXPECT_EQ(w.AsAnsiString(), "abc\xc3\xa9");
    TVexVariant lone;
    // A high surrogate without its partner has no UTF-8 form. It is put together at run time
    // because a literal may not name a surrogate by its code point.
    lone.SetAsWideString(std::u16string(u"a") + char16_t(0xD800) + u"b");
    lone.TryToReduceWideStringToAnsiString();
    EXPECT_EQ(lone.DataType(), bftWideVarchar);
}

TEST(TVexVariant, StreamForm) {
    TVexVariant n(bftSignedInt32);
    // A null takes two bytes, the type and the flag 0xFF. No size or data follows.
    EXPECT_THAT(StreamForm(n), ElementsAreArray({0x07, 0xFF}));
    TVexVariant five;
    five.SetAsInteger(5);
    // Type 7, flag 0, the size 4 as a little-endian 32-bit number, then the four data bytes, also
    // with the low byte first.
    EXPECT_THAT(StreamForm(five),
                ElementsAreArray({0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}));

    TVexVariant text;
    text.SetAsAnsiString("h\xc3\xa9");
    // Starts with another type to show that loading takes the type from the stream and does not
    // convert into the old one.
    TVexVariant back(bftDouble);
    LoadFrom(back, StreamForm(text));
    EXPECT_EQ(back.DataType(), bftVarchar);
    EXPECT_EQ(back.AsAnsiString(), "h\xc3\xa9");
    // The loaded value owns its data, so it can outlive the stream that LoadFrom destroys on
    // return.
    EXPECT_FALSE(back.IsDataLinked());
    LoadFrom(back, {0x0D, 0x01});  // any non-zero flag is null
    EXPECT_TRUE(back.IsNull());
    EXPECT_EQ(back.DataType(), bftDouble);
}

TEST(TVexVariant, StreamFormRefusesDataThatCannotBeTheValue) {
    // Each row breaks the form at a later step: the flag, the size, the size against the bytes
    // left, the size against the type, and the terminator of text. The last row uses type 26, one
    // past bftBFile, and is refused although a null would need no data.
    const std::vector<std::pair<std::vector<uint8_t>, int32_t>> cases = {
        {{0x07}, err::CannotReadValueNullFlag.Code},                // short: no null flag
        {{0x07, 0x00, 0x04, 0x00}, err::CannotReadValueSize.Code},  // short size
        {{0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05}, err::InvalidValueDataSize.Code},  // past end
        {{0x07, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00},
         err::InvalidValueDataSize.Code},                                        // Int32 of 2
        {{0x03, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}, err::InvalidValueDataSize.Code},  // 2 GB of text
        {{0x03, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}, err::InvalidValueDataSize.Code},  // negative size
        {{0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 'a', 'b'}, err::TextWithoutTerminator.Code},
        {{0x1A, 0xFF}, err::UnknownDataType.Code},  // no such type
    };
    const int64_t allocated = MemoryManager->TotalMemAllocated();
    for (const auto& [bytes, code] : cases) {
        TVexVariant v;
        EXPECT_EQ(ErrorOf([&] { LoadFrom(v, bytes); }), code) << bytes.size();
        // A failed load leaves a null value, not one with half of its data.
        EXPECT_TRUE(v.IsNull());
    }
    // Every value of the loop is gone by now, so an equal counter means the refused loads kept no
    // memory.
    EXPECT_EQ(MemoryManager->TotalMemAllocated(), allocated);
}

TEST(TVexVariant, CastKeepsTheValueOnFailure) {
    TVexVariant v;
    v.SetAsAnsiString("abc");
    // Cast is all or nothing: on failure it raises, and both type and content stay as they were.
    EXPECT_EQ(ErrorOf([&] { v.Cast(bftSignedInt32); }), err::CannotCastValue.Code);
    EXPECT_EQ(v.DataType(), bftVarchar);
    EXPECT_EQ(v.AsAnsiString(), "abc");
    // SetDataType does not raise for text that cannot be converted. The same abc that made Cast
    // fail becomes a logical value that reads false.
    v.SetDataType(bftLogical);
    EXPECT_EQ(v.DataType(), bftLogical);
    EXPECT_FALSE(v.AsBoolean());
    TVexVariant n(bftVarchar);
    // A null value changes its type freely, since there is nothing to convert, and it stays null.
    n.SetDataType(bftDate);
    EXPECT_EQ(n.DataType(), bftDate);
    EXPECT_TRUE(n.IsNull());
}

TEST(TVexVariant, MidnightSurvivesTheTripThroughText) {
    TVexVariant t;
    // Midnight is stored as 0, which must not be taken for a missing value on either way through
    // the text.
    t.SetAsVexTime(0);
    t.Cast(bftVarchar);
    EXPECT_EQ(t.AsAnsiString(), "00:00:00");
    TVexVariant back(bftTime);
    back.SetAsAnsiString(t.AsAnsiString());
    EXPECT_FALSE(back.IsNull());
    EXPECT_EQ(back.AsVexTime(), 0);
}

TEST(TVexVariant, ClobToVarcharAddsTheTerminatorWithoutTouchingLinkedData) {
    // Three characters with no zero after them, as a clob holds its text by size alone. A varchar
    // needs the terminator, hence the size of 4 after the cast.
    char source[] = {'a', 'b', 'c'};
    TVexVariant linked;
    linked.SetData(source, 3, bftClob, false);
    EXPECT_TRUE(linked.IsDataLinked());
    // The block belongs to the caller and has no room for a fourth byte, so the cast moves the
    // text into a block of its own. That is why the link is gone afterwards.
    linked.Cast(bftVarchar);
    EXPECT_FALSE(linked.IsDataLinked());
    EXPECT_EQ(linked.DataSize(), 4);
    EXPECT_EQ(linked.AsAnsiString(), "abc");
    TVexVariant owned;
    owned.SetData(source, 3, bftClob, true);
    owned.Cast(bftVarchar);
    EXPECT_EQ(owned.DataSize(), 4);
    EXPECT_EQ(owned.AsAnsiString(), "abc");
}

TEST(TVexVariant, AssignAndSetDataLinkOrCopy) {
    TVexVariant a;
    a.SetAsInteger(42);
    TVexVariant linked, copied;
    // With false the target points at the block of the source, with true it gets its own copy. A
    // linked value depends on its source staying alive. Here the source is declared first and so
    // is destroyed last.
    linked.Assign(a, false);
    copied.Assign(a, true);
    EXPECT_EQ(linked.pData(), a.pData());
    EXPECT_TRUE(linked.IsDataLinked());
    EXPECT_NE(copied.pData(), a.pData());
    a.SetAsInteger(7);
    // Setting an integer again writes into the same block, so the linked value sees the change and
    // the copy does not.
    EXPECT_EQ(linked.AsInteger(), 7);
    EXPECT_EQ(copied.AsInteger(), 42);

    int32_t x = 1, y = 2;
    TVexVariant v;
    v.SetData(&x, 4, bftSignedInt32, true);
    void* block = v.pData();
    v.SetData(&y, 4, bftSignedInt32, true);
    EXPECT_EQ(v.pData(), block);
    EXPECT_EQ(v.AsInteger(), 2);
    // A size of zero makes the value null, even though the pointer is valid.
    v.SetData(&x, 0, bftBlob, true);
    EXPECT_TRUE(v.IsNull());
}

// A copy into a value that holds a block of the same size reuses it; what the value then reads
// (type, nullness, bytes) is the source's whatever it held before, and a value linked to the
// block it is copied into is no fault.
TEST(TVexVariant, CopyingAssignReusesABlockOfTheSameSize) {
    TVexVariant v;
    v.SetAsInteger(5);
    void* block = v.pData();
    TVexVariant next;
    next.SetAsInteger(9);
    // Taken when both values already hold their blocks, so the counter would reveal a new block as
    // well as a freed one.
    const int64_t allocated = MemoryManager->TotalMemAllocated();
    v.Assign(next, true);
    EXPECT_EQ(v.pData(), block);
    EXPECT_EQ(MemoryManager->TotalMemAllocated(), allocated);
    EXPECT_EQ(v.AsInteger(), 9);
    EXPECT_FALSE(v.IsDataLinked());

    struct Case {
        const char* Name;
        std::function<void(TVexVariant&)> Source;
        std::function<void(const TVexVariant&)> Check;
    };
    // The target starts with a 4-byte integer. A single has the same size, so the block fits while
    // the type must change. A null can come with a block, after SetNull, or without one, after
    // Clear, and both have to arrive as null.
    const std::vector<Case> cases = {
        {"same size, other type", [](TVexVariant& s) { s.SetAsSingle(2.5f); },
         [](const TVexVariant& r) {
             EXPECT_EQ(r.DataType(), bftSingle);
             EXPECT_EQ(r.AsSingle(), 2.5f);
         }},
        {"null with its data kept",
         [](TVexVariant& s) {
             s.SetAsInteger(3);
             s.SetNull(bftSignedInt32);
         },
         [](const TVexVariant& r) { EXPECT_TRUE(r.IsNull()); }},
        {"other size", [](TVexVariant& s) { s.SetAsAnsiString("longer text"); },
         [](const TVexVariant& r) { EXPECT_EQ(r.AsAnsiString(), "longer text"); }},
        {"empty", [](TVexVariant& s) { s.Clear(bftSignedInt32); },
         [](const TVexVariant& r) { EXPECT_TRUE(r.IsNull()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TVexVariant target, source;
        target.SetAsInteger(77);
        c.Source(source);
        target.Assign(source, true);
        c.Check(target);
        EXPECT_FALSE(target.IsDataLinked());
    }

    TVexVariant self;
    self.SetAsInteger(11);
    TVexVariant link;
    link.Assign(self, false);
    // The link points at the very block being written to. Freeing that block before the copy would
    // leave the source dangling.
    self.Assign(link, true);
    EXPECT_EQ(self.AsInteger(), 11);
    EXPECT_FALSE(self.IsDataLinked());
}

// A parameter given anew at every run: the value must be exactly what a cleared one given the
// same variant would be, whatever it held before; a block of the right size is kept.
TEST(TVexVariant, ReplaceByVariantIsAClearThenSet) {
    using Set = std::function<void(TVexVariant&)>;
    // Lives outside the loops because the linked state points at its block in each round.
    TVexVariant source;
    source.SetAsInteger(5);
    const std::vector<std::pair<const char*, Set>> before = {
        {"integer", [](TVexVariant& v) { v.SetAsInteger(41); }},
        {"double", [](TVexVariant& v) { v.SetAsDouble(2.5); }},
        {"text", [](TVexVariant& v) { v.SetAsAnsiString("abc"); }},
        {"null integer", [](TVexVariant& v) { v.Clear(bftSignedInt32); }},
        {"null with its block", [](TVexVariant& v) {
             v.SetAsInteger(3);
             v.SetNull(bftSignedInt32);
         }},
        {"linked", [&](TVexVariant& v) { v.Assign(source, false); }},
    };
    // Between them these values cover types of different sizes, text that ends up null, and a
    // variant with no content. The currency is given in ten-thousandths, so 15000 means 1.5.
    const std::vector<std::pair<const char*, rtl::Variant>> given = {
        {"integer", rtl::Variant::FromInteger(-7)},
        {"smallint", rtl::Variant::FromSmallint(9)},
        {"int64", rtl::Variant::FromInt64(int64_t{1} << 40)},
        {"byte", rtl::Variant::FromByte(200)},
        {"double", rtl::Variant::FromDouble(-0.25)},
        {"single", rtl::Variant::FromSingle(1.5f)},
        {"currency", rtl::Variant::FromCurrency(15000)},
        {"date", rtl::Variant::FromDate(40000.5)},
        {"boolean", rtl::Variant::FromBoolean(true)},
        {"text", rtl::Variant::FromString("xyz")},
        {"empty text", rtl::Variant::FromString("")},
        {"wide text", rtl::Variant::FromOleStr(u"w")},
        {"empty", rtl::Variant()},
    };
    // Every earlier state meets every given variant, 6 times 13 combinations, because a leftover
    // type, flag or link would show only in some of them.
    for (const auto& [was, set] : before)
        for (const auto& [name, value] : given) {
            SCOPED_TRACE(std::string(was) + " <- " + name);
            TVexVariant expected;
            set(expected);
            // The slow way serves as the reference: drop everything the value held, then set the
            // variant into an untyped value.
            expected.Clear(bftUnknown);
            expected.SetAsVariant(value);
            TVexVariant v;
            set(v);
            v.ReplaceByVariant(value);
            EXPECT_EQ(v.DataType(), expected.DataType());
            EXPECT_EQ(v.IsNull(), expected.IsNull());
            EXPECT_EQ(v.DataSize(), expected.DataSize());
            EXPECT_EQ(v.IsDataLinked(), expected.IsDataLinked());
            // The two blocks have different addresses, so only their presence is compared here and
            // their content below.
            EXPECT_EQ(v.pData() == nullptr, expected.pData() == nullptr);
            if (v.pData() != nullptr && expected.pData() != nullptr) {
                EXPECT_EQ(std::memcmp(v.pData(), expected.pData(),
                                      static_cast<size_t>(expected.DataSize())),
                          0);
            }
        }
    TVexVariant v;
    v.SetAsInteger(1);
    void* block = v.pData();
    const int64_t allocated = MemoryManager->TotalMemAllocated();
    v.ReplaceByVariant(rtl::Variant::FromInteger(2));
    // An integer over an integer fits the existing block, so repeated runs with the same parameter
    // type allocate nothing.
    EXPECT_EQ(v.pData(), block);
    EXPECT_EQ(MemoryManager->TotalMemAllocated(), allocated);
    EXPECT_EQ(v.AsInteger(), 2);
    // Another type of the same size takes its own type, in the same block.
    v.ReplaceByVariant(rtl::Variant::FromSingle(0.5f));
    EXPECT_EQ(v.DataType(), bftSingle);
    EXPECT_EQ(v.AsSingle(), 0.5f);
}

TEST(TVexVariant, CopyDataToAddress) {
    TVexVariant v;
    v.SetAsAnsiString("abcd");
    char buffer[8] = {};
    // The text needs 5 bytes with its terminator. A buffer of 4 raises an error and does not get
    // shortened text.
    EXPECT_EQ(ErrorOf([&] { v.CopyDataToAddress(buffer, 4); }), err::BufferSizeExceeded.Code);
    EXPECT_TRUE(v.CopyDataToAddress(buffer, 5));
    EXPECT_STREQ(buffer, "abcd");
    char empty[] = "";
    v.SetData(empty, 1, bftVarchar, true);
    // False means there was nothing to copy. Text made of its terminator alone counts as empty
    // here, just like the null value on the next line.
    EXPECT_FALSE(v.CopyDataToAddress(buffer, -1));
    EXPECT_FALSE(TVexVariant(bftSignedInt32).CopyDataToAddress(buffer, -1));
}

TEST(TVexVariant, DataTypeSizes) {
    // The length given for text is in characters, and room for the terminator is added: 10 + 1
    // bytes, or 11 times 2 for wide text. For bftExtended and bftBlob the length has no effect on
    // the result.
    EXPECT_EQ(GetDataTypeSize(bftVarchar, 10), 11);
    EXPECT_EQ(GetDataTypeSize(bftWideChar, 10), 22);
    EXPECT_EQ(GetDataTypeSize(bftExtended, 99), 10);
    EXPECT_EQ(GetDataTypeSize(bftBlob, 99), 10);
    std::string message;
    EXPECT_EQ(ErrorOf([&] { GetDataTypeSize(bftBFile, 0); }, &message), err::UnknownDataType.Code);
    EXPECT_THAT(message, HasSubstr("Unknown DataType: 'Unknown'"));
    // A pointer that is not null but is never read through. It shows that copying a value of
    // unknown type resets the output to null and does not leave it alone.
    void* buffer = reinterpret_cast<void*>(1);
    int32_t size = -1;
    CopyDataToNewMemory(bftUnknown, "x", buffer, size);
    EXPECT_EQ(buffer, nullptr);
}

TEST(TVexVariant, VariantsInAndOut) {
    TVexVariant v;
    v.SetAsVariant(rtl::Variant::FromInteger(12));
    EXPECT_EQ(v.DataType(), bftSignedInt32);
    EXPECT_EQ(v.AsVariant(), rtl::Variant::FromInteger(12));
    TVexVariant c;
    c.SetAsVariant(rtl::Variant::FromCurrency(15000));
    EXPECT_EQ(c.DataType(), bftCurrency);
    EXPECT_EQ(c.AsCurrency(), 1.5);
    // Currency goes out as a double, so a trip through a variant keeps the amount but not the
    // type.
    EXPECT_EQ(c.AsVariant().VarType(), rtl::varDouble);
    TVexVariant s;
    s.SetAsVariant(rtl::Variant::FromOleStr(u"w"));
    EXPECT_EQ(s.DataType(), bftWideVarchar);
    TVexVariant d;
    d.SetAsVexDate(693594 + 2);
    // The stored day number loses the offset of 693594 on the way out and leaves day 2.
    EXPECT_EQ(d.AsVariant(), rtl::Variant::FromDate(2.0));
    TVexVariant n(bftSignedInt32);
    EXPECT_TRUE(n.AsVariant().IsNull());
    std::string message;
    // The value held an integer before, and an unsigned 64-bit variant is refused all the same.
    // The message gives the variant's type number, 21.
    EXPECT_EQ(ErrorOf([&] { v.SetAsVariant(rtl::Variant::FromUInt64(1)); }, &message),
              err::UnsupportedRtlVariantType.Code);
    EXPECT_THAT(message, HasSubstr("Unsupported Variant Type 21"));
    char clob[] = {'x'};
    TVexVariant cl;
    cl.SetData(clob, 1, bftClob, true);
    EXPECT_EQ(ErrorOf([&] { cl.AsVariant(); }, &message), err::UnsupportedVariantType.Code);
    // In this direction the message names the value's own type, and a clob goes by its SQL name
    // MEMO.
    EXPECT_THAT(message, HasSubstr("Unsupported Variant Type MEMO"));
}

// Every integer width gives its own value, the extremes included (a narrow one read as another
// width would wrap); other types go as AsInt64.
TEST(TVexVariant, AnyIntegerReadsEachWidthAsItsOwn) {
    struct Case {
        const char* Name;
        std::function<void(TVexVariant&)> Set;
        // Signed 64 bits hold the extremes of all the listed widths. UINT32_MAX stays 4294967295
        // here, while a reading as a signed 32-bit number would give -1.
        int64_t Expected;
    };
    const Case cases[] = {
        {"shortint", [](TVexVariant& v) { v.SetAsShortint(-128); }, -128},
        {"smallint", [](TVexVariant& v) { v.SetAsSmallint(-32768); }, -32768},
        {"integer", [](TVexVariant& v) { v.SetAsInteger(INT32_MIN); }, INT32_MIN},
        {"int64", [](TVexVariant& v) { v.SetAsInt64(INT64_MAX); }, INT64_MAX},
        {"byte", [](TVexVariant& v) { v.SetAsByte(255); }, 255},
        {"word", [](TVexVariant& v) { v.SetAsWord(65535); }, 65535},
        {"cardinal", [](TVexVariant& v) { v.SetAsCardinal(UINT32_MAX); }, UINT32_MAX},
        {"double", [](TVexVariant& v) { v.SetAsDouble(7.0); }, 7},
    };
    for (const Case& c : cases) {
        TVexVariant v;
        c.Set(v);
        EXPECT_EQ(v.AsAnyInteger(), c.Expected) << c.Name;
    }
}

}  // namespace
}  // namespace vex

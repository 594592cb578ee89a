/*
 * Checks a dynamically typed value together with its fixed-point Currency and its
 * multi-dimensional arrays. Most tests are tables whose rows hold an input, a target and either
 * the expected value or the exact error text, and a loop runs the rows one by one. Successful
 * values are mostly compared by kind and text, failures by the message of the expected exception
 * class. Arrays are tested first through functions that raise errors, then through the lower-level
 * SafeArray functions, which report status codes or a null pointer. Number formats are usually
 * passed in explicitly, so the results do not hang on the process-wide settings.
 */
#include "Variants.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "TestHelpers.h"

namespace {

// Same kind and same text (a plain way to compare values of every kind).
void ExpectSameValue(const Variant& actual, const Variant& expected)
{
    // The kind is compared by name so that a failure prints a readable word. Without this check,
    // Variant(5) and Variant("5") would count as equal.
    EXPECT_EQ(VarTypeAsText(VarType(actual)), VarTypeAsText(VarType(expected)));
    // Null is caught first because AsString throws on it, and the marker keeps it apart from an
    // empty text. Values that refuse to become text, such as a set interface pointer, cannot be
    // compared this way.
    const auto text = [](const Variant& v) { return VarIsNull(v) ? "<null>" : v.AsString(PointSettings()); };
    EXPECT_EQ(text(actual), text(expected));
}

}  // namespace

// A pointer does not become a Variant (it would silently be a Boolean); texts still do.
static_assert(!std::is_constructible_v<Variant, int*>);
static_assert(!std::is_constructible_v<Variant, const void*>);
static_assert(!std::is_constructible_v<Variant, TObject*>);
// nullptr would fit both text pointer types accepted below, so its refusal needs a check of its
// own.
static_assert(!std::is_constructible_v<Variant, std::nullptr_t>);
// This one tests implicit conversion, as when a pointer is passed where a Variant parameter is
// expected; the neighbouring checks test explicit construction.
static_assert(!std::is_convertible_v<bool*, Variant>);
static_assert(std::is_constructible_v<Variant, const char*>);
static_assert(std::is_constructible_v<Variant, char*>);
static_assert(std::is_constructible_v<Variant, const char16_t*>);

TEST(Variant, ConstructorsGiveTheKindOfTheirArgument)
{
    // Width and sign of the C++ type choose the kind: 5 gives Integer, 5u LongWord, and the same 5
    // as int8_t or uint8_t gives ShortInt or Byte. Dates, errors, interfaces and references come
    // from named functions, because their carriers already mean something else: 1.5 alone is a
    // Double and only FromDate(1.5) is a Date.
    struct Case {
        Variant value;
        // A reference has the kind of its target with the varByRef flag added, so the last row
        // expects a combination of two values.
        TVarType type;
    } cases[] = {
        {Variant(), varEmpty},
        {Null(), varNull},
        {Variant(true), varBoolean},
        {Variant(static_cast<int8_t>(-5)), varShortInt},
        {Variant(static_cast<uint8_t>(5)), varByte},
        {Variant(static_cast<int16_t>(5)), varSmallint},
        {Variant(static_cast<uint16_t>(5)), varWord},
        {Variant(5), varInteger},
        {Variant(5u), varLongWord},
        {Variant(int64_t{5}), varInt64},
        {Variant(uint64_t{5}), varUInt64},
        {Variant(1.5f), varSingle},
        {Variant(1.5), varDouble},
        {Variant(Currency::FromScaled(15000)), varCurrency},
        {Variant::FromDate(1.5), varDate},
        {Variant("text"), varString},
        {Variant(std::string("text")), varString},
        {Variant(u"text"), varOleStr},
        {Variant::FromError(42), varError},
        {Variant::FromInterface(varDispatch, nullptr), varDispatch},
        {Variant::FromInterface(varUnknown, nullptr), varUnknown},
        {Variant::FromReference(varInteger, nullptr), static_cast<TVarType>(varByRef | varInteger)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VarType(c.value), c.type) << VarTypeAsText(c.type);
}

TEST(Variant, EmptyAndNullAreDistinct)
{
    EXPECT_TRUE(VarIsEmpty(Unassigned()));
    EXPECT_FALSE(VarIsNull(Unassigned()));
    EXPECT_TRUE(VarIsNull(Null()));
    EXPECT_FALSE(VarIsEmpty(Null()));
    // Clear means holding nothing: an empty value or an interface kind with a null pointer. Null
    // does not count, as it is a value in its own right.
    EXPECT_TRUE(VarIsClear(Unassigned()));
    EXPECT_FALSE(VarIsClear(Null()));
    EXPECT_TRUE(VarIsClear(Variant::FromInterface(varUnknown, nullptr)));
    int target = 0;
    EXPECT_FALSE(VarIsClear(Variant::FromInterface(varUnknown, &target)));
    // Empty converts to zero values; null to nothing.
    EXPECT_EQ(Unassigned().AsInteger(), 0);
    EXPECT_EQ(Unassigned().AsString(), "");
    EXPECT_EQ(MessageOf<EVariantError>([] { Null().AsInteger(); }),
              "Could not convert variant of type (Null) into type (Integer)");
    EXPECT_EQ(MessageOf<EVariantError>([] { Null().AsString(); }),
              "Could not convert variant of type (Null) into type (String)");
    // VarToStr and VarToStrDef are the lenient route for Null, where AsString raises. The default
    // applies to Null; the 7 below comes out as its own text.
    EXPECT_EQ(VarToStr(Null()), "");
    EXPECT_EQ(VarToStrDef(Null(), "none"), "none");
    EXPECT_EQ(VarToStrDef(Variant(7), "none"), "7");
    // Converting to varEmpty or varNull drops the source value and cannot fail on its content, so
    // even 3 becomes Null.
    ExpectSameValue(VarAsType(Null(), varEmpty), Unassigned());
    ExpectSameValue(VarAsType(Variant(3), varNull), Null());
}

TEST(Variant, ConversionsBetweenKinds)
{
    const TFormatSettings point = PointSettings();
    const TFormatSettings comma = CommaSettings();
    // True is -1 in each numeric target, also when it starts as the text "True". In the other
    // direction a nonzero number is true, so 0.25 and the text "2,5" both give true. Halves go to
    // the even neighbour: 2.5 becomes 2, 3.5 becomes 4, -2.5 becomes -2, and the text "12.5"
    // becomes 12.
    struct Case {
        const char* name;
        Variant source;
        // Asking for the kind the value already has, or for varVariant, gives the value back
        // unchanged; the last two rows cover this.
        TVarType target;
        // Held by reference, so point and comma must outlive the table.
        const TFormatSettings& settings;
        // Currency keeps four decimal places: -1.23456 is -12345.6 ten-thousandths and rounds to
        // -12346. The largest amount is read from text without losing a digit, which a detour
        // through a double could not do. Day 1.0 is 31.12.1899, which puts day 0 on the day
        // before.
        Variant expected;
    } cases[] = {
        {"true as integer", Variant(true), varInteger, point, Variant(-1)},
        {"false as integer", Variant(false), varInteger, point, Variant(0)},
        {"true as double", Variant(true), varDouble, point, Variant(-1.0)},
        {"true as currency", Variant(true), varCurrency, point, Variant(Currency::FromInt64(-1))},
        {"true as text", Variant(true), varString, point, Variant("True")},
        {"false as wide text", Variant(false), varOleStr, point, Variant(u"False")},
        {"text true", Variant("true"), varBoolean, point, Variant(true)},
        {"text FALSE", Variant("FALSE"), varBoolean, point, Variant(false)},
        {"text 0", Variant("0"), varBoolean, point, Variant(false)},
        {"text 2,5", Variant("2,5"), varBoolean, comma, Variant(true)},
        {"text True as integer", Variant("True"), varInteger, point, Variant(-1)},
        {"number as Boolean", Variant(0.25), varBoolean, point, Variant(true)},
        {"2.5 rounds to even", Variant(2.5), varInteger, point, Variant(2)},
        {"3.5 rounds to even", Variant(3.5), varInteger, point, Variant(4)},
        {"-2.5 rounds to even", Variant(-2.5), varInteger, point, Variant(-2)},
        {"currency rounds to even", Variant(Currency::FromScaled(25000)), varInt64, point,
         Variant(int64_t{2})},
        {"integer text", Variant("12"), varInteger, point, Variant(12)},
        {"float text rounded", Variant("12.5"), varInteger, point, Variant(12)},
        {"comma text as double", Variant("1,5"), varDouble, comma, Variant(1.5)},
        {"point text as double", Variant("1.5"), varDouble, point, Variant(1.5)},
        {"wide text as double", Variant(u"-0,25"), varDouble, comma, Variant(-0.25)},
        {"double as comma text", Variant(1.5), varString, comma, Variant("1,5")},
        {"single as text", Variant(1.1f), varString, point, Variant("1.1")},
        {"int64 as text", Variant(int64_t{-9223372036854775807LL - 1}), varString, point,
         Variant("-9223372036854775808")},
        {"uint64 as text", Variant(uint64_t{18446744073709551615ULL}), varString, point,
         Variant("18446744073709551615")},
        {"text as exact currency", Variant("922337203685477,5807"), varCurrency, comma,
         Variant(Currency::FromScaled(std::numeric_limits<int64_t>::max()))},
        {"currency as text", Variant(Currency::FromScaled(-12345)), varString, comma, Variant("-1,2345")},
        {"currency as double", Variant(Currency::FromScaled(12345)), varDouble, point, Variant(1.2345)},
        {"integer as currency", Variant(7), varCurrency, point, Variant(Currency::FromScaled(70000))},
        {"double as currency", Variant(-1.23456), varCurrency, point, Variant(Currency::FromScaled(-12346))},
        {"empty as integer", Variant(), varInteger, point, Variant(0)},
        {"empty as text", Variant(), varString, point, Variant("")},
        {"empty as Boolean", Variant(), varBoolean, point, Variant(false)},
        {"1251 text as wide", Variant("\xC0\xE1\xE2"), varOleStr, point, Variant(u"\u0410\u0431\u0432")},
        {"wide as 1251 text", Variant(u"\u0401\u0451"), varString, point, Variant("\xA8\xB8")},
        {"date as double", Variant::FromDate(1.5), varDouble, point, Variant(1.5)},
        {"double as date", Variant(2.25), varDate, point, Variant::FromDate(2.25)},
        {"date text", Variant("31.12.1899"), varDate, point, Variant::FromDate(1.0)},
        {"integer narrowed", Variant(-128), varShortInt, point, Variant(static_cast<int8_t>(-128))},
        {"word", Variant(65535), varWord, point, Variant(static_cast<uint16_t>(65535))},
        {"same kind", Variant("x"), varString, point, Variant("x")},
        {"any kind as Variant", Variant(3), varVariant, point, Variant(3)},
    };
    for (const Case& c : cases) {
        // The row name goes into each failure message; without it a failure inside the shared
        // helper would not tell which row it came from.
        SCOPED_TRACE(c.name);
        ExpectSameValue(VarAsType(c.source, c.target, c.settings), c.expected);
    }
}

TEST(Variant, TypedGettersUseTheSettingsGiven)
{
    const Variant text("1,25");
    EXPECT_DOUBLE_EQ(text.AsDouble(CommaSettings()), 1.25);
    EXPECT_EQ(text.AsCurrency(CommaSettings()), Currency::FromScaled(12500));
    EXPECT_EQ(Variant(0.5).AsString(CommaSettings()), "0,5");
    // A whole number is written without a separator or a trailing zero.
    EXPECT_EQ(Variant(2.0).AsString(CommaSettings()), "2");
    // With the point as separator, the comma makes the whole text invalid; it is not read as 1 or
    // as 125.
    EXPECT_EQ(MessageOf<EVariantError>([&] { text.AsDouble(PointSettings()); }),
              "Could not convert variant of type (String) into type (Double)");
}

TEST(Variant, FailedConversionsNameBothKinds)
{
    // Only its address matters: a null interface counts as clear, so the interface rows need a
    // pointer that is set.
    int target = 0;
    // Four failures are told apart. A source with no meaning in the target kind cannot be
    // converted, a number outside an integer kind fails the range check, one too large for Single
    // or Currency overflows, and a target such as varDispatch or an array kind is an invalid
    // conversion whatever the source.
    struct Case {
        Variant source;
        // Range rows must fail, not wrap: -1 does not become 4294967295 as a LongWord, and 2^63 is
        // one more than Int64 holds. The largest Int64 overflows as Currency because storing it
        // would need a further factor of 10000.
        TVarType target;
        // The source kind comes first in the text, with "Array" or "ByRef" before the element kind
        // where it applies.
        const char* message;
    } cases[] = {
        {Variant("abc"), varInteger, "Could not convert variant of type (String) into type (Integer)"},
        {Variant(u"abc"), varBoolean, "Could not convert variant of type (OleStr) into type (Boolean)"},
        {Variant("abc"), varCurrency, "Could not convert variant of type (String) into type (Currency)"},
        {Null(), varDate, "Could not convert variant of type (Null) into type (Date)"},
        {Variant::FromError(1), varInteger, "Could not convert variant of type (Error) into type (Integer)"},
        {Variant::FromInterface(varDispatch, &target), varString,
         "Could not convert variant of type (Dispatch) into type (String)"},
        {Variant::FromInterface(varUnknown, &target), varDouble,
         "Could not convert variant of type (Unknown) into type (Double)"},
        {Variant::FromReference(varInteger, &target), varInteger,
         "Could not convert variant of type (ByRef Integer) into type (Integer)"},
        {VarArrayOf({1, 2}), varInteger, "Could not convert variant of type (Array Variant) into type (Integer)"},
        {Variant(70000), varSmallint, "Range check error while converting variant of type (Integer) into type (Smallint)"},
        {Variant(300), varByte, "Range check error while converting variant of type (Integer) into type (Byte)"},
        {Variant(-1), varLongWord, "Range check error while converting variant of type (Integer) into type (LongWord)"},
        {Variant(-1), varUInt64, "Range check error while converting variant of type (Integer) into type (UInt64)"},
        {Variant(uint64_t{1} << 63), varInt64, "Range check error while converting variant of type (UInt64) into type (Int64)"},
        {Variant(3e9), varInteger, "Range check error while converting variant of type (Double) into type (Integer)"},
        {Variant(1e300), varInt64, "Range check error while converting variant of type (Double) into type (Int64)"},
        {Variant(1e300), varSingle, "Overflow while converting variant of type (Double) into type (Single)"},
        {Variant(1e300), varCurrency, "Overflow while converting variant of type (Double) into type (Currency)"},
        {Variant(int64_t{std::numeric_limits<int64_t>::max()}), varCurrency,
         "Overflow while converting variant of type (Int64) into type (Currency)"},
        {Variant(3), varDispatch, "Invalid variant type conversion"},
        {Variant(3), static_cast<TVarType>(varArray | varInteger), "Invalid variant type conversion"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageOf<EVariantError>([&] { VarAsType(c.source, c.target, PointSettings()); }), c.message);
}

TEST(Variant, RefusedKindsKeepWhatTheyCarry)
{
    int target = 0;
    EXPECT_EQ(Variant::FromError(-2147352572).AsErrorCode(), -2147352572);
    EXPECT_EQ(Variant::FromInterface(varDispatch, &target).AsPointer(), &target);
    EXPECT_EQ(Variant::FromReference(varDouble, &target).AsPointer(), &target);
    // A kind that carries no pointer answers null and does not raise.
    EXPECT_EQ(Variant(5).AsPointer(), nullptr);
    // FromInterface refuses a kind that is not an interface, even when the pointer itself is
    // usable.
    EXPECT_EQ(MessageOf<EVariantError>([&] { Variant::FromInterface(varInteger, &target); }), "Invalid argument");
}

TEST(Variant, KindTests)
{
    // Booleans and Currency count as numeric. A date does not, although it converts to and from a
    // Double, and neither does a text that holds digits.
    EXPECT_TRUE(VarIsNumeric(Variant(true)));
    EXPECT_TRUE(VarIsNumeric(Variant(Currency())));
    EXPECT_TRUE(VarIsNumeric(Variant(uint64_t{1})));
    EXPECT_FALSE(VarIsNumeric(Variant::FromDate(1)));
    EXPECT_FALSE(VarIsNumeric(Variant("1")));
    EXPECT_TRUE(VarIsOrdinal(Variant(static_cast<int8_t>(1))));
    EXPECT_FALSE(VarIsOrdinal(Variant(1.0)));
    EXPECT_TRUE(VarIsFloat(Variant(1.0f)));
    // Wide text counts as a string, even when it is empty.
    EXPECT_TRUE(VarIsStr(Variant(u"")));
    EXPECT_FALSE(VarIsStr(Variant()));
}

TEST(Currency, ArithmeticIsExactAndRoundsHalvesToEven)
{
    // Scaled counts ten-thousandths, so c(15000) is 1.5 and c(1) is 0.0001.
    const auto c = [](int64_t scaled) { return Currency::FromScaled(scaled); };
    // A raw product carries the scale twice and is divided by 10000 once: 1 * 5000 gives 0.5 and
    // rounds to 0, 3 * 5000 gives 1.5 and rounds to 2. A quotient is scaled up first: 20000 *
    // 10000 / 30000 is 6666.67 and rounds to 6667.
    struct Case {
        const char* name;
        Currency actual;
        int64_t expected;
    } cases[] = {
        {"add", c(15000) + c(2500), 17500},
        {"subtract", c(15000) - c(25000), -10000},
        {"multiply", c(15000) * c(-20000), -30000},
        {"multiply half to even down", c(1) * c(5000), 0},
        {"multiply half to even up", c(3) * c(5000), 2},
        {"multiply negative half", c(-3) * c(5000), -2},
        {"divide", c(10000) / c(30000), 3333},
        {"divide rounds", c(20000) / c(30000), 6667},
        {"divide negative", c(-20000) / c(30000), -6667},
        {"from double", Currency::FromDouble(-2.25), -22500},
        {"from int", Currency::FromInt64(-3), -30000},
        {"negate", -c(5), -5},
    };
    // Comparing the stored integers needs no tolerance, so a result that is off by one unit fails.
    for (const Case& cs : cases)
        EXPECT_EQ(cs.actual.Scaled, cs.expected) << cs.name;

    EXPECT_EQ(c(25000).Round(), 2);
    EXPECT_EQ(c(35000).Round(), 4);
    EXPECT_EQ(c(-25000).Round(), -2);
    // -2.5001 is just past the half, so it goes to -3, while exactly -2.5 above goes to the even
    // -2.
    EXPECT_EQ(c(-25001).Round(), -3);
    // Trunc drops the fraction toward zero, so -2.9999 gives -2.
    EXPECT_EQ(c(-29999).Trunc(), -2);
    EXPECT_DOUBLE_EQ(c(12345).ToDouble(), 1.2345);
    EXPECT_TRUE(c(1) < c(2));
}

TEST(Currency, OverflowAndDivisionByZeroRaise)
{
    const Currency max = Currency::FromScaled(std::numeric_limits<int64_t>::max());
    const Currency min = Currency::FromScaled(std::numeric_limits<int64_t>::min());
    EXPECT_THROW(max + Currency::FromScaled(1), EOverflow);
    EXPECT_THROW(min - Currency::FromScaled(1), EOverflow);
    // The lowest 64-bit value has no positive counterpart, so negating it cannot be represented.
    EXPECT_THROW(-min, EOverflow);
    EXPECT_THROW(max * Currency::FromInt64(2), EOverflow);
    // The argument itself fits in an int64_t; it is the scaling by 10000 that takes it to about
    // ten times the limit.
    EXPECT_THROW(Currency::FromInt64(std::numeric_limits<int64_t>::max() / 1000), EOverflow);
    // 1e16 scaled by 10000 is 1e20, while the limit is near 9.22e18.
    EXPECT_THROW(Currency::FromDouble(1e16), EOverflow);
    // NaN compares false with both limits, so a check that only asks whether the value is too
    // large or too small would let it through.
    EXPECT_THROW(Currency::FromDouble(std::numeric_limits<double>::quiet_NaN()), EOverflow);
    // A default Currency is zero. The division raises its own exception class, not EOverflow.
    EXPECT_EQ(MessageOf<EZeroDivide>([] { Currency::FromInt64(1) / Currency(); }),
              "Floating point division by zero");
}

TEST(Currency, TextConversions)
{
    const TFormatSettings comma = CommaSettings();
    // Reading text rounds halves away from zero, unlike the arithmetic above: "-0,00005" is half a
    // unit and becomes -1, where half to even would give 0. Spaces around the number and an
    // exponent are accepted, so "1,5E3" is 1500 or 15000000 units.
    struct Case {
        const char* text;
        int64_t scaled;
    } reads[] = {
        {"1,5", 15000},
        {" -1,23456 ", -12346},  // the fifth place rounds half away from zero
        {"-0,00005", -1},
        {"922337203685477,5807", std::numeric_limits<int64_t>::max()},
        {"-922337203685477,5808", std::numeric_limits<int64_t>::min()},
        {"1,5E3", 15000000},
    };
    for (const Case& c : reads) {
        Currency value;
        EXPECT_TRUE(TryStrToCurr(c.text, value, comma)) << c.text;
        EXPECT_EQ(value.Scaled, c.scaled) << c.text;
    }
    // With a comma as separator "1.5" is malformed. "922337203685477,5808" is one unit above the
    // maximum, although the same digits with a minus sign are exactly the minimum.
    for (const char* bad : {"", "abc", "1.5", "922337203685477,5808", "1,2,3"}) {
        Currency value;
        // The Try form reports bad text through its result; StrToCurr below raises and quotes the
        // text.
        EXPECT_FALSE(TryStrToCurr(bad, value, comma)) << bad;
    }
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToCurr("x1", comma); }), "'x1' is not a valid floating point value");

    // Trailing zeros are dropped, as is the separator once no decimals remain, but the zero before
    // the separator stays: -5 units are "-0,0005". The minimum is included because its magnitude
    // does not fit in an int64_t.
    struct Write {
        int64_t scaled;
        const char* text;
    } writes[] = {
        {0, "0"}, {10000, "1"}, {12345, "1,2345"}, {-5, "-0,0005"}, {15000, "1,5"},
        {std::numeric_limits<int64_t>::min(), "-922337203685477,5808"},
    };
    for (const Write& w : writes)
        EXPECT_EQ(CurrToStr(Currency::FromScaled(w.scaled), comma), w.text);
}

TEST(VariantArray, OneDimensionalWithBounds)
{
    // The bounds are pairs of lowest and highest index, both included, so {1, 3} gives three
    // elements.
    Variant array = VarArrayCreate({1, 3}, varInteger);
    EXPECT_TRUE(VarIsArray(array));
    EXPECT_EQ(VarType(array), varArray | varInteger);
    // Dimensions are counted from 1, also in the bound queries below.
    EXPECT_EQ(VarArrayDimCount(array), 1u);
    EXPECT_EQ(VarArrayLowBound(array, 1), 1);
    EXPECT_EQ(VarArrayHighBound(array, 1), 3);
    ExpectSameValue(VarArrayGet(array, {2}), Variant(0));  // elements start zeroed
    VarArrayPut(array, Variant("12"), {1});                 // converted to the element type
    // Stored as 2, because writing rounds halves to even just as VarAsType does.
    VarArrayPut(array, Variant(2.5), {2});
    VarArrayPut(array, Variant(-7), {3});
    ExpectSameValue(VarArrayGet(array, {1}), Variant(12));
    ExpectSameValue(VarArrayGet(array, {2}), Variant(2));
    ExpectSameValue(VarArrayGet(array, {3}), Variant(-7));
    EXPECT_EQ(MessageOf<EVariantError>([&] { VarArrayPut(array, Variant("abc"), {1}); }),
              "Could not convert variant of type (String) into type (Integer)");
    // An Integer element has no way to hold Null, so the write fails; in an array of varVariant it
    // would be kept.
    EXPECT_EQ(MessageOf<EVariantError>([&] { VarArrayPut(array, Null(), {1}); }),
              "Could not convert variant of type (Null) into type (Integer)");
}

TEST(VariantArray, TwoDimensionsStoreTheFirstDimensionFastest)
{
    // Two pairs, 0 to 1 and 10 to 12, give 2 x 3 = 6 elements. Each is filled with i * 100 + j
    // below, so a value shows which indexes it was written under.
    Variant array = VarArrayCreate({0, 1, 10, 12}, varInteger);
    EXPECT_EQ(VarArrayDimCount(array), 2u);
    EXPECT_EQ(VarArrayLowBound(array, 2), 10);
    EXPECT_EQ(VarArrayHighBound(array, 2), 12);
    for (int32_t i = 0; i <= 1; ++i)
        for (int32_t j = 10; j <= 12; ++j)
            VarArrayPut(array, Variant(i * 100 + j), {i, j});
    const int32_t* data = static_cast<const int32_t*>(VarArrayLock(array));
    // An element lies at i + 2 * (j - 10). For {1, 11} that is 1 + 2 * 1 = 3, and data[3] is 111.
    // Code that walks the raw data depends on this order.
    EXPECT_EQ(std::vector<int32_t>(data, data + 6), (std::vector<int32_t>{10, 110, 11, 111, 12, 112}));
    // Each lock needs its own unlock, and data should not be used after it.
    VarArrayUnlock(array);
    ExpectSameValue(VarArrayGet(array, {1, 11}), Variant(111));
}

TEST(VariantArray, SixteenDimensionsAtMost)
{
    std::vector<int32_t> bounds;
    std::vector<int32_t> corner;
    for (int d = 0; d < 16; ++d) {
        // Each dimension has two indexes, so 16 of them hold 2^16 = 65536 one-byte elements.
        bounds.insert(bounds.end(), {0, 1});
        corner.push_back(1);
    }
    Variant array = VarArrayCreate(bounds, varByte);
    EXPECT_EQ(VarArrayDimCount(array), 16u);
    VarArrayPut(array, Variant(255), corner);
    ExpectSameValue(VarArrayGet(array, corner), Variant(static_cast<uint8_t>(255)));
    const uint8_t* data = static_cast<const uint8_t*>(VarArrayLock(array));
    // With every index at 1 the offset is 1 + 2 + 4 and so on up to 32768, which is 65535, the
    // last byte.
    EXPECT_EQ(data[65535], 255);
    VarArrayUnlock(array);

    // A seventeenth pair would only double the array to 131072 bytes, so it is refused for the
    // number of dimensions, not for its size.
    bounds.insert(bounds.end(), {0, 1});
    EXPECT_EQ(MessageOf<EVariantError>([&] { VarArrayCreate(bounds, varByte); }), "Invalid argument");
}

TEST(VariantArray, CopiesAreDeep)
{
    Variant inner = VarArrayCreate({0, 0}, varDouble);
    // The outer array takes its own copy of inner, so from here on there are separate nested
    // arrays.
    Variant outer = VarArrayOf({Variant(1), inner});
    Variant copy = outer;
    VarArrayPut(copy, Variant("changed"), {0});
    // Reading an element gives a copy. Changing innerCopy has no effect on copy until it is
    // written back two lines further down.
    Variant innerCopy = VarArrayGet(copy, {1});
    VarArrayPut(innerCopy, Variant(9.5), {0});
    VarArrayPut(copy, innerCopy, {1});
    ExpectSameValue(VarArrayGet(outer, {0}), Variant(1));
    // Still the initial 0.0: copying outer also copied the array nested in it.
    ExpectSameValue(VarArrayGet(VarArrayGet(outer, {1}), {0}), Variant(0.0));
    ExpectSameValue(VarArrayGet(VarArrayGet(copy, {1}), {0}), Variant(9.5));

    Variant assigned;
    // Assignment is checked apart from copy construction, and this time the source is changed
    // afterwards, not the copy.
    assigned = outer;
    VarArrayPut(outer, Null(), {0});
    ExpectSameValue(VarArrayGet(assigned, {0}), Variant(1));
}

TEST(VariantArray, ReferenceSharesTheData)
{
    Variant array = VarArrayCreate({0, 1}, varInteger);
    // The reference gets the varByRef flag and uses the same array descriptor, where a plain copy
    // would duplicate the elements.
    Variant reference = VarArrayRef(array);
    EXPECT_EQ(VarType(reference), varArray | varByRef | varInteger);
    // Copying a reference gives another reference to the same data, so the write through it shows
    // up in array.
    Variant referenceCopy = reference;
    VarArrayPut(referenceCopy, Variant(5), {1});
    ExpectSameValue(VarArrayGet(array, {1}), Variant(5));
    EXPECT_EQ(VarArrayAsPSafeArray(reference), VarArrayAsPSafeArray(array));
}

TEST(VariantArray, ArrayOfKeepsEveryKind)
{
    // The elements are Variants themselves, so each keeps its own kind and no common one is
    // sought; Null and an empty value stay distinct.
    Variant array = VarArrayOf({Variant(1), Variant("a"), Null(), Variant(), Variant(true)});
    EXPECT_EQ(VarType(array), varArray | varVariant);
    EXPECT_EQ(VarArrayLowBound(array, 1), 0);
    EXPECT_EQ(VarArrayHighBound(array, 1), 4);
    EXPECT_EQ(VarType(VarArrayGet(array, {1})), varString);
    EXPECT_TRUE(VarIsNull(VarArrayGet(array, {2})));
    EXPECT_TRUE(VarIsEmpty(VarArrayGet(array, {3})));
    // An empty list still gives an array with one dimension, running from 0 to -1.
    EXPECT_EQ(VarArrayHighBound(VarArrayOf(std::vector<Variant>{}), 1), -1);
}

TEST(VariantArray, ElementKindsRoundTrip)
{
    // The value written often has another kind than the element. Writing converts it, and reading
    // gives back the element's kind: 1 in a Boolean array returns as True, and "0.125" in a Double
    // array as a number.
    struct Case {
        TVarType type;
        Variant value;
        Variant expected;
    } cases[] = {
        {varSmallint, Variant(-300), Variant(static_cast<int16_t>(-300))},
        {varShortInt, Variant(-3), Variant(static_cast<int8_t>(-3))},
        {varWord, Variant(65000), Variant(static_cast<uint16_t>(65000))},
        {varLongWord, Variant(4000000000LL), Variant(4000000000u)},
        {varInt64, Variant(-5), Variant(int64_t{-5})},
        {varUInt64, Variant(uint64_t{1} << 63), Variant(uint64_t{1} << 63)},
        {varSingle, Variant(0.5), Variant(0.5f)},
        {varDouble, Variant("0.125"), Variant(0.125)},
        {varCurrency, Variant(1.2345), Variant(Currency::FromScaled(12345))},
        {varDate, Variant(3.75), Variant::FromDate(3.75)},
        {varBoolean, Variant(1), Variant(true)},
        {varOleStr, Variant("\xC0"), Variant(u"\u0410")},
        {varError, Variant::FromError(7), Variant::FromError(7)},
    };
    // The write below takes no settings, so the row with "0.125" depends on the process-wide
    // separator. It is set to a point for this test and put back at the end to leave later tests
    // unaffected.
    const TFormatSettings saved = FormatSettings();
    FormatSettings().DecimalSeparator = '.';
    for (const Case& c : cases) {
        SCOPED_TRACE(VarTypeAsText(c.type));
        Variant array = VarArrayCreate({0, 0}, c.type);
        VarArrayPut(array, c.value, {0});
        const Variant element = VarArrayGet(array, {0});
        EXPECT_EQ(VarType(element), VarType(c.expected));
        // Error values are compared by their code, because they take no part in ordinary
        // conversions and the helper compares by text.
        if (c.type != varError)
            ExpectSameValue(element, c.expected);
        else
            EXPECT_EQ(element.AsErrorCode(), 7);
    }
    FormatSettings() = saved;
}

TEST(VariantArray, BooleansAreStoredAsSixteenBitMinusOne)
{
    Variant array = VarArrayCreate({0, 1}, varBoolean);
    VarArrayPut(array, Variant(true), {0});
    EXPECT_EQ(SafeArrayGetElemsize(VarArrayAsPSafeArray(array)), 2u);
    const int16_t* data = static_cast<const int16_t*>(VarArrayLock(array));
    // True has all 16 bits set, not just the lowest, so code that reads the raw data should test
    // for nonzero, not for 1.
    EXPECT_EQ(data[0], -1);
    // This element was never written; zeroed storage reads as false.
    EXPECT_EQ(data[1], 0);
    VarArrayUnlock(array);
}

TEST(VariantArray, BadBoundsAndIndexesRaise)
{
    Variant array = VarArrayCreate({0, 2}, varVariant);
    Variant scalar(5);
    struct Case {
        const char* name;
        // The actions capture array and scalar by reference and run in order on the same objects.
        // Each one fails, so none disturbs the rows after it.
        std::function<void()> action;
        // The text separates a wrong index or dimension, a value that is no array, a malformed
        // list of bounds, and bounds that are well formed but cannot be created. The "too large"
        // row asks for 70001 x 70001 elements of 8 bytes, about 39 GB, and the "bound range" row
        // for 2^32 elements, one more than a 32-bit count holds.
        const char* message;
    } cases[] = {
        {"index above", [&] { VarArrayGet(array, {3}); }, "Variant or safe array index out of bounds"},
        {"index below", [&] { VarArrayPut(array, Variant(1), {-1}); }, "Variant or safe array index out of bounds"},
        {"too many indexes", [&] { VarArrayGet(array, {0, 0}); }, "Variant or safe array index out of bounds"},
        {"no indexes", [&] { VarArrayGet(array, std::vector<int32_t>{}); }, "Variant or safe array index out of bounds"},
        {"dimension 0", [&] { VarArrayLowBound(array, 0); }, "Variant or safe array index out of bounds"},
        {"dimension 2", [&] { VarArrayHighBound(array, 2); }, "Variant or safe array index out of bounds"},
        {"not an array", [&] { VarArrayGet(scalar, {0}); }, "Variant is not an array"},
        {"bound of a scalar", [&] { VarArrayLowBound(scalar, 1); }, "Variant is not an array"},
        {"reference to a scalar", [&] { VarArrayRef(scalar); }, "Variant is not an array"},
        {"odd bounds", [] { VarArrayCreate({0, 1, 2}, varInteger); }, "Invalid argument"},
        {"no bounds", [] { VarArrayCreate(std::vector<int32_t>{}, varInteger); }, "Invalid argument"},
        {"high below low - 1", [] { VarArrayCreate({5, 3}, varInteger); }, "Invalid argument"},
        {"8-bit text elements", [] { VarArrayCreate({0, 1}, varString); }, "Error creating variant or safe array"},
        {"null elements", [] { VarArrayCreate({0, 1}, varNull); }, "Error creating variant or safe array"},
        {"too large", [] { VarArrayCreate({0, 70000, 0, 70000}, varDouble); }, "Error creating variant or safe array"},
        {"bound range", [] { VarArrayCreate({INT32_MIN, INT32_MAX}, varByte); }, "Error creating variant or safe array"},
        {"unlock without lock", [&] { VarArrayUnlock(array); }, "Variant or safe array is not locked"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageOf<EVariantError>(c.action), c.message) << c.name;
    // Asking a scalar for its dimension count gives 0, while asking for its bounds raises.
    EXPECT_EQ(VarArrayDimCount(scalar), 0u);
    // A highest index one below the lowest is the accepted way to make an empty array; the {5, 3}
    // row goes one step further and is refused.
    Variant empty = VarArrayCreate({4, 3}, varInteger);
    EXPECT_EQ(VarArrayHighBound(empty, 1), 3);
    EXPECT_EQ(VarArrayLock(empty), nullptr);
    // The null pointer above was still a successful lock, so it has to be released like any other.
    VarArrayUnlock(empty);
}

TEST(SafeArray, CreateRefusesWhatItCannotHold)
{
    // These bounds hold an element count and then the lowest index, unlike the lowest and highest
    // pairs given to VarArrayCreate: {2, 0} covers 0 and 1.
    const SAFEARRAYBOUND one[] = {{2, 0}};
    // 65536 * 65536 is 2^32 elements, which no longer fits in 32 bits even before multiplying by 8
    // bytes.
    const SAFEARRAYBOUND huge[] = {{65536, 0}, {65536, 0}};
    // This is what a count of -1 becomes when stored as unsigned.
    const SAFEARRAYBOUND wrapping[] = {{0xFFFFFFFFu, 0}};
    // Two elements starting at INT32_MAX would put the upper bound one past the largest index. The
    // single element below still fits.
    const SAFEARRAYBOUND pastMax[] = {{2, INT32_MAX}};
    const SAFEARRAYBOUND atMax[] = {{1, INT32_MAX}};
    // An empty array's upper bound is one below its lowest index, and below INT32_MIN there is
    // none.
    const SAFEARRAYBOUND emptyAtMin[] = {{0, INT32_MIN}};
    // The same bounds serve the rows with 16 and 17 dimensions, so the dimension count is the only
    // difference between success and refusal.
    SAFEARRAYBOUND seventeen[17];
    for (SAFEARRAYBOUND& b : seventeen)
        b = {1, 0};
    struct Case {
        const char* name;
        VARTYPE vt;
        unsigned dims;
        const SAFEARRAYBOUND* bounds;
        bool created;
    } cases[] = {
        {"plain", varDouble, 1, one, true},
        {"no dimensions", varDouble, 0, one, false},
        {"17 dimensions", varByte, 17, seventeen, false},
        {"16 dimensions", varByte, 16, seventeen, true},
        {"8-bit text", varString, 1, one, false},
        {"empty", varEmpty, 1, one, false},
        {"flagged type", static_cast<VARTYPE>(varArray | varInteger), 1, one, false},
        {"total size", varDouble, 2, huge, false},
        {"negative count wrapped", varByte, 1, wrapping, false},
        {"upper bound past 2^31", varByte, 1, pastMax, false},
        {"upper bound at 2^31 - 1", varByte, 1, atMax, true},
        {"empty at the lowest bound", varByte, 1, emptyAtMin, false},
        {"no bounds", varByte, 1, nullptr, false},
    };
    for (const Case& c : cases) {
        SAFEARRAY* psa = SafeArrayCreate(c.vt, c.dims, c.bounds);
        EXPECT_EQ(psa != nullptr, c.created) << c.name;
        // Called for refused rows too, where psa is null.
        SafeArrayDestroy(psa);
    }
}

TEST(SafeArray, BoundsElementsAndSizes)
{
    // The first dimension has three indexes, -1 to 1, and the second has two, 5 to 6.
    const SAFEARRAYBOUND bounds[] = {{3, -1}, {2, 5}};
    SAFEARRAY* psa = SafeArrayCreate(varCurrency, 2, bounds);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 2u);
    EXPECT_EQ(SafeArrayGetElemsize(psa), 8u);
    int32_t bound = 0;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &bound), S_OK);
    EXPECT_EQ(bound, -1);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &bound), S_OK);
    EXPECT_EQ(bound, 1);
    EXPECT_EQ(SafeArrayGetUBound(psa, 2, &bound), S_OK);
    EXPECT_EQ(bound, 6);
    // Dimensions run from 1, so 0 and 3 are both outside. The error comes back as a status code
    // and nothing is thrown.
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 3, &bound), DISP_E_BADINDEX);

    const int64_t value = 123456;
    const int32_t last[] = {1, 6};
    // The value is passed by address and read as the element's stored form, here the 64-bit count
    // of ten-thousandths behind a Currency.
    EXPECT_EQ(SafeArrayPutElement(psa, last, &value), S_OK);
    int64_t read = 0;
    EXPECT_EQ(SafeArrayGetElement(psa, last, &read), S_OK);
    EXPECT_EQ(read, value);
    void* element = nullptr;
    EXPECT_EQ(SafeArrayPtrOfIndex(psa, last, &element), S_OK);
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    // Offset from the bounds: (1 - -1) + 3 * (6 - 5) = 5 elements of 8 bytes, so byte 40. Both
    // pointers lead into the same block.
    EXPECT_EQ(element, static_cast<char*>(data) + 5 * 8);  // the last of 3 x 2 elements
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // The only access was released just above, so there is nothing left to release.
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);

    // Each pair breaks one bound by a single step: above and below the first dimension, then above
    // and below the second.
    const int32_t outside[][2] = {{2, 5}, {-2, 5}, {0, 7}, {0, 4}};
    for (const auto& indices : outside) {
        EXPECT_EQ(SafeArrayGetElement(psa, indices, &read), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(psa, indices, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPtrOfIndex(psa, indices, &element), DISP_E_BADINDEX);
    }
    SafeArrayDestroy(psa);
}

TEST(SafeArray, ElementSizesOfPlainTypes)
{
    const SAFEARRAYBOUND one[] = {{1, 0}};
    // Sizes in bytes for one element. Code that steps through locked data relies on them; a
    // Boolean takes two bytes, not one.
    const std::pair<VARTYPE, unsigned> sizes[] = {
        {varShortInt, 1}, {varByte, 1}, {varSmallint, 2}, {varWord, 2}, {varBoolean, 2},
        {varInteger, 4}, {varLongWord, 4}, {varSingle, 4}, {varError, 4}, {varDouble, 8},
        {varCurrency, 8}, {varDate, 8}, {varInt64, 8}, {varUInt64, 8},
    };
    for (const auto& [vt, size] : sizes) {
        SAFEARRAY* psa = SafeArrayCreate(vt, 1, one);
        ASSERT_NE(psa, nullptr);
        EXPECT_EQ(SafeArrayGetElemsize(psa), size) << VarTypeAsText(vt);
        SafeArrayDestroy(psa);
    }
}

TEST(SafeArray, VariantElementsAndAdoptionByAVariant)
{
    // Two elements, with indexes 1 and 2.
    const SAFEARRAYBOUND bounds[] = {{2, 1}};
    SAFEARRAY* psa = SafeArrayCreate(varVariant, 1, bounds);
    ASSERT_NE(psa, nullptr);
    const Variant text("abc");
    const int32_t first[] = {1};
    // For varVariant elements the pointer must lead to a whole Variant, not to the text inside it.
    EXPECT_EQ(SafeArrayPutElement(psa, first, &text), S_OK);
    void* element = nullptr;
    ASSERT_EQ(SafeArrayPtrOfIndex(psa, first, &element), S_OK);
    // The slot holds a real Variant object in place, so it can be used through the pointer without
    // a copy.
    EXPECT_EQ(static_cast<Variant*>(element)->AsString(), "abc");

    Variant array = Variant::FromSafeArray(psa);  // the Variant owns it from here
    EXPECT_EQ(VarType(array), varArray | varVariant);
    ExpectSameValue(VarArrayGet(array, {1}), text);
    // A slot that was never written is a valid empty Variant.
    EXPECT_TRUE(VarIsEmpty(VarArrayGet(array, {2})));
    EXPECT_EQ(MessageOf<EVariantError>([] { Variant::FromSafeArray(nullptr); }), "Invalid argument");
}

TEST(VariantArray, ElementLayoutOutsideAnArray)
{
    unsigned char bytes[8] = {};
    // The text is converted to the element type first and then stored as two plain bytes; no array
    // is involved.
    VariantToElement(Variant("-2"), varSmallint, bytes);
    int16_t smallint = 0;
    // Copied out because a byte buffer need not be aligned for an int16_t.
    std::memcpy(&smallint, bytes, sizeof(smallint));
    EXPECT_EQ(smallint, -2);
    ExpectSameValue(ElementToVariant(varSmallint, bytes), Variant(static_cast<int16_t>(-2)));

    std::u16string wide;
    // A varOleStr element is a std::u16string object, so the target must be one that already
    // exists, not raw bytes.
    VariantToElement(Variant(12), varOleStr, &wide);
    EXPECT_EQ(wide, u"12");

    // 8-bit text and Null have no element form, which matches VarArrayCreate refusing both as
    // element types.
    EXPECT_EQ(MessageOf<EVariantError>([&] { VariantToElement(Variant(1), varString, bytes); }), "Invalid variant type");
    EXPECT_EQ(MessageOf<EVariantError>([&] { ElementToVariant(varNull, bytes); }), "Invalid variant type");
    // An integer is not taken as an error code; in the round-trip test above the element is filled
    // from a Variant that already is an Error.
    EXPECT_EQ(MessageOf<EVariantError>([&] { VariantToElement(Variant(1), varError, bytes); }),
              "Could not convert variant of type (Integer) into type (Error)");
    std::memcpy(&smallint, bytes, sizeof(smallint));
    EXPECT_EQ(smallint, -2);  // failed writes leave the element as it was
}

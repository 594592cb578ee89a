// Component names, dates, exact decimal values (scaled integers, BCD, decimal text), display
// formatting of decimal text, array data to streams, bits and random numbers.
#include "StdFuncs.h"

#include <fpu_control.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Streams.h"
#include "TestHelpers.h"

namespace {

// Starts from a default-constructed TFormatSettings and replaces just the two separators, so the
// other fields keep their defaults. Callers that name one character get ',' for thousands.
TFormatSettings Settings(char decimalSeparator, char thousandSeparator = ',')
{
    TFormatSettings settings;
    settings.DecimalSeparator = decimalSeparator;
    settings.ThousandSeparator = thousandSeparator;
    return settings;
}

const TFormatSettings Point = Settings('.');
// Both separators differ from those of Point, so a function that ignores the passed settings and
// writes a fixed '.' or ',' gives the wrong text in these tests.
const TFormatSettings CommaBlank = Settings(',', ' ');

// Test values are written with '.' and parsed with Point, even where the function under test then
// gets CommaBlank. A failure in StrToBcd therefore shows up in the BCD tests as well.
TBcd Bcd(const std::string& text) { return StrToBcd(text, Point); }

class TNamed : public TComponent {
public:
    TNamed(TComponent* AOwner, const std::string& AName) : TComponent(AOwner)
    {
        // An empty AName leaves the component unnamed and skips SetName, which gives the tests a
        // link in the owner chain without a name.
        if (!AName.empty())
            SetName(AName);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Components

TEST(ComponentFullName, JoinsNamedOwnersOutermostFirst)
{
    // The chain is Main, an unnamed module, DS1, Field1. Only components without an owner go into
    // a TObjectPtr; the raw pointers belong to the owner passed to them and must not be deleted
    // here.
    TObjectPtr<TNamed> form(new TNamed(nullptr, "Main"));
    auto* module = new TNamed(form.get(), "");
    auto* dataSet = new TNamed(module, "DS1");
    auto* field = new TNamed(dataSet, "Field1");
    TObjectPtr<TNamed> lonely(new TNamed(nullptr, ""));
    auto* lonelyChild = new TNamed(lonely.get(), "");

    // The unnamed module adds neither a name nor a second dot: the result is "Main.DS1", not
    // "Main..DS1".
    EXPECT_EQ(ComponentFullName(dataSet), "Main.DS1");
    EXPECT_EQ(ComponentFullName(field), "Main.DS1.Field1");
    // An unnamed component yields the path of its named owners, and a chain without any name
    // yields an empty string.
    EXPECT_EQ(ComponentFullName(module), "Main");
    EXPECT_EQ(ComponentFullName(lonelyChild), "");
    EXPECT_EQ(ComponentFullName(nullptr), "");
}

TEST(OwnerIsLoading, LooksAlongTheOwnerChain)
{
    TObjectPtr<TNamed> form(new TNamed(nullptr, "Main"));
    auto* dataSet = new TNamed(form.get(), "DS1");
    EXPECT_FALSE(OwnerIsLoading(dataSet));
    // The form alone enters the loading state, so a true answer for dataSet can come only from
    // walking up to its owner.
    form->Loading();
    EXPECT_TRUE(OwnerIsLoading(dataSet));
    EXPECT_TRUE(OwnerIsLoading(form.get()));
    form->Loaded();
    EXPECT_FALSE(OwnerIsLoading(dataSet));
    dataSet->Loading();
    EXPECT_TRUE(OwnerIsLoading(dataSet));
    EXPECT_FALSE(OwnerIsLoading(form.get())) << "owned components do not count";
    EXPECT_FALSE(OwnerIsLoading(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Dates

TEST(IsDateMacro, ExactWordsOnly)
{
    // The match is case-sensitive, without trimming, and needs the whole word: "CURRENT" is
    // refused though three entries start with it. "NULL" counts as a macro too.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"CURRENT_TIME", true}, {"CURRENT_TIMESTAMP", true}, {"CURRENT_DATE", true}, {"NULL", true},
        {"NOW", true},          {"TODAY", true},             {"TOMORROW", true},     {"YESTERDAY", true},
        {"Now", false},         {"now", false},              {" NOW", false},        {"NOW ", false},
        {"", false},            {"CURRENT", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(IsDateMacro(text), expected) << text;
}

TEST(TimeStampToDateTimeEx, DayZeroIsTheDayBeforeDayOne)
{
    // Day 1 is converted by the ordinary TimeStampToDateTime, and the Ex variant must continue the
    // same scale one day further back.
    const TDateTime dayOne = TimeStampToDateTime(MakeTimeStamp(1, 0));
    EXPECT_DOUBLE_EQ(TimeStampToDateTimeEx(MakeTimeStamp(0, 0)), dayOne - 1);
    EXPECT_DOUBLE_EQ(TimeStampToDateTimeEx(MakeTimeStamp(0, 0)), -DateDelta);
    // Before 1899-12-30 the fraction counts away from zero: noon of day 0.
    EXPECT_DOUBLE_EQ(TimeStampToDateTimeEx(MakeTimeStamp(0, MSecsPerDay / 2)), -DateDelta - 0.5);
    // From day DateDelta on the fraction is simply added: one day after it plus a quarter of a day
    // is 1.25. A negative day number is refused with an exception.
    EXPECT_DOUBLE_EQ(TimeStampToDateTimeEx(MakeTimeStamp(DateDelta + 1, MSecsPerDay / 4)), 1.25);
    EXPECT_THROW(TimeStampToDateTimeEx(MakeTimeStamp(-1, 0)), EConvertError);
}

TEST(DaysToDateTime, StartOfTheDay)
{
    // The result is the day number less DateDelta, so day DateDelta becomes 0 and day 0 becomes
    // -DateDelta.
    EXPECT_DOUBLE_EQ(DaysToDateTime(DateDelta), 0);
    EXPECT_DOUBLE_EQ(DaysToDateTime(DateDelta + 366), 366);
    EXPECT_DOUBLE_EQ(DaysToDateTime(0), -DateDelta);
    // Two different small numbers show that the day goes to Date and the milliseconds go to Time,
    // not the reverse.
    const TTimeStamp stamp = MakeTimeStamp(12, 345);
    EXPECT_EQ(stamp.Date, 12);
    EXPECT_EQ(stamp.Time, 345);
}

// ---------------------------------------------------------------------------------------------
// Extended values

TEST(RoundExtended, RoundsTheFractionHalvesToEven)
{
    // With 2 digits the fraction 0.125 scales to 12.5 and goes to the even 12, while 0.375 scales
    // to 37.5 and goes to 38. With 0 digits 3.5 splits into 3 and 0.5; the half becomes 0 and the
    // result is 3, where rounding the whole number would give 4. Digits of -1 cut the fraction
    // off, and 19 digits leave the value as it is.
    struct Case {
        int Digits;
        long double X;
        long double Expected;
    };
    // Halves exact in binary, so the tie is real. Only the fraction is rounded: with 0 digits a
    // half goes to 0, the even neighbour, whatever the integer part.
    const Case cases[] = {
        {2, 0.125L, 0.12L},   {2, 0.375L, 0.38L},   {0, 2.5L, 2.0L},       {0, 3.5L, 3.0L},
        {2, -0.125L, -0.12L}, {1, 12.25L, 12.2L},   {1, 12.75L, 12.8L},    {3, 1.0625L, 1.062L},
        {0, -2.5L, -2.0L},    {0, 2.75L, 3.0L},     {-1, 7.9L, 7.0L},      {19, 1.2345L, 1.2345L},
        {4, 5.0L, 5.0L},
    };
    // Results such as 0.12 have no exact binary form, so the comparison allows a small tolerance
    // instead of asking for equality.
    for (const Case& c : cases)
        EXPECT_NEAR(static_cast<double>(RoundExtended(c.Digits, c.X)), static_cast<double>(c.Expected), 1e-12)
            << c.Digits << " " << static_cast<double>(c.X);
}

TEST(IntDigitCount, DigitsOfTheIntegerPart)
{
    // Values below 1 have 0 digits, the sign is not counted, and the count stops at 19: 1e30
    // reports 19 rather than 31.
    const std::vector<std::pair<long double, int>> cases = {
        {0, 0},  {0.5L, 0},      {0.999L, 0},   {1, 1},     {9.99L, 1},   {10, 2},     {999, 3},
        {-999, 3}, {1000, 4},    {1e17L, 18},   {1e18L, 19}, {9e18L, 19}, {1e30L, 19},
    };
    for (const auto& [x, expected] : cases)
        EXPECT_EQ(IntDigitCount(x), expected) << static_cast<double>(x);
}

// ---------------------------------------------------------------------------------------------
// BCD and scaled 64-bit integers

TEST(Int64ToBcdScaled, DigitsOfTheValueWithScalePlaces)
{
    struct Case {
        int Scale;
        int64_t Value;
        const char* Text;
    };
    // Scale 3 turns -5 into "-0.005", so zeros are filled in when there are fewer digits than
    // places. INT64_MIN is listed because its magnitude does not fit into int64_t and cannot be
    // had by plain negation.
    const Case cases[] = {
        {2, 12345, "123.45"},
        {0, -5, "-5"},
        {3, -5, "-0.005"},
        {0, 0, "0"},
        {4, INT64_MIN, "-922337203685477.5808"},
        {18, INT64_MAX, "9.223372036854775807"},
        {40, 7, "0.0000000000000000000000000000000000000007"},
    };
    for (const Case& c : cases) {
        TBcd bcd;
        Int64ToBcdScaled(c.Scale, bcd, c.Value);
        EXPECT_EQ(BcdToStr(bcd, Point), c.Text) << c.Value;
        // SignSpecialPlaces packs the number of places and the sign into one field, hence the two
        // masks.
        EXPECT_EQ(bcd.SignSpecialPlaces & BcdPlacesMask, c.Scale);
        EXPECT_EQ((bcd.SignSpecialPlaces & BcdSignBit) != 0, c.Value < 0);

        int64_t value = 0;
        // No row has scale -1, so a conversion that returns true without writing the scale is
        // noticed. The pair read back must equal the pair put in.
        int scale = -1;
        ASSERT_TRUE(BcdToInt64Scaled(bcd, value, scale)) << c.Value;
        EXPECT_EQ(value, c.Value);
        EXPECT_EQ(scale, c.Scale);
    }
    TBcd bcd;
    // Both ends of the scale are checked, but with different exceptions: a negative scale is an
    // invalid value, 64 places are an overflow.
    EXPECT_EQ(MessageOf<EBcdException>([&] { Int64ToBcdScaled(-1, bcd, 1); }), "Invalid BCD value");
    EXPECT_EQ(MessageOf<EBcdOverflowException>([&] { Int64ToBcdScaled(64, bcd, 1); }), "BCD overflow");
}

TEST(BcdToInt64Scaled, DigitsWithinThe64BitRange)
{
    struct Case {
        const char* Text;
        bool Ok;
        int64_t Value;
        int Scale;
    };
    // The limit applies to the digits with the point removed: -922337203685477.5808 becomes
    // INT64_MIN with scale 4. The negative side reaches one further, so 9223372036854775808 fails
    // while the same digits with a minus pass.
    const Case cases[] = {
        {"123.45", true, 12345, 2},
        {"-0.05", true, -5, 2},
        {"9223372036854775807", true, INT64_MAX, 0},
        {"-9223372036854775808", true, INT64_MIN, 0},
        {"-922337203685477.5808", true, INT64_MIN, 4},
        {"9223372036854775808", false, 0, 0},
        {"-9223372036854775809", false, 0, 0},
        {"123456789012345678901234567890", false, 0, 0},
    };
    for (const Case& c : cases) {
        int64_t value = 0;
        int scale = -1;
        EXPECT_EQ(BcdToInt64Scaled(Bcd(c.Text), value, scale), c.Ok) << c.Text;
        // Value and Scale in the failing rows are only fillers, so the outputs are compared on
        // success alone.
        if (c.Ok) {
            EXPECT_EQ(value, c.Value) << c.Text;
            EXPECT_EQ(scale, c.Scale) << c.Text;
        }
    }

    // The start value 99 shows that the zero is really written and not just left over.
    int64_t value = 99;
    int scale = -1;
    TBcd empty;
    empty.SignSpecialPlaces = 3;
    EXPECT_TRUE(BcdToInt64Scaled(empty, value, scale)) << "precision 0 is the value 0";
    EXPECT_EQ(value, 0);

    TBcd broken = Bcd("12");
    // Each byte of Fraction holds two decimal digits, one per nibble; 0x1A holds 1 and 10, and 10
    // is not a digit.
    broken.Fraction[0] = 0x1A;
    EXPECT_FALSE(BcdToInt64Scaled(broken, value, scale)) << "a nibble above 9";
}

TEST(BcdToExtended, ValueUpTo18Places)
{
    long double x = 0;
    ASSERT_TRUE(BcdToExtended(Bcd("-1.5"), x));
    EXPECT_EQ(x, -1.5L);
    ASSERT_TRUE(BcdToExtended(Bcd("0.1"), x));
    // Exact equality works because the expected value is formed as digits divided by a power of
    // ten, here 1 / 10, rather than from a sum of rounded decimal parts.
    EXPECT_EQ(x, 1.0L / 10);
    ASSERT_TRUE(BcdToExtended(Bcd("9.223372036854775807"), x));
    EXPECT_EQ(x, 9223372036854775807.0L / 1e18L);
    // The two refusals have separate causes: the first value has the single digit 1 but too many
    // places, the second has no places but too many digits.
    EXPECT_FALSE(BcdToExtended(Bcd("0.0000000000000000001"), x)) << "19 places";
    EXPECT_FALSE(BcdToExtended(Bcd("99999999999999999999"), x)) << "beyond 64 bits";
}

TEST(CompareBcd, ByValue)
{
    struct Case {
        const char* A;
        const char* B;
        int Expected;
    };
    // Trailing zeros and the sign of zero must not matter, and for two negatives the larger
    // magnitude is the smaller value. The last row has 21 digits, so a comparison by way of
    // int64_t alone cannot decide it.
    const Case cases[] = {
        {"1.50", "1.5", 0},
        {"0.1", "0.10000", 0},
        {"-1", "1", -1},
        {"2", "1.99", 1},
        {"-2", "-1.99", -1},
        {"0", "-0", 0},
        {"922337203685477.5807", "922337203685477.5806", 1},
        {"0.00000000000000000001", "0.00000000000000000002", -1},
        {"123456789012345678901", "123456789012345678902", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareBcd(Bcd(c.A), Bcd(c.B)), c.Expected) << c.A << " vs " << c.B;
}

TEST(BcdToStrPoint, PointWhateverTheSeparator)
{
    EXPECT_EQ(BcdToStrPoint(Bcd("-12.75"), CommaBlank), "-12.75");
    EXPECT_EQ(BcdToStrPoint(Bcd("-12.75"), Point), "-12.75");
    EXPECT_EQ(BcdToStrPoint(Bcd("12"), CommaBlank), "12");
}

TEST(Int64ToText, EveryRange)
{
    // The rows step from 18 to 19 digits, then reach both limits, where INT64_MIN has no positive
    // counterpart in int64_t.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0"},
        {-1, "-1"},
        {999999999999999999, "999999999999999999"},
        {1000000000000000000, "1000000000000000000"},
        {-1000000000000000000, "-1000000000000000000"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(Int64ToText(value), text);
}

TEST(ScaledInt64ToStr, ImpliedDecimalPlaces)
{
    struct Case {
        int Scale;
        int64_t Value;
        const char* Text;
    };
    // Trailing zeros of the fraction are dropped, and the separator with them when nothing
    // remains: at scale 2, 1230 gives "12,3" and 1200 gives "12". A missing integer part is
    // written as 0. A negative scale counts as no places and does not multiply, so 42 at -3 stays
    // "42".
    const Case cases[] = {
        {2, 12345, "123,45"},
        {2, 5, "0,05"},
        {2, 1200, "12"},
        {2, -5, "-0,05"},
        {2, 1230, "12,3"},
        {2, 100, "1"},
        {2, 0, "0"},
        {0, -42, "-42"},
        {-3, 42, "42"},
        {3, 123, "0,123"},
        {4, INT64_MIN, "-922337203685477,5808"},
        {19, INT64_MAX, "0,9223372036854775807"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScaledInt64ToStrSep(c.Scale, ',', c.Value), c.Text) << c.Value;
        // CommaBlank has a blank as thousand separator, yet the expected text is the same as
        // above: this conversion does not group digits.
        EXPECT_EQ(ScaledInt64ToStr(c.Scale, c.Value, CommaBlank), c.Text) << c.Value;
    }
    EXPECT_EQ(ScaledInt64ToStr(2, -5, Point), "-0.05");
}

// ---------------------------------------------------------------------------------------------
// Decimal text

TEST(RoundDecimalText, HalvesAwayFromZero)
{
    struct Case {
        const char* Text;
        int Digits;
        const char* Expected;
    };
    // Ties are decided on the decimal digits, so 1.245 is a true half here and goes up, unlike the
    // half-to-even rule of RoundExtended. A carry may lengthen the number: 9.995 becomes 10.00.
    // The first dropped digit decides alone, so 1.244999 gives 1.24. Short fractions are not
    // padded, and -1 digits act like 0.
    const Case cases[] = {
        {"1.245", 2, "1.25"},
        {"-1.245", 2, "-1.25"},
        {"9.995", 2, "10.00"},
        {"1.95", 1, "2.0"},
        {"1.2", 3, "1.2"},
        {"1.5", 0, "2"},
        {"1.4", 0, "1"},
        {"-9.96", 1, "-10.0"},
        {"99.99", 0, "100"},
        {"0.004", 2, "0.00"},
        {"1.244999", 2, "1.24"},
        {"12", 0, "12"},
        {"12.", 0, "12."},
        {"+9.95", 1, "+10.0"},
        {"2.5", -1, "3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundDecimalText(c.Text, c.Digits, Point), c.Expected) << c.Text << " to " << c.Digits;
    EXPECT_EQ(RoundDecimalText("9,995", 2, CommaBlank), "10,00");
    EXPECT_EQ(RoundDecimalText("9.995", 2, CommaBlank), "9.995") << "not the separator";
}

TEST(IsZeroNumberText, OnlyZerosAndTheSeparator)
{
    // A lone separator passes, while a sign, an empty text or a '.' under comma settings does not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0", true}, {"0,00", true}, {",", true}, {"000", true},
        {"", false}, {"0.00", false}, {"-0", false}, {"0,01", false}, {"10", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(IsZeroNumberText(text, CommaBlank), expected) << text;
}

TEST(FormatNumberText, DisplayFormats)
{
    struct Case {
        const char* Format;
        const char* Value;
        const char* Expected;
    };
    // In the format ',' and '.' are fixed marks for grouping and the decimal point; Value and
    // Expected use the separators of the settings. Sections are split by ';' for positive,
    // negative and zero. Without a third section zero uses the first, and an empty second section
    // returns the negative value unformatted. '#' places drop trailing zeros, '0' places keep
    // them: 5 gives "5" with "0.##" and "5,000" with "0.0#0".
    const Case cases[] = {
        // Grouping, padding and rounding of the fraction.
        {"#,##0.00", "1234567,891", "1 234 567,89"},
        {"#,##0.00", "5", "5,00"},
        {"#,##0.00", "999,999", "1 000,00"},
        {"#,##0.00", "-1234,5", "-1 234,50"},
        {"#,##0.00", "-123", "-123,00"},
        {"#,##0", "1234,56", "1 235"},
        {"#,##0", "+123456", "+123 456"},
        {"0.##", "5", "5"},
        {"0.##", "5,1", "5,1"},
        {"0.##", "5,126", "5,13"},
        {"0.0#0", "5", "5,000"},
        // Sections.
        {"0.00;(0.00)", "-5", "(5,00)"},
        {"0.00;(0.00)", "5", "5,00"},
        {"0.00;(0.00);zero", "0", "zero"},
        {"0.00;(0.00);zero", "0,00", "zero"},
        {"0.00;(0.00);zero", "0,5", "0,50"},
        {"0.00;(0.00);zero", "+5", "+5,00"},
        {"0.00;(0.00)", "0", "0,00"},
        {"0.00;", "-5", "-5"},
        // Prefix, suffix and inner literals.
        {"$#,##0", "1234", "$1 234"},
        {"0.00 rub", "5", "5,00 rub"},
        {"0.00 rub", "5,125", "5,125 rub"},
        {"0 x.y00", "5,1", "5 x,y10"},
        {"0 x.##", "5", "5 x"},
        // Point first: no integer zero.
        {".00", "0,5", ",50"},
        {".00", "-0,5", "-,50"},
        // Formats without placeholders, empty values and formats.
        {"n/a", "5", "n/a"},
        {"", "5,5", "5,5"},
        {"  ", "5", ""},
        {"0.00", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatNumberText(c.Format, c.Value, false, CommaBlank), c.Expected)
            << "'" << c.Format << "' of " << c.Value;
}

TEST(FormatNumberText, NestedSectionDropsTheSign)
{
    // With true the minus is left out, since the brackets already express it; this matches the
    // "0.00;(0.00)" row above. With false the same format keeps the sign inside the brackets.
    EXPECT_EQ(FormatNumberText("(0.00)", "-5", true, CommaBlank), "(5,00)");
    EXPECT_EQ(FormatNumberText("(0.00)", "-5", false, CommaBlank), "(-5,00)");
    EXPECT_EQ(FormatNumberText("#,##0.00", "1234.5", false, Point), "1,234.50");
}

// ---------------------------------------------------------------------------------------------
// Streams, integers, bits, random numbers

TEST(VariantToStream, WritesTheArrayDataFromTheStart)
{
    Variant numbers = VarArrayCreate({1, 3}, varInteger);
    for (int32_t i = 1; i <= 3; ++i)
        VarArrayPut(numbers, Variant(i * 100), {i});
    TMemoryStream stream;
    // The 40 old bytes leave the stream filled and positioned at its end. Appending would give 52
    // bytes and overwriting without truncation 40, so a size of 12 (three 4-byte integers) proves
    // that the old content is replaced.
    const std::string stale(40, 'x');
    stream.Write(stale.data(), static_cast<int64_t>(stale.size()));

    EXPECT_EQ(VariantToStream(numbers, &stream), 12);
    EXPECT_EQ(stream.Size(), 12);
    const int32_t expected[] = {100, 200, 300};
    EXPECT_EQ(std::memcmp(stream.Memory(), expected, sizeof expected), 0);

    // The bounds come in pairs, 0..1 and 5..7, which makes 2 * 3 elements of 2 bytes each.
    Variant grid = VarArrayCreate({0, 1, 5, 7}, varSmallint);
    EXPECT_EQ(VariantToStream(grid, &stream), 2 * 3 * 2) << "all dimensions count";
    EXPECT_EQ(stream.Size(), 12);
}

TEST(VariantToStream, NothingToWrite)
{
    TMemoryStream stream;
    Variant numbers = VarArrayCreate({1, 3}, varInteger);
    EXPECT_EQ(VariantToStream(numbers, nullptr), 0);
    EXPECT_EQ(VariantToStream(Variant(5), &stream), 0);
    EXPECT_EQ(VariantToStream(Variant(), &stream), 0);
    // An upper bound below the lower one makes an array without elements, which is not an error.
    EXPECT_EQ(VariantToStream(VarArrayCreate({1, 0}, varInteger), &stream), 0) << "no element";
    EXPECT_EQ(stream.Size(), 0);
    // VarArrayOf builds an array whose elements are themselves variants, with no plain data to
    // copy, so it raises an exception instead of returning 0.
    EXPECT_EQ(MessageOf<EVariantError>([&] { VariantToStream(VarArrayOf({1, 2}), &stream); }),
              "Invalid variant type");
}

TEST(MinIntAndSignOf, Integers)
{
    EXPECT_EQ(MinInt(3, -4), -4);
    EXPECT_EQ(MinInt(-4, 3), -4);
    EXPECT_EQ(MinInt(INT_MIN, INT_MAX), INT_MIN);
    EXPECT_EQ(SignOf(0), 0);
    // The limits need the full 64 bits: cut to 32 bits, INT64_MIN would become 0 and INT64_MAX -1.
    EXPECT_EQ(SignOf(INT64_MIN), -1);
    EXPECT_EQ(SignOf(INT64_MAX), 1);
}

TEST(RandomRange, StaysInRange)
{
    // The upper bound is exclusive. Since the values are random, repetition only makes a wrong
    // bound likely to show.
    for (int i = 0; i < 1000; ++i) {
        const int value = RandomRange(-3, 4);
        EXPECT_GE(value, -3);
        EXPECT_LE(value, 3);
        // The width of this range exceeds INT_MAX, so computing it in int would overflow. Only the
        // upper end is checked, as no int lies below INT_MIN.
        const int wide = RandomRange(INT_MIN, INT_MAX);
        EXPECT_LT(wide, INT_MAX);
    }
    EXPECT_EQ(RandomRange(7, 8), 7);
}

TEST(RandomRange, EmptyRangeGivesFrom)
{
    // Empty and reversed ranges return the first argument instead of failing.
    EXPECT_EQ(RandomRange(5, 5), 5);
    EXPECT_EQ(RandomRange(5, 2), 5);
}

TEST(RandomDigits, LenDecimalDigits)
{
    // 25 digits are more than a 64-bit integer can hold, so the text cannot come from printing one
    // such number. A negative length acts like 0.
    for (int len : {0, 1, 10, 25}) {
        const std::string digits = RandomDigits(len);
        EXPECT_EQ(digits.size(), static_cast<size_t>(len));
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    }
    EXPECT_EQ(RandomDigits(-1), "");
}

TEST(SetExtendedFPUPrecision, SetsBothPrecisionBits)
{
    fpu_control_t saved;
    _FPU_GETCW(saved);
    // Both precision bits are cleared before the double setting goes in, so the function has
    // something to change even if the thread already runs in extended precision.
    fpu_control_t doublePrecision = (saved & ~_FPU_EXTENDED) | _FPU_DOUBLE;
    _FPU_SETCW(doublePrecision);
    SetExtendedFPUPrecision();
    fpu_control_t now;
    _FPU_GETCW(now);
    // The control word is restored before the checks, so later code in this thread gets its old
    // precision back whatever the checks find.
    _FPU_SETCW(saved);
    EXPECT_EQ(now & _FPU_EXTENDED, _FPU_EXTENDED);
    EXPECT_EQ(now & ~_FPU_EXTENDED, saved & ~_FPU_EXTENDED) << "other bits untouched";
}

TEST(Bits, ReadAndChange)
{
    struct Case {
        uint8_t Byte;
        int Bit;
        bool IsSet;
        uint8_t Set;
        uint8_t Cleared;
    };
    // Bit 0 is the lowest. Setting a set bit or clearing a clear one changes nothing: 0x7F with
    // bit 7 becomes 0xFF when set and stays 0x7F when cleared.
    const Case cases[] = {
        {0x00, 0, false, 0x01, 0x00},
        {0x01, 0, true, 0x01, 0x00},
        {0x80, 7, true, 0x80, 0x00},
        {0x7F, 7, false, 0xFF, 0x7F},
        {0xFF, 3, true, 0xFF, 0xF7},
        {0x10, 4, true, 0x10, 0x00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsBitSet(c.Byte, c.Bit), c.IsSet) << int(c.Byte) << " bit " << c.Bit;
        EXPECT_EQ(ChangeBit(c.Byte, c.Bit, true), c.Set);
        EXPECT_EQ(ChangeBit(c.Byte, c.Bit, false), c.Cleared);
    }
    // Valid bit numbers are 0 to 7; the calls test the first number beyond each end.
    EXPECT_EQ(MessageOf<ERangeError>([] { IsBitSet(1, 8); }), "Range check error");
    EXPECT_THROW(ChangeBit(1, -1, true), ERangeError);
}

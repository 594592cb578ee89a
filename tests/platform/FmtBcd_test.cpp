/*
 * Checks the packed decimal record TBcd: reading and writing text, conversion to and from
 * Currency, double and integer, and the precision, scale, rounding and comparison routines. Tables
 * of cases drive many of the tests, and the helpers Bcd and Text fix the decimal separator to a
 * point so that records can be written and checked as plain strings. Raw bytes and fields are
 * examined where the layout itself matters. Calls that can fail come in two manners, raising an
 * exception or returning false, and several tests preload the output to prove that a refusal
 * leaves it alone.
 */
#include "FmtBcd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "TestHelpers.h"

namespace {

// Raises EBcdException for text that is no number and EBcdOverflowException for one that does not
// fit, so cases with bad text call it inside MessageOf.
TBcd Bcd(const std::string& text) { return StrToBcd(text, PointSettings()); }

std::string Text(const TBcd& bcd) { return BcdToStr(bcd, PointSettings()); }

// The sign shares its byte with the number of places, so it has to be masked out.
bool IsNegative(const TBcd& bcd) { return (bcd.SignSpecialPlaces & BcdSignBit) != 0; }

}  // namespace

// Leading zeros of the integer part are not counted in the precision, but typed places are: 007
// has precision 1, 1.50 has 3, and -0.05 has 2 because both of its places count. A zero loses its
// minus sign while reading, though -0.00 keeps its two places.
TEST(FmtBcd, TextIsReadIntoDigitsPlacesAndSign)
{
    struct Case {
        const char* text;
        int precision;
        int places;
        bool negative;
        // Differs from the input where writing drops trailing zeros of the fraction or supplies a
        // missing leading 0.
        const char* written;
    } cases[] = {
        {"123.45", 5, 2, false, "123.45"},
        {"-123.45", 5, 2, true, "-123.45"},
        {"-0.05", 2, 2, true, "-0.05"},
        {"007", 1, 0, false, "7"},
        {"1.50", 3, 2, false, "1.5"},
        {"0", 1, 0, false, "0"},
        {"-0", 1, 0, false, "0"},
        {"-0.00", 2, 2, false, "0"},
        {"+8", 1, 0, false, "8"},
        {"  42 ", 2, 0, false, "42"},
        {".5", 1, 1, false, "0.5"},
        {"5.", 1, 0, false, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TBcd bcd = Bcd(c.text);
        EXPECT_EQ(bcd.Precision, c.precision);
        EXPECT_EQ(BcdScale(bcd), c.places);
        EXPECT_EQ(IsNegative(bcd), c.negative);
        EXPECT_EQ(Text(bcd), c.written);
    }
}

TEST(FmtBcd, DigitsArePackedTwoPerByteFromTheFirst)
{
    const TBcd bcd = Bcd("-123.45");
    // The top bit is the sign and the low bits hold the 2 places.
    EXPECT_EQ(bcd.SignSpecialPlaces, 0x80 | 2);
    EXPECT_EQ(bcd.Fraction[0], 0x12);
    EXPECT_EQ(bcd.Fraction[1], 0x34);
    // The fifth digit has no partner, so it takes the high half of its byte and the low half stays
    // 0.
    EXPECT_EQ(bcd.Fraction[2], 0x50);
    EXPECT_EQ(bcd.Fraction[3], 0x00);
}

TEST(FmtBcd, SixtyFourDigitsAndSixtyThreePlacesAtMost)
{
    // The longest accepted forms: 64 digits in all, and 63 places, here 62 zeros and a 1.
    const std::string digits64(64, '9');
    const std::string places63 = "0." + std::string(62, '0') + "1";
    EXPECT_EQ(Text(Bcd(digits64)), digits64);
    EXPECT_EQ(Text(Bcd("-" + digits64)), "-" + digits64);
    EXPECT_EQ(Text(Bcd(places63)), places63);
    EXPECT_EQ(Text(Bcd("1" + std::string(63, '0') + ".000")), "1" + std::string(63, '0'));  // zeros dropped to fit
    // Leading zeros do not use up any of the 64 digits.
    EXPECT_EQ(Text(Bcd("000" + digits64)), digits64);

    // Three ways past the limits: 65 integer digits, 64 places, and 2 + 63 = 65 digits although 63
    // places alone would be allowed.
    for (const std::string& tooLong : {std::string(65, '9'), "0." + std::string(63, '0') + "1",
                                       "99." + std::string(63, '9')}) {
        EXPECT_EQ(MessageOf<EBcdOverflowException>([&] { Bcd(tooLong); }), "BCD overflow") << tooLong;
        TBcd bcd;
        EXPECT_FALSE(TryStrToBcd(tooLong, bcd, PointSettings()));
    }
}

TEST(FmtBcd, InvalidTextIsRefused)
{
    for (const char* text : {"", " ", "abc", "1.2.3", "1,5", "--1", "1e5", "1 2", "-", "."}) {
        // Starts with a known value so that a refused parse that still wrote to the record would
        // show.
        TBcd bcd = Bcd("7");
        EXPECT_FALSE(TryStrToBcd(text, bcd, PointSettings())) << text;
        EXPECT_EQ(Text(bcd), "7") << text;  // untouched
        EXPECT_EQ(MessageOf<EBcdException>([&] { Bcd(text); }), std::string("'") + text + "' is not a valid BCD value");
    }
}

TEST(FmtBcd, TheDecimalSeparatorComesFromTheSettings)
{
    // The separator is not part of the record: what was read with a comma can be written with a
    // point.
    const TBcd bcd = StrToBcd("-1,25", CommaSettings());
    EXPECT_EQ(BcdToStr(bcd, CommaSettings()), "-1,25");
    EXPECT_EQ(BcdToStr(bcd, PointSettings()), "-1.25");
}

TEST(FmtBcd, CurrencyRoundTrips)
{
    // Values are in ten-thousandths, so 12345 is 1.2345. The smallest int64_t matters because its
    // magnitude has no positive int64_t, so a plain negation would overflow.
    const int64_t values[] = {0, 12345, -12345, 1, -1, 10000, std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min()};
    for (int64_t scaled : values) {
        SCOPED_TRACE(scaled);
        TBcd bcd;
        ASSERT_TRUE(CurrToBCD(Currency::FromScaled(scaled), bcd));
        // Without an explicit layout the record has 32 digits and 4 places whatever the amount,
        // zero included.
        EXPECT_EQ(bcd.Precision, 32);
        EXPECT_EQ(BcdScale(bcd), 4);
        EXPECT_EQ(Text(bcd), CurrToStr(Currency::FromScaled(scaled), PointSettings()));
        Currency back;
        ASSERT_TRUE(BCDToCurr(bcd, back));
        EXPECT_EQ(back.Scaled, scaled);
    }
}

// With 32 digits the last one sits in the low half of byte 15, so 123400 fills bytes 13 to 15 as
// 12 34 00 and the bytes before them are zero.
TEST(FmtBcd, CurrencyDigitsAreRightAlignedSoPlacesCanBeRewritten)
{
    TBcd bcd;
    ASSERT_TRUE(CurrToBCD(Currency::FromScaled(123400), bcd));  // 12.34: 32 digits ...0000123400
    EXPECT_EQ(bcd.Fraction[12], 0x00);
    EXPECT_EQ(bcd.Fraction[13], 0x12);
    EXPECT_EQ(bcd.Fraction[14], 0x34);
    EXPECT_EQ(bcd.Fraction[15], 0x00);
    // The same digits read with 2 places are the integer 123400 / 100.
    bcd.SignSpecialPlaces = (bcd.SignSpecialPlaces & BcdSignBit) | 2;
    // The digits now mean 1234.00, and the zero places are not written.
    EXPECT_EQ(Text(bcd), "1234");
}

TEST(FmtBcd, CurrencyToBcdWithOtherLayouts)
{
    struct Case {
        int64_t scaled;
        // Counts the decimals too: 4 digits with 2 decimals leave two for the integer part, enough
        // for 12.34, while 3 digits leave one and the conversion is refused. A precision of 0 or
        // 65, or more decimals than digits, is refused as well.
        int precision;
        int decimals;
        bool fits;
        const char* written;
    } cases[] = {
        {12345, 10, 2, true, "1.23"},
        {12350, 10, 2, true, "1.24"},    // half away from zero
        {-12350, 10, 2, true, "-1.24"},
        {123400, 4, 2, true, "12.34"},
        {123400, 3, 2, false, ""},
        {99999, 3, 2, false, ""},        // 9.9999 rounds to 10.00: four digits
        {5, 6, 0, true, "0"},
        {12345, 64, 63, true, "1.2345"},
        {12345, 0, 0, false, ""},
        {12345, 65, 4, false, ""},
        {12345, 4, 5, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scaled);
        TBcd bcd = Bcd("7");
        EXPECT_EQ(CurrToBCD(Currency::FromScaled(c.scaled), bcd, c.precision, c.decimals), c.fits);
        if (c.fits) {
            EXPECT_EQ(bcd.Precision, c.precision);
            EXPECT_EQ(BcdScale(bcd), c.decimals);
            EXPECT_EQ(Text(bcd), c.written);
        } else {
            // A refused conversion must leave the earlier 7 in place.
            EXPECT_EQ(Text(bcd), "7");
        }
    }
}

TEST(FmtBcd, BcdToCurrencyRoundsToFourPlacesAndChecksRange)
{
    struct Case {
        const char* text;
        bool fits;
        int64_t scaled;
    } cases[] = {
        {"1.23455", true, 12346},
        {"-1.23455", true, -12346},
        {"1.23454999", true, 12345},
        {"922337203685477.5807", true, std::numeric_limits<int64_t>::max()},
        {"-922337203685477.5808", true, std::numeric_limits<int64_t>::min()},
        {"922337203685477.5808", false, 0},
        {"922337203685477.58075", false, 0},
        {"99999999999999999999", false, 0},
        {"0.00004", true, 0},
    };
    for (const Case& c : cases) {
        // 77 is no expected result, so an untouched value can be told from a converted one. Zero
        // would not do, because 0.00004 really converts to 0.
        Currency value = Currency::FromScaled(77);
        EXPECT_EQ(BCDToCurr(Bcd(c.text), value), c.fits) << c.text;
        EXPECT_EQ(value.Scaled, c.fits ? c.scaled : 77) << c.text;
    }
}

// Fifteen digits hide the binary error of a double, so 0.1 comes out as 0.1. A value too small for
// 63 places, such as 1e-70, becomes 0 and is no error.
TEST(FmtBcd, DoublesGoThroughFifteenSignificantDigits)
{
    struct Case {
        double value;
        const char* written;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.333333333333333"},
        {123456789.125, "123456789.125"},
        {1e20, "100000000000000000000"},
        {1e-5, "0.00001"},
        {1e-70, "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(DoubleToBcd(c.value)), c.written) << c.value;
    // 1e63 is a 1 with 63 zeros and fills the 64 digits; 1e64 needs one more.
    EXPECT_EQ(Text(DoubleToBcd(1e63)), "1" + std::string(63, '0'));
    EXPECT_EQ(MessageOf<EBcdOverflowException>([] { DoubleToBcd(1e64); }), "BCD overflow");
    EXPECT_THROW(DoubleToBcd(std::numeric_limits<double>::quiet_NaN()), EBcdException);
    EXPECT_THROW(DoubleToBcd(-std::numeric_limits<double>::infinity()), EBcdException);
}

// 9007199254740993 is 2^53 + 1, halfway between two doubles, and the tie goes to the even one,
// 2^53. The comparisons are exact, without a tolerance.
TEST(FmtBcd, BcdToDoubleIsTheNearestDouble)
{
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"0.1", 0.1},
        {"-123.456", -123.456},
        {"0", 0.0},
        {"-0.0001", -0.0001},
        {"9007199254740993", 9007199254740992.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BcdToDouble(Bcd(c.text)), c.value) << c.text;
    // This is 1e64 - 1, and doubles of that size lie much further apart than 1, so the nearest is
    // 1e64.
    EXPECT_EQ(BcdToDouble(Bcd(std::string(64, '9'))), 1e64);
    // These values have fewer than fifteen significant digits, so the way through the record loses
    // nothing.
    for (double value : {0.1, -2.75, 1234.5678, 1e-10})
        EXPECT_EQ(BcdToDouble(DoubleToBcd(value)), value) << value;
}

TEST(FmtBcd, IntegersPrecisionAndScale)
{
    EXPECT_EQ(Text(IntegerToBcd(std::numeric_limits<int32_t>::min())), "-2147483648");
    EXPECT_EQ(Text(IntegerToBcd(0)), "0");
    EXPECT_EQ(BcdScale(IntegerToBcd(42)), 0);

    struct Case {
        TBcd bcd;
        int precision;
        int scale;
    } cases[] = {
        {Bcd("123.45"), 5, 2},
        {Bcd("0.05"), 2, 2},
        {Bcd("0"), 1, 0},
        {IntegerToBcd(-1000), 4, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BcdPrecision(c.bcd), c.precision) << Text(c.bcd);
        EXPECT_EQ(BcdScale(c.bcd), c.scale) << Text(c.bcd);
    }
    TBcd money;
    CurrToBCD(Currency::FromInt64(1), money);
    // The Precision field says 32 here, but BcdPrecision skips the leading zeros and counts the 1
    // and its four places.
    EXPECT_EQ(BcdPrecision(money), 5);  // 1.0000
}

TEST(FmtBcd, NormalizeRoundsAndChecksTheIntegerPart)
{
    TBcd out;
    ASSERT_TRUE(NormalizeBcd(Bcd("123.456"), out, 10, 2));
    EXPECT_EQ(out.Precision, 10);
    EXPECT_EQ(BcdScale(out), 2);
    EXPECT_EQ(Text(out), "123.46");
    // A half goes away from zero, so -0.5 without places becomes -1.
    ASSERT_TRUE(NormalizeBcd(Bcd("-0.5"), out, 3, 0));
    EXPECT_EQ(Text(out), "-1");
    ASSERT_TRUE(NormalizeBcd(Bcd("7"), out, 5, 4));
    EXPECT_EQ(Text(out), "7");
    // Four digits with 2 places leave two for the integer part, and 123 needs three.
    EXPECT_FALSE(NormalizeBcd(Bcd("123.456"), out, 4, 2));
    // 64 places are refused even with 64 digits, as 63 is the most.
    EXPECT_FALSE(NormalizeBcd(Bcd("1"), out, 64, 64));
}

TEST(FmtBcd, CompareByValue)
{
    TBcd money;
    CurrToBCD(Currency::FromInt64(1), money);
    // Equal values may differ in layout: money holds 1 as 32 digits with 4 places, Bcd("1") as a
    // single digit.
    struct Case {
        TBcd a;
        TBcd b;
        int order;
    } cases[] = {
        {Bcd("1.5"), Bcd("1.50"), 0},
        {Bcd("-0"), Bcd("0.000"), 0},
        {Bcd("2"), Bcd("10"), -1},
        {Bcd("-2"), Bcd("-10"), 1},
        {Bcd("-1"), Bcd("1"), -1},
        {Bcd("0.001"), Bcd("0.0001"), 1},
        {Bcd("-0.001"), Bcd("0"), -1},
        {money, Bcd("1"), 0},
        {Bcd(std::string(64, '9')), Bcd("1" + std::string(63, '0')), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BcdCompare(c.a, c.b), c.order) << Text(c.a) << " vs " << Text(c.b);
        // Swapping the operands must turn the result round, which also pins it to exactly -1, 0 or
        // 1.
        EXPECT_EQ(BcdCompare(c.b, c.a), -c.order) << Text(c.b) << " vs " << Text(c.a);
    }
}

TEST(FmtBcd, MalformedRecordsAreRefused)
{
    TBcd tooLong;
    tooLong.Precision = 65;
    TBcd badDigit;
    badDigit.Precision = 2;
    // The second digit is A, which is no decimal digit, and precision 2 makes it count.
    badDigit.Fraction[0] = 0x1A;
    // Text, BcdToDouble and BcdCompare raise on a malformed record, whereas BCDToCurr and
    // NormalizeBcd return false.
    for (const TBcd& bad : {tooLong, badDigit}) {
        EXPECT_EQ(MessageOf<EBcdException>([&] { Text(bad); }), "Invalid BCD value");
        EXPECT_THROW(BcdToDouble(bad), EBcdException);
        EXPECT_THROW(BcdCompare(bad, Bcd("1")), EBcdException);
        Currency value;
        EXPECT_FALSE(BCDToCurr(bad, value));
        TBcd out;
        EXPECT_FALSE(NormalizeBcd(bad, out, 10, 2));
    }
    // Precision 0 is the value 0, with or without places; digits past the precision do not count.
    TBcd zero;
    // Neither the sign bit nor the places may show: the text is 0 without a minus.
    zero.SignSpecialPlaces = BcdSignBit | 3;
    zero.Fraction[0] = 0x99;
    EXPECT_EQ(Text(zero), "0");
    EXPECT_EQ(BcdToDouble(zero), 0.0);
}

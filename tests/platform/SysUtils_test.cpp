/*
 * Checks the formatting, number, date and file routines against tables that pair an input with its
 * exact result. Formatting choices come from a settings object passed to the call or from the
 * defaults, so many tests run the same value under both. Conversions are tried in three forms that
 * must agree: one that returns false, one that raises, whose message ConvertErrorOf() captures,
 * and one that falls back to a default. Date decoding is also compared with a second, independent
 * calendar calculation over the whole supported range. The file tests work in a temporary
 * directory made afresh for each test and removed after it.
 */
#include "SysUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <string>

#include "CodePage.h"

namespace {

// Changes two separators and leaves the other fields at their defaults, so a difference from the
// default output can come from these two alone.
TFormatSettings CommaSettings()
{
    TFormatSettings s;
    s.DecimalSeparator = ',';
    s.ThousandSeparator = ' ';
    return s;
}

// The message of the EConvertError an action raises; empty when it raises none.
template <typename Action>
std::string ConvertErrorOf(Action action)
{
    // The action's result is dropped, and exceptions of other types pass through and fail the
    // test. Since "no error" comes back as empty text, comparing with a full message also catches
    // a call that wrongly succeeds.
    try {
        action();
    } catch (const EConvertError& e) {
        return e.Message();
    }
    return {};
}

}  // namespace

// --- Format

TEST(Format, Placeholders)
{
    // The first field is a label for failure messages, not always the format used. The results are
    // computed while the table is built, so a row that raises ends the whole test before any
    // comparison.
    struct Case { std::string fmt; std::string expected; std::string result; };
    const int minusOne = -1;
    // Arguments are taken in order, and an explicit index moves that position: after "%1:s" a
    // plain "%s" takes argument 2. A star takes the width or precision from the arguments before
    // the value, so {4, 7} prints 7 in four columns. For integers the precision is a minimum digit
    // count without the sign, which turns -12 into "-0012". Halves round away from zero: 2.5 gives
    // 3 and -999.5 gives -1,000.
    const Case cases[] = {
        {"%s and %s", "a and b", Format("%s and %s", {"a", std::string("b")})},
        {"%d", "-42", Format("%d", {-42})},
        {"%u", "4294967295", Format("%u", {4294967295u})},
        {"%u of -1", "4294967295", Format("%u", {minusOne})},
        {"%x", "FF", Format("%x", {255})},
        {"%x of -1", "FFFFFFFF", Format("%x", {minusOne})},
        {"%.8x", "0000ABCD", Format("%.8x", {0xABCD})},
        {"%-8.8x|", "0000001F|", Format("%-8.8x|", {31})},
        {"%-6s|", "ab    |", Format("%-6s|", {"ab"})},
        {"%6s|", "    ab|", Format("%6s|", {"ab"})},
        {"%.2s", "ab", Format("%.2s", {"abcdef"})},
        {"%.4d", "-0012", Format("%.4d", {-12})},
        {"%5d", "   12", Format("%5d", {12})},
        {"%1:s %0:s", "b a", Format("%1:s %0:s", {"a", "b"})},
        {"%1:s %s", "b c", Format("%1:s %s", {"a", "b", "c"})},
        {"%*d", "   7", Format("%*d", {4, 7})},
        {"%.*f", "3.14", Format("%.*f", {2, 3.14159})},
        {"%-*s|", "x  |", Format("%-*s|", {3, "x"})},
        {"%%", "100%", Format("%d%%", {100})},
        {"%c as %s", "z", Format("%s", {'z'})},
        {"%f", "1.50", Format("%f", {1.5})},
        {"%.f", "123", Format("%.f", {123.0})},
        {"%.f big", "99999999999999999", Format("%.f", {99999999999999999.0L})},
        {"%.3f rounds half up", "0.125", Format("%.3f", {0.125})},
        {"%.2f rounds half up", "0.13", Format("%.2f", {0.125})},
        {"%.0f", "3", Format("%.0f", {2.5})},
        {"%e", "1.00000000000000E+003", Format("%e", {1000.0})},
        {"%.3e", "-1.23E-005", Format("%.3e", {-0.0000123})},
        {"%g", "0.1", Format("%g", {0.1})},
        {"%g big", "1E20", Format("%g", {1e20})},
        {"%n", "1,234,567.89", Format("%n", {1234567.891})},
        {"%.0n", "-1,000", Format("%.0n", {-999.5})},
        {"%m", "1,234.50", Format("%m", {1234.5})},
        {"%D upper-case letter", "5", Format("%D", {5})},
        {"%d of int64", "-9223372036854775808", Format("%d", {INT64_MIN})},
        {"%x of int64", "8000000000000000", Format("%x", {INT64_MIN})},
        // A 64-bit argument keeps its 64-bit pattern even when its value would fit 32 bits.
        {"%x of int64 -1", "FFFFFFFFFFFFFFFF", Format("%x", {int64_t{-1}})},
        {"%u of int64 -1", "18446744073709551615", Format("%u", {int64_t{-1}})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.fmt;
}

TEST(Format, SeparatorsComeFromSettings)
{
    TFormatSettings s = CommaSettings();
    s.CurrencyString = "\xF0.";  // "р."
    // With these two codes the amount comes first, then a blank and the currency string, and a
    // negative amount gets a leading minus.
    s.CurrencyFormat = 3;
    s.NegCurrFormat = 8;
    EXPECT_EQ(Format("%.2f", {1234.5}, s), "1234,50");
    EXPECT_EQ(Format("%n", {1234.5}, s), "1 234,50");
    EXPECT_EQ(Format("%m", {1234.5}, s), "1 234,50 \xF0.");
    EXPECT_EQ(Format("%m", {-1234.5}, s), "-1 234,50 \xF0.");
    // Applies to "%m", which takes its default number of decimals from the settings; 2.5 rounds up
    // to 3.
    s.CurrencyDecimals = 0;
    EXPECT_EQ(Format("%m", {2.5}, s), "3 \xF0.");
}

TEST(Format, PointerIsHex)
{
    const void* p = reinterpret_cast<const void*>(uintptr_t{0xABC});
    // Padded with zeros to the full 16 digits of a 64-bit pointer.
    EXPECT_EQ(Format("%p", {p}), "0000000000000ABC");
}

TEST(Format, MismatchOrMissingArgumentRaises)
{
    struct Case { const char* fmt; std::initializer_list<TFormatArg> args; };
    const Case cases[] = {
        {"%d", {1.5}},           // float to integer
        {"%x", {"a"}},
        {"%f", {1}},             // integer to float, as on the platform
        {"%s", {1}},
        {"%p", {1}},
        {"%d", {}},              // missing
        {"%s %s", {"a"}},
        {"%2:s", {"a", "b"}},    // index beyond the arguments
        {"%*d", {1.0, 2}},       // width must be an integer
        {"%k", {1}},             // no such type
        {"abc %", {1}},          // dangling percent
        {"%5", {1}},
        {"%99999999999d", {1}},  // absurd width
    };
    for (const auto& c : cases) {
        // The message quotes the entire format string, whichever placeholder was at fault, so one
        // expected text fits all rows.
        const std::string message = ConvertErrorOf([&] { Format(c.fmt, c.args); });
        EXPECT_EQ(message, std::string("Format '") + c.fmt + "' invalid or incompatible with argument") << c.fmt;
    }
}

TEST(Format, TextWithoutPlaceholdersAndSurplusArguments)
{
    EXPECT_EQ(Format("plain", {}), "plain");
    // Arguments beyond the last placeholder are ignored, whatever their type.
    EXPECT_EQ(Format("%s", {"a", 1, 2.0}), "a");
    EXPECT_EQ(Format("", {}), "");
}

// --- Text and integers

TEST(Trim, RemovesCharactersUpToBlank)
{
    // The zero byte is appended separately because a string built from a plain literal would end
    // at it. The explicit length 9 counts the characters before it.
    const std::string text = std::string("\t\x01 a b \r\n", 9) + std::string(1, '\0');
    EXPECT_EQ(Trim(text), "a b");
    EXPECT_EQ(TrimLeft(text), std::string("a b \r\n", 6) + std::string(1, '\0'));
    EXPECT_EQ(TrimRight(text), "\t\x01 a b");
    EXPECT_EQ(Trim("   "), "");
    // Where char is signed this byte is negative, so a signed comparison with the blank would trim
    // it away.
    EXPECT_EQ(Trim("\xC0"), "\xC0");  // high bytes are letters, not blanks
}

TEST(IntegerText, ToText)
{
    EXPECT_EQ(IntToStr(-5), "-5");
    EXPECT_EQ(IntToStr(INT64_MAX), "9223372036854775807");
    EXPECT_EQ(IntToStr(size_t{7}), "7");
    // This value has all 64 bits set and would print as -1 if it passed through a signed type.
    EXPECT_EQ(IntToStr(uint64_t{18446744073709551615u}), "18446744073709551615");
    EXPECT_EQ(IntToHex(255, 4), "00FF");
    // The digit count is a minimum and never cuts: -1 fills the width of its type, 8 digits for
    // int and 16 for int64_t, even when fewer are asked for.
    EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
    EXPECT_EQ(IntToHex(int64_t{-1}, 1), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(IntToHex(0xABCu, 0), "ABC");
}

TEST(IntegerText, FromText)
{
    struct Case { std::string text; bool ok; int64_t value; };
    // Hexadecimal text may fill all 32 bits, so "$FFFFFFFF" becomes -1, while decimal text must
    // fit the signed range and 2147483648 fails. A ninth hex digit that matters, as in
    // "$1FFFFFFFF", fails too. Leading blanks are skipped, trailing ones are not.
    const Case cases[] = {
        {"0", true, 0},
        {"  -17", true, -17},
        {"+5", true, 5},
        {"$FF", true, 255},
        {"0x1f", true, 31},
        {"-$10", true, -16},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483648LL},
        {"$FFFFFFFF", true, -1},        // the 32-bit pattern
        {"2147483648", false, 0},       // out of range
        {"12 ", false, 0},              // trailing blank
        {"1.5", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"--1", false, 0},
        {"1e3", false, 0},
        {"$1FFFFFFFF", false, 0},
    };
    for (const auto& c : cases) {
        // A recognisable start value that shows whether a failed conversion wrote to its output.
        int value = 12345;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(StrToInt(c.text), c.value);
        } else {
            EXPECT_EQ(value, 12345) << "untouched on failure: " << c.text;
            EXPECT_EQ(ConvertErrorOf([&] { StrToInt(c.text); }), "'" + c.text + "' is not a valid integer value");
            EXPECT_EQ(StrToIntDef(c.text, -9), -9);
        }
    }
}

TEST(IntegerText, FromText64)
{
    struct Case { std::string text; bool ok; int64_t value; };
    // The limits move to 64 bits: 2147483648, refused by the 32-bit conversion, is accepted, and
    // the first value beyond either end fails.
    const Case cases[] = {
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"2147483648", true, 2147483648LL},
        {"$FFFFFFFFFFFFFFFF", true, -1},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"x", false, 0},
    };
    for (const auto& c : cases) {
        int64_t value = 0;
        EXPECT_EQ(TryStrToInt64(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        // The fallback 3 may appear just for rows that fail; for the others the parsed value has
        // to win.
        EXPECT_EQ(StrToInt64Def(c.text, 3), c.ok ? c.value : 3);
    }
    EXPECT_EQ(ConvertErrorOf([] { StrToInt64("1 2"); }), "'1 2' is not a valid integer value");
}

// --- Floating point

TEST(FloatText, FromText)
{
    struct Case { std::string text; bool ok; double value; };
    // Blanks are allowed on both sides here, unlike for integers. Digits may be missing on one
    // side of the separator but not on both. The last rows, "inf", "nan" and "0x10", are forms the
    // C library's strtod accepts, so handing the text straight to it would not be enough.
    const Case cases[] = {
        {"1.5", true, 1.5},
        {" -2.25 ", true, -2.25},
        {"+3", true, 3},
        {".5", true, 0.5},
        {"5.", true, 5},
        {"1E3", true, 1000},
        {"1.5e-3", true, 0.0015},
        {"1e-400", true, 0},            // below the range: zero
        {"1e400", false, 0},            // above it: an error
        {"1,5", false, 0},              // not the decimal separator
        {"1.2.3", false, 0},
        {"1e", false, 0},
        {"e5", false, 0},
        {".", false, 0},
        {"", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        double value = -7;
        EXPECT_EQ(TryStrToFloat(c.text, value), c.ok) << c.text;
        if (c.ok)
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        else
            EXPECT_EQ(ConvertErrorOf([&] { StrToFloat(c.text); }),
                      "'" + c.text + "' is not a valid floating point value");
    }
    // The separator is exchanged, not added: once the comma is the decimal separator, "1.5" is no
    // longer a number and the default 9 comes back.
    const TFormatSettings comma = CommaSettings();
    EXPECT_DOUBLE_EQ(StrToFloat("1,5", comma), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloatDef("1.5", 9, comma), 9);
}

TEST(FloatText, FloatToStr)
{
    struct Case { long double value; const char* expected; };
    // Values are shown with up to 15 significant digits, which hides binary noise: 0.1 + 0.2 is
    // 0.30000000000000004 as a double and prints as 0.3. Plain notation covers up to 15 integer
    // digits, so 1e14 is written out and 1e15 becomes "1E15"; on the small side 0.0001 is still
    // plain and 0.00001 turns into "1E-5".
    const Case cases[] = {
        {0.1, "0.1"},
        {1.5, "1.5"},
        {-1.5, "-1.5"},
        {0, "0"},
        {100, "100"},
        {1e20, "1E20"},
        {1e15, "1E15"},
        {1e14, "100000000000000"},
        {123456789012345.0, "123456789012345"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-10, "1.5E-10"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {0.1 + 0.2, "0.3"},
        {1e308 * 10, "INF"},
        {-1e308 * 10, "-INF"},
        {std::nan(""), "NAN"},
        {9.9999999999999999, "10"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.expected) << static_cast<double>(c.value);
    EXPECT_EQ(FloatToStr(1.5, CommaSettings()), "1,5");
    // Fifteen digits do not always restore the same double, as with 2.0 / 3, so the comparison
    // allows a relative error of 1e-14.
    for (double v : {0.1, -1234.5678, 1e-10, 1e20, 123456789012345.0, 2.0 / 3}) {
        const std::string text = FloatToStr(v, CommaSettings());
        EXPECT_NEAR(StrToFloat(text, CommaSettings()), v, std::fabs(v) * 1e-14) << text;
    }
    EXPECT_EQ(FloatToStr(-1.5e-10, CommaSettings()), "-1,5E-10");
}

TEST(FloatText, FloatToStrF)
{
    struct Case { long double value; TFloatFormat format; int precision; int digits; const char* expected; };
    // The precision limits significant digits before the decimals are laid out: 123.456 at
    // precision 4 becomes 123.5 and is then padded to "123.50". For ffExponent the last number is
    // the minimum count of exponent digits instead, so 12345 with 4 and 2 gives "1.235E+04".
    const Case cases[] = {
        {1234.5678, ffFixed, 15, 2, "1234.57"},
        {-0.001, ffFixed, 15, 2, "0.00"},           // no "-0.00"
        {123.456, ffFixed, 4, 2, "123.50"},          // precision limits the digits
        {1e16, ffFixed, 15, 2, "1E16"},              // more integer digits than precision
        {1234567.891, ffNumber, 15, 2, "1,234,567.89"},
        {999.999, ffNumber, 15, 2, "1,000.00"},
        {-1234.5, ffNumber, 15, 0, "-1,235"},
        {12345, ffExponent, 4, 2, "1.235E+04"},
        {0, ffExponent, 3, 1, "0.00E+0"},
        {0.5, ffGeneral, 15, 0, "0.5"},
        {1234567, ffGeneral, 4, 0, "1.235E6"},
        {-5, ffCurrency, 15, 2, "-5.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits), c.expected)
            << static_cast<double>(c.value) << " " << c.format;
}

TEST(FloatText, FormatFloat)
{
    struct Case { const char* format; long double value; const char* expected; };
    // A "0" always prints a digit and a "#" just a significant one, so 1.5 gives "01.5" under
    // "00.0" and 0.5 gives ".5" under "#.##". Semicolons separate the sections for positive,
    // negative and zero values; the negative section supplies its own sign, which is why -5 prints
    // as "(5.00)". An empty format, or a value as large as 1e20, falls back to general notation.
    const Case cases[] = {
        {"0.00", 1.005, "1.00"},              // 1.005 is 1.00499... in binary
        {"0.00", 0.125, "0.13"},
        {"0.00", -2, "-2.00"},
        {"0.00", -0.001, "0.00"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0.00", 5, "5.00"},
        {"#,##0.00", -1234.5, "-1,234.50"},
        {"0.00", 1e-20, "0.00"},
        {"#,##0.00", 999.999, "1,000.00"},
        {"#,##0", 0, "0"},
        {"0.###", 1, "1"},
        {"0.###", 1.5, "1.5"},
        {"0.###", 1.23456, "1.235"},
        {"#.##", 0.5, ".5"},
        {"00.0", 1.5, "01.5"},
        {"0", 1234.5, "1235"},
        {"#", 0, ""},
        {"0.", 1.5, "2"},
        {".00", 12.5, "12.50"},
        {"##-##", 1234, "12-34"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.00E-00", 12345, "1.23E04"},
        {"0.00E+00", 0.00012345, "1.23E-04"},
        {"0.0E+0", 0, "0.0E+0"},
        {"0.00 \"kg\"", 2, "2.00 kg"},
        {"'#'0", 7, "#7"},
        {"0.00;(0.00)", -5, "(5.00)"},
        {"0.00;(0.00)", 5, "5.00"},
        {"0.00;(0.00);\"zero\"", 0, "zero"},
        {"0;;\"zero\"", -3, "-3"},           // empty negative section: the first one with "-"
        {"", 1.5, "1.5"},
        {"0.00", 1e20, "1E20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloat(c.format, c.value), c.expected) << c.format << " " << static_cast<double>(c.value);
    // The "," and "." in a format are placeholders; the characters printed come from the settings.
    EXPECT_EQ(FormatFloat("#,##0.00", 1234567.891, CommaSettings()), "1 234 567,89");
}

// --- Date and time

TEST(DateTime, EncodeDecode)
{
    struct Case { int y, m, d; double value; int weekDay; };
    // Day 0 is 1899-12-30 and earlier dates count down from it. Weekdays run from 1 for Sunday to
    // 7 for Saturday, so day 0, a Saturday, gives 7.
    const Case cases[] = {
        {1899, 12, 30, 0, 7},
        {1899, 12, 29, -1, 6},
        {1900, 1, 1, 2, 2},
        {1, 1, 1, -693593, 2},       // the first day of the calendar, a Monday
        {2000, 2, 29, 36585, 3},
        {2024, 3, 15, 45366, 6},
        {9999, 12, 31, 2958465, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        DecodeDate(c.value, y, m, d);
        // The extra parentheses are needed because the commas inside the braces would otherwise
        // split the macro's arguments.
        EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{c.y, c.m, c.d})) << c.value;
        EXPECT_EQ(DayOfWeek(c.value), c.weekDay) << c.value;
    }
}

TEST(DateTime, InvalidPartsRaise)
{
    const int dates[][3] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 13, 1}, {2024, 4, 31}, {0, 1, 1}, {10000, 1, 1},
                            {2024, 1, 0}};
    for (const auto& d : dates) {
        // A start value that no failed call may overwrite.
        TDateTime value = 42;
        EXPECT_FALSE(TryEncodeDate(d[0], d[1], d[2], value));
        EXPECT_EQ(value, 42);
        EXPECT_EQ(ConvertErrorOf([&] { EncodeDate(d[0], d[1], d[2]); }), "Invalid argument to date encode");
    }
    // Each row puts a single part just outside its range, so no other part can be the reason for
    // the error. Hour 24 is refused even with zero minutes.
    const int times[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
    for (const auto& t : times)
        EXPECT_EQ(ConvertErrorOf([&] { EncodeTime(t[0], t[1], t[2], t[3]); }), "Invalid argument to time encode");
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_EQ(DaysInAMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(EncodeDate(2023, 2, 10)), 28);
}

TEST(DateTime, NegativeValuesAreDayMinusFraction)
{
    // -1.25 is 1899-12-29 06:00: the day counts back, the fraction is still the time of day.
    struct Case { double value; int y, m, d, h, n; };
    // The fraction is read by its size, so -0.5 and 0.5 are the same moment, noon on day 0. For
    // -2.75 the day is -2 and the time 0.75 of a day, 18:00.
    const Case cases[] = {
        {-1.25, 1899, 12, 29, 6, 0},
        {-0.5, 1899, 12, 30, 12, 0},
        {0.5, 1899, 12, 30, 12, 0},
        {-2.75, 1899, 12, 28, 18, 0},
        {1.0 + 1.0 / 1440, 1899, 12, 31, 0, 1},
    };
    for (const auto& c : cases) {
        int y, m, d, h, n, s, z;
        DecodeDate(c.value, y, m, d);
        DecodeTime(c.value, h, n, s, z);
        EXPECT_EQ((std::array<int, 5>{y, m, d, h, n}), (std::array<int, 5>{c.y, c.m, c.d, c.h, c.n})) << c.value;
    }
    // Before day 0 the time has to be subtracted: -1 - 0.25 is 06:00 on the 29th, whereas -1 +
    // 0.25 = -0.75 would be 18:00 on the 30th.
    EXPECT_EQ(EncodeDate(1899, 12, 29) - EncodeTime(6, 0, 0, 0), -1.25);
}

// The calendar split the plain textbook way (64-bit eras of 400 years, llround), as a reference for
// the decoding routines, which must give exactly its fields for every valid value.
struct ReferenceFields {
    // Fields left at zero are the expected result for values without a valid date.
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
    bool operator==(const ReferenceFields&) const = default;
    // GoogleTest finds this function by its name and argument type and uses it to print the fields
    // when a comparison fails.
    friend void PrintTo(const ReferenceFields& f, std::ostream* os)
    {
        *os << f.Year << "-" << f.Month << "-" << f.Day << " " << f.Hour << ":" << f.Minute << ":" << f.Second << "."
            << f.MSec;
    }
};

// Splits a date value into calendar fields in two steps: whole milliseconds first, then the date
// from a day number. For -1.25 the size is 108000000 ms, which is 1 day and 21600000 ms, so the
// day is DateDelta - 1 and the time 06:00.
ReferenceFields ReferenceDecode(double Value)
{
    ReferenceFields f;
    // Has to come before the rounding, since an infinite, NaN or huge value does not fit the
    // integer llround returns.
    if (!std::isfinite(Value) || std::fabs(Value) >= 100000000)
        return f;
    // Rounding the whole value, not just its fraction, lets a time that rounds up to midnight
    // carry into the day count.
    const int64_t msecs = std::llround(std::fabs(Value) * MSecsPerDay);
    const int64_t stampDay = DateDelta + (Value < 0 ? -1 : 1) * (msecs / MSecsPerDay);
    int64_t time = msecs % MSecsPerDay;
    f.MSec = static_cast<int>(time % 1000);
    f.Second = static_cast<int>(time / 1000 % 60);
    f.Minute = static_cast<int>(time / 60000 % 60);
    f.Hour = static_cast<int>(time / 3600000);
    // Before 0001-01-01 there is no date, but the time fields set above are kept.
    if (stampDay < 1)
        return f;
    // Counting from 1 March puts the leap day at the end of the counted year, so month lengths do
    // not depend on it. Day 1, which is 0001-01-01, becomes z = 306. From here on z is positive,
    // so plain integer division rounds down as needed.
    const int64_t z = stampDay - 719163 + 719468;  // days since 0000-03-01
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days gathered so far within the 400-year era before dividing by 365. The
    // last term keeps the era's final day in year 399 instead of spilling into year 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them starting there always have 153 days. For z =
    // 306 the year so far is 0 and doy is 306, so mp = 1532 / 153 = 10, which is January, and the
    // day is 306 - 306 + 1 = 1.
    const int64_t mp = (5 * doy + 2) / 153;
    f.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    f.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the counted year but belong to the next calendar year, so
    // 0001-01-01 comes out as 0 + 1.
    f.Year = static_cast<int>(yoe + era * 400 + (f.Month <= 2));
    return f;
}

// Date and time come from two separate calls, so both must round alike: if DecodeTime rounds up to
// midnight, DecodeDate has to move to the next day.
ReferenceFields Decoded(double Value)
{
    ReferenceFields f;
    DecodeDate(Value, f.Year, f.Month, f.Day);
    DecodeTime(Value, f.Hour, f.Minute, f.Second, f.MSec);
    return f;
}

TEST(DateTime, DecodeMatchesReferenceCalendar)
{
    // Every day from 0001-01-01 to the year 3000, and every 997th day from there to the far end of
    // the range (about the year 275,000), at midnight.
    const double firstDay = 1 - DateDelta;
    // ASSERT stops at the first mismatch; with EXPECT one systematic error would report hundreds
    // of thousands of days.
    for (double day = firstDay; day < 401768; ++day)
        ASSERT_EQ(Decoded(day), ReferenceDecode(day)) << day;
    for (double day = 401768; day < 100000000; day += 997)
        ASSERT_EQ(Decoded(day), ReferenceDecode(day)) << day;

    // Times of day, on days before and after day 0 and at the ends of the range: the rounding of
    // half milliseconds, fractions that carry into the next day, and values outside the range.
    const double days[] = {firstDay, -693000, -36522, -2, -1, 0, 1, 36585, 45366, 2958465, 99999998};
    // The pairs around half a millisecond test both sides of the rounding: exactly 0.5 goes up to
    // 1 ms, the next smaller double goes down to 0. The last two entries round up to a full day.
    // The largest day is 99999998, so even such a carry stays below the limit of 100000000.
    const double fractions[] = {0,
                                0.5 / MSecsPerDay,
                                std::nextafter(0.5 / MSecsPerDay, 0.0),
                                1.5 / MSecsPerDay,
                                0.25,
                                0.5,
                                (12 * 3600000 + 34 * 60000 + 56789 + 0.5) / MSecsPerDay,
                                (MSecsPerDay - 1) / static_cast<double>(MSecsPerDay),
                                (MSecsPerDay - 0.5) / MSecsPerDay,
                                std::nextafter(1.0, 0.0)};
    for (double day : days)
        for (double fraction : fractions) {
            // Moves away from zero on both sides, because the fraction of a negative value is
            // still the time of day.
            const double value = day < 0 ? day - fraction : day + fraction;
            EXPECT_EQ(Decoded(value), ReferenceDecode(value)) << std::setprecision(17) << value;
        }
    // The first value is the day before the calendar begins; the others are at or beyond the limit
    // or not finite. All must give zero fields without raising.
    const double outside[] = {firstDay - 1, -100000000, 100000000, 1e300, -std::numeric_limits<double>::infinity(),
                              std::nan("")};
    for (double value : outside)
        EXPECT_EQ(Decoded(value), ReferenceDecode(value)) << value;
}

TEST(DateTime, TimeStamps)
{
    // The time-stamp calendar counts 0001-01-01 as day 1 and holds the time as milliseconds since
    // midnight, always positive, also for dates before 1899-12-30.
    const TTimeStamp first = DateTimeToTimeStamp(EncodeDate(1, 1, 1));
    EXPECT_EQ(first.Date, 1);
    EXPECT_EQ(first.Time, 0);
    const TTimeStamp stamp = DateTimeToTimeStamp(-1.25);
    EXPECT_EQ(stamp.Date, DateDelta - 1);
    EXPECT_EQ(stamp.Time, 6 * 3600 * 1000);
    EXPECT_EQ(TimeStampToDateTime(stamp), -1.25);

    const double values[] = {0, 0.5, -1.25, 45366.75, 2958465.999988426, -693593};
    for (double v : values) {
        const TTimeStamp ts = DateTimeToTimeStamp(v);
        // The tolerance of 1e-9 day is less than a tenth of a millisecond. The trip through a
        // millisecond total below uses whole numbers and has to be exact.
        EXPECT_NEAR(TimeStampToDateTime(ts), v, 1e-9) << v;
        const TTimeStamp back = MSecsToTimeStamp(TimeStampToMSecs(ts));
        EXPECT_EQ(back.Date, ts.Date);
        EXPECT_EQ(back.Time, ts.Time);
    }
    // A fraction just short of the next day rounds into it instead of giving an impossible time.
    const TTimeStamp carried = DateTimeToTimeStamp(0.9999999999);
    // 0.9999999999 of a day is 86399999.99 ms and rounds to 86400000, a full day.
    EXPECT_EQ(carried.Date, DateDelta + 1);
    EXPECT_EQ(carried.Time, 0);

    // Day 0 does not exist in the time-stamp calendar.
    EXPECT_EQ(ConvertErrorOf([] { TimeStampToDateTime(TTimeStamp{0, 0}); }), "'0.0' is not a valid timestamp");
    // The initializer gives the time first and the date second, while the message prints them the
    // other way round. The time must stay below a full day; MSecsPerDay itself is refused.
    EXPECT_EQ(ConvertErrorOf([] { TimeStampToDateTime(TTimeStamp{MSecsPerDay, 5}); }),
              "'5.86400000' is not a valid timestamp");
    // Decoding NaN does not raise but gives day 0, the value the reverse conversion rejects.
    EXPECT_EQ(DateTimeToTimeStamp(std::nan("")).Date, 0);
}

TEST(DateTime, CalendarHelpers)
{
    const TDateTime base = EncodeDate(2023, 12, 31) + EncodeTime(23, 30, 0, 0);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", IncMinute(base, 45)), "2024-01-01 00:15");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", IncMinute(base, -1440)), "2023-12-30 23:30");
    // 0.25 is 06:00 on day 0; seven hours less crosses into the day before, where the fraction
    // counts the other way.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", IncMinute(0.25, -420)), "1899-12-29 23:00");
    // Simply adding a quarter day would give -1.0, midnight. Before day 0 a later time of day
    // means a smaller number, so noon on the 29th is -1.5.
    EXPECT_EQ(IncMinute(-1.25, 360), -1.5);   // 1899-12-29 06:00 + 6 h
    EXPECT_EQ(IncMinute(-1.25, 1080), 0.0);   // + 18 h: 1899-12-30 00:00
    EXPECT_EQ(YearOf(base), 2023);
    EXPECT_EQ(YearOf(-1.25), 1899);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", RecodeYear(base, 2001)), "2001-12-31 23:30");
    // 29 February survives a move to another leap year; in a common year the date does not exist,
    // and the call raises instead of choosing a neighbouring day.
    EXPECT_EQ(RecodeYear(EncodeDate(2024, 2, 29), 2028), EncodeDate(2028, 2, 29));
    EXPECT_EQ(ConvertErrorOf([] { RecodeYear(EncodeDate(2024, 2, 29), 2023); }),
              "'2023-02-29 00:00:00.000' is not a valid date and time");
}

TEST(DateTime, ClockIsLocal)
{
    const auto localYear = [] {
        time_t raw = time(nullptr);
        tm local{};
        localtime_r(&raw, &local);
        return local.tm_year + 1900;
    };
    // Read before and after the calls under test, so a run across New Year still matches one of
    // the two.
    const int yearBefore = localYear();
    const TDateTime today = Date();
    const TDateTime now = Now();
    const int yearAfter = localYear();
    EXPECT_EQ(today, std::floor(today));
    EXPECT_GE(now, today);
    // Midnight may pass between the two calls, so Now() can already belong to the following day.
    EXPECT_LT(now, today + 2);
    EXPECT_GE(Time(), 0);
    EXPECT_LT(Time(), 1);
    EXPECT_TRUE(YearOf(today) == yearBefore || YearOf(today) == yearAfter);
}

TEST(DateTime, FormatDateTime)
{
    const TDateTime value = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
    struct Case { const char* format; const char* expected; };
    // The value is Tuesday, 2024-03-05 14:07:09.045. An AM/PM mark switches the hour to the
    // 12-hour clock although it stands after it. Single letters print without padding, so "z"
    // gives 45 and "zzz" gives 045. Quoted text is copied as it stands, letters are read without
    // regard to case, and an empty format acts like "c".
    const Case cases[] = {
        {"d.m.yy", "5.3.24"},
        {"dd.mm.yyyy", "05.03.2024"},
        {"ddd dddd", "Tue Tuesday"},
        {"mmm mmmm", "Mar March"},
        {"h:n:s.z", "14:7:9.45"},
        {"hh:nn:ss.zzz", "14:07:09.045"},
        {"hh:mm", "14:07"},                  // m after an hour is the minute
        {"hh:mm AMPM", "02:07 PM"},
        {"h:nn am/pm", "2:07 pm"},
        {"h:nn AM/PM", "2:07 PM"},
        {"h a/p", "2 p"},
        {"yyyy/mm/dd", "2024.03.05"},       // "/" is the settings' date separator
        {"c", "05.03.2024 14:07:09"},
        {"ddddd", "05.03.2024"},
        {"dddddd", "5 March 2024"},
        {"t", "14:07"},
        {"tt", "14:07:09"},
        {"'dd' \"mm\" dd", "dd mm 05"},
        {"", "05.03.2024 14:07:09"},
        {"Y", "24"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, value), c.expected) << c.format;

    // On the 12-hour clock both midnight and noon are written as 12 and differ in the mark alone.
    EXPECT_EQ(FormatDateTime("hh:mm am/pm", EncodeTime(0, 5, 0, 0)), "12:05 am");
    EXPECT_EQ(FormatDateTime("hh:mm am/pm", EncodeTime(12, 5, 0, 0)), "12:05 pm");
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5)), "05.03.2024");  // midnight: no time
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", -1.25), "29.12.1899 06:00");

    TFormatSettings s;
    s.ShortDateFormat = "c";  // names itself: must not recurse for ever
    // "c" expands to the short date format, which here is "c" again; the nesting has to be cut off
    // for the call to return.
    EXPECT_NO_THROW(FormatDateTime("c", value, s));
}

TEST(DateTime, ToStrUsesSettings)
{
    TFormatSettings s;
    // The "/" and ":" in the formats below stand for these characters, so a time written with
    // "hh:nn:ss" comes out with hyphens.
    s.DateSeparator = '/';
    s.TimeSeparator = '-';
    s.ShortDateFormat = "mm/dd/yyyy";
    s.LongTimeFormat = "hh:nn:ss";
    const TDateTime value = EncodeDate(2001, 12, 31) + EncodeTime(8, 5, 3, 0);
    EXPECT_EQ(DateToStr(value, s), "12/31/2001");
    EXPECT_EQ(TimeToStr(value, s), "08-05-03");
    EXPECT_EQ(DateTimeToStr(value, s), "12/31/2001 08-05-03");
    // A value at midnight is written without its time part.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2001, 12, 31), s), "12/31/2001");
}

TEST(DateTime, StrToDateBySettings)
{
    TFormatSettings dmy;  // "dd.mm.yyyy", "."
    TFormatSettings mdy;
    mdy.ShortDateFormat = "mm/dd/yyyy";
    mdy.DateSeparator = '/';
    TFormatSettings ymd;
    // The format supplies just the order of year, month and day. The separator expected in the
    // text is the one set below, so "2001-12-31" is read although the format shows slashes.
    ymd.ShortDateFormat = "yyyy/mm/dd";
    ymd.DateSeparator = '-';
    TFormatSettings blank;
    blank.DateSeparator = ' ';
    // Two numbers without a year are taken as day and month in the order of the format, and this
    // value supplies the year.
    const int thisYear = YearOf(Date());
    struct Case { const TFormatSettings* settings; std::string text; int y, m, d; };
    const Case cases[] = {
        {&dmy, "05.01.2001", 2001, 1, 5},
        {&dmy, " 5 . 1 . 2001 ", 2001, 1, 5},
        {&dmy, "31.12.03", 2003, 12, 31},        // two-digit year through the century window
        {&dmy, "31.12.99", 1999, 12, 31},
        {&dmy, "1.2", thisYear, 2, 1},            // no year: this year
        {&mdy, "12/31/2001", 2001, 12, 31},
        {&mdy, "1/2", thisYear, 1, 2},
        {&ymd, "2001-12-31", 2001, 12, 31},
        {&ymd, "12-31", thisYear, 12, 31},
        {&dmy, "01.02.0099", 99, 2, 1},           // four digits are taken as written
        {&blank, "5  1 2001", 2001, 1, 5},
    };
    for (const auto& c : cases) {
        TDateTime value = 0;
        // ASSERT, because decoding the value of a failed conversion would say nothing about the
        // text.
        ASSERT_TRUE(TryStrToDate(c.text, value, *c.settings)) << c.text;
        int y, m, d;
        DecodeDate(value, y, m, d);
        EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{c.y, c.m, c.d})) << c.text;
    }
    // Text left over after the date is an error, even a valid time. A single number is too little,
    // and slashes fail because these settings use a dot.
    const std::string bad[] = {"", "5", "31.02.2001", "1.13.2001", "1/2/2001", "05.01.2001 x", "a.b.c",
                               "1.2.12345", "05.01.2001 10:00"};
    for (const auto& text : bad) {
        TDateTime value = 0;
        EXPECT_FALSE(TryStrToDate(text, value, dmy)) << text;
        EXPECT_EQ(ConvertErrorOf([&] { StrToDate(text, dmy); }), "'" + text + "' is not a valid date");
        EXPECT_EQ(StrToDateDef(text, 7, dmy), 7);
    }
}

TEST(DateTime, CenturyWindow)
{
    TFormatSettings s;
    s.TwoDigitYearCenturyWindow = 0;  // always this century
    const int century = YearOf(Date()) / 100 * 100;
    EXPECT_EQ(YearOf(StrToDate("01.01.99", s)), century + 99);
    s.TwoDigitYearCenturyWindow = 50;
    // A window of 50 places two-digit years in the hundred years starting 50 years back. If the
    // current year were 2024 that would be 1974 to 2073, so 99 becomes 1999 and 50 becomes 2050.
    const int threshold = YearOf(Date()) - 50;
    for (int yy : {0, 49, 50, 99}) {
        // For 0 the text ends in a single digit, which goes through the window as well.
        const int year = YearOf(StrToDate("01.01." + std::to_string(yy), s));
        EXPECT_EQ(year % 100, yy);
        EXPECT_GE(year, threshold);
        EXPECT_LT(year, threshold + 100);
    }
}

TEST(DateTime, StrToTimeAndDateTime)
{
    struct Case { std::string text; int h, n, s, z; };
    // The part after the seconds is a decimal fraction, so ".5" is 500 ms, not 5. An hour alone is
    // accepted with an AM/PM mark but not without one.
    const Case times[] = {
        {"14:07", 14, 7, 0, 0},
        {"14:07:09", 14, 7, 9, 0},
        {"14:07:09.5", 14, 7, 9, 500},
        {" 2:07 PM", 14, 7, 0, 0},
        {"12:00 am", 0, 0, 0, 0},
        {"12:30 PM", 12, 30, 0, 0},
        {"9 AM", 9, 0, 0, 0},
    };
    for (const auto& c : times) {
        TDateTime value = -1;
        ASSERT_TRUE(TryStrToTime(c.text, value)) << c.text;
        EXPECT_EQ(value, EncodeTime(c.h, c.n, c.s, c.z)) << c.text;
    }
    // With an AM/PM mark the hour has to be 1 to 12, which rules out both 13 and 0.
    const std::string badTimes[] = {"", "14", "24:00", "13:00 PM", "0:00 AM", "14:60", "14:07:09:01", "14:7x"};
    for (const auto& text : badTimes) {
        EXPECT_EQ(ConvertErrorOf([&] { StrToTime(text); }), "'" + text + "' is not a valid time");
        EXPECT_EQ(StrToTimeDef(text, 3), 3);
    }

    EXPECT_EQ(StrToDateTime("31.12.2001 23:59:59"), EncodeDate(2001, 12, 31) + EncodeTime(23, 59, 59, 0));
    EXPECT_EQ(StrToDateTime("31.12.2001"), EncodeDate(2001, 12, 31));
    EXPECT_EQ(StrToDateTime("06:00"), 0.25);                     // a time alone: day 0
    EXPECT_EQ(StrToDateTime("29.12.1899 06:00"), -1.25);         // negative date: day minus fraction
    // The error names the whole text as a date and time even when just one part is bad. A bare
    // hour after the date is no more acceptable than it is alone.
    const std::string badDateTimes[] = {"", "31.12.2001 25:00", "31.12.2001 x", "yesterday", "31.12.2001 12"};
    for (const auto& text : badDateTimes) {
        EXPECT_EQ(ConvertErrorOf([&] { StrToDateTime(text); }), "'" + text + "' is not a valid date and time");
        EXPECT_EQ(StrToDateTimeDef(text, 5), 5);
    }
}

TEST(DateTime, TextRoundTripsThroughSettings)
{
    TFormatSettings s;
    s.DateSeparator = '/';
    s.ShortDateFormat = "m/d/yyyy";
    s.TimeSeparator = '.';
    s.LongTimeFormat = "h.nn.ss AMPM";
    s.TimeAMString = "am";
    s.TimePMString = "pm";
    // Covers a late evening, a midnight whose time is left out of the text, a second past midnight
    // that is written with hour 12, and a negative value that must come back as day minus
    // fraction.
    const TDateTime values[] = {EncodeDate(2001, 12, 31) + EncodeTime(23, 59, 58, 0), EncodeDate(1950, 1, 1),
                                EncodeDate(2024, 2, 29) + EncodeTime(0, 0, 1, 0), -1.25};
    for (TDateTime v : values) {
        const std::string text = DateTimeToStr(v, s);
        EXPECT_EQ(StrToDateTime(text, s), v) << text;
    }
    EXPECT_EQ(DateTimeToStr(values[0], s), "12/31/2001 11.59.58 pm");
}

// --- Files

class FileRoutines : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into its argument, so this has to be a writable array, not
        // a pointer to a literal.
        char pattern[] = "/tmp/sysutils_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
    }
    // Also runs after a failed assertion in the test body, so no directories are left behind.
    void TearDown() override { std::filesystem::remove_all(FRoot); }

    std::string FRoot;  // UTF-8 and 1251 alike: only ASCII
};

TEST(FileNames, Parts)
{
    struct Case { const char* name; const char* file; const char* path; const char* ext; const char* changed; };
    // The path keeps its trailing slash, so path and file name joined give the input again. The
    // extension starts at the last dot of the file name alone: "/a.d/c" has none, and a new one is
    // appended instead of replacing ".d/c".
    const Case cases[] = {
        {"/a/b/c.fdb", "c.fdb", "/a/b/", ".fdb", "/a/b/c.bak"},
        {"c.tar.gz", "c.tar.gz", "", ".gz", "c.tar.bak"},
        {"/a.d/c", "c", "/a.d/", "", "/a.d/c.bak"},
        {"/a/b/", "", "/a/b/", "", "/a/b/.bak"},
        {"noext", "noext", "", "", "noext.bak"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFileName(c.name), c.file) << c.name;
        EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
        EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
        EXPECT_EQ(ChangeFileExt(c.name, ".bak"), c.changed) << c.name;
    }
    EXPECT_EQ(ChangeFileExt("a.fdb", ""), "a");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
}

TEST_F(FileRoutines, CreateFindDelete)
{
    // A Cyrillic name in 1251 ("база") lands on disk as UTF-8.
    const std::string dir = FRoot + "/x/\xE1\xE0\xE7\xE0/y";
    EXPECT_FALSE(DirectoryExists(dir));
    EXPECT_TRUE(ForceDirectories(dir));
    EXPECT_TRUE(DirectoryExists(dir));
    EXPECT_TRUE(ForceDirectories(dir + "/"));  // already there
    // Converting the UTF-8 spelling gives the same 1251 bytes as above, so this goes through the
    // routine's own conversion. The access() call after it bypasses that and checks the bytes on
    // disk.
    EXPECT_TRUE(DirectoryExists(FRoot + "/x/" + Utf8ToAnsi("\xD0\xB1\xD0\xB0\xD0\xB7\xD0\xB0")));
    EXPECT_EQ(access((FRoot + "/x/\xD0\xB1\xD0\xB0\xD0\xB7\xD0\xB0").c_str(), F_OK), 0);

    const std::string file = dir + "/f.txt";
    EXPECT_FALSE(FileExists(file));
    // fopen takes the name as raw bytes, so the test has to convert it itself to reach the same
    // file as the routines.
    FILE* f = fopen(AnsiToUtf8(file).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(dir));        // a directory is no file
    EXPECT_FALSE(DirectoryExists(file));
    EXPECT_FALSE(ForceDirectories(file + "/z"));  // a file is in the way
    // The directory must survive this call, since the file inside it is deleted next.
    EXPECT_FALSE(DeleteFile(dir));
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(FileExists(file));
    // Deleting a file that is already gone reports false instead of raising.
    EXPECT_FALSE(DeleteFile(file));
    EXPECT_FALSE(ForceDirectories(""));
    EXPECT_FALSE(FileExists(""));
}

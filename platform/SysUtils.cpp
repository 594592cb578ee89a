/*
 * Converts integers, floating-point numbers, dates and times to and from text, fills format
 * strings, and answers simple questions about paths and files. Floating-point output goes through
 * DecimalValue, a run of decimal digits with an exponent, which is rounded as text and then laid
 * out by the general, exponent, fixed or picture formatter. Date values are first turned into a
 * TTimeStamp of whole days and milliseconds and split from there, while date and time input is
 * read by a Scanner moving over the text. Overloads without a settings argument share the one
 * object behind FormatSettings. For input, the Try functions answer false on bad text, the Def
 * functions give the default and the plain ones raise EConvertError.
 */
#include "SysUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

#include "CodePage.h"

// One object for the whole program, built at the first call. It is handed out by reference, so a
// change to it affects later calls that use the default settings.
TFormatSettings& FormatSettings()
{
    static TFormatSettings settings;
    return settings;
}

namespace {

// The cast keeps bytes from 0x80 up from counting as blanks where char is signed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// A plain range test that does not depend on the C locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Changes a to z and leaves other bytes alone, which is enough for format letters; 32 is the
// distance between the two cases in ASCII.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

[[noreturn]] void RaiseConvert(const std::string& pattern, const std::string& text)
{
    throw EConvertError(Format(pattern, {text}));
}

}  // namespace

// --- Text

std::string Trim(const std::string& s) { return TrimLeft(TrimRight(s)); }

std::string TrimLeft(const std::string& s)
{
    size_t first = 0;
    while (first < s.size() && IsBlank(s[first])) ++first;
    // For a text of blanks first equals the size, and substr then gives an empty string.
    return s.substr(first);
}

std::string TrimRight(const std::string& s)
{
    size_t end = s.size();
    while (end > 0 && IsBlank(s[end - 1])) --end;
    return s.substr(0, end);
}

// The overload for temporaries: it shortens the argument's own buffer and moves it out, which
// saves a copy.
std::string TrimRight(std::string&& s)
{
    size_t end = s.size();
    while (end > 0 && IsBlank(s[end - 1])) --end;
    s.resize(end);
    return std::move(s);
}

// --- Integers

std::string IntToStr(int value) { return std::to_string(value); }

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string UIntToStr(uint64_t value) { return std::to_string(value); }

namespace {

std::string HexDigits(uint64_t value, int minDigits)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string result;
    // The loop body runs once even for 0, so zero gives the digit 0 and not an empty text. Digits
    // come from the lowest four bits up and are put in front.
    do {
        result.insert(result.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    minDigits = std::min(minDigits, 64);
    // Pads with zeros and does not cut: 255 with 4 digits gives 00FF, and with 1 digit still FF.
    if (static_cast<int>(result.size()) < minDigits) result.insert(0, minDigits - result.size(), '0');
    return result;
}

// Reads an optionally signed decimal or hex ("$", "0x") integer after leading blanks; the whole
// text must be used. Hex may use the full unsigned width (wrapping into negatives, as "$FFFFFFFF").
bool ParseInteger(const std::string& s, int64_t minValue, int64_t maxValue, uint64_t hexMax, int64_t& value)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    bool hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or a hex prefix with nothing behind it is no number; this also makes sure that first
    // points at a character.
    if (i >= s.size()) return false;
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(first, last, magnitude, hex ? 16 : 10);
    // Overflow beyond 64 bits, a stray character, trailing text and a second sign all end here, so
    // "12 " with a blank behind it fails although a blank in front is accepted.
    if (ec != std::errc() || end != last || *first == '+' || *first == '-') return false;
    if (hex) {
        if (magnitude > hexMax) return false;
        // The bit pattern of the type's width, sign-extended.
        int64_t pattern = hexMax == UINT32_MAX ? static_cast<int32_t>(static_cast<uint32_t>(magnitude))
                                               : static_cast<int64_t>(magnitude);
        // Negated in unsigned arithmetic, so the smallest pattern does not overflow. With 32 bits
        // $FFFFFFFF gives -1, and -$80000000 gives 2147483648, which the range test below refuses.
        value = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(pattern)) : pattern;
        return value >= minValue && value <= maxValue;
    }
    if (negative) {
        // The negative side reaches one further than the positive: for 32 bits 2147483648 passes
        // with a minus and fails without one.
        if (magnitude > static_cast<uint64_t>(maxValue) + 1) return false;
        value = static_cast<int64_t>(0 - magnitude);
        return value >= minValue;
    }
    if (magnitude > static_cast<uint64_t>(maxValue)) return false;
    value = static_cast<int64_t>(magnitude);
    return true;
}

}  // namespace

// Narrowed to 32 bits first, so -1 gives eight F digits and not the sixteen of a 64-bit value.
std::string IntToHex(int value, int digits) { return HexDigits(static_cast<uint32_t>(value), digits); }

std::string IntToHex(int64_t value, int digits) { return HexDigits(static_cast<uint64_t>(value), digits); }

bool TryStrToInt(const std::string& s, int& value)
{
    int64_t wide = 0;
    // Parsed in 64 bits and narrowed after the range test; value stays as it was when the text is
    // refused.
    if (!ParseInteger(s, INT32_MIN, INT32_MAX, UINT32_MAX, wide)) return false;
    value = static_cast<int>(wide);
    return true;
}

int StrToInt(const std::string& s)
{
    int value = 0;
    if (!TryStrToInt(s, value)) RaiseConvert("'%s' is not a valid integer value", s);
    return value;
}

// A number outside the int range counts as bad text too and gives the default.
int StrToIntDef(const std::string& s, int defaultValue)
{
    int value = 0;
    return TryStrToInt(s, value) ? value : defaultValue;
}

bool TryStrToInt64(const std::string& s, int64_t& value)
{
    return ParseInteger(s, INT64_MIN, INT64_MAX, UINT64_MAX, value);
}

int64_t StrToInt64(const std::string& s)
{
    int64_t value = 0;
    if (!TryStrToInt64(s, value)) RaiseConvert("'%s' is not a valid integer value", s);
    return value;
}

int64_t StrToInt64Def(const std::string& s, int64_t defaultValue)
{
    int64_t value = 0;
    return TryStrToInt64(s, value) ? value : defaultValue;
}

// --- Floating point

bool TryStrToFloat(const std::string& s, double& value) { return TryStrToFloat(s, value, FormatSettings()); }

bool TryStrToFloat(const std::string& s, double& value, const TFormatSettings& settings)
{
    // Rewritten into the plain form from_chars reads (which never depends on the C locale).
    const std::string text = Trim(s);
    // Collects characters that have been checked one by one, with the separator from the settings
    // turned into the point that from_chars expects.
    std::string plain;
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // A leading plus is dropped, because from_chars takes a minus there but no plus; in the
        // exponent both signs are allowed and copied.
        if (text[i] == '-') plain += '-';
        ++i;
    }
    // Counts the digits on both sides of the separator, so ".5" and "5." are numbers and a lone
    // "." is not.
    size_t mantissaDigits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        plain += text[i++];
        ++mantissaDigits;
    }
    if (i < text.size() && text[i] == settings.DecimalSeparator) {
        plain += '.';
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            plain += text[i++];
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) plain += text[i++];
        size_t exponentDigits = 0;
        while (i < text.size() && IsDigit(text[i])) {
            plain += text[i++];
            ++exponentDigits;
        }
        // An e needs digits behind it: "1e" and "1e+" are refused.
        if (exponentDigits == 0) return false;
    }
    // Thousand separators are not skipped: with a point as decimal separator "1,234.5" stops at
    // the comma and fails here.
    if (i != text.size()) return false;
    // Read in the wider type, so that a value below the double range becomes 0 and one above it INF.
    long double wide = 0;
    const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), wide);
    if (ec != std::errc() || end != plain.data() + plain.size()) return false;
    const double result = static_cast<double>(wide);
    // A value too large for a double, such as 1e400, is refused here if it got past the test
    // above.
    if (!std::isfinite(result)) return false;
    value = result;
    return true;
}

double StrToFloat(const std::string& s) { return StrToFloat(s, FormatSettings()); }

double StrToFloat(const std::string& s, const TFormatSettings& settings)
{
    double value = 0;
    if (!TryStrToFloat(s, value, settings)) RaiseConvert("'%s' is not a valid floating point value", s);
    return value;
}

double StrToFloatDef(const std::string& s, double defaultValue)
{
    return StrToFloatDef(s, defaultValue, FormatSettings());
}

double StrToFloatDef(const std::string& s, double defaultValue, const TFormatSettings& settings)
{
    double value = 0;
    return TryStrToFloat(s, value, settings) ? value : defaultValue;
}

namespace {

// The number of significant digits taken from a value; precisions and counts of decimals are
// capped at it as well.
constexpr int MaxDigits = 18;

// A finite value as decimal digits: value = 0.Digits x 10^Exponent, no trailing zeros in Digits
// (empty Digits: zero).
struct DecimalValue {
    // Stays set for a minus zero and for a value that rounds to zero, so the formatters look at
    // IsZero before they write a minus.
    bool Negative = false;
    std::string Digits;
    // The place of the decimal point: 123.45 is Digits 12345 with Exponent 3, and 0.005 is Digits
    // 5 with Exponent -2.
    int Exponent = 0;
    bool IsZero() const { return Digits.empty(); }
};

// Dropping end zeros does not change the value, as Exponent counts from the front: 100 is Digits 1
// with Exponent 3. When no digit is left the value is zero and Exponent is reset.
void TrimTrailingZeros(DecimalValue& d)
{
    while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
    if (d.Digits.empty()) d.Exponent = 0;
}

// The value's first 18 significant digits, as the platform's extended precision holds them.
DecimalValue ToDecimal(long double value)
{
    DecimalValue d;
    d.Negative = std::signbit(value);
    if (value == 0) return d;
    // The text needs 18 digits, a point and a short exponent, well within 64 characters.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific, MaxDigits - 1);
    const std::string text(buffer, result.ptr);  // "d.ddd...e+XX"
    const size_t e = text.find('e');
    for (size_t i = 0; i < e; ++i)
        if (IsDigit(text[i])) d.Digits += text[i];
    int exponent = 0;
    // from_chars takes no plus sign, so "e+" is skipped whole, while for "e-" the minus is left to
    // be read.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    // The scientific form has one digit before the point and DecimalValue has none: 1.5e+02
    // becomes 0.15 x 10^3.
    d.Exponent = exponent + 1;
    TrimTrailingZeros(d);
    return d;
}

// Keeps `count` significant digits, rounding half away from zero on the dropped ones.
void RoundDigits(DecimalValue& d, int count)
{
    if (d.IsZero() || count >= static_cast<int>(d.Digits.size())) return;
    // The first digit lies more than one place beyond the last one kept, as for 0.0004 with two
    // decimals, so the value rounds to zero.
    if (count < 0) {
        d.Digits.clear();
        d.Exponent = 0;
        return;
    }
    // With count 0 the first digit alone decides: 0.006 to two decimals is Digits 6 with Exponent
    // -2 and becomes Digits 1 with Exponent -1, which is 0.01.
    const bool up = d.Digits[count] >= '5';
    d.Digits.resize(count);
    if (up) {
        // The carry turns nines into zeros and raises the digit before them: 12995 cut to four
        // digits goes from 1299 to 1300, and trimming leaves 13.
        int i = count - 1;
        while (i >= 0 && d.Digits[i] == '9') d.Digits[i--] = '0';
        if (i >= 0) {
            ++d.Digits[i];
        } else {
            d.Digits = "1";  // carried out of the first digit: 9.99 -> 10
            ++d.Exponent;
        }
    }
    TrimTrailingZeros(d);
}

// Integer digits ("0" for none) and exactly `decimals` fraction digits of a rounded value.
void SplitFixed(const DecimalValue& d, int decimals, std::string& integerPart, std::string& fraction)
{
    // Digits beyond the asked decimals are cut without rounding, so callers round first or ask for
    // as many decimals as there are.
    integerPart.clear();
    fraction.clear();
    // Fills up with zeros when the digits run out before the point: Digits 12 with Exponent 4
    // gives 1200.
    for (int i = 0; i < d.Exponent; ++i)
        integerPart += i < static_cast<int>(d.Digits.size()) ? d.Digits[i] : '0';
    if (integerPart.empty()) integerPart = "0";
    // A negative index stands for a zero between the point and the first digit: 0.05 has Exponent
    // -1, so k = 0 gives 0 and k = 1 gives 5.
    for (int k = 0; k < decimals; ++k) {
        const int index = d.Exponent + k;  // position in Digits of the k-th fraction digit
        fraction += index >= 0 && index < static_cast<int>(d.Digits.size()) ? d.Digits[index] : '0';
    }
}

std::string GroupThousands(const std::string& digits, char separator)
{
    // A NUL separator switches grouping off.
    if (separator == '\0') return digits;
    std::string result;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        result += digits[i];
        const size_t left = n - 1 - i;
        // A separator follows where the number of digits still to come is a multiple of three:
        // 1234567 becomes 1,234,567, with none at the end.
        if (left > 0 && left % 3 == 0) result += separator;
    }
    return result;
}

std::string ExponentText(int exponent, bool alwaysSign, int minDigits)
{
    // The sign is kept apart from the padding, so -5 with two digits gives -05 and not 0-5.
    std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
    if (static_cast<int>(digits.size()) < minDigits) digits.insert(0, minDigits - digits.size(), '0');
    if (exponent < 0) return "-" + digits;
    return alwaysSign ? "+" + digits : digits;
}

std::string FormatGeneral(DecimalValue d, int precision, int digits, const TFormatSettings& settings)
{
    RoundDigits(d, precision);
    // Also covers a minus zero, which is written without its sign.
    if (d.IsZero()) return "0";
    std::string result = d.Negative ? "-" : "";
    // Uses the scientific form when the integer part needs more digits than precision, or the
    // value is below 0.0001. With 15 digits 1e15 becomes 1E15; 0.0001 has Exponent -3 and stays
    // plain, while 0.00001 becomes 1E-5.
    if (d.Exponent > precision || d.Exponent < -3) {
        result += d.Digits[0];
        if (d.Digits.size() > 1) result += settings.DecimalSeparator + d.Digits.substr(1);
        return result + "E" + ExponentText(d.Exponent - 1, false, digits);
    }
    std::string integerPart;
    std::string fraction;
    // Asks for just the decimals the digits hold: 1.5 is Digits 15 with Exponent 1 and has one,
    // while 1500 has none.
    const int decimals = std::max(0, static_cast<int>(d.Digits.size()) - d.Exponent);
    SplitFixed(d, decimals, integerPart, fraction);
    result += integerPart;
    if (!fraction.empty()) result += settings.DecimalSeparator + fraction;
    return result;
}

std::string FormatExponent(DecimalValue d, int precision, int digits, const TFormatSettings& settings)
{
    RoundDigits(d, precision);
    std::string mantissa = d.Digits;
    // Brings back the trimmed zeros, so the mantissa has exactly precision digits: 1.5 with
    // precision 4 and two exponent digits gives 1.500E+00.
    mantissa.resize(precision, '0');
    if (d.IsZero()) mantissa[0] = '0';
    std::string result = d.Negative && !d.IsZero() ? "-" : "";
    result += mantissa[0];
    if (precision > 1) result += settings.DecimalSeparator + mantissa.substr(1);
    return result + "E" + ExponentText(d.IsZero() ? 0 : d.Exponent - 1, true, digits);
}

// The negative and positive currency patterns; "$" stands for CurrencyString, "1" for the number.
const char* const NegativeCurrencyPatterns[] = {
    "($1)", "-$1", "$-1", "$1-", "(1$)", "-1$", "1-$", "1$-",
    "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)",
};
const char* const PositiveCurrencyPatterns[] = {"$1", "1$", "$ 1", "1 $"};

// The number comes without a sign, and the pattern supplies the minus or the parentheses: ($1)
// turns 5.00 into ($5.00). The number is appended whole, so a 1 inside it is not taken for a
// pattern mark.
std::string ApplyCurrencyPattern(const char* pattern, const std::string& number, const TFormatSettings& settings)
{
    std::string result;
    for (const char* p = pattern; *p; ++p) {
        if (*p == '$')
            result += settings.CurrencyString;
        else if (*p == '1')
            result += number;
        else
            result += *p;
    }
    return result;
}

std::string FormatFixedKind(DecimalValue d, TFloatFormat format, int precision, int decimals,
                            const TFormatSettings& settings)
{
    // More integer digits than precision would have to be filled up with made-up zeros, so such a
    // value is written in scientific form, without grouping or currency.
    if (d.Exponent > precision) return FormatGeneral(d, precision, 0, settings);
    // The tighter limit wins: 1234.567 with precision 15 and 2 decimals keeps min(15, 4 + 2) = 6
    // digits and gives 1234.57.
    RoundDigits(d, std::min(precision, d.Exponent + decimals));
    std::string integerPart;
    std::string fraction;
    SplitFixed(d, decimals, integerPart, fraction);
    if (format != ffFixed) integerPart = GroupThousands(integerPart, settings.ThousandSeparator);
    std::string number = integerPart;
    if (!fraction.empty()) number += settings.DecimalSeparator + fraction;
    const bool negative = d.Negative && !d.IsZero();  // no "-0.00"
    if (format == ffCurrency) {
        // A setting outside the tables takes the nearest pattern, so the lookups below stay inside
        // the 4 and 16 entries.
        const int positive = std::clamp(settings.CurrencyFormat, 0, 3);
        const int negativeIndex = std::clamp(settings.NegCurrFormat, 0, 15);
        return ApplyCurrencyPattern(negative ? NegativeCurrencyPatterns[negativeIndex]
                                             : PositiveCurrencyPatterns[positive],
                                    number, settings);
    }
    return negative ? "-" + number : number;
}

}  // namespace

std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits)
{
    return FloatToStrF(value, format, precision, digits, FormatSettings());
}

std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings)
{
    // Sorted out first, because ToDecimal needs a finite value to get digits from.
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    // At least one digit is kept, which FormatExponent depends on when it takes the first
    // character of the mantissa.
    precision = std::clamp(precision, 1, MaxDigits);
    const DecimalValue d = ToDecimal(value);
    switch (format) {
    case ffGeneral:
        // For the general and exponent formats digits is the least number of exponent digits, from
        // 0 to 4; for the others below it is the number of decimals.
        return FormatGeneral(d, precision, std::clamp(digits, 0, 4), settings);
    case ffExponent:
        return FormatExponent(d, precision, std::clamp(digits, 0, 4), settings);
    default:
        return FormatFixedKind(d, format, precision, std::clamp(digits, 0, MaxDigits), settings);
    }
}

std::string FloatToStr(long double value) { return FloatToStr(value, FormatSettings()); }

std::string FloatToStr(long double value, const TFormatSettings& settings)
{
    // Fifteen significant digits are what a double holds reliably, so 0.1 is written as 0.1
    // without the noise of its binary form.
    return FloatToStrF(value, ffGeneral, 15, 0, settings);
}

// --- FormatFloat

namespace {

// One section of a picture format, with its placeholders counted.
struct Picture {
    // The section as written, quotes included; ParsePicture counts in it and RenderPicture walks
    // it a second time.
    std::string Text;
    int IntegerPlaceholders = 0;  // "0" and "#" before the decimal point
    int RequiredIntegerDigits = 0;  // placeholders from the first integer "0" on
    int FractionPlaceholders = 0;
    int RequiredFractionDigits = 0;  // up to the last "0" after the point
    bool HasPoint = false;
    bool Thousands = false;
    bool Scientific = false;
    // The zeros after "E+" or "E-", which set the least number of exponent digits.
    int ExponentDigits = 0;
    bool HasPlaceholders() const { return IntegerPlaceholders + FractionPlaceholders > 0 || Scientific; }
};

// Length of a quoted literal starting at `i` (quotes included), or 0 when text[i] is no quote.
size_t QuotedLength(const std::string& text, size_t i)
{
    const char quote = text[i];
    if (quote != '"' && quote != '\'') return 0;
    const size_t close = text.find(quote, i + 1);
    // A quote that is not closed takes the rest of the text. The answer is at least 1 for a quote,
    // so callers that add it to their index move on.
    return close == std::string::npos ? text.size() - i : close - i + 1;
}

bool IsExponentAt(const std::string& text, size_t i)
{
    // An e without a sign behind it is an ordinary literal.
    return (text[i] == 'E' || text[i] == 'e') && i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-');
}

std::vector<std::string> SplitSections(const std::string& format)
{
    // Starts with one empty section, so there is a first one even for an empty format, and a
    // semicolon at the end opens an empty section.
    std::vector<std::string> sections(1);
    for (size_t i = 0; i < format.size();) {
        if (const size_t quoted = QuotedLength(format, i)) {
            // The quotes are kept, since the section is parsed again later; a semicolon inside
            // them does not split.
            sections.back() += format.substr(i, quoted);
            i += quoted;
        } else if (format[i] == ';') {
            sections.emplace_back();
            ++i;
        } else {
            sections.back() += format[i++];
        }
    }
    return sections;
}

Picture ParsePicture(const std::string& text)
{
    Picture p;
    p.Text = text;
    int firstIntegerZero = -1;
    for (size_t i = 0; i < text.size();) {
        if (const size_t quoted = QuotedLength(text, i)) {
            i += quoted;
            continue;
        }
        const char c = text[i];
        if (IsExponentAt(text, i) && !p.Scientific) {
            p.Scientific = true;
            i += 2;
            while (i < text.size() && text[i] == '0') {
                ++p.ExponentDigits;
                ++i;
            }
            continue;
        }
        // Zeros and # signs behind the exponent are literals and not counted.
        if ((c == '0' || c == '#') && !p.Scientific) {
            if (p.HasPoint) {
                ++p.FractionPlaceholders;
                // Keeps the place of the last zero: "0.0#" has two fraction placeholders and one
                // required digit.
                if (c == '0') p.RequiredFractionDigits = p.FractionPlaceholders;
            } else {
                if (c == '0' && firstIntegerZero < 0) firstIntegerZero = p.IntegerPlaceholders;
                ++p.IntegerPlaceholders;
            }
        } else if (c == '.' && !p.Scientific) {
            p.HasPoint = true;
        } else if (c == ',' && !p.HasPoint) {
            // A comma anywhere before the point switches grouping on; its exact place does not
            // matter.
            p.Thousands = true;
        }
        ++i;
    }
    // A digit is required from the first zero to the point: "#,##0" has four placeholders with the
    // zero after three of them, so one digit is required, while "0000" requires four.
    if (firstIntegerZero >= 0) p.RequiredIntegerDigits = p.IntegerPlaceholders - firstIntegerZero;
    return p;
}

// Writes a section's text with the integer digits, fraction digits and exponent filled in.
std::string RenderPicture(const Picture& p, const std::string& integerDigits, const std::string& fraction,
                          int exponent, const TFormatSettings& settings)
{
    std::string out;
    const int length = static_cast<int>(integerDigits.size());
    const char thousands = p.Thousands ? settings.ThousandSeparator : '\0';
    // Applies the grouping rule of GroupThousands digit by digit, because literals may stand
    // between the digits.
    auto emitDigit = [&](int k) {
        out += integerDigits[k];
        const int left = length - 1 - k;
        if (thousands != '\0' && left > 0 && left % 3 == 0) out += thousands;
    };
    auto emitAllIntegerDigits = [&] {
        for (int k = 0; k < length; ++k) emitDigit(k);
    };
    int integerIndex = 0;
    int fractionIndex = 0;
    bool pointDone = false;
    bool exponentDone = false;
    auto emitPoint = [&] {
        if (pointDone) return;
        pointDone = true;
        // Without integer placeholders no digit has come out yet, so the integer part is written
        // here: ".00" writes 12.5 as 12.50.
        if (p.IntegerPlaceholders == 0) emitAllIntegerDigits();
        // The separator is left out when no fraction digit remains: "0.##" writes 5 as 5.
        if (!fraction.empty()) out += settings.DecimalSeparator;
    };
    const std::string& text = p.Text;
    for (size_t i = 0; i < text.size();) {
        if (const size_t quoted = QuotedLength(text, i)) {
            // Drops the opening quote and, when there is one, the closing quote. The test for a
            // length of 2 keeps a lone quote at the end from being taken for its own closing
            // quote.
            out += text.substr(i + 1, quoted >= 2 && text[i + quoted - 1] == text[i] ? quoted - 2 : quoted - 1);
            i += quoted;
            continue;
        }
        const char c = text[i];
        if (IsExponentAt(text, i) && !exponentDone) {
            if (!pointDone) emitPoint();
            exponentDone = true;
            out += c;
            // "E+" writes a sign for positive exponents too, "E-" only the minus.
            out += ExponentText(exponent, text[i + 1] == '+', p.ExponentDigits);
            i += 2;
            while (i < text.size() && text[i] == '0') ++i;
            continue;
        }
        if ((c == '0' || c == '#') && !exponentDone) {
            if (!pointDone) {
                // The leftmost placeholder takes every digit beyond the placeholders' count.
                const int first = length - p.IntegerPlaceholders + integerIndex;
                // For "#,##0" and 1234567 first is 7 - 4 = 3, so the first placeholder writes
                // digits 0 to 3 and the others one each. For 12 it starts at -2, so the first two
                // placeholders write nothing.
                if (integerIndex == 0)
                    for (int k = 0; k <= first; ++k) emitDigit(k);
                else if (first >= 0)
                    emitDigit(first);
                ++integerIndex;
            } else {
                // Optional end zeros have been trimmed from the fraction, so placeholders beyond
                // its size write nothing.
                if (fractionIndex < static_cast<int>(fraction.size())) out += fraction[fractionIndex];
                ++fractionIndex;
            }
        } else if (c == '.' && !exponentDone) {
            emitPoint();
        } else if (c != ',') {
            // Unquoted commas are dropped wherever they stand; what else arrives here is copied as
            // a literal.
            out += c;
        }
        ++i;
    }
    return out;
}

}  // namespace

std::string FormatFloat(const std::string& format, long double value)
{
    return FormatFloat(format, value, FormatSettings());
}

std::string FormatFloat(const std::string& format, long double value, const TFormatSettings& settings)
{
    if (format.empty() || !std::isfinite(value)) return FloatToStr(value, settings);
    const std::vector<std::string> sections = SplitSections(format);
    // Sections stand for positive, negative and zero values, and a missing or empty one falls back
    // to the first. "0;(0)" writes -5 as (5): the second section gets no minus of its own.
    size_t section = 0;
    if (value < 0 && sections.size() >= 2 && !sections[1].empty())
        section = 1;
    else if (value == 0 && sections.size() >= 3 && !sections[2].empty())
        section = 2;
    const Picture p = ParsePicture(sections[section]);
    if (p.Text.empty()) return FloatToStr(value, settings);
    // A section of plain text is written without any digits, so "0;0;none" writes 0 as none.
    if (!p.HasPlaceholders()) return RenderPicture(p, "", "", 0, settings);

    DecimalValue d = ToDecimal(value);
    int exponent = 0;
    if (p.Scientific) {
        const int integerCount = p.IntegerPlaceholders;
        // Keeps as many significant digits as there are placeholders on both sides of the point,
        // from 1 to 18.
        RoundDigits(d, std::min(MaxDigits, std::max(1, integerCount + p.FractionPlaceholders)));
        if (!d.IsZero()) {
            // Shifts the point behind the integer placeholders and puts the rest into the
            // exponent. For "0.00E+00" 12345 is rounded to Digits 123 with Exponent 5; the
            // exponent becomes 5 - 1 = 4 and the text 1.23E+04.
            exponent = d.Exponent - integerCount;
            d.Exponent = integerCount;
        }
    } else {
        // More integer digits than ToDecimal delivers cannot fill a picture, so the general format
        // is used.
        if (d.Exponent > MaxDigits) return FloatToStr(value, settings);
        RoundDigits(d, std::min(MaxDigits, d.Exponent + p.FractionPlaceholders));
    }
    std::string integerDigits;
    std::string fraction;
    SplitFixed(d, p.FractionPlaceholders, integerDigits, fraction);
    // Takes out the 0 that SplitFixed gives for an empty integer part and lets the picture decide:
    // "0.##" gets it back in the next step, while "#.##" writes 0.5 as .5.
    integerDigits.erase(0, integerDigits.find_first_not_of('0'));
    if (static_cast<int>(integerDigits.size()) < p.RequiredIntegerDigits)
        integerDigits.insert(0, p.RequiredIntegerDigits - integerDigits.size(), '0');
    // Trims zeros that fall on # placeholders: "0.0##" gives 1.5 and not 1.500.
    while (static_cast<int>(fraction.size()) > p.RequiredFractionDigits && fraction.back() == '0')
        fraction.pop_back();
    const std::string body = RenderPicture(p, integerDigits, fraction, exponent, settings);
    // A negative value in the first section carries a "-", unless it rounds to zero.
    return section == 0 && d.Negative && !d.IsZero() ? "-" + body : body;
}

// --- Format

namespace {

[[noreturn]] void RaiseFormatError(const std::string& fmt)
{
    throw EConvertError("Format '" + fmt + "' invalid or incompatible with argument");
}

// Formats one placeholder's argument; false when the argument does not fit the type letter.
bool FormatOne(char type, const TFormatArg& arg, int precision, const TFormatSettings& settings, std::string& out)
{
    using Kind = TFormatArg::Kind;
    const Kind kind = arg.GetKind();
    const bool isInteger = kind == Kind::Int || kind == Kind::UInt;
    switch (type) {
    case 'D':
    case 'U':
    case 'X': {
        // Kinds are not converted into each other: a floating value under %d and an integer under
        // %f both make Format raise.
        if (!isInteger) return false;
        bool negative = false;
        uint64_t magnitude = 0;
        if (kind == Kind::UInt) {
            magnitude = arg.AsUInt();
        } else if (type == 'D') {
            negative = arg.AsInt() < 0;
            // Negated in unsigned arithmetic, since the smallest int64_t has no positive
            // counterpart.
            magnitude = negative ? 0 - static_cast<uint64_t>(arg.AsInt()) : static_cast<uint64_t>(arg.AsInt());
        } else {
            // Unsigned and hex show a negative integer as the bit pattern of its own width.
            const int64_t v = arg.AsInt();
            // An int of -1 under %x gives FFFFFFFF, while a 64-bit -1 gives sixteen F digits.
            magnitude = arg.IsWide() ? static_cast<uint64_t>(v) : static_cast<uint32_t>(v);
        }
        std::string digits = type == 'X' ? HexDigits(magnitude, 0) : std::to_string(magnitude);
        // For integers the precision is a least number of digits, and the sign is added
        // afterwards: %.3d writes -5 as -005.
        if (precision >= 0 && static_cast<int>(digits.size()) < precision)
            digits.insert(0, precision - digits.size(), '0');
        out = negative ? "-" + digits : digits;
        return true;
    }
    case 'E':
    case 'F':
    case 'G':
    case 'N':
    case 'M': {
        if (kind != Kind::Float) return false;
        const long double v = arg.AsFloat();
        // Precision means significant digits for E and G, 15 by default, and decimals for F, N and
        // M, where the default is 2 or CurrencyDecimals.
        if (type == 'E')
            out = FloatToStrF(v, ffExponent, precision < 0 ? 15 : precision, 3, settings);
        else if (type == 'G')
            out = FloatToStrF(v, ffGeneral, precision < 0 ? 15 : precision, 0, settings);
        else if (type == 'M')
            out = FloatToStrF(v, ffCurrency, MaxDigits, precision < 0 ? settings.CurrencyDecimals : precision,
                              settings);
        else
            out = FloatToStrF(v, type == 'F' ? ffFixed : ffNumber, MaxDigits, precision < 0 ? 2 : precision,
                              settings);
        return true;
    }
    case 'S':
        if (kind != Kind::String && kind != Kind::Char) return false;
        out = arg.AsString();
        // For text the precision is an upper limit: %.3s writes abcdef as abc.
        if (precision >= 0 && static_cast<size_t>(precision) < out.size()) out.resize(precision);
        return true;
    case 'P':
        if (kind != Kind::Pointer) return false;
        // Padded to the full width of a pointer, two digits for each byte.
        out = HexDigits(reinterpret_cast<uintptr_t>(arg.AsPointer()), 2 * sizeof(void*));
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string Format(const std::string& fmt, std::initializer_list<TFormatArg> args)
{
    return Format(fmt, args, FormatSettings());
}

std::string Format(const std::string& fmt, std::initializer_list<TFormatArg> args, const TFormatSettings& settings)
{
    constexpr int MaxNumber = 1 << 20;  // widths beyond this are taken as a broken format
    const TFormatArg* const argv = args.begin();
    const int argc = static_cast<int>(args.size());
    // The next argument to use, shared with readNumber: a "*" uses one up before the value itself,
    // so %*d takes the width first and then the number.
    int next = 0;
    std::string result;
    size_t i = 0;
    // A number or "*" (taken from the arguments); -1 when there is neither.
    auto readNumber = [&]() -> int {
        if (i < fmt.size() && fmt[i] == '*') {
            ++i;
            if (next >= argc || argv[next].GetKind() != TFormatArg::Kind::Int) RaiseFormatError(fmt);
            const int64_t v = argv[next++].AsInt();
            if (v > MaxNumber) RaiseFormatError(fmt);
            // A negative number from "*" counts as 0 and does not switch to left alignment.
            return v < 0 ? 0 : static_cast<int>(v);
        }
        if (i >= fmt.size() || !IsDigit(fmt[i])) return -1;
        int value = 0;
        while (i < fmt.size() && IsDigit(fmt[i])) {
            value = value * 10 + (fmt[i++] - '0');
            // Tested after each digit, which stops a long run long before int could overflow.
            if (value > MaxNumber) RaiseFormatError(fmt);
        }
        return value;
    };
    while (i < fmt.size()) {
        const size_t percent = fmt.find('%', i);
        if (percent == std::string::npos) {
            result.append(fmt, i, std::string::npos);
            break;
        }
        result.append(fmt, i, percent - i);
        i = percent + 1;
        // A doubled percent sign writes one and uses no argument.
        if (i < fmt.size() && fmt[i] == '%') {
            result += '%';
            ++i;
            continue;
        }
        // May be an argument index or a width; the colon behind it decides. In "%1:5d" the 1 is
        // the index, and the 5 is read as the width further down.
        int number = readNumber();
        if (i < fmt.size() && fmt[i] == ':') {
            ++i;
            if (number < 0) RaiseFormatError(fmt);
            // Indexes start at 0, and later placeholders go on from here: "%1:s %s" writes the
            // second and the third argument.
            next = number;
            number = -1;
        }
        bool leftJustify = false;
        // The minus stands after the index and before the width, as in "%0:-5d"; once a width has
        // been read it is no longer looked for.
        if (number < 0 && i < fmt.size() && fmt[i] == '-') {
            leftJustify = true;
            ++i;
        }
        const int width = number >= 0 ? number : readNumber();
        int precision = -1;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            precision = readNumber();
            // A point without a number means precision 0, which differs from no point at all,
            // where the defaults apply.
            if (precision < 0) precision = 0;
        }
        if (i >= fmt.size()) RaiseFormatError(fmt);
        const char type = UpperAscii(fmt[i++]);
        // Catches an index beyond the arguments as well as too few of them.
        if (next >= argc) RaiseFormatError(fmt);
        std::string text;
        if (!FormatOne(type, argv[next++], precision, settings, text)) RaiseFormatError(fmt);
        // The width pads with blanks and does not cut; leading zeros come from the precision.
        if (width > static_cast<int>(text.size())) {
            const std::string padding(width - text.size(), ' ');
            text = leftJustify ? text + padding : padding + text;
        }
        result += text;
    }
    return result;
}

// --- Date and time

namespace {

constexpr int64_t MaxDateTimeDays = 100000000;  // far beyond 9999-12-31; keeps day numbers in int

// Day number of a civil date with 1970-01-01 as 0 (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // January and February count as months of the year before, so the year starts in March and a
    // leap day is its last day.
    y -= m <= 2;
    // The - 399 makes the division round down for negative years too.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of a year that starts on 1 March as day 0; (153 * m + 2) / 5 gives the days before month
    // m counted from March, so 31 for April (m = 1).
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 days make 400 years, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 era 4 gives 584388 and doe is 135080; their sum less 719468 is 0.
    return era * 146097 + doe - 719468;
}

// The civil date of a time stamp's day (1 = 0001-01-01, proleptic Gregorian calendar), for days 1 to
// DateDelta + MaxDateTimeDays. Counted from 0000-03-01 so that a leap day ends its year; every step is
// a 32-bit multiply or a division by a constant, which keeps decoding a fetched value cheap.
void CivilFromStampDay(int StampDay, int& year, int& month, int& day)
{
    constexpr uint32_t DaysFromMarchZeroToStampDayOne = 306;  // 0000-03-01 .. 0000-12-31
    constexpr uint32_t DaysPer400Years = 146097;
    // Quarter days keep the centuries and the years of a century exact in integers.
    const uint32_t quarters = 4 * (static_cast<uint32_t>(StampDay) - 1 + DaysFromMarchZeroToStampDayOne) + 3;
    // Worked through for stamp day 719163, which is 1970-01-01: it is day 719468 from 0000-03-01,
    // quarters is 2877875, and that gives century 19 and day 25508 of it.
    const uint32_t century = quarters / DaysPer400Years;
    const uint32_t dayOfCentury = quarters % DaysPer400Years / 4;
    // 2939745 / 2^32 is 1 / 1461 (the days of four years) close enough for every day of a century;
    // the low half of the product carries the day of the year.
    const uint64_t product = uint64_t{2939745} * (4 * dayOfCentury + 3);
    // Day 25508 gives year 69 in the high half, and the low half gives day 306 of the year, which
    // is 1 January when 1 March is day 0.
    const uint32_t yearOfCentury = static_cast<uint32_t>(product >> 32);
    const uint32_t dayOfYear = static_cast<uint32_t>(product) / 2939745 / 4;
    // Months from March on have lengths 31 30 31 30 31 31 30 31 30 31 31 29/28; 2141 / 2^16 is 1 / 30.6.
    const uint32_t monthDays = 2141 * dayOfYear + 197913;
    // The high half counts months with March as 3, the low half holds the day. Day 306 gives
    // 853059, so month 13 and a rest of 1091, which is day 1.
    const uint32_t marchMonth = monthDays >> 16;
    const bool nextYear = dayOfYear >= 306;  // January and February
    // Months 13 and 14 belong to the next calendar year: 1900 + 69 + 1 gives 1970, and month 13
    // becomes 1.
    year = static_cast<int>(100 * century + yearOfCentury + nextYear);
    month = static_cast<int>(nextYear ? marchMonth - 12 : marchMonth);
    day = static_cast<int>((monthDays & 0xFFFF) / 2141 + 1);
}

// X rounded half away from zero, as llround, for 0 <= X < 2^63 without the library call: X less its
// truncation is exact in binary floating point.
int64_t RoundedNonNegative(double X)
{
    // Truncating first matters for a value just below 0.5: adding 0.5 to it could round up to 1 in
    // the addition itself, while here it gives 0.
    int64_t whole = static_cast<int64_t>(X);
    if (X - static_cast<double>(whole) >= 0.5)
        ++whole;
    return whole;
}

constexpr int UnixDateStamp = 719163;  // TTimeStamp.Date of 1970-01-01

}  // namespace

// Century years need to be divisible by 400: 2000 is a leap year and 1900 is not.
bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

int DaysInMonth(TDateTime value)
{
    int year, month, day;
    DecodeDate(value, year, month, day);
    // A value before year 1 or out of range decodes to month 0, for which the answer is 0.
    return DaysInAMonth(year, month);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
        return false;
    // Goes from days since 1970 to stamp days and from there to the zero day of TDateTime; earlier
    // dates come out negative.
    value = static_cast<double>(DaysFromCivil(year, month, day) + UnixDateStamp - DateDelta);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    // The milliseconds since midnight stay below 86400000 and fit an int; 12:00 comes out as half
    // a day, 0.5.
    value = (((hour * 60 + min) * 60 + sec) * 1000 + msec) / static_cast<double>(MSecsPerDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime value = 0;
    if (!TryEncodeDate(year, month, day, value)) throw EConvertError("Invalid argument to date encode");
    return value;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime value = 0;
    if (!TryEncodeTime(hour, min, sec, msec, value)) throw EConvertError("Invalid argument to time encode");
    return value;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value)
{
    TTimeStamp stamp;
    // Not a number, infinities and values beyond the range fail the comparison: Date 0, invalid.
    if (!(std::fabs(value) < MaxDateTimeDays)) return stamp;
    // The whole days count toward zero and the fraction is the time of day, for negative values too.
    const int64_t msecs = RoundedNonNegative(std::fabs(value) * MSecsPerDay);
    // Both parts come from one rounded count, so a fraction just below a whole day carries into
    // the days and does not give a time of 24:00. For -1.25 the day is one before the zero day and
    // the time is 06:00.
    const int64_t days = msecs / MSecsPerDay;
    stamp.Time = static_cast<int>(msecs % MSecsPerDay);
    stamp.Date = static_cast<int>(DateDelta + (value < 0 ? -days : days));
    return stamp;
}

void RaiseInvalidTimeStamp(const TTimeStamp& value)
{
    throw EConvertError(Format("'%d.%d' is not a valid timestamp", {value.Date, value.Time}));
}

int64_t TimeStampToMSecs(const TTimeStamp& value)
{
    // Widened before the multiplication, since the milliseconds of a modern date do not fit 32
    // bits.
    return static_cast<int64_t>(value.Date) * MSecsPerDay + value.Time;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    // Days before 0001-01-01 and the stamp of an invalid value give three zeros, which no real
    // date has.
    if (stamp.Date < 1) {
        year = month = day = 0;
        return;
    }
    CivilFromStampDay(stamp.Date, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec)
{
    // Peels off milliseconds, seconds and minutes in turn: 3723004 leaves 4 ms, then 3 s, 2 min
    // and 1 h.
    int t = DateTimeToTimeStamp(value).Time;
    msec = t % 1000;
    t /= 1000;
    sec = t % 60;
    t /= 60;
    min = t % 60;
    hour = t / 60;
}

int DayOfWeek(TDateTime value)
{
    const int date = DateTimeToTimeStamp(value).Date;
    // 1 is Sunday and 7 is Saturday: stamp day 1 is a Monday and gives 2, and day 719163,
    // 1970-01-01, gives 5 for Thursday. 0 marks an invalid date.
    return date < 1 ? 0 : date % 7 + 1;
}

namespace {

struct LocalClock {
    TDateTime Day = 0;
    TDateTime TimeOfDay = 0;
};

LocalClock ReadLocalClock()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    LocalClock clock;
    // tm_year counts from 1900 and tm_mon from 0, while EncodeDate expects the full year and
    // months from 1.
    clock.Day = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // A leap second reads as the last second of its minute.
    clock.TimeOfDay = EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                                 static_cast<int>(now.tv_nsec / 1000000));
    return clock;
}

int CurrentYear()
{
    int year, month, day;
    DecodeDate(Date(), year, month, day);
    return year;
}

}  // namespace

TDateTime Date() { return ReadLocalClock().Day; }

TDateTime Time() { return ReadLocalClock().TimeOfDay; }

TDateTime Now()
{
    // One reading serves both parts; calling Date and Time in turn could join the day before
    // midnight with a time after it.
    const LocalClock clock = ReadLocalClock();
    return clock.Day + clock.TimeOfDay;
}

TDateTime IncMinute(TDateTime value, int64_t minutes)
{
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    constexpr int64_t MaxMinutes = 1000000000000;  // far beyond the calendar, far below int64 overflow
    // The limit on minutes keeps the multiplication by 60000 below at 6 x 10^16 at most, well
    // inside int64_t.
    if (stamp.Date < 1 || minutes > MaxMinutes || minutes < -MaxMinutes)
        throw EConvertError(Format("'%s' is not a valid date and time", {FloatToStr(value)}));
    // Counts in whole milliseconds instead of adding 1/1440 of a day per minute, which has no
    // exact binary form.
    return TimeStampToDateTime(MSecsToTimeStamp(TimeStampToMSecs(stamp) + minutes * 60000));
}

int YearOf(TDateTime value)
{
    int year, month, day;
    DecodeDate(value, year, month, day);
    return year;
}

TDateTime RecodeYear(TDateTime value, int year)
{
    int oldYear, month, day, hour, min, sec, msec;
    DecodeDate(value, oldYear, month, day);
    DecodeTime(value, hour, min, sec, msec);
    TDateTime date = 0;
    TDateTime time = 0;
    // 29 February does not exist in a year that is no leap year, so moving it there raises. A
    // value that decodes to month 0 raises as well.
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, min, sec, msec, time)) {
        throw EConvertError(Format("'%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d' is not a valid date and time",
                                   {year, month, day, hour, min, sec, msec}));
    }
    // The fraction counts away from zero, so it is subtracted from a negative date: 06:00 on day
    // -1 is -1.25.
    return date < 0 ? date - time : date + time;
}

// --- Date and time text

namespace {

enum class DateOrder { DayMonthYear, MonthDayYear, YearMonthDay };

// The first d, m or y decides, so "yyyy-mm-dd" gives YearMonthDay; a format without any of them
// counts as day first.
DateOrder OrderOf(const std::string& shortDateFormat)
{
    for (char c : shortDateFormat) {
        switch (UpperAscii(c)) {
        case 'D': return DateOrder::DayMonthYear;
        case 'M': return DateOrder::MonthDayYear;
        case 'Y': return DateOrder::YearMonthDay;
        default: break;
        }
    }
    return DateOrder::DayMonthYear;
}

// Reading position over a text; numbers are unsigned and of at most `maxDigits` digits.
struct Scanner {
    // A reference and not a copy, so the scanned string must outlive the Scanner.
    const std::string& Text;
    size_t Pos = 0;

    void SkipBlanks()
    {
        while (Pos < Text.size() && Text[Pos] == ' ') ++Pos;
    }
    bool AtEnd()
    {
        SkipBlanks();
        return Pos >= Text.size();
    }
    // Skips blanks first, and they stay skipped even when c does not follow.
    bool Char(char c)
    {
        const size_t start = Pos;
        SkipBlanks();
        if (c == ' ') return Pos > start;  // a blank separator is any run of blanks
        if (Pos < Text.size() && Text[Pos] == c) {
            ++Pos;
            return true;
        }
        return false;
    }
    bool Number(int maxDigits, int& value, int& digits)
    {
        SkipBlanks();
        value = 0;
        digits = 0;
        while (Pos < Text.size() && IsDigit(Text[Pos])) {
            // A longer run of digits fails as a whole and is not split: with a limit of 2 "123" is
            // no number. The limit also keeps value from overflowing.
            if (++digits > maxDigits) return false;
            value = value * 10 + (Text[Pos++] - '0');
        }
        return digits > 0;
    }
    // Case-insensitive word (not empty); advances past it when found.
    bool Word(const std::string& word)
    {
        SkipBlanks();
        // The length test keeps the comparison inside the text, and an empty word, such as an
        // unset AM string, does not match.
        if (word.empty() || Text.size() - Pos < word.size()) return false;
        if (!AnsiSameText(Text.substr(Pos, word.size()), word)) return false;
        Pos += word.size();
        return true;
    }
};

int ExpandTwoDigitYear(int year, const TFormatSettings& settings)
{
    const int current = CurrentYear();
    const int window = settings.TwoDigitYearCenturyWindow;
    // Without a window the year falls into the current century.
    if (window <= 0) return year + current / 100 * 100;
    // The year is put into the hundred years that start at threshold. In the year 2000 with a
    // window of 50 the threshold is 1950: 80 gives 1980, while 30 gives 1930 first and then 2030.
    const int threshold = current - window;
    year += threshold / 100 * 100;
    if (year < threshold) year += 100;
    return year;
}

bool ScanDate(Scanner& in, const TFormatSettings& settings, TDateTime& value)
{
    int n1 = 0, n2 = 0, n3 = 0;
    int digits1 = 0, digits2 = 0, digits3 = 0;
    if (!in.Number(4, n1, digits1) || !in.Char(settings.DateSeparator) || !in.Number(4, n2, digits2))
        return false;
    const size_t afterTwo = in.Pos;
    bool hasThird = false;
    if (in.Char(settings.DateSeparator)) {
        hasThird = in.Number(4, n3, digits3);
        // A separator with no number behind it is given back, so the caller sees it as text left
        // over: "1.2." is refused when the separator is a point.
        if (!hasThird) in.Pos = afterTwo;
    }
    const DateOrder order = OrderOf(settings.ShortDateFormat);
    int year, month, day, yearDigits;
    if (!hasThird) {
        year = CurrentYear();
        // Set to 4 so that the current year is not expanded like a two-digit one.
        yearDigits = 4;
        // With two numbers a year-first format reads month and day, the same as a month-first one.
        month = order == DateOrder::DayMonthYear ? n2 : n1;
        day = order == DateOrder::DayMonthYear ? n1 : n2;
    } else if (order == DateOrder::YearMonthDay) {
        year = n1, yearDigits = digits1, month = n2, day = n3;
    } else {
        year = n3, yearDigits = digits3;
        month = order == DateOrder::DayMonthYear ? n2 : n1;
        day = order == DateOrder::DayMonthYear ? n1 : n2;
    }
    // The digits typed decide, not the value: 99 is expanded, while 0099 stays the year 99.
    if (yearDigits <= 2) year = ExpandTwoDigitYear(year, settings);
    return TryEncodeDate(year, month, day, value);
}

bool ScanAmPm(Scanner& in, const TFormatSettings& settings, int& offset)
{
    // The words from the settings are tried first, and the plain AM and PM are accepted beside
    // them.
    if (in.Word(settings.TimeAMString) || in.Word("AM")) {
        offset = 0;
        return true;
    }
    if (in.Word(settings.TimePMString) || in.Word("PM")) {
        offset = 12;
        return true;
    }
    return false;
}

bool ScanTime(Scanner& in, const TFormatSettings& settings, TDateTime& value)
{
    int hour = 0, min = 0, sec = 0, msec = 0, digits = 0;
    if (!in.Number(2, hour, digits)) return false;
    bool hasMinutes = false;
    if (in.Char(settings.TimeSeparator)) {
        // Once a separator has been read a number must follow, so "10:" is no time.
        if (!in.Number(2, min, digits)) return false;
        hasMinutes = true;
        if (in.Char(settings.TimeSeparator)) {
            if (!in.Number(2, sec, digits)) return false;
            if (in.Char(settings.DecimalSeparator) || in.Char('.')) {
                if (!in.Number(3, msec, digits)) return false;
                for (; digits < 3; ++digits) msec *= 10;  // ".5" is 500 ms
            }
        }
    }
    int offset = -1;
    if (ScanAmPm(in, settings, offset)) {
        // With a marker the hour runs from 1 to 12, so "0 AM" and "13 PM" fail, while "5 PM" needs
        // no minutes.
        if (hour < 1 || hour > 12) return false;
        // 12 counts as 0 before the offset is added: 12 AM is hour 0, 12 PM is hour 12 and 5 PM is
        // hour 17.
        hour = hour % 12 + offset;
    } else if (!hasMinutes) {
        return false;  // a bare number is no time
    }
    return TryEncodeTime(hour, min, sec, msec, value);
}

// The time is subtracted from a negative date, because DateTimeToTimeStamp reads the fraction as
// counting away from zero.
TDateTime Combine(TDateTime date, TDateTime time) { return date < 0 ? date - time : date + time; }

// Reads the whole of s with scan; false when it reads nothing or leaves text over.
bool ScanWhole(const std::string& s, bool (*scan)(Scanner&, const TFormatSettings&, TDateTime&),
               const TFormatSettings& settings, TDateTime& value)
{
    Scanner in{s};
    // Scans into a local, so value is set on full success and not touched otherwise.
    TDateTime result = 0;
    if (!scan(in, settings, result) || !in.AtEnd()) return false;
    value = result;
    return true;
}

}  // namespace

bool TryStrToDate(const std::string& s, TDateTime& value) { return TryStrToDate(s, value, FormatSettings()); }

bool TryStrToDate(const std::string& s, TDateTime& value, const TFormatSettings& settings)
{
    return ScanWhole(s, ScanDate, settings, value);
}

TDateTime StrToDate(const std::string& s) { return StrToDate(s, FormatSettings()); }

TDateTime StrToDate(const std::string& s, const TFormatSettings& settings)
{
    TDateTime value = 0;
    if (!TryStrToDate(s, value, settings)) RaiseConvert("'%s' is not a valid date", s);
    return value;
}

TDateTime StrToDateDef(const std::string& s, TDateTime defaultValue)
{
    return StrToDateDef(s, defaultValue, FormatSettings());
}

TDateTime StrToDateDef(const std::string& s, TDateTime defaultValue, const TFormatSettings& settings)
{
    TDateTime value = 0;
    return TryStrToDate(s, value, settings) ? value : defaultValue;
}

bool TryStrToTime(const std::string& s, TDateTime& value) { return TryStrToTime(s, value, FormatSettings()); }

bool TryStrToTime(const std::string& s, TDateTime& value, const TFormatSettings& settings)
{
    return ScanWhole(s, ScanTime, settings, value);
}

TDateTime StrToTime(const std::string& s) { return StrToTime(s, FormatSettings()); }

TDateTime StrToTime(const std::string& s, const TFormatSettings& settings)
{
    TDateTime value = 0;
    if (!TryStrToTime(s, value, settings)) RaiseConvert("'%s' is not a valid time", s);
    return value;
}

TDateTime StrToTimeDef(const std::string& s, TDateTime defaultValue)
{
    return StrToTimeDef(s, defaultValue, FormatSettings());
}

TDateTime StrToTimeDef(const std::string& s, TDateTime defaultValue, const TFormatSettings& settings)
{
    TDateTime value = 0;
    return TryStrToTime(s, value, settings) ? value : defaultValue;
}

bool TryStrToDateTime(const std::string& s, TDateTime& value)
{
    return TryStrToDateTime(s, value, FormatSettings());
}

bool TryStrToDateTime(const std::string& s, TDateTime& value, const TFormatSettings& settings)
{
    Scanner in{s};
    TDateTime date = 0;
    TDateTime time = 0;
    // A date has to come first; a text that does not begin with one is read again from its start
    // as a time alone.
    if (ScanDate(in, settings, date)) {
        if (in.AtEnd()) {
            value = date;
            return true;
        }
        // Once a date has been read the rest must be a time and nothing more; there is no second
        // attempt.
        if (!ScanTime(in, settings, time) || !in.AtEnd()) return false;
        value = Combine(date, time);
        return true;
    }
    // Uses a fresh Scanner, because the failed attempt has moved this one.
    return ScanWhole(s, ScanTime, settings, value);
}

TDateTime StrToDateTime(const std::string& s) { return StrToDateTime(s, FormatSettings()); }

TDateTime StrToDateTime(const std::string& s, const TFormatSettings& settings)
{
    TDateTime value = 0;
    if (!TryStrToDateTime(s, value, settings)) RaiseConvert("'%s' is not a valid date and time", s);
    return value;
}

TDateTime StrToDateTimeDef(const std::string& s, TDateTime defaultValue)
{
    return StrToDateTimeDef(s, defaultValue, FormatSettings());
}

TDateTime StrToDateTimeDef(const std::string& s, TDateTime defaultValue, const TFormatSettings& settings)
{
    TDateTime value = 0;
    return TryStrToDateTime(s, value, settings) ? value : defaultValue;
}

namespace {

// The parts of one date-time value, decoded once for a whole picture.
struct DateTimeParts {
    int Year, Month, Day, Hour, Min, Sec, MSec, WeekDay;
    // False at exact midnight, where the "c" format leaves the time out.
    bool HasTime;
};

DateTimeParts PartsOf(TDateTime value)
{
    DateTimeParts p{};
    DecodeDate(value, p.Year, p.Month, p.Day);
    DecodeTime(value, p.Hour, p.Min, p.Sec, p.MSec);
    p.WeekDay = DayOfWeek(value);
    p.HasTime = DateTimeToTimeStamp(value).Time != 0;
    return p;
}

std::string Padded(int value, int width)
{
    std::string text = std::to_string(value);
    // Adds zeros in front and cuts nothing: 7 with width 2 gives 07, and a longer number stays
    // whole.
    if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), '0');
    return text;
}

size_t RunLength(const std::string& text, size_t i)
{
    // Case does not break a run, so "Yyyy" counts as four.
    const char c = UpperAscii(text[i]);
    size_t n = 0;
    while (i + n < text.size() && UpperAscii(text[i + n]) == c) ++n;
    return n;
}

bool StartsWithNoCase(const std::string& text, size_t i, const char* word)
{
    // Only the text is raised to upper case, so word must be given in capitals; a text that ends
    // inside the word is no match.
    for (size_t k = 0; word[k]; ++k)
        if (i + k >= text.size() || UpperAscii(text[i + k]) != word[k]) return false;
    return true;
}

// True when the picture from `i` on holds an AM/PM specifier (outside quotes): 12-hour clock.
bool HasAmPmFrom(const std::string& text, size_t i)
{
    while (i < text.size()) {
        if (const size_t quoted = QuotedLength(text, i)) {
            i += quoted;
            continue;
        }
        if (StartsWithNoCase(text, i, "AM/PM") || StartsWithNoCase(text, i, "A/P") ||
            StartsWithNoCase(text, i, "AMPM"))
            return true;
        ++i;
    }
    return false;
}

const std::string& NameAt(const std::array<std::string, 7>& names, int index)
{
    // Static, so the returned reference stays valid. It serves day 0, the weekday of an invalid
    // date.
    static const std::string none;
    return index >= 1 && index <= 7 ? names[index - 1] : none;
}

const std::string& MonthName(const std::array<std::string, 12>& names, int month)
{
    static const std::string none;
    return month >= 1 && month <= 12 ? names[month - 1] : none;
}

void AppendDateTime(std::string& out, const std::string& text, const DateTimeParts& p,
                    const TFormatSettings& settings, int depth)
{
    if (depth > 2) return;  // a format that names itself
    // The last date or time letter handled; separators and literals do not change it. It lets m
    // and mm mean minutes after h, as in "hh:mm", and the month elsewhere.
    char lastToken = ' ';
    for (size_t i = 0; i < text.size();) {
        if (const size_t quoted = QuotedLength(text, i)) {
            // Quoted text is copied without its quotes, and an unclosed quote runs to the end of
            // the format.
            out += text.substr(i + 1, quoted >= 2 && text[i + quoted - 1] == text[i] ? quoted - 2 : quoted - 1);
            i += quoted;
            continue;
        }
        const char c = UpperAscii(text[i]);
        const size_t run = RunLength(text, i);
        switch (c) {
        case 'C':
            AppendDateTime(out, settings.ShortDateFormat, p, settings, depth + 1);
            if (p.HasTime) {
                out += ' ';
                AppendDateTime(out, settings.LongTimeFormat, p, settings, depth + 1);
            }
            i += 1;
            break;
        case 'D':
            // One or two d give the day number, three and four the short and long weekday name,
            // five the short and six the long date format.
            if (run <= 2) out += Padded(p.Day, static_cast<int>(run));
            else if (run == 3) out += NameAt(settings.ShortDayNames, p.WeekDay);
            else if (run == 4) out += NameAt(settings.LongDayNames, p.WeekDay);
            else if (run == 5) AppendDateTime(out, settings.ShortDateFormat, p, settings, depth + 1);
            else AppendDateTime(out, settings.LongDateFormat, p, settings, depth + 1);
            // A token takes six letters at most; a longer run goes on as a new token.
            i += std::min<size_t>(run, 6);
            break;
        case 'M':
            // Minutes apply to m and mm only: mmm directly after h is still a month name.
            if (lastToken == 'H' && run <= 2) out += Padded(p.Min, static_cast<int>(run));
            else if (run <= 2) out += Padded(p.Month, static_cast<int>(run));
            else if (run == 3) out += MonthName(settings.ShortMonthNames, p.Month);
            else out += MonthName(settings.LongMonthNames, p.Month);
            i += std::min<size_t>(run, 4);
            break;
        case 'Y':
            // One or two y give two digits, so 2005 becomes 05; longer runs give at least four.
            out += run <= 2 ? Padded(p.Year % 100, 2) : Padded(p.Year, 4);
            i += run <= 2 ? run : std::min<size_t>(run, 4);
            break;
        case 'H': {
            int hour = p.Hour;
            // On the 12-hour clock 0 becomes 12 and 13 becomes 1. The search starts at this h, so
            // a marker standing before it has no effect.
            if (HasAmPmFrom(text, i)) hour = hour % 12 == 0 ? 12 : hour % 12;
            out += Padded(hour, run >= 2 ? 2 : 1);
            i += std::min<size_t>(run, 2);
            break;
        }
        case 'N':
            out += Padded(p.Min, run >= 2 ? 2 : 1);
            i += std::min<size_t>(run, 2);
            break;
        case 'S':
            out += Padded(p.Sec, run >= 2 ? 2 : 1);
            i += std::min<size_t>(run, 2);
            break;
        case 'Z':
            // zzz pads to three digits, while a single z writes the plain number: 5 ms gives 005
            // or 5.
            out += Padded(p.MSec, run >= 3 ? 3 : 1);
            i += run >= 3 ? 3 : 1;
            break;
        case 'T':
            AppendDateTime(out, run >= 2 ? settings.LongTimeFormat : settings.ShortTimeFormat, p, settings,
                           depth + 1);
            i += std::min<size_t>(run, 2);
            break;
        case 'A':
            if (StartsWithNoCase(text, i, "AM/PM")) {
                // The letters are copied from the picture, so "am/pm" writes am or pm in the case
                // used there; AMPM takes the words from the settings instead.
                out += p.Hour < 12 ? text.substr(i, 2) : text.substr(i + 3, 2);
                i += 5;
            } else if (StartsWithNoCase(text, i, "A/P")) {
                out += p.Hour < 12 ? text[i] : text[i + 2];
                i += 3;
            } else if (StartsWithNoCase(text, i, "AMPM")) {
                out += p.Hour < 12 ? settings.TimeAMString : settings.TimePMString;
                i += 4;
            } else {
                out += text[i++];
            }
            break;
        case '/':
            // An unquoted slash or colon stands for the separator of the settings; in quotes it is
            // written as it is.
            out += settings.DateSeparator;
            ++i;
            break;
        case ':':
            out += settings.TimeSeparator;
            ++i;
            break;
        default:
            // Copied from the text and not from c, which has been raised to upper case.
            out += text[i++];
            break;
        }
        if (c == 'D' || c == 'M' || c == 'Y' || c == 'H' || c == 'N' || c == 'S' || c == 'Z' || c == 'T' ||
            c == 'C')
            lastToken = c;
    }
}

}  // namespace

std::string FormatDateTime(const std::string& format, TDateTime value)
{
    return FormatDateTime(format, value, FormatSettings());
}

std::string FormatDateTime(const std::string& format, TDateTime value, const TFormatSettings& settings)
{
    std::string out;
    // An empty format acts as "c", the short date followed by the long time. The value is decoded
    // once and shared by the nested formats.
    AppendDateTime(out, format.empty() ? "c" : format, PartsOf(value), settings, 0);
    return out;
}

std::string DateToStr(TDateTime value) { return DateToStr(value, FormatSettings()); }

std::string DateToStr(TDateTime value, const TFormatSettings& settings)
{
    // Five d stand for ShortDateFormat, just as the "tt" of TimeToStr stands for LongTimeFormat.
    return FormatDateTime("ddddd", value, settings);
}

std::string TimeToStr(TDateTime value) { return TimeToStr(value, FormatSettings()); }

std::string TimeToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime("tt", value, settings);
}

std::string DateTimeToStr(TDateTime value) { return DateTimeToStr(value, FormatSettings()); }

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime("c", value, settings);
}

// --- Files

std::string ExtractFileName(const std::string& fileName)
{
    const size_t slash = fileName.rfind(PathDelim);
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string ExtractFilePath(const std::string& fileName)
{
    const size_t slash = fileName.rfind(PathDelim);
    // The delimiter stays with the path, so path and file name joined give the whole name again.
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string ExtractFileExt(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.rfind(PathDelim);
    // A dot before the last delimiter belongs to a directory: with / as delimiter "a.b/c" has no
    // extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return fileName.substr(dot);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& extension)
{
    const std::string ext = ExtractFileExt(fileName);
    // The old extension goes with its dot, so the new one must bring its own: a.txt with .bak
    // gives a.bak, and an empty extension leaves a.
    return fileName.substr(0, fileName.size() - ext.size()) + extension;
}

std::string IncludeTrailingPathDelimiter(const std::string& path)
{
    // An empty path gets the delimiter too and becomes the delimiter alone.
    return !path.empty() && path.back() == PathDelim ? path : path + PathDelim;
}

namespace {

bool StatOf(const std::string& name, struct stat& info)
{
    // The name is converted to UTF-8 for the system call. stat follows symbolic links, so a link
    // to a directory counts as a directory and a broken link as missing.
    return !name.empty() && stat(AnsiToUtf8(name).c_str(), &info) == 0;
}

}  // namespace

bool FileExists(const std::string& fileName)
{
    struct stat info {};
    // Whatever exists and is no directory counts as a file, devices and pipes included.
    return StatOf(fileName, info) && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& directory)
{
    struct stat info {};
    return StatOf(directory, info) && S_ISDIR(info.st_mode);
}

bool ForceDirectories(const std::string& directory)
{
    std::string path = directory;
    while (path.size() > 1 && path.back() == PathDelim) path.pop_back();
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    // Still ends with a delimiter, which the nested call strips. For a/b/c the calls go up to a
    // and then create a, a/b and a/b/c in turn.
    const std::string parent = ExtractFilePath(path);
    // The comparison with path stops the recursion at the root, whose parent is itself.
    if (!parent.empty() && parent != path && !ForceDirectories(parent)) return false;
    // If something else created the directory after the test above, mkdir fails with EEXIST and
    // the result still counts as success. The process's umask reduces the mode 0777.
    return mkdir(AnsiToUtf8(path).c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(path));
}

bool DeleteFile(const std::string& fileName)
{
    // Directories are refused before unlink is reached, and so is a symbolic link to a directory,
    // because DirectoryExists follows links.
    return !fileName.empty() && !DirectoryExists(fileName) && unlink(AnsiToUtf8(fileName).c_str()) == 0;
}

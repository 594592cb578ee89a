/*
 * Converts packed decimal values to and from text, Currency, double and int32 through one
 * intermediate form, the digit string of Decimal. Conversions into TBcd fill a Decimal, adjust its
 * places and end in StoreBcd, where the digits are packed and the limits enforced. Conversions out
 * start from DecimalOfBcd, which refuses a value holding a nibble above 9. No state is kept
 * between calls. Functions returning bool report failure as false; the others throw EBcdException
 * or EBcdOverflowException.
 */
#include "FmtBcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// The largest count the places bits can hold; StoreBcd refuses more, so a count cannot spill into
// the other bits of SignSpecialPlaces.
constexpr int MaxBcdPlaces = BcdPlacesMask;

// A decimal value as digit text: Digits (most significant first) x 10^-Places, with a sign.
// Digits may be shorter than Places (implied leading zeros) and may carry leading zeros.
struct Decimal {
    bool Negative = false;
    std::string Digits;
    int Places = 0;
};

// Also true for an empty digit string, which StripLeadingZeros leaves behind for a zero without
// places.
bool IsZero(const Decimal& d) { return d.Digits.find_first_not_of('0') == std::string::npos; }

void PadToPlaces(Decimal& d)
{
    // Callers subtract Places from the unsigned size, so Digits must be at least that long. Digits
    // "5" with 3 places becomes "005", still 0.005.
    if (static_cast<int>(d.Digits.size()) < d.Places)
        d.Digits.insert(0, d.Places - d.Digits.size(), '0');
}

// Drops the integer part's leading zeros (the fraction digits stay).
void StripLeadingZeros(Decimal& d)
{
    // Digits "00750" with 2 places becomes "750", while "005" with 3 places stays whole. A zero
    // without places ends up empty, which callers have to handle.
    PadToPlaces(d);
    const size_t integerDigits = d.Digits.size() - d.Places;
    size_t zeros = 0;
    while (zeros < integerDigits && d.Digits[zeros] == '0')
        ++zeros;
    d.Digits.erase(0, zeros);
}

void StripTrailingFractionZeros(Decimal& d)
{
    // Digits "1500" with 3 places becomes "15" with 1. Stopping at zero places protects integer
    // zeros, so 100 stays 100.
    while (d.Places > 0 && !d.Digits.empty() && d.Digits.back() == '0') {
        d.Digits.pop_back();
        --d.Places;
    }
}

// Exactly `places` places: zeros appended, or dropped digits rounded half away from zero.
Decimal RoundToPlaces(Decimal d, int places)
{
    PadToPlaces(d);
    if (d.Places <= places) {
        d.Digits.append(places - d.Places, '0');
        d.Places = places;
        return d;
    }
    // Cannot underflow, because the padding above made Digits at least Places long.
    const size_t kept = d.Digits.size() - (d.Places - places);
    // The first dropped digit alone decides, and the sign plays no part, so halves move away from
    // zero.
    const bool roundUp = d.Digits[kept] >= '5';
    d.Digits.resize(kept);
    d.Places = places;
    if (roundUp) {
        // Carries through trailing nines: 1.995 to 2 places keeps "199", which becomes "200". If
        // every kept digit was a nine, or none was kept, a new leading 1 is inserted: 9.99 to 1
        // place gives "100", that is 10.0.
        size_t i = kept;
        while (i > 0 && d.Digits[i - 1] == '9')
            d.Digits[--i] = '0';
        if (i == 0)
            d.Digits.insert(0, 1, '1');
        else
            ++d.Digits[i - 1];
    }
    return d;
}

std::optional<Decimal> DecimalOfBcd(const TBcd& bcd)
{
    if (bcd.Precision > MaxFMTBcdFractionSize)
        return std::nullopt;
    Decimal d;
    d.Negative = (bcd.SignSpecialPlaces & BcdSignBit) != 0;
    d.Places = bcd.SignSpecialPlaces & BcdPlacesMask;
    for (int i = 0; i < bcd.Precision; ++i) {
        const uint8_t pair = bcd.Fraction[i / 2];
        // The earlier digit of each pair sits in the high nibble: bytes 0x12 0x34 give "1234".
        const int digit = (i % 2 == 0) ? pair >> 4 : pair & 0x0F;
        if (digit > 9)
            return std::nullopt;
        d.Digits += static_cast<char>('0' + digit);
    }
    return d;
}

Decimal CheckedDecimalOfBcd(const TBcd& bcd)
{
    std::optional<Decimal> d = DecimalOfBcd(bcd);
    if (!d)
        throw EBcdException("Invalid BCD value");
    return *d;
}

// Writes d with exactly `precision` digits (left-padded); false when its digits (leading zeros
// aside) need more.
bool StoreBcd(Decimal d, int precision, TBcd& bcd)
{
    StripLeadingZeros(d);
    if (precision > MaxFMTBcdFractionSize || d.Places > MaxBcdPlaces ||
        static_cast<int>(d.Digits.size()) > precision)
        return false;
    d.Digits.insert(0, precision - d.Digits.size(), '0');
    TBcd result;
    result.Precision = static_cast<uint8_t>(precision);
    result.SignSpecialPlaces = static_cast<uint8_t>(d.Places);
    // A zero is stored without a sign, for instance when -0.001 was rounded to 2 places.
    if (d.Negative && !IsZero(d))
        result.SignSpecialPlaces |= BcdSignBit;
    for (int i = 0; i < precision; ++i) {
        const uint8_t digit = static_cast<uint8_t>(d.Digits[i] - '0');
        // Two digits are ORed into each byte, so Fraction has to start zeroed.
        result.Fraction[i / 2] |= (i % 2 == 0) ? digit << 4 : digit;
    }
    // Assigned only once everything fits, so a failed call leaves the caller's value untouched.
    bcd = result;
    return true;
}

// Stores d in as few digits as it needs (one at least).
bool StoreBcdMinimal(Decimal d, TBcd& bcd)
{
    StripLeadingZeros(d);
    if (d.Digits.empty())
        d.Digits = "0";
    return StoreBcd(d, static_cast<int>(d.Digits.size()), bcd);
}

// Rounds to `places` and stores with `precision` digits, the shared core of CurrToBCD and NormalizeBcd.
bool FitBcd(const Decimal& d, int precision, int places, TBcd& bcd)
{
    // Checked before rounding, since RoundToPlaces needs a non-negative count. The digit count is
    // checked after it: 99.995 with precision 4 and 2 places rounds to 100.00, needs five digits
    // and fails.
    if (precision < 1 || precision > MaxFMTBcdFractionSize || places < 0 || places > MaxBcdPlaces ||
        places > precision)
        return false;
    return StoreBcd(RoundToPlaces(d, places), precision, bcd);
}

// Control characters count as blanks too. The cast keeps bytes from 0x80 up out of the range where
// char is signed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Blanks, optional sign, digits with at most one separator, blanks; one digit at least.
bool ParseDecimalText(const std::string& text, char separator, Decimal& d)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    d = Decimal();
    // The sign must touch the number: in "- 5" the inner blank fails the digit loop.
    if (begin < end && (text[begin] == '-' || text[begin] == '+'))
        d.Negative = text[begin++] == '-';
    bool inFraction = false;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            d.Digits += c;
            if (inFraction)
                ++d.Places;
        } else if (c == separator && !inFraction) {
            inFraction = true;
        } else {
            return false;
        }
    }
    // Accepts ".5" and "5." but not a lone separator or sign.
    return !d.Digits.empty();
}

// Trailing fraction zeros go only when the digits would not fit otherwise.
bool FitsBcd(Decimal& d)
{
    StripLeadingZeros(d);
    // Nothing is rounded here: 1.50 keeps both places when it fits, and excess digits other than
    // zeros make the result false.
    if (d.Places > MaxBcdPlaces || static_cast<int>(d.Digits.size()) > MaxFMTBcdFractionSize)
        StripTrailingFractionZeros(d);
    return d.Places <= MaxBcdPlaces && static_cast<int>(d.Digits.size()) <= MaxFMTBcdFractionSize;
}

// The magnitude digits of a 64-bit integer (INT64_MIN included).
std::string MagnitudeDigits(int64_t value)
{
    // Negating as unsigned avoids the signed overflow INT64_MIN would cause; it yields
    // 9223372036854775808.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return std::to_string(magnitude);
}

}  // namespace

bool TryStrToBcd(const std::string& text, TBcd& bcd) { return TryStrToBcd(text, bcd, FormatSettings()); }

bool TryStrToBcd(const std::string& text, TBcd& bcd, const TFormatSettings& settings)
{
    Decimal d;
    return ParseDecimalText(text, settings.DecimalSeparator, d) && FitsBcd(d) && StoreBcdMinimal(d, bcd);
}

TBcd StrToBcd(const std::string& text) { return StrToBcd(text, FormatSettings()); }

TBcd StrToBcd(const std::string& text, const TFormatSettings& settings)
{
    Decimal d;
    if (!ParseDecimalText(text, settings.DecimalSeparator, d))
        throw EBcdException("'" + text + "' is not a valid BCD value");
    TBcd bcd;
    if (!FitsBcd(d) || !StoreBcdMinimal(d, bcd))
        throw EBcdOverflowException("BCD overflow");
    return bcd;
}

std::string BcdToStr(const TBcd& bcd) { return BcdToStr(bcd, FormatSettings()); }

std::string BcdToStr(const TBcd& bcd, const TFormatSettings& settings)
{
    Decimal d = CheckedDecimalOfBcd(bcd);
    StripLeadingZeros(d);
    StripTrailingFractionZeros(d);
    // Digits is at least Places long after the leading strip, and the trailing strip shortens both
    // equally. Digits "0000250" with 3 places end as "25" with 2, so there are no integer digits
    // and the text gets a "0" before the separator.
    const size_t integerDigits = d.Digits.size() - d.Places;
    std::string text = d.Negative && !IsZero(d) ? "-" : "";
    text += integerDigits == 0 ? "0" : d.Digits.substr(0, integerDigits);
    if (d.Places > 0)
        text += settings.DecimalSeparator + d.Digits.substr(integerDigits);
    return text;
}

bool CurrToBCD(Currency value, TBcd& bcd, int precision, int decimals)
{
    Decimal d;
    d.Negative = value.Scaled < 0;
    d.Digits = MagnitudeDigits(value.Scaled);
    // Scaled counts ten-thousandths: 12345 is 1.2345.
    d.Places = 4;
    return FitBcd(d, precision, decimals, bcd);
}

bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places)
{
    std::optional<Decimal> d = DecimalOfBcd(in);
    return d && FitBcd(*d, precision, places, out);
}

bool BCDToCurr(const TBcd& bcd, Currency& value)
{
    std::optional<Decimal> d = DecimalOfBcd(bcd);
    if (!d)
        return false;
    Decimal scaled = RoundToPlaces(*d, 4);
    StripLeadingZeros(scaled);
    // Nineteen digits always fit a uint64_t, so the parse below cannot overflow.
    if (scaled.Digits.size() > 19)
        return false;
    uint64_t magnitude = 0;
    std::from_chars(scaled.Digits.data(), scaled.Digits.data() + scaled.Digits.size(), magnitude);
    // The negative side reaches one unit further: -922337203685477.5808 is accepted, its positive
    // counterpart is not.
    const uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (scaled.Negative ? 1 : 0);
    if (magnitude > limit)
        return false;
    value.Scaled = scaled.Negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

TBcd DoubleToBcd(double value)
{
    TBcd bcd;
    DoubleToBcd(value, bcd);
    return bcd;
}

void DoubleToBcd(double value, TBcd& bcd)
{
    if (!std::isfinite(value))
        throw EBcdException("Invalid BCD value");
    // d.dddddddddddddde+xx: 15 significant digits.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof(text), std::fabs(value), std::chars_format::scientific, 14);
    char* exponentMark = std::find(text, written.ptr, 'e');
    int exponent = 0;
    // from_chars takes a minus but no plus, so a plus is skipped.
    std::from_chars(exponentMark + 1 + (exponentMark[1] == '+' ? 1 : 0), written.ptr, exponent);
    Decimal d;
    d.Negative = value < 0;
    d.Digits = text[0] + std::string(text + 2, exponentMark);
    // 0.1 prints with exponent -1 and gets 15 places; 1e20 gives -6, turned into six appended
    // zeros below.
    d.Places = 14 - exponent;
    if (d.Places < 0) {
        d.Digits.append(-d.Places, '0');
        d.Places = 0;
    }
    if (d.Places > MaxBcdPlaces)
        d = RoundToPlaces(d, MaxBcdPlaces);
    StripTrailingFractionZeros(d);
    if (!StoreBcdMinimal(d, bcd))
        throw EBcdOverflowException("BCD overflow");
}

double BcdToDouble(const TBcd& bcd)
{
    Decimal d = CheckedDecimalOfBcd(bcd);
    if (IsZero(d))
        return 0.0;
    // Digits "1250" with 3 places become "1250e-3", parsed in one step and so rounded once.
    const std::string text = d.Digits + "e-" + std::to_string(d.Places);
    double magnitude = 0;
    std::from_chars(text.data(), text.data() + text.size(), magnitude);
    return d.Negative ? -magnitude : magnitude;
}

TBcd IntegerToBcd(int32_t value)
{
    Decimal d;
    d.Negative = value < 0;
    d.Digits = MagnitudeDigits(value);
    TBcd bcd;
    // At most ten digits and no places, so the result goes unchecked.
    StoreBcdMinimal(d, bcd);
    return bcd;
}

int BcdPrecision(const TBcd& bcd)
{
    Decimal d = CheckedDecimalOfBcd(bcd);
    StripLeadingZeros(d);
    // Zeros directly after the decimal point count: 0.05 has precision 2.
    return d.Digits.empty() ? 1 : static_cast<int>(d.Digits.size());
}

int BcdScale(const TBcd& bcd) { return bcd.SignSpecialPlaces & BcdPlacesMask; }

int BcdCompare(const TBcd& a, const TBcd& b)
{
    Decimal left = CheckedDecimalOfBcd(a);
    Decimal right = CheckedDecimalOfBcd(b);
    // With equal places the digits compare as integers: 1.5 against 1.45 becomes 150 against 145.
    const int places = std::max(left.Places, right.Places);
    left = RoundToPlaces(left, places);
    right = RoundToPlaces(right, places);
    // Whole digits as integers: strip every leading zero.
    auto significant = [](const std::string& digits) {
        const size_t first = digits.find_first_not_of('0');
        return first == std::string::npos ? std::string() : digits.substr(first);
    };
    const std::string l = significant(left.Digits);
    const std::string r = significant(right.Digits);
    // Zero has sign 0 whatever its sign bit or places, so -0 equals 0.00.
    const int leftSign = l.empty() ? 0 : (left.Negative ? -1 : 1);
    const int rightSign = r.empty() ? 0 : (right.Negative ? -1 : 1);
    if (leftSign != rightSign)
        return leftSign < rightSign ? -1 : 1;
    int magnitudeOrder = 0;
    if (l.size() != r.size())
        magnitudeOrder = l.size() < r.size() ? -1 : 1;
    else if (l != r)
        magnitudeOrder = l < r ? -1 : 1;
    // For negatives the larger magnitude is the smaller value: -3 against -2 gives -1.
    return leftSign < 0 ? -magnitudeOrder : magnitudeOrder;
}

/*
 * Does decimal arithmetic and formatting without going through binary fractions where it can: a
 * value travels as a 64-bit integer plus a count of decimal places, as a BCD, or as text, and the
 * conversions hand digits from one form to the next. Display formatting works on text alone: it
 * picks a section, parses it into parts, fits the fraction, then inserts literals and separators.
 * Overloads without settings pass the global FormatSettings() on to the ones that take them. The
 * random generator is one object shared by the threads behind a mutex. The timer class keeps one
 * event loop timer in step with its three properties, and the field readers switch a dataset's
 * state for the length of one read.
 */
#include "StdFuncs.h"

#include <fpu_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include "DataSet.h"
#include "EventLoop.h"
#include "Fields.h"
#include "QORConsts.h"
#include "SafeArray.h"
#include "Streams.h"

namespace {

// 10^-18 .. 10^18, indexed by exponent + 18. The non-negative powers are exact doubles.
constexpr double PowersOfTen[37] = {
    1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6,
    1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,  1e5,  1e6,  1e7,
    1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17, 1e18};
constexpr int MaxPowerOfTen = 18;

}  // namespace

// The negative powers are doubles widened to long double, so they carry double rounding error.
// Dividing by a positive power, which is exact, is therefore more accurate than multiplying by the
// matching negative one.
long double PowerOfTen(int Exponent)
{
    if (Exponent < -MaxPowerOfTen || Exponent > MaxPowerOfTen) throw ERangeError("Range check error");
    return PowersOfTen[Exponent + MaxPowerOfTen];
}

// ---------------------------------------------------------------------------------------------
// Components

std::string ComponentFullName(const TComponent* Component)
{
    std::string fullName;
    // Walks from the component outwards and puts each name in front, so the outermost owner ends
    // up first: Query1 owned by Form1 gives "Query1", then "Form1.Query1".
    for (const TComponent* link = Component; link; link = link->Owner()) {
        if (link->Name().empty())
            continue;
        fullName = fullName.empty() ? link->Name() : link->Name() + "." + fullName;
    }
    return fullName;
}

bool OwnerIsLoading(const TComponent* Component)
{
    for (const TComponent* link = Component; link; link = link->Owner())
        if (link->ComponentState().Contains(csLoading))
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Dates

bool IsDateMacro(const std::string& S)
{
    // The whole text must match in upper case; "now" or "NOW " with a blank is not a macro.
    static const char* const Macros[] = {"CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_DATE", "NULL",
                                         "NOW",          "TODAY",             "TOMORROW",     "YESTERDAY"};
    return std::any_of(std::begin(Macros), std::end(Macros), [&S](const char* macro) { return S == macro; });
}

TTimeStamp MakeTimeStamp(int Day, int TimeMs)
{
    TTimeStamp stamp;
    stamp.Date = Day;
    stamp.Time = TimeMs;
    return stamp;
}

TDateTime TimeStampToDateTimeEx(const TTimeStamp& TS)
{
    // Day 0 lies before the platform's calendar, which refuses it.
    if (TS.Date == 0)
        return TimeStampToDateTime(MakeTimeStamp(1, TS.Time)) - 1;
    return TimeStampToDateTime(TS);
}

TDateTime DaysToDateTime(int Day) { return TimeStampToDateTimeEx(MakeTimeStamp(Day, 0)); }

// ---------------------------------------------------------------------------------------------
// Extended values

long double RoundExtended(int Digits, long double X)
{
    // Besides passing infinities and NaN through, this keeps Digits within the table, so the
    // PowerOfTen call below cannot raise.
    if (!std::isfinite(X) || Digits > MaxPowerOfTen)
        return X;
    // Only the fraction is scaled, so a large integer part costs no precision in the
    // multiplication. It also means that ties are judged on the fraction alone: 3.5 with 0 digits
    // gives 3 + round(0.5) = 3, not 4. With 2 digits, -1.239 gives -1 + round(-23.9) / 100 =
    // -1.24.
    const long double whole = std::trunc(X);
    if (Digits < 0)
        return whole;
    const long double scale = PowerOfTen(Digits);
    // nearbyint rounds in the current mode: to nearest, halves to even.
    return whole + std::nearbyint((X - whole) * scale) / scale;
}

int IntDigitCount(long double X)
{
    const long double magnitude = std::fabs(X);
    // Bisection for the number of powers 10^0 .. 10^18 not above the magnitude.
    int low = 0;
    // The answer stays within low .. high, and middle is at most 18, so the table is not left. For
    // 250 the probes are 10^9, 10^4, 10^2 and 10^3; only 10^2 is not above it, which leaves low at
    // 3. NaN fails each comparison and gives 0, infinity passes each and gives 19.
    int high = MaxPowerOfTen + 1;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (magnitude >= PowerOfTen(middle))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// ---------------------------------------------------------------------------------------------
// BCD and scaled 64-bit integers

namespace {
// A Currency holds its value times 10^4, so a BCD read or written with 4 places has exactly the
// digits of that scaled integer.
constexpr int CurrencyPlaces = 4;
constexpr int ScaledBcdPrecision = 32;
}  // namespace

void Int64ToBcdScaled(int Scale, TBcd& Bcd, int64_t Value)
{
    if (Scale < 0)
        throw EBcdException("Invalid BCD value");
    // The places share one byte with the sign bit, so a larger Scale would spill into the other
    // bits.
    if (Scale > BcdPlacesMask)
        throw EBcdOverflowException("BCD overflow");
    // A currency's scaled integer is Value itself, so its digits are Value's; only the places
    // are then set to Scale.
    TBcd result;
    // Value 12345 with Scale 2 becomes the currency 1.2345, whose digits are 12345; setting the
    // places to 2 then makes it 123.45. The precision is raised to Scale when that is above 32, so
    // that there are never more places than digits. The local result keeps Bcd unchanged if
    // something raises before the end.
    CurrToBCD(Currency::FromScaled(Value), result, std::max(ScaledBcdPrecision, Scale), CurrencyPlaces);
    result.SignSpecialPlaces = static_cast<uint8_t>((Value < 0 ? BcdSignBit : 0) | Scale);
    Bcd = result;
}

bool RescaleInt64(int64_t& Value, int From, int To)
{
    if (From <= To) {
        // Each step stores the product in Value even when it overflows, so after a false result
        // Value no longer holds the input and must not be used.
        for (; From < To; ++From)
            if (__builtin_mul_overflow(Value, int64_t{10}, &Value))
                return false;
        return true;
    }
    // 10^18 is the largest power of ten a signed 64-bit integer holds; this exit keeps the loop
    // that builds the power from overflowing.
    if (From - To > 18) {
        Value = 0;
        return true;
    }
    int64_t power = 1;
    for (int i = 0; i < From - To; ++i)
        power *= 10;
    const int64_t quotient = Value / power;
    const int64_t remainder = Value % power;
    // The remainder is smaller than the power, at most 10^18, so neither its negation nor the
    // doubling below can overflow.
    const int64_t magnitude = remainder < 0 ? -remainder : remainder;
    Value = quotient;
    // Division truncates towards zero, so rounding moves away from zero by one. Dropping one
    // place, 125 leaves 12 remainder 5, a tie with an even quotient, and stays 12; 135 leaves 13
    // and becomes 14. The direction comes from the remainder because the quotient may be 0 and
    // have no sign: -7 gives 0 remainder -7, hence -1.
    if (magnitude * 2 > power || (magnitude * 2 == power && quotient % 2 != 0))
        Value += remainder > 0 ? 1 : -1;
    return true;
}

bool BcdToInt64Scaled(const TBcd& Bcd, int64_t& Value, int& Scale)
{
    // Scale is set even when the conversion then fails; Value is written only on success.
    Scale = Bcd.SignSpecialPlaces & BcdPlacesMask;
    if (Bcd.Precision == 0) {
        Value = 0;
        return true;
    }
    // Read with the currency's places, the digits become the currency's scaled integer; the
    // conversion checks the digits and the 64-bit range.
    TBcd digits = Bcd;
    // The reverse of Int64ToBcdScaled: 123.45 with 2 places is read as 1.2345, whose scaled
    // integer is 12345, while Scale keeps the 2. The sign bit must be carried over along with the
    // new places.
    digits.SignSpecialPlaces = static_cast<uint8_t>((Bcd.SignSpecialPlaces & BcdSignBit) | CurrencyPlaces);
    Currency scaled;
    if (!BCDToCurr(digits, scaled))
        return false;
    Value = scaled.Scaled;
    return true;
}

bool BcdToExtended(const TBcd& Bcd, long double& X)
{
    int64_t value = 0;
    int scale = 0;
    // PowerOfTen would raise for more than 18 places; the test turns that into a false result, and
    // X is left as it was.
    if (!BcdToInt64Scaled(Bcd, value, scale) || scale > MaxPowerOfTen)
        return false;
    // Dividing by the exact 10^scale keeps equal values with different places equal.
    X = static_cast<long double>(value) / PowerOfTen(scale);
    return true;
}

int CompareBcd(const TBcd& A, const TBcd& B)
{
    long double a = 0;
    long double b = 0;
    // Both values must convert, since a comparison needs them in the same form; one failure sends
    // the pair to the digit comparison.
    if (!BcdToExtended(A, a) || !BcdToExtended(B, b))
        return BcdCompare(A, B);  // beyond the extended range: compare the digits exactly
    return a > b ? 1 : (a < b ? -1 : 0);
}

std::string BcdToStrPoint(const TBcd& Bcd) { return BcdToStrPoint(Bcd, FormatSettings()); }

std::string BcdToStrPoint(const TBcd& Bcd, const TFormatSettings& Settings)
{
    std::string text = BcdToStr(Bcd, Settings);
    const size_t separator = text.find(Settings.DecimalSeparator);
    if (separator != std::string::npos)
        text[separator] = '.';
    return text;
}

std::string Int64ToText(int64_t Value) { return std::to_string(Value); }

std::string ScaledInt64ToStrSep(int Scale, char Separator, int64_t Value)
{
    // Zero leaves early, so no sign or fraction handling is needed for it at any scale.
    if (Value == 0)
        return "0";
    std::string digits = Int64ToText(Value);
    if (Scale <= 0)
        return digits;
    std::string sign;
    // The sign is taken off the text instead of negating the number, because the smallest 64-bit
    // integer has no positive counterpart.
    if (digits[0] == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    const size_t places = static_cast<size_t>(Scale);
    // Leading zeros guarantee at least one integer digit. With Scale 4, -50 becomes "00050", which
    // splits into "0" and "0050" and ends as "-0.005".
    if (digits.size() <= places)
        digits.insert(0, places - digits.size() + 1, '0');
    const std::string integer = digits.substr(0, digits.size() - places);
    std::string fraction = digits.substr(digits.size() - places);
    // For a fraction of zeros only, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
    // whole fraction is erased.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return fraction.empty() ? sign + integer : sign + integer + Separator + fraction;
}

std::string ScaledInt64ToStr(int Scale, int64_t Value) { return ScaledInt64ToStr(Scale, Value, FormatSettings()); }

std::string ScaledInt64ToStr(int Scale, int64_t Value, const TFormatSettings& Settings)
{
    return ScaledInt64ToStrSep(Scale, Settings.DecimalSeparator, Value);
}

// ---------------------------------------------------------------------------------------------
// Decimal text

namespace {

// Adds 1 to the digit before End, carrying through "9" digits and over the separator; a carry out
// of the first digit puts a "1" in front of it.
void IncrementDecimal(std::string& Text, size_t End, char Separator)
{
    // Position is the index just past the digit being looked at, and at the end the place where a
    // final carry is inserted. "9.99" turns into "0.00" from right to left and then becomes
    // "10.00"; "+9" stops at the sign and becomes "+10". An empty text becomes "1", which is how
    // ".5" rounds to no places.
    size_t position = End;
    while (position > 0) {
        char& digit = Text[position - 1];
        if (digit == Separator) {
            --position;
        } else if (digit == '9') {
            digit = '0';
            --position;
        } else if (digit >= '0' && digit <= '8') {
            ++digit;
            return;
        } else {
            break;  // a sign: the carry goes in front of the digits
        }
    }
    Text.insert(position, 1, '1');
}

}  // namespace

std::string RoundDecimalText(const std::string& S, int Digits)
{
    return RoundDecimalText(S, Digits, FormatSettings());
}

std::string RoundDecimalText(const std::string& S, int Digits, const TFormatSettings& Settings)
{
    const char separator = Settings.DecimalSeparator;
    const bool negative = !S.empty() && S[0] == '-';
    std::string text = negative ? S.substr(1) : S;
    const size_t point = text.find(separator);
    const size_t kept = static_cast<size_t>(std::max(Digits, 0));
    // Past this test at least one digit is dropped, so reading the first dropped character stays
    // inside the text.
    if (point == std::string::npos || text.size() - point - 1 <= kept)
        return S;
    // This one digit decides, as halves go away from zero: 2.4999 with 0 digits looks at the 4 and
    // gives 2. It must be read before the resize cuts it off.
    const char firstDropped = text[point + 1 + kept];
    // Up to the last kept digit; with no fraction digits kept, without the separator.
    text.resize(kept == 0 ? point : point + 1 + kept);
    if (firstDropped >= '5' && firstDropped <= '9')
        IncrementDecimal(text, text.size(), separator);
    // The minus sign returns even when the digits have rounded to zero: "-0.004" with 2 digits
    // gives "-0.00".
    return negative ? "-" + text : text;
}

bool IsZeroNumberText(const std::string& S) { return IsZeroNumberText(S, FormatSettings()); }

bool IsZeroNumberText(const std::string& S, const TFormatSettings& Settings)
{
    // A sign is not accepted, so "0.00" passes and "-0.00" does not.
    return !S.empty() && std::all_of(S.begin(), S.end(), [&Settings](char c) {
        return c == '0' || c == Settings.DecimalSeparator;
    });
}

namespace {

// IsNumberPlaceholder tests the same four characters; the two must change together.
constexpr const char* NumberPlaceholders = "#,.0";

bool IsNumberPlaceholder(char c) { return c == '#' || c == ',' || c == '.' || c == '0'; }

// The section of a "positive;negative;zero" format that fits Value.
std::string NumberFormatSection(const std::string& Format, const std::string& Value,
                                const TFormatSettings& Settings)
{
    std::vector<std::string> sections;
    size_t start = 0;
    for (;;) {
        const size_t end = Format.find(';', start);
        sections.push_back(Format.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Value must not be empty; FormatNumberText returns earlier in that case.
    const char first = Value[0];
    if (first == '+' || (first >= '1' && first <= '9'))
        return sections[0];
    // A leading zero does not mean zero: "0.00" takes the third section when there is one, while
    // "0.5" takes the first.
    if (first == '0')
        return sections.size() >= 3 && IsZeroNumberText(Value, Settings) ? sections[2] : sections[0];
    return sections.size() >= 2 ? sections[1] : std::string();
}

// What a one-section format says about the number's text.
struct TNumberFormatParts {
    std::string Prefix;
    std::string Suffix;
    std::string BeforePoint;  // literal between the last integer placeholder and "."
    std::string AfterPoint;   // literal between "." and the first fraction placeholder
    int MinFractionDigits = 0;
    int MaxFractionDigits = 0;
    bool Grouped = false;
    bool PointFirst = false;  // no integer placeholder before "."
};

// Format holds at least one placeholder.
TNumberFormatParts ParseNumberFormat(const std::string& Format)
{
    TNumberFormatParts parts;
    const size_t first = Format.find_first_of(NumberPlaceholders);
    const size_t last = Format.find_last_of(NumberPlaceholders);
    parts.Prefix = Format.substr(0, first);
    parts.Suffix = Format.substr(last + 1);
    parts.Grouped = Format.find(',') != std::string::npos;
    const size_t point = Format.find('.');
    if (point == std::string::npos)
        return parts;
    // Also guards the search from point - 1 below, which would wrap around for a "." at index 0.
    // When a placeholder comes before the point, that search is sure to find one.
    parts.PointFirst = point == first;
    parts.MaxFractionDigits = static_cast<int>(Format.size() - point - 1);
    // Placeholders up to the last "0" are mandatory digits, "#" among them: "0.0#" needs at least
    // 1 fraction digit, "0.#0" needs 2.
    const size_t lastZero = Format.find_last_of('0');
    if (lastZero != std::string::npos && lastZero > point)
        parts.MinFractionDigits = static_cast<int>(
            std::count_if(Format.begin() + point + 1, Format.begin() + lastZero + 1, IsNumberPlaceholder));
    if (!parts.PointFirst) {
        const size_t integerEnd = Format.find_last_of(NumberPlaceholders, point - 1);
        parts.BeforePoint = Format.substr(integerEnd + 1, point - integerEnd - 1);
    }
    const size_t fractionStart = Format.find_first_of(NumberPlaceholders, point + 1);
    if (fractionStart != std::string::npos)
        parts.AfterPoint = Format.substr(point + 1, fractionStart - point - 1);
    return parts;
}

// Pads or rounds the fraction of Text to the format's numbers of fraction digits.
std::string FitFractionDigits(std::string Text, const TNumberFormatParts& Parts, const TFormatSettings& Settings)
{
    constexpr int MaxPaddingZeros = 18;
    size_t point = Text.find(Settings.DecimalSeparator);
    if (point == std::string::npos) {
        // Without mandatory digits an integer stays without a separator, so "5" under "0.##"
        // remains "5".
        if (Parts.MinFractionDigits == 0)
            return Text;
        Text += Settings.DecimalSeparator;
        point = Text.size() - 1;
    }
    // A format without "." has both limits at 0, so this path rounds "1.5" to "2".
    const int fractionDigits = static_cast<int>(Text.size() - point - 1);
    if (fractionDigits < Parts.MinFractionDigits)
        Text.append(std::min(Parts.MinFractionDigits - fractionDigits, MaxPaddingZeros), '0');
    else if (fractionDigits > Parts.MaxFractionDigits)
        Text = RoundDecimalText(Text, Parts.MaxFractionDigits, Settings);
    return Text;
}

// Thousands separators between the groups of three digits before IntegerEnd.
void InsertThousandSeparators(std::string& Text, size_t IntegerEnd, char ThousandSeparator)
{
    // A sign is not counted as a digit, otherwise "-123" would become "-,123".
    const size_t digitsStart = !Text.empty() && (Text[0] == '+' || Text[0] == '-') ? 1 : 0;
    // Working from right to left keeps the positions still to be visited valid after each
    // insertion: "1234567" becomes "1234,567", then "1,234,567".
    for (size_t groupStart = IntegerEnd; groupStart > digitsStart + 3; groupStart -= 3)
        Text.insert(groupStart - 3, 1, ThousandSeparator);
}

// Trailing tabs, blanks and ";" do not belong to the format.
std::string TrimNumberFormat(const std::string& Format)
{
    const size_t end = Format.find_last_not_of("\t ;");
    return end == std::string::npos ? std::string() : Format.substr(0, end + 1);
}

}  // namespace

std::string FormatNumberText(const std::string& Format, const std::string& Value, bool Nested)
{
    return FormatNumberText(Format, Value, Nested, FormatSettings());
}

std::string FormatNumberText(const std::string& Format, const std::string& Value, bool Nested,
                             const TFormatSettings& Settings)
{
    if (Value.empty())
        return std::string();
    // Sections are split before trimming, and a section holds no ";", so the nested call does not
    // come back here. For "#,##0.00;(#,##0.00)" and "-1234.5" the second section is used: the
    // fraction is padded to "-1234.50", grouped to "-1,234.50", loses its minus and ends as
    // "(1,234.50)".
    if (!Nested && Format.find(';') != std::string::npos)
        return FormatNumberText(NumberFormatSection(Format, Value, Settings), Value, true, Settings);
    // An empty section shows the value as it is, sign included: "-5" under "#;" stays "-5". A
    // section of blanks only is trimmed to nothing and gives an empty text.
    if (Format.empty())
        return Value;
    const std::string format = TrimNumberFormat(Format);
    if (format.empty())
        return std::string();
    if (format.find_first_of(NumberPlaceholders) == std::string::npos)
        return format;
    const TNumberFormatParts parts = ParseNumberFormat(format);

    std::string text = FitFractionDigits(Value, parts, Settings);
    const size_t point = text.find(Settings.DecimalSeparator);
    const size_t integerEnd = point == std::string::npos ? text.size() : point;
    // Insertions run from right to left so that integerEnd stays valid: first the literal after
    // the point, then the one before it, then the group separators, which count back from the end
    // of the digits and not of the literal.
    if (point != std::string::npos)
        text.insert(point + 1, parts.AfterPoint);
    text.insert(integerEnd, parts.BeforePoint);
    if (parts.Grouped)
        InsertThousandSeparators(text, integerEnd, Settings.ThousandSeparator);
    if (parts.PointFirst) {
        // A format starting with "." shows no leading zero: "0.5" under ".00" gives ".50".
        const size_t digitsStart = !text.empty() && text[0] == '-' ? 1 : 0;
        if (text.size() > digitsStart && text[digitsStart] == '0')
            text.erase(digitsStart, 1);
    }
    if (!text.empty() && text.back() == Settings.DecimalSeparator)
        text.pop_back();
    // Must come after grouping and zero removal, which both allow for the sign. In a nested
    // section the format's own literals express it.
    if (Nested && !text.empty() && text[0] == '-')
        text.erase(0, 1);
    return parts.Prefix + text + parts.Suffix;
}

// ---------------------------------------------------------------------------------------------
// Streams, integers, bits, random numbers

namespace {

// Holds a safe array's data open while it is read.
class TSafeArrayData {
public:
    explicit TSafeArrayData(SAFEARRAY* Array) : FArray(Array)
    {
        // When this raises, the destructor does not run, so access that was never gained is not
        // given back.
        if (Failed(SafeArrayAccessData(FArray, &FData)))
            throw EVariantError("Invalid argument");
    }
    ~TSafeArrayData() { SafeArrayUnaccessData(FArray); }
    // A copy would end the same access twice.
    TSafeArrayData(const TSafeArrayData&) = delete;
    TSafeArrayData& operator=(const TSafeArrayData&) = delete;
    const void* Data() const { return FData; }

private:
    SAFEARRAY* FArray;
    void* FData = nullptr;
};

int64_t SafeArrayElementCount(const SAFEARRAY* Array)
{
    int64_t count = 1;
    for (unsigned dimension = 1; dimension <= SafeArrayGetDim(Array); ++dimension) {
        int32_t low = 0;
        int32_t high = -1;
        SafeArrayGetLBound(Array, dimension, &low);
        SafeArrayGetUBound(Array, dimension, &high);
        // The subtraction is done in 64 bits because the distance between two 32-bit bounds may
        // not fit in 32. Bounds 1..3 and 0..1 give 3 * 2 = 6 elements; the initial bounds 0 and -1
        // stand for an empty dimension.
        count *= int64_t{high} - low + 1;
    }
    return count;
}

}  // namespace

int64_t VariantToStream(const Variant& V, TStream* Stream)
{
    SAFEARRAY* array = V.Array();
    if (!Stream || !array)
        return 0;
    const int64_t count = SafeArrayElementCount(array);
    if (count < 1)
        return 0;
    VARTYPE elementType = varEmpty;
    SafeArrayGetVartype(array, &elementType);
    // Their elements are objects, not bytes that could be read back.
    if (elementType == varVariant || elementType == varOleStr)
        throw EVariantError("Invalid variant type");
    const int64_t size = count * SafeArrayGetElemsize(array);
    // Every check that can refuse the array, this one included, comes before SetSize, so a refused
    // array leaves the stream's content alone. The holder ends the access even if the stream
    // raises.
    TSafeArrayData data(array);
    Stream->SetSize(size);
    Stream->SetPosition(0);
    Stream->Write(data.Data(), size);
    return Stream->Position();
}

int MinInt(int A, int B) { return A < B ? A : B; }

int SignOf(int64_t N) { return N > 0 ? 1 : (N < 0 ? -1 : 0); }

namespace {

// The unit's generator, seeded from the system time when first used.
std::mt19937_64& RandomGenerator()
{
    static std::mt19937_64 generator(
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    return generator;
}

std::mutex& RandomLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

int RandomRange(int From, int To)
{
    if (To <= From)
        return From;
    // To itself is excluded. The span is computed in 64 bits because To - From can exceed the int
    // range, for example from -2000000000 to 2000000000.
    std::uniform_int_distribution<int64_t> offset(0, int64_t{To} - From - 1);
    // Each draw changes the generator's state, so threads must take turns.
    std::lock_guard<std::mutex> guard(RandomLock());
    return static_cast<int>(From + offset(RandomGenerator()));
}

std::string RandomDigits(int Len)
{
    std::string digits;
    // Each pass appends between 1 and 10 digits; the surplus of the last one is cut off below. A
    // Len of 0 or less skips the loop and gives an empty text.
    while (static_cast<int>(digits.size()) < Len)
        digits += std::to_string(RandomRange(0, 2147483647));
    return digits.substr(0, static_cast<size_t>(std::max(Len, 0)));
}

void SetExtendedFPUPrecision()
{
    fpu_control_t controlWord;
    _FPU_GETCW(controlWord);
    // Extended precision is the setting with both bits on, so setting them is enough and nothing
    // has to be cleared first. The control word belongs to the calling thread; other threads keep
    // theirs.
    controlWord |= _FPU_EXTENDED;  // both precision-control bits
    _FPU_SETCW(controlWord);
}

namespace {

constexpr uint8_t BitMasks[8] = {1, 2, 4, 8, 16, 32, 64, 128};

uint8_t BitMask(int Bit)
{
    // Keeps the index inside the eight-entry table.
    if (Bit < 0 || Bit > 7)
        throw ERangeError("Range check error");
    return BitMasks[Bit];
}

}  // namespace

bool IsBitSet(uint8_t B, int Bit) { return (B & BitMask(Bit)) != 0; }

uint8_t ChangeBit(uint8_t B, int Bit, bool State)
{
    const uint8_t mask = BitMask(Bit);
    return State ? static_cast<uint8_t>(B | mask) : static_cast<uint8_t>(B & ~mask);
}

// ---------------------------------------------------------------------------------------------
// TQORTimer

namespace {
constexpr uintptr_t TimerId = 1;
}  // namespace

// Sharing ownership of the loop keeps it alive until the destructor has removed the timer from it.
TQORTimer::TQORTimer(TComponent* AOwner) : TComponent(AOwner), FLoop(TEventLoop::CurrentShared()) {}

TQORTimer::~TQORTimer()
{
    FEnabled = false;
    // The loop's callback holds a plain pointer to this object, so it must be gone before the
    // object is.
    KillLoopTimer();
}

void TQORTimer::SetEnabled(bool Value)
{
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    UpdateTimer();
}

void TQORTimer::SetInterval(uint32_t Value)
{
    if (Value == FInterval)
        return;
    FInterval = Value;
    UpdateTimer();
}

void TQORTimer::SetOnTimer(const TNotifyEvent& Value)
{
    // There is no test for an equal handler here, so assigning the same one again restarts the
    // interval. As the timer starts out enabled with an interval of 1000, assigning a handler is
    // enough to arm it.
    FOnTimer = Value;
    UpdateTimer();
}

void TQORTimer::Timer()
{
    if (!FOnTimer.Assigned())
        return;
    // A copy: the handler may assign another handler or free the timer.
    const TNotifyEvent handler = FOnTimer;
    handler(this);
}

void TQORTimer::KillLoopTimer() { FLoop->KillTimer(this, TimerId); }

void TQORTimer::UpdateTimer()
{
    // The old timer goes first in every case, so turning a property off leaves none behind and a
    // change of interval starts counting anew. If arming then fails, no loop timer is left.
    KillLoopTimer();
    if (FInterval == 0 || !FEnabled || !FOnTimer.Assigned())
        return;
    // The callback goes through the virtual Timer, so a descendant's override is the one that
    // runs.
    if (!FLoop->SetTimer(this, TimerId, FInterval, [this] { Timer(); }))
        throw EOutOfResources(SNotEnoughTimers);
}

// ---------------------------------------------------------------------------------------------
// Field values

namespace {

// Reaches the dataset's temporary states, which the platform keeps to datasets themselves.
struct TDataSetStateAccess : TDataSet {
    using TDataSet::RestoreState;
    using TDataSet::SetTempState;
};

}  // namespace

bool ReadFieldValue(TField* Field, bool Old, void* Buffer)
{
    TDataSet* dataSet = Field->DataSet();
    if (!Old || !dataSet || dataSet->State() == dsOldValue)
        return Field->GetData(Buffer);
    // A pointer to a member named through the using-declaration has the type of a TDataSet member,
    // so it can be applied to any dataset without a cast; no object of the access struct is ever
    // created.
    const TDataSetState saved = (dataSet->*(&TDataSetStateAccess::SetTempState))(dsOldValue, nullptr);
    // The saved state must return on both ways out, or the dataset would go on answering with old
    // values after a failed read.
    try {
        const bool result = Field->GetData(Buffer);
        (dataSet->*(&TDataSetStateAccess::RestoreState))(saved);
        return result;
    } catch (...) {
        (dataSet->*(&TDataSetStateAccess::RestoreState))(saved);
        throw;
    }
}

void BcdFieldValueToVariant(TField* Field, bool Old, bool PointSeparator, Variant& V)
{
    TBcd bcd;
    // The buffer is a TBcd, so the field must deliver its native value in that format.
    if (!ReadFieldValue(Field, Old, &bcd))
        return;
    V = PointSeparator ? BcdToStrPoint(bcd) : BcdToStr(bcd);
}

void BcdFieldValueAsVariant(TField* Field, bool Old, Variant& V)
{
    BcdFieldValueToVariant(Field, Old, false, V);
}

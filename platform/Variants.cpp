/*
 * Implements fixed-point money arithmetic, the conversions between Variant kinds, and Variant
 * arrays built on SAFEARRAY. Currency is a 64-bit count of 1/10000 units; its operators compute in
 * 128 bits and narrow through one range check. A Variant pairs a type tag with a stored value, and
 * VariantConverter picks the conversion by that tag, so tag and stored alternative must agree. The
 * As... methods and VarAsType both end in that converter, and array elements pass through
 * VarAsType on the way in. Calls without a TFormatSettings argument use the one FormatSettings()
 * returns.
 */
#include "Variants.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "CodePage.h"
#include "FmtBcd.h"

// ---------------------------------------------------------------------------------------------
// Currency

namespace {

// A power of two is exact in floating point, so range tests compare against it: the top is
// excluded with >=, while -2^63 itself still fits int64_t.
constexpr long double TwoTo63 = 9223372036854775808.0L;

// value x 10000 to the nearest integer (halves to even, the processor's rounding); false when it
// leaves the 64-bit range or is no number.
bool TryScaleToCurrency(long double value, int64_t& scaled)
{
    // Infinities and NaN must be caught before the cast, which is undefined for values outside
    // int64_t. On false, scaled is left as it was.
    if (!std::isfinite(value))
        return false;
    // 0.03125 gives 312.5 and becomes 312, while 0.09375 gives 937.5 and becomes 938. nearbyintl
    // follows the current rounding mode, so this relies on the default mode being set.
    const long double rounded = std::nearbyintl(value * Currency::Scale);
    if (rounded < -TwoTo63 || rounded >= TwoTo63)
        return false;
    scaled = static_cast<int64_t>(rounded);
    return true;
}

// numerator / denominator rounded to the nearest integer, halves to the even neighbour.
__int128 DivideRoundHalfEven(__int128 numerator, __int128 denominator)
{
    // Integer division cuts toward zero, and the remainder then decides whether to move one step
    // away from zero. For -35000 / 10000 the quotient is -3 and the remainder -5000: an exact half
    // with an odd quotient, so the result is -4. -25000 / 10000 stays at -2. The denominator must
    // not be zero.
    __int128 quotient = numerator / denominator;
    const __int128 remainder = numerator % denominator;
    const __int128 twiceRemainder = 2 * (remainder < 0 ? -remainder : remainder);
    const __int128 absDenominator = denominator < 0 ? -denominator : denominator;
    // Taken from the operands because the quotient may be 0 and so carry no sign: -6000 / 10000
    // has quotient 0 and must become -1.
    const bool negative = (numerator < 0) != (denominator < 0);
    if (twiceRemainder > absDenominator || (twiceRemainder == absDenominator && quotient % 2 != 0))
        quotient += negative ? -1 : 1;
    return quotient;
}

[[noreturn]] void RaiseCurrencyOverflow() { throw EOverflow("Floating point overflow"); }

// The way back from 128 bits to a Currency for the arithmetic operators and FromInt64. The largest
// amount is 922337203685477.5807; a result beyond the range raises EOverflow instead of wrapping.
Currency CheckedCurrency(__int128 scaled)
{
    if (scaled < std::numeric_limits<int64_t>::min() || scaled > std::numeric_limits<int64_t>::max())
        RaiseCurrencyOverflow();
    return Currency::FromScaled(static_cast<int64_t>(scaled));
}

}  // namespace

Currency Currency::FromInt64(int64_t value) { return CheckedCurrency(__int128{value} * Scale); }

Currency Currency::FromDouble(double value)
{
    int64_t scaled = 0;
    if (!TryScaleToCurrency(value, scaled))
        RaiseCurrencyOverflow();
    return FromScaled(scaled);
}

double Currency::ToDouble() const
{
    // Both operands exact: one correctly rounded division. Beyond 2^53 through extended precision.
    constexpr int64_t exactLimit = int64_t{1} << 53;
    // Up to this limit the scaled value converts to double without loss, so the division is the
    // one place where rounding happens.
    if (Scaled > -exactLimit && Scaled < exactLimit)
        return static_cast<double>(Scaled) / Scale;
    return static_cast<double>(static_cast<long double>(Scaled) / Scale);
}

// 2.5 is stored as 25000 and gives 2; 3.5 gives 4. The quotient is far smaller than the stored
// value, so the narrowing cast loses nothing.
int64_t Currency::Round() const { return static_cast<int64_t>(DivideRoundHalfEven(Scaled, Scale)); }

// Widened first because the smallest stored value, -2^63, has no positive counterpart in 64 bits;
// negating it raises EOverflow.
Currency Currency::operator-() const { return CheckedCurrency(-__int128{Scaled}); }

Currency operator+(Currency a, Currency b) { return CheckedCurrency(__int128{a.Scaled} + b.Scaled); }

Currency operator-(Currency a, Currency b) { return CheckedCurrency(__int128{a.Scaled} - b.Scaled); }

Currency operator*(Currency a, Currency b)
{
    // Both factors carry the scale, so the product carries it twice and one division takes it out
    // again. 1.5 * 2.25 is 15000 * 22500 = 337500000, which gives 33750, or 3.375. The 128-bit
    // product cannot overflow.
    return CheckedCurrency(DivideRoundHalfEven(__int128{a.Scaled} * b.Scaled, Currency::Scale));
}

Currency operator/(Currency a, Currency b)
{
    if (b.Scaled == 0)
        throw EZeroDivide("Floating point division by zero");
    // The scales of the operands would cancel out, so the dividend is scaled once more before
    // dividing. 10 / 3 is 100000 * 10000 / 30000, rounded to 33333, or 3.3333.
    return CheckedCurrency(DivideRoundHalfEven(__int128{a.Scaled} * Currency::Scale, b.Scaled));
}

std::string CurrToStr(Currency value) { return CurrToStr(value, FormatSettings()); }

std::string CurrToStr(Currency value, const TFormatSettings& settings)
{
    // Going through decimal digits instead of a double keeps the four decimals exact even for
    // large amounts.
    TBcd bcd;
    CurrToBCD(value, bcd);  // 19 digits always fit the 28 integer digits of the default layout
    return BcdToStr(bcd, settings);
}

bool TryStrToCurr(const std::string& text, Currency& value) { return TryStrToCurr(text, value, FormatSettings()); }

bool TryStrToCurr(const std::string& text, Currency& value, const TFormatSettings& settings)
{
    TBcd bcd;
    // Decimal parsing comes first because it keeps digits that a double would lose. Once the text
    // has parsed this way, the answer of BCDToCurr is final: an amount that it refuses is not
    // tried again as a float.
    if (TryStrToBcd(text, bcd, settings))
        return BCDToCurr(bcd, value);
    double number = 0;
    int64_t scaled = 0;
    // Texts that the decimal parser refuses get a second chance as a float. value is assigned
    // after both steps have succeeded, so a failure here leaves it alone.
    if (!TryStrToFloat(text, number, settings) || !TryScaleToCurrency(number, scaled))
        return false;
    value = Currency::FromScaled(scaled);
    return true;
}

Currency StrToCurr(const std::string& text) { return StrToCurr(text, FormatSettings()); }

Currency StrToCurr(const std::string& text, const TFormatSettings& settings)
{
    Currency value;
    if (!TryStrToCurr(text, value, settings))
        throw EConvertError("'" + text + "' is not a valid floating point value");
    return value;
}

// ---------------------------------------------------------------------------------------------
// Variant

std::string VarTypeAsText(TVarType type)
{
    std::string name;
    // The flags are masked off to find the base name and put back as prefixes below. Array is
    // added before ByRef, so a reference to an integer array reads "ByRef Array Integer". An
    // unlisted kind is shown as $ and four hex digits.
    switch (type & varTypeMask) {
    case varEmpty: name = "Empty"; break;
    case varNull: name = "Null"; break;
    case varSmallint: name = "Smallint"; break;
    case varInteger: name = "Integer"; break;
    case varSingle: name = "Single"; break;
    case varDouble: name = "Double"; break;
    case varCurrency: name = "Currency"; break;
    case varDate: name = "Date"; break;
    case varOleStr: name = "OleStr"; break;
    case varDispatch: name = "Dispatch"; break;
    case varError: name = "Error"; break;
    case varBoolean: name = "Boolean"; break;
    case varVariant: name = "Variant"; break;
    case varUnknown: name = "Unknown"; break;
    case varShortInt: name = "ShortInt"; break;
    case varByte: name = "Byte"; break;
    case varWord: name = "Word"; break;
    case varLongWord: name = "LongWord"; break;
    case varInt64: name = "Int64"; break;
    case varUInt64: name = "UInt64"; break;
    case varString: name = "String"; break;
    default: name = "$" + IntToHex(static_cast<int>(type & varTypeMask), 4); break;
    }
    if (type & varArray)
        name = "Array " + name;
    if (type & varByRef)
        name = "ByRef " + name;
    return name;
}

namespace {

[[noreturn]] void RaiseCannotConvert(TVarType from, TVarType to)
{
    throw EVariantError("Could not convert variant of type (" + VarTypeAsText(from) + ") into type (" +
                        VarTypeAsText(to) + ")");
}

[[noreturn]] void RaiseRangeCheck(TVarType from, TVarType to)
{
    throw EVariantError("Range check error while converting variant of type (" + VarTypeAsText(from) +
                        ") into type (" + VarTypeAsText(to) + ")");
}

[[noreturn]] void RaiseOverflow(TVarType from, TVarType to)
{
    throw EVariantError("Overflow while converting variant of type (" + VarTypeAsText(from) +
                        ") into type (" + VarTypeAsText(to) + ")");
}

[[noreturn]] void RaiseBadIndex() { throw EVariantError("Variant or safe array index out of bounds"); }

// Tells which kinds keep their value as int64_t in the storage. Byte, Word and LongWord belong
// here although they are unsigned, since their ranges fit. varUInt64 does not: it is stored as
// uint64_t, and reading it as int64_t would throw. The full tag is compared, so a type with an
// array or reference flag answers false.
bool IsSignedIntegerKind(TVarType type)
{
    switch (type) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        return true;
    default:
        return false;
    }
}

// "True" / "False" in any letter case.
bool TryBooleanText(const std::string& text, bool& value)
{
    // On a false result value is left untouched, so callers can go on to another reading of the
    // text.
    if (AnsiSameText(text, "True"))
        value = true;
    else if (AnsiSameText(text, "False"))
        value = false;
    else
        return false;
    return true;
}

// Both limits are inclusive. The two types serve the error message and do not affect the test.
int64_t CheckedRange(int64_t value, int64_t low, int64_t high, TVarType from, TVarType to)
{
    if (value < low || value > high)
        RaiseRangeCheck(from, to);
    return value;
}

// Nearest integer, halves to even.
int64_t RoundedInt64(long double value, TVarType from, TVarType to)
{
    // NaN and infinities are reported as range errors here, as are finite values that do not fit.
    // 2.5 gives 2 and 3.5 gives 4.
    if (!std::isfinite(value))
        RaiseRangeCheck(from, to);
    const long double rounded = std::nearbyintl(value);
    if (rounded < -TwoTo63 || rounded >= TwoTo63)
        RaiseRangeCheck(from, to);
    return static_cast<int64_t>(rounded);
}

}  // namespace

// The conversions between kinds, with access to the stored value.
class VariantConverter {
public:
    // Integer kinds, single, double, currency, date, Boolean, text and empty: the kinds that
    // convert. Everything else (null, arrays, references, interfaces, error codes) refuses.
    static void RequireConvertible(const Variant& v, TVarType to)
    {
        // The whole tag is compared, flags included, so an array of integers does not pass as an
        // integer. The converters below rely on this check: their default branches read an
        // int64_t, which holds for the kinds left over once the listed cases are gone.
        switch (v.FType) {
        case varEmpty:
        case varBoolean:
        case varSingle:
        case varDouble:
        case varCurrency:
        case varDate:
        case varString:
        case varOleStr:
        case varUInt64:
            return;
        default:
            if (!IsSignedIntegerKind(v.FType))
                RaiseCannotConvert(v.FType, to);
        }
    }

    // The 8-bit text of a text Variant.
    static std::string Text(const Variant& v)
    {
        // Call it for varString or varOleStr; with another kind std::get throws
        // std::bad_variant_access instead of an EVariantError.
        return v.FType == varOleStr ? WideToAnsi(std::get<std::u16string>(v.FValue))
                                    : std::get<std::string>(v.FValue);
    }

    // The common route to the integer kinds; callers with a narrower target check its range
    // afterwards. to is passed along for error messages and does not change the result.
    static int64_t ToInt64(const Variant& v, TVarType to, const TFormatSettings& settings)
    {
        RequireConvertible(v, to);
        switch (v.FType) {
        case varEmpty: return 0;
        // True is -1, the Variant convention with every bit set. The float, currency and text
        // conversions use the same value.
        case varBoolean: return std::get<bool>(v.FValue) ? -1 : 0;
        case varUInt64: {
            const uint64_t value = std::get<uint64_t>(v.FValue);
            // Values from 2^63 upward would turn negative in the cast.
            if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                RaiseRangeCheck(v.FType, to);
            return static_cast<int64_t>(value);
        }
        case varSingle: return RoundedInt64(std::get<float>(v.FValue), v.FType, to);
        case varDouble:
        case varDate: return RoundedInt64(std::get<double>(v.FValue), v.FType, to);
        case varCurrency: return std::get<Currency>(v.FValue).Round();
        case varString:
        case varOleStr: return TextToInt64(v, to, settings);
        default: return std::get<int64_t>(v.FValue);
        }
    }

    static uint64_t ToUInt64(const Variant& v, TVarType to, const TFormatSettings& settings)
    {
        // Answered directly because the detour through int64_t would refuse the upper half of the
        // range. Other kinds take that detour, so they are limited to 2^63 - 1, and a negative
        // value is refused; this includes True, which reads as -1.
        if (v.FType == varUInt64)
            return std::get<uint64_t>(v.FValue);
        const int64_t value = ToInt64(v, to, settings);
        if (value < 0)
            RaiseRangeCheck(v.FType, to);
        return static_cast<uint64_t>(value);
    }

    static long double ToFloat(const Variant& v, TVarType to, const TFormatSettings& settings)
    {
        RequireConvertible(v, to);
        switch (v.FType) {
        case varEmpty: return 0;
        case varBoolean: return std::get<bool>(v.FValue) ? -1 : 0;
        case varUInt64: return static_cast<long double>(std::get<uint64_t>(v.FValue));
        case varSingle: return std::get<float>(v.FValue);
        case varDouble:
        case varDate: return std::get<double>(v.FValue);
        // The stored count is divided back into units here: 12345 becomes 1.2345.
        case varCurrency: return static_cast<long double>(std::get<Currency>(v.FValue).Scaled) / Currency::Scale;
        case varString:
        case varOleStr: return TextToFloat(v, to, settings);
        default: return static_cast<long double>(std::get<int64_t>(v.FValue));
        }
    }

    static Currency ToCurrency(const Variant& v, TVarType to, const TFormatSettings& settings)
    {
        RequireConvertible(v, to);
        if (v.FType == varCurrency)
            return std::get<Currency>(v.FValue);
        if (v.FType == varString || v.FType == varOleStr) {
            // Text is read as a Currency directly and not through ToFloat, which would limit it to
            // the digits of a double. "True" and "False" are tried last and give -1 and 0.
            const std::string text = Text(v);
            Currency value;
            bool flag = false;
            if (TryStrToCurr(text, value, settings))
                return value;
            if (TryBooleanText(text, flag))
                return Currency::FromInt64(flag ? -1 : 0);
            RaiseCannotConvert(v.FType, to);
        }
        if (IsSignedIntegerKind(v.FType) || v.FType == varUInt64) {
            // 128 bits hold the signed and the unsigned 64-bit range alike, so one comparison
            // serves both.
            const __int128 integer = v.FType == varUInt64 ? __int128{std::get<uint64_t>(v.FValue)}
                                                          : __int128{std::get<int64_t>(v.FValue)};
            // The limit is divided instead of the value multiplied, so the test itself cannot
            // overflow. 922337203685477 still passes; 922337203685478 is an overflow.
            if (integer > std::numeric_limits<int64_t>::max() / Currency::Scale ||
                integer < std::numeric_limits<int64_t>::min() / Currency::Scale)
                RaiseOverflow(v.FType, to);
            return Currency::FromScaled(static_cast<int64_t>(integer) * Currency::Scale);
        }
        int64_t scaled = 0;
        // Empty, Boolean, single, double and date values arrive here. A NaN or an infinity also
        // ends as an overflow error.
        if (!TryScaleToCurrency(ToFloat(v, to, settings), scaled))
            RaiseOverflow(v.FType, to);
        return Currency::FromScaled(scaled);
    }

    static double ToDouble(const Variant& v, TVarType to, const TFormatSettings& settings)
    {
        if (v.FType == varDate || v.FType == varDouble)
            return std::get<double>(v.FValue);
        if (v.FType == varCurrency)
            return std::get<Currency>(v.FValue).ToDouble();
        if (v.FType == varInt64)
            return static_cast<double>(std::get<int64_t>(v.FValue));
        if (v.FType == varUInt64)
            return static_cast<double>(std::get<uint64_t>(v.FValue));
        return static_cast<double>(ToFloat(v, to, settings));
    }

    static float ToSingle(const Variant& v, TVarType to, const TFormatSettings& settings)
    {
        if (v.FType == varSingle)
            return std::get<float>(v.FValue);
        const double value = ToDouble(v, to, settings);
        // A finite value too large for a float is an error, while an infinity or NaN that was
        // already there passes through unchanged.
        if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
            RaiseOverflow(v.FType, to);
        return static_cast<float>(value);
    }

    static TDateTime ToDate(const Variant& v, const TFormatSettings& settings)
    {
        if (v.FType == varString || v.FType == varOleStr) {
            TDateTime value = 0;
            if (TryStrToDateTime(Text(v), value, settings))
                return value;
        }
        return ToDouble(v, varDate, settings);
    }

    static bool ToBoolean(const Variant& v, const TFormatSettings& settings)
    {
        RequireConvertible(v, varBoolean);
        // Compared with zero without rounding, so 0.4 is True here although ToInt64 turns it into
        // 0. For the same reason a currency is tested on its stored count: 0.0001 is True.
        switch (v.FType) {
        case varEmpty: return false;
        case varBoolean: return std::get<bool>(v.FValue);
        case varUInt64: return std::get<uint64_t>(v.FValue) != 0;
        case varSingle: return std::get<float>(v.FValue) != 0;
        case varDouble:
        case varDate: return std::get<double>(v.FValue) != 0;
        case varCurrency: return std::get<Currency>(v.FValue).Scaled != 0;
        case varString:
        case varOleStr: {
            const std::string text = Text(v);
            bool value = false;
            double number = 0;
            // The words come first, then a number; text that is neither is refused and not taken
            // as False.
            if (TryBooleanText(text, value))
                return value;
            if (TryStrToFloat(text, number, settings))
                return number != 0;
            RaiseCannotConvert(v.FType, varBoolean);
        }
        default: return std::get<int64_t>(v.FValue) != 0;
        }
    }

    static std::string ToString(const Variant& v, TVarType to, const TFormatSettings& settings)
    {
        RequireConvertible(v, to);
        switch (v.FType) {
        case varEmpty: return "";
        case varBoolean: return std::get<bool>(v.FValue) ? "True" : "False";
        case varUInt64: return std::to_string(std::get<uint64_t>(v.FValue));
        // Seven significant digits are about what a float can hold; more would show the noise of
        // its binary form.
        case varSingle: return FloatToStrF(std::get<float>(v.FValue), ffGeneral, 7, 0, settings);
        case varDouble: return FloatToStr(std::get<double>(v.FValue), settings);
        case varDate: return DateTimeToStr(std::get<double>(v.FValue), settings);
        case varCurrency: return CurrToStr(std::get<Currency>(v.FValue), settings);
        case varString:
        case varOleStr: return Text(v);
        default: return IntToStr(std::get<int64_t>(v.FValue));
        }
    }

    static std::u16string ToWide(const Variant& v, const TFormatSettings& settings)
    {
        // Stored wide text is returned as it is. Passing it through ToString would convert it to
        // the 8-bit code page and back, which can lose characters.
        if (v.FType == varOleStr)
            return std::get<std::u16string>(v.FValue);
        return AnsiToWide(ToString(v, varOleStr, settings));
    }

    static void* Pointer(const Variant& v)
    {
        // Interfaces and references share this storage. A null result therefore means either that
        // the stored pointer is null or that the Variant holds no pointer; check the type to tell
        // them apart.
        void* const* pointer = std::get_if<void*>(&v.FValue);
        return pointer ? *pointer : nullptr;
    }

    static int32_t ErrorCode(const Variant& v)
    {
        // Another kind answers 0 instead of raising, which looks the same as a stored code of 0.
        const int32_t* code = std::get_if<int32_t>(&v.FValue);
        return code ? *code : 0;
    }

    static SAFEARRAY* Array(const Variant& v)
    {
        // Null tells callers that this is no array. The pointer still belongs to the holder and
        // must not be destroyed by the caller.
        const Variant::ArrayHolder* holder = std::get_if<Variant::ArrayHolder>(&v.FValue);
        return holder ? holder->Get() : nullptr;
    }

    static Variant Make(TVarType type, Variant::Storage value) { return Variant(type, std::move(value)); }
    static Variant MakeArray(TVarType type, SAFEARRAY* psa, bool owned)
    {
        return Variant(type, Variant::ArrayHolder(psa, owned));
    }

private:
    // An integer text, else a float text rounded, else "True"/"False".
    static int64_t TextToInt64(const Variant& v, TVarType to, const TFormatSettings& settings)
    {
        const std::string text = Text(v);
        int64_t value = 0;
        double number = 0;
        bool flag = false;
        // Integers are tried first to keep their digits: 9007199254740993 would become
        // 9007199254740992 as a double. Text that is a float goes on to rounding, so 2.5 gives 2.
        if (TryStrToInt64(text, value))
            return value;
        if (TryStrToFloat(text, number, settings))
            return RoundedInt64(number, v.FType, to);
        if (TryBooleanText(text, flag))
            return flag ? -1 : 0;
        RaiseCannotConvert(v.FType, to);
    }

    static long double TextToFloat(const Variant& v, TVarType to, const TFormatSettings& settings)
    {
        const std::string text = Text(v);
        double number = 0;
        bool flag = false;
        if (TryStrToFloat(text, number, settings))
            return number;
        if (TryBooleanText(text, flag))
            return flag ? -1 : 0;
        RaiseCannotConvert(v.FType, to);
    }
};

// An owning holder makes its own copy of the array, so that each copy destroys a different one. A
// holder that does not own shares the pointer, so copies of a reference still see the same
// elements. If copying fails the constructor throws; its destructor then does not run, and the
// source array stays whole.
Variant::ArrayHolder::ArrayHolder(const ArrayHolder& other) : FArray(other.FArray), FOwned(other.FOwned)
{
    if (FOwned && FArray) {
        SAFEARRAY* copy = nullptr;
        if (Failed(SafeArrayCopy(other.FArray, &copy)))
            throw EVariantError("Error creating variant or safe array");
        FArray = copy;
    }
}

Variant::ArrayHolder::ArrayHolder(ArrayHolder&& other) noexcept : FArray(other.FArray), FOwned(other.FOwned)
{
    // Leaves nothing for the source to destroy; otherwise both holders would release the same
    // array.
    other.FArray = nullptr;
}

Variant::ArrayHolder& Variant::ArrayHolder::operator=(ArrayHolder other) noexcept
{
    // The parameter is already a finished copy or a moved value, so a failing copy throws before
    // this object changes. After the swap the old array leaves with the parameter and is destroyed
    // with it if it was owned. Assigning a holder to itself works too.
    std::swap(FArray, other.FArray);
    std::swap(FOwned, other.FOwned);
    return *this;
}

Variant::ArrayHolder::~ArrayHolder()
{
    if (FOwned)
        SafeArrayDestroy(FArray);
}

// A date is stored as a plain double; the tag alone separates it from varDouble and selects the
// date handling in text conversion.
Variant Variant::FromDate(TDateTime value) { return Variant(varDate, Storage(std::in_place_type<double>, value)); }

// Null carries no value of its own: the storage is default-made and the tag says that it is Null.
Variant Variant::NullValue() { return Variant(varNull, Storage()); }

Variant Variant::FromError(int32_t code) { return Variant(varError, Storage(std::in_place_type<int32_t>, code)); }

Variant Variant::FromInterface(TVarType type, void* pointer)
{
    // Limited to the two interface kinds because their pointer is read back by tag. No reference
    // is counted here, so the caller has to keep the interface alive.
    if (type != varDispatch && type != varUnknown)
        throw EVariantError("Invalid argument");
    return Variant(type, Storage(std::in_place_type<void*>, pointer));
}

Variant Variant::FromReference(TVarType type, void* target)
{
    // Other flags in type are dropped and the reference flag is set. The target is kept as a bare
    // pointer and has to outlive the Variant.
    return Variant(static_cast<TVarType>((type & varTypeMask) | varByRef), Storage(std::in_place_type<void*>, target));
}

Variant Variant::FromSafeArray(SAFEARRAY* psa)
{
    VARTYPE elementType = varEmpty;
    // The element kind is read from the array itself, so the tag cannot disagree with the data. On
    // success the Variant takes over the array and destroys it later; when this check fails, the
    // array still belongs to the caller.
    if (Failed(SafeArrayGetVartype(psa, &elementType)))
        throw EVariantError("Invalid argument");
    return Variant(static_cast<TVarType>(varArray | elementType), ArrayHolder(psa, true));
}

bool Variant::AsBoolean() const { return AsBoolean(FormatSettings()); }
bool Variant::AsBoolean(const TFormatSettings& settings) const
{
    return VariantConverter::ToBoolean(*this, settings);
}

int32_t Variant::AsInteger() const { return AsInteger(FormatSettings()); }
int32_t Variant::AsInteger(const TFormatSettings& settings) const
{
    // The conversion works in 64 bits, so the 32-bit range is checked separately. 2147483648
    // raises a range error and does not wrap to a negative number.
    return static_cast<int32_t>(CheckedRange(VariantConverter::ToInt64(*this, varInteger, settings),
                                             std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max(), FType, varInteger));
}

int64_t Variant::AsInt64() const { return AsInt64(FormatSettings()); }
int64_t Variant::AsInt64(const TFormatSettings& settings) const
{
    return VariantConverter::ToInt64(*this, varInt64, settings);
}

uint64_t Variant::AsUInt64() const { return AsUInt64(FormatSettings()); }
uint64_t Variant::AsUInt64(const TFormatSettings& settings) const
{
    return VariantConverter::ToUInt64(*this, varUInt64, settings);
}

float Variant::AsSingle() const { return AsSingle(FormatSettings()); }
float Variant::AsSingle(const TFormatSettings& settings) const
{
    return VariantConverter::ToSingle(*this, varSingle, settings);
}

double Variant::AsDouble() const { return AsDouble(FormatSettings()); }
double Variant::AsDouble(const TFormatSettings& settings) const
{
    return VariantConverter::ToDouble(*this, varDouble, settings);
}

Currency Variant::AsCurrency() const { return AsCurrency(FormatSettings()); }
Currency Variant::AsCurrency(const TFormatSettings& settings) const
{
    return VariantConverter::ToCurrency(*this, varCurrency, settings);
}

TDateTime Variant::AsDateTime() const { return AsDateTime(FormatSettings()); }
TDateTime Variant::AsDateTime(const TFormatSettings& settings) const
{
    return VariantConverter::ToDate(*this, settings);
}

std::string Variant::AsString() const { return AsString(FormatSettings()); }
std::string Variant::AsString(const TFormatSettings& settings) const
{
    return VariantConverter::ToString(*this, varString, settings);
}

std::u16string Variant::AsWideString() const { return AsWideString(FormatSettings()); }
std::u16string Variant::AsWideString(const TFormatSettings& settings) const
{
    return VariantConverter::ToWide(*this, settings);
}

void* Variant::AsPointer() const { return VariantConverter::Pointer(*this); }

int32_t Variant::AsErrorCode() const { return VariantConverter::ErrorCode(*this); }

SAFEARRAY* Variant::Array() const { return VariantConverter::Array(*this); }

bool VarTypeIsInteger(TVarType Type) { return IsSignedIntegerKind(Type) || Type == varUInt64; }

// An interface Variant with a null pointer counts as clear, although its type is not empty.
bool VarIsClear(const Variant& v)
{
    return v.IsEmpty() || ((v.Type() == varDispatch || v.Type() == varUnknown) && !v.AsPointer());
}

bool VarIsOrdinal(const Variant& v)
{
    // Boolean counts as ordinal, and so as numeric for VarIsNumeric below.
    return IsSignedIntegerKind(v.Type()) || v.Type() == varUInt64 || v.Type() == varBoolean;
}

bool VarIsFloat(const Variant& v)
{
    // Currency is included although it is stored as an integer count. Dates are not, so
    // VarIsNumeric answers false for them.
    return v.Type() == varSingle || v.Type() == varDouble || v.Type() == varCurrency;
}

bool VarIsNumeric(const Variant& v) { return VarIsOrdinal(v) || VarIsFloat(v); }

bool VarIsStr(const Variant& v) { return v.Type() == varString || v.Type() == varOleStr; }

Variant VarAsType(const Variant& v, TVarType type) { return VarAsType(v, type, FormatSettings()); }

Variant VarAsType(const Variant& v, TVarType type, const TFormatSettings& settings)
{
    // Returning the value as it is also lets Null and arrays through when their own type is asked
    // for; the conversions below would refuse them. Copying a Variant that owns an array copies
    // the array.
    if (type == v.Type() || type == varVariant)
        return v;
    const TVarType from = v.Type();
    // Converts to 64 bits first and then checks the limits of the narrow kind, so the casts below
    // lose nothing. 70000 to Word raises a range error, 2.5 to Byte gives 2, and True to Byte is
    // refused because it reads as -1.
    auto ranged = [&](int64_t low, int64_t high) {
        return CheckedRange(VariantConverter::ToInt64(v, type, settings), low, high, from, type);
    };
    switch (type) {
    // Asking for Empty or Null drops the value without looking at it, so no conversion error can
    // arise.
    case varEmpty: return Variant();
    case varNull: return Null();
    case varSmallint: return Variant(static_cast<short>(ranged(INT16_MIN, INT16_MAX)));
    case varInteger: return Variant(static_cast<int>(ranged(INT32_MIN, INT32_MAX)));
    case varShortInt: return Variant(static_cast<signed char>(ranged(INT8_MIN, INT8_MAX)));
    case varByte: return Variant(static_cast<unsigned char>(ranged(0, UINT8_MAX)));
    case varWord: return Variant(static_cast<unsigned short>(ranged(0, UINT16_MAX)));
    case varLongWord: return Variant(static_cast<unsigned>(ranged(0, UINT32_MAX)));
    case varInt64: return Variant(static_cast<long long>(VariantConverter::ToInt64(v, type, settings)));
    case varUInt64: return Variant(static_cast<unsigned long long>(VariantConverter::ToUInt64(v, type, settings)));
    case varSingle: return Variant(VariantConverter::ToSingle(v, type, settings));
    case varDouble: return Variant(VariantConverter::ToDouble(v, type, settings));
    case varCurrency: return Variant(VariantConverter::ToCurrency(v, type, settings));
    case varDate: return Variant::FromDate(VariantConverter::ToDate(v, settings));
    case varBoolean: return Variant(VariantConverter::ToBoolean(v, settings));
    case varString: return Variant(VariantConverter::ToString(v, type, settings));
    case varOleStr: return Variant(VariantConverter::ToWide(v, settings));
    default: throw EVariantError("Invalid variant type conversion");
    }
}

std::string VarToStr(const Variant& v) { return VarToStrDef(v, ""); }

std::string VarToStrDef(const Variant& v, const std::string& defaultText)
{
    // The default replaces Null alone. An empty Variant goes through AsString and gives an empty
    // text, even when a default was passed.
    return v.IsNull() ? defaultText : v.AsString();
}

// ---------------------------------------------------------------------------------------------
// Variant arrays

Variant ElementToVariant(VARTYPE elementType, const void* element)
{
    // The argument supplies the type and with it the number of bytes to read. Copying bytes avoids
    // reading raw element memory through a pointer of another type.
    auto read = [element](auto value) {
        std::memcpy(&value, element, sizeof(value));
        return value;
    };
    switch (elementType) {
    // Variants and wide strings are live objects inside the array and are copied as such; copying
    // their bytes would duplicate pointers that they own.
    case varVariant: return *static_cast<const Variant*>(element);
    case varOleStr: return Variant(*static_cast<const std::u16string*>(element));
    case varSmallint: return Variant(read(int16_t{}));
    case varInteger: return Variant(read(int32_t{}));
    case varSingle: return Variant(read(float{}));
    case varDouble: return Variant(read(double{}));
    case varCurrency: return Variant(Currency::FromScaled(read(int64_t{})));
    case varDate: return Variant::FromDate(read(double{}));
    // Array elements keep a Boolean in 16 bits. A value other than 0 reads as True, not just the
    // -1 that VariantToElement writes.
    case varBoolean: return Variant(read(int16_t{}) != 0);
    case varShortInt: return Variant(read(int8_t{}));
    case varByte: return Variant(read(uint8_t{}));
    case varWord: return Variant(read(uint16_t{}));
    case varLongWord: return Variant(read(uint32_t{}));
    case varInt64: return Variant(static_cast<long long>(read(int64_t{})));
    case varUInt64: return Variant(static_cast<unsigned long long>(read(uint64_t{})));
    case varError: return Variant::FromError(read(int32_t{}));
    case varDispatch:
    case varUnknown: return Variant::FromInterface(elementType, read(static_cast<void*>(nullptr)));
    default: throw EVariantError("Invalid variant type");
    }
}

void VariantToElement(const Variant& value, VARTYPE elementType, void* element)
{
    if (elementType == varVariant) {
        *static_cast<Variant*>(element) = value;
        return;
    }
    // Error codes and interfaces are no values to convert: they must come as their own kind.
    if ((elementType == varError || elementType == varDispatch || elementType == varUnknown) &&
        value.Type() != elementType)
        RaiseCannotConvert(value.Type(), elementType);
    // Converted in full before the element is touched, so a value that cannot be converted raises
    // an error and leaves the old element in place. The range checks have then been made, which is
    // why the narrowing casts below lose nothing.
    const Variant converted = VarAsType(value, elementType);
    // The type of the argument sets the number of bytes written, so each case must pass exactly
    // the width of its element. That is the reason for the explicit casts: an int64_t written into
    // an Integer element would run over its neighbour.
    auto write = [element](auto number) { std::memcpy(element, &number, sizeof(number)); };
    switch (elementType) {
    case varOleStr: *static_cast<std::u16string*>(element) = converted.AsWideString(); break;
    case varSmallint: write(static_cast<int16_t>(converted.AsInt64())); break;
    case varInteger: write(static_cast<int32_t>(converted.AsInt64())); break;
    case varSingle: write(converted.AsSingle()); break;
    case varDouble: write(converted.AsDouble()); break;
    case varCurrency: write(converted.AsCurrency().Scaled); break;
    case varDate: write(converted.AsDateTime()); break;
    case varBoolean: write(static_cast<int16_t>(converted.AsBoolean() ? -1 : 0)); break;
    case varShortInt: write(static_cast<int8_t>(converted.AsInt64())); break;
    case varByte: write(static_cast<uint8_t>(converted.AsInt64())); break;
    case varWord: write(static_cast<uint16_t>(converted.AsInt64())); break;
    case varLongWord: write(static_cast<uint32_t>(converted.AsInt64())); break;
    case varInt64: write(converted.AsInt64()); break;
    case varUInt64: write(converted.AsUInt64()); break;
    case varError: write(converted.AsErrorCode()); break;
    case varDispatch:
    case varUnknown: write(converted.AsPointer()); break;
    default: throw EVariantError("Invalid variant type");
    }
}

namespace {

// The array's indices must be one per dimension.
SAFEARRAY* IndexedArray(const Variant& array, size_t indexCount)
{
    // The count is checked here because SafeArrayPtrOfIndex receives a bare pointer to the indices
    // and cannot know how many there are; with too few it would read past the vector.
    SAFEARRAY* psa = VarArrayAsPSafeArray(array);
    if (indexCount != SafeArrayGetDim(psa))
        RaiseBadIndex();
    return psa;
}

void CheckIndexResult(HRESULT result)
{
    // A bad index gets its own message so callers can tell it from other failures of the array
    // functions.
    if (result == DISP_E_BADINDEX)
        RaiseBadIndex();
    if (Failed(result))
        throw EVariantError("Error creating variant or safe array");
}

VARTYPE ElementType(const SAFEARRAY* psa)
{
    // Stays varEmpty if the call fails; ElementToVariant and VariantToElement both refuse that
    // kind.
    VARTYPE type = varEmpty;
    SafeArrayGetVartype(psa, &type);
    return type;
}

}  // namespace

SAFEARRAY* VarArrayAsPSafeArray(const Variant& array)
{
    // The result is borrowed: the Variant, or the owner it refers to, still destroys the array. A
    // Variant that is no array raises an error here, so callers need no null test.
    SAFEARRAY* psa = array.Array();
    if (!psa)
        throw EVariantError("Variant is not an array");
    return psa;
}

Variant VarArrayCreate(std::initializer_list<int32_t> bounds, TVarType elementType)
{
    return VarArrayCreate(std::vector<int32_t>(bounds), elementType);
}

Variant VarArrayCreate(const std::vector<int32_t>& bounds, TVarType elementType)
{
    // Bounds come as low and high pairs, one pair per dimension, so their number must be even. {1,
    // 10, 0, 4} describes 10 by 5 elements.
    if (bounds.empty() || bounds.size() % 2 != 0 || bounds.size() > 2 * MaxSafeArrayDims)
        throw EVariantError("Invalid argument");
    std::vector<SAFEARRAYBOUND> dims;
    for (size_t i = 0; i < bounds.size(); i += 2) {
        // Computed in 64 bits because the full int32_t range has 2^32 elements, one more than a
        // 32-bit count can hold. {0, -1} gives 0 and is a valid empty dimension; {0, -2} gives -1
        // and is refused.
        const int64_t count = int64_t{bounds[i + 1]} - bounds[i] + 1;
        if (count < 0)
            throw EVariantError("Invalid argument");
        if (count > std::numeric_limits<uint32_t>::max())
            throw EVariantError("Error creating variant or safe array");
        dims.push_back({static_cast<uint32_t>(count), bounds[i]});
    }
    SAFEARRAY* psa = SafeArrayCreate(elementType, static_cast<unsigned>(dims.size()), dims.data());
    if (!psa)
        throw EVariantError("Error creating variant or safe array");
    return Variant::FromSafeArray(psa);
}

Variant VarArrayOf(std::initializer_list<Variant> values) { return VarArrayOf(std::vector<Variant>(values)); }

Variant VarArrayOf(const std::vector<Variant>& values)
{
    // The highest index has to fit int32_t, since array bounds are of that type.
    if (values.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EVariantError("Invalid argument");
    // An empty list gives the bounds 0 and -1, an array without elements. Elements are Variants,
    // so values of different kinds keep their own type.
    Variant array = VarArrayCreate({0, static_cast<int32_t>(values.size()) - 1}, varVariant);
    for (size_t i = 0; i < values.size(); ++i)
        VarArrayPut(array, values[i], {static_cast<int32_t>(i)});
    return array;
}

Variant VarArrayRef(Variant& array)
{
    SAFEARRAY* psa = VarArrayAsPSafeArray(array);
    // The new Variant does not own the array: writing through it changes the original, and it must
    // not be used after the original is gone.
    return VariantConverter::MakeArray(static_cast<TVarType>(varArray | varByRef | ElementType(psa)), psa, false);
}

unsigned VarArrayDimCount(const Variant& v)
{
    const SAFEARRAY* psa = v.Array();
    // Answers 0 for a Variant that is no array, whereas the two bound functions below raise an
    // error.
    return psa ? SafeArrayGetDim(psa) : 0;
}

int32_t VarArrayLowBound(const Variant& v, unsigned dim)
{
    int32_t bound = 0;
    CheckIndexResult(SafeArrayGetLBound(VarArrayAsPSafeArray(v), dim, &bound));
    return bound;
}

int32_t VarArrayHighBound(const Variant& v, unsigned dim)
{
    int32_t bound = 0;
    CheckIndexResult(SafeArrayGetUBound(VarArrayAsPSafeArray(v), dim, &bound));
    return bound;
}

Variant VarArrayGet(const Variant& array, std::initializer_list<int32_t> indices)
{
    return VarArrayGet(array, std::vector<int32_t>(indices));
}

Variant VarArrayGet(const Variant& array, const std::vector<int32_t>& indices)
{
    SAFEARRAY* psa = IndexedArray(array, indices.size());
    void* element = nullptr;
    // The element address is checked before it is used; the returned Variant is a copy, so
    // changing it does not change the array.
    CheckIndexResult(SafeArrayPtrOfIndex(psa, indices.data(), &element));
    return ElementToVariant(ElementType(psa), element);
}

void VarArrayPut(Variant& array, const Variant& value, std::initializer_list<int32_t> indices)
{
    VarArrayPut(array, value, std::vector<int32_t>(indices));
}

void VarArrayPut(Variant& array, const Variant& value, const std::vector<int32_t>& indices)
{
    SAFEARRAY* psa = IndexedArray(array, indices.size());
    void* element = nullptr;
    CheckIndexResult(SafeArrayPtrOfIndex(psa, indices.data(), &element));
    // The value is converted to the element kind of the array: the text "12" put into an Integer
    // array is stored as the number 12. A Variant array takes it unchanged.
    VariantToElement(value, ElementType(psa), element);
}

void* VarArrayLock(Variant& array)
{
    void* data = nullptr;
    // Gives direct access to the elements without conversion. Pair it with VarArrayUnlock and do
    // not use the pointer after that call.
    CheckIndexResult(SafeArrayAccessData(VarArrayAsPSafeArray(array), &data));
    return data;
}

void VarArrayUnlock(Variant& array)
{
    if (Failed(SafeArrayUnaccessData(VarArrayAsPSafeArray(array))))
        throw EVariantError("Variant or safe array is not locked");
}

// The platform's tagged value type (Variant), its conversions, the Currency type and Variant arrays.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "Exceptions.h"
#include "SafeArray.h"
#include "SysUtils.h"

using TVarType = uint16_t;

// The platform's type codes; VarType answers them, flags included.
enum : TVarType {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,  // wide (UTF-16) text
    varDispatch = 0x0009,
    varError = 0x000A,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varUnknown = 0x000D,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varUInt64 = 0x0015,
    varString = 0x0100,  // 8-bit (1251) text
    varTypeMask = 0x0FFF,
    varArray = 0x2000,
    varByRef = 0x4000,
};

// A fixed-point money value: a 64-bit integer in units of 1/10000. Arithmetic is exact; products and
// quotients are rounded to the nearest 1/10000, halves to the even neighbour. Results outside the
// 64-bit range raise EOverflow, division by zero EZeroDivide.
struct Currency {
    int64_t Scaled = 0;

    static constexpr int64_t Scale = 10000;

    constexpr Currency() = default;
    static constexpr Currency FromScaled(int64_t scaled)
    {
        Currency result;
        result.Scaled = scaled;
        return result;
    }
    static Currency FromInt64(int64_t value);
    // value x 10000 rounded to the nearest integer (halves to even); NaN, infinities and values
    // outside the range raise EOverflow.
    static Currency FromDouble(double value);

    double ToDouble() const;
    // The integer part (toward zero) and the nearest integer (halves to even).
    int64_t Trunc() const { return Scaled / Scale; }
    int64_t Round() const;

    Currency operator-() const;
    friend Currency operator+(Currency a, Currency b);
    friend Currency operator-(Currency a, Currency b);
    friend Currency operator*(Currency a, Currency b);
    friend Currency operator/(Currency a, Currency b);
    Currency& operator+=(Currency other) { return *this = *this + other; }
    Currency& operator-=(Currency other) { return *this = *this - other; }
    Currency& operator*=(Currency other) { return *this = *this * other; }
    Currency& operator/=(Currency other) { return *this = *this / other; }
    friend constexpr bool operator==(Currency a, Currency b) = default;
    friend constexpr auto operator<=>(Currency a, Currency b) = default;
};

// Shortest decimal text (no trailing fraction zeros) with the settings' decimal separator.
std::string CurrToStr(Currency value);
std::string CurrToStr(Currency value, const TFormatSettings& settings);
// Decimal text (blanks around it allowed) rounded to 4 places, half away from zero; an exponent form
// goes through the floating-point conversion. StrToCurr raises EConvertError
// "'%s' is not a valid floating point value".
bool TryStrToCurr(const std::string& text, Currency& value);
bool TryStrToCurr(const std::string& text, Currency& value, const TFormatSettings& settings);
Currency StrToCurr(const std::string& text);
Currency StrToCurr(const std::string& text, const TFormatSettings& settings);

// A tagged value: empty (unassigned) and null are distinct kinds. Copying a Variant copies its
// array. Conversions follow the platform: Booleans are -1/0 as numbers and "True"/"False" as text;
// floats become integers rounded (halves to even); text is read and written with the format
// settings (the process-wide ones unless given). A failed conversion raises EVariantError
// "Could not convert variant of type (%s) into type (%s)" (null included), an out-of-range one
// "Range check error while converting variant of type (%s) into type (%s)" or, for floating and
// currency targets, "Overflow while converting variant of type (%s) into type (%s)".
// Dispatch, error, unknown and by-reference values are tags only: they convert to nothing.
class Variant {
public:
    Variant() = default;
    Variant(bool value) : FType(varBoolean), FValue(value) {}
    // A char would silently become an integer: say which kind is meant.
    Variant(char value) = delete;
    Variant(signed char value) : FType(varShortInt), FValue(int64_t{value}) {}
    Variant(unsigned char value) : FType(varByte), FValue(int64_t{value}) {}
    Variant(short value) : FType(varSmallint), FValue(int64_t{value}) {}
    Variant(unsigned short value) : FType(varWord), FValue(int64_t{value}) {}
    Variant(int value) : FType(varInteger), FValue(int64_t{value}) {}
    Variant(unsigned value) : FType(varLongWord), FValue(int64_t{value}) {}
    Variant(long value) : FType(varInt64), FValue(int64_t{value}) {}
    Variant(long long value) : FType(varInt64), FValue(int64_t{value}) {}
    Variant(unsigned long value) : FType(varUInt64), FValue(uint64_t{value}) {}
    Variant(unsigned long long value) : FType(varUInt64), FValue(uint64_t{value}) {}
    Variant(float value) : FType(varSingle), FValue(value) {}
    Variant(double value) : FType(varDouble), FValue(value) {}
    Variant(long double value) : FType(varDouble), FValue(static_cast<double>(value)) {}
    Variant(Currency value) : FType(varCurrency), FValue(value) {}
    Variant(const char* value) : FType(varString), FValue(std::string(value ? value : "")) {}
    Variant(std::string value) : FType(varString), FValue(std::move(value)) {}
    Variant(const char16_t* value) : FType(varOleStr), FValue(std::u16string(value ? value : u"")) {}
    Variant(std::u16string value) : FType(varOleStr), FValue(std::move(value)) {}
    // Any other pointer would silently become a Boolean: refused at compile time.
    template <class T>
        requires(!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_same_v<std::remove_cv_t<T>, char16_t>)
    Variant(T* value) = delete;
    Variant(std::nullptr_t) = delete;

    static Variant FromDate(TDateTime value);
    static Variant NullValue();
    // The refused kinds, carried as tags: an error code, an interface (varDispatch or varUnknown)
    // and a reference to a value of type `type` held elsewhere.
    static Variant FromError(int32_t code);
    static Variant FromInterface(TVarType type, void* pointer);
    static Variant FromReference(TVarType type, void* target);
    // Takes ownership of psa (destroyed with the Variant); the type becomes varArray | its element
    // type. A null psa raises EVariantError "Invalid argument".
    static Variant FromSafeArray(SAFEARRAY* psa);

    TVarType Type() const { return FType; }
    bool IsNull() const { return FType == varNull; }
    bool IsEmpty() const { return FType == varEmpty; }
    bool IsArray() const { return (FType & varArray) != 0; }

    bool AsBoolean() const;
    bool AsBoolean(const TFormatSettings& settings) const;
    int32_t AsInteger() const;
    int32_t AsInteger(const TFormatSettings& settings) const;
    int64_t AsInt64() const;
    int64_t AsInt64(const TFormatSettings& settings) const;
    uint64_t AsUInt64() const;
    uint64_t AsUInt64(const TFormatSettings& settings) const;
    float AsSingle() const;
    float AsSingle(const TFormatSettings& settings) const;
    double AsDouble() const;
    double AsDouble(const TFormatSettings& settings) const;
    Currency AsCurrency() const;
    Currency AsCurrency(const TFormatSettings& settings) const;
    TDateTime AsDateTime() const;
    TDateTime AsDateTime(const TFormatSettings& settings) const;
    std::string AsString() const;
    std::string AsString(const TFormatSettings& settings) const;
    std::u16string AsWideString() const;
    std::u16string AsWideString(const TFormatSettings& settings) const;
    // The pointer of an interface or reference tag (nullptr for every other kind); the code of an
    // error tag (0 for every other kind).
    void* AsPointer() const;
    int32_t AsErrorCode() const;

    // The array held (or referenced); nullptr when this is not an array.
    SAFEARRAY* Array() const;

private:
    // Owns (or, for a reference, only points at) the array of an array Variant.
    class ArrayHolder {
    public:
        ArrayHolder(SAFEARRAY* array, bool owned) : FArray(array), FOwned(owned) {}
        ArrayHolder(const ArrayHolder& other);
        ArrayHolder(ArrayHolder&& other) noexcept;
        ArrayHolder& operator=(ArrayHolder other) noexcept;
        ~ArrayHolder();
        SAFEARRAY* Get() const { return FArray; }

    private:
        SAFEARRAY* FArray;
        bool FOwned;
    };

    // Integer kinds keep int64_t (varUInt64 uint64_t); varDate a double; error codes int32_t;
    // interfaces and references void*.
    using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, float, double, Currency,
                                 std::string, std::u16string, int32_t, void*, ArrayHolder>;

    Variant(TVarType type, Storage value) : FType(type), FValue(std::move(value)) {}

    friend class VariantConverter;

    TVarType FType = varEmpty;
    Storage FValue;
};

inline TVarType VarType(const Variant& v) { return v.Type(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
// Empty, or an interface tag without an interface.
bool VarIsClear(const Variant& v);
// The integer kinds, signed and unsigned, 8 to 64 bits (not Boolean).
bool VarTypeIsInteger(TVarType Type);
// Integer kinds and Boolean; single, double and currency; both together (dates are not numeric).
bool VarIsOrdinal(const Variant& v);
bool VarIsFloat(const Variant& v);
bool VarIsNumeric(const Variant& v);
// 8-bit or wide text.
bool VarIsStr(const Variant& v);
inline Variant Null() { return Variant::NullValue(); }
inline Variant Unassigned() { return Variant(); }

// The platform's name of a type code ("Integer", "OleStr", "String", "Array Variant", ...).
std::string VarTypeAsText(TVarType type);

// v converted to the given kind (varEmpty and varNull give those values from anything). A target
// that is no value kind (varDispatch, an array, a reference, ...) raises EVariantError
// "Invalid variant type conversion".
Variant VarAsType(const Variant& v, TVarType type);
Variant VarAsType(const Variant& v, TVarType type, const TFormatSettings& settings);
// The text of v; null gives "" (VarToStr) or the default (VarToStrDef).
std::string VarToStr(const Variant& v);
std::string VarToStrDef(const Variant& v, const std::string& defaultText);

// Variant arrays. Bounds are pairs (low, high) per dimension, at most MaxSafeArrayDims dimensions; a
// dimension may be empty (high = low - 1). Failures raise EVariantError: "Invalid argument" for bad
// bounds, "Error creating variant or safe array" for an element type an array cannot hold or
// memory exhausted, "Variant is not an array", "Variant or safe array index out of bounds".
// Dimension numbers are 1-based; index vectors hold one index per dimension, first dimension first.
Variant VarArrayCreate(std::initializer_list<int32_t> bounds, TVarType elementType);
Variant VarArrayCreate(const std::vector<int32_t>& bounds, TVarType elementType);
// A one-dimensional array of Variants, bounds 0 .. count - 1.
Variant VarArrayOf(std::initializer_list<Variant> values);
Variant VarArrayOf(const std::vector<Variant>& values);
// A reference to array's data (varArray | varByRef): copies of it share that data, and it must not
// outlive array.
Variant VarArrayRef(Variant& array);
// 0 for a Variant that is not an array.
unsigned VarArrayDimCount(const Variant& v);
int32_t VarArrayLowBound(const Variant& v, unsigned dim);
int32_t VarArrayHighBound(const Variant& v, unsigned dim);
// Elements come out typed by the element type; values put are converted to it (arrays of Variants
// keep them as they are).
Variant VarArrayGet(const Variant& array, std::initializer_list<int32_t> indices);
Variant VarArrayGet(const Variant& array, const std::vector<int32_t>& indices);
void VarArrayPut(Variant& array, const Variant& value, std::initializer_list<int32_t> indices);
void VarArrayPut(Variant& array, const Variant& value, const std::vector<int32_t>& indices);
// One element as a safe array of elementType stores it (see SafeArrayGetElement: a Variant, a
// std::u16string or the plain bytes): read into a Variant of that type, or written from value
// converted to it (varVariant takes value as it is; error codes and interfaces must come as their
// own kind). A failed conversion raises before anything is written. An element type no array can
// hold raises EVariantError "Invalid variant type".
Variant ElementToVariant(VARTYPE elementType, const void* element);
void VariantToElement(const Variant& value, VARTYPE elementType, void* element);
// The array's contiguous data (see SafeArrayAccessData) and its release.
void* VarArrayLock(Variant& array);
void VarArrayUnlock(Variant& array);
// The safe array behind an array Variant; raises "Variant is not an array" for others.
SAFEARRAY* VarArrayAsPSafeArray(const Variant& array);

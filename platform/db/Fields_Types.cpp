// The field classes of the platform.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "CodePage.h"
#include "DataSet.h"
#include "Fields.h"

namespace {

// The picture for a number's text: the display format, or for the edit text the edit format
// when there is one.
const std::string& NumberFormat(const TField& Field, bool DisplayText)
{
    // Edit text with an empty edit format falls back to the display format, so the result may
    // still be empty. The GetText methods test for that and then use their own default form.
    return DisplayText || Field.EditFormat().empty() ? Field.DisplayFormat() : Field.EditFormat();
}

// Rounds to the nearest integer, halves to even; EConvertError for a value outside 64 bits.
int64_t RoundToInt64(double Value)
{
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    const double rounded = std::nearbyint(Value);
    // Written as a negated test so that NaN, for which both comparisons are false, also throws.
    // The upper bound is exclusive because the literal is 2^63 as a double, one more than int64_t
    // can hold, while -2^63 itself is a legal value.
    if (!(rounded >= -9.2233720368547758e18 && rounded < 9.2233720368547758e18))
        throw EConvertError(Format("%g is not a valid integer value", {Value}));
    return static_cast<int64_t>(rounded);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Strings

TStringField::TStringField(TComponent* AOwner) : TField(AOwner)
{
    SetDataType(ftString);
    SetSizeUnchecked(20);
}

// Zero is accepted here, unlike for the byte fields; 8192 is the largest size.
void TStringField::CheckTypeSize(int Value) const
{
    if (Value < 0 || Value > 8192) DatabaseError(DBText::InvalidFieldSize);
}

bool TStringField::GetValue(std::string& Value) const
{
    // The spare zero byte keeps the text terminated even when the data fills all DataSize() bytes.
    std::vector<char> buffer(static_cast<size_t>(DataSize()) + 1, '\0');
    if (!GetData(buffer.data())) return false;
    // The text ends at the first zero byte or after Size() bytes, whichever comes first. With
    // Size() 5, a stored "abc" padded with zeros reads back as three characters.
    Value.assign(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(Size())));
    return true;
}

// Null and an empty string both come back as empty text here; GetAsVariant keeps them apart.
std::string TStringField::GetAsString() const
{
    std::string value;
    return GetValue(value) ? value : std::string();
}

void TStringField::SetAsStringValue(const std::string& Value)
{
    // The buffer starts zeroed, so a short text is padded with zeros, which is how GetValue finds
    // its end. A text longer than Size() is cut without an error. DataSize() must be at least
    // Size(), because the copy is bounded by Size() alone.
    std::vector<char> buffer(static_cast<size_t>(DataSize()), '\0');
    std::memcpy(buffer.data(), Value.data(), std::min(Value.size(), static_cast<size_t>(Size())));
    SetData(buffer.data());
}

// Null is tested first, so the conversion does not see the empty text that GetAsString returns for
// it. The large integer, float and date getters below follow the same pattern.
int32_t TStringField::GetAsInteger() const { return IsNull() ? 0 : StrToInt(GetAsString()); }
void TStringField::SetAsIntegerValue(int32_t Value) { SetAsString(IntToStr(Value)); }
int64_t TStringField::GetAsLargeInt() const { return IsNull() ? 0 : StrToInt64(GetAsString()); }
void TStringField::SetAsLargeIntValue(int64_t Value) { SetAsString(IntToStr(Value)); }
double TStringField::GetAsFloat() const { return IsNull() ? 0.0 : StrToFloat(GetAsString()); }
void TStringField::SetAsFloatValue(double Value) { SetAsString(FloatToStr(Value)); }

// The first character alone decides: "Yes", "true" and "T" are true, while "1", a leading blank,
// an empty text and null are false.
bool TStringField::GetAsBoolean() const
{
    const std::string text = GetAsString();
    return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

// These letters are what GetAsBoolean recognises, so a stored flag reads back unchanged.
void TStringField::SetAsBooleanValue(bool Value) { SetAsString(Value ? "T" : "F"); }
TDateTime TStringField::GetAsDateTime() const { return IsNull() ? 0.0 : StrToDateTime(GetAsString()); }
void TStringField::SetAsDateTimeValue(TDateTime Value) { SetAsString(DateTimeToStr(Value)); }

Variant TStringField::GetAsVariant() const
{
    std::string value;
    return GetValue(value) ? Variant(value) : Null();
}

void TStringField::SetVarValue(const Variant& Value)
{
    SetAsString(Value.AsString());
}

TWideStringField::TWideStringField(TComponent* AOwner) : TStringField(AOwner)
{
    SetDataType(ftWideString);
}

// The data exchanged with GetData and SetData is a std::u16string object, not a run of characters
// as in TStringField. Reader and writer must agree on that, and on the false flag that goes with
// it.
std::u16string TWideStringField::AsWideString() const
{
    std::u16string value;
    return GetData(&value, false) ? value : std::u16string();
}

void TWideStringField::SetAsWideString(const std::u16string& Value)
{
    // Size() counts UTF-16 units here, so with a size of 3 "Hello" is kept as "Hel".
    const std::u16string kept = Value.substr(0, static_cast<size_t>(Size()));
    SetData(&kept, false);
}

// Value is left as it was when the field is null.
bool TWideStringField::GetValue(std::string& Value) const
{
    std::u16string wide;
    if (!GetData(&wide, false)) return false;
    Value = WideToAnsi(wide);
    return true;
}

// The text is widened before it is cut, so the limit applies to UTF-16 units and not to the bytes
// of Value.
void TWideStringField::SetAsStringValue(const std::string& Value)
{
    SetAsWideString(AnsiToWide(Value));
}

// The wide text goes into the variant directly; a detour through GetValue would lose characters
// that the ANSI code page lacks.
Variant TWideStringField::GetAsVariant() const
{
    std::u16string wide;
    return GetData(&wide, false) ? Variant(wide) : Null();
}

void TWideStringField::SetVarValue(const Variant& Value)
{
    SetAsWideString(Value.AsWideString());
}

TGuidField::TGuidField(TComponent* AOwner) : TStringField(AOwner)
{
    SetDataType(ftGuid);
    SetSizeUnchecked(GuidTextSize);
}

// The text form of a GUID has a fixed length, so exactly one size is valid.
void TGuidField::CheckTypeSize(int Value) const
{
    if (Value != GuidTextSize) DatabaseError(DBText::InvalidFieldSize);
}

// ---------------------------------------------------------------------------------------------
// Integers

TIntegerField::TIntegerField(TComponent* AOwner)
    : TIntegerField(AOwner, ftInteger, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())
{
}

// Derived classes pass their data type and the range their storage can hold. CheckRange falls back
// on that range when the field has no limits of its own.
TIntegerField::TIntegerField(TComponent* AOwner, TFieldType Type, int64_t MinRange, int64_t MaxRange)
    : TNumericField(AOwner), FMinRange(MinRange), FMaxRange(MaxRange)
{
    SetDataType(Type);
}

// Returns false for null and leaves Value alone. TSmallintField and TWordField have their own
// version, because the variable behind the pointer must have the width of the stored data.
bool TIntegerField::GetValue(int32_t& Value) const
{
    int32_t data = 0;
    if (!GetData(&data)) return false;
    Value = data;
    return true;
}

// Does no checking; the setters call CheckRange first.
void TIntegerField::StoreValue(int32_t Value)
{
    SetData(&Value);
}

void TIntegerField::CheckRange(int64_t Value) const
{
    // Both limits at 0 mean that none are set. One non-zero limit activates the pair: with 0 and
    // 100, the value -1 is rejected although the minimum is 0.
    const bool own = FMinValue != 0 || FMaxValue != 0;
    const int64_t low = own ? FMinValue : FMinRange, high = own ? FMaxValue : FMaxRange;
    if (Value < low || Value > high)
        RangeError(static_cast<double>(Value), static_cast<double>(low), static_cast<double>(high));
}

std::string TIntegerField::GetAsString() const
{
    int32_t value = 0;
    return GetValue(value) ? IntToStr(value) : std::string();
}

void TIntegerField::SetAsStringValue(const std::string& Value)
{
    // An empty text makes the field null. A text of blanks is not empty at this point, since
    // trimming comes later.
    if (Value.empty()) return Clear();
    // Parsing in 64 bits lets a number such as 3000000000 get through to the range check, so the
    // user sees the allowed range and not a complaint about the number's form.
    int64_t number = 0;
    if (!TryStrToInt64(Trim(Value), number))
        throw EConvertError(Format(DBText::InvalidIntegerValue, {Value, DisplayName()}));
    SetAsLargeIntValue(number);
}

int32_t TIntegerField::GetAsInteger() const
{
    int32_t value = 0;
    return GetValue(value) ? value : 0;
}

// The check comes before the store because StoreValue may narrow the value further.
void TIntegerField::SetAsIntegerValue(int32_t Value)
{
    CheckRange(Value);
    StoreValue(Value);
}

int64_t TIntegerField::GetAsLargeInt() const { return GetAsInteger(); }

void TIntegerField::SetAsLargeIntValue(int64_t Value)
{
    // The full 64-bit value is checked before the cast. In the other order 4294967297 would become
    // 1 and pass.
    CheckRange(Value);
    StoreValue(static_cast<int32_t>(Value));
}

double TIntegerField::GetAsFloat() const { return GetAsInteger(); }

void TIntegerField::SetAsFloatValue(double Value)
{
    // NaN and huge values are reported as range errors here, before RoundToInt64 could throw a
    // conversion error for them. The bound of 9.0e18 lies below 2^63, about 9.22e18, so what
    // passes can be rounded.
    if (std::isnan(Value) || std::fabs(Value) > 9.0e18) RangeError(Value, static_cast<double>(FMinRange), static_cast<double>(FMaxRange));
    SetAsLargeIntValue(RoundToInt64(Value));
}

Variant TIntegerField::GetAsVariant() const
{
    int32_t value = 0;
    return GetValue(value) ? Variant(value) : Null();
}

void TIntegerField::SetVarValue(const Variant& Value)
{
    SetAsLargeIntValue(Value.AsInt64());
}

// Null gives an empty text for display and for editing alike. Without a format the plain digits
// are used.
void TIntegerField::GetText(std::string& Text, bool DisplayText) const
{
    int32_t value = 0;
    if (!GetValue(value)) {
        Text.clear();
        return;
    }
    const std::string& format = NumberFormat(*this, DisplayText);
    Text = format.empty() ? IntToStr(value) : FormatFloat(format, value);
}

TSmallintField::TSmallintField(TComponent* AOwner) : TIntegerField(AOwner, ftSmallint, -32768, 32767) {}

// The stored value is a signed 16-bit number, widened with its sign: the bits FFFF read as -1 here
// but as 65535 in TWordField.
bool TSmallintField::GetValue(int32_t& Value) const
{
    int16_t data = 0;
    if (!GetData(&data)) return false;
    Value = data;
    return true;
}

// The cast loses nothing for values in the class range -32768 to 32767, which the setters test
// when the field has no limits of its own.
void TSmallintField::StoreValue(int32_t Value)
{
    const auto data = static_cast<int16_t>(Value);
    SetData(&data);
}

TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner, ftWord, 0, 65535) {}

bool TWordField::GetValue(int32_t& Value) const
{
    // Unsigned, so that widening to 32 bits keeps 32768 to 65535 positive.
    uint16_t data = 0;
    if (!GetData(&data)) return false;
    Value = data;
    return true;
}

void TWordField::StoreValue(int32_t Value)
{
    const auto data = static_cast<uint16_t>(Value);
    SetData(&data);
}

TAutoIncField::TAutoIncField(TComponent* AOwner)
    : TIntegerField(AOwner, ftAutoInc, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())
{
}

TLargeintField::TLargeintField(TComponent* AOwner) : TNumericField(AOwner)
{
    SetDataType(ftLargeint);
}

bool TLargeintField::GetValue(int64_t& Value) const
{
    int64_t data = 0;
    if (!GetData(&data)) return false;
    Value = data;
    return true;
}

std::string TLargeintField::GetAsString() const
{
    int64_t value = 0;
    return GetValue(value) ? IntToStr(value) : std::string();
}

// Same steps as for TIntegerField: empty text clears, other text is trimmed and parsed, and the
// limits are tested in SetAsLargeIntValue.
void TLargeintField::SetAsStringValue(const std::string& Value)
{
    if (Value.empty()) return Clear();
    int64_t number = 0;
    if (!TryStrToInt64(Trim(Value), number))
        throw EConvertError(Format(DBText::InvalidIntegerValue, {Value, DisplayName()}));
    SetAsLargeIntValue(number);
}

// A value that does not fit 32 bits throws and is not cut. Null reads as 0.
int32_t TLargeintField::GetAsInteger() const
{
    const int64_t value = GetAsLargeInt();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw EIntOverflow("Integer overflow");
    return static_cast<int32_t>(value);
}

void TLargeintField::SetAsIntegerValue(int32_t Value) { SetAsLargeIntValue(Value); }

int64_t TLargeintField::GetAsLargeInt() const
{
    int64_t value = 0;
    return GetValue(value) ? value : 0;
}

void TLargeintField::SetAsLargeIntValue(int64_t Value)
{
    // There is no class range to fall back on, as every int64_t can be stored. The limits are
    // inclusive and count only when at least one of them is not 0.
    if ((FMinValue != 0 || FMaxValue != 0) && (Value < FMinValue || Value > FMaxValue))
        RangeError(static_cast<double>(Value), static_cast<double>(FMinValue), static_cast<double>(FMaxValue));
    SetData(&Value);
}

// A double holds integers exactly up to 2^53; beyond that neighbours merge, so 9007199254740993
// becomes 9007199254740992.
double TLargeintField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }
// NaN and values outside 64 bits end in EConvertError from RoundToInt64, where TIntegerField
// reports a range error.
void TLargeintField::SetAsFloatValue(double Value) { SetAsLargeIntValue(RoundToInt64(Value)); }

Variant TLargeintField::GetAsVariant() const
{
    int64_t value = 0;
    // The cast names one fixed type, since int64_t is long on some platforms and long long on
    // others.
    return GetValue(value) ? Variant(static_cast<long long>(value)) : Null();
}

void TLargeintField::SetVarValue(const Variant& Value) { SetAsLargeIntValue(Value.AsInt64()); }

void TLargeintField::GetText(std::string& Text, bool DisplayText) const
{
    int64_t value = 0;
    if (!GetValue(value)) {
        Text.clear();
        return;
    }
    const std::string& format = NumberFormat(*this, DisplayText);
    // Where long double is wider than double, the cast keeps digits that a double would drop.
    Text = format.empty() ? IntToStr(value) : FormatFloat(format, static_cast<long double>(value));
}

// ---------------------------------------------------------------------------------------------
// Floating point and decimals

TFloatField::TFloatField(TComponent* AOwner) : TNumericField(AOwner)
{
    SetDataType(ftFloat);
}

std::string TFloatField::GetAsString() const
{
    double value = 0;
    return GetData(&value) ? FloatToStr(value) : std::string();
}

void TFloatField::SetAsStringValue(const std::string& Value)
{
    // Empty text stores null, not 0.
    if (Value.empty()) return Clear();
    double number = 0;
    if (!TryStrToFloat(Trim(Value), number))
        throw EConvertError(Format(DBText::InvalidFloatValue, {Value, DisplayName()}));
    SetAsFloatValue(number);
}

int32_t TFloatField::GetAsInteger() const { return static_cast<int32_t>(RoundToInt64(GetAsFloat())); }
void TFloatField::SetAsIntegerValue(int32_t Value) { SetAsFloatValue(Value); }
int64_t TFloatField::GetAsLargeInt() const { return RoundToInt64(GetAsFloat()); }
void TFloatField::SetAsLargeIntValue(int64_t Value) { SetAsFloatValue(static_cast<double>(Value)); }

double TFloatField::GetAsFloat() const
{
    double value = 0;
    return GetData(&value) ? value : 0.0;
}

void TFloatField::SetAsFloatValue(double Value)
{
    // Limits of 0 and 0 mean no limits; otherwise both ends are allowed values.
    if ((FMinValue != 0 || FMaxValue != 0) && (Value < FMinValue || Value > FMaxValue))
        RangeError(Value, FMinValue, FMaxValue);
    SetData(&Value);
}

Currency TFloatField::GetAsCurrency() const { return Currency::FromDouble(GetAsFloat()); }
void TFloatField::SetAsCurrencyValue(Currency Value) { SetAsFloatValue(Value.ToDouble()); }

Variant TFloatField::GetAsVariant() const
{
    double value = 0;
    return GetData(&value) ? Variant(value) : Null();
}

void TFloatField::SetVarValue(const Variant& Value) { SetAsFloatValue(Value.AsDouble()); }

// A format wins over the currency setting, and without either the general form with FPrecision
// digits is used.
void TFloatField::GetText(std::string& Text, bool DisplayText) const
{
    double value = 0;
    if (!GetData(&value)) {
        Text.clear();
        return;
    }
    const std::string& format = NumberFormat(*this, DisplayText);
    if (!format.empty()) {
        Text = FormatFloat(format, value);
    } else if (FCurrency) {
        // The edit text uses the fixed form, without currency symbol or thousand separators, so
        // that it can be parsed again when the user's input is stored.
        Text = FloatToStrF(value, DisplayText ? ffCurrency : ffFixed, FPrecision, FormatSettings().CurrencyDecimals);
    } else {
        Text = FloatToStrF(value, ffGeneral, FPrecision, 0);
    }
}

// The value is still read and written as a double by the inherited methods. The currency setting
// selects the currency branch in GetText for when no format is given.
TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner)
{
    SetDataType(ftCurrency);
    SetCurrency(true);
}

TBCDField::TBCDField(TComponent* AOwner) : TNumericField(AOwner)
{
    SetDataType(ftBCD);
    // For this class the size is the number of decimals, as StoreBcd shows. Four is also what
    // Currency holds.
    SetSizeUnchecked(4);
}

void TBCDField::CheckTypeSize(int Value) const
{
    if (Value < 0 || Value > 32) DatabaseError(DBText::InvalidFieldSize);
}

bool TBCDField::GetValue(Currency& Value) const
{
    Currency data;
    // The flag must match the type behind the pointer: false goes with a Currency, true with a
    // TBcd. Mixing them up would have one type's bytes written over the other.
    if (!GetData(&data, false)) return false;
    Value = data;
    return true;
}

// Reads the exact decimal once and tries to convert it to Currency. The return value tells only
// whether there is data; AsCurrency may be used only when FitsCurrency is true. Callers take the
// Currency path when they can and the exact decimal otherwise.
bool TBCDField::GetBcd(TBcd& Value, Currency& AsCurrency, bool& FitsCurrency) const
{
    if (!GetData(&Value, true)) return false;
    FitsCurrency = BCDToCurr(Value, AsCurrency);
    return true;
}

void TBCDField::StoreBcd(const TBcd& Value)
{
    TBcd stored;
    // Up to 32 digits are kept, with Size() as the number of decimals. The clamp caps the decimals
    // at 31 even though CheckTypeSize admits a size of 32. A value that cannot be brought into
    // this form throws and nothing is stored.
    if (!NormalizeBcd(Value, stored, 32, std::clamp(Size(), 0, 31))) throw EBcdOverflowException("BCD overflow");
    SetData(&stored, true);
}

std::string TBCDField::GetAsString() const
{
    TBcd exact;
    Currency value;
    bool fits = false;
    if (!GetBcd(exact, value, fits)) return std::string();
    // Currency ends near 922337203685477.58, so a value like 1000000000000000 is written from the
    // exact decimal.
    return fits ? CurrToStr(value) : BcdToStr(exact);
}

void TBCDField::SetAsStringValue(const std::string& Value)
{
    if (Value.empty()) return Clear();
    Currency number;
    // Currency is tried first, and that path applies the field's limits. Text that does not
    // convert is parsed as a decimal of up to 32 digits before it is refused.
    if (TryStrToCurr(Value, number)) return SetAsCurrencyValue(number);
    TBcd exact;
    if (!TryStrToBcd(Value, exact))
        throw EConvertError(Format(DBText::InvalidFloatValue, {Value, DisplayName()}));
    StoreBcd(exact);
}

int32_t TBCDField::GetAsInteger() const { return static_cast<int32_t>(GetAsCurrency().Round()); }
void TBCDField::SetAsIntegerValue(int32_t Value) { SetAsCurrencyValue(Currency::FromInt64(Value)); }
int64_t TBCDField::GetAsLargeInt() const { return GetAsCurrency().Round(); }
void TBCDField::SetAsLargeIntValue(int64_t Value) { SetAsCurrencyValue(Currency::FromInt64(Value)); }

double TBCDField::GetAsFloat() const
{
    TBcd exact;
    Currency value;
    bool fits = false;
    if (!GetBcd(exact, value, fits)) return 0.0;
    // Both branches return a double, so a long decimal is rounded to about 15 to 17 significant
    // digits here; GetAsString and GetAsBCD avoid that.
    return fits ? value.ToDouble() : BcdToDouble(exact);
}

void TBCDField::SetAsFloatValue(double Value) { SetAsCurrencyValue(Currency::FromDouble(Value)); }

Currency TBCDField::GetAsCurrency() const
{
    Currency value;
    return GetValue(value) ? value : Currency();
}

void TBCDField::SetAsCurrencyValue(Currency Value)
{
    // A default Currency is zero, so this is the same rule as in the other numeric fields: two
    // zero limits mean none.
    if ((FMinValue != Currency() || FMaxValue != Currency()) && (Value < FMinValue || Value > FMaxValue))
        RangeError(Value.ToDouble(), FMinValue.ToDouble(), FMaxValue.ToDouble());
    SetData(&Value, false);
}

TBcd TBCDField::GetAsBCD() const
{
    TBcd value;
    return GetData(&value) ? value : TBcd();
}

// Values that convert to Currency take the same route as SetAsCurrencyValue, the rest are stored
// as decimals.
void TBCDField::SetAsBCDValue(const TBcd& Value)
{
    Currency number;
    if (BCDToCurr(Value, number))
        SetAsCurrencyValue(number);
    else
        StoreBcd(Value);
}

// The variant's type depends on the value: a Currency when it fits, else a string with all digits.
// Callers must be ready for both; SetVarValue accepts both.
Variant TBCDField::GetAsVariant() const
{
    TBcd exact;
    Currency value;
    bool fits = false;
    if (!GetBcd(exact, value, fits)) return Null();
    return fits ? Variant(value) : Variant(BcdToStr(exact));
}

void TBCDField::SetVarValue(const Variant& Value)
{
    // The mask strips the array and by-reference flags and leaves the basic type. Strings go
    // through the text setter so that long decimals are not forced into a Currency, and an empty
    // string clears the field.
    const TVarType type = Value.Type() & varTypeMask;
    if (type == varString || type == varOleStr)
        SetAsStringValue(Value.AsString());
    else
        SetAsCurrencyValue(Value.AsCurrency());
}

void TBCDField::GetText(std::string& Text, bool DisplayText) const
{
    TBcd exact;
    Currency value;
    bool fits = false;
    if (!GetBcd(exact, value, fits)) {
        Text.clear();
        return;
    }
    const std::string& format = NumberFormat(*this, DisplayText);
    // The order matters: a format comes first and works on a double, a value too large for
    // Currency is then shown with all its digits, and only after that does the currency setting
    // count.
    if (!format.empty())
        Text = FormatFloat(format, fits ? value.ToDouble() : BcdToDouble(exact));
    else if (!fits)
        Text = BcdToStr(exact);
    else if (FCurrency)
        Text = FloatToStrF(value.ToDouble(), DisplayText ? ffCurrency : ffFixed, 18,
                           FormatSettings().CurrencyDecimals);
    else
        Text = CurrToStr(value);
}

// ---------------------------------------------------------------------------------------------
// Booleans

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner)
{
    SetDataType(ftBoolean);
}

void TBooleanField::SetDisplayValues(const std::string& Value)
{
    FDisplayValues = Value;
    // The first semicolon splits the pair: "Yes;No" gives "Yes" and "No". Without one the whole
    // text stands for true and the text for false is empty.
    const size_t separator = Value.find(';');
    FTrueText = Value.substr(0, separator);
    FFalseText = separator == std::string::npos ? std::string() : Value.substr(separator + 1);
}

bool TBooleanField::GetValue(bool& Value) const
{
    // The flag is stored in 16 bits. Any non-zero value reads as true, while SetAsBooleanValue
    // writes 1.
    uint16_t data = 0;
    if (!GetData(&data)) return false;
    Value = data != 0;
    return true;
}

std::string TBooleanField::GetAsString() const
{
    bool value = false;
    if (!GetValue(value)) return std::string();
    return value ? FTrueText : FFalseText;
}

void TBooleanField::SetAsStringValue(const std::string& Value)
{
    if (Value.empty()) return Clear();
    // Accepts any leading part of a display text, regardless of case, so "y" matches "Yes". Value
    // is not empty here, so an empty display text cannot match. The size test comes first because
    // a longer Value can be no prefix.
    const auto isPrefixOf = [&Value](const std::string& Text) {
        return Value.size() <= Text.size() && AnsiSameText(Value, Text.substr(0, Value.size()));
    };
    // The text for false is tried first and wins a shared prefix: with "On;Off", the input "o"
    // means false.
    if (isPrefixOf(FFalseText))
        SetAsBooleanValue(false);
    else if (isPrefixOf(FTrueText))
        SetAsBooleanValue(true);
    else
        DatabaseErrorFmt(DBText::InvalidBoolValue, {Value, DisplayName()});
}

bool TBooleanField::GetAsBoolean() const
{
    bool value = false;
    // Null counts as false; GetAsVariant tells the two apart.
    return GetValue(value) && value;
}

void TBooleanField::SetAsBooleanValue(bool Value)
{
    const uint16_t data = Value ? 1 : 0;
    SetData(&data);
}

int32_t TBooleanField::GetAsInteger() const { return GetAsBoolean() ? 1 : 0; }
void TBooleanField::SetAsIntegerValue(int32_t Value) { SetAsBooleanValue(Value != 0); }

Variant TBooleanField::GetAsVariant() const
{
    bool value = false;
    return GetValue(value) ? Variant(value) : Null();
}

void TBooleanField::SetVarValue(const Variant& Value)
{
    // Strings are matched against the display texts, so "No" is understood as false when that is
    // the field's text.
    if (VarIsStr(Value))
        SetAsStringValue(Value.AsString());
    else
        SetAsBooleanValue(Value.AsBoolean());
}

// ---------------------------------------------------------------------------------------------
// Dates and times

TDateTimeField::TDateTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftDateTime) {}

// The type passed here steers the class later: SetAsStringValue and GetText choose date, time or
// both by DataType().
TDateTimeField::TDateTimeField(TComponent* AOwner, TFieldType Type) : TField(AOwner)
{
    SetDataType(Type);
}

bool TDateTimeField::GetValue(TDateTime& Value) const
{
    TDateTime data = 0;
    if (!GetData(&data, false)) return false;
    Value = data;
    return true;
}

std::string TDateTimeField::GetAsString() const
{
    std::string text;
    // The edit form is used, without the display format, so the text has the shape that
    // SetAsStringValue parses for the same data type.
    GetText(text, false);
    return text;
}

void TDateTimeField::SetAsStringValue(const std::string& Value)
{
    if (Value.empty()) return Clear();
    switch (DataType()) {
    case ftDate: return SetAsDateTimeValue(StrToDate(Value));
    case ftTime: return SetAsDateTimeValue(StrToTime(Value));
    default: return SetAsDateTimeValue(StrToDateTime(Value));
    }
}

// A TDateTime counts days with the time of day as the fraction, so 1.5 is one day and twelve hours
// and no conversion is needed.
double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }
void TDateTimeField::SetAsFloatValue(double Value) { SetAsDateTimeValue(Value); }

TDateTime TDateTimeField::GetAsDateTime() const
{
    TDateTime value = 0;
    return GetValue(value) ? value : 0.0;
}

void TDateTimeField::SetAsDateTimeValue(TDateTime Value)
{
    SetData(&Value, false);
}

Variant TDateTimeField::GetAsVariant() const
{
    TDateTime value = 0;
    // FromDate marks the value as a date; a plain number in the variant would look like a float to
    // its reader.
    return GetValue(value) ? Variant::FromDate(value) : Null();
}

void TDateTimeField::SetVarValue(const Variant& Value)
{
    if (VarIsStr(Value))
        SetAsStringValue(Value.AsString());
    else
        SetAsDateTimeValue(Value.AsDateTime());
}

void TDateTimeField::GetText(std::string& Text, bool DisplayText) const
{
    TDateTime value = 0;
    if (!GetValue(value)) {
        Text.clear();
        return;
    }
    // The display format applies to display text only. Editing, and display without a format, use
    // the standard form for the data type.
    if (DisplayText && !DisplayFormat().empty()) {
        Text = FormatDateTime(DisplayFormat(), value);
        return;
    }
    switch (DataType()) {
    case ftDate: Text = DateToStr(value); break;
    case ftTime: Text = TimeToStr(value); break;
    default: Text = DateTimeToStr(value); break;
    }
}

TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner, ftDate) {}
TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftTime) {}

// ---------------------------------------------------------------------------------------------
// Bytes

void TBinaryField::CheckTypeSize(int Value) const
{
    // The upper limit is also the largest length that the 16-bit prefix in TVarBytesField can
    // express.
    if (Value <= 0 || Value > 65535) DatabaseError(DBText::InvalidFieldSize);
}

std::string TBinaryField::GetAsString() const
{
    std::string bytes;
    return GetBytes(bytes) ? bytes : std::string();
}

void TBinaryField::SetAsStringValue(const std::string& Value) { SetBytes(Value); }

Variant TBinaryField::GetAsVariant() const
{
    std::string bytes;
    if (!GetBytes(bytes)) return Null();
    // The bounds run from 0 to the size less one, so no bytes give an upper bound of -1, an array
    // without elements. Locking is skipped then, and each lock needs its unlock.
    Variant array = VarArrayCreate({0, static_cast<int32_t>(bytes.size()) - 1}, varByte);
    if (!bytes.empty()) {
        std::memcpy(VarArrayLock(array), bytes.data(), bytes.size());
        VarArrayUnlock(array);
    }
    return array;
}

void TBinaryField::SetVarValue(const Variant& Value)
{
    // A variant that is no array is taken as text and its characters are stored as the bytes.
    if (!Value.IsArray()) return SetBytes(Value.AsString());
    std::string bytes;
    // The array's own bounds are used because a caller's array need not start at 0.
    const int32_t low = VarArrayLowBound(Value, 1), high = VarArrayHighBound(Value, 1);
    for (int32_t i = low; i <= high; ++i) bytes.push_back(static_cast<char>(VarArrayGet(Value, {i}).AsInteger()));
    SetBytes(bytes);
}

TBytesField::TBytesField(TComponent* AOwner) : TBinaryField(AOwner)
{
    SetDataType(ftBytes);
    SetSizeUnchecked(16);
}

// The data has a fixed length: Size() bytes come back, including the zeros that SetBytes added.
bool TBytesField::GetBytes(std::string& Bytes) const
{
    std::string buffer(static_cast<size_t>(Size()), '\0');
    if (!GetData(buffer.data())) return false;
    Bytes = buffer;
    return true;
}

void TBytesField::SetBytes(const std::string& Bytes)
{
    // Short input is padded with zeros and long input is cut. With a size of 16, three bytes read
    // back as those three and thirteen zeros.
    std::string buffer(static_cast<size_t>(Size()), '\0');
    std::memcpy(buffer.data(), Bytes.data(), std::min(Bytes.size(), buffer.size()));
    SetData(buffer.data());
}

TVarBytesField::TVarBytesField(TComponent* AOwner) : TBinaryField(AOwner)
{
    SetDataType(ftVarBytes);
    SetSizeUnchecked(16);
}

// The buffer holds a 16-bit length in the machine's byte order, then the bytes. DataSize() must
// therefore cover two bytes more than Size().
bool TVarBytesField::GetBytes(std::string& Bytes) const
{
    std::string buffer(static_cast<size_t>(DataSize()), '\0');
    if (!GetData(buffer.data())) return false;
    uint16_t length = 0;
    std::memcpy(&length, buffer.data(), sizeof length);
    // A stored length above Size() is capped, so bytes outside the field's data are not returned.
    Bytes = buffer.substr(2, std::min<size_t>(length, static_cast<size_t>(Size())));
    return true;
}

void TVarBytesField::SetBytes(const std::string& Bytes)
{
    std::string buffer(static_cast<size_t>(DataSize()), '\0');
    // With a size of 16, twenty bytes are cut to 16 and the prefix says 16. The cast holds as long
    // as the size obeys CheckTypeSize.
    const auto length = static_cast<uint16_t>(std::min(Bytes.size(), static_cast<size_t>(Size())));
    std::memcpy(buffer.data(), &length, sizeof length);
    std::memcpy(buffer.data() + 2, Bytes.data(), length);
    SetData(buffer.data());
}

// ---------------------------------------------------------------------------------------------
// Blobs

TBlobField::TBlobField(TComponent* AOwner) : TBlobField(AOwner, ftBlob) {}

TBlobField::TBlobField(TComponent* AOwner, TFieldType Type) : TField(AOwner)
{
    SetDataType(Type);
}

void TBlobField::CheckTypeSize(int Value) const
{
    if (Value < 0) DatabaseError(DBText::InvalidFieldSize);
}

void TBlobField::SetBlobType(TFieldType Value)
{
    // Relies on the blob types standing together in the enumeration, from ftBlob to ftTypedBinary.
    // Any other type is ignored without an error.
    if (Value >= ftBlob && Value <= ftTypedBinary) SetDataType(Value);
}

int64_t TBlobField::BlobSize() const
{
    // The size is taken from a read stream opened for this purpose, so the field must belong to a
    // data set. The cast is needed because CreateBlobStream takes a non-const field.
    TObjectPtr<TStream> stream(DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead));
    return stream ? stream->Size() : 0;
}

void TBlobField::LoadFromStream(TStream& Stream)
{
    if (!DataSet()) RaiseDataSetMissing();
    TObjectPtr<TStream> blob(DataSet()->CreateBlobStream(this, bmWrite));
    // Rewinding makes the whole source count, wherever the caller left its position. An empty
    // source still opens the write stream but copies nothing.
    Stream.SetPosition(0);
    if (Stream.Size() > 0) blob->CopyFrom(Stream, Stream.Size());
}

void TBlobField::SaveToStream(TStream& Stream) const
{
    if (!DataSet()) RaiseDataSetMissing();
    TObjectPtr<TStream> blob(DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead));
    // A count of 0 tells CopyFrom to rewind the source and copy all of it. The target is written
    // from its current position and is not emptied first.
    if (blob && blob->Size() > 0) Stream.CopyFrom(*blob, 0);
}

// Storing a null pointer makes the field null, which differs from writing an empty blob.
void TBlobField::Clear()
{
    SetData(nullptr);
}

// Loads the whole blob into memory, byte for byte, so the result may contain zero bytes. No stream
// and an empty stream both give an empty string.
std::string TBlobField::GetAsString() const
{
    if (!DataSet()) RaiseDataSetMissing();
    TObjectPtr<TStream> blob(DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead));
    if (!blob) return std::string();
    std::string text(static_cast<size_t>(blob->Size()), '\0');
    blob->SetPosition(0);
    if (!text.empty()) blob->ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
}

void TBlobField::SetAsStringValue(const std::string& Value)
{
    if (!DataSet()) RaiseDataSetMissing();
    TObjectPtr<TStream> blob(DataSet()->CreateBlobStream(this, bmWrite));
    // An empty text still opens the write stream; unlike in the numeric fields it does not go
    // through Clear.
    if (!Value.empty()) blob->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
}

Variant TBlobField::GetAsVariant() const
{
    return IsNull() ? Null() : Variant(GetAsString());
}

void TBlobField::SetVarValue(const Variant& Value)
{
    SetAsStringValue(Value.AsString());
}

// Shows a marker in place of the content, and its case tells whether there is data: for a type
// named "Memo", "(Memo)" is null and "(MEMO)" is filled.
void TBlobField::GetText(std::string& Text, bool /*DisplayText*/) const
{
    Text = IsNull() ? "(" + FieldTypeName(DataType()) + ")" : "(" + AnsiUpperCase(FieldTypeName(DataType())) + ")";
}

TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner, ftMemo) {}

// Only the display text is the marker; the edit text is the memo's full content, so an editor
// works on the real value.
void TMemoField::GetText(std::string& Text, bool DisplayText) const
{
    if (DisplayText)
        TBlobField::GetText(Text, DisplayText);
    else
        Text = GetAsString();
}

TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner, ftGraphic) {}

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// TVariantField

TVariantField::TVariantField(TComponent* AOwner) : TField(AOwner)
{
    SetDataType(ftVariant);
}

std::string TVariantField::GetAsString() const
{
    return VarToStr(GetAsVariant());
}

Variant TVariantField::GetAsVariant() const
{
    Variant value;
    // A field without data yields Null(), not the default-constructed variant.
    if (!GetData(&value)) return Null();
    return value;
}

void TVariantField::SetVarValue(const Variant& Value)
{
    SetData(&Value);
}

// Copies by assignment because a Variant can own a string or an array, which a plain memory copy
// would leave shared by two owners. Both pointers must refer to constructed Variants.
void TVariantField::CopyNativeData(void* Dest, const void* Source) const
{
    *static_cast<Variant*>(Dest) = *static_cast<const Variant*>(Source);
}

// Maps a data type to the class that reads and writes its layout. The result is nullptr for types
// without a class here, so callers must test it.
TFieldClass DefaultFieldClass(TFieldType Type)
{
    switch (Type) {
    case ftString: case ftFixedChar: return FieldClassOf<TStringField>();
    case ftSmallint: return FieldClassOf<TSmallintField>();
    case ftInteger: return FieldClassOf<TIntegerField>();
    case ftWord: return FieldClassOf<TWordField>();
    case ftBoolean: return FieldClassOf<TBooleanField>();
    case ftFloat: return FieldClassOf<TFloatField>();
    case ftCurrency: return FieldClassOf<TCurrencyField>();
    case ftBCD: return FieldClassOf<TBCDField>();
    case ftDate: return FieldClassOf<TDateField>();
    case ftTime: return FieldClassOf<TTimeField>();
    case ftDateTime: return FieldClassOf<TDateTimeField>();
    case ftBytes: return FieldClassOf<TBytesField>();
    case ftVarBytes: return FieldClassOf<TVarBytesField>();
    case ftAutoInc: return FieldClassOf<TAutoIncField>();
    case ftBlob: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary:
        // TBlobField's constructor sets ftBlob whichever of these types was asked for; SetBlobType
        // can set the exact one afterwards.
        return FieldClassOf<TBlobField>();
    case ftMemo: return FieldClassOf<TMemoField>();
    case ftGraphic: return FieldClassOf<TGraphicField>();
    case ftWideString: return FieldClassOf<TWideStringField>();
    case ftLargeint: return FieldClassOf<TLargeintField>();
    case ftGuid: return FieldClassOf<TGuidField>();
    case ftVariant: return FieldClassOf<TVariantField>();
    default: return nullptr;
    }
}

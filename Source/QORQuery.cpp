#include "QORQuery.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "CodePage.h"
#include "Filer.h"
#include "QORConsts.h"
#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "pQORProps.h"
#include "qor.h"

namespace {

constexpr int ConversionError = 33;
constexpr int MaxAliasLength = 31;
// The longest text a parameter carries in-line; longer 8-bit text travels as a blob.
constexpr int MaxInlineTextLength = 32767;
// Server day numbers count from 1858-11-17: day 15018 is the platform's day 0 (1899-12-30), and
// a platform time stamp's day is the server's day + 678576.
constexpr int ServerDayOfDateTimeZero = 15018;
constexpr int ServerDayToTimeStampDay = 678576;
// Server times of day count units of 1/10000 second.
constexpr double ServerTimeUnitsPerDay = 864000000.0;
constexpr int ServerTimeUnitsPerMs = 10;

constexpr int CharSetUnicodeFSS = 3;
constexpr int CharSetUTF8 = 4;

// 10^0 .. 10^18 as integers.
constexpr int64_t IntegerPowersOfTen[19] = {1LL,
                                            10LL,
                                            100LL,
                                            1000LL,
                                            10000LL,
                                            100000LL,
                                            1000000LL,
                                            10000000LL,
                                            100000000LL,
                                            1000000000LL,
                                            10000000000LL,
                                            100000000000LL,
                                            1000000000000LL,
                                            10000000000000LL,
                                            100000000000000LL,
                                            1000000000000000LL,
                                            10000000000000000LL,
                                            100000000000000000LL,
                                            1000000000000000000LL};

// 10^Exponent, the exponent held to -18 .. 18 (the powers table of the library).
long double PowerOf10(int Exponent) { return PowerOfTen(std::clamp(Exponent, -18, 18)); }

[[noreturn]] void RaiseConversionError() { RaiseClientError(ConversionError); }

// Stored integer x 10^Scale truncated toward zero; false when it leaves the 64-bit range.
bool ScaledToInt64(int64_t Stored, int Scale, int64_t& Result)
{
    if (Scale == 0) {
        Result = Stored;
        return true;
    }
    if (Scale < 0) {
        Result = -Scale > 18 ? 0 : Stored / IntegerPowersOfTen[-Scale];
        return true;
    }
    if (Scale > 18)
        return Stored == 0 ? (Result = 0, true) : false;
    return !__builtin_mul_overflow(Stored, IntegerPowersOfTen[Scale], &Result);
}

// Stored integer x 10^Scale rounded to the nearest integer, halves to the even neighbour.
bool ScaledToInt64Rounded(int64_t Stored, int Scale, int64_t& Result)
{
    if (Scale >= 0)
        return ScaledToInt64(Stored, Scale, Result);
    if (-Scale > 18) {
        Result = 0;
        return true;
    }
    const int64_t divisor = IntegerPowersOfTen[-Scale];
    int64_t quotient = Stored / divisor;
    const int64_t remainder = Stored % divisor;
    // |remainder| against half the divisor, without overflow.
    const int64_t magnitude = remainder < 0 ? -remainder : remainder;
    const int64_t rest = divisor - magnitude;
    if (magnitude > rest || (magnitude == rest && (quotient % 2 != 0)))
        quotient += remainder < 0 ? -1 : 1;
    Result = quotient;
    return true;
}

bool FitsInt32(int64_t Value)
{
    return Value >= std::numeric_limits<int32_t>::min() && Value <= std::numeric_limits<int32_t>::max();
}

int32_t CheckedInt32(int64_t Value)
{
    if (!FitsInt32(Value))
        RaiseConversionError();
    return static_cast<int32_t>(Value);
}

// X truncated toward zero, or X rounded (halves to even); conversion error outside the range.
int64_t CheckedInt64(long double X, bool Round)
{
    if (!std::isfinite(X))
        RaiseConversionError();
    const long double whole = Round ? std::nearbyint(X) : std::trunc(X);
    if (whole < -9223372036854775808.0L || whole >= 9223372036854775808.0L)
        RaiseConversionError();
    return static_cast<int64_t>(whole);
}

TDateTime ServerDateTime(int Day, int Time)
{
    const double days = Day - ServerDayOfDateTimeZero;
    const double fraction = Time / ServerTimeUnitsPerDay;
    // Before day 0 the platform counts the time of day away from zero.
    return days < 0 ? days - fraction : days + fraction;
}

bool IsTextType(int SQLType) { return SQLType == SQL_TEXT || SQLType == SQL_VARYING; }

bool IsNumericServerType(int SQLType)
{
    switch (SQLType) {
    case SQL_INT64:
    case SQL_LONG:
    case SQL_SHORT:
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_D_FLOAT:
        return true;
    default:
        return false;
    }
}

bool IsDateTimeServerType(int SQLType)
{
    return SQLType == SQL_TIMESTAMP || SQLType == SQL_TYPE_DATE || SQLType == SQL_TYPE_TIME;
}

std::string NameField(const ISC_SCHAR* Text, ISC_SHORT Length)
{
    const int length = std::clamp<int>(Length, 0, 32);
    return std::string(Text, static_cast<size_t>(length));
}

void WriteNameField(ISC_SCHAR* Text, ISC_SHORT& Length, const std::string& Name)
{
    const size_t length = std::min<size_t>(Name.size(), MaxAliasLength);
    std::memset(Text, 0, 32);
    std::memcpy(Text, Name.data(), length);
    Length = static_cast<ISC_SHORT>(length);
}

std::string StreamContent(TMemoryStream& Stream)
{
    const auto* data = static_cast<const char*>(Stream.Memory());
    return data ? std::string(data, static_cast<size_t>(Stream.Size())) : std::string();
}

}  // namespace

// =============================================================================================
// TQORXSQLVAR

TQORXSQLVAR::TQORXSQLVAR(TQORXSQLDA* Parent, int Index) : FParent(Parent), FIndex(Index) {}

TQORXSQLVAR::~TQORXSQLVAR()
{
    if (FXSQLVAR) {
        std::free(FXSQLVAR->sqldata);
        std::free(FXSQLVAR->sqlind);
        FXSQLVAR->sqldata = nullptr;
        FXSQLVAR->sqlind = nullptr;
    }
}

TQORQuery* TQORXSQLVAR::Query() const { return FParent->Query(); }

TQORDatabase* TQORXSQLVAR::Connection() const
{
    TQORQuery* query = Query();
    return query ? query->Database() : nullptr;
}

int TQORXSQLVAR::Dialect() const
{
    TQORQuery* query = Query();
    return query ? query->SQLDialect() : 3;
}

bool TQORXSQLVAR::IsParam() const { return FParent->IsInput(); }

int TQORXSQLVAR::GetSQLType() const { return FXSQLVAR->sqltype & ~1; }

int TQORXSQLVAR::GetSQLSubtype() const { return FXSQLVAR->sqlsubtype; }

bool TQORXSQLVAR::IsQuadType() const
{
    const int type = GetSQLType();
    return type == SQL_BLOB || type == SQL_ARRAY || type == SQL_QUAD;
}

bool TQORXSQLVAR::IsNumericType() const { return IsNumericServerType(GetSQLType()); }

bool TQORXSQLVAR::IsDateTimeType() const { return IsDateTimeServerType(GetSQLType()); }

std::string TQORXSQLVAR::GetSQLName() const
{
    return IsParam() ? std::string() : NameField(FXSQLVAR->sqlname, FXSQLVAR->sqlname_length);
}

std::string TQORXSQLVAR::GetRelationName() const
{
    return IsParam() ? std::string() : NameField(FXSQLVAR->relname, FXSQLVAR->relname_length);
}

std::string TQORXSQLVAR::FullColumnName() const
{
    const std::string relation = NameField(FXSQLVAR->relname, FXSQLVAR->relname_length);
    return relation.empty() ? FName : relation + "." + FName;
}

void TQORXSQLVAR::RaiseNoBlobSupport(const char* What) const
{
    RaiseClientErrorFmt("%s of \"%s\" is not available: blob and array values are not supported",
                        {What, FullColumnName()});
}

void TQORXSQLVAR::Reset()
{
    FModified = false;
    FDescribed = false;
    FServerType = FServerSubtype = FServerLength = FServerScale = 0;
    FServerLooked = false;
    FDeferredString = false;
    FBlobStream.reset();
    FMacro = FQuoteMacro = FInWhere = FStandsAlone = false;
    FStartPos = FEndPos = 0;
    FSavedNull = true;
    FSavedText.clear();
}

// ---------------------------------------------------------------------------------------------
// Buffers

void TQORXSQLVAR::ResizeData(int Size)
{
    if (Size == FDataSize && (Size == 0 || FXSQLVAR->sqldata))
        return;
    void* block = FXSQLVAR->sqldata;
    ZeroedRealloc(block, FDataSize, Size);
    FXSQLVAR->sqldata = static_cast<ISC_SCHAR*>(block);
    FDataSize = Size;
}

void TQORXSQLVAR::AllocIndicator()
{
    if (FXSQLVAR->sqlind)
        return;
    void* block = nullptr;
    ZeroedRealloc(block, 0, sizeof(ISC_SHORT));
    FXSQLVAR->sqlind = static_cast<ISC_SHORT*>(block);
}

void TQORXSQLVAR::FreeIndicator()
{
    std::free(FXSQLVAR->sqlind);
    FXSQLVAR->sqlind = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Null and nullable

bool TQORXSQLVAR::GetIsNull()
{
    if (FBlobStream)
        return false;
    TQORQuery* query = Query();
    if (!IsParam() && query && query->FRecordCount == 0 && query->FSQLType != SQLExecProcedure)
        return true;
    if ((FXSQLVAR->sqltype & 1) && FXSQLVAR->sqlind && *FXSQLVAR->sqlind == -1)
        return true;
    return GetSQLType() == 0;
}

bool TQORXSQLVAR::GetIsNullable()
{
    const bool nullable = (FXSQLVAR->sqltype & 1) != 0;
    if (nullable && !FXSQLVAR->sqlind)
        AllocIndicator();
    return nullable;
}

// ---------------------------------------------------------------------------------------------
// The central setter

void TQORXSQLVAR::SetValue(const TSetRequest& Request)
{
    std::string macroTextBefore;
    if (FMacro)
        macroTextBefore = GetAsString();
    if (const std::vector<int>* twins = FParent->Duplicates(FName)) {
        for (int index : *twins)
            FParent->GetVars(index)->ApplyTo(Request);
    } else {
        ApplyTo(Request);
    }
    TQORQuery* query = Query();
    if (FMacro && query && GetAsString() != macroTextBefore)
        query->FMacroTextChanged = true;
}

void TQORXSQLVAR::ApplyTo(const TSetRequest& Request)
{
    switch (Request.Kind) {
    case TSetKind::Null:
        ApplyNull(Request.Flag);
        break;
    case TSetKind::Nullable:
        ApplyNullable(Request.Flag);
        break;
    case TSetKind::Scale:
        FXSQLVAR->sqlscale = static_cast<ISC_SHORT>(Request.Scale);
        break;
    case TSetKind::Value:
        ApplyTypedValue(Request.SQLType, Request.Bytes, Request.Length);
        FXSQLVAR->sqlscale = static_cast<ISC_SHORT>(Request.Scale);
        if (Request.Subtype >= 0)
            FXSQLVAR->sqlsubtype = static_cast<ISC_SHORT>(Request.Subtype);
        break;
    case TSetKind::WholeVar:
        ApplyWholeVar(*Request.Source);
        break;
    }
    FDescribed = true;
}

void TQORXSQLVAR::ApplyNull(bool Value)
{
    if (Value) {
        DropPendingValue();
        if (GetSQLType() == 0) {
            FXSQLVAR->sqltype = SQL_TEXT;
            FXSQLVAR->sqllen = 0;
            ResizeData(1);
        }
        FXSQLVAR->sqltype |= 1;
        AllocIndicator();
        *FXSQLVAR->sqlind = -1;
    } else if ((FXSQLVAR->sqltype & 1) && FXSQLVAR->sqlind) {
        *FXSQLVAR->sqlind = 0;
    }
    FModified = true;
}

void TQORXSQLVAR::ApplyNullable(bool Value)
{
    if (Value) {
        FXSQLVAR->sqltype |= 1;
        AllocIndicator();
    } else {
        FXSQLVAR->sqltype &= ~1;
        FreeIndicator();
    }
}

void TQORXSQLVAR::ApplyTypedValue(int SQLType, const void* Bytes, int Length)
{
    DropPendingValue();
    if (FXSQLVAR->sqlind)
        *FXSQLVAR->sqlind = 0;
    FXSQLVAR->sqlscale = 0;
    FXSQLVAR->sqllen = static_cast<ISC_SHORT>(Length);
    ResizeData(std::max(Length, 1));
    FXSQLVAR->sqltype = static_cast<ISC_SHORT>(SQLType | (FXSQLVAR->sqltype & 1));
    if (Length > 0)
        std::memcpy(FXSQLVAR->sqldata, Bytes, static_cast<size_t>(Length));
    FModified = true;
}

void TQORXSQLVAR::ApplyWholeVar(const XSQLVAR& Source)
{
    if (&Source == FXSQLVAR)
        return;
    DropPendingValue();
    ISC_SCHAR* data = FXSQLVAR->sqldata;
    ISC_SHORT* indicator = FXSQLVAR->sqlind;
    *FXSQLVAR = Source;
    FXSQLVAR->sqldata = data;
    FXSQLVAR->sqlind = indicator;
    if (Source.sqlind) {
        AllocIndicator();
        *FXSQLVAR->sqlind = *Source.sqlind;
    } else {
        FreeIndicator();
    }
    int size = std::max<int>(Source.sqllen, 0);
    if ((Source.sqltype & ~1) == SQL_VARYING)
        size += 2;
    ResizeData(std::max(size, 1));
    if (Source.sqldata && size > 0)
        std::memcpy(FXSQLVAR->sqldata, Source.sqldata, static_cast<size_t>(size));
    FModified = true;
}

void TQORXSQLVAR::DropPendingValue()
{
    FBlobStream.reset();
    FDeferredString = false;
}

void TQORXSQLVAR::StoreTyped(int SQLType, const void* Bytes, int Length, int Scale)
{
    SetValue({.Kind = TSetKind::Value, .Scale = Scale, .SQLType = SQLType, .Bytes = Bytes, .Length = Length});
}

void TQORXSQLVAR::SetIsNull(bool Value)
{
    SetValue({.Kind = TSetKind::Null, .Flag = Value});
}

void TQORXSQLVAR::SetIsNullable(bool Value)
{
    SetValue({.Kind = TSetKind::Nullable, .Flag = Value});
}

void TQORXSQLVAR::SetSQLScale(int Value)
{
    SetValue({.Kind = TSetKind::Scale, .Scale = Value});
}

void TQORXSQLVAR::SetXSQLVAR(const XSQLVAR& Source)
{
    SetValue({.Kind = TSetKind::WholeVar, .Source = &Source});
}

// ---------------------------------------------------------------------------------------------
// Raw values

int64_t TQORXSQLVAR::StoredInteger() const
{
    const ISC_SCHAR* data = FXSQLVAR->sqldata;
    switch (GetSQLType()) {
    case SQL_SHORT: {
        int16_t value;
        std::memcpy(&value, data, sizeof value);
        return value;
    }
    case SQL_LONG: {
        int32_t value;
        std::memcpy(&value, data, sizeof value);
        return value;
    }
    default: {
        int64_t value;
        std::memcpy(&value, data, sizeof value);
        return value;
    }
    }
}

bool TQORXSQLVAR::StoredBoolean() const
{
    if (GetSQLType() == SQL_BOOLEAN16) {
        int16_t value;
        std::memcpy(&value, FXSQLVAR->sqldata, sizeof value);
        return value == 1;
    }
    return static_cast<uint8_t>(FXSQLVAR->sqldata[0]) == 1;
}

std::string TQORXSQLVAR::TextBytes() const
{
    const ISC_SCHAR* data = FXSQLVAR->sqldata;
    if (!data)
        return std::string();
    if (GetSQLType() == SQL_VARYING) {
        uint16_t length;
        std::memcpy(&length, data, sizeof length);
        const int available = std::max(FDataSize - 2, 0);
        return std::string(data + 2, static_cast<size_t>(std::min<int>(length, available)));
    }
    const int length = std::clamp<int>(FXSQLVAR->sqllen, 0, FDataSize);
    return std::string(data, static_cast<size_t>(length));
}

bool TQORXSQLVAR::IsUnicodeText() const
{
    if (!IsTextType(GetSQLType()))
        return false;
    const int charSet = GetSQLSubtype() & 0xFF;
    if (charSet != CharSetUnicodeFSS && charSet != CharSetUTF8)
        return false;
    TQORDatabase* connection = Connection();
    return connection && connection->IsNoneOrUnicodeCharSet();
}

std::string TQORXSQLVAR::BlobText()
{
    if (FBlobStream)
        return StreamContent(*FBlobStream);
    if (IsParam())
        return "(BLOB)";
    RaiseNoBlobSupport("The blob value");
}

std::string TQORXSQLVAR::BlobBody()
{
    if (FBlobStream)
        return StreamContent(*FBlobStream);
    RaiseNoBlobSupport("The blob value");
}

// ---------------------------------------------------------------------------------------------
// Getters

int32_t TQORXSQLVAR::GetAsInteger()
{
    if (GetIsNull())
        return 0;
    switch (GetSQLType()) {
    case SQL_TEXT:
    case SQL_VARYING:
        return StrToInt(GetAsString());
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_D_FLOAT:
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return CheckedInt32(GetAsInt64());
    case SQL_BOOLEAN16: {
        int16_t value;
        std::memcpy(&value, FXSQLVAR->sqldata, sizeof value);
        return value;
    }
    case SQL_BOOLEAN:
        return static_cast<uint8_t>(FXSQLVAR->sqldata[0]);
    default:
        RaiseConversionError();
    }
}

int64_t TQORXSQLVAR::GetAsInt64()
{
    if (GetIsNull())
        return 0;
    switch (GetSQLType()) {
    case SQL_TEXT:
    case SQL_VARYING:
        return StrToInt64(GetAsString());
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_D_FLOAT:
        return CheckedInt64(GetAsDouble(), false);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        int64_t value;
        if (!ScaledToInt64(StoredInteger(), FXSQLVAR->sqlscale, value))
            RaiseConversionError();
        return value;
    }
    default:
        RaiseConversionError();
    }
}

int64_t TQORXSQLVAR::GetAsComp()
{
    if (GetIsNull())
        return 0;
    if (GetSQLType() == SQL_INT64) {
        int64_t value;
        if (!ScaledToInt64Rounded(StoredInteger(), FXSQLVAR->sqlscale, value))
            RaiseConversionError();
        return value;
    }
    return CheckedInt64(GetAsDouble(), true);
}

Currency TQORXSQLVAR::GetAsCurrency()
{
    if (GetIsNull())
        return Currency();
    if (Dialect() >= 3 && GetSQLType() == SQL_INT64) {
        int64_t scaled;
        if (!ScaledToInt64Rounded(StoredInteger(), FXSQLVAR->sqlscale + 4, scaled))
            RaiseConversionError();
        return Currency::FromScaled(scaled);
    }
    return Currency::FromScaled(CheckedInt64(static_cast<long double>(GetAsDouble()) * 10000.0L, true));
}

TBcd TQORXSQLVAR::GetAsBcd()
{
    TBcd result;
    if (GetIsNull())
        return result;
    if (Dialect() >= 3 && GetSQLType() == SQL_INT64) {
        try {
            Int64ToBcdScaled(-FXSQLVAR->sqlscale, result, StoredInteger());
        } catch (const EBcdException&) {
            RaiseConversionError();
        }
        return result;
    }
    if (!CurrToBCD(GetAsCurrency(), result, 32, 4))
        RaiseConversionError();
    return result;
}

double TQORXSQLVAR::GetAsDouble()
{
    if (GetIsNull())
        return 0;
    switch (GetSQLType()) {
    case SQL_TEXT:
    case SQL_VARYING:
        return StrToFloat(GetAsString());
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double value;
        std::memcpy(&value, FXSQLVAR->sqldata, sizeof value);
        return value;
    }
    case SQL_FLOAT: {
        float value;
        std::memcpy(&value, FXSQLVAR->sqldata, sizeof value);
        return value;
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const int scale = FXSQLVAR->sqlscale;
        const double stored = static_cast<double>(StoredInteger());
        return scale < 0 ? stored / static_cast<double>(PowerOf10(-scale))
                         : stored * static_cast<double>(PowerOf10(scale));
    }
    case SQL_BOOLEAN16:
    case SQL_BOOLEAN:
        return StoredBoolean() ? 1.0 : 0.0;
    default:
        RaiseConversionError();
    }
}

long double TQORXSQLVAR::GetAsExtended()
{
    if (GetIsNull())
        return 0;
    switch (GetSQLType()) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const int scale = FXSQLVAR->sqlscale;
        const long double stored = static_cast<long double>(StoredInteger());
        // Dividing by an exact power keeps values such as 123.45 exactly as written.
        return scale < 0 ? stored / PowerOf10(-scale) : stored * PowerOf10(scale);
    }
    case SQL_BOOLEAN16:
    case SQL_BOOLEAN:
        RaiseConversionError();
    default:
        return GetAsDouble();
    }
}

TDateTime TQORXSQLVAR::GetAsDateTime()
{
    if (GetIsNull())
        return 0;
    const ISC_SCHAR* data = FXSQLVAR->sqldata;
    switch (GetSQLType()) {
    case SQL_TEXT:
    case SQL_VARYING:
        return StrToDateTime(GetAsString());
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP stamp;
        std::memcpy(&stamp, data, sizeof stamp);
        return ServerDateTime(stamp.timestamp_date, static_cast<int>(stamp.timestamp_time));
    }
    case SQL_TYPE_TIME: {
        ISC_TIME time;
        std::memcpy(&time, data, sizeof time);
        return time / ServerTimeUnitsPerDay;
    }
    case SQL_TYPE_DATE: {
        ISC_DATE date;
        std::memcpy(&date, data, sizeof date);
        return date - ServerDayOfDateTimeZero;
    }
    default:
        RaiseConversionError();
    }
}

std::string TQORXSQLVAR::GetAsString()
{
    if (GetIsNull())
        return std::string();
    switch (GetSQLType()) {
    case SQL_TEXT:
    case SQL_VARYING: {
        std::string text = TextBytes();
        if (IsUnicodeText())
            text = Utf8ToAnsi(text);
        TQORQuery* query = Query();
        if (query && query->Options().Contains(qoTrimCharFields))
            text = TrimRight(text);
        return text;
    }
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_D_FLOAT:
        return FloatToStr(GetAsDouble());
    case SQL_SHORT:
    case SQL_LONG:
        return FXSQLVAR->sqlscale == 0 ? IntToStr(StoredInteger()) : FloatToStr(GetAsExtended());
    case SQL_INT64:
        return FXSQLVAR->sqlscale == 0 ? IntToStr(StoredInteger())
                                       : ScaledInt64ToStr(-FXSQLVAR->sqlscale, StoredInteger());
    case SQL_TIMESTAMP:
        return DateTimeToStr(GetAsDateTime());
    case SQL_TYPE_TIME:
        return TimeToStr(GetAsDateTime());
    case SQL_TYPE_DATE:
        return DateToStr(GetAsDateTime());
    case SQL_BLOB:
        return BlobText();
    case SQL_ARRAY:
        return "(ARRAY)";
    case SQL_BOOLEAN16:
    case SQL_BOOLEAN:
        return GetAsBoolean() ? STrue : SFalse;
    default:
        RaiseConversionError();
    }
}

std::u16string TQORXSQLVAR::GetAsWideString()
{
    if (IsUnicodeText())
        return GetIsNull() ? std::u16string() : Utf8ToWide(TextBytes());
    return AnsiToWide(GetAsString());
}

bool TQORXSQLVAR::GetAsBoolean()
{
    if (GetIsNull())
        return false;
    switch (GetSQLType()) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        // The value 1, whatever the scale.
        const int scale = FXSQLVAR->sqlscale;
        if (scale > 0 || -scale > 18)
            return false;
        return StoredInteger() == IntegerPowersOfTen[-scale];
    }
    case SQL_BOOLEAN16:
    case SQL_BOOLEAN:
        return StoredBoolean();
    default:
        RaiseConversionError();
    }
}

TGUID TQORXSQLVAR::GetAsGuid()
{
    TGUID result;
    if (GetIsNull())
        return result;
    const std::string bytes = IsTextType(GetSQLType()) ? TextBytes() : std::string();
    // Shorter values are no GUID: the null GUID.
    if (bytes.size() >= sizeof result)
        std::memcpy(&result, bytes.data(), sizeof result);
    return result;
}

ISC_QUAD TQORXSQLVAR::GetAsQuad()
{
    ISC_QUAD result{};
    if (GetIsNull())
        return result;
    if (!IsQuadType())
        RaiseConversionError();
    std::memcpy(&result, FXSQLVAR->sqldata, sizeof result);
    return result;
}

Variant TQORXSQLVAR::GetAsVariant()
{
    if (GetIsNull())
        return Null();
    const int charSet = GetSQLSubtype() & 0xFF;
    switch (GetSQLType()) {
    case SQL_TEXT:
    case SQL_VARYING:
        if (charSet == CharSetUnicodeFSS || charSet == CharSetUTF8)
            return Variant(GetAsWideString());
        return Variant(GetAsString());
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_D_FLOAT:
        return Variant(GetAsDouble());
    case SQL_SHORT:
    case SQL_LONG:
        if (FXSQLVAR->sqlscale == 0)
            return Variant(static_cast<int32_t>(StoredInteger()));
        return Variant(GetAsDouble());
    case SQL_INT64:
        if (FXSQLVAR->sqlscale == 0)
            return Variant(static_cast<int64_t>(StoredInteger()));
        return Variant(GetAsDouble());
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_DATE:
        return Variant::FromDate(GetAsDateTime());
    case SQL_BLOB:
        return Variant(BlobText());
    case SQL_ARRAY:
        return Variant("(Array)");
    case SQL_BOOLEAN16:
    case SQL_BOOLEAN:
        return Variant(StoredBoolean());
    default:
        RaiseConversionError();
    }
}

// ---------------------------------------------------------------------------------------------
// Server description

void TQORXSQLVAR::ReadServerDescription(int& SQLType, int& SQLSubtype)
{
    TQORQuery* query = Query();
    if (IsParam() && query && FParent != query->FExecParams.get()) {
        if (!FServerLooked) {
            if (TQORXSQLVAR* described = query->FExecParams->FindName(FName); described && described->FDescribed) {
                described->ReadServerDescription(FServerType, FServerSubtype);
                FServerLooked = true;
            }
        }
        SQLType = FServerLooked ? FServerType : 0;
        SQLSubtype = FServerLooked ? FServerSubtype : 0;
        return;
    }
    // The type the server described wins over what a setter stored since.
    if (FServerType != 0) {
        SQLType = FServerType;
        SQLSubtype = FServerSubtype;
    } else if (FDescribed) {
        SQLType = GetSQLType();
        SQLSubtype = GetSQLSubtype();
    } else {
        SQLType = SQLSubtype = 0;
    }
}

int TQORXSQLVAR::GetServerSQLType()
{
    int type, subtype;
    ReadServerDescription(type, subtype);
    return type;
}

int TQORXSQLVAR::GetServerSQLSubtype()
{
    int type, subtype;
    ReadServerDescription(type, subtype);
    return subtype;
}

// ---------------------------------------------------------------------------------------------
// Setters

void TQORXSQLVAR::SetAsInteger(int32_t Value) { StoreTyped(SQL_LONG, &Value, sizeof Value); }

void TQORXSQLVAR::SetAsSmallInt(int16_t Value) { StoreTyped(SQL_SHORT, &Value, sizeof Value); }

void TQORXSQLVAR::SetAsBoolean(bool Value)
{
    // Firebird 3 takes its 1-byte BOOLEAN only as such.
    if (GetServerSQLType() == SQL_BOOLEAN) {
        const uint8_t byte = Value ? 1 : 0;
        StoreTyped(SQL_BOOLEAN, &byte, sizeof byte);
        return;
    }
    SetAsSmallInt(Value ? 1 : 0);
}

void TQORXSQLVAR::SetAsInt64(int64_t Value) { StoreTyped(SQL_INT64, &Value, sizeof Value); }

void TQORXSQLVAR::SetAsComp(int64_t Value) { SetAsInt64(Value); }

void TQORXSQLVAR::SetAsCurrency(Currency Value)
{
    if (Dialect() >= 3) {
        StoreTyped(SQL_INT64, &Value.Scaled, sizeof Value.Scaled, -4);
        return;
    }
    SetAsDouble(static_cast<double>(static_cast<long double>(Value.Scaled) / 10000.0L));
}

void TQORXSQLVAR::SetAsDouble(double Value) { StoreTyped(SQL_DOUBLE, &Value, sizeof Value); }

void TQORXSQLVAR::SetAsExtended(long double Value)
{
    if (Dialect() < 3) {
        SetAsDouble(static_cast<double>(Value));
        return;
    }
    if (!std::isfinite(Value))
        RaiseConversionError();
    // As many decimals as 18 digits leave after the integer digits.
    const int digits = IntDigitCount(Value);
    const int64_t scaled = CheckedInt64(Value * PowerOf10(18 - digits), true);
    StoreTyped(SQL_INT64, &scaled, sizeof scaled, digits - 18);
}

void TQORXSQLVAR::SetAsBcd(const TBcd& Value)
{
    if (Dialect() >= 3) {
        int64_t digits = 0;
        int places = 0;
        if (!BcdToInt64Scaled(Value, digits, places) || places > 18)
            RaiseConversionError();
        StoreTyped(SQL_INT64, &digits, sizeof digits, -places);
        return;
    }
    long double value = 0;
    if (!BcdToExtended(Value, value))
        RaiseConversionError();
    SetAsExtended(value);
}

void TQORXSQLVAR::SetAsTimeStamp(const TTimeStamp& Value)
{
    // Day 0 is what an invalid date-time (NaN, far out of range) converts to.
    if (Value.Date < 1 || Value.Time < 0 || Value.Time >= MSecsPerDay)
        RaiseConversionError();
    ISC_TIMESTAMP stamp;
    stamp.timestamp_date = Value.Date - ServerDayToTimeStampDay;
    stamp.timestamp_time = static_cast<ISC_TIME>(Value.Time) * ServerTimeUnitsPerMs;
    StoreTyped(SQL_TIMESTAMP, &stamp, sizeof stamp);
}

void TQORXSQLVAR::SetAsDateTime(TDateTime Value) { SetAsTimeStamp(DateTimeToTimeStamp(Value)); }

void TQORXSQLVAR::SetAsTime(TDateTime Value) { SetAsDateTime(Value); }

void TQORXSQLVAR::SetAsDate(TDateTime Value) { SetAsDateTime(std::trunc(Value)); }

void TQORXSQLVAR::SetAsQuad(const ISC_QUAD& Value)
{
    StoreTyped(GetSQLType() == SQL_ARRAY ? SQL_ARRAY : SQL_BLOB, &Value, sizeof Value);
}

void TQORXSQLVAR::SetAsGuid(const TGUID& Value) { StoreTyped(SQL_TEXT, &Value, sizeof Value); }

void TQORXSQLVAR::SetAsString(const std::string& Value) { StoreString(Value, {}, false, false); }

void TQORXSQLVAR::SetAsWideString(const std::u16string& Value) { StoreString({}, Value, true, false); }

void TQORXSQLVAR::StoreString(const std::string& Text8, const std::u16string& TextW, bool Wide, bool Restore)
{
    int serverType, serverSubtype;
    ReadServerDescription(serverType, serverSubtype);
    TQORDatabase* connection = Connection();
    const bool unicodeConnection = connection && connection->IsNoneOrUnicodeCharSet();
    const int charSet = serverSubtype & 0xFF;
    const bool columnWantsUtf8 =
        IsTextType(serverType) && ((connection && connection->IsUnicodeCharSet() && charSet >= 2) ||
                                   charSet == CharSetUnicodeFSS || charSet == CharSetUTF8);

    bool encode = false;
    bool deferred = false;
    if (Restore) {
        FDeferredString = false;
        if (FMacro || !unicodeConnection || !columnWantsUtf8)
            return;
        encode = true;
    } else if (!FMacro && unicodeConnection) {
        if (Wide)
            encode = true;
        else if (serverType == 0)
            deferred = true;
        else
            encode = columnWantsUtf8;
    }
    std::string text;
    if (encode)
        text = Wide ? WideToUtf8(TextW) : AnsiToUtf8(Text8);
    else
        text = Wide ? WideToAnsi(TextW) : Text8;
    StoreStringValue(std::move(text), Wide, encode, serverType, serverSubtype);
    // Storing cleared the mark; a text kept for the describe sets it again.
    FDeferredString = deferred;
    if (deferred)
        FParent->FHasDeferredStrings = true;
}

void TQORXSQLVAR::StoreStringValue(std::string Text, bool Wide, bool Encoded, int ServerType, int ServerSubtype)
{
    if (static_cast<int64_t>(Text.size()) > MaxInlineTextLength) {
        if (Wide) {
            TQORQuery* query = Query();
            throw Exception(Format(SWideStringParamTooLong, {ComponentFullName(query), FName}));
        }
        ServerType = SQL_BLOB;
    }
    if (ServerType == SQL_BLOB) {
        StoreBlobText(Text, ServerSubtype);
        return;
    }

    TSetRequest request{TSetKind::Value};
    request.Subtype = Encoded ? CharSetUnicodeFSS : -1;
    const std::string sqlName = NameField(FXSQLVAR->sqlname, FXSQLVAR->sqlname_length);
    if ((sqlName == "DB_KEY" || sqlName == "RDB$DB_KEY") && FXSQLVAR->sqllen > 0) {
        // A key keeps its type and length; longer text is cut to it.
        std::string key(static_cast<size_t>(std::max<int>(FXSQLVAR->sqllen, 0)), '\0');
        std::memcpy(key.data(), Text.data(), std::min(key.size(), Text.size()));
        request.SQLType = GetSQLType();
        request.Bytes = key.data();
        request.Length = static_cast<int>(key.size());
        SetValue(request);
        return;
    }
    if (Text.empty() && (IsNumericServerType(ServerType) || IsDateTimeServerType(ServerType))) {
        SetIsNull(true);
        return;
    }
    if (IsNumericServerType(ServerType) && !FMacro) {
        const char separator = FormatSettings().DecimalSeparator;
        for (char& c : Text)
            if (c == ',' || (c == separator && separator != '.'))
                c = '.';
    }
    request.SQLType = SQL_TEXT;
    request.Bytes = Text.data();
    request.Length = static_cast<int>(Text.size());
    SetValue(request);
}

void TQORXSQLVAR::StoreBlobText(const std::string& Text, int ServerSubtype)
{
    if (const std::vector<int>* twins = FParent->Duplicates(FName)) {
        for (int index : *twins)
            FParent->GetVars(index)->HoldBlobBody(Text, ServerSubtype);
    } else {
        HoldBlobBody(Text, ServerSubtype);
    }
}

void TQORXSQLVAR::HoldBlobBody(const std::string& Text, int ServerSubtype)
{
    FDeferredString = false;
    if (!FBlobStream)
        FBlobStream.reset(new TMemoryStream());
    FBlobStream->Clear();
    if (!Text.empty())
        FBlobStream->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
    FBlobStream->SetPosition(0);
    if (TQORQuery* query = Query())
        query->FHasBlobParams = true;
    if (FXSQLVAR->sqlind)
        *FXSQLVAR->sqlind = 0;
    FXSQLVAR->sqltype = static_cast<ISC_SHORT>(SQL_BLOB | (FXSQLVAR->sqltype & 1));
    FXSQLVAR->sqlsubtype = static_cast<ISC_SHORT>(ServerSubtype);
    FXSQLVAR->sqlscale = 0;
    FXSQLVAR->sqllen = sizeof(ISC_QUAD);
    ResizeData(sizeof(ISC_QUAD));
    FModified = true;
    FDescribed = true;
}

void TQORXSQLVAR::LoadFromStream(TStream& Stream)
{
    const int64_t size = Stream.Size();
    std::string content(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    Stream.SetPosition(0);
    if (size > 0)
        Stream.ReadBuffer(content.data(), size);
    StoreBlobText(content, GetSQLType() == SQL_BLOB ? GetSQLSubtype() : GetServerSQLSubtype());
}

void TQORXSQLVAR::SetAsVariant(const Variant& Value)
{
    TVarType type = Value.Type();
    if (type & varArray) {
        if (type & varByRef)
            RaiseClientError(2);
        if (GetSQLType() == SQL_ARRAY) {
            SetArrayValue(Value);
        } else if (GetSQLType() == SQL_BLOB || GetServerSQLType() == SQL_BLOB) {
            TMemoryStream bytes;
            VariantToStream(Value, &bytes);
            LoadFromStream(bytes);
        }
        return;
    }
    const int serverType = GetServerSQLType();
    if (type == varDouble && (serverType == SQL_TIMESTAMP || serverType == SQL_TYPE_DATE))
        type = varDate;
    switch (type) {
    case varEmpty:
    case varNull:
        SetIsNull(true);
        break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
        SetAsInteger(Value.AsInteger());
        break;
    case varLongWord:
    case varInt64:
        SetAsInt64(Value.AsInt64());
        break;
    case varUInt64: {
        const uint64_t value = Value.AsUInt64();
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            RaiseConversionError();
        SetAsInt64(static_cast<int64_t>(value));
        break;
    }
    case varSingle:
    case varDouble:
        SetAsDouble(Value.AsDouble());
        break;
    case varCurrency:
        SetAsCurrency(Value.AsCurrency());
        break;
    case varDate:
        if (serverType == SQL_TYPE_TIME)
            SetAsTime(Value.AsDateTime());
        else if (serverType == SQL_TYPE_DATE)
            SetAsDate(Value.AsDateTime());
        else
            SetAsDateTime(Value.AsDateTime());
        break;
    case varOleStr:
        SetAsWideString(Value.AsWideString());
        break;
    case varString:
        SetAsString(Value.AsString());
        break;
    case varBoolean:
        if (serverType == SQL_BOOLEAN || serverType == SQL_BOOLEAN16)
            SetAsBoolean(Value.AsBoolean());
        else
            SetAsInteger(Value.AsBoolean() ? 1 : 0);
        break;
    case varDispatch:
    case varError:
    case varVariant:
    case varUnknown:
        RaiseClientError(2);
    default:
        if (type & varByRef)
            RaiseClientError(2);
        break;
    }
}

void TQORXSQLVAR::SetArrayValue(const Variant& /*Value*/)
{
    CheckArrayField();
}

void TQORXSQLVAR::CheckArrayField()
{
    if (GetSQLType() == SQL_ARRAY)
        RaiseNoBlobSupport("The array value");
    RaiseClientError(59, {FullColumnName()});
}

int TQORXSQLVAR::GetArraySliceSize()
{
    CheckArrayField();
    return 0;
}

void TQORXSQLVAR::Assign(TQORXSQLVAR& Source)
{
    if (Source.GetIsNull()) {
        SetIsNull(true);
        return;
    }
    if (IsArray() || Source.IsArray())
        return;
    const bool sourceIsBlob = Source.GetSQLType() == SQL_BLOB;
    const bool targetIsBlob = GetSQLType() == SQL_BLOB || (IsParam() && GetServerSQLType() == SQL_BLOB);
    if (sourceIsBlob || targetIsBlob) {
        // Creating the target's blob needs the blob stream.
        if (targetIsBlob)
            RaiseNoBlobSupport("The blob value");
        const std::string bytes = Source.BlobBody();
        StoreTyped(SQL_TEXT, bytes.data(), static_cast<int>(bytes.size()));
        return;
    }
    SetXSQLVAR(*Source.FXSQLVAR);
}

// =============================================================================================
// TQORXSQLDA

TQORXSQLDA::TQORXSQLDA(bool IsInput, TQORQuery* Query) : FQuery(Query), FIsInput(IsInput) {}

TQORXSQLDA::~TQORXSQLDA()
{
    FVars.clear();
    std::free(FXSQLDA);
}

XSQLVAR* TQORXSQLDA::Entry(int Index) const
{
    auto* base = reinterpret_cast<char*>(FXSQLDA) + offsetof(XSQLDA, sqlvar);
    return reinterpret_cast<XSQLVAR*>(base + static_cast<size_t>(Index) * sizeof(XSQLVAR));
}

void TQORXSQLDA::SetCount(int Value)
{
    FNames.clear();
    FDuplicateNames.clear();
    FLookupCache.clear();
    Value = std::max(Value, 0);
    FCount = Value;
    if (Value > FAllocated) {
        void* block = FXSQLDA;
        ZeroedRealloc(block, FXSQLDA ? XSQLDA_LENGTH(FAllocated) : 0, XSQLDA_LENGTH(Value));
        FXSQLDA = static_cast<XSQLDA*>(block);
        FXSQLDA->version = SQLDA_VERSION1;
        for (int i = FAllocated; i < Value; ++i)
            FVars.emplace_back(new TQORXSQLVAR(this, i));
        for (int i = 0; i < Value; ++i)
            FVars[static_cast<size_t>(i)]->FXSQLVAR = Entry(i);
        FAllocated = Value;
    }
    if (FXSQLDA) {
        FXSQLDA->sqln = static_cast<ISC_SHORT>(Value);
        FXSQLDA->sqld = static_cast<ISC_SHORT>(Value);
    }
    for (int i = 0; i < Value; ++i)
        FVars[static_cast<size_t>(i)]->Reset();
}

TQORXSQLVAR* TQORXSQLDA::GetVars(int Index) const
{
    if (Index < 0 || Index >= FCount)
        RaiseClientError(23);
    return FVars[static_cast<size_t>(Index)].get();
}

TQORXSQLVAR* TQORXSQLDA::FindName(const std::string& Name) const
{
    auto found = FNames.lower_bound(Name);
    if (found == FNames.end() || found->first != Name)
        return nullptr;
    return FVars[static_cast<size_t>(found->second)].get();
}

const std::vector<int>* TQORXSQLDA::Duplicates(const std::string& Name) const
{
    if (FDuplicateNames.empty())
        return nullptr;
    auto found = FDuplicateNames.find(Name);
    return found == FDuplicateNames.end() ? nullptr : &found->second;
}

std::string TQORXSQLDA::LookupName(const std::string& Name) const
{
    if (!Name.empty() && Name[0] == '"')
        return Name.size() >= 2 ? Name.substr(1, Name.size() - 2) : std::string();
    TQORDatabase* connection = FQuery ? FQuery->Database() : nullptr;
    if (!connection || connection->SQLDialect() < 2)
        return UpperASCII(Name);
    if (connection->UpperOldNames() && !NeedsQuotesLoose(Name))
        return UpperASCII(Name);
    return Name;
}

TQORXSQLVAR* TQORXSQLDA::ByName(const std::string& Name)
{
    if (auto cached = FLookupCache.find(Name); cached != FLookupCache.end())
        return cached->second;
    TQORXSQLVAR* var = FindName(LookupName(Name));
    if (!var) {
        if (FQuery && this == FQuery->FParams.get()) {
            if (FQuery->FMacroTextChanged)
                FQuery->ReprocessSQL();
            return FQuery->FExecParams->ByName(Name);
        }
        return nullptr;
    }
    FLookupCache.emplace(Name, var);
    return var;
}

void TQORXSQLDA::AddName(const std::string& Name, int Index, bool KeepCase)
{
    TQORXSQLVAR* var = GetVars(Index);
    const std::string name = KeepCase ? Name : UpperASCII(Name);
    if (FIsInput) {
        if (auto listed = FDuplicateNames.find(name); listed != FDuplicateNames.end())
            listed->second.push_back(Index);
        else if (auto first = FNames.lower_bound(name); first != FNames.end() && first->first == name)
            FDuplicateNames.emplace(name, std::vector<int>{first->second, Index});
    }
    FNames.emplace(name, Index);
    FLookupCache.clear();
    var->FName = name;
    var->FIndex = Index;
}

std::string TQORXSQLDA::UniqueColumnName(const std::string& Name, int& UnnamedCount) const
{
    std::string name = Name.empty() ? "F_" + std::to_string(++UnnamedCount) : Name;
    if (!FindName(name))
        return name;
    for (int number = 1;; ++number) {
        const std::string suffix = std::to_string(number);
        const size_t room = MaxAliasLength - suffix.size();
        const std::string candidate = name.substr(0, std::min(name.size(), room)) + suffix;
        if (!FindName(candidate))
            return candidate;
    }
}

void TQORXSQLDA::Initialize()
{
    const bool buildNames = FNames.empty();
    int unnamedCount = 0;
    for (int i = 0; i < FCount; ++i) {
        TQORXSQLVAR* var = FVars[static_cast<size_t>(i)].get();
        XSQLVAR* entry = var->FXSQLVAR;
        const int type = entry->sqltype & ~1;
        var->FServerType = type;
        var->FServerLength = entry->sqllen;
        var->FServerScale = entry->sqlscale;
        var->FServerSubtype = entry->sqlsubtype;
        var->FDescribed = true;
        if (buildNames) {
            const std::string alias = NameField(entry->aliasname, entry->aliasname_length);
            const std::string name = UniqueColumnName(alias, unnamedCount);
            if (name != alias)
                WriteNameField(entry->aliasname, entry->aliasname_length, name);
            AddName(name, i, true);
        }
        int size = entry->sqllen;
        switch (type) {
        case 0:
            if (!FQuery || this != FQuery->FParams.get())
                RaiseClientError(30, {type});
            size = 1;
            break;
        case SQL_VARYING:
            size = entry->sqllen + 2;
            break;
        case SQL_TEXT:
        case SQL_DOUBLE:
        case SQL_FLOAT:
        case SQL_LONG:
        case SQL_SHORT:
        case SQL_TIMESTAMP:
        case SQL_BLOB:
        case SQL_D_FLOAT:
        case SQL_ARRAY:
        case SQL_QUAD:
        case SQL_TYPE_TIME:
        case SQL_TYPE_DATE:
        case SQL_INT64:
        case SQL_BOOLEAN16:
        case SQL_BOOLEAN:
        case SQL_NULL:
            break;
        default:
            RaiseClientError(30, {type});
        }
        var->ResizeData(std::max(size, 1));
        if (entry->sqltype & 1)
            var->AllocIndicator();
        else
            var->FreeIndicator();
    }
}

void TQORXSQLDA::ClearValues()
{
    for (int i = 0; i < FCount; ++i) {
        TQORXSQLVAR* var = FVars[static_cast<size_t>(i)].get();
        XSQLVAR* entry = var->FXSQLVAR;
        if ((entry->sqltype & 1) && entry->sqlind) {
            var->DropPendingValue();
            *entry->sqlind = -1;
        }
    }
}

void TQORXSQLDA::ResetValueFlags()
{
    for (int i = 0; i < FCount; ++i)
        FVars[static_cast<size_t>(i)]->FModified = false;
}

void TQORXSQLDA::ApplyDeferredStrings()
{
    for (int i = 0; i < FCount; ++i) {
        TQORXSQLVAR* var = FVars[static_cast<size_t>(i)].get();
        if (!var->FDeferredString)
            continue;
        const std::string text = var->FBlobStream ? StreamContent(*var->FBlobStream) : var->TextBytes();
        var->StoreString(text, {}, false, true);
    }
    FHasDeferredStrings = false;
}

void TQORXSQLDA::AssignValuesByName(TQORXSQLDA& Source)
{
    for (int i = 0; i < Source.Count(); ++i) {
        TQORXSQLVAR* source = Source.GetVars(i);
        TQORXSQLVAR* target = FindName(source->Name());
        if (!target)
            target = ByName(source->Name());
        if (!target)
            continue;
        if (source->GetIsNull()) {
            target->SetAsVariant(Null());
            continue;
        }
        const bool sourceIsId = source->GetSQLType() == SQL_BLOB || source->GetSQLType() == SQL_ARRAY;
        const bool targetIsId = target->GetSQLType() == SQL_BLOB || target->GetSQLType() == SQL_ARRAY;
        if (sourceIsId && targetIsId) {
            target->SetAsQuad(source->GetAsQuad());
        } else if (source->GetSQLType() == SQL_INT64) {
            if (targetIsId)
                target->SetAsInt64(0);
            target->Assign(*source);
        } else {
            target->SetAsVariant(source->GetAsVariant());
        }
    }
}

// =============================================================================================
// TQORQuery

TQORQuery::TQORQuery(TComponent* AOwner) : TComponent(AOwner)
{
    FBase.reset(new TQORBase(this));
    FBase->OnDatabaseDisconnecting = TNotifyEvent(this, &TQORQuery::DatabaseDisconnecting);
    FBase->OnTransactionEnding = TNotifyEvent(this, &TQORQuery::TransactionEndingHandler);
    FSQL = new TStringList();
    FSQL->OnChanging = TNotifyEvent(this, &TQORQuery::SQLChanging);
    FSQL->OnChange = TNotifyEvent(this, &TQORQuery::SQLTextChanged);
    FParams.reset(new TQORXSQLDA(true, this));
    FExecParams.reset(new TQORXSQLDA(true, this));
    FCurrent.reset(new TQORXSQLDA(false, this));
    FParser.reset(new TSQLParser());
    FConditions.reset(new TConditions(this));
    if (auto* database = dynamic_cast<TQORDatabase*>(AOwner))
        SetDatabase(database);
    else if (auto* transaction = dynamic_cast<TQORTransaction*>(AOwner))
        SetTransaction(transaction);
}

TQORQuery::~TQORQuery()
{
    try {
        if (FOpen)
            Close();
        if (FHandle)
            FreeHandle();
    } catch (...) {
        // A statement that cannot be closed on the server is still destroyed.
    }
    FBase.reset();
    FCurrent.reset();
    FExecParams.reset();
    FParams.reset();
    FConditions.reset();
    FParser.reset();
    delete FSQL;
}

TQORDatabase* TQORQuery::Database() const { return FBase->Database(); }

TQORTransaction* TQORQuery::Transaction() const { return FBase->Transaction(); }

void TQORQuery::SetTransaction(TQORTransaction* Value) { FBase->SetTransaction(Value); }

int TQORQuery::SQLDialect() const
{
    TQORDatabase* database = Database();
    return database ? database->SQLDialect() : 3;
}

// ---------------------------------------------------------------------------------------------
// Parameters and columns by name

TQORXSQLVAR* TQORQuery::FindParam(const std::string& Name) { return GetParams()->ByName(Name); }

TQORXSQLVAR* TQORQuery::ParamByName(const std::string& Name)
{
    if (TQORXSQLVAR* param = FindParam(Name))
        return param;
    // The outputs of an executable procedure count as its parameters too.
    if (UpperASCII(TrimLeft(FSQL->Text())).rfind("EXECUTE ", 0) == 0)
        return FieldByName(Name);
    throw Exception(Format(SParameterDoesNotExist, {Name, ComponentFullName(this)}));
}

TQORXSQLVAR* TQORQuery::FindField(const std::string& Name) { return FCurrent->ByName(Name); }

TQORXSQLVAR* TQORQuery::FieldByName(const std::string& Name)
{
    TQORXSQLVAR* field = FindField(Name);
    if (!field)
        RaiseClientError(41, {Name});
    return field;
}

int TQORQuery::FieldIndex(const std::string& Name)
{
    TQORXSQLVAR* field = FindField(Name);
    return field ? field->Index() : -1;
}

TQORXSQLVAR* TQORQuery::GetFields(int Index)
{
    if (Index < 0 || Index >= FCurrent->Count())
        RaiseClientError(41, {"Field No: " + std::to_string(Index)});
    return FCurrent->GetVars(Index);
}

int TQORQuery::GetFieldCount() { return FCurrent->Count(); }

// ---------------------------------------------------------------------------------------------
// The statement as an SQL object

int TQORQuery::TSQLObjectOfQuery::ParamCount() { return FQuery.GetParams()->Count(); }

std::string TQORQuery::TSQLObjectOfQuery::ParamName(int Index) { return FQuery.GetParams()->GetVars(Index)->Name(); }

int TQORQuery::TSQLObjectOfQuery::FieldsCount() { return FQuery.GetFieldCount(); }

bool TQORQuery::TSQLObjectOfQuery::FieldExist(const std::string& Name, int& Index)
{
    TQORXSQLVAR* field = FQuery.FindField(Name);
    Index = field ? field->Index() : -1;
    return field != nullptr;
}

bool TQORQuery::TSQLObjectOfQuery::ParamExist(const std::string& Name, int& Index)
{
    TQORXSQLVAR* param = FQuery.FindParam(Name);
    Index = param ? param->Index() : -1;
    return param != nullptr;
}

Variant TQORQuery::TSQLObjectOfQuery::FieldValue(const std::string& Name, bool /*Old*/)
{
    return FQuery.FieldByName(Name)->GetAsVariant();
}

Variant TQORQuery::TSQLObjectOfQuery::FieldValueByIndex(int Index, bool /*Old*/)
{
    return FQuery.GetFields(Index)->GetAsVariant();
}

Variant TQORQuery::TSQLObjectOfQuery::ParamValue(const std::string& Name)
{
    return FQuery.ParamByName(Name)->GetAsVariant();
}

Variant TQORQuery::TSQLObjectOfQuery::ParamValueByIndex(int Index)
{
    return FQuery.GetParams()->GetVars(Index)->GetAsVariant();
}

void TQORQuery::TSQLObjectOfQuery::SetParamValue(int Index, const Variant& Value)
{
    FQuery.GetParams()->GetVars(Index)->SetAsVariant(Value);
}

std::string TQORQuery::TSQLObjectOfQuery::FieldName(int Index) { return FQuery.GetFields(Index)->Name(); }

// =============================================================================================
// Text processing: parameters, macros and null rewriting

namespace {

bool IsNameChar(char C)
{
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C == '#' ||
           C == '$' || C == '%' || C == '.';
}

bool IsLineEnd(char C) { return C == '\0' || C == '\n' || C == '\r'; }

bool IsBlankOrLineEnd(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

// What may follow the keyword AS of an EXECUTE BLOCK, and what is skipped backwards from a null
// parameter to its comparison operator.
bool IsDelimiter(char C)
{
    return C == '\0' || C == '\t' || C == '\n' || C == '\r' || C == ' ' || C == '(' || C == '-' || C == '/' ||
           C == ';';
}

// One parameter or macro found in a statement text.
struct TFoundName {
    std::string Name;
    bool Quoted = false;
    bool Macro = false;
    bool InWhere = false;
    bool StandsAlone = false;
    int Start = 0;  // 1-based, the marker or the first macro character
    int End = 0;    // 1-based, the last character of the name
};

// The text is already a complete literal in single quotes (inner quotes doubled).
bool IsQuotedLiteral(const std::string& Value)
{
    if (Value.size() < 2 || Value.front() != '\'' || Value.back() != '\'')
        return false;
    for (size_t i = 1; i + 1 < Value.size(); ++i) {
        if (Value[i] != '\'')
            continue;
        if (i + 2 >= Value.size() || Value[i + 1] != '\'')
            return false;
        ++i;
    }
    return true;
}

std::string QuotedLiteral(const std::string& Value)
{
    return "'" + ReplaceStr(Value, "'", "''") + "'";
}

[[noreturn]] void RaiseParseError(const TComponent* Statement, const char* Message)
{
    RaiseClientError(51, {ComponentFullName(Statement), Message});
}

}  // namespace

bool TQORQuery::HasNoParamMarkers(const std::string& Text) const
{
    const size_t length = Text.size();
    if (length < 2)
        return true;
    char quote = 0;
    bool blockComment = false;
    bool lineComment = false;
    for (size_t i = 1; i < length; ++i) {
        const char c = Text[i];
        const char next = i + 1 < length ? Text[i + 1] : '\0';
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (blockComment) {
            if (c == '*' && next == '/') {
                blockComment = false;
                ++i;
            }
        } else if (lineComment) {
            if (c == '\n' || c == '\r')
                lineComment = false;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '/' && next == '*') {
            blockComment = true;
            ++i;
        } else if (c == '-' && next == '-') {
            lineComment = true;
            ++i;
        } else if (c == ':' || c == '?' || c == FMacroChar) {
            return false;
        }
    }
    return true;
}

void TQORQuery::PreprocessSQL(const std::string& Text, int Mode)
{
    enum TState { stNormal, stBlockComment, stString, stLineComment };
    const int length = static_cast<int>(Text.size());
    auto at = [&](int i) { return i >= 0 && i < length ? Text[static_cast<size_t>(i)] : '\0'; };

    TSQLParser parser(Text);
    const uint8_t kind = parser.StatementKind();
    const bool executeBlock = kind == TSQLParser::skExecuteBlock;
    const bool parametersAllowed = parser.IsDML();
    const bool trackWhere = parametersAllowed && kind != TSQLParser::skExecuteProcedure && !executeBlock;

    std::string processed = Text;
    std::vector<TFoundName> found;
    TState state = stNormal;
    char quote = 0;
    bool beforeBlockBody = true;
    bool inWhere = false;
    int depth = 0;

    int i = 0;
    while (i < length) {
        const char c = at(i);
        const char next = at(i + 1);
        switch (state) {
        case stString:
            if (c == quote) {
                if (next == quote)
                    ++i;
                else
                    state = stNormal;
            }
            ++i;
            continue;
        case stBlockComment:
            if (c == '*' && next == '/') {
                state = stNormal;
                ++i;
            }
            ++i;
            continue;
        case stLineComment:
            if (IsLineEnd(c))
                state = stNormal;
            ++i;
            continue;
        case stNormal:
            break;
        }

        if (c == '\'' || c == '"') {
            state = stString;
            quote = c;
            ++i;
            continue;
        }
        if (c == '-' && next == '-') {
            state = stLineComment;
            i += 2;
            continue;
        }
        if (c == '/' && next == '*') {
            state = stBlockComment;
            i += 2;
            continue;
        }
        if (c == FMacroChar) {
            TFoundName macro;
            macro.Macro = true;
            macro.Start = i + 1;
            int end;
            if (next == FMacroChar) {
                // "@@text@": everything up to the next macro character.
                end = i + 2;
                while (end < length && at(end) != FMacroChar)
                    ++end;
                macro.Name = Text.substr(static_cast<size_t>(i + 2), static_cast<size_t>(end - i - 2));
                end = std::min(end, length - 1);
            } else {
                end = i + 1;
                while (end < length && !IsBlankOrLineEnd(at(end)) && at(end) != '\0')
                    ++end;
                macro.Name = Text.substr(static_cast<size_t>(i + 1), static_cast<size_t>(end - i - 1));
                --end;
            }
            macro.End = end + 1;
            for (int k = i; k <= end; ++k)
                processed[static_cast<size_t>(k)] = ' ';
            found.push_back(macro);
            i = end + 1;
            continue;
        }
        if (parametersAllowed && (!executeBlock || beforeBlockBody) && (c == ':' || c == '?')) {
            TFoundName param;
            param.Start = i + 1;
            int end;
            if (next == '"') {
                end = i + 2;
                while (end < length && at(end) != '"')
                    ++end;
                param.Name = Text.substr(static_cast<size_t>(i + 2), static_cast<size_t>(end - i - 2));
                param.Quoted = true;
                end = std::min(end, length - 1);
            } else if (IsNameChar(next)) {
                end = i + 1;
                while (end < length && IsNameChar(at(end)))
                    ++end;
                param.Name = Text.substr(static_cast<size_t>(i + 1), static_cast<size_t>(end - i - 1));
                --end;
            } else {
                if (OwnerIsLoading(this))
                    return;
                RaiseParseError(this, SParameterNameExpected);
            }
            param.End = end + 1;
            param.InWhere = inWhere;
            int after = end + 1;
            while (after < length && IsBlankOrLineEnd(at(after)))
                ++after;
            const char follower = at(after);
            const char second = at(after + 1);
            param.StandsAlone = !(follower == '*' || follower == '+' || follower == '|' ||
                                  (follower == '-' && second != '-') || (follower == '/' && second != '*'));
            processed[static_cast<size_t>(i)] = '?';
            for (int k = i + 1; k <= end; ++k)
                processed[static_cast<size_t>(k)] = ' ';
            found.push_back(param);
            i = end + 1;
            continue;
        }
        if (executeBlock && beforeBlockBody && (c == 'A' || c == 'a') && (next == 'S' || next == 's') &&
            IsDelimiter(at(i + 2)) && !IsNameChar(at(i - 1))) {
            beforeBlockBody = false;
        }
        if (trackWhere) {
            if (!inWhere) {
                if (IsWhereKeywordAt(Text, i + 1)) {
                    inWhere = true;
                    depth = 0;
                }
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth < 0)
                    inWhere = false;
            } else if (depth == 0 && IsWhereEndKeywordAt(Text, i + 1)) {
                inWhere = false;
            }
        }
        ++i;
    }
    if (state == stBlockComment)
        RaiseParseError(this, SEOFInComment);
    if (state == stString)
        RaiseParseError(this, SEOFInString);

    TQORXSQLDA& area = Mode == 1 ? *FParams : *FExecParams;
    area.SetCount(static_cast<int>(found.size()));
    for (size_t n = 0; n < found.size(); ++n) {
        const TFoundName& name = found[n];
        const int index = static_cast<int>(n);
        TQORXSQLVAR* var = area.GetVars(index);
        XSQLVAR* entry = var->FXSQLVAR;
        entry->sqltype = 0;
        entry->sqlscale = 0;
        entry->sqlsubtype = 0;
        entry->sqllen = 0;
        var->FreeIndicator();
        var->FStartPos = name.Start;
        var->FEndPos = name.End;
        if (name.Macro) {
            std::string macroName, defaultValue;
            SplitMacroText(name.Name, FMacroChar, macroName, defaultValue);
            area.AddName(macroName, index, false);
            var->FMacro = true;
            if (!defaultValue.empty() && defaultValue[0] == '#') {
                var->FQuoteMacro = true;
                defaultValue.erase(0, 1);
            }
            var->ApplyTypedValue(SQL_TEXT, defaultValue.data(), static_cast<int>(defaultValue.size()));
            var->FModified = false;
        } else {
            area.AddName(name.Name, index, name.Quoted);
            var->FInWhere = name.InWhere;
            var->FStandsAlone = name.StandsAlone;
        }
    }
    if (Mode == 0)
        FProcessedSQL = processed;
}

void TQORQuery::ExpandSQLText(bool Reset, std::string& Text)
{
    if (Reset)
        FUseExecParams = false;
    Text = FSQL->Text();
    const bool rewriteNulls = !FOptions.Contains(qoNoForceIsNull);
    int shift = 0;
    auto replaceSpan = [&](int From, int To, const std::string& Value) {
        // From and To are 1-based positions of the original text.
        const size_t start = static_cast<size_t>(From - 1 + shift);
        const size_t count = static_cast<size_t>(To - From + 1);
        Text.replace(start, count, Value);
        shift += static_cast<int>(Value.size()) - static_cast<int>(count);
    };
    for (int i = 0; i < FParams->Count(); ++i) {
        TQORXSQLVAR* var = FParams->GetVars(i);
        if (var->FMacro) {
            const std::string raw = var->GetAsString();
            std::string value = raw;
            if (var->FQuoteMacro) {
                if (value.empty())
                    value = "''";
                else if (value[0] == '#')
                    value = QuotedLiteral(value.substr(1));
                else if (!IsQuotedLiteral(value))
                    value = QuotedLiteral(value);
            }
            replaceSpan(var->FStartPos, var->FEndPos, value);
            if (Reset) {
                var->FSavedText = raw;
                FUseExecParams = true;
            }
            continue;
        }
        if (!rewriteNulls || !var->FInWhere || !var->FStandsAlone)
            continue;
        const bool isNull = var->GetIsNull();
        if (Reset)
            var->FSavedNull = isNull;
        if (!isNull)
            continue;
        // The comparison operator before the marker.
        int p = var->FStartPos - 1 + shift - 1;  // 0-based, the character before the marker
        while (p >= 0 && IsDelimiter(Text[static_cast<size_t>(p)]) && Text[static_cast<size_t>(p)] != '(')
            --p;
        if (p < 1)
            continue;
        const char op = Text[static_cast<size_t>(p)];
        const char before = Text[static_cast<size_t>(p - 1)];
        int operatorStart;
        bool notEqual;
        if (op == '=' && (before == '!' || before == '^' || before == '~')) {
            operatorStart = p - 1;
            notEqual = true;
        } else if (op == '>' && before == '<') {
            operatorStart = p - 1;
            notEqual = true;
        } else if (op == '=' && before != '<' && before != '>') {
            operatorStart = p;
            notEqual = false;
        } else {
            continue;
        }
        replaceSpan(operatorStart + 1 - shift, var->FEndPos, notEqual ? " IS NOT NULL " : " IS NULL ");
        if (Reset)
            FUseExecParams = true;
    }
}

bool TQORQuery::NeedsRepreparation()
{
    if (!FPrepared || FMacroTextChanged)
        return true;
    const bool rewriteNulls = !FOptions.Contains(qoNoForceIsNull);
    for (int i = 0; i < FParams->Count(); ++i) {
        TQORXSQLVAR* var = FParams->GetVars(i);
        if (var->FMacro) {
            if (var->GetAsString() != var->FSavedText)
                return true;
        } else if (rewriteNulls && var->FInWhere && var->FStandsAlone && var->GetIsNull() != var->FSavedNull) {
            return true;
        }
    }
    return false;
}

void TQORQuery::SaveExpansionValues()
{
    for (int i = 0; i < FParams->Count(); ++i) {
        TQORXSQLVAR* var = FParams->GetVars(i);
        if (var->FMacro)
            var->FSavedText = var->GetAsString();
        else
            var->FSavedNull = var->GetIsNull();
    }
}

void TQORQuery::ReprocessSQL()
{
    if (FOpen)
        Close();
    FreeHandle();
    std::string expanded;
    ExpandSQLText(true, expanded);
    PreprocessSQL(expanded, 0);
    FMacroTextChanged = false;
}

void TQORQuery::SQLChanged()
{
    if (FSQLChangeCount > 0)
        return;
    const std::string text = FSQL->Text();
    FParser->SetSQL(text);
    FMainTableName = "-1";
    FTableAliasesRead = false;
    FMarkers = FParamCheck;
    if (FMarkers && FSQL->Count() > 0 && !HasNoParamMarkers(text)) {
        PreprocessSQL(text, 1);
        if (FParams->Count() == 0)
            FProcessedSQL = text;
    } else {
        FParams->SetCount(0);
        FExecParams->SetCount(0);
        FProcessedSQL = text;
        FreeHandle();
    }
    FUseExecParams = false;
    FProcessed = true;
}

void TQORQuery::BeginSQLChange() { ++FSQLChangeCount; }

void TQORQuery::EndSQLChange()
{
    if (FSQLChangeCount == 0)
        return;
    if (--FSQLChangeCount == 0)
        SQLChanged();
}

TQORXSQLDA* TQORQuery::GetParams()
{
    if (!FProcessed)
        SQLChanged();
    return FParams.get();
}

void TQORQuery::SQLChanging(TObject* /*Sender*/)
{
    CheckClosed("change sql text");
    FConditions->OwnerSQLReplaced();
    if (OnSQLChanging)
        OnSQLChanging(this);
    FreeHandle();
    FMacroTextChanged = false;
    FProcessed = false;
}

void TQORQuery::SQLTextChanged(TObject* /*Sender*/)
{
    // The parser follows every change, also one inside BeginSQLChange: clause edits read it.
    FParser->SetSQL(FSQL->Text());
    FMainTableName = "-1";
    SQLChanged();
}

void TQORQuery::SetSQL(TStrings* Value) { FSQL->Assign(Value); }

void TQORQuery::SetParamCheck(bool Value)
{
    if (FParamCheck == Value)
        return;
    FParamCheck = Value;
    if (!Value) {
        FParams->SetCount(0);
        FExecParams->SetCount(0);
        FProcessedSQL = FSQL->Text();
        FreeHandle();
    }
    FProcessed = false;
}

void TQORQuery::CheckOpen(const std::string& Operation)
{
    if (!FOpen)
        RaiseClientError(29, {Operation, ComponentFullName(this)});
}

void TQORQuery::CheckClosed(const std::string& Operation)
{
    if (FOpen)
        RaiseClientError(28, {Operation, ComponentFullName(this)});
}

// =============================================================================================
// The statement on the server

namespace {

constexpr ISC_STATUS StatementNotFound = 335544485;   // isc_bad_stmt_handle
constexpr ISC_STATUS CursorNotOpen = 335544577;       // isc_dsql_cursor_close_err
constexpr ISC_STATUS CursorAtEnd = 335544572;         // isc_dsql_cursor_err
constexpr int PlanBufferSize = 16385;
constexpr int RecordCountsBufferSize = 255;
constexpr int AliasInfoBufferSize = 32767;
constexpr int MaxTableAliasLength = 31;

bool IsSelectType(int SQLType) { return SQLType == SQLSelect || SQLType == SQLSelectForUpdate; }

// An integer value without scale.
bool IsWholeNumber(const TQORXSQLVAR& Var)
{
    const int type = Var.GetSQLType();
    return (type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64) && Var.GetSqlVar()->sqlscale == 0;
}

// Integer of Length bytes at Data, as the client writes information answers (little-endian).
int64_t InfoInteger(const char* Data, int Length)
{
    int64_t value = 0;
    for (int i = Length - 1; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(Data[i]);
    if (Length > 0 && Length < 8 && (static_cast<uint8_t>(Data[Length - 1]) & 0x80))
        value -= int64_t{1} << (8 * Length);
    return value;
}

std::string MessageOf(const std::exception& e)
{
    if (const auto* platformError = dynamic_cast<const Exception*>(&e))
        return platformError->Message();
    return e.what();
}

}  // namespace

void TQORQuery::DeclareProperties(TClassProperties<TQORQuery>& P)
{
    P.Property("Database", &TQORQuery::Database, &TQORQuery::SetDatabase);
    P.Property("Transaction", &TQORQuery::Transaction, &TQORQuery::SetTransaction);
    P.Property("GoToFirstRecordOnExecute", &TQORQuery::GoToFirstRecordOnExecute,
               &TQORQuery::SetGoToFirstRecordOnExecute, true);
    P.Property("ParamCheck", &TQORQuery::ParamCheck, &TQORQuery::SetParamCheck, true);
    P.Property("SQL", &TQORQuery::SQL);
    P.Property("Conditions", &TQORQuery::Conditions);
    P.Property("Options", &TQORQuery::Options, &TQORQuery::SetOptions, TpQORQueryOptions{});
}

void TQORQuery::Loaded() { TComponent::Loaded(); }

void TQORQuery::DefineLegacyOption(TFiler* Filer, const char* Name, TpQORQueryOption Option)
{
    const auto* ancestor = dynamic_cast<const TQORQuery*>(Filer->Ancestor());
    const bool set = FOptions.Contains(Option);
    const bool stored = ancestor ? ancestor->FOptions.Contains(Option) != set : set;
    Filer->DefineProperty(
        Name,
        TReaderProc([this, Option](TReader* Reader) {
            if (Reader->ReadBoolean())
                FOptions.Include(Option);
            else
                FOptions.Exclude(Option);
        }),
        TWriterProc([this, Option](TWriter* Writer) { Writer->WriteBoolean(FOptions.Contains(Option)); }), stored);
}

void TQORQuery::DefineProperties(TFiler* Filer)
{
    TComponent::DefineProperties(Filer);
    // Older forms kept four of the options as Boolean properties.
    DefineLegacyOption(Filer, "qoAutoCommit", qoAutoCommit);
    DefineLegacyOption(Filer, "qoStartTransaction", qoStartTransaction);
    DefineLegacyOption(Filer, "qoTrimCharFields", qoTrimCharFields);
    DefineLegacyOption(Filer, "qoNoForceIsNull", qoNoForceIsNull);
}

void TQORQuery::SetDatabase(TQORDatabase* Value)
{
    if (Value != Database() && FPrepared)
        FreeHandle();
    FBase->SetDatabase(Value);
}

IIBClientLibrary& TQORQuery::ClientLibrary() const
{
    TQORDatabase* database = Database();
    if (!database)
        RaiseClientError(21, {ComponentFullName(this)});
    return database->GetClientLibrary();
}

ISC_STATUS TQORQuery::Call(ISC_STATUS Result, bool RaiseOnError)
{
    if (TQORTransaction* transaction = Transaction())
        transaction->Call(Result, false);
    else if (TQORDatabase* database = Database())
        database->Call(Result, false);
    if (RaiseOnError && Result > 0)
        RaiseServerError(ClientLibrary(), this);
    return Result;
}

void TQORQuery::StartTransactionIfAsked()
{
    TQORTransaction* transaction = Transaction();
    if (FOptions.Contains(qoStartTransaction) && transaction && !transaction->Active())
        transaction->StartTransaction();
}

std::string TQORQuery::ServerText(const std::string& Text) const
{
    TQORDatabase* database = Database();
    return database && database->IsUnicodeCharSet() ? AnsiToUtf8(Text) : Text;
}

// ---------------------------------------------------------------------------------------------
// Logger and trace hook

bool TQORQuery::LogWanted(uint32_t Flag) const
{
    TQORDatabase* database = Database();
    ISQLLogger* logger = database ? database->SQLLogger() : nullptr;
    return logger && (Flag == 0 || (logger->GetLogFlags() & Flag) != 0);
}

void TQORQuery::WriteLog(const std::string& Caption, const std::string& Text, int Kind)
{
    if (TQORDatabase* database = Database())
        if (ISQLLogger* logger = database->SQLLogger())
            logger->WriteData(ComponentFullName(this), Caption, Text, Kind);
}

std::string TQORQuery::TraceName() const { return Owner() ? Owner()->Name() + "." + Name() : Name(); }

void TQORQuery::Trace(void (*Hook)(TQORQuery*))
{
    if (Hook)
        Hook(this);
}

void TQORQuery::TraceFailure(const std::string& What, const std::string& Message, int DataType)
{
    if (QuerySQLMonitorCalls.IsMonitoring && QuerySQLMonitorCalls.IsMonitoring() && QuerySQLMonitorCalls.SendTraceText)
        QuerySQLMonitorCalls.SendTraceText(What + Message, DataType);
}

void TQORQuery::LogExecute(const std::string& Caption, TQORXSQLDA* InputArea)
{
    if (!LogWanted(slfLogExecute))
        return;
    std::string text = FProcessedSQL;
    for (int i = 0; InputArea && i < InputArea->Count(); ++i) {
        TQORXSQLVAR* var = InputArea->GetVars(i);
        text += "\r\nParams[" + std::to_string(i) + "]";
        if (var->IsQuadType()) {
            const ISC_QUAD id = var->GetAsQuad();
            text += "=(" + std::to_string(id.gds_quad_high) + "," + std::to_string(id.gds_quad_low) + ")";
        } else {
            text += "='" + var->GetAsString() + "'";
        }
    }
    WriteLog(Caption, text, slkExecute);
}

void TQORQuery::LogFetch()
{
    if (!LogWanted(slfLogFetch))
        return;
    std::string text = "\r\n";
    if (!FEOF) {
        for (int i = 0; i < FCurrent->Count(); ++i) {
            TQORXSQLVAR* column = FCurrent->GetVars(i);
            std::string value;
            try {
                value = column->GetIsNull() ? "NULL" : column->GetAsString();
            } catch (const Exception&) {
                value = "<Can't print value>";
            }
            text += column->Name() + " = " + value + "\r\n";
        }
    } else {
        text += "\r\n  End of file reached";
    }
    WriteLog("Fetch:", text, slkPrepare);
}

// ---------------------------------------------------------------------------------------------
// Prepare

void TQORQuery::PrepareText()
{
    if (FMarkers && GetParams()->Count() > 0) {
        if (NeedsRepreparation()) {
            std::string expanded;
            ExpandSQLText(true, expanded);
            PreprocessSQL(expanded, 0);
            FMacroTextChanged = false;
            FreeHandle();
        }
    } else if (!FProcessed) {
        SQLChanged();
    }
}

void TQORQuery::Prepare()
{
    if (FOpen)
        Close();
    FBase->CheckDatabase();
    StartTransactionIfAsked();
    FBase->CheckTransaction();
    PrepareText();
    if (FPrepared)
        return;
    if (IsBlank(FProcessedSQL))
        RaiseClientError(37, {"Prepare"});
    try {
        PrepareOnServer();
    } catch (const std::exception& e) {
        TraceFailure(TraceName() + ": [Prepare] ", MessageOf(e), 0);
        WriteLog("Error on Prepare:", FProcessedSQL, slkPrepare);
        if (FHandle) {
            try {
                FreeHandle();
            } catch (const std::exception&) {
                // The first failure is the one to report.
            }
        }
        throw;
    }
}

void TQORQuery::PrepareOnServer()
{
    IIBClientLibrary& library = ClientLibrary();
    Call(library.isc_dsql_alloc_statement2(StatusVectorArray(), FBase->GetDBHandle(), &FHandle), true);
    FCurrent->SetCount(1);
    const std::string text = ServerText(FProcessedSQL) + "\r\n";
    Call(library.isc_dsql_prepare(StatusVectorArray(), FBase->GetTRHandle(), &FHandle, 0, text.c_str(),
                                  static_cast<unsigned short>(SQLDialect()), FCurrent->GetXSQLDA()),
         true);
    ReadStatementType();
    FTableAliasesRead = false;
    if (FSQLType == SQLSelectForUpdate) {
        if (FCursorName.empty())
            FCursorName = RandomDigits(10);
        Call(library.isc_dsql_set_cursor_name(StatusVectorArray(), &FHandle, FCursorName.c_str(), 0), true);
    }
    switch (FSQLType) {
    case SQLGetSegment:
    case SQLPutSegment:
    case SQLStartTransaction:
        FreeHandle();
        RaiseClientError(2);
    case SQLSelect:
    case SQLInsert:
    case SQLUpdate:
    case SQLDelete:
    case SQLExecProcedure:
    case SQLSelectForUpdate:
        DescribeParameters();
        if (FSQLType == SQLSelect || FSQLType == SQLExecProcedure || FSQLType == SQLSelectForUpdate)
            DescribeColumns();
        else
            FCurrent->SetCount(0);
        AdjustExecParams();
        break;
    default:
        FCurrent->SetCount(0);
        break;
    }
    FPrepared = true;
    Trace(QuerySQLMonitorCalls.SQLPrepare);
    WriteLog("Prepare:", FProcessedSQL, slkPrepare);
}

void TQORQuery::ReadStatementType()
{
    const std::vector<char> answer = StatementInfo({isc_info_sql_stmt_type}, 8);
    if (answer.empty() || answer[0] != isc_info_sql_stmt_type)
        RaiseClientError(0);
    IIBClientLibrary& library = ClientLibrary();
    const int length = std::clamp<int>(library.isc_vax_integer(answer.data() + 1, 2), 0, static_cast<int>(answer.size()) - 3);
    FSQLType = library.isc_vax_integer(answer.data() + 3, static_cast<short>(length));
}

std::vector<char> TQORQuery::StatementInfo(std::initializer_list<char> Items, int Size)
{
    const std::vector<char> items(Items);
    std::vector<char> buffer(static_cast<size_t>(Size), '\0');
    Call(ClientLibrary().isc_dsql_sql_info(StatusVectorArray(), &FHandle, static_cast<short>(items.size()),
                                           items.data(), static_cast<short>(buffer.size()), buffer.data()),
         true);
    return buffer;
}

void TQORQuery::DescribeParameters()
{
    TQORXSQLDA& inputInUse = FUseExecParams ? *FExecParams : *FParams;
    if (inputInUse.Count() == 0)
        return;
    // The values already in the execution area survive the describe.
    std::vector<std::pair<std::string, Variant>> saved;
    for (int i = 0; i < FExecParams->Count(); ++i) {
        TQORXSQLVAR* var = FExecParams->GetVars(i);
        if (var->GetSQLType() != 0 && !var->GetIsNull() && !var->IsQuadType())
            saved.emplace_back(var->Name(), var->GetAsVariant());
    }
    IIBClientLibrary& library = ClientLibrary();
    if (FExecParams->Count() == 0)
        FExecParams->SetCount(1);
    const auto dialect = static_cast<unsigned short>(SQLDialect());
    Call(library.isc_dsql_describe_bind(StatusVectorArray(), &FHandle, dialect, FExecParams->GetXSQLDA()), true);
    const int described = FExecParams->GetXSQLDA()->sqld;
    if (described != FExecParams->Count()) {
        // Markers the text processing did not see: the server's count decides.
        FExecParams->SetCount(described);
        Call(library.isc_dsql_describe_bind(StatusVectorArray(), &FHandle, dialect, FExecParams->GetXSQLDA()), true);
    }
    FExecParams->Initialize();
    for (const auto& [name, value] : saved)
        if (TQORXSQLVAR* var = FExecParams->FindName(name))
            var->SetAsVariant(value);

    for (int i = 0; i < FParams->Count(); ++i)
        FParams->GetVars(i)->FServerLooked = false;
    if (FUseExecParams)
        return;
    // Params is sent itself: its untyped parameters take the described types.
    for (int i = 0; i < FParams->Count(); ++i) {
        TQORXSQLVAR* param = FParams->GetVars(i);
        TQORXSQLVAR* twin = FParams->Count() == FExecParams->Count() ? FExecParams->GetVars(i)
                                                                       : FExecParams->FindName(param->Name());
        if (!twin)
            continue;
        const XSQLVAR& described = *twin->GetSqlVar();
        const int describedType = described.sqltype & ~1;
        XSQLVAR& entry = *param->GetSqlVar();
        if (param->GetIsNull() && !param->FBlobStream) {
            entry.sqltype = static_cast<ISC_SHORT>(describedType | 1);
            entry.sqlscale = described.sqlscale;
            entry.sqlsubtype = described.sqlsubtype;
            entry.sqllen = described.sqllen;
            param->ResizeData(std::max<int>(describedType == SQL_VARYING ? described.sqllen + 2 : described.sqllen, 1));
            param->AllocIndicator();
            *entry.sqlind = -1;
        } else if (param->IsQuadType() && !param->FBlobStream && describedType != param->GetSQLType() &&
                   describedType != SQL_BLOB && describedType != SQL_ARRAY) {
            const std::string text = param->GetAsString();
            entry.sqltype = static_cast<ISC_SHORT>(describedType | (entry.sqltype & 1));
            param->SetAsString(text);
        } else if (describedType == SQL_BOOLEAN && IsWholeNumber(*param) && !param->GetIsNull()) {
            // The server converts no number to BOOLEAN, and a Boolean set before the describe
            // was kept as a small integer.
            param->SetAsBoolean(param->GetAsInt64() != 0);
        }
    }
}

void TQORQuery::DescribeColumns()
{
    const int count = FCurrent->GetXSQLDA()->sqld;
    if (count == 0) {
        FCurrent->SetCount(0);
        return;
    }
    if (count > 1) {
        FCurrent->SetCount(count);
        Call(ClientLibrary().isc_dsql_describe(StatusVectorArray(), &FHandle, static_cast<unsigned short>(SQLDialect()),
                                               FCurrent->GetXSQLDA()),
             true);
    } else {
        FCurrent->SetCount(1);
    }
    FCurrent->Initialize();
}

void TQORQuery::AdjustExecParams()
{
    if (!FUseExecParams)
        return;
    for (int i = 0; i < FExecParams->Count(); ++i) {
        TQORXSQLVAR* var = FExecParams->GetVars(i);
        const int described = var->FServerType;
        const int held = var->GetSQLType();
        if ((described == SQL_TIMESTAMP || described == SQL_TYPE_DATE) && (held == SQL_DOUBLE || held == SQL_FLOAT) &&
            !var->GetIsNull()) {
            var->SetAsDateTime(var->GetAsDouble());
        } else if ((described == SQL_BLOB || described == SQL_ARRAY) && held != SQL_BLOB && held != SQL_ARRAY) {
            var->GetSqlVar()->sqlsubtype = static_cast<ISC_SHORT>(var->FServerSubtype);
            if (var->GetIsNull()) {
                var->GetSqlVar()->sqltype = static_cast<ISC_SHORT>(described | 1);
                var->GetSqlVar()->sqllen = sizeof(ISC_QUAD);
                var->ResizeData(sizeof(ISC_QUAD));
            } else {
                var->SetAsString(var->GetAsString());
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Execute, fetch, close

void TQORQuery::WriteBlobParameters()
{
    for (int i = 0; i < FParams->Count(); ++i) {
        TQORXSQLVAR* param = FParams->GetVars(i);
        if (param->FBlobStream)
            param->RaiseNoBlobSupport("Writing the blob value");
    }
}

void TQORQuery::ExecQuery()
{
    if (BeforeExecute)
        BeforeExecute(this);
    FCurrent->ClearValues();
    StartTransactionIfAsked();
    const int paramCount = GetParams()->Count();
    if ((FMarkers && paramCount >= 1) || !FPrepared)
        Prepare();
    if (FHasBlobParams)
        WriteBlobParameters();
    TQORXSQLDA* input;
    if (FUseExecParams && FMarkers && paramCount >= 1) {
        FExecParams->AssignValuesByName(*FParams);
        input = FExecParams.get();
    } else {
        input = FParams.get();
        if (input->HasDeferredStrings())
            input->ApplyDeferredStrings();
    }
    const uint32_t start = GetTickCount();
    TQORTransaction* transaction = Transaction();
    if (transaction)
        transaction->NotifySQLExecute(this, 0);
    try {
        ExecuteByType(input);
        FExecuteDuration = GetTickCount() - start;
        Trace(QuerySQLMonitorCalls.SQLExecute);
        if (FUseExecParams)
            SaveExpansionValues();
        if (transaction)
            transaction->NotifySQLExecute(this, 1);
    } catch (const std::exception& e) {
        FExecuteDuration = GetTickCount() - start;
        if (QuerySQLMonitorCalls.IsMonitoring && QuerySQLMonitorCalls.IsMonitoring()) {
            Trace(QuerySQLMonitorCalls.SQLExecute);
            TraceFailure(ComponentFullName(this) + ": [Execute] ", MessageOf(e), 1);
        }
        LogExecute("Error on execute query. Error message: \"" + MessageOf(e) + "\"", input);
        throw;
    }
    transaction = Transaction();
    if (FOptions.Contains(qoAutoCommit) && transaction && transaction->Active()) {
        if (transaction->TimeoutAction() == TACommitRetaining)
            transaction->CommitRetaining();
        else
            transaction->Commit();
    }
    FParams->ResetValueFlags();
    FMacroTextChanged = false;
    if (FHasBlobParams) {
        for (int i = 0; i < FParams->Count(); ++i)
            FParams->GetVars(i)->FBlobStream.reset();
        FHasBlobParams = false;
    }
    if (!FOpen && FOptions.Contains(qoFreeHandleAfterExecute))
        FreeHandle();
    if (AfterExecute)
        AfterExecute(this);
}

void TQORQuery::ExecuteByType(TQORXSQLDA* InputArea)
{
    IIBClientLibrary& library = ClientLibrary();
    const auto dialect = static_cast<unsigned short>(SQLDialect());
    const XSQLDA* input = InputArea && InputArea->Count() > 0 ? InputArea->GetXSQLDA() : nullptr;
    switch (FSQLType) {
    case SQLSelect:
    case SQLSelectForUpdate:
        if (FOpen)
            Close();
        Call(library.isc_dsql_execute(StatusVectorArray(), FBase->GetTRHandle(), &FHandle, dialect, input), true);
        FOpen = true;
        FBOF = true;
        FEOF = false;
        FRecordCount = 0;
        FCurrent->ClearValues();
        LogExecute("Execute query:", InputArea);
        if (FGoToFirstRecordOnExecute)
            Next();
        break;
    case SQLExecProcedure: {
        const ISC_STATUS result = Call(library.isc_dsql_execute2(StatusVectorArray(), FBase->GetTRHandle(), &FHandle,
                                                                 dialect, input, FCurrent->GetXSQLDA()),
                                       false);
        LogExecute("Execute query:", InputArea);
        if (result > 0)
            RaiseServerError(library, this);
        break;
    }
    case SQLCommit:
        Transaction()->Commit();
        LogExecute("Execute query:", InputArea);
        break;
    case SQLRollback:
        Transaction()->RollBack();
        LogExecute("Execute query:", InputArea);
        break;
    default:
        Call(library.isc_dsql_execute(StatusVectorArray(), FBase->GetTRHandle(), &FHandle, dialect, input), true);
        LogExecute("Execute query:", InputArea);
        break;
    }
}

TQORXSQLDA* TQORQuery::Next()
{
    if (FEOF)
        return nullptr;
    if (!FOpen)  // tested here first: building the operation's text for every row costs an allocation
        CheckOpen("fetch next record");
    if (FBeforeFetch) {
        bool stop = false;
        FBeforeFetch(this, FRecordCount, stop);
        if (stop && !OwnerIsLoading(this))
            throw EAbort();
    }
    const ISC_STATUS result = Call(ClientLibrary().isc_dsql_fetch(StatusVectorArray(), &FHandle,
                                                                  static_cast<unsigned short>(SQLDialect()),
                                                                  FCurrent->GetXSQLDA()),
                                   false);
    TQORXSQLDA* answer = nullptr;
    if (result == 0) {
        ++FRecordCount;
        FBOF = false;
        answer = FCurrent.get();
    } else if (result == 100 || StatusVectorContains({CursorAtEnd})) {
        FEOF = true;
    } else {
        RaiseServerError(ClientLibrary(), this);
    }
    Trace(QuerySQLMonitorCalls.SQLFetch);
    LogFetch();
    return answer;
}

bool TQORQuery::GetEof()
{
    if (!FOpen)
        return true;
    if (FEOF && FOptions.Contains(qoFreeHandleAfterExecute) && FHandle) {
        Close();
        FreeHandle();
        return true;
    }
    return FEOF;
}

void TQORQuery::Close()
{
    if (FOpen && IsSelectType(FSQLType) && FHandle && Database()) {
        const ISC_STATUS result =
            Call(ClientLibrary().isc_dsql_free_statement(StatusVectorArray(), &FHandle, DSQL_close), false);
        if (result > 0 && !StatusVectorContains({StatementNotFound, CursorNotOpen})) {
            FEOF = FBOF = FOpen = false;
            RaiseServerError(ClientLibrary(), this);
        }
    }
    FEOF = false;
    FBOF = false;
    FOpen = false;
}

void TQORQuery::FreeHandle()
{
    FCurrent->SetCount(0);
    FOpen = false;
    FTableAliasesRead = false;
    if (FHandle && Database()) {
        const ISC_STATUS result =
            Call(ClientLibrary().isc_dsql_free_statement(StatusVectorArray(), &FHandle, DSQL_drop), false);
        if (result > 0 && !StatusVectorContains({StatementNotFound})) {
            FHandle = 0;
            FPrepared = false;
            RaiseServerError(ClientLibrary(), this);
        }
    }
    FPrepared = false;
    FHandle = 0;
}

void TQORQuery::DatabaseDisconnecting(TObject* /*Sender*/)
{
    if (FOpen)
        Close();
    if (FHandle)
        FreeHandle();
}

void TQORQuery::TransactionEndingHandler(TObject* /*Sender*/)
{
    TQORTransaction* transaction = Transaction();
    if (!FOpen || !FCloseOnTransactionEnd || !transaction)
        return;
    if (transaction->State() == tsDoCommit || transaction->State() == tsDoRollback)
        Close();
}

// ---------------------------------------------------------------------------------------------
// Statement information

std::string TQORQuery::GetPlan()
{
    switch (FSQLType) {
    case SQLSelect:
    case SQLUpdate:
    case SQLDelete:
    case SQLExecProcedure:
    case SQLSelectForUpdate:
        break;
    default:
        return std::string();
    }
    if (!FPrepared)
        return std::string();
    const std::vector<char> answer = StatementInfo({isc_info_sql_get_plan}, PlanBufferSize);
    if (answer[0] != isc_info_sql_get_plan)
        return std::string();
    const int length = std::clamp<int>(static_cast<int>(InfoInteger(answer.data() + 1, 2)), 0, PlanBufferSize - 3);
    return TrimLeft(std::string(answer.data() + 3, static_cast<size_t>(length)));
}

void TQORQuery::GetRecordCounts(int& SelectCount, int& InsertCount, int& UpdateCount, int& DeleteCount)
{
    SelectCount = InsertCount = UpdateCount = DeleteCount = 0;
    if (!FPrepared)
        Prepare();
    IIBClientLibrary& library = ClientLibrary();
    const char item = isc_info_sql_records;
    std::vector<char> answer(RecordCountsBufferSize, '\0');
    for (;;) {
        const ISC_STATUS result = library.isc_dsql_sql_info(StatusVectorArray(), &FHandle, 1, &item,
                                                            static_cast<short>(answer.size()), answer.data());
        if (Call(result, false) > 0)
            RaiseServerError(library, this);
        if (answer[0] == isc_info_end)
            return;
        if (answer[0] != isc_info_sql_records)
            RaiseClientError(0);
        const int length = static_cast<int>(InfoInteger(answer.data() + 1, 2));
        if (length + 3 <= static_cast<int>(answer.size()) || answer.size() >= static_cast<size_t>(INT16_MAX))
            break;
        answer.assign(static_cast<size_t>(std::min(length + 4, static_cast<int>(INT16_MAX))), '\0');
    }
    const int end = std::min(static_cast<int>(InfoInteger(answer.data() + 1, 2)) + 3, static_cast<int>(answer.size()));
    // Sub-items by code; the server may stop before all four.
    for (int pos = 3; pos < end;) {
        const char code = answer[static_cast<size_t>(pos)];
        if (code == isc_info_end)
            break;
        if (pos + 3 > end)
            RaiseClientError(0);
        const int length = static_cast<int>(InfoInteger(answer.data() + pos + 1, 2));
        if (length < 0 || pos + 3 + length > end)
            RaiseClientError(0);
        const int value = static_cast<int>(InfoInteger(answer.data() + pos + 3, length));
        switch (code) {
        case isc_info_req_select_count:
            SelectCount = value;
            break;
        case isc_info_req_insert_count:
            InsertCount = value;
            break;
        case isc_info_req_update_count:
            UpdateCount = value;
            break;
        case isc_info_req_delete_count:
            DeleteCount = value;
            break;
        default:
            RaiseClientError(0);
        }
        pos += 3 + length;
    }
}

int TQORQuery::GetRowsAffected()
{
    int selectCount, insertCount, updateCount, deleteCount;
    GetRecordCounts(selectCount, insertCount, updateCount, deleteCount);
    switch (FSQLType) {
    case SQLSelect:
        return selectCount;
    case SQLInsert:
        return insertCount;
    case SQLUpdate:
        return updateCount;
    case SQLDelete:
        return deleteCount;
    default:
        return selectCount + insertCount + updateCount + deleteCount;
    }
}

void TQORQuery::FillTableAliases()
{
    FTableAliases.assign(static_cast<size_t>(FCurrent->Count()), std::string());
    TQORDatabase* database = Database();
    if (database->IsFirebirdConnect() && database->ServerMajorVersion() >= 2) {
        const std::vector<char> answer =
            StatementInfo({isc_info_sql_select, isc_info_sql_describe_vars, isc_info_sql_sqlda_seq,
                           isc_info_sql_relation_alias, isc_info_sql_describe_end},
                          AliasInfoBufferSize);
        int column = -1;
        for (size_t pos = 0; pos < answer.size();) {
            const char code = answer[pos++];
            if (code == isc_info_end || code == isc_info_truncated)
                break;
            if (code == isc_info_sql_select || code == isc_info_sql_describe_end)
                continue;
            if (pos + 2 > answer.size())
                break;
            const int length = static_cast<int>(InfoInteger(answer.data() + pos, 2));
            pos += 2;
            if (length < 0 || pos + static_cast<size_t>(length) > answer.size())
                break;
            const char* value = answer.data() + pos;
            if (code == isc_info_sql_sqlda_seq)
                column = static_cast<int>(InfoInteger(value, length)) - 1;
            else if (code == isc_info_sql_relation_alias && column >= 0 && column < FCurrent->Count())
                FTableAliases[static_cast<size_t>(column)] =
                    std::string(value, static_cast<size_t>(std::min(length, MaxTableAliasLength)));
            pos += static_cast<size_t>(length);
        }
    } else {
        const std::string text = FSQL->Text();
        for (int i = 0; i < FCurrent->Count(); ++i) {
            const std::string relation = FCurrent->GetVars(i)->GetRelationName();
            if (!relation.empty())
                FTableAliases[static_cast<size_t>(i)] = AliasForTable(text, relation);
        }
    }
    for (int i = 0; i < FCurrent->Count(); ++i) {
        std::string& alias = FTableAliases[static_cast<size_t>(i)];
        if (alias.empty())
            alias = FCurrent->GetVars(i)->GetRelationName();
        alias = FormatIdentifier(3, alias, false);
    }
    FTableAliasesRead = true;
}

std::string TQORQuery::GetFieldTableAliasByIndex(int Index)
{
    if (!FPrepared)
        Prepare();
    if (!FTableAliasesRead)
        FillTableAliases();
    if (Index < 0 || Index >= static_cast<int>(FTableAliases.size()))
        return std::string();
    return FTableAliases[static_cast<size_t>(Index)];
}

std::string TQORQuery::GetFieldTableAlias(const std::string& FieldName)
{
    if (!FPrepared)
        Prepare();
    return GetFieldTableAliasByIndex(FieldIndex(FieldName));
}

TQORXSQLVAR* TQORQuery::FieldByOrigin(const std::string& RelationName, const std::string& FieldName)
{
    std::string relation = RelationName;
    std::string field = FieldName;
    if (TQORDatabase* database = Database(); database && (database->SQLDialect() < 3 || database->UpperOldNames())) {
        relation = UpperASCII(relation);
        field = UpperASCII(field);
    }
    for (int i = 0; i < FCurrent->Count(); ++i) {
        TQORXSQLVAR* column = FCurrent->GetVars(i);
        if (column->GetRelationName().substr(0, 32) == relation && column->GetSQLName().substr(0, 32) == field)
            return column;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Clauses of the text

std::string TQORQuery::GetMainTableName()
{
    if (FMainTableName == "-1") {
        const std::string text = FSQL->Text();
        FMainTableName = ExtractMainTable(text, false);
        if (FMainTableName.empty() && FParser->StatementKind() == TSQLParser::skSelect) {
            TStringList tables;
            GetFromTables(text, tables, false, false);
            if (tables.Count() > 0)
                FMainTableName = ExtractMainTable("delete from " + tables[0], false);
        }
    }
    return FMainTableName;
}

int TQORQuery::MainWhereIndex() { return FParser->MainWhereIndex(); }

std::string TQORQuery::GetWhereClause(int N)
{
    int start = 0, end = 0;
    std::string condition;
    FParser->GetWhereClause(N, start, condition, end);
    return condition;
}

std::string TQORQuery::GetMainWhereClause()
{
    int start = 0, end = 0;
    std::string condition;
    FParser->GetMainWhereClause(start, condition, end);
    return condition;
}

void TQORQuery::SetMainWhereClause(const std::string& Value) { FSQL->SetText(FParser->SetMainWhereClause(Value)); }

std::string TQORQuery::GetOrderClause() { return FParser->GetOrderByText(); }

void TQORQuery::SetOrderClause(const std::string& Value)
{
    const bool reapply = FConditions->Applied();
    FConditions->CancelApply();
    FSQL->SetText(FParser->SetOrderByText(Value));
    if (reapply) FConditions->Apply();
}

void TQORQuery::SetPlanClause(const std::string& Value) { FSQL->SetText(FParser->SetPlanText(Value)); }

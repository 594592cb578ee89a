// The descriptor areas: one entry's conversions between server types and the caller's types, and
// the area with its name lists.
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
#include "QORMiscellaneous.h"
#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "pQORArray.h"
#include "qor.h"

namespace {

// A name written into an entry stops at 31 bytes, so the 32-byte field that WriteNameField clears
// first still ends in a zero byte.
constexpr int MaxAliasLength = 31;
// The longest text a parameter carries in-line; longer 8-bit text travels as a blob.
constexpr int MaxInlineTextLength = 32767;
// Server day numbers count from 1858-11-17: day 15018 is the platform's day 0 (1899-12-30), and
// a platform time stamp's day is the server's day + 678576.
constexpr int ServerDayOfDateTimeZero = 15018;
// Example: server day 15018 + 678576 = 693594, the platform's time-stamp day for 1899-12-30.
constexpr int ServerDayToTimeStampDay = 678576;
// Server times of day count units of 1/10000 second.
constexpr double ServerTimeUnitsPerDay = 864000000.0;
// A day's 86,400,000 milliseconds make 864,000,000 units, which still fits the 32-bit server time.
constexpr int ServerTimeUnitsPerMs = 10;

// Character set numbers as they stand in the low byte of a text entry's subtype; code that
// compares them masks the subtype with 0xFF first.
constexpr int CharSetUnicodeFSS = 3;
constexpr int CharSetUTF8 = 4;

// 10^0 .. 10^18 as doubles, all exact.
constexpr double DoublePowersOfTen[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                          1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// Stored x 10^Scale, the scale held to -18 .. 18; dividing by an exact power keeps 123.45 as written.
double ScaledDouble(double Stored, int Scale)
{
    Scale = std::clamp(Scale, -18, 18);
    // 12345 at scale -2 becomes 12345 / 100 = 123.45 with a single rounding. Multiplying by 0.01,
    // which has no exact binary form, would round twice and could miss the nearest double.
    return Scale < 0 ? Stored / DoublePowersOfTen[-Scale] : Stored * DoublePowersOfTen[Scale];
}

// 10^Exponent, the exponent held to -18 .. 18 (the powers table of the library).
long double PowerOf10(int Exponent) { return PowerOfTen(std::clamp(Exponent, -18, 18)); }

// Stored integer x 10^Scale truncated toward zero; false when it leaves the 64-bit range.
bool ScaledToInt64(int64_t Stored, int Scale, int64_t& Result)
{
    if (Scale == 0) {
        Result = Stored;
        return true;
    }
    if (Scale < 0) {
        // A 64-bit integer stays below 9.3 x 10^18, so 19 or more decimals truncate it to 0, and
        // the table is not read past its end. Within the table, -1999 at scale -3 gives -1.
        Result = -Scale > 18 ? 0 : Stored / IntegerPowersOfTen[-Scale];
        return true;
    }
    // 10^19 is already beyond the 64-bit range, so zero is the one value that can be scaled up
    // this far.
    if (Scale > 18)
        return Stored == 0 ? (Result = 0, true) : false;
    // The builtin answers true on overflow, hence the negation. Result then holds a wrapped
    // number, so callers must look at the return value before using it.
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
    // 25 at scale -1 leaves quotient 2 and remainder 5, a tie with an even quotient, so it stays
    // 2; 35 gives 3 with the same tie and goes to 4. For -35 the odd test sees -3 % 2 = -1, which
    // is why it compares with 0 and not with 1, and the result is -4.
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
    // A NaN makes both comparisons of the range test below false, so it has to be stopped here,
    // before a cast that is undefined for it.
    if (!std::isfinite(X))
        RaiseConversionError();
    // nearbyint follows the current rounding mode, which is halves to even unless the program has
    // changed it: 2.5 gives 2 and 3.5 gives 4.
    const long double whole = Round ? std::nearbyint(X) : std::trunc(X);
    // The bounds differ on purpose: -2^63 is a valid 64-bit integer, while 2^63 is one past the
    // largest.
    if (whole < -9223372036854775808.0L || whole >= 9223372036854775808.0L)
        RaiseConversionError();
    return static_cast<int64_t>(whole);
}

// Server day 15017 at 06:00 (216,000,000 units) gives days = -1 and fraction = 0.25, so the result
// is -1.25, which the platform reads as 1899-12-29 06:00. Adding the fraction would give -0.75,
// which reads as 18:00 on day 0. The day is widened to 64 bits so that the subtraction cannot
// overflow.
TDateTime ServerDateTime(int Day, int Time)
{
    const double days = static_cast<double>(int64_t{Day} - ServerDayOfDateTimeZero);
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

// A name field of an entry read in place.
std::string_view NameView(const ISC_SCHAR* Text, ISC_SHORT Length)
{
    // The clamp keeps the view inside the 32-byte field whatever length the entry states. The view
    // points into the descriptor block, so it must not outlive a rewrite of the entry or a move of
    // the block.
    const int length = std::clamp<int>(Length, 0, 32);
    return std::string_view(Text, static_cast<size_t>(length));
}

std::string NameField(const ISC_SCHAR* Text, ISC_SHORT Length) { return std::string(NameView(Text, Length)); }

// Names beyond 31 bytes are cut. Clearing the whole field first leaves no tail of a longer earlier
// name behind the new one.
void WriteNameField(ISC_SCHAR* Text, ISC_SHORT& Length, const std::string& Name)
{
    const size_t length = std::min<size_t>(Name.size(), MaxAliasLength);
    std::memset(Text, 0, 32);
    std::memcpy(Text, Name.data(), length);
    Length = static_cast<ISC_SHORT>(length);
}

// Reads the stream's memory block directly, so the stream's position neither matters nor moves. A
// stream without a block gives an empty string.
std::string StreamContent(TMemoryStream& Stream)
{
    const auto* data = static_cast<const char*>(Stream.Memory());
    return data ? std::string(data, static_cast<size_t>(Stream.Size())) : std::string();
}


// The bytes of a value into an entry's buffer; the sizes of the fixed types as single moves.
void CopyValueBytes(void* Target, const void* Source, int Length)
{
    switch (Length) {
    case 4:
        std::memcpy(Target, Source, 4);
        break;
    case 8:
        std::memcpy(Target, Source, 8);
        break;
    default:
        if (Length > 0)
            std::memcpy(Target, Source, static_cast<size_t>(Length));
    }
}

// For a type without a fixed size any length from 0 up passes; a fixed type must match exactly, so
// a SQL_LONG described with length 8 is refused. The getters copy the size of the type out of the
// buffer and depend on this.
bool DescribedLengthFits(int Type, int Length)
{
    const int fixed = FixedSQLTypeSize(Type);
    return Length >= 0 && (fixed < 0 || Length == fixed);
}

}  // namespace

// The match is exact and case-sensitive. StoreStringValue uses it to keep such an entry's type and
// length when a text is stored into it.
bool IsDBKeyName(std::string_view Name) { return Name == "DB_KEY" || Name == "RDB$DB_KEY"; }

// -1 means that the type fixes no size, as with the text types. The type must come without its
// nullable bit: an odd value matches no case and would also give -1.
int FixedSQLTypeSize(int Type)
{
    switch (Type) {
    case SQL_BOOLEAN:
        return 1;
    case SQL_SHORT:
    case SQL_BOOLEAN16:
        return 2;
    case SQL_LONG:
    case SQL_FLOAT:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
        return 4;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_TIMESTAMP:
    case SQL_INT64:
    case SQL_BLOB:
    case SQL_ARRAY:
    case SQL_QUAD:
        return 8;
    default:
        return -1;
    }
}

// =============================================================================================
// TQORXSQLVAR

TQORXSQLVAR::TQORXSQLVAR(TQORXSQLDA* Parent, int Index) : FParent(Parent), FIndex(Index) {}

// The entry itself lies in the area's block; just its two buffers belong to this object. They are
// reached through FXSQLVAR, so this has to run before the area frees that block.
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

// Without a query the dialect counts as 3, which sends currency and BCD values down the exact
// 64-bit path instead of through a double.
int TQORXSQLVAR::Dialect() const
{
    TQORQuery* query = Query();
    return query ? query->SQLDialect() : 3;
}

bool TQORXSQLVAR::IsParam() const { return FParent->IsInput(); }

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

// Serves the error messages. The relation name is read from the entry directly, because
// GetRelationName answers nothing for a parameter.
std::string TQORXSQLVAR::FullColumnName() const
{
    const std::string relation = NameField(FXSQLVAR->relname, FXSQLVAR->relname_length);
    return relation.empty() ? FName : relation + "." + FName;
}

// Clears what belongs to one statement. The entry's buffers, its name and its index stay: the
// buffers are reused, and AddName sets the other two again.
void TQORXSQLVAR::Reset()
{
    FModified = false;
    FDescribed = false;
    FServerType = FServerSubtype = FServerLength = FServerScale = 0;
    FServerLooked = false;
    FDeferredString = false;
    FBlobStream.reset();
    FArray.reset();
    FMacro = FQuoteMacro = FInWhere = FStandsAlone = false;
    FStartPos = FEndPos = 0;
    FSavedNull = true;
    FSavedText.clear();
}

// ---------------------------------------------------------------------------------------------
// Buffers

void TQORXSQLVAR::ResizeData(int Size)
{
    // An unchanged size keeps the block, so setting values of one type again and again does not
    // reallocate. After a real change, earlier pointers into sqldata are invalid. FDataSize must
    // follow the block exactly, since TextBytes measures texts against it.
    if (Size == FDataSize && (Size == 0 || FXSQLVAR->sqldata))
        return;
    void* block = FXSQLVAR->sqldata;
    ZeroedRealloc(block, FDataSize, Size);
    FXSQLVAR->sqldata = static_cast<ISC_SCHAR*>(block);
    FDataSize = Size;
}

// An indicator that is already there keeps its value, so calling this never turns a null into a
// value or the reverse.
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

// Built into every getter: a program reads values row after row, and the call would cost as much
// as the test.
[[gnu::always_inline]] inline bool TQORXSQLVAR::NullValue() const
{
    // A held blob body is a value although the entry's buffer knows nothing of it, so it is looked
    // at before the indicator and the type.
    if (FBlobStream)
        return false;
    if (FParent->FWithoutRow)
        return true;
    // The low bit of sqltype marks an entry as nullable; the indicator counts only together with
    // that bit, and -1 in it means null.
    if ((FXSQLVAR->sqltype & 1) && FXSQLVAR->sqlind && *FXSQLVAR->sqlind == -1)
        return true;
    // An entry that has neither been described nor set has type 0 and reads as null, which spares
    // the getters from meeting a type they cannot convert.
    return GetSQLType() == 0;
}

bool TQORXSQLVAR::GetIsNull() { return NullValue(); }

// Asking has a side effect: a nullable entry without an indicator gets one here, so code that then
// writes the null state finds the place for it.
bool TQORXSQLVAR::GetIsNullable()
{
    const bool nullable = (FXSQLVAR->sqltype & 1) != 0;
    if (nullable && !FXSQLVAR->sqlind)
        AllocIndicator();
    return nullable;
}

// ---------------------------------------------------------------------------------------------
// The central setter

// Built into the setters, so that a value's request folds into the few stores it makes.
[[gnu::always_inline]] inline void TQORXSQLVAR::SetValue(const TSetRequest& Request)
{
    // Most values go to one entry of no macro: set at once.
    if (!FMacro && FParent->FDuplicateNames.empty())
        ApplyTo(Request);
    else
        SetEveryEntry(Request);
}

// The slow path of SetValue, for macros and for areas in which some parameter name occurs more
// than once. A macro's text is compared before and after, so storing the same text again does not
// mark the SQL as changed.
void TQORXSQLVAR::SetEveryEntry(const TSetRequest& Request)
{
    std::string macroTextBefore;
    if (FMacro)
        macroTextBefore = GetAsString();
    // The list holds the index of this entry as well, because AddName records the first occurrence
    // along with the later ones; the loop therefore needs no separate call for it.
    if (const std::vector<int>* twins = FParent->Duplicates(FName)) {
        for (int index : *twins)
            FParent->GetVars(index)->ApplyTo(Request);
    } else {
        ApplyTo(Request);
    }
    TQORQuery* query = Query();
    // ByName looks at this mark and has the SQL processed again before it searches the parameters
    // that the macro's text may have brought in.
    if (FMacro && query && GetAsString() != macroTextBefore)
        query->FMacroTextChanged = true;
}

[[gnu::always_inline]] inline void TQORXSQLVAR::ApplyTo(const TSetRequest& Request)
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
        // ApplyTypedValue sets the scale to 0, so the requested scale has to be stored after it. A
        // negative subtype leaves the entry's own one as it was.
        FXSQLVAR->sqlscale = static_cast<ISC_SHORT>(Request.Scale);
        if (Request.Subtype >= 0)
            FXSQLVAR->sqlsubtype = static_cast<ISC_SHORT>(Request.Subtype);
        break;
    case TSetKind::WholeVar:
        ApplyWholeVar(*Request.Source);
        break;
    }
    // Whatever was set, even a null, the entry now has a type of its own, which
    // ReadServerDescription may answer when the server has described none.
    FDescribed = true;
}

// Null is a state of the indicator, not of the buffer: setting it leaves the old bytes in place,
// and clearing it makes those bytes the value again. On an entry without the nullable bit or an
// indicator, clearing changes nothing but the modified mark.
void TQORXSQLVAR::ApplyNull(bool Value)
{
    if (Value) {
        DropPendingValue();
        // An entry without a type would be no valid one to send, so a null makes it an empty text
        // with a one-byte buffer.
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

// The common end of the typed setters. Bytes must not point into this entry's own buffer, because
// ResizeData may move or free it before the copy. Length must fit the 16-bit sqllen; the callers
// keep texts to at most 32767 bytes.
void TQORXSQLVAR::ApplyTypedValue(int SQLType, const void* Bytes, int Length)
{
    DropPendingValue();
    if (FXSQLVAR->sqlind)
        *FXSQLVAR->sqlind = 0;
    FXSQLVAR->sqlscale = 0;
    FXSQLVAR->sqllen = static_cast<ISC_SHORT>(Length);
    // At least one byte is kept, so that an empty text still has a buffer and differs from an
    // entry without data.
    const int size = std::max(Length, 1);
    if (size != FDataSize || !FXSQLVAR->sqldata)
        ResizeData(size);
    // The nullable bit of the entry survives a change of type; losing it would make a later null
    // indicator count for nothing.
    FXSQLVAR->sqltype = static_cast<ISC_SHORT>(SQLType | (FXSQLVAR->sqltype & 1));
    CopyValueBytes(FXSQLVAR->sqldata, Bytes, Length);
    FModified = true;
}

void TQORXSQLVAR::ApplyWholeVar(const XSQLVAR& Source)
{
    // Copying an entry onto itself would drop its pending value for no gain and copy a buffer over
    // itself.
    if (&Source == FXSQLVAR)
        return;
    DropPendingValue();
    ISC_SCHAR* data = FXSQLVAR->sqldata;
    ISC_SHORT* indicator = FXSQLVAR->sqlind;
    *FXSQLVAR = Source;
    // The structure copy also took the source's two pointers. The entry gets its own back at once;
    // otherwise both entries would own and free the same blocks, and ResizeData would work on a
    // block that FDataSize does not describe.
    FXSQLVAR->sqldata = data;
    FXSQLVAR->sqlind = indicator;
    if (Source.sqlind) {
        AllocIndicator();
        *FXSQLVAR->sqlind = *Source.sqlind;
    } else {
        FreeIndicator();
    }
    // sqllen counts just the characters of a VARCHAR; its buffer begins with a 2-byte length word.
    // A VARCHAR(10) of one-byte characters thus copies 12 bytes.
    int size = std::max<int>(Source.sqllen, 0);
    if ((Source.sqltype & ~1) == SQL_VARYING)
        size += 2;
    ResizeData(std::max(size, 1));
    if (Source.sqldata && size > 0)
        std::memcpy(FXSQLVAR->sqldata, Source.sqldata, static_cast<size_t>(size));
    FModified = true;
}

// A new value or a null has to remove a held blob body first, because NullValue and the blob
// getters look at the body before the entry.
void TQORXSQLVAR::DropPendingValue()
{
    FBlobStream.reset();
    FDeferredString = false;
}

[[gnu::always_inline]] inline void TQORXSQLVAR::StoreTyped(int SQLType, const void* Bytes, int Length, int Scale)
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

bool TQORXSQLVAR::StoredBoolean() const
{
    if (GetSQLType() == SQL_BOOLEAN16) {
        int16_t value;
        std::memcpy(&value, FXSQLVAR->sqldata, sizeof value);
        return value == 1;
    }
    // Exactly 1 counts as true, here and in the 16-bit form above; another non-zero number reads
    // as false.
    return static_cast<uint8_t>(FXSQLVAR->sqldata[0]) == 1;
}

// Built into the text getters, so that the text is made in the caller's string at once.
[[gnu::always_inline]] inline std::string TQORXSQLVAR::TextBytes() const
{
    const ISC_SCHAR* data = FXSQLVAR->sqldata;
    if (!data)
        return std::string();
    // The value's real length is in the first two bytes. For an entry with sqllen 10 the buffer is
    // 12 bytes and 10 are available, so a length word of 11 raises an error instead of reading
    // past the end.
    if (GetSQLType() == SQL_VARYING) {
        uint16_t length;
        std::memcpy(&length, data, sizeof length);
        const int available = std::max(FDataSize - 2, 0);
        if (length > available)
            RaiseClientErrorFmt(SColumnTextTooLong, {FullColumnName(), static_cast<int>(length), available});
        return std::string(data + 2, length);
    }
    // A CHAR has no length word: the whole declared length is returned, padding included, but
    // never more than the buffer holds.
    const int length = std::clamp<int>(FXSQLVAR->sqllen, 0, FDataSize);
    return std::string(data, static_cast<size_t>(length));
}

// Built into the text getters: most texts are of no Unicode character set, which the first tests
// tell.
[[gnu::always_inline]] inline bool TQORXSQLVAR::IsUnicodeText() const
{
    if (!IsTextType(GetSQLType()))
        return false;
    const int charSet = GetSQLSubtype() & 0xFF;
    if (charSet != CharSetUnicodeFSS && charSet != CharSetUTF8)
        return false;
    TQORDatabase* connection = Connection();
    return connection && connection->IsNoneOrUnicodeCharSet();
}

std::string TQORXSQLVAR::UnicodeTextBytes() const
{
    std::string text = TextBytes();
    if (GetSQLType() != SQL_TEXT || IsParam())
        return text;
    // The server pads a CHAR(n) column to the character set's widest form of n characters.
    const int bytesPerChar = (GetSQLSubtype() & 0xFF) == CharSetUTF8 ? 4 : 3;
    // A UTF8 CHAR(10) is described with 40 bytes: 40 / 4 = 10, so the text is cut after ten
    // characters, however many bytes they take. For the three-byte set it is 30 / 3 = 10. Without
    // the cut the server's padding would show up as extra blanks.
    text.resize(Utf8PrefixLength(text, FXSQLVAR->sqllen / bytesPerChar));
    return text;
}

std::string TQORXSQLVAR::BlobText()
{
    if (FBlobStream)
        return StreamContent(*FBlobStream);
    // A parameter with no held body gives a fixed word, so reading its text does not go to the
    // server. BlobBody is the variant that fetches the content for a parameter too.
    if (IsParam())
        return "(BLOB)";
    return StoredBlobBytes();
}

std::string TQORXSQLVAR::BlobBody()
{
    if (FBlobStream)
        return StreamContent(*FBlobStream);
    return StoredBlobBytes();
}

// The caller owns the stream. The transaction is started first, if the query wants that, so that
// the stream is bound to a running one; the holder frees the stream should one of the setters
// raise.
TQORBlobStream* TQORXSQLVAR::NewBlobStream(TBlobStreamMode Mode, int SubType) const
{
    TQORQuery* query = Query();
    if (query)
        query->StartTransactionIfAsked();
    TObjectPtr<TQORBlobStream> stream(new TQORBlobStream());
    stream->SetDatabase(query ? query->Database() : nullptr);
    stream->SetTransaction(query ? query->Transaction() : nullptr);
    stream->SetMode(Mode);
    stream->SetSubType(static_cast<int16_t>(SubType));
    return stream.release();
}

std::string TQORXSQLVAR::StoredBlobBytes()
{
    // The buffer holds nothing but the 8-byte blob id. The content is read from the server at each
    // call, and callers have to rule out a null before, as the id would mean nothing then.
    ISC_QUAD id{};
    std::memcpy(&id, FXSQLVAR->sqldata, sizeof id);
    TObjectPtr<TQORBlobStream> stream(NewBlobStream(bmRead, GetSQLSubtype()));
    stream->SetBlobID(id);
    return stream->GetAsString();
}

ISC_QUAD TQORXSQLVAR::CreateBlob(const std::string& Bytes, int SubType) const
{
    TObjectPtr<TQORBlobStream> stream(NewBlobStream(bmWrite, SubType));
    if (!Bytes.empty())
        stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    else
        stream->Size();  // starts the empty value
    // The id is asked for after Finalize has completed the blob; it is what the caller stores in
    // the entry.
    stream->Finalize(false, true);
    return stream->BlobID();
}

// ---------------------------------------------------------------------------------------------
// Getters

int32_t TQORXSQLVAR::GetAsInteger()
{
    if (NullValue())
        return 0;
    const int type = GetSQLType();
    // The common case first, without the second null test of GetAsInt64.
    if ((type == SQL_LONG || type == SQL_SHORT) && FXSQLVAR->sqlscale == 0)
        return static_cast<int32_t>(StoredInteger());
    switch (type) {
    case SQL_TEXT:
    case SQL_VARYING:
        // The text is parsed as a whole number, so a text such as "2.5" is not truncated like a
        // stored double but left to StrToInt to refuse.
        return StrToInt(GetAsString());
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_D_FLOAT:
        // Truncated toward zero first and then held to 32 bits: 2.9 gives 2, while 3,000,000,000.0
        // raises a conversion error.
        return CheckedInt32(GetAsInt64());
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        // Decimals are cut, not rounded: 1299 at scale -2 is 12.99 and gives 12. GetAsComp is the
        // getter that rounds.
        return CheckedInt32(ScaledStoredInteger());
    // The stored number itself is returned, so a 2 gives 2 here although StoredBoolean reads it as
    // false.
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
    if (NullValue())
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
    case SQL_INT64:
        return ScaledStoredInteger();
    default:
        RaiseConversionError();
    }
}

int64_t TQORXSQLVAR::ScaledStoredInteger() const
{
    int64_t value;
    if (!ScaledToInt64(StoredInteger(), FXSQLVAR->sqlscale, value))
        RaiseConversionError();
    return value;
}

int64_t TQORXSQLVAR::GetAsComp()
{
    if (NullValue())
        return 0;
    // Kept in integers, because a double holds just 53 bits and would lose the last digits of
    // values above about 9 x 10^15. The other types go through a double and are rounded there.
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
    if (NullValue())
        return Currency();
    if (Dialect() >= 3 && GetSQLType() == SQL_INT64) {
        int64_t scaled;
        // Currency counts ten-thousandths, so 4 is added to the scale. 12345 at scale -2 (123.45)
        // is multiplied by 100 to 1234500; 1234567 at scale -6 (1.234567) is divided by 100 and
        // rounded to 12346, that is 1.2346.
        if (!ScaledToInt64Rounded(StoredInteger(), FXSQLVAR->sqlscale + 4, scaled))
            RaiseConversionError();
        return Currency::FromScaled(scaled);
    }
    // Widening to long double before the multiplication gives the product more bits, where the
    // platform has them, so that fewer values slip over a rounding edge.
    return Currency::FromScaled(CheckedInt64(static_cast<long double>(GetAsDouble()) * 10000.0L, true));
}

TBcd TQORXSQLVAR::GetAsBcd()
{
    TBcd result;
    if (NullValue())
        return result;
    // The 64-bit value keeps its decimals exactly. Other types take the way through GetAsCurrency
    // below and so keep four decimals at most.
    if (Dialect() >= 3 && GetSQLType() == SQL_INT64) {
        try {
            Int64ToBcdScaled(-FXSQLVAR->sqlscale, result, StoredInteger());
        } catch (const EBcdException&) {
            // Callers see the same conversion error as from the other getters, not an exception of
            // the BCD routines.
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
    if (NullValue())
        return 0;
    // The common case first, before the frame the text conversions need.
    if (GetSQLType() == SQL_INT64) {
        int64_t stored;
        std::memcpy(&stored, FXSQLVAR->sqldata, sizeof stored);
        return ScaledDouble(static_cast<double>(stored), FXSQLVAR->sqlscale);
    }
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
        return ScaledDouble(static_cast<double>(StoredInteger()), FXSQLVAR->sqlscale);
    case SQL_BOOLEAN16:
    case SQL_BOOLEAN:
        return StoredBoolean() ? 1.0 : 0.0;
    default:
        RaiseConversionError();
    }
}

long double TQORXSQLVAR::GetAsExtended()
{
    if (NullValue())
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
    if (NullValue())
        return 0;
    const ISC_SCHAR* data = FXSQLVAR->sqldata;
    // The common case first, before the frame the text conversion needs.
    if (GetSQLType() == SQL_TIMESTAMP) {
        ISC_TIMESTAMP stamp;
        std::memcpy(&stamp, data, sizeof stamp);
        return ServerDateTime(stamp.timestamp_date, static_cast<int>(stamp.timestamp_time));
    }
    switch (GetSQLType()) {
    case SQL_TEXT:
    case SQL_VARYING:
        return StrToDateTime(GetAsString());
    case SQL_TYPE_TIME: {
        ISC_TIME time;
        std::memcpy(&time, data, sizeof time);
        // A time alone is a plain fraction of a day on day 0: 216,000,000 units give 0.25, which
        // is 06:00.
        return time / ServerTimeUnitsPerDay;
    }
    case SQL_TYPE_DATE: {
        ISC_DATE date;
        std::memcpy(&date, data, sizeof date);
        return static_cast<double>(int64_t{date} - ServerDayOfDateTimeZero);
    }
    default:
        RaiseConversionError();
    }
}

// Built into GetAsString, where texts are read most.
[[gnu::always_inline]] inline std::string TQORXSQLVAR::TextValue() const
{
    // One named result: it is built in the caller's place, not moved there.
    std::string text = IsUnicodeText() ? Utf8ToAnsi(UnicodeTextBytes()) : TextBytes();
    // The option trims trailing blanks of CHAR and VARCHAR alike, which is why PlainVaryingText
    // steps aside when it is set. Trimming comes after the conversion, on the text that the caller
    // receives.
    TQORQuery* query = Query();
    if (query && query->Options().Contains(qoTrimCharFields))
        text = TrimRight(std::move(text));
    return text;
}

// The text of a VARCHAR value as it stands, when GetAsString answers nothing else for it: no
// Unicode character set to convert from, no trimming asked; false otherwise, and for a length the
// buffer does not hold (which TextBytes reports).
[[gnu::always_inline]] inline bool TQORXSQLVAR::PlainVaryingText(const char*& Text, size_t& Length) const
{
    const ISC_SCHAR* data = FXSQLVAR->sqldata;
    if (GetSQLType() != SQL_VARYING || !data || NullValue() || IsUnicodeText())
        return false;
    TQORQuery* query = Query();
    if (query && query->Options().Contains(qoTrimCharFields))
        return false;
    uint16_t length;
    std::memcpy(&length, data, sizeof length);
    if (length > FDataSize - 2)
        return false;
    Text = data + 2;
    Length = length;
    return true;
}

// VARCHAR values are read most: their string is built here at once; every other value, and a
// VARCHAR that needs more, takes NonTextString.
[[gnu::flatten]] std::string TQORXSQLVAR::GetAsString()
{
    const char* text;
    size_t length;
    if (PlainVaryingText(text, length))
        return std::string(text, length);
    return NonTextString();
}

// In spite of its name it answers for texts too: CHAR values, Unicode texts and texts to be
// trimmed arrive here from GetAsString.
[[gnu::noinline]] std::string TQORXSQLVAR::NonTextString()
{
    if (NullValue())
        return std::string();
    switch (GetSQLType()) {
    case SQL_TEXT:
    case SQL_VARYING:
        return TextValue();
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_D_FLOAT:
        return FloatToStr(GetAsDouble());
    case SQL_SHORT:
    case SQL_LONG:
        return FXSQLVAR->sqlscale == 0 ? IntToStr(StoredInteger()) : FloatToStr(GetAsExtended());
    case SQL_INT64:
        // A scaled 64-bit value is written from its digits, so 18-digit amounts keep their last
        // places; the shorter integers above fit a long double and go through FloatToStr.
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
    // Goes straight from UTF-8 to UTF-16. The way through GetAsString would pass the ANSI code
    // page and lose characters that it lacks.
    if (IsUnicodeText())
        return NullValue() ? std::u16string() : Utf8ToWide(UnicodeTextBytes());
    return AnsiToWide(GetAsString());
}

bool TQORXSQLVAR::GetAsBoolean()
{
    if (NullValue())
        return false;
    switch (GetSQLType()) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        // The value 1, whatever the scale.
        const int scale = FXSQLVAR->sqlscale;
        // A column with two decimals stores 1 as 100, so the value is compared with 10^2. With a
        // positive scale the value is a multiple of ten, and with more than 18 decimals the number
        // for 1 would not fit 64 bits; neither can be 1.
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
    if (NullValue())
        return result;
    // The raw bytes are taken rather than GetAsString, because trimming or a character conversion
    // would alter binary data. A value of another type gives an empty string and so the null GUID,
    // not an error.
    const std::string bytes = IsTextType(GetSQLType()) ? TextBytes() : std::string();
    // Shorter values are no GUID: the null GUID.
    if (bytes.size() >= sizeof result)
        std::memcpy(&result, bytes.data(), sizeof result);
    return result;
}

ISC_QUAD TQORXSQLVAR::GetAsQuad()
{
    ISC_QUAD result{};
    if (NullValue())
        return result;
    if (!IsQuadType())
        RaiseConversionError();
    std::memcpy(&result, FXSQLVAR->sqldata, sizeof result);
    return result;
}

Variant TQORXSQLVAR::GetAsVariant()
{
    if (NullValue())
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
        // A scaled integer becomes a double, so decimals survive but very long values may lose
        // their last digits. AssignValuesByName avoids this for 64-bit sources by copying the
        // entry.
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
    // A parameter that has found its described twin (every execute asks again) answers at once.
    if (FServerLooked) {
        SQLType = FServerType;
        SQLSubtype = FServerSubtype;
        return;
    }
    TQORQuery* query = Query();
    // The server describes the parameters in FExecParams; a parameter outside that area has to
    // find its twin there by name. The comparison of the areas also ends the recursion, since the
    // twin answers from its own fields.
    if (IsParam() && query && FParent != query->FExecParams.get()) {
        if (TQORXSQLVAR* described = query->FExecParams->FindName(FName); described && described->FDescribed) {
            described->ReadServerDescription(FServerType, FServerSubtype);
            FServerLooked = true;
        }
        // A twin that is missing or not yet described gives 0, 0, and FServerLooked stays false,
        // so the next call looks again.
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
    // With any other or a still unknown server type the value goes as a 16-bit 0 or 1.
    // ConformToServerTypes turns it into a BOOLEAN once the server has asked for one.
    SetAsSmallInt(Value ? 1 : 0);
}

void TQORXSQLVAR::SetAsInt64(int64_t Value) { StoreTyped(SQL_INT64, &Value, sizeof Value); }

void TQORXSQLVAR::SetAsComp(int64_t Value) { SetAsInt64(Value); }

void TQORXSQLVAR::SetAsCurrency(Currency Value)
{
    if (Dialect() >= 3) {
        // Currency is already an integer of ten-thousandths, so it is stored unchanged: 12.5 goes
        // as 125000 with scale -4.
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
    // 123.45 has 3 integer digits, so it is multiplied by 10^15 and stored as 123450000000000000
    // with scale -15. Eighteen digits always fit 64 bits, whose limit is about 9.2 x 10^18.
    const int64_t scaled = CheckedInt64(Value * PowerOf10(18 - digits), true);
    StoreTyped(SQL_INT64, &scaled, sizeof scaled, digits - 18);
}

void TQORXSQLVAR::SetAsBcd(const TBcd& Value)
{
    if (Dialect() >= 3) {
        int64_t digits = 0;
        int places = 0;
        // More than 18 decimals are refused, because the getters hold a scale to 18 and would read
        // such a value back wrongly.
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

ISC_TIMESTAMP ServerTimeStamp(const TTimeStamp& Value)
{
    // Day 0 is what an invalid date-time (NaN, far out of range) converts to.
    if (Value.Date < 1 || Value.Time < 0 || Value.Time >= MSecsPerDay)
        RaiseConversionError();
    ISC_TIMESTAMP stamp;
    // Example: time-stamp day 693594 gives server day 15018, and noon, 43,200,000 ms, gives
    // 432,000,000 units. Earlier days may give a negative server day, which is valid.
    stamp.timestamp_date = Value.Date - ServerDayToTimeStampDay;
    stamp.timestamp_time = static_cast<ISC_TIME>(Value.Time) * ServerTimeUnitsPerMs;
    return stamp;
}

void TQORXSQLVAR::SetAsTimeStamp(const TTimeStamp& Value)
{
    const ISC_TIMESTAMP stamp = ServerTimeStamp(Value);
    StoreTyped(SQL_TIMESTAMP, &stamp, sizeof stamp);
}

void TQORXSQLVAR::SetAsDateTime(TDateTime Value) { SetAsTimeStamp(DateTimeToTimeStamp(Value)); }

// A time alone also travels as a full time stamp, on whatever day its whole part names: 0.25 goes
// as 1899-12-30 06:00.
void TQORXSQLVAR::SetAsTime(TDateTime Value) { SetAsDateTime(Value); }

// trunc works toward zero, so -1.25 (1899-12-29 06:00) keeps its day as -1; rounding down would
// move it to the day before.
void TQORXSQLVAR::SetAsDate(TDateTime Value) { SetAsDateTime(std::trunc(Value)); }

void TQORXSQLVAR::SetAsQuad(const ISC_QUAD& Value)
{
    // Blob and array ids have the same 8 bytes, so the value cannot tell them apart. The entry's
    // own type decides, or for a parameter the type that the server described.
    const bool arrayId = GetSQLType() == SQL_ARRAY || (IsParam() && GetServerSQLType() == SQL_ARRAY);
    StoreTyped(arrayId ? SQL_ARRAY : SQL_BLOB, &Value, sizeof Value);
}

void TQORXSQLVAR::SetAsGuid(const TGUID& Value) { StoreTyped(SQL_TEXT, &Value, sizeof Value); }

void TQORXSQLVAR::SetAsString(const std::string& Value) { StoreString(Value, {}, false, false); }

void TQORXSQLVAR::SetAsWideString(const std::u16string& Value) { StoreString({}, Value, true, false); }

// Decides in which encoding a text is stored and leaves the storing to StoreStringValue. An 8-bit
// text for a Unicode connection whose column is not known yet is stored as it stands and marked;
// ApplyDeferredStrings calls again with Restore set after the describe. A macro's text becomes
// part of the SQL and is not encoded here.
void TQORXSQLVAR::StoreString(const std::string& Text8, const std::u16string& TextW, bool Wide, bool Restore)
{
    int serverType, serverSubtype;
    ReadServerDescription(serverType, serverSubtype);
    TQORDatabase* connection = Connection();
    const bool unicodeConnection = connection && connection->IsNoneOrUnicodeCharSet();
    const int charSet = serverSubtype & 0xFF;
    // On a Unicode connection character sets from 2 up want UTF-8; 0 and 1 are NONE and OCTETS,
    // whose bytes must stay as they are. The two Unicode sets want it whatever the connection.
    const bool columnWantsUtf8 =
        IsTextType(serverType) && ((connection && connection->IsUnicodeCharSet() && charSet >= 2) ||
                                   charSet == CharSetUnicodeFSS || charSet == CharSetUTF8);

    bool encode = false;
    bool deferred = false;
    if (Restore) {
        // The text is already stored in 8-bit form. If the column turns out not to need UTF-8,
        // clearing the mark is all there is to do.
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
    // 8-bit text stored as it stands is not copied first.
    if (encode)
        StoreStringValue(Wide ? WideToUtf8(TextW) : AnsiToUtf8(Text8), Wide, encode, serverType, serverSubtype);
    else if (Wide)
        StoreStringValue(WideToAnsi(TextW), Wide, encode, serverType, serverSubtype);
    else
        StoreStringValue(Text8, Wide, encode, serverType, serverSubtype);
    // Storing cleared the mark; a text kept for the describe sets it again.
    FDeferredString = deferred;
    // Lets the query see that some entry of the area waits for its encoding without going through
    // the entries.
    if (deferred)
        FParent->FHasDeferredStrings = true;
}

void TQORXSQLVAR::StoreStringValue(const std::string& Text, bool Wide, bool Encoded, int ServerType, int ServerSubtype)
{
    // The size counts bytes after encoding, so a text of 20,000 two-byte characters is too long
    // although its character count is not. 8-bit text changes over to a blob; wide text is
    // refused.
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
    // A row key is binary and of fixed length. It is padded with zero bytes or cut to sqllen, and
    // none of the text rules below may touch it.
    if (IsDBKeyName(NameView(FXSQLVAR->sqlname, FXSQLVAR->sqlname_length)) && FXSQLVAR->sqllen > 0) {
        // A key keeps its type and length; longer text is cut to it.
        std::string key(static_cast<size_t>(std::max<int>(FXSQLVAR->sqllen, 0)), '\0');
        std::memcpy(key.data(), Text.data(), std::min(key.size(), Text.size()));
        request.SQLType = GetSQLType();
        request.Bytes = key.data();
        request.Length = static_cast<int>(key.size());
        SetValue(request);
        return;
    }
    // An empty text is no number and no date for the server, so it is stored as a null instead of
    // failing at execution.
    if (Text.empty() && (IsNumericServerType(ServerType) || IsDateTimeServerType(ServerType))) {
        SetIsNull(true);
        return;
    }
    request.SQLType = SQL_TEXT;
    // The number stays a text and the server converts it, but the server knows just the point as
    // decimal separator: "1,5" is sent as "1.5". A macro keeps its commas, since they may separate
    // items in the SQL.
    if (IsNumericServerType(ServerType) && !FMacro) {
        std::string number = Text;
        const char separator = FormatSettings().DecimalSeparator;
        for (char& c : number)
            if (c == ',' || (c == separator && separator != '.'))
                c = '.';
        request.Bytes = number.data();
        request.Length = static_cast<int>(number.size());
        SetValue(request);
        return;
    }
    request.Bytes = Text.data();
    request.Length = static_cast<int>(Text.size());
    SetValue(request);
}

void TQORXSQLVAR::StoreBlobText(const std::string& Text, int ServerSubtype)
{
    // Parameters of one name each hold their own copy of the body, so each entry can later receive
    // a blob id of its own.
    if (const std::vector<int>* twins = FParent->Duplicates(FName)) {
        for (int index : *twins)
            FParent->GetVars(index)->HoldBlobBody(Text, ServerSubtype);
    } else {
        HoldBlobBody(Text, ServerSubtype);
    }
}

// Keeps the content on the client; no blob is created here. The entry is shaped as a blob with
// room for the 8-byte id, and FHasBlobParams tells the query that there are bodies waiting. As
// this goes past SetValue, it has to set the modified and described marks itself.
void TQORXSQLVAR::HoldBlobBody(const std::string& Text, int ServerSubtype)
{
    FDeferredString = false;
    if (!FBlobStream)
        FBlobStream.reset(new TMemoryStream());
    FBlobStream->Clear();
    if (!Text.empty())
        FBlobStream->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
    // Writing left the position at the end; whoever reads the body next must start with its first
    // byte.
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
    // The whole stream is taken, wherever the caller had left its position.
    Stream.SetPosition(0);
    if (size > 0)
        Stream.ReadBuffer(content.data(), size);
    // The subtype comes from the entry if that is a blob already, otherwise from the server's
    // description, so the column's own kind of blob is kept.
    StoreBlobText(content, GetSQLType() == SQL_BLOB ? GetSQLSubtype() : GetServerSQLSubtype());
}

void TQORXSQLVAR::SetAsVariant(const Variant& Value)
{
    TVarType type = Value.Type();
    if (type & varArray) {
        if (type & varByRef)
            RaiseClientError(2);
        if (GetSQLType() == SQL_ARRAY || GetServerSQLType() == SQL_ARRAY) {
            SetArrayValue(Value);
        } else if (GetSQLType() == SQL_BLOB || GetServerSQLType() == SQL_BLOB) {
            TMemoryStream bytes;
            VariantToStream(Value, &bytes);
            LoadFromStream(bytes);
        }
        return;
    }
    const int serverType = GetServerSQLType();
    // Dates often arrive as plain doubles, which is what a TDateTime is. For a date or time-stamp
    // column 1.5 therefore means 1899-12-31 12:00, not the number 1.5.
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
        // A value above 2^63 - 1 would turn negative in the cast, so it is refused.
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
    case varString:
        SetAsString(Value.AsString());
        break;
    case varBoolean:
        // Columns that are not of a boolean type, such as integer flags, get a plain 0 or 1.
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

void TQORXSQLVAR::SetArrayValue(const Variant& Value)
{
    // This check also makes sure that ArrayObject below gives an object. The transaction is
    // started before its handle is read in the call.
    CheckArrayField();
    TQORQuery* query = Query();
    query->StartTransactionIfAsked();
    ArrayObject()->PutColumnArrayValues(Value, *this, query->FBase->GetDBHandle(), query->FBase->GetTRHandle());
}

TpQORArray* TQORXSQLVAR::ArrayObject() const
{
    if (FArray)
        return FArray.get();
    // A parameter of Params uses the descriptor of its described twin, found as the describe
    // found it.
    TQORQuery* query = Query();
    if (!IsParam() || !query || FParent != query->FParams.get())
        return nullptr;
    TQORXSQLDA& described = *query->FExecParams;
    // With equal counts and no separate exec statement the two areas match entry by entry, so the
    // index is enough; otherwise positions may differ and the name decides. The array found stays
    // owned by the twin.
    TQORXSQLVAR* twin = !query->FUseExecParams && FParent->Count() == described.Count() ? described.GetVars(FIndex)
                                                                                          : described.FindName(FName);
    return twin ? twin->FArray.get() : nullptr;
}

void TQORXSQLVAR::CheckArrayField()
{
    if (!ArrayObject())
        RaiseClientError(59, {FullColumnName()});
}

int TQORXSQLVAR::GetArraySliceSize()
{
    CheckArrayField();
    return ArrayObject()->GetSliceSize();
}

void TQORXSQLVAR::Assign(TQORXSQLVAR& Source)
{
    // Nulls are settled first, because the buffer of a null source holds nothing worth copying.
    if (Source.GetIsNull()) {
        SetIsNull(true);
        return;
    }
    if (IsArray() || Source.IsArray())
        return;
    const bool sourceIsBlob = Source.GetSQLType() == SQL_BLOB;
    const bool targetIsBlob = GetSQLType() == SQL_BLOB || (IsParam() && GetServerSQLType() == SQL_BLOB);
    if (sourceIsBlob || targetIsBlob) {
        // A text source gives its characters, not its buffer with the length word and padding.
        const int sourceType = Source.GetSQLType();
        const std::string bytes = sourceIsBlob ? Source.BlobBody()
                                  : sourceType == SQL_TEXT || sourceType == SQL_VARYING
                                      ? Source.TextBytes()
                                      : std::string(Source.FXSQLVAR->sqldata, static_cast<size_t>(Source.FXSQLVAR->sqllen));
        if (targetIsBlob) {
            const int subType = GetSQLType() == SQL_BLOB ? GetSQLSubtype() : GetServerSQLSubtype();
            // A blob source is copied by content into a new blob, made with this entry's database
            // and transaction, instead of sharing the source's id.
            SetAsQuad(CreateBlob(bytes, subType));
            return;
        }
        // sqllen is a signed 16-bit field; a blob of more than 32767 bytes would get a wrong or
        // negative length.
        if (bytes.size() > static_cast<size_t>(std::numeric_limits<ISC_SHORT>::max()))
            RaiseClientErrorFmt("The value of \"%s\" is too long for a text column", {FullColumnName()});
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
    // The entries free their buffers through pointers into the descriptor block, so they have to
    // go before the block does.
    FVars.clear();
    std::free(FXSQLDA);
}

XSQLVAR* TQORXSQLDA::Entry(int Index) const
{
    // sqlvar is declared with a single element although the block holds many, so the address is
    // computed from the block's start instead of indexing beyond the declared array.
    auto* base = reinterpret_cast<char*>(FXSQLDA) + offsetof(XSQLDA, sqlvar);
    return reinterpret_cast<XSQLVAR*>(base + static_cast<size_t>(Index) * sizeof(XSQLVAR));
}

// Sets the number of entries for a new statement. The block grows but does not shrink: going from
// 5 entries to 2 and back to 5 allocates nothing, and the buffers of the entries are reused. Names
// and the lookup cache are cleared, as they refer to the former statement.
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
        // Growing may move the block, so the older entries need their pointers renewed as well as
        // the new ones.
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
    // If a name was added several times, this gives its first entry; Duplicates names the others.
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
    // A quoted name is taken literally without its quotes, so "\"Name\"" looks for Name. A lone
    // quote gives an empty name.
    if (!Name.empty() && Name[0] == '"')
        return Name.size() >= 2 ? Name.substr(1, Name.size() - 2) : std::string();
    TQORDatabase* connection = FQuery ? FQuery->Database() : nullptr;
    if (!connection || connection->SQLDialect() < 2)
        return UpperASCII(Name);
    // With this option on, names that need no quotes are folded to capitals like the server does;
    // other names must match as written.
    if (connection->UpperOldNames() && !NeedsQuotesLoose(Name))
        return UpperASCII(Name);
    return Name;
}

TQORXSQLVAR* TQORXSQLDA::ByName(const std::string& Name)
{
    // The cache is keyed by the name as the caller wrote it, so repeated access skips the folding
    // of LookupName. Failed searches are not stored.
    if (auto cached = FLookupCache.find(Name); cached != FLookupCache.end())
        return cached->second;
    TQORXSQLVAR* var = FindName(LookupName(Name));
    if (!var) {
        // A name unknown to Params may have come in with a macro's text, so the SQL is brought up
        // to date before the exec parameters are searched. Their entries are not cached here,
        // because a new SetCount on that area clears its own cache alone.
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
    // ID added at 0, 2 and 4: the second call finds index 0 in FNames and opens the list {0, 2},
    // the third appends 4. This must run before the name enters FNames, or the first occurrence
    // would find itself. Columns keep no such lists, as their names are made unique.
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

// Two columns COUNT become COUNT and COUNT1, and columns without a name become F_1, F_2 and so on.
// The counter belongs to the caller, so that it runs on from one column to the next.
std::string TQORXSQLDA::UniqueColumnName(const std::string& Name, int& UnnamedCount) const
{
    std::string name = Name.empty() ? "F_" + std::to_string(++UnnamedCount) : Name;
    if (!FindName(name))
        return name;
    for (int number = 1;; ++number) {
        const std::string suffix = std::to_string(number);
        // The name is shortened to make room for the number: with a 31-character alias, 30
        // characters and "1" remain.
        const size_t room = MaxAliasLength - suffix.size();
        const std::string candidate = name.substr(0, std::min(name.size(), room)) + suffix;
        if (!FindName(candidate))
            return candidate;
    }
}

// Runs after the server has filled the entries. It records the description, since later setters
// overwrite the entry's own type, names the columns where no names exist yet, and gives each value
// its buffer.
void TQORXSQLDA::Initialize()
{
    // Read once before the loop, because the first AddName already makes the list non-empty.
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
            // Type 0 means undescribed. Params may hold such entries, whose values come later; in
            // another area it means a type that cannot be read.
            if (!FQuery || this != FQuery->FParams.get())
                RaiseClientError(30, {type});
            size = 1;
            break;
        case SQL_VARYING:
            // Room for the 2-byte length word in front of the characters, on which TextBytes
            // counts.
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
        // Checked once here: the value buffers are sized from the description, and every later
        // read of a value trusts the size of its type.
        if (!DescribedLengthFits(type, entry->sqllen))
            RaiseClientErrorFmt(SColumnLengthInvalid, {var->FullColumnName(), static_cast<int>(entry->sqllen), type});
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
        // An entry without the nullable bit has no way to say null, so it keeps its value.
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
        // A copy is needed, as StoreString rewrites the very buffer or stream that the text lies
        // in. Texts beyond the in-line limit wait in the stream.
        const std::string text = var->FBlobStream ? StreamContent(*var->FBlobStream) : var->TextBytes();
        var->StoreString(text, {}, false, true);
    }
    FHasDeferredStrings = false;
}

// Applies the server's wishes to values that were set before its types were known. Macros, held
// blobs and nulls are left alone, and a text is stored again only if the rules of StoreStringValue
// would change it.
void TQORXSQLDA::ConformToServerTypes()
{
    for (int i = 0; i < FCount; ++i) {
        TQORXSQLVAR* var = FVars[static_cast<size_t>(i)].get();
        const int held = var->GetSQLType();
        const bool wholeNumber = (held == SQL_SHORT || held == SQL_LONG || held == SQL_INT64) &&
                                 var->FXSQLVAR->sqlscale == 0;
        if ((!wholeNumber && held != SQL_TEXT) || var->FMacro || var->FBlobStream || var->NullValue())
            continue;
        int serverType, serverSubtype;
        var->ReadServerDescription(serverType, serverSubtype);
        // An integer stored where a BOOLEAN is wanted is converted by meaning: any non-zero number
        // becomes true.
        if (wholeNumber && serverType == SQL_BOOLEAN)
            var->SetAsBoolean(var->StoredInteger() != 0);
        else if (held == SQL_TEXT && (IsNumericServerType(serverType) || IsDateTimeServerType(serverType))) {
            std::string text = var->TextBytes();
            const char separator = FormatSettings().DecimalSeparator;
            const std::string separators = separator == '.' ? std::string(",") : std::string{',', separator};
            // An empty text becomes a null, and "1,5" for a numeric column becomes "1.5". A text
            // such as "42" needs neither and is not stored again.
            const bool needsRule = text.empty() || (IsNumericServerType(serverType) &&
                                                    text.find_first_of(separators) != std::string::npos);
            if (needsRule)
                var->StoreStringValue(text, false, false, serverType, serverSubtype);
        }
    }
}

void TQORXSQLDA::AssignValuesByName(TQORXSQLDA& Source)
{
    for (int i = 0; i < Source.Count(); ++i) {
        TQORXSQLVAR* source = Source.GetVars(i);
        // The exact name is tried first; ByName then allows for case folding and for parameters
        // known just to the exec area. Source fields without a target are passed over.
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
        // Here the id itself is handed on, so source and target refer to the same blob or array;
        // the content is not read.
        if (sourceIsId && targetIsId) {
            target->SetAsQuad(source->GetAsQuad());
        } else if (source->GetSQLType() == SQL_INT64) {
            // Storing a number first takes the blob or array type off the target, so that Assign
            // does not go by that stored type.
            if (targetIsId)
                target->SetAsInt64(0);
            // The entry is copied whole, with its scale, because a Variant would carry a scaled
            // 64-bit value as a double and could lose digits.
            target->Assign(*source);
        } else {
            target->SetAsVariant(source->GetAsVariant());
        }
    }
}

// Array columns: descriptor look-up and the transfer of whole arrays.
#include "pQORArray.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "CodePage.h"
#include "DataSet.h"
#include "QORConsts.h"
#include "QORDatabase.h"
#include "QORQuery.h"
#include "StdFuncs.h"
#include "SysUtils.h"
#include "VariantRtn.h"
#include "qor.h"

namespace {

// Client error number raised with the offending dimension and the column's full name, by
// CheckDimension and FillSlice.
constexpr int NoSuchDimension = 60;
// The longest element the descriptor's 16-bit length can describe.
constexpr int64_t MaxElementLength = 65535;

// Character sets by the server's numbers.
constexpr int CharSetNone = 0;
// Both this set and the next travel as UTF-8, so LookupTextForm sets the Utf8 flag for either.
constexpr int CharSetUnicodeFSS = 3;
constexpr int CharSetUtf8 = 4;

// A text array column's length in characters and bytes, its character set and that set's bytes
// per character, and the bytes per character of the attachment's set (ACS).
const char* const TextFormSQL =
    "select F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH, F.RDB$CHARACTER_SET_ID,\r\n"
    "C.RDB$BYTES_PER_CHARACTER,\r\n"
    "(select A.RDB$BYTES_PER_CHARACTER from RDB$CHARACTER_SETS A where A.RDB$CHARACTER_SET_ID = :ACS)\r\n"
    "from RDB$RELATION_FIELDS R\r\n"
    "join RDB$FIELDS F on F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE\r\n"
    "left join RDB$CHARACTER_SETS C on C.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID\r\n"
    "where R.RDB$RELATION_NAME = :TN and R.RDB$FIELD_NAME = :FN";

// Element type codes of the array descriptor.
enum : int {
    ElementShort = 7,
    ElementLong = 8,
    ElementFloat = 10,
    ElementDouble = 11,
    ElementDate = 12,
    ElementTime = 13,
    ElementText = 14,
    ElementInt64 = 16,
    ElementDFloat = 27,
    ElementTimestamp = 35,
    ElementVarying = 37,
    // Used as the travelling type of VARCHAR elements in TransferDescriptor; FieldTypeOf gives
    // ftUnknown for it.
    ElementCString = 40,
};

// Server times of day count units of 1/10000 second.
constexpr int ServerTimeUnitsPerMs = 10;
// One second is 10000 units, so a time's remainder by this number is its fraction of a second.
constexpr int ServerTimeUnitsPerSecond = 10000;
// The platform's time-stamp days of 0001-01-01 and 9999-12-31, the dates the server stores.
constexpr int FirstServerDay = 1;
constexpr int LastServerDay = 3652059;
// Date-times well outside those dates, refused before they are converted.
constexpr double DateTimeLimit = 4.0e6;

// The result picks the branch in ReadElement and WriteElement. Three codes share ftFloat, so those
// methods go back to the descriptor's type to tell a 4-byte from an 8-byte slot. An ftUnknown
// element is neither read nor written.
TFieldType FieldTypeOf(int ElementType)
{
    switch (ElementType) {
    case ElementShort:
        return ftSmallint;
    case ElementLong:
        return ftInteger;
    case ElementFloat:
    case ElementDouble:
    case ElementDFloat:
        return ftFloat;
    case ElementDate:
        return ftDate;
    case ElementTime:
        return ftTime;
    case ElementText:
    case ElementVarying:
        return ftString;
    case ElementInt64:
        // The slot itself holds a plain 8-byte integer, which ReadElement and WriteElement load
        // and store as int64_t.
        return ftBCD;
    case ElementTimestamp:
        return ftDateTime;
    default:
        return ftUnknown;
    }
}

std::string NameOf(const std::string& Name)
{
    // The descriptor keeps names of at most 31 characters.
    return Name.substr(0, 31);
}

// Element value x 10^Decimals as an integer between Min and Max, rounded to the nearest; client
// error 33 when it does not fit.
int64_t ScaledElement(const Variant& Element, int Decimals, int64_t Min, int64_t Max)
{
    const TVarType type = Element.Type();
    // Integers are scaled without floating point, so large 64-bit values keep all their digits.
    // 10^18 is the largest power of ten that fits in 64 signed bits, hence the limit of 18.
    if (VarTypeIsInteger(type) && Decimals >= 0 && Decimals <= 18) {
        // AsInt64 could not represent such a value, so it is refused before the multiplication.
        if (type == varUInt64 && Element.AsUInt64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            RaiseConversionError();
        int64_t scaled = 0;
        int64_t power = 1;
        for (int i = 0; i < Decimals; ++i)
            power *= 10;
        // The multiplication itself is checked, because a wrapped product could land between Min
        // and Max. For a smallint with 2 decimals, 12 becomes 1200, while 400 becomes 40000 and is
        // refused.
        if (__builtin_mul_overflow(Element.AsInt64(), power, &scaled) || scaled < Min || scaled > Max)
            RaiseConversionError();
        return scaled;
    }
    // A currency is taken from its scaled integer in long double, which avoids a first rounding to
    // double.
    long double value = type == varCurrency
                            ? static_cast<long double>(Element.AsCurrency().Scaled) / Currency::Scale
                            : static_cast<long double>(Element.AsDouble());
    // In the default rounding mode a half goes to the even neighbour: 1.25 with 1 decimal is 12.5
    // and is stored as 12.
    value = std::nearbyint(value * PowerOfTen(Decimals));
    // The range test must come before the cast, since converting a NaN or an out-of-range floating
    // value to an integer is undefined.
    if (!std::isfinite(value) || value < static_cast<long double>(Min) || value > static_cast<long double>(Max))
        RaiseConversionError();
    return static_cast<int64_t>(value);
}

// Stored integer / 10^Decimals.
double Unscaled(int64_t Stored, int Decimals)
{
    // 1234 with 2 decimals gives 12.34; the division runs in long double and is rounded to double
    // once, at the end.
    return static_cast<double>(static_cast<long double>(Stored) / PowerOfTen(Decimals));
}

// The date-time of an element to write; client error 33 outside the dates the server keeps.
TDateTime DateTimeOf(const Variant& Element)
{
    // Time elements pass through here too, so a time whose date part lies outside the server's
    // range is refused as well.
    const TDateTime value = Element.AsDateTime();
    if (!std::isfinite(value) || std::fabs(value) > DateTimeLimit)
        RaiseConversionError();
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    if (stamp.Date < FirstServerDay || stamp.Date > LastServerDay)
        RaiseConversionError();
    return value;
}

// The client API's encoders take a struct tm, which counts years from 1900 and months from 0:
// 2024-03-05 becomes 124, 2, 5. It has no field for milliseconds, so callers add those from
// Milliseconds afterwards.
struct tm DateParts(TDateTime Value)
{
    int year, month, day, hour, minute, second, ms;
    DecodeDate(Value, year, month, day);
    DecodeTime(Value, hour, minute, second, ms);
    struct tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return parts;
}

int Milliseconds(TDateTime Value)
{
    int hour, minute, second, ms;
    DecodeTime(Value, hour, minute, second, ms);
    return ms;
}

// Undoes the offsets of DateParts; the time fields are ignored.
TDateTime DateOfParts(const struct tm& Parts)
{
    return EncodeDate(Parts.tm_year + 1900, Parts.tm_mon + 1, Parts.tm_mday);
}

// The fraction comes from the raw server time because struct tm stops at whole seconds. A time
// ending in 5678 units gives 567 ms; the remaining 8 units are dropped.
TDateTime TimeOfParts(const struct tm& Parts, ISC_TIME ServerTime)
{
    const int ms = static_cast<int>(ServerTime % ServerTimeUnitsPerSecond) / ServerTimeUnitsPerMs;
    return EncodeTime(Parts.tm_hour, Parts.tm_min, Parts.tm_sec, ms);
}

using QORRecordBytes::Load;
using QORRecordBytes::Store;

}  // namespace

// Looks up the column's descriptor. A lookup that returns an error does not fail the construction:
// the error is kept and CheckLookedUp raises it when a transfer is first attempted.
TpQORArray::TpQORArray(std::shared_ptr<IIBClientLibrary> Library, isc_db_handle* DBHandle, isc_tr_handle* TRHandle,
                       const std::string& Table, const std::string& Column, int32_t Value)
    : FLibrary(std::move(Library)), FValue(Value), FTableName(Table), FColumnName(Column)
{
    // Only the names given to the look-up are cut; FTableName and FColumnName stay whole for the
    // system-table query and the messages.
    const std::string table = NameOf(Table);
    const std::string column = NameOf(Column);
    TStatusVector& status = StatusVectorArray();
    // The vector starts out as "no error", so that the catch block below can tell a server error
    // from one thrown before the server reported anything.
    status[0] = isc_arg_gds;
    status[1] = 0;
    status[2] = isc_arg_end;
    ISC_STATUS result = 0;
    try {
        result = FLibrary->isc_array_lookup_bounds(status, DBHandle, TRHandle, table.c_str(), column.c_str(), &FDesc);
    } catch (...) {
        // A nonzero code means the server did report an error, which then replaces the exception
        // caught; otherwise that exception goes on unchanged and the construction fails.
        if (status[1] != 0)
            RaiseServerError(*FLibrary, nullptr);
        throw;
    }
    if (result != 0) {
        // A descriptor half filled by the failed call must not be used, so it is zeroed; its type
        // 0 then maps to ftUnknown.
        FDesc = ISC_ARRAY_DESC{};
        try {
            RaiseServerError(*FLibrary, nullptr);
        } catch (...) {
            // RaiseServerError is called just to build the exception, which is stored here instead
            // of leaving the constructor.
            FLookupError = std::current_exception();
        }
    }
    FFieldType = FieldTypeOf(FDesc.array_desc_dtype);
    // Until LookupTextForm replaces it, the descriptor's length serves as the character count.
    FTextForm.Characters = FDesc.array_desc_length;
}

// Refines the text layout from the system tables. Each early return leaves the form set by the
// constructor in place, and the new form is assigned as a whole at the end, so it is never partly
// updated.
void TpQORArray::LookupTextForm(TQORDatabase& Database)
{
    if (!IsText() || FLookupError)
        return;
    const int attachmentCharSet = Database.GetAttachmentCharSetID();
    if (attachmentCharSet < 0)
        return;
    // The values follow the order in which :ACS, :TN and :FN appear in the statement. The row's
    // indexes are 0 character length, 1 byte length, 2 column character set, 3 its bytes per
    // character, 4 the attachment set's bytes per character.
    const Variant row = Database.QueryValues(
        TextFormSQL, -1, {Variant(attachmentCharSet), Variant(FTableName), Variant(FColumnName)}, nullptr);
    if (!row.IsArray() || VarArrayGet(row, {1}).IsNull())
        return;
    // A null column takes the default and other values are raised to at least 1, so the division
    // by columnBytesPerChar cannot be by zero.
    const auto number = [&](int Index, int Default) {
        const Variant value = VarArrayGet(row, {Index});
        return value.IsNull() ? Default : std::max(value.AsInteger(), 1);
    };
    constexpr int CharSetOctets = 1;
    const int columnCharSet = number(2, CharSetNone);
    const int columnBytesPerChar = number(3, 1);
    // Without a recorded character length it is derived from the bytes: 40 bytes at 4 bytes per
    // character are 10 characters.
    const int characters = number(0, number(1, FDesc.array_desc_length) / columnBytesPerChar);
    // A NONE attachment takes texts in the column's own character set.
    const bool noneAttachment = attachmentCharSet == CharSetNone;
    const int travelCharSet = noneAttachment ? columnCharSet : attachmentCharSet;
    TArrayTextForm form;
    form.Characters = characters;
    // Slots are sized by the set the text travels in, not the one it is stored in: 10 characters
    // of a one-byte column need 40 bytes when the attachment's set takes 4 per character.
    form.BytesPerCharacter = noneAttachment ? columnBytesPerChar : number(4, 1);
    form.Utf8 = travelCharSet == CharSetUnicodeFSS || travelCharSet == CharSetUtf8;
    // Columns without a character set and binary ones limit bytes, not characters, which changes
    // how HeldTextLength and WriteElement measure a text.
    form.CountsBytes = columnCharSet == CharSetNone || columnCharSet == CharSetOctets;
    FTextForm = form;
}

// GetSliceSize calls this first, and GetSlice, PutSlice and FillSlice all begin with GetSliceSize,
// so no transfer runs on a descriptor that was not found.
void TpQORArray::CheckLookedUp() const
{
    if (FLookupError)
        std::rethrow_exception(FLookupError);
}

std::string TpQORArray::FullName() const { return FTableName + "." + FColumnName; }

// Dimension is 0-based here, unlike the 1-based dimensions of the Variant array routines.
ISC_ARRAY_BOUND TpQORArray::CheckDimension(int Dimension) const
{
    if (Dimension < 0 || Dimension >= GetDimensions())
        RaiseClientError(NoSuchDimension, {Dimension, FullName()});
    return FDesc.array_desc_bounds[Dimension];
}

// The space for one element's characters, without prefix or terminator. The product is taken in 64
// bits, and a character width below 1 counts as 1.
int64_t TpQORArray::TextBytes() const
{
    return int64_t{std::max(FTextForm.Characters, 0)} * std::max(FTextForm.BytesPerCharacter, 1);
}

// Length of an element in the buffer that FillSlice builds and PutSlice takes. A VARCHAR slot
// starts with a 2-byte length, so 10 characters of 4 bytes need 42 bytes.
int64_t TpQORArray::ElementLength() const
{
    if (IsText())
        return TextBytes() + (IsVarying() ? 2 : 0);
    return FDesc.array_desc_length;
}

// Multiplies the extents of the dimensions: bounds 1:3 and 0:4 give 3 x 5 = 15. An empty dimension
// makes the count 0.
int64_t TpQORArray::ElementCount() const
{
    int64_t count = 1;
    for (int d = 0; d < GetDimensions(); ++d) {
        const ISC_ARRAY_BOUND& bound = FDesc.array_desc_bounds[d];
        // The difference is taken in 64 bits because bounds far apart would overflow 32.
        const int64_t extent = std::max<int64_t>(int64_t{bound.array_bound_upper} - bound.array_bound_lower + 1, 0);
        // A count that is too large becomes the 64-bit maximum rather than wrapping, so
        // GetSliceSize refuses the array for any element length above 0.
        if (__builtin_mul_overflow(count, extent, &count) || count > std::numeric_limits<ISC_LONG>::max())
            return std::numeric_limits<int64_t>::max();
    }
    return count;
}

// Length of an element as exchanged with the client library. A VARCHAR element trades its 2-byte
// prefix for one terminating zero: 41 bytes where ElementLength gives 42. Other elements have the
// same length in both layouts.
int64_t TpQORArray::TransferElementLength() const
{
    if (IsText())
        return TextBytes() + (IsVarying() ? 1 : 0);
    return ElementLength();
}

ISC_ARRAY_DESC TpQORArray::TransferDescriptor() const
{
    // Works on a copy, so FDesc keeps the column's real element type and length.
    ISC_ARRAY_DESC desc = FDesc;
    if (IsText()) {
        if (IsVarying())
            desc.array_desc_dtype = ElementCString;
        // The cast loses nothing because GetSlice and PutSlice call GetSliceSize first, which
        // refuses elements longer than 65535 bytes.
        desc.array_desc_length = static_cast<unsigned short>(TransferElementLength());
    }
    return desc;
}

// How many leading bytes of Text belong to the column's value. ReadElement uses it to drop padding
// and PadCharSlot to find where padding starts.
size_t TpQORArray::HeldTextLength(const std::string& Text) const
{
    const int characters = std::max(FTextForm.Characters, 0);
    if (FTextForm.CountsBytes)
        return std::min(Text.size(), static_cast<size_t>(characters));
    return Utf8Prefix(Text, characters).size();
}

// A UTF-8 slot is sized for the widest characters, so a short value leaves spare bytes that must
// be spaces. With 3 characters of 4 bytes, "abc" keeps 3 bytes and the other 9 become spaces. For
// "a" the two zero bytes after it count as characters and stay.
void TpQORArray::PadCharSlot(char* Slot) const
{
    if (!FTextForm.Utf8)
        return;
    const size_t slotLength = static_cast<size_t>(TextBytes());
    const size_t kept = HeldTextLength(std::string(Slot, slotLength));
    std::memset(Slot + kept, ' ', slotLength - kept);
}

// Size in the ElementLength layout, and the gate for each transfer: it raises a failed look-up and
// refuses arrays whose size or element length the client API's fields cannot hold. Since transfer
// slots are never longer than these, sizes computed from them later fit too.
int TpQORArray::GetSliceSize() const
{
    CheckLookedUp();
    int64_t size = 0;
    if (__builtin_mul_overflow(ElementLength(), ElementCount(), &size) ||
        size >= std::numeric_limits<ISC_LONG>::max() || TransferElementLength() > MaxElementLength)
        RaiseClientErrorFmt(SArrayTooLarge, {FullName()});
    return static_cast<int>(size);
}

// Reads the whole array into a Variant array with the column's own bounds. The checks and the
// allocation come first, then the server call, then the decoding of each slot.
Variant TpQORArray::GetSlice(ISC_QUAD ArrayId, isc_db_handle* DBHandle, isc_tr_handle* TRHandle) const
{
    const int size = GetSliceSize();
    std::vector<int32_t> bounds;
    for (int d = 0; d < GetDimensions(); ++d) {
        // CreateVariantArray expects a low and a high bound per dimension, in this order.
        bounds.push_back(FDesc.array_desc_bounds[d].array_bound_lower);
        bounds.push_back(FDesc.array_desc_bounds[d].array_bound_upper);
    }
    Variant result = CreateVariantArray(bounds, varVariant, GetDimensions());

    const int64_t elementLength = TransferElementLength();
    const int64_t transferSize = elementLength * ElementCount();
    // The extra byte keeps the buffer from being empty when the array has no elements.
    std::vector<char> buffer(static_cast<size_t>(transferSize) + 1, '\0');
    // The client library receives this by pointer, so it gets a variable of its own rather than
    // the computed size.
    ISC_LONG length = static_cast<ISC_LONG>(transferSize);
    const ISC_ARRAY_DESC desc = TransferDescriptor();
    const ISC_STATUS status = FLibrary->isc_array_get_slice(StatusVectorArray(), DBHandle, TRHandle, &ArrayId, &desc,
                                                            buffer.data(), &length);
    if (status != 0)
        RaiseServerError(*FLibrary, nullptr);
    // An array without elements keeps just its bounds; a server error has already been raised by
    // now.
    if (size == 0)
        return result;

    int64_t counter = 0;
    // The walk varies the last dimension fastest, and the counter turns that order into slot
    // numbers: with bounds 1:2 and 1:3, element [2,1] is slot 3. Each element is stored back into
    // the array after ReadElement has set it.
    UpdateVariantArrayElements(result, [&](Variant& Element, const TVariantArrayIndexes&, int, bool&) {
        ReadElement(buffer.data() + counter * elementLength, Element);
        ++counter;
    });
    return result;
}

// Decodes one transfer slot according to the field type. An unknown type leaves Element as it came
// in.
void TpQORArray::ReadElement(const char* Slot, Variant& Element) const
{
    const int decimals = Scale();
    switch (FFieldType) {
    case ftString: {
        // CHAR slots and the terminated form of VARCHAR elements: the text ends at the first zero
        // byte or at the slot's end; a UTF-8 CHAR slot holds the column's characters and the
        // server's padding after them.
        std::string text(Slot, strnlen(Slot, static_cast<size_t>(TextBytes())));
        // The cut is made on the UTF-8 bytes, before conversion: a slot of 3 characters at 4 bytes
        // holding "abc" and 9 spaces must give "abc", not 12 characters.
        if (FTextForm.Utf8)
            text = Utf8ToAnsi(text.substr(0, HeldTextLength(text)));
        Element = std::move(text);
        break;
    }
    case ftSmallint: {
        const int16_t value = Load<int16_t>(Slot);
        // Without decimals the value stays an integer; with them it becomes a double, so 1234 in a
        // column of 2 decimals reads as 12.34. The two integer cases below follow the same rule.
        Element = decimals == 0 ? Variant(value) : Variant(Unscaled(value, decimals));
        break;
    }
    case ftInteger: {
        const int32_t value = Load<int32_t>(Slot);
        Element = decimals == 0 ? Variant(value) : Variant(Unscaled(value, decimals));
        break;
    }
    case ftBCD: {
        const int64_t value = Load<int64_t>(Slot);
        Element = decimals == 0 ? Variant(static_cast<long long>(value)) : Variant(Unscaled(value, decimals));
        break;
    }
    case ftFloat:
        // A 4-byte slot must be loaded as float and then widened; reading 8 bytes would take in
        // the next element.
        if (FDesc.array_desc_dtype == ElementFloat)
            Element = static_cast<double>(Load<float>(Slot));
        else
            Element = Load<double>(Slot);
        break;
    case ftDate: {
        const ISC_DATE date = Load<ISC_DATE>(Slot);
        struct tm parts{};
        FLibrary->isc_decode_sql_date(&date, &parts);
        Element = Variant::FromDate(DateOfParts(parts));
        break;
    }
    case ftTime: {
        const ISC_TIME time = Load<ISC_TIME>(Slot);
        struct tm parts{};
        FLibrary->isc_decode_sql_time(&time, &parts);
        // The raw value is passed along with the decoded parts because it alone carries the
        // milliseconds.
        Element = Variant::FromDate(TimeOfParts(parts, time));
        break;
    }
    case ftDateTime: {
        const ISC_TIMESTAMP stamp = Load<ISC_TIMESTAMP>(Slot);
        struct tm parts{};
        FLibrary->isc_decode_timestamp(&stamp, &parts);
        // Date and time are decoded apart because their sum depends on the sign of the date: day
        // -2 at 06:00 is -2.25, not -1.75.
        const TDateTime date = DateOfParts(parts);
        const TDateTime time = TimeOfParts(parts, stamp.timestamp_time);
        // Before day 0 the platform counts the time of day away from zero.
        Element = Variant::FromDate(date < 0 ? date - time : date + time);
        break;
    }
    default:
        break;
    }
}

// Writes a buffer in FillSlice's layout, which must hold GetSliceSize bytes. On success ArrayId
// receives the id the client library gives back.
void TpQORArray::PutSlice(void* Buffer, ISC_QUAD& ArrayId, isc_db_handle* DBHandle, isc_tr_handle* TRHandle) const
{
    const int size = GetSliceSize();
    std::vector<char> transfer;
    void* slice = Buffer;
    // Elements other than text are sent straight from the caller's buffer, where both layouts
    // agree.
    ISC_LONG length = size;
    if (IsText()) {
        // Length-prefixed elements travel as terminated texts one byte longer than their
        // characters; CHAR slots as they are, padded as the server pads them.
        const int64_t count = ElementCount();
        const int64_t from = ElementLength();
        const int64_t to = TransferElementLength();
        const size_t textBytes = static_cast<size_t>(TextBytes());
        // The zero fill supplies the terminator after each VARCHAR text, since the copy below
        // writes the characters alone.
        transfer.assign(static_cast<size_t>(to * count) + 1, '\0');
        const auto* source = static_cast<const char*>(Buffer);
        for (int64_t i = 0; i < count; ++i) {
            char* target = transfer.data() + i * to;
            if (IsVarying()) {
                // The prefix is capped at the slot's text size, so the copy stays inside both
                // slots and leaves room for the terminating zero.
                const size_t textLength = std::min<size_t>(Load<uint16_t>(source + i * from), textBytes);
                std::memcpy(target, source + i * from + 2, textLength);
            } else {
                std::memcpy(target, source + i * from, textBytes);
                // Padding works on the target copy, after the characters are in place; the
                // caller's buffer is not changed.
                PadCharSlot(target);
            }
        }
        slice = transfer.data();
        length = static_cast<ISC_LONG>(to * count);
    }
    // The call works on a copy, so the caller's id is unchanged when the write fails.
    ISC_QUAD id = ArrayId;
    const ISC_ARRAY_DESC desc = TransferDescriptor();
    const ISC_STATUS status =
        FLibrary->isc_array_put_slice(StatusVectorArray(), DBHandle, TRHandle, &id, &desc, slice, &length);
    if (status != 0)
        RaiseServerError(*FLibrary, nullptr);
    ArrayId = id;
}

// Packs the value, writes it as a new array under a zero id and puts the resulting id into the
// statement column. An error in packing or writing leaves the column as it was.
void TpQORArray::PutColumnArrayValues(const Variant& Value, TQORXSQLVAR& Column, isc_db_handle* DBHandle,
                                      isc_tr_handle* TRHandle) const
{
    std::string buffer = FillSlice(Value);
    ISC_QUAD id{};
    PutSlice(buffer.data(), id, DBHandle, TRHandle);
    Column.SetAsQuad(id);
}

// The field's own data is just the array's id; the elements are then fetched through GetSlice.
Variant TpQORArray::GetFieldArrayValues(TField* Field, isc_db_handle* DBHandle, isc_tr_handle* TRHandle) const
{
    // Large enough for the field's declared size and for an id, whichever is longer, so neither
    // GetData nor the copy below runs past the end.
    std::string data(std::max<size_t>(static_cast<size_t>(std::max(Field->DataSize(), 0)), sizeof(ISC_QUAD)), '\0');
    ISC_QUAD id{};
    // When the field has no data, the id stays all zero and is passed on like that.
    if (Field->GetData(data.data()))
        std::memcpy(&id, data.data(), sizeof id);
    return GetSlice(id, DBHandle, TRHandle);
}

ISC_QUAD TpQORArray::PutFieldArrayValues(const Variant& Value, TField* Field, isc_db_handle* DBHandle,
                                         isc_tr_handle* TRHandle) const
{
    // The whole array is written, so it starts from no array at all.
    std::string buffer = FillSlice(Value);
    ISC_QUAD id{};
    PutSlice(buffer.data(), id, DBHandle, TRHandle);
    std::string data(std::max<size_t>(static_cast<size_t>(std::max(Field->DataSize(), 0)), sizeof(ISC_QUAD)), '\0');
    std::memcpy(data.data(), &id, sizeof id);
    // The field is set after the write has succeeded, so an error raised by PutSlice leaves its
    // old id in place.
    Field->SetData(data.data());
    return id;
}

// Packs a Variant array into slots of ElementLength bytes. The buffer starts zeroed, so whatever
// the value does not supply stays zero; a value that is no array gives zeros throughout.
std::string TpQORArray::FillSlice(const Variant& Value) const
{
    const int size = GetSliceSize();
    std::string buffer(static_cast<size_t>(size) + 1, '\0');
    if (!Value.IsArray())
        return buffer;
    // Fewer dimensions than the column has are accepted, more are not.
    const int dimensions = static_cast<int>(VarArrayDimCount(Value));
    if (dimensions > GetDimensions())
        RaiseClientError(NoSuchDimension, {dimensions, FullName()});
    int64_t given = 1;
    for (int d = 1; d <= dimensions; ++d)
        given *= std::max<int64_t>(int64_t{VarArrayHighBound(Value, d)} - VarArrayLowBound(Value, d) + 1, 0);
    // Only the number of elements is compared, not the shape. Four elements in one dimension fill
    // [1,1], [1,2], [1,3] and [2,1] of a column with bounds 1:2 and 1:3, and the last two slots
    // stay zero.
    const int64_t held = ElementCount();
    if (given > held)
        RaiseClientErrorFmt(SArrayTooManyElements, {FullName(), static_cast<long long>(held), static_cast<long long>(given)});

    const int64_t elementLength = ElementLength();
    int64_t counter = 0;
    ForEachVariantArrayElement(Value, [&](const Variant& Element, const TVariantArrayIndexes&, int, bool&) {
        char* slot = buffer.data() + counter * elementLength;
        // Counted before the null test, so that a null element still takes up its slot and the
        // following ones stay aligned.
        ++counter;
        // Null and empty elements keep the zero bytes of their slot.
        if (Element.IsNull() || Element.IsEmpty())
            return;
        WriteElement(Element, slot);
    });
    return buffer;
}

// Encodes one element into its slot, which must be zeroed beforehand: a shorter text writes just
// its own bytes and an unknown type writes nothing.
void TpQORArray::WriteElement(const Variant& Element, char* Slot) const
{
    const int decimals = Scale();
    switch (FFieldType) {
    case ftString: {
        const std::string text = Element.AsString();
        const size_t characters = static_cast<size_t>(std::max(FTextForm.Characters, 0));
        const std::string bytes = FTextForm.Utf8 ? AnsiToUtf8(text) : text;
        // The unconverted text has one byte per character, so its size is the character count. Six
        // Cyrillic letters become 12 UTF-8 bytes: they count as 6 in a column of characters and as
        // 12 in one that counts bytes.
        const size_t length = FTextForm.CountsBytes ? bytes.size() : text.size();
        // The second test guards the slot itself, which a text within the character limit could
        // still overrun in bytes.
        if (length > characters || bytes.size() > static_cast<size_t>(TextBytes()))
            RaiseClientErrorFmt(SArrayElementTooLong,
                                {FullName(), static_cast<int>(characters), static_cast<long long>(length)});
        if (IsVarying()) {
            // The prefix holds the byte length after conversion, which PutSlice reads back. It
            // fits 16 bits because FillSlice has called GetSliceSize.
            Store(Slot, static_cast<uint16_t>(bytes.size()));
            std::memcpy(Slot + 2, bytes.data(), bytes.size());
        } else {
            std::memcpy(Slot, bytes.data(), bytes.size());
        }
        break;
    }
    case ftSmallint:
        // The limits passed are those of the slot's integer type, so the cast cannot cut off
        // digits; the same holds for the integer case below.
        Store(Slot, static_cast<int16_t>(ScaledElement(Element, decimals, std::numeric_limits<int16_t>::min(),
                                                       std::numeric_limits<int16_t>::max())));
        break;
    case ftInteger:
        Store(Slot, static_cast<int32_t>(ScaledElement(Element, decimals, std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max())));
        break;
    case ftBCD:
        Store(Slot, ScaledElement(Element, decimals, std::numeric_limits<int64_t>::min(),
                                  std::numeric_limits<int64_t>::max()));
        break;
    case ftFloat: {
        const double value = Element.AsDouble();
        if (FDesc.array_desc_dtype == ElementFloat) {
            // A finite value beyond the float range is refused rather than converted; infinities
            // and NaN are stored as they are.
            if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
                RaiseConversionError();
            Store(Slot, static_cast<float>(value));
        } else {
            Store(Slot, value);
        }
        break;
    }
    case ftDate: {
        // DateTimeOf checks the range before the parts are taken; the time of day does not enter
        // the stored date.
        const struct tm parts = DateParts(DateTimeOf(Element));
        ISC_DATE date = 0;
        FLibrary->isc_encode_sql_date(&parts, &date);
        Store(Slot, date);
        break;
    }
    case ftTime: {
        const TDateTime value = DateTimeOf(Element);
        const struct tm parts = DateParts(value);
        ISC_TIME time = 0;
        FLibrary->isc_encode_sql_time(&parts, &time);
        // The encoder sees whole seconds, so the milliseconds are added here: 567 ms are 5670
        // units.
        Store(Slot, static_cast<ISC_TIME>(time + Milliseconds(value) * ServerTimeUnitsPerMs));
        break;
    }
    case ftDateTime: {
        const TDateTime value = DateTimeOf(Element);
        const struct tm parts = DateParts(value);
        ISC_TIMESTAMP stamp{};
        FLibrary->isc_encode_timestamp(&parts, &stamp);
        // Adding the milliseconds cannot spill into the next day: 23:59:59.999 is 863999990 units,
        // below the 864000000 of a full day.
        stamp.timestamp_time += static_cast<ISC_TIME>(Milliseconds(value) * ServerTimeUnitsPerMs);
        Store(Slot, stamp);
        break;
    }
    default:
        break;
    }
}

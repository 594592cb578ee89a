// The buffered dataset: reading and writing field values in record buffers, wide-string
// conversion, old and new values, and what the dataset tells about a field's column.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <ibase.h>

#include "CodePage.h"
#include "QORDataSet.h"
#include "QORFields.h"
#include "QORMiscellaneous.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "SysUtils.h"
#include "qor.h"

namespace {

// A record buffer of the dataset's, freed when it goes.
class TBufferHolder {
public:
    // Buffer may be null, in which case nothing is freed. Free is a member of DataSet, so the data
    // set has to outlive the holder.
    TBufferHolder(TQORCustomDataSet& DataSet, TRecordBuffer Buffer, void (TQORCustomDataSet::*Free)(TRecordBuffer&))
        : FDataSet(DataSet), FBuffer(Buffer), FFree(Free)
    {
    }
    ~TBufferHolder()
    {
        if (FBuffer)
            (FDataSet.*FFree)(FBuffer);
    }
    // A copy would free the same buffer a second time in its destructor.
    TBufferHolder(const TBufferHolder&) = delete;
    TBufferHolder& operator=(const TBufferHolder&) = delete;

private:
    TQORCustomDataSet& FDataSet;
    TRecordBuffer FBuffer;
    void (TQORCustomDataSet::*FFree)(TRecordBuffer&);
};

using QORRecordBytes::Load;
using QORRecordBytes::Store;

// SQL_INT64 is left out on purpose of the callers' branches: SetColumnData stores such a column
// from a BCD or as raw bytes, not through the range check for 16 and 32 bits.
bool IsIntegerColumn(int Type)
{
    return Type == SQL_SHORT || Type == SQL_LONG;
}

// The integer a field's native buffer holds, for columns without scale.
long double NativeNumber(const TField* Field, const void* Buffer)
{
    // The field's type, not the column's, decides how many bytes are read, since the buffer was
    // filled by the field. SetColumnData then checks the result against the column's range.
    switch (Field->DataType()) {
    case ftSmallint:
        return Load<int16_t>(Buffer);
    // Read without a sign, so that 40000 stays 40000 and is refused by a SMALLINT column instead
    // of wrapping to a negative number.
    case ftWord:
        return Load<uint16_t>(Buffer);
    case ftBoolean:
        return Load<int16_t>(Buffer) != 0 ? 1 : 0;
    case ftLargeint:
        return static_cast<long double>(Load<int64_t>(Buffer));
    // These fields keep a double, so a fraction has to be rounded. In the default rounding mode a
    // half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    case ftFloat:
    case ftCurrency:
        return std::nearbyint(static_cast<long double>(Load<double>(Buffer)));
    default:
        return Load<int32_t>(Buffer);
    }
}

// Value in the field's units when it is out of the column's range.
[[noreturn]] void ColumnRangeError(const TField* Field, long double Value, long double Min, long double Max)
{
    // The caller has already multiplied the numbers by the column's unit: a SMALLINT of scale -2
    // is reported with the range -327.68 to 327.67.
    throw ERangeError(Format(DBText::FieldRangeError, {Value, Field->DisplayName(), Min, Max}));
}

// The length of a UTF-8 text cut to at most Limit bytes without splitting a character.
size_t Utf8CutLength(const std::string& Text, size_t Limit)
{
    if (Text.size() <= Limit)
        return Text.size();
    size_t length = Limit;
    // Bytes of the form 10xxxxxx continue a character. While the first byte left out is one of
    // them, the cut lies inside a character and moves back. The bytes 61 C3 A9 with a limit of 2
    // are cut to 1, because A9 belongs to C3. Text[length] exists, as the text is longer than
    // Limit here.
    while (length > 0 && (static_cast<unsigned char>(Text[length]) & 0xC0) == 0x80)
        --length;
    return length;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

bool TQORCustomDataSet::GetFieldData(TField* Field, void* Buffer)
{
    // The state is read once and handed on, so that the choice of record and the reading of the
    // column go by the same state.
    const TDataSetState state = State();
    if (!ReadsActiveRecord(state))
        return GetFieldDataApart(Field, Buffer, state);
    const TRecordBuffer record = VisibleActiveRecord();
    if (!record)
        return false;
    // Calculated and lookup values have negative numbers and lie in their own area of the record.
    // A number of 0 goes on to GetColumnData, where ColumnValue refuses it and the field reads as
    // null.
    if (Field->FieldNo() < 0)
        return GetCalculatedData(Field, Buffer, record);
    return GetColumnData(Field, Buffer, record, state);
}

// Index mode reads the cache record FRecordIndex, an old value needs the old image, and a new
// value comes from ActiveBuffer. GetFieldDataApart serves these three cases.
bool TQORCustomDataSet::ReadsActiveRecord(TDataSetState DataSetState) const
{
    return !FRecordIndexMode && DataSetState != dsNewValue && DataSetState != dsOldValue;
}

TRecordBuffer TQORCustomDataSet::VisibleActiveRecord()
{
    // This moves FRecordIndex to the current record, so it must not run in index mode, where
    // FRecordIndex names the record to read. Both callers test ReadsActiveRecord first.
    FRecordIndex = FCurrentIndex;
    const TRecordBuffer record = ActiveRecordBuffer();
    // Only the status decides here: the filter has been applied when the record was read.
    return record && TQORCustomDataSet::IsVisible(record) ? record : nullptr;
}

// Reads a text column without a copy into a field buffer. Text is set for ctrText only; ctrNull
// stands for a null value as well as for no visible record, and ctrApart means that the value has
// to be read through GetFieldData.
TQORCustomDataSet::TColumnTextRead TQORCustomDataSet::ReadColumnTextApart(const TField* Field, std::string_view& Text)
{
    const TDataSetState state = State();
    const int fieldNo = Field->FieldNo();
    // During validation the record still holds the value from before, because SetFieldData
    // validates first and stores afterwards. Reading the record here would give the validating
    // code the wrong value.
    if (Field->Validating() || !ReadsActiveRecord(state) || fieldNo < 1 || fieldNo > FFieldDescrs->Count())
        return ctrApart;
    const TQORFieldDescr& descr = *FFieldDescrs->Items(fieldNo - 1);
    // GUID and DB key columns hold binary values rather than text. A field shorter than its column
    // is left to GetColumnData, which raises the error for it.
    if ((descr.SQLType != SQL_TEXT && descr.SQLType != SQL_VARYING) || descr.Kind == fdkGuid || descr.IsDBKey ||
        Field->Size() < descr.Size)
        return ctrApart;
    const TRecordBuffer record = VisibleActiveRecord();
    const uint8_t* value = record ? ColumnValue(fieldNo, record, state) : nullptr;
    if (!value)
        return ctrNull;
    Text = ColumnChars(descr, value);
    return ctrText;
}

// Reads from a record other than the plain active one. In index mode and for old values the record
// is a temporary buffer owned by this call, and each way out has to free it; the ActiveBuffer
// record is not owned and must not be freed.
bool TQORCustomDataSet::GetFieldDataApart(TField* Field, void* Buffer, TDataSetState DataSetState)
{
    TRecordBuffer record = nullptr;
    TRecordBuffer temporary = nullptr;
    if (FRecordIndexMode) {
        const int k = FRecordIndex;
        if (!HoldsRecord(k) || !FCache)
            return false;
        temporary = AllocRecordBuffer();
        record = temporary;
        ReadRecord(k, temporary, DataSetState == dsOldValue);
        const bool calculated = Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup;
        // The bit in the status byte tells that the calculated values in this record are up to
        // date. SetFieldData clears it whenever a column changes.
        const bool cached = FCalcFieldsCached && (temporary[StatusByteOffset] & CalcFieldsCachedBit);
        // Calculated values are worked out only when one is asked for. In dsCalcFields they are
        // being computed already, and computing them again from there would recurse.
        if (calculated && DataSetState != dsCalcFields && !cached) {
            // The holder that frees the buffer is created further down, so a failing calculation
            // has to free it here.
            try {
                TDataSet::GetCalcFields(temporary);
            } catch (...) {
                FreeRecordBuffer(temporary);
                throw;
            }
        }
    } else {
        FRecordIndex = FCurrentIndex;
        if (DataSetState == dsOldValue) {
            // There may be no old image; the null buffer then passes through the holder untouched
            // and the field reads as null.
            temporary = OldRecordBuffer(-1);
            record = temporary;
            if (temporary) {
                try {
                    // Computed on the old image only: it must never be written over the record
                    // the cache holds now.
                    TDataSet::GetCalcFields(temporary);
                } catch (...) {
                    FreeRecordBuffer(temporary);
                    throw;
                }
            }
        } else {
            record = ActiveBuffer();
        }
    }
    // From here on the temporary buffer is freed on return and on exceptions alike. For
    // ActiveBuffer the temporary is null and the holder does nothing.
    TBufferHolder holder(*this, temporary, &TQORCustomDataSet::FreeRecordBuffer);
    if (!record)
        return false;
    // An old image is read whatever its status; the other records must be visible.
    if (DataSetState != dsOldValue && !TQORCustomDataSet::IsVisible(record))
        return false;
    if (Field->FieldNo() < 0)
        return GetCalculatedData(Field, Buffer, record);
    return GetColumnData(Field, Buffer, record, DataSetState);
}

bool TQORCustomDataSet::GetCalculatedData(TField* Field, void* Buffer, TRecordBuffer Record) const
{
    // Each calculated value is laid out as one flag byte, 0 for null, followed by the value
    // itself. SetFieldData writes the same layout.
    const uint8_t* flag = Record + FCalcFieldsOffset + Field->Offset();
    if (*flag == 0)
        return false;
    // Without a buffer the caller only asks whether there is a value.
    if (Buffer)
        std::memcpy(Buffer, flag + 1, static_cast<size_t>(Field->DataSize()));
    return true;
}

// Answers null for a column without a value, which the callers report as a null field. The pointer
// leads into Record and is good only as long as that buffer is.
const uint8_t* TQORCustomDataSet::ColumnValue(int FieldNo, TRecordBuffer Record, TDataSetState DataSetState) const
{
    if (FieldNo < 1 || FieldNo > FFieldDescrs->Count())
        return nullptr;
    // In the browse state only a record the cache holds has values.
    if (DataSetState == dsBrowse && !HoldsRecord(Load<int32_t>(Record)))
        return nullptr;
    // One null byte for each column follows the status byte. Field numbers start at 1, so column 1
    // has its flag at StatusByteOffset + 1.
    if (Record[StatusByteOffset + FieldNo] != 0)
        return nullptr;
    return Record + FFieldDescrs->Items(FieldNo - 1)->Offset;
}

// The length is found in three steps whose order matters: the bytes in use, then the declared
// number of characters, then the trimming. A CHAR(5) that takes 20 bytes in UTF-8 and holds ab
// with 18 blanks is first 20 bytes long, then 5, and only those 5 are offered for trimming.
std::string_view TQORCustomDataSet::InLineColumnChars(const TQORFieldDescr& Descr, const uint8_t* Value) const
{
    int length;
    const char* chars = reinterpret_cast<const char*>(Value);
    // Binary values may begin with a zero byte; a column of size 0 has no byte at all.
    if (Descr.Kind == fdkGuid || Descr.IsDBKey)
        length = Descr.Size;
    else if (Descr.Size == 0 || Value[0] == 0)
        length = 0;
    else
        length = static_cast<int>(strnlen(chars, static_cast<size_t>(Descr.Size)));
    // The server pads such a column to its widest form: only the declared characters count.
    if (Descr.CharLength > 0)
        length = static_cast<int>(Utf8PrefixLength(std::string_view(chars, static_cast<size_t>(length)), Descr.CharLength));
    return TrimmedColumnChars(Descr, chars, length);
}

bool TQORCustomDataSet::GetColumnData(TField* Field, void* Buffer, TRecordBuffer Record, TDataSetState State) const
{
    const uint8_t* value = ColumnValue(Field->FieldNo(), Record, State);
    if (!value)
        return false;
    // A null buffer asks only whether the column has a value, so nothing is converted.
    if (!Buffer)
        return true;
    const TQORFieldDescr& descr = *FFieldDescrs->Items(Field->FieldNo() - 1);
    switch (descr.SQLType) {
    case SQL_SHORT:
    case SQL_LONG: {
        const int64_t number = descr.SQLType == SQL_SHORT ? Load<int16_t>(value) : Load<int32_t>(value);
        // Only a negative scale makes the field a float (a positive one, which no server gives,
        // leaves an integer field whose buffer has no room for a double).
        if (descr.Scale < 0) {
            // The stored integer is brought into the field's units: 12345 at scale -2 reads as
            // 123.45.
            Store<double>(Buffer, static_cast<double>(number) * static_cast<double>(PowerOfTen(descr.Scale)));
            return true;
        }
        // Each branch writes exactly the width the field's type reads back; a wider store would
        // run over the caller's buffer.
        switch (Field->DataType()) {
        case ftBoolean:
            // Any integer but 0 is true, whatever its upper bits.
            Store<int16_t>(Buffer, number != 0 ? 1 : 0);
            break;
        case ftSmallint:
        case ftWord:
            Store<int16_t>(Buffer, static_cast<int16_t>(number));
            break;
        case ftLargeint:
            Store<int64_t>(Buffer, number);
            break;
        case ftFloat:
        case ftCurrency:
            Store<double>(Buffer, static_cast<double>(number));
            break;
        default:
            Store<int32_t>(Buffer, static_cast<int32_t>(number));
        }
        return true;
    }
    case SQL_FLOAT:
        Store<double>(Buffer, static_cast<double>(Load<float>(value)));
        return true;
    case SQL_TEXT:
    case SQL_VARYING: {
        // The copy below is bounded by the column's length, not by the buffer's, so a field
        // declared shorter than its column has to be refused before anything is written.
        if (Field->Size() < descr.Size)
            RaiseClientError(74, {Name(), Field->FieldName()});
        const std::string_view chars = ColumnChars(descr, value);
        std::memcpy(Buffer, chars.data(), chars.size());
        // A GUID is binary and gets no closing zero; every other text does.
        if (descr.Kind != fdkGuid)
            static_cast<char*>(Buffer)[chars.size()] = 0;
        return true;
    }
    case SQL_TIMESTAMP:
        std::memcpy(Buffer, value, 8);
        return true;
    case SQL_TYPE_TIME:
    case SQL_TYPE_DATE:
        std::memcpy(Buffer, value, 4);
        return true;
    case SQL_BOOLEAN16:
        // Stored in the column's byte; the platform's Boolean fields read 16 bits.
        Store<int16_t>(Buffer, value[0] != 0 ? 1 : 0);
        return true;
    default:
        break;
    }
    if (Field->DataType() == ftBCD && descr.SQLType == SQL_INT64) {
        // A read for FRawReadField gets eight bytes with the scaled integer instead of a TBcd, so
        // its buffer is read differently from that of other BCD fields. A column of scale -5 kept
        // as the double 1.23456 gives 123456.
        if (Field == FRawReadField) {
            // The scaled integer as stored; a column kept as a double is scaled back.
            if (descr.Scale < -4 && !FPrepareOptions.Contains(psSQLINT64ToBCD))
                Store<int64_t>(Buffer, static_cast<int64_t>(std::llround(static_cast<long double>(Load<double>(value)) *
                                                                         PowerOfTen(-descr.Scale))));
            else
                std::memcpy(Buffer, value, 8);
            return true;
        }
        // An exception from the conversion is answered with false, so the caller sees the field as
        // null.
        try {
            TBcd bcd;
            Int64ToBcdScaled(-descr.Scale, bcd, Load<int64_t>(value));
            Store<TBcd>(Buffer, bcd);
            return true;
        } catch (const Exception&) {
            return false;
        }
    }
    // What remains is held in the record in the form the field reads, and is copied at the
    // column's stored size.
    std::memcpy(Buffer, value, static_cast<size_t>(descr.Size));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

void TQORCustomDataSet::SetFieldData(TField* Field, const void* Buffer)
{
    CheckActive();
    TRecordBuffer record = ActiveRecordBuffer();
    if (!record)
        record = ActiveBuffer();
    // With no record to write to, the call ends without an error.
    if (!record)
        return;
    const TDataSetState state = State();
    if (Field->FieldNo() > 0) {
        if (Field->FieldNo() > FFieldDescrs->Count())
            return;
        // Validation comes before the record is touched: when it raises an exception, the value,
        // the status and the change count stay as they were.
        Field->Validate(Buffer);
        // An empty text becomes null unless the column is NOT NULL with an empty-string default.
        auto* stringField = dynamic_cast<TQORStringField*>(Field);
        // A leading zero byte alone does not prove the text empty: when the field knows its length
        // and that is not 0, the zero byte is part of the value.
        if (Buffer && stringField && stringField->EmptyStrToNull() && static_cast<const char*>(Buffer)[0] == 0 &&
            (!stringField->ValueLengthKnown() || stringField->ValueLength() == 0) &&
            !(stringField->EmptyStrDefault() && !FFieldDescrs->Items(Field->FieldNo() - 1)->Nullable))
            Buffer = nullptr;
        SetColumnData(Field, Buffer, record);
        // A blob cleared this way must stay cleared when its stream is brought in line later.
        if (!Buffer && Field->IsBlob())
            if (TQORBlobStream* stream = BlobStreamInSlot(record, Field))
                stream->Truncate();
        uint8_t& status = record[StatusByteOffset];
        // Only the first change of a record sets the status and counts, so FChangedCount counts
        // records rather than edits, and an inserted record stays inserted when it is changed
        // again.
        if ((status & CachedStatusMask) == cusUnmodified) {
            status = state == dsInsert ? cusInserted : cusModified;
            ++FChangedCount;
        }
        // Cached calculated values depend on the data: they are computed again.
        status &= static_cast<uint8_t>(~CalcFieldsCachedBit);
        SetModified(true);
    } else {
        // Calculated fields have no column: only the flag and the value behind it are written, and
        // neither the record's status nor the change count moves.
        uint8_t* flag = record + FCalcFieldsOffset + Field->Offset();
        *flag = Buffer ? 1 : 0;
        if (Buffer) {
            const size_t size = static_cast<size_t>(Field->DataSize());
            // DataSize includes the closing zero, so a size of 11 takes at most 10 bytes of text.
            // Clearing the area first keeps that zero and leaves no rest of a longer earlier
            // value.
            if (dynamic_cast<TStringField*>(Field) && size > 0) {
                const size_t length = strnlen(static_cast<const char*>(Buffer), size - 1);
                std::memset(flag + 1, 0, size);
                std::memcpy(flag + 1, Buffer, length);
            } else {
                std::memcpy(flag + 1, Buffer, size);
            }
        }
    }
    // Values set while calculated fields, a filter or a new value are being worked out send no
    // change event.
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

void TQORCustomDataSet::SetColumnData(TField* Field, const void* Buffer, TRecordBuffer Record)
{
    const int fieldNo = Field->FieldNo();
    const TQORFieldDescr& descr = *FFieldDescrs->Items(fieldNo - 1);
    uint8_t& nullByte = Record[StatusByteOffset + fieldNo];
    // The old bytes stay in place behind the flag, so the null byte has to be tested before a
    // value is read, as ColumnValue does.
    if (!Buffer) {
        nullByte = 1;
        return;
    }
    uint8_t* value = Record + descr.Offset;
    if (descr.Kind == fdkGuid && dynamic_cast<TQORGuidField*>(Field)) {
        // The binary GUID, zero bytes included.
        std::memcpy(value, Buffer, static_cast<size_t>(std::min(descr.Size, int16_t{16})));
    } else if (dynamic_cast<TStringField*>(Field) && (descr.SQLType == SQL_TEXT || descr.SQLType == SQL_VARYING)) {
        const char* chars = static_cast<const char*>(Buffer);
        auto* stringField = dynamic_cast<TQORStringField*>(Field);
        // A known length lets zero bytes inside the text through; otherwise the text ends at its
        // first zero. Either way it is held to the column's size.
        size_t length = stringField && stringField->ValueLengthKnown()
                            ? std::min<size_t>(static_cast<size_t>(stringField->ValueLength()), static_cast<size_t>(descr.Size))
                            : strnlen(chars, static_cast<size_t>(descr.Size));
        // One byte more than the column takes is looked at, so that Utf8CutLength can tell whether
        // the cut falls inside a character. For a size of 4, the five bytes of abcé are cut to 3,
        // not to 4 with half a character.
        if (dynamic_cast<TWideStringField*>(Field) && DatabaseUsesUtf8())
            length = Utf8CutLength(std::string(chars, strnlen(chars, static_cast<size_t>(descr.Size) + 1)),
                                   static_cast<size_t>(descr.Size));
        if (FOptions.Contains(poTrimCharFields))
            while (length > 0 && chars[length - 1] == ' ')
                --length;
        uint8_t* target = value;
        // A long string is stored as a 32-bit length followed by its characters, so the characters
        // start 4 bytes later.
        if (descr.IsLongString) {
            Store<int32_t>(value, static_cast<int32_t>(length));
            target = value + 4;
        }
        std::memcpy(target, chars, length);
        // A text that fills the column has no closing zero, and writing one would hit the byte
        // behind the column. Readers must therefore limit their search to the column's size.
        if (static_cast<int>(length) < descr.Size)
            target[length] = 0;
    } else if (descr.SQLType == SQL_FLOAT) {
        Store<float>(value, static_cast<float>(Load<double>(Buffer)));
    } else if (IsIntegerColumn(descr.SQLType)) {
        long double number;
        // Rounding is needed because the product may miss the whole number slightly: 1.15 at scale
        // -2 can come to just under 115, and cutting it off would store 114.
        if (descr.Scale < 0)
            number = std::nearbyint(static_cast<long double>(Load<double>(Buffer)) *
                                    static_cast<double>(PowerOfTen(-descr.Scale)));
        else
            number = NativeNumber(Field, Buffer);
        const bool isShort = descr.SQLType == SQL_SHORT;
        const long double min = isShort ? std::numeric_limits<int16_t>::min() : std::numeric_limits<int32_t>::min();
        const long double max = isShort ? std::numeric_limits<int16_t>::max() : std::numeric_limits<int32_t>::max();
        // Written as a negation so that a NaN, for which both comparisons are false, is refused
        // too. At scale -2 a SMALLINT given 327.68 comes to 32768 and is refused, as the limit is
        // 32767.
        if (!(number >= min && number <= max)) {
            const long double unit = descr.Scale != 0 ? PowerOfTen(descr.Scale) : 1;
            ColumnRangeError(Field, number * unit, min * unit, max * unit);
        }
        if (isShort)
            Store<int16_t>(value, static_cast<int16_t>(number));
        else
            Store<int32_t>(value, static_cast<int32_t>(number));
    } else if (descr.SQLType == SQL_INT64 && Field->DataType() == ftBCD) {
        int64_t digits = 0;
        int scale = 0;
        // Both steps must succeed before anything is stored: the BCD becomes an integer with its
        // own scale and is then brought to the column's. For a column of scale -2 the value 12.5
        // ends as 1250.
        if (!BcdToInt64Scaled(Load<TBcd>(Buffer), digits, scale) || !RescaleInt64(digits, scale, -descr.Scale))
            ColumnRangeError(Field, 0, static_cast<long double>(std::numeric_limits<int64_t>::min()) * PowerOfTen(descr.Scale),
                             static_cast<long double>(std::numeric_limits<int64_t>::max()) * PowerOfTen(descr.Scale));
        Store<int64_t>(value, digits);
    } else if (descr.SQLType == SQL_BOOLEAN16) {
        // Widened without a sign, so the bytes above the 16 bits are zero. A true of -1 becomes
        // 0xFF in a one-byte column, and GetColumnData takes a byte other than 0 as true.
        const uint32_t flag = static_cast<uint16_t>(Load<int16_t>(Buffer));
        std::memcpy(value, &flag, static_cast<size_t>(std::min<int>(descr.Size, 4)));
    } else {
        std::memcpy(value, Buffer, static_cast<size_t>(descr.Size));
    }
    // The flag is cleared last, so a range error above leaves a null column null.
    nullByte = 0;
}

// ---------------------------------------------------------------------------------------------
// Conversion and state values

bool TQORCustomDataSet::DatabaseUsesUtf8() const
{
    // Without a database the answer is false and wide strings are converted through the ANSI code
    // page.
    return Database() && Database()->IsNoneOrUnicodeCharSet();
}

void TQORCustomDataSet::DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative)
{
    // Only wide-string fields convert here; their type says so before any cast is needed.
    if (Field->DataType() == ftWideString && dynamic_cast<TWideStringField*>(Field))
        ConvertWideString(Field, Source, Dest, ToNative);
    else
        TDataSet::DataConvert(Field, Source, Dest, ToNative);
}

// ToNative goes from a std::u16string in Source to zero-terminated bytes in Dest; the other way,
// Source holds the bytes and Dest an existing std::u16string that is assigned to.
void TQORCustomDataSet::ConvertWideString(TField* Field, const void* Source, void* Dest, bool ToNative)
{
    const size_t size = static_cast<size_t>(Field->DataSize());
    const bool utf8 = DatabaseUsesUtf8();
    if (ToNative) {
        const auto& wide = *static_cast<const std::u16string*>(Source);
        const std::string text = utf8 ? WideToUtf8(wide) : WideToAnsi(wide);
        // The text ends inside the field's data size, on a character boundary.
        const size_t limit = size > 0 ? size - 1 : 0;
        const size_t length = utf8 ? Utf8CutLength(text, limit) : std::min(text.size(), limit);
        // The text is at most one byte shorter than the field, so clearing the whole buffer also
        // supplies the closing zero. With a size of 0 nothing is written.
        std::memset(Dest, 0, size);
        std::memcpy(Dest, text.data(), length);
    } else {
        const char* chars = static_cast<const char*>(Source);
        // The search for the end stops at the field's size, in case the bytes have no closing
        // zero.
        const std::string text(chars, strnlen(chars, size));
        *static_cast<std::u16string*>(Dest) = utf8 ? Utf8ToWide(text) : AnsiToWide(text);
    }
}

Variant TQORCustomDataSet::GetStateFieldValue(TDataSetState AState, TField* Field)
{
    // A record being inserted has no earlier version.
    if (State() == dsInsert && AState == dsOldValue)
        return Null();
    switch (Field->FieldKind()) {
    case fkCalculated:
    case fkLookup:
        // No separate new or current version of a calculated value is kept, so the field's present
        // value serves for both.
        if (AState == dsNewValue || AState == dsCurValue)
            return Field->Value();
        if (AState == dsOldValue)
            return TDataSet::GetStateFieldValue(dsOldValue, Field);
        return Null();
    // An aggregate gives an empty Variant, which is not the same as the Null the other cases
    // return.
    case fkAggregate:
        return Variant();
    default:
        return TDataSet::GetStateFieldValue(AState, Field);
    }
}

void TQORCustomDataSet::SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value)
{
    // Noted before the inherited call, which switches the data set to AState while it sets the
    // value.
    FStateBeforeSetValue = State();
    TDataSet::SetStateFieldValue(AState, Field, Value);
}

// ---------------------------------------------------------------------------------------------
// Column information

TQORFieldDescr TQORCustomDataSet::GetColumnVar(TField* Field)
{
    TQORFieldDescr result;
    // This type marks a result without a column; FieldScale tests for it.
    result.SQLType = 65535;
    // Only data fields have a column, so others return before anything is prepared or bound.
    if (!Field || Field->FieldKind() != fkData)
        return result;
    // A closed dataset answers from its prepared statement, its fields bound to the columns.
    if (FieldDefs()->Count() == 0)
        FieldDefs()->Update();
    if (!FSelectQuery->Prepared())
        Prepare();
    if (!Active() && Field->FieldNo() == 0 && Field->DataSet() == this)
        BindFields(true);
    const int fieldNo = Field->FieldNo();
    if (fieldNo >= 1 && fieldNo <= FFieldDescrs->Count())
        return *FFieldDescrs->Items(fieldNo - 1);
    // Where no stored description covers the field, the prepared statement's own column is used,
    // and only type, scale, nullability and size are filled in.
    if (fieldNo >= 1 && FSelectQuery->Prepared() && fieldNo <= FSelectQuery->Current()->Count()) {
        const XSQLVAR& x = *FSelectQuery->Current()->GetVars(fieldNo - 1)->GetSqlVar();
        // The lowest bit of sqltype says whether the column may be null; the type is what remains.
        // 449 is a nullable column of type 448, SQL_VARYING.
        result.SQLType = static_cast<uint16_t>(x.sqltype & ~1);
        result.Scale = static_cast<int16_t>(x.sqlscale);
        result.Nullable = (x.sqltype & 1) != 0;
        result.Size = static_cast<int16_t>(x.sqllen);
    }
    return result;
}

int TQORCustomDataSet::FieldScale(TField* Field)
{
    const TQORFieldDescr column = GetColumnVar(Field);
    // 100 stands for no column. Callers have to test for it before using the result as a scale.
    return column.SQLType == 65535 ? 100 : column.Scale;
}

// Field numbers start at 1 and the statement's columns at 0. The result is null for calculated
// fields, for numbers out of range and while the statement is not prepared, so callers have to
// check it.
TQORXSQLVAR* TQORCustomDataSet::ColumnOf(int FieldNo) const
{
    if (FieldNo < 1 || !FSelectQuery->Prepared() || FieldNo > FSelectQuery->Current()->Count())
        return nullptr;
    return FSelectQuery->Current()->GetVars(FieldNo - 1);
}

std::string TQORCustomDataSet::GetRelationName(TField* Field) const
{
    if (!Field)
        return std::string();
    if (Field->FieldKind() == fkCalculated)
        return "CALCULATED";
    // A lookup field is answered by the data set it looks into. If its result field is a lookup as
    // well, the call follows it further; a data set of another class or an unknown result field
    // gives an empty name.
    if (Field->FieldKind() == fkLookup) {
        auto* lookup = dynamic_cast<TQORCustomDataSet*>(Field->LookupDataSet());
        TField* result = lookup ? lookup->FindField(Field->LookupResultField()) : nullptr;
        return result ? lookup->GetRelationName(result) : std::string();
    }
    TQORXSQLVAR* column = ColumnOf(Field->FieldNo());
    return column ? column->GetRelationName() : std::string();
}

std::string TQORCustomDataSet::GetRelationName(TFieldDef* FieldDef) const
{
    TQORXSQLVAR* column = FieldDef ? ColumnOf(FieldDef->FieldNo()) : nullptr;
    return column ? column->GetRelationName() : std::string();
}

std::string TQORCustomDataSet::GetFieldOrigin(TField* Field) const
{
    if (!Field)
        return std::string();
    if (Field->FieldKind() == fkCalculated)
        return Field->FieldName();
    if (Field->FieldKind() == fkLookup) {
        auto* lookup = dynamic_cast<TQORCustomDataSet*>(Field->LookupDataSet());
        TField* result = lookup ? lookup->FindField(Field->LookupResultField()) : nullptr;
        return result ? lookup->GetFieldOrigin(result) : std::string();
    }
    TQORXSQLVAR* column = ColumnOf(Field->FieldNo());
    if (!column)
        return std::string();
    const std::string name = column->GetSQLName();
    // The server's names for the record key are brought to one spelling, so callers need to
    // compare with a single name.
    return IsDBKeyName(name) ? "RDB$DB_KEY" : name;
}

bool TQORCustomDataSet::IsDBKeyColumn(TField* Field) const
{
    // Unlike GetFieldOrigin, this does not follow lookup fields: only a column of this data set's
    // own statement counts.
    TQORXSQLVAR* column = Field ? ColumnOf(Field->FieldNo()) : nullptr;
    return column && IsDBKeyName(column->GetSQLName());
}

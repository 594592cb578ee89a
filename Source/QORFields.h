// The library's field classes: the platform's field classes fitted to the buffered dataset's
// record buffer (TQORCustomDataSet) and to the server's types.
//
// Every class reads and writes through the dataset's GetFieldData / SetFieldData in the native
// formats of QORDataSet.h. On a dataset that is no TQORCustomDataSet (or for calculated and lookup
// fields) the classes behave as their platform parents.
//
// Errors: a GUID field of a size other than 16 or 38 raises EDatabaseError "Invalid field size";
// a BCD field set from a variant that is no number raises EDatabaseError
// "Invalid value for field '%s'"; a BCD value outside MinValue..MaxValue or outside the 64-bit
// scaled range raises ERangeError "%g is not a valid value for field '%s'. The allowed range is
// %g to %g"; reading or setting the value of an array field raises EDatabaseError
// "Array values of field '%s' cannot be read or written here". Invalid Boolean and GUID texts fail
// in the platform's conversions. Fields are components: created on the heap, ended by their owner.
// One thread uses a field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Fields.h"
#include "QORQuery.h"
#include "pQORFieldsDescr.h"

class TQORCustomDataSet;

// A column's stored text as a string field reads it through a buffer: up to its first zero byte.
[[gnu::always_inline]] inline std::string_view TextUpToZero(std::string_view Text)
{
    const void* zero = __builtin_memchr(Text.data(), 0, Text.size());
    return zero ? Text.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - Text.data())) : Text;
}

// A field's dataset as a TQORCustomDataSet (null for any other dataset), worked out once for
// each dataset the field is attached to: field values are read often, datasets change seldom.
// The owning field calls Reset whenever its dataset is set.
class TQORDataSetLink {
public:
    TQORCustomDataSet* Of(const TDataSet* DataSet) const { return DataSet == FSeen ? FDataSet : Attach(DataSet); }
    void Reset()
    {
        FSeen = nullptr;
        FDataSet = nullptr;
    }

private:
    // Of a dataset not seen last: worked out and kept.
    TQORCustomDataSet* Attach(const TDataSet* DataSet) const;

    mutable const TDataSet* FSeen = nullptr;
    mutable TQORCustomDataSet* FDataSet = nullptr;
};

// Character sets whose text is UTF-8 on the wire.
constexpr int CharSetUnicodeFss = 3;
constexpr int CharSetUtf8 = 4;
// The character set of byte strings.
constexpr int CharSetOctets = 1;

class TQORStringField : public TStringField {
public:
    explicit TQORStringField(TComponent* AOwner);
    ~TQORStringField() override;

    // Empty texts are written as null (see the dataset's SetFieldData). Set from
    // psSetEmptyStrToNull when the field is attached to a TQORCustomDataSet.
    bool EmptyStrToNull() const { return FEmptyStrToNull; }
    void SetEmptyStrToNull(bool Value) { FEmptyStrToNull = Value; }
    // The column is NOT NULL with an empty-string default: an empty text then stays empty.
    bool EmptyStrDefault() const { return FEmptyStrDefault; }
    void SetEmptyStrDefault(bool Value) { FEmptyStrDefault = Value; }

    // The field's column is a DB_KEY; false for other fields or before the layout exists.
    bool IsDBKey() const;
    // The column's character-set id (cached); -1 for fields without a column.
    int CharacterSetId() const;
    // The value as stored (a DB_KEY as hex text, 8 digits per little-endian 4-byte group); false
    // for null (for a DB_KEY: for an empty text). Final: AsString takes a text read in place
    // without this call.
    bool GetValue(std::string& Value) const final;
    // The value's text in the active record without a copy, where the dataset keeps it there:
    // true with Null set, or with Text (cut at its first zero byte, as GetValue reads it); false
    // when the value has to be read through GetValue.
    bool TextInPlace(std::string_view& Text, bool& Null) const;
    // The stored text is UTF-8 that AsString converts to 8-bit text.
    bool TextIsUtf8() const;
    // AsString converts Text, a value of the field, from UTF-8: it is UTF-8 and not plain ASCII.
    bool DecodesUtf8(std::string_view Text) const;
    // While AsString is being set: the byte length of the text handed to SetData.
    bool ValueLengthKnown() const { return FValueLengthKnown; }
    int ValueLength() const { return FValueLength; }

    void SetDataSet(TDataSet* Value) override;
    // Any size is accepted.
    void CheckTypeSize(int Value) const override;
    void SetSize(int Value) override;

protected:
    // UTF-8 decoded to 8-bit text on a UNICODE_FSS / UTF8 connection for sets 2 and up.
    std::string GetAsString() const override;
    // The reverse; the text is cut at Size bytes, on a character boundary for UTF-8.
    void SetAsStringValue(const std::string& Value) override;
    Variant GetAsVariant() const override;

private:
    // TextInPlace, inline into the field's own reads.
    [[gnu::always_inline]] bool ReadTextInPlace(std::string_view& Text, bool& Null) const;
    // ReadTextInPlace before the cut at a zero byte: Text as the record stores it.
    [[gnu::always_inline]] bool ReadStoredTextInPlace(std::string_view& Text, bool& Null) const;

    TQORDataSetLink FQORDataSet;
    bool FEmptyStrToNull = false;
    bool FEmptyStrDefault = false;
    mutable int FCharacterSetId = -1;
    bool FValueLengthKnown = false;
    int FValueLength = 0;
};

class TQORWideStringField : public TWideStringField {
public:
    explicit TQORWideStringField(TComponent* AOwner);
    // Room for the UTF-8 text of Size characters.
    int DataSize() const override { return Size() * 3 + 1; }
};

// Integers as Booleans: above 0 is true; true writes 1, false 0. The numeric and date-time
// classes below read a column of the form they expect straight from the active record
// (TQORCustomDataSet::InPlaceColumn), any other read as their platform parents do.
class TQORIntegerField : public TIntegerField {
public:
    explicit TQORIntegerField(TComponent* AOwner);
    void SetDataSet(TDataSet* Value) override;

protected:
    // Final, as GetAsInteger below: AsInteger reads in place without a second virtual call.
    bool GetValue(int32_t& Value) const final;
    int32_t GetAsInteger() const final;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool Value) override;

private:
    // GetValue, inline into GetAsInteger.
    [[gnu::always_inline]] bool ReadValue(int32_t& Value) const;

    TQORDataSetLink FQORDataSet;
};

class TQORSmallIntField : public TSmallintField {
public:
    explicit TQORSmallIntField(TComponent* AOwner);
    void SetDataSet(TDataSet* Value) override;

protected:
    bool GetValue(int32_t& Value) const override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool Value) override;

private:
    TQORDataSetLink FQORDataSet;
};

class TQORLargeIntField : public TLargeintField {
public:
    explicit TQORLargeIntField(TComponent* AOwner);
    void SetDataSet(TDataSet* Value) override;

protected:
    bool GetValue(int64_t& Value) const override;

private:
    TQORDataSetLink FQORDataSet;
};

class TQORFloatField : public TFloatField {
public:
    explicit TQORFloatField(TComponent* AOwner);
    // Values set are rounded to the column's scale.
    bool RoundByScale() const { return FRoundByScale; }
    void SetRoundByScale(bool Value) { FRoundByScale = Value; }
    // The column's scale for data fields, -15 otherwise.
    int Scale() const;

protected:
    void SetAsFloatValue(double Value) override;
    // Trimmed of surrounding blanks.
    void GetText(std::string& Text, bool DisplayText) const override;

private:
    bool FRoundByScale = true;
};

// A NUMERIC / DECIMAL column held as a 64-bit integer V with Size decimal places.
class TQORBCDField : public TBCDField {
public:
    explicit TQORBCDField(TComponent* AOwner);
    bool RoundByScale() const { return FRoundByScale; }
    void SetRoundByScale(bool Value) { FRoundByScale = Value; }
    // While set, the dataset hands the 8 stored bytes unconverted (data fields only).
    bool RawRead() const { return FRawRead; }

    // The scaled integer; false (V = 0) for null.
    bool GetInt64Value(int64_t& V) const;
    int64_t GetInt64(bool& IsNull) const;
    // The value before editing.
    int64_t OldInt64(bool& IsNull) const;
    long double GetAsExtended() const;
    // V := round(X x 10^Size); ERangeError beyond the 64-bit range or MinValue..MaxValue.
    void SetAsExtended(long double X);
    int64_t GetAsInt64() const;
    void SetAsInt64(int64_t V);
    // The value (Old: the value before editing) as the scaled integer; Null for null.
    Variant ValueForSQL(bool Old) const;

    void CheckTypeSize(int Value) const override;
    void Assign(TPersistent* Source) override;
    void SetDataSet(TDataSet* Value) override;

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& Value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t Value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t Value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double Value) override;
    Currency GetAsCurrency() const override;
    void SetAsCurrencyValue(Currency Value) override;
    TBcd GetAsBCD() const override;
    void SetAsBCDValue(const TBcd& Value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    void GetText(std::string& Text, bool DisplayText) const override;

private:
    // Served by the library (a data field of a TQORCustomDataSet); else the platform's class.
    bool IsOwnColumn() const;
    // Own() for a field the library serves, else Platform() (the platform's class does the work).
    template <class TOwn, class TPlatform>
    decltype(auto) ByColumn(TOwn&& Own, TPlatform&& Platform) const
    {
        return IsOwnColumn() ? Own() : Platform();
    }
    // The field's 64-bit column read in place: true with V the scaled integer (0 when absent) and
    // Present as GetInt64Value answers; false when the read must go another way.
    [[gnu::always_inline]] bool Int64InPlace(int64_t& V, bool& Present) const;
    // GetInt64Value, with the field's dataset and column descriptor already looked up, of a value
    // Int64InPlace did not read.
    bool GetInt64Value(int64_t& V, TQORCustomDataSet* OwnDataSet, const TQORFieldDescr* Column) const;
    // V from a value of Places decimals brought to Size (halves to even), with the range checks.
    void StoreScaled(int64_t Value, int Places);
    void CheckMinMax(int64_t V) const;
    [[noreturn]] void ScaledRangeError(long double Value) const;

    TQORDataSetLink FQORDataSet;
    bool FRoundByScale = true;
    mutable bool FRawRead = false;
};

// A Boolean stored as an integer of the column's length.
class TQORBooleanField : public TBooleanField {
public:
    explicit TQORBooleanField(TComponent* AOwner);
    const std::string& StringTrue() const { return FStringTrue; }
    void SetStringTrue(const std::string& Value) { FStringTrue = Value; }
    const std::string& StringFalse() const { return FStringFalse; }
    void SetStringFalse(const std::string& Value) { FStringFalse = Value; }
    // The column's length for a field with a column, else the platform's size.
    int DataSize() const override;

protected:
    std::string GetAsString() const override;
    // "1"/"T", StringTrue (case ignored), "0"/"F", StringFalse (case ignored), else the platform's.
    void SetAsStringValue(const std::string& Value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool Value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t Value) override;
    Variant GetAsVariant() const override;

private:
    bool ReadFlag(bool& Value) const;

    std::string FStringTrue = "True";
    std::string FStringFalse = "False";
};

class TQORDateField : public TDateField {
public:
    explicit TQORDateField(TComponent* AOwner) : TDateField(AOwner) {}
    void SetDataSet(TDataSet* Value) override;

protected:
    bool GetValue(TDateTime& Value) const override;

private:
    TQORDataSetLink FQORDataSet;
};

class TQORTimeField : public TTimeField {
public:
    explicit TQORTimeField(TComponent* AOwner) : TTimeField(AOwner) {}
    void SetDataSet(TDataSet* Value) override;

protected:
    bool GetValue(TDateTime& Value) const override;

private:
    TQORDataSetLink FQORDataSet;
};

class TQORDateTimeField : public TDateTimeField {
public:
    explicit TQORDateTimeField(TComponent* AOwner) : TDateTimeField(AOwner) {}
    void SetDataSet(TDataSet* Value) override;

protected:
    // Final, as GetAsDateTime below: AsDateTime reads in place without a second virtual call.
    bool GetValue(TDateTime& Value) const final;
    TDateTime GetAsDateTime() const final;

private:
    // GetValue, inline into GetAsDateTime.
    [[gnu::always_inline]] bool ReadValue(TDateTime& Value) const;

    TQORDataSetLink FQORDataSet;
};

class TQORBlobField : public TBlobField {
public:
    explicit TQORBlobField(TComponent* AOwner);
    // The blob belongs to the client side only: null while empty.
    bool IsClientField() const { return FIsClientField; }
    void SetIsClientField(bool Value) { FIsClientField = Value; }
    // The column's blob sub-type, given by the dataset when it opens.
    int BlobSubType() const { return FBlobSubType; }
    void SetBlobSubType(int Value) { FBlobSubType = Value; }
    bool IsNull() const override;

protected:
    Variant GetAsVariant() const override;

private:
    bool FIsClientField = false;
    int FBlobSubType = 0;
};

class TQORMemoField : public TMemoField {
public:
    explicit TQORMemoField(TComponent* AOwner);
    int CharacterSetId() const { return FCharacterSetId; }
    void SetCharacterSetId(int Id) { FCharacterSetId = Id; }
    // The text comes in the connection's character set (the column's own on a connection without
    // one): through UTF-8 when that is UTF8 or UNICODE_FSS and the column's set is known (given
    // with psSupportUnicodeBlobs) and is no NONE or OCTETS, else through the platform's 8-bit text.
    // The value of such a UTF-8 memo is its wide text.
    std::u16string GetAsWideString() const;
    void SetAsWideString(const std::u16string& Value);

protected:
    Variant GetAsVariant() const override;

private:
    bool TextIsUtf8() const;

    int FCharacterSetId = 0;
};

// The GUID of a text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; EConvertError
// "'%s' is not a valid GUID value" for anything else.
TGUID ParseGuid(const std::string& Text);
// The GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hexadecimal digits).
std::string GuidText(const TGUID& G);

// A 16-byte binary GUID shown as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
class TQORGuidField : public TGuidField {
public:
    explicit TQORGuidField(TComponent* AOwner);
    int DataSize() const override { return 16; }
    // 16 or 38.
    void CheckTypeSize(int Value) const override;
    // The zero GUID for null.
    void GetGuid(TGUID& G) const;
    // The zero GUID clears the field.
    void SetGuid(const TGUID& G);

protected:
    bool GetValue(std::string& Value) const override;
    std::string GetAsString() const override;
    // Empty clears; other text must be a GUID text (EConvertError otherwise).
    void SetAsStringValue(const std::string& Value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
};

// A server array column. Its data is the 8-byte array id; its Value is the whole array as a
// Variant array of Variants (TpQORArray), read and written through the dataset's connection.
//
// Value: Null when the field is null; unassigned when the field has no array column (no
// TQORCustomDataSet, not a data field, or a column without an array descriptor); else the array,
// read in the dataset's read transaction. While the field holds the id of the array it wrote
// last, Value is the value written: the server gives an array written by id only once a row holds
// it. Server errors propagate.
// Setting Value: Null or unassigned clears the field. Another value needs the edit or insert
// state and a change the dataset takes (its client errors 42, 44 and 46 otherwise, with nothing
// written); the dataset's update transaction is started when it is not active, the array is
// written there as a new array value (refused values as TpQORArray::PutColumnArrayValues says)
// and the field takes its id. A field without an array column raises client error 59 naming it.
// In a provider's data packets the field travels as its Value (PacketDataType ftVariant).
class TQORArrayField : public TBytesField {
public:
    explicit TQORArrayField(TComponent* AOwner);
    ~TQORArrayField() override;
    // The column descriptor (SQLType 65535 without a column).
    TQORFieldDescr ColumnVar() const;
    // The whole array's bytes; 0 without a column.
    int ArraySize() const;
    // The buffer resized to ArraySize, zero-filled, with the field's data read into it.
    void LoadBuffer();
    // Writes the buffer back as the field's data.
    void StoreBuffer();
    const std::string& Buffer() const { return FBuffer; }
    // The array descriptor of the field's column in the select statement; null without one.
    TpQORArray* ArrayObject() const;
    TFieldType PacketDataType() const override { return ftVariant; }

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    // "(ARRAY)" with a value, "(Array)" when null.
    void GetText(std::string& Text, bool DisplayText) const override;

private:
    // The id the field's data holds, {0, 0} when null.
    ISC_QUAD HeldId() const;

    std::string FBuffer;
    // The array last written through the field: its id and the value written.
    ISC_QUAD FWrittenId{};
    Variant FWrittenValue;
    bool FWritten = false;
};

// The library's class for a field type (what TQORCustomDataSet::GetFieldClass answers); the
// platform's class for ftWord, ftCurrency, ftVarBytes, ftAutoInc and ftGraphic; null for others.
TFieldClass QORFieldClassFor(TFieldType Type);

// Field preparation after opening (TpQORDataSet::PrepareFields):
// the default expression a Boolean or string field takes from its column's default text, and
// the string field's empty-string-default mark. False for other field classes (the caller then
// applies its own rule).
bool QORApplyColumnDefault(TField* Field, const std::string& DefaultText, bool DefaultIsEmptyText);
// A memo field takes its column's character set (psSupportUnicodeBlobs).
void QORApplyMemoCharSet(TField* Field, int CharSetId);

// The old value of a data or internal-calculated 64-bit integer field (0 for null and for other
// field kinds or classes).
int64_t LargeIntOldValue(TField* Field);

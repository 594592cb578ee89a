// Field objects: typed access to one column (or calculated or lookup value) of a dataset's current
// record.
//
// A field reads and writes its value through its dataset: GetData asks TDataSet::GetFieldData,
// SetData TDataSet::SetFieldData. Values travel in the field type's native format (the record
// buffer's form) or, with NativeFormat false, in the form the field classes compute with; the
// dataset's DataConvert turns one into the other:
//   ftDate       native int32 days (0001-01-01 = day 1)      | TDateTime
//   ftTime       native int32 milliseconds since midnight    | TDateTime
//   ftDateTime   native double milliseconds (day 1 = 0001-01-01, as above x 86400000) | TDateTime
//   ftBCD        native TBcd                                  | Currency
//   ftWideString native UTF-16 characters, zero-terminated    | std::u16string object
//   ftBoolean    16-bit (0 false, anything else true); ftSmallint int16; ftWord uint16;
//   ftInteger, ftAutoInc int32; ftLargeint int64; ftFloat, ftCurrency double;
//   ftString, ftGuid the characters, zero-terminated (DataSize = Size + 1);
//   ftBytes Size bytes; ftVarBytes 16-bit length + Size bytes. Blob fields hold no data in the
//   buffer: they are read and written through the dataset's CreateBlobStream.
// A null value reads as GetData false; IsNull asks GetData with no buffer.
//
// Ownership: a field is a component owned by its Owner (the dataset for the fields it creates
// itself). Attached to a dataset (SetDataSet) it is listed in the dataset's Fields(); freeing it
// takes it off the list. Fields may only be added to or removed from a closed dataset.
//
// Errors: reading or writing a type a field does not offer raises EDatabaseError
// "Cannot access field '%s' as type %s"; a number outside MinValue..MaxValue (or the type's own
// range) ERangeError "%g is not a valid value for field '%s'. The allowed range is %g to %g";
// text that is no number EConvertError "'%s' is not a valid integer value for field '%s'" or
// "'%s' is not a valid floating point value for field '%s'"; Boolean text that is no prefix of the
// true or false text EDatabaseError "'%s' is not a valid boolean value for field '%s'"; a size the
// type cannot have EDatabaseError "Invalid field size". One thread uses a field.
#pragma once

#include <string>

#include "DBTypes.h"
#include "FieldDefs.h"
#include "FmtBcd.h"
#include "Streams.h"

class TFields;

using TFieldNotifyEvent = TEvent<void(TField* Sender)>;
using TFieldGetTextEvent = TEvent<void(TField* Sender, std::string& Text, bool DisplayText)>;
using TFieldSetTextEvent = TEvent<void(TField* Sender, const std::string& Text)>;

class TField : public TComponent {
public:
    explicit TField(TComponent* AOwner);
    ~TField() override;

    // --- Identity and layout
    TDataSet* DataSet() const { return FDataSet; }
    // Attaches the field to Value's field list (detaching it from the former one). Both datasets
    // must be closed: EDatabaseError "Cannot perform this operation on an open dataset". A name
    // another field of Value already has raises "Duplicate field name '%s'".
    virtual void SetDataSet(TDataSet* Value);
    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(const std::string& Value);
    // 1-based column number of a data field; negative for calculated and lookup fields; 0 while
    // not bound.
    int FieldNo() const { return FFieldNo; }
    // Calculated and lookup fields: where the flag byte and value lie in the calc area; blob
    // fields: the field's index among the dataset's blob fields. Set when the fields are bound.
    int Offset() const { return FOffset; }
    TFieldType DataType() const { return FDataType; }
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind Value);
    bool Calculated() const { return FFieldKind == fkCalculated; }
    bool Lookup() const { return FFieldKind == fkLookup; }
    int Size() const { return FSize; }
    // Checks Value with CheckTypeSize; only while the dataset is closed.
    virtual void SetSize(int Value);
    // Bytes the value takes in the native or computing format (the larger), and in the native
    // format alone.
    virtual int DataSize() const { return 0; }
    virtual int NativeDataSize() const { return DataSize(); }
    virtual bool IsBlob() const { return false; }
    // The type the field's values take in a provider's data packets: its own, or ftVariant for a
    // field whose value is a Variant that its native bytes do not hold (a server array's elements).
    virtual TFieldType PacketDataType() const { return FDataType; }
    // Position in the dataset's field list.
    int Index() const;
    void SetIndex(int Value);

    // --- Properties
    bool Required() const { return FRequired; }
    void SetRequired(bool Value) { FRequired = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value) { FVisible = Value; }
    // DisplayLabel, or the field name when it has none.
    std::string DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const std::string& Value) { FDisplayLabel = Value; }
    std::string DisplayName() const { return DisplayLabel(); }
    int DisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : DefaultDisplayWidth(); }
    void SetDisplayWidth(int Value) { FDisplayWidth = Value; }
    const std::string& DefaultExpression() const { return FDefaultExpression; }
    void SetDefaultExpression(const std::string& Value) { FDefaultExpression = Value; }
    const std::string& Origin() const { return FOrigin; }
    void SetOrigin(const std::string& Value) { FOrigin = Value; }
    TProviderFlags ProviderFlags() const { return FProviderFlags; }
    void SetProviderFlags(TProviderFlags Value) { FProviderFlags = Value; }
    const std::string& DisplayFormat() const { return FDisplayFormat; }
    void SetDisplayFormat(const std::string& Value) { FDisplayFormat = Value; }
    const std::string& EditFormat() const { return FEditFormat; }
    void SetEditFormat(const std::string& Value) { FEditFormat = Value; }
    // Whether a value may be written now: not read-only, the dataset active and modifiable.
    virtual bool CanModify() const;

    // --- Lookup fields: KeyFields of this dataset are looked up as LookupKeyFields of
    // LookupDataSet, whose LookupResultField gives the value.
    const std::string& KeyFields() const { return FKeyFields; }
    void SetKeyFields(const std::string& Value) { FKeyFields = Value; }
    TDataSet* LookupDataSet() const { return FLookupDataSet; }
    // The field's own dataset is refused: EDatabaseError "Circular datalinks are not allowed".
    void SetLookupDataSet(TDataSet* Value);
    const std::string& LookupKeyFields() const { return FLookupKeyFields; }
    void SetLookupKeyFields(const std::string& Value) { FLookupKeyFields = Value; }
    const std::string& LookupResultField() const { return FLookupResultField; }
    void SetLookupResultField(const std::string& Value) { FLookupResultField = Value; }

    // --- Data
    // False when the value is null. Buffer may be null to ask only that.
    bool GetData(void* Buffer, bool NativeFormat = true) const;
    // A null Buffer makes the value null.
    void SetData(const void* Buffer, bool NativeFormat = true);
    // While OnValidate runs, GetData answers the value being validated instead of the dataset's.
    bool Validating() const { return FValidating; }

protected:
    // "Field '%s' has no dataset" — apart from the reads that check for it, keeping them short.
    [[noreturn]] void RaiseDataSetMissing() const;

public:
    virtual bool IsNull() const;
    virtual void Clear() { SetData(nullptr); }
    // Calls OnValidate with the value about to be written (reading the field inside the handler
    // answers that value); the dataset's SetFieldData calls it before it stores a value.
    virtual void Validate(const void* Buffer);
    // Calls OnChange; the dataset calls it after a value changed.
    virtual void Change();

    // --- Typed access
    std::string AsString() const { return GetAsString(); }
    void SetAsString(const std::string& Value) { SetAsStringValue(Value); }
    int32_t AsInteger() const { return GetAsInteger(); }
    void SetAsInteger(int32_t Value) { SetAsIntegerValue(Value); }
    int64_t AsLargeInt() const { return GetAsLargeInt(); }
    void SetAsLargeInt(int64_t Value) { SetAsLargeIntValue(Value); }
    double AsFloat() const { return GetAsFloat(); }
    void SetAsFloat(double Value) { SetAsFloatValue(Value); }
    Currency AsCurrency() const { return GetAsCurrency(); }
    void SetAsCurrency(Currency Value) { SetAsCurrencyValue(Value); }
    bool AsBoolean() const { return GetAsBoolean(); }
    void SetAsBoolean(bool Value) { SetAsBooleanValue(Value); }
    TDateTime AsDateTime() const { return GetAsDateTime(); }
    void SetAsDateTime(TDateTime Value) { SetAsDateTimeValue(Value); }
    TBcd AsBCD() const { return GetAsBCD(); }
    void SetAsBCD(const TBcd& Value) { SetAsBCDValue(Value); }
    // Null for a null value.
    Variant Value() const { return GetAsVariant(); }
    // Null and empty clear the field; other kinds go to the typed setter of their kind.
    void SetValue(const Variant& Value);
    Variant AsVariant() const { return Value(); }
    void SetAsVariant(const Variant& V) { SetValue(V); }

    // The value as edited (Text) and as shown (DisplayText): OnGetText when assigned, else the
    // class's text (EditFormat / DisplayFormat where the class has them). SetText: OnSetText when
    // assigned, else AsString.
    std::string Text() const { return TextOf(false); }
    std::string DisplayText() const { return TextOf(true); }
    void SetText(const std::string& Value);

    // The value of the record before editing, the value being written, the value the server
    // holds: read by switching the dataset to dsOldValue, dsNewValue or dsCurValue for the read.
    Variant OldValue() const;
    Variant NewValue() const;
    void SetNewValue(const Variant& Value);
    Variant CurValue() const;

    // From another field: takes its value (null included); other sources raise EConvertError.
    void Assign(TPersistent* Source) override;

    // --- Events
    TFieldNotifyEvent OnChange;
    TFieldNotifyEvent OnValidate;
    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;

    // Used by TDataSet when it binds the fields; not for other callers.
    void Bind(bool Binding, int FieldNo, int Offset);
    // Used by TFieldDef and the field classes: raises "Invalid field size" for a size the class
    // cannot have; the base accepts 0 only.
    virtual void CheckTypeSize(int Value) const;

protected:
    void BeforeDestruction() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void SetDataType(TFieldType Value) { FDataType = Value; }
    void SetSizeUnchecked(int Value) { FSize = Value; }
    virtual int DefaultDisplayWidth() const { return 10; }

    virtual std::string GetAsString() const;
    virtual void SetAsStringValue(const std::string& Value);
    virtual int32_t GetAsInteger() const;
    virtual void SetAsIntegerValue(int32_t Value);
    virtual int64_t GetAsLargeInt() const;
    virtual void SetAsLargeIntValue(int64_t Value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloatValue(double Value);
    virtual Currency GetAsCurrency() const;
    virtual void SetAsCurrencyValue(Currency Value);
    virtual bool GetAsBoolean() const;
    virtual void SetAsBooleanValue(bool Value);
    virtual TDateTime GetAsDateTime() const;
    virtual void SetAsDateTimeValue(TDateTime Value);
    virtual TBcd GetAsBCD() const;
    virtual void SetAsBCDValue(const TBcd& Value);
    virtual Variant GetAsVariant() const;
    // A value that is neither null nor empty.
    virtual void SetVarValue(const Variant& Value);
    virtual void GetText(std::string& Text, bool DisplayText) const;
    // Copies a value in native format (NativeDataSize bytes unless the format is an object).
    virtual void CopyNativeData(void* Dest, const void* Source) const;

    [[noreturn]] void AccessError(const char* TypeName) const;
    [[noreturn]] void RangeError(double Value, double Min, double Max) const;

private:
    std::string TextOf(bool Display) const;

    TDataSet* FDataSet = nullptr;
    std::string FFieldName;
    int FFieldNo = 0;
    int FOffset = 0;
    TFieldType FDataType = ftUnknown;
    TFieldKind FFieldKind = fkData;
    int FSize = 0;
    bool FRequired = false;
    bool FReadOnly = false;
    bool FVisible = true;
    std::string FDisplayLabel;
    int FDisplayWidth = 0;
    std::string FDefaultExpression;
    std::string FOrigin;
    TProviderFlags FProviderFlags{pfInUpdate, pfInWhere};
    std::string FDisplayFormat;
    std::string FEditFormat;
    std::string FKeyFields;
    TDataSet* FLookupDataSet = nullptr;
    std::string FLookupKeyFields;
    std::string FLookupResultField;
    friend class TDataSet;
    // While OnValidate runs: the value being validated (null pointer: a null value).
    bool FValidating = false;
    const void* FValueBuffer = nullptr;
};

// The fields of a dataset, in index order. Owns nothing: Clear frees the fields (each leaves the
// list as it goes).
class TFields : public TObject {
public:
    explicit TFields(TDataSet* DataSet) : FDataSet(DataSet) {}

    TDataSet* DataSet() const { return FDataSet; }
    int Count() const { return static_cast<int>(FItems.size()); }
    // EDatabaseError "Field index out of range" naming the dataset.
    TField* Fields(int Index) const;
    TField* operator[](int Index) const { return Fields(Index); }
    // Names compare ignoring case (1251 table); null / -1 when absent.
    TField* FindField(const std::string& FieldName) const;
    // EDatabaseError "<dataset name>: Field '%s' not found".
    TField* FieldByName(const std::string& FieldName) const;
    TField* FieldByNumber(int FieldNo) const;
    int IndexOf(const TField* Field) const;
    void Clear();

    // For TField::SetDataSet and SetIndex only.
    void Add(TField* Field);
    void Remove(TField* Field);
    void Move(int CurIndex, int NewIndex);

    std::vector<TField*>::const_iterator begin() const { return FItems.begin(); }
    std::vector<TField*>::const_iterator end() const { return FItems.end(); }

private:
    TDataSet* FDataSet;
    std::vector<TField*> FItems;
};

// ---------------------------------------------------------------------------------------------
// Field classes

class TStringField : public TField {
public:
    explicit TStringField(TComponent* AOwner);
    int DataSize() const override { return Size() + 1; }
    // 0 .. 8192.
    void CheckTypeSize(int Value) const override;

protected:
    int DefaultDisplayWidth() const override { return Size(); }
    // The characters up to the first zero byte; false for null.
    virtual bool GetValue(std::string& Value) const;
    std::string GetAsString() const override;
    // At most Size characters are kept. The number and date readers convert the text (a null
    // value reads as 0) and raise EConvertError for text that is no number or date.
    void SetAsStringValue(const std::string& Value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t Value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t Value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double Value) override;
    // True for a text beginning with T, t, Y or y.
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool Value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime Value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
};

class TWideStringField : public TStringField {
public:
    explicit TWideStringField(TComponent* AOwner);
    int DataSize() const override { return (Size() + 1) * 2; }
    std::u16string AsWideString() const;
    void SetAsWideString(const std::u16string& Value);

protected:
    bool GetValue(std::string& Value) const override;
    void SetAsStringValue(const std::string& Value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
};

// A GUID as its text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; size GuidTextSize only.
inline constexpr int GuidTextSize = 38;
class TGuidField : public TStringField {
public:
    explicit TGuidField(TComponent* AOwner);
    void CheckTypeSize(int Value) const override;
};

// Numbers with display and edit formats (FormatFloat pictures).
class TNumericField : public TField {
public:
    explicit TNumericField(TComponent* AOwner) : TField(AOwner) {}
};

// 32-bit integers (and the narrower ones below). MinValue = MaxValue = 0 means no range beyond the
// type's own.
class TIntegerField : public TNumericField {
public:
    explicit TIntegerField(TComponent* AOwner);
    int DataSize() const override { return 4; }
    int32_t MinValue() const { return FMinValue; }
    void SetMinValue(int32_t Value) { FMinValue = Value; }
    int32_t MaxValue() const { return FMaxValue; }
    void SetMaxValue(int32_t Value) { FMaxValue = Value; }

protected:
    TIntegerField(TComponent* AOwner, TFieldType Type, int64_t MinRange, int64_t MaxRange);
    // The value in the native format; false for null.
    virtual bool GetValue(int32_t& Value) const;
    virtual void StoreValue(int32_t Value);
    void CheckRange(int64_t Value) const;

    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& Value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t Value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t Value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double Value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    void GetText(std::string& Text, bool DisplayText) const override;

private:
    int32_t FMinValue = 0;
    int32_t FMaxValue = 0;
    int64_t FMinRange;
    int64_t FMaxRange;
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(TComponent* AOwner);
    int DataSize() const override { return 2; }

protected:
    bool GetValue(int32_t& Value) const override;
    void StoreValue(int32_t Value) override;
};

class TWordField : public TIntegerField {
public:
    explicit TWordField(TComponent* AOwner);
    int DataSize() const override { return 2; }

protected:
    bool GetValue(int32_t& Value) const override;
    void StoreValue(int32_t Value) override;
};

class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(TComponent* AOwner);
};

class TLargeintField : public TNumericField {
public:
    explicit TLargeintField(TComponent* AOwner);
    int DataSize() const override { return 8; }
    int64_t MinValue() const { return FMinValue; }
    void SetMinValue(int64_t Value) { FMinValue = Value; }
    int64_t MaxValue() const { return FMaxValue; }
    void SetMaxValue(int64_t Value) { FMaxValue = Value; }

protected:
    // The value in the native format; false for null.
    virtual bool GetValue(int64_t& Value) const;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& Value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t Value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t Value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double Value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    void GetText(std::string& Text, bool DisplayText) const override;

private:
    int64_t FMinValue = 0;
    int64_t FMaxValue = 0;
};

// Doubles. Precision: significant digits of the plain text (15). Currency: texts in the currency
// format. MinValue = MaxValue = 0 means no range.
class TFloatField : public TNumericField {
public:
    explicit TFloatField(TComponent* AOwner);
    int DataSize() const override { return 8; }
    double MinValue() const { return FMinValue; }
    void SetMinValue(double Value) { FMinValue = Value; }
    double MaxValue() const { return FMaxValue; }
    void SetMaxValue(double Value) { FMaxValue = Value; }
    int Precision() const { return FPrecision; }
    void SetPrecision(int Value) { FPrecision = Value < 2 ? 2 : (Value > 15 ? 15 : Value); }
    bool IsCurrency() const { return FCurrency; }
    void SetCurrency(bool Value) { FCurrency = Value; }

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
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    void GetText(std::string& Text, bool DisplayText) const override;

private:
    double FMinValue = 0;
    double FMaxValue = 0;
    int FPrecision = 15;
    bool FCurrency = false;
};

class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(TComponent* AOwner);
};

// Exact decimals: native TBcd, computed as Currency. Size = decimal places (0 .. 4 exact);
// Precision = digits (0: up to 18). MinValue = MaxValue = 0 means no range. A value beyond the
// currency's range (an 18-digit NUMERIC) is held whole: AsString, the text and Value (a string
// then) give its exact decimal text, AsFloat the nearest double, and a text or string Value sets
// it; AsCurrency and the integer reads raise EBcdOverflowException "BCD overflow" for it.
class TBCDField : public TNumericField {
public:
    explicit TBCDField(TComponent* AOwner);
    int DataSize() const override { return static_cast<int>(sizeof(TBcd)); }
    // 0 .. 32.
    void CheckTypeSize(int Value) const override;
    Currency MinValue() const { return FMinValue; }
    void SetMinValue(Currency Value) { FMinValue = Value; }
    Currency MaxValue() const { return FMaxValue; }
    void SetMaxValue(Currency Value) { FMaxValue = Value; }
    int Precision() const { return FPrecision; }
    void SetPrecision(int Value) { FPrecision = Value; }
    bool IsCurrency() const { return FCurrency; }
    void SetCurrency(bool Value) { FCurrency = Value; }

protected:
    bool GetValue(Currency& Value) const;
    // The stored value and, when it fits, the same as Currency; false for null.
    bool GetBcd(TBcd& Value, Currency& AsCurrency, bool& FitsCurrency) const;
    // Stores a value beyond the currency's range with the field's places.
    void StoreBcd(const TBcd& Value);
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
    Currency FMinValue;
    Currency FMaxValue;
    int FPrecision = 0;
    bool FCurrency = false;
};

// Native 16-bit Boolean. DisplayValues "True;False" by default: the true and false texts.
class TBooleanField : public TField {
public:
    explicit TBooleanField(TComponent* AOwner);
    int DataSize() const override { return 2; }
    const std::string& DisplayValues() const { return FDisplayValues; }
    // "<true text>;<false text>"; a text without ";" is the true text with an empty false text.
    void SetDisplayValues(const std::string& Value);

protected:
    bool GetValue(bool& Value) const;
    std::string GetAsString() const override;
    // Empty clears; a text that is a prefix of the false text, then of the true text (letter case
    // ignored, 1251 table) sets that value; anything else raises EDatabaseError
    // "'%s' is not a valid boolean value for field '%s'".
    void SetAsStringValue(const std::string& Value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool Value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t Value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;

private:
    std::string FDisplayValues = "True;False";
    std::string FTrueText = "True";
    std::string FFalseText = "False";
};

// Date-time values; DisplayFormat is a FormatDateTime picture.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TComponent* AOwner);
    int DataSize() const override { return 8; }

protected:
    TDateTimeField(TComponent* AOwner, TFieldType Type);
    // The value as a date-time; false for null.
    virtual bool GetValue(TDateTime& Value) const;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& Value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double Value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime Value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    void GetText(std::string& Text, bool DisplayText) const override;
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(TComponent* AOwner);
    int NativeDataSize() const override { return 4; }
};

class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(TComponent* AOwner);
    int NativeDataSize() const override { return 4; }
};

// Raw bytes; AsString answers them as an 8-bit string.
class TBinaryField : public TField {
public:
    explicit TBinaryField(TComponent* AOwner) : TField(AOwner) {}
    void CheckTypeSize(int Value) const override;

protected:
    // The value's bytes; false for null.
    virtual bool GetBytes(std::string& Bytes) const = 0;
    virtual void SetBytes(const std::string& Bytes) = 0;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& Value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
};

class TBytesField : public TBinaryField {
public:
    explicit TBytesField(TComponent* AOwner);
    int DataSize() const override { return Size(); }

protected:
    bool GetBytes(std::string& Bytes) const override;
    void SetBytes(const std::string& Bytes) override;
};

class TVarBytesField : public TBinaryField {
public:
    explicit TVarBytesField(TComponent* AOwner);
    int DataSize() const override { return Size() + 2; }

protected:
    bool GetBytes(std::string& Bytes) const override;
    void SetBytes(const std::string& Bytes) override;
};

// A value of any kind, arrays included. Its native format is a Variant object: GetData and SetData
// take a pointer to a Variant.
class TVariantField : public TField {
public:
    explicit TVariantField(TComponent* AOwner);
    int DataSize() const override { return static_cast<int>(sizeof(Variant)); }

protected:
    std::string GetAsString() const override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    void CopyNativeData(void* Dest, const void* Source) const override;
};

// Large values read and written through the dataset's CreateBlobStream.
class TBlobField : public TField {
public:
    explicit TBlobField(TComponent* AOwner);
    bool IsBlob() const override { return true; }
    void CheckTypeSize(int Value) const override;
    // One of ftBlob .. ftTypedBinary.
    TFieldType BlobType() const { return DataType(); }
    void SetBlobType(TFieldType Value);
    int64_t BlobSize() const;
    // Replaces the value by the stream's whole contents (from its start, wherever its position
    // stands) / writes the value at the stream's position.
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream) const;
    void Clear() override;
    // Set by the dataset when the value was written through a blob stream.
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }

protected:
    TBlobField(TComponent* AOwner, TFieldType Type);
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& Value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    void GetText(std::string& Text, bool DisplayText) const override;

private:
    bool FModified = false;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(TComponent* AOwner);

protected:
    void GetText(std::string& Text, bool DisplayText) const override;
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(TComponent* AOwner);
};

// The class the platform uses for a field type; null for types without one.
TFieldClass DefaultFieldClass(TFieldType Type);

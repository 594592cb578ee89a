// TField and TFields; the field classes are in Fields_Types.cpp.
#include "Fields.h"

#include <algorithm>
#include <cstring>

#include "CodePage.h"
#include "DataSet.h"

// Ties a field object to its dataset: the field keeps a back pointer while the dataset's list
// holds the field, and attaching, detaching and destruction change both sides together. Raw values
// pass through GetData and SetData to the dataset, except during validation, when reads come from
// a pending buffer. Typed access ends in virtual getters and setters that raise an access error
// here unless a field class overrides them; the currency pair goes through the float pair instead.
// The list searches linearly, and its order is the field index.
TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

TField::~TField() = default;

// Unlike SetDataSet, which refuses an open dataset, this closes it, since destruction has to go
// ahead. The field leaves the list before the pointer is cleared because the list is reached
// through that pointer.
void TField::BeforeDestruction()
{
    Destroying();
    if (FDataSet) {
        if (FDataSet->Active()) FDataSet->Close();
        FDataSet->Fields()->Remove(this);
        FDataSet->FieldListChanged();
        FDataSet = nullptr;
    }
    TComponent::BeforeDestruction();
}

void TField::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // Relies on the FreeNotification registration made in SetLookupDataSet; without this reset the
    // field would keep a dangling pointer to a freed lookup dataset.
    if (Operation == opRemove && AComponent == FLookupDataSet) FLookupDataSet = nullptr;
}

void TField::SetDataSet(TDataSet* Value)
{
    // Every check comes before the first change, so an exception leaves the field attached where
    // it was. Re-attaching to the same dataset returns early, even while that dataset is open.
    if (Value == FDataSet) return;
    if (FDataSet) FDataSet->CheckInactive();
    if (Value) {
        Value->CheckInactive();
        if (Value == FLookupDataSet) DatabaseError(DBText::CircularDataLink, Value);
        // A field without a name skips the duplicate test, so it can be attached first and named
        // later; SetFieldName then makes the same test.
        if (!FFieldName.empty() && Value->FindField(FFieldName))
            DatabaseErrorFmt(DBText::DuplicateFieldName, {FFieldName}, Value);
    }
    if (FDataSet) {
        FDataSet->Fields()->Remove(this);
        FDataSet->FieldListChanged();
    }
    FDataSet = Value;
    if (FDataSet) {
        FDataSet->Fields()->Add(this);
        FDataSet->FieldListChanged();
    }
}

void TField::SetFieldName(const std::string& Value)
{
    // A change of letter case alone, such as "id" to "ID", skips the lookup because names compare
    // ignoring case. A detached field takes any name; SetDataSet checks it on attaching.
    if (FDataSet && !AnsiSameText(Value, FFieldName)) {
        TField* other = FDataSet->FindField(Value);
        if (other && other != this) DatabaseErrorFmt(DBText::DuplicateFieldName, {Value}, FDataSet);
    }
    FFieldName = Value;
}

void TField::SetFieldKind(TFieldKind Value)
{
    if (FFieldKind == Value) return;
    if (FDataSet) FDataSet->CheckInactive();
    FFieldKind = Value;
}

void TField::SetSize(int Value)
{
    if (FDataSet) FDataSet->CheckInactive();
    // Virtual, so each field class applies its own limits. It raises before the assignment, which
    // keeps the old size on failure.
    CheckTypeSize(Value);
    FSize = Value;
}

void TField::CheckTypeSize(int Value) const
{
    if (Value != 0) DatabaseError(DBText::InvalidFieldSize);
}

int TField::Index() const
{
    return FDataSet ? FDataSet->Fields()->IndexOf(this) : -1;
}

void TField::SetIndex(int Value)
{
    if (!FDataSet) return;
    const int count = FDataSet->Fields()->Count();
    // Clamps rather than raises: with 5 fields, 9 becomes 4 and -3 becomes 0. An attached field is
    // in the list, so count is at least 1 and the bounds stay ordered.
    FDataSet->Fields()->Move(Index(), std::clamp(Value, 0, count - 1));
}

void TField::SetLookupDataSet(TDataSet* Value)
{
    if (Value == FLookupDataSet) return;
    // Looking a value up in its own dataset would move that dataset's cursor while it reads.
    if (Value && Value == FDataSet) DatabaseError(DBText::CircularDataLink, FDataSet);
    // The old registration is dropped before the pointer is replaced, so that the field is
    // registered with the dataset it currently refers to.
    if (FLookupDataSet) RemoveFreeNotification(FLookupDataSet);
    FLookupDataSet = Value;
    if (Value) Value->FreeNotification(this);
}

bool TField::CanModify() const
{
    // FDataSet is tested before it is dereferenced. Calculated and lookup fields answer false
    // whatever the other flags say, as their kind is neither fkData nor fkInternalCalc.
    return !FReadOnly && FDataSet && FDataSet->Active() && FDataSet->CanModify() &&
           (FFieldKind == fkData || FFieldKind == fkInternalCalc);
}

void TField::Bind(bool Binding, int FieldNo, int Offset)
{
    FFieldNo = Binding ? FieldNo : 0;
    FOffset = Binding ? Offset : 0;
}

// ---------------------------------------------------------------------------------------------
// Data

void TField::RaiseDataSetMissing() const
{
    DatabaseErrorFmt(DBText::DataSetMissing, {DisplayName()});
}

bool TField::GetData(void* Buffer, bool NativeFormat) const
{
    if (!FDataSet) RaiseDataSetMissing();
    // The pending value is held in native form. A null FValueBuffer stands for a null value and
    // gives false, while a null Buffer asks just whether there is a value, so the two tests must
    // keep this order.
    if (FValidating) {
        if (!FValueBuffer) return false;
        if (!Buffer) return true;
        if (NativeFormat)
            CopyNativeData(Buffer, FValueBuffer);
        else
            FDataSet->DataConvert(const_cast<TField*>(this), FValueBuffer, Buffer, false);
        return true;
    }
    return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer, NativeFormat);
}

void TField::CopyNativeData(void* Dest, const void* Source) const
{
    // Copies raw bytes, so a class whose native value is an object with its own copy semantics has
    // to override this, as TVariantField does.
    std::memcpy(Dest, Source, static_cast<size_t>(NativeDataSize()));
}

void TField::SetData(const void* Buffer, bool NativeFormat)
{
    if (!FDataSet) RaiseDataSetMissing();
    FDataSet->SetFieldData(this, Buffer, NativeFormat);
}

bool TField::IsNull() const
{
    // Works during validation too, where it reports on the pending value.
    return !GetData(nullptr);
}

void TField::Validate(const void* Buffer)
{
    if (!OnValidate) return;
    // Buffer is borrowed for the duration of the handler. Both members are reset on the normal and
    // the exception path; otherwise later reads would go on answering from a buffer that may be
    // gone. An exception from the handler passes on to the caller.
    FValidating = true;
    FValueBuffer = Buffer;
    try {
        OnValidate(this);
    } catch (...) {
        FValidating = false;
        FValueBuffer = nullptr;
        throw;
    }
    FValidating = false;
    FValueBuffer = nullptr;
}

void TField::Change()
{
    if (OnChange) OnChange(this);
}

Variant TField::OldValue() const
{
    if (!FDataSet) RaiseDataSetMissing();
    // The dataset does the state switching; the cast is needed because its interface takes a
    // non-const field.
    return FDataSet->GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}

Variant TField::NewValue() const
{
    if (!FDataSet) RaiseDataSetMissing();
    return FDataSet->GetStateFieldValue(dsNewValue, const_cast<TField*>(this));
}

void TField::SetNewValue(const Variant& Value)
{
    if (!FDataSet) RaiseDataSetMissing();
    FDataSet->SetStateFieldValue(dsNewValue, this, Value);
}

Variant TField::CurValue() const
{
    if (!FDataSet) RaiseDataSetMissing();
    return FDataSet->GetStateFieldValue(dsCurValue, const_cast<TField*>(this));
}

// ---------------------------------------------------------------------------------------------
// Typed access: the base offers none of the types.

void TField::AccessError(const char* TypeName) const
{
    DatabaseErrorFmt(DBText::FieldAccessError, {DisplayName(), TypeName});
}

void TField::RangeError(double Value, double Min, double Max) const
{
    // The argument order must match the placeholders of the message: value, field name, lower
    // limit, upper limit.
    throw ERangeError(Format(DBText::FieldRangeError, {Value, DisplayName(), Min, Max}));
}

// AccessError does not return, which is why these getters need no return statement.
std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsStringValue(const std::string&) { AccessError("String"); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerValue(int32_t) { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeIntValue(int64_t) { AccessError("LargeInt"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
// A class that overrides just the float pair gets currency access as well. In a class without
// float access the error therefore names "Float", not a currency type.
Currency TField::GetAsCurrency() const { return Currency::FromDouble(GetAsFloat()); }
void TField::SetAsCurrencyValue(Currency Value) { SetAsFloatValue(Value.ToDouble()); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(TDateTime) { AccessError("DateTime"); }
TBcd TField::GetAsBCD() const { AccessError("BCD"); }
void TField::SetAsBCDValue(const TBcd&) { AccessError("BCD"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }

void TField::SetValue(const Variant& Value)
{
    // Null and empty are filtered out here, so SetVarValue and its overrides can count on a real
    // value.
    if (Value.IsNull() || Value.IsEmpty())
        Clear();
    else
        SetVarValue(Value);
}

void TField::SetVarValue(const Variant& Value)
{
    switch (Value.Type() & varTypeMask) {
    case varString:
    case varOleStr:
        return SetAsString(Value.AsString());
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
        return SetAsInteger(Value.AsInteger());
    // Unsigned 32-bit values take the 64-bit path because they may exceed int32: 3000000000 is
    // above 2147483647.
    case varLongWord: case varInt64: case varUInt64:
        return SetAsLargeInt(Value.AsInt64());
    case varSingle: case varDouble:
        return SetAsFloat(Value.AsDouble());
    case varCurrency:
        return SetAsCurrency(Value.AsCurrency());
    case varDate:
        return SetAsDateTime(Value.AsDateTime());
    case varBoolean:
        return SetAsBoolean(Value.AsBoolean());
    default:
        AccessError("Variant");
    }
}

void TField::GetText(std::string& Text, bool /*DisplayText*/) const
{
    Text = GetAsString();
}

std::string TField::TextOf(bool Display) const
{
    std::string text;
    // The handler replaces the class's own formatting entirely. It starts with an empty text, so
    // one that assigns nothing yields an empty result.
    if (OnGetText)
        OnGetText(const_cast<TField*>(this), text, Display);
    else
        GetText(text, Display);
    return text;
}

void TField::Assign(TPersistent* Source)
{
    auto* source = dynamic_cast<TField*>(Source);
    if (!source) return TComponent::Assign(Source);
    // Copies by value through a Variant, so the two fields may be of different classes as long as
    // the target accepts that kind.
    SetValue(source->Value());
}

void TField::SetText(const std::string& Value)
{
    if (OnSetText)
        OnSetText(this, Value);
    else
        SetAsString(Value);
}

// ---------------------------------------------------------------------------------------------
// TFields

TField* TFields::Fields(int Index) const
{
    if (Index < 0 || Index >= Count()) DatabaseError(DBText::FieldIndexError, FDataSet);
    return FItems[static_cast<size_t>(Index)];
}

TField* TFields::FindField(const std::string& FieldName) const
{
    for (TField* field : FItems)
        if (AnsiSameText(field->FieldName(), FieldName)) return field;
    return nullptr;
}

TField* TFields::FieldByName(const std::string& FieldName) const
{
    TField* field = FindField(FieldName);
    if (!field) DatabaseErrorFmt(DBText::FieldNotFound, {FieldName}, FDataSet);
    return field;
}

TField* TFields::FieldByNumber(int FieldNo) const
{
    // Unbound fields carry number 0, so a search for 0 finds the first unbound field, if there is
    // one.
    for (TField* field : FItems)
        if (field->FieldNo() == FieldNo) return field;
    return nullptr;
}

int TFields::IndexOf(const TField* Field) const
{
    auto found = std::find(FItems.begin(), FItems.end(), Field);
    return found == FItems.end() ? -1 : static_cast<int>(found - FItems.begin());
}

void TFields::Clear()
{
    // Works from the back and rereads the list each time, because freeing a field removes it from
    // FItems and would invalidate an iterator.
    while (!FItems.empty()) {
        TField* field = FItems.back();
        field->Free();
        // A field always leaves the list as it is freed; make sure of it all the same.
        if (!FItems.empty() && FItems.back() == field) FItems.pop_back();
    }
}

void TFields::Add(TField* Field)
{
    FItems.push_back(Field);
}

void TFields::Remove(TField* Field)
{
    // Does nothing when the field is not listed; the order of the remaining fields is kept.
    FItems.erase(std::remove(FItems.begin(), FItems.end(), Field), FItems.end());
}

void TFields::Move(int CurIndex, int NewIndex)
{
    if (CurIndex < 0 || CurIndex >= Count() || NewIndex < 0 || NewIndex >= Count() || CurIndex == NewIndex) return;
    TField* field = FItems[static_cast<size_t>(CurIndex)];
    // NewIndex is the final position, counted after the removal: moving 0 to 2 in A B C D gives B
    // C D, then B C A D.
    FItems.erase(FItems.begin() + CurIndex);
    FItems.insert(FItems.begin() + NewIndex, field);
}

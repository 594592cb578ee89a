// TDataSet: opening and closing, states, fields, data events, provider support.
// Navigation, the buffer ring and editing are in DataSet_Navigation.cpp and DataSet_Edit.cpp.
#include "DataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CodePage.h"
#include "DataSource.h"
#include "EventLoop.h"

// Both lists get the dataset as their owner argument, but the dataset frees them itself in its
// destructor.
TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner), FFieldDefs(new TFieldDefs(this)), FFields(new TFields(this))
{
}

TDataSet::~TDataSet()
{
    delete FFields;
    delete FFieldDefs;
}

// Does the teardown that still needs the derived class: closing calls its InternalClose, which
// would be out of reach in ~TDataSet. A failing close is held back until the sources and fields
// are detached, then rethrown.
void TDataSet::BeforeDestruction()
{
    // This comes before the close so that CallEvent and FieldListChanged see csDestroying and stay
    // silent during it.
    Destroying();
    std::exception_ptr failure;
    try {
        SetActive(false);
    } catch (...) {
        failure = std::current_exception();
        // The close failed half-way: release the buffers it left (the derived part is still here).
        SetBufListSize(0);
        FState = dsInactive;
    }
    // The loop runs over a copy, as detaching a source can shorten FDataSources.
    const std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* source : sources) source->SetDataSet(nullptr);
    // Fields owned elsewhere forget this dataset; those it owns are freed with its components.
    while (FFields->Count() > 0) {
        TField* field = FFields->Fields(FFields->Count() - 1);
        FFields->Remove(field);
        field->FDataSet = nullptr;
    }
    TComponent::BeforeDestruction();
    if (failure) std::rethrow_exception(failure);
}

void TDataSet::Loaded()
{
    TComponent::Loaded();
    // SetActive stores the wanted state here while the component loads. The flag is cleared before
    // opening, so a failed open is not repeated by a later call.
    if (FStreamedActive) {
        FStreamedActive = false;
        SetActive(true);
    }
}

void TDataSet::CallEvent(const TDataSetNotifyEvent& Event)
{
    if (Event && !ComponentState().Contains(csDestroying)) Event(this);
}

void TDataSet::CheckActive() const
{
    if (!Active()) DatabaseError(DBText::DataSetClosed, this);
}

void TDataSet::CheckInactive() const
{
    if (Active()) DatabaseError(DBText::DataSetOpen, this);
}

void TDataSet::CheckBiDirectional() const
{
    if (IsUniDirectional()) DatabaseError(DBText::DataSetUnidirectional, this);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TDataSet::SetActive(bool Value)
{
    if (ComponentState().Contains(csLoading)) {
        FStreamedActive = Value;
        return;
    }
    // Setting the present state again fires no events and leaves the cursor alone.
    if (Value == Active()) return;
    if (Value) {
        // An exception from the before-open step leaves the dataset closed with nothing to undo,
        // since the cursor has not been touched yet.
        DoBeforeOpen();
        // dsOpening is not announced: data links become active only with the open cursor.
        FState = dsOpening;
        try {
            OpenCursor(false);
        } catch (...) {
            // The state goes back to inactive first, then whatever part of the cursor was opened
            // is released. The bare throw further down passes on the original error.
            FState = dsInactive;
            try {
                CloseCursor();
            } catch (...) {
                // The failure of the open is the one to report.
            }
            throw;
        }
        FState = dsInactive;
        // This is the first announcement of the open; its deUpdateState goes out when the cursor
        // and the buffers are already in place.
        SetState(dsBrowse);
        DoAfterOpen();
        if (!IsEmpty()) DoAfterScroll();
    } else {
        // Raising an exception in the before-close step keeps the dataset open. After it, the
        // sources hear of the inactive state while the buffers still exist, and the cursor is
        // closed last.
        DoBeforeClose();
        SetState(dsInactive);
        CloseCursor();
        DoAfterClose();
    }
}

// With InfoQuery just the field definitions are filled in; InternalOpen is not called and no
// buffers are set up.
void TDataSet::OpenCursor(bool InfoQuery)
{
    if (InfoQuery)
        InternalInitFieldDefs();
    else
        DoInternalOpen();
}

void TDataSet::DoInternalOpen()
{
    // Must be read before InternalOpen, which may add fields. It records that the dataset had none
    // of its own, so fields present afterwards come from this open.
    FDefaultFields = FieldCount() == 0;
    InternalOpen();
    // Has to be set before the next call, because UpdateBufferCount returns at once while it is
    // false.
    FInternalOpenComplete = true;
    UpdateBufferCount();
    FBOF = true;
}

// Undoes DoInternalOpen, and also runs after an open that failed part-way, so each step has to
// cope with a cursor that was never fully opened. The buffers go before InternalClose, while the
// derived class still has its cursor data.
void TDataSet::CloseCursor()
{
    SetBufListSize(0);
    ClearBuffers();
    FTempStates.clear();
    FCalcBuffer = nullptr;
    // From here UpdateBufferCount does nothing, so a data source attached or removed during the
    // close cannot allocate buffers again.
    FInternalOpenComplete = false;
    InternalClose();
    // The fields made at the open are gone now; fields added later are the caller's.
    FDefaultFields = false;
}

void TDataSet::InitFieldDefs()
{
    // An open cursor can be asked directly. Otherwise the cursor is opened for information and
    // closed again, and a failure of that close does not hide the error of the open.
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    try {
        OpenCursor(true);
    } catch (...) {
        try {
            CloseCursor();
        } catch (...) {
        }
        throw;
    }
    CloseCursor();
}

void TDataSet::InternalHandleException()
{
    // Call this from inside a catch block: outside one, current_exception yields an empty pointer.
    TEventLoop::Current().HandleException(std::current_exception());
}

// Copies the text unchanged in either direction and returns its length without the terminator:
// "abc" moves 4 bytes and returns 3. A null Dest just measures, a null Src gives 0, and memmove
// allows the two buffers to overlap.
int TDataSet::Translate(const char* Src, char* Dest, bool /*ToOem*/)
{
    if (!Src) return 0;
    const size_t length = std::strlen(Src);
    if (Dest && Dest != Src) std::memmove(Dest, Src, length + 1);
    return static_cast<int>(length);
}

// ---------------------------------------------------------------------------------------------
// States

void TDataSet::SetState(TDataSetState Value)
{
    if (FState == Value) return;
    FState = Value;
    // Each real change of state starts with a clean modified flag; it is reset before the event so
    // that listeners already see it cleared.
    FModified = false;
    DataEvent(deUpdateState, 0);
}

// Switches the state without an event, for reading or computing on another buffer. The entry
// pushed here keeps the old modified flag and makes DataEvent hold back notifications until it is
// popped. Pair each call with RestoreState, on the exception path too, passing the returned state.
TDataSetState TDataSet::SetTempState(TDataSetState Value, TRecordBuffer Buffer)
{
    const TDataSetState saved = FState;
    FTempStates.push_back({saved, Buffer, FModified});
    FState = Value;
    return saved;
}

// The state comes from the argument and the modified flag from the top entry, so nested switches
// must be undone in reverse order. The stack can be empty if the cursor was closed in between, and
// then just the state is set.
void TDataSet::RestoreState(TDataSetState Value)
{
    if (!FTempStates.empty()) {
        FModified = FTempStates.back().SavedModified;
        FTempStates.pop_back();
    }
    FState = Value;
}


// ---------------------------------------------------------------------------------------------
// Fields

void TDataSet::FieldListChanged()
{
    if (!ComponentState().Contains(csDestroying)) DataEvent(deFieldListChange, 0);
}

void TDataSet::GetFieldList(std::vector<TField*>& List, const std::string& FieldNames) const
{
    // Appends in the order of the names and keeps what List already holds.
    for (const std::string& name : SplitFieldNames(FieldNames)) List.push_back(FieldByName(name));
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& FieldNames) const
{
    std::vector<TField*> list;
    GetFieldList(list, FieldNames);
    return list;
}

void TDataSet::GetFieldNames(std::vector<std::string>& List) const
{
    for (TField* field : *FFields) List.push_back(field->FieldName());
}

// The shape of the result depends on the number of names: none gives null, one gives the plain
// value, several give an array in the order of the names. Lookup accepts this same shape as its
// key values.
Variant TDataSet::FieldValues(const std::string& FieldNames) const
{
    const std::vector<TField*> fields = GetFieldList(FieldNames);
    if (fields.empty()) return Null();
    if (fields.size() == 1) return fields[0]->Value();
    std::vector<Variant> values;
    for (TField* field : fields) values.push_back(field->Value());
    return VarArrayOf(values);
}

void TDataSet::SetFieldValues(const std::string& FieldNames, const Variant& Value)
{
    const std::vector<TField*> fields = GetFieldList(FieldNames);
    // A single field takes the value whole, even when it is an array.
    if (fields.size() == 1) return fields[0]->SetValue(Value);
    if (!Value.IsArray()) {
        for (TField* field : fields) field->SetValue(Value);
        return;
    }
    const int32_t low = VarArrayLowBound(Value, 1), high = VarArrayHighBound(Value, 1);
    for (size_t i = 0; i < fields.size(); ++i) {
        const int32_t index = low + static_cast<int32_t>(i);
        // Elements are paired with fields by position, from the array's own lower bound. Three
        // fields given an array with bounds 0..1 leave index 2 for the last field, which is set to
        // null; surplus elements are ignored.
        fields[i]->SetValue(index <= high ? VarArrayGet(Value, {index}) : Null());
    }
}

void TDataSet::CreateFields()
{
    for (int i = 0; i < FFieldDefs->Count(); ++i) {
        TFieldDef* def = FFieldDefs->Items(i);
        // A definition whose name already has a field is skipped, so fields set up beforehand are
        // kept and no duplicates arise.
        if (def->Attributes().Contains(faHiddenCol) || !def->FieldClass() || FindField(def->Name())) continue;
        def->CreateField(this);
    }
}

void TDataSet::DestroyFields()
{
    FFields->Clear();
}

void TDataSet::CheckFieldCompatibility(TField* Field, TFieldDef* FieldDef)
{
    const TFieldType fieldType = Field->DataType(), defType = FieldDef->DataType();
    // The two narrow text types may stand in for each other; any other pair has to match exactly.
    const auto isText = [](TFieldType t) { return t == ftString || t == ftFixedChar; };
    if (fieldType == defType || (isText(fieldType) && isText(defType))) return;
    DatabaseErrorFmt(DBText::FieldTypeMismatch,
                     {Field->DisplayName(), FieldTypeName(fieldType), FieldTypeName(defType)}, this);
}

// Ties each field to its place in the record. Fields with a definition get its field number and,
// for blobs, a running blob index; the others get negative numbers and an offset into the
// calculated area, whose total size is built up in FCalcFieldsSize. With Binding false the fields
// are released and the totals stay zero.
void TDataSet::BindFields(bool Binding)
{
    FCalcFieldsSize = 0;
    FBlobFieldCount = 0;
    FInternalCalcFields = false;
    int calculatedCount = 0;
    for (TField* field : *FFields) {
        if (!Binding) {
            field->Bind(false, 0, 0);
            continue;
        }
        const TFieldKind kind = field->FieldKind();
        // Just stored kinds look for a definition. An internally calculated field without one is
        // placed in the calculated area below, while a data field without one is an error.
        TFieldDef* def = (kind == fkData || kind == fkInternalCalc) ? FFieldDefs->FindDef(field->FieldName()) : nullptr;
        if (kind == fkInternalCalc) FInternalCalcFields = true;
        if (kind == fkData && !def) DatabaseErrorFmt(DBText::FieldNotFound, {field->DisplayName()}, this);
        if (kind == fkLookup &&
            (!field->LookupDataSet() || field->KeyFields().empty() || field->LookupKeyFields().empty() ||
             field->LookupResultField().empty()))
            DatabaseErrorFmt(DBText::LookupInfoError, {field->DisplayName()}, this);
        if (def) {
            CheckFieldCompatibility(field, def);
            field->Bind(true, def->FieldNo(), field->IsBlob() ? FBlobFieldCount++ : 0);
        } else {
            const int offset = kind == fkAggregate ? 0 : FCalcFieldsSize;
            // Each field takes one byte more than its data. Sizes 4 and 8 get offsets 0 and 5, a
            // total of 14, and the numbers -1 and -2. Aggregates use up a number but no space.
            if (kind != fkAggregate) FCalcFieldsSize += field->DataSize() + 1;
            field->Bind(true, -(++calculatedCount), offset);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Field data

bool TDataSet::GetFieldData(TField* /*Field*/, void* /*Buffer*/)
{
    // The base class stores no records, so it reports no value and leaves the buffer alone.
    return false;
}

namespace {

// The native image of a value for a conversion: on the stack when it is small, as most are.
class TNativeBuffer {
public:
    explicit TNativeBuffer(const TField* Field)
    {
        // Room for the larger of the two formats, and at least 8 bytes because some conversions
        // write a full double or TDateTime.
        const size_t size = static_cast<size_t>(std::max({Field->DataSize(), Field->NativeDataSize(), 8}));
        // A 42-byte value stays in the local array, a 100-byte one goes to the vector. Either way
        // the bytes in use start as zero.
        if (size > sizeof FLocal) {
            FLarge.assign(size, 0);
            FData = FLarge.data();
        } else {
            std::memset(FLocal, 0, size);
        }
    }
    // Copying is ruled out because FData may point into the object's own FLocal, and a copy would
    // point into the original.
    TNativeBuffer(const TNativeBuffer&) = delete;
    TNativeBuffer& operator=(const TNativeBuffer&) = delete;
    uint8_t* Data() { return FData; }

private:
    alignas(8) uint8_t FLocal[64];
    std::vector<uint8_t> FLarge;
    uint8_t* FData = FLocal;
};

}  // namespace

// Reads the field natively and converts it to the field's own format. A false result means there
// was no value, and Buffer is then left unwritten.
bool TDataSet::GetConvertedFieldData(TField* Field, void* Buffer)
{
    // Dates and times, the values most read converted, are at most 8 bytes natively (a day or time
    // number, or milliseconds): no sizing, no buffer that needs freeing.
    const TFieldType type = Field->DataType();
    if (type == ftDate || type == ftTime || type == ftDateTime) {
        alignas(8) uint8_t native[8] = {};
        if (!GetFieldData(Field, native)) return false;
        DataConvert(Field, native, Buffer, false);
        return true;
    }
    return GetSizedConvertedFieldData(Field, Buffer);
}

// The general path for types whose native size has to be asked for; TNativeBuffer releases its
// memory even if the conversion throws.
bool TDataSet::GetSizedConvertedFieldData(TField* Field, void* Buffer)
{
    TNativeBuffer native(Field);
    if (!GetFieldData(Field, native.Data())) return false;
    DataConvert(Field, native.Data(), Buffer, false);
    return true;
}

void TDataSet::SetFieldData(TField* /*Field*/, const void* /*Buffer*/) {}

void TDataSet::SetFieldData(TField* Field, const void* Buffer, bool NativeFormat)
{
    // A null Buffer has nothing to convert, so it is handed on as null just like data that is
    // already native.
    if (NativeFormat || !Buffer) return SetFieldData(Field, Buffer);
    TNativeBuffer native(Field);
    DataConvert(Field, Buffer, native.Data(), true);
    SetFieldData(Field, native.Data());
}

// The native form counts milliseconds in a double. It is rounded to a whole count before being
// split into day and time: 86400500 becomes day 1 and 500 milliseconds.
TDateTime TDataSet::RoundedNativeDateTime(double Native) { return TimeStampToDateTime(MSecsToTimeStamp(std::llround(Native))); }

// ToNative tells the direction: true goes from the field's format to the stored one, false the
// other way. Values are moved with memcpy because the untyped pointers promise no alignment.
void TDataSet::DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative)
{
    // A date-time read, the most frequent conversion, apart from the others.
    if (!ToNative && Field->DataType() == ftDateTime) {
        double native = 0;
        std::memcpy(&native, Source, sizeof native);
        const TDateTime value = NativeDateTime(native);
        std::memcpy(Dest, &value, sizeof value);
        return;
    }
    ConvertValue(Field, Source, Dest, ToNative);
}

// Converts the types whose two formats differ. Dates and times are stored as 32-bit day or
// millisecond numbers, date-times as a double of milliseconds, BCD values appear as Currency and
// wide texts as std::u16string; anything else is copied byte for byte.
void TDataSet::ConvertValue(TField* Field, const void* Source, void* Dest, bool ToNative)
{
    switch (Field->DataType()) {
    case ftDate:
    case ftTime: {
        if (ToNative) {
            TDateTime value = 0;
            std::memcpy(&value, Source, sizeof value);
            const TTimeStamp stamp = DateTimeToTimeStamp(value);
            // One half of the stamp is kept: a date field drops the time of day, a time field
            // drops the day.
            const int32_t native = Field->DataType() == ftDate ? stamp.Date : stamp.Time;
            std::memcpy(Dest, &native, sizeof native);
        } else {
            int32_t native = 0;
            std::memcpy(&native, Source, sizeof native);
            TTimeStamp stamp;
            // A time is given the day that TDateTime counts as zero, so the result is a pure
            // fraction: 43200000 milliseconds become 0.5.
            stamp.Date = Field->DataType() == ftDate ? native : DateDelta;
            stamp.Time = Field->DataType() == ftDate ? 0 : native;
            const TDateTime value = TimeStampToDateTime(stamp);
            std::memcpy(Dest, &value, sizeof value);
        }
        return;
    }
    case ftDateTime: {
        if (ToNative) {
            TDateTime value = 0;
            std::memcpy(&value, Source, sizeof value);
            const double native = static_cast<double>(TimeStampToMSecs(DateTimeToTimeStamp(value)));
            std::memcpy(Dest, &native, sizeof native);
        } else {
            // The qualified name bypasses overrides, so an override of DataConvert that hands its
            // work to the base is not entered again from here. The base handles this direction
            // itself and does not come back to ConvertValue.
            TDataSet::DataConvert(Field, Source, Dest, false);
        }
        return;
    }
    case ftBCD: {
        if (ToNative) {
            Currency value;
            std::memcpy(&value, Source, sizeof value);
            TBcd bcd;
            // The field's Size serves as the number of decimals, held within 0 to 31 to stay below
            // the precision of 32.
            if (!CurrToBCD(value, bcd, 32, std::clamp(Field->Size(), 0, 31))) throw EBcdOverflowException("BCD overflow");
            std::memcpy(Dest, &bcd, sizeof bcd);
        } else {
            TBcd bcd;
            std::memcpy(&bcd, Source, sizeof bcd);
            Currency value;
            if (!BCDToCurr(bcd, value)) throw EBcdOverflowException("BCD overflow");
            std::memcpy(Dest, &value, sizeof value);
        }
        return;
    }
    case ftWideString: {
        // Counted in 16-bit units and at least 1, so that capacity - 1 below cannot wrap around.
        const size_t capacity = static_cast<size_t>(std::max(Field->NativeDataSize(), 2)) / 2;
        if (ToNative) {
            const auto& value = *static_cast<const std::u16string*>(Source);
            std::memset(Dest, 0, capacity * 2);
            // The last unit stays zero as terminator, and longer text is cut. A native size of 12
            // bytes gives a capacity of 6 and room for 5 units.
            std::memcpy(Dest, value.data(), std::min(value.size(), capacity - 1) * 2);
        } else {
            std::u16string value;
            // Reading ends at the first zero or at the capacity, so text without a terminator does
            // not run past the buffer.
            for (size_t i = 0; i < capacity; ++i) {
                char16_t c;
                std::memcpy(&c, static_cast<const char*>(Source) + i * 2, 2);
                if (c == 0) break;
                value.push_back(c);
            }
            *static_cast<std::u16string*>(Dest) = value;
        }
        return;
    }
    default:
        std::memmove(Dest, Source, static_cast<size_t>(Field->DataSize()));
    }
}

// Reads the field as it looks in another state, such as dsOldValue, by switching to that state for
// the one read. No notification reaches the data sources, and the previous state returns even if
// reading throws.
Variant TDataSet::GetStateFieldValue(TDataSetState State, TField* Field)
{
    if (FState == State) return Field->Value();
    const TDataSetState saved = SetTempState(State);
    try {
        Variant value = Field->Value();
        RestoreState(saved);
        return value;
    } catch (...) {
        RestoreState(saved);
        throw;
    }
}

// Writes the field in another state. During the switch FieldChanged still runs and may set
// FModified, but the data sources hear nothing and RestoreState brings the old flag back.
void TDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value)
{
    if (FState == State) return Field->SetValue(Value);
    const TDataSetState saved = SetTempState(State);
    try {
        Field->SetValue(Value);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
}

TStream* TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode /*Mode*/)
{
    // The base class has no blob storage; DatabaseErrorFmt does not return, so no stream has to be
    // given back.
    DatabaseErrorFmt(DBText::FieldAccessError, {Field ? Field->DisplayName() : std::string(), "Blob"});
}

// ---------------------------------------------------------------------------------------------
// Calculated and lookup fields

void TDataSet::GetCalcFields(TRecordBuffer Buffer)
{
    // Without calculated space and internally calculated fields there is nothing to compute, which
    // spares the state switch for each record.
    if (FCalcFieldsSize == 0 && !FInternalCalcFields) return;
    const TDataSetState saved = SetTempState(dsCalcFields, Buffer);
    // Must be set before the two calls below, since values in dsCalcFields are computed on this
    // buffer.
    FCalcBuffer = Buffer;
    try {
        // Clearing first keeps a field that the handler does not assign from showing what the
        // buffer held before.
        ClearCalcFields(Buffer);
        CalculateFields(Buffer);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
}

// Lookup fields are filled before the handler runs, so the handler can use their values.
void TDataSet::CalculateFields(TRecordBuffer /*Buffer*/)
{
    for (TField* field : *FFields)
        if (field->FieldKind() == fkLookup) CalcLookupValue(field);
    DoOnCalcFields();
}

void TDataSet::CalcLookupValue(TField* Field)
{
    TDataSet* lookup = Field->LookupDataSet();
    // A missing or closed lookup dataset empties the field instead of raising an error.
    if (!lookup || !lookup->Active()) return Field->Clear();
    // Several key fields arrive as an array in the order of KeyFields, matching LookupKeyFields by
    // position. A key that is not found gives null.
    Field->SetValue(lookup->Lookup(Field->LookupKeyFields(), FieldValues(Field->KeyFields()), Field->LookupResultField()));
}

// ---------------------------------------------------------------------------------------------
// Data events and data sources

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info)
{
    // Every scroll passes here: the rarer work is done apart, keeping this short.
    if (Event == deFieldChange) FieldChanged(reinterpret_cast<TField*>(Info));
    // Inside a temporary state nothing is passed on; a field change has still been handled by the
    // call above.
    if (!FTempStates.empty()) return;
    if (FDisableCount == 0) {
        // Most datasets have no source.
        if (!FDataSources.empty()) NotifyDataSources(Event, Info);
    } else if ((Event == deUpdateState && FState == dsInactive) || Event == deLayoutChange) {
        // While controls are disabled, single events are dropped in favour of the one pending
        // event. A close or a layout change raises it to deLayoutChange, because a refresh of the
        // records alone would not be enough afterwards.
        FPendingEvent = deLayoutChange;
    }
}

void TDataSet::FieldChanged(TField* Field)
{
    // Calculated and lookup fields do not count as edits of the record.
    if (Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc) FModified = true;
    // Values typed as a search key are not record data, so they trigger neither a recalculation
    // nor the field's change step.
    if (FState != dsSetKey) {
        // Recalculation is left out inside a temporary state, which also keeps assignments made
        // during a calculation from starting another one. It runs before Change, so that step
        // already finds the new calculated values.
        if (FCalcFieldsSize > 0 && FAutoCalcFields && Field->FieldKind() == fkData && FTempStates.empty())
            GetCalcFields(ActiveBuffer());
        Field->Change();
    }
}

void TDataSet::NotifyDataSources(TDataEvent Event, intptr_t Info)
{
    // A source may be attached or removed while another handles the event. The copy keeps the loop
    // valid, the search skips sources that have gone meanwhile, and newly added ones are not told
    // of this event.
    const std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* source : sources)
        if (std::find(FDataSources.begin(), FDataSources.end(), source) != FDataSources.end())
            source->DataEvent(Event, Info);
}

// Calls nest. The outermost one notes the state to compare with later and presets a plain refresh
// as the pending event.
void TDataSet::DisableControls()
{
    if (FDisableCount == 0) {
        FDisabledState = FState;
        FPendingEvent = deDataSetChange;
    }
    ++FDisableCount;
}

// Just the call that brings the count to zero sends anything, and surplus calls are ignored. A
// dataset closed and reopened in the meantime is in dsBrowse at both ends, so no deUpdateState
// goes out, but the close left deLayoutChange pending and that is sent.
void TDataSet::EnableControls()
{
    if (FDisableCount == 0) return;
    if (--FDisableCount > 0) return;
    if (FDisabledState != FState) DataEvent(deUpdateState, 0);
    if (FDisabledState != dsInactive && FState != dsInactive) DataEvent(FPendingEvent, 0);
}

void TDataSet::AddDataSource(TDataSource* DataSource)
{
    FDataSources.push_back(DataSource);
    // The links of the new source may show more rows than the present buffers hold.
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* DataSource)
{
    FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), DataSource), FDataSources.end());
    UpdateBufferCount();
}

// Follows the chain from a source to its dataset and on to that dataset's master source, answering
// whether this dataset occurs in it. A null source is linked to nothing.
bool TDataSet::IsLinkedTo(TDataSource* DataSource) const
{
    TDataSet* dataSet = DataSource ? DataSource->DataSet() : nullptr;
    // The limit ends the walk if the chain loops without passing through this dataset.
    for (int steps = 0; dataSet && steps < 1000; ++steps) {
        if (dataSet == this) return true;
        TDataSource* master = dataSet->DataSource();
        dataSet = master ? master->DataSet() : nullptr;
    }
    return false;
}

// Sets as many record buffers as the most demanding data link wants, and at least one: links
// asking for 5 and 12 give 12. A unidirectional dataset keeps a single buffer. Before the open is
// complete nothing happens, as DoInternalOpen calls this itself.
void TDataSet::UpdateBufferCount()
{
    if (!FInternalOpenComplete) return;
    int count = 1;
    if (!IsUniDirectional())
        for (TDataSource* source : FDataSources)
            for (int i = 0; i < source->DataLinkCount(); ++i) count = std::max(count, source->DataLinks(i)->BufferCount());
    SetBufferCount(count);
}

// ---------------------------------------------------------------------------------------------
// Locating

namespace {

std::vector<Variant> KeyValueList(const Variant& KeyValues, size_t FieldCount)
{
    std::vector<Variant> values;
    if (FieldCount == 1 && !KeyValues.IsArray()) {
        values.push_back(KeyValues);
    } else if (KeyValues.IsArray()) {
        const int32_t low = VarArrayLowBound(KeyValues, 1), high = VarArrayHighBound(KeyValues, 1);
        for (int32_t i = low; i <= high; ++i) values.push_back(VarArrayGet(KeyValues, {i}));
    } else {
        values.push_back(KeyValues);
    }
    // Checked before any record is read. Two key fields with an array of 7 and 2 are fine, while a
    // plain 7 counts as one value and raises the error.
    if (values.size() != FieldCount)
        DatabaseErrorFmt("%d key values given for %d key fields", {static_cast<int>(values.size()), static_cast<int>(FieldCount)});
    return values;
}

bool ValueMatches(const Variant& Value, const Variant& Key, TLocateOptions Options)
{
    const bool caseInsensitive = Options.Contains(loCaseInsensitive);
    // Prefix matching needs a text key and a value that is present; in other cases the comparison
    // below decides, so null still matches just null.
    if (Options.Contains(loPartialKey) && VarIsStr(Key) && !Value.IsNull() && !Value.IsEmpty()) {
        std::string value = Value.AsString(), key = Key.AsString();
        if (caseInsensitive) {
            value = AnsiUpperCase(value);
            key = AnsiUpperCase(key);
        }
        // Compares as many characters as the key has: key "Smi" matches "Smith", a value shorter
        // than the key fails, and an empty key matches any value that gets here.
        return value.compare(0, key.size(), key) == 0;
    }
    return DBVarEquals(Value, Key, caseInsensitive);
}

}  // namespace

// Reads the records from the first on into the spare buffer and asks Matches about each in
// dsFilter on that buffer, so that neither the buffers nor the controls move; stops at the first
// match and answers its bookmark (empty when none). The cursor is left for UpdateCursorPos.
TBookmark TDataSet::FindRecord(const std::function<bool()>& Matches)
{
    TBookmark found;
    CursorPosChanged();
    try {
        InternalFirst();
        TRecordBuffer buffer = TempBuffer();
        // A match fills found and so ends the loop without reading a further record.
        while (found.empty() && GetRecord(buffer, gmNext, true) == grOK) {
            // Passing the buffer along lets Matches read its fields from the scanned record
            // instead of the current one.
            const TDataSetState saved = SetTempState(dsFilter, buffer);
            bool match = false;
            try {
                match = Matches();
            } catch (...) {
                RestoreState(saved);
                throw;
            }
            RestoreState(saved);
            if (match) {
                // At least one byte is kept even for a bookmark size of 0, because an empty result
                // means that nothing matched.
                found.resize(static_cast<size_t>(std::max(FBookmarkSize, 1)));
                GetBookmarkData(buffer, found.data());
            }
        }
    } catch (...) {
        CursorPosChanged();
        throw;
    }
    CursorPosChanged();
    return found;
}

// Moves to the first record whose key fields all match and returns true. Without a match, or with
// no key fields, it returns false and does not go to another record.
bool TDataSet::Locate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options)
{
    // Pending changes are settled before the scan, which reads records through the cursor.
    CheckBrowseMode();
    const std::vector<TField*> fields = GetFieldList(KeyFields);
    if (fields.empty()) return false;
    const std::vector<Variant> keys = KeyValueList(KeyValues, fields.size());
    const TBookmark found = FindRecord([&]() {
        for (size_t i = 0; i < fields.size(); ++i)
            if (!ValueMatches(fields[i]->Value(), keys[i], Options)) return false;
        return true;
    });
    if (found.empty()) return false;
    GotoBookmark(found);
    return true;
}

// Finds a record as Locate does but stays on the current one and returns the requested values, in
// the shape FieldValues gives them. Null stands for no match, no key fields or no result fields.
Variant TDataSet::Lookup(const std::string& KeyFields, const Variant& KeyValues, const std::string& ResultFields)
{
    CheckBrowseMode();
    if (Trim(ResultFields).empty()) return Null();
    const std::vector<TField*> fields = GetFieldList(KeyFields);
    if (fields.empty()) return Null();
    const std::vector<Variant> keys = KeyValueList(KeyValues, fields.size());
    Variant result = Null();
    FindRecord([&]() {
        for (size_t i = 0; i < fields.size(); ++i)
            if (!ValueMatches(fields[i]->Value(), keys[i], {})) return false;
        // Read inside the callback, while the fields still refer to the matching record; once
        // FindRecord returns they show the current record again.
        result = FieldValues(ResultFields);
        return true;
    });
    return result;
}

// ---------------------------------------------------------------------------------------------
// Provider support

void TDataSet::PSExecute()
{
    DatabaseError("Executing SQL statements is not supported", this);
}

int TDataSet::PSExecuteStatement(const std::string& /*ASQL*/, TParams* /*AParams*/, TDataSet** ResultSet)
{
    // The output is set before the error is raised, so a caller that catches it does not find a
    // stale pointer.
    if (ResultSet) *ResultSet = nullptr;
    DatabaseError("Executing SQL statements is not supported", this);
}

// Joins the names of the fields flagged pfInKey in field order, such as "ID;Line", a form
// GetFieldList can split again. With no such field the result is empty.
std::string TDataSet::PSGetKeyFields()
{
    std::string names;
    for (TField* field : *FFields) {
        if (!field->ProviderFlags().Contains(pfInKey)) continue;
        if (!names.empty()) names += ';';
        names += field->FieldName();
    }
    return names;
}

EUpdateError TDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev)
{
    std::string message = "Unknown error";
    try {
        // Rethrowing is how the type behind an exception_ptr is found. A null pointer or a type
        // unknown to the handlers below keeps the default text.
        if (E) std::rethrow_exception(E);
    } catch (const Exception& error) {
        message = error.Message();
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
    }
    // The error code of the previous failure is carried along, or 0 without one, and E itself is
    // attached so that the cause stays available.
    return EUpdateError(message, std::string(), 0, Prev ? Prev->ErrorCode() : 0, E);
}

void TDataSet::PSReset()
{
    // A closed dataset is left as it is, since moving to the first record needs an open cursor.
    if (Active()) First();
}

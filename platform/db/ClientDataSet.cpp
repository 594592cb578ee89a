// TClientDataSet: rows in memory, change log, indexes and ranges.
#include "ClientDataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CodePage.h"

// One row held in memory. Values are in the native format of their column (Provider.h); Original
// holds the values before the first logged edit of the row.
struct TClientDataSet::TRow {
    // Key of the row in FRowsById and the content of a bookmark. It stays the same when the row
    // moves to another place in the order, so cursors and bookmarks are kept by it and not by
    // position.
    int64_t Id = 0;
    TPacketRow Values;
    // Empty for unmodified and inserted rows, which is how RecordFor knows that Values must serve
    // as the old values too.
    TPacketRow Original;
    TUpdateStatus Status = usUnmodified;
    // Place in the change log, 0 while the row has nothing to send. It is given at the first
    // change and kept through later ones, so it fixes the order in which rows are sent.
    int64_t LogSeq = 0;
    // Message of the last refused apply. It is cleared when the row is applied or edited back to
    // its original values.
    std::string Error;
    int64_t Ordinal = 0;  // increases along FRows
    // True while Keys match Values under the current FIndexFields. Precedes and the range searches
    // read Keys without testing this flag, so with an index active each row in FOrder must have
    // valid keys.
    bool KeysValid = false;
    std::vector<Variant> Keys;
};

// A record buffer: the row it shows (0 for a new record), its bookmark flag, its values (or, for
// the scratch record, the values it reads through Source) and the calculated values.
struct TClientDataSet::TRecord {
    int64_t RowId = 0;
    TBookmarkFlag Flag = bfCurrent;
    TPacketRow Values;
    TPacketRow Calc;
    // When set, stored columns are read from here instead of Values. The record does not own the
    // row it points at.
    const TPacketRow* Source = nullptr;
};

namespace {

constexpr const char* MissingProvider = "Missing data provider or data packet";
constexpr const char* IndexNotFound = "Index '%s' not found";
constexpr const char* NoIndexActive = "No index currently active";

bool IsTextType(TFieldType Type)
{
    return Type == ftString || Type == ftFixedChar || Type == ftGuid;
}

// Text values end at their first zero byte; what follows it carries no meaning and is cleared,
// so that equal texts have equal bytes.
void NormalizeValue(TPacketValue& Value, TFieldType Type)
{
    // Leftover bytes are dropped so that two nulls cannot differ when rows are compared.
    if (Value.IsNull) {
        Value.Bytes.clear();
        return;
    }
    if (!IsTextType(Type)) return;
    const size_t end = Value.Bytes.find('\0');
    // The length is kept and just the tail is overwritten: the four bytes 'a', 0, 'x', 'y' become
    // 'a', 0, 0, 0. DataDiffers can then compare values directly.
    if (end != std::string::npos) std::fill(Value.Bytes.begin() + static_cast<std::ptrdiff_t>(end), Value.Bytes.end(), '\0');
}

// The time of day of a date-time value, for comparing a bound with a time column.
Variant TimeOfDay(const Variant& Value)
{
    // Null and empty values have no time of day and go to the comparison as they are; converting
    // null with AsDateTime would raise.
    if (Value.IsNull() || Value.IsEmpty()) return Value;
    const double dateTime = Value.AsDateTime();
    // The fraction is taken toward zero and its sign dropped, so 1.75 gives 0.75 and -1.25 gives
    // 0.25.
    return Variant::FromDate(std::fabs(dateTime - std::trunc(dateTime)));
}

// A blob value of the client's record: read mode gives the value; a write stores the new value
// into the record being edited when the stream is freed.
class TClientBlobStream : public TMemoryStream {
public:
    // With bmWrite the stream starts empty whatever the field holds. In the other modes the value
    // is copied in and the position set back to 0, since writing leaves it at the end.
    TClientBlobStream(TClientDataSet* DataSet, TField* Field, TBlobStreamMode Mode, const std::string* Value)
        : FDataSet(DataSet), FField(Field), FMode(Mode)
    {
        if (Mode != bmWrite && Value && !Value->empty()) {
            WriteBuffer(Value->data(), static_cast<int64_t>(Value->size()));
            SetPosition(0);
        }
    }

protected:
    // Storing happens here because the stream's contents can still be read at this point. Any mode
    // but bmRead stores, even if nothing was written, which gives an empty value that is not null.
    // The stream must be freed while the data set is still in dsEdit or dsInsert, as SetBlobData
    // raises in other states.
    void BeforeDestruction() override
    {
        if (FMode != bmRead) {
            std::string body(static_cast<size_t>(Size()), '\0');
            SetPosition(0);
            if (!body.empty()) ReadBuffer(body.data(), static_cast<int64_t>(body.size()));
            FDataSet->SetBlobData(FField, body);
        }
        TMemoryStream::BeforeDestruction();
    }

private:
    TClientDataSet* FDataSet;
    TField* FField;
    TBlobStreamMode FMode;
};

}  // namespace

// FScratch is one record shared by ValueOf and RecordFor for reading rows that are not in a record
// buffer. It lives as long as the data set.
TClientDataSet::TClientDataSet(TComponent* AOwner)
    : TDataSet(AOwner), FParams(new TParams()), FScratch(new TRecord())
{
}

TClientDataSet::~TClientDataSet()
{
    delete FParams;
    delete FScratch;
}

// ---------------------------------------------------------------------------------------------
// Wiring

void TClientDataSet::SetProviderName(const std::string& Value)
{
    CheckInactive();
    FProviderName = Value;
}

// The provider is looked up by name among the owner's components on each call and no pointer is
// kept. A missing owner, an empty name, an unknown name and a component of another type all end in
// the same error.
TDataSetProvider* TClientDataSet::Provider() const
{
    TComponent* found = Owner() && !FProviderName.empty() ? Owner()->FindComponent(FProviderName) : nullptr;
    auto* provider = dynamic_cast<TDataSetProvider*>(found);
    if (!provider) DatabaseError(MissingProvider, this);
    return provider;
}

void TClientDataSet::SetCommandText(const std::string& Value)
{
    // Changing the text discards the parameters and their values. They are fetched again just when
    // a provider name is already set, so the name has to be set before the text for the parameters
    // to be filled here.
    FCommandText = Value;
    FParams->Clear();
    if (Value.empty() || FProviderName.empty()) return;
    Provider()->FetchParams(Value, *FParams);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TClientDataSet::DefineFields(const std::vector<TPacketFieldDef>& Defs, bool KeepOwnDefs)
{
    // Rebuilds the definitions with the source's columns first, in packet order, and the client's
    // own columns after them. That order lets FieldNo - 1 index a row's values and, for source
    // columns, FColumnFlags as well.
    struct TOwnColumn {
        std::string Name;
        TFieldType DataType;
        int Size;
    };
    // The client's own columns are gathered before FieldDefs is cleared, because they are partly
    // read from it. A name already in the source or already gathered is skipped, so no column is
    // defined twice.
    std::vector<TOwnColumn> own;
    const auto inSource = [&](const std::string& Name) {
        return std::any_of(Defs.begin(), Defs.end(), [&](const TPacketFieldDef& Def) { return AnsiSameText(Def.Name, Name); });
    };
    const auto known = [&](const std::string& Name) {
        return inSource(Name) ||
               std::any_of(own.begin(), own.end(), [&](const TOwnColumn& Column) { return AnsiSameText(Column.Name, Name); });
    };
    if (KeepOwnDefs)
        for (int i = 0; i < FieldDefs()->Count(); ++i) {
            TFieldDef* def = FieldDefs()->Items(i);
            if (!known(def->Name())) own.push_back({def->Name(), def->DataType(), def->Size()});
        }
    // Internally calculated fields need a place in the rows even if no definition exists for them
    // yet.
    for (TField* field : *Fields())
        if (field->FieldKind() == fkInternalCalc && !known(field->FieldName()))
            own.push_back({field->FieldName(), field->DataType(), field->Size()});

    FieldDefs()->Clear();
    FColumnFlags.clear();
    for (const TPacketFieldDef& source : Defs) {
        TFieldDef* def = FieldDefs()->Add(source.Name, source.DataType, source.Size, source.Required);
        def->SetPrecision(source.Precision);
        FColumnFlags.push_back(source.ProviderFlags);
    }
    for (const TOwnColumn& column : own) {
        TFieldDef* def = FieldDefs()->Add(column.Name, column.DataType, column.Size, false);
        def->SetInternalCalcField(true);
    }
    // Columns beyond this count live in the rows but take no part in change detection or in the
    // delta. With 5 source columns and 2 own ones, field numbers 6 and 7 are never sent.
    FDataColumns = Defs.size();
}

void TClientDataSet::InternalInitFieldDefs()
{
    // While open the definitions are those of the rows held.
    if (FOpen) return;
    // Just the field definitions of this packet are used; no row is stored.
    const TDataPacket packet = Provider()->GetRecords(FCommandText, FParams, true);
    DefineFields(packet.FieldDefs, false);
}

void TClientDataSet::InternalOpen()
{
    // The steps build on each other: the definitions come from the packet, the fields from the
    // definitions, and RebuildView reads index keys through the bound fields. The view is
    // therefore built last.
    TDataPacket packet = Provider()->GetRecords(FCommandText, FParams, false);
    DefineFields(packet.FieldDefs, !DefaultFields());
    if (DefaultFields()) CreateFields();
    BindFields(true);
    const size_t columns = static_cast<size_t>(FieldDefs()->Count());
    for (TPacketRow& values : packet.Rows) {
        auto row = std::make_unique<TRow>();
        row->Id = FNextRowId++;
        row->Ordinal = static_cast<int64_t>(FRows.size());
        row->Values = std::move(values);
        // Packet rows hold the source's columns; this adds places for the client's own ones.
        row->Values.resize(columns);
        // Text is normalized on loading just as SetFieldData does on writing. Otherwise retyping
        // the same text could count as a change because of bytes after its end.
        for (size_t i = 0; i < columns; ++i) NormalizeValue(row->Values[i], FieldDefs()->Items(static_cast<int>(i))->DataType());
        FRowsById[row->Id] = row.get();
        FRows.push_back(std::move(row));
    }
    SetBookmarkSize(static_cast<int>(sizeof(int64_t)));
    FOpen = true;
    // An index name chosen while the data set was closed takes effect here.
    RebuildView();
    // Before the first row, so that the first gmNext lands on position 0.
    FCurrent = -1;
}

void TClientDataSet::InternalClose()
{
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    ClearRows();
    // Index definitions, the chosen index and the range do not survive closing and must be set
    // again for the next opening.
    FIndexDefs.clear();
    FIndexName.clear();
    // These are plain pointers to fields, and default fields have just been destroyed.
    FIndexFields.clear();
    FRanged = false;
    FRangeStart.clear();
    FRangeEnd.clear();
    FOpen = false;
}

void TClientDataSet::ClearRows()
{
    // FOrder and FRowsById point at rows owned by FRows, so they are emptied before the rows are
    // freed.
    FOrder.clear();
    FLow = FHigh = 0;
    FRowsById.clear();
    FRows.clear();
    FCurrent = -1;
}

// ---------------------------------------------------------------------------------------------
// Record buffers

TRecordBuffer TClientDataSet::AllocRecordBuffer()
{
    return reinterpret_cast<TRecordBuffer>(new TRecord());
}

void TClientDataSet::FreeRecordBuffer(TRecordBuffer& Buffer)
{
    delete reinterpret_cast<TRecord*>(Buffer);
    Buffer = nullptr;
}

void TClientDataSet::GetBookmarkData(TRecordBuffer Buffer, void* Data) const
{
    // A bookmark is the bare row id. It is copied bytewise because Data need not be aligned for a
    // 64-bit integer.
    std::memcpy(Data, &reinterpret_cast<TRecord*>(Buffer)->RowId, sizeof(int64_t));
}

void TClientDataSet::SetBookmarkData(TRecordBuffer Buffer, const void* Data)
{
    std::memcpy(&reinterpret_cast<TRecord*>(Buffer)->RowId, Data, sizeof(int64_t));
}

TBookmarkFlag TClientDataSet::GetBookmarkFlag(TRecordBuffer Buffer) const
{
    return reinterpret_cast<TRecord*>(Buffer)->Flag;
}

void TClientDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value)
{
    reinterpret_cast<TRecord*>(Buffer)->Flag = Value;
}

void TClientDataSet::InternalInitRecord(TRecordBuffer Buffer)
{
    auto* record = reinterpret_cast<TRecord*>(Buffer);
    // With id 0 InternalPost appends the record; a row id set later through SetBookmarkData makes
    // it insert before that row instead.
    record->RowId = 0;
    record->Source = nullptr;
    record->Values.assign(static_cast<size_t>(FieldDefs()->Count()), TPacketValue());
}

void TClientDataSet::ClearCalcFields(TRecordBuffer Buffer)
{
    // Calculated fields have negative numbers, and field -1 uses Calc[0], field -2 Calc[1].
    // Resetting the whole list keeps results of the row shown before from staying in the buffer.
    size_t calculated = 0;
    for (TField* field : *Fields())
        if (field->FieldNo() < 0) ++calculated;
    reinterpret_cast<TRecord*>(Buffer)->Calc.assign(calculated, TPacketValue());
}

TGetResult TClientDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool /*DoCheck*/)
{
    // FCurrent may rest one step outside the rows on either side, at -1 or at the row count, but
    // no further. With 3 rows, gmNext from 2 gives grEOF and leaves 3, and a following gmPrior
    // returns to row 2.
    if (GetMode == gmNext) ++FCurrent;
    if (GetMode == gmPrior) --FCurrent;
    const int count = ViewCount();
    if (FCurrent < 0) {
        FCurrent = -1;
        return grBOF;
    }
    if (FCurrent >= count) {
        FCurrent = count;
        return grEOF;
    }
    // FCurrent counts from the start of the range, not of FOrder: with FLow 4 and FCurrent 2 the
    // row is FOrder[6].
    const TRow* row = FOrder[FLow + static_cast<size_t>(FCurrent)];
    auto* record = reinterpret_cast<TRecord*>(Buffer);
    record->RowId = row->Id;
    record->Flag = bfCurrent;
    record->Source = nullptr;
    // The buffer gets a copy, so an edit does not touch the stored row until InternalPost.
    record->Values = row->Values;
    GetCalcFields(Buffer);
    return grOK;
}

void TClientDataSet::InternalSetToRecord(TRecordBuffer Buffer)
{
    InternalGotoBookmark(&reinterpret_cast<TRecord*>(Buffer)->RowId);
}

void TClientDataSet::InternalGotoBookmark(const void* Bookmark)
{
    int64_t id = 0;
    std::memcpy(&id, Bookmark, sizeof(id));
    const auto found = FRowsById.find(id);
    // An unknown id, or a row outside the range, leaves the cursor where it was.
    if (found == FRowsById.end()) return;
    const int position = ViewPosition(found->second);
    if (position >= 0) FCurrent = position;
}

bool TClientDataSet::BookmarkValid(const TBookmark& Value) const
{
    // The size is tested before the id is read out of the bookmark. A bookmark of a row that is
    // deleted or outside the range is invalid, though it becomes valid again if the range is
    // lifted and the row is still there.
    if (!Active() || Value.size() != sizeof(int64_t)) return false;
    int64_t id = 0;
    std::memcpy(&id, Value.data(), sizeof(id));
    const auto found = FRowsById.find(id);
    return found != FRowsById.end() && ViewPosition(found->second) >= 0;
}

int TClientDataSet::GetRecordCount() const
{
    return ViewCount();
}

int TClientDataSet::GetRecNo() const
{
    if (!Active() || IsEmpty()) return 0;
    const auto found = FRowsById.find(reinterpret_cast<TRecord*>(ActiveBuffer())->RowId);
    // Record numbers start at 1. ViewPosition answers -1 for a hidden row, which becomes 0 here,
    // the same as for no row.
    return found != FRowsById.end() ? ViewPosition(found->second) + 1 : 0;
}

TUpdateStatus TClientDataSet::UpdateStatus() const
{
    // Tested first because a record being inserted has no row of its own yet, and its id may name
    // the row it will be placed before.
    if (State() == dsInsert) return usInserted;
    if (!Active() || IsEmpty()) return usUnmodified;
    const auto found = FRowsById.find(reinterpret_cast<TRecord*>(ActiveBuffer())->RowId);
    return found != FRowsById.end() ? found->second->Status : usUnmodified;
}

Variant TClientDataSet::GetStateFieldValue(TDataSetState State, TField* Field)
{
    // While the log is applied, Unassigned means that there is no such value, as distinct from a
    // column that is null. An inserted row has no old values, a deleted one no new values, and a
    // modified row gives a new value just for columns that changed. A column set from 5 to null
    // thus answers Null, an untouched one Unassigned.
    if (FApplyRow && Field->FieldNo() > 0 && static_cast<size_t>(Field->FieldNo()) <= FDataColumns) {
        const size_t index = static_cast<size_t>(Field->FieldNo() - 1);
        if (State == dsOldValue && FApplyRow->Status == usInserted) return Unassigned();
        if (State == dsNewValue && FApplyRow->Status == usDeleted) return Unassigned();
        if (State == dsNewValue && FApplyRow->Status == usModified && index < FApplyRow->Original.size() &&
            index < FApplyRow->Values.size() && FApplyRow->Original[index] == FApplyRow->Values[index])
            return Unassigned();
    }
    return TDataSet::GetStateFieldValue(State, Field);
}

// ---------------------------------------------------------------------------------------------
// Field data

// The record a read uses: while the log is applied the row being applied (its original values in
// dsOldValue); in dsOldValue the stored row; else the active buffer. None without a current row.
TClientDataSet::TRecord* TClientDataSet::RecordFor() const
{
    TRecordBuffer buffer = ActiveBuffer();
    auto* record = reinterpret_cast<TRecord*>(buffer);
    // ValueOf has made the scratch record active and set its Source. This test comes before the
    // others so that FApplyRow or the state cannot redirect that read to another row.
    if (record == FScratch) return record;
    const auto sourceOf = [&](const TRow* Row) {
        FScratch->Source = State() == dsOldValue && !Row->Original.empty() ? &Row->Original : &Row->Values;
        return FScratch;
    };
    // Set by ApplyUpdates for the time a row is being applied; field reads then see that row and
    // not the one under the cursor.
    if (FApplyRow) return sourceOf(FApplyRow);
    if (!record) return nullptr;
    // In these two states the active buffer is one supplied for the calculation or filter, so it
    // is readable even when the data set counts as empty.
    const bool ownBuffer = State() == dsCalcFields || State() == dsFilter;
    if (IsEmpty() && !ownBuffer) return nullptr;
    if (State() == dsOldValue) {
        // The old values come from the stored row, not the buffer. During a first edit Original is
        // still empty, but Values has not been overwritten yet and so still holds what was there
        // before the edit.
        const auto found = FRowsById.find(record->RowId);
        return found == FRowsById.end() ? nullptr : sourceOf(found->second);
    }
    return record;
}

// False means null, which also covers a missing record and a column beyond the stored values. A
// null Buffer asks just whether there is a value. For blobs nothing is copied; their contents are
// read through CreateBlobStream.
bool TClientDataSet::GetFieldData(TField* Field, void* Buffer)
{
    const TRecord* record = RecordFor();
    if (!record) return false;
    const TPacketValue* value = nullptr;
    if (Field->FieldNo() > 0) {
        const TPacketRow& values = record->Source ? *record->Source : record->Values;
        const size_t index = static_cast<size_t>(Field->FieldNo() - 1);
        if (index < values.size()) value = &values[index];
    } else if (Field->FieldNo() < 0) {
        const size_t index = static_cast<size_t>(-Field->FieldNo() - 1);
        if (index < record->Calc.size()) value = &record->Calc[index];
    }
    if (!value || value->IsNull) return false;
    if (!Buffer || Field->IsBlob()) return true;
    if (Field->DataType() == ftVariant)
        *static_cast<Variant*>(Buffer) = VariantFromPacketBytes(value->Bytes);
    else
        std::memcpy(Buffer, value->Bytes.data(), std::min(value->Bytes.size(), static_cast<size_t>(Field->NativeDataSize())));
    return true;
}

// Positive field numbers write to the stored columns, negative ones to the calculated values, and
// each group is accepted in its own states. A null Buffer sets the field to null.
void TClientDataSet::SetFieldData(TField* Field, const void* Buffer)
{
    auto* record = reinterpret_cast<TRecord*>(ActiveBuffer());
    if (!record) DatabaseError(DBText::NotEditing, this);
    TPacketValue* value = nullptr;
    if (Field->FieldNo() > 0) {
        if (State() != dsEdit && State() != dsInsert && State() != dsNewValue) DatabaseError(DBText::NotEditing, this);
        if (Field->ReadOnly()) DatabaseErrorFmt(DBText::FieldReadOnly, {Field->DisplayName()}, this);
        // Validation runs before the record is touched, so a value it refuses leaves the old one
        // in place.
        Field->Validate(Buffer);
        const size_t index = static_cast<size_t>(Field->FieldNo() - 1);
        if (index >= record->Values.size()) record->Values.resize(index + 1);
        value = &record->Values[index];
    } else {
        if (State() != dsCalcFields && State() != dsInternalCalc) DatabaseError(DBText::NotEditing, this);
        const size_t index = static_cast<size_t>(-Field->FieldNo() - 1);
        if (index >= record->Calc.size()) record->Calc.resize(index + 1);
        value = &record->Calc[index];
    }
    value->IsNull = Buffer == nullptr;
    if (!Buffer)
        value->Bytes.clear();
    else if (Field->DataType() == ftVariant)
        value->Bytes = VariantToPacketBytes(*static_cast<const Variant*>(Buffer));
    else
        value->Bytes = std::string(static_cast<const char*>(Buffer), static_cast<size_t>(Field->NativeDataSize()));
    // Done on each write, because InternalPost compares these bytes with the stored ones to decide
    // whether the row changed.
    NormalizeValue(*value, Field->DataType());
    if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

void TClientDataSet::SetBlobData(TField* Field, const std::string& Bytes)
{
    // The value is stored as not null even when Bytes is empty.
    auto* record = reinterpret_cast<TRecord*>(ActiveBuffer());
    if (!record || (State() != dsEdit && State() != dsInsert)) DatabaseError(DBText::NotEditing, this);
    const size_t index = static_cast<size_t>(Field->FieldNo() - 1);
    if (index >= record->Values.size()) record->Values.resize(index + 1);
    record->Values[index] = TPacketValue{false, Bytes};
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

TStream* TClientDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode)
{
    // Calculated fields have no stored column to stream and are refused along with a null field.
    if (!Field || Field->FieldNo() <= 0)
        DatabaseErrorFmt(DBText::FieldAccessError, {Field ? Field->DisplayName() : std::string(), "Blob"});
    if (Mode != bmRead && State() != dsEdit && State() != dsInsert) DatabaseError(DBText::NotEditing, this);
    const std::string* value = nullptr;
    if (const TRecord* record = RecordFor()) {
        const TPacketRow& values = record->Source ? *record->Source : record->Values;
        const size_t index = static_cast<size_t>(Field->FieldNo() - 1);
        // A null blob gives an empty stream, not an error.
        if (index < values.size() && !values[index].IsNull) value = &values[index].Bytes;
    }
    // The caller owns the stream, and freeing it is what stores a written value.
    return new TClientBlobStream(this, Field, Mode, value);
}

// The value of Field in Values, read through the field on the scratch record.
Variant TClientDataSet::ValueOf(const TPacketRow& Values, TField* Field)
{
    // The field's own conversion is reused by making the scratch record active for a moment:
    // RecordFor returns it and GetFieldData reads through Source. There is one scratch record, so
    // such reads must not be nested.
    FScratch->Source = &Values;
    FScratch->Calc.clear();
    const TDataSetState saved = SetTempState(dsFilter, reinterpret_cast<TRecordBuffer>(FScratch));
    try {
        // Calculated fields are not available from a stored row and answer Null.
        Variant value = Field->FieldNo() > 0 ? Field->Value() : Variant(Null());
        RestoreState(saved);
        FScratch->Source = nullptr;
        return value;
    } catch (...) {
        // Without restoring here, a failed conversion would leave the data set in dsFilter,
        // reading from the scratch record.
        RestoreState(saved);
        FScratch->Source = nullptr;
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Posting and the change log

bool TClientDataSet::DataDiffers(const TPacketRow& A, const TPacketRow& B) const
{
    // Just the source's columns are compared, so a change in an internally calculated column alone
    // does not mark a row as modified. A value missing at the end of one list counts as a default
    // one.
    for (size_t i = 0; i < FDataColumns; ++i) {
        const TPacketValue none;
        const TPacketValue& a = i < A.size() ? A[i] : none;
        const TPacketValue& b = i < B.size() ? B[i] : none;
        if (!(a == b)) return true;
    }
    return false;
}

void TClientDataSet::LogRow(TRow* Row)
{
    // A row that is already logged keeps its number: edited first, third and fifth, it is still
    // sent at the place of its first change.
    if (Row->LogSeq == 0) Row->LogSeq = FNextLogSeq++;
}

void TClientDataSet::InternalPost()
{
    TDataSet::InternalPost();
    auto* record = reinterpret_cast<TRecord*>(ActiveBuffer());
    if (State() == dsEdit) {
        const auto found = FRowsById.find(record->RowId);
        if (found == FRowsById.end()) DatabaseError(DBText::RecordNotFound, this);
        TRow* row = found->second;
        // OrderPosition searches by key, so the place must be taken before the values and keys
        // change.
        const size_t place = OrderPosition(row);  // found by the keys it had
        // Original is filled at the first real change and not at later edits, so it keeps what the
        // source is known to hold. An inserted row stays usInserted however often it is edited.
        if (row->Status == usUnmodified && DataDiffers(row->Values, record->Values)) {
            row->Original = row->Values;
            row->Status = usModified;
            LogRow(row);
        }
        row->Values = record->Values;
        if (row->Status == usModified && !DataDiffers(row->Original, row->Values)) {
            // Edited back to what the source holds: nothing to send.
            row->Status = usUnmodified;
            row->Original.clear();
            row->LogSeq = 0;
            row->Error.clear();
        }
        // The order changes only when the row's index keys do.
        if (FIndexFields.empty()) return;
        // The old keys are moved out for comparison, and clearing the flag makes KeysOf compute
        // new ones from the posted values. If they compare equal the row's place is still right,
        // since its Ordinal has not changed.
        const std::vector<Variant> oldKeys = std::move(row->Keys);
        row->KeysValid = false;
        if (CompareKeys(oldKeys, KeysOf(row)) == 0) return;
        if (place < FOrder.size()) {
            // The row has to leave FOrder before it is placed again: with its new keys it would
            // stand out of order there, and the binary search in PlaceInOrder needs a sorted list.
            FOrder.erase(FOrder.begin() + static_cast<std::ptrdiff_t>(place));
            PlaceInOrder(row);
            FindRangeEnds();
        } else {
            RebuildView();
        }
        // The new keys may have moved the row out of the range, in which case the cursor goes to a
        // row near its former position.
        KeepCursorOn(row);
        return;
    }
    auto row = std::make_unique<TRow>();
    row->Id = FNextRowId++;
    row->Values = record->Values;
    row->Values.resize(static_cast<size_t>(FieldDefs()->Count()));
    row->Status = usInserted;
    LogRow(row.get());
    TRow* inserted = row.get();
    auto at = FRows.end();
    // The new row goes before the row whose id the buffer carries. With no id, at the end of the
    // data, or when that row is gone, it is appended.
    if (record->Flag != bfEOF && record->RowId != 0)
        at = std::find_if(FRows.begin(), FRows.end(), [&](const std::unique_ptr<TRow>& r) { return r->Id == record->RowId; });
    // Must be decided before the insertion, which invalidates the iterator.
    const bool appended = at == FRows.end();
    FRows.insert(at, std::move(row));
    if (!appended)
        NumberRows();
    else if (FRows.size() > 1)
        inserted->Ordinal = FRows[FRows.size() - 2]->Ordinal + 1;
    FRowsById[inserted->Id] = inserted;
    record->RowId = inserted->Id;
    record->Flag = bfCurrent;
    // Comes after the numbering, because the Ordinal decides between equal keys.
    PlaceInOrder(inserted);
    FindRangeEnds();
    KeepCursorOn(inserted);
}

void TClientDataSet::InternalDelete()
{
    auto* record = reinterpret_cast<TRecord*>(ActiveBuffer());
    const auto found = FRowsById.find(record->RowId);
    if (found == FRowsById.end()) DatabaseError(DBText::RecordNotFound, this);
    TRow* row = found->second;
    // Both places are read first, as the row cannot be found any more once it has left FOrder or
    // is marked deleted.
    const int position = ViewPosition(row);
    const size_t place = OrderPosition(row);
    if (place < FOrder.size()) FOrder.erase(FOrder.begin() + static_cast<std::ptrdiff_t>(place));
    // The source has never seen an inserted row, so it vanishes without a log entry. It has
    // already left FOrder, so no pointer to it remains there when it is freed.
    if (row->Status == usInserted) {
        FRowsById.erase(found);
        FRows.erase(std::find_if(FRows.begin(), FRows.end(), [&](const std::unique_ptr<TRow>& r) { return r.get() == row; }));
    } else {
        // The row stays in FRows for the log. A row modified earlier keeps its Original, so the
        // deletion is sent with the values the source holds and not the edited ones.
        if (row->Status == usUnmodified) row->Original = row->Values;
        row->Status = usDeleted;
        LogRow(row);
    }
    FindRangeEnds();
    // The following row moves up into the deleted row's position. Deleting the last of 3 rows
    // gives min(2, 1) = 1, and deleting the sole row gives -1.
    FCurrent = std::min(position, ViewCount() - 1);
}

// ---------------------------------------------------------------------------------------------
// Indexes and ranges

std::vector<TField*> TClientDataSet::IndexFields() const
{
    if (FIndexName.empty()) return {};
    for (const TIndexDef& def : FIndexDefs)
        if (AnsiSameText(def.Name, FIndexName)) return GetFieldList(def.Fields);
    return {};
}

const std::string& TClientDataSet::IndexFieldNames() const
{
    // Static because the method returns a reference.
    static const std::string none;
    for (const TIndexDef& def : FIndexDefs)
        if (AnsiSameText(def.Name, FIndexName)) return def.Fields;
    return none;
}

// Keys are computed on first need and kept, as reading them through the fields is far dearer than
// comparing them. Whoever changes a row's values or the index fields must clear KeysValid.
const std::vector<Variant>& TClientDataSet::KeysOf(TRow* Row)
{
    if (!Row->KeysValid) {
        Row->Keys.clear();
        for (TField* field : FIndexFields) Row->Keys.push_back(ValueOf(Row->Values, field));
        Row->KeysValid = true;
    }
    return Row->Keys;
}

// Compares field by field over the leading index fields both lists have.
int TClientDataSet::CompareKeys(const std::vector<Variant>& Keys, const std::vector<Variant>& Bounds) const
{
    // The shortest list sets the length, which makes partial bounds work: on a two-field index the
    // bound {5} compares equal to both (5, 1) and (5, 9).
    const size_t count = std::min({Keys.size(), Bounds.size(), FIndexFields.size()});
    for (size_t i = 0; i < count; ++i) {
        const bool time = FIndexFields[i]->DataType() == ftTime;
        // Time columns are compared by time of day alone, so a bound that carries a date, such as
        // 1.75, matches a key of 0.75.
        const int order = time ? DBVarCompare(TimeOfDay(Keys[i]), TimeOfDay(Bounds[i])) : DBVarCompare(Keys[i], Bounds[i]);
        if (order != 0) return order;
    }
    return 0;
}

// The index order: keys, then the order of the rows held, so equal keys keep their former order.
bool TClientDataSet::Precedes(const TRow* A, const TRow* B) const
{
    // Ordinals differ between rows, so two distinct rows never tie. That is what lets
    // OrderPosition find the exact row among equal keys.
    const int order = CompareKeys(A->Keys, B->Keys);
    return order != 0 ? order < 0 : A->Ordinal < B->Ordinal;
}

// Row's place in FOrder, FOrder.size() when it is not there.
size_t TClientDataSet::OrderPosition(const TRow* Row) const
{
    // Deleted rows are not in FOrder, and a row without valid keys cannot be searched for.
    if (Row->Status == usDeleted || (!FIndexFields.empty() && !Row->KeysValid)) return FOrder.size();
    const auto found = std::lower_bound(FOrder.begin(), FOrder.end(), Row,
                                        [&](const TRow* Held, const TRow* Sought) { return Precedes(Held, Sought); });
    // The search gives the first row that does not precede Row, which need not be Row itself.
    return found != FOrder.end() && *found == Row ? static_cast<size_t>(found - FOrder.begin()) : FOrder.size();
}

// Row's place among the rows shown, -1 when it is not shown.
int TClientDataSet::ViewPosition(const TRow* Row) const
{
    const size_t place = OrderPosition(Row);
    // A row that is not in FOrder has the place FOrder.size(), which is never below FHigh, so it
    // answers -1 as well.
    return place >= FLow && place < FHigh ? static_cast<int>(place - FLow) : -1;
}

void TClientDataSet::PlaceInOrder(TRow* Row)
{
    // Precedes compares the stored keys and does not compute them.
    if (!FIndexFields.empty()) KeysOf(Row);
    const auto at = std::lower_bound(FOrder.begin(), FOrder.end(), Row,
                                     [&](const TRow* Held, const TRow* Placed) { return Precedes(Held, Placed); });
    FOrder.insert(at, Row);
}

void TClientDataSet::NumberRows()
{
    for (size_t i = 0; i < FRows.size(); ++i) FRows[i]->Ordinal = static_cast<int64_t>(i);
}

// Sorts every row anew: on open, on a change of index and after emptying.
void TClientDataSet::RebuildView()
{
    // After a change of index the caller must have cleared KeysValid on the rows, or KeysOf would
    // return keys of the former index.
    FIndexFields = IndexFields();
    FOrder.clear();
    FOrder.reserve(FRows.size());
    for (const auto& row : FRows) {
        if (row->Status == usDeleted) continue;
        if (!FIndexFields.empty()) KeysOf(row.get());
        FOrder.push_back(row.get());
    }
    if (!FIndexFields.empty())
        std::stable_sort(FOrder.begin(), FOrder.end(), [&](const TRow* A, const TRow* B) { return CompareKeys(A->Keys, B->Keys) < 0; });
    FindRangeEnds();
}

// The rows shown: with a range, from the first row not below its start to the last not above its
// end; the order is by keys, so both ends are found by halving.
void TClientDataSet::FindRangeEnds()
{
    // Must run after each change to FOrder or the range, since both ends are positions in FOrder.
    // It does not move the cursor; callers do that.
    FLow = 0;
    FHigh = FOrder.size();
    if (!FRanged || FIndexFields.empty()) return;
    // With keys 1, 3, 3, 5, 8 and a range from 3 to 5, FLow becomes 1 and FHigh 4, one past the
    // last row shown.
    FLow = static_cast<size_t>(std::partition_point(FOrder.begin(), FOrder.end(), [&](const TRow* Row) {
                                   return CompareKeys(Row->Keys, FRangeStart) < 0;
                               }) - FOrder.begin());
    FHigh = static_cast<size_t>(std::partition_point(FOrder.begin(), FOrder.end(), [&](const TRow* Row) {
                                    return CompareKeys(Row->Keys, FRangeEnd) <= 0;
                                }) - FOrder.begin());
    // A start above the end gives an empty view instead of a negative count: for the same keys and
    // a range from 5 to 2, FLow is 3 and FHigh 1, raised to 3.
    FHigh = std::max(FHigh, FLow);
}

// Sets the cursor on Row, or on the nearest row when Row is not shown.
void TClientDataSet::KeepCursorOn(const TRow* Row)
{
    const int position = Row ? ViewPosition(Row) : -1;
    // FCurrent is brought into the range of the rows shown; with none shown it becomes -1.
    FCurrent = position >= 0 ? position : std::min(std::max(FCurrent, 0), ViewCount() - 1);
}

void TClientDataSet::AddIndex(const std::string& Name, const std::string& Fields)
{
    if (Active()) GetFieldList(Fields);  // every field must exist
    for (TIndexDef& def : FIndexDefs)
        if (AnsiSameText(def.Name, Name)) {
            def.Fields = Fields;
            return;
        }
    FIndexDefs.push_back({Name, Fields});
}

void TClientDataSet::SetIndexName(const std::string& Value)
{
    // An empty name is allowed and means no index, which shows the rows in the order they are
    // held.
    if (!Value.empty() &&
        std::none_of(FIndexDefs.begin(), FIndexDefs.end(), [&](const TIndexDef& Def) { return AnsiSameText(Def.Name, Value); }))
        DatabaseErrorFmt(IndexNotFound, {Value}, this);
    if (!Active()) {
        FIndexName = Value;
        return;
    }
    // A pending edit must be finished before the order changes beneath it.
    CheckBrowseMode();
    // The row itself is remembered, as its position will differ under the new index.
    TRow* current = nullptr;
    if (!IsEmpty()) {
        const auto found = FRowsById.find(reinterpret_cast<TRecord*>(ActiveBuffer())->RowId);
        if (found != FRowsById.end()) current = found->second;
    }
    FIndexName = Value;
    // The bounds were meant for the former index's fields. Dropping the range also brings rows it
    // had hidden back into view.
    FRanged = false;
    for (const auto& row : FRows) row->KeysValid = false;
    RebuildView();
    const int position = current ? ViewPosition(current) : -1;
    if (position >= 0) {
        CursorPosChanged();
        FCurrent = position;
        Resync({});
    } else {
        First();
    }
}

void TClientDataSet::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues)
{
    CheckActive();
    CheckBrowseMode();
    // Bounds are compared with index keys, so a range without an index has no meaning.
    if (FIndexFields.empty()) DatabaseError(NoIndexActive, this);
    FRanged = true;
    FRangeStart = StartValues;
    FRangeEnd = EndValues;
    FindRangeEnds();
    First();
}

void TClientDataSet::CancelRange()
{
    CheckActive();
    CheckBrowseMode();
    FRanged = false;
    FindRangeEnds();
    First();
}

bool TClientDataSet::FindKey(const std::vector<Variant>& KeyValues)
{
    CheckActive();
    CheckBrowseMode();
    if (FIndexFields.empty()) DatabaseError(NoIndexActive, this);
    const auto first = FOrder.begin() + static_cast<std::ptrdiff_t>(FLow);
    const auto last = FOrder.begin() + static_cast<std::ptrdiff_t>(FHigh);
    // Searches just the rows shown, so a key outside the range is not found. The halving stops at
    // the first of several matching rows, and KeyValues may name fewer fields than the index has.
    const auto found = std::partition_point(first, last, [&](const TRow* Row) { return CompareKeys(Row->Keys, KeyValues) < 0; });
    // A failed search leaves before any scroll event or cursor change.
    if (found == last || CompareKeys((*found)->Keys, KeyValues) != 0) return false;
    DoBeforeScroll();
    CursorPosChanged();
    FCurrent = static_cast<int>(found - first);
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Emptying and applying

void TClientDataSet::EmptyDataSet()
{
    CheckActive();
    // The edit in progress is dropped, not posted, since its row is about to go.
    Cancel();
    // The change log lives in the rows and goes with them: unsent changes are lost, and the
    // removed rows are not sent as deletions.
    ClearRows();
    RebuildView();
    First();
}

int TClientDataSet::ChangeCount() const
{
    // Counts rows, not edits: a row posted three times counts once, and one edited back to its
    // original values not at all.
    return static_cast<int>(
        std::count_if(FRows.begin(), FRows.end(), [](const std::unique_ptr<TRow>& Row) { return Row->Status != usUnmodified; }));
}

std::vector<std::string> TClientDataSet::UpdateErrors() const
{
    std::vector<const TRow*> refused;
    for (const auto& row : FRows)
        if (row->Status != usUnmodified && !row->Error.empty()) refused.push_back(row.get());
    // Messages come in the order the changes were sent, not the order of the rows.
    std::sort(refused.begin(), refused.end(), [](const TRow* A, const TRow* B) { return A->LogSeq < B->LogSeq; });
    std::vector<std::string> messages;
    for (const TRow* row : refused) messages.push_back(row->Error);
    return messages;
}

// Logged and the result run in parallel, entry i of one belonging to entry i of the other.
// ApplyUpdates relies on this to carry results back to the rows, and the pointers hold as long as
// no row is removed.
std::vector<TDeltaRecord> TClientDataSet::BuildDelta(std::vector<TRow*>& Logged)
{
    Logged.clear();
    for (const auto& row : FRows)
        if (row->Status != usUnmodified) Logged.push_back(row.get());
    std::sort(Logged.begin(), Logged.end(), [](const TRow* A, const TRow* B) { return A->LogSeq < B->LogSeq; });
    std::vector<TDeltaRecord> delta;
    for (TRow* row : Logged) {
        TDeltaRecord record;
        record.Kind = row->Status == usInserted ? ukInsert : (row->Status == usDeleted ? ukDelete : ukModify);
        for (TField* field : *Fields()) {
            // Calculated fields and the client's own columns are left out, as the source does not
            // know them. This also keeps the index into FColumnFlags within bounds.
            if (field->FieldKind() != fkData || field->FieldNo() <= 0 ||
                static_cast<size_t>(field->FieldNo()) > FDataColumns)
                continue;
            const size_t index = static_cast<size_t>(field->FieldNo() - 1);
            TDeltaColumn column;
            column.Name = field->FieldName();
            column.DataType = field->DataType();
            column.ProviderFlags = FColumnFlags[index];
            // A deleted row is described by its original values on both sides, so none of its
            // columns is marked as changed, even if it was edited before being deleted.
            const TPacketRow& current = row->Status == usDeleted ? row->Original : row->Values;
            column.NewValue = ValueOf(current, field);
            if (record.Kind == ukInsert) {
                column.Changed = true;
            } else {
                column.OldValue = ValueOf(row->Original, field);
                column.Changed = !(row->Original[index] == current[index]);
            }
            record.Columns.push_back(std::move(column));
        }
        delta.push_back(std::move(record));
    }
    return delta;
}

int TClientDataSet::ApplyUpdates(int MaxErrors)
{
    CheckActive();
    CheckBrowseMode();
    std::vector<TRow*> logged;
    const std::vector<TDeltaRecord> delta = BuildDelta(logged);
    // An empty log returns before the provider is looked up, so it needs none.
    if (delta.empty()) return 0;
    TDataSetProvider* provider = Provider();
    std::vector<std::string> errors;
    std::vector<bool> applied;
    int refused = 0;
    try {
        refused = provider->ApplyUpdates(delta, MaxErrors, this, errors, applied,
                                         [&](size_t Index) { FApplyRow = logged[Index]; });
    } catch (...) {
        // Left set, it would keep redirecting field reads to this row. No status has been changed
        // yet, so the whole log remains for another attempt.
        FApplyRow = nullptr;
        throw;
    }
    FApplyRow = nullptr;
    std::vector<const TRow*> removed;  // applied deletions, shown nowhere already
    for (size_t i = 0; i < logged.size(); ++i) {
        TRow* row = logged[i];
        // A row that was not applied keeps its status, original values and log number, and so is
        // sent again next time.
        if (!applied[i]) {
            row->Error = errors[i];
            continue;
        }
        if (row->Status == usDeleted) {
            // The row object itself must live until the removal below, because removed and logged
            // still point at it.
            FRowsById.erase(row->Id);
            removed.push_back(row);
            continue;
        }
        // The current values become the new baseline against which later edits are compared.
        row->Status = usUnmodified;
        row->Original.clear();
        row->LogSeq = 0;
        row->Error.clear();
    }
    if (!removed.empty()) {
        // Sorting the pointers allows a binary search for each row, so that many deletions are
        // taken out in one pass over FRows.
        std::sort(removed.begin(), removed.end());
        std::erase_if(FRows, [&](const std::unique_ptr<TRow>& Row) {
            return std::binary_search(removed.begin(), removed.end(), static_cast<const TRow*>(Row.get()));
        });
        KeepCursorOn(nullptr);
    }
    return refused;
}

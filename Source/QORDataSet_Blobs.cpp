// The buffered dataset: blob values through streams. Each record keeps, per blob field, the id of
// a TQORBlobStream in its blob slot; the stream loads the value on demand and holds changes until
// they are written back as a new blob.
#include <cstring>

#include <ibase.h>

#include "QORDataSet.h"
#include "QORFields.h"
#include "QORMiscellaneous.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "pQORDataInfo.h"
#include "qor.h"

namespace {

using QORRecordBytes::Load;
using QORRecordBytes::Store;

// A temporary record buffer of the dataset's, freed when it goes.
class TTemporaryRecord {
public:
    // The caller passes the freeing method as a member pointer formed inside its own member
    // function, so this helper can call it even if it is not public.
    TTemporaryRecord(TQORCustomDataSet& DataSet, void (TQORCustomDataSet::*Free)(TRecordBuffer&))
        : FDataSet(DataSet), FFree(Free)
    {
    }
    ~TTemporaryRecord()
    {
        if (Buffer)
            (FDataSet.*FFree)(Buffer);
    }
    // A copy would free the same buffer a second time.
    TTemporaryRecord(const TTemporaryRecord&) = delete;
    TTemporaryRecord& operator=(const TTemporaryRecord&) = delete;

    // Stays null until a caller allocates a buffer, and the destructor then frees nothing.
    TRecordBuffer Buffer = nullptr;

private:
    TQORCustomDataSet& FDataSet;
    void (TQORCustomDataSet::*FFree)(TRecordBuffer&);
};

// A null field, or one of another class, fails the cast and counts as not a client field.
bool IsClientBlobField(const TField* Field)
{
    auto* blob = dynamic_cast<const TQORBlobField*>(Field);
    return blob && blob->IsClientField();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Slots and the stream registry

uint8_t* TQORCustomDataSet::BlobSlot(TRecordBuffer Buffer, TField* Field) const
{
    // Field numbers count from 1 and descriptors from 0, so a field is usable here from 1 up to
    // and including the descriptor count. Whatever fails these checks has no slot, and callers
    // take null as "no stream".
    if (!Buffer || !Field || !Field->IsBlob() || Field->FieldNo() < 1 || Field->FieldNo() > FFieldDescrs->Count())
        return nullptr;
    if (Field->Offset() < 0 || Field->Offset() >= BlobFieldCount())
        return nullptr;
    if (FFieldDescrs->Items(Field->FieldNo() - 1)->SQLType != SQL_BLOB)
        return nullptr;
    // For a blob field, Offset is the index of its slot, not a byte position. Slots are 4 bytes
    // wide, so index 2 lies 8 bytes after FBlobSlotOffset.
    return Buffer + FBlobSlotOffset + 4 * Field->Offset();
}

TQORBlobStream* TQORCustomDataSet::BlobStreamInSlot(TRecordBuffer Buffer, TField* Field) const
{
    const uint8_t* slot = BlobSlot(Buffer, Field);
    if (!slot)
        return nullptr;
    // An id of 0 marks a slot that has no stream yet.
    const uint32_t id = Load<uint32_t>(slot);
    return id == 0 ? nullptr : dynamic_cast<TQORBlobStream*>(BlobStreamOf(id));
}

// The registry owns the stream from here on. Record buffers carry just the number, so copies of a
// record can share one stream.
uint32_t TQORCustomDataSet::RegisterBlobStream(TQORBlobStream* Stream)
{
    const uint32_t id = ++FLastBlobStreamId;
    FBlobStreams[id] = Stream;
    return id;
}

void TQORCustomDataSet::FreeBlobStreams()
{
    // The registry is emptied before the first stream is freed, so code run by a destructor cannot
    // disturb this loop or find a half-freed entry. Streams go newest id first.
    std::map<uint32_t, TObject*> streams;
    streams.swap(FBlobStreams);
    for (auto entry = streams.rbegin(); entry != streams.rend(); ++entry)
        entry->second->Free();
}

// ---------------------------------------------------------------------------------------------
// Opening a blob

TStream* TQORCustomDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode)
{
    // Just a change to a stored, writable field needs an edit state; reads and client fields pass
    // in any state.
    if (!IsClientBlobField(Field) && Mode != bmRead && !Field->ReadOnly())
        CheckEditKind();

    // Freed on return, also on an exception. The stream handed out keeps an id and not a pointer
    // into this buffer.
    TTemporaryRecord temporary(*this, &TQORCustomDataSet::FreeRecordBuffer);
    TRecordBuffer buffer = nullptr;
    // The record is addressed by index here, not by the active buffer. If the index is not held,
    // the buffer stays null and the caller gets a stream without data.
    if (FRecordIndexMode) {
        if (FCache && HoldsRecord(FRecordIndex)) {
            temporary.Buffer = AllocRecordBuffer();
            ReadRecord(FRecordIndex, temporary.Buffer, State() == dsOldValue);
        }
        buffer = temporary.Buffer;
    } else if (State() == dsFilter) {
        // The index is held to the last cached row: with 5 rows, a current index of 5 becomes 4.
        // With no rows it becomes -1 and nothing is read.
        const int index = FCurrentIndex >= FCachedRows ? FCachedRows - 1 : FCurrentIndex;
        if (FCache && index >= 0) {
            temporary.Buffer = AllocRecordBuffer();
            ReadRecord(index, temporary.Buffer);
        }
        buffer = temporary.Buffer;
    } else {
        buffer = ActiveRecordBuffer();
    }

    uint8_t* slot = BlobSlot(buffer, Field);
    TQORBlobStream* stream = nullptr;
    ISC_QUAD blobId = NullBlobID;
    bool transient = false;
    if (slot) {
        stream = BlobStreamInSlot(buffer, Field);
        if (!stream) {
            const bool isNull = buffer[StatusByteOffset + Field->FieldNo()] != 0;
            // The id bytes of a null value are left over from elsewhere: they name no blob.
            if (!isNull)
                blobId = Load<ISC_QUAD>(buffer + FFieldDescrs->Items(Field->FieldNo() - 1)->Offset);
            if (IsClientBlobField(Field) && Mode == bmRead) {
                Field->SetReadOnly(true);
                stream = new TQORBlobStream();
                stream->SetLocalData(true);
                // Registered and stored in the slot before the handler runs, so the stream has an
                // owner even if the handler throws.
                Store<uint32_t>(slot, RegisterBlobStream(stream));
                if (OnFillClientBlob)
                    OnFillClientBlob(this, Field, stream);
            } else if (!isNull || Mode != bmRead) {
                // A null value opened for reading gets no stream at all. Opened for writing, it
                // gets one that starts from NullBlobID.
                stream = NewRecordBlobStream(Field, slot);
                stream->SetBlobID(blobId);
                if (FCachedUpdates)
                    LoadBlobAtOnce(stream);
            }
            // The first four bytes of a record buffer hold its record number. When browsing, the
            // record goes back to the cache with the new slot id, so the next open finds this
            // stream instead of loading the value again.
            const int32_t number = Load<int32_t>(buffer);
            const bool writtenBack = stream && State() == dsBrowse && HoldsRecord(number);
            if (writtenBack)
                WriteRecord(number, buffer);
            // A stream neither the cache nor the record being edited keeps (one of a temporary
            // buffer, of calculating fields, of an old value) goes with the stream handed out, so
            // that filtering or calculating over many records does not gather their values until
            // the dataset closes.
            const TDataSetState state = State();
            const bool editing = !temporary.Buffer && (state == dsEdit || state == dsInsert || state == dsNewValue);
            transient = stream && !writtenBack && !editing;
        }
        if (stream) {
            blobId = stream->BlobID();
            // Set again on each open, since a stream found in the slot may date from before the
            // update transaction was changed.
            stream->SetUpdateTransaction(UpdateTransaction());
        }
    }
    // Read after the block above, which may just have filled the slot.
    const uint32_t id = slot ? Load<uint32_t>(slot) : 0;
    auto* result = new TQORDSBlobStream(Field, this, stream ? id : 0, blobId, Mode);
    // A transient stream is freed by the destructor of the object handed out.
    result->FOwnsStream = transient;
    return result;
}

TQORBlobStream* TQORCustomDataSet::NewRecordBlobStream(TField* Field, uint8_t* Slot)
{
    std::string tableName;
    std::string fieldName;
    std::vector<Variant> keyValues;
    TQORDatabase* database = Database();
    // A key is worked out only when a swap directory is set; without one it would serve nothing.
    const bool swapping = database && !database->BlobSwapSupport()->ActualSwapDir().empty();
    if (!swapping || !BlobSwapKey(Field, tableName, keyValues, fieldName)) {
        // BlobSwapKey may have filled the names before it gave up, so all three are cleared to
        // give the stream either a full key or none.
        tableName.clear();
        fieldName.clear();
        keyValues.clear();
    }
    auto* stream = new TQORBlobStream(Field->FieldNo(), keyValues, fieldName, tableName, nullptr);
    // From here the registry holds the stream, so a failure in the setup below does not leak it.
    Store<uint32_t>(Slot, RegisterBlobStream(stream));
    auto* qorBlob = dynamic_cast<TQORBlobField*>(Field);
    if (qorBlob) {
        // The field's own subtype comes first; for other field classes it is taken from the
        // prepared query's column, again with a number counted from 1.
        stream->SetSubType(static_cast<int16_t>(qorBlob->BlobSubType()));
    } else if (FSelectQuery->Prepared() && Field->FieldNo() <= FSelectQuery->Current()->Count()) {
        stream->SetSubType(static_cast<int16_t>(FSelectQuery->Current()->GetVars(Field->FieldNo() - 1)->GetSqlVar()->sqlsubtype));
    }
    stream->SetMode(bmReadWrite);
    stream->SetDatabase(database);
    stream->SetTransaction(Transaction());
    stream->SetUpdateTransaction(UpdateTransaction());
    return stream;
}

// Opens the connection and the transaction only if they are closed, and afterwards undoes just
// what it opened itself. A connection or transaction the caller had running is left as it was.
void TQORCustomDataSet::LoadBlobAtOnce(TQORBlobStream* Stream)
{
    TQORDatabase* database = Database();
    TQORTransaction* transaction = Transaction();
    bool connected = false;
    bool started = false;
    try {
        if (database && !database->Connected()) {
            database->Connect();
            connected = true;
        }
        if (transaction && !transaction->Active()) {
            transaction->StartTransaction();
            started = true;
        }
        // This seek is what makes the stream fetch its value.
        Stream->Seek(0, soBeginning);
    } catch (...) {
        try {
            // The transaction ends before its connection closes, the reverse of the order in which
            // they were opened.
            if (started)
                transaction->RollBack();
            if (connected)
                database->Close();
        } catch (...) {
            // The first failure is the one to report.
        }
        // The inner handler is finished by now, so this rethrows the exception from the load and
        // not one from the clean-up.
        throw;
    }
    // Nothing was written: committing ends the transaction at no cost.
    if (started)
        transaction->Commit();
    if (connected)
        database->Close();
}

// ---------------------------------------------------------------------------------------------
// Saving and cancelling

void TQORCustomDataSet::SaveRecordBlobs(TRecordBuffer Buffer, int Mode, bool MarkStored, bool Force, TField* Field)
{
    if (!Buffer || BlobFieldCount() == 0)
        return;
    std::vector<TField*> fields;
    if (Field)
        fields.push_back(Field);
    else
        for (int i = 0; i < Fields()->Count(); ++i)
            fields.push_back(Fields()->Fields(i));
    for (TField* field : fields) {
        // Fields that are not blobs, and blobs whose stream was never opened, give null and keep
        // their bytes in the record.
        TQORBlobStream* stream = BlobStreamInSlot(Buffer, field);
        if (!stream)
            continue;
        // Mode 1 writes the value, 2 goes back to the old one and 3 drops the old one. With any
        // other mode, such as 0, only the null state and id below are brought up to date.
        switch (Mode) {
        case 1: {
            TQORDatabase* database = Database();
            std::string tableName;
            std::string fieldName;
            std::vector<Variant> keyValues;
            // The key is worked out anew, because key fields may have changed since the stream was
            // created.
            if (database && !database->BlobSwapSupport()->ActualSwapDir().empty() &&
                BlobSwapKey(field, tableName, keyValues, fieldName))
                stream->SetSwapKey(tableName, fieldName, keyValues);
            // The id is tested before Finalize runs, so MarkStored takes effect only for a stream
            // that already had an id with a nonzero high part.
            stream->Finalize(MarkStored && stream->BlobID().gds_quad_high != 0, Force);
            break;
        }
        case 2:
            stream->RestoreOldValue();
            break;
        case 3:
            stream->FreeOldValue();
            break;
        default:
            break;
        }
        // An empty value is recorded as null; the two are not told apart here.
        const bool isNull = stream->Size() == 0;
        Buffer[StatusByteOffset + field->FieldNo()] = isNull ? 1 : 0;
        // An empty value with an id such as high 0, low 7 is set to NullBlobID, so that the null
        // state and the id agree.
        if (isNull && stream->BlobID().gds_quad_high == 0 && !IsNullBlobID(stream->BlobID()))
            stream->SetBlobID(NullBlobID);
        Store<ISC_QUAD>(Buffer + FFieldDescrs->Items(field->FieldNo() - 1)->Offset, stream->BlobID());
    }
}

// Frees the streams that this buffer refers to and the cached copy of the same record does not.
void TQORCustomDataSet::ReleaseUnkeptBlobStreams(TRecordBuffer Buffer)
{
    if (!Buffer || BlobFieldCount() == 0 || !FCache)
        return;
    TTemporaryRecord cached(*this, &TQORCustomDataSet::FreeRecordBuffer);
    const int32_t number = Load<int32_t>(Buffer);
    if (HoldsRecord(number)) {
        cached.Buffer = AllocRecordBuffer();
        ReadRecord(number, cached.Buffer);
    }
    for (int i = 0; i < BlobFieldCount(); ++i) {
        uint8_t* slot = Buffer + FBlobSlotOffset + 4 * i;
        const uint32_t id = Load<uint32_t>(slot);
        // If the buffer holds id 7 and the cache holds 7, the stream stays. If the cache holds 5,
        // stream 7 is freed. When the record is not in the cache, every used slot is released.
        if (id == 0 || (cached.Buffer && Load<uint32_t>(cached.Buffer + FBlobSlotOffset + 4 * i) == id))
            continue;
        FreeBlobStream(id);
        // Cleared so that the buffer does not go on naming a freed stream.
        Store<uint32_t>(slot, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Keys and checks

bool TQORCustomDataSet::BlobSwapKey(TField* Field, std::string& TableName, std::vector<Variant>& KeyValues,
                                    std::string& FieldName)
{
    TableName = GetRelationName(Field);
    FieldName = GetFieldOrigin(Field);
    KeyValues.clear();
    if (TableName.empty() || FieldName.empty() || !Database())
        return false;
    const std::string keyFields = TableInfoCollect()->GetTableInfo(Database(), TableName, false)->GetPrimaryKeyFields();
    if (keyFields.empty())
        return false;
    size_t start = 0;
    // For "ID;REGION", the first pass takes "ID" and moves start to 3; the second takes "REGION"
    // and moves start to 10, past the length of 9, which ends the loop.
    while (start <= keyFields.size()) {
        size_t end = keyFields.find(';', start);
        if (end == std::string::npos)
            end = keyFields.size();
        const std::string name = Trim(keyFields.substr(start, end - start));
        start = end + 1;
        // Skips the empty part left by a doubled or trailing semicolon.
        if (name.empty())
            continue;
        TField* keyField = FindField(name);
        if (!keyField) {
            // A key with a part missing might not tell records apart, so one absent field discards
            // the whole key.
            KeyValues.clear();
            return false;
        }
        KeyValues.push_back(keyField->Value());
    }
    return !KeyValues.empty();
}

void TQORCustomDataSet::CheckEditKind()
{
    CheckActive();
    TDataSetState state = State();
    // While an old or new value is being read, the state from before that counts, so an edit under
    // way is still recognised.
    if (state == dsNewValue || state == dsOldValue)
        state = FStateBeforeSetValue;
    if (state == dsEdit) {
        if (!CanEdit())
            RaiseClientError(46, {ComponentFullName(this)});
    } else if (state == dsInsert) {
        if (!CanInsert())
            RaiseClientError(44, {ComponentFullName(this)});
    } else {
        RaiseClientError(42, {ComponentFullName(this)});
    }
}

// ---------------------------------------------------------------------------------------------
// TQORDSBlobStream

TQORDSBlobStream::TQORDSBlobStream(TField* Field, TQORCustomDataSet* DataSet, uint32_t StreamId, const ISC_QUAD& BlobId,
                                   TBlobStreamMode Mode)
    : FField(Field), FDataSet(DataSet), FStreamId(StreamId), FBlobID(BlobId), FModified(Mode == bmWrite)
{
    // Works in the constructor because the dataset and the id are already set by the initializer
    // list. Without a stream, the id passed in is kept.
    TQORBlobStream* stream = Stream();
    if (!stream)
        return;
    FBlobID = stream->BlobID();
    stream->Seek(0, soBeginning);
    // Opening for writing empties the value at once. FModified is already true in this mode, so
    // closing without a write still counts as a change.
    if (Mode == bmWrite)
        stream->Truncate();
}

TQORBlobStream* TQORDSBlobStream::Stream() const
{
    if (FStreamId == 0 || !FDataSet)
        return nullptr;
    // Looked up by id on each call rather than kept as a pointer, since the dataset may free the
    // stream while this object lives.
    return dynamic_cast<TQORBlobStream*>(FDataSet->BlobStreamOf(FStreamId));
}

bool TQORDSBlobStream::ReadingOldValue(TQORBlobStream* Stream) const
{
    return FDataSet->State() == dsOldValue && Stream->HasOldValue();
}

int64_t TQORDSBlobStream::Read(void* Buffer, int64_t Count)
{
    TQORBlobStream* stream = Stream();
    if (!stream)
        return 0;
    if (!ReadingOldValue(stream))
        return stream->Read(Buffer, Count);
    // The old value has its own position, so reading it does not move the position of the current
    // value.
    const int64_t moved = stream->ReadOldValueAt(FOldPosition, Buffer, Count);
    FOldPosition += moved;
    return moved;
}

int64_t TQORDSBlobStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    TQORBlobStream* stream = Stream();
    if (!stream)
        return 0;
    if (!ReadingOldValue(stream))
        return stream->Seek(Offset, Origin);
    switch (Origin) {
    case soBeginning:
        FOldPosition = Offset;
        break;
    case soCurrent:
        FOldPosition += Offset;
        break;
    case soEnd:
        // With an old size of 100 and an offset of -10, the position becomes 90.
        FOldPosition = stream->OldValueSize() + Offset;
        break;
    }
    return FOldPosition;
}

void TQORDSBlobStream::SetSize(int64_t NewSize)
{
    if (TQORBlobStream* stream = Stream())
        stream->SetSize(NewSize);
}

int64_t TQORDSBlobStream::Write(const void* Buffer, int64_t Count)
{
    // Client fields may be written in any state; other fields only while the record is edited or
    // inserted.
    if (!IsClientBlobField(FField) && FDataSet->State() != dsEdit && FDataSet->State() != dsInsert)
        RaiseClientError(43, {ComponentFullName(FDataSet)});
    // The flags are set before the bytes are written, so a write that fails halfway still leaves
    // the record marked as changed.
    FModified = true;
    FDataSet->SetModifiedFlag(true);
    if (auto* blob = dynamic_cast<TBlobField*>(FField))
        blob->SetModified(true);
    TQORBlobStream* stream = Stream();
    return stream ? stream->Write(Buffer, Count) : 0;
}

// Reports the change when the stream is closed, once for all writes, and before the destructor can
// free the stream underneath.
void TQORDSBlobStream::BeforeDestruction()
{
    TStream::BeforeDestruction();
    if (!FModified)
        return;
    FModified = false;
    if (auto* blob = dynamic_cast<TBlobField*>(FField); blob && !blob->Modified())
        blob->SetModified(true);
    // The record shows the new value's null state and id at once, not only after posting.
    const TDataSetState state = FDataSet->State();
    if (state == dsEdit || state == dsInsert) {
        TRecordBuffer buffer = FDataSet->ActiveRecordBuffer();
        // The record is updated only if its slot still names this stream; the active buffer may
        // meanwhile belong to another record. Mode 0 copies the null state and id without writing
        // the blob.
        if (buffer && Stream() && FDataSet->BlobStreamInSlot(buffer, FField) == Stream())
            FDataSet->SaveRecordBlobs(buffer, 0, false, false, FField);
    }
    // Sent after the record is up to date, so that listeners read the new state.
    FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
}

TQORDSBlobStream::~TQORDSBlobStream()
{
    if (!FOwnsStream || !FDataSet)
        return;
    // The dataset may have freed the stream already, for instance through FreeBlobStreams; then
    // there is nothing left to do.
    const auto found = FDataSet->FBlobStreams.find(FStreamId);
    if (found == FDataSet->FBlobStreams.end())
        return;
    TObject* stream = found->second;
    // Taken out of the registry before it is freed, so no lookup can reach it during or after its
    // destruction.
    FDataSet->FBlobStreams.erase(found);
    // An exception leaving a destructor would end the program.
    try {
        stream->Free();
    } catch (...) {
        // Closing a blob handle the server has forgotten: the stream is gone all the same.
    }
}

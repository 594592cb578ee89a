// A small in-memory dataset for the data-access tests: rows of native values, one record buffer
// per ring slot, bookmarks of the row index, blob values in a pool, and a log of the hooks.
//
// Record buffer: bytes 0-3 the row index, byte 4 the bookmark flag, then per field definition a
// null byte and the native value, then the calc area.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "DB.h"

// Implements the virtual methods of TDataSet over Rows, a vector of byte images that survives
// closing. InternalOpen must run first, since it computes the field offsets and data size that
// record buffers and field access depend on. GetRecord then moves FCurrent, copies a row into a
// record buffer, calculates fields and applies the filter. Field reads and writes go through the
// active buffer, and InternalPost copies its data part back into Rows. A blob field holds an index
// into BlobPool, which TMemoryBlobStream reads and extends.
class TMemoryDataSet : public TDataSet {
public:
    // Log is borrowed, so it must outlive the dataset; null turns logging off.
    explicit TMemoryDataSet(TComponent* AOwner, std::vector<std::string>* Log = nullptr)
        : TDataSet(AOwner), FLog(Log)
    {
    }

    // The data source this dataset follows as a detail (only for link-chain checks).
    TDataSource* MasterSource = nullptr;
    // Posts, edits and deletes fail with EDatabaseError "post refused", "edit refused",
    // "delete refused" this many more times.
    int FailPosts = 0;
    int FailEdits = 0;
    int FailDeletes = 0;
    // Hands the exception being handled to the dataset's exception handling.
    void HandleCurrentException() { InternalHandleException(); }
    // Equal to Freed once each record buffer handed out has been released.
    int Allocated = 0;
    int Freed = 0;
    // Counts that outlive the dataset, when given.
    struct TBufferCounts {
        int Allocated = 0;
        int Freed = 0;
    };
    // Borrowed; raised together with the dataset's own counters, so a test can still compare them
    // after the dataset is destroyed.
    TBufferCounts* Counts = nullptr;
    int InternalCloses = 0;
    // Each row holds FDataSize bytes: null bytes and native values, without header or calc area.
    // The position in the vector is the bookmark, so an insert or erase changes the bookmarks of
    // the rows behind it.
    std::vector<std::vector<uint8_t>> Rows;

    int RowCount() const { return static_cast<int>(Rows.size()); }
    // The 32-bit integer of data field FieldNo held in ring buffer Index (for ring checks).
    int32_t BufferInt(int Index, int FieldNo) const
    {
        int32_t value = 0;
        // The + 1 skips the null byte without checking it. With two ftInteger fields the offsets
        // are 0 and 5, so field 2 is read from byte 5 + 5 + 1 = 11. The value may be unaligned,
        // hence memcpy.
        std::memcpy(&value, Buffers(Index) + DataStart() + FOffsets[static_cast<size_t>(FieldNo - 1)] + 1, 4);
        return value;
    }
    TRecordBuffer Ring(int Index) const { return Buffers(Index); }
    // Brings the cursor to the active record, then resynchronises.
    void ResyncAtActive(TResyncMode Mode)
    {
        // FCurrent may stand on the row last fetched for another ring slot, and Resync refills the
        // ring around the cursor.
        UpdateCursorPos();
        Resync(Mode);
    }
    bool BookmarkValid(const TBookmark& Value) const override
    {
        // A closed dataset has no valid bookmark. Beyond that only the range is checked: with 3
        // rows, 0 to 2 pass, even if another row has since moved to that index.
        if (Value.size() != 4 || !Active()) return false;
        int32_t row = 0;
        std::memcpy(&row, Value.data(), 4);
        return row >= 0 && row < RowCount();
    }

    TRecordBuffer CurrentActiveBuffer() const { return ActiveBuffer(); }

    // Appends rows with Values for the named fields (";"-separated, one Variant per field).
    void AddRow(const std::string& FieldNames, const std::vector<Variant>& Values)
    {
        // Going through Append and Post runs the same hooks and checks as a user's insert. Values
        // needs at least as many entries as there are named fields; fields not named stay null.
        Append();
        const std::vector<TField*> fields = GetFieldList(FieldNames);
        for (size_t i = 0; i < fields.size(); ++i) fields[i]->SetValue(Values[i]);
        Post();
    }

protected:
    // --- Buffers
    TRecordBuffer AllocRecordBuffer() override
    {
        ++Allocated;
        if (Counts) ++Counts->Allocated;
        // The size is taken at allocation time, so the field layout must be settled before buffers
        // are requested.
        return new uint8_t[static_cast<size_t>(GetRecordSize())]();
    }
    void FreeRecordBuffer(TRecordBuffer& Buffer) override
    {
        ++Freed;
        if (Counts) ++Counts->Freed;
        delete[] Buffer;
        Buffer = nullptr;
    }
    // An ftInteger and an ftString of size 10 give 5 + (1 + 4) + (1 + 11) = 22 bytes, plus the
    // calc area.
    int GetRecordSize() const override { return DataStart() + FDataSize + CalcFieldsSize(); }
    void InternalInitRecord(TRecordBuffer Buffer) override
    {
        std::memset(Buffer, 0, static_cast<size_t>(GetRecordSize()));
        // Row -1 means the buffer has no stored row yet.
        SetRow(Buffer, -1);
        // In the data area 1 marks null. The calc area uses the opposite sense, so the zero fill
        // already makes calculated fields null.
        for (int offset : FOffsets) Buffer[DataStart() + offset] = 1;
    }
    void ClearCalcFields(TRecordBuffer Buffer) override
    {
        std::memset(Buffer + DataStart() + FDataSize, 0, static_cast<size_t>(CalcFieldsSize()));
    }

    // --- Bookmarks
    void GetBookmarkData(TRecordBuffer Buffer, void* Data) const override { std::memcpy(Data, Buffer, 4); }
    void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override { std::memcpy(Buffer, Data, 4); }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) const override { return static_cast<TBookmarkFlag>(Buffer[4]); }
    void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override { Buffer[4] = static_cast<uint8_t>(Value); }
    void InternalGotoBookmark(const void* Bookmark) override
    {
        int32_t row = 0;
        std::memcpy(&row, Bookmark, 4);
        // Only the cursor moves; an index out of range shows up as grBOF or grEOF in the next
        // GetRecord.
        FCurrent = row;
    }

    // --- Cursor
    void InternalOpen() override
    {
        if (DefaultFields()) CreateFields();
        // Binding needs the fields to exist, so default fields are created first.
        BindFields(true);
        FOffsets.clear();
        FSizes.clear();
        FDataSize = 0;
        for (int i = 0; i < FieldDefs()->Count(); ++i) {
            const int size = NativeSize(FieldDefs()->Items(i));
            // Each field takes its native size plus one null byte. ftInteger, ftString of size 10
            // and ftSmallint get offsets 0, 5 and 17, and FDataSize ends at 20.
            FOffsets.push_back(FDataSize);
            FSizes.push_back(size);
            FDataSize += size + 1;
        }
        // Must match the 4 bytes that the bookmark methods copy.
        SetBookmarkSize(4);
        FCurrent = -1;
        FOpen = true;
    }
    void InternalClose() override
    {
        ++InternalCloses;
        if (FLog) FLog->push_back("InternalClose");
        // Fields are unbound before default ones are destroyed. Rows is left alone, so reopening
        // shows the same data.
        BindFields(false);
        if (DefaultFields()) DestroyFields();
        FOpen = false;
    }
    bool IsCursorOpen() const override { return FOpen; }
    // One before the first row, so that the next gmNext lands on row 0; InternalLast mirrors this
    // for gmPrior.
    void InternalFirst() override { FCurrent = -1; }
    void InternalLast() override { FCurrent = RowCount(); }
    void InternalSetToRecord(TRecordBuffer Buffer) override { FCurrent = Row(Buffer); }
    // Counts stored rows, including those a filter hides.
    int GetRecordCount() const override { return RowCount(); }
    int GetRecNo() const override
    {
        TRecordBuffer buffer = ActiveBuffer();
        // Record numbers start at 1; an empty dataset or a buffer with row -1 gives 0.
        return buffer && !IsEmpty() ? Row(buffer) + 1 : 0;
    }

    TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool /*DoCheck*/) override
    {
        // Repeats until a row passes the filter or an end is reached.
        for (;;) {
            if (GetMode == gmNext) ++FCurrent;
            if (GetMode == gmPrior) --FCurrent;
            if (FCurrent < 0) {
                // Clamping keeps repeated gmPrior calls from drifting further out, so one gmNext
                // returns to row 0. The upper end works the same way.
                FCurrent = -1;
                return grBOF;
            }
            if (FCurrent >= RowCount()) {
                FCurrent = RowCount();
                return grEOF;
            }
            const auto& row = Rows[static_cast<size_t>(FCurrent)];
            std::memcpy(Buffer + DataStart(), row.data(), row.size());
            SetRow(Buffer, FCurrent);
            SetBookmarkFlag(Buffer, bfCurrent);
            // Calculated fields come before the filter, so that a filter handler can read them.
            GetCalcFields(Buffer);
            if (Accepted(Buffer)) return grOK;
            // A rejected current row would be tested forever, so the search goes forward: if row 2
            // is refused, row 3 is next. gmNext and gmPrior keep their direction.
            if (GetMode == gmCurrent) GetMode = gmNext;
        }
    }

    // --- Field data
    bool GetFieldData(TField* Field, void* Buffer) override
    {
        const uint8_t* record = RecordFor();
        if (!record) return false;
        // Positive field numbers are data fields, placed by FOffsets; others live in the calc area
        // at the field's own offset.
        if (Field->FieldNo() > 0) {
            const size_t index = static_cast<size_t>(Field->FieldNo() - 1);
            const uint8_t* value = record + DataStart() + FOffsets[index];
            if (value[0]) return false;
            // A null Buffer only asks whether the field has a value.
            if (Buffer) std::memcpy(Buffer, value + 1, static_cast<size_t>(FSizes[index]));
            return true;
        }
        const uint8_t* value = record + DataStart() + FDataSize + Field->Offset();
        if (!value[0]) return false;
        if (Buffer) std::memcpy(Buffer, value + 1, static_cast<size_t>(Field->DataSize()));
        return true;
    }

    void SetFieldData(TField* Field, const void* Buffer) override
    {
        TRecordBuffer record = ActiveBuffer();
        if (Field->FieldNo() > 0) {
            if (State() != dsEdit && State() != dsInsert && State() != dsNewValue) DatabaseError(DBText::NotEditing, this);
            if (Field->ReadOnly()) DatabaseErrorFmt(DBText::FieldReadOnly, {Field->DisplayName()});
            // Validation precedes the write, so an exception leaves the old value in the record.
            Field->Validate(Buffer);
            const size_t index = static_cast<size_t>(Field->FieldNo() - 1);
            uint8_t* value = record + DataStart() + FOffsets[index];
            // A null Buffer sets the field to null and leaves the old value bytes in place.
            value[0] = Buffer ? 0 : 1;
            if (Buffer) std::memcpy(value + 1, Buffer, static_cast<size_t>(FSizes[index]));
        } else {
            // Calc area values can be written only while fields are being calculated.
            if (State() != dsCalcFields) DatabaseError(DBText::NotEditing, this);
            uint8_t* value = record + DataStart() + FDataSize + Field->Offset();
            value[0] = Buffer ? 1 : 0;
            if (Buffer) std::memcpy(value + 1, Buffer, static_cast<size_t>(Field->DataSize()));
        }
        // Given the state checks above, only data fields written in dsEdit or dsInsert send this
        // event.
        if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
            DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
    }

    TStream* CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
    TDataSource* GetDataSource() const override { return MasterSource; }

    // --- Editing
    void InternalPost() override
    {
        // The base class runs first, so a post it rejects does not use up a FailPosts count.
        TDataSet::InternalPost();
        if (FailPosts > 0) {
            --FailPosts;
            DatabaseError("post refused");
        }
        TRecordBuffer buffer = ActiveBuffer();
        std::vector<uint8_t> data(buffer + DataStart(), buffer + DataStart() + FDataSize);
        if (State() == dsEdit) {
            // An edit replaces the row in place, found by the index in the buffer header.
            Rows[static_cast<size_t>(Row(buffer))] = data;
            return;
        }
        // With 3 rows, a buffer flagged bfEOF is stored at 3, one holding row 1 goes in before row
        // 1, and row -1 becomes 0.
        int row = GetBookmarkFlag(buffer) == bfEOF ? RowCount() : std::max(0, Row(buffer));
        row = std::min(row, RowCount());
        Rows.insert(Rows.begin() + row, data);
        // The header and cursor take the final index. Other ring buffers keep their old indexes
        // until they are fetched again.
        SetRow(buffer, row);
        FCurrent = row;
    }
    void InternalEdit() override
    {
        // Changes are made in the active buffer, so nothing needs preparing. With FailEdits at 2,
        // two edits throw and the third succeeds.
        if (FailEdits > 0) {
            --FailEdits;
            DatabaseError("edit refused");
        }
    }
    void InternalDelete() override
    {
        if (FailDeletes > 0) {
            --FailDeletes;
            DatabaseError("delete refused");
        }
        // Later rows move down by one while FCurrent stays, so a cursor on the erased row now
        // points at its successor, or at the end.
        Rows.erase(Rows.begin() + Row(ActiveBuffer()));
    }

    // --- Hooks, logged
#define MEMORY_DATASET_HOOK(Name) \
    void Name() override          \
    {                             \
        if (FLog) FLog->push_back(#Name); \
        TDataSet::Name();         \
    }
    // Each name is logged before the base hook runs, so the entry is there even if an event
    // handler throws.
    MEMORY_DATASET_HOOK(DoBeforeOpen)
    MEMORY_DATASET_HOOK(DoAfterOpen)
    MEMORY_DATASET_HOOK(DoBeforeClose)
    MEMORY_DATASET_HOOK(DoAfterClose)
    MEMORY_DATASET_HOOK(DoBeforeInsert)
    MEMORY_DATASET_HOOK(DoAfterInsert)
    MEMORY_DATASET_HOOK(DoBeforeEdit)
    MEMORY_DATASET_HOOK(DoAfterEdit)
    MEMORY_DATASET_HOOK(DoBeforePost)
    MEMORY_DATASET_HOOK(DoAfterPost)
    MEMORY_DATASET_HOOK(DoBeforeCancel)
    MEMORY_DATASET_HOOK(DoAfterCancel)
    MEMORY_DATASET_HOOK(DoBeforeDelete)
    MEMORY_DATASET_HOOK(DoAfterDelete)
    MEMORY_DATASET_HOOK(DoBeforeScroll)
    MEMORY_DATASET_HOOK(DoAfterScroll)
    MEMORY_DATASET_HOOK(DoOnNewRecord)
    MEMORY_DATASET_HOOK(DoBeforeRefresh)
    MEMORY_DATASET_HOOK(DoAfterRefresh)
#undef MEMORY_DATASET_HOOK

public:
    // Blob bodies live in a pool; the record holds the 32-bit index of its body.
    std::vector<std::string> BlobPool;
    void StoreBlob(TField* Field, const std::string& Body)
    {
        // Bodies are appended and never overwritten, so stored rows and old values keep valid
        // indexes. The third body gets index 2.
        BlobPool.push_back(Body);
        const auto index = static_cast<int32_t>(BlobPool.size() - 1);
        SetFieldData(Field, &index);
    }

private:
    static constexpr int DataStart() { return 5; }
    static int32_t Row(const uint8_t* Buffer)
    {
        int32_t row = 0;
        std::memcpy(&row, Buffer, 4);
        return row;
    }
    static void SetRow(uint8_t* Buffer, int32_t Row) { std::memcpy(Buffer, &Row, 4); }

    // Gives the bytes a value occupies without its null byte. Strings include a terminator, so an
    // ftWideString of size 10 takes 22 bytes; ftBlob, ftMemo and ftGraphic hold just the pool
    // index.
    static int NativeSize(const TFieldDef* Def)
    {
        switch (Def->DataType()) {
        case ftString: case ftFixedChar: case ftGuid: return Def->Size() + 1;
        case ftWideString: return (Def->Size() + 1) * 2;
        case ftSmallint: case ftWord: case ftBoolean: return 2;
        case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
        case ftBCD: return static_cast<int>(sizeof(TBcd));
        case ftBytes: return Def->Size();
        case ftVarBytes: return Def->Size() + 2;
        case ftBlob: case ftMemo: case ftGraphic: return 4;
        default: return 8;
        }
    }

    // The record a read uses: the stored row in dsOldValue (none for a new record), else the
    // active buffer.
    const uint8_t* RecordFor()
    {
        TRecordBuffer buffer = ActiveBuffer();
        // While calculating or filtering, the dataset may still count as empty although the buffer
        // being filled is readable.
        const bool ownBuffer = State() == dsCalcFields || State() == dsFilter;
        if (!buffer || (IsEmpty() && !ownBuffer)) return nullptr;
        if (State() != dsOldValue) return buffer;
        if (GetBookmarkFlag(buffer) != bfCurrent) return nullptr;
        // The image joins the stored data with the buffer's current calc area. It is reused, so
        // the returned pointer holds only until the next read in dsOldValue.
        FOldImage.assign(static_cast<size_t>(GetRecordSize()), 0);
        const auto& row = Rows[static_cast<size_t>(Row(buffer))];
        std::memcpy(FOldImage.data() + DataStart(), row.data(), row.size());
        std::memcpy(FOldImage.data() + DataStart() + FDataSize, buffer + DataStart() + FDataSize,
                    static_cast<size_t>(CalcFieldsSize()));
        return FOldImage.data();
    }

    bool Accepted(TRecordBuffer Buffer)
    {
        if (!Filtered() || !OnFilterRecord) return true;
        bool accept = true;
        // Makes field reads inside the handler see the candidate record instead of the current
        // one.
        const TDataSetState saved = SetTempState(dsFilter, Buffer);
        try {
            OnFilterRecord(this, accept);
        } catch (...) {
            // Without this, a throwing handler would leave the dataset in dsFilter.
            RestoreState(saved);
            throw;
        }
        RestoreState(saved);
        return accept;
    }

    std::vector<std::string>* FLog;
    // Counted from the start of the data area and indexed by FieldNo - 1, as is FSizes.
    std::vector<int> FOffsets;
    std::vector<int> FSizes;
    int FDataSize = 0;
    // Ranges from -1, before the first row, to RowCount(), after the last.
    int FCurrent = -1;
    bool FOpen = false;
    std::vector<uint8_t> FOldImage;
};

// A blob stream over the pool: read mode gives the body; a write stores a new body on Free.
class TMemoryBlobStream : public TMemoryStream {
public:
    TMemoryBlobStream(TMemoryDataSet* DataSet, TField* Field, TBlobStreamMode Mode)
        : FDataSet(DataSet), FField(Field), FMode(Mode)
    {
        int32_t index = 0;
        // A null field, or bmWrite, starts with an empty stream.
        if (Mode != bmWrite && Field->GetData(&index)) {
            const std::string& body = DataSet->BlobPool[static_cast<size_t>(index)];
            if (!body.empty()) WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
            SetPosition(0);
        }
    }

protected:
    void BeforeDestruction() override
    {
        // Other modes store a body even if nothing was written. This goes through SetFieldData, so
        // the stream must be freed while the record is still being edited.
        if (FMode == bmRead) return;
        std::string body(static_cast<size_t>(Size()), '\0');
        // Writing leaves the position at the end, and the body is read from the start.
        SetPosition(0);
        if (!body.empty()) ReadBuffer(body.data(), static_cast<int64_t>(body.size()));
        FDataSet->StoreBlob(FField, body);
    }

private:
    TMemoryDataSet* FDataSet;
    TField* FField;
    TBlobStreamMode FMode;
};

inline TStream* TMemoryDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode)
{
    // The caller owns the stream and must free it before the dataset, which it points to.
    return new TMemoryBlobStream(this, Field, Mode);
}

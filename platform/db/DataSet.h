// The platform's dataset: a cursor over records with a ring of record buffers, typed fields, edit
// states, bookmarks, calculated and lookup fields, filtering hooks and the provider-support
// operations. Concrete datasets derive from TDataSet and override its Internal* operations and
// record-buffer hooks; TDataSet runs the states, the buffers and the events around them.
//
// States and transitions
//   dsInactive --Open--> dsOpening --(cursor open)--> dsBrowse; a failure while opening closes the
//   cursor again and leaves dsInactive. dsBrowse --Edit--> dsEdit, --Insert/Append--> dsInsert;
//   dsEdit/dsInsert --Post/Cancel--> dsBrowse (Post: Edit of an empty dataset inserts). Close from
//   any state: dsInactive. dsCalcFields, dsFilter, dsNewValue, dsOldValue, dsCurValue and
//   dsInternalCalc are temporary: SetTempState enters one (optionally with the record buffer it
//   works on), RestoreState leaves it; they nest. While a temporary state holds a buffer,
//   ActiveBuffer answers that buffer (dsCalcFields: CalcBuffer, dsFilter: the record being
//   filtered). Active() is true in every state but dsInactive and dsOpening.
//
// Order of events
//   Open:   DoBeforeOpen, [dsOpening] InternalOpen (the derived class makes field definitions and
//           fields: InitFieldDefs, CreateFields when DefaultFields, BindFields), buffers filled,
//           [dsBrowse], DoAfterOpen, DoAfterScroll (when not empty).
//   Close:  DoBeforeClose, [dsInactive], buffers freed (FreeRecordBuffer), InternalClose,
//           DoAfterClose. On the Free path the hooks run too, but the base hooks do not call the
//           event properties while the dataset is being destroyed.
//   Scroll: DoBeforeScroll, move, data event, DoAfterScroll (First, Last, MoveBy, GotoBookmark,
//           Insert, Append, Delete).
//   Edit:   CheckBrowseMode, DoBeforeEdit, InternalEdit (OnEditError), calculated fields, [dsEdit],
//           DoAfterEdit.  Insert/Append: CheckBrowseMode, DoBeforeInsert, DoBeforeScroll, new
//           buffer (InternalInitRecord), InternalInsert, [dsInsert], DoOnNewRecord, DoAfterInsert,
//           DoAfterScroll.
//   Post:   UpdateRecord, DoBeforePost, InternalPost (which checks required fields first;
//           OnPostError), [dsBrowse], Resync, DoAfterPost.  Cancel: DoBeforeCancel, InternalCancel,
//           [dsBrowse], Resync, DoAfterCancel.  Delete: DoBeforeDelete, DoBeforeScroll,
//           InternalDelete (OnDeleteError), Resync, DoAfterDelete, DoAfterScroll.
//   Errors: an EDatabaseError from InternalEdit / InternalPost / InternalDelete goes to the
//   OnEditError / OnPostError / OnDeleteError handler with Action daFail: daFail raises it again,
//   daAbort raises the silent EAbort, daRetry runs the operation again.
//
// Record buffers
//   The dataset keeps BufferCount buffers (the largest BufferCount of its data links, at least 1)
//   plus one spare, all made by AllocRecordBuffer and freed by FreeRecordBuffer; the derived class
//   decides their layout. Buffers 0 .. RecordCount()-1 of the ring hold consecutive records;
//   ActiveRecord is the index of the current one. GetRecord(Buffer, Mode, DoCheck) reads the
//   record at, after or before the derived class's cursor into Buffer; SetCurrentRecord brings
//   the cursor back to a buffer's record (InternalSetToRecord, InternalFirst, InternalLast by its
//   bookmark flag). CalcBuffer is the buffer whose calculated fields are being computed.
//   Buffers belong to the dataset; the derived class must not keep them past CloseCursor.
//
// Bookmarks
//   Bookmark answers BookmarkSize bytes from GetBookmarkData of the active buffer (empty when
//   the dataset is empty or the buffer is not on a record). A bookmark is the derived class's
//   data; it stays usable while the dataset stays open and its record exists (BookmarkValid asks
//   the derived class); after Close every bookmark is stale. GotoBookmark: CheckBrowseMode,
//   DoBeforeScroll, InternalGotoBookmark, Resync(exact, center), DoAfterScroll. InternalGotoBookmark
//   reads BookmarkSize bytes: a shorter bookmark is no bookmark of the dataset's, and going to it
//   leaves the cursor where it is (only the scroll hooks run).
//
// Fields
//   Data fields take their FieldNo from the field definition of their name; calculated and lookup
//   fields get negative numbers (-1, -2, ...) and an Offset into the calc area (a flag byte and
//   the value per field, CalcFieldsSize bytes in all); blob fields an Offset counting the blob
//   fields (BlobFieldCount). FieldByName raises "<dataset name>: Field '%s' not found".
//
// Ownership and lifetime: created on the heap, ended by Free() or its owner; the dataset closes
// in BeforeDestruction, while its overrides are still reachable; destructors only free memory.
// Fields the dataset created itself (DefaultFields) are owned by it and freed on close.
// One thread uses a dataset.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DBTypes.h"
#include "FieldDefs.h"
#include "Fields.h"
#include "Params.h"
#include "SysUtils.h"

class TDataSource;
class TDataLink;

using TDataSetNotifyEvent = TEvent<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = TEvent<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = TEvent<void(TDataSet* DataSet, bool& Accept)>;

// A failure of applying one update: the original exception is kept as OriginalException.
class EUpdateError : public EDatabaseError {
public:
    EUpdateError(const std::string& Message, const std::string& Context, int ErrorCode, int PreviousError,
                 std::exception_ptr OriginalException)
        : EDatabaseError(Message),
          FContext(Context),
          FErrorCode(ErrorCode),
          FPreviousError(PreviousError),
          FOriginalException(std::move(OriginalException))
    {
    }
    const std::string& Context() const { return FContext; }
    int ErrorCode() const { return FErrorCode; }
    int PreviousError() const { return FPreviousError; }
    std::exception_ptr OriginalException() const { return FOriginalException; }

private:
    std::string FContext;
    int FErrorCode;
    int FPreviousError;
    std::exception_ptr FOriginalException;
};

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* AOwner);
    ~TDataSet() override;

    // --- Opening and state
    bool Active() const { return FState != dsInactive && FState != dsOpening; }
    // While loading from a stored form the value is kept and applied in Loaded.
    virtual void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return FState; }
    bool Modified() const { return FModified; }
    // At the first / after the last record (named so because EOF is a C macro).
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }
    bool IsEmpty() const { return FBOF && FEOF && FState != dsInsert; }
    bool CanModify() const { return GetCanModify(); }
    // Whether the dataset made its fields itself at the last open (and frees them on close).
    bool DefaultFields() const { return FDefaultFields; }
    // EDatabaseError naming the dataset: "Cannot perform this operation on a closed dataset" /
    // "... on an open dataset" / "Dataset not in edit or insert mode".
    void CheckActive() const;
    virtual void CheckInactive() const;

    // --- Navigation
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves up to Distance records; answers how far it moved (signed). A step forward in the
    // browse state that nothing watches (ScrollHooksQuiet) leaves out the browse-mode check, the
    // hooks and the events: decided inline, as a walk asks at every record.
    int MoveBy(int Distance)
    {
        if (Distance == 1 && FState == dsBrowse && !FEOF && ScrollHooksQuiet()) return StepForwardUnwatched();
        return MoveRecords(Distance);
    }
    void Refresh();
    // Leaves edit or insert: posts when modified, else cancels.
    void CheckBrowseMode();
    // Refills the buffers around the record at the derived class's cursor (callers bring the
    // cursor there first: UpdateCursorPos, InternalGotoBookmark). rmExact: that record must exist
    // ("Record not found"); otherwise the next or prior one is taken, or the buffers are emptied.
    // rmCenter puts it in the middle row; without it, it keeps the active record's row.
    virtual void Resync(TResyncMode Mode);
    int RecordCount() const { return GetRecordCount(); }
    int RecNo() const { return GetRecNo(); }
    virtual void SetRecNo(int /*Value*/) {}
    int RecordSize() const { return GetRecordSize(); }

    // --- Editing
    void Edit();
    void Insert();
    void Append();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    // Asks the data links to write their pending values (deUpdateRecord).
    void UpdateRecord();
    virtual TUpdateStatus UpdateStatus() const { return usUnmodified; }

    // --- Bookmarks
    TBookmark Bookmark() const;
    void SetBookmark(const TBookmark& Value) { GotoBookmark(Value); }
    TBookmark GetBookmark() const { return Bookmark(); }
    // An empty bookmark does nothing.
    void GotoBookmark(const TBookmark& Value);
    bool BookmarkAvailable() const;
    virtual bool BookmarkValid(const TBookmark& /*Value*/) const { return false; }
    virtual int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) const;
    int BookmarkSize() const { return FBookmarkSize; }
    void SetBookmarkSize(int Value) { FBookmarkSize = Value; }

    // --- Fields
    TFieldDefs* FieldDefs() const { return FFieldDefs; }
    TFields* Fields() const { return FFields; }
    int FieldCount() const { return FFields->Count(); }
    TField* FieldByName(const std::string& FieldName) const { return FFields->FieldByName(FieldName); }
    TField* FindField(const std::string& FieldName) const { return FFields->FindField(FieldName); }
    TField* FieldByNumber(int FieldNo) const { return FFields->FieldByNumber(FieldNo); }
    // The fields named in FieldNames (separated by ";"), in order; a name that is not a field
    // raises the field-not-found error.
    void GetFieldList(std::vector<TField*>& List, const std::string& FieldNames) const;
    std::vector<TField*> GetFieldList(const std::string& FieldNames) const;
    void GetFieldNames(std::vector<std::string>& List) const;
    // The value of one field, or a Variant array of the values of several names ("A;B").
    Variant FieldValues(const std::string& FieldNames) const;
    void SetFieldValues(const std::string& FieldNames, const Variant& Value);
    // Field definitions from the cursor (opening and closing it when the dataset is closed).
    void InitFieldDefs();
    // Makes a field for each definition (GetFieldClass by its type).
    void CreateFields();
    // Binds (Binding) or unbinds the fields: numbers, offsets, calc and blob counts.
    void BindFields(bool Binding);
    void DestroyFields();
    virtual TFieldClass GetFieldClass(TFieldType FieldType) const { return DefaultFieldClass(FieldType); }
    int CalcFieldsSize() const { return FCalcFieldsSize; }
    int BlobFieldCount() const { return FBlobFieldCount; }
    bool AutoCalcFields() const { return FAutoCalcFields; }
    void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }

    // --- Field data (the derived class stores values; see Fields.h for the formats)
    // False when the field's value is null; Buffer may be null. The base answers false.
    virtual bool GetFieldData(TField* Field, void* Buffer);
    // In the computing format unless NativeFormat: read natively and converted by DataConvert.
    // Not virtual: every field read passes here, and datasets differ only in the two above.
    bool GetFieldData(TField* Field, void* Buffer, bool NativeFormat)
    {
        return NativeFormat || !Buffer ? GetFieldData(Field, Buffer) : GetConvertedFieldData(Field, Buffer);
    }
    // A null Buffer makes the value null. The base stores nothing.
    virtual void SetFieldData(TField* Field, const void* Buffer);
    virtual void SetFieldData(TField* Field, const void* Buffer, bool NativeFormat);
    // Converts between the native and the computing format (Fields.h).
    virtual void DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative);
    // A date-time field's native value (milliseconds as a double) in the computing format, as
    // DataConvert reads it. Inline: values read from a server are whole milliseconds already and
    // take the short way; any other is rounded first.
    [[gnu::always_inline]] static TDateTime NativeDateTime(double Native)
    {
        // From day 1 to below 1e17 ms the day number fits an int and the time stamp is valid:
        // TimeStampToDateTime's arithmetic without its checks. Day 0 raises as the rounded way.
        if (Native >= MSecsPerDay && Native < 1e17) {
            const auto whole = static_cast<int64_t>(Native);
            if (static_cast<double>(whole) == Native) {
                const double days = static_cast<int>(whole / MSecsPerDay) - DateDelta;
                const double time = static_cast<int>(whole % MSecsPerDay) / static_cast<double>(MSecsPerDay);
                return days < 0 ? days - time : days + time;
            }
        }
        return RoundedNativeDateTime(Native);
    }
    // NativeDateTime of a value rounded to whole milliseconds first.
    static TDateTime RoundedNativeDateTime(double Native);
    // The value of Field as it is in State (dsOldValue, dsNewValue, dsCurValue): the dataset
    // enters that state for the read.
    virtual Variant GetStateFieldValue(TDataSetState State, TField* Field);
    virtual void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value);
    // A stream over a blob field's value; the caller frees it. The base has none and raises
    // EDatabaseError "Cannot access field '%s' as type Blob".
    virtual TStream* CreateBlobStream(TField* Field, TBlobStreamMode Mode);

    // --- Data sources and controls
    void DisableControls();
    // Nested: the last EnableControls sends the events held back meanwhile.
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount != 0; }
    // The master data source, if the dataset follows one; none by default.
    TDataSource* DataSource() const { return GetDataSource(); }
    // Whether DataSource's dataset is this dataset or follows it through master links.
    bool IsLinkedTo(TDataSource* DataSource) const;
    virtual void DataEvent(TDataEvent Event, intptr_t Info);

    // --- Buffers (for derived classes and data links)
    int BufferCount() const { return FBufferCount; }
    int ActiveRecord() const { return FActiveRecord; }
    int BufferRecordCount() const { return FRecordCount; }
    // Asked on every field read: kept inline.
    [[gnu::always_inline]] TRecordBuffer ActiveBuffer() const
    {
        if (!FTempStates.empty() && FTempStates.back().Buffer) return FTempStates.back().Buffer;
        if (FState == dsCalcFields) return FCalcBuffer;
        if (FBuffers.empty()) return nullptr;
        return FBuffers[static_cast<size_t>(FActiveRecord)];
    }
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
    // Recomputes BufferCount from the data links.
    void UpdateBufferCount();

    // --- Locating and filtering
    // Moves to the first record whose KeyFields equal KeyValues (one value, or a Variant array
    // for several fields); false leaves the cursor where it was. The base walks the records.
    virtual bool Locate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options);
    // The ResultFields of the first record matching, or Null; the cursor does not move.
    virtual Variant Lookup(const std::string& KeyFields, const Variant& KeyValues, const std::string& ResultFields);
    // The filter settings are stored here; a derived dataset applies them (with OnFilterRecord)
    // when it reads records, in dsFilter on the record's buffer.
    const std::string& Filter() const { return FFilterText; }
    void SetFilter(const std::string& Value) { SetFilterText(Value); }
    virtual void SetFilterText(const std::string& Value) { FFilterText = Value; }
    bool Filtered() const { return FFiltered; }
    virtual void SetFiltered(bool Value) { FFiltered = Value; }
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    virtual void SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
    virtual bool IsSequenced() const { return true; }
    virtual bool IsUniDirectional() const { return false; }

    // --- Provider support (what a provider asks of a dataset). Neutral by default, except that
    // executing SQL is refused (EDatabaseError "<name>: Executing SQL statements is not
    // supported") rather than silently doing nothing.
    virtual void PSEndTransaction(bool /*Commit*/) {}
    virtual void PSExecute();
    virtual int PSExecuteStatement(const std::string& ASQL, TParams* AParams, TDataSet** ResultSet);
    virtual std::string PSGetAttributes() { return std::string(); }
    virtual std::string PSGetDefaultOrder() { return std::string(); }
    // The fields flagged pfInKey, names joined by ";".
    virtual std::string PSGetKeyFields();
    virtual TParams* PSGetParams() { return nullptr; }
    virtual std::string PSGetQuoteChar() { return "\""; }
    virtual std::string PSGetTableName() { return std::string(); }
    virtual std::string PSGetIndexDefs() { return std::string(); }
    // An EUpdateError for E: E's message, error codes 0, Prev's error code as the previous one,
    // and E itself as the original exception.
    virtual EUpdateError PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev);
    virtual bool PSInTransaction() { return false; }
    virtual bool PSIsSQLBased() { return false; }
    virtual bool PSIsSQLSupported() { return false; }
    // Back to the first record.
    virtual void PSReset();
    virtual void PSSetParams(TParams* /*AParams*/) {}
    virtual void PSSetCommandText(const std::string& /*CommandText*/) {}
    virtual void PSStartTransaction() {}
    // False: the provider applies the update itself.
    virtual bool PSUpdateRecord(TUpdateKind /*UpdateKind*/, TDataSet* /*Delta*/) { return false; }

    // --- Events
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields, BeforeRefresh, AfterRefresh;
    TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;
    TFilterRecordEvent OnFilterRecord;

    void Loaded() override;

    // For TDataSource only.
    void AddDataSource(TDataSource* DataSource);
    void RemoveDataSource(TDataSource* DataSource);
    // For TField only.
    void FieldListChanged();

protected:
    void BeforeDestruction() override;

    // --- Record buffers
    virtual TRecordBuffer AllocRecordBuffer() { return nullptr; }
    virtual void FreeRecordBuffer(TRecordBuffer& Buffer) { Buffer = nullptr; }
    virtual void GetBookmarkData(TRecordBuffer /*Buffer*/, void* /*Data*/) const {}
    virtual void SetBookmarkData(TRecordBuffer /*Buffer*/, const void* /*Data*/) {}
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer /*Buffer*/) const { return bfCurrent; }
    virtual void SetBookmarkFlag(TRecordBuffer /*Buffer*/, TBookmarkFlag /*Value*/) {}
    // Reads the current (gmCurrent), next or prior record into Buffer. The base has no records.
    virtual TGetResult GetRecord(TRecordBuffer /*Buffer*/, TGetMode /*GetMode*/, bool /*DoCheck*/) { return grEOF; }
    virtual int GetRecordSize() const { return 0; }
    virtual void InternalInitRecord(TRecordBuffer /*Buffer*/) {}
    virtual bool GetCurrentRecord(TRecordBuffer /*Buffer*/) { return false; }
    void InitRecord(TRecordBuffer Buffer);

    // --- Cursor
    virtual void InternalOpen() {}
    virtual void InternalClose() {}
    virtual bool IsCursorOpen() const { return false; }
    virtual void InternalInitFieldDefs() {}
    virtual void InternalFirst() {}
    virtual void InternalLast() {}
    virtual void InternalSetToRecord(TRecordBuffer /*Buffer*/) {}
    virtual void InternalGotoBookmark(const void* /*Bookmark*/) {}
    virtual void InternalRefresh() {}
    virtual void InternalHandleException();
    virtual void OpenCursor(bool InfoQuery);
    virtual void CloseCursor();

    // --- Editing
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    // Checks the required fields.
    virtual void InternalPost();
    virtual void InternalCancel() {}
    virtual void InternalDelete() {}
    virtual void InternalAddRecord(const void* /*Buffer*/, bool /*Append*/) {}
    // EDatabaseError "Field '%s' must have a value" for a required data field that is null.
    void CheckRequiredFields();
    virtual bool GetCanModify() const { return true; }
    void SetModified(bool Value) { FModified = Value; }
    // Cleared, the fields the dataset made itself survive the next close (a reopen keeps them).
    void SetDefaultFields(bool Value) { FDefaultFields = Value; }

    // --- Calculated fields
    virtual void ClearCalcFields(TRecordBuffer /*Buffer*/) {}
    // Computes lookup fields and calls DoOnCalcFields, in dsCalcFields on Buffer.
    virtual void GetCalcFields(TRecordBuffer Buffer);
    virtual void CalculateFields(TRecordBuffer Buffer);
    virtual void CheckFieldCompatibility(TField* Field, TFieldDef* FieldDef);

    // --- Record numbers and counts
    virtual int GetRecordCount() const { return -1; }
    virtual int GetRecNo() const { return -1; }
    // Text conversion for an OEM code page: the system has none, so Dest receives Src unchanged;
    // answers the length (0 without Src).
    virtual int Translate(const char* Src, char* Dest, bool ToOem);

    virtual TDataSource* GetDataSource() const { return nullptr; }

    // --- Hooks
    virtual void DoBeforeOpen() { CallEvent(BeforeOpen); }
    virtual void DoAfterOpen() { CallEvent(AfterOpen); }
    virtual void DoBeforeClose() { CallEvent(BeforeClose); }
    virtual void DoAfterClose() { CallEvent(AfterClose); }
    virtual void DoBeforeInsert() { CallEvent(BeforeInsert); }
    virtual void DoAfterInsert() { CallEvent(AfterInsert); }
    virtual void DoBeforeEdit() { CallEvent(BeforeEdit); }
    virtual void DoAfterEdit() { CallEvent(AfterEdit); }
    virtual void DoBeforePost() { CallEvent(BeforePost); }
    virtual void DoAfterPost() { CallEvent(AfterPost); }
    virtual void DoBeforeCancel() { CallEvent(BeforeCancel); }
    virtual void DoAfterCancel() { CallEvent(AfterCancel); }
    virtual void DoBeforeDelete() { CallEvent(BeforeDelete); }
    virtual void DoAfterDelete() { CallEvent(AfterDelete); }
    virtual void DoBeforeScroll() { CallEvent(BeforeScroll); }
    virtual void DoAfterScroll() { CallEvent(AfterScroll); }
    virtual void DoOnNewRecord() { CallEvent(OnNewRecord); }
    virtual void DoOnCalcFields() { CallEvent(OnCalcFields); }
    virtual void DoBeforeRefresh() { CallEvent(BeforeRefresh); }
    virtual void DoAfterRefresh() { CallEvent(AfterRefresh); }
    // Whether DoBeforeScroll, DoAfterScroll and DataEvent would now do nothing for a scroll (a
    // check of browse mode, a scroll or dataset change). A step forward (Next, MoveBy(1)) in the
    // browse state then leaves them out, and the walk through a dataset nothing watches is short.
    // The base answers false: only a class that knows every override of the three on the object
    // may answer true, and ScrollEventsSilent tells its part of the platform's.
    virtual bool ScrollHooksQuiet() const { return false; }
    // The platform's own scroll hooks and data events do nothing: no BeforeScroll or AfterScroll
    // handler, and no data source to tell (or controls disabled).
    bool ScrollEventsSilent() const
    {
        return !BeforeScroll && !AfterScroll && (FDataSources.empty() || FDisableCount != 0);
    }

    // --- State
    void SetState(TDataSetState Value);
    // Enters a temporary state; Buffer (when given) is the buffer ActiveBuffer answers in it.
    TDataSetState SetTempState(TDataSetState Value, TRecordBuffer Buffer = nullptr);
    void RestoreState(TDataSetState Value);
    void CheckBiDirectional() const;

    // --- Buffer ring (for derived classes)
    TRecordBuffer Buffers(int Index) const { return FBuffers[static_cast<size_t>(Index)]; }
    // The spare buffer past the filled ones (GetRecord reads into it before it joins the ring).
    TRecordBuffer TempBuffer() const { return FBuffers[static_cast<size_t>(FRecordCount)]; }
    // Asked before every record read: the check is inline, the move out of line.
    void SetCurrentRecord(int Index)
    {
        if (FCurrentRecord != Index) MoveCursorTo(Index);
    }
    void UpdateCursorPos();
    void CursorPosChanged() { FCurrentRecord = -1; }
    int CurrentRecord() const { return FCurrentRecord; }
    void ClearBuffers();
    void ActivateBuffers();
    bool GetNextRecord();
    bool GetPriorRecord();
    int GetNextRecords();
    int GetPriorRecords();
    void SetBufferCount(int Value);
    // The buffer moves to its new place, the ones between shift by one: in place, no
    // reallocation. Inline, as every step past the ring's end rotates it; the ring is short, and
    // a chain of exchanges from the new place towards the old is cheaper than a block move. The
    // ring of one record and its spare, the one of a walk nothing shows, just exchanges the two.
    void MoveBuffer(int CurIndex, int NewIndex)
    {
        TRecordBuffer* buffers = FBuffers.data();
        if (NewIndex - CurIndex == 1) {
            std::swap(buffers[CurIndex], buffers[NewIndex]);
            return;
        }
        TRecordBuffer moving = buffers[CurIndex];
        if (CurIndex < NewIndex)
            for (int i = NewIndex; i >= CurIndex; --i) std::swap(moving, buffers[i]);
        else
            for (int i = NewIndex; i <= CurIndex; ++i) std::swap(moving, buffers[i]);
    }
    bool InternalCalcFields() const { return FInternalCalcFields; }

private:
    bool GetConvertedFieldData(TField* Field, void* Buffer);
    [[gnu::noinline]] bool GetSizedConvertedFieldData(TField* Field, void* Buffer);
    // DataConvert for all but a date-time read.
    [[gnu::noinline]] void ConvertValue(TField* Field, const void* Source, void* Dest, bool ToNative);
    void CallEvent(const TDataSetNotifyEvent& Event);
    void SetBufListSize(int Value);
    void DoInternalOpen();
    void BeginInsertAppend();
    void EndInsertAppend();
    void CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent);
    [[gnu::noinline]] void NotifyDataSources(TDataEvent Event, intptr_t Info);
    void MoveCursorTo(int Index);
    bool ReadNextRecord();
    // MoveBy(1) in the browse state before EOF while ScrollHooksQuiet: no browse-mode check and
    // no hooks or events unless reading the record gave the scroll a watcher.
    [[gnu::noinline]] int StepForwardUnwatched();
    // MoveBy for every other move: browse-mode check, hooks and events.
    int MoveRecords(int Distance);
    // The data event after a move: deDataSetChange when the ring's fill changed, else
    // deDataSetScroll with how far it rotated.
    void AnnounceMove(int OldRecordCount, int Scrolled);
    // The dataset's part of a field-change event: modified flag, calculated fields, OnChange.
    [[gnu::noinline]] void FieldChanged(TField* Field);
    void CalcLookupValue(TField* Field);
    TBookmark FindRecord(const std::function<bool()>& Matches);

    TDataSetState FState = dsInactive;
    bool FModified = false;
    bool FBOF = true;
    bool FEOF = true;
    bool FDefaultFields = false;
    bool FStreamedActive = false;
    bool FInternalOpenComplete = false;
    bool FAutoCalcFields = true;
    bool FInternalCalcFields = false;
    bool FFiltered = false;
    TFilterOptions FFilterOptions;
    std::string FFilterText;
    int FBookmarkSize = 0;
    int FCalcFieldsSize = 0;
    int FBlobFieldCount = 0;

    TFieldDefs* FFieldDefs;
    TFields* FFields;
    std::vector<TDataSource*> FDataSources;

    // Ring: FBuffers holds FBufferCount + 1 buffers while open.
    std::vector<TRecordBuffer> FBuffers;
    int FBufferCount = 0;
    int FRecordCount = 0;
    int FActiveRecord = 0;
    int FCurrentRecord = -1;
    TRecordBuffer FCalcBuffer = nullptr;

    // Temporary states: the saved states and the buffer of the innermost one.
    struct TTempState {
        TDataSetState Saved;
        TRecordBuffer Buffer;
        bool SavedModified;
    };
    std::vector<TTempState> FTempStates;

    int FDisableCount = 0;
    TDataEvent FPendingEvent = deDataSetChange;
    bool FEventPending = false;
    TDataSetState FDisabledState = dsInactive;
};

// The buffered dataset of the library: a TDataSet over one select statement that keeps every
// fetched row in its records cache and lays each row out in a record buffer of its own.
//
// Record buffer (RecordSize bytes) of a select statement with n columns:
//   0-3   record number: the 0-based logical index of the record in the cache
//   4     bookmark flag (TBookmarkFlag)
//   5     status: bits 0-2 the TCachedUpdateStatus, bit 7 set while the cached calculated
//         fields are up to date
//   6 ..  one null byte per column (column k, from 1, at byte 5 + k): 1 null, 0 a value
//   then  the in-line values at their descriptors' offsets, the out-of-line strings (32-bit
//         length + the column's length in bytes), one 32-bit blob-stream id per blob field
//         (0: none) and the calculated fields (a flag byte and the value per field).
// The cache keeps the buffer from byte 5 on, without the out-of-line strings (QORCacheManage.h).
//
// Values in the buffer: SMALLINT 16-bit, INTEGER 32-bit, FLOAT single, DOUBLE double, DATE the
// day count with 0001-01-01 as day 1, TIME milliseconds since midnight, TIMESTAMP a double of
// milliseconds on that same day count, BIGINT 64-bit (a double when its scale is below -4 and
// psSQLINT64ToBCD is off), CHAR and VARCHAR the characters (zero-terminated when shorter),
// blob and array ids their 8 bytes.
//
// Ownership: the dataset owns its five statements, its option groups, the field descriptors
// and the records cache; record buffers belong to the platform's ring. One thread uses a
// dataset.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DBParsers.h"
#include "DataSet.h"
#include "DataSource.h"
#include "QORCacheManage.h"
#include "pQORFieldsDescr.h"
#include "QORDatabase.h"
#include "QORQuery.h"
#include "pQORLists.h"
#include "pQORProps.h"
#include "pQORInterfaces.h"

// What a cached record went through; the numbers are stored in the record's status byte.
enum TCachedUpdateStatus : uint8_t {
    cusUnmodified,
    cusModified,
    cusInserted,
    cusDeleted,
    cusUninserted,
    cusDeletedApplied
};
using TCachedUpdateStatuses = TSet<TCachedUpdateStatus>;

enum TpQORDsOption {
    poTrimCharFields,
    poRefreshAfterPost,
    poRefreshDeletedRecord,
    poStartTransaction,
    poAutoFormatFields,
    poProtectedEdit,
    poKeepSorting,
    poPersistentSorting,
    poVisibleRecno,
    poNoForceIsNull,
    poFetchAll,
    poFreeHandlesAfterClose,
    poCacheCalcFields,
    poRefreshAfterDelete
};
using TpQORDsOptions = TSet<TpQORDsOption>;

enum TpPrepareOption {
    pfSetRequiredFields,
    pfSetReadOnlyFields,
    pfImportDefaultValues,
    psUseBooleanField,
    psUseGuidField,
    psSQLINT64ToBCD,
    psApplyRepositary,
    psGetOrderInfo,
    psAskRecordCount,
    psCanEditComputedFields,
    psSetEmptyStrToNull,
    psSupportUnicodeBlobs,
    psUseLargeIntField
};
using TpPrepareOptions = TSet<TpPrepareOption>;

enum TTransactionKind { tkReadTransaction, tkUpdateTransaction };
enum TFieldOriginRule { forNoRule, forTableAndFieldName, forClientFieldName, forTableAliasAndFieldName };
using TUpdateKinds = TSet<TUpdateKind>;

// What to do with a database error raised while reading a record: Action comes preset to daFail
// (raise it again); daAbort ends silently; daRetry answers the result reached so far.
using TGetRecordErrorEvent = TEvent<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;

// The screen cursor the dataset shows while it prepares and opens (a stand-in for the screen of a
// windowed program: only the number is kept). 0 is the default cursor.
inline int ScreenCursor = 0;

// Called after each fetched row is stored; setting StopFetching ends the fetch (silently).
using TAfterFetchRecordEvent = TEvent<void(TQORQuery* FromQuery, int RecordNumber, bool& StopFetching)>;

// Fills the value of a client-side blob field (TQORBlobField::IsClientField) when it is first read.
using TFillClientBlobEvent = TEvent<void(TDataSet* DataSet, TField* Field, TStream* Stream)>;

class TQORBlobStream;
class TQORArrayField;
class TQORTimer;
class TQORCustomDataSet;

// How a detail dataset follows its master (QORDataSet_Master.cpp).
enum TDetailCondition {
    dcForceOpen,            // a closed detail is opened when the master moves
    dcIgnoreMasterClose,    // the detail stays open when the master closes
    dcForceMasterRefresh,   // the master is refreshed after the detail posts or deletes
    dcWaitEndMasterScroll   // the detail waits until the master stands still
};
using TDetailConditions = TSet<TDetailCondition>;

// The link through which a detail dataset follows its master's data source. The detail owns it;
// the link only tells the detail of the master's opening, closing and moves.
class TQORDataLink : public TDetailDataLink {
public:
    explicit TQORDataLink(TQORCustomDataSet* DataSet) : FDataSet(DataSet) {}
    TDataSet* GetDetailDataSet() const override;

protected:
    // Master opened: the detail refreshes (MasterChanged); closed: MasterClosed.
    void ActiveChanged() override;
    void CheckBrowseMode() override {}
    // The master moved or changed (no Field): the detail refreshes when its parameters differ
    // from the master's values; a closed detail with dcForceOpen is opened.
    void RecordChanged(TField* Field) override;

private:
    TQORCustomDataSet* FDataSet;
};

// --- Local sort and searches in the records cache (QORDataSet_Sort.cpp, QORDataSet_Locate.cpp)

// One field of the dataset's sort order.
struct TSortFieldInfo {
    std::string FieldName;  // as written in SortInfo
    int FieldIndex = -1;    // Index of the field in Fields; -1 when there is none
    int InOrderIndex = -1;  // 1-based place in the sort; -1 when there is none
    bool Asc = true;
    bool NullsFirst = false;  // NULLS FIRST was written in the ORDER BY clause
};

// Compares two values of Field for the local sort and the sorted searches: < 0, 0, > 0.
using TCompareFieldValues = TEvent<int(TField* Field, const Variant& Value1, const Variant& Value2)>;

// One entry of DoSort's field list: a field index (also as a Variant of an integer kind), a field
// name (one character, 8-bit or wide text, also as a Variant of a text kind) or a field object.
class TSortFieldParam {
public:
    TSortFieldParam(int Index) : FValue(Index) {}
    TSortFieldParam(char Name) : FValue(std::string(1, Name)) {}
    TSortFieldParam(const char* Name) : FValue(Name) {}
    TSortFieldParam(std::string Name) : FValue(std::move(Name)) {}
    TSortFieldParam(std::u16string Name) : FValue(std::move(Name)) {}
    TSortFieldParam(TObject* Object) : FObject(Object), FIsObject(true) {}
    TSortFieldParam(const Variant& Value) : FValue(Value) {}

    bool IsObject() const { return FIsObject; }
    TObject* Object() const { return FObject; }
    const Variant& Value() const { return FValue; }

private:
    Variant FValue;
    TObject* FObject = nullptr;
    bool FIsObject = false;
};

// How LocateInCache compares and searches (a set of one byte).
enum TCacheLocateOption : uint8_t {
    lcoCaseInsensitive,  // text keys and values compared upper-cased (1251 table)
    lcoPartialKey,       // a text key matches a value that begins with it
    lcoLikePattern,      // a text key is an SQL LIKE pattern ("%" any run, "_" one character)
    lcoSortedSearch,     // binary search over the sort order when the key fields allow it
    lcoNearest,          // a failed sorted search still moves to where the key would stand
    lcoFetchedOnly       // only the rows fetched already are searched
};
using TCacheLocateOptions = TSet<TCacheLocateOption>;
// Where LocateInCache starts: the first record, the record after the current one (forward) or the
// record before it (backward).
enum TCacheLocateDirection { cldFromFirst, cldNext, cldPrior };

// How a data field's column lies in the record buffer for a read in place (TQORCustomDataSet::
// InPlaceColumn): worked out once per column when the layout is made, so that the field classes
// read their most common columns without the general GetFieldData chain.
enum TInPlaceForm : uint8_t {
    ipfNone,       // read through GetFieldData
    ipfInt16,      // SMALLINT without scale: 16 bits
    ipfInt32,      // INTEGER without scale: 32 bits
    ipfInt64,      // BIGINT, NUMERIC or DECIMAL kept as a 64-bit integer (Scale tells the places)
    ipfTimeStamp,  // TIMESTAMP: the native date-time double
    ipfDate,       // DATE: the native 32-bit day number
    ipfTime,       // TIME: the native 32-bit milliseconds
    ipfText        // CHAR or VARCHAR (no GUID, no DB_KEY): the stored characters
};
struct TInPlaceColumn {
    int32_t Offset = 0;  // of the value in the record buffer
    TInPlaceForm Form = ipfNone;
    int16_t Scale = 0;
    const TQORFieldDescr* Descr = nullptr;  // the column's descriptor, owned by the layout
};

// What a full refresh does besides reading the rows again: frResync shows the rows read in the
// buffers at once (the limited-buffer model; the standard model always stands on the record found).
enum TFullRefreshFlag { frResync };
using TFullRefreshFlags = TSet<TFullRefreshFlag>;

// A statement's SQL is blank / its first line is "No Action" (a statement that is never sent).
bool IsBlankSQL(TStrings* Lines);
bool IsNoActionSQL(TStrings* Lines);

// No line of Lines holds anything but blanks (an SQL text that says nothing).
bool IsBlankText(TStrings* Lines);

// The record header's fixed bytes.
constexpr int RecordHeaderSize = 6;
constexpr int StatusByteOffset = 5;
constexpr uint8_t CalcFieldsCachedBit = 0x80;
constexpr uint8_t CachedStatusMask = 0x07;

class TQORCustomDataSet : public TDataSet, public ISQLObject {
    friend class TQORDSBlobStream;

public:
    explicit TQORCustomDataSet(TComponent* AOwner);
    ~TQORCustomDataSet() override;

    // --- Connection and statements
    TQORDatabase* Database() const { return FBase->Database(); }
    // Client error 28 " change database " while open.
    void SetDatabase(TQORDatabase* Value);
    TQORTransaction* Transaction() const { return FBase->Transaction(); }
    // Client error 28 " change transaction " while open.
    void SetTransaction(TQORTransaction* Value);
    TQORTransaction* UpdateTransaction() const { return FDeleteQuery->Transaction(); }
    void SetUpdateTransaction(TQORTransaction* Value);
    TQORBase* Base() const { return FBase.get(); }

    TQORQuery* SelectQuery() const { return FSelectQuery; }
    TQORQuery* InsertQuery() const { return FInsertQuery; }
    TQORQuery* UpdateQuery() const { return FUpdateQuery; }
    TQORQuery* DeleteQuery() const { return FDeleteQuery; }
    TQORQuery* RefreshQuery() const { return FRefreshQuery; }

    // The statements' SQL lists. Setting SelectSQL on an open dataset raises client error 28
    // " change SelectSQL "; the other four take their lines without a check.
    TStrings* SelectSQL() const { return FSelectQuery->SQL(); }
    void SetSelectSQL(TStrings* Value);
    TStrings* InsertSQL() const { return FInsertQuery->SQL(); }
    void SetInsertSQL(TStrings* Value) { FInsertQuery->SetSQL(Value); }
    TStrings* UpdateSQL() const { return FUpdateQuery->SQL(); }
    void SetUpdateSQL(TStrings* Value) { FUpdateQuery->SetSQL(Value); }
    TStrings* DeleteSQL() const { return FDeleteQuery->SQL(); }
    void SetDeleteSQL(TStrings* Value) { FDeleteQuery->SetSQL(Value); }
    TStrings* RefreshSQL() const { return FRefreshQuery->SQL(); }
    void SetRefreshSQL(TStrings* Value) { FRefreshQuery->SetSQL(Value); }

    // --- Option groups and settings
    TAutoUpdateOptions* AutoUpdateOptions() const { return FAutoUpdateOptions.get(); }
    TSQLs* SQLs() const { return FSQLs.get(); }
    TCacheModelOptions* CacheModelOptions() const { return FCacheModelOptions.get(); }
    TpQORDsOptions Options() const { return FOptions; }
    // Each of the select and modify statements gets qoStartTransaction exactly when
    // poStartTransaction is set, and qoNoForceIsNull exactly when poNoForceIsNull is.
    void SetOptions(TpQORDsOptions Value);
    TpPrepareOptions PrepareOptions() const { return FPrepareOptions; }
    // Outside loading, a change of psUseBooleanField, psSQLINT64ToBCD or psUseLargeIntField is
    // refused on an open dataset (client error 28) and makes valid field definitions again.
    virtual void SetPrepareOptions(TpPrepareOptions Value);
    bool UniDirectional() const { return FUniDirectional; }
    // Client error 28 " change Unidirectional property " while open.
    void SetUniDirectional(bool Value);
    bool CachedUpdates() const { return FCachedUpdates; }
    // A change only. Off on an active dataset cancels the cached updates first; on (outside
    // loading) is refused on an open dataset (client error 28 " change CachedUpdates mode ") and
    // in the limited-buffer model (client error 75). Under cached updates the select statement
    // keeps its cursor at the transaction's end (the dataset fetches every row then).
    void SetCachedUpdates(bool Value);
    TCachedUpdateStatuses UpdateRecordTypes() const { return FUpdateRecordTypes; }
    // An open dataset shows the records of the new set at once, from its first record.
    void SetUpdateRecordTypes(TCachedUpdateStatuses Value);
    TUpdateKinds AllowedUpdateKinds() const { return FAllowedUpdateKinds; }
    void SetAllowedUpdateKinds(TUpdateKinds Value) { FAllowedUpdateKinds = Value; }
    TTransactionKind RefreshTransactionKind() const { return FRefreshTransactionKind; }
    // The refresh statement takes the read (tkReadTransaction) or the update transaction.
    void SetRefreshTransactionKind(TTransactionKind Value);
    TFieldOriginRule FieldOriginRule() const { return FFieldOriginRule; }
    void SetFieldOriginRule(TFieldOriginRule Value) { FFieldOriginRule = Value; }
    bool AutoCommit() const { return FAutoCommit; }
    void SetAutoCommit(bool Value) { FAutoCommit = Value; }
    int SQLScreenCursor() const { return FSQLScreenCursor; }
    void SetSQLScreenCursor(int Value) { FSQLScreenCursor = Value; }

    // --- Guards: client errors naming the operation and the dataset's full name.
    // 28 "Can't %s because %s dataset open." while the cursor is open.
    void CheckInactiveFor(const std::string& Operation) const;
    // 29 "Can't %s because %s dataset closed." while the dataset is inactive.
    void CheckActiveFor(const std::string& Operation) const;

    // 53 "Data set is uni-directional." when UniDirectional.
    void CheckBiDirectionalFor() const;

    // --- Preparing and opening
    // Without Database but with Transaction the transaction's DefaultDatabase is taken; without
    // Transaction the database's DefaultTransaction. A transaction that is not active gets the
    // database when it has none and is started with poStartTransaction.
    void PrepareConnection();
    // Prepares the select statement (unless it is open) and makes the field definitions valid.
    // Client error 37 "Can't Prepare <name> , because  query is empty" for a blank select text,
    // before anything reaches the server; the link's errors without database or transaction.
    virtual void Prepare();
    // At design time (the dataset being designed, its owner not loading) the field definitions
    // come through here: connects the database and starts the transaction when needed, prepares,
    // and disconnects a database it connected. A connect that fails ends silently, the field
    // definitions left as they are; errors of the prepare propagate (after that disconnect).
    void ConnectForOpen();
    bool IsDesignTime() const;
    // Frees the handles of the select, delete, insert and update statements; the field
    // definitions are made again at the next open.
    void FreeHandles();
    // Client error 22 "Transaction not assigned for <name>." without an update transaction;
    // else starts it when it is not active.
    void StartUpdateTransaction();
    bool FieldDefsValid() const { return FFieldDefsValid; }
    // Closes (when active) and opens the dataset again keeping its field objects; with FetchAll
    // every row is fetched. The dataset stands on its first record afterwards.
    void ReopenKeepingFields(bool FetchAll);
    isc_db_handle* GetDBHandle() { return FBase->GetDBHandle(); }
    isc_tr_handle* GetTRHandle() { return FBase->GetTRHandle(); }
    // The select statement's parameters.
    TQORXSQLDA* GetParams() { return FSelectQuery->Params(); }
    void ScreenCursorOn();
    void ScreenCursorOff();

    // --- Master-detail (QORDataSet_Master.cpp). A dataset whose DataSource names a master's data
    // source is that master's detail: its select statement's parameters take the values of the
    // master's current record (a parameter MAS_X or X takes the master's field X) and it is opened
    // again whenever the master moves to a record with other values, or, with
    // dcWaitEndMasterScroll, once the master has stood still for the end-of-scroll interval (the
    // timer runs on the event loop of the detail's thread).
    // Client error 50 "Circular references not permitted.(%s)" when Value would make the detail
    // its own master through a chain of masters.
    void SetDataSource(TDataSource* Value);
    TQORDataLink* DataLink() const { return FDataLink.get(); }
    // dcWaitEndMasterScroll reads back exactly while the master-detail timer waits with a
    // non-zero interval.
    TDetailConditions DetailConditions();
    // With dcWaitEndMasterScroll the timer is made (when missing) with the end-of-scroll
    // interval; without it the timer is freed.
    void SetDetailConditions(TDetailConditions Value);
    // Milliseconds the master must stand still (300 by default).
    int EndScrollInterval() const { return FEndScrollInterval; }
    // The detail must be refreshed: the macro text changed (the select text is processed again),
    // or a parameter differs from its master field (exactly one null, or another value; a blob
    // field always counts as changed). False without a master or without parameters.
    virtual bool MasterParamsChanged();
    // The master's current values into the matched parameters. A master field of a type the
    // transfer does not know raises client error 1 "Unsupported feature." naming the detail.
    void AssignMasterParams();
    // The master opened or moved: the detail refreshes now, or (dcWaitEndMasterScroll) the wait
    // starts again; while the master itself refreshes from its own timer the detail follows at
    // once, so a chain of details needs one wait.
    void MasterChanged();
    // The master closed: an active detail closes (not with dcIgnoreMasterClose). When that close
    // fails the master's cursor is closed too and the error propagates.
    void MasterClosed();
    // An active detail (or a closed one with dcForceOpen) with a select text is opened again with
    // the master's values, keeping its field objects; then its own details and controls follow.
    void RefreshDetail();
    // The master-detail timer's tick: the waiting refresh.
    void DetailTimerTick(TObject* Sender);
    // The master-detail timer: disabled, interval 0, ticking DetailTimerTick.
    TQORTimer* CreateDetailTimer();
    // The end-of-scroll timer: disabled, the end-of-scroll interval, ticking EndScrollTimerTick.
    TQORTimer* CreateEndScrollTimer();
    // The master's Refresh (poVisibleRecno left out meanwhile); nothing without a master.
    void RefreshMaster();
    // The master-detail timer exists with a positive interval.
    bool DetailTimerActive() const;
    // Carries out a waiting refresh at once (the masters' waits first), then stops the timer.
    void FinishMasterScroll();
    // The detail refreshes because its own timer fired (its details follow without waiting).
    bool InDelayedRefresh() const { return FDelayedRefresh; }
    // The master's dataset (DataSource's), or null.
    TDataSet* MasterDataSet() const;

    // --- Fields by name through a cache of the names asked. A cached field leaves the cache when
    // the field list changes (a field freed or added) and at close.
    // Null when there is no such field; a quoted name is also looked up without its quotes.
    TField* FindFieldCached(const std::string& Name);
    // EDatabaseError "<dataset name>: Field '<Name>' not found" when there is none.
    TField* FieldByNameCached(const std::string& Name);
    TFieldClass GetFieldClass(TFieldType FieldType) const override;
    void DataEvent(TDataEvent Event, intptr_t Info) override;

    // --- What may be changed: UpdateSQL (or an inserted record under cached updates),
    // InsertSQL, DeleteSQL not blank.
    virtual bool CanEdit() const;
    virtual bool CanInsert() const;
    virtual bool CanDelete() const;

    // --- Modifying through the modify statements (QORDataSet_Modify.cpp)
    // Fills every parameter of Query (then those only its expanded text has) by name from the
    // record in Buffer: OLD_<field> from the record's old image (in the insert state: Buffer),
    // NEW_<field> and a bare name from Buffer, MAS_<field> from the master dataset's field
    // (skipped when it has none). A name without a column is set null, so no value of an earlier
    // execution stays; in a statement other than the select statement a name that is a select
    // parameter and no column (or any such name in a detail's refresh statement) takes the select
    // parameter's value. Blob fields' streams are saved first (their new blob ids go out).
    // Client error 49 "Buffer not set." (with the dataset's full name) for a null Buffer.
    void SetQueryParams(TQORQuery* Query, TRecordBuffer Buffer);
    // Re-reads the record of Buffer through Query (the refresh statement, or a modify statement
    // that returns a row): its columns by name into the cache record and Buffer; true when a row
    // came. No row: with poRefreshDeletedRecord the record leaves the view (DeleteFromCache);
    // false. A blank Query or an inactive dataset: client error 48 "Can't refresh row. (%s)"
    // when records are cached, else false.
    bool RefreshRecordFromQuery(TQORQuery* Query, TRecordBuffer Buffer);
    // RefreshRecordFromQuery, the sort upkeep hooks, the current index := RecNo - 1 and, outside
    // the edit and insert states, the master-refresh hook.
    void RefreshCurrentRecord(TQORQuery* Query, TRecordBuffer Buffer, bool Force);
    // Prepares the statement of Kind (0 update, 1 insert, 2 delete, 3 refresh) when its SQL is not
    // blank, not "No Action" and it is not prepared: client error 22 "Transaction not assigned
    // for %s." without its or the dataset's transaction; a statement on another database is
    // prepared in its own transaction (started and committed again when it was inactive), any
    // other with the dataset's read transaction. A failed prepare propagates.
    void PrepareModifyQuery(int Kind);
    // With poStartTransaction an assigned, inactive UpdateTransaction is started.
    void StartTransactionForModify();
    // With AutoCommit and an active UpdateTransaction: a separate one whose TimeoutAction is not
    // TACommitRetaining is committed, otherwise it is committed with retaining.
    void AutoCommitModify();
    // Keeps the record's old image before an edit or delete; under cached updates also logs it,
    // but only at the record's first change since the last apply or cancel, so cancelling undoes
    // every edit since then.
    void SaveOldRecord(TRecordBuffer Buffer);
    // Undoes the cached change of 0-based cache record Index: a modified or deleted record gets
    // its logged version back as unmodified, an inserted one becomes uninserted; with Reinsert an
    // uninserted one becomes inserted again (the exact undo of its deletion).
    void RevertCachedUpdate(int Index, bool Reinsert);
    // Cancels an edit in progress and, with cached changes pending, undoes every one of them and
    // frees the log of old versions.
    void CancelUpdates();
    // Takes the active record out of the view (cusDeletedApplied) and resynchronises. Client
    // error 29 " do delete from cache " while inactive.
    void DeleteFromCache();
    // Moves record From (from 1) to place To (clamped to 1 .. the row count, fetching every row
    // when To lies beyond the cached ones) and resynchronises.
    void MoveRecord(int From, int To);
    // Whether Buffer's record is shown (IsVisible).
    bool IsRecordVisible(TRecordBuffer Buffer) const { return IsVisible(Buffer); }
    // Fetches every remaining row, keeping the current record; nothing when the select statement
    // is closed or at its end.
    void FetchAll();
    // Changes under cached updates wait to be applied.
    bool CachedUpdatesPending() const { return FCachedUpdatesPending; }
    // Records taken out of the view (deleted) since the open.
    int DeletedCount() const { return FDeletedCount; }

    // --- Sort description and local sort (QORDataSet_Sort.cpp)
    // SortInfo is Null when the dataset claims no order; otherwise rows 0..n-1 (sort priority) of
    // three columns: the field name, ascending, NULLS FIRST written. It comes from the select's
    // ORDER BY at open (psGetOrderInfo; SortedLocally false) or from DoSort (SortedLocally true),
    // and is dropped by a post or refresh without poKeepSorting, a failed sort or an ORDER BY entry
    // that names no field. SortedLocally survives a close: with poPersistentSorting the local sort
    // is made again after the next open (while its fields still exist).
    const Variant& SortInfo() const { return FSortInfo; }
    bool SortedLocally() const { return FSortedLocally; }
    bool Sorted() const { return SortedFieldsCount() > 0; }
    int SortedFieldsCount() const;
    // The sort field names joined by ";" in sort order; empty without a sort.
    std::string SortFieldNames() const;
    // Whether Field's FieldName is one of the sort fields (exact comparison, first match); Info
    // then describes it.
    bool GetFieldSortInfo(TField* Field, TSortFieldInfo& Info) const;
    // Sort field N (from 1); outside 1..SortedFieldsCount "Unknown", -1, -1, ascending
    // (NullsFirst untouched). The field-not-found error when the name is no field.
    void GetSortFieldInfo(int N, TSortFieldInfo& Info) const;
    // Every sort field name is a field; false without a sort.
    bool SortFieldsPresent() const;
    // Sorts the cached rows locally after fetching every row: only the order map changes, so
    // bookmarks stay valid and the current record stays current. Fields entries are resolved as
    // TSortFieldParam says; Ordering[i] is true for ascending, missing entries are ascending. An
    // edit in progress is posted first. Nulls come first ascending and last descending; texts
    // compare by character code; rows with equal keys keep no particular order. Errors: client
    // error 29 " do local sorting " while inactive; "Can't sort. Invalid parameter: Fields[<i>]"
    // (Exception, i from 0) for an entry that names no field of this dataset (SortInfo is Null
    // then); a list-index error for an index outside Fields. A failing comparison counts as equal.
    virtual void DoSort(const std::vector<TSortFieldParam>& Fields, const std::vector<bool>& Ordering);
    // OnCompareFieldValues when assigned, else DefaultCompareFieldValues.
    virtual int CompareFieldValues(TField* Field, const Variant& Value1, const Variant& Value2);
    // Null before any value, two nulls equal; else CompareVariantValues.
    static int DefaultCompareFieldValues(const Variant& Value1, const Variant& Value2);
    // Field's value in cached record N (1-based logical number) without moving the cursor; rows
    // are fetched up to N. Exception "<full name>.Can't read record <N>" when there is no record
    // N. Texts are trimmed as GetFieldData trims them; blob and array fields give an unassigned
    // value; calculated and lookup fields are computed for that record (unless kept computed).
    Variant GetCachedFieldValue(TField* Field, int N);
    // Reads the ORDER BY information of the select text as it is executed (called by the open
    // with psGetOrderInfo and in the limited-buffer model): each entry (a position, table.field,
    // alias.field, a column or a field name) becomes the FieldName of its field; a position
    // without a field becomes "NotPresented", any other entry without a field drops the sort
    // description. In the limited-buffer model an entry without a field raises "%s.\r\nField %s
    // use in order, but not presented in fields section of SelectSQL" (client error, the
    // dataset's full name and the entry). A persistent local sort is kept (not in the
    // limited-buffer model); SourceTables is filled with the table of every field.
    void ReadOrderInfo();
    // A sort field of the record being edited differs from its old value (only with a sort and
    // poKeepSorting).
    bool SortFieldsChanged();
    // Moves the current record to its place in the sort order after its sort fields changed
    // (poKeepSorting; without it the sort description is dropped) and keeps it current.
    void KeepSortedPosition();
    // The Value of every field of the current record as a Variant array (index = field position).
    Variant CurrentRecordValues();
    // The first field whose column name matches Origin (SameIdentifiers); null when none.
    TField* FieldByOrigin(const std::string& Origin) const;
    // The dataset field names of TableName's primary key joined by ";" (from the select
    // statement's columns while there are no fields); empty when the table has no key or a key
    // column is not among them. Server errors of the metadata query propagate.
    std::string TableKeyFieldNames(const std::string& TableName);
    // The tables of the dataset's fields, sorted, no duplicates ("CALCULATED" for calculated ones).
    TStrings* SourceTables() const { return FSourceTables.get(); }
    // 1-based number of the record KeepSortedPosition is moving, -1 when none; the searches never
    // examine it.
    int RecordUnderMove() const { return FRecordUnderMove; }
    TCompareFieldValues OnCompareFieldValues;

    // --- Searching the records cache (QORDataSet_Locate.cpp)
    // LocateInCache from the first record with the names, the values (one, or a Variant array for
    // several fields) and the options mapped; the found record is centred.
    bool Locate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options) override;
    // The ResultFields' value (a Variant array for several names) of the first record matching
    // exactly, or Null (also for blank ResultFields and an empty dataset); the cursor stays where it
    // was and no scroll event fires.
    Variant Lookup(const std::string& KeyFields, const Variant& KeyValues, const std::string& ResultFields) override;
    // Searches the cached records (fetching more unless lcoFetchedOnly) for the first visible
    // record whose KeyFields (";"-separated; the field-not-found error for a name that is no
    // field) match KeyValues (missing values are unassigned) and makes it current (centred with
    // ReCenter); false leaves the cursor where it was, except that a failed sorted search with
    // lcoNearest moves to where the key would stand. An edit in progress is posted first.
    // - Start: the first record with FromBegin or cldFromFirst, else the record after (cldNext)
    //   or before (cldPrior) the current one, searching forward or backward.
    // - Keys: a key of another kind than the field's values is converted once per search; one
    //   that does not convert finds nothing. A null key finds a null value; an unassigned key
    //   only an unassigned value.
    // - lcoSortedSearch is used when the key fields are exactly the first sort fields (in any
    //   order) and no text field is searched case-insensitively: a binary search that answers
    //   the first visible match in sort order (from the first record) or the first visible match
    //   from the hit in the search direction. Nulls are looked for where the order put them:
    //   first ascending and last descending unless NULLS FIRST or NULLS LAST says otherwise.
    // - Other searches step through the records and take only visible ones (IsVisible).
    // Errors reading or fetching rows propagate.
    virtual bool LocateInCache(const std::string& KeyFields, const std::vector<Variant>& KeyValues,
                               TCacheLocateOptions Options, bool FromBegin, TCacheLocateDirection Direction,
                               bool ReCenter);
    // LocateInCache from the first record, centred; KeyValues as Locate takes them.
    bool LocateInCacheByNames(const std::string& KeyFields, const Variant& KeyValues, TCacheLocateOptions Options);
    static TCacheLocateOptions LocateOptionsToCacheOptions(TLocateOptions Options);
    // A Variant array's elements in order; any other value alone.
    static std::vector<Variant> KeyValuesToArray(const Variant& KeyValues);

    // --- Navigation
    void SetRecNo(int Value) override { MoveToRecNo(Value, false); }
    // Makes record N (from 1) current: below 1 the first; past the cached rows every row is
    // fetched and the target is the smaller of N and the row count. Without Centre a target
    // among the buffers shown becomes the active buffer in its own row (the rows stay put).
    void MoveToRecNo(int N, bool Centre);
    bool IsSequenced() const override;
    bool BookmarkValid(const TBookmark& Value) const override;
    int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) const override;
    void Resync(TResyncMode Mode) override;
    void Post() override;
    TUpdateStatus UpdateStatus() const override;
    // While disabled (nested) the scroll hooks stay silent / calculated fields are not computed;
    // enabling calculated fields to 0 reads the current position again.
    void DisableScrollEvents();
    void EnableScrollEvents();
    bool ScrollEventsDisabled() const { return FScrollEventsDisabled > 0; }
    void DisableCalcFields();
    void EnableCalcFields();
    // Reads the current position again (after-last stays after-last); an empty dataset goes to
    // its first record.
    void RestorePosition(bool RefreshCalc);
    // Shows the current record in buffer BufferIndex of the ring (which becomes the active one)
    // by moving past the ring's far edge and back; as near as the records allow. A row outside
    // the ring changes nothing.
    void ScrollBuffersTo(int BufferIndex);

    TGetRecordErrorEvent OnGetRecordError;

    // --- Properties, events and ISQLObject (QORDataSet_Properties.cpp)
    // The rows are read from the server again. Standard model: FullRefreshStandard without key
    // fields; limited model (an active dataset): the master's values go to the select statement's
    // parameters again and the window is read again around the current record, shown at once
    // with frResync.
    void FullRefresh(TFullRefreshFlags Flags = TFullRefreshFlags{frResync});
    // Client error 53 for a one-way dataset. Reopens keeping the fields and finds the former
    // record again by KeyFields (";"-separated) or, without them and when the refresh statement
    // re-reads it, by every data field that is no blob or array; the record keeps its row among
    // the buffers shown.
    void FullRefreshStandard(const std::string& KeyFields);
    // Older forms' names, read and never written: the Boolean "po..." names of PrepareOptions
    // elements, the "o..." names of Options elements, BufferChunks and ObjectView (ignored).
    void DefineProperties(TFiler* Filer) override;
    // The platform's check, except while the dataset itself changes field kinds of an open
    // dataset (building the filter parser).
    void CheckInactive() const override;
    // Stored forms: a dataset written as a form's root writes the components it owns except its
    // own statements and timers, which it makes itself.
    void GetChildren(const TGetChildProc& Proc, TComponent* Root) override;
    // Assigning a handler starts an end-of-scroll timer (300 ms after the last scroll); clearing
    // it frees the timer.
    const TNotifyEvent& OnEndScroll() const { return FOnEndScroll; }
    void SetOnEndScroll(const TNotifyEvent& Value);
    // Called by the select statement before each fetch.
    const TAfterFetchRecordEvent& BeforeFetchRecord() const { return FBeforeFetchRecord; }
    void SetBeforeFetchRecord(const TAfterFetchRecordEvent& Value);
    // "Table.Column" (or the field name) as FieldOriginRule says; empty with forNoRule. A closed
    // dataset is prepared and its fields bound first. forTableAliasAndFieldName: the column's
    // ColumnTableAlias (a field without a column: its table, as with forTableAndFieldName).
    std::string FieldOrigin(TField* Field);
    // The alias the select text gives its main table (the table itself without an alias), as
    // the statement names aliases; worked out once and kept in AutoUpdateOptions until an SQL
    // text changes. Empty without a main table.
    std::string SelectTableAlias();
    // The table alias of the select statement's column Column (from 1): as the server or the
    // select text names it; SelectTableAlias for a column of the main table without one; empty
    // for a column of no table or outside the columns. The statement is prepared when it is not.
    std::string ColumnTableAlias(int Column);
    TField* FindFieldByOrigin(const std::string& Table, const std::string& Column);
    // Text: "Table.Column" (or a column alone).
    TField* FieldByOriginText(const std::string& Text);

    // ISQLObject: fields by name and index (old values on request), the select statement's
    // parameters, Eof and Next of the dataset.
    int ParamCount() override;
    std::string ParamName(int Index) override;
    int FieldsCount() override;
    bool FieldExist(const std::string& Name, int& Index) override;
    bool ParamExist(const std::string& Name, int& Index) override;
    Variant FieldValue(const std::string& Name, bool Old) override;
    Variant FieldValueByIndex(int Index, bool Old) override;
    Variant ParamValue(const std::string& Name) override;
    Variant ParamValueByIndex(int Index) override;
    void SetParamValue(int Index, const Variant& Value) override;
    std::string FieldName(int Index) override;
    bool Eof() override;
    using TDataSet::Eof;
    void Next() override;

    // Called with the field whose value changed, before the platform's dispatch.
    TFieldNotifyEvent OnFieldChange;
    // The platform's controls became disabled / enabled again.
    TNotifyEvent OnEnableControls;
    TNotifyEvent OnDisableControls;
    // The connection's and the transaction's notifications (the sender is the dataset's link).
    TNotifyEvent DatabaseDisconnecting;
    TNotifyEvent DatabaseDisconnected;
    TNotifyEvent DatabaseFree;
    TNotifyEvent TransactionEnding;
    TNotifyEvent TransactionEnded;
    TNotifyEvent TransactionFree;
    // The read and the update transaction's start and end (the sender is the transaction).
    TNotifyEvent BeforeStartTransaction;
    TNotifyEvent AfterStartTransaction;
    TEndTrEvent BeforeEndTransaction;
    TEndTrEvent AfterEndTransaction;
    TNotifyEvent BeforeStartUpdateTransaction;
    TNotifyEvent AfterStartUpdateTransaction;
    TEndTrEvent BeforeEndUpdateTransaction;
    TEndTrEvent AfterEndUpdateTransaction;

    // --- Record layout and fetching
    // Appends one field descriptor per column of the select statement's current row descriptor
    // (the list is not cleared first).
    void BuildRecordLayout();
    // Copies the current row of Query into cache record RecIndex (0-based). A Query other than
    // the select statement gives the columns of the select statement's names; others are
    // skipped. Such a column of another type, scale or length than the select's is stored in the
    // select column's form (ShapeAsSelectColumn); one that has no such form raises before the
    // record is touched. AfterFetchRecord stopping the fetch counts the row and raises the silent EAbort.
    // With Buffer the record is then read into it as ReadRecord reads it.
    void FetchRecordToCache(TQORQuery* Query, int RecIndex, TRecordBuffer Buffer = nullptr);
    // Buffer's cell of the out-of-line string Descr holding Value, as a read from the cache puts
    // it there: the length, the characters, a zero byte when shorter than the column.
    [[gnu::always_inline]] static void PutStringCell(TRecordBuffer Buffer, const TQORFieldDescr& Descr,
                                                     std::string_view Value);
    // FetchRecordToCache's store of the VARCHAR value X (Row's entry J, which errors name) into
    // cache record K (an in-line value at Target), its out-of-line text also into Strings when given.
    void StoreFetchedVarying(const TQORFieldDescr& Descr, XSQLVAR& X, const TQORXSQLDA& Row, int J, uint8_t* Target,
                             int K, TRecordBuffer Strings);
    // FetchRecordToCache, then ReadRecord into Buffer; a negative RecIndex rebuilds the layout.
    void StoreFetchedRecord(TQORQuery* Query, int RecIndex, TRecordBuffer Buffer);
    // Fetches up to N further rows into the cache after the cached ones; how many were fetched
    // (0 at once when the select statement is at its end).
    int FetchRecords(int N);
    // Steps the current index through the cache (fetching at its end) until Buffer holds a
    // visible record: grOK, or grEOF / grBOF at the ends.
    TGetResult FetchNext(TRecordBuffer Buffer, TGetMode GetMode);
    // Cache record RecIndex + 1 (its old image with FromOldImage) into Buffer from byte 5 on;
    // the record number := RecIndex, the calculated fields zeroed. Negative: nothing.
    void ReadRecord(int RecIndex, TRecordBuffer Buffer, bool FromOldImage = false);
    // A read record's header in Buffer: the record number := RecIndex, the calculated fields zeroed.
    void StartRecordBuffer(int RecIndex, TRecordBuffer Buffer);
    // Buffer from byte 5 on into cache record RecIndex + 1, growing the cache.
    void WriteRecord(int RecIndex, TRecordBuffer Buffer);
    // A new buffer (the caller frees it with FreeRecordBuffer) with the old image of record
    // RecIndex (-1: the active record's); null without an active record.
    TRecordBuffer OldRecordBuffer(int RecIndex = -1);
    // The calculation buffer in dsCalcFields; else the active buffer while the cursor is open and
    // the dataset not empty (or inserting); else null.
    TRecordBuffer ActiveRecordBuffer() const
    {
        if (State() == dsCalcFields)
            return CalcBuffer();
        if (State() == dsFilter)
            return ActiveBuffer();
        if (FCursorOpen && (!IsEmpty() || State() == dsInsert))
            return ActiveBuffer();
        return nullptr;
    }
    TRecordBuffer NewValueRecordBuffer() const { return ActiveRecordBuffer(); }
    // Whether the record in Buffer is shown: its status is one of UpdateRecordTypes (every
    // record in the limited-buffer model).
    virtual bool IsVisible(TRecordBuffer Buffer) const;

    // --- Field data (the platform's operations)
    bool GetFieldData(TField* Field, void* Buffer) override;
    // The text of a text column's field in the active record, as GetFieldData would hand it over
    // (trimmed as the options say, up to its length), without copying: ctrText with Text set (valid
    // until the record changes), ctrNull when the field has no value there, ctrApart when the read
    // must go through GetFieldData (another record or state, no text column, a DB_KEY or GUID, the
    // field validating).
    enum TColumnTextRead { ctrText, ctrNull, ctrApart };
    [[gnu::always_inline]] TColumnTextRead ReadColumnText(const TField* Field, std::string_view& Text)
    {
        const uint8_t* stored = nullptr;
        if (const TInPlaceColumn* column = InPlaceColumnOfForm(Field, ipfText, stored);
            column && Field->Size() >= column->Descr->Size) {
            if (!stored)
                return ctrNull;
            Text = ColumnChars(*column->Descr, stored);
            return ctrText;
        }
        return ReadColumnTextApart(Field, Text);
    }
    // The text ReadColumnText hands over for an ipfText column's stored Value (InPlaceColumn's bytes).
    [[gnu::always_inline]] std::string_view InPlaceText(const TInPlaceColumn& Column, const uint8_t* Value) const
    {
        return ColumnChars(*Column.Descr, Value);
    }
    // Data field Field's column read straight from the active record, as GetFieldData reads it in
    // the browse state and in the filter state (the record being filtered), outside record-index
    // mode, the field not validating: answers the column's in-place description with Value at its
    // bytes, or Value null when the field has no value there; null (Value untouched) when the read
    // must go through GetFieldData, also for a column without an in-place form. The caller takes
    // the bytes only in a form it expects. Inline: every read of a field's value asks it.
    [[gnu::always_inline]] const TInPlaceColumn* InPlaceColumn(const TField* Field, const uint8_t*& Value)
    {
        return InPlaceColumnWhere(Field, Value, [](TInPlaceForm Form) { return Form != ipfNone; });
    }
    // InPlaceColumn for a reader of the one form Form: null also for a column of another form, so
    // that the form is tested once.
    [[gnu::always_inline]] const TInPlaceColumn* InPlaceColumnOfForm(const TField* Field, TInPlaceForm Form,
                                                                     const uint8_t*& Value)
    {
        return InPlaceColumnWhere(Field, Value, [Form](TInPlaceForm Own) { return Own == Form; });
    }
    using TDataSet::GetFieldData;
    void SetFieldData(TField* Field, const void* Buffer) override;
    using TDataSet::SetFieldData;
    // Final: the field classes' reads in place convert a date-time value as this does.
    void DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) final;
    Variant GetStateFieldValue(TDataSetState State, TField* Field) override;
    // While set, GetFieldData hands this BCD field of a 64-bit column the 8 stored bytes
    // unconverted (TQORBCDField reading its scaled integer); null otherwise.
    void SetRawReadField(const TField* Field) { FRawReadField = Field; }
    void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) override;

    // --- Column information
    // A copy of the data field's column descriptor; SQLType 65535 when the field has no column.
    // On a closed dataset the field definitions are made, the select statement prepared and the
    // fields bound first, when not yet done (the statement's errors propagate).
    TQORFieldDescr GetColumnVar(TField* Field);
    // The column's scale; 100 without a column.
    int FieldScale(TField* Field);
    // The column's table; "CALCULATED" for a calculated field; for a lookup field over a
    // TQORCustomDataSet the table of its result field's column.
    std::string GetRelationName(TField* Field) const;
    std::string GetRelationName(TFieldDef* FieldDef) const;
    // The column's own name (DB_KEY as RDB$DB_KEY); a calculated field's FieldName; a lookup
    // field's result column.
    std::string GetFieldOrigin(TField* Field) const;
    // The column is named DB_KEY; false while the select statement is not prepared.
    bool IsDBKeyColumn(TField* Field) const;

    // --- Reading cached record K through the fields (for local operations)
    void BeginRecordIndexMode(int RecIndex);
    void EndRecordIndexMode();
    bool RecordIndexMode() const { return FRecordIndexMode; }

    // --- Layout figures
    int ColumnCount() const { return FFieldDescrs->Count(); }
    TQORFieldDescrList* FieldDescrs() const { return FFieldDescrs.get(); }
    TRecordsCache* RecordsCache() const { return FCache.get(); }
    int CachedRows() const { return FCachedRows; }
    int CurrentIndex() const { return FCurrentIndex; }
    int CacheRecordSize() const { return FCacheRecordSize; }
    int BlobSlotOffset() const { return FBlobSlotOffset; }
    int CalcFieldsOffset() const { return FCalcFieldsOffset; }
    int ChangedCount() const { return FChangedCount; }
    bool IsLimitedModel() const { return FCacheModelOptions->CacheModelKind() == cmkLimitedBufferSize; }

    // --- Limited-buffer cache model (QORDataSet_Limited.cpp). The dataset keeps a window of at
    // most BufferChunks consecutive rows of the select statement's order; the row at window
    // position p lives in cache slot p mod BufferChunks + 1 and its record number is p. Leaving
    // the window fetches on through statements derived from the select text: "SelectDescQuery"
    // (order reversed), "SelectPartQuery" / "SelectPartDescQuery" (rows after / before a given
    // row) and "SelectLocate" (the row of given key values). Their order and continuation
    // conditions end with the model's key fields, so rows that share their sort values are
    // neither lost nor repeated; when the select's own ORDER BY lacks them, a copy of the select
    // with them appended ("SelectOrderedQuery") reads from the start instead of the select.
    struct TLimitedWindow {
        int First = -1;
        int Last = -1;
        bool AtBeginning = false;
        bool AtEnd = false;
    };
    // A key field and the offset of its flag byte and value in a bookmark.
    struct TLimitedKeyField {
        std::string Name;
        int Offset = 0;
    };
    // True when CachedUpdates is off, the select text is not blank, AutoCommit is on or the
    // update transaction is the read transaction, and no select parameter is a NEW_ one.
    bool CanUseLimitedCache() const;
    // Empties the window (AtBeginning as given, AtEnd off).
    void ResetLimitedWindow(bool AtBeginning);
    const TLimitedWindow& LimitedWindow() const { return FWindow; }
    const std::vector<TLimitedKeyField>& KeyFieldList() const { return FKeyFieldList; }
    // The statement the window is extended from (null while closed or in the standard model).
    TQORQuery* LimitedCurrentQuery() const { return FLimitedCurrent; }
    // One of the derived statements by its name; null before the first open that made it.
    TQORQuery* LimitedQuery(const std::string& Name) const;
    // Locate through the server (QORDataSet_ServerLocate.cpp): the select text with a condition
    // on the key fields ("QLocate" unless Statement is given), the window loaded around its first
    // row, which becomes current; false, the window and cursor unchanged, when no row matches.
    // String keys compare by "starting with" with loPartialKey; with loCaseInsensitive both the
    // column and the key are upper-cased. Client errors 76 and 77 from ServerLocateCheck.
    bool ServerLocate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options,
                      TQORQuery* Statement = nullptr);
    // Client error 76 "Error in %s. FieldList is empty." for no fields, 77 "%s can't use field
    // "%s"" for a calculated or lookup one (with the dataset's full name, "." and Operation).
    void ServerLocateCheck(const std::vector<TField*>& Fields, const std::string& Operation) const;
    // Lookup in the limited model: the window first, then the server ("QLookUp": the value of the
    // result column of the first matching row, client error 41 for a result text that names no
    // column); Null without a result field or a match. The cursor does not move.
    Variant LimitedLookup(const std::string& KeyFields, const Variant& KeyValues, const std::string& ResultFields);
    // Record Index (a record number) is one the cache holds: inside the window in the limited
    // model, below the cached-row count otherwise.
    [[gnu::always_inline]] bool HoldsRecord(int Index) const
    {
        // The row count is never negative: one unsigned comparison covers both ends.
        return IsLimitedModel() ? Index >= FWindow.First && Index <= FWindow.Last && Index >= 0
                                : static_cast<unsigned>(Index) < static_cast<unsigned>(FCachedRows);
    }

    TAfterFetchRecordEvent AfterFetchRecord;

    // --- Blob access (QORDataSet_Blobs.cpp)
    // A stream over Field's value in the current record (in record-index mode record K, its old
    // image in dsOldValue; in dsFilter the current record); the caller frees it. The record keeps
    // one TQORBlobStream per blob field, made on first use and kept until the record is fetched
    // again or the dataset closes: it loads the body from the server when first positioned and
    // holds changes until SaveRecordBlobs writes them. A null value opened for reading gets no
    // stream and reads as empty, without a server call. With CachedUpdates the body is loaded at
    // once, connecting and starting the read transaction for it when needed (and ending both
    // again). A mode other than bmRead on a field that is not read-only checks the edit kind
    // (client error 42, 44 or 46) unless the field is a client field.
    TStream* CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
    // Brings Buffer's blob fields (only Field when given) in line with their streams. Mode 0: the
    // null bytes and blob ids only. Mode 1: a changed value is first written as a new blob in the
    // update transaction, or with MarkStored, for a value already stored, only marked as saved
    // (Force writes an unchanged one too). Mode 2: the changes are cancelled. Mode 3: the values
    // kept from before the changes are freed. Then, in every mode, a field is null when its value
    // is empty, and Buffer takes the stream's blob id. Server errors propagate.
    void SaveRecordBlobs(TRecordBuffer Buffer, int Mode, bool MarkStored, bool Force, TField* Field);
    // The table, column and primary-key values (taken from the dataset's fields) that name Field's
    // value in the blob swap cache; false when the table has no primary key or a key field is not
    // among the dataset's fields.
    bool BlobSwapKey(TField* Field, std::string& TableName, std::vector<Variant>& KeyValues, std::string& FieldName);
    void SetModifiedFlag(bool Value) { SetModified(Value); }
    // The dataset may take a change of the kind its state stands for (in dsNewValue and
    // dsOldValue: the state before): edit needs CanEdit (client error 46 "Can't update. (%s)"),
    // insert CanInsert (44 "Can't insert into dataset. (%s)"); any other state raises 42
    // "DataSet not in Edit or Insert mode.(%s)"; each with the dataset's full name.
    void CheckEditKind();
    // The stream whose id Buffer's slot of blob field Field holds; null when there is none or it
    // is gone.
    TQORBlobStream* BlobStreamInSlot(TRecordBuffer Buffer, TField* Field) const;
    // How many blob streams the dataset holds.
    int BlobStreamCount() const { return static_cast<int>(FBlobStreams.size()); }

    TFillClientBlobEvent OnFillClientBlob;

    // --- Local filter (QORDataSet_Filter.cpp). Filter, FilterOptions and Filtered are kept by the
    // platform; an active dataset with a non-blank Filter holds one parser of that text, made when
    // the text or the options change and at open, freed at close. Which records a filter hides is
    // decided by the extended dataset (TpQORDataSet::IsVisible); this class keeps the settings,
    // the parser, the list of hidden record numbers and the visible count.
    // A text the parser refuses raises its error ("Can't parse Filter for: " CR LF, then the
    // parser's message) and leaves the settings as they were. An active dataset is put into the
    // browse state first and, when filtered, goes to its first record.
    void SetFilterText(const std::string& Value) override;
    void SetFilterOptions(TFilterOptions Value) override;
    // Hidden records are looked at again; an active dataset stays on its record when that is
    // still shown, else goes to its first one. Filtering is not available in the limited-buffer
    // model: Filtered := True there raises EDatabaseError "<name>: Filtering is not available in
    // the limited-buffer cache model".
    void SetFiltered(bool Value) override;
    // The parser of the active filter text; null while inactive or with a blank text.
    TExpressionParser* FilterParser() const { return FFilterParser.get(); }
    // Numbers (from 1) of the cached records found hidden, ascending.
    TSortedList* HiddenRecords() { return &FHiddenRecords; }
    // The fields are made by the dataset itself: inactive without fields, or DefaultFields.
    bool UsesDefaultFields() const;

protected:
    // A parser for Text and Options (none for a blank text) replaces the current one. The parser
    // reads the dataset's fields by name at evaluation, calculated fields included.
    void CreateFilterParser(const std::string& Text, TFilterOptions Options);
    // Active: browse state, the parser made again unless it holds Text with the same options, the
    // hidden records forgotten. Inactive: the parser freed. Then both settings are stored.
    void ApplyFilterSettings(const std::string& Text, TFilterOptions Options);
    // HiddenRecords emptied and the visible count not computed.
    void ForgetHiddenRecords();
    // A record's visibility may have changed: the hidden list is checked again for every cached
    // record before the next visible count or number.
    void InvalidateVisibleCount() { FHiddenCheckedRows = -1; }

    std::unique_ptr<TExpressionParser> FFilterParser;
    TSortedList FHiddenRecords;
    // The cached records (from the first) whose visibility HiddenRecords records; -1: none.
    int FHiddenCheckedRows = -1;
    bool FFilteringRecord = false;

protected:
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& Buffer) override;
    int GetRecordSize() const override { return FRecordBufferSize; }
    void InternalInitRecord(TRecordBuffer Buffer) override;
    // Values of calculated fields stay in the buffer until they are computed again.
    void ClearCalcFields(TRecordBuffer Buffer) override;
    // Final, and the quick refusal (no calculated fields, or suppressed) inline: every record
    // read asks.
    void GetCalcFields(TRecordBuffer Buffer) final
    {
        if (!FSuppressCalcFields && CalcFieldsSize() > 0)
            ComputeCalcFields(Buffer);
    }
    // GetCalcFields past its quick refusal.
    [[gnu::noinline]] void ComputeCalcFields(TRecordBuffer Buffer);

    // After the select statement has been executed: the layout, its sizes and the records cache
    // (with its string offsets). The blob-slot and calculated-field offsets follow the layout.
    void CreateRecordLayoutAndCache();
    // Frees the records cache and the layout.
    void ClearRecordLayoutAndCache();
    // The cache slot (1-based) of 0-based record RecIndex.
    int CacheSlot(int RecIndex) const;
    // Releases the blob streams of a cache record's slots (the record from its status byte on).
    void ReleaseBlobSlots(uint8_t* CacheRecord);
    // The stream registered under Id, or null.
    TObject* BlobStreamOf(uint32_t Id) const;
    // Frees the stream registered under Id, when there is one, and forgets the id.
    void FreeBlobStream(uint32_t Id);

private:
    // What IsVisible answers here: every record while a sort is built and in the limited-buffer
    // model, else those whose status is among UpdateRecordTypes.
    [[gnu::always_inline]] bool RecordShown(TRecordBuffer Buffer) const
    {
        return FBuildingSort || IsLimitedModel() || FUpdateRecordTypes.Contains(StatusOf(Buffer));
    }
    // IsVisible as a read asks it, with the common answer inline (FShownVisibleUnfiltered).
    [[gnu::always_inline]] bool ReadRecordVisible(TRecordBuffer Buffer) const
    {
        return (FShownVisibleUnfiltered && !Filtered() && RecordShown(Buffer)) || IsVisible(Buffer);
    }
    // The record InPlaceColumn reads in State (browse or filter), as GetFieldData finds it: the
    // active record the cache holds, or the record being filtered; null when it has no values.
    [[gnu::always_inline]] TRecordBuffer ActiveInPlaceRecord(TDataSetState State) const
    {
        if (State == dsFilter) {
            const TRecordBuffer filtered = ActiveBuffer();
            return filtered && RecordShown(filtered) ? filtered : nullptr;
        }
        const TRecordBuffer record = FCursorOpen && !IsEmpty() ? ActiveBuffer() : nullptr;
        return record && RecordShown(record) && HoldsRecord(RecordIndexOf(record)) ? record : nullptr;
    }
    // InPlaceColumn for the columns whose form Takes accepts. FRecordIndex is left as it is: it is
    // read only in record-index mode, which sets it on entry.
    template <class TTakes>
    [[gnu::always_inline]] const TInPlaceColumn* InPlaceColumnWhere(const TField* Field, const uint8_t*& Value,
                                                                    TTakes&& Takes)
    {
        const auto index = static_cast<size_t>(Field->FieldNo() - 1);
        const TDataSetState state = State();
        if (index >= FInPlaceColumnCount || (state != dsBrowse && state != dsFilter) || FRecordIndexMode ||
            Field->Validating())
            return nullptr;
        const TInPlaceColumn& column = FInPlaceColumns[index];
        if (!Takes(column.Form))
            return nullptr;
        const TRecordBuffer record = ActiveInPlaceRecord(state);
        Value = record && record[StatusByteOffset + 1 + index] == 0 ? record + column.Offset : nullptr;
        return &column;
    }
    // The in-place description of every column (InPlaceColumn), made again with the layout.
    void BuildInPlaceColumns();
    std::vector<TInPlaceColumn> FInPlaceColumns;
    // FInPlaceColumns.size(), kept beside it for the reads' range check.
    size_t FInPlaceColumnCount = 0;

    // How FetchRecordToCache stores each column of a fetched row, worked out once per layout so
    // that a row is stored without consulting the descriptors again.
    enum TFetchStore : uint8_t {
        fsCopy,       // the value's bytes as they come
        fsCopy4,      // a type of 4 bytes
        fsCopy8,      // a type of 8 bytes
        fsInt64,      // 8 bytes
        fsWideInt64,  // over four places: a double unless psSQLINT64ToBCD says not
        fsDate,       // the server's day number from 0001-01-01
        fsTime,       // milliseconds
        fsTimeStamp,  // milliseconds from 0001-01-01 as a double
        fsVarying,    // VARCHAR: in line or out of line
        fsText,       // CHAR: in line or out of line
        fsBlobId      // BLOB or ARRAY: the id is stored even for a null value
    };
    struct TFetchColumn {
        TFetchStore Store = fsCopy;
        bool Nullable = false;
        const TQORFieldDescr* Descr = nullptr;  // owned by the layout
        int32_t Target = 0;                     // the value's offset in the cache record
        double Divisor = 1;                     // fsWideInt64: 10^-scale, exact
    };
    void BuildFetchPlan();
    std::vector<TFetchColumn> FFetchPlan;
    // The parts of FetchRecordToCache: the record made ready, a column stored, AfterFetchRecord
    // and the buffer filled; the row of a statement other than the select statement.
    uint8_t* BeginFetchedRecord(int RecIndex, int& K);
    void StoreFetchedColumn(const TFetchColumn& Column, int I, XSQLVAR& X, bool IsNull, uint8_t* Record, int K,
                            TRecordBuffer Strings, const TQORXSQLDA& Row, int J);
    void EndFetchedRecord(TQORQuery* Query, int RecIndex, int K, TRecordBuffer Buffer, const uint8_t* Record,
                          TRecordBuffer Strings);
    void FetchOtherRowToCache(TQORQuery* Query, int RecIndex, TRecordBuffer Buffer);
    struct TOtherColumn;
    // X has the type, scale and length of the select statement's column Descr.
    static bool SameColumnShape(const TQORFieldDescr& Descr, const XSQLVAR& X);
    // A value in the form of a select statement's column, made from another statement's column.
    struct TShapedValue {
        XSQLVAR Var{};
        std::string Data;
        bool IsNull = false;
    };
    // Source's value as the select statement's column Descr holds it, as the server would cast it:
    // numbers of any scale and texts of numbers into numbers (rounded half away from zero), dates,
    // time stamps and their texts into dates, times and time stamps, any value but a blob or array
    // into text. Client error 33 "Invalid data conversion." for any other pair of types (checked
    // before the value, so a null raises it too), a number that does not fit, or a text longer
    // than the column beyond its trailing blanks; a text that is no number or date raises the
    // platform's conversion error.
    void ShapeAsSelectColumn(const TQORFieldDescr& Descr, TQORXSQLVAR& Source, TShapedValue& Shaped) const;

    // GetFieldData by record index, of the old image, or of the new values being applied.
    [[gnu::noinline]] bool GetFieldDataApart(TField* Field, void* Buffer, TDataSetState State);
    // Not record-index mode, neither the old nor the new values: a read of the active buffer.
    bool ReadsActiveRecord(TDataSetState DataSetState) const;
    // The active record buffer for a read (FRecordIndex follows the cursor), null when there is
    // none or it is not visible.
    TRecordBuffer VisibleActiveRecord();
    bool GetCalculatedData(TField* Field, void* Buffer, TRecordBuffer Record) const;
    // DataConvert of a wide-string field: its UTF-8 or 8-bit native text from or to UTF-16.
    [[gnu::noinline]] void ConvertWideString(TField* Field, const void* Source, void* Dest, bool ToNative);
    // The stored value of column FieldNo in Record; null when the column is out of range, the
    // value is null, or (browsing) the record is not one the cache holds.
    const uint8_t* ColumnValue(int FieldNo, TRecordBuffer Record, TDataSetState DataSetState) const;
    // ReadColumnText of a value not read in place.
    [[gnu::noinline]] TColumnTextRead ReadColumnTextApart(const TField* Field, std::string_view& Text);
    // The characters of a text column's stored value, trimmed as the options say. Inline for a
    // value kept out of line (its length, then its characters), the common case of a read.
    [[gnu::always_inline]] std::string_view ColumnChars(const TQORFieldDescr& Descr, const uint8_t* Value) const
    {
        if (!Descr.IsLongString)
            return InLineColumnChars(Descr, Value);
        int32_t length;
        std::memcpy(&length, Value, sizeof length);
        length = length < 0 ? 0 : length > Descr.Size ? Descr.Size : length;
        return TrimmedColumnChars(Descr, reinterpret_cast<const char*>(Value) + 4, length);
    }
    // ColumnChars of a value kept in line.
    std::string_view InLineColumnChars(const TQORFieldDescr& Descr, const uint8_t* Value) const;
    // The Length characters at Chars, trailing blanks dropped when the options say so.
    [[gnu::always_inline]] std::string_view TrimmedColumnChars(const TQORFieldDescr& Descr, const char* Chars, int Length) const
    {
        if (FOptions.Contains(poTrimCharFields) && Descr.Kind != fdkGuid && !Descr.IsDBKey)
            while (Length > 0 && Chars[Length - 1] == ' ')
                --Length;
        return std::string_view(Chars, static_cast<size_t>(Length));
    }
    bool GetColumnData(TField* Field, void* Buffer, TRecordBuffer Record, TDataSetState State) const;
    void SetColumnData(TField* Field, const void* Buffer, TRecordBuffer Record);
    // Text of the connection is UTF-8 (UNICODE_FSS, UTF8, NONE or none given).
    bool DatabaseUsesUtf8() const;
    TQORXSQLVAR* ColumnOf(int FieldNo) const;

protected:

    TQORQuery* CreateInternalQuery(const std::string& QueryName);
    // Frees every registered blob stream (the last made first) and forgets their ids.
    void FreeBlobStreams();
    virtual void SQLChanging(TObject* Sender);
    bool IsCursorOpen() const override { return FCursorOpen; }

    // --- Opening and closing
    void InternalInitFieldDefs() override;
    void InternalOpen() override;
    void InternalClose() override;
    void CloseCursor() override;
    void InternalHandleException() override;
    bool GetCanModify() const override { return CanEdit() || CanInsert() || CanDelete(); }
    bool GetCurrentRecord(TRecordBuffer Buffer) override;
    TDataSource* GetDataSource() const override { return FDataLink->DataSource(); }
    // Empty here; the extended dataset asks the server for its count.
    virtual void InitRecordCount() {}

    // --- Navigation (the platform's operations)
    TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
    void InternalFirst() override
    {
        if (IsLimitedModel())
            LimitedFirst();
        else
            FCurrentIndex = -1;
    }
    void InternalLast() override;
    void InternalSetToRecord(TRecordBuffer Buffer) override;
    int GetRecordCount() const override;
    int GetRecNo() const override;
    // The active buffer's record number + 1; 0 without an active buffer.
    int CurrentRecordNumber() const;
    void GetBookmarkData(TRecordBuffer Buffer, void* Data) const override;
    void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) const override;
    void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
    void InternalGotoBookmark(const void* Bookmark) override;
    // Client error 44 "Can't insert into dataset. (<name>)" unless CanInsert.
    void InternalAddRecord(const void* Buffer, bool Append) override;
    // Posts the record being edited or inserted: to the cache under cached updates, else through
    // InternalPostRecord (an insert's place in the cache is given back when that fails).
    void InternalPost() override;
    // Client error 47 "Can't delete from dataset. (%s)" unless CanDelete. Only a record whose
    // status really changed to deleted leaves the record count.
    void InternalDelete() override;
    // Fills Query (the update or insert statement) from Buffer and executes it; a blank statement
    // or one whose first line is "No Action" is not sent. The record then counts as posted.
    virtual void InternalPostRecord(TQORQuery* Query, TRecordBuffer Buffer);
    // Fills and executes the delete statement (see InternalPostRecord for blank and "No Action");
    // the record becomes cusDeletedApplied unless poRefreshAfterDelete finds it still there.
    virtual void InternalDeleteRecord(TQORQuery* Query, TRecordBuffer Buffer);
    // The statement of Kind (0 update, 1 insert, 2 delete, 3 refresh).
    TQORQuery* ModifyQuery(int Kind) const;
    // The record's status in Buffer / a new one (calculated-fields bit kept).
    static TCachedUpdateStatus StatusOf(TRecordBuffer Buffer)
    {
        return static_cast<TCachedUpdateStatus>(Buffer[StatusByteOffset] & CachedStatusMask);
    }
    static void SetStatus(TRecordBuffer Buffer, TCachedUpdateStatus Status)
    {
        Buffer[StatusByteOffset] = static_cast<uint8_t>((Buffer[StatusByteOffset] & ~CachedStatusMask) | Status);
    }
    // The record number (0-based cache index) a buffer holds.
    static int RecordIndexOf(TRecordBuffer Buffer)
    {
        int32_t number;
        std::memcpy(&number, Buffer, sizeof number);
        return number;
    }

    // Fills and executes Query for Buffer's record unless it is blank or "No Action" (then
    // false); the update transaction is started first (poStartTransaction).
    bool ExecuteModifyStatement(TQORQuery* Query, TRecordBuffer Buffer);
    // The statement answers a row (a select, a select for update, an executed procedure).
    static bool ReturnsRow(TQORQuery* Query);
    // What follows a post of Buffer's record: status unmodified, Modified cleared, written to the
    // cache, the automatic commit, the refresh (poRefreshAfterPost with a RefreshSQL) and the
    // blob streams' pre-edit bodies freed.
    void FinishPostedRecord(TRecordBuffer Buffer);
    // What follows a delete: cusDeletedApplied unless poRefreshAfterDelete finds the record, the
    // record written to the cache, the automatic commit.
    void FinishDeletedRecord(TRecordBuffer Buffer);
    // RefreshRecordFromQuery; with Executed the statement has run already and only its row is read.
    bool ReadBackRow(TQORQuery* Query, TRecordBuffer Buffer, bool Executed);
    // Client error 29 with Operation when an event handler closed the dataset.
    void CheckStillOpen(const std::string& Operation) const;
    // Cache record Index gets its logged version back as unmodified (Buffer: a work buffer).
    void RevertToLoggedVersion(int Index, TRecordBuffer Buffer);
    void ForEachArrayField(void (*Action)(TQORArrayField* Field));

    // --- Event hooks: open and close hooks stay silent while FOpenCloseEventsDisabled > 0; edit
    // and delete end silently (EAbort) when not allowed and keep the old image first; a handler
    // that closes the dataset raises client error 29 "Can't %s because %s dataset closed.".
    void DoBeforeOpen() override;
    void DoAfterOpen() override;
    void DoBeforeClose() override;
    void DoAfterClose() override;
    void DoBeforeEdit() override;
    void DoBeforeDelete() override;
    void DoAfterDelete() override;
    void DoBeforeInsert() override;
    void DoAfterInsert() override;
    void DoBeforePost() override;
    void DoBeforeCancel() override;
    // Array fields write their buffers back when a post fails.
    void DoOnPostError();

    // --- Hooks into the dataset's later features. Each does nothing here: the dataset is never
    // sorted locally, has no master, no filter parser, no field origins and no limited-buffer
    // window until the units that build those override them.
    // The records are about to be put in another order (a local sort, a record moved to its
    // sorted place): record numbers kept elsewhere (the filter's hidden records) are stale.
    virtual void SortOrderChanged() {}
    // After a post or delete (outside cached updates) or a single-record refresh: the master is
    // refreshed with dcForceMasterRefresh.
    void RefreshMasterAfterChange();
    // After open: the master-detail timer stops.
    void StopDetailTimer();
    // After open: field origins by FieldOriginRule.
    virtual void SetFieldOrigins();
    // After open: the Filter text is parsed again when the parser holds another text.
    virtual void ReapplyFilterText() {}
    // The limited-buffer window is read again around the current record (its row re-read
    // through the refresh statement), the blob streams freed, the buffers resynchronised with
    // frResync.
    virtual void RefreshLimitedWindow(TFullRefreshFlags Flags);
    // After scroll: the end-of-scroll timer starts again.
    virtual void RestartEndScrollTimer();
    // This class's part of ScrollHooksQuiet (with the platform's): no end-of-scroll timer to
    // start again and no change of the controls' state to report.
    bool OwnScrollHooksQuiet() const
    {
        return ScrollEventsSilent() && !FEndScrollTimer && ControlsDisabled() == FControlsReportedDisabled;
    }

    // The dataset's transaction ends by a hard commit or rollback: under cached updates every
    // row is fetched and the cursor closed (the rows stay), otherwise the dataset closes.
    void DoTransactionEnding(TObject* Sender);
    void DoTransactionEnded(TObject* Sender);
    void DoTransactionFree(TObject* Sender);
    // The connection is disconnecting: an active dataset fetches every row under cached updates
    // and closes otherwise; the field definitions are made again at the next open.
    void DoDatabaseDisconnecting(TObject* Sender);
    void DoDatabaseDisconnected(TObject* Sender);
    void DoDatabaseFree(TObject* Sender);
    void DoBeforeStartTransaction(TObject* Sender);
    void DoAfterStartTransaction(TObject* Sender);
    void DoBeforeEndTransaction(TQORTransaction* EndingTR, TTransactionAction Action, bool Force);
    void DoAfterEndTransaction(TQORTransaction* EndingTR, TTransactionAction Action, bool Force);
    void DoBeforeStartUpdateTransaction(TObject* Sender);
    void DoAfterStartUpdateTransaction(TObject* Sender);
    void DoBeforeEndUpdateTransaction(TQORTransaction* EndingTR, TTransactionAction Action, bool Force);
    // Calls AfterEndUpdateTransaction; the extended dataset adds its own upkeep.
    virtual void DoAfterEndUpdateTransaction(TQORTransaction* EndingTR, TTransactionAction Action, bool Force);
    void DoAfterEndUpdateTransactionHandler(TQORTransaction* EndingTR, TTransactionAction Action, bool Force);
    // The link's notifications go to the handlers above.
    void ConnectLinkEvents();
    // The start and end handlers of the read (Update false) or update transaction leave From
    // and join To.
    void MoveTransactionHandlers(TQORTransaction* From, TQORTransaction* To, bool Update);
    // OnDisableControls / OnEnableControls when the platform's controls state changed since
    // last reported.
    void ReportControlsState();
    void EndScrollTimerTick(TObject* Sender);

    // --- Sort upkeep (QORDataSet_Sort.cpp)
    // The sort description becomes Value (Null or rows as SortInfo describes them).
    void SetSortInfo(const Variant& Value);
    // After a post or refresh without poKeepSorting: the order is no longer claimed.
    void DropSortInfo() { SetSortInfo(Null()); }
    // After cached updates were cancelled: a local sort is made again (the values went back).
    void RestoreSortOrder();
    // After open, before the platform's hook: a local sort whose select text changed is dropped
    // unless poPersistentSorting keeps it and its fields still exist.
    void DropStaleLocalSort();
    // After open, last: a persistent local sort is made again and the first record made current;
    // without poPersistentSorting the description is dropped unless psGetOrderInfo read it.
    void RestoreLocalSortAfterOpen();
    // Re-positions on the current record after the order or the visible records changed; the
    // first record when the current one is no longer where it stood.
    void ResyncAfterSort();

    void InternalCancel() override;

    void InternalRefresh() override;
    void DoBeforeScroll() override;
    void DoAfterScroll() override;

    // --- Limited-buffer model (QORDataSet_Limited.cpp)
    // One entry of the model's order: a sort field, or a key field appended as tie-breaker.
    struct TLimitedOrderField {
        TField* Field = nullptr;
        bool Ascending = true;
        std::string Column;  // as written in the derived statements' conditions
        std::string Param;   // the NEW_ parameter's name
    };
    // At open, before the select statement runs: the order, the key fields and the derived
    // statements; refuses what the model cannot page through (see the .cpp file).
    void PrepareLimitedModel();
    // At open, after the select statement ran: the bookmark size, the window and its first statement.
    void StartLimitedModel();
    // The sort fields of the select's ORDER BY (ReadOrderInfo), each with its direction.
    void ReadLimitedOrder();
    void PrepareKeyBookmark();
    void BuildLimitedStatements();
    bool LoadWindowAround(TQORQuery* Statement, int& Position, bool Execute, bool Always);
    void ShiftWindow();
    bool BookmarkKeysEqual(const void* Bookmark, int Position, bool IgnoreFirstWord);
    TGetResult GetLimitedRecord(TRecordBuffer Buffer, TGetMode GetMode);
    void LimitedFirst();
    void LimitedLast();
    void LimitedGotoBookmark(const void* Bookmark);
    // Makes Statement the current one: the previous closed, its parameters filled (NEW_ values
    // from Source, a record buffer; select parameters by name) and executed.
    void SwitchLimitedStatement(TQORQuery* Statement, TRecordBuffer Source);
    // The LOCATE_ parameters of Statement from the key values of Bookmark, read through the
    // key fields as from a record.
    void SetLocateParams(TQORQuery* Statement, const uint8_t* Bookmark);
    // The bytes a key field's value takes in a bookmark (as in the record buffer).
    int KeyValueSize(const TField* Field) const;
    // Statement's text: the select text with the key condition of ServerLocate and no ORDER BY;
    // its LOCATE_ parameters take the key values.
    void BuildServerLocate(TQORQuery* Statement, const std::vector<TField*>& Fields, const Variant& KeyValues,
                           TLocateOptions Options);
    // Gives Statement the select statement's parameter values by name.
    void CopySelectParams(TQORQuery* Statement);
    // Fetches a row of Statement into window position Position (first or last moves with it).
    void StoreWindowRow(TQORQuery* Statement, int Position);
    // The statement that reads from the start: the select or "SelectOrderedQuery".
    TQORQuery* LimitedStartQuery() const { return FSelectOrderedQuery ? FSelectOrderedQuery : FSelectQuery; }
    TQORQuery* DerivedQuery(TQORQuery*& Slot, const char* Name);
    // Statement reads the select statement's columns in the same order.
    bool SameColumnsAsSelect(const TQORQuery* Statement) const
    {
        return Statement == FSelectQuery || (Statement && (Statement == FSelectDescQuery || Statement == FSelectPartQuery ||
                                                           Statement == FSelectPartDescQuery ||
                                                           Statement == FSelectLocateQuery ||
                                                           Statement == FSelectOrderedQuery));
    }
    [[noreturn]] void RaiseOutsideWindow() const;

    TLimitedWindow FWindow;
    std::vector<TLimitedKeyField> FKeyFieldList;
    std::vector<TLimitedOrderField> FLimitedOrder;
    int FLimitedSortCount = 0;  // entries of FLimitedOrder from the ORDER BY (the rest are keys)
    int FLimitedBookmarkSize = 8;
    TQORQuery* FLimitedCurrent = nullptr;
    TQORQuery* FSelectDescQuery = nullptr;
    TQORQuery* FSelectPartQuery = nullptr;
    TQORQuery* FSelectPartDescQuery = nullptr;
    TQORQuery* FSelectLocateQuery = nullptr;
    TQORQuery* FSelectOrderedQuery = nullptr;

    int FScrollEventsDisabled = 0;
    int FCalcFieldsDisabled = 0;
    int FSuppressedResyncs = 0;
    bool FSuppressResync = false;
    bool FGotoBookmarkDisabled = false;
    bool FReadingRecord = false;
    int FDeletedCount = 0;
    int FRememberedCursor = 0;
    bool FCachedUpdatesPending = false;
    bool FDeleting = false;
    // The server's row count when known (0: not asked); each insertion raises it.
    int FServerRecordCount = 0;
    // While above 0 the open and close hooks stay silent.
    int FOpenCloseEventsDisabled = 0;
    // Names asked through FindFieldCached, sorted; duplicates ignored.
    std::map<std::string, TField*> FFieldNameCache;

    // Master-detail.
    TObjectPtr<TQORDataLink> FDataLink;
    TQORTimer* FDetailTimer = nullptr;  // owned (a component of the dataset)
    TDetailConditions FDetailConditions;
    bool FDelayedRefresh = false;

    TObjectPtr<TQORBase> FBase;
    TQORQuery* FSelectQuery = nullptr;
    TQORQuery* FInsertQuery = nullptr;
    TQORQuery* FUpdateQuery = nullptr;
    TQORQuery* FDeleteQuery = nullptr;
    TQORQuery* FRefreshQuery = nullptr;
    TObjectPtr<TAutoUpdateOptions> FAutoUpdateOptions;
    TObjectPtr<TSQLs> FSQLs;
    TObjectPtr<TCacheModelOptions> FCacheModelOptions;
    TObjectPtr<TQORFieldDescrList> FFieldDescrs;
    TObjectPtr<TRecordsCache> FCache;
    // Blob streams of record buffers by id (a buffer's blob slot holds the id; 0 is none). Ids
    // are not reused while the dataset lives, so a stale id finds nothing.
    std::map<uint32_t, TObject*> FBlobStreams;
    uint32_t FLastBlobStreamId = 0;

private:
    // --- Local sort and searches
    struct TCacheSearch;
    // What a search of the records cache found: Found and the record's 0-based number; or, for a
    // failed sorted search with lcoNearest, where the key would stand; Position -1 for neither.
    struct TCacheHit {
        bool Found = false;
        int Position = -1;
    };
    // LocateInCache's search without its moves (see there): the records shown by the limited
    // window are searched there without fetching.
    TCacheHit SearchCache(std::vector<TField*> SearchFields, const std::vector<Variant>& KeyValues,
                          TCacheLocateOptions Options, bool FromBegin, TCacheLocateDirection Direction);
    // The field an ORDER BY entry of the select text names (a position, table.column,
    // alias.column, a column or a field name); null when none.
    TField* OrderEntryField(const std::string& Entry);
    void DoLocalSort(const std::vector<TSortFieldParam>& Fields, const std::vector<bool>& Ordering);
    // The field an entry of DoSort's list names; Index for the error message.
    TField* SortFieldParam(const TSortFieldParam& Param, int Index) const;
    // Sorts the order map by SortInfo (quicksort over cache positions 0 .. count - 1).
    void SortCache();
    // Sorts positions L..R by Fields, each ascending or not as Asc says.
    void QuickSort(int L, int R, const std::vector<TField*>& Fields, const std::vector<bool>& Asc);
    // Field's value in cached record Index (0-based logical); the record must be cached.
    Variant CachedFieldValue(TField* Field, int Index);
    // How CachedFieldValue reads a field, decided once for the field: a sort reads the same field
    // of many records, and nothing the decision rests on changes while it runs.
    struct TCachedFieldRead;
    TCachedFieldRead CachedFieldRead(TField* Field) const;
    // CachedFieldValue of Read's field in cached record Index.
    Variant ReadCachedField(const TCachedFieldRead& Read, int Index);
    // The cached bytes of column FieldNo (from 1, described by Descr) in record Index (0-based
    // logical); null when the value is null. A text column's characters (trimmed as ColumnChars
    // trims; empty for a GUID) go to Chars.
    const uint8_t* CachedColumn(const TQORFieldDescr& Descr, int FieldNo, int Index, std::string_view& Chars);
    // Sort row Row has nulls first: NULLS FIRST written, or ascending without NULLS LAST.
    bool SortNullsFirst(int Row) const;
    // Cached record Position (0-based) is one a search may answer: IsVisible while filtered, else
    // its status is among UpdateRecordTypes.
    bool RecordAcceptableAt(int Position);
    // The select text with its macros put in, as the server gets it.
    std::string ExecutedSelectText();
    // The field of a "table.field" text (an alias resolved through the select text); null when none.
    TField* FieldByTableAndName(const std::string& Text);

    Variant FSortInfo = Null();
    // Per SortInfo row read from ORDER BY: NULLS LAST was written.
    std::vector<bool> FSortNullsLast;
    bool FSortedLocally = false;
    int FRecordUnderMove = -1;
    TObjectPtr<TStringList> FSourceTables{NewSourceTables()};
    static TStringList* NewSourceTables();

    // The blob-slot address of Field in Buffer; null for a field without one.
    uint8_t* BlobSlot(TRecordBuffer Buffer, TField* Field) const;
    // A stream over Field's column, registered and stored in Slot; it reads in the read transaction
    // and writes in the update transaction.
    TQORBlobStream* NewRecordBlobStream(TField* Field, uint8_t* Slot);
    // Loads Stream's value now, connecting and starting the read transaction for it when needed
    // and ending both again.
    void LoadBlobAtOnce(TQORBlobStream* Stream);
    uint32_t RegisterBlobStream(TQORBlobStream* Stream);
    // Frees the streams of Buffer's slots that the cache's record of that number does not hold
    // (made while the record was edited or inserted) and empties those slots.
    void ReleaseUnkeptBlobStreams(TRecordBuffer Buffer);

protected:

    TpQORDsOptions FOptions{poTrimCharFields, poRefreshAfterPost, poStartTransaction, poAutoFormatFields};
    TpPrepareOptions FPrepareOptions{pfImportDefaultValues, psUseBooleanField, psGetOrderInfo, psSetEmptyStrToNull};
    bool FUniDirectional = false;
    bool FCachedUpdates = false;
    TCachedUpdateStatuses FUpdateRecordTypes{cusUnmodified, cusModified, cusInserted};
    TUpdateKinds FAllowedUpdateKinds{ukModify, ukInsert, ukDelete};
    TTransactionKind FRefreshTransactionKind = tkReadTransaction;
    TFieldOriginRule FFieldOriginRule = forTableAndFieldName;
    bool FAutoCommit = false;
    int FSQLScreenCursor = 0;
    int FEndScrollInterval = 300;
    TNotifyEvent FOnEndScroll;
    TQORTimer* FEndScrollTimer = nullptr;
    TAfterFetchRecordEvent FBeforeFetchRecord;
    bool FControlsReportedDisabled = false;

    // Layout.
    int FRecordBufferSize = 0;
    int FCacheRecordSize = 0;
    int FBlobSlotOffset = 0;
    int FCalcFieldsOffset = 0;
    int FCacheBlobSlotOffset = 0;  // of the blob slots in a cache record
    int FLongStringCount = 0;
    int FCachedRows = 0;
    int FCurrentIndex = -1;
    int FChangedCount = 0;
    bool FCalcFieldsCached = false;
    bool FIsUnicode = false;

    // Run state.
    bool FCursorOpen = false;
    bool FRecordIndexMode = false;
    int FRecordIndex = -1;
    bool FKeepBlobStreams = false;
    bool FRefreshingCalcFields = false;
    bool FSuppressCalcFields = false;
    bool FBuildingSort = false;
    TDataSetState FStateBeforeSetValue = dsInactive;
    bool FFieldDefsValid = false;
    bool FSQLChanged = false;
    // While set, CheckInactive lets the dataset's own work pass on an open dataset.
    bool FInactiveCheckSuppressed = false;
    const TField* FRawReadField = nullptr;

    // Set at open by a class whose IsVisible answers true, and does nothing else, for each record
    // RecordShown takes while the dataset is not filtered: a read then asks RecordShown inline.
    bool FShownVisibleUnfiltered = false;
};

// Shows the dataset's screen cursor for the life of the guard, also when the work fails.
class TScreenCursorGuard {
public:
    explicit TScreenCursorGuard(TQORCustomDataSet* DataSet) : FDataSet(DataSet) { FDataSet->ScreenCursorOn(); }
    ~TScreenCursorGuard() { FDataSet->ScreenCursorOff(); }
    TScreenCursorGuard(const TScreenCursorGuard&) = delete;
    TScreenCursorGuard& operator=(const TScreenCursorGuard&) = delete;

private:
    TQORCustomDataSet* FDataSet;
};

inline const bool TCachedUpdateStatusNamed = RegisterEnum<TCachedUpdateStatus>(
    {"cusUnmodified", "cusModified", "cusInserted", "cusDeleted", "cusUninserted", "cusDeletedApplied"});
inline const bool TDetailConditionNamed = RegisterEnum<TDetailCondition>(
    {"dcForceOpen", "dcIgnoreMasterClose", "dcForceMasterRefresh", "dcWaitEndMasterScroll"});

// The stream the platform's blob fields read and write through (TQORCustomDataSet::
// CreateBlobStream): a view of the record's TQORBlobStream tied to the dataset's editing state.
// It holds the stream's id, not the stream: a stream the dataset has freed meanwhile (close,
// record fetched again) reads as empty and takes no bytes. In dsOldValue it reads the value as it
// was before the current changes. Writing needs the edit or insert state (client error 43 "Not
// editing." otherwise; client fields excepted) and marks the dataset and the field modified.
// Freeing a stream that was written brings the record's null byte and blob id in line and
// raises the field-change event (a failure of a handler is passed on by Free). Free it before
// its dataset.
class TQORDSBlobStream : public TStream {
public:
    // In bmWrite the value is emptied at once (the value before kept as the old one).
    TQORDSBlobStream(TField* Field, TQORCustomDataSet* DataSet, uint32_t StreamId, const ISC_QUAD& BlobId,
                     TBlobStreamMode Mode);
    // Frees the record's stream too when no record keeps it (see CreateBlobStream).
    ~TQORDSBlobStream() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;

    const ISC_QUAD& BlobID() const { return FBlobID; }
    bool Modified() const { return FModified; }

protected:
    void BeforeDestruction() override;

private:
    TQORBlobStream* Stream() const;
    bool ReadingOldValue(TQORBlobStream* Stream) const;

    TField* FField;
    TQORCustomDataSet* FDataSet;
    uint32_t FStreamId;
    ISC_QUAD FBlobID{};
    bool FModified;
    int64_t FOldPosition = 0;
    bool FOwnsStream = false;

    friend class TQORCustomDataSet;
};


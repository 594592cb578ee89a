// The published buffered dataset and the extended dataset the conversion works with.
//
// TQORDataSet publishes TQORCustomDataSet and adds nothing. TpQORDataSet adds the lists of update
// objects (one per update kind; the objects place themselves through their DataSet, KindUpdate
// and OrderInList), the default display formats, and gives the fields their formats after each
// open. The dataset owns its lists and formats, not the update objects in them: an update object
// leaves its list when it is freed or joins another dataset. One thread uses a dataset.
//
// Provider support: a provider reads the dataset through its select statement (PSSetCommandText,
// PSSetParams, PSGetParams, PSReset) and writes a client's changes through the update transaction
// (PSInTransaction, PSStartTransaction, PSEndTransaction, PSUpdateRecord, PSExecuteStatement,
// PSGetTableName, PSGetQuoteChar, PSGetUpdateException). The parameter list PSGetParams answers is
// the dataset's own, made on the first call and freed with the dataset.
#pragma once

#include <vector>

#include "DSContainer.h"
#include "QORDataSet.h"
#include "pQORQuery.h"

class TpQORFieldInfo;

// What to do with a changed record being applied. uaFail raises the error (or, from
// OnUpdateRecord, fails the record); uaAbort ends silently; uaApplyNext, uaRetry and uaApply all
// apply the record through the dataset's statements (after an error: once more); uaApplied: the
// handler applied it itself.
enum TQORUpdateAction : uint8_t { uaFail, uaAbort, uaApplyNext, uaRetry, uaApply, uaApplied };

// Asked to apply one changed record of DataSet; UpdateAction comes preset to uaFail.
using TQORUpdateRecordEvent = TEvent<void(TDataSet* DataSet, TUpdateKind UpdateKind, TQORUpdateAction& UpdateAction)>;
// Told of a library error while a record was applied; UpdateAction comes preset to uaFail.
using TQORUpdateErrorEvent =
    TEvent<void(TDataSet* DataSet, EQORError& E, TUpdateKind UpdateKind, TQORUpdateAction& UpdateAction)>;
// Called after a record was applied through the statements; Resume false ends the apply.
using TQORAfterUpdateRecordEvent = TEvent<void(TDataSet* DataSet, TUpdateKind UpdateKind, bool& Resume)>;

// Format with N decimals: a format ending in "." gains N zeros; one with a single character after
// its first "." ends in N copies of that character; empty and other formats stay as they are.
std::string FormatWithDecimals(const std::string& Format, int N);
// What taking the lock of the current record found (LockCurrentRecord).
enum TLockResult : uint8_t { lrLocked, lrDeadlock, lrRecordNotExists, lrMultipleRecords, lrOtherError };

// Told that the record could not be locked; Action comes preset to daFail (raise ErrorMessage),
// daAbort ends silently, daRetry tries the lock again.
using TLockErrorEvent =
    TEvent<void(TDataSet* DataSet, TLockResult LockError, std::string& ErrorMessage, TDataAction& Action)>;
// Asked for an SQL text (the record count statement); an empty answer leaves it to the dataset.
using TOnGetSQLTextProc = TEvent<void(TDataSet* DataSet, std::string& SQLText)>;

class TQORDataSet : public TQORCustomDataSet {
public:
    using TQORCustomDataSet::TQORCustomDataSet;
    // The library's published properties with their defaults; UpdateTransaction is stored only
    // when it differs from Transaction, Active only while active (and when the connection's
    // Connected is stored or the dataset is not being designed). QORDataSet_Properties.cpp.
    static void DeclareProperties(TClassProperties<TQORDataSet>& P);
};

class TpQORDataSet : public TQORDataSet {
public:
    explicit TpQORDataSet(TComponent* AOwner);
    ~TpQORDataSet() override;

    // Stored forms: Container (a reference) and ReceiveEvents (written when not empty), over
    // TQORDataSet's. QORDataSet_Properties.cpp.
    static void DeclareProperties(TClassProperties<TpQORDataSet>& P);

    TFormatFields* DefaultFormats() const { return FDefaultFormats.get(); }

    // --- Containers and dataset events (pQORDataSet_Events.cpp). Each event hook offers its
    // event to the containers (DSContainer.h: the global container's chain, then Container's,
    // each container once) around the dataset's own work; a handler's exception stops the
    // operation there.
    TDataSetsContainer* Container() const { return FContainer; }
    // Leaves the old container's lists and joins the new one's (which hears of its destruction).
    void SetContainer(TDataSetsContainer* Value);
    // Masks of the user-event names the dataset takes; empty: every name.
    TStrings* ReceiveEvents() const { return FReceiveEvents.get(); }
    void SetReceiveEvents(TStrings* Value);
    // "CLOSE" closes and "OPEN" opens the dataset (names compared upper-cased, ASCII letters);
    // any other name goes to the containers' UserEvent. OnUserEvent follows in every case.
    virtual void ReceiveUserEvent(TObject* Sender, const std::string& EventName, std::string& Info);
    // Applied := false, then the containers' ApplyDefaultValue, then OnApplyDefaultValue; each sees
    // the Applied the one before left.
    virtual void DoApplyDefaultValue(TField* Field, bool& Applied);
    // A field-repository entry was applied to Field: the containers, then OnApplyFieldRepository.
    void DoApplyFieldRepository(TField* Field, TpQORFieldInfo* FieldInfo);
    // The global container (when not Container) and then Container are asked; the answer of the
    // last one asked counts when it compared, otherwise the dataset's own comparison
    // (OnCompareFieldValues or the default) decides.
    int CompareFieldValues(TField* Field, const Variant& S1, const Variant& S2) override;
    // The post and delete error handlers the dataset installs as the platform's: the containers
    // (kind 1 post, 2 delete), then OnPostError / OnDeleteError, all on the same Action.
    void DoOnPostError(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action);
    void DoOnDeleteError(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action);
    // At design time an active dataset is closed first; then as TQORCustomDataSet::SetSelectSQL.
    void SetSelectSQL(TStrings* Value);
    // psApplyRepositary newly set makes the fields of an open dataset prepared again.
    void SetPrepareOptions(TpPrepareOptions Value) override;
    // "6.45.0 Release"; assigning About changes nothing.
    std::string About() const;
    void SetAbout(const std::string& /*Value*/) {}

    TUserEvent OnUserEvent;
    TOnApplyDefaultValue OnApplyDefaultValue;
    TOnApplyFieldRepository OnApplyFieldRepository;
    // The dataset's own error events (the platform's events of the same names hold the dataset's
    // handlers, which call these).
    TDataSetErrorEvent OnPostError;
    TDataSetErrorEvent OnDeleteError;

    // --- Update objects
    using TUpdateObjectList = std::vector<TpQORUpdateObject*>;
    // The list of Kind (ukModify, ukInsert, ukDelete); null for any other value.
    TUpdateObjectList* UpdateObjectList(TUpdateKind Kind);
    // Places Obj in the list of its KindUpdate at its OrderInList (moved when present, at the end
    // when OrderInList is beyond the list) and renumbers the list; Obj's position, -1 for null.
    // An OrderInList below 0 raises EListError "List index out of bounds (%d)"; a listed object
    // then stays where it was.
    int AddUpdateObject(TpQORUpdateObject* Obj);
    // Takes Obj out of the list of its kind and renumbers the rest.
    void RemoveUpdateObject(TpQORUpdateObject* Obj);
    // Each object's OrderInList := its position in List.
    static void RenumberUpdateObjects(TUpdateObjectList& List);
    // Some object of Kind's list is Active.
    bool HasActiveUpdateObjects(TUpdateKind Kind) const;
    // Runs, in list order, each object of Kind's list that is Active, has ExecuteOrder Order and
    // SQL that is neither blank nor "No Action", with its parameters filled from Buffer's record
    // (see SetQueryParams); the update transaction is started first (poStartTransaction).
    void RunUpdateObjects(TUpdateKind Kind, TRecordBuffer Buffer, TQOROrderExecUO Order);

    // --- What may be changed: the kind is in AllowedUpdateKinds and the dataset has a statement
    // for it, an active update object of the kind, can generate the statement, or (cached
    // updates) has an OnUpdateRecord handler.
    bool CanEdit() const override;
    bool CanInsert() const override;
    bool CanDelete() const override;

    // Client error 28 " change DataSetID " on an open dataset; a non-zero id adds
    // psApplyRepositary to PrepareOptions.
    int DataSet_ID() const { return FDataSet_ID; }
    void SetDataSet_ID(int Value);
    // With psApplyRepositary the repository row of DataSet_ID is applied first (once per id:
    // statements, key fields, generator, update table, conditions, Description), and conditions
    // that were applied are applied again over the new select text.
    void Prepare() override;
    // The description of the repository row applied last.
    const std::string& Description() const { return FDescription; }

    // --- Cached updates
    // Posts an edit in progress, then sends every changed record in the order the cache took
    // them in (a deleted fetched record before a record inserted later), through OnUpdateRecord
    // or the dataset's statements and update objects. Library errors go to OnUpdateError:
    // uaFail raises the error, uaAbort raises EAbort with its message, an apply action tries the
    // record again, uaApplied goes on with the next. AfterUpdateRecord follows each record sent
    // through the statements; Resume false ends the apply. The records keep their statuses until
    // MarkUpdatesApplied; without a handler the error propagates and the records sent so far stay
    // as they are.
    void ApplyCachedUpdates();
    // Mode 0: modified and inserted records become unmodified, deleted ones deleted-applied.
    // Mode 1: every status but unmodified and deleted-applied becomes unmodified. Pending changes
    // and the changed count are cleared; Reposition reads the current position again.
    void ResetUpdateStates(int Mode, bool Reposition);
    // Mode 1 without repositioning, only while active; while browsing the records on show are
    // read again with their cleared marks.
    void ClearUpdateMarks();
    // Mode 0 with repositioning.
    void MarkUpdatesApplied();
    // After the update transaction ended: with poProtectedEdit (without cached updates) the
    // update marks are cleared, after a commit and after a rollback alike; a rollback remembers
    // whether modify statements had run.
    void DoAfterEndUpdateTransaction(TQORTransaction* Sender, TTransactionAction Action, bool Force) override;
    // A modify statement or update object ran since the last commit.
    bool UpdateExecuted() const { return FUpdateExecuted; }

    // False in the limited-buffer model; for a filtered dataset with poVisibleRecno true once every
    // row is fetched; else the inherited answer or a known server count.
    bool IsSequenced() const override;

    // --- Records shown under the filter (pQORDataSet_Filter.cpp). With poVisibleRecno, RecNo and
    // (when filtered) RecordCount count only the records shown; without it they are the record's
    // place among the cached records and the inherited count.
    // The record number among the shown records; the hidden list is completed for the cached
    // records first, so a jump or Last numbers right.
    int VisibleRecNo();
    // Moves to the shown record numbered N (below 1: the first record).
    void SetVisibleRecNo(int N);
    // Filtered: how many cached records are shown (each one tested once; counted again only after
    // more rows were fetched or a change that may show or hide records: filter settings, a post,
    // a delete, cancelled or applied updates, UpdateRecordTypes, a refresh, a local sort).
    // Otherwise the inherited record count.
    int VisibleRecordCount();
    void SetRecNo(int Value) override;

    TQORUpdateErrorEvent OnUpdateError;
    TQORAfterUpdateRecordEvent AfterUpdateRecord;

    // The select statement's parameter Name after the connection settings are completed
    // (PrepareConnection); null when there is none.
    TQORXSQLVAR* FindParam(const std::string& Name);

    TQORUpdateRecordEvent OnUpdateRecord;

    // --- Generated statements, record lock, new-record values (pQORDataSet_GenSQL.cpp,
    // pQORDataSet_Lock.cpp, pQORDataSet_NewRecord.cpp)
    //
    // Generated texts name columns and parameters as the dialect writes them (quoted where
    // needed); lines end with CR LF. The key condition and the select text a refresh statement is
    // made of are worked out once and kept in AutoUpdateOptions until the update table, the key
    // fields or any of the dataset's SQL texts change.
    //
    // Writes into Text the statement of Kind (0 update, 1 insert, 2 delete, 3 refresh) for
    // TableName ("TABLE" or "TABLE ALIAS"; the update table's own formatted names when it is
    // AutoUpdateOptions' UpdateTableName) keyed by KeyFields (";"-separated field names). BlobMode
    // 0 takes every field, 1 no blob, 2 only blobs. A field is written only when it is a data
    // field of that table and alias whose column the metadata cache knows (a computed one only
    // with psCanEditComputedFields); with UpdateOnlyModifiedFields an update takes only changed
    // fields and an insert only fields with a value. An update without a field is "No Action";
    // an insert without a field is "INSERT INTO T DEFAULT VALUES", so the row is still made with
    // the server's defaults. Text is empty when TableName is empty, the table is unknown or, with
    // UpdateOnlyModifiedFields, the dataset has no fields yet. Key fields of another table, a
    // blob or a column the cache does not know are left out of the key; none left raises
    // Exception "<dataset>: unable to generate <UpdateSQL|InsertSQL|DeleteSQL|RefreshSQL> because
    // fields for \"<TableName>\" do not exist in dataset.". Metadata reads may raise server errors.
    void BuildUpdateSql(const std::string& TableName, const std::string& KeyFields, std::string& Text, int BlobMode,
                        int Kind);
    // Generates DeleteSQL, UpdateSQL, InsertSQL, the blob update object and RefreshSQL (each only
    // where CanChangeSQLs is set or the text is blank). Blank KeyFields become the update table's
    // primary-key fields, else all its non-blob fields; still blank, nothing is generated. The
    // statements' SQL-change handling is off meanwhile (and back on afterwards, also after an
    // error), so generating forgets nothing.
    void GenerateModifySQLs();
    // What follows an open: outside design mode, when any SQL text changed since the last open
    // and AutoReWriteSqls is set, GenerateModifySQLs; with UpdateOnlyModifiedFields (and an
    // update table) only the key fields, RefreshSQL and DeleteSQL, since the update and insert
    // texts are made at each post.
    void GenerateSQLsAfterOpen();
    // Before a post in State (dsEdit or dsInsert): with UpdateOnlyModifiedFields, KeyFields and
    // UpdateTableName the update or insert text for the record's changed or filled fields
    // (assigned when it differs); then the blob update object in any case.
    void RegenerateModifiedFieldsSQL(TDataSetState State);
    // Before a protected edit: Kind 3 gives a blank RefreshSQL its text, Kind 0 a blank UpdateSQL
    // an update of every field (UpdateOnlyModifiedFields off for it); only with AutoReWriteSqls
    // or UpdateOnlyModifiedFields.
    void GenerateSQLForProtectedEdit(int Kind);
    // With SeparateBlobUpdate and a blob field: the dataset's own update object (made once,
    // owned by the dataset) takes the database, the update transaction, the update of the blob
    // fields only, order after the default statement and the modify list; it is active when that
    // text says something other than "No Action". A post of an inserted record moves it to the
    // insert list for that post only (back also when the post fails).
    void PrepareBlobUpdateObject();
    TpQORUpdateObject* BlobUpdateObject() const { return FBlobUpdateObject; }
    // UpdateOnlyModifiedFields, AutoReWriteSqls and CanChangeSQLs set, KeyFields and
    // UpdateTableName not empty: such a dataset counts as modifiable.
    bool CanGenerateModifySQL() const;

    // Locks the current record on the server by an update that changes nothing ("UPDATE T SET
    // C=C WHERE <key>", so a change another user committed since our fetch is not overwritten),
    // run in the update transaction (started with poStartTransaction). The table and key come
    // from AutoUpdateOptions when UpdateSQL is blank or generated per post (AutoReWriteSqls and
    // UpdateOnlyModifiedFields), else from UpdateSQL's main table and WHERE clause. Without
    // either: Exception "Unable to lock record. Update query is empty". A deadlock or lock
    // conflict, no row or several rows give the other results; another server error gives
    // lrOtherError. With RaiseOnFailure a failure goes through DoLockError: fail raises
    // Exception "Error of record updating:" + reason, abort raises the silent EAbort, retry
    // executes the lock again.
    TLockResult LockCurrentRecord(bool RaiseOnFailure);
    // Action for a failed lock: daFail unless OnLockError answers otherwise (it may change Message).
    TDataAction DoLockError(TLockResult Status, std::string& Message);

    // Fills a new record: the generator value (wgOnNewRecord; with wgBeforePost the key field
    // is made not required), then each field's value: the key field with a generator is left
    // alone; an empty-text default gives ""; a GUID field a new GUID; a field linked in
    // ParamsToFieldsLinks the select parameter's value; otherwise the field's DefaultExpression:
    // NOW, CURRENT_TIME, CURRENT_TIMESTAMP (the server's time, by the clock offset of a
    // TpQORDatabase), TODAY, CURRENT_DATE, TOMORROW, YESTERDAY for date and time fields; USER,
    // CURRENT_USER, ROLE, CURRENT_ROLE (the connection's user and role) for others; NULL leaves
    // the field null; any other default is assigned as written, trimmed and without enclosing
    // quotes ('abc' gives abc). DoApplyDefaultValue may take a field over. Then the
    // dataset event (containers) and the platform's OnNewRecord.
    void DoOnNewRecord() override;
    // The key field (named exactly by KeyFields, so several key fields get no generator) that is
    // numeric and null takes the generator's next value (Gen_Id in the read transaction with
    // GeneratorStep): a BCD field without decimals and a large-integer field as 64-bit, others
    // as 32-bit integer. Nothing with wgNever; client error 21 "Database not assigned for %s."
    // without a database.
    virtual void ApplyGeneratorValue();

    // The server's count of the select statement's rows: 0 without an active read transaction.
    // The text comes from OnAskRecordCount, else "Select Count(*) from (<select>)" on a Firebird
    // 2 or later server (as read at connect), else the count statement made from the select text;
    // an empty text gives 0. The select's parameter values go into it by name. Any failure raises
    // Exception "<dataset> unable to get number of records" CR LF + the failure's message.
    virtual int QueryRecordCount();
    // Fills List with "field=parameter" for each select parameter compared with a column in a
    // WHERE clause (List is cleared first): an alias-qualified column names the dataset's field
    // of that table and column (the column when there is none); an unqualified expression is
    // taken as written.
    void BuildParamsToFieldsLinks(TStrings* List);

    TLockErrorEvent OnLockError;
    TOnGetSQLTextProc OnAskRecordCount;

    // --- Provider support
    // With an active UpdateTransaction: Commit commits it, else rolls it back; otherwise nothing.
    void PSEndTransaction(bool Commit) override;
    // Executes the select statement.
    void PSExecute() override;
    // Runs ASQL with each "?" outside strings, quoted names and comments made ":Param<k>" (k from
    // 0, left to right) and AParams' values by position (more values than statement parameters:
    // client error 23 "XSQLDA index out of range."). Without ResultSet a pooled statement runs on
    // UpdateTransaction (given back also after an error); with ResultSet a new TpQORDataSet on
    // this dataset's Database and read Transaction is opened with the statement and stored in
    // *ResultSet, owned by the caller from then on. Answers the rows fetched for a select (every
    // row is fetched), else the rows affected. Without ResultSet: client error 22 without an
    // UpdateTransaction.
    int PSExecuteStatement(const std::string& ASQL, TParams* AParams, TDataSet** ResultSet) override;
    // The platform's key fields (pfInKey); when none, AutoUpdateOptions' KeyFields.
    std::string PSGetKeyFields() override;
    // The select statement's input parameters as platform parameters (input-output, a field type
    // by the SQL type, the current value). The list is filled again when the statement's
    // parameters differ from it in number or names; else it keeps its values.
    TParams* PSGetParams() override;
    // '"' for a dialect-3 Database; else empty.
    std::string PSGetQuoteChar() override;
    // AutoUpdateOptions' UpdateTableName when the select text (macros expanded) names that table;
    // else its first table; empty when it names none.
    std::string PSGetTableName() override;
    // For an EQORError: its message, an empty context, its error code (the SQL code of a server
    // error, the client-error code of the library's own) and Prev's code as the previous one.
    // Other exceptions: the platform's answer.
    EUpdateError PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) override;
    // UpdateTransaction is active; false without an UpdateTransaction (PSStartTransaction then
    // raises client error 22).
    bool PSInTransaction() override;
    bool PSIsSQLBased() override { return true; }
    bool PSIsSQLSupported() override { return true; }
    // Back to the first record; an open dataset is reopened keeping its field objects.
    void PSReset() override;
    // Each item's value into the select statement's parameter of its name (FindParam); names
    // without a parameter are skipped.
    void PSSetParams(TParams* AParams) override;
    // A non-empty text becomes the whole select text; an empty one changes nothing.
    void PSSetCommandText(const std::string& CommandText) override;
    // Client error 21 "Database not assigned for %s." / 22 "Transaction not assigned for %s."
    // (the dataset's full name); connects Database and starts UpdateTransaction when needed, so
    // with the update transaction active nothing reaches the server.
    void PSStartTransaction() override;
    // With OnUpdateRecord: the handler alone decides, true when it answered uaApplied. Otherwise
    // the active update objects of UpdateKind run before and after the dataset's own statement
    // of that kind, each with Delta's values in its plain, NEW_ and OLD_ parameters; true when
    // any statement ran. A blank statement is none; a statement whose first line is "No Action"
    // is not sent and counts as handled. False leaves the record to the provider.
    bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;

protected:
    // A record is shown when its status is one of UpdateRecordTypes and, when filtered, the
    // filter text's parser, OnFilterRecord and DoFilterRecord all accept it (a null or empty
    // result of the text hides it). Records found hidden are kept in HiddenRecords. Errors of
    // the evaluation propagate with the dataset's state restored.
    bool IsVisible(TRecordBuffer Buffer) const override;
    // A last say over a record the filter accepted; nothing here.
    virtual void DoFilterRecord(TDataSet* /*DataSet*/, bool& /*Accept*/) {}
    int GetRecNo() const override;
    // After an inserted record is posted, hidden records from its number on move up by one.
    void InternalPost() override;
    void ReapplyFilterText() override;
    // The hidden record numbers no longer fit the new order: they are forgotten.
    void SortOrderChanged() override;

    void InternalOpen() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // The hooks with their events (codes of TKindDataSetEvent in order).
    void DoBeforeOpen() override;
    void DoAfterOpen() override;
    void DoBeforeClose() override;
    void DoAfterClose() override;
    void DoBeforeInsert() override;
    void DoAfterInsert() override;
    // CanEdit (the update statement prepared first), then with poProtectedEdit the record lock of
    // an unmodified record and its re-read, then the event.
    void DoBeforeEdit() override;
    void DoAfterEdit() override;
    void DoBeforePost() override;
    // The event; with poProtectedEdit (without cached updates and automatic commit) the record
    // stays marked modified, so it counts as locked until the update transaction ends; the
    // automatic apply under cached updates; the master refresh (dcForceMasterRefresh).
    void DoAfterPost() override;
    void DoBeforeCancel() override;
    void DoAfterCancel() override;
    void DoBeforeDelete() override;
    void DoAfterDelete() override;
    void DoBeforeScroll() override;
    void DoAfterScroll() override;
    // Only for an object of this very class, whose overrides are all known here: no container to
    // offer the scroll to, and the parts of the classes below.
    bool ScrollHooksQuiet() const override;
    void DoOnCalcFields() override;
    void DoBeforeRefresh() override;
    void DoAfterRefresh() override;
    // Offers Event to the containers.
    void OfferEvent(TKindDataSetEvent Event);
    // The update objects of the kind run before and after the dataset's own statement (a "No
    // Action" statement is not sent); the record then counts as posted.
    void InternalPostRecord(TQORQuery* Query, TRecordBuffer Buffer) override;
    // Nothing at all for a "No Action" delete statement; otherwise as InternalPostRecord.
    void InternalDeleteRecord(TQORQuery* Query, TRecordBuffer Buffer) override;
    // Filtered with poVisibleRecno: VisibleRecordCount. Otherwise the inherited count, or the
    // server's count less the deleted records when that is larger.
    int GetRecordCount() const override;

    // --- The statements the dataset generates (AutoUpdateOptions) and the dataset repository.
    // The statement of Kind can be generated (CanGenerateModifySQL).
    bool CanGenerateSQL(TUpdateKind Kind) const;
    // The modify statement of Kind is generated again for the record's changed fields.
    void RegenerateModifySQL(TUpdateKind Kind);
    // The update objects of Kind with order after the default statement run; the dataset's own
    // blob update object takes Kind for that run and goes back to its list afterwards.
    void RunAfterDefaultUpdateObjects(TUpdateKind Kind, TRecordBuffer Buffer);
    // The select count when psAskRecordCount is set, else 0.
    void InitRecordCount() override;
    // Any SQL text changing marks the texts to be generated again after the next open.
    void SQLChanging(TObject* Sender) override;
    // The repository row of DataSet_ID is applied.
    virtual void ApplyRepository();
    // After each open, for each field: the display formats (AutoFormatFields); then, from the
    // metadata of the field's column (pQORDataInfo):
    // - pfSetReadOnlyFields: a data field not of the update table (AutoUpdateOptions' table and
    //   alias; without one the main table of UpdateSQL, else of InsertSQL) becomes read-only, as
    //   does a computed column's field unless psCanEditComputedFields;
    // - psSupportUnicodeBlobs: a memo field takes its column's character set;
    // - pfImportDefaultValues: DefaultExpression from the column's default (numbers with the
    //   locale's decimal separator, dates and times as the locale writes them unless a date macro,
    //   Booleans "T"/"F", strings quoted);
    // - pfSetRequiredFields: Required := NOT NULL without default and not filled by a trigger;
    // - whenever the metadata is read: a computed column's field loses pfInUpdate, so a provider
    //   never writes it;
    // - psApplyRepositary: the field's repository entry (its row under the pseudo table "ALIAS"
    //   by the field's name when there is one, else its column's row) gives DisplayWidth (non-zero),
    //   DisplayLabel (non-empty), Visible, DisplayFormat (numeric and date-time fields, non-empty)
    //   and EditFormat (numeric fields, non-empty); then the containers and OnApplyFieldRepository
    //   hear of the entry (DoApplyFieldRepository). Calculated and lookup fields take only this.
    // The metadata is read with pfSetRequiredFields, pfSetReadOnlyFields, pfImportDefaultValues,
    // psUseBooleanField, psApplyRepositary on a connection that uses the field repository, or for
    // a memo field with psSupportUnicodeBlobs. A column without metadata of its own (an expression)
    // takes its "ALIAS" row in its place.
    // A CHAR or VARCHAR field of character set OCTETS (not a GUID field) loses pfInWhere: its text
    // ends at a zero byte, so a provider could not find the row by it.
    // Server failures while reading the metadata propagate.
    virtual void PrepareFields();
    // Numeric fields with a negative scale (and BCD fields with decimals) get display and edit
    // formats from DefaultFormats with that many decimals; date and time fields without a display
    // format get DefaultFormats' one (with poAutoFormatFields).
    void AutoFormatFields();

private:
    // The read-only rule of pfSetReadOnlyFields for the update table.
    bool IsOutsideUpdateTable(TField* Field);
    // The default expression Field takes from its column's default text.
    void ApplyColumnDefault(TField* Field, const TpQORFieldInfo& Info);
    // PrepareFields' work on one field from its metadata and repository entries.
    void PrepareFieldFromMetadata(TField* Field, bool WithFieldsInfo);
    // The display settings of Entry's repository row into Field, then DoApplyFieldRepository.
    void ApplyFieldRepositoryEntry(TField* Field, TpQORFieldInfo* Entry);
    // Delta's values into Query's parameters, then executes it.
    void ApplyDelta(TQORQuery* Query, TUpdateKind UpdateKind, TDataSet* Delta);
    // Runs Query for the record unless it is blank; "No Action" statements count without running.
    bool RunUpdateStatement(TQORQuery* Query, TUpdateKind UpdateKind, TDataSet* Delta);
    void FillProviderParams();

    TObjectPtr<TFormatFields> FDefaultFormats;
    TObjectPtr<TParams> FProviderParams;
    // The allowed-kind rule shared by CanEdit, CanInsert and CanDelete.
    bool CanUpdateKind(TUpdateKind Kind, bool OwnStatement) const;
    // The cached records' indexes in the order they came into the cache (their physical order),
    // so a deleted fetched record is applied before a record inserted later that reuses its key.
    std::vector<int> IndexesInCacheOrder() const;
    // Applies one cached record of status Status (in Buffer) through the statements.
    void ApplyCachedRecord(TRecordBuffer Buffer, TCachedUpdateStatus Status);
    // An apply error's answer from OnUpdateError: fail raises, abort raises EAbort.
    TQORUpdateAction UpdateErrorAction(EQORError& E, TUpdateKind Kind);

    // The automatic apply, commit and marks under cached updates with AutoCommit.
    void AutoApplyCachedUpdates();
    // The protected edit's lock of the current record, with the refresh and update texts it
    // needs generated (AutoReWriteSqls or UpdateOnlyModifiedFields) and the row read again.
    void LockForEdit();
    // Prepares the modify statement of Kind (without cached updates and modified-fields-only
    // texts) and asks Allowed again: the silent abort when it answers false.
    void PrepareModifyOrAbort(int Kind, bool (TpQORDataSet::*Allowed)() const);

    TDataSetsContainer* FContainer = nullptr;
    TObjectPtr<TStringList> FReceiveEvents;
    // The select statement's text-processing count at the last close.
    int FRememberedSQLChanges = 0;
    // --- Generated statements and lock (pQORDataSet_GenSQL.cpp, pQORDataSet_Lock.cpp)
    struct TGenColumn;
    // The data fields (or, without fields, the field definitions) as the generator sees them.
    std::vector<TGenColumn> GeneratorColumns();
    // The key condition and the refresh select text, worked out when not kept yet.
    void PrepareKeyCondition(const std::string& TableName, const std::string& KeyFields, const std::string& Table,
                             const std::string& Alias, std::vector<TGenColumn>& Columns, int Kind);
    bool FieldChanged(TField* Field);
    // Query's text with macros put in and no comparison with a null parameter made IS NULL: the
    // generated texts compare with parameters whose values come later.
    static std::string ExpandedWithoutNullRewriting(TQORQuery* Query);
    // Blank KeyFields := the update table's primary key, else its non-blob fields.
    void FillMissingKeyFields();
    // Lines := Text when they differ.
    static void AssignGeneratedText(TStrings* Lines, const std::string& Text);
    // The update or insert kind's text over the fields, in BlobMode by SeparateBlobUpdate.
    std::string GeneratedText(int Kind, int BlobMode);
    void DetachModifySQLHandlers(bool Detach);
    // Table text and WHERE condition the lock updates by.
    void LockTarget(std::string& Table, std::string& Condition);
    std::string LockStatementText();
    void FillLockParams();
    TLockResult ExecuteLock(std::string& ServerMessage);
    int CountRecordsOnServer();

    TQORQuery* FCountQuery = nullptr;
    TQORQuery* FLockQuery = nullptr;
    TpQORUpdateObject* FBlobUpdateObject = nullptr;
    // Some SQL text changed since the texts were last generated after an open.
    bool FSQLTextsChanged = true;
    // The object is of this very class (not a derived one): decided at open, asked at every step.
    bool FOfThisVeryClass = false;
    // The filter's verdict on Buffer's record (number Number), in the filter state.
    [[gnu::noinline]] bool PassesFilter(TRecordBuffer Buffer, int Number);
    // The verdict of the filter text, OnFilterRecord and DoFilterRecord on Buffer's record, the
    // dataset already in the filter state on Buffer (calculated fields computed first). InRun:
    // Buffer is the record of a run over the cache (TExpressionParser::IsTrueOf), shown by its status.
    bool FilterAccepts(TRecordBuffer Buffer, bool InRun = false);
    // Record Number is hidden or shown as the filter decided.
    [[gnu::noinline]] void NoteFilterVerdict(int Number, bool Accept);
    // Tests the cached records not yet looked at, so HiddenRecords holds every hidden one.
    void CompleteHiddenRecords();

    int FDataSet_ID = 0;
    int FAppliedDataSet_ID = 0;
    std::string FDescription;
    bool FUpdateExecuted = false;
    bool FUpdateExecutedBeforeRollback = false;
    TUpdateObjectList FModifyObjects;
    TUpdateObjectList FInsertObjects;
    TUpdateObjectList FDeleteObjects;
};

inline const bool TpQORDsOptionNamed = RegisterEnum<TpQORDsOption>(
    {"poTrimCharFields", "poRefreshAfterPost", "poRefreshDeletedRecord", "poStartTransaction", "poAutoFormatFields",
     "poProtectedEdit", "poKeepSorting", "poPersistentSorting", "poVisibleRecno", "poNoForceIsNull", "poFetchAll",
     "poFreeHandlesAfterClose", "poCacheCalcFields", "poRefreshAfterDelete"});
inline const bool TpPrepareOptionNamed = RegisterEnum<TpPrepareOption>(
    {"pfSetRequiredFields", "pfSetReadOnlyFields", "pfImportDefaultValues", "psUseBooleanField", "psUseGuidField",
     "psSQLINT64ToBCD", "psApplyRepositary", "psGetOrderInfo", "psAskRecordCount", "psCanEditComputedFields",
     "psSetEmptyStrToNull", "psSupportUnicodeBlobs", "psUseLargeIntField"});
inline const bool TFieldOriginRuleNamed = RegisterEnum<TFieldOriginRule>(
    {"forNoRule", "forTableAndFieldName", "forClientFieldName", "forTableAliasAndFieldName"});
inline const bool TTransactionKindNamed = RegisterEnum<TTransactionKind>({"tkReadTransaction", "tkUpdateTransaction"});
inline const bool TQORDataSetRegistered = RegisterClass<TQORDataSet, TComponent>();
inline const bool TpQORDataSetRegistered = RegisterClass<TpQORDataSet, TQORDataSet>();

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

    TFormatFields* DefaultFormats() const { return FDefaultFormats.get(); }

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
    // Mode 1 without repositioning, only while active.
    void ClearUpdateMarks();
    // Mode 0 with repositioning.
    void MarkUpdatesApplied();
    // After the update transaction ended: a commit with poProtectedEdit (without cached updates)
    // clears the update marks; a rollback remembers whether modify statements had run.
    void DoAfterEndUpdateTransaction(TQORTransaction* Sender, TTransactionAction Action, bool Force) override;
    // A modify statement or update object ran since the last commit.
    bool UpdateExecuted() const { return FUpdateExecuted; }

    bool IsSequenced() const override;

    TQORUpdateErrorEvent OnUpdateError;
    TQORAfterUpdateRecordEvent AfterUpdateRecord;

    // The select statement's parameter Name after the connection settings are completed
    // (PrepareConnection); null when there is none.
    TQORXSQLVAR* FindParam(const std::string& Name);

    TQORUpdateRecordEvent OnUpdateRecord;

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
    void InternalOpen() override;
    // The update objects of the kind run before and after the dataset's own statement (a "No
    // Action" statement is not sent); the record then counts as posted.
    void InternalPostRecord(TQORQuery* Query, TRecordBuffer Buffer) override;
    // Nothing at all for a "No Action" delete statement; otherwise as InternalPostRecord.
    void InternalDeleteRecord(TQORQuery* Query, TRecordBuffer Buffer) override;
    // The inherited count, or the server's count less the deleted records when that is larger.
    int GetRecordCount() const override;

    // --- Hooks into the statements the dataset generates (AutoUpdateOptions) and the dataset
    // repository; they generate nothing yet.
    // The statement of Kind can be generated.
    virtual bool CanGenerateSQL(TUpdateKind /*Kind*/) const { return false; }
    // The modify statement of Kind is generated again for the record's changed fields.
    virtual void RegenerateModifySQL(TUpdateKind /*Kind*/) {}
    // The dataset's own generated update object takes Kind and runs after the statement.
    virtual void RunGeneratedUpdateObject(TUpdateKind /*Kind*/, TRecordBuffer /*Buffer*/) {}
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
    //   never writes it.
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

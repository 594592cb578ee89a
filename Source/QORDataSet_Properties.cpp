// The buffered dataset's properties with side effects, the names older forms stored, its
// reactions to the events of its connection and transactions, control-state events, field
// origins, full refresh and the ISQLObject interface.
#include "QORDataSet.h"

#include <algorithm>

#include "Filer.h"
#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "VariantRtn.h"
#include "QORFields.h"
#include "pQORDataSet.h"
#include "qor.h"

// ---------------------------------------------------------------------------------------------
// Properties

void TQORCustomDataSet::SetCachedUpdates(bool Value)
{
    if (Value == FCachedUpdates)
        return;
    const bool loading = ComponentState().Contains(csLoading);
    // Leaving the mode on an open dataset discards the pending changes; they are not applied.
    if (!Value && Active())
        CancelUpdates();
    // Entering the mode requires a closed dataset and is refused for the limited-buffer model.
    // Both checks are skipped while a form loads.
    if (Value && !loading) {
        CheckInactiveFor(" change CachedUpdates mode ");
        if (IsLimitedModel())
            RaiseClientError(75, {ComponentFullName(this)});
    }
    FCachedUpdates = Value;
    if (FCache)
        FCache->SetCachedUpdates(Value);
    // Under cached updates the dataset decides at the transaction's end (DoTransactionEnding).
    FSelectQuery->SetCloseOnTransactionEnd(!Value);
}

// Two of the dataset's options are mirrored onto its four statements. Each statement's set is
// read, changed and written back, so its other options survive.
void TQORCustomDataSet::SetOptions(TpQORDsOptions Value)
{
    FOptions = Value;
    for (TQORQuery* query : {FSelectQuery, FUpdateQuery, FDeleteQuery, FInsertQuery}) {
        TpQORQueryOptions options = query->Options();
        if (Value.Contains(poStartTransaction))
            options.Include(qoStartTransaction);
        else
            options.Exclude(qoStartTransaction);
        if (Value.Contains(poNoForceIsNull))
            options.Include(qoNoForceIsNull);
        else
            options.Exclude(qoNoForceIsNull);
        query->SetOptions(options);
    }
}

void TQORCustomDataSet::SetPrepareOptions(TpPrepareOptions Value)
{
    const auto changed = [&](TpPrepareOption Option) { return Value.Contains(Option) != FPrepareOptions.Contains(Option); };
    // These three steer the field types chosen in InternalInitFieldDefs. For example,
    // psUseLargeIntField moves an INT64 column of scale 0 from ftBCD to ftLargeint, so definitions
    // made earlier no longer fit.
    const bool layoutChanged = changed(psUseBooleanField) || changed(psSQLINT64ToBCD) || changed(psUseLargeIntField);
    if (!layoutChanged || ComponentState().Contains(csLoading)) {
        FPrepareOptions = Value;
        return;
    }
    // Checked before the assignment, so a refused change leaves the old options in place.
    CheckInactiveFor("change psUseBooleanField or psSQLINT64ToBCD or psUseLargeIntField\r\n");
    FPrepareOptions = Value;
    if (FFieldDefsValid) {
        FieldDefs()->Clear();
        // With the flag down, InternalInitFieldDefs goes through Prepare, or ConnectForOpen in the
        // designer, and builds the definitions under the new options. Definitions that were never
        // made are left for the first prepare.
        FFieldDefsValid = false;
        InternalInitFieldDefs();
    }
}

// The refresh statement is handed the transaction that is assigned at the moment of the call, not
// a link to the property.
void TQORCustomDataSet::SetRefreshTransactionKind(TTransactionKind Value)
{
    FRefreshTransactionKind = Value;
    FRefreshQuery->SetTransaction(Value == tkReadTransaction ? Transaction() : UpdateTransaction());
}

void TQORCustomDataSet::SetOnEndScroll(const TNotifyEvent& Value)
{
    FOnEndScroll = Value;
    // The timer exists only while there is a handler. Replacing one handler by another keeps the
    // timer, because EndScrollTimerTick reads FOnEndScroll when it fires.
    if (Value) {
        if (!FEndScrollTimer)
            FEndScrollTimer = CreateEndScrollTimer();
    } else if (FEndScrollTimer) {
        FEndScrollTimer->Free();
        FEndScrollTimer = nullptr;
    }
}

// The timer is made disabled and starts running with the first RestartEndScrollTimer. The dataset
// owns it, which is also how GetChildren recognises it as a helper.
TQORTimer* TQORCustomDataSet::CreateEndScrollTimer()
{
    auto* timer = new TQORTimer(this);
    timer->SetEnabled(false);
    timer->SetInterval(static_cast<uint32_t>(FEndScrollInterval));
    timer->SetOnTimer(TNotifyEvent(this, &TQORCustomDataSet::EndScrollTimerTick));
    return timer;
}

void TQORCustomDataSet::RestartEndScrollTimer()
{
    if (!FEndScrollTimer)
        return;
    // Switching off and on starts the interval over, so a run of moves ends in one tick: with an
    // interval of 300 and calls at 0, 100 and 200, it comes at about 500.
    FEndScrollTimer->SetEnabled(false);
    FEndScrollTimer->SetEnabled(true);
}

void TQORCustomDataSet::EndScrollTimerTick(TObject* /*Sender*/)
{
    // Stopped before the handler runs, so the event comes once per pause. A handler that scrolls
    // the dataset itself can start the wait again.
    FEndScrollTimer->SetEnabled(false);
    if (FOnEndScroll)
        FOnEndScroll(this);
}

void TQORCustomDataSet::SetBeforeFetchRecord(const TAfterFetchRecordEvent& Value)
{
    FBeforeFetchRecord = Value;
    // The select statement needs the handler as well, so the two copies have to be set together.
    FSelectQuery->SetBeforeFetch(Value);
}

// ---------------------------------------------------------------------------------------------
// Names older forms stored

void TQORCustomDataSet::DefineProperties(TFiler* Filer)
{
    // The names registered below can be read but are not written: each has an empty writer and
    // says it has no data to store. A form saved again therefore keeps these settings only under
    // the current properties.
    TDataSet::DefineProperties(Filer);
    const auto optionName = [&](const char* Name, TpQORDsOption Option) {
        Filer->DefineProperty(Name, TReaderProc([this, Option](TReader* Reader) {
                                  // Each stored name carries a single option, so the reader starts
                                  // from the current set and changes one member; several names
                                  // read in turn add up.
                                  TpQORDsOptions options = FOptions;
                                  if (Reader->ReadBoolean())
                                      options.Include(Option);
                                  else
                                      options.Exclude(Option);
                                  // Goes through the setter so that the statements' own options
                                  // follow.
                                  SetOptions(options);
                              }),
                              TWriterProc(), false);
    };
    const auto prepareName = [&](const char* Name, TpPrepareOption Option) {
        Filer->DefineProperty(Name, TReaderProc([this, Option](TReader* Reader) {
                                  TpPrepareOptions options = FPrepareOptions;
                                  if (Reader->ReadBoolean())
                                      options.Include(Option);
                                  else
                                      options.Exclude(Option);
                                  // While the form loads, SetPrepareOptions only stores the set,
                                  // so the definitions are not rebuilt between one name and the
                                  // next.
                                  SetPrepareOptions(options);
                              }),
                              TWriterProc(), false);
    };
    // The names cannot be derived from the options: they begin with po where the options begin
    // with ps or pf, and poEmptyStrToNull stands for psSetEmptyStrToNull. They must match what
    // saved forms contain, letter for letter.
    const std::pair<const char*, TpPrepareOption> prepareNames[] = {
        {"poUseBooleanField", psUseBooleanField},     {"poUseGuidField", psUseGuidField},
        {"poUseLargeIntField", psUseLargeIntField},   {"poImportDefaultValues", pfImportDefaultValues},
        {"poGetOrderInfo", psGetOrderInfo},           {"poSupportUnicodeBlobs", psSupportUnicodeBlobs},
        {"poSetRequiredFields", pfSetRequiredFields}, {"poSetReadOnlyFields", pfSetReadOnlyFields},
        {"poSQLINT64ToBCD", psSQLINT64ToBCD},         {"poApplyRepositary", psApplyRepositary},
        {"poAskRecordCount", psAskRecordCount},       {"poCanEditComputedFields", psCanEditComputedFields},
        {"poEmptyStrToNull", psSetEmptyStrToNull}};
    for (const auto& [name, option] : prepareNames)
        prepareName(name, option);
    // The same kind of table for the dataset's options; here the stored name is the option's name
    // without its leading p.
    const std::pair<const char*, TpQORDsOption> optionNames[] = {
        {"oTrimCharFields", poTrimCharFields},       {"oCacheCalcFields", poCacheCalcFields},
        {"oRefreshAfterPost", poRefreshAfterPost},   {"oRefreshAfterDelete", poRefreshAfterDelete},
        {"oRefreshDeletedRecord", poRefreshDeletedRecord}, {"oStartTransaction", poStartTransaction},
        {"oAutoFormatFields", poAutoFormatFields},   {"oProtectedEdit", poProtectedEdit},
        {"oKeepSorting", poKeepSorting},             {"oPersistentSorting", poPersistentSorting},
        {"oVisibleRecno", poVisibleRecno},           {"oNoForceIsNull", poNoForceIsNull},
        {"oFetchAll", poFetchAll}};
    for (const auto& [name, option] : optionNames)
        optionName(name, option);
    const std::pair<const char*, TDetailCondition> detailNames[] = {
        {"WaitEndMasterScroll", dcWaitEndMasterScroll}, {"dcForceMasterRefresh", dcForceMasterRefresh},
        {"dcForceOpen", dcForceOpen},                   {"dcIgnoreMasterClose", dcIgnoreMasterClose}};
    // The capture is spelled condition = condition because a structured binding cannot be captured
    // by plain name before C++20.
    for (const auto& [name, condition] : detailNames)
        Filer->DefineProperty(name, TReaderProc([this, condition = condition](TReader* Reader) {
                                  TDetailConditions conditions = DetailConditions();
                                  if (Reader->ReadBoolean())
                                      conditions.Include(condition);
                                  else
                                      conditions.Exclude(condition);
                                  SetDetailConditions(conditions);
                              }),
                              TWriterProc(), false);
    Filer->DefineProperty("BufferChunks", TReaderProc([this](TReader* Reader) {
                              FCacheModelOptions->SetBufferChunks(Reader->ReadInteger());
                          }),
                          TWriterProc(), false);
    // The value is read and dropped. It has to be consumed, or the reader would take it for the
    // next property.
    Filer->DefineProperty("ObjectView", TReaderProc([](TReader* Reader) { Reader->ReadBoolean(); }), TWriterProc(),
                          false);
}

// Code that sets the flag can make changes the base class refuses on an open dataset.
void TQORCustomDataSet::CheckInactive() const
{
    if (!FInactiveCheckSuppressed)
        TDataSet::CheckInactive();
}

void TQORCustomDataSet::GetChildren(const TGetChildProc& Proc, TComponent* Root)
{
    TDataSet::GetChildren(
        [&](TComponent* Child) {
            // The dataset's statements and timers are made again with it: they are no part of a form.
            const bool helper = dynamic_cast<TQORQuery*>(Child) || dynamic_cast<TQORTimer*>(Child);
            // Only helpers the dataset owns are held back; a query or timer with another owner is
            // still passed to Proc.
            if (!(helper && Child->Owner() == this))
                Proc(Child);
        },
        Root);
}

// ---------------------------------------------------------------------------------------------
// Events of the connection and the transactions

void TQORCustomDataSet::ConnectLinkEvents()
{
    // The link object reports to the Do methods below. DoTransactionEnding and
    // DoDatabaseDisconnecting also look after the cursor and the cached rows; the other four just
    // pass the event on to the application.
    FBase->OnDatabaseDisconnecting = TNotifyEvent(this, &TQORCustomDataSet::DoDatabaseDisconnecting);
    FBase->OnDatabaseDisconnected = TNotifyEvent(this, &TQORCustomDataSet::DoDatabaseDisconnected);
    FBase->OnDatabaseFree = TNotifyEvent(this, &TQORCustomDataSet::DoDatabaseFree);
    FBase->OnTransactionEnding = TNotifyEvent(this, &TQORCustomDataSet::DoTransactionEnding);
    FBase->OnTransactionEnded = TNotifyEvent(this, &TQORCustomDataSet::DoTransactionEnded);
    FBase->OnTransactionFree = TNotifyEvent(this, &TQORCustomDataSet::DoTransactionFree);
}

// Takes the dataset's four handlers off one transaction and puts them on another; either may be
// null, as on a first assignment or a removal. Update selects a separate set of methods, so a
// transaction that serves as both main and update transaction can carry both sets, and one can be
// removed without the other.
void TQORCustomDataSet::MoveTransactionHandlers(TQORTransaction* From, TQORTransaction* To, bool Update)
{
    // Built once and used for both removing and adding, so that both name the same object and
    // method.
    const TNotifyEvent beforeStart(this, Update ? &TQORCustomDataSet::DoBeforeStartUpdateTransaction
                                                : &TQORCustomDataSet::DoBeforeStartTransaction);
    const TNotifyEvent afterStart(this, Update ? &TQORCustomDataSet::DoAfterStartUpdateTransaction
                                               : &TQORCustomDataSet::DoAfterStartTransaction);
    const TEndTrEvent beforeEnd(this, Update ? &TQORCustomDataSet::DoBeforeEndUpdateTransaction
                                             : &TQORCustomDataSet::DoBeforeEndTransaction);
    const TEndTrEvent afterEnd(this, Update ? &TQORCustomDataSet::DoAfterEndUpdateTransactionHandler
                                            : &TQORCustomDataSet::DoAfterEndTransaction);
    if (From == To)
        return;
    if (From) {
        // The numbers pair with the handlers: 0 before the start, 1 after the start, 2 before the
        // end, 3 after the end. They have to agree with the adding calls below.
        From->RemoveEvent(0, beforeStart);
        From->RemoveEvent(1, afterStart);
        From->RemoveEndEvent(2, beforeEnd);
        From->RemoveEndEvent(3, afterEnd);
    }
    if (To) {
        To->AddEvent(0, beforeStart);
        To->AddEvent(1, afterStart);
        To->AddEndEvent(2, beforeEnd);
        To->AddEndEvent(3, afterEnd);
    }
}

void TQORCustomDataSet::DoTransactionEnding(TObject* Sender)
{
    // The application's handler runs first and may close the dataset itself, so Active is tested
    // only afterwards.
    if (TransactionEnding)
        TransactionEnding(Sender);
    TQORTransaction* transaction = Transaction();
    if (!transaction || !Active())
        return;
    const TTransactionState state = transaction->State();
    // In any state but these two the dataset keeps its cursor and its rows.
    if (state != tsDoRollback && state != tsDoCommit)
        return;
    const TComponentState componentState = ComponentState();
    // A dataset that is being destroyed or designed takes the plain close even under cached
    // updates, and its waiting changes go with it.
    if (FCachedUpdates && !componentState.Contains(csDestroying) && !componentState.Contains(csDesigning)) {
        // The changes wait in the cache: every row is kept, only the cursor goes.
        FetchAll();
        // SetCachedUpdates has switched off the statement's own closing at the transaction's end,
        // so the cursor must be closed here, after FetchAll has brought in the remaining rows.
        if (FSelectQuery->Open())
            FSelectQuery->Close();
    } else {
        Close();
    }
}

// The cursor was already dealt with in DoTransactionEnding, so this only passes the event on.
void TQORCustomDataSet::DoTransactionEnded(TObject* Sender)
{
    if (TransactionEnded)
        TransactionEnded(Sender);
}

void TQORCustomDataSet::DoTransactionFree(TObject* Sender)
{
    if (TransactionFree)
        TransactionFree(Sender);
}

void TQORCustomDataSet::DoDatabaseDisconnecting(TObject* Sender)
{
    // The connection is still up at this point, the last chance to read rows. Under cached updates
    // they are all fetched and the dataset stays open on its cache; otherwise it closes.
    if (Active()) {
        if (FCachedUpdates)
            FetchAll();
        else
            Close();
    }
    // The prepared statement does not outlive the connection, so the next open must prepare and
    // describe the columns again.
    FFieldDefsValid = false;
    // Called last, so the application sees a dataset that is already closed or fully fetched.
    // DoTransactionEnding does it the other way round.
    if (DatabaseDisconnecting)
        DatabaseDisconnecting(Sender);
}

void TQORCustomDataSet::DoDatabaseDisconnected(TObject* Sender)
{
    if (DatabaseDisconnected)
        DatabaseDisconnected(Sender);
}

void TQORCustomDataSet::DoDatabaseFree(TObject* Sender)
{
    if (DatabaseFree)
        DatabaseFree(Sender);
}

// This and the following start and end handlers are the methods MoveTransactionHandlers attaches;
// they hand the event on unchanged when the application has set a handler.
void TQORCustomDataSet::DoBeforeStartTransaction(TObject* Sender)
{
    if (BeforeStartTransaction)
        BeforeStartTransaction(Sender);
}

void TQORCustomDataSet::DoAfterStartTransaction(TObject* Sender)
{
    if (AfterStartTransaction)
        AfterStartTransaction(Sender);
}

void TQORCustomDataSet::DoBeforeEndTransaction(TQORTransaction* EndingTR, TTransactionAction Action, bool Force)
{
    if (BeforeEndTransaction)
        BeforeEndTransaction(EndingTR, Action, Force);
}

void TQORCustomDataSet::DoAfterEndTransaction(TQORTransaction* EndingTR, TTransactionAction Action, bool Force)
{
    if (AfterEndTransaction)
        AfterEndTransaction(EndingTR, Action, Force);
}

void TQORCustomDataSet::DoBeforeStartUpdateTransaction(TObject* Sender)
{
    if (BeforeStartUpdateTransaction)
        BeforeStartUpdateTransaction(Sender);
}

void TQORCustomDataSet::DoAfterStartUpdateTransaction(TObject* Sender)
{
    if (AfterStartUpdateTransaction)
        AfterStartUpdateTransaction(Sender);
}

void TQORCustomDataSet::DoBeforeEndUpdateTransaction(TQORTransaction* EndingTR, TTransactionAction Action, bool Force)
{
    if (BeforeEndUpdateTransaction)
        BeforeEndUpdateTransaction(EndingTR, Action, Force);
}

// The method attached to the transaction. Work after the end belongs in
// DoAfterEndUpdateTransaction, which raises the application's event.
void TQORCustomDataSet::DoAfterEndUpdateTransactionHandler(TQORTransaction* EndingTR, TTransactionAction Action,
                                                           bool Force)
{
    DoAfterEndUpdateTransaction(EndingTR, Action, Force);
}

void TQORCustomDataSet::DoAfterEndUpdateTransaction(TQORTransaction* EndingTR, TTransactionAction Action, bool Force)
{
    if (AfterEndUpdateTransaction)
        AfterEndUpdateTransaction(EndingTR, Action, Force);
}

// ---------------------------------------------------------------------------------------------
// Control-state events

void TQORCustomDataSet::ReportControlsState()
{
    // ControlsDisabled stays true through nested DisableControls calls, so two disables followed
    // by two enables give at most one event of each kind. DataEvent calls this method, so a change
    // is noticed with the next data event and not at the disabling call itself.
    const bool disabled = ControlsDisabled();
    if (disabled && !FControlsReportedDisabled) {
        // Set before the handler runs; a handler that causes further data events would otherwise
        // be called again for the same change.
        FControlsReportedDisabled = true;
        if (OnDisableControls)
            OnDisableControls(this);
    } else if (!disabled && FControlsReportedDisabled) {
        FControlsReportedDisabled = false;
        if (OnEnableControls)
            OnEnableControls(this);
    }
}

// ---------------------------------------------------------------------------------------------
// Field origins

std::string TQORCustomDataSet::FieldOrigin(TField* Field)
{
    if (!Field || FFieldOriginRule == forNoRule)
        return std::string();
    // A field number of 0 on a closed dataset means the field is not bound yet. Finding its origin
    // may then prepare the statement, which needs a usable connection.
    if (!Active() && Field->FieldNo() == 0) {
        if (!FFieldDefsValid)
            Prepare();
        BindFields(true);
    }
    std::string first;
    std::string second;
    switch (FFieldOriginRule) {
    case forTableAndFieldName:
        first = GetRelationName(Field);
        second = GetFieldOrigin(Field);
        break;
    case forClientFieldName:
        second = Field->FieldName();
        break;
    case forTableAliasAndFieldName:
        // Only a data field bound to a column has an alias to ask for; calculated, lookup and
        // unbound fields fall back on the relation name.
        first = Field->FieldKind() == fkData && Field->FieldNo() > 0 ? ColumnTableAlias(Field->FieldNo())
                                                                      : GetRelationName(Field);
        second = GetFieldOrigin(Field);
        break;
    default:
        break;
    }
    // Without a qualifier the name stands alone and gets no leading dot, while CUSTOMER and NAME
    // give CUSTOMER.NAME.
    if (first.empty())
        return second;
    return first + "." + second;
}

std::string TQORCustomDataSet::SelectTableAlias()
{
    // A reference into the update options, so the assignment below stores the alias there. An
    // unset value means it has not been worked out; an empty string means there is no main table,
    // and that answer is kept too.
    std::optional<std::string>& kept = FAutoUpdateOptions->SelectTableAlias();
    if (!kept) {
        const std::string table = FSelectQuery->GetMainTableName();
        // Formatted as the statement formats the aliases of its columns.
        kept = table.empty() ? std::string() : FormatIdentifier(3, AliasForTable(ExecutedSelectText(), table), false);
    }
    return *kept;
}

// Column is a field number counted from 1, while the statement counts from 0: field number 3 asks
// for index 2.
std::string TQORCustomDataSet::ColumnTableAlias(int Column) { return FSelectQuery->GetFieldTableAliasByIndex(Column - 1); }

void TQORCustomDataSet::SetFieldOrigins()
{
    for (int i = 0; i < Fields()->Count(); ++i) {
        TField* field = Fields()->Fields(i);
        field->SetOrigin(FieldOrigin(field));
    }
}

// When a column is selected twice, the first match in field order wins. The result is null when
// nothing matches.
TField* TQORCustomDataSet::FindFieldByOrigin(const std::string& Table, const std::string& Column)
{
    for (int i = 0; i < Fields()->Count(); ++i) {
        TField* field = Fields()->Fields(i);
        if (SameIdentifiers(GetRelationName(field), Table) && SameIdentifiers(GetFieldOrigin(field), Column))
            return field;
    }
    return nullptr;
}

TField* TQORCustomDataSet::FieldByOriginText(const std::string& Text)
{
    // Split at the first dot: CUSTOMER.NAME looks for column NAME of table CUSTOMER.
    const size_t dot = Text.find('.');
    if (dot == std::string::npos)
        return FindFieldByOrigin(std::string(), Text);
    return FindFieldByOrigin(Text.substr(0, dot), Text.substr(dot + 1));
}

// ---------------------------------------------------------------------------------------------
// ISQLObject

int TQORCustomDataSet::ParamCount() { return FSelectQuery->AsSQLObject().ParamCount(); }

// Through this interface the parameters are those of the select statement, while the fields are
// the dataset's own.
std::string TQORCustomDataSet::ParamName(int Index) { return FSelectQuery->AsSQLObject().ParamName(Index); }

int TQORCustomDataSet::FieldsCount() { return Fields()->Count(); }

// Index becomes -1 when the field is missing. The search uses FindField directly, so a name in
// quotes is not tried without them as FindFieldCached does.
bool TQORCustomDataSet::FieldExist(const std::string& Name, int& Index)
{
    TField* field = FindField(Name);
    Index = field ? field->Index() : -1;
    return field != nullptr;
}

bool TQORCustomDataSet::ParamExist(const std::string& Name, int& Index) { return FSelectQuery->AsSQLObject().ParamExist(Name, Index); }

// An unknown name raises through FieldByNameCached instead of returning an empty value.
Variant TQORCustomDataSet::FieldValue(const std::string& Name, bool Old)
{
    TField* field = FieldByNameCached(Name);
    return Old ? field->OldValue() : field->Value();
}

Variant TQORCustomDataSet::FieldValueByIndex(int Index, bool Old)
{
    TField* field = Fields()->Fields(Index);
    // A record being inserted has no earlier state, so its current value is returned even when the
    // old one is asked for.
    return Old && State() != dsInsert ? field->OldValue() : field->Value();
}

Variant TQORCustomDataSet::ParamValue(const std::string& Name) { return FSelectQuery->AsSQLObject().ParamValue(Name); }

Variant TQORCustomDataSet::ParamValueByIndex(int Index) { return FSelectQuery->AsSQLObject().ParamValueByIndex(Index); }

void TQORCustomDataSet::SetParamValue(int Index, const Variant& Value) { FSelectQuery->AsSQLObject().SetParamValue(Index, Value); }

std::string TQORCustomDataSet::FieldName(int Index) { return Fields()->Fields(Index)->FieldName(); }

// The base class must be named here: a bare Eof() would call this method again. The same holds for
// Next below.
bool TQORCustomDataSet::Eof() { return TDataSet::Eof(); }

void TQORCustomDataSet::Next() { TDataSet::Next(); }

// ---------------------------------------------------------------------------------------------
// Full refresh

void TQORCustomDataSet::FullRefresh(TFullRefreshFlags Flags)
{
    if (IsLimitedModel()) {
        RefreshLimitedWindow(Flags);
        return;
    }
    // The flags matter only to the limited-buffer model. Passing no key fields makes the standard
    // refresh recognise the record by its plain data fields.
    FullRefreshStandard(std::string());
}

// Reopens the dataset and returns to the record that was current. The key values, the record
// number and the row on screen are noted first; after the reopen the rows are compared one by one,
// and the match is made current again. Without a match the dataset stays where the reopen left it.
void TQORCustomDataSet::FullRefreshStandard(const std::string& KeyFields)
{
    CheckBiDirectionalFor();
    bool findAgain = false;
    if (FCachedRows > 0 && Active() && !IsEmpty()) {
        // Without key fields the active record is first read again from the server, so that the
        // values noted are the ones the reopened rows will show. If that fails there is nothing
        // dependable to search for, and the search is dropped.
        findAgain = !Trim(KeyFields).empty() ||
                    (!IsBlankSQL(RefreshSQL()) && RefreshRecordFromQuery(FRefreshQuery, ActiveBuffer()));
    }
    const int recordNumber = RecNo();
    const int activeBuffer = ActiveRecord();
    std::vector<TField*> keys;
    std::vector<Variant> values;
    if (findAgain) {
        if (!Trim(KeyFields).empty()) {
            keys = GetFieldList(KeyFields);
        } else {
            for (int i = 0; i < Fields()->Count(); ++i) {
                TField* field = Fields()->Fields(i);
                // Blob and array fields are left out of the comparison; the remaining data fields
                // together serve as the key.
                if (field->FieldKind() == fkData && !field->IsBlob() && !dynamic_cast<TQORArrayField*>(field))
                    keys.push_back(field);
            }
        }
        // Copied now, because after the reopen the same field objects return the values of the new
        // rows.
        for (TField* field : keys)
            values.push_back(field->Value());
        // An empty key would match the very first row, so no search is made then.
        findAgain = !keys.empty();
    }
    DisableControls();
    DisableScrollEvents();
    // Undoes the two calls above in reverse order; it has to run on both the normal and the
    // failing path, or the controls would stay disabled.
    const auto enable = [&] {
        EnableScrollEvents();
        EnableControls();
    };
    try {
        // Keeps the field objects, so the pointers in keys can still be used below.
        ReopenKeepingFields(false);
        if (findAgain) {
            // Fetches up to the old position in one go: with 100 rows cached and an old record
            // number of 250, 150 more are read.
            if (FCachedRows < recordNumber)
                FetchRecords(recordNumber - FCachedRows);
            int found = -1;
            // The search goes on fetching rows, as a locate would, until the record or the end.
            for (int k = 0; found < 0 && (k < FCachedRows || FetchRecords(1) > 0); ++k) {
                // In this mode the fields give the values of row k, so rows can be compared
                // without moving the dataset. It has to end for each row, also when a comparison
                // throws.
                BeginRecordIndexMode(k);
                bool same = true;
                try {
                    for (size_t i = 0; i < keys.size() && same; ++i) {
                        const Variant value = keys[i]->Value();
                        // Two nulls count as equal, and a null never equals a value.
                        // EqualVariantValues is reached only when neither side is null.
                        same = value.IsNull() == values[i].IsNull() &&
                               (value.IsNull() || EqualVariantValues(value, values[i]));
                    }
                } catch (...) {
                    EndRecordIndexMode();
                    throw;
                }
                EndRecordIndexMode();
                if (same)
                    found = k;
            }
            if (found >= 0) {
                // Cache rows count from 0 and record numbers from 1, so row 249 is record 250.
                MoveToRecNo(found + 1, false);
                // Puts the record back on the display row it had before, so a grid does not jump.
                ScrollBuffersTo(activeBuffer);
            }
        }
    } catch (...) {
        enable();
        throw;
    }
    enable();
}

// ---------------------------------------------------------------------------------------------
// Published properties

void TQORDataSet::DeclareProperties(TClassProperties<TQORDataSet>& P)
{
    using T = TQORCustomDataSet;
    P.Property("Database", &T::Database, &T::SetDatabase);
    P.Property("Transaction", &T::Transaction, &T::SetTransaction);
    // Not stored when it is the same as the main transaction.
    P.Property("UpdateTransaction", &T::UpdateTransaction, &T::SetUpdateTransaction)
        .Stored([](TQORDataSet& D) { return D.UpdateTransaction() != D.Transaction(); });
    // The five SQL texts have no setter here: the text object stays the dataset's own, and its
    // content is what gets edited.
    P.Property("SelectSQL", &T::SelectSQL);
    P.Property("InsertSQL", &T::InsertSQL);
    P.Property("UpdateSQL", &T::UpdateSQL);
    P.Property("DeleteSQL", &T::DeleteSQL);
    P.Property("RefreshSQL", &T::RefreshSQL);
    P.Property("CachedUpdates", &T::CachedUpdates, &T::SetCachedUpdates, false);
    P.Property("UniDirectional", &T::UniDirectional, &T::SetUniDirectional, false);
    P.Property("UpdateRecordTypes", &T::UpdateRecordTypes, &T::SetUpdateRecordTypes,
               TCachedUpdateStatuses{cusUnmodified, cusModified, cusInserted});
    P.Property("AllowedUpdateKinds", &T::AllowedUpdateKinds, &T::SetAllowedUpdateKinds,
               TUpdateKinds{ukModify, ukInsert, ukDelete});
    P.Property("AutoCommit", &T::AutoCommit, &T::SetAutoCommit, false);
    P.Property("Options", &T::Options, &T::SetOptions,
               TpQORDsOptions{poTrimCharFields, poRefreshAfterPost, poStartTransaction, poAutoFormatFields});
    P.Property("PrepareOptions", &T::PrepareOptions, &T::SetPrepareOptions,
               TpPrepareOptions{pfImportDefaultValues, psUseBooleanField, psGetOrderInfo, psSetEmptyStrToNull});
    P.Property("DetailConditions", &T::DetailConditions, &T::SetDetailConditions, TDetailConditions{});
    P.Property("FieldOriginRule", &T::FieldOriginRule, &T::SetFieldOriginRule, forTableAndFieldName);
    P.Property("RefreshTransactionKind", &T::RefreshTransactionKind, &T::SetRefreshTransactionKind,
               tkReadTransaction);
    P.Property("CacheModelOptions", &T::CacheModelOptions);
    P.Property("AutoUpdateOptions", &T::AutoUpdateOptions);
    // The conditions belong to the select statement and are only reached through the dataset.
    P.Property("Conditions", [](TQORDataSet& D) { return D.SelectQuery()->Conditions(); });
    P.Property("SQLScreenCursor", &T::SQLScreenCursor, &T::SetSQLScreenCursor, 0);
    P.Property("Active", [](TQORDataSet& D) { return D.Active(); }, [](TQORDataSet& D, bool V) { D.SetActive(V); },
               false)
        .Stored([](TQORDataSet& D) {
            // An open dataset is stored as active in the designer only if its database is stored
            // as connected. Otherwise loading the form would open the dataset and force a
            // connection that the form does not ask for.
            TQORDatabase* database = D.Database();
            return D.Active() && ((database && database->IsConnectedStored()) || !D.IsDesignTime());
        });
    P.Property("DataSource", [](TQORDataSet& D) { return D.DataSource(); },
               [](TQORDataSet& D, TDataSource* V) { D.SetDataSource(V); });
}

void TpQORDataSet::DeclareProperties(TClassProperties<TpQORDataSet>& P)
{
    using T = TpQORDataSet;
    P.Property("Container", &T::Container, &T::SetContainer);
    P.Property("ReceiveEvents", &T::ReceiveEvents);
}

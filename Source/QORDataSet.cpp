// The buffered dataset: construction, its statements, connection and SQL properties.
#include "QORDataSet.h"

#include "QORCacheManage.h"
#include "StdFuncs.h"
#include "pQORFieldsDescr.h"
#include "qor.h"

TQORCustomDataSet::TQORCustomDataSet(TComponent* AOwner) : TDataSet(AOwner)
{
    FBase.reset(new TQORBase(this));
    // Created in this order; each is owned by the dataset and named after its role.
    FDeleteQuery = CreateInternalQuery("DeleteQuery");
    FInsertQuery = CreateInternalQuery("InsertQuery");
    FRefreshQuery = CreateInternalQuery("RefreshQuery");
    FUpdateQuery = CreateInternalQuery("UpdateQuery");
    FSelectQuery = CreateInternalQuery("SelectQuery");
    SetBookmarkSize(8);
    FFieldDescrs.reset(new TQORFieldDescrList());
    FSQLs.reset(new TSQLs(this));
    // An owner that is a database or a transaction also becomes the connection. Both setters reach
    // through FBase and the five statements, so these must exist by now.
    if (auto* database = dynamic_cast<TQORDatabase*>(AOwner))
        SetDatabase(database);
    else if (auto* transaction = dynamic_cast<TQORTransaction*>(AOwner))
        SetTransaction(transaction);
    FAutoUpdateOptions.reset(new TAutoUpdateOptions(this));
    FCacheModelOptions.reset(new TCacheModelOptions(this));
    FDataLink.reset(new TQORDataLink(this));
    ConnectLinkEvents();
}

TQORCustomDataSet::~TQORCustomDataSet()
{
    // The link leaves the master's data source; the dataset is being destroyed, so it tells the
    // dataset nothing more.
    FDataLink.reset();
    // The five statements are not freed here: as components owned by the dataset they go with its
    // base class.
    FreeBlobStreams();
    FCache.reset();
    FFieldDescrs.reset();
    FSQLs.reset();
    FAutoUpdateOptions.reset();
    FCacheModelOptions.reset();
    FBase.reset();
}

TQORQuery* TQORCustomDataSet::CreateInternalQuery(const std::string& QueryName)
{
    auto* query = new TQORQuery(this);
    query->SetGoToFirstRecordOnExecute(false);
    query->SetParamCheck(true);
    query->SetOptions({});
    // Routes every change of a statement's text to the dataset, also one made directly on its SQL
    // lines.
    query->OnSQLChanging = TNotifyEvent(this, &TQORCustomDataSet::SQLChanging);
    query->SetName(QueryName);
    return query;
}

void TQORCustomDataSet::CheckInactiveFor(const std::string& Operation) const
{
    if (FCursorOpen)
        RaiseClientError(28, {Operation, ComponentFullName(this)});
}

void TQORCustomDataSet::CheckActiveFor(const std::string& Operation) const
{
    // Asks Active(), while CheckInactiveFor asks FCursorOpen: the guards rest on different state
    // and are not strict opposites.
    if (!Active())
        RaiseClientError(29, {Operation, ComponentFullName(this)});
}

void TQORCustomDataSet::SetDatabase(TQORDatabase* Value)
{
    CheckInactiveFor(" change database ");
    // Done before the test for an unchanged value, so the statements are brought in line even when
    // FBase already has this database.
    for (TQORQuery* query : {FSelectQuery, FInsertQuery, FUpdateQuery, FDeleteQuery, FRefreshQuery})
        query->SetDatabase(Value);
    if (Value == FBase->Database())
        return;
    FBase->SetDatabase(Value);
    if (!Value || !Value->DefaultUpdateTransaction())
        return;
    const bool loading = ComponentState().Contains(csLoading) || Value->ComponentState().Contains(csLoading);
    // An update transaction chosen apart from the read one is kept; none, or the same as the read
    // one, gives way to the database's default.
    const bool separateUpdate = UpdateTransaction() && UpdateTransaction() != Transaction();
    if (!loading && !separateUpdate)
        SetUpdateTransaction(Value->DefaultUpdateTransaction());
}

void TQORCustomDataSet::SetTransaction(TQORTransaction* Value)
{
    CheckInactiveFor(" change transaction ");
    // Must precede FBase->SetTransaction: Transaction() reads FBase, and afterwards the old
    // transaction could no longer be found to take the handlers off.
    MoveTransactionHandlers(Transaction(), Value, false);
    FBase->SetTransaction(Value);
    // Read from the statements before either changes, since FBase already holds the new value.
    // With no transactions yet both are null and count as shared, so the first one assigned goes
    // to all five statements.
    const bool separateUpdate = FSelectQuery->Transaction() != FDeleteQuery->Transaction();
    FSelectQuery->SetTransaction(Value);
    if (!separateUpdate) {
        MoveTransactionHandlers(UpdateTransaction(), Value, true);
        for (TQORQuery* query : {FRefreshQuery, FDeleteQuery, FInsertQuery, FUpdateQuery})
            query->SetTransaction(Value);
    } else if (FRefreshTransactionKind == tkReadTransaction) {
        FRefreshQuery->SetTransaction(Value);
    }
}

void TQORCustomDataSet::SetUpdateTransaction(TQORTransaction* Value)
{
    // UpdateTransaction() is the delete statement's transaction, so the handlers move before the
    // loop below replaces it. An open dataset is accepted here, as the select statement is not
    // touched.
    MoveTransactionHandlers(UpdateTransaction(), Value, true);
    if (FRefreshTransactionKind == tkUpdateTransaction)
        FRefreshQuery->SetTransaction(Value);
    for (TQORQuery* query : {FDeleteQuery, FInsertQuery, FUpdateQuery})
        query->SetTransaction(Value);
}

void TQORCustomDataSet::SetSelectSQL(TStrings* Value)
{
    CheckInactiveFor(" change SelectSQL ");
    FSelectQuery->SetSQL(Value);
}

void TQORCustomDataSet::SetUniDirectional(bool Value)
{
    CheckInactiveFor(" change Unidirectional property ");
    FUniDirectional = Value;
}

void TQORCustomDataSet::SQLChanging(TObject* Sender)
{
    // Null while the constructor is still running, because the statements are made before the
    // option group.
    if (FAutoUpdateOptions)
        FAutoUpdateOptions->ClearGeneratedSQLs();
    if (Sender != FSelectQuery)
        return;
    if (FAutoUpdateOptions)
        FAutoUpdateOptions->UpdateTableChanged();
    FSQLChanged = true;
    // Catches lines edited directly through SelectSQL(), which do not pass the check in
    // SetSelectSQL.
    CheckInactiveFor(" change SelectSQL ");
    // The definitions describe the old select's columns; with the flag off they count as invalid
    // and have to be made again.
    FieldDefs()->Clear();
    FFieldDefsValid = false;
}

/*
 * Runs statements with an optional error handler that can have them repeated, and ties extra
 * update statements to a dataset. Execution loops around the inherited call until it succeeds or
 * the handler gives up. An update object is held in one of the dataset's lists, picked by its
 * kind, so its setters take it out of the old list before changing what the list depends on and
 * then put it into the new one. The dataset also lends its database and transaction to an object
 * without its own.
 */
#include "pQORQuery.h"

#include "pQORDataSet.h"

#include "QORConsts.h"
#include "SysUtils.h"
#include "pQORDatabase.h"

// =============================================================================================
// TpQORQuery

TpQORQuery::TpQORQuery(TComponent* AOwner) : TQORQuery(AOwner) {}

void TpQORQuery::DeclareProperties(TClassProperties<TpQORQuery>& P)
{
    P.Property("About", &TpQORQuery::About, &TpQORQuery::SetAbout).Stored(false);
    P.Property("Description", &TpQORQuery::Description, &TpQORQuery::SetDescription);
}

std::string TpQORQuery::About() const { return QORLibraryVersion() + " Release"; }

void TpQORQuery::ExecQuery()
{
    TDataAction action = daRetry;
    while (action == daRetry) {
        // Reset on each pass, so a handler that leaves Action alone on the second failure fails
        // the call instead of repeating the earlier daRetry.
        action = daFail;
        try {
            TQORQuery::ExecQuery();
        } catch (EQORError& E) {
            if (!OnExecuteError) throw;
            OnExecuteError(this, E, action);
            // EAbort replaces the library error here; the plain throw statements around it pass on
            // the original exception.
            if (action == daAbort) throw EAbort();
            if (action != daRetry) throw;
        }
    }
}

// =============================================================================================
// TpQORUpdateObject

TpQORUpdateObject::TpQORUpdateObject(TComponent* AOwner) : TpQORQuery(AOwner) { SetParamCheck(true); }

void TpQORUpdateObject::DeclareProperties(TClassProperties<TpQORUpdateObject>& P)
{
    P.Property("DataSet", &TpQORUpdateObject::DataSet, &TpQORUpdateObject::SetDataSet);
    P.Property("KindUpdate", &TpQORUpdateObject::KindUpdate, &TpQORUpdateObject::SetKindUpdate, ukModify);
    P.Property("OrderInList", &TpQORUpdateObject::OrderInList, &TpQORUpdateObject::SetOrderInList, 0);
    P.Property("ExecuteOrder", &TpQORUpdateObject::ExecuteOrder, &TpQORUpdateObject::SetExecuteOrder,
               oeBeforeDefault);
    P.Property("Active", &TpQORUpdateObject::Active, &TpQORUpdateObject::SetActive, true);
}

void TpQORUpdateObject::SetDataSet(TComponent* Value)
{
    if (Value && !IsUpdateObjectDataSet(Value)) throw Exception(Format(SNotQORDataSet, {Value->Name()}));
    // Setting the same dataset again leaves the list position and the connection untouched.
    if (Value == FDataSet) return;
    // Must run while FDataSet still points to the old dataset, which is the one asked to remove
    // the object.
    LeaveDataSetList();
    FDataSet = Value;
    try {
        JoinDataSetList();
    } catch (...) {
        // A place the list refuses: the object is left without a dataset rather than half in one.
        FDataSet = nullptr;
        throw;
    }
    if (!FDataSet) return;
    // Asks the dataset to report its destruction, on which Notification clears the pointer.
    FDataSet->FreeNotification(this);
    TakeDataSetConnection();
}

void TpQORUpdateObject::SetKindUpdate(TUpdateKind Value)
{
    if (Value == FKindUpdate) return;
    // The object leaves while FKindUpdate still names the list it is in; changed first, the
    // removal would look in the wrong one.
    LeaveDataSetList();
    FKindUpdate = Value;
    JoinDataSetList();
}

void TpQORUpdateObject::SetOrderInList(int Value)
{
    FOrderInList = Value;
    JoinDataSetList();
}

void TpQORUpdateObject::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation == opRemove && AComponent == FDataSet) FDataSet = nullptr;
    TpQORQuery::Notification(AComponent, Operation);
}

void TpQORUpdateObject::BeforeDestruction()
{
    Destroying();
    // Done here and not in a destructor, while the object is still a complete TpQORUpdateObject
    // that the dataset can work with.
    LeaveDataSetList();
    TpQORQuery::BeforeDestruction();
}

// ---------------------------------------------------------------------------------------------
// The dataset's side: its lists, and its connection for an object that has none of its own.

bool TpQORUpdateObject::IsUpdateObjectDataSet(TComponent* Component)
{
    return dynamic_cast<TpQORDataSet*>(Component) != nullptr;
}

void TpQORUpdateObject::JoinDataSetList()
{
    if (auto* dataSet = dynamic_cast<TpQORDataSet*>(FDataSet))
        dataSet->AddUpdateObject(this);
}

void TpQORUpdateObject::LeaveDataSetList()
{
    if (auto* dataSet = dynamic_cast<TpQORDataSet*>(FDataSet))
        dataSet->RemoveUpdateObject(this);
}

void TpQORUpdateObject::TakeDataSetConnection()
{
    auto* dataSet = dynamic_cast<TpQORDataSet*>(FDataSet);
    if (!dataSet)
        return;
    // Database and transaction are tested separately, so an object with its own database can still
    // take the dataset's transaction.
    if (!Database() && dataSet->Database())
        SetDatabase(dataSet->Database());
    if (!Transaction() && dataSet->Transaction())
        SetTransaction(dataSet->Transaction());
}

#include "pQORQuery.h"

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
        action = daFail;
        try {
            TQORQuery::ExecQuery();
        } catch (EQORError& E) {
            if (!OnExecuteError) throw;
            OnExecuteError(this, E, action);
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
    if (Value == FDataSet) return;
    LeaveDataSetList();
    FDataSet = Value;
    JoinDataSetList();
    if (!FDataSet) return;
    FDataSet->FreeNotification(this);
    TakeDataSetConnection();
}

void TpQORUpdateObject::SetKindUpdate(TUpdateKind Value)
{
    if (Value == FKindUpdate) return;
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
    LeaveDataSetList();
    TpQORQuery::BeforeDestruction();
}

// ---------------------------------------------------------------------------------------------
// The dataset's side. Each of these answers for a set dataset only: AddUpdateObject(this),
// RemoveUpdateObject(this), and the dataset's database and read transaction for an object that
// has none of its own.

bool TpQORUpdateObject::IsUpdateObjectDataSet(TComponent* /*Component*/) { return false; }

void TpQORUpdateObject::JoinDataSetList() {}

void TpQORUpdateObject::LeaveDataSetList() {}

void TpQORUpdateObject::TakeDataSetConnection() {}

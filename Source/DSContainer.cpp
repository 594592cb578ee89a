// Dataset containers: dispatching dataset events up the master chain, registration and user
// events.
#include "DSContainer.h"

#include <algorithm>

#include "StrUtil.h"
#include "pQORDataSet.h"

namespace {

// Passes a dataset's events, errors, default values, field settings and user events to the
// handlers of a chain of containers linked through their masters. Registration runs up that chain,
// so a master also lists the datasets of the containers below it, while dispatching runs down it,
// from the topmost master to the container called. Destruction notices clear the plain pointers
// kept here, both to datasets and to masters. One container per thread can also be global; this
// pointer records it, and OfferOrder merges its chain with that of a dataset's own container.
thread_local TDataSetsContainer* ThreadGlobalContainer = nullptr;

bool Listed(const std::vector<TDataSet*>& List, TDataSet* DataSet)
{
    return std::find(List.begin(), List.end(), DataSet) != List.end();
}

// Name of Owner + "." + name of DataSet, upper-cased (ASCII letters), as receiver masks match it.
std::string ReceiverName(TDataSet* DataSet)
{
    const TComponent* owner = DataSet->Owner();
    // An Orders dataset owned by MainForm gives "MAINFORM.ORDERS"; without an owner it gives
    // ".ORDERS", so the point is there in both cases.
    return UpperASCII((owner ? owner->Name() : std::string()) + "." + DataSet->Name());
}

}  // namespace

TDataSetsContainer* GlobalDataSetsContainer() { return ThreadGlobalContainer; }

TDataSetsContainer::TDataSetsContainer(TComponent* AOwner) : TComponent(AOwner) {}

TDataSetsContainer::~TDataSetsContainer() = default;

void TDataSetsContainer::DeclareProperties(TClassProperties<TDataSetsContainer>& P)
{
    P.Property("Active", &TDataSetsContainer::Active, &TDataSetsContainer::SetActive, true);
    P.Property("MasterContainer", &TDataSetsContainer::MasterContainer, &TDataSetsContainer::SetMasterContainer);
    P.Property("IsGlobalContainer", &TDataSetsContainer::IsGlobalContainer,
               &TDataSetsContainer::SetIsGlobalContainer, false);
}

void TDataSetsContainer::BeforeDestruction()
{
    Destroying();
    // The thread must not keep a container that is gone: the next event of any dataset would
    // reach freed memory.
    if (ThreadGlobalContainer == this)
        ThreadGlobalContainer = nullptr;
    TComponent::BeforeDestruction();
}

void TDataSetsContainer::Notification(TComponent* AComponent, TOperation Operation)
{
    // A removed component is either the master or possibly a listed dataset. For a component that
    // is neither, the erase finds nothing and changes nothing.
    if (Operation == opRemove) {
        if (AComponent == FMasterContainer)
            FMasterContainer = nullptr;
        else
            FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), AComponent), FDataSets.end());
    }
    TComponent::Notification(AComponent, Operation);
}

// ---------------------------------------------------------------------------------------------
// Master chain and global container

void TDataSetsContainer::CheckCircularLink(TDataSetsContainer* Value) const
{
    // Climbs from the proposed master. If B already has A as master, giving A the master B visits
    // B, then A, and throws. The walk ends because links are made only after this check, so the
    // existing chain has no loop. A null Value passes.
    for (const TDataSetsContainer* container = Value; container; container = container->FMasterContainer)
        if (container == this)
            throw Exception("Circular link is not allowed.");
}

void TDataSetsContainer::SetMasterContainer(TDataSetsContainer* Value)
{
    if (Value == FMasterContainer)
        return;
    // Must come before any change: when it throws, the old link and the registrations above are
    // still whole.
    CheckCircularLink(Value);
    if (FMasterContainer) {
        // Withdraws the datasets from the old master, and through its RemoveDataSet from those
        // above it. This container's own list stays intact, since the loop below registers the
        // same datasets with the new master.
        for (TDataSet* dataSet : FDataSets)
            FMasterContainer->RemoveDataSet(dataSet);
        RemoveFreeNotification(FMasterContainer);
    }
    FMasterContainer = Value;
    if (!Value)
        return;
    // Asks for the new master's removal notice, on which Notification sets FMasterContainer to
    // null instead of leaving it dangling.
    Value->FreeNotification(this);
    for (TDataSet* dataSet : FDataSets)
        Value->AddDataSet(dataSet);
}

void TDataSetsContainer::SetIsGlobalContainer(bool Value)
{
    FIsGlobalContainer = Value;
    // In design mode the flag is only stored, and the thread's global container stays as it is.
    if (ComponentState().Contains(csDesigning))
        return;
    if (Value) {
        // Clears the previous holder's flag directly, so that at most the new container both reads
        // as global and is the one the thread points to.
        if (ThreadGlobalContainer && ThreadGlobalContainer != this)
            ThreadGlobalContainer->FIsGlobalContainer = false;
        ThreadGlobalContainer = this;
    } else if (ThreadGlobalContainer == this) {
        ThreadGlobalContainer = nullptr;
    }
}

std::vector<TDataSetsContainer*> TDataSetsContainer::Chain() const
{
    std::vector<TDataSetsContainer*> chain;
    // Inserting at the front turns the upward walk around: for C under B under A the list grows as
    // C, then B C, then A B C.
    for (auto* container = const_cast<TDataSetsContainer*>(this); container; container = container->FMasterContainer)
        chain.insert(chain.begin(), container);
    return chain;
}

std::vector<TDataSetsContainer*> TDataSetsContainer::OfferOrder(TDataSetsContainer* Own)
{
    std::vector<TDataSetsContainer*> order;
    const auto append = [&order](TDataSetsContainer* Container) {
        if (!Container)
            return;
        // Skips containers already in the order. With global G and own container O both under M,
        // the first chain gives M, G and the second adds just O, so M is asked once.
        for (TDataSetsContainer* container : Container->Chain())
            if (std::find(order.begin(), order.end(), container) == order.end())
                order.push_back(container);
    };
    // When Own is itself global, its chain is added once below. Either container may be null, and
    // append then adds nothing.
    if (ThreadGlobalContainer != Own)
        append(ThreadGlobalContainer);
    append(Own);
    return order;
}

// ---------------------------------------------------------------------------------------------
// Dispatchers

void TDataSetsContainer::CallDataSetEvent(TDataSet* DataSet, TKindDataSetEvent Event)
{
    if (FActive && OnDataSetEvent)
        OnDataSetEvent(DataSet, Event);
}

void TDataSetsContainer::CallDataSetError(TDataSet* DataSet, TKindDataSetError Kind, EDatabaseError& E,
                                          TDataAction& Action)
{
    if (FActive && OnDataSetError)
        OnDataSetError(DataSet, Kind, E, Action);
}

void TDataSetsContainer::CallUserEvent(TObject* Sender, TDataSet* Receiver, const std::string& EventName,
                                       std::string& Info)
{
    if (FActive && OnUserEvent)
        OnUserEvent(Sender, Receiver, EventName, Info);
}

void TDataSetsContainer::CallApplyDefaultValue(TDataSet* DataSet, TField* Field, bool& Applied)
{
    if (FActive && OnApplyDefaultValue)
        OnApplyDefaultValue(DataSet, Field, Applied);
}

void TDataSetsContainer::CallApplyFieldRepository(TDataSet* DataSet, TField* Field, TpQORFieldInfo* FieldInfo)
{
    if (FActive && OnApplyFieldRepository)
        OnApplyFieldRepository(DataSet, Field, FieldInfo);
}

void TDataSetsContainer::DataSetEvent(TDataSet* DataSet, TKindDataSetEvent Event)
{
    // Chain returns a separate list, so a handler that changes a master link does not alter the
    // walk under way. An inactive container is passed over by its Call method without stopping the
    // others.
    for (TDataSetsContainer* container : Chain())
        container->CallDataSetEvent(DataSet, Event);
}

void TDataSetsContainer::DataSetError(TDataSet* DataSet, TKindDataSetError Kind, EDatabaseError& E,
                                      TDataAction& Action)
{
    // Action goes by reference down the chain, so this container's handler, called last, can
    // override what its masters chose.
    for (TDataSetsContainer* container : Chain())
        container->CallDataSetError(DataSet, Kind, E, Action);
}

void TDataSetsContainer::UserEvent(TObject* Sender, TDataSet* Receiver, const std::string& EventName,
                                   std::string& Info)
{
    for (TDataSetsContainer* container : Chain())
        container->CallUserEvent(Sender, Receiver, EventName, Info);
}

void TDataSetsContainer::ApplyDefaultValue(TDataSet* DataSet, TField* Field, bool& Applied)
{
    // The walk does not stop once Applied is true; later handlers still run and can set it back.
    for (TDataSetsContainer* container : Chain())
        container->CallApplyDefaultValue(DataSet, Field, Applied);
}

void TDataSetsContainer::ApplyFieldRepository(TDataSet* DataSet, TField* Field, TpQORFieldInfo* FieldInfo)
{
    for (TDataSetsContainer* container : Chain())
        container->CallApplyFieldRepository(DataSet, Field, FieldInfo);
}

bool TDataSetsContainer::CompareFieldValues(TField* Field, const Variant& S1, const Variant& S2, int& Result)
{
    if (!OnCompareFieldValues)
        return false;
    bool compared = false;
    // Result is overwritten even when the handler leaves compared false, so callers may use it
    // only when true is returned.
    Result = OnCompareFieldValues(Field, S1, S2, compared);
    return compared;
}

// ---------------------------------------------------------------------------------------------
// Registration and user events

void TDataSetsContainer::AddDataSet(TDataSet* DataSet)
{
    if (!DataSet)
        return;
    // The duplicate check matters because one dataset can arrive by several paths, directly and
    // from containers below. The call to the master follows even when the dataset was already
    // listed here.
    if (!Listed(FDataSets, DataSet))
        FDataSets.push_back(DataSet);
    DataSet->FreeNotification(this);
    if (FMasterContainer)
        FMasterContainer->AddDataSet(DataSet);
}

void TDataSetsContainer::RemoveDataSet(TDataSet* DataSet)
{
    FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), DataSet), FDataSets.end());
    if (FMasterContainer)
        FMasterContainer->RemoveDataSet(DataSet);
}

void TDataSetsContainer::NotifyUserEvent(TObject* Sender, const std::string& Receivers, const std::string& EventName,
                                         std::string& Info)
{
    const std::string mask = UpperASCII(Receivers);
    // Handlers may close, free or move datasets: walk a copy, skipping those gone meanwhile.
    const std::vector<TDataSet*> dataSets = FDataSets;
    for (TDataSet* dataSet : dataSets) {
        // Compares pointers only, before anything is read through dataSet, because a dataset freed
        // by an earlier receiver is still in the copy.
        if (!Listed(FDataSets, dataSet))
            continue;
        if (!mask.empty() && !MatchesMask(ReceiverName(dataSet), mask))
            continue;
        auto* receiver = dynamic_cast<TpQORDataSet*>(dataSet);
        if (!receiver)
            continue;
        TStrings* patterns = receiver->ReceiveEvents();
        // An empty pattern list accepts any event name; otherwise a negative index means that no
        // line matched.
        if (patterns->Count() > 0 && IndexOfMask(*patterns, EventName, false) < 0)
            continue;
        receiver->ReceiveUserEvent(Sender, EventName, Info);
    }
}

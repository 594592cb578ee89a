// Dataset containers: components that observe and steer the extended datasets registered with
// them.
//
// A TpQORDataSet joins a container through its Container property. Every event of the dataset
// (open, close, insert, edit, post, cancel, delete, scroll, refresh, new record, calculated
// fields), every post and delete error, the filling of default values, the field-repository
// settings and the comparison of field values are offered to the calling thread's global
// container and to the dataset's own container. A container answers its master chain first
// (the topmost master's handler runs first), then its own handler while Active. Within one
// offer each container is asked once, also when the global container stands in the master chain
// of the dataset's own container.
//
// A container lists the datasets registered with it or with any container below it, without
// owning them; a dataset or master container that is destroyed leaves the lists by its removal
// notice. User events (NotifyUserEvent) go to the listed datasets whose owner-and-name matches a
// mask and whose ReceiveEvents lines match the event's name.
//
// The global container is per thread: the container whose IsGlobalContainer was set last on the
// thread. It stops being global when it is cleared or destroyed; a global container must be
// destroyed on the thread it is global for. Containers and their datasets belong to one thread.
#pragma once

#include <string>
#include <vector>

#include "DataSet.h"
#include "StoredForms.h"

class TpQORFieldInfo;

// The dataset events, by the hook that raises them.
enum TKindDataSetEvent {
    dseBeforeOpen,
    dseAfterOpen,
    dseBeforeClose,
    dseAfterClose,
    dseBeforeInsert,
    dseAfterInsert,
    dseBeforeEdit,
    dseAfterEdit,
    dseBeforePost,
    dseAfterPost,
    dseBeforeCancel,
    dseAfterCancel,
    dseBeforeDelete,
    dseAfterDelete,
    dseBeforeScroll,
    dseAfterScroll,
    dseOnNewRecord,
    dseOnCalcFields,
    dseBeforeRefresh,
    dseAfterRefresh
};

enum TKindDataSetError { dskPostError = 1, dskDeleteError = 2 };

using TOnDataSetEvent = TEvent<void(TDataSet* DataSet, TKindDataSetEvent Event)>;
// Every handler of one error sees and may change the same Action.
using TOnDataSetError = TEvent<void(TDataSet* DataSet, TKindDataSetError Event, EDatabaseError& E, TDataAction& Action)>;
using TUserEvent = TEvent<void(TObject* Sender, TDataSet* Receiver, const std::string& EventName, std::string& Info)>;
// Applied comes as the handler before left it; true tells the dataset the field is filled.
using TOnApplyDefaultValue = TEvent<void(TDataSet* DataSet, TField* Field, bool& Applied)>;
using TOnApplyFieldRepository = TEvent<void(TDataSet* DataSet, TField* Field, TpQORFieldInfo* FieldInfo)>;
// The comparison of two values of Field (<0, 0, >0); Compared comes false and is set by a
// handler that did compare.
using TOnCompareFieldValues = TEvent<int(TField* Field, const Variant& S1, const Variant& S2, bool& Compared)>;

class TDataSetsContainer : public TComponent {
public:
    explicit TDataSetsContainer(TComponent* AOwner);
    ~TDataSetsContainer() override;

    static void DeclareProperties(TClassProperties<TDataSetsContainer>& P);

    // When false the container's own handlers are not called (its masters' still are).
    bool Active() const { return FActive; }
    void SetActive(bool Value) { FActive = Value; }
    TDataSetsContainer* MasterContainer() const { return FMasterContainer; }
    // The listed datasets leave the old master's chain and join the new one's. A master that is
    // this container or whose chain reaches it raises Exception "Circular link is not allowed.",
    // and the master stays as it was.
    void SetMasterContainer(TDataSetsContainer* Value);
    void CheckCircularLink(TDataSetsContainer* Value) const;
    bool IsGlobalContainer() const { return FIsGlobalContainer; }
    // Outside design mode: true makes this the calling thread's global container (the previous
    // one stops being it); false, on the global container, leaves the thread without one.
    void SetIsGlobalContainer(bool Value);

    // --- Dispatchers: the master chain first (topmost first), then this container's handler
    // when Active and assigned.
    void DataSetEvent(TDataSet* DataSet, TKindDataSetEvent Event);
    void DataSetError(TDataSet* DataSet, TKindDataSetError Kind, EDatabaseError& E, TDataAction& Action);
    void UserEvent(TObject* Sender, TDataSet* Receiver, const std::string& EventName, std::string& Info);
    void ApplyDefaultValue(TDataSet* DataSet, TField* Field, bool& Applied);
    void ApplyFieldRepository(TDataSet* DataSet, TField* Field, TpQORFieldInfo* FieldInfo);
    // This container's handler only (whatever Active and the masters): false without a handler;
    // else Result takes its answer and the handler's Compared is returned.
    bool CompareFieldValues(TField* Field, const Variant& S1, const Variant& S2, int& Result);

    // Each listed dataset, in list order, that (with a non-empty Receivers) has an owner-point-
    // name matching Receivers as a mask (both upper-cased, ASCII letters), is a TpQORDataSet
    // and has an empty ReceiveEvents or a line matching EventName gets ReceiveUserEvent. A
    // dataset that leaves the list meanwhile (closed, freed, moved by a handler) is skipped.
    virtual void NotifyUserEvent(TObject* Sender, const std::string& Receivers, const std::string& EventName,
                                 std::string& Info);

    // DataSet joins this container's list and that of every container above (once each).
    void AddDataSet(TDataSet* DataSet);
    // DataSet leaves this container's list and those above.
    void RemoveDataSet(TDataSet* DataSet);
    const std::vector<TDataSet*>& DataSets() const { return FDataSets; }

    // The containers an offer of a dataset whose own container is Own reaches, in the order they
    // are asked: the global container's chain unless the global container is Own, then Own's
    // chain; each container once.
    static std::vector<TDataSetsContainer*> OfferOrder(TDataSetsContainer* Own);
    // This container's chain: the topmost master first, this container last.
    std::vector<TDataSetsContainer*> Chain() const;

    // --- This container's own handlers, as the dispatchers call them.
    void CallDataSetEvent(TDataSet* DataSet, TKindDataSetEvent Event);
    void CallDataSetError(TDataSet* DataSet, TKindDataSetError Kind, EDatabaseError& E, TDataAction& Action);
    void CallUserEvent(TObject* Sender, TDataSet* Receiver, const std::string& EventName, std::string& Info);
    void CallApplyDefaultValue(TDataSet* DataSet, TField* Field, bool& Applied);
    void CallApplyFieldRepository(TDataSet* DataSet, TField* Field, TpQORFieldInfo* FieldInfo);

    TOnDataSetEvent OnDataSetEvent;
    TOnDataSetError OnDataSetError;
    TUserEvent OnUserEvent;
    TOnApplyDefaultValue OnApplyDefaultValue;
    TOnApplyFieldRepository OnApplyFieldRepository;
    TOnCompareFieldValues OnCompareFieldValues;

protected:
    void BeforeDestruction() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    bool FActive = true;
    TDataSetsContainer* FMasterContainer = nullptr;
    bool FIsGlobalContainer = false;
    std::vector<TDataSet*> FDataSets;
};

// The calling thread's global container, or null.
TDataSetsContainer* GlobalDataSetsContainer();

inline const bool TKindDataSetEventNamed = RegisterEnum<TKindDataSetEvent>(
    {"dseBeforeOpen", "dseAfterOpen", "dseBeforeClose", "dseAfterClose", "dseBeforeInsert", "dseAfterInsert",
     "dseBeforeEdit", "dseAfterEdit", "dseBeforePost", "dseAfterPost", "dseBeforeCancel", "dseAfterCancel",
     "dseBeforeDelete", "dseAfterDelete", "dseBeforeScroll", "dseAfterScroll", "dseOnNewRecord", "dseOnCalcFields",
     "dseBeforeRefresh", "dseAfterRefresh"});
inline const bool TDataSetsContainerRegistered = RegisterClass<TDataSetsContainer, TComponent>();

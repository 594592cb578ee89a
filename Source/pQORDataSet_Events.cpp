// The extended dataset's events: its hooks with their own work around each event, the offers to
// the dataset containers, user events, default values and field comparisons.
#include "pQORDataSet.h"

#include <algorithm>

#include "StrUtil.h"
#include "VariantRtn.h"

// Turns a display format into one with N decimals, in two cases only. A trailing point gets N
// zeros: "#,##0." with N = 2 gives "#,##0.00". A single character after the first point is
// repeated N times: "0.#" with N = 3 gives "0.###". Anything else, such as "0.00" or a format
// without a point, comes back unchanged.
std::string FormatWithDecimals(const std::string& Format, int N)
{
    if (Format.empty())
        return Format;
    // A negative N counts as zero; cast directly to size_t it would become a huge length and the
    // string constructor would throw.
    const size_t count = static_cast<size_t>(std::max(N, 0));
    if (Format.back() == '.')
        return Format + std::string(count, '0');
    const size_t point = Format.find('.');
    if (point != std::string::npos && point + 2 == Format.size())
        return Format.substr(0, point) + "." + std::string(count, Format.back());
    return Format;
}

std::string TpQORDataSet::About() const { return "6.45.0 Release"; }

// ---------------------------------------------------------------------------------------------
// Containers

void TpQORDataSet::SetContainer(TDataSetsContainer* Value)
{
    // Setting the same container again must not register the dataset with it twice.
    if (Value == FContainer)
        return;
    if (FContainer) {
        FContainer->RemoveDataSet(this);
        FContainer->RemoveFreeNotification(this);
    }
    FContainer = Value;
    if (!Value)
        return;
    // The free notification brings the container's destruction to Notification, which clears
    // FContainer; without it the pointer would dangle.
    Value->FreeNotification(this);
    Value->AddDataSet(this);
}

// Copies the lines into the dataset's own list; the caller keeps ownership of Value.
void TpQORDataSet::SetReceiveEvents(TStrings* Value) { FReceiveEvents->Assign(Value); }

void TpQORDataSet::Notification(TComponent* AComponent, TOperation Operation)
{
    TQORDataSet::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FContainer)
        FContainer = nullptr;
    // A removed field must leave the name cache, or a later lookup would return a dead pointer.
    // The whole map is walked because several names may lead to one field, and erase supplies the
    // next iterator since the erased one is invalid.
    if (dynamic_cast<TField*>(AComponent) && !ComponentState().Contains(csDestroying)) {
        for (auto entry = FFieldNameCache.begin(); entry != FFieldNameCache.end();) {
            if (entry->second == AComponent)
                entry = FFieldNameCache.erase(entry);
            else
                ++entry;
        }
    }
}

void TpQORDataSet::OfferEvent(TKindDataSetEvent Event)
{
    // Most datasets have no container; a dataset being destroyed tells nobody.
    if ((!FContainer && !GlobalDataSetsContainer()) || ComponentState().Contains(csDestroying))
        return;
    for (TDataSetsContainer* container : TDataSetsContainer::OfferOrder(FContainer))
        container->CallDataSetEvent(this, Event);
}

void TpQORDataSet::DoOnPostError(TDataSet* /*DataSet*/, EDatabaseError& E, TDataAction& Action)
{
    // The array fields write their buffers back when the error leaves Post (TQORCustomDataSet).
    for (TDataSetsContainer* container : TDataSetsContainer::OfferOrder(FContainer))
        container->CallDataSetError(this, dskPostError, E, Action);
    // The dataset's own handler comes after the containers, so it can still change the Action they
    // chose.
    if (OnPostError)
        OnPostError(this, E, Action);
}

void TpQORDataSet::DoOnDeleteError(TDataSet* /*DataSet*/, EDatabaseError& E, TDataAction& Action)
{
    for (TDataSetsContainer* container : TDataSetsContainer::OfferOrder(FContainer))
        container->CallDataSetError(this, dskDeleteError, E, Action);
    if (OnDeleteError)
        OnDeleteError(this, E, Action);
}

void TpQORDataSet::DoApplyDefaultValue(TField* Field, bool& Applied)
{
    // Cleared first so that a value left by the caller cannot pass for an answer. The containers
    // and the handler are all called, even once one of them has set Applied.
    Applied = false;
    for (TDataSetsContainer* container : TDataSetsContainer::OfferOrder(FContainer))
        container->CallApplyDefaultValue(this, Field, Applied);
    if (OnApplyDefaultValue)
        OnApplyDefaultValue(this, Field, Applied);
}

void TpQORDataSet::DoApplyFieldRepository(TField* Field, TpQORFieldInfo* FieldInfo)
{
    for (TDataSetsContainer* container : TDataSetsContainer::OfferOrder(FContainer))
        container->CallApplyFieldRepository(this, Field, FieldInfo);
    if (OnApplyFieldRepository)
        OnApplyFieldRepository(this, Field, FieldInfo);
}

int TpQORDataSet::CompareFieldValues(TField* Field, const Variant& S1, const Variant& S2)
{
    // The last container asked decides; the dataset's own overrides the global one.
    TDataSetsContainer* global = GlobalDataSetsContainer();
    bool compared = false;
    int result = 0;
    // A global container that is also the dataset's own is asked once, below. If the global one
    // has compared but the dataset's own then declines, compared is false again and the inherited
    // comparison decides.
    if (global && global != FContainer)
        compared = global->CompareFieldValues(Field, S1, S2, result);
    if (FContainer)
        compared = FContainer->CompareFieldValues(Field, S1, S2, result);
    if (compared)
        return result;
    return TQORCustomDataSet::CompareFieldValues(Field, S1, S2);
}

void TpQORDataSet::ReceiveUserEvent(TObject* Sender, const std::string& EventName, std::string& Info)
{
    const std::string name = UpperASCII(EventName);
    // CLOSE and OPEN, in any letter case, act on the dataset itself and are not passed to the
    // containers. OnUserEvent below still hears of them, with the name as it was sent.
    if (name == "CLOSE") {
        Close();
    } else if (name == "OPEN") {
        Open();
    } else {
        for (TDataSetsContainer* container : TDataSetsContainer::OfferOrder(FContainer))
            container->CallUserEvent(Sender, this, EventName, Info);
    }
    if (OnUserEvent)
        OnUserEvent(Sender, this, EventName, Info);
}

// ---------------------------------------------------------------------------------------------
// Properties

void TpQORDataSet::SetSelectSQL(TStrings* Value)
{
    if (ComponentState().Contains(csDesigning) && Active())
        Close();
    TQORDataSet::SetSelectSQL(Value);
}

void TpQORDataSet::SetPrepareOptions(TpPrepareOptions Value)
{
    // Worked out before the inherited setter runs, because it needs the old options. Only
    // switching the option on prepares the fields again; switching it off undoes nothing.
    const bool repositoryNew = Value.Contains(psApplyRepositary) && !FPrepareOptions.Contains(psApplyRepositary);
    TQORDataSet::SetPrepareOptions(Value);
    // A closed dataset prepares its fields when it opens; its persistent fields have no columns yet.
    if (repositoryNew && Active())
        PrepareFields();
}

// ---------------------------------------------------------------------------------------------
// Event hooks

void TpQORDataSet::PrepareModifyOrAbort(int Kind, bool (TpQORDataSet::*Allowed)() const)
{
    // Kind is 0 for edit, 1 for insert and 2 for delete. With UpdateOnlyModifiedFields the
    // statement depends on the changed fields, so it is left to DoBeforePost.
    if (!FCachedUpdates && !AutoUpdateOptions()->UpdateOnlyModifiedFields())
        PrepareModifyQuery(Kind);
    // The callers ask this before the preparation too, to spare a refused operation the work;
    // asking again takes in whatever the preparation changed.
    if (!(this->*Allowed)())
        throw EAbort();
}

void TpQORDataSet::LockForEdit()
{
    // The lock comes before the reread; in the other order another transaction could change the
    // row between the two.
    LockCurrentRecord(true);
    GenerateSQLForProtectedEdit(3);
    // The locked row is read again, so the edit starts from what the server holds now.
    if (!IsBlankSQL(RefreshSQL()))
        RefreshCurrentRecord(RefreshQuery(), ActiveBuffer(), false);
    GenerateSQLForProtectedEdit(0);
}

void TpQORDataSet::AutoApplyCachedUpdates()
{
    ApplyCachedUpdates();
    AutoCommitModify();
    // Reached only if applying and committing did not throw, so a failure does not leave the
    // records marked as applied.
    MarkUpdatesApplied();
}

void TpQORDataSet::DoBeforeOpen()
{
    PrepareConnection();
    OfferEvent(dseBeforeOpen);
    TQORDataSet::DoBeforeOpen();
}

void TpQORDataSet::DoAfterOpen()
{
    FUpdateExecuted = false;
    FUpdateExecutedBeforeRollback = false;
    GenerateSQLsAfterOpen();
    FCachedUpdatesPending = false;
    OfferEvent(dseAfterOpen);
    // The links follow the select text: built at the first open and after each change of it.
    const int textProcessed = FSelectQuery->TextProcessCount();
    if (!ComponentState().Contains(csDesigning) && AutoUpdateOptions()->AutoParamsToFields() &&
        textProcessed > FRememberedSQLChanges) {
        FRememberedSQLChanges = textProcessed;
        BuildParamsToFieldsLinks(AutoUpdateOptions()->ParamsToFieldsLinks());
    }
    TQORDataSet::DoAfterOpen();
}

void TpQORDataSet::DoBeforeClose()
{
    OfferEvent(dseBeforeClose);
    TQORDataSet::DoBeforeClose();
}

void TpQORDataSet::DoAfterClose()
{
    OfferEvent(dseAfterClose);
    TQORDataSet::DoAfterClose();
    // Remembers the count at closing. Closed at 3 and reopened with the same text, the dataset
    // keeps its links; a new text raises the count to 4 and DoAfterOpen builds them again.
    FRememberedSQLChanges = FSelectQuery->TextProcessCount();
}

void TpQORDataSet::DoBeforeInsert()
{
    FinishMasterScroll();
    if (!CanInsert())
        throw EAbort();
    PrepareModifyOrAbort(1, &TpQORDataSet::CanInsert);
    OfferEvent(dseBeforeInsert);
    // Calls the TDataSet hook directly, so an override in a class between would not run.
    // DoAfterEdit, DoOnCalcFields and the refresh hooks do the same.
    TDataSet::DoBeforeInsert();
}

void TpQORDataSet::DoAfterInsert()
{
    OfferEvent(dseAfterInsert);
    TQORDataSet::DoAfterInsert();
}

void TpQORDataSet::DoBeforeEdit()
{
    if (!CanEdit())
        throw EAbort();
    PrepareModifyOrAbort(0, &TpQORDataSet::CanEdit);
    // Only an unmodified record is locked; one that DoAfterPost marked as modified is passed over.
    // Locking before the event lets the containers see the reread values.
    if (FOptions.Contains(poProtectedEdit) && UpdateStatus() == usUnmodified)
        LockForEdit();
    OfferEvent(dseBeforeEdit);
    TQORDataSet::DoBeforeEdit();
}

void TpQORDataSet::DoAfterEdit()
{
    OfferEvent(dseAfterEdit);
    TDataSet::DoAfterEdit();
}

void TpQORDataSet::DoBeforePost()
{
    // The generator value is set before the event, so the BeforePost handlers already find it in
    // the record.
    if (State() == dsInsert && AutoUpdateOptions()->WhenGetGenID() == wgBeforePost)
        ApplyGeneratorValue();
    OfferEvent(dseBeforePost);
    TQORDataSet::DoBeforePost();
    // Comes after the containers and the inherited hook, so that field values they change still
    // count as modified when the statement is built.
    if (!FCachedUpdates)
        RegenerateModifiedFieldsSQL(State());
}

void TpQORDataSet::DoAfterPost()
{
    OfferEvent(dseAfterPost);
    if (FOptions.Contains(poProtectedEdit) && !FCachedUpdates && !FAutoCommit) {
        // The record stays marked until the update transaction ends, so the next edit does not
        // lock it again.
        if (TRecordBuffer buffer = ActiveRecordBuffer()) {
            SetStatus(buffer, cusModified);
            // SetStatus changes the buffer alone; writing it back keeps the mark with the stored
            // record.
            WriteRecord(RecordIndexOf(buffer), buffer);
        }
    }
    TQORDataSet::DoAfterPost();
    if (FAutoCommit && FCachedUpdates)
        AutoApplyCachedUpdates();
    if (FDetailConditions.Contains(dcForceMasterRefresh) && !FCachedUpdates)
        RefreshMaster();
}

void TpQORDataSet::DoBeforeCancel()
{
    // Here the inherited hook runs before the containers, the reverse of the other hooks.
    TQORDataSet::DoBeforeCancel();
    OfferEvent(dseBeforeCancel);
}

void TpQORDataSet::DoAfterCancel()
{
    OfferEvent(dseAfterCancel);
    TQORDataSet::DoAfterCancel();
}

void TpQORDataSet::DoBeforeDelete()
{
    if (!CanDelete())
        throw EAbort();
    PrepareModifyOrAbort(2, &TpQORDataSet::CanDelete);
    OfferEvent(dseBeforeDelete);
    TQORDataSet::DoBeforeDelete();
}

void TpQORDataSet::DoAfterDelete()
{
    OfferEvent(dseAfterDelete);
    // The cached deletion is applied and committed before the inherited hook runs, whereas
    // DoAfterPost applies after it.
    if (FAutoCommit && FCachedUpdates)
        AutoApplyCachedUpdates();
    TQORDataSet::DoAfterDelete();
}

// The scroll events stay as silent as the dataset's own while it moves for itself (fetching,
// repositioning).
void TpQORDataSet::DoBeforeScroll()
{
    if (!ScrollEventsDisabled())
        OfferEvent(dseBeforeScroll);
    TQORDataSet::DoBeforeScroll();
}

void TpQORDataSet::DoAfterScroll()
{
    if (!ScrollEventsDisabled())
        OfferEvent(dseAfterScroll);
    TQORDataSet::DoAfterScroll();
}

// True only when no container, own or global, would be offered a scroll event and the inherited
// check agrees. Work added to DoBeforeScroll or DoAfterScroll must be reflected here as well.
bool TpQORDataSet::ScrollHooksQuiet() const
{
    return FOfThisVeryClass && !FContainer && OwnScrollHooksQuiet() && !GlobalDataSetsContainer();
}

void TpQORDataSet::DoOnCalcFields()
{
    OfferEvent(dseOnCalcFields);
    TDataSet::DoOnCalcFields();
}

void TpQORDataSet::DoBeforeRefresh()
{
    OfferEvent(dseBeforeRefresh);
    TDataSet::DoBeforeRefresh();
}

void TpQORDataSet::DoAfterRefresh()
{
    OfferEvent(dseAfterRefresh);
    TDataSet::DoAfterRefresh();
}

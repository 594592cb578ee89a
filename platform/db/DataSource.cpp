/*
 * Relays a dataset's state and data events to the links attached to a data source, and keeps each
 * link's window on the dataset's record buffers. Events enter at TDataSource::DataEvent: a state
 * change runs through UpdateState, while others reach the links first and then the source's own
 * handlers. A link turns them into its active and editing flags, its virtual calls and a new
 * FFirstRecord. Links joining, leaving or resizing make the dataset recount its buffers. No
 * pointer here owns its target, so both sides must be detached before either is freed.
 */
#include "DataSource.h"

#include <algorithm>

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

void TDataSource::DeclareProperties(TClassProperties<TDataSource>& P)
{
    P.Property("DataSet", &TDataSource::DataSet, &TDataSource::SetDataSet);
    P.Property("Enabled", &TDataSource::Enabled, &TDataSource::SetEnabled, true);
    P.Property("AutoEdit", &TDataSource::AutoEdit, &TDataSource::SetAutoEdit, true);
}

TDataSource::~TDataSource()
{
    // Memory only: the links were told in BeforeDestruction.
}

// Each SetDataSource(nullptr) removes the link from FDataLinks, which ends the loop. This happens
// here rather than in the destructor so that links can still call a complete data source.
void TDataSource::BeforeDestruction()
{
    Destroying();
    while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
    SetDataSet(nullptr);
    TComponent::BeforeDestruction();
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FDataSet) {
        // Cleared directly: SetDataSet would call back into the dataset that is being freed.
        FDataSet = nullptr;
        UpdateState();
    }
}

bool TDataSource::IsLinkedTo(TDataSet* DataSet) const
{
    // A chain longer than any real one is a circle already.
    for (int steps = 0; DataSet && steps < 1000; ++steps) {
        TDataSource* source = DataSet->DataSource();
        if (!source) return false;
        if (source == this) return true;
        DataSet = source->DataSet();
    }
    // Still holding a dataset here means the step limit was reached, which counts as linked; a
    // chain that ends gives false.
    return DataSet != nullptr;
}

void TDataSource::SetDataSet(TDataSet* Value)
{
    if (Value == FDataSet) return;
    // Checked before anything is detached, so a refused dataset leaves the present link as it was.
    if (Value && IsLinkedTo(Value)) DatabaseError(DBText::CircularDataLink, this);
    if (FDataSet) {
        FDataSet->RemoveDataSource(this);
        RemoveFreeNotification(FDataSet);
    }
    FDataSet = Value;
    if (FDataSet) {
        // Asks to be told when the dataset is freed; Notification then clears the pointer.
        FDataSet->FreeNotification(this);
        FDataSet->AddDataSource(this);
    }
    UpdateState();
}

void TDataSource::SetEnabled(bool Value)
{
    FEnabled = Value;
    UpdateState();
}

// Links follow the new state before OnStateChange runs, so a handler finds them up to date.
void TDataSource::SetState(TDataSetState Value)
{
    if (FState == Value) return;
    FState = Value;
    NotifyDataLinks(deUpdateState, 0);
    if (OnStateChange) OnStateChange(this);
}

void TDataSource::UpdateState()
{
    SetState(FEnabled && FDataSet ? FDataSet->State() : dsInactive);
}

void TDataSource::Edit()
{
    // dsBrowse implies a dataset, because UpdateState gives dsInactive without one.
    if (FAutoEdit && FState == dsBrowse) FDataSet->Edit();
}

void TDataSource::AddDataLink(TDataLink* DataLink)
{
    FDataLinks.push_back(DataLink);
    // The new link may want more buffers than the dataset holds.
    if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* DataLink)
{
    FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), DataLink), FDataLinks.end());
    if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::NotifyDataLinks(TDataEvent Event, intptr_t Info)
{
    // A link may leave while it is told; walk a copy and skip links gone meanwhile.
    const std::vector<TDataLink*> links = FDataLinks;
    for (TDataLink* link : links)
        if (std::find(FDataLinks.begin(), FDataLinks.end(), link) != FDataLinks.end()) link->DataEvent(Event, Info);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info)
{
    if (Event == deUpdateState) {
        UpdateState();
        return;
    }
    if (FState == dsInactive) return;
    NotifyDataLinks(Event, Info);
    switch (Event) {
    case deFieldChange:
    case deRecordChange:
        if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(Info));
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        // Info is a row count for a scroll, not a field, so it must not be cast as above.
        if (OnDataChange) OnDataChange(this, nullptr);
        break;
    case deUpdateRecord:
        // Runs after the links have written their values, so the handler can adjust the result.
        if (OnUpdateData) OnUpdateData(this);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------

TDataLink::~TDataLink()
{
    // Leaves the list directly. SetDataSource would call ActiveChanged and EditingChanged, which
    // no longer reach a derived class from this destructor.
    if (FDataSource) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* Value)
{
    if (Value == FDataSource) return;
    if (FDataSource) {
        TDataSource* old = FDataSource;
        // Cleared before leaving, so that anything called during the removal already sees the link
        // as detached.
        FDataSource = nullptr;
        old->RemoveDataLink(this);
    }
    FDataSource = Value;
    if (FDataSource) FDataSource->AddDataLink(this);
    UpdateState();
}

void TDataLink::SetReadOnly(bool Value)
{
    if (FReadOnly == Value) return;
    FReadOnly = Value;
    UpdateState();
}

void TDataLink::UpdateState()
{
    const bool active = FDataSource && FDataSource->State() != dsInactive;
    SetActive(active);
    // Testing active first also guards the pointer: without a data source its state is not read.
    SetEditing(active && !FReadOnly &&
               (FDataSource->State() == dsEdit || FDataSource->State() == dsInsert ||
                FDataSource->State() == dsSetKey));
}

void TDataLink::SetActive(bool Value)
{
    if (FActive == Value) return;
    FActive = Value;
    if (Value) {
        // The window is placed before ActiveChanged, so an override can already use ActiveRecord
        // and RecordCount.
        FFirstRecord = 0;
        UpdateRange();
    }
    ActiveChanged();
}

void TDataLink::SetEditing(bool Value)
{
    if (FEditing == Value) return;
    FEditing = Value;
    EditingChanged();
}

int TDataLink::ActiveRecord() const
{
    TDataSet* dataSet = DataSet();
    // While a search key is being entered there is a single row, so its index is 0.
    if (!dataSet || !FActive || FDataSource->State() == dsSetKey) return 0;
    return dataSet->ActiveRecord() - FFirstRecord;
}

void TDataLink::SetBufferCount(int Value)
{
    if (Value < 1) Value = 1;
    if (FBufferCount == Value) return;
    FBufferCount = Value;
    if (TDataSet* dataSet = DataSet()) {
        // The dataset resizes first, because UpdateRange reads its new buffer count.
        dataSet->UpdateBufferCount();
        if (FActive) UpdateRange();
    }
}

int TDataLink::RecordCount() const
{
    TDataSet* dataSet = DataSet();
    if (!dataSet || !FActive) return 0;
    if (FDataSource->State() == dsSetKey) return 1;
    const int count = dataSet->BufferRecordCount() - FFirstRecord;
    // With 10 rows buffered, the window starting at 7 and a BufferCount of 5, the link sees 3
    // rows.
    return std::clamp(count, 0, FBufferCount);
}

bool TDataLink::Edit()
{
    if (!FReadOnly && FDataSource) FDataSource->Edit();
    // FEditing changes only through UpdateState, so this is false if the dataset did not enter an
    // editing state.
    return FEditing;
}

void TDataLink::UpdateRecord()
{
    // While set, field and record changes are not passed to RecordChanged, so the link is not
    // refreshed by its own writing. It is cleared on an error too, or the link would stay deaf to
    // them.
    FUpdating = true;
    try {
        UpdateData();
    } catch (...) {
        FUpdating = false;
        throw;
    }
    FUpdating = false;
}

// Moves the window as little as needed to hold the active record and, where possible, stay within
// the buffers. With active row 7, 5 link rows and 10 buffers, lowest is 3 and highest 5, so a
// first row of 0 becomes 3.
void TDataLink::UpdateRange()
{
    TDataSet* dataSet = DataSet();
    if (!dataSet) return;
    const int active = dataSet->ActiveRecord();
    const int lowest = std::max(0, active - FBufferCount + 1);
    const int highest = std::max(0, std::min(active, dataSet->BufferCount() - FBufferCount));
    FFirstRecord = std::clamp(FFirstRecord, lowest, std::max(lowest, highest));
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info)
{
    if (Event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!FActive) return;
    switch (Event) {
    case deFieldChange:
    case deRecordChange:
        if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(Info));
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
        // The ring moved by Info rows; the link's window follows so that it still holds the
        // active record, and Count tells how many rows the window itself moved.
        int count = 0;
        // Example: a link of 5 rows starts at 5 in a full ring of 10 with row 9 active. One step
        // forward sends Info -1: first is 4, last is 8, so count is 1 and the window starts at 5
        // again, one record further on.
        if (FDataSource->State() != dsSetKey) {
            const int active = DataSet()->ActiveRecord();
            const int first = FFirstRecord + static_cast<int>(Info);
            const int last = first + FBufferCount - 1;
            if (active > last)
                count = active - last;
            else if (active < first)
                count = active - first;
            FFirstRecord = first + count;
        }
        if (Event == deDataSetChange) DataSetChanged();
        if (Event == deDataSetScroll) DataSetScrolled(count);
        if (Event == deLayoutChange) LayoutChanged();
        break;
    }
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deFocusControl:
        FocusControl(reinterpret_cast<TField*>(Info));
        break;
    default:
        break;
    }
}

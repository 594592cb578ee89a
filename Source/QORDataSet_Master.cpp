// The buffered dataset as the detail of a master: the link, matching the select statement's
// parameters with the master's fields, the delayed refresh and the reactions to the master.
#include <cmath>
#include <functional>

#include "QORDataSet.h"
#include "QORFields.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "qor.h"

// ---------------------------------------------------------------------------------------------
// The link

TDataSet* TQORDataLink::GetDetailDataSet() const { return FDataSet; }

void TQORDataLink::ActiveChanged()
{
    // While the detail is being destroyed it has nothing left to follow.
    if (FDataSet->ComponentState().Contains(csDestroying))
        return;
    // An opened master leads to a refresh, which may also open the detail; a closed one leads to
    // MasterClosed, which may close it.
    if (Active())
        FDataSet->MasterChanged();
    else
        FDataSet->MasterClosed();
}

void TQORDataLink::RecordChanged(TField* Field)
{
    // A given Field means that a single field changed, which does not requery the detail. Only a
    // change of the record as a whole goes on.
    if (Field || FDataSet->ComponentState().Contains(csDestroying))
        return;
    if (FDataSet->Active()) {
        // An open detail is refreshed just when the parameter values differ, so a move between
        // master records with the same linked values costs no query.
        if (FDataSet->MasterParamsChanged())
            FDataSet->MasterChanged();
    } else if (FDataSet->DetailConditions().Contains(dcForceOpen)) {
        FDataSet->MasterChanged();
    }
}

// ---------------------------------------------------------------------------------------------
// Properties

TDataSet* TQORCustomDataSet::MasterDataSet() const
{
    TDataSource* source = GetDataSource();
    return source ? source->DataSet() : nullptr;
}

void TQORCustomDataSet::SetDataSource(TDataSource* Value)
{
    // The check for a circular link comes before the link is changed.
    if (Value && IsLinkedTo(Value))
        RaiseClientError(50, {ComponentFullName(this)});
    FDataLink->SetDataSource(Value);
}

// The stored dcWaitEndMasterScroll is brought into line with the timer at each reading, so with an
// interval of 0 it is reported as not set.
TDetailConditions TQORCustomDataSet::DetailConditions()
{
    if (DetailTimerActive())
        FDetailConditions.Include(dcWaitEndMasterScroll);
    else
        FDetailConditions.Exclude(dcWaitEndMasterScroll);
    return FDetailConditions;
}

void TQORCustomDataSet::SetDetailConditions(TDetailConditions Value)
{
    FDetailConditions = Value;
    if (Value.Contains(dcWaitEndMasterScroll)) {
        // An existing timer is reused and gets the current interval. Setting the interval starts
        // nothing by itself: MasterChanged enables the timer.
        if (!FDetailTimer)
            FDetailTimer = CreateDetailTimer();
        FDetailTimer->SetInterval(static_cast<uint32_t>(FEndScrollInterval));
    } else {
        // Without the timer MasterChanged refreshes at once, and a refresh still waiting on it is
        // dropped.
        FreeAndNil(FDetailTimer);
    }
}

// The timer starts disabled and with interval 0, so DetailTimerActive stays false until a real
// interval is set.
TQORTimer* TQORCustomDataSet::CreateDetailTimer()
{
    auto* timer = new TQORTimer(this);
    timer->SetEnabled(false);
    timer->SetInterval(0);
    timer->SetOnTimer(TNotifyEvent(this, &TQORCustomDataSet::DetailTimerTick));
    return timer;
}

// Active means that a delay is configured, not that the timer is counting at the moment.
bool TQORCustomDataSet::DetailTimerActive() const { return FDetailTimer && FDetailTimer->Interval() > 0; }

void TQORCustomDataSet::StopDetailTimer()
{
    // The interval is kept, so the delay remains configured and the next master change can start
    // the timer again.
    if (FDetailTimer)
        FDetailTimer->SetEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// Matching parameters with master fields

namespace {

// Calls Action(P, F) for each parameter P of the select statement that has a master field F:
// the parameters of Params, then those only the expanded text holds. A MAS_ name takes the field
// of the rest of the name, any other name the field of its own name.
void ForEachMasterParam(TQORQuery* Select, TDataSet* Master, const std::function<bool(TQORXSQLVAR*, TField*)>& Action)
{
    TQORXSQLDA* params = Select->Params();
    if (params->Count() == 0)
        return;
    // Returns false to end the whole walk. A parameter without a master field returns true and is
    // passed over, keeping its value.
    const auto visit = [&](TQORXSQLVAR* Param) {
        const std::string& name = Param->Name();
        // The prefix has four characters: MAS_ID takes the master's field ID.
        TField* field = Master->FindField(IsMasterParamName(name) ? name.substr(4) : name);
        return field ? Action(Param, field) : true;
    };
    for (int i = 0; i < params->Count(); ++i)
        if (!visit(params->GetVars(i)))
            return;
    if (!Select->UseExecParams())
        return;
    TQORXSQLDA* expanded = Select->ExecParams();
    for (int i = 0; i < expanded->Count(); ++i) {
        TQORXSQLVAR* param = expanded->GetVars(i);
        // Names present in Params were visited in the first loop and are not offered to Action
        // again.
        if (!params->FindName(param->Name()) && !visit(param))
            return;
    }
}

// A BCD field that is no column of its dataset's statement.
bool IsApartBCDField(TField* Field) { return dynamic_cast<TQORBCDField*>(Field) && Field->FieldNo() <= 0; }

// Valid just for fields that passed IsApartBCDField, because the cast is unchecked. Halves are
// rounded away from zero, so 2.5 becomes 3.
int64_t RoundedExtended(TField* Field) { return std::llroundl(static_cast<TQORBCDField*>(Field)->GetAsExtended()); }

TGUID GuidOf(TField* Field)
{
    TGUID guid{};
    if (auto* guidField = dynamic_cast<TQORGuidField*>(Field))
        guidField->GetGuid(guid);
    else
        guid = ParseGuid(Field->AsString());
    return guid;
}

// Booleans become 1 or 0, so that comparing and assigning use the same integer form.
int IntegerOf(TField* Field) { return Field->DataType() == ftBoolean ? (Field->AsBoolean() ? 1 : 0) : Field->AsInteger(); }

// Whether master field F and parameter P hold different values.
bool Differ(TField* F, TQORXSQLVAR* P)
{
    const bool fieldNull = F->IsNull();
    const bool paramNull = P->GetIsNull();
    // Two nulls count as equal and a null differs from any value, so the typed comparisons below
    // see real values on both sides.
    if (fieldNull || paramNull)
        return fieldNull != paramNull;
    switch (F->DataType()) {
    case ftString:
    case ftWideString:
        return F->AsString() != P->GetAsString();
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
        return IntegerOf(F) != P->GetAsInteger();
    case ftFloat:
    case ftCurrency:
        return F->AsFloat() != P->GetAsDouble();
    case ftBCD:
        // The field is rounded just as AssignMasterParams does it. Otherwise 2.5, assigned as 3,
        // would look changed at each check.
        if (IsApartBCDField(F))
            return RoundedExtended(F) != P->GetAsComp();
        return BcdCompare(F->AsBCD(), P->GetAsBcd()) != 0;
    case ftDate:
    case ftTime:
    case ftDateTime:
        return F->AsDateTime() != P->GetAsDateTime();
    case ftLargeint:
        return F->AsLargeInt() != P->GetAsInt64();
    case ftGuid:
        return GuidOf(F) != P->GetAsGuid();
    case ftBlob:
        // A blob value is carried over but cannot be compared cheaply: a move always refreshes,
        // so the detail never keeps the rows of an earlier master record.
        return true;
    default:
        // Types not listed are reported as unchanged here, while AssignMasterParams raises an
        // error for them.
        return false;
    }
}

}  // namespace

bool TQORCustomDataSet::MasterParamsChanged()
{
    // A changed macro alters the statement itself, so a refresh is needed whatever the parameter
    // values are, and even without a master.
    if (FSelectQuery->MacroTextChanged()) {
        FSelectQuery->ReprocessSQL();
        return true;
    }
    TDataSet* master = MasterDataSet();
    if (!master)
        return false;
    bool changed = false;
    // The walk ends at the first difference, since one is enough to call for a refresh.
    ForEachMasterParam(FSelectQuery, master, [&](TQORXSQLVAR* Param, TField* Field) {
        changed = Differ(Field, Param);
        return !changed;
    });
    return changed;
}

void TQORCustomDataSet::AssignMasterParams()
{
    TDataSet* master = MasterDataSet();
    if (!master)
        return;
    ForEachMasterParam(FSelectQuery, master, [&](TQORXSQLVAR* P, TField* F) {
        // Null is handled before the type is looked at, so a null field of any type is accepted.
        if (F->IsNull()) {
            P->SetIsNull(true);
            return true;
        }
        switch (F->DataType()) {
        case ftString:
            P->SetAsString(F->AsString());
            break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftBoolean:
            P->SetAsInteger(IntegerOf(F));
            break;
        case ftFloat:
        case ftCurrency:
            P->SetAsDouble(F->AsFloat());
            break;
        case ftBCD:
            if (IsApartBCDField(F))
                P->SetAsComp(RoundedExtended(F));
            else
                P->SetAsBcd(F->AsBCD());
            break;
        case ftDate:
            P->SetAsDate(F->AsDateTime());
            break;
        case ftTime:
            P->SetAsTime(F->AsDateTime());
            break;
        case ftDateTime:
            P->SetAsDateTime(F->AsDateTime());
            break;
        case ftBlob: {
            // The pointer owns the stream and releases it on leaving the block, also when loading
            // fails.
            TObjectPtr<TStream> stream(master->CreateBlobStream(F, bmRead));
            P->LoadFromStream(*stream);
            break;
        }
        case ftWideString:
            // The value goes over as a variant, not through AsString as for ftString.
            P->SetAsVariant(F->Value());
            break;
        case ftLargeint:
            P->SetAsInt64(F->AsLargeInt());
            break;
        case ftGuid:
            P->SetAsGuid(GuidOf(F));
            break;
        default:
            RaiseClientError(1, {ComponentFullName(this)});
        }
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Refreshing with the master

namespace {

// Runs Work with the dataset's delayed-refresh flag set, clearing it also on error.
void WithFlag(bool& Flag, const std::function<void()>& Work)
{
    Flag = true;
    try {
        Work();
    } catch (...) {
        Flag = false;
        throw;
    }
    Flag = false;
}

}  // namespace

void TQORCustomDataSet::MasterChanged()
{
    // If the master is itself refreshing after its delay, the scrolling has already ended. The
    // detail then refreshes at once, so the delays in a chain of details do not add up.
    auto* master = dynamic_cast<TQORCustomDataSet*>(MasterDataSet());
    const bool masterInDelayedRefresh = master && master->InDelayedRefresh();
    if (DetailTimerActive()) {
        if (masterInDelayedRefresh) {
            WithFlag(FDelayedRefresh, [this] { RefreshDetail(); });
        } else {
            // Switching the timer off and on restarts the count with each master move. With an
            // interval of 300, moves at 0, 100 and 200 lead to one refresh at 500.
            FDetailTimer->SetEnabled(false);
            FDetailTimer->SetInterval(static_cast<uint32_t>(FEndScrollInterval));
            FDetailTimer->SetEnabled(true);
        }
        return;
    }
    RefreshDetail();
}

void TQORCustomDataSet::DetailTimerTick(TObject* /*Sender*/)
{
    // The flag is set during the refresh so that details of this dataset can see that the wait is
    // over.
    WithFlag(FDelayedRefresh, [this] { RefreshDetail(); });
}

void TQORCustomDataSet::RefreshDetail()
{
    // Cancels a tick still to come, which would repeat this refresh, and makes the timer fire once
    // per start.
    if (FDetailTimer)
        FDetailTimer->SetEnabled(false);
    DisableControls();
    // Run after success and after failure alike, so the disabling of controls is balanced. The
    // scroll event follows the enabling, when controls can react to it.
    const auto finish = [this] {
        EnableControls();
        DataEvent(deDataSetScroll, 0);
    };
    try {
        // A closed detail is opened just with dcForceOpen. The check is needed here because an
        // opened master calls MasterChanged without looking at the detail's state.
        if (!IsBlankSQL(SelectSQL()) && (Active() || FDetailConditions.Contains(dcForceOpen)))
            ReopenKeepingFields(false);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TQORCustomDataSet::MasterClosed()
{
    if (FDetailConditions.Contains(dcIgnoreMasterClose) || !Active())
        return;
    try {
        Close();
    } catch (...) {
        // If the detail cannot be closed, the master's cursor is closed before the error goes on
        // to the caller.
        if (auto* master = dynamic_cast<TQORCustomDataSet*>(MasterDataSet()))
            master->CloseCursor();
        throw;
    }
}

void TQORCustomDataSet::FinishMasterScroll()
{
    if (!MasterDataSet() || !DetailTimerActive())
        return;
    // The master's own pending scroll is finished first, up through the chain, because its new
    // current record decides this dataset's parameters.
    if (auto* master = dynamic_cast<TQORCustomDataSet*>(MasterDataSet()))
        master->FinishMasterScroll();
    // The refresh that was waiting is made now, and just if the parameters really differ. The
    // timer is then stopped so that it does not follow later.
    if (MasterParamsChanged())
        RefreshDetail();
    FDetailTimer->SetEnabled(false);
}

void TQORCustomDataSet::RefreshMaster()
{
    TDataSet* master = MasterDataSet();
    if (!master)
        return;
    auto* own = dynamic_cast<TQORCustomDataSet*>(master);
    // The option is taken away for the length of the refresh and put back on both exits, but only
    // if it was set before. A master of another dataset class is simply refreshed.
    const bool visibleRecno = own && own->FOptions.Contains(poVisibleRecno);
    if (visibleRecno)
        own->FOptions.Exclude(poVisibleRecno);
    try {
        master->Refresh();
    } catch (...) {
        if (visibleRecno)
            own->FOptions.Include(poVisibleRecno);
        throw;
    }
    if (visibleRecno)
        own->FOptions.Include(poVisibleRecno);
}

void TQORCustomDataSet::RefreshMasterAfterChange()
{
    // Without dcForceMasterRefresh a change in the detail leaves the master as it is.
    if (FDetailConditions.Contains(dcForceMasterRefresh))
        RefreshMaster();
}

// The extended dataset: its update-object lists and the formats it gives its fields.
#include "pQORDataSet.h"

#include <algorithm>
#include <typeinfo>

TpQORDataSet::TpQORDataSet(TComponent* AOwner) : TQORDataSet(AOwner)
{
    FDefaultFormats.reset(new TFormatFields(this));
    FReceiveEvents.reset(new TStringList());
    // The platform's error events reach the containers and this dataset's own events.
    TDataSet::OnPostError = TDataSetErrorEvent(this, &TpQORDataSet::DoOnPostError);
    TDataSet::OnDeleteError = TDataSetErrorEvent(this, &TpQORDataSet::DoOnDeleteError);
    // The dataset's own statements (owned as components): the record count and the record lock.
    for (TQORQuery** query : {&FCountQuery, &FLockQuery}) {
        *query = new TQORQuery(this);
        (*query)->SetParamCheck(true);
        (*query)->SetGoToFirstRecordOnExecute(false);
    }
    FCountQuery->SetName("CountQuery");
    FLockQuery->SetName("LockQuery");
}

TpQORDataSet::~TpQORDataSet()
{
    // The objects still listed only forget this dataset (their free notification does that).
    FDefaultFormats.reset();
    FReceiveEvents.reset();
}

// ---------------------------------------------------------------------------------------------
// Update objects

TpQORDataSet::TUpdateObjectList* TpQORDataSet::UpdateObjectList(TUpdateKind Kind)
{
    switch (Kind) {
    case ukModify:
        return &FModifyObjects;
    case ukInsert:
        return &FInsertObjects;
    case ukDelete:
        return &FDeleteObjects;
    }
    return nullptr;
}

int TpQORDataSet::AddUpdateObject(TpQORUpdateObject* Obj)
{
    if (!Obj)
        return -1;
    TUpdateObjectList* list = UpdateObjectList(Obj->KindUpdate());
    if (!list)
        return -1;
    const int wanted = Obj->OrderInList();
    if (wanted < 0) {
        // Refused as any list refuses the place; an object already listed keeps its place.
        RenumberUpdateObjects(*list);
        RaiseListIndexError(wanted);
    }
    const auto present = std::find(list->begin(), list->end(), Obj);
    if (present != list->end())
        list->erase(present);
    if (wanted < static_cast<int>(list->size()))
        list->insert(list->begin() + wanted, Obj);
    else
        list->push_back(Obj);
    RenumberUpdateObjects(*list);
    return Obj->FOrderInList;
}

void TpQORDataSet::RemoveUpdateObject(TpQORUpdateObject* Obj)
{
    if (!Obj)
        return;
    // Looked for in every list: the object may be changing its kind.
    for (TUpdateObjectList* list : {&FModifyObjects, &FInsertObjects, &FDeleteObjects}) {
        const auto found = std::find(list->begin(), list->end(), Obj);
        if (found == list->end())
            continue;
        list->erase(found);
        RenumberUpdateObjects(*list);
    }
}

void TpQORDataSet::RenumberUpdateObjects(TUpdateObjectList& List)
{
    for (size_t i = 0; i < List.size(); ++i)
        List[i]->FOrderInList = static_cast<int>(i);
}

bool TpQORDataSet::HasActiveUpdateObjects(TUpdateKind Kind) const
{
    const TUpdateObjectList* list = const_cast<TpQORDataSet*>(this)->UpdateObjectList(Kind);
    return list && std::any_of(list->begin(), list->end(), [](TpQORUpdateObject* Obj) { return Obj->Active(); });
}

// ---------------------------------------------------------------------------------------------
// Opening

void TpQORDataSet::InternalOpen()
{
    TQORDataSet::InternalOpen();
    PrepareFields();
    FOfThisVeryClass = typeid(*this) == typeid(TpQORDataSet);
    // IsVisible is this class's own: unfiltered, a shown record is visible.
    FShownVisibleUnfiltered = FOfThisVeryClass;
}

void TpQORDataSet::AutoFormatFields()
{
    if (!FOptions.Contains(poAutoFormatFields))
        return;
    for (int i = 0; i < Fields()->Count(); ++i) {
        TField* field = Fields()->Fields(i);
        int decimals = 0;
        switch (field->DataType()) {
        case ftSmallint:
        case ftInteger:
        case ftFloat:
            decimals = -FieldScale(field);
            break;
        case ftBCD:
            decimals = field->Size();
            break;
        case ftDate:
            if (field->DisplayFormat().empty())
                field->SetDisplayFormat(FDefaultFormats->DisplayFormatDate());
            continue;
        case ftTime:
            if (field->DisplayFormat().empty())
                field->SetDisplayFormat(FDefaultFormats->DisplayFormatTime());
            continue;
        case ftDateTime:
            if (field->DisplayFormat().empty())
                field->SetDisplayFormat(FDefaultFormats->DateTimeDisplayFormat());
            continue;
        default:
            continue;
        }
        // A field without a column has scale 100: no decimals to show.
        if (decimals <= 0 || decimals > 18)
            continue;
        if (field->DisplayFormat().empty())
            field->SetDisplayFormat(FormatWithDecimals(FDefaultFormats->NumericDisplayFormat(), decimals));
        if (field->EditFormat().empty())
            field->SetEditFormat(FormatWithDecimals(FDefaultFormats->NumericEditFormat(), decimals));
    }
}

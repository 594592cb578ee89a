/*
 * Keeps a dataset's field definitions in an ordered list that owns them, and turns a definition
 * into a live field object. Definitions enter through Add, which numbers them and resets the
 * updated flag; lookups by name scan the list without regard to letter case. Update has the
 * dataset fill the list and sets the flag afterwards.
 */
#include "FieldDefs.h"

#include "CodePage.h"
#include "DataSet.h"
#include "Fields.h"

TFieldDef::TFieldDef(TFieldDefs* Owner, const std::string& Name, TFieldType DataType, int Size, bool Required,
                     int FieldNo)
    : FOwner(Owner), FName(Name), FDataType(DataType), FSize(Size), FFieldNo(FieldNo)
{
    SetRequired(Required);
}

// Searches the owner's list on each call, so the answer follows the current order; without an
// owner it is -1.
int TFieldDef::Index() const
{
    if (!FOwner) return -1;
    for (int i = 0; i < FOwner->Count(); ++i)
        if (FOwner->Items(i) == this) return i;
    return -1;
}

void TFieldDef::SetRequired(bool Value)
{
    if (Value)
        FAttributes.Include(faRequired);
    else
        FAttributes.Exclude(faRequired);
}

// The dataset may choose its own class for the type; the default serves definitions without one.
// The result can be null, which CreateField checks.
TFieldClass TFieldDef::FieldClass() const
{
    TDataSet* dataSet = FOwner ? FOwner->DataSet() : nullptr;
    return dataSet ? dataSet->GetFieldClass(FDataType) : DefaultFieldClass(FDataType);
}

TField* TFieldDef::CreateField(TComponent* Owner, const std::string& FieldName)
{
    const TFieldClass fieldClass = FieldClass();
    if (!fieldClass) DatabaseErrorFmt("Unknown field type: %s", {FieldTypeName(FDataType)});
    TField* field = fieldClass(Owner);
    // The field exists from here on, so a setter that throws must not leave it behind: the handler
    // frees it and passes the error on.
    try {
        field->SetSize(FSize);
        field->SetFieldName(FieldName.empty() ? FName : FieldName);
        field->SetRequired(Required());
        field->SetReadOnly(FAttributes.Contains(faReadonly));
        if (FInternalCalcField) field->SetFieldKind(fkInternalCalc);
        if (auto* blob = dynamic_cast<TBlobField*>(field)) blob->SetBlobType(FDataType);
        // Attached last, when name, size and kind are already set.
        if (FOwner && FOwner->DataSet()) field->SetDataSet(FOwner->DataSet());
    } catch (...) {
        field->Free();
        throw;
    }
    return field;
}

void TFieldDef::Assign(TPersistent* Source)
{
    auto* source = dynamic_cast<TFieldDef*>(Source);
    if (!source) return TPersistent::Assign(Source);
    // Owner and field number are left alone, so the definition keeps its place in its own list.
    FName = source->FName;
    FDataType = source->FDataType;
    FSize = source->FSize;
    FPrecision = source->FPrecision;
    FAttributes = source->FAttributes;
    FInternalCalcField = source->FInternalCalcField;
}

TFieldDefs::TFieldDefs(TDataSet* DataSet) : FDataSet(DataSet) {}

TFieldDefs::~TFieldDefs()
{
    for (TFieldDef* item : FItems) delete item;
}

TFieldDef* TFieldDefs::Items(int Index) const
{
    if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
    return FItems[static_cast<size_t>(Index)];
}

TFieldDef* TFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size, bool Required, int FieldNo)
{
    // Empty names are exempt, which lets AddFieldDef be called several times before names are
    // given.
    if (!Name.empty() && IndexOf(Name) >= 0) DatabaseErrorFmt(DBText::DuplicateFieldDef, {Name}, FDataSet);
    // Counted before the push, so the first definition gets number 1 when none is passed.
    auto* def = new TFieldDef(this, Name, DataType, Size, Required, FieldNo > 0 ? FieldNo : Count() + 1);
    FItems.push_back(def);
    FUpdated = false;
    return def;
}

TFieldDef* TFieldDefs::AddFieldDef()
{
    return Add(std::string(), ftUnknown);
}

void TFieldDefs::Clear()
{
    for (TFieldDef* item : FItems) delete item;
    FItems.clear();
    FUpdated = false;
}

int TFieldDefs::IndexOf(const std::string& Name) const
{
    for (int i = 0; i < Count(); ++i)
        if (AnsiSameText(FItems[static_cast<size_t>(i)]->Name(), Name)) return i;
    return -1;
}

TFieldDef* TFieldDefs::FindDef(const std::string& Name) const
{
    const int index = IndexOf(Name);
    return index < 0 ? nullptr : FItems[static_cast<size_t>(index)];
}

TFieldDef* TFieldDefs::Find(const std::string& Name) const
{
    TFieldDef* def = FindDef(Name);
    if (!def) DatabaseErrorFmt(DBText::FieldDefNotFound, {Name}, FDataSet);
    return def;
}

void TFieldDefs::Update()
{
    FUpdated = false;
    if (FDataSet) FDataSet->InitFieldDefs();
    // Set after the call because Add and Clear reset it; if InitFieldDefs throws, it stays false.
    FUpdated = true;
}

void TFieldDefs::EndUpdate()
{
    // An unmatched call is ignored, so the count does not fall below zero.
    if (FUpdateCount > 0) --FUpdateCount;
}

void TFieldDefs::Assign(TPersistent* Source)
{
    auto* source = dynamic_cast<TFieldDefs*>(Source);
    if (!source) return TPersistent::Assign(Source);
    Clear();
    for (TFieldDef* item : source->FItems) {
        TFieldDef* def = Add(item->Name(), item->DataType(), item->Size(), item->Required(), item->FieldNo());
        // Brings over what Add is not given: precision, the other attributes and the internal-calc
        // mark.
        def->Assign(item);
    }
}

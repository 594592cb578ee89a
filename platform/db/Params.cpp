/*
 * Keeps a list of named values together with the field type of each. A parameter created as
 * ftUnknown takes its type from the first value of a known kind, and later SetValue calls keep
 * that type. Lookups by name scan the list in order and stop at the first match; the multi-name
 * calls and AssignValues go through the same lookup. The list deletes its items, so pointers it
 * handed out die with Clear, Assign or the destructor.
 */
#include "Params.h"

#include "CodePage.h"
#include "SysUtils.h"

namespace {

// The mask drops the array flag, so an array of varInteger gives ftInteger. Null and empty give
// ftUnknown, which leaves the parameter's type open for a later value.
TFieldType FieldTypeOfVariant(const Variant& V)
{
    switch (V.Type() & varTypeMask) {
    case varSmallint: case varShortInt: case varByte: return ftSmallint;
    case varWord: return ftWord;
    case varInteger: case varLongWord: return ftInteger;
    case varInt64: case varUInt64: return ftLargeint;
    case varSingle: case varDouble: return ftFloat;
    case varCurrency: return ftCurrency;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varString: return ftString;
    case varOleStr: return ftWideString;
    default: return ftUnknown;
    }
}

}  // namespace

TParam::TParam(TParams* Owner, const std::string& Name, TFieldType DataType, TParamType ParamType)
    : FOwner(Owner), FName(Name), FDataType(DataType), FParamType(ParamType), FValue(Null())
{
}

void TParam::SetValue(const Variant& Value)
{
    if (FDataType == ftUnknown) FDataType = FieldTypeOfVariant(Value);
    FValue = Value;
    FBound = true;
}

void TParam::SetTyped(const Variant& Value, TFieldType Type)
{
    FDataType = Type;
    FValue = Value;
    FBound = true;
}

void TParam::Assign(TPersistent* Source)
{
    auto* source = dynamic_cast<TParam*>(Source);
    if (!source) return TPersistent::Assign(Source);
    // FOwner stays as it is: the parameter still belongs to the list that created it.
    FName = source->FName;
    FDataType = source->FDataType;
    FParamType = source->FParamType;
    FValue = source->FValue;
    FBound = source->FBound;
}

TParams::~TParams()
{
    for (TParam* item : FItems) delete item;
}

TParam* TParams::Items(int Index) const
{
    if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
    return FItems[static_cast<size_t>(Index)];
}

TParam* TParams::CreateParam(TFieldType FieldType, const std::string& ParamName, TParamType ParamType)
{
    auto* param = new TParam(this, ParamName, FieldType, ParamType);
    FItems.push_back(param);
    return param;
}

TParam* TParams::FindParam(const std::string& Value) const
{
    for (TParam* item : FItems)
        if (AnsiSameText(item->Name(), Value)) return item;
    return nullptr;
}

TParam* TParams::ParamByName(const std::string& Value) const
{
    TParam* param = FindParam(Value);
    if (!param) DatabaseErrorFmt(DBText::ParameterNotFound, {Value});
    return param;
}

void TParams::Clear()
{
    for (TParam* item : FItems) delete item;
    FItems.clear();
}

void TParams::AssignValues(const TParams& Source)
{
    for (TParam* item : Source.FItems)
        if (TParam* own = FindParam(item->Name())) {
            // The type goes first, so SetValue derives one only when the source's type is
            // ftUnknown.
            own->SetDataType(item->DataType());
            own->SetValue(item->Value());
        }
}

void TParams::Assign(TPersistent* Source)
{
    auto* source = dynamic_cast<TParams*>(Source);
    if (!source) return TPersistent::Assign(Source);
    // Clear would otherwise delete the very items about to be copied.
    if (source == this) return;
    Clear();
    for (TParam* item : source->FItems) CreateParam(ftUnknown, std::string(), ptUnknown)->Assign(item);
}

Variant TParams::ParamValues(const std::string& ParamNames) const
{
    const std::vector<std::string> names = SplitFieldNames(ParamNames);
    if (names.size() == 1) return ParamByName(names[0])->Value();
    std::vector<Variant> values;
    for (const std::string& name : names) values.push_back(ParamByName(name)->Value());
    return VarArrayOf(values);
}

void TParams::SetParamValues(const std::string& ParamNames, const Variant& Value)
{
    const std::vector<std::string> names = SplitFieldNames(ParamNames);
    if (Value.IsArray() && names.size() > 1) {
        // Names pair with elements from the array's own low bound: with bounds 1 to 2 and "A;B", A
        // gets element 1 and B element 2.
        const int32_t low = VarArrayLowBound(Value, 1);
        for (size_t i = 0; i < names.size(); ++i)
            ParamByName(names[i])->SetValue(VarArrayGet(Value, {low + static_cast<int32_t>(i)}));
        return;
    }
    // A single name takes even an array whole; several names all get the same plain value.
    for (const std::string& name : names) ParamByName(name)->SetValue(Value);
}

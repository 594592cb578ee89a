// Parameters handed between datasets and providers: a name, a field type, a direction and a value.
//
// TParams owns its TParam items. Names compare ignoring case (1251 table). One thread uses a list.
#pragma once

#include <string>
#include <vector>

#include "DBTypes.h"

class TParams;

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam : public TPersistent {
public:
    TParam(TParams* Owner, const std::string& Name, TFieldType DataType, TParamType ParamType);

    TParams* Collection() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType Value) { FDataType = Value; }
    TParamType ParamType() const { return FParamType; }
    void SetParamType(TParamType Value) { FParamType = Value; }
    // Unassigned until a value is set.
    bool Bound() const { return FBound; }
    void SetBound(bool Value) { FBound = Value; }

    const Variant& Value() const { return FValue; }
    // Takes the value as it is; an unknown data type takes the value's kind.
    void SetValue(const Variant& Value);
    bool IsNull() const { return FValue.IsNull() || FValue.IsEmpty(); }
    void Clear() { FValue = Null(); }

    // Typed access; a null value reads as "", 0 or false. Conversions follow Variant's.
    std::string AsString() const { return IsNull() ? std::string() : FValue.AsString(); }
    void SetAsString(const std::string& V) { SetTyped(V, ftString); }
    int32_t AsInteger() const { return IsNull() ? 0 : FValue.AsInteger(); }
    void SetAsInteger(int32_t V) { SetTyped(V, ftInteger); }
    int64_t AsLargeInt() const { return IsNull() ? 0 : FValue.AsInt64(); }
    void SetAsLargeInt(int64_t V) { SetTyped(Variant(static_cast<long long>(V)), ftLargeint); }
    double AsFloat() const { return IsNull() ? 0.0 : FValue.AsDouble(); }
    void SetAsFloat(double V) { SetTyped(V, ftFloat); }
    Currency AsCurrency() const { return IsNull() ? Currency() : FValue.AsCurrency(); }
    void SetAsCurrency(Currency V) { SetTyped(V, ftCurrency); }
    bool AsBoolean() const { return IsNull() ? false : FValue.AsBoolean(); }
    void SetAsBoolean(bool V) { SetTyped(V, ftBoolean); }
    TDateTime AsDateTime() const { return IsNull() ? 0.0 : FValue.AsDateTime(); }
    void SetAsDateTime(TDateTime V) { SetTyped(Variant::FromDate(V), ftDateTime); }

    void Assign(TPersistent* Source) override;

private:
    void SetTyped(const Variant& Value, TFieldType Type);

    TParams* FOwner;
    std::string FName;
    TFieldType FDataType;
    TParamType FParamType;
    Variant FValue;
    bool FBound = false;
};

class TParams : public TPersistent {
public:
    TParams() = default;
    ~TParams() override;

    int Count() const { return static_cast<int>(FItems.size()); }
    // EListError "List index out of bounds (%d)" outside the list.
    TParam* Items(int Index) const;
    TParam* operator[](int Index) const { return Items(Index); }
    TParam* CreateParam(TFieldType FieldType, const std::string& ParamName, TParamType ParamType);
    TParam* FindParam(const std::string& Value) const;
    // EDatabaseError "Parameter '%s' not found".
    TParam* ParamByName(const std::string& Value) const;
    void Clear();
    // The value of each parameter of Source into the parameter of the same name here.
    void AssignValues(const TParams& Source);
    void Assign(TPersistent* Source) override;
    // One value, or a Variant array of the values of several names ("A;B").
    Variant ParamValues(const std::string& ParamNames) const;
    void SetParamValues(const std::string& ParamNames, const Variant& Value);

private:
    std::vector<TParam*> FItems;
};

// Field definitions: what a dataset knows of its columns before field objects exist.
//
// A dataset owns one TFieldDefs list (FieldDefs()); the list owns its TFieldDef items. Definitions
// are filled by the dataset's InternalInitFieldDefs; field objects are made from them by
// TFieldDef::CreateField (through the dataset's GetFieldClass). One thread uses a dataset.
#pragma once

#include <string>
#include <vector>

#include "DBTypes.h"

class TFieldDefs;

// Makes a field object of one class, owned by Owner (the field is freed by its owner or by the
// dataset's field list).
using TFieldClass = TField* (*)(TComponent* Owner);
template <class T>
TField* CreateFieldOf(TComponent* Owner)
{
    return new T(Owner);
}
template <class T>
constexpr TFieldClass FieldClassOf()
{
    return &CreateFieldOf<T>;
}

enum TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSet<TFieldAttribute>;

class TFieldDef : public TPersistent {
public:
    TFieldDef(TFieldDefs* Owner, const std::string& Name, TFieldType DataType, int Size, bool Required,
              int FieldNo);

    TFieldDefs* Collection() const { return FOwner; }
    int Index() const;

    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType Value) { FDataType = Value; }
    int Size() const { return FSize; }
    void SetSize(int Value) { FSize = Value; }
    int Precision() const { return FPrecision; }
    void SetPrecision(int Value) { FPrecision = Value; }
    // 1-based column number; the dataset's data fields take it as their FieldNo.
    int FieldNo() const { return FFieldNo; }
    void SetFieldNo(int Value) { FFieldNo = Value; }
    bool Required() const { return FAttributes.Contains(faRequired); }
    void SetRequired(bool Value);
    TFieldAttributes Attributes() const { return FAttributes; }
    void SetAttributes(TFieldAttributes Value) { FAttributes = Value; }
    bool InternalCalcField() const { return FInternalCalcField; }
    void SetInternalCalcField(bool Value) { FInternalCalcField = Value; }

    // The class the owning dataset uses for this type (TDataSet::GetFieldClass); null when the
    // type has none.
    TFieldClass FieldClass() const;
    // A new field of FieldClass, owned by Owner, named after the definition (or FieldName when
    // given), with its size and required flag, attached to the owning dataset. Raises
    // EDatabaseError "Unknown field type: %s" (the type's name) when the type has no class.
    TField* CreateField(TComponent* Owner, const std::string& FieldName = std::string());

    void Assign(TPersistent* Source) override;

private:
    TFieldDefs* FOwner;
    std::string FName;
    TFieldType FDataType;
    int FSize;
    int FPrecision = 0;
    int FFieldNo;
    TFieldAttributes FAttributes;
    bool FInternalCalcField = false;
};

class TFieldDefs : public TPersistent {
public:
    explicit TFieldDefs(TDataSet* DataSet);
    ~TFieldDefs() override;

    TDataSet* DataSet() const { return FDataSet; }
    int Count() const { return static_cast<int>(FItems.size()); }
    // EListError "List index out of bounds (%d)" outside the list.
    TFieldDef* Items(int Index) const;
    TFieldDef* operator[](int Index) const { return Items(Index); }

    // Adds a definition numbered Count() + 1 (or FieldNo when given above 0). A name already in
    // the list (compared ignoring case) raises EDatabaseError "Duplicate field definition '%s'"
    // naming the dataset.
    TFieldDef* Add(const std::string& Name, TFieldType DataType, int Size = 0, bool Required = false,
                   int FieldNo = 0);
    TFieldDef* AddFieldDef();
    void Clear();
    // -1 when absent; names compare ignoring case (1251 table).
    int IndexOf(const std::string& Name) const;
    TFieldDef* FindDef(const std::string& Name) const;
    // EDatabaseError "Field definition '%s' not found" naming the dataset.
    TFieldDef* Find(const std::string& Name) const;

    // Whether the definitions are current. Update refreshes them from the dataset (which may open
    // and close its cursor to learn them).
    bool Updated() const { return FUpdated; }
    void SetUpdated(bool Value) { FUpdated = Value; }
    void Update();

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();

    void Assign(TPersistent* Source) override;

private:
    TDataSet* FDataSet;
    std::vector<TFieldDef*> FItems;
    bool FUpdated = false;
    int FUpdateCount = 0;
};

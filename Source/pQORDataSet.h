// The published buffered dataset and the extended dataset the conversion works with.
//
// TQORDataSet publishes TQORCustomDataSet and adds nothing. TpQORDataSet adds the lists of update
// objects (one per update kind; the objects place themselves through their DataSet, KindUpdate
// and OrderInList), the default display formats, and gives the fields their formats after each
// open. The dataset owns its lists and formats, not the update objects in them: an update object
// leaves its list when it is freed or joins another dataset. One thread uses a dataset.
#pragma once

#include <vector>

#include "QORDataSet.h"
#include "pQORQuery.h"

class TpQORFieldInfo;

class TQORDataSet : public TQORCustomDataSet {
public:
    using TQORCustomDataSet::TQORCustomDataSet;
};

class TpQORDataSet : public TQORDataSet {
public:
    explicit TpQORDataSet(TComponent* AOwner);
    ~TpQORDataSet() override;

    TFormatFields* DefaultFormats() const { return FDefaultFormats.get(); }

    // --- Update objects
    using TUpdateObjectList = std::vector<TpQORUpdateObject*>;
    // The list of Kind (ukModify, ukInsert, ukDelete); null for any other value.
    TUpdateObjectList* UpdateObjectList(TUpdateKind Kind);
    // Places Obj in the list of its KindUpdate at its OrderInList (moved when present, at the end
    // when OrderInList is beyond the list) and renumbers the list; Obj's position, -1 for null.
    int AddUpdateObject(TpQORUpdateObject* Obj);
    // Takes Obj out of the list of its kind and renumbers the rest.
    void RemoveUpdateObject(TpQORUpdateObject* Obj);
    // Each object's OrderInList := its position in List.
    static void RenumberUpdateObjects(TUpdateObjectList& List);
    // Some object of Kind's list is Active.
    bool HasActiveUpdateObjects(TUpdateKind Kind);

protected:
    void InternalOpen() override;
    // After each open, for each field: the display formats (AutoFormatFields); then, from the
    // metadata of the field's column (pQORDataInfo):
    // - pfSetReadOnlyFields: a data field not of the update table (AutoUpdateOptions' table and
    //   alias; without one the main table of UpdateSQL, else of InsertSQL) becomes read-only, as
    //   does a computed column's field unless psCanEditComputedFields;
    // - psSupportUnicodeBlobs: a memo field takes its column's character set;
    // - pfImportDefaultValues: DefaultExpression from the column's default (numbers with the
    //   locale's decimal separator, dates and times as the locale writes them unless a date macro,
    //   Booleans "T"/"F", strings quoted);
    // - pfSetRequiredFields: Required := NOT NULL without default and not filled by a trigger.
    // Server failures while reading the metadata propagate.
    virtual void PrepareFields();
    // Numeric fields with a negative scale (and BCD fields with decimals) get display and edit
    // formats from DefaultFormats with that many decimals; date and time fields without a display
    // format get DefaultFormats' one (with poAutoFormatFields).
    void AutoFormatFields();

private:
    // The read-only rule of pfSetReadOnlyFields for the update table.
    bool IsOutsideUpdateTable(TField* Field);
    // The default expression Field takes from its column's default text.
    void ApplyColumnDefault(TField* Field, const TpQORFieldInfo& Info);

    TObjectPtr<TFormatFields> FDefaultFormats;
    TUpdateObjectList FModifyObjects;
    TUpdateObjectList FInsertObjects;
    TUpdateObjectList FDeleteObjects;
};


// The library's numeric and date-time fields: reading their column straight from the active
// record. Every read that cannot be served so (another state or record, a column of another form,
// another dataset) goes the platform's way, through GetData.
#include "QORDataSet.h"
#include "QORFields.h"
#include "StdFuncs.h"

namespace {

using QORRecordBytes::Load;

enum TInPlaceRead { iprValue, iprNull, iprApart };

// Field's column in its dataset's active record when it has the form Form: iprValue with Value at
// its bytes, iprNull for a null value; iprApart when the read must go through GetData. Inline into
// each field class's read.
[[gnu::always_inline]] inline TInPlaceRead ReadInPlace(const TField* Field, const TQORDataSetLink& Link, TInPlaceForm Form, const uint8_t*& Value)
{
    TQORCustomDataSet* dataSet = Link.Of(Field->DataSet());
    if (!dataSet || !dataSet->InPlaceColumnOfForm(Field, Form, Value))
        return iprApart;
    return Value ? iprValue : iprNull;
}

// Value from Field's column of the form Form, stored as TStored, read in place; FallBack() reads it
// through GetData when that cannot be. Inline, as DateTimeValue: a call of its own per read costs
// more than the read.
template <class TStored, class TValue, class TFallBack>
[[gnu::always_inline]] inline bool StoredValue(const TField* Field, const TQORDataSetLink& Link, TInPlaceForm Form, TValue& Value, TFallBack&& FallBack)
{
    const uint8_t* at = nullptr;
    switch (ReadInPlace(Field, Link, Form, at)) {
    case iprValue:
        Value = Load<TStored>(at);
        return true;
    case iprNull:
        return false;
    default:
        return FallBack();
    }
}

// A date-time field's native value of the form Form converted as GetData converts it.
template <class TFallBack>
[[gnu::always_inline]] inline bool DateTimeValue(const TField* Field, const TQORDataSetLink& Link, TInPlaceForm Form, TDateTime& Value,
                   TFallBack&& FallBack)
{
    const uint8_t* native = nullptr;
    switch (ReadInPlace(Field, Link, Form, native)) {
    case iprValue:
        // A time stamp of a date-time field is what DataConvert converts first, here without the call.
        if (Form == ipfTimeStamp && Field->DataType() == ftDateTime)
            Value = TDataSet::NativeDateTime(Load<double>(native));
        else
            Link.Of(Field->DataSet())->DataConvert(const_cast<TField*>(Field), native, &Value, false);
        return true;
    case iprNull:
        return false;
    default:
        return FallBack();
    }
}

}  // namespace

void TQORIntegerField::SetDataSet(TDataSet* Value)
{
    FQORDataSet.Reset();
    TIntegerField::SetDataSet(Value);
}

inline bool TQORIntegerField::ReadValue(int32_t& Value) const
{
    return StoredValue<int32_t>(this, FQORDataSet, ipfInt32, Value, [&] { return TIntegerField::GetValue(Value); });
}

bool TQORIntegerField::GetValue(int32_t& Value) const
{
    return ReadValue(Value);
}

int32_t TQORIntegerField::GetAsInteger() const
{
    int32_t value = 0;
    return ReadValue(value) ? value : 0;
}

void TQORSmallIntField::SetDataSet(TDataSet* Value)
{
    FQORDataSet.Reset();
    TSmallintField::SetDataSet(Value);
}

bool TQORSmallIntField::GetValue(int32_t& Value) const
{
    return StoredValue<int16_t>(this, FQORDataSet, ipfInt16, Value, [&] { return TSmallintField::GetValue(Value); });
}

void TQORLargeIntField::SetDataSet(TDataSet* Value)
{
    FQORDataSet.Reset();
    TLargeintField::SetDataSet(Value);
}

bool TQORLargeIntField::GetValue(int64_t& Value) const
{
    const uint8_t* at = nullptr;
    TQORCustomDataSet* dataSet = FQORDataSet.Of(DataSet());
    const TInPlaceColumn* column = dataSet ? dataSet->InPlaceColumn(this, at) : nullptr;
    // A 64-bit column with places and every other form are converted by the dataset.
    if (!column || (column->Form == ipfInt64 ? column->Scale != 0 : column->Form != ipfInt32))
        return TLargeintField::GetValue(Value);
    if (!at)
        return false;
    Value = column->Form == ipfInt64 ? Load<int64_t>(at) : Load<int32_t>(at);
    return true;
}

void TQORDateTimeField::SetDataSet(TDataSet* Value)
{
    FQORDataSet.Reset();
    TDateTimeField::SetDataSet(Value);
}

inline bool TQORDateTimeField::ReadValue(TDateTime& Value) const
{
    return DateTimeValue(this, FQORDataSet, ipfTimeStamp, Value, [&] { return TDateTimeField::GetValue(Value); });
}

bool TQORDateTimeField::GetValue(TDateTime& Value) const
{
    return ReadValue(Value);
}

TDateTime TQORDateTimeField::GetAsDateTime() const
{
    TDateTime value = 0;
    return ReadValue(value) ? value : 0.0;
}

void TQORDateField::SetDataSet(TDataSet* Value)
{
    FQORDataSet.Reset();
    TDateField::SetDataSet(Value);
}

bool TQORDateField::GetValue(TDateTime& Value) const
{
    return DateTimeValue(this, FQORDataSet, ipfDate, Value, [&] { return TDateField::GetValue(Value); });
}

void TQORTimeField::SetDataSet(TDataSet* Value)
{
    FQORDataSet.Reset();
    TTimeField::SetDataSet(Value);
}

bool TQORTimeField::GetValue(TDateTime& Value) const
{
    return DateTimeValue(this, FQORDataSet, ipfTime, Value, [&] { return TTimeField::GetValue(Value); });
}

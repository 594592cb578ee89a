// The buffered dataset: where each column lies for the field classes' reads in place.
#include <ibase.h>

#include "QORDataSet.h"

namespace {

// The form a column keeps in the record buffer, as far as the field classes read it in place
// (QORDataSet.h describes the buffer's values).
TInPlaceForm FormOf(const TQORFieldDescr& Column, bool Int64AsBCD)
{
    switch (Column.SQLType) {
    case SQL_SHORT:
        return Column.Scale == 0 ? ipfInt16 : ipfNone;
    case SQL_LONG:
        return Column.Scale == 0 ? ipfInt32 : ipfNone;
    case SQL_INT64:
        // A column of more than four places is kept as a double unless psSQLINT64ToBCD says not.
        return Column.Scale < -4 && !Int64AsBCD ? ipfNone : ipfInt64;
    case SQL_TIMESTAMP:
        return ipfTimeStamp;
    case SQL_TYPE_DATE:
        return ipfDate;
    case SQL_TYPE_TIME:
        return ipfTime;
    case SQL_TEXT:
    case SQL_VARYING:
        return Column.Kind == fdkGuid || Column.IsDBKey ? ipfNone : ipfText;
    default:
        return ipfNone;
    }
}

}  // namespace

void TQORCustomDataSet::BuildInPlaceColumns()
{
    const bool int64AsBCD = FPrepareOptions.Contains(psSQLINT64ToBCD);
    FInPlaceColumns.assign(static_cast<size_t>(FFieldDescrs->Count()), TInPlaceColumn());
    FInPlaceColumnCount = FInPlaceColumns.size();
    for (int i = 0; i < FFieldDescrs->Count(); ++i) {
        const TQORFieldDescr& descr = *FFieldDescrs->Items(i);
        TInPlaceColumn& column = FInPlaceColumns[static_cast<size_t>(i)];
        column.Offset = descr.Offset;
        column.Form = FormOf(descr, int64AsBCD);
        column.Scale = descr.Scale;
        column.Descr = &descr;
    }
}

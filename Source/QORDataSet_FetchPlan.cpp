// The buffered dataset: how each column of a fetched row is stored in its cache record.
#include <algorithm>

#include <ibase.h>

#include "QORDataSet.h"
#include "StdFuncs.h"

void TQORCustomDataSet::BuildFetchPlan()
{
    FFetchPlan.assign(static_cast<size_t>(FFieldDescrs->Count()), TFetchColumn());
    for (int i = 0; i < FFieldDescrs->Count(); ++i) {
        const TQORFieldDescr& descr = *FFieldDescrs->Items(i);
        TFetchColumn& column = FFetchPlan[static_cast<size_t>(i)];
        column.Descr = &descr;
        column.Nullable = descr.Nullable;
        column.Target = descr.Offset - StatusByteOffset;
        switch (descr.SQLType) {
        case SQL_TYPE_DATE:
            column.Store = fsDate;
            break;
        case SQL_TYPE_TIME:
            column.Store = fsTime;
            break;
        case SQL_TIMESTAMP:
            column.Store = fsTimeStamp;
            break;
        case SQL_INT64:
            column.Store = descr.Scale < -4 ? fsWideInt64 : fsInt64;
            // Powers of ten up to 10^18 are exact in a double.
            column.Divisor = static_cast<double>(PowerOfTen(std::min(-descr.Scale, 18)));
            break;
        case SQL_VARYING:
            column.Store = fsVarying;
            break;
        case SQL_TEXT:
            column.Store = fsText;
            break;
        case SQL_BLOB:
        case SQL_ARRAY:
            column.Store = fsBlobId;
            break;
        default: {
            // Types of a fixed size are described with that length by every statement.
            const int fixed = FixedSQLTypeSize(descr.SQLType);
            column.Store = fixed == 4 && descr.Size == 4 ? fsCopy4 : fixed == 8 && descr.Size == 8 ? fsCopy8 : fsCopy;
        }
        }
    }
}

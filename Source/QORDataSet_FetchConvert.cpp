// The buffered dataset: a column of another statement's row (a refresh statement, a locate or
// window statement) brought into the form of the select statement's column it is stored as, when
// its type, scale or length differ.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <ibase.h>

#include "QORConsts.h"
#include "QORDataSet.h"
#include "StdFuncs.h"
#include "SysUtils.h"
#include "qor.h"

namespace {

enum class TValueKind { Integer, Float, Date, Time, TimeStamp, Text, Boolean, Other };

TValueKind KindOf(int SQLType)
{
    switch (SQLType) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return TValueKind::Integer;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return TValueKind::Float;
    case SQL_TYPE_DATE:
        return TValueKind::Date;
    case SQL_TYPE_TIME:
        return TValueKind::Time;
    case SQL_TIMESTAMP:
        return TValueKind::TimeStamp;
    case SQL_TEXT:
    case SQL_VARYING:
        return TValueKind::Text;
    case SQL_BOOLEAN:
    case SQL_BOOLEAN16:
        return TValueKind::Boolean;
    default:
        return TValueKind::Other;
    }
}

// Whether a value of kind From has a form of kind To, as the server casts between them. A time
// has no date to make a time stamp of; blobs and arrays have no form but their own.
bool Convertible(TValueKind From, TValueKind To)
{
    if (From == TValueKind::Other || To == TValueKind::Other)
        return false;
    if (From == To || From == TValueKind::Text || To == TValueKind::Text)
        return true;
    switch (To) {
    case TValueKind::Integer:
    case TValueKind::Float:
        return From == TValueKind::Integer || From == TValueKind::Float;
    case TValueKind::Date:
    case TValueKind::Time:
        return From == TValueKind::TimeStamp;
    case TValueKind::TimeStamp:
        return From == TValueKind::Date;
    default:
        return false;
    }
}

// Stored x 10^From as an integer x 10^To, rounded half away from zero as the server rounds.
int64_t Rescaled(int64_t Stored, int From, int To)
{
    int64_t result = Stored;
    if (From > To) {
        if (From - To > 18) {
            if (Stored != 0)
                RaiseConversionError();
            return 0;
        }
        if (__builtin_mul_overflow(Stored, static_cast<int64_t>(PowerOfTen(From - To)), &result))
            RaiseConversionError();
    } else if (From < To) {
        if (To - From > 18)
            return 0;
        const int64_t divisor = static_cast<int64_t>(PowerOfTen(To - From));
        result = Stored / divisor;
        const int64_t remainder = Stored % divisor;
        // |remainder| against half the divisor, without overflow.
        const int64_t magnitude = remainder < 0 ? -remainder : remainder;
        if (magnitude >= divisor - magnitude)
            result += remainder < 0 ? -1 : 1;
    }
    return result;
}

// Value x 10^-Scale rounded half away from zero; conversion error outside 64 bits.
int64_t ScaledFromDouble(double Value, int Scale)
{
    const long double scaled = std::round(static_cast<long double>(Value) * PowerOfTen(std::clamp(-Scale, -18, 18)));
    if (!std::isfinite(scaled) || scaled < -9223372036854775808.0L || scaled >= 9223372036854775808.0L)
        RaiseConversionError();
    return static_cast<int64_t>(scaled);
}

// A numeric value of Source (a number or the text of one) as an integer x 10^Scale.
int64_t ScaledInteger(TQORXSQLVAR& Source, int Scale)
{
    const XSQLVAR& x = *Source.GetSqlVar();
    switch (KindOf(Source.GetSQLType())) {
    case TValueKind::Integer:
        return Rescaled(Source.StoredInteger(), x.sqlscale, Scale);
    case TValueKind::Text: {
        // A whole number exactly; any other text as the double it reads as.
        int64_t whole;
        if (TryStrToInt64(Trim(Source.GetAsString()), whole))
            return Rescaled(whole, 0, Scale);
        return ScaledFromDouble(Source.GetAsDouble(), Scale);
    }
    default:
        return ScaledFromDouble(Source.GetAsDouble(), Scale);
    }
}

// The server's day and time of a date, time stamp or text of one.
ISC_TIMESTAMP ServerStampOf(TQORXSQLVAR& Source)
{
    const XSQLVAR& x = *Source.GetSqlVar();
    ISC_TIMESTAMP stamp{};
    switch (Source.GetSQLType()) {
    case SQL_TIMESTAMP:
        std::memcpy(&stamp, x.sqldata, sizeof stamp);
        break;
    case SQL_TYPE_DATE:
        std::memcpy(&stamp.timestamp_date, x.sqldata, sizeof stamp.timestamp_date);
        break;
    default:
        stamp = ServerTimeStamp(DateTimeToTimeStamp(Source.GetAsDateTime()));
    }
    return stamp;
}

// The bytes of a text value as the server sent them, or any other value as its text.
std::string TextOf(TQORXSQLVAR& Source)
{
    const XSQLVAR& x = *Source.GetSqlVar();
    switch (Source.GetSQLType()) {
    case SQL_VARYING: {
        int16_t length;
        std::memcpy(&length, x.sqldata, sizeof length);
        if (length < 0 || length > x.sqllen)
            RaiseClientErrorFmt(SColumnTextTooLong, {Source.FullColumnName(), length, static_cast<int>(x.sqllen)});
        return std::string(x.sqldata + 2, static_cast<size_t>(length));
    }
    case SQL_TEXT:
        return std::string(x.sqldata, static_cast<size_t>(x.sqllen));
    default:
        return Source.GetAsString();
    }
}

// Value as a T; conversion error when it does not fit.
template <typename T>
T Narrowed(int64_t Value)
{
    if (Value < std::numeric_limits<T>::min() || Value > std::numeric_limits<T>::max())
        RaiseConversionError();
    return static_cast<T>(Value);
}

template <typename T>
void PutValue(std::string& Data, T Value)
{
    std::memcpy(Data.data(), &Value, sizeof Value);
}

}  // namespace

void TQORCustomDataSet::ShapeAsSelectColumn(const TQORFieldDescr& Descr, TQORXSQLVAR& Source,
                                            TShapedValue& Shaped) const
{
    const int type = Descr.SQLType;
    if (!Convertible(KindOf(Source.GetSQLType()), KindOf(type)))
        RaiseConversionError();
    XSQLVAR& x = Shaped.Var;
    x.sqltype = static_cast<ISC_SHORT>(type);
    x.sqlscale = Descr.Scale;
    x.sqllen = Descr.Size;
    // Room for a VARCHAR's length and the zero byte its store may write after the characters.
    Shaped.Data.assign(static_cast<size_t>(Descr.Size) + 3, '\0');
    x.sqldata = Shaped.Data.data();
    Shaped.IsNull = Source.GetIsNull();
    if (Shaped.IsNull)
        return;
    switch (type) {
    case SQL_SHORT:
        PutValue(Shaped.Data, Narrowed<int16_t>(ScaledInteger(Source, Descr.Scale)));
        break;
    case SQL_LONG:
        PutValue(Shaped.Data, Narrowed<int32_t>(ScaledInteger(Source, Descr.Scale)));
        break;
    case SQL_INT64:
        PutValue(Shaped.Data, ScaledInteger(Source, Descr.Scale));
        break;
    case SQL_FLOAT: {
        const double value = Source.GetAsDouble();
        if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
            RaiseConversionError();
        PutValue(Shaped.Data, static_cast<float>(value));
        break;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        PutValue(Shaped.Data, Source.GetAsDouble());
        break;
    case SQL_TYPE_DATE:
        PutValue(Shaped.Data, ServerStampOf(Source).timestamp_date);
        break;
    case SQL_TYPE_TIME:
        PutValue(Shaped.Data, ServerStampOf(Source).timestamp_time);
        break;
    case SQL_TIMESTAMP:
        PutValue(Shaped.Data, ServerStampOf(Source));
        break;
    case SQL_BOOLEAN16:
        // The select's BOOLEAN takes one byte or, from the older servers, two.
        if (Descr.Size == 1)
            PutValue(Shaped.Data, static_cast<uint8_t>(Source.GetAsBoolean()));
        else
            PutValue(Shaped.Data, static_cast<int16_t>(Source.GetAsBoolean()));
        break;
    default: {
        std::string text = TextOf(Source);
        // Trailing blanks give way; characters do not.
        size_t length = text.size();
        while (length > static_cast<size_t>(Descr.Size) && text[length - 1] == ' ')
            --length;
        if (length > static_cast<size_t>(Descr.Size))
            RaiseConversionError();
        if (type == SQL_VARYING) {
            PutValue(Shaped.Data, static_cast<int16_t>(length));
            std::memcpy(Shaped.Data.data() + 2, text.data(), length);
        } else {
            // A CHAR comes padded with blanks to its length.
            std::memcpy(Shaped.Data.data(), text.data(), length);
            std::memset(Shaped.Data.data() + length, ' ', static_cast<size_t>(Descr.Size) - length);
        }
    }
    }
}

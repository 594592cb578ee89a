/*
 * Runs three hand-written loops over the Firebird client API: one totals four fixed columns, one
 * writes rows through parameters, one converts the values of a select with a free number of
 * columns. Each constructor prepares its statement, fills a descriptor area and lets PlaceValues
 * point that area into FRowBuffer; rows then pass through that one buffer, each overwriting the
 * one before. The buffer must therefore keep its size and place while the area is in use.
 * Statements execute in the transaction handed to the constructor and are dropped by the
 * destructors.
 */
#include "RawClientLoops.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

#include "BenchDatabase.h"

namespace {

constexpr int ColumnCount = 4;
// Counted in bytes: both the declared length of the NAME parameter and the point where
// RawInsertLoop::Run cuts longer names.
constexpr int NameLength = 40;
// Fits BenchRow::AmountCents, so cents go out unchanged: 1234 with scale -2 is 12.34.
constexpr int AmountScale = -2;
// Server dates count days from 1858-11-17, the platform's from 1899-12-30; server times are
// 1/10000 seconds.
constexpr int ServerDayOfDateTimeZero = 15018;
constexpr double ServerTimeUnitsPerDay = 864000000.0;

// XSQLDA already holds one XSQLVAR, so four columns need room for three more. sqln is the
// capacity; sqld is the number in use, which a prepare or describe overwrites with the select's
// real column count, while a parameter area keeps the value set here.
TRawArea NewArea(int count)
{
    TRawArea area(static_cast<XSQLDA*>(std::calloc(1, sizeof(XSQLDA) + (count - 1) * sizeof(XSQLVAR))));
    if (!area)
        throw std::bad_alloc();
    area->version = SQLDA_VERSION1;
    area->sqln = static_cast<ISC_SHORT>(count);
    area->sqld = static_cast<ISC_SHORT>(count);
    return area;
}

// The lowest bit of sqltype only marks a nullable column, so it is masked off before comparing. A
// VARCHAR value starts with a two-byte length that sqllen leaves out: 40 becomes 42.
size_t ValueSize(const XSQLVAR& var)
{
    return static_cast<size_t>(var.sqllen) + ((var.sqltype & ~1) == SQL_VARYING ? 2 : 0);
}

// Rounds up to a multiple of 8: 58 gives 64, and 64 stays 64.
size_t Aligned(size_t offset) { return (offset + 7) & ~size_t{7}; }

// Points every entry's value and null indicator into Buffer.
void PlaceValues(XSQLDA& area, std::vector<char>& buffer)
{
    // This pass must add up exactly as the placing pass below. Values of 4, 42, 8 and 8 bytes
    // start at 0, 16, 72 and 88, their indicators at 8, 64, 80 and 96, and the size is 104. An
    // indicator gets eight bytes although it needs two, which keeps the next value on a multiple
    // of 8.
    size_t size = 0;
    for (int i = 0; i < area.sqld; ++i)
        size = Aligned(size + ValueSize(area.sqlvar[i])) + sizeof(ISC_SHORT) * 4;
    // Has to come before any pointer is taken, since assign may move the storage.
    buffer.assign(size, 0);
    size_t offset = 0;
    for (int i = 0; i < area.sqld; ++i) {
        XSQLVAR& var = area.sqlvar[i];
        var.sqldata = buffer.data() + offset;
        offset = Aligned(offset + ValueSize(var));
        var.sqlind = reinterpret_cast<ISC_SHORT*>(buffer.data() + offset);
        offset += sizeof(ISC_SHORT) * 4;
    }
}

isc_stmt_handle PrepareStatement(isc_db_handle* database, isc_tr_handle* transaction, const std::string& text,
                                 XSQLDA* output)
{
    ISC_STATUS_ARRAY status{};
    isc_stmt_handle statement = 0;
    CheckClientCall(isc_dsql_allocate_statement(status, database, &statement), "allocate statement", status);
    // Length 0 says that the text is zero-terminated; 3 is the SQL dialect. Given an output area,
    // the prepare also describes the select's columns into it.
    CheckClientCall(isc_dsql_prepare(status, transaction, &statement, 0, text.c_str(), 3, output), "prepare", status);
    return statement;
}

// The status is not checked, because destructors call this and must not throw. DSQL_drop releases
// the statement itself, where DSQL_close ends just its cursor.
void FreeStatement(isc_stmt_handle& statement)
{
    ISC_STATUS_ARRAY status{};
    if (statement)
        isc_dsql_free_statement(status, &statement, DSQL_drop);
}

// The indicator is looked at only when the column is nullable; a negative one means null.
bool IsNull(const XSQLVAR& var) { return (var.sqltype & 1) && *var.sqlind < 0; }

// Copies the bytes out, as reading the char buffer through a T pointer would break the aliasing
// rules. With a 16-bit T it reads the length in front of a VARCHAR's text.
template <typename T>
T ValueOf(const XSQLVAR& var)
{
    T value;
    std::memcpy(&value, var.sqldata, sizeof value);
    return value;
}

int64_t PowerOf10(int n)
{
    int64_t result = 1;
    while (n-- > 0)
        result *= 10;
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

RawFetchLoop::RawFetchLoop(isc_db_handle* Database, isc_tr_handle* Transaction, const std::string& SelectText)
    : FTransaction(Transaction)
{
    FArea = NewArea(ColumnCount);
    FStatement = PrepareStatement(Database, Transaction, SelectText, FArea.get());
    static const int expected[ColumnCount] = {SQL_LONG, SQL_VARYING, SQL_INT64, SQL_TIMESTAMP};
    // Checked before the entries are read: with more columns in the select, sqld exceeds the four
    // entries allocated.
    if (FArea->sqld != ColumnCount)
        throw std::runtime_error("the select must have four columns");
    for (int i = 0; i < ColumnCount; ++i)
        if ((FArea->sqlvar[i].sqltype & ~1) != expected[i])
            throw std::runtime_error("the select's columns must be INTEGER, VARCHAR, NUMERIC(15,2), TIMESTAMP");
    PlaceValues(*FArea, FRowBuffer);
}

RawFetchLoop::~RawFetchLoop() { FreeStatement(FStatement); }

FetchTotals RawFetchLoop::Run()
{
    ISC_STATUS_ARRAY status{};
    CheckClientCall(isc_dsql_execute(status, FTransaction, &FStatement, 3, nullptr), "execute", status);
    const XSQLVAR* columns = FArea->sqlvar;
    // Brings amounts to units of 1/10000: scale -2 gives a factor of 100, so 12.34, stored as
    // 1234, adds 123400.
    const int64_t amountFactor = PowerOf10(4 + columns[2].sqlscale);
    FetchTotals totals;
    ISC_STATUS result;
    // 0 means a row was read and 100 the end of the rows; other values are errors, raised after
    // the loop.
    while ((result = isc_dsql_fetch(status, &FStatement, 3, FArea.get())) == 0) {
        const int32_t id = IsNull(columns[0]) ? 0 : ValueOf<int32_t>(columns[0]);
        std::string name;
        if (!IsNull(columns[1]))
            name.assign(columns[1].sqldata + 2, ValueOf<ISC_USHORT>(columns[1]));
        const int64_t amount = IsNull(columns[2]) ? 0 : ValueOf<int64_t>(columns[2]) * amountFactor;
        double stamp = 0;
        if (!IsNull(columns[3])) {
            const auto value = ValueOf<ISC_TIMESTAMP>(columns[3]);
            // Server day 15020 with time 432000000 gives 2 + 0.5, noon on 1900-01-01.
            stamp = (value.timestamp_date - ServerDayOfDateTimeZero) + value.timestamp_time / ServerTimeUnitsPerDay;
        }
        totals.Add(id, name, amount, stamp);
    }
    if (result != 100)
        CheckClientCall(result, "fetch", status);
    // Closing only the cursor leaves the statement prepared, so Run can be called again.
    CheckClientCall(isc_dsql_free_statement(status, &FStatement, DSQL_close), "close cursor", status);
    return totals;
}

// ---------------------------------------------------------------------------------------------

RawInsertLoop::RawInsertLoop(isc_db_handle* Database, isc_tr_handle* Transaction, const std::string& InsertText,
                             const std::array<int, 4>& Markers)
    : FTransaction(Transaction)
{
    FStatement = PrepareStatement(Database, Transaction, InsertText, nullptr);
    FArea = NewArea(ColumnCount);
    // Indexed by column, not by marker. The types leave the nullable bit clear, so these
    // parameters are never sent as null.
    static const struct {
        int SQLType;
        int Length;
        int Scale;
    } columns[ColumnCount] = {{SQL_LONG, 4, 0},
                              {SQL_VARYING, NameLength, 0},
                              {SQL_INT64, 8, AmountScale},
                              {SQL_TIMESTAMP, 8, 0}};
    // Markers must name each column once. For an update with markers {1, 2, 3, 0}, marker 0 takes
    // NAME and marker 3 takes ID, so FMarkerOf becomes {3, 0, 1, 2}.
    for (int k = 0; k < ColumnCount; ++k) {
        const int column = Markers[static_cast<size_t>(k)];
        FMarkerOf[static_cast<size_t>(column)] = k;
        XSQLVAR& var = FArea->sqlvar[k];
        var.sqltype = static_cast<ISC_SHORT>(columns[column].SQLType);
        var.sqllen = static_cast<ISC_SHORT>(columns[column].Length);
        var.sqlscale = static_cast<ISC_SHORT>(columns[column].Scale);
    }
    PlaceValues(*FArea, FRowBuffer);
}

RawInsertLoop::~RawInsertLoop() { FreeStatement(FStatement); }

void RawInsertLoop::Run(std::span<const BenchRow> Rows)
{
    XSQLVAR* params = FArea->sqlvar;
    // These addresses hold for the whole run; each row is written over the last one before its
    // execute.
    char* id = params[FMarkerOf[0]].sqldata;
    char* name = params[FMarkerOf[1]].sqldata;
    char* amount = params[FMarkerOf[2]].sqldata;
    char* stampData = params[FMarkerOf[3]].sqldata;
    ISC_STATUS_ARRAY status{};
    for (const BenchRow& row : Rows) {
        std::memcpy(id, &row.Id, sizeof row.Id);
        const auto nameLength = static_cast<ISC_USHORT>(std::min<size_t>(row.Name.size(), NameLength));
        std::memcpy(name, &nameLength, sizeof nameLength);
        std::memcpy(name + 2, row.Name.data(), nameLength);
        std::memcpy(amount, &row.AmountCents, sizeof row.AmountCents);
        // floor keeps the time part from going negative, which ISC_TIME cannot hold: -1.25 becomes
        // day -2 and 0.75 of a day.
        const double days = std::floor(row.Stamp);
        ISC_TIMESTAMP stamp;
        stamp.timestamp_date = static_cast<ISC_DATE>(days) + ServerDayOfDateTimeZero;
        stamp.timestamp_time = static_cast<ISC_TIME>(std::llround((row.Stamp - days) * 86400000.0)) * 10;
        std::memcpy(stampData, &stamp, sizeof stamp);
        CheckClientCall(isc_dsql_execute(status, FTransaction, &FStatement, 3, FArea.get()), "write", status);
    }
}

// ---------------------------------------------------------------------------------------------

RawConvertingFetchLoop::RawConvertingFetchLoop(isc_db_handle* Database, isc_tr_handle* Transaction,
                                               const std::string& SelectText)
    : FTransaction(Transaction)
{
    // Described with room for one column first, then again with room for all.
    FArea = NewArea(1);
    // The prepare sets sqld to the full column count even when the area has room for fewer, which
    // is how the count is learned.
    FStatement = PrepareStatement(Database, Transaction, SelectText, FArea.get());
    const int count = FArea->sqld;
    FArea = NewArea(count);
    ISC_STATUS_ARRAY status{};
    CheckClientCall(isc_dsql_describe(status, &FStatement, 3, FArea.get()), "describe", status);
    for (int i = 0; i < count; ++i) {
        const int type = FArea->sqlvar[i].sqltype & ~1;
        if (type != SQL_LONG && type != SQL_VARYING && type != SQL_INT64 && type != SQL_TIMESTAMP)
            throw std::runtime_error("the select's columns must be INTEGER, VARCHAR, NUMERIC(15,2) or TIMESTAMP");
    }
    PlaceValues(*FArea, FRowBuffer);
}

RawConvertingFetchLoop::~RawConvertingFetchLoop() { FreeStatement(FStatement); }

void RawConvertingFetchLoop::Open()
{
    ISC_STATUS_ARRAY status{};
    CheckClientCall(isc_dsql_execute(status, FTransaction, &FStatement, 3, nullptr), "execute", status);
}

// True means that Rows rows were read, not that more follow: with exactly 2000 rows, a first
// Step(2000) returns true and a second returns false without adding a row. Needs Open before it,
// and Close once it has returned false.
bool RawConvertingFetchLoop::Step(int Rows, ConvertedTotals& Totals)
{
    ISC_STATUS_ARRAY status{};
    const int count = FArea->sqld;
    for (int row = 0; row < Rows; ++row) {
        const ISC_STATUS result = isc_dsql_fetch(status, &FStatement, 3, FArea.get());
        if (result == 100)
            return false;
        CheckClientCall(result, "fetch", status);
        ++Totals.Rows;
        for (int i = 0; i < count; ++i) {
            const XSQLVAR& var = FArea->sqlvar[i];
            if (IsNull(var))
                continue;
            switch (var.sqltype & ~1) {
            case SQL_LONG:
                Totals.IntegerSum += ValueOf<ISC_LONG>(var);
                break;
            case SQL_VARYING: {
                const auto length = ValueOf<uint16_t>(var);
                const std::string text(var.sqldata + 2, length);
                Totals.TextBytes += static_cast<int64_t>(text.size());
                break;
            }
            case SQL_INT64:
                // The scale is negative or zero, so 1234 with scale -2 becomes 12.34.
                Totals.NumericSum += static_cast<double>(ValueOf<ISC_INT64>(var)) /
                                     static_cast<double>(PowerOf10(-var.sqlscale));
                break;
            case SQL_TIMESTAMP: {
                ISC_TIMESTAMP stamp = ValueOf<ISC_TIMESTAMP>(var);
                struct tm parts {};
                isc_decode_timestamp(&stamp, &parts);
                // tm counts years from 1900 and months from 0, and has no part below a second, so
                // milliseconds come from the raw time: 432001234 leaves 1234, which is 123 ms.
                Totals.AddStamp(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                                parts.tm_sec, static_cast<int>(stamp.timestamp_time % 10000 / 10));
                break;
            }
            }
        }
    }
    return true;
}

void RawConvertingFetchLoop::Close()
{
    ISC_STATUS_ARRAY status{};
    CheckClientCall(isc_dsql_free_statement(status, &FStatement, DSQL_close), "close", status);
}

ConvertedTotals RawConvertingFetchLoop::Run()
{
    ConvertedTotals totals;
    Open();
    while (Step(RowsPerStep, totals)) {
    }
    Close();
    return totals;
}

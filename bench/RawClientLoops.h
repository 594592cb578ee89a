// The yardstick for the statement class: the same work done as a plain loop over the client API,
// with hand-made descriptor areas and no library in between. The loops work on an attachment and a
// transaction they are given (the client API handles), so that both ways can share them.
#pragma once

#include <ibase.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

// One row of the benchmark tables: ID INTEGER, NAME VARCHAR(40), AMOUNT NUMERIC(15,2), STAMP TIMESTAMP.
struct BenchRow {
    int32_t Id = 0;
    std::string Name;
    int64_t AmountCents = 0;
    double Stamp = 0;  // days since 1899-12-30, as the platform's TDateTime
};

// What a fetch read, so that every column value is used and both ways can be checked alike.
struct FetchTotals {
    int64_t Rows = 0;
    int64_t IdSum = 0;
    int64_t NameBytes = 0;
    int64_t AmountSum = 0;  // in units of 1/10000
    double StampSum = 0;

    void Add(int32_t Id, const std::string& Name, int64_t Amount, double Stamp)
    {
        ++Rows;
        IdSum += Id;
        NameBytes += static_cast<int64_t>(Name.size());
        AmountSum += Amount;
        StampSum += Stamp;
    }
    bool operator==(const FetchTotals&) const = default;
};


// A client descriptor area, allocated with calloc.
struct FreeArea {
    void operator()(XSQLDA* Area) const { std::free(Area); }
};
using TRawArea = std::unique_ptr<XSQLDA, FreeArea>;

// A select of the four benchmark columns, prepared once; Run executes it and reads every row.
class RawFetchLoop {
public:
    // Prepares in the active transaction of *Transaction.
    RawFetchLoop(isc_db_handle* Database, isc_tr_handle* Transaction, const std::string& SelectText);
    ~RawFetchLoop();
    RawFetchLoop(const RawFetchLoop&) = delete;
    RawFetchLoop& operator=(const RawFetchLoop&) = delete;

    FetchTotals Run();

private:
    isc_tr_handle* FTransaction;
    isc_stmt_handle FStatement = 0;
    TRawArea FArea;
    std::vector<char> FRowBuffer;  // column values and indicators
};

// A statement that writes the four benchmark columns through "?" markers (an insert, or an update
// keyed by ID), prepared once; Run executes it per row.
class RawInsertLoop {
public:
    // The markers in the order of the columns ID, NAME, AMOUNT, STAMP.
    static constexpr std::array<int, 4> ColumnOrder{0, 1, 2, 3};
    // Prepares in the active transaction of *Transaction. Markers[k]: the column (0 ID, 1 NAME,
    // 2 AMOUNT, 3 STAMP) that marker k takes.
    RawInsertLoop(isc_db_handle* Database, isc_tr_handle* Transaction, const std::string& InsertText,
                  const std::array<int, 4>& Markers = ColumnOrder);
    ~RawInsertLoop();
    RawInsertLoop(const RawInsertLoop&) = delete;
    RawInsertLoop& operator=(const RawInsertLoop&) = delete;

    void Run(std::span<const BenchRow> Rows);

private:
    isc_tr_handle* FTransaction;
    isc_stmt_handle FStatement = 0;
    TRawArea FArea;
    std::vector<char> FRowBuffer;
    std::array<int, 4> FMarkerOf{};  // by column: its marker
};

// What a fetch that converts every value read, as a program does: integers summed, texts copied,
// numerics as doubles, time stamps split into year, month, day, hour, minute, second, millisecond.
struct ConvertedTotals {
    int64_t Rows = 0;
    int64_t IntegerSum = 0;
    int64_t TextBytes = 0;
    double NumericSum = 0;
    int64_t StampFieldSum = 0;

    void AddStamp(int Year, int Month, int Day, int Hour, int Minute, int Second, int Millisecond)
    {
        StampFieldSum += Year + Month + Day + Hour + Minute + Second + Millisecond;
    }
    bool operator==(const ConvertedTotals&) const = default;
};

// A select of columns that are each INTEGER, VARCHAR, NUMERIC(15,2) or TIMESTAMP, prepared once;
// Run executes it, reads every row and converts every value (isc_decode_timestamp for the stamps).
class RawConvertingFetchLoop {
public:
    // Prepares in the active transaction of *Transaction.
    RawConvertingFetchLoop(isc_db_handle* Database, isc_tr_handle* Transaction, const std::string& SelectText);
    ~RawConvertingFetchLoop();
    RawConvertingFetchLoop(const RawConvertingFetchLoop&) = delete;
    RawConvertingFetchLoop& operator=(const RawConvertingFetchLoop&) = delete;

    ConvertedTotals Run();

    // Run in steps, so that two ways can take turns within one pass: Open executes, Step reads up to
    // Rows rows into Totals (false once it has met the end), Close closes the cursor.
    static constexpr int RowsPerStep = 2000;
    void Open();
    bool Step(int Rows, ConvertedTotals& Totals);
    void Close();

private:
    isc_tr_handle* FTransaction;
    isc_stmt_handle FStatement = 0;
    TRawArea FArea;
    std::vector<char> FRowBuffer;
};

// Rows per second of the statement class next to a plain client-API loop doing the same work, on the
// private Firebird server: fetching 100,000 rows of four columns; fetching them again converting every
// value as a program does (numerics to doubles, time stamps to their fields), from four columns and
// from twenty; and inserting 100,000 rows through a statement prepared once. Both ways share one attachment, one transaction and one table, and run
// alternately inside every iteration, timed apart: a busy machine slows them alike, and nothing but the
// code in between the caller and the client API tells them apart. Run by scripts/bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <time.h>

#include "BenchDatabase.h"
#include "BenchMain.h"
#include "MedianReporter.h"
#include "WayTimes.h"
#include "QORDatabase.h"
#include "QORQuery.h"
#include "RawClientLoops.h"

namespace {

constexpr int RowCount = 100000;
// Inserts alternate between the two ways in blocks of this many rows.
constexpr int InsertBlockRows = 10000;
const std::string Columns = "(ID INTEGER, NAME VARCHAR(40), AMOUNT NUMERIC(15,2), STAMP TIMESTAMP)";
const std::string SelectText = "SELECT ID, NAME, AMOUNT, STAMP FROM FETCH_ROWS";
// Twenty columns: integer, varchar, numeric and time stamp, each five times.
constexpr int WideGroups = 5;
std::string WideColumns()
{
    std::string columns;
    for (int n = 1; n <= WideGroups; ++n) {
        const std::string k = std::to_string(n);
        columns += (n > 1 ? ", " : "") + std::string("I") + k + " INTEGER, V" + k + " VARCHAR(40), N" + k +
                   " NUMERIC(15,2), T" + k + " TIMESTAMP";
    }
    return columns;
}
const std::string SelectWideText = "SELECT * FROM FETCH_WIDE";
const std::string InsertIntoRows = "INSERT INTO INSERT_ROWS (ID, NAME, AMOUNT, STAMP) VALUES ";

std::vector<std::string> Schema()
{
    return {"CREATE TABLE FETCH_ROWS " + Columns, "CREATE TABLE INSERT_ROWS " + Columns,
            FillBenchRows("FETCH_ROWS", RowCount),
            "CREATE TABLE FETCH_WIDE (" + WideColumns() + ")",
            "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN\n"
            "  WHILE (I < " + std::to_string(RowCount) + ") DO BEGIN\n"
            "    INSERT INTO FETCH_WIDE SELECT " + [] {
                std::string values;
                for (int n = 1; n <= WideGroups; ++n)
                    values += std::string(n > 1 ? ", " : "") + ":I + " + std::to_string(n) + ", 'Customer number ' || :I, (:I + " +
                              std::to_string(n) + ") * 1.25, DATEADD(:I + " + std::to_string(n) +
                              " SECOND TO TIMESTAMP '2020-01-01 00:00:00')";
                return values;
            }() + " FROM RDB$DATABASE;\n"
            "    I = I + 1;\n"
            "  END\n"
            "END"};
}

// The rows the insert benchmark writes: the same values as FETCH_ROWS holds.
std::vector<BenchRow> MakeRows()
{
    const TDateTime firstStamp = EncodeDate(2020, 1, 1);
    std::vector<BenchRow> rows(RowCount);
    for (int i = 0; i < RowCount; ++i)
        rows[static_cast<size_t>(i)] = {i, "Customer number " + std::to_string(i), i * 125LL, firstStamp + i / 86400.0};
    return rows;
}

// The database and the one connection to it, made once for the whole run.
struct BenchEnvironment : BenchConnection {
    std::vector<BenchRow> Rows = MakeRows();

    BenchEnvironment() : BenchConnection(Schema(), {"write", "nowait", "rec_version", "read_committed"}) {}
};

std::unique_ptr<BenchEnvironment> Environment;

TObjectPtr<TQORQuery> NewQuery(const std::string& Text)
{
    TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
    query->SetDatabase(Environment->Connection.get());
    query->SetTransaction(Environment->Transaction.get());
    query->SQL()->SetText(Text);
    return query;
}

// The four columns of BenchRow in a statement: its fields or its parameters.
struct BenchVars {
    TQORXSQLVAR* Id = nullptr;
    TQORXSQLVAR* Name = nullptr;
    TQORXSQLVAR* Amount = nullptr;
    TQORXSQLVAR* Stamp = nullptr;

    template <class TLookup>
    static BenchVars ByName(TLookup&& Lookup)
    {
        return {Lookup("ID"), Lookup("NAME"), Lookup("AMOUNT"), Lookup("STAMP")};
    }
};

// The statement class's side of the fetch: prepared once, in the active transaction.
class OurFetchLoop {
public:
    OurFetchLoop() : FQuery(NewQuery(SelectText))
    {
        FQuery->Prepare();
        FVars = BenchVars::ByName([this](const char* Name) { return FQuery->FieldByName(Name); });
    }

    FetchTotals Run()
    {
        FetchTotals totals;
        FQuery->ExecQuery();
        while (!FQuery->Eof()) {
            totals.Add(FVars.Id->GetAsInteger(), FVars.Name->GetAsString(), FVars.Amount->GetAsCurrency().Scaled,
                       FVars.Stamp->GetAsDateTime());
            FQuery->Next();
        }
        FQuery->Close();
        return totals;
    }

private:
    TObjectPtr<TQORQuery> FQuery;
    BenchVars FVars;
};

// The statement class's side of a fetch that converts every value: the typed getters, then what a
// program does with the values (the date-time split with DecodeDate and DecodeTime).
class OurConvertingFetchLoop {
public:
    explicit OurConvertingFetchLoop(const std::string& Text) : FQuery(NewQuery(Text))
    {
        FQuery->Prepare();
        // A program knows the types of its columns; the getters themselves answer null values.
        for (int i = 0; i < FQuery->GetFieldCount(); ++i)
            FColumns.push_back({FQuery->GetFields(i), FQuery->GetFields(i)->GetSQLType()});
    }

    ConvertedTotals Run()
    {
        ConvertedTotals totals;
        Open();
        while (Step(RawConvertingFetchLoop::RowsPerStep, totals)) {
        }
        Close();
        return totals;
    }

    // The steps of Run, as RawConvertingFetchLoop has them.
    void Open() { FQuery->ExecQuery(); }

    bool Step(int Rows, ConvertedTotals& Totals)
    {
        for (int row = 0; row < Rows; ++row) {
            if (FQuery->Eof())
                return false;
            ++Totals.Rows;
            for (const auto& [column, type] : FColumns) {
                switch (type) {
                case SQL_LONG:
                    Totals.IntegerSum += column->GetAsInteger();
                    break;
                case SQL_VARYING:
                    Totals.TextBytes += static_cast<int64_t>(column->GetAsString().size());
                    break;
                case SQL_INT64:
                    Totals.NumericSum += column->GetAsDouble();
                    break;
                default: {
                    const TDateTime stamp = column->GetAsDateTime();
                    int year, month, day, hour, minute, second, millisecond;
                    DecodeDate(stamp, year, month, day);
                    DecodeTime(stamp, hour, minute, second, millisecond);
                    Totals.AddStamp(year, month, day, hour, minute, second, millisecond);
                    break;
                }
                }
            }
            FQuery->Next();
        }
        return true;
    }

    void Close() { FQuery->Close(); }

private:
    TObjectPtr<TQORQuery> FQuery;
    std::vector<std::pair<TQORXSQLVAR*, int>> FColumns;
};

// The statement class's side of the insert: prepared once, in the active transaction.
class OurInsertLoop {
public:
    OurInsertLoop() : FQuery(NewQuery(InsertIntoRows + "(:ID, :NAME, :AMOUNT, :STAMP)"))
    {
        FQuery->Prepare();
        FVars = BenchVars::ByName([this](const char* Name) { return FQuery->ParamByName(Name); });
    }

    void Run(std::span<const BenchRow> Rows)
    {
        for (const BenchRow& row : Rows) {
            FVars.Id->SetAsInteger(row.Id);
            FVars.Name->SetAsString(row.Name);
            FVars.Amount->SetAsCurrency(Currency::FromScaled(row.AmountCents * 100));
            FVars.Stamp->SetAsDateTime(row.Stamp);
            FQuery->ExecQuery();
        }
    }

private:
    TObjectPtr<TQORQuery> FQuery;
    BenchVars FVars;
};

// Wall time and the client's CPU time spent by each way.
struct PairedTimes {
    WayTimes Ours;
    WayTimes Raw;
};

const char* const OursRate = "QORQuery_rows/s";
const char* const RawRate = "RawClientAPI_rows/s";
const char* const Ratio = "ratio";
const char* const CPURatio = "cpu_ratio";

void ReportRates(benchmark::State& State, const PairedTimes& Times)
{
    const double rows = static_cast<double>(State.iterations()) * RowCount;
    if (Times.Ours.Wall <= 0 || Times.Raw.Wall <= 0 || Times.Ours.CPU <= 0 || Times.Raw.CPU <= 0)
        return;
    State.counters[OursRate] = rows / Times.Ours.Wall;
    State.counters[RawRate] = rows / Times.Raw.Wall;
    State.counters[Ratio] = Times.Raw.Wall / Times.Ours.Wall;
    State.counters[CPURatio] = Times.Raw.CPU / Times.Ours.CPU;
}

// Every fetch must have read the whole table.
bool ReadWholeTable(const FetchTotals& Totals)
{
    const int64_t idSum = static_cast<int64_t>(RowCount) * (RowCount - 1) / 2;
    return Totals.Rows == RowCount && Totals.IdSum == idSum && Totals.AmountSum == idSum * 12500;
}

// The shared transaction, committed when the benchmark ends however it ends.
class SharedTransaction {
public:
    SharedTransaction() : FTransaction(*Environment->Transaction) { FTransaction.StartTransaction(); }
    ~SharedTransaction()
    {
        try {
            if (FTransaction.Active())
                FTransaction.Commit();
        } catch (const std::exception&) {
            // A failure here follows one the benchmark has reported already.
        }
    }
    SharedTransaction(const SharedTransaction&) = delete;
    SharedTransaction& operator=(const SharedTransaction&) = delete;

    isc_db_handle* DatabaseHandle() { return Environment->Connection->Handle(); }
    isc_tr_handle* Handle() { return FTransaction.Handle(); }
    void CommitAndRestart()
    {
        FTransaction.Commit();
        FTransaction.StartTransaction();
    }

private:
    TQORTransaction& FTransaction;
};

// Every row fetched both ways after one untimed pass each (the first pass after the fill also pays
// for warming caches); Complete tells whether a pass read the whole table.
template <class TOurs, class TRaw, class TTotals>
void FetchBothWays(benchmark::State& State, TOurs& Ours, TRaw& Raw, bool (*Complete)(const TTotals&))
{
    Ours.Run();
    Raw.Run();
    PairedTimes times;
    TTotals ourTotals, rawTotals;
    AlternateWays(State, times.Ours, [&] { ourTotals = Ours.Run(); }, times.Raw, [&] { rawTotals = Raw.Run(); });
    if (!Complete(rawTotals) || !(ourTotals == rawTotals))
        State.SkipWithError("the two ways did not read the same rows and values");
    ReportRates(State, times);
}

void Fetch(benchmark::State& State)
{
    SharedTransaction transaction;
    OurFetchLoop ours;
    RawFetchLoop raw(transaction.DatabaseHandle(), transaction.Handle(), SelectText);
    FetchBothWays(State, ours, raw, ReadWholeTable);
}

bool ReadEveryRow(const ConvertedTotals& Totals) { return Totals.Rows == RowCount; }

// Fetching every row of Text both ways, each converting every value it reads. The two cursors are
// open side by side and the ways take turns every few thousand rows: both meet the same moments of
// a busy machine, which whole passes in turn would not.
void FetchConverting(benchmark::State& State, const std::string& Text)
{
    SharedTransaction transaction;
    OurConvertingFetchLoop ours(Text);
    RawConvertingFetchLoop raw(transaction.DatabaseHandle(), transaction.Handle(), Text);
    ours.Run();
    raw.Run();
    PairedTimes times;
    ConvertedTotals ourTotals, rawTotals;
    bool oursFirst = true;
    for (auto _ : State) {
        ourTotals = rawTotals = ConvertedTotals();
        TakeTurns(oursFirst, times.Ours, [&] { ours.Open(); }, times.Raw, [&] { raw.Open(); });
        bool oursGoOn = true, rawGoesOn = true;
        while (oursGoOn || rawGoesOn)
            TakeTurns(
                oursFirst, times.Ours,
                [&] { oursGoOn = oursGoOn && ours.Step(RawConvertingFetchLoop::RowsPerStep, ourTotals); },
                times.Raw, [&] { rawGoesOn = rawGoesOn && raw.Step(RawConvertingFetchLoop::RowsPerStep, rawTotals); });
        TakeTurns(oursFirst, times.Ours, [&] { ours.Close(); }, times.Raw, [&] { raw.Close(); });
    }
    if (!ReadEveryRow(rawTotals) || !(ourTotals == rawTotals))
        State.SkipWithError("the two ways did not read the same rows and values");
    ReportRates(State, times);
}

void FetchConverting4(benchmark::State& State) { FetchConverting(State, SelectText); }

void FetchConverting20(benchmark::State& State) { FetchConverting(State, SelectWideText); }

// Each iteration inserts all rows both ways, alternating in blocks, and commits them (untimed).
void Insert(benchmark::State& State)
{
    SharedTransaction transaction;
    OurInsertLoop ours;
    RawInsertLoop raw(transaction.DatabaseHandle(), transaction.Handle(), InsertIntoRows + "(?, ?, ?, ?)");
    const std::span<const BenchRow> rows(Environment->Rows);
    PairedTimes times;
    bool oursFirst = true;
    for (auto _ : State) {
        for (size_t first = 0; first < rows.size(); first += InsertBlockRows) {
            const auto block = rows.subspan(first, std::min<size_t>(InsertBlockRows, rows.size() - first));
            TakeTurns(oursFirst, times.Ours, [&] { ours.Run(block); }, times.Raw, [&] { raw.Run(block); });
        }
        transaction.CommitAndRestart();
    }
    ReportRates(State, times);
}

// The closing lines: one per operation with the medians over the repetitions of both ways' rows per
// second and of their ratios. The aim is judged by the client's CPU time; the wall-time ratio is shown
// beside it.
class RatioReporter : public MedianReporter {
public:
    RatioReporter() : MedianReporter({Ratio, OursRate, RawRate, CPURatio}) {}

protected:
    void PrintClosingLines() override
    {
        std::printf("\n");
        PrintRatio("Fetch", 0.90);
        PrintRatio("FetchConverting4", 0.97);
        PrintRatio("FetchConverting20", 0.97);
        PrintRatio("Insert", 0.95);
    }

private:
    void PrintRatio(const std::string& Operation, double Aim)
    {
        if (!Has(Operation))
            return;
        const double ratio = Median(Operation, CPURatio);
        std::printf("%-17s TQORQuery %8.0f rows/s, raw client API %8.0f rows/s, wall-time ratio %.3f, "
                    "client CPU ratio %.3f (aim >= %.2f: %s)\n",
                    Operation.c_str(), Median(Operation, OursRate), Median(Operation, RawRate),
                    Median(Operation, Ratio), ratio, Aim, Verdict(ratio, Aim));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return RunBenchmarks(argc, argv, Environment, [] {
        // A fetch pass is short: several of them per measurement even out the scheduling of a busy machine.
        RegisterGuarded("Fetch", Fetch)->MinTime(2.0);
        // The converting fetches are judged on a narrow margin: more passes, so that repetitions
        // agree within a few percent.
        RegisterGuarded("FetchConverting4", FetchConverting4)->MinTime(6.0);
        RegisterGuarded("FetchConverting20", FetchConverting20)->MinTime(6.0);
        RegisterGuarded("Insert", Insert);
    }, reporter);
}

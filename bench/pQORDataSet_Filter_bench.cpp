// The local filter of the extended dataset on the private Firebird server, over the 100,000 cached
// rows of the dataset benchmarks' table:
// - FilteredWalk: First to EOF under the filter text against the same walk unfiltered, testing the
//   same condition in C++ for each row; both read the ID of every row that passes.
// - VisibleRecordCount: counting the rows the filter shows (poVisibleRecno, the count forgotten
//   first) against one plain walk First to EOF.
// Both ways of each benchmark take turns inside every iteration, timed apart (wall time and the
// client's CPU time). Run by scripts/bench.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "BenchDatabase.h"
#include "BenchMain.h"
#include "MedianReporter.h"
#include "QORDatabase.h"
#include "WayTimes.h"
#include "pQORDataSet.h"

namespace {

const std::string FilterText = "AMOUNT > 5000 and NAME like 'Customer number 1%'";
const std::string NamePrefix = "Customer number 1";
constexpr double AmountAbove = 5000;
// IDs 10000 to 19999.
constexpr int PassingRows = 10000;

// The rows FetchRowsEnvironment makes.
constexpr int FetchRowsCount = 100000;

std::unique_ptr<FetchRowsEnvironment> Environment;

struct WalkTotals {
    int Rows = 0;
    int64_t IdSum = 0;
    bool operator==(const WalkTotals&) const = default;
};

WalkTotals FilteredWalk(TpQORDataSet* DataSet)
{
    WalkTotals totals;
    TField* id = DataSet->FieldByName("ID");
    for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) {
        ++totals.Rows;
        totals.IdSum += id->AsInteger();
    }
    return totals;
}

WalkTotals TestingWalk(TpQORDataSet* DataSet)
{
    WalkTotals totals;
    TField* id = DataSet->FieldByName("ID");
    TField* amount = DataSet->FieldByName("AMOUNT");
    TField* name = DataSet->FieldByName("NAME");
    for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) {
        if (amount->AsFloat() > AmountAbove && name->AsString().starts_with(NamePrefix)) {
            ++totals.Rows;
            totals.IdSum += id->AsInteger();
        }
    }
    return totals;
}

int PlainWalk(TpQORDataSet* DataSet)
{
    int rows = 0;
    for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
        ++rows;
    return rows;
}

const char* const Ratio = "ratio";
const char* const CPURatio = "cpu_ratio";
const char* const OursRate = "ours_rows/s";
const char* const BaseRate = "baseline_rows/s";

void SetCounters(benchmark::State& State, const WayTimes& Ours, const WayTimes& Base)
{
    const double rows = static_cast<double>(State.iterations()) * FetchRowsCount;
    State.counters[OursRate] = rows / Ours.Wall;
    State.counters[BaseRate] = rows / Base.Wall;
    State.counters[Ratio] = Base.Wall / Ours.Wall;
    State.counters[CPURatio] = Base.CPU / Ours.CPU;
}

// Runs Ours and Base in turns, each starting first every other iteration.
template <typename OursWay, typename BaseWay>
void TakeTurns(benchmark::State& State, WayTimes& OursTimes, WayTimes& BaseTimes, OursWay&& Ours, BaseWay&& Base)
{
    bool oursFirst = true;
    for (auto _ : State) {
        if (oursFirst) {
            OursTimes.Add(Ours);
            BaseTimes.Add(Base);
        } else {
            BaseTimes.Add(Base);
            OursTimes.Add(Ours);
        }
        oursFirst = !oursFirst;
    }
}

void FilteredWalkBench(benchmark::State& State)
{
    Environment->Transaction->StartTransaction();
    TObjectPtr<TpQORDataSet> filtered = Environment->CachedDataSet();
    TObjectPtr<TpQORDataSet> plain = Environment->CachedDataSet();
    filtered->SetFilter(FilterText);
    filtered->SetFiltered(true);
    WalkTotals oursTotals, baseTotals;
    WayTimes oursTimes, baseTimes;
    TakeTurns(
        State, oursTimes, baseTimes, [&] { oursTotals = FilteredWalk(filtered.get()); },
        [&] { baseTotals = TestingWalk(plain.get()); });
    filtered.reset();
    plain.reset();
    Environment->Transaction->Commit();
    if (oursTotals.Rows != PassingRows || !(oursTotals == baseTotals)) {
        State.SkipWithError("the two ways did not let the same rows through");
        return;
    }
    SetCounters(State, oursTimes, baseTimes);
}

void VisibleRecordCountBench(benchmark::State& State)
{
    Environment->Transaction->StartTransaction();
    TObjectPtr<TpQORDataSet> filtered = Environment->CachedDataSet();
    TObjectPtr<TpQORDataSet> plain = Environment->CachedDataSet();
    filtered->SetOptions(filtered->Options() + TpQORDsOptions{poVisibleRecno});
    filtered->SetFilter(FilterText);
    filtered->SetFiltered(true);
    int counted = 0, walked = 0;
    WayTimes oursTimes, baseTimes;
    TakeTurns(
        State, oursTimes, baseTimes,
        [&] {
            // The count is forgotten (as after any change that may show or hide records).
            filtered->SetUpdateRecordTypes(filtered->UpdateRecordTypes());
            counted = filtered->RecordCount();
        },
        [&] { walked = PlainWalk(plain.get()); });
    filtered.reset();
    plain.reset();
    Environment->Transaction->Commit();
    if (counted != PassingRows || walked != FetchRowsCount) {
        State.SkipWithError("wrong count or walk");
        return;
    }
    SetCounters(State, oursTimes, baseTimes);
}

class FilterReporter : public MedianReporter {
public:
    FilterReporter() : MedianReporter({Ratio, CPURatio, OursRate, BaseRate}) {}

protected:
    void PrintLine(const std::string& Name, const char* What, double Aim)
    {
        const double cpuRatio = Median(Name, CPURatio);
        std::printf("%-18s %s: wall-time ratio %.3f, client CPU ratio %.3f (aim >= %.2f: %s)\n", Name.c_str(), What,
                    Median(Name, Ratio), cpuRatio, Aim, Verdict(cpuRatio, Aim));
    }
    void PrintClosingLines() override
    {
        std::printf("\n");
        PrintLine("FilteredWalk", "filter text against a C++ test in the walk", 0.4);
        PrintLine("VisibleRecordCount", "visible count against one plain walk", 0.5);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    FilterReporter reporter;
    return RunBenchmarks(argc, argv, Environment, [] {
        RegisterGuarded("FilteredWalk", FilteredWalkBench)->MinTime(2.0);
        RegisterGuarded("VisibleRecordCount", VisibleRecordCountBench)->MinTime(2.0);
    }, reporter);
}

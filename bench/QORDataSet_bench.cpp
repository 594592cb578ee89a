// Rows per second of the buffered dataset next to a plain client-API loop, on the private Firebird
// server: the dataset is opened on a select of 100,000 rows of four columns and walked with Next,
// every value read through its field object; the raw loop fetches and reads the same values. Both
// ways share one attachment and one transaction and take turns inside every iteration, timed apart
// (wall time and the client's CPU time). The records cache's bytes, as the cache counts them, are
// set against the raw bytes of the rows. Run by scripts/bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include "BenchDatabase.h"
#include "BenchMain.h"
#include "MedianReporter.h"
#include "WayTimes.h"
#include "QORDatabase.h"
#include "RawClientLoops.h"
#include "pQORDataSet.h"

namespace {

constexpr int RowCount = 100000;

std::unique_ptr<FetchRowsEnvironment> Environment;

// The dataset's side: opened, walked to the end reading each value through its field, closed.
class OurDataSetLoop {
public:
    OurDataSetLoop() : FDataSet(new TpQORDataSet(nullptr))
    {
        FDataSet->SetDatabase(Environment->Connection.get());
        FDataSet->SetTransaction(Environment->Transaction.get());
        FDataSet->SelectSQL()->SetText(FetchRowsEnvironment::Select);
    }
    FetchTotals Run()
    {
        FetchTotals totals;
        FDataSet->Open();
        TField* id = FDataSet->FieldByName("ID");
        TField* name = FDataSet->FieldByName("NAME");
        TField* amount = FDataSet->FieldByName("AMOUNT");
        TField* stamp = FDataSet->FieldByName("STAMP");
        while (!FDataSet->Eof()) {
            totals.Add(id->AsInteger(), name->AsString(), amount->AsCurrency().Scaled, stamp->AsDateTime());
            FDataSet->Next();
        }
        FCacheBytes = FDataSet->RecordsCache()->Bytes();
        FDataSet->Close();
        return totals;
    }
    int64_t CacheBytes() const { return FCacheBytes; }

private:
    TObjectPtr<TpQORDataSet> FDataSet;
    int64_t FCacheBytes = 0;
};

const char* const OursRate = "TpQORDataSet_rows/s";
const char* const RawRate = "RawClientAPI_rows/s";
const char* const Ratio = "ratio";
const char* const CPURatio = "cpu_ratio";
const char* const CacheRatio = "cache_bytes_ratio";

void DataSetWalk(benchmark::State& State)
{
    Environment->Transaction->StartTransaction();
    OurDataSetLoop ours;
    RawFetchLoop raw(Environment->Connection->Handle(), Environment->Transaction->Handle(), FetchRowsEnvironment::Select);
    ours.Run();
    raw.Run();
    WayTimes oursTimes, rawTimes;
    FetchTotals ourTotals, rawTotals;
    AlternateWays(State, oursTimes, [&] { ourTotals = ours.Run(); }, rawTimes, [&] { rawTotals = raw.Run(); });
    Environment->Transaction->Commit();
    if (rawTotals.Rows != RowCount || !(ourTotals == rawTotals)) {
        State.SkipWithError("the two ways did not read the same rows and values");
        return;
    }
    // The raw row: ID 4 bytes, the name's characters, AMOUNT 8, STAMP 8.
    const double rawBytes = static_cast<double>(rawTotals.Rows * (4 + 8 + 8) + rawTotals.NameBytes);
    const double rows = static_cast<double>(State.iterations()) * RowCount;
    State.counters[OursRate] = rows / oursTimes.Wall;
    State.counters[RawRate] = rows / rawTimes.Wall;
    State.counters[Ratio] = rawTimes.Wall / oursTimes.Wall;
    State.counters[CPURatio] = rawTimes.CPU / oursTimes.CPU;
    State.counters[CacheRatio] = static_cast<double>(ours.CacheBytes()) / rawBytes;
}

// The closing lines: the medians over the repetitions of both rates and ratios.
class RatioReporter : public MedianReporter {
public:
    RatioReporter() : MedianReporter({Ratio, OursRate, RawRate, CPURatio, CacheRatio}) {}

protected:
    void PrintClosingLines() override
    {
        const std::string walk = "DataSetWalk";
        const double cpuRatio = Median(walk, CPURatio);
        const double cacheRatio = Median(walk, CacheRatio);
        std::printf("\nDataSetWalk       TpQORDataSet %8.0f rows/s, raw client API %8.0f rows/s, wall-time ratio %.3f, "
                    "client CPU ratio %.3f (aim >= 0.90: %s)\n",
                    Median(walk, OursRate), Median(walk, RawRate), Median(walk, Ratio), cpuRatio,
                    Verdict(cpuRatio, 0.9));
        std::printf("DataSetCacheBytes records cache bytes against raw row bytes ratio %.3f (aim <= 1.30: %s)\n",
                    cacheRatio, cacheRatio <= 1.3 ? "met" : "NOT met");
    }
};

}  // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return RunBenchmarks(argc, argv, Environment, [] {
        // Each pass is short against the scheduling of a busy machine: enough passes per repetition
        // that the repetitions agree within a few percent.
        RegisterGuarded("DataSetWalk", DataSetWalk)->MinTime(8.0);
    }, reporter);
}

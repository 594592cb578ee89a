// The limited-buffer cache model against the standard one on a table of 1,000,000 rows, on the
// private Firebird server: walking every row forward with Next (and the records cache's bytes
// meanwhile, against what a window of BufferChunks rows needs, for windows of 100 and 1,000 rows),
// and Last. Both models share one attachment and one transaction and take turns inside every
// iteration, timed apart (wall time and the client's CPU time). Run by scripts/bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "BenchDatabase.h"
#include "BenchMain.h"
#include "MedianReporter.h"
#include "QORDatabase.h"
#include "WayTimes.h"
#include "pQORDataSet.h"

namespace {

constexpr int RowCount = 1000000;
const std::string SelectText = "SELECT ID, NAME, AMOUNT FROM LIMITED_ROWS ORDER BY ID";

std::vector<std::string> Schema()
{
    // The descending index serves the statements that read the order backwards (Last).
    return {"CREATE TABLE LIMITED_ROWS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40) NOT NULL, "
            "AMOUNT INTEGER NOT NULL)",
            "CREATE DESCENDING INDEX LIMITED_ROWS_DESC ON LIMITED_ROWS (ID)",
            "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN\n"
            "  WHILE (I < " + std::to_string(RowCount) + ") DO BEGIN\n"
            "    INSERT INTO LIMITED_ROWS VALUES (:I, 'Customer number ' || :I, MOD(:I, 1000));\n"
            "    I = I + 1;\n"
            "  END\n"
            "END"};
}

struct BenchEnvironment : BenchConnection {
    BenchEnvironment() : BenchConnection(Schema(), {"read", "nowait", "rec_version", "read_committed"}) {}
};

std::unique_ptr<BenchEnvironment> Environment;

TObjectPtr<TpQORDataSet> NewDataSet(bool Limited, int BufferChunks)
{
    TObjectPtr<TpQORDataSet> dataSet(new TpQORDataSet(nullptr));
    dataSet->SetDatabase(Environment->Connection.get());
    dataSet->SetTransaction(Environment->Transaction.get());
    dataSet->SelectSQL()->SetText(SelectText);
    dataSet->SetAutoCommit(true);
    if (Limited)
        dataSet->CacheModelOptions()->SetCacheModelKind(cmkLimitedBufferSize);
    dataSet->CacheModelOptions()->SetBufferChunks(BufferChunks);
    return dataSet;
}

struct WalkResult {
    int64_t Rows = 0;
    int64_t IdSum = 0;
    int64_t PeakCacheBytes = 0;
    int64_t WindowBound = 0;
};

// Opens, walks every row reading each value through its field, closes.
WalkResult Walk(TpQORDataSet* DataSet)
{
    WalkResult result;
    DataSet->Open();
    TField* id = DataSet->FieldByName("ID");
    TField* name = DataSet->FieldByName("NAME");
    TField* amount = DataSet->FieldByName("AMOUNT");
    while (!DataSet->Eof()) {
        result.IdSum += id->AsInteger() + static_cast<int64_t>(name->AsString().size()) + amount->AsInteger();
        ++result.Rows;
        if ((result.Rows & 1023) == 0)
            result.PeakCacheBytes = std::max(result.PeakCacheBytes, DataSet->RecordsCache()->Bytes());
        DataSet->Next();
    }
    result.PeakCacheBytes = std::max(result.PeakCacheBytes, DataSet->RecordsCache()->Bytes());
    // What a window needs: BufferChunks records of the cache's size and their strings (length and
    // characters), twice over for the strings, as the string table takes back the space of
    // replaced strings only once it outweighs the live ones; and one page for the records and one
    // for the strings, the cache's smallest allocations.
    const int chunks = DataSet->CacheModelOptions()->BufferChunks();
    int64_t stringBytes = 0;
    for (int i = 0; i < DataSet->FieldDescrs()->Count(); ++i) {
        const TQORFieldDescr* descr = DataSet->FieldDescrs()->Items(i);
        if (descr->IsLongString)
            stringBytes += 4 + descr->Size;
    }
    result.WindowBound = static_cast<int64_t>(chunks) * (DataSet->CacheRecordSize() + 2 * stringBytes) +
                         2 * static_cast<int64_t>(CachePageSize);
    DataSet->Close();
    return result;
}

void OpenAndLast(TpQORDataSet* DataSet, int& LastId)
{
    DataSet->Open();
    DataSet->Last();
    LastId = DataSet->FieldByName("ID")->AsInteger();
    DataSet->Close();
}

const char* const WallRatio = "ratio";
const char* const CPURatio = "cpu_ratio";
const char* const MemoryRatio100 = "peak_bytes_ratio_100";
const char* const MemoryRatio1000 = "peak_bytes_ratio_1000";

void LimitedForward(benchmark::State& State)
{
    Environment->Transaction->StartTransaction();
    auto standard = NewDataSet(false, 32);
    auto limited100 = NewDataSet(true, 100);
    auto limited1000 = NewDataSet(true, 1000);
    WayTimes standardTimes, limitedTimes;
    WalkResult standardResult, limitedResult, wideResult;
    bool standardFirst = true;
    for (auto _ : State) {
        if (standardFirst) {
            standardTimes.Add([&] { standardResult = Walk(standard.get()); });
            limitedTimes.Add([&] { limitedResult = Walk(limited100.get()); });
        } else {
            limitedTimes.Add([&] { limitedResult = Walk(limited100.get()); });
            standardTimes.Add([&] { standardResult = Walk(standard.get()); });
        }
        standardFirst = !standardFirst;
        wideResult = Walk(limited1000.get());
    }
    Environment->Transaction->Commit();
    if (standardResult.Rows != RowCount || limitedResult.Rows != RowCount || wideResult.Rows != RowCount ||
        standardResult.IdSum != limitedResult.IdSum || standardResult.IdSum != wideResult.IdSum) {
        State.SkipWithError("the two models did not read the same rows");
        return;
    }
    State.counters[WallRatio] = standardTimes.Wall / limitedTimes.Wall;
    State.counters[CPURatio] = standardTimes.CPU / limitedTimes.CPU;
    State.counters[MemoryRatio100] =
        static_cast<double>(limitedResult.PeakCacheBytes) / static_cast<double>(limitedResult.WindowBound);
    State.counters[MemoryRatio1000] =
        static_cast<double>(wideResult.PeakCacheBytes) / static_cast<double>(wideResult.WindowBound);
}

void LimitedLast(benchmark::State& State)
{
    Environment->Transaction->StartTransaction();
    auto standard = NewDataSet(false, 32);
    auto limited = NewDataSet(true, 100);
    WayTimes standardTimes, limitedTimes;
    int standardLast = -1;
    int limitedLast = -1;
    for (auto _ : State) {
        standardTimes.Add([&] { OpenAndLast(standard.get(), standardLast); });
        limitedTimes.Add([&] { OpenAndLast(limited.get(), limitedLast); });
    }
    Environment->Transaction->Commit();
    if (standardLast != RowCount - 1 || limitedLast != RowCount - 1) {
        State.SkipWithError("Last did not reach the last row");
        return;
    }
    State.counters[WallRatio] = standardTimes.Wall / limitedTimes.Wall;
    State.counters[CPURatio] = standardTimes.CPU / limitedTimes.CPU;
}

class RatioReporter : public MedianReporter {
public:
    RatioReporter() : MedianReporter({WallRatio, CPURatio, MemoryRatio100, MemoryRatio1000}) {}

protected:
    void PrintClosingLines() override
    {
        const std::string forward = "LimitedForward";
        const std::string last = "LimitedLast";
        for (const auto& [counter, chunks] :
             {std::pair<const char*, int>{MemoryRatio100, 100}, std::pair<const char*, int>{MemoryRatio1000, 1000}}) {
            const double ratio = Median(forward, counter);
            std::printf("LimitedMemory%-5d peak cache bytes against the window's bound ratio %.3f (aim <= 1.0: %s)\n",
                        chunks, ratio, ratio <= 1.0 ? "met" : "NOT met");
        }
        const double forwardCPU = Median(forward, CPURatio);
        std::printf("LimitedForward    standard Next against limited Next, wall-time ratio %.3f, client CPU ratio "
                    "%.3f (aim >= 0.9: %s)\n",
                    Median(forward, WallRatio), forwardCPU, Verdict(forwardCPU, 0.9));
        const double lastCPU = Median(last, CPURatio);
        std::printf("LimitedLast       standard Last against limited Last, wall-time ratio %.3f, client CPU ratio "
                    "%.3f (aim >= 50: %s)\n",
                    Median(last, WallRatio), lastCPU, Verdict(lastCPU, 50));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return RunBenchmarks(argc, argv, Environment, [] {
        RegisterGuarded("LimitedForward", LimitedForward)->Iterations(1);
        RegisterGuarded("LimitedLast", LimitedLast)->Iterations(2);
    }, reporter);
}

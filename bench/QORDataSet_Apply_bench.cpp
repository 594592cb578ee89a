// Applying cached updates next to a plain client-API loop, on the private Firebird server: a
// dataset with cached updates holds every row of a table with each row edited (NAME, AMOUNT and
// STAMP changed) and ApplyCachedUpdates sends them through its update statement; the raw loop
// executes the same prepared UPDATE once per row with the same values. The records stay modified
// until they are marked applied, so each apply sends every row again. Both ways share one
// attachment and one transaction and take turns inside every iteration, timed apart (wall time
// and the client's CPU time), at two table sizes to show how the cost grows. Run by scripts/bench.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "BenchDatabase.h"
#include "BenchMain.h"
#include "MedianReporter.h"
#include "QORDatabase.h"
#include "RawClientLoops.h"
#include "WayTimes.h"
#include "pQORDataSet.h"

namespace {

constexpr int SmallCount = 2500;
constexpr int LargeCount = 10000;

std::string TableOf(int Rows) { return "APPLY_ROWS_" + std::to_string(Rows); }

std::vector<std::string> Schema(int Rows)
{
    const std::string table = TableOf(Rows);
    return {"CREATE TABLE " + table + " (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), AMOUNT NUMERIC(15,2), "
                                      "STAMP TIMESTAMP)",
            FillBenchRows(table, Rows)};
}

// The values each row is given: both ways write these.
BenchRow EditedRow(int Id)
{
    BenchRow row;
    row.Id = Id;
    row.Name = "Edited customer " + std::to_string(Id);
    row.AmountCents = Id * 250 + 7;  // scale 2
    row.Stamp = 43831.0 + Id / 86400.0 + 0.5;  // 2020-01-01 12:00 plus Id seconds
    return row;
}

// Both tables' rows in one database.
std::vector<std::string> BothSchemas()
{
    std::vector<std::string> statements = Schema(SmallCount);
    for (std::string& statement : Schema(LargeCount))
        statements.push_back(std::move(statement));
    return statements;
}

struct BenchEnvironment : BenchConnection {
    BenchEnvironment() : BenchConnection(BothSchemas(), {"write", "nowait", "rec_version", "read_committed"}) {}
};

std::unique_ptr<BenchEnvironment> Environment;

// The dataset's side: every row read and edited once under cached updates; Run applies them all.
class OurApply {
public:
    explicit OurApply(int Rows) : FDataSet(new TpQORDataSet(nullptr))
    {
        const std::string table = TableOf(Rows);
        FDataSet->SetDatabase(Environment->Connection.get());
        FDataSet->SetTransaction(Environment->Transaction.get());
        FDataSet->SelectSQL()->SetText("SELECT ID, NAME, AMOUNT, STAMP FROM " + table + " ORDER BY ID");
        FDataSet->UpdateSQL()->SetText("UPDATE " + table +
                                       " SET NAME = :NAME, AMOUNT = :AMOUNT, STAMP = :STAMP WHERE ID = :OLD_ID");
        FDataSet->SetCachedUpdates(true);
        FDataSet->Open();
        TField* id = FDataSet->FieldByName("ID");
        TField* name = FDataSet->FieldByName("NAME");
        TField* amount = FDataSet->FieldByName("AMOUNT");
        TField* stamp = FDataSet->FieldByName("STAMP");
        for (; !FDataSet->Eof(); FDataSet->Next()) {
            const BenchRow row = EditedRow(id->AsInteger());
            FDataSet->Edit();
            name->SetAsString(row.Name);
            amount->SetAsFloat(static_cast<double>(row.AmountCents) / 100);
            stamp->SetAsDateTime(row.Stamp);
            FDataSet->Post();
        }
    }
    void Run() { FDataSet->ApplyCachedUpdates(); }
    int Rows() const { return FDataSet->RecordCount(); }

private:
    TObjectPtr<TpQORDataSet> FDataSet;
};

const char* const Ratio = "ratio";
const char* const CPURatio = "cpu_ratio";
const char* const OursCPUPerRow = "ours_cpu_us_per_row";

void ApplyCachedUpdates(benchmark::State& State, int Rows)
{
    Environment->Transaction->StartTransaction();
    OurApply ours(Rows);
    std::vector<BenchRow> rows;
    for (int id = 0; id < Rows; ++id)
        rows.push_back(EditedRow(id));
    // Markers NAME, AMOUNT, STAMP, then the key.
    RawInsertLoop raw(Environment->Connection->Handle(), Environment->Transaction->Handle(),
                      "UPDATE " + TableOf(Rows) + " SET NAME = ?, AMOUNT = ?, STAMP = ? WHERE ID = ?", {1, 2, 3, 0});
    ours.Run();
    raw.Run(rows);
    WayTimes oursTimes, rawTimes;
    AlternateWays(State, oursTimes, [&] { ours.Run(); }, rawTimes, [&] { raw.Run(rows); });
    const int applied = ours.Rows();
    Environment->Transaction->RollBack();
    if (applied != Rows) {
        State.SkipWithError("the dataset did not hold every row");
        return;
    }
    State.counters[Ratio] = rawTimes.Wall / oursTimes.Wall;
    State.counters[CPURatio] = rawTimes.CPU / oursTimes.CPU;
    State.counters[OursCPUPerRow] = oursTimes.CPU * 1e6 / (static_cast<double>(State.iterations()) * Rows);
}

std::string NameOf(int Rows) { return "ApplyCachedUpdates/" + std::to_string(Rows); }

class RatioReporter : public MedianReporter {
public:
    RatioReporter() : MedianReporter({CPURatio, Ratio, OursCPUPerRow}) {}

protected:
    void PrintClosingLines() override
    {
        const std::string large = NameOf(LargeCount);
        const std::string small = NameOf(SmallCount);
        const double growth = Median(large, OursCPUPerRow) / Median(small, OursCPUPerRow);
        std::printf("\nApplyCachedUpdateGrowth client CPU per row at %d rows against %d rows ratio %.3f "
                    "(aim <= 1.30: %s)\n",
                    LargeCount, SmallCount, growth, growth <= 1.3 ? "met" : "NOT met");
        const double cpuRatio = Median(large, CPURatio);
        std::printf("ApplyCachedUpdates %d modified rows against a prepared UPDATE loop, wall-time ratio %.3f, "
                    "client CPU ratio %.3f (aim >= 0.70: %s)\n",
                    LargeCount, Median(large, Ratio), cpuRatio, Verdict(cpuRatio, 0.7));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return RunBenchmarks(argc, argv, Environment, [] {
        for (const int rows : {SmallCount, LargeCount})
            RegisterGuarded(NameOf(rows), [rows](benchmark::State& State) { ApplyCachedUpdates(State, rows); },
                            [] {
                                if (Environment->Transaction->Active())
                                    Environment->Transaction->RollBack();
                            })
                ->MinTime(1.0);
    }, reporter);
}

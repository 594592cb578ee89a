// The buffered dataset's local sort and cache searches over the 100,000 rows of FETCH_ROWS, every row
// cached before timing, each next to a baseline run side by side (wall time and the client's CPU
// time):
// - DoSort by INTEGER, by VARCHAR(40) and by two fields against reading the same values once into a
//   vector and std::sort-ing an index with the library's value comparison (both from the same order,
//   in the same direction; the direction turns every iteration);
// - Locate of the last row by INTEGER and by VARCHAR (also case-insensitively) against the
//   platform's generic TDataSet::Locate on the same dataset;
// - 1,000 sorted LocateInCache searches of random names, per search, against one linear search.
// Run by scripts/bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "BenchDatabase.h"
#include "BenchMain.h"
#include "MedianReporter.h"
#include "QORDatabase.h"
#include "WayTimes.h"
#include "pQORDataSet.h"

namespace {

// Times the dataset's sort and searches against slower or simpler ways of getting the same result.
// The setup in main starts the transaction and registers the benchmarks, whose bodies each take a
// cached dataset from the shared Environment. A body collects the time of both ways in two
// WayTimes, checks that the right rows came out, and has SetRatios store baseline over ours.
// SortReporter then prints one line for each benchmark that ran. The row count also fixes the last
// row's ID and name, which serve as search keys.
constexpr int RowCount = 100000;
constexpr int SortedSearches = 1000;
// Fewer than the sorted searches, as each may walk much of the cache; both sums are brought down
// to one search before they are compared.
constexpr int LinearSearches = 5;

std::unique_ptr<FetchRowsEnvironment> Environment;

const char* const Ratio = "ratio";
const char* const CPURatio = "cpu_ratio";

void SetRatios(benchmark::State& State, const WayTimes& Baseline, const WayTimes& Ours)
{
    // Above 1 means ours is faster: 3 s for the baseline against 1.5 s gives 2.
    State.counters[Ratio] = Baseline.Wall / Ours.Wall;
    State.counters[CPURatio] = Baseline.CPU / Ours.CPU;
}

// --- Sorting

// The baseline: the values read once, an index sorted with the library's comparison.
std::vector<int> SortedIndex(TpQORDataSet* DataSet, const std::vector<TField*>& Fields, bool Asc)
{
    const int count = DataSet->CachedRows();
    // One column of values per field. Cached rows count from 1 and the columns from 0, so row i +
    // 1 is at position i.
    std::vector<std::vector<Variant>> values(Fields.size());
    for (size_t k = 0; k < Fields.size(); ++k) {
        values[k].reserve(static_cast<size_t>(count));
        for (int i = 1; i <= count; ++i)
            values[k].push_back(DataSet->GetCachedFieldValue(Fields[k], i));
    }
    std::vector<int> index(static_cast<size_t>(count));
    std::iota(index.begin(), index.end(), 0);
    // The first field that differs decides; a later one only breaks ties. With AMOUNT and NAME,
    // rows of equal AMOUNT are ordered by NAME.
    std::sort(index.begin(), index.end(), [&](int A, int B) {
        for (const auto& column : values) {
            const int result = TQORCustomDataSet::DefaultCompareFieldValues(column[static_cast<size_t>(A)],
                                                                            column[static_cast<size_t>(B)]);
            if (result != 0)
                return Asc ? result < 0 : result > 0;
        }
        // Equal rows must compare as not less in either direction, or std::sort's requirements are
        // broken.
        return false;
    });
    return index;
}

// Names lists the sort fields, most important first, and must not be empty, as the check reads the
// first field.
void DoSortBench(benchmark::State& State, const std::vector<std::string>& Names)
{
    TObjectPtr<TpQORDataSet> dataSet = Environment->CachedDataSet();
    std::vector<TField*> fields;
    std::vector<TSortFieldParam> designators;
    for (const std::string& name : Names) {
        fields.push_back(dataSet->FieldByName(name));
        designators.emplace_back(name);
    }
    WayTimes baseline, ours;
    bool asc = true;
    bool checked = false;
    for (auto _ : State) {
        std::vector<int> index;
        // The baseline only reads the dataset, so DoSort afterwards starts from the same row
        // order.
        baseline.Add([&] { index = SortedIndex(dataSet.get(), fields, asc); });
        // The first field's values in the baseline's order, read before the dataset is reordered.
        std::vector<Variant> expected;
        // The index holds positions from before DoSort, which would point at other rows after it.
        // One check per call is enough, and it stays outside the timed parts.
        if (!checked)
            for (int i : index)
                expected.push_back(dataSet->GetCachedFieldValue(fields[0], i + 1));
        const std::vector<bool> ordering(Names.size(), asc);
        ours.Add([&] { dataSet->DoSort(designators, ordering); });
        if (!checked) {
            // Compares values and not row numbers, so rows with equal keys may come out in either
            // order.
            for (int i = 0; i < dataSet->CachedRows(); ++i)
                if (!DBVarEquals(expected[static_cast<size_t>(i)], dataSet->GetCachedFieldValue(fields[0], i + 1))) {
                    State.SkipWithError("the local sort and the baseline disagree");
                    return;
                }
            checked = true;
        }
        // Otherwise each later iteration would sort rows that are already in the wanted order.
        asc = !asc;
    }
    SetRatios(State, baseline, ours);
}

// --- Linear Locate against the platform's

void LocateBench(benchmark::State& State, const std::string& Field, const Variant& Key, TLocateOptions Options)
{
    TObjectPtr<TpQORDataSet> dataSet = Environment->CachedDataSet();
    WayTimes platform, ours;
    for (auto _ : State) {
        bool found = true;
        // Each search starts at the first row again, so the second does not begin on the row the
        // first has found.
        dataSet->First();
        // The qualified name calls the base class's version even though the dataset has its own.
        // The call stands left of && so that it runs whatever found holds.
        platform.Add([&] { found = dataSet->TDataSet::Locate(Field, Key, Options) && found; });
        dataSet->First();
        ours.Add([&] { found = dataSet->Locate(Field, Key, Options) && found; });
        if (!found || dataSet->FieldByName("ID")->AsInteger() != RowCount - 1) {
            State.SkipWithError("the last row was not found");
            return;
        }
    }
    SetRatios(State, platform, ours);
}

// --- Sorted searches against one linear search

void SortedLocateBench(benchmark::State& State)
{
    TObjectPtr<TpQORDataSet> dataSet = Environment->CachedDataSet();
    // Puts the cache in NAME order, untimed, for the searches below that pass lcoSortedSearch.
    dataSet->DoSort({"NAME"}, {true});
    // A fixed seed, so that runs of the same build search for the same keys.
    std::mt19937 random(47);
    std::uniform_int_distribution<int> ids(0, RowCount - 1);
    std::vector<int> keyIds;
    for (int i = 0; i < SortedSearches; ++i)
        keyIds.push_back(ids(random));
    // Called inside both timed parts, once per search, so building the key weighs on each way
    // alike.
    const auto nameOf = [](int ID) { return Variant("Customer number " + std::to_string(ID)); };
    WayTimes linear, sorted;
    // Gathers the outcome of all iterations; one miss keeps it false until the check after the
    // loop.
    bool found = true;
    for (auto _ : State) {
        sorted.Add([&] {
            for (int id : keyIds)
                found = dataSet->LocateInCache("NAME", {nameOf(id)}, {lcoSortedSearch}, true, cldFromFirst, false) &&
                        found;
        });
        linear.Add([&] {
            // Takes the first five of the same keys, so SortedSearches must not be smaller than
            // LinearSearches.
            for (int i = 0; i < LinearSearches; ++i)
                found = dataSet->LocateInCache("NAME", {nameOf(keyIds[static_cast<size_t>(i)])}, {}, true,
                                               cldFromFirst, false) &&
                        found;
        });
    }
    if (!found) {
        State.SkipWithError("a key was not found");
        return;
    }
    // Per search.
    linear.Wall /= LinearSearches;
    linear.CPU /= LinearSearches;
    sorted.Wall /= SortedSearches;
    sorted.CPU /= SortedSearches;
    SetRatios(State, linear, sorted);
    // The sum is per search but still covers all iterations: 0.05 s over 10 iterations of 1,000
    // searches is 5 microseconds. The ratios need no such step, as the iterations cancel out.
    State.counters["sorted_us"] = 1e6 * sorted.Wall / static_cast<double>(State.iterations());
}

class SortReporter : public MedianReporter {
public:
    SortReporter() : MedianReporter({Ratio, CPURatio}) {}

protected:
    void PrintClosingLines() override
    {
        std::printf("\n");
        Line("DoSortInteger", "DoSort by INTEGER against read-once std::sort", 0.5);
        Line("DoSortVarchar", "DoSort by VARCHAR(40) against read-once std::sort", 0.5);
        Line("DoSortTwoFields", "DoSort by two fields against read-once std::sort", 0.5);
        Line("LocateInteger", "Locate of the last row by INTEGER against TDataSet::Locate", 3);
        Line("LocateVarchar", "Locate of the last row by VARCHAR against TDataSet::Locate", 3);
        Line("LocateVarcharCaseInsensitive", "Locate case-insensitive by VARCHAR against TDataSet::Locate", 3);
        Line("SortedLocateInCache", "sorted LocateInCache per search against one linear search", 100);
    }

private:
    void Line(const std::string& Name, const char* What, double Aim)
    {
        // A benchmark left out by a filter has no medians, and would otherwise be printed as 0 and
        // NOT met.
        if (!Has(Name))
            return;
        // The verdict rests on the CPU ratio alone; the wall-time ratio is printed for
        // information.
        const double cpu = Median(Name, CPURatio);
        std::printf("%-28s %s: wall-time ratio %.3f, client CPU ratio %.3f (aim >= %g: %s)\n", Name.c_str(), What,
                    Median(Name, Ratio), cpu, Aim, Verdict(cpu, Aim));
    }
};

// A template because each lambda passed in has its own type.
template <class Body>
void Register(const char* Name, Body Run)
{
    RegisterGuarded(Name, Run)->MinTime(1.0);
}

}  // namespace

int main(int argc, char** argv)
{
    SortReporter reporter;
    return RunBenchmarks(argc, argv, Environment, [] {
        Environment->Transaction->StartTransaction();
        // The names here must match those in PrintClosingLines, which silently drops a line whose
        // name it does not find.
        Register("DoSortInteger", [](benchmark::State& S) { DoSortBench(S, {"ID"}); });
        Register("DoSortVarchar", [](benchmark::State& S) { DoSortBench(S, {"NAME"}); });
        Register("DoSortTwoFields", [](benchmark::State& S) { DoSortBench(S, {"AMOUNT", "NAME"}); });
        // The lambdas below copy these keys, since the locals are gone once this setup returns.
        const Variant lastId(RowCount - 1);
        const Variant lastName("Customer number " + std::to_string(RowCount - 1));
        // Differs from the stored name in case, so only a search that ignores case can find it.
        const Variant lastNameUpper("CUSTOMER NUMBER " + std::to_string(RowCount - 1));
        Register("LocateInteger", [=](benchmark::State& S) { LocateBench(S, "ID", lastId, {}); });
        Register("LocateVarchar", [=](benchmark::State& S) { LocateBench(S, "NAME", lastName, {}); });
        Register("LocateVarcharCaseInsensitive",
                 [=](benchmark::State& S) { LocateBench(S, "NAME", lastNameUpper, {loCaseInsensitive}); });
        Register("SortedLocateInCache", SortedLocateBench);
    }, reporter);
}

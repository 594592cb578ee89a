// The console report of a benchmark program, which also keeps, per benchmark, the median over the
// repetitions of the counters it names, for the closing lines the program prints after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Counters: the names kept; a run without the first one (or a failed run) is passed over.
    explicit MedianReporter(std::initializer_list<const char*> Counters) : FCounters(Counters.begin(), Counters.end()) {}

    void ReportRuns(const std::vector<Run>& Reports) override
    {
        ConsoleReporter::ReportRuns(Reports);
        for (const Run& run : Reports) {
            if (run.error_occurred || FCounters.empty() || !run.counters.count(FCounters.front()))
                continue;
            // With --benchmark_report_aggregates_only only the aggregates arrive here.
            const bool single = run.run_type == Run::RT_Iteration;
            if (!single && run.aggregate_name != "median")
                continue;
            Values& values = FValues[run.run_name.function_name];
            if (!single)
                values = {};
            for (const std::string& name : FCounters)
                values[name].push_back(run.counters.count(name) ? run.counters.at(name).value : 0.0);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (!FValues.empty())
            PrintClosingLines();
    }

protected:
    // One line per operation, in the form "... ratio 0.951 (aim >= 0.95: met)".
    virtual void PrintClosingLines() = 0;

    bool Has(const std::string& Benchmark) const { return FValues.count(Benchmark) != 0; }

    // The median of Counter over the runs of Benchmark kept so far; 0 when there are none.
    double Median(const std::string& Benchmark, const std::string& Counter) const
    {
        auto benchmark = FValues.find(Benchmark);
        if (benchmark == FValues.end())
            return 0;
        auto counter = benchmark->second.find(Counter);
        if (counter == benchmark->second.end() || counter->second.empty())
            return 0;
        std::vector<double> numbers = counter->second;
        std::sort(numbers.begin(), numbers.end());
        const size_t middle = numbers.size() / 2;
        return numbers.size() % 2 ? numbers[middle] : (numbers[middle - 1] + numbers[middle]) / 2;
    }

    static const char* Verdict(double Ratio, double Aim) { return Ratio >= Aim ? "met" : "NOT met"; }

private:
    using Values = std::map<std::string, std::vector<double>>;
    std::vector<std::string> FCounters;
    std::map<std::string, Values> FValues;
};

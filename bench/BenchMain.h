// What the main function of every server benchmark program does: reads the benchmark arguments,
// makes the environment shared by the whole run (a failure ends the program with its message),
// registers the benchmarks, runs them with the program's reporter and frees the environment again.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>

// Registers Body under Name, timed in milliseconds of real time. An exception Body throws ends that
// benchmark with its message (after Cleanup, when given) instead of the program.
inline benchmark::internal::Benchmark* RegisterGuarded(const std::string& Name, std::function<void(benchmark::State&)> Body,
                                                      std::function<void()> Cleanup = {})
{
    auto guarded = [Body = std::move(Body), Cleanup = std::move(Cleanup)](benchmark::State& State) {
        try {
            Body(State);
        } catch (const std::exception& e) {
            if (Cleanup)
                Cleanup();
            State.SkipWithError(e.what());
        }
    };
    return benchmark::RegisterBenchmark(Name.c_str(), guarded)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The program's main: Environment is made before Register runs and freed after the runs.
template <class TEnvironment>
int RunBenchmarks(int argc, char** argv, std::unique_ptr<TEnvironment>& Environment, const std::function<void()>& Register,
                  benchmark::BenchmarkReporter& Reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    try {
        Environment = std::make_unique<TEnvironment>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    Register();
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();
    Environment.reset();
    return 0;
}

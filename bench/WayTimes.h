// Wall time and the client's CPU time spent by one way of a benchmark that runs two ways side by side.
#pragma once

#include <time.h>

#include <chrono>

inline double ClockSeconds(clockid_t Clock)
{
    timespec now{};
    clock_gettime(Clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The CPU time this thread has used, in seconds: the client's own work (the client library runs in
// the calling thread), which a busy machine moves far less than the wall time.
inline double ThreadCPUSeconds() { return ClockSeconds(CLOCK_THREAD_CPUTIME_ID); }

// The CPU time of the whole process, for work that spreads over threads of its own.
inline double ProcessCPUSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

struct WayTimes {
    double Wall = 0;
    double CPU = 0;
    bool WholeProcess = false;  // CPU of every thread of the process, not only the calling one

    // Runs Step and adds the time it took.
    template <typename Work>
    void Add(Work&& Step)
    {
        const auto cpuNow = [this] { return WholeProcess ? ProcessCPUSeconds() : ThreadCPUSeconds(); };
        const double cpuStart = cpuNow();
        const auto start = std::chrono::steady_clock::now();
        Step();
        Wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        CPU += cpuNow() - cpuStart;
    }
};

// Runs both ways once, each timed apart, ours first when OursFirst, and flips OursFirst: taking
// turns at going first, the two ways are slowed alike by a busy machine.
template <class TOursStep, class TRawStep>
void TakeTurns(bool& OursFirst, WayTimes& Ours, TOursStep&& OursStep, WayTimes& Raw, TRawStep&& RawStep)
{
    if (OursFirst) {
        Ours.Add(OursStep);
        Raw.Add(RawStep);
    } else {
        Raw.Add(RawStep);
        Ours.Add(OursStep);
    }
    OursFirst = !OursFirst;
}

// Both ways once per iteration of State (a benchmark state), taking turns.
template <class TState, class TOursStep, class TRawStep>
void AlternateWays(TState& State, WayTimes& Ours, TOursStep&& OursStep, WayTimes& Raw, TRawStep&& RawStep)
{
    bool oursFirst = true;
    for (auto _ : State)
        TakeTurns(oursFirst, Ours, OursStep, Raw, RawStep);
}

// Wall time and the client's CPU time spent by one way of a benchmark that runs two ways side by side.
#pragma once

#include <time.h>

#include <chrono>

// The CPU time this thread has used, in seconds: the client's own work (the client library runs in
// the calling thread), which a busy machine moves far less than the wall time.
inline double ThreadCPUSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct WayTimes {
    double Wall = 0;
    double CPU = 0;

    // Runs Step and adds the time it took.
    template <typename Work>
    void Add(Work&& Step)
    {
        const double cpuStart = ThreadCPUSeconds();
        const auto start = std::chrono::steady_clock::now();
        Step();
        Wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        CPU += ThreadCPUSeconds() - cpuStart;
    }
};

// Per-call times from QueryPerformanceCounter, and the median of runs.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

inline double Ticks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart);
}

inline double MicrosecondsPerTick()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1e6 / double(frequency.QuadPart);
}

// Mean microseconds per call of `body` over `calls` calls.
template <class Body>
double TimePerCall(int calls, Body body)
{
    double start = Ticks();
    for (int i = 0; i < calls; ++i)
        body();
    return (Ticks() - start) * MicrosecondsPerTick() / calls;
}

// One line per run, "name us_per_call": the report takes the median.
inline void Report(const char* name, double microseconds)
{
    std::printf("%s %.3f\n", name, microseconds);
    std::fflush(stdout);
}

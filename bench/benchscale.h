#pragma once

// The size of a benchmark's work. A smoke run (KASJER_BENCH_SMOKE=1, as the test run starts each program) only
// shows that the program builds, starts and runs every benchmark to its end: small data, one short round.
// Read at registration time too, so that fixed iteration counts and minimum times shrink with it.

#include <cstdlib>
#include <cstring>

inline bool benchSmoke()
{
    static const bool smoke = [] {
        const char* value = std::getenv("KASJER_BENCH_SMOKE");
        return value && std::strcmp(value, "1") == 0;
    }();
    return smoke;
}

// full in a real run, smoke in a smoke run.
template <typename T> T benchSize(T full, T smoke)
{
    return benchSmoke() ? smoke : full;
}

inline int benchIterations(int full)
{
    return benchSmoke() ? 1 : full;
}

inline double benchMinTime(double seconds)
{
    return benchSmoke() ? 0.01 : seconds;
}

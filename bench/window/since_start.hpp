// The time since the process was started, for the window benchmarks: TEMBRY_BENCH_START_NS, when
// set, is that moment in nanoseconds of the system clock (the script takes it just before it
// starts the program).
#pragma once

#include <chrono>
#include <cstdlib>

// Milliseconds since the start, or -1 when the start is not known.
inline double since_start_ms() {
    const char* start = std::getenv("TEMBRY_BENCH_START_NS");
    if (start == nullptr) {
        return -1;
    }
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return static_cast<double>(now - std::atoll(start)) / 1e6;
}

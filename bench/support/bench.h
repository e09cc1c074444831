// A benchmark is a figure beside its floor, both taken in one run: their ratio says the same on any
// machine. Each row goes to standard output, where scripts/bench collects it.
//
//   void guard(benchmark::State& state) {
//       bench::compare(state, "Crash guard: arm and disarm", 1.5, [] { ... }, [] { ... });
//   }
//   BENCHMARK(guard);
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct Row {
    std::string what;
    double figure;
    double floor;  ///< what the figure is set against; 0 for a count that has to be 0
    std::string unit;
    double limit;  ///< the highest ratio that meets the target; 0 for a row that only informs
};

/// Reports a row. A benchmark that takes its own measure runs with `->Iterations(1)`. When a row is
/// reported more than once, the last one stands.
void report(const Row& row);

double seconds_taken(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Reports two times, given in seconds, in a unit that suits them.
void report_times(const std::string& what, double seconds, double floor_seconds, double limit);

inline double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

/// Times `subject` and `floor` in turn, so that both meet the same machine, and reports their
/// medians. Each call should take microseconds at least; one that does `repeats` operations is
/// reported per operation.
void compare(benchmark::State& state, const std::string& what, double limit, auto&& subject,
             auto&& floor, int repeats = 1) {
    std::vector<double> subject_times;
    std::vector<double> floor_times;
    for (auto _ : state) {
        subject_times.push_back(seconds_taken(subject));
        floor_times.push_back(seconds_taken(floor));
    }
    report_times(what, median(subject_times) / repeats, median(floor_times) / repeats, limit);
}

}  // namespace bench

/*
 * Runs the registered benchmarks and prints their rows, tab-separated, to standard output. The
 * benchmarks hand rows to `report` while they run, and the shared list is printed once all have
 * finished. The library's own results go to a reporter that writes only errors, to standard error,
 * and whose flag makes the exit code 1.
 */
#include <cstdio>

#include "bench/support/bench.h"
#include "tests/support/loopback.h"

namespace bench {
namespace {

std::vector<Row> rows;

// The rows say all there is to say, but for a benchmark that could not run.
class ErrorReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred) continue;
            std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(),
                         run.error_message.c_str());
            failed = true;
        }
    }

    bool failed = false;
};

}  // namespace

void report(const Row& row) {
    // A benchmark function may run more than once, so a later row replaces the one of the same
    // name and moves to the end.
    std::erase_if(rows, [&](const Row& earlier) { return earlier.what == row.what; });
    rows.push_back(row);
}

void report_times(const std::string& what, double seconds, double floor_seconds, double limit) {
    // The floor alone picks the unit for both figures, so their ratio survives: a floor of
    // 0.000002 s and a figure of 0.000003 s become 2 and 3 us.
    const bool is_short = floor_seconds < 1e-3;
    const double scale = is_short ? 1e6 : 1e3;
    report({what, seconds * scale, floor_seconds * scale, is_short ? "us" : "ms", limit});
}

}  // namespace bench

int main(int argc, char** argv) {
    test::stay_on_loopback();
    benchmark::Initialize(&argc, argv);
    bench::ErrorReporter errors;
    benchmark::RunSpecifiedBenchmarks(&errors);
    for (const bench::Row& row : bench::rows) {
        std::printf("row\t%s\t%g\t%g\t%s\t%g\n", row.what.c_str(), row.figure, row.floor,
                    row.unit.c_str(), row.limit);
    }
    return errors.failed ? 1 : 0;
}

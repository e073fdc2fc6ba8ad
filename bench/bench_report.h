// bench_report.h - running the registered benchmarks and keeping their figures, so that a
// summary can print each one beside the baseline measured in the same run.
#ifndef BENCH_BENCH_REPORT_H
#define BENCH_BENCH_REPORT_H

#include "bench/tables.h"
#include "bench/targets.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// Seconds per iteration of one benchmark: the fastest of its repetitions.
// A benchmark that stopped with an error has no figure and its message instead.
class Figures {
public:
    void set(const std::string& name, double seconds) { seconds_[name] = seconds; }
    void fail(const std::string& name, const std::string& message) { failures_[name] = message; }
    // 0 when the benchmark did not run (filtered out, or failed).
    double seconds(const std::string& name) const;
    bool has(const std::string& name) const { return seconds_.count(name) != 0; }
    const std::map<std::string, double>& all() const { return seconds_; }
    const std::map<std::string, std::string>& failures() const { return failures_; }

private:
    std::map<std::string, double> seconds_;
    std::map<std::string, std::string> failures_;
};

// Runs every registered benchmark, ten repetitions each taken in a random order over all of
// them unless the command line asks otherwise, real time throughout (the peer renderer works on threads of its own). With
// console true the usual table is printed as the runs go.
Figures runBenchmarks(int argc, char** argv, bool console);

// The end of a benchmark program: the Targets table, a line naming every benchmark that
// failed, and the last line naming the missed targets; the program's exit status
// (targets.h). runs are every set of figures the program measured.
int finishRun(const std::vector<Target>& targets, const std::vector<const Figures*>& runs);

// Every benchmark registered through this takes real time and a short minimum time.
benchmark::internal::Benchmark* configure(benchmark::internal::Benchmark* b);

} // namespace bench

#endif

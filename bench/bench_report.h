// bench_report.h - running the registered benchmarks and keeping their figures, so that a
// summary can print each one beside the baseline measured in the same run.
#ifndef BENCH_BENCH_REPORT_H
#define BENCH_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// Seconds per iteration of one benchmark: the fastest of its repetitions.
class Figures {
public:
    void set(const std::string& name, double seconds) { seconds_[name] = seconds; }
    // 0 when the benchmark did not run (filtered out, or failed).
    double seconds(const std::string& name) const;
    bool has(const std::string& name) const { return seconds_.count(name) != 0; }
    const std::map<std::string, double>& all() const { return seconds_; }

private:
    std::map<std::string, double> seconds_;
};

// Runs every registered benchmark, ten repetitions each taken in a random order over all of
// them unless the command line asks otherwise, real time throughout (the peer renderer works on threads of its own). With
// console true the usual table is printed as the runs go.
Figures runBenchmarks(int argc, char** argv, bool console);

// Every benchmark registered through this takes real time and a short minimum time.
benchmark::internal::Benchmark* configure(benchmark::internal::Benchmark* b);

// A plain text table: the first row is the header, columns padded to their widest cell. A
// table titled "Targets" (columns target, figure, needed, met) is followed by what it means.
void printTable(const std::string& title, const std::vector<std::vector<std::string>>& rows);

std::string fixed(double value, int decimals);
std::string times(double ratio); // "3.25x"
std::string percent(double fraction); // "+12.5%"

} // namespace bench

#endif

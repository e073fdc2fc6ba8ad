// bench_report.cpp - the collecting reporters and the summary tables.
#include "bench/bench_report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bench {

namespace {

bool kept(const benchmark::BenchmarkReporter::Run& run);

// The figure of a run: the fastest repetition when there were repetitions, else the run.
void collect(Figures& figures, const std::vector<benchmark::BenchmarkReporter::Run>& runs)
{
    for (const auto& run : runs) {
        if (run.error_occurred) figures.fail(run.run_name.function_name, run.error_message);
        if (run.error_occurred || run.iterations == 0) continue;
        if (kept(run)) {
            figures.set(run.run_name.function_name, run.real_accumulated_time / double(run.iterations));
        }
    }
}

bool kept(const benchmark::BenchmarkReporter::Run& run)
{
    return (run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration && run.repetitions <= 1) ||
           (run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate && run.aggregate_name == "min");
}

// The usual table, one line a benchmark: its fastest repetition (the figure the summary uses).
class ConsoleCollector : public benchmark::ConsoleReporter {
public:
    ConsoleCollector(Figures& figures, bool colour)
        : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular), figures_(figures)
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (kept(run) || run.error_occurred) shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
        collect(figures_, runs);
    }

private:
    Figures& figures_;
};

class QuietCollector : public benchmark::BenchmarkReporter {
public:
    explicit QuietCollector(Figures& figures) : figures_(figures) {}
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override { collect(figures_, runs); }

private:
    Figures& figures_;
};

bool hasFlag(int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    }
    return false;
}

} // namespace

double Figures::seconds(const std::string& name) const
{
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? 0.0 : found->second;
}

benchmark::internal::Benchmark* configure(benchmark::internal::Benchmark* b)
{
    // The fastest of the repetitions: what else runs on the machine only ever slows a run.
    // A tenth of a second a repetition keeps `make bench` to a few minutes; the fastest of ten
    // such is steadier than one long run on a shared machine.
    return b->UseRealTime()->MinTime(0.1)->Unit(benchmark::kMicrosecond)->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

int finishRun(const std::vector<Target>& targets, const std::vector<const Figures*>& runs)
{
    printTargets(targets);
    std::vector<std::string> failed;
    for (const Figures* figures : runs) {
        for (const auto& [name, message] : figures->failures()) failed.push_back(name + ": " + message);
    }
    if (!failed.empty()) {
        std::string line = kFailedPrefix;
        for (size_t i = 0; i < failed.size(); ++i) line += (i ? "; " : "") + failed[i];
        std::printf("%s\n", line.c_str());
    }
    std::printf("%s\n", lastLine(targets).c_str());
    std::fflush(stdout);
    return exitStatus(targets, !failed.empty());
}

Figures runBenchmarks(int argc, char** argv, bool console)
{
    std::vector<char*> args(argv, argv + argc);
    // The machines are shared: a busy spell slows whatever runs in it. Repetitions taken in
    // a random order over all the benchmarks spread such spells over all of them, so that
    // the fastest repetition of each, and each figure's ratio to its baseline, is not one
    // spell's.
    static char repetitions[] = "--benchmark_repetitions=10";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    if (!hasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions);
    if (!hasFlag(argc, argv, "--benchmark_report_aggregates_only")) args.push_back(aggregates);
    if (!hasFlag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleaving);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    Figures figures;
    if (console) {
        // Colour only on a terminal: the output is often kept in a file.
        ConsoleCollector reporter(figures, isatty(STDOUT_FILENO) != 0);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        QuietCollector reporter(figures);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    return figures;
}

} // namespace bench

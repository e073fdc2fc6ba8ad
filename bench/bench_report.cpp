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
    return b->UseRealTime()->MinTime(0.2)->Unit(benchmark::kMicrosecond)->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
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

namespace {

const std::string kTargetsTitle = "Targets";
// The figures are measured on whatever machine runs them, shared ones included, so a row's
// verdict is this run's, not the code's.
constexpr const char* kTargetsNote =
    "figure: this run's value; needed: the speed the project aims for; met: whether this run\n"
    "reached it. NO marks a figure short of its aim on this run. Figures move with the load on\n"
    "the machine (the load average is printed at the top): run again when it is quiet before\n"
    "reading a NO as a slowdown.\n";

} // namespace

void printTable(const std::string& title, const std::vector<std::vector<std::string>>& rows)
{
    std::vector<size_t> width;
    for (const auto& row : rows) {
        if (width.size() < row.size()) width.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    std::printf("\n%s\n", title.c_str());
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line;
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& cell = rows[r][c];
            // The first column reads left to right; figures line up on the right.
            if (c == 0) {
                line += cell + std::string(width[c] - cell.size(), ' ');
            } else {
                line += "  " + std::string(width[c] - cell.size(), ' ') + cell;
            }
        }
        std::printf("%s\n", line.c_str());
        if (r == 0) {
            size_t total = 0;
            for (size_t w : width) total += w + 2;
            std::printf("%s\n", std::string(total - 2, '-').c_str());
        }
    }
    if (title == kTargetsTitle) std::printf("%s", kTargetsNote);
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string times(double ratio)
{
    return ratio > 0 ? fixed(ratio, ratio < 10 ? 2 : 1) + "x" : "-";
}

std::string percent(double fraction)
{
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f%%", fraction * 100.0);
    return text;
}

} // namespace bench

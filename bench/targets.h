// targets.h - the speeds the project aims for, judged against one run's figures: each target
// is met, missed, or cannot be measured on this machine (and then counts as neither). The
// benchmark programs print them as their "Targets" table and end with one line that names
// what was missed; their exit status says the same (0 nothing missed, 1 a target missed,
// 2 a benchmark failed). bench_run runs every program and sums their last lines up.
//
// Nothing here times anything or needs the benchmark library, so that the verdicts can be
// checked against figures given by hand.
#ifndef BENCH_TARGETS_H
#define BENCH_TARGETS_H

#include <optional>
#include <string>
#include <vector>

namespace bench {

enum class Verdict { Met, Missed, Unmeasured };

// How a figure is shown and compared.
enum class Unit {
    Times,           // a ratio: "3.25x"
    MillionsPerSecond, // "12.40 M/s"
    GigapixelsPerSecond, // "3.76 Gpixel/s"
    GigabytesPerSecond, // "3.67 GB/s"
    Deviation,       // a signed fraction, compared by its size: "+12.5%", needed "within 30%"
};

enum class Bound { AtLeast, AtMost };

struct Goal {
    std::string name;
    Bound bound;
    double needed; // in the unit's own terms: 12 for 12x, 12 for 12 M/s, 0.3 for 30 %
    Unit unit;
};

struct Target {
    std::string name, figure, needed;
    Verdict verdict;
};

// The figure against its goal. No value (or one that is not a finite number) cannot be
// measured: the figure then says why.
Target judge(const Goal& goal, std::optional<double> value, const std::string& whyNot);

std::string neededText(const Goal& goal);
std::string figureText(Unit unit, double value);

// The "Targets" table, with the reading note beneath it.
void printTargets(const std::vector<Target>& targets);

// The last line of a program: "targets missed: A; B" when any was missed, else
// "targets: every one measured here is met" (and how many could not be measured).
constexpr const char kMissedPrefix[] = "targets missed: ";
constexpr const char kFailedPrefix[] = "benchmarks failed: ";
std::string lastLine(const std::vector<Target>& targets);
std::vector<std::string> missedNames(const std::vector<Target>& targets);

// 2 when a benchmark of the program failed (its figure would be missing for a reason that is
// not the machine's), 1 when a target was missed, else 0.
constexpr int kExitMissed = 1, kExitFailed = 2;
int exitStatus(const std::vector<Target>& targets, bool benchmarkFailed);

// One benchmark program as bench_run saw it: how it ended (exit status, or the signal that
// ended it) and the targets its last line names as missed.
struct ProgramRun {
    std::string program;
    bool ran = false;      // it could be started at all
    int exitStatus = 0;    // when it exited
    int signal = 0;        // when a signal ended it
    std::vector<std::string> missed; // from its last "targets missed: " line
};

// Reads the missed targets from a line of a program's output; false when it names none.
bool parseMissedLine(const std::string& line, std::vector<std::string>& missed);

// bench_run's last line and exit status over all the programs: every missed target with its
// program, and every program that failed, started or not.
std::string runSummary(const std::vector<ProgramRun>& runs);
int runExitStatus(const std::vector<ProgramRun>& runs);

} // namespace bench

#endif

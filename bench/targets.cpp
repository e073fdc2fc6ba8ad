// targets.cpp - verdicts on the figures of one run, the programs' last lines and exit status,
// and bench_run's sum of them.
#include "bench/targets.h"

#include "bench/tables.h"

#include <cmath>
#include <cstdio>

namespace bench {

namespace {

// The figures are measured on whatever machine runs them, shared ones included, so a row's
// verdict is this run's, not the code's.
constexpr const char* kTargetsNote =
    "figure: this run's value; needed: the speed the project aims for; met: whether this run\n"
    "reached it. NO marks a figure short of its aim on this run. Figures move with the load on\n"
    "the machine (the load average is printed at the top): run again when it is quiet before\n"
    "reading a NO as a slowdown. A target that cannot be measured here counts as neither.\n";

constexpr const char kCannotMeasure[] = "cannot be measured here: ";
constexpr const char kSeparator[] = "; ";

// 12, 2.5, 0.125: the goal as it was set, without trailing zeros.
std::string plain(double value)
{
    // %g keeps six significant digits, so a goal of 1234567 would read 1.23457e+06.
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : separator) + part;
    return out;
}

} // namespace

std::string figureText(Unit unit, double value)
{
    switch (unit) {
    // Rounds as times does, but zero shows as 0.00x here rather than as a dash.
    case Unit::Times: return fixed(value, value < 10 ? 2 : 1) + "x";
    case Unit::MillionsPerSecond: return fixed(value, 2) + " M/s";
    case Unit::GigapixelsPerSecond: return fixed(value, 2) + " Gpixel/s";
    case Unit::GigabytesPerSecond: return fixed(value, 2) + " GB/s";
    case Unit::Deviation: return percent(value);
    }
    // Reached only by a Unit value that is none of the cases above.
    return fixed(value, 2);
}

std::string neededText(const Goal& goal)
{
    // The bound is not shown for a deviation: 0.05 reads "within 5%". judge still uses it, so such
    // a goal must not be AtLeast, or text and verdict would disagree.
    if (goal.unit == Unit::Deviation) return "within " + plain(goal.needed * 100) + "%";
    const std::string bound = goal.bound == Bound::AtLeast ? ">= " : "<= ";
    switch (goal.unit) {
    case Unit::Times: return bound + plain(goal.needed) + "x";
    case Unit::MillionsPerSecond: return bound + plain(goal.needed) + " M/s";
    case Unit::GigapixelsPerSecond: return bound + plain(goal.needed) + " Gpixel/s";
    case Unit::GigabytesPerSecond: return bound + plain(goal.needed) + " GB/s";
    case Unit::Deviation: break;
    }
    return bound + plain(goal.needed);
}

Target judge(const Goal& goal, std::optional<double> value, const std::string& whyNot)
{
    Target t{goal.name, "", neededText(goal), Verdict::Unmeasured};
    // NaN and infinity count as no figure. Otherwise NaN would fail either comparison below and be
    // reported as a miss, and infinity would meet any AtLeast goal.
    if (!value || !std::isfinite(*value)) {
        t.figure = kCannotMeasure + (whyNot.empty() ? std::string("no figure") : whyNot);
        return t;
    }
    t.figure = figureText(goal.unit, *value);
    // A deviation counts by its size, either way from the median.
    const double v = goal.unit == Unit::Deviation ? std::fabs(*value) : *value;
    // A value equal to the goal meets it. The comparison uses the unrounded value, so 2.996 prints
    // as 3.00x and still misses a goal of 3.
    const bool met = goal.bound == Bound::AtLeast ? v >= goal.needed : v <= goal.needed;
    t.verdict = met ? Verdict::Met : Verdict::Missed;
    return t;
}

void printTargets(const std::vector<Target>& targets)
{
    if (targets.empty()) return;
    std::vector<std::vector<std::string>> rows = {{"target", "figure", "needed", "met"}};
    for (const Target& t : targets) {
        // A figure that cannot be measured says why where the verdict would stand.
        if (t.verdict == Verdict::Unmeasured) {
            rows.push_back({t.name, "-", t.needed, t.figure});
        } else {
            rows.push_back({t.name, t.figure, t.needed, t.verdict == Verdict::Met ? "yes" : "NO"});
        }
    }
    // The last column is marked as text because it may hold a long reason, which would push
    // right-aligned cells far across.
    printTable("Targets", rows, true);
    std::printf("%s", kTargetsNote);
}

// Keeps the order of the targets; an unmeasured one is not a miss.
std::vector<std::string> missedNames(const std::vector<Target>& targets)
{
    std::vector<std::string> names;
    for (const Target& t : targets) {
        if (t.verdict == Verdict::Missed) names.push_back(t.name);
    }
    return names;
}

std::string lastLine(const std::vector<Target>& targets)
{
    if (targets.empty()) return "targets: none set on these figures";
    const std::vector<std::string> missed = missedNames(targets);
    // Misses come first, so unmeasured targets go unmentioned when there is one. parseMissedLine
    // reads this form back, so the two must change together.
    if (!missed.empty()) return kMissedPrefix + joined(missed, kSeparator);
    int unmeasured = 0;
    for (const Target& t : targets) unmeasured += t.verdict == Verdict::Unmeasured;
    if (unmeasured == 0) return "targets: every one is met";
    return "targets: every one measured here is met; " + std::to_string(unmeasured) + " cannot be measured here";
}

int exitStatus(const std::vector<Target>& targets, bool benchmarkFailed)
{
    // A failed benchmark outranks a missed target, since its figures may be incomplete. Unmeasured
    // targets do not affect the status.
    if (benchmarkFailed) return kExitFailed;
    return missedNames(targets).empty() ? 0 : kExitMissed;
}

// Takes the line lastLine writes for misses apart again. On false, missed is left untouched. A
// target name must not contain the separator, or it would come back as two.
bool parseMissedLine(const std::string& line, std::vector<std::string>& missed)
{
    const std::string prefix = kMissedPrefix;
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    std::vector<std::string> names;
    size_t at = prefix.size();
    while (at < line.size()) {
        size_t end = line.find(kSeparator, at);
        if (end == std::string::npos) end = line.size();
        if (end > at) names.push_back(line.substr(at, end - at));
        // kSeparator is an array, so sizeof counts its closing zero: 3 - 1 = 2 characters are
        // stepped over. After the last name this passes the end of the line and stops the loop.
        at = end + (sizeof kSeparator - 1);
    }
    if (names.empty()) return false;
    missed = names;
    return true;
}

namespace {

// What went wrong with a program other than a missed target; empty when nothing did.
std::string failure(const ProgramRun& run)
{
    // The order matters: a program that never started has no signal or status to read, and one
    // ended by a signal has no exit status of its own.
    if (!run.ran) return run.program + " could not be started";
    if (run.signal != 0) return run.program + " was ended by signal " + std::to_string(run.signal);
    // The status for a miss is accepted only along with the names of the misses; without them it
    // counts as a failure.
    if (run.exitStatus == 0 || (run.exitStatus == kExitMissed && !run.missed.empty())) return "";
    return run.program + " failed (exit status " + std::to_string(run.exitStatus) + ")";
}

} // namespace

std::string runSummary(const std::vector<ProgramRun>& runs)
{
    std::vector<std::string> missed, failed;
    for (const ProgramRun& run : runs) {
        // A program that names a miss has missed it, however it then ended.
        for (const std::string& name : run.missed) missed.push_back(name + " (" + run.program + ")");
        // One program can appear in both lists, if it named a miss and then crashed, for example.
        const std::string why = failure(run);
        if (!why.empty()) failed.push_back(why);
    }
    if (missed.empty() && failed.empty()) return "bench: every target measured here is met";
    std::string line = "bench:";
    if (!missed.empty()) line += " targets missed: " + joined(missed, kSeparator) + ".";
    if (!failed.empty()) line += " Not run to the end: " + joined(failed, kSeparator) + ".";
    return line;
}

int runExitStatus(const std::vector<ProgramRun>& runs)
{
    int status = 0;
    for (const ProgramRun& run : runs) {
        // A failure settles the status at once, while a miss is only noted, because a later
        // program may still have failed. With no runs the status is 0.
        if (!failure(run).empty()) return kExitFailed;
        if (!run.missed.empty()) status = kExitMissed;
    }
    return status;
}

} // namespace bench

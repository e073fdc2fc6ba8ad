// targets_test.cpp - the speed targets' verdicts and what `make bench` makes of them, on
// figures given by hand: a target is met, missed, or cannot be measured (and then counts as
// neither); a missed target, or a program that failed, fails the run, and nothing else does.
#include "bench/targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using bench::Bound;
using bench::Goal;
using bench::ProgramRun;
using bench::Target;
using bench::Unit;
using bench::Verdict;

// A goal and its figures share the unit's scale: 12 here stands for 12 million a second, so a
// measured value has to be divided down before it is judged.
const Goal kRate{"10-50 px triangles, one thread", Bound::AtLeast, 12, Unit::MillionsPerSecond};
// Names may hold commas and slashes, so a list of names needs another separator; the summaries
// expected below join them with "; ".
const Goal kMemset{"frame 640x480, one thread, / memset of the frame", Bound::AtMost, 2.5, Unit::Times};
// A deviation is kept as a fraction and shown as a percentage: 0.30 reads as 30%, and a figure of
// 0.83 as +83.0%.
const Goal kSpread{"frame time per pixel", Bound::AtMost, 0.30, Unit::Deviation};
const Goal kFill{"opaque Gouraud fill, one thread", Bound::AtLeast, 10, Unit::GigapixelsPerSecond};

TEST(BenchTargets, FiguresAgainstTheirGoals)
{
    // Neither value may reach the comparison with the goal: NaN compares false with everything,
    // and infinity against an AtMost goal would pass for an ordinary miss.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        // A reference is enough, since the goals are constants at namespace scope and outlive the
        // table.
        const Goal& goal;
        std::optional<double> value;
        Verdict verdict;
        // The figure keeps its unit and, for deviations, its sign. Times lose a decimal as they
        // grow: 2.51 gives "2.51x" but 12.25 gives "12.2x". 12.25 is exact in binary, so that case
        // also pins a tie rounding to the even digit.
        const char* figure;
    } cases[] = {
        {kRate, 12.0, Verdict::Met, "12.00 M/s"}, // the goal itself is reached
        {kRate, 11.99, Verdict::Missed, "11.99 M/s"},
        {kRate, 31.5, Verdict::Met, "31.50 M/s"},
        {kMemset, 2.5, Verdict::Met, "2.50x"},
        {kMemset, 2.51, Verdict::Missed, "2.51x"},
        {kMemset, 0.9, Verdict::Met, "0.90x"},
        {kMemset, 12.25, Verdict::Missed, "12.2x"},
        // A deviation counts by its size, either way.
        {kSpread, 0.0, Verdict::Met, "+0.0%"},
        {kSpread, -0.30, Verdict::Met, "-30.0%"},
        {kSpread, -0.31, Verdict::Missed, "-31.0%"},
        {kSpread, 0.83, Verdict::Missed, "+83.0%"},
        {kFill, 3.76, Verdict::Missed, "3.76 Gpixel/s"},
        // No figure, or none that is a number: neither met nor missed.
        {kRate, std::nullopt, Verdict::Unmeasured, "cannot be measured here: no peer"},
        {kRate, nan, Verdict::Unmeasured, "cannot be measured here: no peer"},
        {kMemset, inf, Verdict::Unmeasured, "cannot be measured here: no peer"},
    };
    for (const Case& c : cases) {
        // The reason is handed over in every case, measured or not, so the expected texts also
        // show that it stays out of a figure that was measured.
        const Target t = bench::judge(c.goal, c.value, "no peer");
        // The optional is tested before it is read, because some cases carry no value.
        SCOPED_TRACE(c.goal.name + " at " + (c.value ? std::to_string(*c.value) : std::string("nothing")));
        EXPECT_EQ(t.verdict, c.verdict);
        EXPECT_EQ(t.figure, c.figure);
        EXPECT_EQ(t.name, c.goal.name);
    }
}

// The wording follows from bound and unit together: AtLeast gives ">=", AtMost gives "<=", but a
// deviation, which counts in both directions, reads "within". Goals print without padding, 12 and
// not 12.00 as a figure would.
TEST(BenchTargets, NeededReadsAsTheGoalWasSet)
{
    EXPECT_EQ(bench::neededText(kRate), ">= 12 M/s");
    EXPECT_EQ(bench::neededText(kMemset), "<= 2.5x");
    EXPECT_EQ(bench::neededText(kSpread), "within 30%");
    EXPECT_EQ(bench::neededText(kFill), ">= 10 Gpixel/s");
}

// These three fill a Target in field order: name, figure, needed text, verdict. The texts are
// fixed, as the summaries are expected to go by verdict and name alone.
Target met(const std::string& name) { return {name, "1x", ">= 1x", Verdict::Met}; }
Target missed(const std::string& name) { return {name, "1x", ">= 2x", Verdict::Missed}; }
Target unmeasured(const std::string& name) { return {name, "cannot be measured here: one cpu", ">= 2x", Verdict::Unmeasured}; }

TEST(BenchTargets, ProgramsLastLineAndStatus)
{
    struct Case {
        std::vector<Target> targets;
        // Kept apart from the targets because a benchmark can fail without leaving one behind. It
        // changes the status only: with one met target the line still says every one is met.
        bool benchmarkFailed;
        int status;
        const char* line;
    } cases[] = {
        {{met("a"), met("b")}, false, 0, "targets: every one is met"},
        {{met("a"), unmeasured("b"), unmeasured("c")}, false, 0,
         "targets: every one measured here is met; 2 cannot be measured here"},
        {{unmeasured("a")}, false, 0, "targets: every one measured here is met; 1 cannot be measured here"},
        {{met("a"), missed("frame 640x480, one thread, / memset"), unmeasured("c"), missed("1-5 px triangles")}, false,
         bench::kExitMissed, "targets missed: frame 640x480, one thread, / memset; 1-5 px triangles"},
        // A failed benchmark outweighs everything: its figure is missing for no reason of the
        // machine's.
        {{met("a")}, true, bench::kExitFailed, "targets: every one is met"},
        {{missed("a")}, true, bench::kExitFailed, "targets missed: a"},
        {{}, false, 0, "targets: none set on these figures"},
        {{}, true, bench::kExitFailed, "targets: none set on these figures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The line is built from the targets alone, so a failed benchmark can show only in the
        // exit status checked next.
        EXPECT_EQ(bench::lastLine(c.targets), c.line);
        EXPECT_EQ(bench::exitStatus(c.targets, c.benchmarkFailed), c.status);
    }
}

// The last line is the channel between a benchmark program and the run over all of them, so writer
// and parser must agree on prefix and separator. Names with commas and dots must come back whole,
// and the met "b" must not appear.
TEST(BenchTargets, MissedLineReadsBackAsItsNames)
{
    const std::vector<Target> targets = {missed("10-50 px triangles, all cores, vs the peer"), met("b"),
                                         missed("frame time per pixel, 320x200 ... 1600x1200")};
    std::vector<std::string> names;
    // An assertion, since the names compared below mean nothing if the line was not recognised.
    ASSERT_TRUE(bench::parseMissedLine(bench::lastLine(targets), names));
    EXPECT_EQ(names, bench::missedNames(targets));
    // The count is checked on its own: two lists that were wrong in the same way would still equal
    // each other.
    ASSERT_EQ(names.size(), 2u);

    // Lines that name nothing leave what was read before alone.
    for (const char* line : {"targets: every one is met", "targets missed: ", "  targets missed: a", "",
                             "fill/opaque_gouraud 520 us"}) {
        SCOPED_TRACE(line);
        // Made afresh for each line, so one line's damage cannot carry into the next. The prefix
        // must open the line and a name must follow it, which is why the indented and the empty
        // list are both refused.
        std::vector<std::string> kept = {"earlier"};
        EXPECT_FALSE(bench::parseMissedLine(line, kept));
        EXPECT_EQ(kept, std::vector<std::string>{"earlier"});
    }
}

// Builds a program that started and exited by itself; signal keeps its default, and a test that
// wants a killed program sets it afterwards.
ProgramRun exited(const std::string& program, int status, std::vector<std::string> missedNames = {})
{
    ProgramRun run;
    run.program = program;
    run.ran = true;
    run.exitStatus = status;
    run.missed = std::move(missedNames);
    return run;
}

TEST(BenchTargets, RunOfEveryProgramSumsUp)
{
    // Exit status 0 together with a signal: the signal has to decide, or a killed program would
    // count as a success.
    ProgramRun killed = exited("peer_bench", 0);
    killed.signal = 11;
    // Only the name is set, so the defaults of ProgramRun must already mean a program that was not
    // started.
    ProgramRun neverStarted;
    neverStarted.program = "suite_bench";
    struct Case {
        std::vector<ProgramRun> runs;
        int status;
        // Misses come first, in program order, each with its program in brackets; failures follow
        // in a sentence of their own. In the last case board_bench's exit status 1 is explained by
        // its named miss, so only the other two are listed as not run to the end, yet they raise
        // the status to kExitFailed.
        const char* line;
    } cases[] = {
        {{exited("board_bench", 0), exited("peer_bench", 0), exited("suite_bench", 0)}, 0,
         "bench: every target measured here is met"},
        {{exited("board_bench", 0), exited("peer_bench", 1, {"a", "b"}), exited("suite_bench", 0)}, bench::kExitMissed,
         "bench: targets missed: a (peer_bench); b (peer_bench)."},
        {{exited("board_bench", 1, {"dump decoder"}), exited("peer_bench", 1, {"a"})}, bench::kExitMissed,
         "bench: targets missed: dump decoder (board_bench); a (peer_bench)."},
        // An exit status of 1 that names no target is a program that failed.
        {{exited("board_bench", 1)}, bench::kExitFailed, "bench: Not run to the end: board_bench failed (exit status 1)."},
        {{exited("board_bench", 2, {"a"}), exited("peer_bench", 0)}, bench::kExitFailed,
         "bench: targets missed: a (board_bench). Not run to the end: board_bench failed (exit status 2)."},
        {{exited("board_bench", 1, {"a"}), killed, neverStarted}, bench::kExitFailed,
         "bench: targets missed: a (board_bench). Not run to the end: peer_bench was ended by signal 11; suite_bench "
         "could not be started."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(bench::runSummary(c.runs), c.line);
        EXPECT_EQ(bench::runExitStatus(c.runs), c.status);
    }
}

} // namespace

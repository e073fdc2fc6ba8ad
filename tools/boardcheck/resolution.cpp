// resolution.cpp - one resolution: its runs, its checks, and the line it prints.
#include "boardcheck.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace boardcheck {

// Defined in result_file.cpp and used here to keep a frame. The parameter types must stay the same
// as that definition's, or the link fails.
bool writeWhole(const std::string& path, const std::string& text, std::string* error);
// A minute, plus a second for every 20 frames, that extra capped at an hour: 1 frame gets 60 s,
// 1001 frames get 60 + 50 = 110 s, and from 72000 frames on it stays at 3660 s.
unsigned deadlineFor(unsigned long frames) { return 60 + (unsigned)std::min<unsigned long>(frames / 20, 3600); }

// One pair: the seconds of a run of one frame and of a run of 1 + frames, both of which must
// pass and, when the first run's frame is known, draw it again. false when a run failed, its
// reason in *problem.
bool timePair(const Settings& settings, const Resolution& res, const std::string& base, const Frame* first,
              unsigned long frames, double* oneFrame, double* manyFrames, std::string* problem)
{
    // This run writes to the same .elrs and .out files as checkResolution's first run, so that
    // dump has to be read, and copied if it is to be kept, before timing starts.
    RunResult one = runProgram(settings.trishade, {"-r", res.name, "-d", base + ".elrs"}, base + ".out",
                               deadlineFor(1));
    std::string runProblem = judgeRun(one, res.name);
    RunResult many;
    // The long run is started only after the short one passed. It asks for frames + 1, so that
    // taking the short run's seconds away leaves the drawing of exactly `frames` frames.
    if (runProblem.empty()) {
        many = runProgram(settings.trishade, {"-r", res.name, "-d", base + ".timed.elrs", "-n", std::to_string(frames + 1)},
                          base + ".timed.out", deadlineFor(frames + 1));
        runProblem = judgeRun(many, res.name);
    }
    if (!runProblem.empty()) {
        *problem = "timed run: " + runProblem;
        return false;
    }
    Frame again;
    std::string error;
    if (!readDump(base + ".timed.elrs", &again, &error)) {
        *problem = "timed run: dump: " + error;
        return false;
    }
    // The comparison is exact, with no tolerance. With first NULL there is no usable frame to
    // compare with, and the pair still counts.
    if (first != NULL && again.pixels != first->pixels) {
        *problem = "timed run: its first frame is not the same as the first run's";
        return false;
    }
    *oneFrame = one.seconds;
    *manyFrames = many.seconds;
    return true;
}

// Ties measureSpeed to this resolution: timePair is its clock, progress its display and the
// interrupt flag its stop. A failed pair leaves its reason in *problem, since the Speed that comes
// back carries none.
Speed timeFrames(const Settings& settings, const Resolution& res, const std::string& base, const Frame* first,
                 size_t index, Progress& progress, std::string* problem)
{
    const double start = secondsNow();
    SpeedPlan plan;
    plan.frames = settings.frames;
    plan.seconds = settings.seconds;
    plan.repeats = settings.repeats;
    Speed speed = measureSpeed(
        plan,
        [&](unsigned long frames, double* oneFrame, double* many) {
            return timePair(settings, res, base, first, frames, oneFrame, many, problem);
        },
        [&](const std::string& what, bool detail) { progress.step(index, res.name, what, detail); },
        [] { return interrupted != 0; });
    // Set after measureSpeed returns, so it covers the search for a count and is filled in even
    // when a pair failed.
    speed.seconds = secondsNow() - start;
    return speed;
}

// A failed check adds a line to outcome.problems and the later checks go on where they still can,
// so one call reports as much as possible. The verdict is taken from that list at the end.
Outcome checkResolution(const Settings& settings, const Resolution& res, size_t index, Progress& progress)
{
    Outcome outcome;
    outcome.resolution = res;
    const std::string base = settings.work + "/" + res.name;

    progress.step(index, res.name, "first frame");
    RunResult first = runProgram(settings.trishade, {"-r", res.name, "-d", base + ".elrs"},
                                 base + ".out", deadlineFor(1));
    outcome.firstRunSeconds = first.seconds;
    std::string runProblem = judgeRun(first, res.name);
    if (!runProblem.empty()) outcome.problems.push_back(runProblem);

    std::string error;
    // After a failed run the dump is still read if there is one, so its frame can be checked.
    // After a good run it is read without asking, so a missing dump is reported as a problem.
    if (runProblem.empty() || access((base + ".elrs").c_str(), F_OK) == 0) {
        outcome.haveFrame = readDump(base + ".elrs", &outcome.frame, &error);
        if (!outcome.haveFrame) outcome.problems.push_back("dump: " + error);
    }
    if (outcome.haveFrame && (outcome.frame.width != res.width || outcome.frame.height != res.height)) {
        outcome.problems.push_back(textFormat("dump: the frame is %u x %u, not %u x %u", outcome.frame.width,
                                          outcome.frame.height, res.width, res.height));
        // A frame of the wrong size counts as no frame: the golden, corner and console checks and
        // the keeping are skipped, and timing gets NULL to compare with.
        outcome.haveFrame = false;
    }

    if (outcome.haveFrame) {
        progress.step(index, res.name, "checking the frame");
        const std::string goldenPath = settings.golden + "/" + res.name + ".elrs";
        Frame golden;
        if (access(goldenPath.c_str(), F_OK) != 0) {
            outcome.golden.problem = "no golden frame " + goldenPath;
            // Kept apart from a golden file that exists but cannot be read: printOutcome shows
            // MISSING for the one and UNUSABLE for the other.
            outcome.golden.missing = true;
        } else if (!readDump(goldenPath, &golden, &error)) {
            outcome.golden.problem = error;
        } else {
            outcome.golden = compareGolden(golden, outcome.frame, settings.tolerance);
        }
        if (!outcome.golden.pass) outcome.problems.push_back("golden frame: " + outcome.golden.problem);
        // Without a pixel comparison there is nothing to picture, so a missing or unreadable
        // golden frame stops at its problem line.
        if (outcome.golden.compared && !outcome.golden.pass) {
            const std::string picture = settings.diffs + "/" + res.name + ".diff.png";
            // Must be empty here: below, an error that is still empty tells a failed mkdir from a
            // failed writeDifference, which fills it in. EEXIST is accepted because all
            // resolutions share the folder.
            error.clear();
            if (!havePng) {
                outcome.problems.push_back("golden frame: no difference picture: built without PNG support");
            } else if ((mkdir(settings.diffs.c_str(), 0755) != 0 && errno != EEXIST) ||
                       !writeDifference(picture, golden, outcome.frame, settings.tolerance, &error)) {
                if (error.empty()) error = "cannot make the folder " + settings.diffs + ": " + strerror(errno);
                outcome.problems.push_back("golden frame: no difference picture: " + error);
            } else {
                outcome.golden.picture = picture;
                outcome.problems.push_back("golden frame: difference picture in " + picture +
                                           " (grey the same, yellow within the tolerance, red beyond)");
            }
        }

        float consoleBottom = 0;
        // Goes before checkCorners, which takes the consoleBottom that this call is given to fill
        // in.
        outcome.console = checkConsole(outcome.frame, &consoleBottom);
        outcome.corners = checkCorners(outcome.frame, consoleBottom);
        for (const CornerResult& c : outcome.corners)
            if (!c.pass) outcome.problems.push_back(c.problem);
        for (const std::string& p : outcome.console.problems) outcome.problems.push_back(p);

        // Copies the dump file's own bytes, not the decoded frame, and has to stay ahead of
        // timing, which writes that file again.
        if (!settings.keep.empty()) {
            std::vector<uint8_t> dump;
            std::string kept = settings.keep + "/" + res.name + ".elrs";
            if (!readFile(base + ".elrs", &dump) || !writeWhole(kept, std::string(dump.begin(), dump.end()), &error))
                outcome.problems.push_back("cannot keep the frame: " + error);
        }
    }

    // Timing needs a good first run but not a good frame.
    if (settings.timing && runProblem.empty()) {
        std::string problem;
        outcome.speed = timeFrames(settings, res, base, outcome.haveFrame ? &outcome.frame : NULL, index, progress,
                                   &problem);
        // An interrupted timing may hold some runs, but it is not reported as timed. Timing that
        // ended normally without a figure is timed and adds no problem, so it does not fail the
        // resolution.
        outcome.timed = problem.empty() && !interrupted;
        if (!problem.empty()) {
            outcome.timingFailed = true;
            outcome.problems.push_back(problem);
        }
    }
    outcome.pass = outcome.problems.empty();
    return outcome;
}

// 123.4 gives "123" and 59.94 gives "59.9".
std::string fpsNumber(double fps) { return textFormat(fps >= 100 ? "%.0f" : "%.1f", fps); }

// With 5 repeats of which 3 gave 58, 60 and 61, the text is "60.0 fps (median of 3 runs, 58.0 to
// 61.0; 2 too short to time)". A measured Speed has at least one run.
std::string fpsText(const Speed& speed, unsigned repeats)
{
    if (!speed.measured) return "fps not measured: " + speed.why;
    const size_t n = speed.runs.size();
    std::string text = n == 1 ? fpsNumber(speed.median) + " fps (1 run"
                              : textFormat("%s fps (median of %zu runs, %s to %s", fpsNumber(speed.median).c_str(), n,
                                           fpsNumber(speed.low).c_str(), fpsNumber(speed.high).c_str());
    // n is a size_t, which makes the difference one too, as %zu needs.
    if (n < repeats) text += textFormat("; %zu too short to time", repeats - n);
    return text + ")";
}

// Every check is named on the line, passed or failed, so a FAIL shows what still holds.
void printOutcome(const Outcome& o, unsigned repeats)
{
    std::string line = textFormat("  %-10s %s", o.resolution.name.c_str(), o.pass ? "pass" : "FAIL");
    if (o.haveFrame) {
        const GoldenResult& g = o.golden;
        line += std::string("   golden ") + (g.pass ? (g.largest == 0 ? "same" : "within tolerance")
                                                     : g.compared ? "DIFFERS" : g.missing ? "MISSING" : "UNUSABLE");
        const bool cornersPass =
            std::all_of(o.corners.begin(), o.corners.end(), [](const CornerResult& c) { return c.pass; });
        line += std::string("   corners ") + (cornersPass ? "ok" : "FAIL");
        line += std::string("   console ") + (o.console.pass ? "ok" : "FAIL");
    } else {
        line += "   no frame to check";
    }
    // A failed timing has its reason among the problems below. Timing that was turned off or
    // interrupted adds nothing to the line.
    if (o.timingFailed) line += "   timing FAIL";
    else if (o.timed) line += "   " + fpsText(o.speed, repeats);
    printf("%s\n", line.c_str());
    for (const std::string& p : o.problems) printf("      %s\n", p.c_str());
    // Shows each resolution as it ends, even when stdout is a pipe or a file and would be
    // buffered.
    fflush(stdout);
}

} // namespace boardcheck

// resolution.cpp - one resolution: its runs, its checks, and the line it prints.
#include "boardcheck.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace boardcheck {

bool writeWhole(const std::string& path, const std::string& text, std::string* error);
unsigned deadlineFor(unsigned long frames) { return 60 + (unsigned)std::min<unsigned long>(frames / 20, 3600); }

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
    if (runProblem.empty() || access((base + ".elrs").c_str(), F_OK) == 0) {
        outcome.haveFrame = readDump(base + ".elrs", &outcome.frame, &error);
        if (!outcome.haveFrame) outcome.problems.push_back("dump: " + error);
    }
    if (outcome.haveFrame && (outcome.frame.width != res.width || outcome.frame.height != res.height)) {
        outcome.problems.push_back(textFormat("dump: the frame is %u x %u, not %u x %u", outcome.frame.width,
                                          outcome.frame.height, res.width, res.height));
        outcome.haveFrame = false;
    }

    if (outcome.haveFrame) {
        progress.step(index, res.name, "checking the frame");
        const std::string goldenPath = settings.golden + "/" + res.name + ".elrs";
        Frame golden;
        if (access(goldenPath.c_str(), F_OK) != 0) {
            outcome.golden.problem = "no golden frame " + goldenPath;
        } else if (!readDump(goldenPath, &golden, &error)) {
            outcome.golden.problem = error;
        } else {
            outcome.golden = compareGolden(golden, outcome.frame, settings.tolerance);
        }
        if (!outcome.golden.pass) outcome.problems.push_back("golden frame: " + outcome.golden.problem);

        float consoleBottom = 0;
        outcome.console = checkConsole(outcome.frame, &consoleBottom);
        outcome.corners = checkCorners(outcome.frame, consoleBottom);
        for (const CornerResult& c : outcome.corners)
            if (!c.pass) outcome.problems.push_back(c.problem);
        for (const std::string& p : outcome.console.problems) outcome.problems.push_back(p);

        if (!settings.keep.empty()) {
            std::vector<uint8_t> dump;
            std::string kept = settings.keep + "/" + res.name + ".elrs";
            if (!readFile(base + ".elrs", &dump) || !writeWhole(kept, std::string(dump.begin(), dump.end()), &error))
                outcome.problems.push_back("cannot keep the frame: " + error);
        }
    }

    if (settings.frames > 0 && runProblem.empty()) {
        progress.step(index, res.name, textFormat("timing %lu frames", settings.frames));
        RunResult timed = runProgram(settings.trishade,
                                     {"-r", res.name, "-d", base + ".timed.elrs", "-n",
                                      std::to_string(settings.frames + 1)},
                                     base + ".timed.out", deadlineFor(settings.frames + 1));
        outcome.timedRunSeconds = timed.seconds;
        std::string timedProblem = judgeRun(timed, res.name);
        if (!timedProblem.empty()) {
            outcome.problems.push_back("timed run: " + timedProblem);
        } else {
            outcome.timed = true;
            if (timed.seconds > first.seconds) outcome.fps = settings.frames / (timed.seconds - first.seconds);
            Frame again;
            if (!readDump(base + ".timed.elrs", &again, &error))
                outcome.problems.push_back("timed run: dump: " + error);
            else if (outcome.haveFrame && again.pixels != outcome.frame.pixels)
                outcome.problems.push_back("timed run: its first frame is not the same as the first run's");
        }
    }
    outcome.pass = outcome.problems.empty();
    return outcome;
}

std::string fpsText(const Outcome& o)
{
    if (!o.timed) return "";
    if (o.fps <= 0) return "fps not measured (timed run no longer than the first)";
    return textFormat("%.1f fps", o.fps);
}

void printOutcome(const Outcome& o)
{
    const std::string fps = o.timed ? "   " + fpsText(o) : "";
    if (o.pass) {
        printf("  %-10s pass   golden %s   corners ok   console ok%s\n", o.resolution.name.c_str(),
               o.golden.largest == 0 ? "same" : "within tolerance", fps.c_str());
    } else {
        printf("  %-10s FAIL%s\n", o.resolution.name.c_str(), fps.c_str());
        for (const std::string& p : o.problems) printf("      %s\n", p.c_str());
    }
    fflush(stdout);
}

} // namespace boardcheck

// main.cpp - boardsuite: runs the board suite's cases, each in a process of its own with a
// deadline, several at once, and judges their frames against the golden frames. This file
// reads the command line, checks what it names and writes the summary and the result files.
#include "boardsuite.h"

#include "common/child_process.h"
#include "common/scratch.h"
#include "common/standard_output.h"
#include "common/version.h"

#include <errno.h>
#include <fnmatch.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

using namespace boardsuite;

namespace {

// Returns the status for a bad command line, so callers can return its result directly; --help
// calls it for the text and then returns exitPass instead.
int usage()
{
    fprintf(stderr,
            "usage: boardsuite [--programs DIR] [--library LIB.so] [--golden DIR] [--jobs N] [--deadline SECONDS]\n"
            "                  [--json FILE] [--junit FILE] [--html DIR] [--list] [--quick] [--remake] [PATTERN...]\n");
    return exitBad;
}

// Asks the kernel for the running program's path, so the default program folder does not depend on
// the working directory: /opt/bin/boardsuite gives /opt/bin. Falls back to the working directory
// when the link cannot be read.
std::string selfFolder()
{
    char path[PATH_MAX];
    // readlink does not end the text with a zero, so one byte is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string p = path;
    return p.substr(0, p.rfind('/'));
}

// realpath needs the path to exist; if it cannot be resolved, the text comes back unchanged.
std::string absolute(const std::string& path)
{
    char full[PATH_MAX];
    return realpath(path.c_str(), full) != nullptr ? std::string(full) : path;
}

// With no pattern the whole list is chosen. Otherwise one match is enough: "draw" takes the family
// draw by its exact name, and "draw.l*" takes draw.lines as a shell pattern over the whole case
// name.
bool chosen(const Settings& s, const Case& c)
{
    if (s.patterns.empty()) return true;
    for (const std::string& p : s.patterns)
        if (p == c.family || fnmatch(p.c_str(), c.name.c_str(), 0) == 0) return true;
    return false;
}

// Takes a whole decimal number from low to high, both included, and writes value only on success.
bool parseUnsigned(const char* text, unsigned low, unsigned high, unsigned* value)
{
    char* end;
    errno = 0;
    const unsigned long v = strtoul(text, &end, 10);
    // The end test refuses "12x" and the empty string. strtoul accepts a minus sign and wraps the
    // number round, hence the look at the first character. The range is checked on the unsigned
    // long, before it is narrowed.
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high || text[0] == '-') return false;
    *value = (unsigned)v;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // childEnvironment() in run.cpp sets this variable for the programs it starts. The check comes
    // before the options are read, so a nested start ends whatever its arguments are.
    if (getenv(kNestedMark) != nullptr) {
        fprintf(stderr, "boardsuite: started by a program the suite itself runs (%s is set); not running again\n",
                kNestedMark);
        return exitBad;
    }
    Settings s;
    // The case programs have a folder of their own beside the runner: nothing else there is
    // ever started as one.
    s.programs = selfFolder() + "/suite";
    s.golden = BOARDSUITE_GOLDEN_SOURCE;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option or pattern. An option standing last has no value and ends in usage().
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) return false;
            *into = argv[++i];
            return true;
        };
        std::string number;
        if (a == "--version") return printVersion("boardsuite");
        if (a == "--help") return usage(), exitPass;
        if (a == "--list") s.list = true;
        else if (a == "--remake") s.remake = true;
        else if (a == "--quick") s.quick = true;
        else if (a == "--programs") { if (!value(&s.programs)) return usage(); }
        else if (a == "--library") { if (!value(&s.library)) return usage(); }
        else if (a == "--golden") { if (!value(&s.golden)) return usage(); }
        else if (a == "--json") { if (!value(&s.json)) return usage(); }
        else if (a == "--junit") { if (!value(&s.junit)) return usage(); }
        else if (a == "--html") { if (!value(&s.html)) return usage(); }
        else if (a == "--jobs") {
            if (!value(&number) || !parseUnsigned(number.c_str(), 1, 1024, &s.jobs)) return usage();
        } else if (a == "--deadline") {
            if (!value(&number) || !parseUnsigned(number.c_str(), 1, 86400, &s.deadline)) return usage();
        } else if (a.rfind("--", 0) == 0) return usage();
        else s.patterns.push_back(a);
    }
    // Zero means --jobs was not given, since the option itself takes 1 to 1024. sysconf can return
    // -1, which std::max turns into one job.
    if (s.jobs == 0) s.jobs = (unsigned)std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    if (!isFolder(s.programs)) {
        fprintf(stderr, "boardsuite: --programs %s is no folder\n", s.programs.c_str());
        return exitBad;
    }
    if (!s.library.empty()) {
        struct stat st;
        if (stat(s.library.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            fprintf(stderr, "boardsuite: --library %s is no file\n", s.library.c_str());
            return exitBad;
        }
        s.library = absolute(s.library); // a bare name would be looked up on the library path
    }
    // Only a remake may create the golden folder, and mkdir makes just the last part of the path,
    // so its parent must exist.
    if (s.remake && !isFolder(s.golden) && mkdir(s.golden.c_str(), 0777) != 0) {
        fprintf(stderr, "boardsuite: cannot make %s: %s\n", s.golden.c_str(), strerror(errno));
        return exitBad;
    }
    s.programs = absolute(s.programs);

    std::string tried;
    const std::string work = makeScratchFolder("boardsuite", &tried);
    // The frames folder has to exist before a case starts: runAll() hands it to the programs as
    // their output folder, and judge() reads the frames from there.
    if (work.empty() || mkdir((work + "/frames").c_str(), 0777) != 0) {
        fprintf(stderr, "boardsuite: cannot make a scratch folder: %s\n", strerror(errno));
        return exitBad;
    }
    s.work = work;
    struct sigaction on = {};
    // The handler just sets a flag, so that runAll() can stop its children and main can still
    // remove the scratch folder.
    on.sa_handler = onInterrupt;
    sigaction(SIGINT, &on, nullptr);
    sigaction(SIGTERM, &on, nullptr);
    sigaction(SIGHUP, &on, nullptr);

    std::vector<Case> all;
    std::string error;
    if (!discover(s, &all, &error)) {
        fprintf(stderr, "boardsuite: %s\n", error.c_str());
        removeWork(work);
        return exitBad;
    }
    // These pointers lead into the vector above, which must not grow or be reordered from here on.
    // Verdicts written through them land in it.
    std::vector<Case*> cases;
    for (Case& c : all) {
        if (!chosen(s, c)) continue;
        // judge() expects a frame for each resolution left in the case, so the list is cut to the
        // one that runAll() asks for with -r; otherwise the others would count as undrawn.
        if (s.quick && c.resolutions.size() > 1) c.resolutions.resize(1);
        cases.push_back(&c);
    }
    if (cases.empty()) {
        fprintf(stderr, "boardsuite: no case matches\n");
        removeWork(work);
        return exitBad;
    }
    // Even a plain listing needs the scratch folder, because discover() catches the programs'
    // answers in a file there.
    if (s.list) {
        for (const Case* c : cases) {
            printf("%s tolerance %u:", c->name.c_str(), c->tolerance);
            for (const std::string& r : c->resolutions) printf(" %s", r.c_str());
            printf("\n");
        }
        removeWork(work);
        return finishStandardOutput("boardsuite", exitPass);
    }

    const double started = secondsNow();
    char timestamp[32];
    const time_t now = time(nullptr);
    strftime(timestamp, sizeof timestamp, "%Y-%m-%dT%H:%M:%S", gmtime(&now));
    runAll(s, cases);
    Report report{s.library.empty() ? "(the programs' own)" : s.library, s.programs, s.golden, secondsNow() - started,
                  s.jobs, timestamp};
    // Checked before the remake and before the result files, so an interrupted run replaces no
    // golden frame and writes no report. 130 is the shell's usual status for SIGINT, 128 + 2, and
    // is given here for the other two signals as well.
    if (interrupted) {
        removeWork(work);
        fprintf(stderr, "boardsuite: interrupted\n");
        return 130;
    }
    if (s.remake) {
        // remake() copies the frames out of the scratch folder, so the folder goes after it.
        const int status = remake(s, cases);
        removeWork(work);
        return finishStandardOutput("boardsuite", status);
    }

    size_t pass = 0, fail = 0, skip = 0;
    for (const Case* c : cases) {
        if (c->verdict == Verdict::Pass) pass++;
        if (c->verdict == Verdict::Fail) fail++;
        if (c->verdict == Verdict::Skip) skip++;
        if (c->verdict != Verdict::Pass) printf("%s %s: %s\n", c->verdict == Verdict::Fail ? "FAIL" : "SKIP", c->name.c_str(), c->reason.c_str());
    }
    printf("boardsuite: %zu cases: %zu passed, %zu failed, %zu skipped in %.1f s on %u jobs\n", cases.size(), pass, fail,
           skip, report.seconds, s.jobs);

    // The report writers take cases by value in a vector, not pointers. writeHtml also stores
    // picture names in the shots, which then stay in these copies.
    std::vector<Case> chosenCases;
    for (const Case* c : cases) chosenCases.push_back(*c);
    bool written = true;
    // Written in order until one fails; the later ones are then left out, so error still holds the
    // message of the failure.
    if (!s.json.empty() && !writeWhole(s.json, jsonReport(report, chosenCases), &error)) written = false;
    if (written && !s.junit.empty() && !writeWhole(s.junit, junitReport(report, chosenCases), &error)) written = false;
    if (written && !s.html.empty() && !writeHtml(s.html, report, chosenCases, work, &error)) written = false;
    // The HTML pictures are made from the scratch frames, so this waits until writeHtml is done.
    removeWork(work);
    if (!written) {
        fprintf(stderr, "boardsuite: %s\n", error.c_str());
        return exitBad;
    }
    // A report that could not be written has already ended in exitBad, even when cases failed too.
    // Skipped cases alone still give exitPass.
    return finishStandardOutput("boardsuite", fail > 0 ? exitFail : exitPass);
}

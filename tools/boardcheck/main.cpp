// main.cpp - boardcheck's command line: runs the real trishade at every screen resolution and checks what it drew.
//
//   boardcheck [OPTIONS] [RES...]
//
//   --trishade PATH  the program to check (default: the trishade beside boardcheck)
//   --golden DIR     the known-good first frames, DIR/RES.elrs (default: see below)
//   --tolerance N    per-channel difference, in 8-bit levels, that still counts as the same
//                    (default 0: exact); one 5-6-5 step is 8 levels of red or blue, 4 of green
//   --seconds S      how long each timed run draws (default 0.2)
//   --repeats N      timed runs per resolution, their median the figure (default 5)
//   --frames N       frames of each timed run instead of as many as take S (0: no timing)
//   --json FILE      the results, machine-readable (default boardcheck.json)
//   --sheet FILE     every first frame as a thumbnail, bordered green or red (default
//                    boardcheck.png)
//   --keep DIR       keep each first frame there as RES.elrs
//   --diffs DIR      a frame unlike its golden frame gets a difference picture there,
//                    DIR/RES.diff.png (default: boardcheck-diffs beside the --json file)
//
// For each resolution (all 16 of tlib's table, or those named) trishade runs with its first
// frame dumped, under SOFTBOARD_DISPLAY=none and with standard input a pipe that stays open,
// so no key ends a run early. The first frame must be
//   - the golden frame, pixel for pixel within the tolerance;
//   - a triangle whose red, green and blue corners lie within one pixel of where the driver's
//     fractions (0.3, 0.3), (0.8, 0.4), (0.5, 0.8) put them, times the screen size in single
//     precision, each in its own pure colour;
//   - the console line where the 60 x 30 grid puts it: white glyph pixels in every letter cell
//     of "PRESS A KEY TO QUIT" in row 0, nothing in its blank cells or in the rest of row 0,
//     and no glyph pixel anywhere below row 0.
// Speed: a run of one frame and a run of 1 + N frames, both dumping their first frame, differ
// by exactly N frames of drawing; N divided by the difference of their wall-clock times is
// the frames per second with start-up and the first frame left out. N is found first as the
// count that draws for about S seconds (or as long as a one-frame run takes, if longer); the
// pair is timed --repeats times and the median is the figure, the lowest and highest its
// spread. It is a figure, not a check. Every timed
// run must dump the same first frame as the first run.
//
// Golden folder when --golden is not given: the source tree's tests/golden for a boardcheck
// run from its build folder; otherwise the install's share/trishade/golden, found from
// boardcheck's own place first, then at the configured install prefix, then the source tree.
//
// Exit status: 0 every resolution passes, 1 one or more fail, 2 bad usage or boardcheck could
// not do its work (no trishade, no golden folder, a result file it cannot write).
#include "boardcheck.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "testlib/tlib.h"
#include "common/scratch.h"
#include "common/standard_output.h"
#include "common/version.h"

namespace boardcheck {

const char usageText[] =
    "usage: boardcheck [--trishade PATH] [--golden DIR] [--tolerance N]\n"
    "                  [--seconds S] [--repeats N] [--frames N]\n"
    "                  [--json FILE] [--sheet FILE] [--keep DIR] [--diffs DIR] [RES...]\n"
    "       boardcheck --version\n";


bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != NULL ? std::string(resolved) : path;
}

std::string ownFolder()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = '\0';
    char* slash = strrchr(self, '/');
    if (slash == NULL) return ".";
    *slash = '\0';
    return self;
}

// A plain decimal number of seconds within [least, most]: no sign, exponent, infinity or NaN.
bool parseSeconds(const char* text, double least, double most, double* value)
{
    if (text == NULL || strspn(text, "0123456789.") != strlen(text) || strchr(text, '.') != strrchr(text, '.') ||
        strspn(text, "0123456789") == 0)
        return false;
    double v = strtod(text, NULL);
    if (v < least || v > most) return false;
    *value = v;
    return true;
}

bool parseCount(const char* text, unsigned long most, unsigned long* value)
{
    if (text == NULL || *text < '0' || *text > '9') return false;
    char* end = NULL;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > most) return false;
    *value = v;
    return true;
}

// ---- The command line ----------------------------------------------------------------------

// Why path is no program to run, or "".
std::string programProblem(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "no trishade to run at " + path + ": " + strerror(errno);
    if (S_ISDIR(st.st_mode)) return "no trishade to run at " + path + ": it is a directory, not a program";
    if (!S_ISREG(st.st_mode)) return "no trishade to run at " + path + ": it is not a regular file";
    if (access(path.c_str(), X_OK) != 0) return "no trishade to run at " + path + ": it is not executable";
    return "";
}

// Why a result file could not be written at path, as far as can be told before writing: its
// folder is missing or no folder, or the path is a folder.
std::string outputProblem(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "it is a directory";
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0) return "cannot write in " + folder + ": " + strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "cannot write in " + folder + ": it is not a directory";
    return "";
}

int usage(const std::string& problem)
{
    fprintf(stderr, "boardcheck: %s\n%s", problem.c_str(), usageText);
    return exitBad;
}

std::vector<Resolution> allResolutions()
{
    std::vector<Resolution> all;
    for (int32_t code = 0;; code++) {
        const char* name = tlGetResolutionString(code);
        if (strcmp(name, "unknown") == 0) break;
        float w = 0, h = 0;
        tlGetDimsByConst(code, &w, &h);
        all.push_back({name, (uint32_t)w, (uint32_t)h});
    }
    return all;
}

// The golden folder when none is given; "" when there is none.
std::string defaultGolden()
{
    const std::string self = ownFolder();
    if (realPath(self) == realPath(BOARDCHECK_BUILD_BIN) && isDirectory(BOARDCHECK_GOLDEN_SOURCE))
        return BOARDCHECK_GOLDEN_SOURCE;
    for (const std::string& dir : {self + "/" + BOARDCHECK_GOLDEN_RELATIVE, std::string(BOARDCHECK_GOLDEN_INSTALLED),
                                   std::string(BOARDCHECK_GOLDEN_SOURCE)}) {
        if (isDirectory(dir)) return realPath(dir);
    }
    return "";
}

void removeWork(const std::string& work)
{
    if (work.empty()) return;
    for (const char* suffix : {".elrs", ".out", ".timed.elrs", ".timed.out"})
        for (const Resolution& r : allResolutions()) unlink((work + "/" + r.name + suffix).c_str());
    rmdir(work.c_str());
}

int run(int argc, char** argv)
{
    Settings settings;
    std::vector<Resolution> chosen;
    const std::vector<Resolution> all = allResolutions();
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        std::string option = word;
        const char* value = NULL;
        if (word.rfind("--", 0) == 0 && word.find('=') != std::string::npos) {
            option = word.substr(0, word.find('='));
            value = argv[i] + option.size() + 1;
        }
        if (option == "--help" || option == "-h") {
            fputs(usageText, stdout);
            return exitPass;
        }
        if (option == "--version") return printVersion("boardcheck");
        if (option == "--trishade" || option == "--golden" || option == "--tolerance" || option == "--frames" ||
            option == "--seconds" || option == "--repeats" || option == "--json" || option == "--sheet" ||
            option == "--keep" || option == "--diffs") {
            if (value == NULL) {
                if (i + 1 >= argc) return usage(option + " needs a value");
                value = argv[++i];
            }
            if (*value == '\0') return usage(option + " needs a value");
            unsigned long n = 0;
            if (option == "--trishade") {
                settings.trishade = value;
            } else if (option == "--golden") {
                settings.golden = value;
            } else if (option == "--tolerance") {
                if (!parseCount(value, 255, &n)) return usage(std::string("--tolerance takes 0 to 255 levels, not '") + value + "'");
                settings.tolerance = (unsigned)n;
            } else if (option == "--frames") {
                if (!parseCount(value, maxTimedFrames, &n))
                    return usage(textFormat("--frames takes 0 to %lu, not '%s'", maxTimedFrames, value));
                settings.frames = n;
                settings.timing = n > 0;
            } else if (option == "--seconds") {
                if (!parseSeconds(value, minRepeatSeconds, maxRepeatSeconds, &settings.seconds))
                    return usage(textFormat("--seconds takes %g to %g, not '%s'", minRepeatSeconds, maxRepeatSeconds, value));
            } else if (option == "--repeats") {
                if (!parseCount(value, maxRepeats, &n) || n == 0)
                    return usage(textFormat("--repeats takes 1 to %u, not '%s'", maxRepeats, value));
                settings.repeats = (unsigned)n;
            } else if (option == "--json") {
                settings.json = value;
            } else if (option == "--sheet") {
                settings.sheet = value;
                settings.sheetGiven = true;
            } else if (option == "--diffs") {
                settings.diffs = value;
                settings.diffsGiven = true;
            } else {
                settings.keep = value;
            }
        } else if (word.size() > 1 && word[0] == '-') {
            return usage("unknown option '" + word + "'");
        } else {
            auto found = std::find_if(all.begin(), all.end(), [&](const Resolution& r) { return r.name == word; });
            if (found == all.end()) {
                std::string names;
                for (const Resolution& r : all) names += (names.empty() ? "" : " ") + r.name;
                return usage("unknown resolution '" + word + "'; the resolutions are " + names);
            }
            if (std::none_of(chosen.begin(), chosen.end(), [&](const Resolution& r) { return r.name == word; }))
                chosen.push_back(*found);
        }
    }
    if (chosen.empty()) chosen = all;

    if (settings.trishade.empty()) settings.trishade = ownFolder() + "/trishade";
    const std::string notProgram = programProblem(settings.trishade);
    if (!notProgram.empty()) return usage(notProgram + "; give --trishade PATH");
    if (settings.golden.empty()) {
        settings.golden = defaultGolden();
        if (settings.golden.empty())
            return usage(std::string("no golden frames in ") + BOARDCHECK_GOLDEN_INSTALLED + " or " +
                         BOARDCHECK_GOLDEN_SOURCE + "; give --golden DIR");
    } else if (!isDirectory(settings.golden)) {
        return usage("no golden folder " + settings.golden);
    }
    if (settings.sheetGiven && !havePng) return usage("--sheet: built without PNG support");
    if (settings.diffsGiven && !havePng) return usage("--diffs: built without PNG support");
    // Found out now, not after every resolution has run.
    for (const auto& [option, file] : {std::pair<const char*, std::string>{"--json", settings.json},
                                       std::pair<const char*, std::string>{"--sheet", havePng ? settings.sheet : ""}}) {
        const std::string problem = file.empty() ? "" : outputProblem(file);
        if (!problem.empty()) return usage(std::string(option) + " " + file + ": " + problem);
    }
    if (!settings.diffsGiven) {
        const size_t slash = settings.json.find_last_of('/');
        settings.diffs = (slash == std::string::npos ? std::string() : settings.json.substr(0, slash + 1)) +
                         "boardcheck-diffs";
    }
    if (havePng && !isDirectory(settings.diffs)) {
        struct stat st;
        const std::string problem = stat(settings.diffs.c_str(), &st) == 0 ? "it is not a directory"
                                                                            : outputProblem(settings.diffs);
        if (!problem.empty()) return usage("--diffs " + settings.diffs + ": " + problem);
    }
    if (!settings.keep.empty() && !isDirectory(settings.keep) && mkdir(settings.keep.c_str(), 0755) != 0)
        return usage("cannot make the folder " + settings.keep + ": " + strerror(errno));

    std::string pattern;
    settings.work = makeScratchFolder("boardcheck", &pattern);
    if (settings.work.empty()) {
        fprintf(stderr, "boardcheck: cannot make a scratch folder %s: %s\n", pattern.c_str(), strerror(errno));
        return exitBad;
    }

    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);

    std::string timing = "no timing";
    if (settings.timing)
        timing = textFormat("timing %u run%s of ", settings.repeats, settings.repeats == 1 ? "" : "s") +
                 (settings.frames > 0 ? textFormat("%lu frame%s", settings.frames, settings.frames == 1 ? "" : "s")
                                      : textFormat("%g s", settings.seconds));
    printf("boardcheck: %s, golden frames in %s, tolerance %u, %s\n", settings.trishade.c_str(),
           settings.golden.c_str(), settings.tolerance, timing.c_str());
    fflush(stdout);
    Progress progress(chosen.size());
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < chosen.size() && !interrupted; i++) {
        Outcome o = checkResolution(settings, chosen[i], i, progress);
        if (interrupted) break;
        progress.clear();
        printOutcome(o, settings.repeats);
        outcomes.push_back(std::move(o));
    }
    progress.clear();
    removeWork(settings.work);
    if (interrupted) {
        fprintf(stderr, "boardcheck: interrupted\n");
        return exitBad;
    }

    std::vector<std::string> failed;
    for (const Outcome& o : outcomes)
        if (!o.pass) failed.push_back(o.resolution.name);
    const bool allPass = failed.empty();

    int status = allPass ? exitPass : exitFail;
    // Only files that were written whole are named as where the results are.
    std::vector<std::string> written;
    std::string error;
    if (writeJson(settings, outcomes, allPass, &error)) {
        written.push_back("results in " + settings.json);
    } else {
        fprintf(stderr, "boardcheck: %s\n", error.c_str());
        status = exitBad;
    }
    if (havePng) {
        if (writeSheet(settings.sheet, outcomes, &error)) {
            written.push_back("frames in " + settings.sheet);
        } else {
            fprintf(stderr, "boardcheck: %s\n", error.c_str());
            status = exitBad;
        }
    } else {
        fprintf(stderr, "boardcheck: no contact sheet: built without PNG support\n");
    }

    std::string summary;
    const size_t n = outcomes.size();
    if (allPass) {
        summary = n == 1 ? "1 resolution passes" : textFormat("all %zu resolutions pass", n);
    } else {
        summary = textFormat("%zu of %zu resolution%s %s:", failed.size(), n, n == 1 ? "" : "s",
                             failed.size() == 1 ? "fails" : "fail");
        for (const std::string& name : failed) summary += " " + name;
    }
    if (std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return !o.golden.picture.empty(); }))
        written.push_back("differences in " + settings.diffs);
    for (size_t i = 0; i < written.size(); i++) summary += (i == 0 ? "; " : ", ") + written[i];
    printf("boardcheck: %s\n", summary.c_str());
    return status;
}
} // namespace boardcheck

int main(int argc, char** argv)
{
    using namespace boardcheck;
    // Writing to a reader that has gone away is an error to report, not a reason to die.
    signal(SIGPIPE, SIG_IGN);
    try {
        return finishStandardOutput("boardcheck", run(argc, argv));
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "boardcheck: out of memory\n");
        return exitBad;
    }
}

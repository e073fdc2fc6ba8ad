// boardsuite.h - what the parts of the board suite's runner share: the settings, the cases
// found in the case programs, how each ran and how its frames compared with the golden ones.
// main.cpp reads the command line, run.cpp runs the case programs, judge.cpp judges their
// frames, report.cpp writes the results.
#ifndef TOOLS_BOARDSUITE_H
#define TOOLS_BOARDSUITE_H

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace boardsuite {

enum { exitPass = 0, exitFail = 1, exitBad = 2 };

struct Frame {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> pixels;
};

// One case at one resolution.
struct Shot {
    std::string resolution;
    bool drawn = false;
    bool skipped = false;
    bool compared = false;
    bool pass = false;
    std::string reason; // why it failed or was skipped
    uint64_t differing = 0;
    unsigned largest = 0;
    uint32_t firstX = 0, firstY = 0;
    uint16_t goldenPixel = 0, freshPixel = 0;
    std::string framePicture, goldenPicture, diffPicture; // file names in the report folder
};

enum class Verdict { Pass, Fail, Skip };

struct Case {
    std::string name, family, program;
    unsigned tolerance = 0;
    std::vector<std::string> resolutions;
    // After the run:
    Verdict verdict = Verdict::Skip;
    std::string reason;
    int signal = 0;         // the signal that ended its process
    bool hung = false;      // killed after its deadline
    int exitStatus = -1;
    double seconds = 0;
    std::string output;     // the process's own output
    std::vector<Shot> shots;
};

// What the command line asked for, and the run's scratch folder (work).
struct Settings {
    std::string programs, library, golden, json, junit, html, work;
    unsigned jobs = 0;
    unsigned deadline = 60;
    bool remake = false, list = false;
    bool quick = false; // each case at the first of its resolutions alone
    std::vector<std::string> patterns;
};

// ---- Running the case programs (run.cpp) ----

// Set in the environment of every program the suite starts.
extern const char* const kNestedMark;
// Set by the signal handler: the run was interrupted.
extern volatile sig_atomic_t interrupted;
void onInterrupt(int);

// One case program's process.
struct Run {
    pid_t pid = -1;
    double start = 0;
    bool hung = false;
    int status = 0;
    bool done = false;
};

bool isFolder(const std::string& path);
std::string slurp(const std::string& path); // the whole file, "" when unreadable
// Every case program in the folder (suite_*), asked for its cases.
bool discover(const Settings& s, std::vector<Case>* cases, std::string* error);
// The cases, s.jobs at a time, each judged as it ends.
void runAll(const Settings& s, std::vector<Case*>& cases);
void removeWork(const std::string& work);

// ---- Judging the frames (judge.cpp) ----

// The case's verdict from its process's end, its output and its frames.
void judge(const Settings& s, Case& c, const Run& run);
// The fresh frames become the golden ones: only when every chosen case drew every frame.
int remake(const Settings& s, const std::vector<Case*>& cases);

const char* verdictWord(Verdict v);

bool readDump(const std::string& path, Frame* frame, std::string* error);
bool writeWhole(const std::string& path, const std::string& text, std::string* error);

struct Report {
    std::string library, programs, golden;
    double seconds = 0;
    unsigned jobs = 1;
    std::string timestamp; // when the run started, UTC, as 2026-01-31T12:00:00
};

std::string jsonReport(const Report& report, const std::vector<Case>& cases);
std::string junitReport(const Report& report, const std::vector<Case>& cases);
// The HTML page; the pictures it shows are written beside it (PNG, when built with it).
bool writeHtml(const std::string& folder, const Report& report, std::vector<Case>& cases,
               const std::string& work, std::string* error);
extern const bool havePng;

} // namespace boardsuite

#endif

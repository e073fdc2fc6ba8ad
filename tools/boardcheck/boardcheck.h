// boardcheck.h - what the parts of boardcheck share: frames, the results of the checks and
// of running a program, the settings and one resolution's outcome.
#ifndef TOOLS_BOARDCHECK_H
#define TOOLS_BOARDCHECK_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "common/child_process.h" // secondsNow
#include "speed.h"
#include "testlib/dump_file.h"

namespace boardcheck {

enum { exitPass = 0, exitFail = 1, exitBad = 2 };

bool readFile(const std::string& path, std::vector<uint8_t>* bytes);

// ---- Frames and their checks (checks.cpp) ----

struct Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> pixels; // RGB 5-6-5, row 0 on top
    uint16_t at(uint32_t x, uint32_t y) const { return pixels[(size_t)y * width + x]; }
};

// Reads a screen dump whole and checks it before decoding: header, and packets that cover
// exactly width x height pixels and end with the file.
bool readDump(const std::string& path, Frame* frame, std::string* error);


// Each 5-6-5 field widened to 8 bits by repeating its top bits, so full fields are 255.
struct Rgb {
    unsigned r, g, b;
};
Rgb rgb8(uint16_t p);

struct GoldenResult {
    bool pass = false;
    bool compared = false; // a golden frame of the right size was there
    bool missing = false; // there was no golden frame at all
    uint64_t differing = 0;
    unsigned largest = 0;
    uint32_t firstX = 0, firstY = 0;
    uint16_t goldenPixel = 0, freshPixel = 0;
    std::string problem;
    std::string picture; // the difference picture written, when the frames differ
};

GoldenResult compareGolden(const Frame& golden, const Frame& fresh, unsigned tolerance);

struct CornerResult {
    const char* colour;
    float predictedX = 0, predictedY = 0; // the vertex, in pixels
    int expectedX = -1, expectedY = -1;   // the pixel the corner should end on
    bool found = false;
    int foundX = 0, foundY = 0; // the pixel it ends on in the frame
    uint16_t pixel = 0;
    bool pass = false;
    std::string problem;
};

// The corners are looked for below the console's line, which checkConsole finds.
std::vector<CornerResult> checkCorners(const Frame& frame, float consoleBottom);

struct ConsoleResult {
    bool pass = false;
    std::vector<std::string> problems;
};

ConsoleResult checkConsole(const Frame& frame, float* consoleBottom);

// ---- Running a program (run_program.cpp) ----

// Set by the signal handlers: the run was interrupted, the program outlived its deadline.
extern volatile sig_atomic_t interrupted;
extern volatile sig_atomic_t timedOut;
void onInterrupt(int);
void onAlarm(int);

struct RunResult {
    bool started = false;
    bool exited = false;
    int status = -1;
    int signal = 0;
    bool killed = false; // outlived its deadline
    double seconds = 0;
    std::string output; // standard output and error together
};

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& outputPath, unsigned deadlineSeconds);
std::string judgeRun(const RunResult& run, const std::string& resolution);

// ---- One resolution (resolution.cpp) ----

struct Resolution {
    std::string name;
    uint32_t width, height;
};

struct Outcome {
    Resolution resolution;
    bool pass = false;
    bool haveFrame = false;
    Frame frame;
    GoldenResult golden;
    std::vector<CornerResult> corners;
    ConsoleResult console;
    bool timed = false; // the timing ran to its end, measured or not
    bool timingFailed = false; // a timed run failed or drew another first frame
    Speed speed;
    double firstRunSeconds = 0;
    std::vector<std::string> problems; // every failed check, in order
};

struct Settings {
    std::string trishade;
    std::string golden;
    unsigned tolerance = 0;
    bool timing = true; // --frames 0 turns it off
    unsigned long frames = 0; // frames of each timed run; 0: as many as take `seconds`
    double seconds = 0.2; // how long each repeat draws
    unsigned repeats = 5;
    std::string json = "boardcheck.json";
    std::string sheet = "boardcheck.png";
    bool sheetGiven = false;
    std::string keep;
    std::string diffs; // where difference pictures go; by default beside the result file
    bool diffsGiven = false;
    std::string work; // scratch folder of this run
};

class Progress {
public:
    explicit Progress(size_t total) : total(total), terminal(isatty(STDERR_FILENO)) {}
    // A passing detail (one timed run of several) only updates the terminal's line: a log
    // gets a line per step, not per run.
    void step(size_t index, const std::string& name, const std::string& what, bool detail = false)
    {
        if (detail && !terminal) return;
        if (terminal) {
            fprintf(stderr, "\r\033[K[%zu/%zu] %s: %s", index + 1, total, name.c_str(), what.c_str());
            shown = true;
        } else {
            fprintf(stderr, "boardcheck: [%zu/%zu] %s: %s\n", index + 1, total, name.c_str(), what.c_str());
        }
        fflush(stderr);
    }
    // Before a result line: the line being updated in place goes away.
    void clear()
    {
        if (terminal && shown) {
            fputs("\r\033[K", stderr);
            fflush(stderr);
            shown = false;
        }
    }

private:
    size_t total;
    bool terminal;
    bool shown = false;
};

Outcome checkResolution(const Settings& settings, const Resolution& res, size_t index, Progress& progress);
void printOutcome(const Outcome& o, unsigned repeats);

// ---- The result file (result_file.cpp) and the contact sheet (sheet.cpp) ----

bool writeWhole(const std::string& path, const std::string& text, std::string* error);
bool writeJson(const Settings& settings, const std::vector<Outcome>& outcomes, bool allPass, std::string* error);
extern const bool havePng;
// Every first frame as a thumbnail in a border of its verdict's colour, written as a PNG.
bool writeSheet(const std::string& path, const std::vector<Outcome>& outcomes, std::string* error);
// The golden and the fresh frame compared pixel by pixel as elrs diff --out draws it.
bool writeDifference(const std::string& path, const Frame& golden, const Frame& fresh, unsigned tolerance,
                     std::string* error);

} // namespace boardcheck

#endif // TOOLS_BOARDCHECK_H

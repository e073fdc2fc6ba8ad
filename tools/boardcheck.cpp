// boardcheck.cpp - runs the real trishade at every screen resolution and checks what it drew.
//
//   boardcheck [OPTIONS] [RES...]
//
//   --trishade PATH  the program to check (default: the trishade beside boardcheck)
//   --golden DIR     the known-good first frames, DIR/RES.elrs (default: see below)
//   --tolerance N    per-channel difference, in 8-bit levels, that still counts as the same
//                    (default 0: exact); one 5-6-5 step is 8 levels of red or blue, 4 of green
//   --frames N       frames of the timed run, after the first (default 100; 0: no timing)
//   --json FILE      the results, machine-readable (default boardcheck.json)
//   --sheet FILE     every first frame as a thumbnail, bordered green or red (default
//                    boardcheck.png)
//   --keep DIR       keep each first frame there as RES.elrs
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
// the frames per second with the first frame left out. It is a figure, not a check. The two
// runs must also dump the same first frame.
//
// Golden folder when --golden is not given: the source tree's tests/golden for a boardcheck
// run from its build folder; otherwise the install's share/trishade/golden, found from
// boardcheck's own place first, then at the configured install prefix, then the source tree.
//
// Exit status: 0 every resolution passes, 1 one or more fail, 2 bad usage or boardcheck could
// not do its work (no trishade, no golden folder, a result file it cannot write).
#include "testlib/font.h"
#include "testlib/rle.h"
#include "testlib/tlib.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "png_rows.h"

extern char** environ;

namespace {

enum { exitPass = 0, exitFail = 1, exitBad = 2 };

const char usageText[] =
    "usage: boardcheck [--trishade PATH] [--golden DIR] [--tolerance N] [--frames N]\n"
    "                  [--json FILE] [--sheet FILE] [--keep DIR] [RES...]\n";

// ---- Small helpers -------------------------------------------------------------------------

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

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

bool readFile(const std::string& path, std::vector<uint8_t>* bytes)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (file == NULL) return false;
    bytes->clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

double secondsNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + now.tv_nsec / 1e9;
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

// ---- Frames --------------------------------------------------------------------------------

struct Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> pixels; // RGB 5-6-5, row 0 on top
    uint16_t at(uint32_t x, uint32_t y) const { return pixels[(size_t)y * width + x]; }
};

// Reads a screen dump whole and checks it before decoding: header, and packets that cover
// exactly width x height pixels and end with the file.
bool readDump(const std::string& path, Frame* frame, std::string* error)
{
    std::vector<uint8_t> bytes;
    if (!readFile(path, &bytes)) {
        *error = std::string("cannot read ") + path + ": " + strerror(errno);
        return false;
    }
    if (bytes.size() < 10 || memcmp(bytes.data(), "ELRS", 4) != 0 || bytes[8] != 16 || bytes[9] != 1) {
        *error = path + " is not a 16-bit screen dump";
        return false;
    }
    frame->width = bytes[4] | bytes[5] << 8;
    frame->height = bytes[6] | bytes[7] << 8;
    const uint32_t count = frame->width * frame->height;
    // A packet of 3 bytes covers at most 128 pixels: a header claiming more than the file can
    // hold is refused before anything that size is allocated.
    if ((uint64_t)count > (uint64_t)(bytes.size() - 10) / 3 * 128) {
        *error = path + ": too short for a " + std::to_string(frame->width) + " x " +
                 std::to_string(frame->height) + " frame";
        return false;
    }
    std::vector<uint8_t> raw((size_t)count * 2);
    if (count == 0 || rleDecodeChecked(count, 2, bytes.data() + 10, bytes.size() - 10, raw.data()) != RLE_OK) {
        *error = path + ": its packets do not make a " + std::to_string(frame->width) + " x " +
                 std::to_string(frame->height) + " frame";
        return false;
    }
    frame->pixels.resize(count);
    for (size_t i = 0; i < count; i++) frame->pixels[i] = (uint16_t)(raw[2 * i] | raw[2 * i + 1] << 8);
    return true;
}

// Each 5-6-5 field widened to 8 bits by repeating its top bits, so full fields are 255.
struct Rgb {
    unsigned r, g, b;
};

Rgb rgb8(uint16_t p)
{
    unsigned r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
    return {r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2};
}

// The largest channel difference in 8-bit levels, a red or blue step counted as 8 and a
// green step as 4, as elrs diff counts it.
unsigned levelDifference(uint16_t a, uint16_t b)
{
    auto apart = [](unsigned x, unsigned y) { return x > y ? x - y : y - x; };
    unsigned r = apart(a >> 11, b >> 11) * 8;
    unsigned g = apart((a >> 5) & 0x3F, (b >> 5) & 0x3F) * 4;
    unsigned bl = apart(a & 0x1F, b & 0x1F) * 8;
    return std::max(r, std::max(g, bl));
}

std::string describePixel(uint16_t p)
{
    Rgb c = rgb8(p);
    return format("0x%04X (%u,%u,%u)", p, c.r, c.g, c.b);
}

// ---- The checks ----------------------------------------------------------------------------

const uint16_t background = 0x0000; // trishade clears to colour 0

struct GoldenResult {
    bool pass = false;
    bool compared = false; // a golden frame of the right size was there
    uint64_t differing = 0;
    unsigned largest = 0;
    uint32_t firstX = 0, firstY = 0;
    uint16_t goldenPixel = 0, freshPixel = 0;
    std::string problem;
};

GoldenResult compareGolden(const Frame& golden, const Frame& fresh, unsigned tolerance)
{
    GoldenResult result;
    if (golden.width != fresh.width || golden.height != fresh.height) {
        result.problem = format("the golden frame is %u x %u, the fresh one %u x %u", golden.width,
                                golden.height, fresh.width, fresh.height);
        return result;
    }
    result.compared = true;
    for (size_t i = 0; i < fresh.pixels.size(); i++) {
        unsigned levels = levelDifference(golden.pixels[i], fresh.pixels[i]);
        result.largest = std::max(result.largest, levels);
        if (levels > tolerance && result.differing++ == 0) {
            result.firstX = (uint32_t)(i % fresh.width);
            result.firstY = (uint32_t)(i / fresh.width);
            result.goldenPixel = golden.pixels[i];
            result.freshPixel = fresh.pixels[i];
        }
    }
    result.pass = result.differing == 0;
    if (!result.pass)
        result.problem = format("%llu pixels differ by more than %u levels (largest %u), first at "
                                "%u,%u: golden %s, fresh %s",
                                (unsigned long long)result.differing, tolerance, result.largest,
                                result.firstX, result.firstY, describePixel(result.goldenPixel).c_str(),
                                describePixel(result.freshPixel).c_str());
    return result;
}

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

// The driver's corners as screen fractions, and the channel each is pure in.
struct DriverCorner {
    const char* colour;
    float fx, fy;
    int channel; // 0 red, 1 green, 2 blue
};
const DriverCorner driverCorners[3] = {
    {"red", 0.3f, 0.3f, 0}, {"green", 0.8f, 0.4f, 1}, {"blue", 0.5f, 0.8f, 2}};

// How far around a predicted corner the drawn one is looked for, in pixels; a corner found
// in the window but more than one pixel off is reported with where it was.
const int cornerSearch = 6;
// A pure corner colour: its own channel at least cornerMain, the others at most cornerStray,
// in 8-bit levels. Within a pixel or two of a corner the shading has moved a few levels.
const unsigned cornerMain = 224;
const unsigned cornerStray = 32;

// The pixel a corner ends on is the covered pixel farthest out along the corner's outer
// bisector: no point of the triangle lies farther out in that direction than the corner,
// whatever its angle. A pixel is covered when its centre is; where that is depends on the
// corner's angle as much as on the vertex (a sharp corner may cover no pixel centre for
// more than a pixel), so the expected pixel comes from the same rule applied to the
// predicted triangle, and the drawn one may lie a pixel from it either way, which also
// forgives how the board decides centres that fall exactly on an edge.
struct CornerSearch {
    double px[3], py[3]; // the predicted vertices
    int corner;
    double dx, dy; // the outer bisector
};

bool insidePredicted(const CornerSearch& s, int x, int y)
{
    const double cx = x + 0.5, cy = y + 0.5;
    double area = (s.px[1] - s.px[0]) * (s.py[2] - s.py[0]) - (s.py[1] - s.py[0]) * (s.px[2] - s.px[0]);
    for (int i = 0; i < 3; i++) {
        int j = (i + 1) % 3;
        double edge = (s.px[j] - s.px[i]) * (cy - s.py[i]) - (s.py[j] - s.py[i]) * (cx - s.px[i]);
        if (edge * area < 0) return false;
    }
    return true;
}

// The farthest-out pixel near the corner for which covered(x, y) holds; false when none is.
template <typename Covered>
bool farthestOut(const CornerSearch& s, int width, int height, Covered covered, int* bestX, int* bestY)
{
    const int cx = (int)floor(s.px[s.corner]), cy = (int)floor(s.py[s.corner]);
    double best = -1e30, bestDistance = 1e30;
    bool found = false;
    for (int y = cy - cornerSearch; y <= cy + cornerSearch; y++) {
        for (int x = cx - cornerSearch; x <= cx + cornerSearch; x++) {
            if (x < 0 || y < 0 || x >= width || y >= height || !covered(x, y)) continue;
            double ox = x + 0.5 - s.px[s.corner], oy = y + 0.5 - s.py[s.corner];
            double out = ox * s.dx + oy * s.dy, distance = ox * ox + oy * oy;
            if (out > best + 1e-9 || (out > best - 1e-9 && distance < bestDistance)) {
                best = out;
                bestDistance = distance;
                found = true;
                *bestX = x;
                *bestY = y;
            }
        }
    }
    return found;
}

std::vector<CornerResult> checkCorners(const Frame& frame, float consoleBottom)
{
    const float w = (float)frame.width, h = (float)frame.height;
    CornerSearch search;
    for (int i = 0; i < 3; i++) {
        search.px[i] = driverCorners[i].fx * w; // single precision, as the driver scales
        search.py[i] = driverCorners[i].fy * h;
    }
    std::vector<CornerResult> results;
    for (int i = 0; i < 3; i++) {
        CornerResult result;
        result.colour = driverCorners[i].colour;
        result.predictedX = (float)search.px[i];
        result.predictedY = (float)search.py[i];
        search.corner = i;
        search.dx = search.dy = 0;
        for (int j : {(i + 1) % 3, (i + 2) % 3}) {
            double ex = search.px[j] - search.px[i], ey = search.py[j] - search.py[i];
            double length = sqrt(ex * ex + ey * ey);
            if (length > 0) search.dx -= ex / length, search.dy -= ey / length;
        }
        const int W = (int)frame.width, H = (int)frame.height;
        farthestOut(search, W, H, [&](int x, int y) { return insidePredicted(search, x, y); },
                    &result.expectedX, &result.expectedY);
        // The console's line is not the triangle.
        result.found = farthestOut(search, W, H, [&](int x, int y) {
            return y + 0.5f >= consoleBottom && frame.at(x, y) != background;
        }, &result.foundX, &result.foundY);
        if (!result.found) {
            result.problem = format("%s corner: nothing drawn within %d pixels of %.2f,%.2f",
                                    result.colour, cornerSearch, result.predictedX, result.predictedY);
            results.push_back(result);
            continue;
        }
        result.pixel = frame.at(result.foundX, result.foundY);
        Rgb c = rgb8(result.pixel);
        unsigned channels[3] = {c.r, c.g, c.b};
        bool pure = true;
        for (int k = 0; k < 3; k++) {
            if (k == driverCorners[i].channel ? channels[k] < cornerMain : channels[k] > cornerStray)
                pure = false;
        }
        bool near = result.expectedX >= 0 && abs(result.foundX - result.expectedX) <= 1 &&
                    abs(result.foundY - result.expectedY) <= 1;
        result.pass = pure && near;
        if (!near)
            result.problem = format("%s corner: predicted at %.2f,%.2f, ending on pixel %d,%d; drawn "
                                    "ending on pixel %d,%d", result.colour, result.predictedX,
                                    result.predictedY, result.expectedX, result.expectedY,
                                    result.foundX, result.foundY);
        else if (!pure)
            result.problem = format("%s corner: pixel %d,%d is %s, not pure %s", result.colour,
                                    result.foundX, result.foundY, describePixel(result.pixel).c_str(),
                                    result.colour);
        results.push_back(result);
    }
    return results;
}

const char consoleLine[] = "PRESS A KEY TO QUIT";
const int consoleColumns = 60;
const int consoleRows = 30;

// A pixel of the white console text: bright and grey. The glyphs' soft edges are darker
// greys; the triangle, whose channels add up to 255, is never this.
bool isGlyphPixel(uint16_t p)
{
    Rgb c = rgb8(p);
    unsigned lo = std::min(c.r, std::min(c.g, c.b)), hi = std::max(c.r, std::max(c.g, c.b));
    return lo >= 160 && hi - lo <= 24;
}

struct ConsoleResult {
    bool pass = false;
    std::vector<std::string> problems;
};

// The cells of row 0 as the console places them: a running sum of the cell width in screen
// fractions, scaled to pixels in single precision; a pixel belongs to the cell its centre
// lies in.
ConsoleResult checkConsole(const Frame& frame, float* consoleBottom)
{
    ConsoleResult result;
    const float w = (float)frame.width, h = (float)frame.height;
    const float cellWidth = 1.0f / consoleColumns;
    const float cellHeight = 1.0f / consoleRows;
    const float bottom = cellHeight * h;
    *consoleBottom = bottom;
    float x = 0.0f;
    int blankWithInk = 0;
    std::string firstInk;
    for (int column = 0; column < consoleColumns; column++) {
        const float left = x * w, right = (x + cellWidth) * w;
        x = x + cellWidth;
        const char ch = column < (int)sizeof consoleLine - 1 ? consoleLine[column] : ' ';
        int glyph = 0, drawn = 0;
        for (uint32_t py = 0; py < frame.height && py + 0.5f < bottom; py++) {
            for (uint32_t px = 0; px < frame.width; px++) {
                if (px + 0.5f < left || px + 0.5f >= right) continue;
                uint16_t p = frame.at(px, py);
                if (p != background) drawn++;
                if (isGlyphPixel(p)) glyph++;
                if (ch == ' ' && p != background && firstInk.empty())
                    firstInk = format("pixel %u,%u is %s", px, py, describePixel(p).c_str());
            }
        }
        if (ch != ' ' && glyph == 0)
            result.problems.push_back(format("console: no white glyph pixel in row 0, column %d ('%c')",
                                             column, ch));
        if (ch == ' ' && drawn > 0) blankWithInk++;
        if (ch == ' ' && drawn > 0 && blankWithInk == 1)
            result.problems.push_back(format("console: row 0, column %d should be blank: %s", column,
                                             firstInk.c_str()));
    }
    if (blankWithInk > 1)
        result.problems.push_back(format("console: %d blank cells of row 0 are drawn on", blankWithInk));
    for (uint32_t py = 0; py < frame.height; py++) {
        if (py + 0.5f < bottom) continue;
        for (uint32_t px = 0; px < frame.width; px++) {
            if (isGlyphPixel(frame.at(px, py))) {
                result.problems.push_back(format("console: glyph pixel below row 0, at %u,%u", px, py));
                py = frame.height;
                break;
            }
        }
    }
    result.pass = result.problems.empty();
    return result;
}

// ---- Running trishade ----------------------------------------------------------------------

volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t timedOut = 0;

void onInterrupt(int) { interrupted = 1; }
void onAlarm(int) { timedOut = 1; }

struct RunResult {
    bool started = false;
    bool exited = false;
    int status = -1;
    int signal = 0;
    bool killed = false; // outlived its deadline
    double seconds = 0;
    std::string output; // standard output and error together
};

// The board's settings of the caller's environment are left out: no window, no trace, the
// console on. The rest passes on.
std::vector<std::string> childEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e != NULL; e++) {
        std::string entry = *e;
        if (entry.rfind("SOFTBOARD_DISPLAY=", 0) == 0 || entry.rfind("SOFTBOARD_TRACE=", 0) == 0 ||
            entry.rfind("KZ_VEXIL_NO_FONT=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("SOFTBOARD_DISPLAY=none");
    return env;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& outputPath, unsigned deadlineSeconds)
{
    RunResult result;
    std::vector<std::string> env = childEnvironment();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(NULL);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(NULL);

    // The write end stays open, unused, until the program has ended: the input never ends
    // and never holds a key.
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        result.output = std::string("cannot make a pipe: ") + strerror(errno);
        return result;
    }
    int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) {
        result.output = "cannot create " + outputPath + ": " + strerror(errno);
        close(input[0]);
        close(input[1]);
        return result;
    }
    const double start = secondsNow();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        const char message[] = "boardcheck: the program could not be started\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        _exit(127);
    }
    close(input[0]);
    close(output);
    if (pid < 0) {
        close(input[1]);
        result.output = std::string("cannot start a process: ") + strerror(errno);
        return result;
    }
    result.started = true;

    // The alarm interrupts the wait: a program that never ends is stopped, not waited for.
    timedOut = 0;
    alarm(deadlineSeconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, 0);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (timedOut || interrupted) {
            kill(pid, SIGKILL);
            result.killed = timedOut;
            timedOut = 0;
        }
    }
    alarm(0);
    result.seconds = secondsNow() - start;
    close(input[1]);
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    std::vector<uint8_t> text;
    if (readFile(outputPath, &text)) result.output.assign(text.begin(), text.end());
    return result;
}

// What went wrong with a run, or "" for a run that ended normally and named its resolution.
std::string judgeRun(const RunResult& run, const std::string& resolution)
{
    if (!run.started) return "trishade: " + run.output;
    if (run.killed) return "trishade: did not end by itself; stopped after its deadline";
    if (!run.exited) return format("trishade: ended by signal %d", run.signal);
    if (run.status == 127 && run.output.find("could not be started") != std::string::npos)
        return "trishade: could not be started";
    if (run.status != 0) return format("trishade: exit status %d", run.status);
    if (run.output.find("Resolution: " + resolution + "\n") == std::string::npos)
        return "trishade: its banner does not name the resolution " + resolution;
    if (run.output.find("Cannot open") != std::string::npos)
        return "trishade: it could not write its dump";
    return "";
}

// ---- One resolution ------------------------------------------------------------------------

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
    bool timed = false;
    double fps = 0; // when timed and the longer run took longer
    double firstRunSeconds = 0, timedRunSeconds = 0;
    std::vector<std::string> problems; // every failed check, in order
};

struct Settings {
    std::string trishade;
    std::string golden;
    unsigned tolerance = 0;
    unsigned long frames = 100;
    std::string json = "boardcheck.json";
    std::string sheet = "boardcheck.png";
    bool sheetGiven = false;
    std::string keep;
    std::string work; // scratch folder of this run
};

class Progress {
public:
    explicit Progress(size_t total) : total(total), terminal(isatty(STDERR_FILENO)) {}
    void step(size_t index, const std::string& name, const std::string& what)
    {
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
        outcome.problems.push_back(format("dump: the frame is %u x %u, not %u x %u", outcome.frame.width,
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
        progress.step(index, res.name, format("timing %lu frames", settings.frames));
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
    return format("%.1f fps", o.fps);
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

// ---- The result file -----------------------------------------------------------------------

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            out += format("\\u%04x", c);
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

std::string jsonNumber(double v) { return format("%.6g", v); }

std::string jsonOutcome(const Outcome& o, unsigned tolerance)
{
    std::string j = "    {\n";
    j += "      \"resolution\": " + jsonString(o.resolution.name) + ",\n";
    j += format("      \"width\": %u,\n      \"height\": %u,\n", o.resolution.width, o.resolution.height);
    j += std::string("      \"pass\": ") + (o.pass ? "true" : "false") + ",\n";
    if (o.haveFrame) {
        const GoldenResult& g = o.golden;
        j += std::string("      \"golden\": {\"pass\": ") + (g.pass ? "true" : "false");
        j += format(", \"tolerance\": %u", tolerance);
        if (g.compared) {
            j += format(", \"differing\": %llu, \"largest\": %u", (unsigned long long)g.differing, g.largest);
            if (g.differing > 0)
                j += format(", \"first\": {\"x\": %u, \"y\": %u, \"golden\": \"0x%04X\", \"fresh\": \"0x%04X\"}",
                            g.firstX, g.firstY, g.goldenPixel, g.freshPixel);
        }
        if (!g.problem.empty()) j += ", \"problem\": " + jsonString(g.problem);
        j += "},\n      \"corners\": [\n";
        for (size_t i = 0; i < o.corners.size(); i++) {
            const CornerResult& c = o.corners[i];
            j += std::string("        {\"colour\": \"") + c.colour + "\", \"pass\": " + (c.pass ? "true" : "false");
            j += format(", \"predicted\": {\"x\": %.9g, \"y\": %.9g}", c.predictedX, c.predictedY);
            if (c.expectedX >= 0) j += format(", \"expected\": {\"x\": %d, \"y\": %d}", c.expectedX, c.expectedY);
            if (c.found) j += format(", \"drawn\": {\"x\": %d, \"y\": %d, \"pixel\": \"0x%04X\"}", c.foundX, c.foundY, c.pixel);
            j += i + 1 < o.corners.size() ? "},\n" : "}\n";
        }
        j += std::string("      ],\n      \"console\": {\"pass\": ") + (o.console.pass ? "true" : "false") + "},\n";
    }
    if (o.timed && o.fps > 0) j += "      \"fps\": " + jsonNumber(o.fps) + ",\n";
    else j += "      \"fps\": null,\n";
    j += "      \"seconds\": {\"first\": " + jsonNumber(o.firstRunSeconds) + ", \"timed\": " +
         jsonNumber(o.timedRunSeconds) + "},\n";
    j += "      \"problems\": [";
    for (size_t i = 0; i < o.problems.size(); i++) j += (i ? ", " : "") + jsonString(o.problems[i]);
    j += "]\n    }";
    return j;
}

// Written beside its place and renamed over it, so a reader never sees half a file.
bool writeWhole(const std::string& path, const std::string& text, std::string* error)
{
    std::string temporary = path + ".part";
    FILE* file = fopen(temporary.c_str(), "wb");
    if (file == NULL) {
        *error = "cannot create " + temporary + ": " + strerror(errno);
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = fclose(file) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool writeJson(const Settings& settings, const std::vector<Outcome>& outcomes, bool allPass, std::string* error)
{
    std::string j = "{\n";
    j += "  \"trishade\": " + jsonString(settings.trishade) + ",\n";
    j += "  \"golden\": " + jsonString(settings.golden) + ",\n";
    j += format("  \"tolerance\": %u,\n  \"frames\": %lu,\n", settings.tolerance, settings.frames);
    j += std::string("  \"pass\": ") + (allPass ? "true" : "false") + ",\n";
    size_t passed = std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.pass; });
    j += format("  \"passed\": %zu,\n  \"failed\": %zu,\n", passed, outcomes.size() - passed);
    j += "  \"resolutions\": [\n";
    for (size_t i = 0; i < outcomes.size(); i++)
        j += jsonOutcome(outcomes[i], settings.tolerance) + (i + 1 < outcomes.size() ? ",\n" : "\n");
    j += "  ]\n}\n";
    return writeWhole(settings.json, j, error);
}

// ---- The contact sheet ---------------------------------------------------------------------

struct Picture {
    uint32_t width, height;
    std::vector<uint8_t> rgb;
    void put(int x, int y, const uint8_t c[3])
    {
        if (x < 0 || y < 0 || (uint32_t)x >= width || (uint32_t)y >= height) return;
        memcpy(&rgb[((size_t)y * width + x) * 3], c, 3);
    }
    void fill(int x0, int y0, int w, int h, const uint8_t c[3])
    {
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) put(x, y, c);
    }
};

// Thumbnails fit a box of this many pixels; each sits in a border of its verdict's colour,
// with its name and verdict under it in the console's own font, one texel a pixel.
const int thumbWidth = 200, thumbHeight = 150, border = 4, gap = 10, labelHeight = 18, sheetColumns = 4;
const uint8_t sheetBackground[3] = {40, 40, 40};
const uint8_t boxBackground[3] = {72, 72, 72}; // shows where a wide frame ends
const uint8_t passColour[3] = {0, 200, 0};
const uint8_t failColour[3] = {220, 0, 0};
const uint8_t labelColour[3] = {255, 255, 255};

void drawLabel(Picture* sheet, int x, int y, const std::string& text, const uint8_t colour[3])
{
    const uint8_t* font = fontData();
    for (unsigned char ch : text) {
        int32_t index = fontGlyphIndex((uint8_t)toupper(ch));
        if (index >= 0) {
            int cellX = (index % charsPerLine) * glyphTexelsX, cellY = (index / charsPerLine) * glyphTexelsY;
            for (int ty = 0; ty < glyphTexelsY; ty++)
                for (int tx = 0; tx < glyphTexelsX; tx++)
                    if (font[(cellY + ty) * fontImageWidth + cellX + tx] >= 0x80) sheet->put(x + tx, y + ty, colour);
        }
        x += glyphTexelsX;
    }
}

// Each thumbnail pixel is the average of the frame pixels whose centres fall in it.
void drawThumbnail(Picture* sheet, int x0, int y0, int w, int h, const Frame& frame)
{
    for (int ty = 0; ty < h; ty++) {
        uint32_t sy0 = (uint32_t)((uint64_t)ty * frame.height / h), sy1 = (uint32_t)((uint64_t)(ty + 1) * frame.height / h);
        for (int tx = 0; tx < w; tx++) {
            uint32_t sx0 = (uint32_t)((uint64_t)tx * frame.width / w), sx1 = (uint32_t)((uint64_t)(tx + 1) * frame.width / w);
            unsigned long sum[3] = {0, 0, 0}, n = 0;
            for (uint32_t sy = sy0; sy < std::max(sy1, sy0 + 1); sy++) {
                for (uint32_t sx = sx0; sx < std::max(sx1, sx0 + 1); sx++) {
                    Rgb c = rgb8(frame.at(sx, sy));
                    sum[0] += c.r, sum[1] += c.g, sum[2] += c.b, n++;
                }
            }
            uint8_t c[3] = {(uint8_t)(sum[0] / n), (uint8_t)(sum[1] / n), (uint8_t)(sum[2] / n)};
            sheet->put(x0 + tx, y0 + ty, c);
        }
    }
}

Picture makeSheet(const std::vector<Outcome>& outcomes)
{
    const int tileWidth = thumbWidth + 2 * border + gap, tileHeight = thumbHeight + 2 * border + labelHeight + gap;
    const int columns = std::min<int>(sheetColumns, (int)outcomes.size());
    const int rows = ((int)outcomes.size() + sheetColumns - 1) / sheetColumns;
    Picture sheet;
    sheet.width = (uint32_t)(gap + columns * tileWidth);
    sheet.height = (uint32_t)(gap + rows * tileHeight);
    sheet.rgb.resize((size_t)sheet.width * sheet.height * 3);
    sheet.fill(0, 0, (int)sheet.width, (int)sheet.height, sheetBackground);
    for (size_t i = 0; i < outcomes.size(); i++) {
        const Outcome& o = outcomes[i];
        const int x = gap + (int)(i % sheetColumns) * tileWidth, y = gap + (int)(i / sheetColumns) * tileHeight;
        const uint8_t* verdict = o.pass ? passColour : failColour;
        sheet.fill(x, y, thumbWidth + 2 * border, thumbHeight + 2 * border, verdict);
        sheet.fill(x + border, y + border, thumbWidth, thumbHeight, boxBackground);
        if (o.haveFrame) {
            double scale = std::min((double)thumbWidth / o.frame.width, (double)thumbHeight / o.frame.height);
            int w = std::max(1, (int)lround(o.frame.width * scale)), h = std::max(1, (int)lround(o.frame.height * scale));
            drawThumbnail(&sheet, x + border + (thumbWidth - w) / 2, y + border + (thumbHeight - h) / 2, w, h, o.frame);
        }
        const int labelY = y + thumbHeight + 2 * border + 3;
        drawLabel(&sheet, x, labelY, o.resolution.name, labelColour);
        const char* word = o.pass ? "PASS" : "FAIL";
        drawLabel(&sheet, x + thumbWidth + 2 * border - 4 * glyphTexelsX, labelY, word, verdict);
    }
    return sheet;
}

#ifdef TOOLS_HAVE_PNG
const bool havePng = true;

// Written beside its place and renamed over it: a failed write leaves the old file.
bool writePng(const std::string& path, const Picture& picture, std::string* error)
{
    std::string temporary = path + ".part";
    FILE* file = fopen(temporary.c_str(), "wb");
    if (file == NULL) {
        *error = "cannot create " + temporary + ": " + strerror(errno);
        return false;
    }
    PngFailure failure = {"write error"};
    bool ok = pngWriteRows(file, picture.width, picture.height, picture.rgb.data(), &failure);
    if (ok && fflush(file) != 0) {
        ok = false;
        snprintf(failure.message, sizeof failure.message, "%s", strerror(errno));
    }
    if (fclose(file) != 0 && ok) {
        ok = false;
        snprintf(failure.message, sizeof failure.message, "%s", strerror(errno));
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        snprintf(failure.message, sizeof failure.message, "%s", strerror(errno));
    }
    if (!ok) {
        unlink(temporary.c_str());
        *error = "cannot write " + path + ": " + failure.message;
    }
    return ok;
}
#else
const bool havePng = false;

bool writePng(const std::string&, const Picture&, std::string* error)
{
    *error = "built without PNG support";
    return false;
}
#endif

// ---- The command line ----------------------------------------------------------------------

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
        if (option == "--trishade" || option == "--golden" || option == "--tolerance" || option == "--frames" ||
            option == "--json" || option == "--sheet" || option == "--keep") {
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
                if (!parseCount(value, 1000000, &n)) return usage(std::string("--frames takes 0 to 1000000, not '") + value + "'");
                settings.frames = n;
            } else if (option == "--json") {
                settings.json = value;
            } else if (option == "--sheet") {
                settings.sheet = value;
                settings.sheetGiven = true;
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
    if (access(settings.trishade.c_str(), X_OK) != 0)
        return usage("no trishade to run at " + settings.trishade + "; give --trishade PATH");
    if (settings.golden.empty()) {
        settings.golden = defaultGolden();
        if (settings.golden.empty())
            return usage(std::string("no golden frames in ") + BOARDCHECK_GOLDEN_INSTALLED + " or " +
                         BOARDCHECK_GOLDEN_SOURCE + "; give --golden DIR");
    } else if (!isDirectory(settings.golden)) {
        return usage("no golden folder " + settings.golden);
    }
    if (settings.sheetGiven && !havePng) return usage("--sheet: built without PNG support");
    if (!settings.keep.empty() && !isDirectory(settings.keep) && mkdir(settings.keep.c_str(), 0755) != 0)
        return usage("cannot make the folder " + settings.keep + ": " + strerror(errno));

    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != NULL && *tmp != '\0' ? tmp : "/tmp") + "/boardcheck.XXXXXX";
    if (mkdtemp(pattern.data()) == NULL) {
        fprintf(stderr, "boardcheck: cannot make a scratch folder %s: %s\n", pattern.c_str(), strerror(errno));
        return exitBad;
    }
    settings.work = pattern;

    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);

    printf("boardcheck: %s, golden frames in %s, tolerance %u, %lu timed frames\n", settings.trishade.c_str(),
           settings.golden.c_str(), settings.tolerance, settings.frames);
    fflush(stdout);
    Progress progress(chosen.size());
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < chosen.size() && !interrupted; i++) {
        Outcome o = checkResolution(settings, chosen[i], i, progress);
        if (interrupted) break;
        progress.clear();
        printOutcome(o);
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
    std::string error;
    if (!writeJson(settings, outcomes, allPass, &error)) {
        fprintf(stderr, "boardcheck: %s\n", error.c_str());
        status = exitBad;
    }
    if (havePng) {
        if (!writePng(settings.sheet, makeSheet(outcomes), &error)) {
            fprintf(stderr, "boardcheck: %s\n", error.c_str());
            status = exitBad;
        }
    } else {
        fprintf(stderr, "boardcheck: no contact sheet: built without PNG support\n");
    }

    if (allPass) {
        printf("boardcheck: all %zu resolutions pass; results in %s%s%s\n", outcomes.size(), settings.json.c_str(),
               havePng ? ", frames in " : "", havePng ? settings.sheet.c_str() : "");
    } else {
        std::string names;
        for (const std::string& n : failed) names += " " + n;
        printf("boardcheck: %zu of %zu resolutions fail:%s; results in %s%s%s\n", failed.size(), outcomes.size(),
               names.c_str(), settings.json.c_str(), havePng ? ", frames in " : "", havePng ? settings.sheet.c_str() : "");
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Writing to a reader that has gone away is an error to report, not a reason to die.
    signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "boardcheck: out of memory\n");
        return exitBad;
    }
}

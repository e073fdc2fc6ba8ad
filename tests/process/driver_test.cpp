// driver_test.cpp - trishade run as a process: what it prints, how it exits, and, through
// the board's call trace, what it asks of the board.
#include "trishade_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace trishade_run;

namespace {

const std::string usageText =
    "Unrecognized command line argument\n"
    "trishade -n <frames> -r <res> -d <filename>\n"
    "Available resolutions:\n"
    "320x200 | 320x240 | 400x256 | 512x384 | 640x200 | 640x350 | 640x400 | 640x480 | "
    "800x600 | 960x720 | 856x480 | 512x256 | 1024x768 | 1280x1024 | 1600x1200 | 400x300\n";

const std::string promptText = "Press A Key To Begin Test.\n";

std::string banner(const std::vector<std::string>& trace, const std::string& resolution)
{
    return "trishade:\ndraws gouraud shaded triangle\n" + versionFromTrace(trace) +
           "\nResolution: " + resolution + "\n";
}

std::string resolutionName(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "'" : " '") + a + "'";
    return text.empty() ? "(no options)" : text;
}

// Each run gets its own trace file, named after the test and the case.
std::string traceName(int caseNumber)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("driver-") + info->test_suite_name() + "-" + info->name() + "-" +
           std::to_string(caseNumber) + ".trace";
}

TEST(DriverUsage, BadCommandLinesPrintTheUsageAndOpenNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-x"},
        {"-"},
        {"-N", "3"},
        {"foo", "-q", "bar"},
        {"-n", "3", "-x"},
        {"-n", "-5"},         // -5 is taken as the count, then read as option '5'
        {"-n"},               // option letters with no value word
        {"-r"},
        {"-d"},
        {"-r", "800x600", "-n"},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        RunPlan plan;
        plan.args = cases[i];
        plan.traceName = traceName(static_cast<int>(i));
        Outcome r = run(plan);
        SCOPED_TRACE(joined(cases[i]));
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, usageText);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(countPrefix(r.trace, "grBrdWinOpen("), 0) << "the screen was opened";
        EXPECT_EQ(countPrefix(r.trace, "lin_getch("), 0) << "it waited for a key";
        EXPECT_EQ(countPrefix(r.trace, "grVexilInit("), 1) << "the board is set up first";
    }
}

struct RunCase {
    std::vector<std::string> args;
    std::string input; // keys waiting on standard input
    bool closeInput;   // false: input open and empty past the keys, so no end of input
    const char* resolution;
    int code;   // what grBrdWinOpen receives
    bool prompt;
    int frames; // frames shown
};

// Without a terminal, every waiting byte is a key and the end of input is a key too.
const RunCase runCases[] = {
    {{}, "k", true, "640x480", 7, true, 1},
    {{"-r", "800x600", "-n", "2"}, "", false, "800x600", 8, false, 2},
    {{"-r", "nosuch", "-n", "1"}, "", false, "unknown", 255, false, 1},
    {{"-r", "640X480", "-n", "1"}, "", false, "unknown", 255, false, 1},
    {{"-r", "1600x1200", "-r", "bad", "-n", "1"}, "", false, "unknown", 255, false, 1},
    {{"-n", "0"}, "", false, "640x480", 7, false, 0},
    {{"-n", "abc"}, "", false, "640x480", 7, false, 0},
    {{"-n", "3"}, "", false, "640x480", 7, false, 3},
    {{"-n", "3"}, "k", false, "640x480", 7, false, 1},
    {{"-n", "2", "-n", "4"}, "", false, "640x480", 7, false, 4},
    {{"-nfoo", "2"}, "", false, "640x480", 7, false, 2},
    {{"ignored", "-n", "1", "-r", "400x300"}, "", false, "400x300", 15, false, 1},
    // A count below -1 means no limit, and no prompt: only the key ends it.
    {{"-n", " -5"}, "k", true, "640x480", 7, false, 1},
    // Counts past the counter's range are held at its ends: a huge count is a limit, never
    // the "no count" that would prompt, and a hugely negative one is no limit.
    {{"-n", "99999999999999999999"}, "k", true, "640x480", 7, false, 1},
    {{"-n", "4294967295"}, "k", true, "640x480", 7, false, 1},
    {{"-n", " -99999999999999999999"}, "k", true, "640x480", 7, false, 1},
};

TEST(DriverRun, BannerPromptAndFrames)
{
    for (size_t i = 0; i < sizeof runCases / sizeof runCases[0]; i++) {
        const RunCase& c = runCases[i];
        RunPlan plan;
        plan.args = c.args;
        plan.input = c.input;
        plan.closeInput = c.closeInput;
        plan.traceName = traceName(static_cast<int>(i));
        Outcome r = run(plan);
        SCOPED_TRACE(joined(c.args));
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, banner(r.trace, c.resolution) + (c.prompt ? promptText : ""));
        EXPECT_EQ(r.err, "");

        EXPECT_EQ(countPrefix(r.trace, "lin_getch("), c.prompt ? 1 : 0);
        if (c.prompt) {
            EXPECT_LT(firstIndex(r.trace, "lin_getch("), firstIndex(r.trace, "grBrdWinOpen("))
                << "the key is awaited before the screen opens";
        }
        ASSERT_EQ(countPrefix(r.trace, "grBrdWinOpen("), 1);
        const std::string& open = r.trace[firstIndex(r.trace, "grBrdWinOpen(")];
        EXPECT_NE(open.find(", " + std::to_string(c.code) + ", 0, 1, 0, 2, 1)"),
                  std::string::npos)
            << open;
        EXPECT_EQ(countPrefix(r.trace, "grBufferSwap(1)"), c.frames);
        EXPECT_EQ(countPrefix(r.trace, "grBufferClear("), c.frames);
        EXPECT_EQ(countPrefix(r.trace, "lin_kbhit("), c.frames) << "one poll per frame";
        ASSERT_FALSE(r.trace.empty());
        EXPECT_EQ(r.trace.back().rfind("grVexilShutdown(", 0), 0u) << r.trace.back();
    }
}

TEST(DriverRun, SetsTheBoardUpInOrderBeforeTheFirstFrame)
{
    RunPlan plan;
    plan.args = {"-n", "2"};
    plan.closeInput = false;
    plan.traceName = traceName(0);
    Outcome r = run(plan);
    ASSERT_FALSE(r.hung);
    const std::vector<std::string> order = {
        "grVexilInit(",
        "grGetString(161)",
        "grGetString(164)",
        "grBrdSelect(0)",
        "grBrdWinOpen(",
        "grGet(39, 8",
        "grVertexLayout(1, 0, 1)",
        "grVertexLayout(32, 16, 1)",
        "grColorCombine(1, 0, 0, 2, 0)",
        "grCoordinateSpace(1)",
        "grBufferClear(",
        "grDrawTriangle(",
        "grBufferSwap(1)",
        "lin_kbhit(",
        "grBufferClear(",
        "grDrawTriangle(",
        "grBufferSwap(1)",
        "lin_kbhit(",
        "grVexilShutdown(",
    };
    EXPECT_EQ(missingInOrder(r.trace, order), "") << "first call not found in its place";
    // The window handle is all bits set, in whatever base the trace writes it.
    const std::string& open = r.trace[firstIndex(r.trace, "grBrdWinOpen(")];
    EXPECT_TRUE(open.rfind("grBrdWinOpen(4294967295,", 0) == 0 ||
                open.rfind("grBrdWinOpen(0xffffffff,", 0) == 0)
        << open;
    // The clear takes the second value grGet(39) gave: the far end of the depth range.
    const std::string& clear = r.trace[firstIndex(r.trace, "grBufferClear(")];
    EXPECT_EQ(clear.substr(clear.rfind(", ")), ", 65535)") << clear;
}

struct CornerCase {
    std::vector<std::string> args;
    const char* triangle;
};

// 0.3 * 800 is 240.000015 in single precision; the trace shows six digits.
const CornerCase cornerCases[] = {
    {{"-n", "2"},
     "grDrawTriangle({x=192 y=144 r=255 g=0 b=0}, {x=512 y=192 r=0 g=255 b=0}, "
     "{x=320 y=384 r=0 g=0 b=255})"},
    {{"-n", "2", "-r", "800x600"},
     "grDrawTriangle({x=240 y=180 r=255 g=0 b=0}, {x=640 y=240 r=0 g=255 b=0}, "
     "{x=400 y=480 r=0 g=0 b=255})"},
    {{"-n", "1", "-r", "1600x1200"},
     "grDrawTriangle({x=480 y=360 r=255 g=0 b=0}, {x=1280 y=480 r=0 g=255 b=0}, "
     "{x=800 y=960 r=0 g=0 b=255})"},
    {{"-n", "1", "-r", "320x200"},
     "grDrawTriangle({x=96 y=60 r=255 g=0 b=0}, {x=256 y=80 r=0 g=255 b=0}, "
     "{x=160 y=160 r=0 g=0 b=255})"},
    // An unknown name keeps the sizes an earlier -r chose.
    {{"-n", "1", "-r", "800x600", "-r", "nosuch"},
     "grDrawTriangle({x=240 y=180 r=255 g=0 b=0}, {x=640 y=240 r=0 g=255 b=0}, "
     "{x=400 y=480 r=0 g=0 b=255})"},
};

TEST(DriverRun, TriangleCornersFollowTheResolution)
{
    for (size_t i = 0; i < sizeof cornerCases / sizeof cornerCases[0]; i++) {
        const CornerCase& c = cornerCases[i];
        RunPlan plan;
        plan.args = c.args;
        plan.closeInput = false;
        plan.traceName = traceName(static_cast<int>(i));
        Outcome r = run(plan);
        SCOPED_TRACE(joined(c.args));
        ASSERT_FALSE(r.hung);
        // The driver's triangle is the call right after each frame's clear; the console's
        // own triangles come later in the frame.
        int frames = 0;
        for (size_t line = 0; line + 1 < r.trace.size(); line++) {
            if (r.trace[line].rfind("grBufferClear(", 0) != 0) continue;
            frames++;
            EXPECT_EQ(r.trace[line + 1], c.triangle) << "frame " << frames;
        }
        EXPECT_GE(frames, 1);
    }
}

struct ClipCase {
    const char* hardware; // nullptr: the board's own name
    std::vector<std::string> args;
    const char* clip;     // nullptr: never set
};

const ClipCase clipCases[] = {
    {"Zelvo Tandem", {"-n", "3", "-r", "800x600"}, "grClipWindow(0, 0, 800, 600)"},
    {"Zelvo Tandem", {"-n", "2"}, "grClipWindow(0, 0, 640, 480)"},
    {"Zelvo Tandem", {"-n", "2", "-r", "1280x1024", "-r", "bad"},
     "grClipWindow(0, 0, 1280, 1024)"},
    {"Zelvo2", {"-n", "2"}, nullptr},
    {"Zelvo Meridian", {"-n", "2"}, nullptr},
    {"Zelvo Classic", {"-n", "2"}, nullptr},
    {"zelvo tandem", {"-n", "2"}, nullptr},
    {nullptr, {"-n", "2"}, nullptr},
};

TEST(DriverRun, ClipWindowBeforeEveryFrameOnlyOnTheTandemBoard)
{
    for (size_t i = 0; i < sizeof clipCases / sizeof clipCases[0]; i++) {
        const ClipCase& c = clipCases[i];
        RunPlan plan;
        plan.args = c.args;
        plan.closeInput = false;
        if (c.hardware != nullptr) plan.env.push_back({"SOFTBOARD_HARDWARE", c.hardware});
        plan.traceName = traceName(static_cast<int>(i));
        Outcome r = run(plan);
        SCOPED_TRACE(std::string(c.hardware ? c.hardware : "(board default)") + " " +
                     joined(c.args));
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 0);
        int frames = countPrefix(r.trace, "grBufferSwap(1)");
        EXPECT_GE(frames, 1);
        // The console sets a clip window of its own inside its drawing; the driver's is the
        // call between the end of the last frame (or of the set-up) and the clear.
        int clears = 0;
        for (size_t line = 1; line < r.trace.size(); line++) {
            if (r.trace[line].rfind("grBufferClear(", 0) != 0) continue;
            clears++;
            const std::string& before = r.trace[line - 1];
            if (c.clip != nullptr) {
                EXPECT_EQ(before, c.clip) << "before clear " << clears;
            } else {
                EXPECT_TRUE(before.rfind("lin_kbhit(", 0) == 0 ||
                            before == "grCoordinateSpace(1)")
                    << "before clear " << clears << ": " << before;
            }
        }
        EXPECT_EQ(clears, frames);
    }
}

// Through a pipe the prompt must be out before the driver waits: a reader who is to press
// the key has to see it first.
TEST(DriverRun, PromptIsOutBeforeTheKeyIsAwaited)
{
    RunPlan plan;
    plan.traceName = traceName(0);
    Child child = spawn(plan);
    ASSERT_GE(child.pid, 0);
    Outcome r;
    bool prompted = readUntil(child, r, promptText);
    sendInput(child, "k");
    closeInput(child);
    finish(child, r);
    EXPECT_TRUE(prompted) << "output so far: " << r.out;
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, banner(r.trace, "640x480") + promptText);
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The ten-byte header of a screen dump of width x height.
std::string dumpHeader(int width, int height)
{
    return std::string("ELRS") + char(width & 0xff) + char(width >> 8) + char(height & 0xff) +
           char(height >> 8) + char(16) + char(1);
}

struct DumpCase {
    std::vector<std::string> args; // DUMP stands for the dump file's path
    int frames;
    int width, height;
};

const DumpCase dumpCases[] = {
    {{"-d", "DUMP"}, 1, 640, 480},
    {{"-d", "DUMP", "-n", "5"}, 5, 640, 480},
    {{"-n", "5", "-d", "DUMP"}, 1, 640, 480},
    {{"-r", "800x600", "-d", "DUMP"}, 1, 800, 600},
    {{"-d", "DUMP", "-r", "400x300", "-n", "2"}, 2, 400, 300},
};

TEST(DriverDump, FirstFrameIsWrittenOnce)
{
    for (size_t i = 0; i < sizeof dumpCases / sizeof dumpCases[0]; i++) {
        const DumpCase& c = dumpCases[i];
        const std::string path = scratch() + "/driver-dump-" + std::to_string(i) + ".elrs";
        unlink(path.c_str());
        RunPlan plan;
        for (const std::string& a : c.args) plan.args.push_back(a == "DUMP" ? path : a);
        plan.closeInput = false;
        plan.traceName = traceName(static_cast<int>(i));
        Outcome r = run(plan);
        SCOPED_TRACE(joined(plan.args));
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, banner(r.trace, resolutionName(c.width, c.height)));
        EXPECT_EQ(countPrefix(r.trace, "grBufferSwap(1)"), c.frames);
        EXPECT_EQ(countPrefix(r.trace, "grLfbReadRegion("), 1) << "only the first frame";
        // The frame is read after the first swap, before the first poll of the keyboard.
        EXPECT_EQ(missingInOrder(r.trace, {"grBufferSwap(1)", "grLfbReadRegion(", "lin_kbhit("}),
                  "");
        std::string bytes = fileBytes(path);
        ASSERT_GE(bytes.size(), 10u) << path;
        EXPECT_EQ(bytes.substr(0, 10), dumpHeader(c.width, c.height));
    }
}

TEST(DriverDump, FileThatCannotBeOpenedIsReportedOnceAndTheRunGoesOn)
{
    const std::string path = scratch() + "/no-such-folder/frame.elrs";
    RunPlan plan;
    plan.args = {"-d", path, "-n", "3"};
    plan.closeInput = false;
    plan.traceName = traceName(0);
    Outcome r = run(plan);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 1) << "a missing dump is no success";
    EXPECT_EQ(r.out, banner(r.trace, "640x480") + "Cannot open " + path + "\n");
    EXPECT_EQ(countPrefix(r.trace, "grBufferSwap(1)"), 3) << "the run goes on";
    EXPECT_FALSE(fileExists(path));
}

// A path longer than 255 characters is written as given, not cut short to another name.
TEST(DriverDump, LongPathsAreWrittenWhole)
{
    const std::string folder = scratch() + "/" + std::string(200, 'd');
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + std::string(100, 'f') + ".elrs";
    ASSERT_GT(path.size(), 300u);
    unlink(path.c_str());
    RunPlan plan;
    plan.args = {"-d", path};
    plan.closeInput = false;
    plan.traceName = traceName(0);
    Outcome r = run(plan);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, banner(r.trace, "640x480"));
    EXPECT_EQ(fileBytes(path).substr(0, 10), dumpHeader(640, 480));
    unlink(path.c_str());

    // One name longer than the system allows is the system's refusal, reported as such.
    const std::string tooLong = scratch() + "/" + std::string(300, 'n');
    plan.args = {"-d", tooLong};
    plan.traceName = traceName(1);
    r = run(plan);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, banner(r.trace, "640x480") + "Cannot open " + tooLong + "\n");
}

// How the exit status tells a run that wrote all it was asked to from one that did not.
struct StatusCase {
    const char* what;
    std::vector<std::string> args; // DIR stands for a fresh folder of the case's own
    const char* stdoutTo;          // nullptr: a pipe the test reads; else a file for it
    int fileLimitKiB;              // > 0: no file of the run may grow past this (ulimit -f)
    bool fileLimitSignalIgnored;   // SIGXFSZ ignored, as a script with `trap '' XFSZ` runs it
    const char* message;           // what follows the banner; nullptr: the usage messages
    int status;                    // the exit status; -1: the run ends by `signal`
    int signal;
};

// The dump is some 40 KiB; a limit of 8 KiB is a disk that fills while it is written.
const StatusCase statusCases[] = {
    {"frames only", {"-n", "2"}, nullptr, 0, false, "", 0, 0},
    {"dump written", {"-d", "DIR/frame.elrs", "-n", "2"}, nullptr, 0, false, "", 0, 0},
    {"dump into a missing folder", {"-d", "DIR/missing/frame.elrs"}, nullptr, 0, false, "Cannot open DIR/missing/frame.elrs\n", 1, 0},
    {"dump onto a directory", {"-d", "DIR"}, nullptr, 0, false, "Cannot open DIR\n", 1, 0},
    {"dump onto a device that is always full", {"-d", "/dev/full"}, nullptr, 0, false, "Cannot open /dev/full\n", 1, 0},
    {"dump onto a disk that fills", {"-d", "DIR/frame.elrs"}, nullptr, 8, true, "Cannot open DIR/frame.elrs\n", 1, 0},
    {"usage", {"-x"}, nullptr, 0, false, nullptr, 2, 0},
    {"messages onto a full device", {"-n", "2"}, "/dev/full", 0, false, "", 3, 0},
    {"dump written, messages onto a full device", {"-d", "DIR/frame.elrs"}, "/dev/full", 0, false, "", 3, 0},
    // Its message lost, the missing dump is still what the status tells.
    {"dump and messages both lost", {"-d", "DIR/missing/frame.elrs"}, "/dev/full", 0, false, "", 1, 0},
    {"usage onto a full device", {"-x"}, "/dev/full", 0, false, "", 2, 0},
};

std::string withDir(const std::string& text, const std::string& dir)
{
    std::string out = text;
    for (size_t at = out.find("DIR"); at != std::string::npos; at = out.find("DIR", at + dir.size()))
        out.replace(at, 3, dir);
    return out;
}

TEST(DriverStatus, SaysWhetherEverythingAskedForWasWritten)
{
    RunPlan reference;
    reference.args = {"-n", "0"};
    reference.traceName = traceName(99);
    const std::string version = versionFromTrace(run(reference).trace);
    const std::string banner = "trishade:\ndraws gouraud shaded triangle\n" + version + "\nResolution: 640x480\n";

    for (size_t i = 0; i < sizeof statusCases / sizeof statusCases[0]; i++) {
        const StatusCase& c = statusCases[i];
        SCOPED_TRACE(c.what);
        const std::string dir = scratch() + "/driver-status-" + std::to_string(i);
        process_run::removeTree(dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);

        // The run is started by a shell that sets its limits and its output, then becomes it.
        RunPlan plan;
        for (const std::string& a : c.args) plan.args.push_back(withDir(a, dir));
        process_run::Job job = jobFor(plan, "");
        std::string script;
        if (c.fileLimitKiB > 0) script += "ulimit -f " + std::to_string(c.fileLimitKiB * 2) + "; "; // 512-byte blocks
        if (c.fileLimitSignalIgnored) script += "trap '' XFSZ; ";
        script += "exec \"$0\" \"$@\"";
        if (c.stdoutTo != nullptr) script += std::string(" >") + c.stdoutTo;
        job.program = "/bin/sh";
        job.args = {"-c", script, binary()};
        job.args.insert(job.args.end(), plan.args.begin(), plan.args.end());
        job.defaultSignals = true;
        job.input = process_run::Input::DevNull;
        const Outcome r = process_run::run(job);
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, c.status);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_EQ(r.err, "");
        if (c.stdoutTo != nullptr)
            EXPECT_EQ(r.out, "");
        else if (c.message == nullptr)
            EXPECT_EQ(r.out, usageText);
        else
            EXPECT_EQ(r.out, banner + withDir(c.message, dir)) << "the messages are as they were";
        process_run::removeTree(dir);
    }
}

} // namespace

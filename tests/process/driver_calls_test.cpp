// driver_calls_test.cpp - trishade's calls to the board, whole: the triangle's corners to the
// last bit, every call of the set-up and of each frame in its place and nothing else there,
// the usage path that opens and shuts nothing, and a run with the console switched off.
#include "tool_run.h"
#include "trishade_run.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

using namespace trishade_run;

namespace {

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

std::vector<std::string> briefs(const std::vector<Call>& calls, size_t from, size_t to)
{
    std::vector<std::string> out;
    for (size_t i = from; i < to && i < calls.size(); i++) out.push_back(brief(calls[i]));
    return out;
}

// The calls of a console drawing, from its save of the caller's state to the restore of the
// caller's layout; false when calls[at] does not begin one.
bool consoleDrawingAt(const std::vector<Call>& calls, size_t at, size_t* end)
{
    if (calls[at].name != "grVexilGetState") return false;
    for (size_t i = at; i < calls.size(); i++) {
        if (calls[i].name == "grVexilSetVertexLayout") {
            *end = i + 1;
            return true;
        }
    }
    return false;
}

// The screen sizes of the resolution table, by name.
struct Screen {
    const char* name;
    float width, height;
};
const Screen screens[] = {
    {"320x200", 320, 200},   {"320x240", 320, 240},   {"400x256", 400, 256},     {"512x384", 512, 384},
    {"640x200", 640, 200},   {"640x350", 640, 350},   {"640x400", 640, 400},     {"640x480", 640, 480},
    {"800x600", 800, 600},   {"960x720", 960, 720},   {"856x480", 856, 480},     {"512x256", 512, 256},
    {"1024x768", 1024, 768}, {"1280x1024", 1280, 1024}, {"1600x1200", 1600, 1200}, {"400x300", 400, 300},
};

std::string bits(float v)
{
    char text[48];
    snprintf(text, sizeof text, "%.9g (%a)", double(v), double(v));
    return text;
}

// The triangle's corners are the single-precision products of the fractions and the screen's
// size, to the last bit: at 800x600 the first x is 240.000015, not 240. They are read from a
// library put in front of the board, which sees the floats themselves.
TEST(DriverCalls, TriangleCornersAreSinglePrecisionProductsToTheLastBit)
{
    const float fractions[3][2] = {{0.3f, 0.3f}, {0.8f, 0.4f}, {0.5f, 0.8f}};
    const float colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    struct Case {
        std::vector<std::string> args;
        float width, height;
    };
    std::vector<Case> cases;
    for (const Screen& s : screens) cases.push_back({{"-n", "2", "-r", s.name}, s.width, s.height});
    // An unknown name keeps the size an earlier -r chose.
    cases.push_back({{"-n", "1", "-r", "800x600", "-r", "nosuch"}, 800, 600});
    const std::string recording = tool_run::scratch() + "/driver-calls-corners.rec";
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        RunPlan plan;
        plan.args = c.args;
        plan.closeInput = false;
        const char* asan = getenv("ASAN_OPTIONS");
        plan.env = {{"LD_PRELOAD", TRISHADE_BOARD_RECORDER},
                    {"BOARD_RECORDER_FILE", recording},
                    // The recorder comes before the sanitizer's own library where there is one.
                    {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
        unlink(recording.c_str());
        Outcome r = run(plan);
        ASSERT_FALSE(r.hung);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The driver's triangle is the first of each frame; the console's follow it.
        std::vector<std::vector<float>> triangles;
        for (const std::string& line : process_run::readLines(recording)) {
            std::vector<float> values;
            const char* at = line.c_str() + strlen("grDrawTriangle");
            for (char* end = nullptr;; at = end) {
                const float v = strtof(at, &end);
                if (end == at) break;
                values.push_back(v);
            }
            ASSERT_EQ(values.size(), 15u) << line;
            triangles.push_back(values);
        }
        ASSERT_FALSE(triangles.empty()) << "nothing recorded: " << r.err;
        const std::vector<float>& first = triangles[0];
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE("vertex " + std::to_string(k));
            const float want[5] = {fractions[k][0] * c.width, fractions[k][1] * c.height, colours[k][0],
                                   colours[k][1], colours[k][2]};
            for (int i = 0; i < 5; i++)
                EXPECT_EQ(memcmp(&first[size_t(5 * k + i)], &want[i], sizeof(float)), 0)
                    << "slot " << "xyrgb"[i] << ": got " << bits(first[size_t(5 * k + i)]) << ", expected "
                    << bits(want[i]);
        }
        if (c.width == 800) {
            EXPECT_EQ(first[0], 240.000015f) << "the single-precision 0.3 x 800";
        }
    }
    unlink(recording.c_str());
}

// From the start to the first frame, every call in its place and no other: the screen opens
// before anything is set on it, the console is set up after the driver's layout and before its
// colour setting, and the prompt's key is awaited before the screen opens.
TEST(DriverCalls, SetUpIsExactlyTheseCallsInThisOrder)
{
    const std::vector<std::string> opening = {"grVexilInit()", "grGetString(161)", "grGetString(164)"};
    const std::vector<std::string> screen = {
        "grBrdSelect(0)",
        "grBrdWinOpen(4294967295, 7, 0, 1, 0, 2, 1)",
        "grGet(39, 8)",
        "grVertexLayout(1, 0, 1)",
        "grVertexLayout(32, 16, 1)",
        // tlConSet: the sizes of its two save buffers, then where the font goes.
        "grGet(6, 4)",
        "grGet(7, 4)",
        "grTexMaxAddress(0)",
        "grTexCalcMemRequired(7, 7, 1, 2)",
        "grColorCombine(1, 0, 0, 2, 0)",
        "grCoordinateSpace(1)",
    };
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool prompt;
    };
    const Case cases[] = {{{"-n", "1"}, "", false}, {{}, "k", true}, {{"-d", "/dev/null"}, "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        RunPlan plan;
        plan.args = c.args;
        plan.input = c.input;
        plan.closeInput = c.prompt;
        plan.traceName = caseTraceName("driver-calls", std::to_string(&c - cases));
        Outcome r = run(plan);
        ASSERT_FALSE(r.hung);
        const std::vector<Call> calls = callsOf(r.trace);
        std::vector<std::string> want = opening;
        if (c.prompt) want.push_back("lin_getch()");
        want.insert(want.end(), screen.begin(), screen.end());
        size_t firstClear = 0;
        while (firstClear < calls.size() && calls[firstClear].name != "grBufferClear") firstClear++;
        EXPECT_EQ(briefs(calls, 0, firstClear), want);
    }
}

// Each frame is exactly: on the Tandem board alone the clip window to the whole screen, the
// clear, the triangle, the console's drawing, the swap, the dump's read of the frame when one
// is due, and one look at the keyboard. Nothing else, so no clip window anywhere in the frame on
// the other boards; after the last frame the shutdown and nothing after it.
TEST(DriverCalls, EveryFrameIsExactlyTheseCalls)
{
    struct Case {
        const char* hardware; // nullptr: the board's own name
        std::vector<std::string> args;
        const char* clip;     // nullptr: never set by the driver
        int frames;
    };
    const Case cases[] = {
        {"Zelvo Tandem", {"-n", "3", "-r", "800x600"}, "grClipWindow(0, 0, 800, 600)", 3},
        {"Zelvo Tandem", {"-n", "2", "-r", "1280x1024", "-r", "bad"}, "grClipWindow(0, 0, 1280, 1024)", 2},
        {"Zelvo2", {"-n", "3"}, nullptr, 3},
        {"Zelvo Meridian", {"-n", "3", "-r", "400x300"}, nullptr, 3},
        {"Zelvo Classic", {"-n", "3"}, nullptr, 3},
        {nullptr, {"-n", "3"}, nullptr, 3},
        {"Zelvo2", {"-d", "/dev/null", "-n", "2"}, nullptr, 2},
        {"Zelvo Tandem", {"-d", "/dev/null", "-n", "2"}, "grClipWindow(0, 0, 640, 480)", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hardware != nullptr ? c.hardware : "(board default)") + " " + joined(c.args));
        RunPlan plan;
        plan.args = c.args;
        plan.closeInput = false;
        if (c.hardware != nullptr) plan.env.push_back({"SOFTBOARD_HARDWARE", c.hardware});
        plan.traceName = caseTraceName("driver-calls", std::to_string(&c - cases));
        Outcome r = run(plan);
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 0);
        const std::vector<Call> calls = callsOf(r.trace);
        size_t at = 0;
        while (at < calls.size() && calls[at].name != "grCoordinateSpace") at++;
        ASSERT_LT(at, calls.size()) << "no set-up";
        at++;
        const bool dumps = c.args[0] == "-d";
        for (int frame = 0; frame < c.frames; frame++) {
            SCOPED_TRACE("frame " + std::to_string(frame + 1));
            std::vector<std::string> want;
            if (c.clip != nullptr) want.push_back(c.clip);
            want.push_back("grBufferClear(0, 0, 65535)");
            want.push_back("grDrawTriangle");
            want.push_back("console");
            want.push_back("grBufferSwap(1)");
            if (dumps && frame == 0) want.push_back("grLfbReadRegion");
            want.push_back("lin_kbhit()");
            std::vector<std::string> got;
            while (at < calls.size() && got.size() < want.size()) {
                size_t end = 0;
                if (consoleDrawingAt(calls, at, &end)) {
                    got.push_back("console");
                    at = end;
                    continue;
                }
                const std::string b = brief(calls[at]);
                got.push_back(calls[at].name == "grDrawTriangle" || calls[at].name == "grLfbReadRegion"
                                  ? calls[at].name
                                  : b);
                at++;
            }
            ASSERT_EQ(got, want);
        }
        EXPECT_EQ(briefs(calls, at, calls.size()), std::vector<std::string>{"grVexilShutdown()"});
    }
}

// A bad command line: the board is set up and asked its name, then nothing more: no screen,
// no key, and no shutdown of a board that was never opened.
TEST(DriverCalls, UsagePathMakesNoCallAfterTheBoardsName)
{
    const std::vector<std::vector<std::string>> cases = {{"-x"}, {"-n"}, {"-n", "-5"}, {"-r", "800x600", "-q"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(joined(args));
        RunPlan plan;
        plan.args = args;
        plan.traceName = caseTraceName("driver-calls", std::to_string(&args - cases.data()));
        Outcome r = run(plan);
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 2);
        const std::vector<Call> calls = callsOf(r.trace);
        EXPECT_EQ(briefs(calls, 0, calls.size()), (std::vector<std::string>{"grVexilInit()", "grGetString(161)"}));
    }
}

// KZ_VEXIL_NO_FONT, set to anything or to nothing: the console takes its two save buffers'
// sizes and stops there, draws nothing and makes no call in any frame; the frame is the
// triangle alone, where without the setting the console's text stands at the top left.
TEST(DriverCalls, NoFontSettingRunsWithoutTheConsole)
{
    const std::string dump = tool_run::scratch() + "/driver-calls-nofont.elrs";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        bool console;
    };
    const Case cases[] = {{"console on", {}, true},
                          {"set to 1", {{"KZ_VEXIL_NO_FONT", "1"}}, false},
                          {"set to nothing", {{"KZ_VEXIL_NO_FONT", ""}}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(dump.c_str());
        RunPlan plan;
        plan.args = {"-d", dump, "-n", "2"};
        plan.env = c.env;
        plan.closeInput = false;
        plan.traceName = caseTraceName("driver-calls", c.what);
        Outcome r = run(plan);
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "trishade:\ndraws gouraud shaded triangle\n" + versionFromTrace(r.trace) +
                             "\nResolution: 640x480\n");
        const std::vector<Call> calls = callsOf(r.trace);
        int saves = 0, fontCalls = 0, triangles = 0;
        for (const Call& call : calls) {
            saves += brief(call) == "grGet(6, 4)" || brief(call) == "grGet(7, 4)";
            fontCalls += call.name == "grTexMaxAddress" || call.name == "grTexCalcMemRequired" ||
                         call.name == "grVexilGetState" || call.name == "grTexDownloadMipMap" ||
                         call.name == "grConstantColorValue";
            triangles += call.name == "grDrawTriangle";
        }
        EXPECT_EQ(saves, 2) << "the save buffers are made either way";
        if (c.console) {
            EXPECT_GT(fontCalls, 0);
            EXPECT_EQ(triangles, 2 * (1 + 2 * 15));
        } else {
            EXPECT_EQ(fontCalls, 0);
            EXPECT_EQ(triangles, 2) << "the driver's triangle alone, once a frame";
        }

        // The text's first row, 16 pixels high, lies above the triangle: lit only by the console.
        tool_run::Frame frame;
        ASSERT_TRUE(tool_run::readDump(dump, &frame));
        ASSERT_EQ(frame.width, 640u);
        int lit = 0;
        for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 640; x++) lit += frame.at(x, y) != 0;
        if (c.console)
            EXPECT_GT(lit, 100);
        else
            EXPECT_EQ(lit, 0);
    }
    unlink(dump.c_str());
}

} // namespace

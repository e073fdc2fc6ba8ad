// boardcheck_test.cpp - boardcheck as a user runs it: the real trishade passes; a frame unlike
// its golden frame fails with the first differing pixel named; a frame that matches its
// golden frame but has its triangle or console in the wrong place still fails; bad command
// lines are refused with status 2.
#include <gtest/gtest.h>

#include "process/tool_run.h"

#include <math.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#ifdef TESTS_HAVE_PNG
#include <png.h>
#endif

namespace {

using tool_run::Frame;

std::string boardcheck() { return tool_run::binDir() + "/boardcheck"; }
std::string goldenPath(const std::string& res) { return tool_run::sourceDir() + "/tests/golden/" + res + ".elrs"; }

// Each test works in a folder of its own, kept only when the test fails.
class Boardcheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = tool_run::makeFolder("boardcheck_test");
        ASSERT_FALSE(dir.empty()) << strerror(errno);
    }
    void TearDown() override
    {
        if (!HasFailure()) {
            EXPECT_EQ(tool_run::removeTree(dir), 0);
        }
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // boardcheck with its result files in this test's folder.
    tool_run::Result check(std::vector<std::string> args, const std::vector<std::string>& env = {})
    {
        args.insert(args.end(), {"--json", path("result.json")});
#ifdef TESTS_HAVE_PNG
        args.insert(args.end(), {"--sheet", path("sheet.png")});
#endif
        tool_run::Result r = tool_run::run(boardcheck(), args, env);
        EXPECT_EQ(r.spawnError, "");
        return r;
    }

    // A golden folder holding copies of the project's golden frames for `names`.
    std::string goldenCopy(const std::vector<std::string>& names)
    {
        std::string golden = path("golden");
        mkdir(golden.c_str(), 0755);
        for (const std::string& n : names)
            EXPECT_TRUE(tool_run::writeFile(golden + "/" + n + ".elrs", tool_run::slurp(goldenPath(n))));
        return golden;
    }

    std::string dir;
};

// The output line of one resolution and the problem lines indented under it.
std::string block(const std::string& out, const std::string& res)
{
    std::string found;
    bool in = false;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.rfind("  " + res + " ", 0) == 0) in = true;
        else if (line.rfind("      ", 0) != 0) in = false;
        if (in) found += line + "\n";
    }
    return found;
}

#ifdef TESTS_HAVE_PNG
struct Rgb8Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

bool readPng(const std::string& file, Rgb8Picture* picture)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    picture->width = image.width;
    picture->height = image.height;
    picture->rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, picture->rgb.data(), 0, nullptr) != 0;
}

// How many pixels of the picture have exactly this colour.
size_t countColour(const Rgb8Picture& p, uint8_t r, uint8_t g, uint8_t b)
{
    size_t n = 0;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        if (p.rgb[i] == r && p.rgb[i + 1] == g && p.rgb[i + 2] == b) n++;
    return n;
}
#endif

// The verdict colours of the contact sheet's borders.
const uint8_t kPassBorder[3] = {0, 200, 0};
const uint8_t kFailBorder[3] = {220, 0, 0};

TEST_F(Boardcheck, PassesTheRealProgramAndWritesItsResults)
{
    tool_run::Result r = check({"320x200", "640x480", "--seconds", "0.2", "--repeats", "2", "--keep", path("keep")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* res : {"320x200", "640x480"}) {
        std::string line = block(r.out, res);
        EXPECT_NE(line.find(" pass "), std::string::npos) << r.out;
        EXPECT_NE(line.find(" fps"), std::string::npos) << line;
        // The first frame, kept, is the golden frame byte for byte.
        EXPECT_EQ(tool_run::slurp(path("keep/") + res + ".elrs"), tool_run::slurp(goldenPath(res)));
        // Not a terminal: a line per step, not one per timed run. The repeats' first run is a
        // step; the runs after it are details a terminal alone shows. (A count found too small
        // on a busy machine is searched for again, and the repeats start again: a step again.)
        EXPECT_NE(r.err.find(std::string("] ") + res + ": first frame"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("] ") + res + ": timing: run 1 of 2"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(std::string("] ") + res + ": timing: run 2 of 2"), std::string::npos) << r.err;
    }
    EXPECT_EQ(block(r.out, "800x600"), "") << "ran a resolution it was not given";
    EXPECT_NE(r.out.find("boardcheck: all 2 resolutions pass"), std::string::npos) << r.out;

    std::string json = tool_run::slurp(path("result.json"));
    EXPECT_NE(json.find("\"pass\": true,\n  \"passed\": 2,\n  \"failed\": 0,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"resolution\": \"640x480\""), std::string::npos) << json;
    EXPECT_NE(json.find("{\"colour\": \"green\", \"pass\": true, \"predicted\": {\"x\": 512, \"y\": 192}"),
              std::string::npos) << json;
    // Timed: how fast is not checked here, only that the runs were made. On a busy machine
    // every pair's one-frame run can outlast its many-frame run; the speed then says why it
    // was not measured, which is no failure (measured figures are checked with the stand-in).
    EXPECT_NE(json.find("\"timing\": {\"frames\": "), std::string::npos) << json;
    if (json.find("\"fps\": null") != std::string::npos) {
        EXPECT_NE(json.find("\"why\": \""), std::string::npos) << json;
    }
#ifdef TESTS_HAVE_PNG
    Rgb8Picture sheet;
    ASSERT_TRUE(readPng(path("sheet.png"), &sheet));
    EXPECT_GT(countColour(sheet, kPassBorder[0], kPassBorder[1], kPassBorder[2]), 1000u);
    EXPECT_EQ(countColour(sheet, kFailBorder[0], kFailBorder[1], kFailBorder[2]), 0u);
    // The thumbnails show the frames: near the corners, their pure colours.
    for (int channel = 0; channel < 3; channel++) {
        size_t pure = 0;
        for (size_t i = 0; i + 2 < sheet.rgb.size(); i += 3) {
            bool main = sheet.rgb[i + channel] >= 200;
            bool others = sheet.rgb[i + (channel + 1) % 3] <= 40 && sheet.rgb[i + (channel + 2) % 3] <= 40;
            if (main && others) pure++;
        }
        EXPECT_GT(pure, 0u) << "channel " << channel;
    }
#endif
}

TEST_F(Boardcheck, NamesTheFirstPixelThatDiffersFromTheGoldenFrame)
{
    // One background pixel of the 640x480 golden frame one 5-6-5 step up in every channel:
    // 8 levels of red and blue, 4 of green.
    Frame frame;
    ASSERT_TRUE(tool_run::readDump(goldenPath("640x480"), &frame));
    ASSERT_EQ(frame.at(600, 400), 0x0000);
    frame.at(600, 400) = 0x0821;
    std::string golden = goldenCopy({"320x200"});
    ASSERT_TRUE(tool_run::writeDump(golden + "/640x480.elrs", frame));

    struct Case {
        const char* tolerance;
        int status;
    };
    const std::string picture = path("boardcheck-diffs/640x480.diff.png");
    for (const Case& c : {Case{"0", 1}, Case{"7", 1}, Case{"8", 0}}) {
        SCOPED_TRACE(std::string("--tolerance ") + c.tolerance);
        unlink(picture.c_str());
        tool_run::Result r = check({"320x200", "640x480", "--golden", golden, "--tolerance", c.tolerance, "--frames", "0",
                                    "--keep", path("keep")});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(block(r.out, "320x200").find(" pass "), std::string::npos) << r.out;
        std::string json = tool_run::slurp(path("result.json"));
        if (c.status == 1) {
            EXPECT_NE(block(r.out, "640x480").find("  640x480    FAIL   golden DIFFERS   corners ok   console ok\n"),
                      std::string::npos) << r.out;
            EXPECT_NE(block(r.out, "640x480").find("golden frame: 1 pixel differs by more than"), std::string::npos) << r.out;
            EXPECT_NE(block(r.out, "640x480").find("first at 600,400: golden 0x0821 (8,4,8), fresh 0x0000 (0,0,0)\n"),
                      std::string::npos) << r.out;
            // elrs diff shows the same pixels in the same unit.
            tool_run::Result diff = tool_run::run(tool_run::binDir() + "/elrs",
                                                  {"diff", golden + "/640x480.elrs", path("keep/640x480.elrs")});
            EXPECT_NE(diff.out.find("first at 600,400: A 0x0821 (8,4,8), B 0x0000 (0,0,0)\n"), std::string::npos)
                << diff.out << diff.err;
#ifdef TESTS_HAVE_PNG
            EXPECT_NE(block(r.out, "640x480").find("golden frame: difference picture in " + picture), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find(", differences in " + path("boardcheck-diffs") + "\n"), std::string::npos) << r.out;
            EXPECT_NE(json.find("\"difference\": \"" + picture + "\""), std::string::npos) << json;
            // Red where the frames differ beyond the tolerance, nowhere else.
            Rgb8Picture difference;
            ASSERT_TRUE(readPng(picture, &difference));
            ASSERT_EQ(difference.width, 640u);
            ASSERT_EQ(difference.height, 480u);
            EXPECT_EQ(countColour(difference, 255, 0, 0), 1u);
            const uint8_t* at = &difference.rgb[(400 * 640 + 600) * 3];
            EXPECT_EQ(at[0] * 65536 + at[1] * 256 + at[2], 0xFF0000);
#else
            EXPECT_NE(block(r.out, "640x480").find("golden frame: no difference picture: built without PNG support"),
                      std::string::npos) << r.out;
#endif
            EXPECT_NE(r.out.find("\nboardcheck: 1 of 2 resolutions fails: 640x480; results in "), std::string::npos) << r.out;
            EXPECT_NE(json.find("\"first\": {\"x\": 600, \"y\": 400, \"golden\": \"0x0821\", \"fresh\": \"0x0000\"}"),
                      std::string::npos) << json;
            EXPECT_NE(json.find("\"pass\": false"), std::string::npos) << json;
        } else {
            EXPECT_NE(block(r.out, "640x480").find("golden within tolerance"), std::string::npos) << r.out;
            EXPECT_FALSE(tool_run::exists(picture)) << "a difference picture for frames that pass";
        }
    }
#ifdef TESTS_HAVE_PNG
    tool_run::Result r = check({"640x480", "--golden", golden, "--frames", "0"});
    EXPECT_EQ(r.status, 1) << r.out;
    Rgb8Picture sheet;
    ASSERT_TRUE(readPng(path("sheet.png"), &sheet));
    EXPECT_GT(countColour(sheet, kFailBorder[0], kFailBorder[1], kFailBorder[2]), 1000u);
    EXPECT_EQ(countColour(sheet, kPassBorder[0], kPassBorder[1], kPassBorder[2]), 0u);
#endif
}

TEST_F(Boardcheck, AResolutionWithoutAGoldenFrameFails)
{
    std::string golden = goldenCopy({"320x200"});
    // One that cannot be read, one of another size: neither is compared.
    ASSERT_EQ(mkdir((golden + "/640x480.elrs").c_str(), 0755), 0);
    ASSERT_TRUE(tool_run::writeFile(golden + "/640x400.elrs", tool_run::slurp(goldenPath("640x480"))));
    tool_run::Result unusable = check({"640x480", "640x400", "--golden", golden, "--frames", "0"});
    EXPECT_EQ(unusable.status, 1) << unusable.out << unusable.err;
    EXPECT_NE(block(unusable.out, "640x480").find("  640x480    FAIL   golden UNUSABLE   corners ok   console ok\n"
                                                  "      golden frame: " + golden + "/640x480.elrs: cannot read"),
              std::string::npos) << unusable.out;
    EXPECT_NE(block(unusable.out, "640x400").find("  640x400    FAIL   golden UNUSABLE   corners ok   console ok\n"
                                                  "      golden frame: the golden frame is 640 x 480, the fresh one 640 x 400\n"),
              std::string::npos) << unusable.out;

    tool_run::Result r = check({"320x200", "400x300", "--golden", golden, "--frames", "0"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(block(r.out, "400x300").find("  400x300    FAIL   golden MISSING   corners ok   console ok\n"
                                           "      golden frame: no golden frame " + golden + "/400x300.elrs\n"),
              std::string::npos) << r.out;
    EXPECT_NE(block(r.out, "320x200").find(" pass "), std::string::npos) << r.out;
}

// A stand-in for trishade that "draws" a frame prepared by the test: it copies
// $FAKE_FRAMES/RES.elrs to the dump file and prints the banner's resolution line. A run with
// -n is a timed run: FAKE_TIMED_STATUS and FAKE_TIMED_FRAMES stand in for its status and
// frames. It takes as long as it is told, in milliseconds: FAKE_START_MS a run, FAKE_FRAME_MS
// more for each frame after the first, FAKE_ONE_MS more for a run of one frame.
const char kFakeTrishade[] =
    "#!/bin/sh\n"
    "n=1\n"
    "while [ $# -gt 0 ]; do\n"
    "  case $1 in -r) res=$2; shift 2;; -d) dump=$2; shift 2;; -n) n=$2; timed=1; shift 2;; *) shift;; esac\n"
    "done\n"
    "echo \"Resolution: $res\"\n"
    "[ -n \"$FAKE_STATUS\" ] && exit \"$FAKE_STATUS\"\n"
    "[ -n \"$timed\" ] && [ -n \"$FAKE_TIMED_STATUS\" ] && exit \"$FAKE_TIMED_STATUS\"\n"
    "frames=$FAKE_FRAMES\n"
    "[ -n \"$timed\" ] && [ -n \"$FAKE_TIMED_FRAMES\" ] && frames=$FAKE_TIMED_FRAMES\n"
    "cp \"$frames/$res.elrs\" \"$dump\" 2>/dev/null\n"
    "ms=$(( ${FAKE_START_MS:-0} + (n - 1) * ${FAKE_FRAME_MS:-0} ))\n"
    "[ \"$n\" = 1 ] && ms=$(( ms + ${FAKE_ONE_MS:-0} ))\n"
    "[ \"$ms\" -gt 0 ] && sleep \"$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))\"\n"
    "exit 0\n";

// At 640x480 a console cell is 640 / 60 pixels wide and 16 high; row 0 is y 0 to 15.
const uint32_t kCellHeight = 16;

uint16_t swapRedAndBlue(uint16_t p) { return (uint16_t)((p & 0x1F) << 11 | (p & 0x07E0) | p >> 11); }

TEST_F(Boardcheck, FramesThatMatchTheirGoldenFrameAreStillCheckedForPlace)
{
    std::string script = path("trishade");
    ASSERT_TRUE(tool_run::writeFile(script, kFakeTrishade));
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    Frame golden;
    ASSERT_TRUE(tool_run::readDump(goldenPath("640x480"), &golden));

    struct Case {
        const char* name;
        std::function<void(Frame&)> change;
        const char* row; // the resolution's line: every check, passed or failed
        std::vector<std::string> problems; // lines that must be reported; none: it passes
    };
    const char* cornersFail = "  640x480    FAIL   golden same   corners FAIL   console ok\n";
    const char* consoleFail = "  640x480    FAIL   golden same   corners ok   console FAIL\n";
    const std::vector<Case> cases = {
        {"the frame as drawn", [](Frame&) {}, "  640x480    pass   golden same   corners ok   console ok\n", {}},
        {"triangle 3 pixels to the right",
         [](Frame& f) {
             for (uint32_t y = kCellHeight; y < f.height; y++) {
                 for (uint32_t x = f.width - 1; x >= 3; x--) f.at(x, y) = f.at(x - 3, y);
                 for (uint32_t x = 0; x < 3; x++) f.at(x, y) = 0;
             }
         },
         cornersFail,
         {"red corner: predicted at 192.00,144.00, ending on pixel 192,144; drawn ending on pixel 195,144",
          "green corner: predicted at 512.00,192.00", "blue corner: predicted at 320.00,384.00"}},
        {"red and blue swapped",
         [](Frame& f) {
             for (uint32_t y = kCellHeight; y < f.height; y++)
                 for (uint32_t x = 0; x < f.width; x++) f.at(x, y) = swapRedAndBlue(f.at(x, y));
         },
         cornersFail,
         {"red corner: pixel 192,144 is 0x001F (0,0,255), not pure red", "blue corner: pixel", "not pure blue"}},
        {"no console",
         [](Frame& f) {
             for (uint32_t y = 0; y < kCellHeight; y++)
                 for (uint32_t x = 0; x < f.width; x++) f.at(x, y) = 0;
         },
         consoleFail,
         {"console: no white glyph pixel in row 0, column 0 ('P')", "column 18 ('T')"}},
        {"console one row down",
         [](Frame& f) {
             for (uint32_t y = 0; y < kCellHeight; y++)
                 for (uint32_t x = 0; x < f.width; x++) f.at(x, y + kCellHeight) = f.at(x, y), f.at(x, y) = 0;
         },
         consoleFail,
         {"console: no white glyph pixel in row 0, column 0 ('P')", "console: glyph pixel below row 0, at "}},
        {"a white pixel in a blank cell",
         [](Frame& f) { f.at(325, 8) = 0xFFFF; },
         consoleFail,
         {"console: row 0, column 30 should be blank: pixel 325,8 is 0xFFFF"}},
        {"a white pixel between two words",
         [](Frame& f) { f.at(59, 4) = 0xFFFF; },
         consoleFail,
         {"console: row 0, column 5 should be blank"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame = golden;
        c.change(frame);
        std::string frames = path("frames");
        mkdir(frames.c_str(), 0755);
        // The golden frame is the changed frame itself: only the place checks can fail.
        ASSERT_TRUE(tool_run::writeDump(frames + "/640x480.elrs", frame));
        tool_run::Result r = check({"640x480", "--trishade", script, "--golden", frames, "--frames", "0"},
                                   {"FAKE_FRAMES=" + frames});
        std::string lines = block(r.out, "640x480");
        EXPECT_EQ(r.status, c.problems.empty() ? 0 : 1) << r.out << r.err;
        EXPECT_EQ(lines.find("golden frame:"), std::string::npos) << lines;
        EXPECT_EQ(lines.rfind(c.row, 0), 0u) << lines;
        for (const std::string& p : c.problems) EXPECT_NE(lines.find(p), std::string::npos) << "missing: " << p << "\n" << r.out;
        // One resolution: the summary's words agree with it.
        const std::string summary = c.problems.empty() ? "\nboardcheck: 1 resolution passes; results in "
                                                       : "\nboardcheck: 1 of 1 resolution fails: 640x480; results in ";
        EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
    }

    // A program that fails, or writes no frame, fails its resolution.
    tool_run::Result r = check({"640x480", "--trishade", script, "--golden", path("frames"), "--frames", "0"},
                               {"FAKE_FRAMES=" + path("frames"), "FAKE_STATUS=3"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(block(r.out, "640x480").find("  640x480    FAIL   no frame to check\n      trishade: exit status 3\n"),
              std::string::npos) << r.out;
    r = check({"640x480", "--trishade", script, "--golden", path("frames"), "--frames", "0"},
              {"FAKE_FRAMES=" + path("nowhere")});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(block(r.out, "640x480").find(": cannot open: "), std::string::npos) << r.out;
}

// A result file that cannot be written at the end is reported, with status 2, and never named
// as where the results are; the folder it was to go in goes away while trishade runs.
TEST_F(Boardcheck, NamesOnlyTheResultFilesItWrote)
{
    std::string script = path("trishade");
    ASSERT_TRUE(tool_run::writeFile(script, std::string(kFakeTrishade).replace(
                                                std::string(kFakeTrishade).find("exit 0\n"), 7, "rm -rf \"$FAKE_REMOVE\"\nexit 0\n")));
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    std::string frames = goldenCopy({"640x480"});
    std::string out = path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> args = {"640x480", "--trishade", script, "--golden", frames, "--frames", "0",
                                     "--json", out + "/result.json"};
#ifdef TESTS_HAVE_PNG
    args.insert(args.end(), {"--sheet", path("sheet.png")});
#endif
    tool_run::Result r = tool_run::run(boardcheck(), args, {"FAKE_FRAMES=" + frames, "FAKE_REMOVE=" + out});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("boardcheck: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(out + "/result.json"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\nboardcheck: 1 resolution passes"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("results in"), std::string::npos) << r.out;
#ifdef TESTS_HAVE_PNG
    EXPECT_NE(r.out.find("\nboardcheck: 1 resolution passes; frames in " + path("sheet.png") + "\n"), std::string::npos)
        << r.out;
#endif
}

// The number written after `key` in text; NAN when there is none.
double numberAfter(const std::string& text, const std::string& key)
{
    size_t at = text.find(key);
    return at == std::string::npos ? NAN : strtod(text.c_str() + at + key.size(), nullptr);
}

// The stand-in for timing: it draws the golden frame, or when `others` is set another frame
// in its timed runs.
class BoardcheckTiming : public Boardcheck {
protected:
    void SetUp() override
    {
        Boardcheck::SetUp();
        script = path("trishade");
        ASSERT_TRUE(tool_run::writeFile(script, kFakeTrishade));
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        frames = goldenCopy({"640x480"});
        Frame other;
        ASSERT_TRUE(tool_run::readDump(goldenPath("640x480"), &other));
        other.at(600, 400) = 0xFFFF;
        others = path("others");
        mkdir(others.c_str(), 0755);
        ASSERT_TRUE(tool_run::writeDump(others + "/640x480.elrs", other));
    }

    tool_run::Result time(const std::vector<std::string>& options, std::vector<std::string> env)
    {
        std::vector<std::string> args = {"640x480", "--trishade", script, "--golden", frames};
        args.insert(args.end(), options.begin(), options.end());
        env.push_back("FAKE_FRAMES=" + frames);
        return check(args, env);
    }

    // The resolution's timing in the result file.
    std::string timing()
    {
        std::string json = tool_run::slurp(path("result.json"));
        return json.substr(std::min(json.find("\"timing\": {\"frames\": "), json.size()));
    }

    std::string script, frames, others;
};

// The timing runs the program for real: the pairs it times, the repeats it reports and the
// figure in the result file. How the count is found and the figure worked out is checked to the
// digit against a model clock (tests/tools); here the stand-in sleeps 10 ms a frame, and the
// machine's own jitter allows only a check for a gross error in the clock: about 100 frames
// a second, no more than four times that, and no fewer than 5 however late a busy machine
// wakes the sleeps.
TEST_F(BoardcheckTiming, TimesThePairsItRunsAndReportsTheirMedian)
{
    struct Case {
        const char* name;
        std::vector<std::string> args, env;
        unsigned long fixed; // the frames of each timed run when the command line gives them
    };
    const std::vector<Case> cases = {
        {"as many frames as take the time", {"--seconds", "0.2"}, {"FAKE_START_MS=20", "FAKE_FRAME_MS=10"}, 0},
        {"frames given, a slow start", {"--frames", "30"}, {"FAKE_START_MS=200", "FAKE_FRAME_MS=10"}, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--repeats", "3"});
        tool_run::Result r = time(args, c.env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(block(r.out, "640x480").find(" pass   golden same   corners ok   console ok   "), std::string::npos)
            << r.out;
        EXPECT_NE(block(r.out, "640x480").find(" fps (median of 3 runs, "), std::string::npos) << r.out;
        const std::string t = timing();
        const unsigned long made = (unsigned long)numberAfter(t, "\"frames\": ");
        if (c.fixed) EXPECT_EQ(made, c.fixed) << t;
        else EXPECT_GE(made, 4u) << t;
        size_t open = t.find('['), close = t.find(']');
        ASSERT_LT(open, close) << t;
        const std::string runs = t.substr(open + 1, close - open - 1);
        EXPECT_EQ(std::count(runs.begin(), runs.end(), ','), 2) << t;
        const double fps = numberAfter(tool_run::slurp(path("result.json")), "\"fps\": ");
        EXPECT_GT(fps, 5) << t;
        EXPECT_LT(fps, 400) << t;
        EXPECT_LE(numberAfter(t, "\"low\": "), fps) << t;
        EXPECT_GE(numberAfter(t, "\"high\": "), fps) << t;
    }
}

// A timed run that fails, or draws another first frame, fails its resolution with every other
// check still named; a speed that cannot be measured says why, and is no failure.
TEST_F(BoardcheckTiming, TimedRunsThatFailOrCannotBeMeasured)
{
    struct Case {
        const char* name;
        std::vector<std::string> args, env;
        int status;
        std::vector<std::string> lines; // in the resolution's lines
    };
    const std::vector<Case> cases = {
        {"a run of one frame no shorter", {"--frames", "1", "--repeats", "2"}, {"FAKE_START_MS=10", "FAKE_ONE_MS=300"}, 0,
         {" pass   golden same   corners ok   console ok   fps not measured: 1 frame took no time that could be told "
          "from a one-frame run's; give more --frames\n"}},
        {"a timed run fails", {"--frames", "2"}, {"FAKE_TIMED_STATUS=3"}, 1,
         {" FAIL   golden same   corners ok   console ok   timing FAIL\n", "timed run: trishade: exit status 3"}},
        {"a timed run draws another first frame", {"--frames", "2"}, {"FAKE_TIMED_FRAMES=" + others}, 1,
         {" FAIL   golden same   corners ok   console ok   timing FAIL\n",
          "timed run: its first frame is not the same as the first run's"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tool_run::Result r = time(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string lines = block(r.out, "640x480");
        for (const std::string& l : c.lines) EXPECT_NE(lines.find(l), std::string::npos) << "missing: " << l << "\n" << r.out;
    }
    const std::string json = tool_run::slurp(path("result.json"));
    EXPECT_NE(json.find("\"fps\": null"), std::string::npos) << json;
    tool_run::Result r = time({"--frames", "1", "--repeats", "2"}, {"FAKE_START_MS=10", "FAKE_ONE_MS=300"});
    const std::string t = timing();
    EXPECT_NE(t.find("\"frames\": 1, \"runs\": [], \"why\": \"1 frame took no time"), std::string::npos) << t;
    EXPECT_NE(tool_run::slurp(path("result.json")).find("\"fps\": null"), std::string::npos) << r.out;
}

TEST_F(Boardcheck, RefusesBadCommandLines)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"641x480"}, "unknown resolution '641x480'; the resolutions are 320x200 320x240"},
        {{"--tolerance", "256"}, "--tolerance takes 0 to 255 levels, not '256'"},
        {{"--tolerance", "-1"}, "--tolerance takes 0 to 255 levels, not '-1'"},
        {{"--frames", "many"}, "--frames takes 0 to 1000000, not 'many'"},
        {{"--frames"}, "--frames needs a value"},
        {{"--seconds", "0"}, "--seconds takes 0.001 to 60, not '0'"},
        {{"--seconds", "1e3"}, "--seconds takes 0.001 to 60, not '1e3'"},
        {{"--seconds=nan"}, "--seconds takes 0.001 to 60, not 'nan'"},
        {{"--seconds", "0.5.1"}, "--seconds takes 0.001 to 60, not '0.5.1'"},
        {{"--repeats", "0"}, "--repeats takes 1 to 100, not '0'"},
        {{"--repeats", "101"}, "--repeats takes 1 to 100, not '101'"},
        {{"--trishade", "/nonexistent/trishade"},
         "no trishade to run at /nonexistent/trishade: No such file or directory; give --trishade PATH"},
        {{"--trishade", "/"}, "no trishade to run at /: it is a directory, not a program; give --trishade PATH"},
        {{"--trishade", "/dev/null"}, "no trishade to run at /dev/null: it is not a regular file"},
        {{"--trishade", tool_run::sourceDir() + "/README.md"}, "/README.md: it is not executable"},
        {{"--json", "/nonexistent/result.json"}, "--json /nonexistent/result.json: cannot write in /nonexistent: No such file"},
        {{"--json", "/"}, "--json /: it is a directory"},
        {{"--json", tool_run::sourceDir() + "/README.md/result.json"}, "/README.md: it is not a directory"},
#ifdef TESTS_HAVE_PNG
        {{"--diffs", tool_run::sourceDir() + "/README.md"}, "/README.md: it is not a directory"},
        {{"--diffs", "/nonexistent/diffs"}, "--diffs /nonexistent/diffs: cannot write in /nonexistent: No such file"},
#else
        {{"--diffs", "/nonexistent/diffs"}, "--diffs: built without PNG support"},
#endif
        {{"--golden", "/nonexistent/golden"}, "no golden folder /nonexistent/golden"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        tool_run::Result r = tool_run::run(boardcheck(), args);
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: boardcheck"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "ran anyway";
    }
}

} // namespace

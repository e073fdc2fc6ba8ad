// boardcheck_judge_test.cpp - how boardcheck judges a run of the program it checks, through a
// stand-in that draws the golden frame and then misbehaves one way at a time: ended by a
// signal, a banner naming another resolution, a dump it says it could not write; the counts of
// the result file with passes and failures mixed; and what it takes for console text.
#include <gtest/gtest.h>

#include "process/tool_run.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Copies $FAKE_FRAMES/RES.elrs to the dump and prints the banner's resolution line, unless RES
// is $FAKE_ODD, which misbehaves as $FAKE_MODE says, its frame still drawn.
const char kStandIn[] =
    "#!/bin/sh\n"
    "while [ $# -gt 0 ]; do\n"
    "  case $1 in -r) res=$2; shift 2;; -d) dump=$2; shift 2;; *) shift;; esac\n"
    "done\n"
    "cp \"$FAKE_FRAMES/$res.elrs\" \"$dump\"\n"
    "mode=ok\n"
    "[ \"$res\" = \"$FAKE_ODD\" ] && mode=$FAKE_MODE\n"
    "case $mode in\n"
    "  banner) echo \"Resolution: 1x1\";;\n"
    "  *) echo \"Resolution: $res\";;\n"
    "esac\n"
    "[ $mode = cannot ] && echo \"Cannot open $dump\"\n"
    "[ $mode = signal ] && kill -TERM $$\n"
    "exit 0\n";

std::string goldenPath(const std::string& res) { return tool_run::sourceDir() + "/tests/golden/" + res + ".elrs"; }

class BoardcheckJudge : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = tool_run::makeFolder("boardcheck_judge_test");
        ASSERT_FALSE(dir.empty());
        script = dir + "/trishade";
        ASSERT_TRUE(tool_run::writeFile(script, kStandIn));
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        frames = dir + "/frames";
        ASSERT_EQ(mkdir(frames.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        if (!HasFailure()) {
            EXPECT_EQ(tool_run::removeTree(dir), 0);
        }
    }

    // boardcheck over `resolutions`, each frame judged against itself: only the run and the
    // place checks can fail.
    tool_run::Result check(const std::vector<std::string>& resolutions, const std::vector<std::string>& env)
    {
        std::vector<std::string> args = {"--trishade", script, "--golden", frames, "--frames", "0", "--json",
                                         dir + "/result.json"};
        args.insert(args.end(), resolutions.begin(), resolutions.end());
        std::vector<std::string> environment = {"FAKE_FRAMES=" + frames};
        environment.insert(environment.end(), env.begin(), env.end());
        tool_run::Result r = tool_run::run(tool_run::binDir() + "/boardcheck", args, environment);
        EXPECT_EQ(r.spawnError, "");
        return r;
    }

    void useGolden(const std::string& res)
    {
        ASSERT_TRUE(tool_run::writeFile(frames + "/" + res + ".elrs", tool_run::slurp(goldenPath(res))));
    }

    std::string dir, script, frames;
};

TEST_F(BoardcheckJudge, ARunThatMisbehavesFailsItsResolutionAlone)
{
    useGolden("320x200");
    useGolden("640x480");
    const struct {
        const char* mode;
        const char* problem;
    } cases[] = {
        {"signal", "trishade: ended by signal 15"},
        {"banner", "trishade: its banner does not name the resolution 640x480"},
        {"cannot", "trishade: it could not write its dump"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        tool_run::Result r = check({"320x200", "640x480"}, {"FAKE_ODD=640x480", std::string("FAKE_MODE=") + c.mode});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const size_t odd = r.out.find("  640x480 ");
        ASSERT_NE(odd, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.problem, odd), std::string::npos) << r.out;
        const std::string json = tool_run::slurp(dir + "/result.json");
        EXPECT_NE(json.find("\"pass\": false,\n  \"passed\": 1,\n  \"failed\": 1,"), std::string::npos) << json;
    }
    tool_run::Result r = check({"320x200", "640x480"}, {});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string json = tool_run::slurp(dir + "/result.json");
    EXPECT_NE(json.find("\"pass\": true,\n  \"passed\": 2,\n  \"failed\": 0,"), std::string::npos) << json;
}

// Console text is bright grey; a dimmer grey below the console, such as a glyph's soft edge
// would be, is not taken for text, a bright one is.
TEST_F(BoardcheckJudge, OnlyBrightGreyBelowTheConsoleIsTakenForText)
{
    tool_run::Frame golden;
    ASSERT_TRUE(tool_run::readDump(goldenPath("640x480"), &golden));
    const struct {
        uint16_t pixel;
        bool text;
    } cases[] = {{0x8410, false}, {0x9cd3, false}, {0xc618, true}, {0xffff, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixel);
        tool_run::Frame frame = golden;
        frame.at(600, 400) = c.pixel; // well away from the triangle and below the console
        ASSERT_TRUE(tool_run::writeDump(frames + "/640x480.elrs", frame));
        tool_run::Result r = check({"640x480"}, {});
        EXPECT_EQ(r.status, c.text ? 1 : 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("console: glyph pixel below row 0, at 600,400") != std::string::npos, c.text) << r.out;
    }
}

} // namespace

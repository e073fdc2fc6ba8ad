// golden_test.cpp - trishade's first frame at every resolution is the golden frame of
// tests/golden, pixel for pixel. A mismatch keeps the fresh dump and a picture of the
// difference in the test output's golden/ folder and names the first pixel that differs.
// Frames that change on purpose are made anew with tests/golden/refresh.sh. The board's
// worker threads (SOFTBOARD_THREADS) draw the same frames as its calling thread alone.
#include <gtest/gtest.h>

#include "process/tool_run.h"
#include "process/trishade_run.h"

#include <string>
#include <vector>

namespace {

const char* const kResolutions[] = {
    "320x200", "320x240", "400x256",  "512x384",   "640x200",   "640x350", "640x400", "640x480",
    "800x600", "960x720", "856x480", "512x256", "1024x768", "1280x1024", "1600x1200", "400x300"};

struct Drawing {
    const char* resolution;
    const char* threads; // SOFTBOARD_THREADS; null leaves it unset
};

std::vector<Drawing> everyDrawing()
{
    std::vector<Drawing> all;
    for (const char* threads : {static_cast<const char*>(nullptr), "4", "15"}) {
        for (const char* res : kResolutions) all.push_back({res, threads});
    }
    return all;
}

class GoldenFrame : public ::testing::TestWithParam<Drawing> {};

TEST_P(GoldenFrame, FirstFrameIsTheGoldenFrame)
{
    const std::string res = GetParam().resolution;
    const std::string name = res + (GetParam().threads ? std::string("-") + GetParam().threads + "threads" : "");
    const std::string golden = tool_run::sourceDir() + "/tests/golden/" + res + ".elrs";
    ASSERT_TRUE(tool_run::exists(golden))
        << "no golden frame " << golden << "; make the golden frames with tests/golden/refresh.sh";

    const std::string out = tool_run::scratch() + "/golden";
    mkdir(out.c_str(), 0755);
    const std::string fresh = out + "/" + name + ".elrs";
    const std::string diff = out + "/" + name + ".diff.png";
    unlink(fresh.c_str());
    unlink(diff.c_str());

    trishade_run::RunPlan plan;
    plan.args = {"-r", res, "-d", fresh};
    if (GetParam().threads != nullptr) plan.env = {{"SOFTBOARD_THREADS", GetParam().threads}};
    trishade_run::Outcome run = trishade_run::run(plan);
    ASSERT_FALSE(run.hung) << "trishade did not end";
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_TRUE(tool_run::exists(fresh)) << "trishade wrote no dump:\n" << run.out;

    const std::string elrs = tool_run::binDir() + "/elrs";
    tool_run::Result same = tool_run::run(elrs, {"diff", golden, fresh});
    ASSERT_NE(same.status, 2) << same.spawnError << same.err;
    if (same.status == 0) {
        unlink(fresh.c_str());
        return;
    }
    std::string picture = "not made (elrs is built without PNG support)";
#ifdef TESTS_HAVE_PNG
    tool_run::Result drawn = tool_run::run(elrs, {"diff", golden, fresh, "--out", diff});
    picture = drawn.status == 1 ? diff : "not made: " + drawn.err;
#endif
    ADD_FAILURE() << "the first frame at " << name << " is not the golden frame (A " << golden
                  << ", B the fresh frame):\n"
                  << same.out << "fresh dump: " << fresh << "\ndifference picture: " << picture
                  << "\nif the change is meant, make the golden frames anew with "
                     "tests/golden/refresh.sh";
}

INSTANTIATE_TEST_SUITE_P(EveryResolution, GoldenFrame, ::testing::ValuesIn(everyDrawing()),
                         [](const ::testing::TestParamInfo<Drawing>& info) {
                             const std::string res = info.param.resolution;
                             return info.param.threads ? res + "_" + info.param.threads + "threads" : res;
                         });

} // namespace

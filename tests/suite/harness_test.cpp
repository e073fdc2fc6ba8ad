// harness_test.cpp - the case programs' harness as the runner meets it: the listing, one line
// per case and resolution, a frame dumped for every case that drew and none for one that
// could not run on the board, whatever it drew before it found out.
#include "process/tool_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tool_run::exists;
using tool_run::makeFolder;
using tool_run::removeTree;
using tool_run::Result;

std::string probe() { return process_run::binDir() + "/harness_probe"; }

TEST(SuiteHarness, ListsItsCasesAndDumpsTheFramesOfTheCasesThatDrew)
{
    const Result listed = tool_run::run(probe(), {"-l"}, {"SOFTBOARD_DISPLAY=none"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "probe.draws 0 320x200 640x480\nprobe.swaps_itself 3 320x240\nprobe.skips 0 320x200 640x480\n");

    const std::string folder = makeFolder("harness");
    const Result run = tool_run::run(probe(), {"-o", folder}, {"SOFTBOARD_DISPLAY=none"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "drawn probe.draws@320x200\n"
                       "drawn probe.draws@640x480\n"
                       "drawn probe.swaps_itself@320x240\n"
                       "skip probe.skips@320x200: no second texture unit\n"
                       "skip probe.skips@640x480: no second texture unit\n");
    const struct {
        const char* frame;
        bool dumped;
    } frames[] = {{"probe.draws@320x200", true},  {"probe.draws@640x480", true}, {"probe.swaps_itself@320x240", true},
                  {"probe.skips@320x200", false}, {"probe.skips@640x480", false}};
    for (const auto& f : frames) EXPECT_EQ(exists(folder + "/" + f.frame + ".elrs"), f.dumped) << f.frame;

    // One case at one resolution, chosen by pattern: nothing else is drawn.
    const Result one = tool_run::run(probe(), {"-c", "*.skips", "-r", "640x480", "-o", folder}, {"SOFTBOARD_DISPLAY=none"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "skip probe.skips@640x480: no second texture unit\n");
    removeTree(folder);
}

} // namespace

// window_setting_test.cpp - the window setting where no display can be had: the board keeps
// its frames in memory and says why, in words that take any case; and the frame count line
// SOFTBOARD_STATS adds at shutdown, which leaves the program's own output as it is.
#include "trishade_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

using namespace trishade_run;

namespace {

// With no display anywhere the board keeps its frames in memory and says so once on stderr,
// with the reason; none asked for by name is taken without a word. The words are taken in any
// case; one not understood is repeated as given.
TEST(WindowSetting, WithoutADisplayTheRunGoesOnInMemory)
{
    struct Case {
        const char* setting;
        std::string message; // the stderr line, empty for none
    };
    std::string said;
    const bool windowBuilt = boardHasWindow(said);
    const std::string why = windowBuilt ? "no display is reachable (DISPLAY and WAYLAND_DISPLAY are unset)"
                                        : "this build has no window display";
    const std::string window = "softboard: SOFTBOARD_DISPLAY=window: " + why + "; frames stay in memory\n";
    const std::string fallback = "softboard: " + why + "; frames stay in memory\n";
    const Case cases[] = {
        {"window", window},
        {"WINDOW", window},
        {"Window", window},
        {"auto", fallback},
        {"AUTO", fallback},
        {"", fallback},
        {"none", ""},
        {"NONE", ""},
        {"bogus", "softboard: SOFTBOARD_DISPLAY=\"bogus\" is not none, window or auto; frames stay in memory\n"},
        {"windows", "softboard: SOFTBOARD_DISPLAY=\"windows\" is not none, window or auto; frames stay in memory\n"},
        {"no\x1b[2Jne", "softboard: SOFTBOARD_DISPLAY=\"no\\x1b[2Jne\" is not none, window or auto; frames stay in "
                       "memory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("SOFTBOARD_DISPLAY=") + c.setting);
        RunPlan plan;
        plan.args = {"-n", "3"};
        plan.env = {{"SOFTBOARD_DISPLAY", c.setting}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
        plan.closeInput = false;
        plan.traceName = "window-setting-" + std::to_string(getpid()) + ".trace";
        const Outcome outcome = run(plan);
        EXPECT_FALSE(outcome.hung);
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.err, c.message);
        EXPECT_EQ(countPrefix(outcome.trace, "grBufferSwap(1)"), 3);
    }
}

// SOFTBOARD_STATS adds one line on stderr at shutdown, the frames and their rate; the
// program's own output stays byte for byte what it is without it.
TEST(WindowSetting, StatsAtShutdownLeaveTheOutputAsItIs)
{
    struct Case {
        const char* setting;
        std::vector<std::string> args;
        const char* pattern; // the stderr line; nullptr for none
    };
    const Case cases[] = {
        {"1", {"-n", "7"}, "^softboard: 7 frames in [0-9]+\\.[0-9]{3} s, [0-9]+\\.[0-9] frames per second\n$"},
        {"yes", {"-n", "1"}, "^softboard: 1 frame in [0-9]+\\.[0-9]{3} s, [0-9]+\\.[0-9] frames per second\n$"},
        {"1", {"-n", "0"}, "^softboard: 0 frames\n$"},
        {"0", {"-n", "3"}, nullptr},
        {"", {"-n", "3"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("SOFTBOARD_STATS=") + c.setting + " " + c.args[1]);
        RunPlan plan;
        plan.args = c.args;
        plan.closeInput = false;
        const Outcome plain = run(plan);
        plan.env = {{"SOFTBOARD_STATS", c.setting}};
        const Outcome counted = run(plan);
        EXPECT_EQ(counted.exitCode, 0);
        EXPECT_EQ(counted.out, plain.out);
        EXPECT_EQ(plain.err, "");
        if (c.pattern == nullptr) {
            EXPECT_EQ(counted.err, "");
        } else {
            EXPECT_TRUE(std::regex_search(counted.err, std::regex(c.pattern))) << counted.err;
        }
    }
}

} // namespace

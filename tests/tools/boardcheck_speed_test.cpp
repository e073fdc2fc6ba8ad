// boardcheck_speed_test.cpp - boardcheck's frames per second worked out against a clock that
// gives every run exactly the time it is told to, so the figure can be checked to the last
// digit without a single real second passing.
#include "boardcheck/speed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

namespace {

using boardcheck::measureSpeed;
using boardcheck::Speed;
using boardcheck::SpeedPlan;

// A program that starts in `startUp` seconds and draws a frame in `frame` seconds; each timed
// pair may draw its frames `slower[i]` times as long (1 when the list has run out).
struct ModelProgram {
    double startUp = 0, frame = 0;
    std::deque<double> slower;
    std::vector<unsigned long> asked; // frames of every pair asked for
    int failAt = -1;                  // the pair that fails, counted from 0

    bool time(unsigned long frames, double* oneFrame, double* many)
    {
        const int pair = (int)asked.size();
        asked.push_back(frames);
        if (pair == failAt) return false;
        double factor = 1;
        if (!slower.empty()) {
            factor = slower.front();
            slower.pop_front();
        }
        *oneFrame = startUp + frame;
        *many = startUp + frame + double(frames) * frame * factor;
        return true;
    }

    Speed measure(const SpeedPlan& plan, int stopAfter = -1)
    {
        int asks = 0;
        return measureSpeed(
            plan, [this](unsigned long f, double* one, double* many) { return time(f, one, many); },
            [](const std::string&, bool) {}, [&] { return stopAfter >= 0 && asks++ >= stopAfter; });
    }
};

SpeedPlan plan(unsigned long frames, double seconds, unsigned repeats)
{
    SpeedPlan p;
    p.frames = frames;
    p.seconds = seconds;
    p.repeats = repeats;
    return p;
}

// The count found draws for the time asked, or for as long as a one-frame run takes when that
// is longer; start-up never enters the figure.
TEST(BoardcheckSpeed, CountDrawsForTheTimeAskedAndStartUpStaysOut)
{
    struct Case {
        const char* name;
        double startUp, frame, seconds;
        double firstPairSlower; // a jittery first pair of the search
    };
    const Case cases[] = {
        {"quick start, 10 ms frames", 0.02, 0.01, 0.5, 1},
        {"start-up longer than the time asked", 0.2, 0.01, 0.05, 1},
        {"start-up far longer, fast frames", 1.5, 0.0001, 0.2, 1},
        {"slow frames", 0.01, 0.3, 0.2, 1},
        // Four times slower than it is, the first pair draws for a quarter of the time asked
        // but for less than a one-frame run takes: it must not set the count.
        {"a jittery short first pair", 0.2, 0.01, 0.05, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelProgram program;
        program.startUp = c.startUp;
        program.frame = c.frame;
        program.slower = {c.firstPairSlower};
        const Speed speed = program.measure(plan(0, c.seconds, 3));
        ASSERT_TRUE(speed.measured) << speed.why;
        EXPECT_DOUBLE_EQ(speed.median, 1 / c.frame);
        EXPECT_DOUBLE_EQ(speed.low, 1 / c.frame);
        EXPECT_DOUBLE_EQ(speed.high, 1 / c.frame);
        ASSERT_EQ(speed.runs.size(), 3u);
        // Every repeat draws at least as long as the target, less the one frame the count's
        // rounding down may cost, and not much longer.
        const double target = std::max(c.seconds, c.startUp + c.frame);
        const double drawing = double(speed.frames) * c.frame;
        EXPECT_GE(drawing, target - c.frame) << speed.frames << " frames";
        EXPECT_LE(drawing, 2 * target + c.frame) << speed.frames << " frames";
        // The repeats ask for the count found, and only they come after the search.
        ASSERT_GE(program.asked.size(), 4u);
        for (size_t i = program.asked.size() - 3; i < program.asked.size(); i++) EXPECT_EQ(program.asked[i], speed.frames);
        // The search never asks a pair for more than ten times the last count.
        for (size_t i = 1; i + 3 < program.asked.size(); i++) EXPECT_LE(program.asked[i], 10 * program.asked[i - 1]);
    }
}

// A pair slowed by the machine can end the search with far too few frames (here the first
// pair, slowed as if start-up had taken 80 ms longer, ends it at a count that draws for 0.2 ms
// instead of 0.2 s): the repeats then take the search up again, and the figure comes from
// repeats that drew for the time asked. With the count given, nothing is searched again.
TEST(BoardcheckSpeed, RepeatsFarTooShortTakeTheSearchUpAgain)
{
    ModelProgram program;
    program.startUp = 0.06;
    program.frame = 20e-6;
    program.slower = {1000};
    const Speed speed = program.measure(plan(0, 0.2, 3));
    ASSERT_TRUE(speed.measured) << speed.why;
    EXPECT_GE(double(speed.frames) * program.frame, 0.2 - program.frame) << speed.frames;
    EXPECT_LE(double(speed.frames) * program.frame, 0.4 + program.frame) << speed.frames;
    ASSERT_EQ(speed.runs.size(), 3u);
    EXPECT_DOUBLE_EQ(speed.median, 1 / program.frame);
    EXPECT_DOUBLE_EQ(speed.low, 1 / program.frame);
    EXPECT_LT(program.asked[1], 20u) << "the slowed pair ended the search";

    // A program too quick to ever draw for the time stops searching after a few tries.
    ModelProgram instant;
    const Speed none = instant.measure(plan(0, 0.2, 3));
    EXPECT_FALSE(none.measured);
    EXPECT_LE(instant.asked.size(), 40u);

    ModelProgram given;
    given.frame = 20e-6;
    const Speed fixed = given.measure(plan(10, 0.2, 3));
    EXPECT_EQ(given.asked, std::vector<unsigned long>(3, 10));
    EXPECT_EQ(fixed.runs.size(), 3u);
}

// A count given is timed as it is, with no search; the figure is the median of the repeats,
// their lowest and highest its spread, whatever order they come in.
TEST(BoardcheckSpeed, GivenCountIsTimedAsItIsAndTheFigureIsTheMedian)
{
    ModelProgram program;
    program.startUp = 0.2;
    program.frame = 0.01;
    program.slower = {1.0 / 0.9, 0.5, 1.0, 1.0 / 0.95, 1.0 / 1.05}; // 90, 200, 100, 95, 105 fps
    const Speed speed = program.measure(plan(30, 0.2, 5));
    ASSERT_TRUE(speed.measured) << speed.why;
    EXPECT_EQ(speed.frames, 30u);
    EXPECT_EQ(program.asked, std::vector<unsigned long>(5, 30));
    EXPECT_NEAR(speed.median, 100, 1e-9);
    EXPECT_NEAR(speed.low, 90, 1e-9);
    EXPECT_NEAR(speed.high, 200, 1e-9);

    // An even number of repeats takes the middle two's mean.
    ModelProgram even;
    even.frame = 0.01;
    even.slower = {1.0 / 0.9, 0.5, 1.0, 1.0 / 1.1}; // 90, 200, 100, 110 fps
    EXPECT_NEAR(even.measure(plan(10, 0.2, 4)).median, 105, 1e-9);
}

// What cannot be measured says why and is not a figure; a failed pair ends the timing at once,
// and an interrupt ends it with the repeats it has.
TEST(BoardcheckSpeed, WhatCannotBeMeasuredEndsTheTiming)
{
    ModelProgram instant; // draws in no time at all
    const Speed none = instant.measure(plan(3, 0.2, 4));
    EXPECT_FALSE(none.measured);
    EXPECT_EQ(none.why, "3 frames took no time that could be told from a one-frame run's; give more --frames");
    EXPECT_EQ(instant.asked.size(), 4u);

    ModelProgram failing;
    failing.frame = 0.01;
    failing.failAt = 2;
    const Speed failed = failing.measure(plan(0, 0.2, 5));
    EXPECT_FALSE(failed.measured);
    EXPECT_TRUE(failed.why.empty()) << failed.why;
    EXPECT_EQ(failing.asked.size(), 3u);

    ModelProgram stopped;
    stopped.frame = 0.01;
    const Speed interrupted = stopped.measure(plan(20, 0.2, 5), 2);
    EXPECT_EQ(stopped.asked.size(), 2u);
    EXPECT_EQ(interrupted.runs.size(), 2u);
    EXPECT_NEAR(interrupted.median, 100, 1e-9);
}

} // namespace

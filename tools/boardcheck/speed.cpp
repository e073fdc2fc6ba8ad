// speed.cpp - how many frames a timed repeat draws, and frames per second as the median of
// the repeats.
#include "speed.h"

#include <algorithm>

#include "testlib/dump_file.h"

namespace boardcheck {

namespace {

// How often the search may be taken up again from a larger count.
const unsigned maxSearches = 4;

// The next count of the search: aimed at half the target, so a noisy short pair cannot push
// it far past; at least double, at most tenfold.
unsigned long grown(unsigned long frames, double drawing, double target)
{
    const double grow = drawing > 0 ? std::clamp(target / 2 / drawing, 2.0, 10.0) : 10.0;
    return (unsigned long)std::min(frames * grow, (double)maxTimedFrames);
}

} // namespace

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Unless the plan fixes the count, a few shorter pairs find it: the count grows, at most
// tenfold a step, until a pair draws for a quarter of plan.seconds and for no less than a run
// of one frame takes, long enough that start-up's jitter no longer swamps it; then it goes in
// proportion, to draw for plan.seconds or as long as a run of one frame takes, whichever is
// longer. One pair slowed by the machine can still end the search too soon: a repeat that then
// draws for less than a quarter of that goes back to the search from a larger count, a few
// times at most. Each repeat gives its own frames per second; their median is the figure,
// their lowest and highest its spread.
Speed measureSpeed(const SpeedPlan& plan, const PairTimer& timePair, const SpeedStep& step,
                   const std::function<bool()>& stopped)
{
    Speed speed;
    bool failed = false;
    // The count that draws for the target, searched from `frames`.
    auto search = [&](unsigned long frames) {
        while (!stopped()) {
            double oneFrame = 0, many = 0;
            if (!timePair(frames, &oneFrame, &many)) {
                failed = true;
                return frames;
            }
            const double drawing = many - oneFrame;
            const double target = std::max(plan.seconds, oneFrame);
            if ((drawing >= plan.seconds / 4 && drawing >= oneFrame) || frames >= maxTimedFrames) {
                if (drawing > 0)
                    frames = (unsigned long)std::clamp(frames * target / drawing, 1.0, (double)maxTimedFrames);
                break;
            }
            frames = grown(frames, drawing, target);
        }
        return frames;
    };
    unsigned long frames = plan.frames;
    if (frames == 0) {
        step(textFormat("timing: how many frames take %g s", plan.seconds), false);
        frames = search(4);
        if (failed) return speed;
    }
    speed.frames = frames;
    unsigned r = 0, searches = 1;
    while (r < plan.repeats && !stopped()) {
        step(textFormat("timing: run %u of %u, %lu frames", r + 1, plan.repeats, frames), r > 0);
        double oneFrame = 0, many = 0;
        if (!timePair(frames, &oneFrame, &many)) return speed;
        const double drawing = many - oneFrame;
        const double target = std::max(plan.seconds, oneFrame);
        if (plan.frames == 0 && drawing < target / 4 && frames < maxTimedFrames && searches < maxSearches) {
            step(textFormat("timing: %lu frames were too few, searching again", frames), false);
            frames = search(grown(frames, drawing, target));
            if (failed) return speed;
            speed.frames = frames;
            searches++;
            speed.runs.clear();
            r = 0; // the repeats start again with the new count
            continue;
        }
        if (drawing > 0) speed.runs.push_back(frames / drawing);
        r++;
    }
    if (speed.runs.empty()) {
        speed.why = textFormat("%lu frame%s took no time that could be told from a one-frame run's; give more "
                               "--frames", frames, frames == 1 ? "" : "s");
        return speed;
    }
    speed.measured = true;
    speed.median = medianOf(speed.runs);
    speed.low = *std::min_element(speed.runs.begin(), speed.runs.end());
    speed.high = *std::max_element(speed.runs.begin(), speed.runs.end());
    return speed;
}

} // namespace boardcheck

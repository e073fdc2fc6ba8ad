// speed.h - frames per second from pairs of timed runs: how many frames a repeat draws, and
// the figure with its spread. Kept apart from running programs, so the arithmetic can be
// checked against a clock that says exactly what it is told.
#ifndef TOOLS_BOARDCHECK_SPEED_H
#define TOOLS_BOARDCHECK_SPEED_H

#include <functional>
#include <string>
#include <vector>

namespace boardcheck {

// Frames per second at one resolution: each repeat times a run of one frame and a run of
// 1 + frames, both dumping their first frame, so the two differ by exactly `frames` frames of
// drawing; start-up, the first frame and the dump are left out.
struct Speed {
    bool measured = false;
    unsigned long frames = 0; // frames of drawing each repeat timed
    std::vector<double> runs; // frames per second of every repeat that could be measured
    double median = 0, low = 0, high = 0;
    std::string why; // why nothing was measured
    double seconds = 0; // wall-clock time the timing took, its calibration included
};

// The timing's limits: no run asks for more frames than this, and no setting for how long a
// repeat takes or how many there are goes outside these bounds.
const unsigned long maxTimedFrames = 1000000;
const double minRepeatSeconds = 0.001, maxRepeatSeconds = 60;
const unsigned maxRepeats = 100;

struct SpeedPlan {
    unsigned long frames = 0; // frames of each repeat; 0: as many as draw for `seconds`
    double seconds = 0.2;     // how long each repeat draws
    unsigned repeats = 5;
};

// Times one pair: the seconds of a run of one frame and of a run of 1 + frames, in
// *oneFrame and *many. false when a run failed; the pair's caller keeps the reason.
using PairTimer = std::function<bool(unsigned long frames, double* oneFrame, double* many)>;
// Told before each pair: what is being timed, and whether it is a detail of a longer step.
using SpeedStep = std::function<void(const std::string& what, bool detail)>;

// The whole timing of one resolution. `stopped` is asked between pairs (an interrupt ends the
// timing with what it has). A pair that fails ends it too: the result is then not measured
// and carries no reason of its own.
Speed measureSpeed(const SpeedPlan& plan, const PairTimer& timePair, const SpeedStep& step,
                   const std::function<bool()>& stopped);

double medianOf(std::vector<double> values);

} // namespace boardcheck

#endif

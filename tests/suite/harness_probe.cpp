// harness_probe.cpp - a case program for the harness's own test, kept out of the suite's
// folder: a case that draws, one that swaps its own frame and one that cannot run on any
// board and says why.
#include "harness.h"

using namespace suite;

namespace {

void draws(Frame&) { rect(0.1f, 0.1f, 0.9f, 0.9f, 255, 0, 0); }

void swapsItself(Frame& frame)
{
    rect(0.2f, 0.2f, 0.8f, 0.8f, 0, 255, 0);
    grBufferSwap(1);
    frame.swapped = true;
}

// Draws before it finds the board wanting: nothing of it may be dumped.
void skips(Frame& frame)
{
    rect(0.1f, 0.1f, 0.9f, 0.9f, 0, 0, 255);
    frame.skip = "no second texture unit";
}

const Case cases[] = {
    {"probe.draws", draws, 0, "320x200 640x480"},
    {"probe.swaps_itself", swapsItself, 3},
    {"probe.skips", skips, 0, "320x200 640x480"},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

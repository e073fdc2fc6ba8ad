// swap.cpp - swapping the front and back buffers: what was drawn before a swap is on
// display after it, and the next frame is drawn over the buffer that was on display before.
#include "textures.h"

using namespace suite;

namespace {

// Frame one: a red bar; swapped. Frame two, drawn without a clear: a green bar over what
// the back buffer now holds (the screen as it opened); swapped. Frame three, no clear: a
// blue bar over frame one. The last frame swapped is the one dumped.
void threeFrames(Frame& f)
{
    rect(0.05f, 0.1f, 0.3f, 0.9f, 255, 0, 0);
    grBufferSwap(1);
    rect(0.35f, 0.1f, 0.6f, 0.9f, 0, 255, 0);
    grBufferSwap(1);
    rect(0.65f, 0.1f, 0.95f, 0.9f, 0, 0, 255);
    tlConOutput("%s\n", "swap.three_frames");
    tlConRender();
    grBufferSwap(1);
    f.swapped = true;
}

const Case cases[] = {
    {"swap.three_frames", threeFrames, 0, someResolutions},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

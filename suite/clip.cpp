// clip.cpp - the clip window: inside, partly over the edges, empty, off the screen; and
// clears, which fill the clip window alone.
#include "cells.h"

using namespace suite;

namespace {

// Triangles that reach past every edge of the screen, over the whole frame.
void spill()
{
    triangle(at(-0.2f, -0.1f, 255, 0, 0), at(1.3f, 0.2f, 0, 255, 0), at(0.4f, 1.2f, 0, 0, 255));
    triangle(at(1.2f, 1.1f, 255, 255, 0), at(0.1f, 0.9f, 0, 255, 255), at(0.9f, -0.2f, 255, 0, 255));
}

uint32_t W(const Frame& f) { return (uint32_t)f.screen.width; }
uint32_t H(const Frame& f) { return (uint32_t)f.screen.height; }

void inside(Frame& f)
{
    grClipWindow(W(f) / 5, H(f) / 4, W(f) * 3 / 5 + 1, H(f) * 4 / 5 - 1);
    spill();
}

void partial(Frame& f)
{
    // Past the right and bottom edges: held to the screen.
    grClipWindow(W(f) / 2 + 3, H(f) / 3, W(f) + 100, H(f) + 50);
    spill();
    grClipWindow(0, H(f) / 8, W(f) / 4, H(f) / 3);
    rect(0.0f, 0.0f, 1.0f, 1.0f, 200, 200, 200);
}

void empty(Frame& f)
{
    rect(0.1f, 0.1f, 0.9f, 0.9f, 30, 60, 90);
    grClipWindow(W(f) / 2, H(f) / 2, W(f) / 2, H(f) / 2); // no pixel
    spill();
    grClipWindow(W(f) / 2, H(f) / 2, W(f) / 3, H(f) / 3); // max before min
    spill();
}

void offScreen(Frame& f)
{
    rect(0.1f, 0.1f, 0.9f, 0.9f, 90, 60, 30);
    grClipWindow(W(f) + 10, H(f) / 4, W(f) + 300, H(f) / 2);
    spill();
    grClipWindow(W(f) / 4, H(f) + 1, W(f) / 2, H(f) + 80);
    spill();
}

// Clears fill the clip window alone, over what was drawn.
void clears(Frame& f)
{
    spill();
    uint32_t depth[2] = {0, 0};
    grGet(VX_ZDEPTH_MINMAX, sizeof depth, depth);
    grClipWindow(W(f) / 10, H(f) / 5, W(f) / 2, H(f) / 2);
    grBufferClear(0x0040ff80, 0, depth[1]);
    grClipWindow(W(f) / 2 + 1, H(f) / 2 + 1, W(f) + 40, H(f) - 3);
    grBufferClear(0x00ffffff, 0, depth[1]);
    grClipWindow(W(f) / 3, H(f) / 3, W(f) / 3, H(f)); // empty: nothing cleared
    grBufferClear(0x000000ff, 0, depth[1]);
    grClipWindow(0, 0, W(f), H(f));
}

const Case cases[] = {
    {"clip.inside", inside, 0, someResolutions},
    {"clip.partial", partial},
    {"clip.empty", empty},
    {"clip.off_screen", offScreen},
    {"clip.clears", clears, 0, someResolutions},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

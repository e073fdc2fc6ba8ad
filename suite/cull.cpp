// cull.cpp - culling and winding: triangles of both windings, large and small, under each
// cull mode; and a culled triangle leaves the pixels beneath it as they were.
#include "cells.h"

using namespace suite;

namespace {

// Pairs of triangles, clockwise on screen (y down) then counter-clockwise, in four sizes.
void windings()
{
    rect(0.0f, 0.07f, 1.0f, 1.0f, 40, 40, 80);
    for (int i = 0; i < 4; i++) {
        const float size = 0.04f + 0.05f * (float)i, x = 0.05f + 0.23f * (float)i;
        const ScreenVertex a = at(x, 0.15f, 255, 0, 0), b = at(x + size, 0.15f, 255, 255, 0);
        const ScreenVertex c = at(x, 0.15f + size * 1.5f, 255, 0, 255);
        triangle(a, b, c); // clockwise on screen
        const ScreenVertex d = at(x, 0.55f, 0, 255, 0), e = at(x + size, 0.55f, 0, 255, 255);
        const ScreenVertex f = at(x, 0.55f + size * 1.5f, 0, 0, 255);
        triangle(d, f, e); // counter-clockwise on screen
    }
}

template <int32_t mode>
void cullMode(Frame&)
{
    grCullMode(mode);
    windings();
}

// The mode set, the triangles drawn, the mode turned off again: later triangles all draw.
void cullThenNone(Frame&)
{
    grCullMode(VX_CULL_POSITIVE);
    windings();
    grCullMode(VX_CULL_NONE);
    triangle(at(0.4f, 0.4f, 255, 255, 255), at(0.6f, 0.4f, 255, 255, 255), at(0.5f, 0.5f, 255, 255, 255));
    triangle(at(0.4f, 0.9f, 128, 128, 128), at(0.5f, 0.8f, 128, 128, 128), at(0.6f, 0.9f, 128, 128, 128));
}

const Case cases[] = {
    {"cull.negative", cullMode<VX_CULL_NEGATIVE>, 0, someResolutions},
    {"cull.positive", cullMode<VX_CULL_POSITIVE>, 0, someResolutions},
    {"cull.positive_then_none", cullThenNone},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

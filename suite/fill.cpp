// fill.cpp - the fill rule at every resolution: shared edges and fans drawn once, slivers,
// tiny and screen-sized triangles, vertices on snapping ties. Triangles are added onto the
// frame (blend one, one) in a dim colour, so a pixel drawn twice shows twice as bright and
// a pixel missed shows black.
#include "cells.h"

#include <math.h>

using namespace suite;

namespace {

void additive() { grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ONE, VX_BLEND_ONE, VX_BLEND_ONE); }

// A fan of triangles round a centre, and a grid of quads split both ways.
void fansAndGrids(Frame&)
{
    additive();
    const float cx = tlScaleX(0.3f), cy = tlScaleY(0.5f), radius = tlScaleY(0.3f);
    const int spokes = 13;
    for (int i = 0; i < spokes; i++) {
        const double a0 = 2 * M_PI * i / spokes, a1 = 2 * M_PI * (i + 1) / spokes;
        triangle(pixel(cx, cy, 96, 64, 32), pixel(cx + radius * (float)cos(a0), cy + radius * (float)sin(a0), 96, 64, 32),
                 pixel(cx + radius * (float)cos(a1), cy + radius * (float)sin(a1), 96, 64, 32));
    }
    const float left = tlScaleX(0.6f), top = tlScaleY(0.2f), step = tlScaleX(0.3f) / 7.0f;
    for (int y = 0; y < 7; y++) {
        for (int x = 0; x < 7; x++) {
            const float l = left + step * (float)x, t = top + step * 1.03f * (float)y;
            const float r = l + step, b = t + step * 1.03f;
            if ((x + y) % 2) {
                triangle(pixel(l, t, 0, 96, 96), pixel(r, t, 0, 96, 96), pixel(r, b, 0, 96, 96));
                triangle(pixel(l, t, 0, 96, 96), pixel(r, b, 0, 96, 96), pixel(l, b, 0, 96, 96));
            } else {
                triangle(pixel(l, t, 0, 96, 96), pixel(r, t, 0, 96, 96), pixel(l, b, 0, 96, 96));
                triangle(pixel(r, t, 0, 96, 96), pixel(r, b, 0, 96, 96), pixel(l, b, 0, 96, 96));
            }
        }
    }
}

// Slivers a fraction of a pixel wide at many slopes, and triangles smaller than a pixel.
void sliversAndTiny(Frame&)
{
    additive();
    for (int i = 0; i < 24; i++) {
        const float x = tlScaleX(0.05f) + (float)i * tlScaleX(0.018f), w = 0.1f + 0.05f * (float)i;
        triangle(pixel(x, tlScaleY(0.1f), 200, 200, 200), pixel(x + w, tlScaleY(0.1f), 200, 200, 200),
                 pixel(x + (float)i * 0.7f, tlScaleY(0.9f), 200, 200, 200));
    }
    for (int y = 0; y < 12; y++) {
        for (int x = 0; x < 12; x++) {
            const float px = tlScaleX(0.6f) + (float)x * 3.0f + (float)x / 12.0f;
            const float py = tlScaleY(0.3f) + (float)y * 3.0f + (float)y / 12.0f;
            const float s = 0.25f + (float)((x * 7 + y * 3) % 9) * 0.125f;
            triangle(pixel(px, py, 255, 128, 0), pixel(px + s, py + 0.2f, 255, 128, 0), pixel(px + 0.3f, py + s, 255, 128, 0));
        }
    }
}

// Two triangles that cover the screen and more, meeting on its diagonal.
void screenSized(Frame&)
{
    additive();
    triangle(at(0, 0, 60, 60, 120), at(1, 0, 60, 60, 120), at(1, 1, 60, 60, 120));
    triangle(at(0, 0, 120, 60, 60), at(1, 1, 120, 60, 60), at(0, 1, 120, 60, 60));
    triangle(at(-3, -3, 0, 40, 0), at(4, -3, 0, 40, 0), at(-3, 4, 0, 40, 0));
}

// Vertices on half pixels and on the 1/512 halfway points of the position grid, where
// snapping and the top-left rule decide; pairs share every edge.
void snappingTies(Frame&)
{
    additive();
    const float half = 1.0f / 512.0f;
    for (int i = 0; i < 10; i++) {
        const float x = tlScaleX(0.05f) + 17.0f * (float)i + 0.5f, y = tlScaleY(0.15f) + (float)i * 0.5f;
        const float e = (i % 2) ? half : -half;
        const ScreenVertex a = pixel(x + e, y, 128, 64, 255), b = pixel(x + 12.5f, y + 3 * half, 128, 64, 255);
        const ScreenVertex c = pixel(x + 6.0f - e, y + 20.5f, 128, 64, 255), d = pixel(x + 12.5f, y + 20.5f + half, 128, 64, 255);
        triangle(a, b, c);
        triangle(b, d, c);
    }
}

const Case cases[] = {
    {"fill.fans_and_grids", fansAndGrids, 0, allResolutions},
    {"fill.slivers_and_tiny", sliversAndTiny, 0, allResolutions},
    {"fill.screen_sized", screenSized, 0, allResolutions},
    {"fill.snapping_ties", snappingTies, 0, allResolutions},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

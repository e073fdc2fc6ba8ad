// cells.h - a grid of cells, each drawn in a state of its own, for the families that walk a
// table of settings: one frame shows every setting side by side.
#ifndef SUITE_CELLS_H
#define SUITE_CELLS_H

#include "harness.h"

namespace suite {

// The area below the console's top line, split into columns x rows cells with a gap; cell i
// (row by row) is handed to draw with its rectangle in screen fractions.
template <typename DrawCell>
void cells(int columns, int rows, int count, DrawCell drawCell)
{
    const float top = 0.08f, bottom = 0.98f, left = 0.02f, right = 0.98f;
    const float w = (right - left) / (float)columns, h = (bottom - top) / (float)rows;
    for (int i = 0; i < count; i++) {
        const float x = left + w * (float)(i % columns), y = top + h * (float)(i / columns);
        drawCell(i, x + w * 0.08f, y + h * 0.08f, x + w * 0.92f, y + h * 0.92f);
    }
}

// A quad whose corners run through four colours and alphas, so every combination of inputs
// a unit takes shows across it.
inline void rampQuad(float left, float top, float right, float bottom)
{
    const ScreenVertex tl = at(left, top, 255, 32, 0, 255), tr = at(right, top, 0, 255, 64, 160);
    const ScreenVertex bl = at(left, bottom, 40, 0, 255, 96), br = at(right, bottom, 255, 255, 255, 0);
    triangle(tl, tr, br);
    triangle(tl, br, bl);
}

// A texture of the given format's raw bits, 16 x 16, made in each program that needs one.
inline uint16_t argb4444Texel(int, uint32_t x, uint32_t y, uint32_t, uint32_t)
{
    return (uint16_t)((15 - y) << 12 | x << 8 | ((x + y) & 15) << 4 | ((y ^ x) & 15));
}

} // namespace suite

#endif // SUITE_CELLS_H

// textures.h - textures the texture families draw: patterns in every format's own bits, and
// the addresses that keep clear of the console's font at the top of texture memory.
#ifndef SUITE_TEXTURES_H
#define SUITE_TEXTURES_H

#include "cells.h"

namespace suite {

// A pattern that differs in every texel and every level: bars across, a ramp down, the
// level in the low bits, as raw bits of any width up to 16.
inline uint16_t patternTexel(int level, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    const uint32_t across = x * 16 / w, down = y * 16 / h;
    return (uint16_t)((across * 0x1111u) ^ (down * 0x0f0fu) ^ (uint32_t)(level * 0x2493) ^ ((x + y) & 1 ? 0x8421 : 0));
}

// Each level one flat colour of its own (RGB 5-6-5), with a one-texel border of another:
// which level is sampled shows at once.
inline uint16_t levelTexel(int level, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    static const uint16_t colours[9] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0x07FF, 0xF81F, 0xFFFF, 0x8410, 0xFC00};
    const bool edge = x == 0 || y == 0 || x + 1 == w || y + 1 == h;
    return edge ? (uint16_t)~colours[level % 9] : colours[level % 9];
}

// A checker of four colours in RGB 5-6-5, 8 x 8 texels a square.
inline uint16_t checkerTexel(int, uint32_t x, uint32_t y, uint32_t, uint32_t)
{
    static const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    return colours[((x / 8) + 2 * (y / 8)) % 4];
}

// A small texture with sharp texel edges, for filtering: 8 x 8 texels of distinct colours.
inline uint16_t smallTexel(int, uint32_t x, uint32_t y, uint32_t, uint32_t)
{
    return (uint16_t)(((x * 4) << 11) | ((y * 8) << 5) | ((x + y) * 2));
}

} // namespace suite

#endif

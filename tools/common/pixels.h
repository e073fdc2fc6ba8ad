// pixels.h - how the tools show pixels: one unit for colours in every message, and the
// difference picture of two frames.
#ifndef TOOLS_PIXELS_H
#define TOOLS_PIXELS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "testlib/dump_file.h"

// A pixel as every tool prints it: the 16-bit 5-6-5 value in hex, then red, green and blue
// in 8-bit levels, each field widened by repeating its top bits as the PNG pictures are: the
// unit tolerances and differences are counted in. 0x0800 is (8,0,0), 0xFFFF (255,255,255).
inline std::string pixelText(uint16_t p)
{
    uint8_t c[3];
    pixelRgb8(p, c);
    return textFormat("0x%04X (%u,%u,%u)", p, c[0], c[1], c[2]);
}

// Two frames of `count` pixels compared into 8-bit RGB: matching pixels dimmed grey (a third
// of their brightness), pixels that differ within the tolerance dark yellow, beyond it red.
inline void differencePicture(const uint16_t* a, const uint16_t* b, size_t count, unsigned tolerance, uint8_t* rgb)
{
    for (size_t i = 0; i < count; i++) {
        uint8_t* d = &rgb[3 * i];
        const unsigned levels = levelDifference(a[i], b[i]);
        if (levels > tolerance) {
            d[0] = 255, d[1] = 0, d[2] = 0;
        } else if (levels > 0) {
            d[0] = 160, d[1] = 160, d[2] = 0;
        } else {
            uint8_t c[3];
            pixelRgb8(a[i], c);
            d[0] = d[1] = d[2] = (uint8_t)((c[0] * 77 + c[1] * 150 + c[2] * 29) / 256 / 3);
        }
    }
}

#endif // TOOLS_PIXELS_H

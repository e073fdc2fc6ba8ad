// console_internal.h - the console from the inside: a read-only look at its file-scope state,
// for tlib's tests, and the combines and blend it draws its glyphs with, for tlib and for the
// tests, benchmarks and fuzzers that draw as the console draws.
#ifndef TLIB_CONSOLE_INTERNAL_H
#define TLIB_CONSOLE_INTERNAL_H

#include <stdint.h>

#include "platform/vexil3x.h"

struct ConsoleView {
    const uint8_t* grid; // rows x columns cells, row after row; null before the first grid
    int32_t rows;
    int32_t columns;
    int32_t x; // cursor column; equals columns while a wrap is put off
    int32_t y; // cursor row
    int32_t fontInitialized;
    const uint8_t* fontTable; // 256 bytes: (s, t) of codes 0 to 127
    const TextureInfo* fontInfo;
    const void* state;   // the save buffers, null until allocated
    const void* vlstate;
    uint32_t fontAddress;
    uint32_t color;
    float originX, originY;       // screen fractions
    float charWidth, charHeight;
};

ConsoleView consoleView(void);

// Opaque font texels show the console colour (the constant colour scaled by the texture),
// clear ones leave the frame: the texture's alpha blended over it.
inline void consoleGlyphCombine(void)
{
    grColorCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_LOCAL,
                   VX_COMBINE_LOCAL_CONSTANT, VX_COMBINE_OTHER_TEXTURE, 0);
    grAlphaCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE,
                   VX_COMBINE_LOCAL_CONSTANT, VX_COMBINE_OTHER_TEXTURE, 0);
    grTexCombine(0, VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_FUNCTION_LOCAL,
                 VX_COMBINE_FACTOR_ZERO, 0, 0);
    grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE,
                         VX_BLEND_ZERO);
}

#endif // TLIB_CONSOLE_INTERNAL_H

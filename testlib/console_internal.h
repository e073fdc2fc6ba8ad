// console_internal.h - a read-only look at the console's file-scope state, for tlib's tests.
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

#endif // TLIB_CONSOLE_INTERNAL_H

// driver_frame.h - trishade's screen, state and frame, one copy for the driver and for the
// programs that draw its frame outside it (the pixel digests, the golden-reference test), whose
// frames must be the driver's own call for call.
#ifndef TLIB_DRIVER_FRAME_H
#define TLIB_DRIVER_FRAME_H

#include <stdint.h>

#include "testlib/tlib.h"

// The driver's screen opened at resolution code on window, in the driver's state: vertices
// of position and colour in screen pixels, iterated colour, the console over the whole screen
// holding its prompt. Called after grVexilInit and tlSetScreen; returns the depth a clear fills
// with.
inline uint32_t openDriverScreen(uint32_t window, int32_t code)
{
    grBrdSelect(0);
    grBrdWinOpen(window, code, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
    uint32_t clearPair[2] = {0, 0};
    grGet(VX_ZDEPTH_MINMAX, sizeof clearPair, clearPair);
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 60, 30, 0xffffff);
    // Iterated colour: every pixel takes the colour interpolated from the vertices.
    grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                   VX_COMBINE_OTHER_CONSTANT, 0);
    tlConOutput("Press a key to quit\n");
    // The corners are handed in screen pixels, which this coordinate space takes as they are.
    grCoordinateSpace(VX_CLIP_COORDS);
    return clearPair[1];
}

// One frame: the clear, the triangle with its pure red, green and blue corners, the console
// over it (which saves and restores the drawing state around its own drawing), the swap.
inline void drawDriverFrame(uint32_t clearDepth)
{
    grBufferClear(0, 0, clearDepth);
    ScreenVertex triangle[3] = {};
    const float fx[3] = {0.3f, 0.8f, 0.5f}, fy[3] = {0.3f, 0.4f, 0.8f};
    for (int i = 0; i < 3; ++i) triangle[i].x = tlScaleX(fx[i]), triangle[i].y = tlScaleY(fy[i]);
    triangle[0].r = triangle[1].g = triangle[2].b = 255.0f;
    grDrawTriangle(&triangle[0], &triangle[1], &triangle[2]);
    tlConRender();
    grBufferSwap(1);
}

#endif // TLIB_DRIVER_FRAME_H

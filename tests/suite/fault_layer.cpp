// fault_layer.cpp - a board library with one planted fault, put in front of the board
// (LD_PRELOAD): SUITE_FAULT names the family whose call it bends, and every call goes on to
// the board itself. The suite must fail that family's cases and pass every other one; the
// faults are chosen so that the console's own drawing (its blend, its bilinear font, its
// full-screen clip window) never meets them.
#include "platform/vexil3x.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

bool fault(const char* family)
{
    static const char* chosen = getenv("SUITE_FAULT");
    return chosen != nullptr && strcmp(chosen, family) == 0;
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether triangles are added onto the frame colour and alpha alike, as the fill family
// draws them (the console sets its own blend, so its text never is).
bool adding = false;

uint32_t screenWidth = 640, screenHeight = 480;

} // namespace

extern "C" {

// combine: the invert flag of the colour and alpha units lost.
VX_API void grColorCombine(int32_t function, int32_t factor, int32_t local, int32_t other, VxBool invert)
{
    static auto board = next<void (*)(int32_t, int32_t, int32_t, int32_t, VxBool)>("grColorCombine");
    board(function, factor, local, other, fault("combine") ? 0 : invert);
}

VX_API void grAlphaCombine(int32_t function, int32_t factor, int32_t local, int32_t other, VxBool invert)
{
    static auto board = next<void (*)(int32_t, int32_t, int32_t, int32_t, VxBool)>("grAlphaCombine");
    board(function, factor, local, other, fault("combine") ? 0 : invert);
}

VX_API void grTexCombine(int32_t tmu, int32_t rgbFunction, int32_t rgbFactor, int32_t alphaFunction,
                         int32_t alphaFactor, VxBool rgbInvert, VxBool alphaInvert)
{
    static auto board = next<void (*)(int32_t, int32_t, int32_t, int32_t, int32_t, VxBool, VxBool)>("grTexCombine");
    const bool bent = fault("combine");
    board(tmu, rgbFunction, rgbFactor, alphaFunction, alphaFactor, bent ? 0 : rgbInvert, bent ? 0 : alphaInvert);
}

// blend: the destination factor "source colour" read as zero.
VX_API void grAlphaBlendFunction(int32_t rgbSource, int32_t rgbDestination, int32_t alphaSource,
                                 int32_t alphaDestination)
{
    static auto board = next<void (*)(int32_t, int32_t, int32_t, int32_t)>("grAlphaBlendFunction");
    if (fault("blend") && rgbDestination == VX_BLEND_SRC_COLOR) rgbDestination = VX_BLEND_ZERO;
    adding = rgbSource == VX_BLEND_ONE && rgbDestination == VX_BLEND_ONE && alphaSource == VX_BLEND_ONE &&
             alphaDestination == VX_BLEND_ONE;
    board(rgbSource, rgbDestination, alphaSource, alphaDestination);
}

// alphatest: the reference one level high.
VX_API void grAlphaTestReferenceValue(uint8_t value)
{
    static auto board = next<void (*)(uint8_t)>("grAlphaTestReferenceValue");
    board(fault("alphatest") ? (uint8_t)(value + 1) : value);
}

// cull: the two windings swapped.
VX_API void grCullMode(int32_t mode)
{
    static auto board = next<void (*)(int32_t)>("grCullMode");
    if (fault("cull") && mode == VX_CULL_NEGATIVE) mode = VX_CULL_POSITIVE;
    else if (fault("cull") && mode == VX_CULL_POSITIVE) mode = VX_CULL_NEGATIVE;
    board(mode);
}

// origin: the lower-left origin ignored, at the screen's opening and later.
VX_API uint32_t grBrdWinOpen(uint32_t window, int32_t resolution, int32_t refresh, int32_t colorFormat, int32_t origin,
                             int32_t colorBuffers, int32_t auxBuffers)
{
    static auto board = next<uint32_t (*)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>("grBrdWinOpen");
    static const uint32_t sizes[16][2] = {{320, 200}, {320, 240}, {400, 256}, {512, 384}, {640, 200}, {640, 350},
                                          {640, 400}, {640, 480}, {800, 600}, {960, 720}, {856, 480}, {512, 256},
                                          {1024, 768}, {1280, 1024}, {1600, 1200}, {400, 300}};
    if (resolution >= 0 && resolution < 16) screenWidth = sizes[resolution][0], screenHeight = sizes[resolution][1];
    if (fault("origin")) origin = VX_ORIGIN_UPPER_LEFT;
    return board(window, resolution, refresh, colorFormat, origin, colorBuffers, auxBuffers);
}

VX_API void grBrdOrigin(int32_t origin)
{
    static auto board = next<void (*)(int32_t)>("grBrdOrigin");
    board(fault("origin") ? VX_ORIGIN_UPPER_LEFT : origin);
}

// clip: the window's arithmetic off: a window that starts anywhere but the screen's corner
// starts a pixel further right, and every window keeps at least its first pixel on the screen.
VX_API void grClipWindow(uint32_t minX, uint32_t minY, uint32_t maxX, uint32_t maxY)
{
    static auto board = next<void (*)(uint32_t, uint32_t, uint32_t, uint32_t)>("grClipWindow");
    if (fault("clip") && (minX != 0 || minY != 0)) {
        minX = std::min(minX + 1, screenWidth - 1);
        minY = std::min(minY, screenHeight - 1);
        maxX = std::max(maxX, minX + 1);
        maxY = std::max(maxY, minY + 1);
    }
    board(minX, minY, maxX, maxY);
}

// fill: every vertex a quarter pixel to the right, so shared edges and ties land elsewhere;
// only for triangles added onto the frame in colour and alpha alike.
VX_API void grDrawTriangle(const void* a, const void* b, const void* c)
{
    static auto board = next<void (*)(const void*, const void*, const void*)>("grDrawTriangle");
    if (!fault("fill") || !adding) return board(a, b, c);
    ScreenVertex moved[3];
    const void* given[3] = {a, b, c};
    for (int i = 0; i < 3; i++) {
        if (given[i] == nullptr) return board(a, b, c);
        memcpy(&moved[i], given[i], sizeof moved[i]);
        moved[i].x += 0.25f;
    }
    board(&moved[0], &moved[1], &moved[2]);
}

} // extern "C"

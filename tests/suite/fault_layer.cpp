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
    if (fault("wrap") && a != nullptr && b != nullptr && c != nullptr) {
        // wrap: texture coordinates below zero held at zero.
        ScreenVertex held[3];
        const void* given[3] = {a, b, c};
        for (int i = 0; i < 3; i++) {
            memcpy(&held[i], given[i], sizeof held[i]);
            held[i].s0 = std::max(held[i].s0, 0.0f);
            held[i].t0 = std::max(held[i].t0, 0.0f);
        }
        return board(&held[0], &held[1], &held[2]);
    }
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

// texformat: a texture sourced in the middle of texture memory read as its neighbour format.
VX_API void grTexSource(int32_t tmu, uint32_t address, uint32_t evenOdd, const TextureInfo* info)
{
    static auto board = next<void (*)(int32_t, uint32_t, uint32_t, const TextureInfo*)>("grTexSource");
    if (!fault("texformat") || info == nullptr || address < 0x200000 || address >= 0x300000)
        return board(tmu, address, evenOdd, info);
    TextureInfo bent = *info;
    bent.format = bent.format == VX_TEXFMT_AP_88 ? VX_TEXFMT_ARGB_4444 : bent.format ^ 1;
    board(tmu, address, evenOdd, &bent);
}

// filter: the min filter taken as the mag filter.
VX_API void grTexFilterMode(int32_t tmu, int32_t minFilter, int32_t magFilter)
{
    static auto board = next<void (*)(int32_t, int32_t, int32_t)>("grTexFilterMode");
    board(tmu, fault("filter") ? magFilter : minFilter, magFilter);
}

// mipmap: mipmapping never turned on.
VX_API void grTexMipMapMode(int32_t tmu, int32_t mode, VxBool lodBlend)
{
    static auto board = next<void (*)(int32_t, int32_t, VxBool)>("grTexMipMapMode");
    board(tmu, fault("mipmap") ? VX_MIPMAP_DISABLE : mode, lodBlend);
}

// perspective: the q slots never declared, so texture coordinates are taken as they are.
VX_API void grVertexLayout(uint32_t param, int32_t offset, uint32_t mode)
{
    static auto board = next<void (*)(uint32_t, int32_t, uint32_t)>("grVertexLayout");
    if (fault("perspective") && (param == VX_PARAM_Q || param == VX_PARAM_Q0)) mode = VX_PARAM_DISABLE;
    board(param, offset, mode);
}

// texmem: a download of fewer than 64 bytes is lost.
VX_API void grTexDownloadMipMap(int32_t tmu, uint32_t address, uint32_t evenOdd, const TextureInfo* info)
{
    static auto board = next<void (*)(int32_t, uint32_t, uint32_t, const TextureInfo*)>("grTexDownloadMipMap");
    if (fault("texmem") && info != nullptr &&
        grTexCalcMemRequired(info->smallLodLog2, info->largeLodLog2, info->aspectLog2, info->format) < 64)
        return;
    board(tmu, address, evenOdd, info);
}

// lfbread: the stride ignored, rows packed as if the buffer were exactly as wide as the region.
VX_API VxBool grLfbReadRegion(int32_t buffer, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                              uint32_t strideBytes, void* destination)
{
    static auto board = next<VxBool (*)(int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void*)>("grLfbReadRegion");
    if (fault("lfbread")) strideBytes = width * 2;
    return board(buffer, x, y, width, height, strideBytes, destination);
}

// swap: the buffer that comes to the back loses what it held (cleared to black).
VX_API void grBufferSwap(uint32_t interval)
{
    static auto board = next<void (*)(uint32_t)>("grBufferSwap");
    board(interval);
    if (fault("swap")) grBufferClear(0, 0, 0xffff);
}

// state: a saved rendering state or vertex layout never restored.
VX_API void grVexilSetState(const void* state)
{
    static auto board = next<void (*)(const void*)>("grVexilSetState");
    if (!fault("state")) board(state);
}

VX_API void grVexilSetVertexLayout(const void* layout)
{
    static auto board = next<void (*)(const void*)>("grVexilSetVertexLayout");
    if (!fault("state")) board(layout);
}

// console: a constant colour with no alpha, other than white, read with red and blue swapped
// (the console's own colour comes this way; the other families' constants carry alpha or
// are white).
VX_API void grConstantColorValue(uint32_t color)
{
    static auto board = next<void (*)(uint32_t)>("grConstantColorValue");
    if (fault("console") && (color >> 24) == 0 && color != 0xffffff)
        color = (color & 0xff00ff00u) | (color & 0xff) << 16 | ((color >> 16) & 0xff);
    board(color);
}

} // extern "C"

// fragment.h - the per-pixel stages after coverage: texture, combine, alpha test, blend,
// rounding to 5-6-5 and the write. The stages are chosen once per state change into a
// Pipeline; spans then run straight through it.
#ifndef SOFTBOARD_FRAGMENT_H
#define SOFTBOARD_FRAGMENT_H

#include "softboard/framebuffer.h"
#include "softboard/raster.h"
#include "softboard/setup.h"
#include "softboard/state.h"
#include "softboard/texture.h"

#include <array>
#include <cstdint>

namespace softboard {

struct Rgba {
    float c[4]; // r, g, b, a, 0..1
};

// One combine function with its factor and invert, reduced to coefficients so no pixel asks
// which function it runs:
//   result = clamp01((otherScale * other + localScale * local) * factor
//                    + addLocal * local + addLocalAlpha * localAlpha)
//   factor = factorBase + factorSign * source[factorSource]
//   output = invertBase + invertSign * result
struct CombineTerms {
    float otherScale = 0, localScale = 0, addLocal = 0, addLocalAlpha = 0;
    int factorSource = 0; // index into the factor sources below
    float factorBase = 0, factorSign = 0;
    float invertBase = 0, invertSign = 1;
};
enum FactorSource { kFactorZero, kFactorLocal, kFactorOtherAlpha, kFactorLocalAlpha, kFactorTextureAlpha };
CombineTerms combineTerms(int32_t function, int32_t factor, bool invert);
float applyCombine(const CombineTerms& t, float other, float local, float localAlpha,
                   const float (&sources)[5]);

// A blend factor as base + sign * value, value being none, source alpha or the other side's
// colour (destination colour on the source side, source colour on the destination side).
struct BlendTerm {
    float base = 0, sign = 0;
    int value = 0; // 0 none, 1 source alpha, 2 the other side's colour
};
BlendTerm blendTerm(int32_t factor);

// Colour sources of the colour and alpha combine, by index: local 0 -> iterated, 1 ->
// constant; other 0 -> iterated, 1 -> texture, 2 -> constant.
enum ColourSource { kSourceIterated = 0, kSourceTexture = 1, kSourceConstant = 2 };

// 32-bit colour value of the API to 8-bit channels, in the screen's colour format.
struct Colour8 {
    uint32_t r, g, b, a;
};
Colour8 readColour(uint32_t value, int32_t colorFormat);

struct Pipeline;
struct SpanJob {
    const Pipeline* pipeline;
    const Triangle* tri;
    const DecodedTexture* texture;
    uint16_t* pixels; // back buffer
    int stride;       // pixels per row
    // Fast path, set per triangle: the red, green and blue planes rescaled to the channel's
    // own levels (0..31 or 0..63 for 0..255); spans turn them into n.16 fixed point. The
    // steps along x are the same for every span: taken once.
    Plane level[3];
    int64_t levelStep[3];
    // The blending loops' per-triangle lanes, built by shadeTriangle.
    const void* loop;
};

using SpanFunction = void (*)(void* job, int y, int x0, int x1);
// A span loop run over a whole triangle by the fast rasterizer.
using TriangleFunction = void (*)(SpanJob& job, const Rect& clip);

struct Pipeline {
    SpanFunction span = nullptr;
    // The span loop for a texture that is white everywhere, when it differs from span, and
    // the general loop that span stands in for (and falls back on without a texture).
    SpanFunction spanWhite = nullptr;
    SpanFunction spanPlain = nullptr;
    // span and spanWhite for a triangle whose rows are all flat (q without slope, t without
    // x slope) and whose columns are in its column table; set wherever spanWhite is, with SIMD.
    SpanFunction spanColumns = nullptr;
    SpanFunction spanWhiteColumns = nullptr;
    // The same two, each compiled into the fast rasterizer's walk.
    TriangleFunction triangleColumns = nullptr;
    TriangleFunction triangleWhiteColumns = nullptr;
    CombineTerms texRgb, texAlpha, colour, alpha;
    int colourLocal = 0, colourOther = 0, alphaLocal = 0, alphaOther = 0;
    Rgba constant{};
    Colour8 constant8{};
    BlendTerm blendSource, blendDestination;
    std::array<uint8_t, 256> alphaPasses{};
    bool alphaAlwaysPasses = false;
    bool needsTexture = false;
    bool needsLod = false; // min and mag filters differ, or mipmapping picks a level
    int minFilter = 0, magFilter = 0;
    bool mipmap = false;
    // Fast path: colour straight from the iterated channels or the constant colour.
    bool fastFromConstant = false;
    // The textured loop on a white texture: the combined colour (0..1), the same at every
    // pixel; the alpha of a sample among four opaque texels, and the pixel it writes when the
    // blend then ignores the destination (fullShortcut), if it passes the alpha test.
    float whiteColour[3] = {0, 0, 0};
    float fullAlpha = 0;
    bool fullShortcut = false, fullPasses = false;
    uint16_t fullPixel = 0;
    // A source alpha of exactly 0 gives the blend factors 0 and 1: the old pixel stays.
    bool zeroAlphaKeeps = false;
};

// Chooses the stages for a state; colorFormat says how to read the constant colour.
Pipeline choosePipeline(const State& state, int32_t colorFormat);

// The planes (setup.h) that shadeTriangle's span loop reads for this pipeline and texture.
uint32_t planesRead(const Pipeline& pipeline, const DecodedTexture& texture);

enum class Rasterizer { Fast, Reference };
// Draws one set-up triangle into the back buffer.
void shadeTriangle(const Pipeline& pipeline, const Triangle& tri, FrameBuffer& fb,
                  const Rect& clip, const DecodedTexture& texture, Rasterizer rasterizer);


} // namespace softboard

#endif

// fragment.cpp - choosing the fragment stages for a state, and the span loops that run them.
//
// Two kinds of span loop:
//  - the fast one, for colour taken unchanged from the iterated channels or the constant
//    colour and written opaque (no texture, no alpha test, blend one/zero): each channel is
//    stepped in integer fixed point along the span;
//  - the general one, every stage per pixel in float, attributes evaluated from their planes
//    at each pixel centre, so its result does not depend on where a span starts.
// Both round a channel value v (0..255 scale) to n bits as floor(v * (2^n - 1) / 255 + 1/2).
#include "softboard/fragment.h"

#include <algorithm>
#include <cmath>

namespace softboard {

namespace {

float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; } // NaN -> 0

uint16_t packUnit(float r, float g, float b)
{
    // Arguments are in 0..1, so truncation after + 1/2 rounds to nearest.
    const uint32_t r5 = uint32_t(r * 31.0f + 0.5f);
    const uint32_t g6 = uint32_t(g * 63.0f + 0.5f);
    const uint32_t b5 = uint32_t(b * 31.0f + 0.5f);
    return uint16_t((r5 << 11) | (g6 << 5) | b5);
}

bool usesOther(int32_t function) { return function >= 3 && function <= 8; }
bool usesFactor(int32_t function) { return function >= 3; }

bool combineReadsTexture(const CombineSetting& c)
{
    if (usesOther(c.function) && c.other == VX_COMBINE_OTHER_TEXTURE) return true;
    if (!usesFactor(c.function)) return false;
    const CombineTerms t = combineTerms(c.function, c.factor, false);
    return t.factorSource == kFactorTextureAlpha ||
           (t.factorSource == kFactorOtherAlpha && c.other == VX_COMBINE_OTHER_TEXTURE);
}

bool passCompare(int32_t function, uint32_t value, uint32_t reference)
{
    switch (function) {
    case VX_CMP_NEVER: return false;
    case VX_CMP_LESS: return value < reference;
    case VX_CMP_EQUAL: return value == reference;
    case VX_CMP_LEQUAL: return value <= reference;
    case VX_CMP_GREATER: return value > reference;
    case VX_CMP_NOTEQUAL: return value != reference;
    case VX_CMP_GEQUAL: return value >= reference;
    default: return true;
    }
}

// Which source a combine passes through unchanged, or -1 when it computes something.
int passThroughSource(const CombineSetting& c)
{
    if (c.invert) return -1;
    if (c.function == VX_COMBINE_FUNCTION_LOCAL) {
        return c.local == VX_COMBINE_LOCAL_CONSTANT ? kSourceConstant : kSourceIterated;
    }
    if (c.function == VX_COMBINE_FUNCTION_SCALE_OTHER && c.factor == VX_COMBINE_FACTOR_ONE) return c.other;
    return -1;
}

// ---- the fast span loop ----

// n.16 fixed point of a channel's levels; saturated so no double-to-integer conversion can
// overflow, NaN mapped to zero.
int64_t toFixed16(double levels)
{
    const double scaled = levels * 65536.0;
    if (!(scaled > -1099511627776.0)) return scaled < 0 ? -(int64_t{1} << 40) : 0; // -2^40 or NaN
    if (scaled > 1099511627776.0) return int64_t{1} << 40;
    return int64_t(std::floor(scaled + 0.5));
}

constexpr int64_t kHalfLevel = int64_t{1} << 15; // + 1/2 level turns the >> 16 into rounding

void spanFast(void* user, int y, int x0, int x1)
{
    const SpanJob& job = *static_cast<const SpanJob*>(user);
    const Triangle& tri = *job.tri;
    uint16_t* row = job.pixels + size_t(y) * size_t(job.stride) + x0;
    const int n = x1 - x0;
    const double px = x0 + 0.5, py = y + 0.5;
    int64_t start[3], step[3];
    bool inRange = true;
    static constexpr int64_t kTop[3] = {(31 << 16) | 0xffff, (63 << 16) | 0xffff, (31 << 16) | 0xffff};
    for (int c = 0; c < 3; ++c) {
        start[c] = toFixed16(tri.at(job.level[c], px, py)) + kHalfLevel;
        step[c] = toFixed16(job.level[c].dx);
        const int64_t end = start[c] + int64_t(n - 1) * step[c];
        inRange = inRange && std::min(start[c], end) >= 0 && std::max(start[c], end) <= kTop[c];
    }
    if (inRange) {
        // Both ends in range and the values linear between them: every value is in range,
        // and below 2^22, so 32 bits carry the loop.
        if (step[0] == 0 && step[1] == 0 && step[2] == 0) {
            const uint16_t pixel = uint16_t(((start[0] >> 16) << 11) | ((start[1] >> 16) << 5) | (start[2] >> 16));
            std::fill(row, row + n, pixel);
            return;
        }
        int32_t r = int32_t(start[0]), g = int32_t(start[1]), b = int32_t(start[2]);
        const int32_t dr = int32_t(step[0]), dg = int32_t(step[1]), db = int32_t(step[2]);
        for (int i = 0; i < n; ++i) {
            row[i] = uint16_t(((r >> 16) << 11) | ((g >> 16) << 5) | (b >> 16));
            r += dr;
            g += dg;
            b += db;
        }
        return;
    }
    // Values that step past the channel's range (vertex colours outside 0..255, or a ramp
    // that rounds just past an end) are clamped pixel by pixel.
    int64_t v[3] = {start[0], start[1], start[2]};
    for (int i = 0; i < n; ++i) {
        int64_t level[3];
        for (int c = 0; c < 3; ++c) {
            level[c] = std::clamp<int64_t>(v[c], 0, kTop[c]) >> 16;
            v[c] += step[c];
        }
        row[i] = uint16_t((level[0] << 11) | (level[1] << 5) | level[2]);
    }
}

// ---- the general span loop ----

Rgba textureStage(const SpanJob& job, double px, double py)
{
    const Pipeline& p = *job.pipeline;
    const Triangle& tri = *job.tri;
    const DecodedTexture& tex = *job.texture;
    Texel texel{0, 0, 0, 1};
    if (tex.valid) {
        double q = tri.at(tri.q, px, py);
        if (std::fabs(q) < 1e-30) q = q < 0 ? -1e-30 : 1e-30;
        const double invQ = 1.0 / q;
        const double s = tri.at(tri.s, px, py) * invQ;
        const double t = tri.at(tri.t, px, py) * invQ;
        int level = 0;
        int filter = p.magFilter;
        if (p.needsLod) {
            // Texture units per pixel along x and y, of s/q and t/q.
            const double dsdx = (tri.s.dx - s * tri.q.dx) * invQ, dtdx = (tri.t.dx - t * tri.q.dx) * invQ;
            const double dsdy = (tri.s.dy - s * tri.q.dy) * invQ, dtdy = (tri.t.dy - t * tri.q.dy) * invQ;
            const double texels = tex.levels[0].texelsPerUnit;
            const double rho2 = std::max(dsdx * dsdx + dtdx * dtdx, dsdy * dsdy + dtdy * dtdy) * texels * texels;
            const double lod = 0.5 * std::log2(rho2);
            if (lod > 0) {
                filter = p.minFilter;
                if (p.mipmap) level = std::min(int(std::floor(std::min(lod, 64.0) + 0.5)), tex.levelCount - 1);
            }
        }
        texel = filter == VX_FILTER_BILINEAR ? sampleBilinear(tex, level, float(s), float(t))
                                             : samplePoint(tex, level, float(s), float(t));
    }
    // Texture combine: local is the texel, other the previous unit's output, of which there
    // is none: zero.
    Rgba out;
    const float texelC[3] = {texel.r, texel.g, texel.b};
    for (int c = 0; c < 3; ++c) {
        const float sources[5] = {0.0f, texelC[c], 0.0f, texel.a, texel.a};
        out.c[c] = applyCombine(p.texRgb, 0.0f, texelC[c], texel.a, sources);
    }
    const float alphaSources[5] = {0.0f, texel.a, 0.0f, texel.a, texel.a};
    out.c[3] = applyCombine(p.texAlpha, 0.0f, texel.a, texel.a, alphaSources);
    return out;
}

template <bool kTextured, bool kBlend>
void spanGeneral(void* user, int y, int x0, int x1)
{
    const SpanJob& job = *static_cast<const SpanJob*>(user);
    const Pipeline& p = *job.pipeline;
    const Triangle& tri = *job.tri;
    uint16_t* row = job.pixels + size_t(y) * size_t(job.stride);
    const double py = y + 0.5;
    constexpr double kToUnit = 1.0 / 255.0;
    for (int x = x0; x < x1; ++x) {
        const double px = x + 0.5;
        Rgba src[3];
        src[kSourceIterated] = {{clamp01(float(tri.at(tri.r, px, py) * kToUnit)),
                                 clamp01(float(tri.at(tri.g, px, py) * kToUnit)),
                                 clamp01(float(tri.at(tri.b, px, py) * kToUnit)),
                                 clamp01(float(tri.at(tri.a, px, py) * kToUnit))}};
        src[kSourceTexture] = kTextured ? textureStage(job, px, py) : Rgba{{0.0f, 0.0f, 0.0f, 1.0f}};
        src[kSourceConstant] = p.constant;

        const Rgba& local = src[p.colourLocal];
        const Rgba& other = src[p.colourOther];
        const float textureAlpha = src[kSourceTexture].c[3];
        float out[4];
        for (int c = 0; c < 3; ++c) {
            const float sources[5] = {0.0f, local.c[c], other.c[3], local.c[3], textureAlpha};
            out[c] = applyCombine(p.colour, other.c[c], local.c[c], local.c[3], sources);
        }
        const float localAlpha = src[p.alphaLocal].c[3];
        const float otherAlpha = src[p.alphaOther].c[3];
        const float alphaSources[5] = {0.0f, localAlpha, otherAlpha, localAlpha, textureAlpha};
        out[3] = applyCombine(p.alpha, otherAlpha, localAlpha, localAlpha, alphaSources);

        if (!p.alphaPasses[uint32_t(out[3] * 255.0f + 0.5f)]) continue;

        if constexpr (kBlend) {
            const uint16_t old = row[x];
            const float dst[3] = {float(old >> 11) * (1.0f / 31.0f), float((old >> 5) & 63) * (1.0f / 63.0f),
                                  float(old & 31) * (1.0f / 31.0f)};
            for (int c = 0; c < 3; ++c) {
                const float sourceValues[3] = {0.0f, out[3], dst[c]};
                const float destinationValues[3] = {0.0f, out[3], out[c]};
                const float fs = p.blendSource.base + p.blendSource.sign * sourceValues[p.blendSource.value];
                const float fd = p.blendDestination.base +
                                 p.blendDestination.sign * destinationValues[p.blendDestination.value];
                out[c] = clamp01(out[c] * fs + dst[c] * fd);
            }
        }
        row[x] = packUnit(out[0], out[1], out[2]);
    }
}

} // namespace

CombineTerms combineTerms(int32_t function, int32_t factor, bool invert)
{
    CombineTerms t;
    switch (function) {
    case VX_COMBINE_FUNCTION_LOCAL: t.addLocal = 1; break;
    case VX_COMBINE_FUNCTION_LOCAL_ALPHA: t.addLocalAlpha = 1; break;
    case VX_COMBINE_FUNCTION_SCALE_OTHER: t.otherScale = 1; break;
    case VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL: t.otherScale = 1, t.addLocal = 1; break;
    case VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL_ALPHA: t.otherScale = 1, t.addLocalAlpha = 1; break;
    case VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL: t.otherScale = 1, t.localScale = -1; break;
    case VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL:
        t.otherScale = 1, t.localScale = -1, t.addLocal = 1;
        break;
    case VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL_ALPHA:
        t.otherScale = 1, t.localScale = -1, t.addLocalAlpha = 1;
        break;
    case VX_COMBINE_FUNCTION_SCALE_MINUS_LOCAL_ADD_LOCAL: t.localScale = -1, t.addLocal = 1; break;
    case VX_COMBINE_FUNCTION_SCALE_MINUS_LOCAL_ADD_LOCAL_ALPHA: t.localScale = -1, t.addLocalAlpha = 1; break;
    default: break; // zero
    }
    switch (factor) {
    case VX_COMBINE_FACTOR_LOCAL: t.factorSource = kFactorLocal, t.factorSign = 1; break;
    case VX_COMBINE_FACTOR_OTHER_ALPHA: t.factorSource = kFactorOtherAlpha, t.factorSign = 1; break;
    case VX_COMBINE_FACTOR_LOCAL_ALPHA: t.factorSource = kFactorLocalAlpha, t.factorSign = 1; break;
    case VX_COMBINE_FACTOR_TEXTURE_ALPHA: t.factorSource = kFactorTextureAlpha, t.factorSign = 1; break;
    case VX_COMBINE_FACTOR_ONE: t.factorBase = 1; break;
    case VX_COMBINE_FACTOR_ONE_MINUS_LOCAL: t.factorSource = kFactorLocal, t.factorBase = 1, t.factorSign = -1; break;
    case VX_COMBINE_FACTOR_ONE_MINUS_OTHER_ALPHA:
        t.factorSource = kFactorOtherAlpha, t.factorBase = 1, t.factorSign = -1;
        break;
    case VX_COMBINE_FACTOR_ONE_MINUS_LOCAL_ALPHA:
        t.factorSource = kFactorLocalAlpha, t.factorBase = 1, t.factorSign = -1;
        break;
    case VX_COMBINE_FACTOR_ONE_MINUS_TEXTURE_ALPHA:
        t.factorSource = kFactorTextureAlpha, t.factorBase = 1, t.factorSign = -1;
        break;
    default: break; // zero
    }
    if (invert) t.invertBase = 1, t.invertSign = -1;
    return t;
}

float applyCombine(const CombineTerms& t, float other, float local, float localAlpha, const float (&sources)[5])
{
    const float factor = t.factorBase + t.factorSign * sources[t.factorSource];
    const float value = (t.otherScale * other + t.localScale * local) * factor + t.addLocal * local +
                        t.addLocalAlpha * localAlpha;
    return t.invertBase + t.invertSign * clamp01(value);
}

BlendTerm blendTerm(int32_t factor)
{
    // The colour buffer keeps no alpha: destination alpha reads 1, so "destination alpha" is
    // one, "1 - destination alpha" zero, and alpha saturate, min(As, 1 - Ad), zero.
    switch (factor) {
    case VX_BLEND_SRC_ALPHA: return {0, 1, 1};
    case VX_BLEND_DST_COLOR: return {0, 1, 2};
    case VX_BLEND_DST_ALPHA:
    case VX_BLEND_ONE: return {1, 0, 0};
    case VX_BLEND_ONE_MINUS_SRC_ALPHA: return {1, -1, 1};
    case VX_BLEND_ONE_MINUS_DST_COLOR: return {1, -1, 2};
    default: return {0, 0, 0}; // zero, 1 - destination alpha, alpha saturate
    }
}

Colour8 readColour(uint32_t value, int32_t colorFormat)
{
    const uint32_t high = (value >> 16) & 255, mid = (value >> 8) & 255, low = value & 255;
    if (colorFormat == VX_COLORFORMAT_ABGR) return {low, mid, high, value >> 24};
    return {high, mid, low, value >> 24};
}

Pipeline choosePipeline(const State& state, int32_t colorFormat)
{
    Pipeline p;
    p.texRgb = combineTerms(state.texCombine.rgbFunction, state.texCombine.rgbFactor, state.texCombine.rgbInvert);
    p.texAlpha = combineTerms(state.texCombine.alphaFunction, state.texCombine.alphaFactor, state.texCombine.alphaInvert);
    p.colour = combineTerms(state.colorCombine.function, state.colorCombine.factor, state.colorCombine.invert);
    p.alpha = combineTerms(state.alphaCombine.function, state.alphaCombine.factor, state.alphaCombine.invert);
    p.colourLocal = state.colorCombine.local == VX_COMBINE_LOCAL_CONSTANT ? kSourceConstant : kSourceIterated;
    p.colourOther = state.colorCombine.other;
    p.alphaLocal = state.alphaCombine.local == VX_COMBINE_LOCAL_CONSTANT ? kSourceConstant : kSourceIterated;
    p.alphaOther = state.alphaCombine.other;
    const Colour8 k = readColour(state.constantColor, colorFormat);
    p.constant8 = k;
    p.constant = {{float(k.r) / 255.0f, float(k.g) / 255.0f, float(k.b) / 255.0f, float(k.a) / 255.0f}};
    p.blendSource = blendTerm(state.blendRgbSource);
    p.blendDestination = blendTerm(state.blendRgbDestination);
    for (uint32_t a = 0; a < 256; ++a) {
        p.alphaPasses[a] = passCompare(state.alphaTestFunction, a, uint32_t(state.alphaReference)) ? 1 : 0;
    }
    p.needsTexture = combineReadsTexture(state.colorCombine) || combineReadsTexture(state.alphaCombine);
    p.minFilter = state.minFilter;
    p.magFilter = state.magFilter;
    p.mipmap = state.mipmapMode == VX_MIPMAP_NEAREST;
    p.needsLod = p.mipmap || p.minFilter != p.magFilter;

    const bool opaque = state.blendRgbSource == VX_BLEND_ONE && state.blendRgbDestination == VX_BLEND_ZERO;
    const int through = passThroughSource(state.colorCombine);
    if (opaque && state.alphaTestFunction == VX_CMP_ALWAYS && (through == kSourceIterated || through == kSourceConstant)) {
        p.span = spanFast;
        p.fastFromConstant = through == kSourceConstant;
    } else if (p.needsTexture) {
        p.span = opaque ? spanGeneral<true, false> : spanGeneral<true, true>;
    } else {
        p.span = opaque ? spanGeneral<false, false> : spanGeneral<false, true>;
    }
    return p;
}

void shadeTriangle(const Pipeline& pipeline, const Triangle& tri, FrameBuffer& fb, const Rect& clip,
                  const DecodedTexture& texture, Rasterizer rasterizer)
{
    if (!fb.open || pipeline.span == nullptr) return;
    SpanJob job{&pipeline, &tri, &texture, fb.backPixels(), fb.width, {}};
    if (pipeline.span == spanFast) {
        // Channel planes rescaled from 0..255 to the channel's own levels, once per triangle.
        static constexpr double kLevels[3] = {31.0 / 255.0, 63.0 / 255.0, 31.0 / 255.0};
        const Plane* iterated[3] = {&tri.r, &tri.g, &tri.b};
        const uint32_t constant[3] = {pipeline.constant8.r, pipeline.constant8.g, pipeline.constant8.b};
        for (int c = 0; c < 3; ++c) {
            if (pipeline.fastFromConstant) {
                job.level[c] = Plane{double(constant[c]) * kLevels[c], 0.0, 0.0};
            } else {
                job.level[c] = Plane{iterated[c]->v0 * kLevels[c], iterated[c]->dx * kLevels[c],
                                     iterated[c]->dy * kLevels[c]};
            }
        }
    }
    const SpanSink sink{pipeline.span, &job};
    if (rasterizer == Rasterizer::Reference) {
        rasterizeTriangleReference(tri, clip, sink);
    } else {
        rasterizeTriangle(tri, clip, sink);
    }
}

} // namespace softboard

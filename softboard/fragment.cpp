// fragment.cpp - choosing the fragment stages for a state, and the span loops that run them.
//
// The span loops:
//  - the fast one, for colour taken unchanged from the iterated channels or the constant
//    colour and written opaque (no texture, no alpha test, blend one/zero): each channel is
//    stepped in integer fixed point along the span;
//  - the general one, every stage per pixel in float, attributes evaluated from their planes
//    at each pixel centre, so its result does not depend on where a span starts;
//  - two loops for the states that fill most pixels besides the fast one: iterated colour and
//    alpha blended over the frame, and a texture scaled by the constant colour with the
//    texture's alpha (the console's glyphs). They do the general loop's arithmetic, the very
//    same operations in the same order and precision, four pixels at a time in SSE2 lanes, and
//    leave out only the stages whose result the state throws away; so they write exactly the
//    general loop's pixels. Without SSE2 (or built with TRISHADE_NO_SIMD) those states run
//    the general loop, which stays the reference.
// Every loop rounds a channel value v (0..255 scale) to n bits as floor(v * (2^n - 1) / 255 + 1/2).
#include "softboard/fragment.h"
#include "softboard/raster_walk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && !defined(TRISHADE_NO_SIMD)
#include <emmintrin.h>
#define SOFTBOARD_SIMD 1
#define SOFTBOARD_RAMP_INLINE [[gnu::always_inline]] inline
#else
#define SOFTBOARD_SIMD 0
#endif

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

// The alpha test's verdict for every alpha, the compare chosen once for the whole table.
void fillAlphaPasses(std::array<uint8_t, 256>& passes, int32_t function, uint32_t reference)
{
    auto fill = [&](auto compare) {
        for (uint32_t a = 0; a < 256; ++a) passes[a] = compare(a) ? 1 : 0;
    };
    switch (function) {
    case VX_CMP_NEVER: fill([](uint32_t) { return false; }); break;
    case VX_CMP_LESS: fill([&](uint32_t a) { return a < reference; }); break;
    case VX_CMP_EQUAL: fill([&](uint32_t a) { return a == reference; }); break;
    case VX_CMP_LEQUAL: fill([&](uint32_t a) { return a <= reference; }); break;
    case VX_CMP_GREATER: fill([&](uint32_t a) { return a > reference; }); break;
    case VX_CMP_NOTEQUAL: fill([&](uint32_t a) { return a != reference; }); break;
    case VX_CMP_GEQUAL: fill([&](uint32_t a) { return a >= reference; }); break;
    default: fill([](uint32_t) { return true; }); break;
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
    // floor(scaled + 1/2): below 2^41 every such double converts to int64 exactly, so it is
    // the truncation, less one where that rounded up. Without a branch: it runs on every
    // span, and which way it goes is anyone's guess.
    const double v = scaled + 0.5;
    const int64_t truncated = int64_t(v);
    return truncated - int64_t(double(truncated) > v);
}

constexpr int64_t kHalfLevel = int64_t{1} << 15; // + 1/2 level turns the >> 16 into rounding

uint16_t rampPixel(int32_t r, int32_t g, int32_t b)
{
    return uint16_t(((r >> 16) << 11) | ((g >> 16) << 5) | (b >> 16));
}

#if SOFTBOARD_SIMD
// One channel of eight neighbouring pixels, its n.16 values split into the level (the high
// half) and the fraction (the low half, kept biased by 0x8000 so that a signed compare finds
// its carry). Stepping by eight pixels adds 8 x step = levelStep x 2^16 + fractionStep, with
// 0 <= fractionStep < 2^16: the level grows by levelStep, plus one when the fraction wraps.
// The levels are exactly the high halves the scalar loop takes, for every pixel in the span
// (lanes past its end may hold anything: they are not written). What depends on the step
// alone is worked out once per triangle.
struct RampStep {
    __m128i lanes;     // 0, step, 2 step, 3 step (wrapping: only lanes inside a span matter)
    __m128i four;      // 4 step
    __m128i levelStep, fractionStep, fractionStepBiased;

    void set(int32_t d)
    {
        const uint32_t e = uint32_t(d);
        lanes = _mm_setr_epi32(0, int32_t(e), int32_t(2 * e), int32_t(3 * e));
        four = _mm_set1_epi32(int32_t(4 * e));
        const int64_t eight = int64_t{8} * d;
        levelStep = _mm_set1_epi16(int16_t(eight >> 16));
        fractionStep = _mm_set1_epi16(int16_t(eight & 0xffff));
        fractionStepBiased = _mm_set1_epi16(int16_t((eight & 0xffff) ^ 0x8000));
    }
};

struct RampLanes {
    __m128i level, fraction;
    const RampStep& step;

    SOFTBOARD_RAMP_INLINE RampLanes(int32_t v, const RampStep& s) : step(s)
    {
        const __m128i low = _mm_add_epi32(_mm_set1_epi32(v), s.lanes);
        const __m128i high = _mm_add_epi32(low, s.four);
        const __m128i half = _mm_set1_epi32(0x8000), mask = _mm_set1_epi32(0xffff);
        level = _mm_packs_epi32(_mm_srai_epi32(low, 16), _mm_srai_epi32(high, 16)); // in range, levels fit 16 bits
        fraction = _mm_packs_epi32(_mm_sub_epi32(_mm_and_si128(low, mask), half), _mm_sub_epi32(_mm_and_si128(high, mask), half));
    }
    SOFTBOARD_RAMP_INLINE void next()
    {
        fraction = _mm_add_epi16(fraction, step.fractionStep);
        const __m128i carry = _mm_cmpgt_epi16(step.fractionStepBiased, fraction); // all ones where it wrapped
        level = _mm_sub_epi16(_mm_add_epi16(level, step.levelStep), carry);
    }
};

SOFTBOARD_RAMP_INLINE __m128i rampPixels(const RampLanes& r, const RampLanes& g, const RampLanes& b)
{
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r.level, 11), _mm_slli_epi16(g.level, 5)), b.level);
}

// The fast loop's per-triangle lanes (SpanJob::loop).
struct RampTriangle {
    RampStep step[3];
};
#endif

// n pixels of channels stepping in n.16 fixed point, every value known to stay in range.
void writeRamp(const SpanJob& job, uint16_t* row, int n, int32_t r, int32_t g, int32_t b)
{
#if SOFTBOARD_SIMD
    const RampTriangle& ramp = *static_cast<const RampTriangle*>(job.loop);
    RampLanes red(r, ramp.step[0]), green(g, ramp.step[1]), blue(b, ramp.step[2]);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), rampPixels(red, green, blue));
        red.next();
        green.next();
        blue.next();
    }
    if (i < n) {
        alignas(16) uint16_t part[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(part), rampPixels(red, green, blue));
        for (int k = 0; i + k < n; ++k) row[i + k] = part[k];
    }
#else
    // Unsigned steps: the one after the last pixel may wrap, and is never used.
    const uint32_t dr = uint32_t(job.levelStep[0]), dg = uint32_t(job.levelStep[1]), db = uint32_t(job.levelStep[2]);
    uint32_t rr = uint32_t(r), gg = uint32_t(g), bb = uint32_t(b);
    for (int i = 0; i < n; ++i) {
        row[i] = rampPixel(int32_t(rr), int32_t(gg), int32_t(bb));
        rr += dr;
        gg += dg;
        bb += db;
    }
#endif
}

void spanFast(void* user, int y, int x0, int x1)
{
    const SpanJob& job = *static_cast<const SpanJob*>(user);
    const Triangle& tri = *job.tri;
    uint16_t* row = job.pixels + size_t(y) * size_t(job.stride) + x0;
    const int n = x1 - x0;
    const double px = x0 + 0.5, py = y + 0.5;
    const int64_t* step = job.levelStep;
    static constexpr int64_t kTop[3] = {(31 << 16) | 0xffff, (63 << 16) | 0xffff, (31 << 16) | 0xffff};
    const int64_t start[3] = {toFixed16(tri.at(job.level[0], px, py)) + kHalfLevel,
                              toFixed16(tri.at(job.level[1], px, py)) + kHalfLevel,
                              toFixed16(tri.at(job.level[2], px, py)) + kHalfLevel};
    bool inRange = true;
    for (int c = 0; c < 3; ++c) {
        const int64_t end = start[c] + int64_t(n - 1) * step[c];
        inRange = inRange && std::min(start[c], end) >= 0 && std::max(start[c], end) <= kTop[c];
    }
    if (inRange) {
        // Both ends in range and the values linear between them: every value is in range,
        // and below 2^22, so 32 bits carry the loop.
        if (step[0] == 0 && step[1] == 0 && step[2] == 0) {
            fillPixels(row, size_t(n), rampPixel(int32_t(start[0]), int32_t(start[1]), int32_t(start[2])));
            return;
        }
        writeRamp(job, row, n, int32_t(start[0]), int32_t(start[1]), int32_t(start[2]));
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


// ---- the blending loops, four pixels at a time ----

#if SOFTBOARD_SIMD

#define SOFTBOARD_INLINE [[gnu::always_inline]] inline
#define SOFTBOARD_LAMBDA_INLINE __attribute__((always_inline))

SOFTBOARD_INLINE __m128 clamp01x4(__m128 v)
{
    // max and min answer their second operand for NaN and for equal zeros, which is what
    // clamp01 answers: +0 for NaN, -0 and below, the value inside, 1 from 1 up.
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

SOFTBOARD_INLINE __m128 toFloats(__m128d low, __m128d high)
{
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

// The sampler's floorToInt and its fraction u - floor(u), four at a time: both 0 where |u|
// is 2^30 or more, or NaN. Below 2^30 truncation is exact, and so is the integer's float.
SOFTBOARD_INLINE void floorParts(__m128 u, __m128i& whole, __m128& fraction)
{
    const __m128 magnitude = _mm_and_ps(u, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    const __m128 inRange = _mm_cmplt_ps(magnitude, _mm_set1_ps(1073741824.0f));
    __m128i i = _mm_cvttps_epi32(u);
    i = _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), u))); // - 1 where it rounded up
    whole = _mm_and_si128(i, _mm_castps_si128(inRange));
    fraction = _mm_and_ps(_mm_sub_ps(u, _mm_cvtepi32_ps(i)), inRange);
}

// One plane as lanes. at() is Triangle::at for two pixel centres, rounded step by step:
// (v0 + dx * (px - originX)) + dy * (py - originY), the last term the span's.
struct PlaneLanes {
    __m128d v0, dx;
    double dy;
    void set(const Plane& p)
    {
        v0 = _mm_set1_pd(p.v0);
        dx = _mm_set1_pd(p.dx);
        dy = p.dy;
    }
    SOFTBOARD_INLINE __m128d at(__m128d offsetX, __m128d rowTerm) const
    {
        return _mm_add_pd(_mm_add_pd(v0, _mm_mul_pd(dx, offsetX)), rowTerm);
    }
    __m128d rowTerm(double rowY) const { return _mm_set1_pd(dy * rowY); }
};

// Pixel centres x .. x + 3 less the triangle's origin, as two pairs.
SOFTBOARD_INLINE void offsetsFrom(int x, __m128d originX, __m128d& low, __m128d& high)
{
    const double px = double(x) + 0.5;
    low = _mm_sub_pd(_mm_setr_pd(px, px + 1.0), originX);
    high = _mm_sub_pd(_mm_setr_pd(px + 2.0, px + 3.0), originX);
}

// The alpha test, blend and write of a pipeline, as lanes. Only blend factors whose value is
// none or source alpha come here: base + sign * (alpha or 0).
struct WriteLanes {
    __m128 sourceBase, sourceSign, sourceAlpha; // sourceAlpha: all ones where the factor reads alpha
    __m128 destinationBase, destinationSign, destinationAlpha;
    const uint8_t* alphaPasses; // null when every alpha passes
    bool zeroAlphaKeeps;        // Pipeline::zeroAlphaKeeps
    // Source alpha over one minus source alpha: the factors are then alpha itself (0 + 1 x
    // alpha) and 1 - alpha (1 + -1 x alpha), each bit for bit, for alpha from the clamp.
    bool sourceOver;
};

WriteLanes writeLanes(const Pipeline& p)
{
    auto mask = [](int value) { return _mm_castsi128_ps(_mm_set1_epi32(value == 1 ? -1 : 0)); };
    return {_mm_set1_ps(p.blendSource.base),
            _mm_set1_ps(p.blendSource.sign),
            mask(p.blendSource.value),
            _mm_set1_ps(p.blendDestination.base),
            _mm_set1_ps(p.blendDestination.sign),
            mask(p.blendDestination.value),
            p.alphaAlwaysPasses ? nullptr : p.alphaPasses.data(),
            p.zeroAlphaKeeps,
            p.blendSource.base == 0 && p.blendSource.sign == 1 && p.blendSource.value == 1 &&
                p.blendDestination.base == 1 && p.blendDestination.sign == -1 && p.blendDestination.value == 1};
}

// Four source pixels (colour and alpha after the combine, 0..1) through the alpha test, the
// blend and the rounding to 5-6-5, written over `row` (four pixels; the caller passes a copy
// of the last, partial group).
template <bool kBlend, bool kPartial>
SOFTBOARD_INLINE void writeFour(const WriteLanes& w, __m128 r, __m128 g, __m128 b, __m128 a, uint16_t* row,
                                __m128i live)
{
    const __m128i old = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), _mm_setzero_si128());
    if constexpr (kBlend) {
        __m128 fs = a, fd = _mm_sub_ps(_mm_set1_ps(1.0f), a);
        if (!w.sourceOver) {
            fs = _mm_add_ps(w.sourceBase, _mm_mul_ps(w.sourceSign, _mm_and_ps(w.sourceAlpha, a)));
            fd = _mm_add_ps(w.destinationBase, _mm_mul_ps(w.destinationSign, _mm_and_ps(w.destinationAlpha, a)));
        }
        const __m128 dr = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(old, 11)), _mm_set1_ps(1.0f / 31.0f));
        const __m128 dg = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(old, 5), _mm_set1_epi32(63))),
                                     _mm_set1_ps(1.0f / 63.0f));
        const __m128 db = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(old, _mm_set1_epi32(31))), _mm_set1_ps(1.0f / 31.0f));
        r = clamp01x4(_mm_add_ps(_mm_mul_ps(r, fs), _mm_mul_ps(dr, fd)));
        g = clamp01x4(_mm_add_ps(_mm_mul_ps(g, fs), _mm_mul_ps(dg, fd)));
        b = clamp01x4(_mm_add_ps(_mm_mul_ps(b, fs), _mm_mul_ps(db, fd)));
    }
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i r5 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(r, _mm_set1_ps(31.0f)), half));
    const __m128i g6 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(g, _mm_set1_ps(63.0f)), half));
    const __m128i b5 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(b, _mm_set1_ps(31.0f)), half));
    __m128i pixel = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r5, 11), _mm_slli_epi32(g6, 5)), b5);
    if (w.alphaPasses != nullptr) {
        alignas(16) int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index),
                        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(255.0f)), half)));
        const __m128i pass = _mm_setr_epi32(-int32_t(w.alphaPasses[index[0]]), -int32_t(w.alphaPasses[index[1]]),
                                            -int32_t(w.alphaPasses[index[2]]), -int32_t(w.alphaPasses[index[3]]));
        pixel = _mm_or_si128(_mm_and_si128(pass, pixel), _mm_andnot_si128(pass, old));
    }
    if constexpr (kPartial) pixel = _mm_or_si128(_mm_and_si128(live, pixel), _mm_andnot_si128(live, old));
    // Pixels are below 2^16: biased into the signed range, packed, and unbiased.
    const __m128i bias = _mm_set1_epi32(0x8000);
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(pixel, bias), _mm_sub_epi32(pixel, bias));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_xor_si128(packed, _mm_set1_epi16(int16_t(0x8000))));
}

// Runs four(partial, x, pixels, live) over a span in groups of four pixels. The last group,
// when partial, works on the row itself with the lanes past the span written back as they
// were (live is all ones in the lanes inside it), or on a copy where the row ends within the
// group, so that no lane reads or writes past the row.
template <typename Four>
SOFTBOARD_INLINE void forFours(uint16_t* row, int x0, int x1, int rowEnd, const Four& four)
{
    const __m128i all = _mm_set1_epi32(-1);
    int x = x0;
    for (; x + 4 <= x1; x += 4) four(std::false_type{}, x, row + x, all);
    if (x >= x1) return;
    const int count = x1 - x;
    if (x + 4 <= rowEnd) {
        four(std::true_type{}, x, row + x, _mm_cmpgt_epi32(_mm_set1_epi32(count), _mm_setr_epi32(0, 1, 2, 3)));
        return;
    }
    uint16_t part[4] = {0, 0, 0, 0};
    for (int i = 0; i < count; ++i) part[i] = row[x + i];
    four(std::false_type{}, x, part, all);
    for (int i = 0; i < count; ++i) row[x + i] = part[i];
}

// ---- iterated colour and alpha ----

struct IteratedTriangle {
    PlaneLanes r, g, b, a;
    __m128d originX;
    WriteLanes write;
};

struct IteratedRow {
    __m128d r, g, b, a; // each plane's row term
};

SOFTBOARD_INLINE __m128 iteratedUnit(const PlaneLanes& p, __m128d rowTerm, __m128d low, __m128d high)
{
    // The general loop's iterated value: the plane times 1/255 in double, to float, clamped.
    const __m128d toUnit = _mm_set1_pd(1.0 / 255.0);
    return clamp01x4(toFloats(_mm_mul_pd(p.at(low, rowTerm), toUnit), _mm_mul_pd(p.at(high, rowTerm), toUnit)));
}

// ---- textured ----

// What the textured loop needs of the triangle, its texture and its pipeline.
struct TexturedTriangle {
    PlaneLanes s, t, q;
    __m128d originX;
    bool qFlat;     // q has no slope at all: one 1/q for the triangle
    __m128d invQ;   // qFlat: that 1/q
    __m128 perUnit; // texels per texture unit
    __m128i widthMask, heightMask, first;
    int widthShift;
    const DecodedTexture* tex;
    __m128 constant[3]; // the constant colour, 0..1
    __m128 white[3];    // white texture: the combined colour, the same at every pixel
    WriteLanes write;
    // White texture, bilinear: where all four alphas a sample mixes are 255 its alpha is
    // fullAlpha, and when the destination factor is then zero, the pixel is fullPixel
    // whatever was there (or stays as it was, when that alpha fails the test).
    bool fullShortcut;
    bool fullPasses;
    uint16_t fullPixel;
    // When s has no y slope and q no slope at all, a column's sample is the same on every
    // row (the row term is a zero): its texel column, masked, and its weight are worked out
    // once for the triangle, indexed by x - columnFirst.
    const int32_t* columnTexel;
    const float* columnWeight;
    int columnFirst, columnLast;
};

struct TexturedRow {
    __m128d s, t, q; // row terms
    bool qPerPixel;
    __m128d invQ; // 1/q, when q is flat along the row
    // When t and q are flat along the row (the console's quads: t runs down, q is 1) every
    // sample of the span lies in one texel row and the one below, at one weight.
    __m128i row0, row1;
    __m128 weight;
};

template <bool kBilinear, bool kWhite, bool kBlend>
struct TexturedFour {
    const TexturedTriangle& tri;
    const TexturedRow& row;

    SOFTBOARD_INLINE __m128d invQAt(__m128d offsetX) const
    {
        const __m128d value = tri.q.at(offsetX, row.q);
        const __m128d magnitude = _mm_and_pd(value, _mm_castsi128_pd(_mm_setr_epi32(-1, 0x7fffffff, -1, 0x7fffffff)));
        const __m128d tiny = _mm_cmplt_pd(magnitude, _mm_set1_pd(1e-30));
        const __m128d negative = _mm_cmplt_pd(value, _mm_setzero_pd());
        const __m128d least = _mm_or_pd(_mm_and_pd(negative, _mm_set1_pd(-1e-30)), _mm_andnot_pd(negative, _mm_set1_pd(1e-30)));
        return _mm_div_pd(_mm_set1_pd(1.0), _mm_or_pd(_mm_and_pd(tiny, least), _mm_andnot_pd(tiny, value)));
    }
    SOFTBOARD_INLINE __m128i rowStart(__m128i y) const { return rowStartOf(tri, y); }
    SOFTBOARD_INLINE static __m128i rowStartOf(const TexturedTriangle& tri, __m128i y)
    {
        // level.first + (y & heightMask) * width
        return _mm_add_epi32(tri.first, _mm_slli_epi32(_mm_and_si128(y, tri.heightMask), tri.widthShift));
    }
    SOFTBOARD_INLINE __m128i index(__m128i x, __m128i rowStart) const
    {
        return _mm_add_epi32(rowStart, _mm_and_si128(x, tri.widthMask));
    }
    template <typename T>
    SOFTBOARD_INLINE static __m128i gather(const T* table, __m128i index)
    {
        alignas(16) int32_t i[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
        return _mm_setr_epi32(int32_t(table[i[0]]), int32_t(table[i[1]]), int32_t(table[i[2]]), int32_t(table[i[3]]));
    }
    SOFTBOARD_INLINE static __m128 byteAt(__m128i v, int shift)
    {
        return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, shift), _mm_set1_epi32(255)));
    }
    // sampleBilinear's mix of one channel.
    SOFTBOARD_INLINE static __m128 mix(__m128 c00, __m128 c10, __m128 c01, __m128 c11, __m128 fu, __m128 fv)
    {
        const __m128 top = _mm_add_ps(c00, _mm_mul_ps(_mm_sub_ps(c10, c00), fu));
        const __m128 bottom = _mm_add_ps(c01, _mm_mul_ps(_mm_sub_ps(c11, c01), fu));
        return _mm_mul_ps(_mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), fv)), _mm_set1_ps(1.0f / 255.0f));
    }
    // The sampler's texel coordinate: s or t times texels per unit, less a half for bilinear.
    SOFTBOARD_INLINE static __m128 texelSpace(const TexturedTriangle& tri, __m128 st)
    {
        const __m128 scaled = _mm_mul_ps(st, tri.perUnit);
        return kBilinear ? _mm_sub_ps(scaled, _mm_set1_ps(0.5f)) : scaled;
    }

    // The sample columns and weights of pixels x .. x + 3 from their centres.
    SOFTBOARD_INLINE static void columnsOf(const TexturedTriangle& tri, int x, __m128d rowS, __m128d invLow,
                                           __m128d invHigh, __m128i& u0, __m128& fu)
    {
        __m128d low, high;
        offsetsFrom(x, tri.originX, low, high);
        const __m128 sf = toFloats(_mm_mul_pd(tri.s.at(low, rowS), invLow), _mm_mul_pd(tri.s.at(high, rowS), invHigh));
        floorParts(texelSpace(tri, sf), u0, fu);
    }

    // kFlatRow: t and q flat along the row (row.row0, row.row1, row.weight hold its texel
    // rows and weight); kColumns: the columns come from the triangle's column table.
    template <bool kFlatRow, bool kColumns, bool kPartial>
    SOFTBOARD_INLINE void group(int x, uint16_t* pixels, __m128i live) const
    {
        __m128i u0, row0 = row.row0, row1 = row.row1;
        __m128 fu, fv = row.weight;
        __m128d low, high, invLow = row.invQ, invHigh = row.invQ;
        if constexpr (kColumns) {
            u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tri.columnTexel + (x - tri.columnFirst)));
            fu = _mm_loadu_ps(tri.columnWeight + (x - tri.columnFirst));
        } else {
            offsetsFrom(x, tri.originX, low, high);
            if (!kFlatRow && row.qPerPixel) {
                invLow = invQAt(low);
                invHigh = invQAt(high);
            }
            columnsOf(tri, x, row.s, invLow, invHigh, u0, fu);
        }
        if constexpr (!kFlatRow) {
            const __m128 tf = toFloats(_mm_mul_pd(tri.t.at(low, row.t), invLow), _mm_mul_pd(tri.t.at(high, row.t), invHigh));
            __m128i v0;
            floorParts(texelSpace(tri, tf), v0, fv);
            row0 = rowStart(v0);
            row1 = rowStart(_mm_add_epi32(v0, _mm_set1_epi32(1)));
        }
        const __m128i i00 = index(u0, row0);
        __m128 texel[4]; // r, g, b, a (0..1) as sampled, before the texture combine
        static constexpr int kShift[4] = {16, 8, 0, 24};
        if constexpr (kBilinear && kWhite) {
            // The four alphas a sample mixes are one word of the decoded quads. Four words of
            // nothing but zeros mix to an alpha of exactly 0; of nothing but 255, to fullAlpha.
            const __m128i quad = gather(tex().alphaQuads.data(), i00);
            const int clear = _mm_movemask_epi8(_mm_cmpeq_epi32(quad, _mm_setzero_si128()));
            if (clear == 0xffff && tri.write.zeroAlphaKeeps) return;
            if (!kPartial && tri.fullShortcut && _mm_movemask_epi8(_mm_cmpeq_epi32(quad, _mm_set1_epi32(-1))) == 0xffff) {
                if (tri.fullPasses) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(pixels), _mm_set1_epi16(int16_t(tri.fullPixel)));
                }
                return;
            }
            texel[3] = mix(byteAt(quad, 0), byteAt(quad, 8), byteAt(quad, 16), byteAt(quad, 24), fu, fv);
        } else if constexpr (kBilinear) {
            const __m128i u1 = _mm_add_epi32(u0, _mm_set1_epi32(1));
            const uint32_t* texels = tex().texels.data();
            const __m128i t00 = gather(texels, i00), t10 = gather(texels, index(u1, row0));
            const __m128i t01 = gather(texels, index(u0, row1)), t11 = gather(texels, index(u1, row1));
            for (int c = 0; c < 4; ++c) {
                texel[c] = mix(byteAt(t00, kShift[c]), byteAt(t10, kShift[c]), byteAt(t01, kShift[c]),
                               byteAt(t11, kShift[c]), fu, fv);
            }
        } else if constexpr (kWhite) {
            const __m128i alphas = gather(tex().alpha.data(), i00);
            if (tri.write.zeroAlphaKeeps && _mm_movemask_epi8(_mm_cmpeq_epi32(alphas, _mm_setzero_si128())) == 0xffff) return;
            texel[3] = _mm_mul_ps(_mm_cvtepi32_ps(alphas), _mm_set1_ps(1.0f / 255.0f));
        } else {
            const __m128i t00 = gather(tex().texels.data(), i00);
            for (int c = 0; c < 4; ++c) texel[c] = _mm_mul_ps(byteAt(t00, kShift[c]), _mm_set1_ps(1.0f / 255.0f));
        }
        // Texture combine "local", then the colour combine's other x constant and the alpha
        // combine's other, each clamped as the combine clamps.
        const __m128 alpha = clamp01x4(texel[3]);
        __m128 colour[3];
        for (int c = 0; c < 3; ++c) {
            colour[c] = kWhite ? tri.white[c] : clamp01x4(_mm_mul_ps(clamp01x4(texel[c]), tri.constant[c]));
        }
        writeFour<kBlend, kPartial>(tri.write, colour[0], colour[1], colour[2], alpha, pixels, live);
    }
    const DecodedTexture& tex() const { return *tri.tex; }
};

// Fills the triangle's column table for pixels first .. last + 3 (groups of four).
template <bool kBilinear>
void fillColumns(const TexturedTriangle& tri, int first, int last, int32_t* texel, float* weight)
{
    const __m128d rowS = _mm_setzero_pd(); // s has no y slope: its row term is a zero on every row
    // Three columns past the last as well: a span's last group of four reads whole lanes,
    // and the lanes past the span must hold columns of the texture too, not stack garbage.
    for (int x = first; x <= last + 3; x += 4) {
        __m128i u0;
        __m128 fu;
        TexturedFour<kBilinear, true, true>::columnsOf(tri, x, rowS, tri.invQ, tri.invQ, u0, fu);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(texel + (x - first)), _mm_and_si128(u0, tri.widthMask));
        _mm_storeu_ps(weight + (x - first), fu);
    }
}

#endif

// Iterated colour and alpha, blended: the general loop's iterated source, colour combine
// "local" and alpha combine "local" (each the iterated value, clamped), then blend and write.
void spanIteratedBlend(void* user, int y, int x0, int x1)
{
#if SOFTBOARD_SIMD
    const SpanJob& job = *static_cast<const SpanJob*>(user);
    const IteratedTriangle& it = *static_cast<const IteratedTriangle*>(job.loop);
    const double rowY = (y + 0.5) - job.tri->originY;
    const IteratedRow row{it.r.rowTerm(rowY), it.g.rowTerm(rowY), it.b.rowTerm(rowY), it.a.rowTerm(rowY)};
    auto four = [&](auto partial, int x, uint16_t* pixels, __m128i live) SOFTBOARD_LAMBDA_INLINE {
        __m128d low, high;
        offsetsFrom(x, it.originX, low, high);
        writeFour<true, decltype(partial)::value>(it.write, iteratedUnit(it.r, row.r, low, high),
                                                  iteratedUnit(it.g, row.g, low, high), iteratedUnit(it.b, row.b, low, high),
                                                  iteratedUnit(it.a, row.a, low, high), pixels, live);
    };
    forFours(job.pixels + size_t(y) * size_t(job.stride), x0, x1, job.stride, four);
#else
    spanGeneral<false, true>(user, y, x0, x1);
#endif
}

#if SOFTBOARD_SIMD
// When t and q are flat along the row: t is then the same along the whole row, and so are
// the texel rows and their weight. The texture stage's t, v, floor and fraction, once.
template <typename Four>
SOFTBOARD_INLINE void flatRow(const Triangle& tri, const TexturedTriangle& tt, int x0, double py, TexturedRow& row)
{
    double invQ;
    _mm_store_sd(&invQ, row.invQ);
    const float t = float(tri.at(tri.t, x0 + 0.5, py) * invQ);
    __m128i whole;
    floorParts(Four::texelSpace(tt, _mm_set1_ps(t)), whole, row.weight);
    row.row0 = Four::rowStartOf(tt, whole);
    row.row1 = Four::rowStartOf(tt, _mm_add_epi32(whole, _mm_set1_epi32(1)));
}
#endif

// A texture, unchanged by the texture combine, scaled by the constant colour, its alpha the
// texture's: the console's glyphs. The general loop's texture stage for level 0 and one
// filter (no level of detail is needed), its colour combine "other x local" with local the
// constant, its alpha combine "other", then alpha test, blend and write. On a white texture
// the colour is the same at every pixel and only alpha is filtered.
template <bool kBilinear, bool kWhite, bool kBlend>
void spanTextured(void* user, int y, int x0, int x1)
{
#if SOFTBOARD_SIMD
    const SpanJob& job = *static_cast<const SpanJob*>(user);
    const Triangle& tri = *job.tri;
    const TexturedTriangle& tt = *static_cast<const TexturedTriangle*>(job.loop);
    using Four = TexturedFour<kBilinear, kWhite, kBlend>;
    const double py = y + 0.5;
    uint16_t* pixels = job.pixels + size_t(y) * size_t(job.stride);
    TexturedRow row;
    row.qPerPixel = !(tri.q.dx == 0.0);
    row.invQ = tt.invQ;
    if (!row.qPerPixel && !tt.qFlat) {
        // q is the same along the row when its plane has no x slope (its x term is a zero):
        // one division for the span, worked as the general loop works it.
        double q = tri.at(tri.q, x0 + 0.5, py);
        if (std::fabs(q) < 1e-30) q = q < 0 ? -1e-30 : 1e-30;
        row.invQ = _mm_set1_pd(1.0 / q);
    }
    const Four four{tt, row};
    const double rowY = py - tri.originY;
    if (row.qPerPixel || !(tri.t.dx == 0.0)) {
        row.s = tt.s.rowTerm(rowY);
        row.t = tt.t.rowTerm(rowY);
        row.q = tt.q.rowTerm(rowY);
        forFours(pixels, x0, x1, job.stride, [&four](auto partial, int x, uint16_t* p, __m128i live) SOFTBOARD_LAMBDA_INLINE {
            four.template group<false, false, decltype(partial)::value>(x, p, live);
        });
        return;
    }
    flatRow<Four>(tri, tt, x0, py, row);
    if (tt.columnTexel != nullptr && x0 >= tt.columnFirst && x1 - 1 <= tt.columnLast) {
        forFours(pixels, x0, x1, job.stride, [&four](auto partial, int x, uint16_t* p, __m128i live) SOFTBOARD_LAMBDA_INLINE {
            four.template group<true, true, decltype(partial)::value>(x, p, live);
        });
    } else {
        row.s = tt.s.rowTerm(rowY);
        forFours(pixels, x0, x1, job.stride, [&four](auto partial, int x, uint16_t* p, __m128i live) SOFTBOARD_LAMBDA_INLINE {
            four.template group<true, false, decltype(partial)::value>(x, p, live);
        });
    }
#else
    spanGeneral<true, kBlend>(user, y, x0, x1);
#endif
}

#if SOFTBOARD_SIMD

// One row of spanTextured for a triangle whose every row is flat (q without slope, t without x
// slope) and whose columns are in its column table: what spanTextured would find out on each
// row is known for the triangle, and a glyph's rows are a few pixels long. row comes with
// qPerPixel false and invQ the triangle's.
template <bool kBilinear, bool kWhite, bool kBlend>
SOFTBOARD_INLINE void texturedColumnsRow(void* user, const Triangle& tri, const TexturedTriangle& tt, TexturedRow& row,
                                         uint16_t* pixels, int stride, int y, int x0, int x1)
{
    if (x0 < tt.columnFirst || x1 - 1 > tt.columnLast) return spanTextured<kBilinear, kWhite, kBlend>(user, y, x0, x1);
    using Four = TexturedFour<kBilinear, kWhite, kBlend>;
    flatRow<Four>(tri, tt, x0, y + 0.5, row);
    const Four four{tt, row};
    forFours(pixels + size_t(y) * size_t(stride), x0, x1, stride,
             [&four](auto partial, int x, uint16_t* p, __m128i live) SOFTBOARD_LAMBDA_INLINE {
                 four.template group<true, true, decltype(partial)::value>(x, p, live);
             });
}

template <bool kBilinear, bool kWhite, bool kBlend>
void spanTexturedColumns(void* user, int y, int x0, int x1)
{
    const SpanJob& job = *static_cast<const SpanJob*>(user);
    const TexturedTriangle& tt = *static_cast<const TexturedTriangle*>(job.loop);
    TexturedRow row;
    row.qPerPixel = false;
    row.invQ = tt.invQ;
    texturedColumnsRow<kBilinear, kWhite, kBlend>(user, *job.tri, tt, row, job.pixels, job.stride, y, x0, x1);
}

// spanTexturedColumns over a whole triangle, compiled into the fast rasterizer's walk over
// rows.
template <bool kBilinear, bool kWhite, bool kBlend>
void triangleTexturedColumns(SpanJob& job, const Rect& clip)
{
    const Triangle& tri = *job.tri;
    const TexturedTriangle& tt = *static_cast<const TexturedTriangle*>(job.loop);
    uint16_t* const pixels = job.pixels;
    const int stride = job.stride;
    TexturedRow row;
    row.qPerPixel = false;
    row.invQ = tt.invQ;
    raster::walkTriangle(tri, clip, [&](int y, int x0, int x1) SOFTBOARD_LAMBDA_INLINE {
        texturedColumnsRow<kBilinear, kWhite, kBlend>(&job, tri, tt, row, pixels, stride, y, x0, x1);
    });
}

void iteratedTriangle(const Pipeline& p, const Triangle& tri, IteratedTriangle& out)
{
    out.r.set(tri.r);
    out.g.set(tri.g);
    out.b.set(tri.b);
    out.a.set(tri.a);
    out.originX = _mm_set1_pd(tri.originX);
    out.write = writeLanes(p);
}

void texturedTriangle(const Pipeline& p, const Triangle& tri, const DecodedTexture& texture, TexturedTriangle& out)
{
    const DecodedLevel& level = texture.levels[0];
    out.s.set(tri.s);
    out.t.set(tri.t);
    out.q.set(tri.q);
    out.originX = _mm_set1_pd(tri.originX);
    // q without any slope is the same at every pixel (its slope terms are zeros).
    out.qFlat = tri.q.dx == 0.0 && tri.q.dy == 0.0;
    out.invQ = _mm_set1_pd(1.0);
    if (out.qFlat) {
        double q = tri.at(tri.q, tri.originX, tri.originY);
        if (std::fabs(q) < 1e-30) q = q < 0 ? -1e-30 : 1e-30;
        out.invQ = _mm_set1_pd(1.0 / q);
    }
    out.perUnit = _mm_set1_ps(level.texelsPerUnit);
    out.widthMask = _mm_set1_epi32(level.widthMask);
    out.heightMask = _mm_set1_epi32(level.heightMask);
    out.first = _mm_set1_epi32(int32_t(level.first));
    out.widthShift = __builtin_ctz(uint32_t(level.width));
    out.tex = &texture;
    for (int c = 0; c < 3; ++c) {
        out.constant[c] = _mm_set1_ps(p.constant.c[c]);
        out.white[c] = _mm_set1_ps(p.whiteColour[c]);
    }
    out.write = writeLanes(p);
    out.fullShortcut = p.fullShortcut;
    out.fullPasses = p.fullPasses;
    out.fullPixel = p.fullPixel;
    out.columnTexel = nullptr;
    out.columnWeight = nullptr;
    out.columnFirst = 0;
    out.columnLast = -1;
}

#endif

// Whether a span loop of the blending kind can take this blend: factors of none or source
// alpha only (the others read a colour).
bool blendReadsOnlyAlpha(const Pipeline& p) { return p.blendSource.value != 2 && p.blendDestination.value != 2; }

bool isCombine(const CombineSetting& c, int32_t function, int32_t factor, int32_t local, int32_t other)
{
    return c.function == function && c.factor == factor && c.local == local && c.other == other && !c.invert;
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

namespace {

// What the textured loop needs for a white texture, worked out by the general loop's own
// stages. A white texel filters to 255 x 1/255 whatever the weights (255 + 0 x weight), so
// the combined colour is the same at every pixel; four opaque texels filter likewise to one
// alpha, and where the destination factor is then zero the pixel does not depend on what was
// there. Alpha 0 gives factors 0 and 1 for "source over" and "added": the blend then gives
// the old pixel back bit for bit (1 x each 5- and 6-bit level, clamped and rounded, is that
// level), so such pixels need no work at all.
void whiteTexture(Pipeline& p, bool blend)
{
    const float texel = 255.0f * (1.0f / 255.0f);
    for (int c = 0; c < 3; ++c) {
        const float texelSources[5] = {0.0f, texel, 0.0f, texel, texel};
        const float fromTexture = applyCombine(p.texRgb, 0.0f, texel, texel, texelSources);
        const float local = p.constant.c[c];
        const float sources[5] = {0.0f, local, texel, p.constant.c[3], texel};
        p.whiteColour[c] = applyCombine(p.colour, fromTexture, local, p.constant.c[3], sources);
    }
    const float texelSources[5] = {0.0f, texel, 0.0f, texel, texel};
    p.fullAlpha = clamp01(applyCombine(p.texAlpha, 0.0f, texel, texel, texelSources));
    auto factor = [](const BlendTerm& term, float alpha) { return term.base + term.sign * (term.value == 1 ? alpha : 0.0f); };
    const float fs = factor(p.blendSource, p.fullAlpha), fd = factor(p.blendDestination, p.fullAlpha);
    p.fullShortcut = !blend || fd == 0.0f;
    p.fullPasses = p.alphaPasses[uint32_t(p.fullAlpha * 255.0f + 0.5f)] != 0;
    float out[3] = {p.whiteColour[0], p.whiteColour[1], p.whiteColour[2]};
    if (blend) {
        for (float& c : out) c = clamp01(c * fs + 0.0f * fd); // any destination: times a zero
    }
    p.fullPixel = packUnit(out[0], out[1], out[2]);
    p.zeroAlphaKeeps = blend && factor(p.blendSource, 0.0f) == 0.0f && factor(p.blendDestination, 0.0f) == 1.0f;
}

// The textured span loops of a pipeline, by filter, white texture or not, and blend.
template <bool kBlend>
void texturedLoops(Pipeline& p, bool bilinear)
{
    p.span = bilinear ? spanTextured<true, false, kBlend> : spanTextured<false, false, kBlend>;
    p.spanWhite = bilinear ? spanTextured<true, true, kBlend> : spanTextured<false, true, kBlend>;
    p.spanPlain = spanGeneral<true, kBlend>;
#if SOFTBOARD_SIMD
    p.spanColumns = bilinear ? spanTexturedColumns<true, false, kBlend> : spanTexturedColumns<false, false, kBlend>;
    p.spanWhiteColumns = bilinear ? spanTexturedColumns<true, true, kBlend> : spanTexturedColumns<false, true, kBlend>;
    p.triangleColumns = bilinear ? triangleTexturedColumns<true, false, kBlend> : triangleTexturedColumns<false, false, kBlend>;
    p.triangleWhiteColumns = bilinear ? triangleTexturedColumns<true, true, kBlend> : triangleTexturedColumns<false, true, kBlend>;
#endif
}

} // namespace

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
    fillAlphaPasses(p.alphaPasses, state.alphaTestFunction, uint32_t(state.alphaReference));
    p.alphaAlwaysPasses = std::memchr(p.alphaPasses.data(), 0, p.alphaPasses.size()) == nullptr;
    p.needsTexture = combineReadsTexture(state.colorCombine) || combineReadsTexture(state.alphaCombine);
    p.minFilter = state.minFilter;
    p.magFilter = state.magFilter;
    p.mipmap = state.mipmapMode == VX_MIPMAP_NEAREST;
    p.needsLod = p.mipmap || p.minFilter != p.magFilter;


    const bool opaque = state.blendRgbSource == VX_BLEND_ONE && state.blendRgbDestination == VX_BLEND_ZERO;
    const int through = passThroughSource(state.colorCombine);
    const TexCombineSetting& tc = state.texCombine;
    const bool texturePassed = tc.rgbFunction == VX_COMBINE_FUNCTION_LOCAL && tc.rgbFactor == VX_COMBINE_FACTOR_ZERO &&
                               tc.alphaFunction == VX_COMBINE_FUNCTION_LOCAL && tc.alphaFactor == VX_COMBINE_FACTOR_ZERO &&
                               !tc.rgbInvert && !tc.alphaInvert;
    const bool textureTimesConstant =
        isCombine(state.colorCombine, VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_LOCAL, VX_COMBINE_LOCAL_CONSTANT,
                  VX_COMBINE_OTHER_TEXTURE) &&
        isCombine(state.alphaCombine, VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE, VX_COMBINE_LOCAL_CONSTANT,
                  VX_COMBINE_OTHER_TEXTURE);
    const bool iterated = state.colorCombine.function == VX_COMBINE_FUNCTION_LOCAL &&
                          state.colorCombine.local == VX_COMBINE_LOCAL_ITERATED && !state.colorCombine.invert &&
                          state.alphaCombine.function == VX_COMBINE_FUNCTION_LOCAL &&
                          state.alphaCombine.local == VX_COMBINE_LOCAL_ITERATED && !state.alphaCombine.invert;
    if (opaque && state.alphaTestFunction == VX_CMP_ALWAYS && (through == kSourceIterated || through == kSourceConstant)) {
        p.span = spanFast;
        p.fastFromConstant = through == kSourceConstant;
    } else if (p.needsTexture && !p.needsLod && texturePassed && textureTimesConstant && blendReadsOnlyAlpha(p)) {
        const bool bilinear = p.magFilter == VX_FILTER_BILINEAR;
        whiteTexture(p, !opaque);
        if (opaque) {
            texturedLoops<false>(p, bilinear);
        } else {
            texturedLoops<true>(p, bilinear);
        }
    } else if (p.needsTexture) {
        p.span = opaque ? spanGeneral<true, false> : spanGeneral<true, true>;
    } else if (!opaque && iterated && blendReadsOnlyAlpha(p)) {
        p.span = spanIteratedBlend;
    } else {
        p.span = opaque ? spanGeneral<false, false> : spanGeneral<false, true>;
    }
    return p;
}

uint32_t planesRead(const Pipeline& pipeline, const DecodedTexture& texture)
{
    if (pipeline.span == spanFast) return pipeline.fastFromConstant ? 0u : uint32_t(kColourPlanes);
    if (pipeline.span == spanIteratedBlend) return kColourPlanes | kAlphaPlane;
    if (pipeline.spanWhite != nullptr && texture.valid) return kTexturePlanes;
    return kAllPlanes;
}

namespace {

#if SOFTBOARD_SIMD
// The widest screen the board opens; a wider clip would simply not use the column table.
constexpr int kMaxColumns = 1600;

int64_t floorPixel(int64_t subPixels) // floor(subPixels / 256)
{
    return subPixels >= 0 ? subPixels / kSubPixelOne : -((-subPixels + kSubPixelOne - 1) / kSubPixelOne);
}
#endif

void rasterize(const Triangle& tri, const Rect& clip, SpanFunction span, SpanJob& job, Rasterizer rasterizer)
{
    const SpanSink sink{span, &job};
    if (rasterizer == Rasterizer::Reference) {
        rasterizeTriangleReference(tri, clip, sink);
    } else {
        rasterizeTriangle(tri, clip, sink);
    }
}

} // namespace

void shadeTriangle(const Pipeline& pipeline, const Triangle& tri, FrameBuffer& fb, const Rect& clip,
                  const DecodedTexture& texture, Rasterizer rasterizer)
{
    if (!fb.open || pipeline.span == nullptr) return;
    // Filled field by field: this runs for every triangle, and most fields serve one loop.
    SpanJob job;
    job.pipeline = &pipeline;
    job.tri = &tri;
    job.texture = &texture;
    job.pixels = fb.backPixels();
    job.stride = fb.width;
    job.loop = nullptr;
    SpanFunction span = pipeline.span;
    if (span == spanFast) {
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
            job.levelStep[c] = toFixed16(job.level[c].dx);
        }
#if SOFTBOARD_SIMD
        // Only spans whose values stay in range take the steps, and there they fit 32 bits.
        RampTriangle ramp;
        for (int c = 0; c < 3; ++c) ramp.step[c].set(int32_t(job.levelStep[c]));
        job.loop = &ramp;
        rasterize(tri, clip, span, job, rasterizer);
        return;
#endif
    } else if (pipeline.spanWhite != nullptr) {
        // The textured loops need a texture (without one every texel is opaque black, which
        // the general loop draws).
        if (!texture.valid) {
            span = pipeline.spanPlain;
        } else {
            if (texture.whiteRgb) span = pipeline.spanWhite;
#if SOFTBOARD_SIMD
            TexturedTriangle textured;
            texturedTriangle(pipeline, tri, texture, textured);
            job.loop = &textured;
            // The columns the triangle's pixel centres can fall in, within the clip.
            const int first = int(std::max<int64_t>(clip.minX, floorPixel(tri.minX)));
            const int last = int(std::min<int64_t>(clip.maxX - 1, floorPixel(tri.maxX)));
            alignas(16) int32_t columnTexel[kMaxColumns + 8];
            alignas(16) float columnWeight[kMaxColumns + 8];
            if (textured.qFlat && tri.s.dy == 0.0 && first <= last && last - first < kMaxColumns) {
                if (pipeline.magFilter == VX_FILTER_BILINEAR) {
                    fillColumns<true>(textured, first, last, columnTexel, columnWeight);
                } else {
                    fillColumns<false>(textured, first, last, columnTexel, columnWeight);
                }
                textured.columnTexel = columnTexel;
                textured.columnWeight = columnWeight;
                textured.columnFirst = first;
                textured.columnLast = last;
                if (tri.t.dx == 0.0) {
                    span = texture.whiteRgb ? pipeline.spanWhiteColumns : pipeline.spanColumns;
                    if (rasterizer == Rasterizer::Fast) {
                        (texture.whiteRgb ? pipeline.triangleWhiteColumns : pipeline.triangleColumns)(job, clip);
                        return;
                    }
                }
            }
            rasterize(tri, clip, span, job, rasterizer);
            return;
#endif
        }
    } else if (span == spanIteratedBlend) {
#if SOFTBOARD_SIMD
        IteratedTriangle iterated;
        iteratedTriangle(pipeline, tri, iterated);
        job.loop = &iterated;
        rasterize(tri, clip, span, job, rasterizer);
        return;
#endif
    }
    rasterize(tri, clip, span, job, rasterizer);
}

} // namespace softboard

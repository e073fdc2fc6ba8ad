// span_sse2_lanes.h - what the SSE2 blending loops share (span_sse2.cpp, iterated colour;
// span_sse2_textured.cpp, the texture): planes as lanes, the floor of texel coordinates, and
// the alpha test, blend and write of four pixels; and what the SSE2 and AVX2 ramps share, a
// span's starts and last pixels. Built where simd.h says SOFTBOARD_SSE2.
#ifndef SOFTBOARD_SPAN_SSE2_LANES_H
#define SOFTBOARD_SPAN_SSE2_LANES_H

#include "softboard/span_sse2.h"

#if SOFTBOARD_SSE2

#include <cstring>
#include <type_traits>

#define SOFTBOARD_INLINE [[gnu::always_inline]] inline
#define SOFTBOARD_LAMBDA_INLINE __attribute__((always_inline))

namespace softboard {
namespace sse2 {


// The first n (below 8) of eight pixels in lanes, written four, two and one at a time
// straight from the register: nothing past them is read or written. The ramp loops' last
// pixels, SSE2 and AVX2 alike.
SOFTBOARD_INLINE void storeFirst(uint16_t* row, int n, __m128i pixels)
{
    if (n & 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), pixels);
        pixels = _mm_srli_si128(pixels, 8);
        row += 4;
    }
    if (n & 2) {
        const int32_t two = _mm_cvtsi128_si32(pixels);
        std::memcpy(row, &two, sizeof two);
        pixels = _mm_srli_si128(pixels, 4);
        row += 2;
    }
    if (n & 1) *row = uint16_t(_mm_cvtsi128_si32(pixels));
}

// toFixed32InRange(levels) + kHalfLevel for two lanes.
SOFTBOARD_INLINE __m128i startLanes(__m128d levels)
{
    const __m128d v = _mm_add_pd(_mm_mul_pd(levels, _mm_set1_pd(4294967296.0)), _mm_set1_pd(0.5));
    return _mm_add_epi64(floorToInt64(v), _mm_set1_epi64x(kHalfLevel)); // setup.h's floor
}

// The 32.32 starts of a span of a triangle whose channels stay in range, each channel's plane
// at the first pixel centre as Triangle::at rounds it, straight into lanes: rg red and green,
// b blue in both lanes. The SSE2 and AVX2 ramps alike.
SOFTBOARD_INLINE void rampStarts(const RampTriangle& ramp, const Span& span, __m128i& rg, __m128i& b)
{
    const Triangle& tri = *ramp.ramp.tri;
    const __m128d ox = _mm_set1_pd((span.x0 + 0.5) - tri.originX), oy = _mm_set1_pd((span.y + 0.5) - tri.originY);
    rg = startLanes(_mm_add_pd(_mm_add_pd(ramp.v0RG, _mm_mul_pd(ramp.dxRG, ox)), _mm_mul_pd(ramp.dyRG, oy)));
    b = startLanes(_mm_add_pd(_mm_add_pd(ramp.v0B, _mm_mul_pd(ramp.dxB, ox)), _mm_mul_pd(ramp.dyB, oy)));
}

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

// texelFloor (texture.h) for four coordinates in two pairs of double lanes: the whole parts
// as int32 lanes, the fractions as floats, each lane rounding as the scalar one; both 0
// where |u| is 2^30 or more, or NaN. Below 2^30 truncation is exact, and so is the integer's
// double.
SOFTBOARD_INLINE void floorPair(__m128d u, __m128i& whole, __m128d& fraction)
{
    const __m128d magnitude = _mm_and_pd(u, _mm_castsi128_pd(_mm_setr_epi32(-1, 0x7fffffff, -1, 0x7fffffff)));
    const __m128d inRange = _mm_cmplt_pd(magnitude, _mm_set1_pd(1073741824.0));
    __m128i i = _mm_cvttpd_epi32(u); // two int32 in the low lanes
    __m128d floor = _mm_cvtepi32_pd(i);
    const __m128d up = _mm_cmpgt_pd(floor, u); // truncation went up: one less
    i = _mm_add_epi32(i, _mm_shuffle_epi32(_mm_castpd_si128(up), _MM_SHUFFLE(3, 3, 2, 0)));
    floor = _mm_sub_pd(floor, _mm_and_pd(up, _mm_set1_pd(1.0)));
    whole = _mm_and_si128(i, _mm_shuffle_epi32(_mm_castpd_si128(inRange), _MM_SHUFFLE(3, 3, 2, 0)));
    fraction = _mm_and_pd(_mm_sub_pd(u, floor), inRange);
}

SOFTBOARD_INLINE void floorParts(__m128d low, __m128d high, __m128i& whole, __m128& fraction)
{
    __m128i wholeLow, wholeHigh;
    __m128d fractionLow, fractionHigh;
    floorPair(low, wholeLow, fractionLow);
    floorPair(high, wholeHigh, fractionHigh);
    whole = _mm_unpacklo_epi64(wholeLow, wholeHigh);
    fraction = toFloats(fractionLow, fractionHigh);
}

inline PlaneLanes planeLanes(const Plane& p) { return {_mm_set1_pd(p.v0), _mm_set1_pd(p.dx), p.dy}; }

SOFTBOARD_INLINE __m128d planeAt(const PlaneLanes& p, __m128d offsetX, __m128d rowTerm)
{
    return _mm_add_pd(_mm_add_pd(p.v0, _mm_mul_pd(p.dx, offsetX)), rowTerm);
}

inline __m128d rowTerm(const PlaneLanes& p, double rowY) { return _mm_set1_pd(p.dy * rowY); }

// Pixel centres x .. x + 3 less the triangle's origin, as two pairs.
SOFTBOARD_INLINE void offsetsFrom(int x, __m128d originX, __m128d& low, __m128d& high)
{
    const double px = double(x) + 0.5;
    low = _mm_sub_pd(_mm_setr_pd(px, px + 1.0), originX);
    high = _mm_sub_pd(_mm_setr_pd(px + 2.0, px + 3.0), originX);
}

inline WriteLanes writeLanes(const Pipeline& p)
{
    auto mask = [](BlendValue value) { return _mm_castsi128_ps(_mm_set1_epi32(value == BlendValue::SourceAlpha ? -1 : 0)); };
    return {_mm_set1_ps(p.blendSource.base),
            _mm_set1_ps(p.blendSource.sign),
            mask(p.blendSource.value),
            _mm_set1_ps(p.blendDestination.base),
            _mm_set1_ps(p.blendDestination.sign),
            mask(p.blendDestination.value),
            p.alphaAlwaysPasses ? nullptr : p.alphaPasses.data(),
            p.zeroAlphaKeeps,
            p.blendSource.base == 0 && p.blendSource.sign == 1 && p.blendSource.value == BlendValue::SourceAlpha &&
                p.blendDestination.base == 1 && p.blendDestination.sign == -1 &&
                p.blendDestination.value == BlendValue::SourceAlpha};
}

// The four pixels at row, one in each 32-bit lane.
SOFTBOARD_INLINE __m128i oldFour(const uint16_t* row)
{
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), _mm_setzero_si128());
}

// Each channel of the old pixels over its top level, as the general loop reads them.
SOFTBOARD_INLINE void destinationUnits(__m128i old, __m128& dr, __m128& dg, __m128& db)
{
    dr = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(old, 11)), _mm_set1_ps(1.0f / 31.0f));
    dg = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(old, 5), _mm_set1_epi32(63))), _mm_set1_ps(1.0f / 63.0f));
    db = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(old, _mm_set1_epi32(31))), _mm_set1_ps(1.0f / 31.0f));
}

// Four pixels of colour in 0..1 rounded to 5-6-5 and written over `row` where the alpha test
// passes them (and, for a partial group, where live), the old pixels kept elsewhere.
template <bool kPartial>
SOFTBOARD_INLINE void roundAndWrite(const WriteLanes& w, __m128 r, __m128 g, __m128 b, __m128 a, __m128i old,
                                    uint16_t* row, __m128i live)
{
    const __m128 half = _mm_set1_ps(kRoundHalf);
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

// Four source pixels (colour and alpha after the combine, 0..1) through the alpha test, the
// blend and the rounding to 5-6-5, written over `row` (four pixels; the caller passes a copy
// of the last, partial group).
template <bool kBlend, bool kPartial>
SOFTBOARD_INLINE void writeFour(const WriteLanes& w, __m128 r, __m128 g, __m128 b, __m128 a, uint16_t* row,
                                __m128i live)
{
    const __m128i old = oldFour(row);
    if constexpr (kBlend) {
        __m128 fs = a, fd = _mm_sub_ps(_mm_set1_ps(1.0f), a);
        if (!w.sourceOver) {
            fs = _mm_add_ps(w.sourceBase, _mm_mul_ps(w.sourceSign, _mm_and_ps(w.sourceAlpha, a)));
            fd = _mm_add_ps(w.destinationBase, _mm_mul_ps(w.destinationSign, _mm_and_ps(w.destinationAlpha, a)));
        }
        __m128 dr, dg, db;
        destinationUnits(old, dr, dg, db);
        r = clamp01x4(_mm_add_ps(_mm_mul_ps(r, fs), _mm_mul_ps(dr, fd)));
        g = clamp01x4(_mm_add_ps(_mm_mul_ps(g, fs), _mm_mul_ps(dg, fd)));
        b = clamp01x4(_mm_add_ps(_mm_mul_ps(b, fs), _mm_mul_ps(db, fd)));
    }
    roundAndWrite<kPartial>(w, r, g, b, a, old, row, live);
}

// writeFour blending source alpha over one minus source alpha (WriteLanes::sourceOver), from
// each channel's colour times alpha (ra, ga, ba): the same operations in the same order, but
// for the clamp after the blend, which changes nothing there. For c (colour), a and d (the
// old level over its top) in 0..1 the blend c a + d (1 - a) rounds inside 0..1: c a rounds
// to at most a, d (1 - a) to at most 1 - a as rounded (31 x (1/31) and 63 x (1/63) round to
// exactly 1, so d is at most 1); for a of 1/2 or more 1 - a is exact and a + (1 - a) is 1;
// below 1/2 the rounded 1 - a is within 2^-25 of the exact, so the sum is at most 1 + 2^-25,
// which rounds to 1 (the next float is 1 + 2^-23). Nothing is negative or NaN, so the clamp
// gives back what it is given. The colours and alpha must come clamped to 0..1.
template <bool kPartial>
SOFTBOARD_INLINE void writeOverFour(const WriteLanes& w, __m128 ra, __m128 ga, __m128 ba, __m128 a, uint16_t* row,
                                    __m128i live)
{
    const __m128i old = oldFour(row);
    const __m128 fd = _mm_sub_ps(_mm_set1_ps(1.0f), a);
    __m128 dr, dg, db;
    destinationUnits(old, dr, dg, db);
    roundAndWrite<kPartial>(w, _mm_add_ps(ra, _mm_mul_ps(dr, fd)), _mm_add_ps(ga, _mm_mul_ps(dg, fd)),
                            _mm_add_ps(ba, _mm_mul_ps(db, fd)), a, old, row, live);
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

} // namespace sse2
} // namespace softboard

#endif

#endif

// ramp_lanes.h - the SSE2 ramp's per-triangle data made from the colour planes in lanes: what
// prepareRamp (span_sse2_ramp.cpp) does, inline where the opaque ramp is set up in one pass
// (setup.cpp). Built where simd.h says SOFTBOARD_SSE2.
#ifndef SOFTBOARD_RAMP_LANES_H
#define SOFTBOARD_RAMP_LANES_H

#include "softboard/span_sse2_lanes.h"

#if SOFTBOARD_SSE2

namespace softboard {
namespace sse2 {

// toFixed32 of two lanes, each as the scalar one: clamped to 2^50 either way, NaN to zero,
// then floor(scaled + 1/2).
SOFTBOARD_INLINE __m128i toFixed32Lanes(__m128d levels)
{
    const __m128d limit = _mm_set1_pd(1125899906842624.0); // 2^50
    const __m128d scaled = _mm_mul_pd(levels, _mm_set1_pd(4294967296.0));
    // max answers its second operand for NaN: the limit, which the mask then makes a zero.
    const __m128d clamped = _mm_and_pd(_mm_min_pd(_mm_max_pd(scaled, _mm_sub_pd(_mm_setzero_pd(), limit)), limit),
                                       _mm_cmpord_pd(scaled, scaled));
    return floorToInt64(_mm_add_pd(clamped, _mm_set1_pd(0.5)));
}

// rampStep's lanes for a step whose (d >> 8) is in every 32-bit lane of e: k e for k = 0..7
// by additions, wrapping as the products do.
SOFTBOARD_INLINE RampStep rampStepLanes(__m128i e)
{
    const __m128i twice = _mm_add_epi32(e, e), four = _mm_add_epi32(twice, twice);
    const __m128i low = _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_setzero_si128(), e),
                                           _mm_unpacklo_epi32(twice, _mm_add_epi32(twice, e)));
    return {low, _mm_add_epi32(low, four), _mm_add_epi32(four, four)};
}

// The lanes from the level planes (red and green in a pair, blue in both lanes of the other)
// and their 32.32 steps d along x, likewise.
SOFTBOARD_INLINE void setRampLanes(RampTriangle& ramp, __m128d v0RG, __m128d dxRG, __m128d dyRG, __m128d v0B,
                                   __m128d dxB, __m128d dyB, __m128i dRG, __m128i dB)
{
    ramp.v0RG = v0RG, ramp.dxRG = dxRG, ramp.dyRG = dyRG;
    ramp.v0B = v0B, ramp.dxB = dxB, ramp.dyB = dyB;
    ramp.dRG = dRG, ramp.dB = dB;
    // Wrapping as the plain loop's int64 sums wrap: only values inside a span matter.
    ramp.eightRG = _mm_slli_epi64(dRG, 3);
    ramp.eightB = _mm_slli_epi64(dB, 3);
}

// The steps of the SSE2 and AVX2 ramps' groups of eight (RampTriangle::step) from the 32.32
// steps d along x, red and green in a pair and blue in the low lane of the other.
SOFTBOARD_INLINE void setRampSteps(RampTriangle& ramp, __m128i dRG, __m128i dB)
{
    // Only spans whose values stay in range take the steps, and there they fit 32 bits: the
    // low half of d >> 8, whichever way the shift fills.
    const __m128i eRG = _mm_srli_epi64(dRG, 8), eB = _mm_srli_epi64(dB, 8);
    ramp.step[0] = rampStepLanes(_mm_shuffle_epi32(eRG, _MM_SHUFFLE(0, 0, 0, 0)));
    ramp.step[1] = rampStepLanes(_mm_shuffle_epi32(eRG, _MM_SHUFFLE(2, 2, 2, 2)));
    ramp.step[2] = rampStepLanes(_mm_shuffle_epi32(eB, _MM_SHUFFLE(0, 0, 0, 0)));
}

// The channels' levels per 0..255: red and green in a pair, blue in both lanes of its own.
constexpr double kRedLevels = 31.0 / 255.0, kGreenLevels = 63.0 / 255.0, kBlueLevels = 31.0 / 255.0;

// rampLanes from the planes already rescaled to the channels' levels, and their 32.32 steps
// along x, in the lanes the ramp keeps them: every field of out but the groups' steps
// (setRampSteps), which the AVX-512 narrow ramp does not read.
SOFTBOARD_INLINE void rampOfLevels(__m128d v0RG, __m128d dxRG, __m128d dyRG, __m128d v0B2, __m128d dxB, __m128d dyB,
                                   __m128i dRG, __m128i dB, bool inRange, const Triangle& tri, Target target,
                                   RampTriangle& out)
{
    softboard::RampTriangle& plain = out.ramp;
    plain.tri = &tri;
    plain.target = target;
    // The plain loop's data too: spans that need their range checked run through it.
    _mm_storel_pd(&plain.level[0].v0, v0RG), _mm_storeh_pd(&plain.level[1].v0, v0RG);
    _mm_storel_pd(&plain.level[0].dx, dxRG), _mm_storeh_pd(&plain.level[1].dx, dxRG);
    _mm_storel_pd(&plain.level[0].dy, dyRG), _mm_storeh_pd(&plain.level[1].dy, dyRG);
    _mm_storel_pd(&plain.level[2].v0, v0B2), _mm_storel_pd(&plain.level[2].dx, dxB), _mm_storel_pd(&plain.level[2].dy, dyB);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&plain.levelStep[0]), dRG);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&plain.levelStep[1]), _mm_unpackhi_epi64(dRG, dRG));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&plain.levelStep[2]), dB);
    plain.inRange = inRange;
    const __m128i zero = _mm_cmpeq_epi32(_mm_or_si128(dRG, dB), _mm_setzero_si128());
    plain.flat = _mm_movemask_epi8(zero) == 0xffff;
    setRampLanes(out, v0RG, dxRG, dyRG, v0B2, dxB, dyB, dRG, dB);
}

// prepareRamp from setup's colour planes in lanes (span_sse2.h), inline for the one-pass
// set-up of the opaque ramp (setupRamp).
SOFTBOARD_INLINE void rampLanes(__m128d v0RG, __m128d dxRG, __m128d dyRG, double v0B, __m128d slopesB, bool inRange,
                                const Triangle& tri, Target target, RampTriangle& out)
{
    // The plain prepareRamp's arithmetic, a pair of channels at a time: planes rescaled from
    // 0..255 to the channel's own levels, steps along x in 32.32. Blue is in both lanes of
    // its pair, as the lanes take it.
    const __m128d kRG = _mm_setr_pd(kRedLevels, kGreenLevels), kB = _mm_set1_pd(kBlueLevels);
    v0RG = _mm_mul_pd(v0RG, kRG);
    dxRG = _mm_mul_pd(dxRG, kRG);
    dyRG = _mm_mul_pd(dyRG, kRG);
    const __m128d levelB = _mm_mul_pd(slopesB, kB);
    const __m128d v0B2 = _mm_mul_pd(_mm_set1_pd(v0B), kB);
    const __m128d dxB = _mm_unpacklo_pd(levelB, levelB), dyB = _mm_unpackhi_pd(levelB, levelB);
    const __m128i dRG = toFixed32Lanes(dxRG), dB = toFixed32Lanes(dxB);
    rampOfLevels(v0RG, dxRG, dyRG, v0B2, dxB, dyB, dRG, dB, inRange, tri, target, out);
    setRampSteps(out, dRG, dB);
}

// What rampOfLevels leaves of out, made from the rest: then out is what rampLanes makes.
SOFTBOARD_INLINE void completeRamp(RampTriangle& out) { setRampSteps(out, out.dRG, out.dB); }

} // namespace sse2
} // namespace softboard

#endif

#endif

// span_avx512_lanes.h - the AVX-512 ramp rows' lanes, shared by the narrow rows
// (span_avx512.cpp) and the tiny triangles (span_avx512_tiny.cpp): how a step of lanes holds
// a ramp's pixels, and the starts of four rows' spans at once. Everything here carries
// SOFTBOARD_AVX512_TARGET (simd.h) and is inlined into the loops that use it.
#ifndef SOFTBOARD_SPAN_AVX512_LANES_H
#define SOFTBOARD_SPAN_AVX512_LANES_H

#include "softboard/span_avx512.h"

#if SOFTBOARD_AVX512

#include "softboard/span_sse2_lanes.h"

#include <immintrin.h>

namespace softboard {
namespace avx512 {

#define SOFTBOARD_AVX512_INLINE [[gnu::always_inline]] inline SOFTBOARD_AVX512_TARGET

// The plain loop starts a stretch every 56 pixels, which sixteen-pixel steps do not divide;
// seven groups of eight do. So the lanes' low half walks one stretch eight pixels at a time
// and their high half the next stretch, side by side: two stretches in seven steps, each lane
// exactly the plain loop's value. In each half, per channel, the even set holds the group's
// pixels 0, 2, 4, 6 and the odd set 1, 3, 5, 7: one 32-bit lane then becomes a pixel pair.
// Lanes past a span's end may hold anything: they are not written.
//
// A lane holds its 8.24 value v scaled by 2^s (kScale), so that the level is its top bits,
// plus s bits below that come from the 32.32 start and never change: every step is a multiple
// of 2^s, so they carry into nothing. The 32.32 values are kept shifted up by s + 24 (mod
// 2^64), so that v << s is the high 32 bits of each 64-bit lane.
struct Lanes {
    __m256i evenR, evenG, evenB, oddR, oddG, oddB;
};

// Each 32-bit lane's pixel pair, built from the top: every funnel shift moves what is there up
// by a field and brings in the next field's level, the top bits of its lane. From the top, the
// odd pixel's red, green and blue, then the even pixel's.
SOFTBOARD_AVX512_INLINE __m256i pixelPairs(const Lanes& l)
{
    __m256i p = _mm256_srli_epi32(l.oddR, 27);
    p = _mm256_shldi_epi32(p, l.oddG, 6);
    p = _mm256_shldi_epi32(p, l.oddB, 5);
    p = _mm256_shldi_epi32(p, l.evenR, 5);
    p = _mm256_shldi_epi32(p, l.evenG, 6);
    return _mm256_shldi_epi32(p, l.evenB, 5);
}

// The level planes of red, green and blue, each value in all four lanes: for the starts of
// four rows at once, a row in each lane.
struct RowPlanes {
    __m256d v0[3], dx[3], dy[3];
};

SOFTBOARD_AVX512_INLINE RowPlanes rowPlanes(const sse2::RampTriangle& ramp)
{
    const double* v0 = reinterpret_cast<const double*>(&ramp.v0RG);
    const double* dx = reinterpret_cast<const double*>(&ramp.dxRG);
    const double* dy = reinterpret_cast<const double*>(&ramp.dyRG);
    RowPlanes p;
    for (int c = 0; c < 2; ++c) {
        p.v0[c] = _mm256_set1_pd(v0[c]), p.dx[c] = _mm256_set1_pd(dx[c]), p.dy[c] = _mm256_set1_pd(dy[c]);
    }
    p.v0[2] = _mm256_set1_pd(_mm_cvtsd_f64(ramp.v0B));
    p.dx[2] = _mm256_set1_pd(_mm_cvtsd_f64(ramp.dxB));
    p.dy[2] = _mm256_set1_pd(_mm_cvtsd_f64(ramp.dyB));
    return p;
}

// Channel c's 32.32 starts of four rows' spans, as the lanes keep them (Lanes), a row in each
// 64-bit lane: ox and oy each row's offsets from the origin, (x0 + 0.5) - originX and
// (y + 0.5) - originY, x0 its span's first pixel. runRamp's start, in its operations.
SOFTBOARD_AVX512_INLINE __m256i rowStarts(const RowPlanes& p, int c, __m256d ox, __m256d oy)
{
    const __m256d levels = _mm256_add_pd(_mm256_add_pd(p.v0[c], _mm256_mul_pd(p.dx[c], ox)), _mm256_mul_pd(p.dy[c], oy));
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(levels, _mm256_set1_pd(4294967296.0)), _mm256_set1_pd(0.5));
    const __m256i x = _mm256_add_epi64(_mm256_cvtpd_epi64(_mm256_round_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)),
                                       _mm256_set1_epi64x(kHalfLevel));
    return _mm256_sll_epi64(x, _mm_cvtsi32_si128(kScale[c] + 24));
}

// Channel c's step from one pixel to the next, as the lanes keep it, in every lane.
SOFTBOARD_AVX512_INLINE __m256i pixelStep(const sse2::RampTriangle& ramp, int c)
{
    return _mm256_set1_epi32(int32_t(uint32_t(ramp.ramp.levelStep[c] >> 8) << kScale[c]));
}

// A triangle whose pixel centres inside the clip lie within 4 columns and 4 rows (rows first
// .. last, columns firstX .. lastX, firstX <= lastX), its edge functions in the box within 32
// bits (narrowLanesHold): drawn in one step of lanes (span_avx512_tiny.cpp).
void tinyRamp(const sse2::RampTriangle& ramp, int64_t first, int64_t last, int64_t firstX, int64_t lastX);

} // namespace avx512
} // namespace softboard

#endif

#endif

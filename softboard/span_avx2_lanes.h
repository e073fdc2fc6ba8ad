// span_avx2_lanes.h - what the AVX2 blending loops share: the alpha test, blend and write of
// eight pixels, lane for lane the operations of span_sse2_lanes.h's four, and the walk of a
// span in groups of eight with its last few pixels in groups of four. Every function here
// carries SOFTBOARD_AVX2_TARGET (simd.h); the AVX2 target adds no fused multiply-add, so each
// product and sum rounds as it does in the SSE2 and plain loops.
#ifndef SOFTBOARD_SPAN_AVX2_LANES_H
#define SOFTBOARD_SPAN_AVX2_LANES_H

#include "softboard/span_sse2_lanes.h"

#if SOFTBOARD_AVX2

#define SOFTBOARD_AVX2_LANES_INLINE [[gnu::always_inline]] inline SOFTBOARD_AVX2_TARGET

namespace softboard {
namespace avx2 {

using sse2::WriteLanes;

SOFTBOARD_AVX2_LANES_INLINE __m256 wide(__m128 v) { return _mm256_set_m128(v, v); }

SOFTBOARD_AVX2_LANES_INLINE __m256 clamp01x8(__m256 v)
{
    // As clamp01x4: max and min answer their second operand for NaN and for equal zeros.
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// The eight pixels at row, one in each 32-bit lane.
SOFTBOARD_AVX2_LANES_INLINE __m256i oldEight(const uint16_t* row)
{
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
}

SOFTBOARD_AVX2_LANES_INLINE void destinationUnits8(__m256i old, __m256& dr, __m256& dg, __m256& db)
{
    dr = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(old, 11)), _mm256_set1_ps(1.0f / 31.0f));
    dg = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(old, 5), _mm256_set1_epi32(63))),
                       _mm256_set1_ps(1.0f / 63.0f));
    db = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(old, _mm256_set1_epi32(31))), _mm256_set1_ps(1.0f / 31.0f));
}

// sse2::roundAndWrite for eight pixels: the lanes outside live (all ones when whole) keep
// the old pixels when kPartial.
template <bool kPartial = false>
SOFTBOARD_AVX2_LANES_INLINE void roundAndWrite8(const WriteLanes& w, __m256 r, __m256 g, __m256 b, __m256 a, __m256i old,
                                                uint16_t* row, __m256i live = __m256i{})
{
    const __m256 half = _mm256_set1_ps(kRoundHalf);
    const __m256i r5 = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(r, _mm256_set1_ps(31.0f)), half));
    const __m256i g6 = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(g, _mm256_set1_ps(63.0f)), half));
    const __m256i b5 = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(b, _mm256_set1_ps(31.0f)), half));
    __m256i pixel = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r5, 11), _mm256_slli_epi32(g6, 5)), b5);
    if (w.alphaPasses != nullptr) {
        alignas(32) int32_t index[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(index),
                           _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(a, _mm256_set1_ps(255.0f)), half)));
        const uint8_t* passes = w.alphaPasses;
        const __m256i pass = _mm256_setr_epi32(-int32_t(passes[index[0]]), -int32_t(passes[index[1]]),
                                               -int32_t(passes[index[2]]), -int32_t(passes[index[3]]),
                                               -int32_t(passes[index[4]]), -int32_t(passes[index[5]]),
                                               -int32_t(passes[index[6]]), -int32_t(passes[index[7]]));
        pixel = _mm256_blendv_epi8(old, pixel, pass);
    }
    if constexpr (kPartial) pixel = _mm256_blendv_epi8(old, pixel, live);
    // Pixels are below 2^16, so the unsigned pack keeps them; it packs within each half, and
    // the halves' low quarters are the eight in order.
    const __m256i packed = _mm256_packus_epi32(pixel, pixel);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0))));
}

// sse2::writeFour for eight pixels (whole, or live ones alone when kPartial).
template <bool kBlend, bool kPartial = false>
SOFTBOARD_AVX2_LANES_INLINE void writeEight(const WriteLanes& w, __m256 r, __m256 g, __m256 b, __m256 a, uint16_t* row,
                                            __m256i live = __m256i{})
{
    const __m256i old = oldEight(row);
    if constexpr (kBlend) {
        __m256 fs = a, fd = _mm256_sub_ps(_mm256_set1_ps(1.0f), a);
        if (!w.sourceOver) {
            fs = _mm256_add_ps(wide(w.sourceBase), _mm256_mul_ps(wide(w.sourceSign), _mm256_and_ps(wide(w.sourceAlpha), a)));
            fd = _mm256_add_ps(wide(w.destinationBase),
                               _mm256_mul_ps(wide(w.destinationSign), _mm256_and_ps(wide(w.destinationAlpha), a)));
        }
        __m256 dr, dg, db;
        destinationUnits8(old, dr, dg, db);
        r = clamp01x8(_mm256_add_ps(_mm256_mul_ps(r, fs), _mm256_mul_ps(dr, fd)));
        g = clamp01x8(_mm256_add_ps(_mm256_mul_ps(g, fs), _mm256_mul_ps(dg, fd)));
        b = clamp01x8(_mm256_add_ps(_mm256_mul_ps(b, fs), _mm256_mul_ps(db, fd)));
    }
    roundAndWrite8<kPartial>(w, r, g, b, a, old, row, live);
}

// sse2::writeOverFour for eight pixels (the clamp it leaves out, and why, there), whole or
// live ones alone.
template <bool kPartial = false>
SOFTBOARD_AVX2_LANES_INLINE void writeOverEight(const WriteLanes& w, __m256 ra, __m256 ga, __m256 ba, __m256 a,
                                                uint16_t* row, __m256i live = __m256i{})
{
    const __m256i old = oldEight(row);
    const __m256 fd = _mm256_sub_ps(_mm256_set1_ps(1.0f), a);
    __m256 dr, dg, db;
    destinationUnits8(old, dr, dg, db);
    roundAndWrite8<kPartial>(w, _mm256_add_ps(ra, _mm256_mul_ps(dr, fd)), _mm256_add_ps(ga, _mm256_mul_ps(dg, fd)),
                   _mm256_add_ps(ba, _mm256_mul_ps(db, fd)), a, old, row, live);
}

// Runs eight(x, pixels) over a span's whole groups of eight, then sse2::forFours over what is
// left: no lane reads a column past those the four-pixel loops read.
template <typename Eight, typename Four>
SOFTBOARD_AVX2_LANES_INLINE void forEights(uint16_t* row, int x0, int x1, int rowEnd, const Eight& eight, const Four& four)
{
    int x = x0;
    for (; x + 8 <= x1; x += 8) eight(x, row + x);
    if (x < x1) sse2::forFours(row, x, x1, rowEnd, four);
}

} // namespace avx2
} // namespace softboard

#endif

#endif

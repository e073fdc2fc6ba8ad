// span_avx512_tiny.cpp - the AVX-512 ramp's tiny triangles: one whose pixel centres fit 4
// columns by 4 rows, its whole box in one register. The narrow rows' pixels (span_avx512.cpp).
#include "softboard/span_avx512_lanes.h"

#if SOFTBOARD_AVX512

#include "softboard/raster_lanes.h"

namespace softboard {
namespace avx512 {

// GCC's own AVX-512 intrinsics start their results from an "undefined" vector, which it then
// warns may be used uninitialized; none is.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The box's 16 centres are the 16 lanes of one register, row r's four at lanes 4r .. 4r + 3,
// where the three edge functions are worked out at once and a centre is covered where none
// is negative, the reference's test. Its 16 pixels are one register of pixel pairs in the
// same order, row r's from the box's first column in lanes 2r and 2r + 1: each row's span
// starts where the narrow rows start it (its first covered column, worked out in double for
// the four rows at once, red, green and blue in a set of four lanes each), and its pixels
// step on from there. A span is at most four pixels, within its first group of eight, so
// nothing restarts. Each row is one masked store of the register, placed so that its four
// pixels land on its row.
SOFTBOARD_AVX512_TARGET void tinyRamp(const sse2::RampTriangle& ramp, int64_t first, int64_t last, int64_t firstX,
                                      int64_t lastX)
{
    const Triangle& tri = *ramp.ramp.tri;
    const __m512i column = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    const __m512i row = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const int64_t px = pixelCentre(firstX), py = pixelCentre(first);
    __m512i e[3]; // in registers: a register stored and loaded back whole waits on the store
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        const Edge& edge = tri.edges[k];
        e[k] = _mm512_add_epi32(
            _mm512_set1_epi32(int32_t(edge.at(px, py))),
            _mm512_add_epi32(_mm512_mullo_epi32(column, _mm512_set1_epi32(int32_t(kSubPixelOne * edge.a))),
                             _mm512_mullo_epi32(row, _mm512_set1_epi32(int32_t(kSubPixelOne * edge.b)))));
    }
    // The box's lanes: its columns in each of its rows.
    const uint32_t columns = (uint32_t{1} << (lastX - firstX + 1)) - 1;
    const uint32_t box = (columns * 0x1111u) & ((uint32_t{1} << (4 * (last - first + 1))) - 1);
    const __mmask16 outside = _mm512_movepi32_mask(_mm512_ternarylogic_epi32(e[0], e[1], e[2], 0xfe));
    const __mmask16 covered = __mmask16(~uint32_t(outside) & box);
    if (covered == 0) return;
    // Each row's first covered column, in every lane of its row (4 where none is).
    __m512i skip = _mm512_mask_mov_epi32(_mm512_set1_epi32(4), covered, column);
    skip = _mm512_min_epu32(skip, _mm512_shuffle_epi32(skip, _MM_PERM_BADC));
    skip = _mm512_min_epu32(skip, _mm512_shuffle_epi32(skip, _MM_PERM_CDAB));
    const __m128i skipRows = _mm512_castsi512_si128(_mm512_permutexvar_epi32(
        _mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), skip));
    const __m256i skipPairs = _mm512_castsi512_si256(_mm512_permutexvar_epi32(
        _mm512_setr_epi32(0, 0, 4, 4, 8, 8, 12, 12, 0, 0, 0, 0, 0, 0, 0, 0), skip));
    const __m256d ox = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_add_epi32(skipRows, _mm_set1_epi32(int32_t(firstX)))),
                                     _mm256_set1_pd(0.5 - tri.originX));
    const __m256d oy = _mm256_add_pd(_mm256_set1_pd((double(first) + 0.5) - tri.originY), _mm256_setr_pd(0, 1, 2, 3));
    const RowPlanes planes = rowPlanes(ramp);
    // Lane 2r + m holds row r's pixels 2m and 2m + 1 from the box's first column: the pair's
    // even pixel is (2m - skip) steps past the span's start.
    const __m256i fromStart = _mm256_sub_epi32(_mm256_setr_epi32(0, 2, 0, 2, 0, 2, 0, 2), skipPairs);
    Lanes l;
    auto channel = [&](int c, __m256i& even, __m256i& odd) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        // Each row's start's high half (its 8.24 value) in both of the row's lanes.
        const __m256i start = _mm256_shuffle_epi32(rowStarts(planes, c, ox, oy), 0xf5);
        const __m256i step = pixelStep(ramp, c);
        even = _mm256_add_epi32(start, _mm256_mullo_epi32(fromStart, step));
        odd = _mm256_add_epi32(even, step);
    };
    channel(0, l.evenR, l.oddR);
    channel(1, l.evenG, l.oddG);
    channel(2, l.evenB, l.oddB);
    const __m256i pixels = pixelPairs(l);
    // Row r's pixels are the register's 4r .. 4r + 3: the store for it begins 4r pixels
    // before its first column. Masked-off pixels are neither read nor written, so rows past
    // the box (their mask empty) touch nothing.
    const Target target = ramp.ramp.target;
    const uintptr_t line = reinterpret_cast<uintptr_t>(target.pixels + size_t(first) * size_t(target.stride) + firstX);
    const uintptr_t down = sizeof(uint16_t) * (uintptr_t(target.stride) - 4);
    for (uint32_t r = 0; r < 4; ++r) {
        _mm256_mask_storeu_epi16(reinterpret_cast<void*>(line + r * down), __mmask16(covered & (0xfu << (4 * r))), pixels);
    }
}

#pragma GCC diagnostic pop

} // namespace avx512
} // namespace softboard

#endif

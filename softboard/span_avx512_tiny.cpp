// span_avx512_tiny.cpp - the AVX-512 ramp's tiny triangles: one whose pixel centres fit 4
// columns by 4 rows, its whole box in one register. The narrow rows' pixels (span_avx512.cpp).
#include "softboard/span_avx512_lanes.h"

#if SOFTBOARD_AVX512

#include "softboard/raster_lanes.h"
#include "softboard/setup_held.h"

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


namespace {

// Eight 64-bit lanes' values as eight 32-bit ones, each its low half.
SOFTBOARD_AVX512_INLINE __m256i low32(__m512i v) { return _mm512_cvtepi64_epi32(v); }

// Lanes 0, 2, .. 14 of the pair (lo, hi) of eight lanes each, or 1, 3, .. 15: the red or the
// green of a triangle a lane, from the pairs the held lanes keep them in.
SOFTBOARD_AVX512_INLINE __m512d evenOf(const double* pairs)
{
    return _mm512_permutex2var_pd(_mm512_load_pd(pairs), _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), _mm512_load_pd(pairs + 8));
}
SOFTBOARD_AVX512_INLINE __m512d oddOf(const double* pairs)
{
    return _mm512_permutex2var_pd(_mm512_load_pd(pairs), _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), _mm512_load_pd(pairs + 8));
}
SOFTBOARD_AVX512_INLINE __m512i evenOf(const int64_t* pairs)
{
    return _mm512_permutex2var_epi64(_mm512_load_si512(pairs), _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14),
                                     _mm512_load_si512(pairs + 8));
}
SOFTBOARD_AVX512_INLINE __m512i oddOf(const int64_t* pairs)
{
    return _mm512_permutex2var_epi64(_mm512_load_si512(pairs), _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15),
                                     _mm512_load_si512(pairs + 8));
}

// Eight rows of eight 32-bit lanes turned into eight columns: out[i] lane j is in[j] lane i.
SOFTBOARD_AVX512_INLINE void transpose8(const __m256i (&in)[8], __m256i (&out)[8])
{
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(in[i], in[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(in[i], in[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        out[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

} // namespace

// tinyRamp's work for eight triangles at once, a triangle a lane and every value its lane's
// in tinyRamp's own operations, so that a batch runs without a branch on what a triangle
// covers: drawNarrowRamp's choice of the tiny loop, the edge functions at the box's 16
// centres (a register of the eight triangles a centre), each row's first covered column,
// the rows' starts in double, and the pixel pairs, turned at the end into a register a
// triangle.
SOFTBOARD_AVX512_TARGET uint32_t heldTinyRamps(const HeldRampLanes& lanes, uint32_t draw, const Rect& clip,
                                               Target target, HeldTinyRamps& tiny)
{
    if (clip.empty()) return 0;
    const __m512i minX = _mm512_load_si512(lanes.minX), maxX = _mm512_load_si512(lanes.maxX);
    const __m512i minY = _mm512_load_si512(lanes.minY), maxY = _mm512_load_si512(lanes.maxY);
    // rowRange and drawNarrowRamp's columns: firstCentreFrom and lastCentreTo in lanes.
    const __m512i centre = _mm512_set1_epi64(kPixelCentre);
    const auto firstFrom = [&](__m512i lo, int bound) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        const __m512i from = _mm512_sub_epi64(_mm512_setzero_si512(), _mm512_srai_epi64(_mm512_sub_epi64(centre, lo), kSubPixelBits));
        return _mm512_max_epi64(_mm512_set1_epi64(bound), from);
    };
    const auto lastTo = [&](__m512i hi, int bound) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        return _mm512_min_epi64(_mm512_set1_epi64(int64_t(bound) - 1), _mm512_srai_epi64(_mm512_sub_epi64(hi, centre), kSubPixelBits));
    };
    const __m512i first = firstFrom(minY, clip.minY), last = lastTo(maxY, clip.maxY);
    const __m512i firstX = firstFrom(minX, clip.minX), lastX = lastTo(maxX, clip.maxX);
    const __m512i rows = _mm512_sub_epi64(last, first), columns = _mm512_sub_epi64(lastX, firstX);
    const __m512i width = _mm512_sub_epi64(maxX, minX), height = _mm512_sub_epi64(maxY, minY);
    const __m512i four = _mm512_set1_epi64(4);
    // narrow() (shade.cpp), inRange, the tiny box and narrowLanesHold.
    const __mmask8 taken = __mmask8(draw & lanes.inRange) & _mm512_cmplt_epi64_mask(width, _mm512_set1_epi64(16 * kSubPixelOne)) &
                           _mm512_cmplt_epi64_mask(rows, four) & _mm512_cmplt_epi64_mask(columns, four) &
                           _mm512_cmplt_epi64_mask(_mm512_mullo_epi64(width, height), _mm512_set1_epi64((int64_t{1} << 31) - 1));
    if (taken == 0) return 0;

    // Coverage: each edge function at centre (column c, row r) of the box, tinyRamp's int32
    // lanes (wrapping as they do: only values inside the box are looked at).
    const __m512i px = _mm512_add_epi64(_mm512_slli_epi64(firstX, kSubPixelBits), centre);
    const __m512i py = _mm512_add_epi64(_mm512_slli_epi64(first, kSubPixelBits), centre);
    __m256i at[3], right[3], down[3];
    for (int k = 0; k < 3; ++k) {
        const __m512i a = _mm512_load_si512(lanes.edgeA[k]), b = _mm512_load_si512(lanes.edgeB[k]);
        const __m512i c = _mm512_load_si512(lanes.edgeC[k]);
        at[k] = low32(_mm512_add_epi64(_mm512_add_epi64(_mm512_mullo_epi64(a, px), _mm512_mullo_epi64(b, py)), c));
        right[k] = low32(_mm512_slli_epi64(a, kSubPixelBits));
        down[k] = low32(_mm512_slli_epi64(b, kSubPixelBits));
    }
    const __m256i columns32 = low32(columns), rows32 = low32(rows);
    __m256i covered = _mm256_setzero_si256();
    __mmask8 inColumn[4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) inColumn[c] = _mm256_cmpgt_epi32_mask(columns32, _mm256_set1_epi32(c - 1));
    __m256i skip[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        const __mmask8 inRow = _mm256_cmpgt_epi32_mask(rows32, _mm256_set1_epi32(r - 1));
        __m256i e0 = at[0], e1 = at[1], e2 = at[2];
        skip[r] = _mm256_set1_epi32(4); // where the row covers nothing
        __mmask8 hit[4];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            const __mmask8 outside = _mm256_movepi32_mask(_mm256_ternarylogic_epi32(e0, e1, e2, 0xfe));
            hit[c] = __mmask8(~outside) & inRow & inColumn[c];
            covered = _mm256_mask_or_epi32(covered, hit[c], covered, _mm256_set1_epi32(1 << (4 * r + c)));
            e0 = _mm256_add_epi32(e0, right[0]), e1 = _mm256_add_epi32(e1, right[1]), e2 = _mm256_add_epi32(e2, right[2]);
        }
#pragma GCC unroll 4
        for (int c = 3; c >= 0; --c) skip[r] = _mm256_mask_mov_epi32(skip[r], hit[c], _mm256_set1_epi32(c));
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) at[k] = _mm256_add_epi32(at[k], down[k]);
    }

    // The rows' starts in tinyRamp's double operations, then its pixel pairs: lane 2r + m of
    // a triangle's register holds row r's pixels 2m and 2m + 1 from the box's first column.
    const __m512d fromX = _mm512_sub_pd(_mm512_set1_pd(0.5), _mm512_load_pd(lanes.originX));
    const __m512d fromY = _mm512_sub_pd(_mm512_add_pd(_mm512_cvtepi64_pd(first), _mm512_set1_pd(0.5)), _mm512_load_pd(lanes.originY));
    const __m256i firstX32 = low32(firstX);
    const __m512d v0[3] = {evenOf(lanes.v0RG), oddOf(lanes.v0RG), _mm512_load_pd(lanes.v0B)};
    const __m512d dx[3] = {evenOf(lanes.dxRG), oddOf(lanes.dxRG), _mm512_load_pd(lanes.dxB)};
    const __m512d dy[3] = {evenOf(lanes.dyRG), oddOf(lanes.dyRG), _mm512_load_pd(lanes.dyB)};
    const __m512i d[3] = {evenOf(lanes.dRG), oddOf(lanes.dRG), _mm512_load_si512(lanes.dB)};
    __m256i step[3];
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) step[c] = _mm256_slli_epi32(low32(_mm512_srai_epi64(d[c], 8)), kScale[c]);
    __m256i pairs[8];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        const __m512d ox = _mm512_add_pd(_mm512_cvtepi32_pd(_mm256_add_epi32(skip[r], firstX32)), fromX);
        const __m512d oy = _mm512_add_pd(fromY, _mm512_set1_pd(double(r)));
        // Each channel's value at the row's pixels 0 and 2 from the box's first column (2m - skip
        // steps past the span's start).
        __m256i at0[3], at2[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            const __m512d levels = _mm512_add_pd(_mm512_add_pd(v0[c], _mm512_mul_pd(dx[c], ox)), _mm512_mul_pd(dy[c], oy));
            const __m512d v = _mm512_add_pd(_mm512_mul_pd(levels, _mm512_set1_pd(4294967296.0)), _mm512_set1_pd(0.5));
            // floor(v) converted in one rounding: the same integer as tinyRamp's rounding and
            // exact conversion.
            const __m512i x = _mm512_add_epi64(_mm512_cvt_roundpd_epi64(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
                                               _mm512_set1_epi64(kHalfLevel));
            // The start's high half as the lanes keep it (Lanes), x << (s + 24) >> 32: bits
            // 8 - s up of x.
            const __m256i start = low32(_mm512_srli_epi64(x, 8 - kScale[c]));
            at0[c] = _mm256_add_epi32(start, _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), skip[r]), step[c]));
            at2[c] = _mm256_add_epi32(start, _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_set1_epi32(2), skip[r]), step[c]));
        }
        const Lanes low{at0[0], at0[1], at0[2], _mm256_add_epi32(at0[0], step[0]), _mm256_add_epi32(at0[1], step[1]),
                        _mm256_add_epi32(at0[2], step[2])};
        const Lanes high{at2[0], at2[1], at2[2], _mm256_add_epi32(at2[0], step[0]), _mm256_add_epi32(at2[1], step[1]),
                         _mm256_add_epi32(at2[2], step[2])};
        pairs[2 * r] = pixelPairs(low);
        pairs[2 * r + 1] = pixelPairs(high);
    }
    __m256i each[8];
    transpose8(pairs, each);
    for (int i = 0; i < 8; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(tiny.pairs[i]), each[i]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(tiny.covered), covered);
    // Addresses as integers: a lane that covers nothing stores nothing, and its place may lie
    // past the frame.
    const __m512i offset = _mm512_add_epi64(_mm512_mullo_epi64(first, _mm512_set1_epi64(target.stride)), firstX);
    _mm512_store_si512(tiny.line, _mm512_add_epi64(_mm512_set1_epi64(int64_t(reinterpret_cast<uintptr_t>(target.pixels))),
                                                   _mm512_slli_epi64(offset, 1)));
    return taken;
}

SOFTBOARD_AVX512_TARGET void drawHeldTinyRamps(const HeldTinyRamps& tiny, uint32_t which, int stride)
{
    // tinyRamp's stores: row r's pixels are the register's 4r .. 4r + 3.
    const uintptr_t down = sizeof(uint16_t) * (uintptr_t(stride) - 4);
    for (; which != 0; which &= which - 1) {
        const int lane = __builtin_ctz(which);
        const __m256i pixels = _mm256_load_si256(reinterpret_cast<const __m256i*>(tiny.pairs[lane]));
        const uint32_t covered = tiny.covered[lane];
        const uintptr_t line = uintptr_t(tiny.line[lane]);
        for (uint32_t r = 0; r < 4; ++r) {
            _mm256_mask_storeu_epi16(reinterpret_cast<void*>(line + r * down), __mmask16(covered & (0xfu << (4 * r))), pixels);
        }
    }
}

#pragma GCC diagnostic pop

} // namespace avx512
} // namespace softboard

#endif

// span_avx512.cpp - the AVX-512 ramp loop: the plain loop's pixels, sixteen a step, eight in
// each half of the lanes. Every function here that uses the wider instructions carries
// SOFTBOARD_AVX512_TARGET (simd.h).
#include "softboard/span_avx512_lanes.h"

#if SOFTBOARD_AVX512

#include "softboard/raster_lanes.h"

#include <algorithm>

namespace softboard {
namespace avx512 {

namespace {

// x and y: the shifted 32.32 values, red, green and blue in the low three 64-bit lanes, at
// the first pixel of the stretch the low half walks and of the one the high half walks.
// The pixels' offsets from each half's start are evens and odds (the ramp's even and odd, or
// their in-order forms).
SOFTBOARD_AVX512_INLINE Lanes lanesAt(const uint32_t (&evens)[3][8], const uint32_t (&odds)[3][8], __m256i x, __m256i y)
{
    // Channel c's start in the low half's four lanes, the other stretch's in the high four.
    auto channel = [&](int c, __m256i& even, __m256i& odd) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        const int h = 2 * c + 1;
        const __m256i base = _mm256_permutex2var_epi32(x, _mm256_setr_epi32(h, h, h, h, 8 + h, 8 + h, 8 + h, 8 + h), y);
        even = _mm256_add_epi32(base, _mm256_load_si256(reinterpret_cast<const __m256i*>(evens[c])));
        odd = _mm256_add_epi32(base, _mm256_load_si256(reinterpret_cast<const __m256i*>(odds[c])));
    };
    Lanes l;
    channel(0, l.evenR, l.oddR);
    channel(1, l.evenG, l.oddG);
    channel(2, l.evenB, l.oddB);
    return l;
}

SOFTBOARD_AVX512_INLINE Lanes lanesAt(const RampTriangle& ramp, __m256i x, __m256i y) { return lanesAt(ramp.even, ramp.odd, x, y); }

SOFTBOARD_AVX512_INLINE void stepGroup(Lanes& l, __m256i eightR, __m256i eightG, __m256i eightB)
{
    l.evenR = _mm256_add_epi32(l.evenR, eightR);
    l.oddR = _mm256_add_epi32(l.oddR, eightR);
    l.evenG = _mm256_add_epi32(l.evenG, eightG);
    l.oddG = _mm256_add_epi32(l.oddG, eightG);
    l.evenB = _mm256_add_epi32(l.evenB, eightB);
    l.oddB = _mm256_add_epi32(l.oddB, eightB);
}

// The low half's eight pixels at low, the high half's at high: a masked store of the whole
// register eight pixels before high writes the high half alone, without moving it down (and
// touches nothing it does not write: masked-off pixels are neither written nor read).
SOFTBOARD_AVX512_INLINE void storeHalves(uint16_t* low, uint16_t* high, __m256i p)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(p));
    _mm256_mask_storeu_epi16(high - 8, __mmask16(0xff00), p);
}

// n pixels of channels stepping in 32.32 fixed point, every value known to stay in range; x
// holds red, green and blue's values at the span's first pixel in its low three lanes, as
// the lanes keep them (shifted). The plain loop's stretches: kRampStretch pixels of whole groups of
// eight, then the rest.
SOFTBOARD_AVX512_INLINE void writeRamp(const RampTriangle& ramp, uint16_t* row, int n, __m256i x)
{
    static_assert(kRampStretch == 7 * 8, "a stretch is seven groups of eight");
    const __m256i eightR = _mm256_set1_epi32(int32_t(ramp.eight[0])), eightG = _mm256_set1_epi32(int32_t(ramp.eight[1])),
                  eightB = _mm256_set1_epi32(int32_t(ramp.eight[2]));
    const __m256i pair = _mm256_load_si256(reinterpret_cast<const __m256i*>(ramp.pair));
    const int whole = n & ~7;
    int first = 0;
    __m256i x0 = x, x1 = _mm256_add_epi64(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(ramp.stretch)));
    for (; first + 2 * kRampStretch <= whole; first += 2 * kRampStretch) {
        Lanes l = lanesAt(ramp, x0, x1);
#pragma GCC unroll 7
        for (int g = 0; g < 7; ++g) {
            storeHalves(row + first + 8 * g, row + first + kRampStretch + 8 * g, pixelPairs(l));
            stepGroup(l, eightR, eightG, eightB);
        }
        x0 = _mm256_add_epi64(x0, pair);
        x1 = _mm256_add_epi64(x1, pair);
    }
    if (first == n) return;
    // What is left: a stretch from first, maybe a second 56 pixels on, then the rest from
    // whole, the last pixels short of a group; each on its own.
    const __m256i xRest = _mm256_add_epi64(
        x0, _mm256_mullo_epi64(_mm256_set1_epi64x(whole - first), _mm256_load_si256(reinterpret_cast<const __m256i*>(ramp.step))));
    const int firstLength = std::min(whole - first, kRampStretch), restLength = n - whole;
    const bool second = whole - first > kRampStretch;
    // A stretch alone, both halves of the lanes on it: the high half eight pixels past the low
    // one, so that each step is sixteen pixels in order, one store.
    auto oneStretch = [&](uint16_t* p, int length, __m256i xStretch) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        Lanes l = lanesAt(ramp.evenInOrder, ramp.oddInOrder, xStretch, xStretch);
        const __m256i sixteenR = _mm256_set1_epi32(int32_t(ramp.sixteen[0])),
                      sixteenG = _mm256_set1_epi32(int32_t(ramp.sixteen[1])),
                      sixteenB = _mm256_set1_epi32(int32_t(ramp.sixteen[2]));
        int k = 0;
        for (; k + 16 <= length; k += 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k), pixelPairs(l));
            stepGroup(l, sixteenR, sixteenG, sixteenB);
        }
        if (k < length) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), _mm256_castsi256_si128(pixelPairs(l)));
    };
    // The rest, 1 to 7 pixels from its own start: one group, as far as it goes.
    auto rest = [&](uint16_t* p, int length) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        _mm_mask_storeu_epi16(p, __mmask8((1u << length) - 1), _mm256_castsi256_si128(pixelPairs(lanesAt(ramp, xRest, xRest))));
    };
    if (firstLength > 0) oneStretch(row + first, firstLength, x0);
    if (second) oneStretch(row + first + kRampStretch, whole - first - kRampStretch, x1);
    if (restLength > 0) rest(row + whole, restLength);
}

// The 32.32 values as the lanes keep them (Lanes).
SOFTBOARD_AVX512_INLINE __m256i shifted(__m256i x)
{
    return _mm256_sllv_epi64(x, _mm256_setr_epi64x(kScale[0] + 24, kScale[1] + 24, kScale[2] + 24, 0));
}

// Red and green's two lanes and blue's (in the low lane) as one set of four.
SOFTBOARD_AVX512_INLINE __m256d wide(__m128d rg, __m128d b) { return _mm256_insertf128_pd(_mm256_castpd128_pd256(rg), b, 1); }

// ---- a narrow triangle, eight rows a step ----

// GCC's own AVX-512 intrinsics start their results from an "undefined" vector, which it then
// warns may be used uninitialized; none is.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// A narrow triangle's rows are drawn eight at a time: their coverage, then the starts of
// their spans for all eight at once (a row in each 64-bit lane, a channel a register), then
// their pixels. A start waits on the row's coverage and is itself a long chain of steps, so
// each step of the work is taken for the eight rows together. The plane at a span's start,
// (v0 + dx ox) + dy oy in Triangle::at's order, is a column's (v0 + dx ox) plus a row's
// dy oy: the columns' terms are worked out once a triangle, and a row takes its first
// covered column's.

// The box of a narrow triangle's pixel centres inside the clip: rows first .. last and the
// columns from firstX, up to 8 (kGroups 1) or 16 (2).
struct NarrowBox {
    int64_t first, last, firstX;
    uint32_t columns; // the box's columns, from bit 0 up
};

// The level planes' row terms and column terms. A column's term is kept where the exponent
// of 2^j, j its column, falls in a permute's index: (1023 + j) mod 8 (or 16) is j - 1.
template <int kGroups>
struct NarrowPlanes {
    __m512d columns[3][kGroups]; // v0 + dx ox, the column for lane i being i + 1 (mod 8 kGroups)
    __m512d dy[3];
};

template <int kGroups>
SOFTBOARD_AVX512_INLINE NarrowPlanes<kGroups> narrowPlanes(const sse2::RampTriangle& ramp, const NarrowBox& box)
{
    const double* v0 = reinterpret_cast<const double*>(&ramp.v0RG);
    const double* dx = reinterpret_cast<const double*>(&ramp.dxRG);
    const double* dy = reinterpret_cast<const double*>(&ramp.dyRG);
    const double planeV0[3] = {v0[0], v0[1], _mm_cvtsd_f64(ramp.v0B)};
    const double planeDx[3] = {dx[0], dx[1], _mm_cvtsd_f64(ramp.dxB)};
    const double planeDy[3] = {dy[0], dy[1], _mm_cvtsd_f64(ramp.dyB)};
    // (x0 + 0.5) - originX is x0 + (0.5 - originX), and that is (firstX + (0.5 - originX)) + j:
    // each exact, multiples of 2^-8 below 2^23 (setup keeps positions below 2^21 pixels), so
    // the very doubles the span loops form.
    const __m512d from = _mm512_set1_pd(double(box.firstX) + (0.5 - ramp.ramp.tri->originX));
    __m512d ox[kGroups];
    ox[0] = _mm512_add_pd(from, _mm512_setr_pd(1, 2, 3, 4, 5, 6, 7, kGroups == 1 ? 0 : 8));
    if constexpr (kGroups == 2) ox[1] = _mm512_add_pd(from, _mm512_setr_pd(9, 10, 11, 12, 13, 14, 15, 0));
    NarrowPlanes<kGroups> p;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
#pragma GCC unroll 2
        for (int g = 0; g < kGroups; ++g) {
            p.columns[c][g] = _mm512_add_pd(_mm512_set1_pd(planeV0[c]), _mm512_mul_pd(_mm512_set1_pd(planeDx[c]), ox[g]));
        }
        p.dy[c] = _mm512_set1_pd(planeDy[c]);
    }
    return p;
}

// Channel c's plane at eight rows' span starts: their first covered columns' terms (at
// each row's exponent) plus their rows' terms.
template <int kGroups>
SOFTBOARD_AVX512_INLINE __m512d levelsAt(const NarrowPlanes<kGroups>& p, int c, __m512i exponent, __m512d oy)
{
    const __m512d column = kGroups == 1 ? _mm512_permutexvar_pd(exponent, p.columns[c][0])
                                        : _mm512_permutex2var_pd(p.columns[c][0], exponent, p.columns[c][kGroups - 1]);
    return _mm512_add_pd(column, _mm512_mul_pd(p.dy[c], oy));
}

// Each row's covered columns (one a 64-bit lane, bit j column j) as the exponent field of
// its lowest bit, 2^j as a double: 1023 + j, or 0 for a row with none.
SOFTBOARD_AVX512_INLINE __m512i firstColumns(__m512i rows)
{
    const __m512i lowest = _mm512_and_si512(rows, _mm512_sub_epi64(_mm512_setzero_si512(), rows));
    return _mm512_srli_epi64(_mm512_castpd_si512(_mm512_cvtepi64_pd(lowest)), 52);
}

// floor(levels x 2^32 + 1/2) >> (8 - kScale[c]): the low 32 bits of each 64-bit lane the
// start as the lanes keep it but for kHalfLevel, whose low bits are zero, so that adding it
// later carries into nothing. levels x 2^32 is exact and so is its sum with 1/2 wherever
// toFixed32InRange's is; scaled by a power of two it stays so, and one fused step rounds it
// as that sum was rounded. The floor of a value over 2^k is the floor of its floor over 2^k.
SOFTBOARD_AVX512_INLINE __m512i laneStarts(__m512d levels, int c)
{
    const int k = 8 - kScale[c];
    const __m512d v = _mm512_fmadd_pd(levels, _mm512_set1_pd(double(uint64_t{1} << (32 - k))),
                                      _mm512_set1_pd(1.0 / double(uint64_t{2} << k)));
    return _mm512_cvt_roundpd_epi64(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// The same in full 32.32, floor(levels x 2^32 + 1/2).
SOFTBOARD_AVX512_INLINE __m512i fixedStarts(__m512d levels)
{
    const __m512d v = _mm512_fmadd_pd(levels, _mm512_set1_pd(4294967296.0), _mm512_set1_pd(0.5));
    return _mm512_cvt_roundpd_epi64(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// Channel c's step a pixel, and kHalfLevel, as the lanes keep them.
SOFTBOARD_AVX512_INLINE uint32_t laneStep(const sse2::RampTriangle& ramp, int c)
{
    return uint32_t(ramp.ramp.levelStep[c] >> 8) << kScale[c];
}
SOFTBOARD_AVX512_INLINE uint32_t laneHalf(int c) { return uint32_t(uint64_t(kHalfLevel) >> (8 - kScale[c])); }

// pixelPairs (span_avx512_lanes.h) in sixteen lanes.
SOFTBOARD_AVX512_INLINE __m512i pixelPairs(__m512i oddR, __m512i oddG, __m512i oddB, __m512i evenR, __m512i evenG,
                                           __m512i evenB)
{
    __m512i p = _mm512_srli_epi32(oddR, 27);
    p = _mm512_shldi_epi32(p, oddG, 6);
    p = _mm512_shldi_epi32(p, oddB, 5);
    p = _mm512_shldi_epi32(p, evenR, 5);
    p = _mm512_shldi_epi32(p, evenG, 6);
    return _mm512_shldi_epi32(p, evenB, 5);
}

// The three edge functions at the box's pixel centres, columns across the lanes: 8 columns
// of two rows (kGroups 1) or 16 of one, and their step down one such set of rows. E >= 0 for
// all three is the reference's test, so the pixels are the same; the lanes hold E while the
// box's do (narrowLanesHold), and lanes past it may wrap: they are never looked at.
template <int kGroups>
SOFTBOARD_AVX512_INLINE void boxEdges(const Triangle& tri, const NarrowBox& box, __m512i at[3], __m512i down[3])
{
    const __m512i columns = kGroups == 1 ? _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7)
                                         : _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Each lane's pixel centre, and E there as a x + b y + c modulo 2^32: its low 32 bits,
    // which are E where E fits them.
    const __m512i x = _mm512_add_epi32(_mm512_set1_epi32(int32_t(pixelCentre(box.firstX))),
                                       _mm512_slli_epi32(columns, kSubPixelBits));
    __m512i y = _mm512_set1_epi32(int32_t(pixelCentre(box.first)));
    if constexpr (kGroups == 1) y = _mm512_mask_add_epi32(y, __mmask16(0xff00), y, _mm512_set1_epi32(kSubPixelOne));
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        const Edge& edge = tri.edges[k];
        const __m512i b = _mm512_set1_epi32(int32_t(edge.b));
        at[k] = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(_mm512_set1_epi32(int32_t(edge.a)), x), _mm512_mullo_epi32(b, y)),
                                 _mm512_set1_epi32(int32_t(edge.c)));
        down[k] = _mm512_slli_epi32(b, kSubPixelBits + (kGroups == 1 ? 1 : 0));
    }
}

// The box's next eight rows' coverage: the columns a row covers in a byte (kGroups 1) or 16
// bits (2) each, rows from the low bits up, in covered[0] and (kGroups 2) covered[1]; rows
// past the last none. The edge values are left at the row after the eighth.
template <int kGroups>
SOFTBOARD_AVX512_INLINE void coverEight(__m512i e[3], const __m512i down[3], const NarrowBox& box, int64_t y,
                                        uint64_t covered[kGroups])
{
    constexpr int kSteps = 4 * kGroups;
    __mmask16 o[kSteps];
#pragma GCC unroll 8
    for (int r = 0; r < kSteps; ++r) {
        o[r] = _mm512_movepi32_mask(_mm512_ternarylogic_epi32(e[0], e[1], e[2], 0xfe));
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) e[k] = _mm512_add_epi32(e[k], down[k]);
    }
    constexpr int kBits = 8 * kGroups;
    const uint64_t columns = uint64_t(box.columns) * (kGroups == 1 ? 0x0101010101010101ull : 0x0001000100010001ull);
    const int64_t rows = box.last - y + 1;
#pragma GCC unroll 2
    for (int h = 0; h < kGroups; ++h) {
        const __mmask16* q = o + 4 * h;
        const uint64_t outside = _mm512_kunpackd(_mm512_kunpackw(q[3], q[2]), _mm512_kunpackw(q[1], q[0]));
        const int64_t inHalf = std::clamp<int64_t>(rows - 4 * h * (kGroups - 1), 0, 64 / kBits);
        const uint64_t inRows = inHalf == 64 / kBits ? ~uint64_t{0} : (uint64_t{1} << (kBits * inHalf)) - 1;
        covered[h] = ~outside & columns & inRows;
    }
}

// The first eight rows' offsets from the origin, (y + 0.5) - originY, and where the box's
// first column lies in the first of them, with the distance from one row to the next: as
// integers, since the rows past the last of a step store nothing and their places may lie
// past the frame.
struct RowsAt {
    __m512d oy;
    uintptr_t line, stride;
};

SOFTBOARD_AVX512_INLINE RowsAt rowsAt(const sse2::RampTriangle& ramp, const NarrowBox& box)
{
    const Target target = ramp.ramp.target;
    return {_mm512_add_pd(_mm512_set1_pd((double(box.first) + 0.5) - ramp.ramp.tri->originY),
                          _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7)),
            reinterpret_cast<uintptr_t>(target.pixels + size_t(box.first) * size_t(target.stride) + box.firstX),
            sizeof(uint16_t) * uintptr_t(target.stride)};
}

// The rows of a narrow triangle whose pixel centres lie within 8 columns and whose channels
// stay in range: the pixels of the narrow ramp (avx2::runNarrowRamp) for the spans the
// rasterizer finds. A span is at most eight pixels, one group, so nothing restarts. Four rows
// are one register of pixel pairs, row r's from the box's first column at lanes 4r .. 4r + 3,
// each lane its column's value (the row's start less its first covered column's steps, plus
// its own): each row is one masked store through its coverage, placed so that its eight
// pixels land on its row. Masked-off pixels are neither read nor written.
SOFTBOARD_AVX512_INLINE void narrowRows8(const sse2::RampTriangle& ramp, const NarrowBox& box)
{
    const NarrowPlanes<1> planes = narrowPlanes<1>(ramp, box);
    __m512i edges[3], down[3];
    boxEdges<1>(*ramp.ramp.tri, box, edges, down);
    // A lane's value is the row's start (laneStarts, at exponent 1023 + j for its first
    // covered column j), less (1023 + j) steps, plus 1023 + its own column's, plus kHalfLevel.
    __m512i even[3], odd[3], step[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        const uint32_t e = laneStep(ramp, k);
        step[k] = _mm512_set1_epi64(int64_t(e));
        even[k] = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6, 0, 2, 4, 6, 0, 2, 4, 6),
                                                      _mm512_set1_epi32(int32_t(e))),
                                   _mm512_set1_epi32(int32_t(laneHalf(k) + 1023 * e)));
        odd[k] = _mm512_add_epi32(even[k], _mm512_set1_epi32(int32_t(e)));
    }
    RowsAt at = rowsAt(ramp, box);
    for (int64_t y = box.first; y <= box.last; y += 8) {
        uint64_t covered[1];
        coverEight<1>(edges, down, box, y, covered);
        const __m512i exponent = firstColumns(_mm512_cvtepu8_epi64(_mm_set_epi64x(0, int64_t(covered[0]))));
        __m512i starts[3];
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            starts[k] = _mm512_sub_epi64(laneStarts(levelsAt(planes, k, exponent, at.oy), k), _mm512_mul_epu32(exponent, step[k]));
        }
        // Four rows a register, the second four only where there are rows past the fourth.
        const int64_t rows = box.last - y + 1;
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            if (h > 0 && rows <= 4) break;
            const __m512i pick = _mm512_add_epi32(_mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6),
                                                  _mm512_set1_epi32(8 * h));
            __m512i e[3], o[3];
#pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                const __m512i base = _mm512_permutexvar_epi32(pick, starts[k]);
                e[k] = _mm512_add_epi32(base, even[k]), o[k] = _mm512_add_epi32(base, odd[k]);
            }
            const __m512i pixels = pixelPairs(o[0], o[1], o[2], e[0], e[1], e[2]);
            // The register's two halves, rows 0 and 1 and rows 2 and 3 of its four: a masked
            // store of a half 16 bytes before the row writes its high eight pixels alone, in
            // place.
            const __m256i halves[2] = {_mm512_castsi512_si256(pixels), _mm512_extracti64x4_epi64(pixels, 1)};
#pragma GCC unroll 4
            for (int r = 0; r < 4; ++r) {
                const uint32_t bits = uint32_t(covered[0] >> (32 * h + 16 * (r >> 1)));
                const uintptr_t to = at.line + uintptr_t(4 * h + r) * at.stride - uintptr_t(16 * (r & 1));
                _mm256_mask_storeu_epi16(reinterpret_cast<void*>(to), __mmask16(bits & (0xffu << (8 * (r & 1)))), halves[r >> 1]);
            }
        }
        at.oy = _mm512_add_pd(at.oy, _mm512_set1_pd(8.0));
        at.line += 8 * at.stride;
    }
}

// The rows of a narrow triangle whose pixel centres lie within 16 columns (and whose
// channels stay in range): the pixels of the narrow ramp for the spans the rasterizer finds.
// Each row is one step of lanes: the low half from the span's start, the high half from the
// start of its second group of eight, which a span of nine to fifteen pixels restarts from
// the 32.32 sum (start + 8 d) and one of sixteen steps on to (start's 8.24 value + 8 (d >>
// 8)). The row is written through the coverage itself as a mask: nothing past the span is
// read or written.
SOFTBOARD_AVX512_INLINE void narrowRows16(const sse2::RampTriangle& ramp, const NarrowBox& box)
{
    const NarrowPlanes<2> planes = narrowPlanes<2>(ramp, box);
    __m512i edges[3], down[3];
    boxEdges<2>(*ramp.ramp.tri, box, edges, down);
    __m256i even[3], odd[3];
    __m512i restart[3], onward[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        const uint32_t e = laneStep(ramp, k);
        even[k] = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6), _mm256_set1_epi32(int32_t(e))),
                                   _mm256_set1_epi32(int32_t(laneHalf(k))));
        odd[k] = _mm256_add_epi32(even[k], _mm256_set1_epi32(int32_t(e)));
        restart[k] = _mm512_set1_epi64(int64_t(uint64_t(ramp.ramp.levelStep[k]) * 8));
        onward[k] = _mm512_set1_epi64(int64_t(8 * e));
    }
    RowsAt at = rowsAt(ramp, box);
    for (int64_t y = box.first; y <= box.last; y += 8) {
        uint64_t covered[2];
        coverEight<2>(edges, down, box, y, covered);
        const __m512i each = _mm512_cvtepu16_epi64(_mm_set_epi64x(int64_t(covered[1]), int64_t(covered[0])));
        const __m512i exponent = firstColumns(each);
        const __mmask8 full = _mm512_cmpeq_epi64_mask(each, _mm512_set1_epi64(0xffff));
        __m256i low[3], high[3];
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            const int shift = 8 - kScale[k];
            const __m512i x = fixedStarts(levelsAt(planes, k, exponent, at.oy));
            const __m512i from = _mm512_srli_epi64(x, shift);
            const __m512i second =
                _mm512_mask_add_epi64(_mm512_srli_epi64(_mm512_add_epi64(x, restart[k]), shift), full, from, onward[k]);
            low[k] = _mm512_cvtepi64_epi32(from);
            high[k] = _mm512_cvtepi64_epi32(second);
        }
        // Rows past the last are worked out no further: a row's pixels cost more than the
        // branch that leaves them.
        const int64_t rows = box.last - y + 1;
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            if (r > 0 && r >= rows) break;
            const uint32_t row = uint32_t(covered[r >> 2] >> (16 * (r & 3))) & 0xffff;
            const __m256i pick = _mm256_setr_epi32(r, r, r, r, 8 + r, 8 + r, 8 + r, 8 + r);
            __m256i e[3], o[3];
#pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                const __m256i base = _mm256_permutex2var_epi32(low[k], pick, high[k]);
                e[k] = _mm256_add_epi32(base, even[k]), o[k] = _mm256_add_epi32(base, odd[k]);
            }
            const Lanes l{e[0], e[1], e[2], o[0], o[1], o[2]};
            const unsigned skip = unsigned(__builtin_ctz(row | 0x10000u));
            const uintptr_t to = at.line + uintptr_t(r) * at.stride + sizeof(uint16_t) * skip;
            _mm256_mask_storeu_epi16(reinterpret_cast<void*>(to), __mmask16(row >> skip), pixelPairs(l));
        }
        at.oy = _mm512_add_pd(at.oy, _mm512_set1_pd(8.0));
        at.line += 8 * at.stride;
    }
}

} // namespace

SOFTBOARD_AVX512_TARGET bool drawNarrowRamp(const sse2::RampTriangle& ramp, const Rect& clip)
{
    if (!ramp.ramp.inRange) return false;
    const Triangle& tri = *ramp.ramp.tri;
    if (clip.empty()) return true;
    int64_t first, last;
    rowRange(tri, clip, first, last);
    if (first > last) return true;
    const int64_t firstX = std::max<int64_t>(clip.minX, firstCentreFrom(tri.minX));
    const int64_t lastX = std::min<int64_t>(clip.maxX - 1, lastCentreTo(tri.maxX));
    if (lastX - firstX >= 16) return false;
    if (firstX > lastX) return true; // no centre's column: nothing covered
    if (!narrowLanesHold(tri)) return false;
    if (last - first < 4 && lastX - firstX < 4) {
        tinyRamp(ramp, first, last, firstX, lastX);
        return true;
    }
    const NarrowBox box{first, last, firstX, (uint32_t{1} << (lastX - firstX + 1)) - 1};
    if (lastX - firstX < 8) {
        narrowRows8(ramp, box);
    } else {
        narrowRows16(ramp, box);
    }
    return true;
}

#pragma GCC diagnostic pop

void prepareRamp(RampTriangle& ramp)
{
    const softboard::RampTriangle& plain = ramp.sse2.ramp;
    for (int c = 0; c < 3; ++c) {
        const uint32_t e = uint32_t(plain.levelStep[c] >> 8);
        for (uint32_t k = 0; k < 4; ++k) {
            ramp.even[c][k] = ramp.even[c][k + 4] = (2 * k * e) << kScale[c];
            ramp.odd[c][k] = ramp.odd[c][k + 4] = ((2 * k + 1) * e) << kScale[c];
        }
        ramp.eight[c] = (8 * e) << kScale[c];
        // The sums the lanes would make, wrapping alike.
        for (int k = 0; k < 8; ++k) {
            const uint32_t high = k < 4 ? 0 : ramp.eight[c];
            ramp.evenInOrder[c][k] = ramp.even[c][k] + high;
            ramp.oddInOrder[c][k] = ramp.odd[c][k] + high;
        }
        ramp.sixteen[c] = ramp.eight[c] + ramp.eight[c];
    }
    // The 32.32 steps shifted as the lanes keep the values (Lanes), wrapping as they do:
    // only values inside a span matter.
    for (int c = 0; c < 3; ++c) {
        const uint64_t d = uint64_t(plain.levelStep[c]) << (kScale[c] + 24);
        ramp.step[c] = int64_t(d);
        ramp.stretch[c] = int64_t(d * uint64_t(kRampStretch));
        ramp.pair[c] = int64_t(d * uint64_t(2 * kRampStretch));
    }
    ramp.step[3] = ramp.stretch[3] = ramp.pair[3] = 0;
}

SOFTBOARD_AVX512_TARGET void runRamp(const RampTriangle& ramp, const Span* batch, int count)
{
    const softboard::RampTriangle& plain = ramp.sse2.ramp;
    if (plain.inRange) {
        // sse2::rampStarts with red, green and blue in one set of four lanes: each lane's
        // operations are those of the SSE2 lanes, in the same order, then setup.h's floor
        // (floorToInt64) and kHalfLevel, as startLanes does.
        const __m256d v0 = wide(ramp.sse2.v0RG, ramp.sse2.v0B), dx = wide(ramp.sse2.dxRG, ramp.sse2.dxB),
                      dy = wide(ramp.sse2.dyRG, ramp.sse2.dyB);
        const __m256d magic = _mm256_set1_pd(6755399441055744.0);
        const Triangle& tri = *plain.tri;
        // The starts of a few spans first, then their pixels: a start is a long chain of steps
        // each waiting for the last, which run side by side for several spans; worked out
        // just before its span's pixels, it held every span up.
        constexpr int kAhead = 16;
        alignas(32) int64_t starts[kAhead][4];
        for (int first = 0; first < count; first += kAhead) {
            const int ahead = std::min(kAhead, count - first);
            for (int i = 0; i < ahead; ++i) {
                const Span& span = batch[first + i];
                const __m256d ox = _mm256_set1_pd((span.x0 + 0.5) - tri.originX);
                const __m256d oy = _mm256_set1_pd((span.y + 0.5) - tri.originY);
                const __m256d levels = _mm256_add_pd(_mm256_add_pd(v0, _mm256_mul_pd(dx, ox)), _mm256_mul_pd(dy, oy));
                const __m256d v = _mm256_add_pd(_mm256_mul_pd(levels, _mm256_set1_pd(4294967296.0)), _mm256_set1_pd(0.5));
                const __m256d biased = _mm256_add_pd(v, magic);
                const __m256i nearest = _mm256_sub_epi64(_mm256_castpd_si256(biased), _mm256_castpd_si256(magic));
                const __m256d up = _mm256_cmp_pd(_mm256_sub_pd(biased, magic), v, _CMP_GT_OS); // as _mm_cmpgt_pd
                const __m256i x = _mm256_add_epi64(_mm256_add_epi64(nearest, _mm256_castpd_si256(up)),
                                                   _mm256_set1_epi64x(kHalfLevel));
                _mm256_store_si256(reinterpret_cast<__m256i*>(starts[i]), shifted(x));
            }
            for (int i = 0; i < ahead; ++i) {
                const Span& span = batch[first + i];
                writeRamp(ramp, plain.target.pixels + size_t(span.y) * size_t(plain.target.stride) + span.x0,
                          span.x1 - span.x0, _mm256_load_si256(reinterpret_cast<const __m256i*>(starts[i])));
            }
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        rampSpan(plain, batch[i], [&ramp](uint16_t* row, int n, int64_t r, int64_t g, int64_t b) SOFTBOARD_AVX512_TARGET {
            writeRamp(ramp, row, n, shifted(_mm256_setr_epi64x(r, g, b, 0)));
        });
    }
}

} // namespace avx512
} // namespace softboard

#endif

// span_iterated_lanes.h - what the iterated-blend loops of every width share (span_sse2.cpp,
// span_avx512_blend.cpp): a span's row terms, its columns, and whether its values need the
// clamp. Built where simd.h says SOFTBOARD_SSE2.
#ifndef SOFTBOARD_SPAN_ITERATED_LANES_H
#define SOFTBOARD_SPAN_ITERATED_LANES_H

#include "softboard/span_sse2_lanes.h"

#if SOFTBOARD_SSE2

namespace softboard {
namespace sse2 {

struct IteratedRow {
    __m128d r, g, b, a; // each plane's row term
};

// Fills the columns the span's groups of four read (widened to multiples of four) that the
// triangle's columns do not hold yet.
void reachColumns(IteratedTriangle& it, const Span& span);

// Widens the filled columns from .. to (none when equal) to hold wantFrom .. wantTo as well,
// fill(a, b) filling each new stretch: the filled columns stay one stretch, so two numbers
// say what is there, and the spans of one triangle mostly lie inside what earlier rows filled.
template <typename Fill>
SOFTBOARD_INLINE void widenColumns(int& from, int& to, int wantFrom, int wantTo, const Fill& fill)
{
    if (from == to) {
        fill(wantFrom, wantTo);
        from = wantFrom, to = wantTo;
        return;
    }
    if (wantFrom < from) fill(wantFrom, from), from = wantFrom;
    if (wantTo > to) fill(to, wantTo), to = wantTo;
}

// The general loop's iterated value: the plane times 1/255 in double, to float, clamped
// (kClamp; spanInRange says where the clamp gives back what it is given).
template <bool kClamp>
SOFTBOARD_INLINE __m128 iteratedUnit(__m128d low, __m128d high)
{
    const __m128d toUnit = _mm_set1_pd(1.0 / 255.0);
    const __m128 unit = toFloats(_mm_mul_pd(low, toUnit), _mm_mul_pd(high, toUnit));
    return kClamp ? clamp01x4(unit) : unit;
}

// Whether every iterated value of the span, as the loops work it out before the clamp, lies
// in (0, 1], so that the clamp changes none: then it is left out. Each value is
// float((c(x) + rowTerm) / 255) with c(x) = v0 + dx (x + 1/2 - originX) in double, the
// offset exact (both terms are multiples of 2^-8 below 2^22), and every step a rounded add of
// a constant, a rounded product by a constant or a rounding to float: each is monotone in its
// argument, so the value along the row is monotone in x (rising or falling with dx's sign)
// and lies between its values at the span's first and last pixel. Both in (0, 1] (NaN is
// not), so is every value between; infinities and NaN cannot arise between two finite ends,
// the row term being the same for all. The values at the ends are those the groups work
// out: a group's lane j offsets (x + 1/2) + j, the same exact double.
template <bool kColumns>
SOFTBOARD_INLINE bool spanInRange(const IteratedTriangle& it, const IteratedColumns& columns, const IteratedRow& row,
                                  const Span& span)
{
    const int first = span.x0, last = span.x1 - 1;
    const PlaneLanes* planes[4] = {&it.r, &it.g, &it.b, &it.a};
    const __m128d rowTerms[4] = {row.r, row.g, row.b, row.a};
    __m128d ends[4];
    for (int c = 0; c < 4; ++c) {
        if constexpr (kColumns) {
            ends[c] = _mm_setr_pd(columns.plane[c][first], columns.plane[c][last]);
        } else {
            const __m128d offsets = _mm_sub_pd(_mm_setr_pd(double(first) + 0.5, double(last) + 0.5), it.originX);
            ends[c] = _mm_add_pd(planes[c]->v0, _mm_mul_pd(planes[c]->dx, offsets));
        }
        ends[c] = _mm_add_pd(ends[c], rowTerms[c]);
    }
    const __m128 rg = iteratedUnit<false>(ends[0], ends[1]), ba = iteratedUnit<false>(ends[2], ends[3]);
    const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(rg, _mm_setzero_ps()), _mm_cmple_ps(rg, _mm_set1_ps(1.0f))),
                                     _mm_and_ps(_mm_cmpgt_ps(ba, _mm_setzero_ps()), _mm_cmple_ps(ba, _mm_set1_ps(1.0f))));
    return _mm_movemask_ps(inside) == 0xf;
}

SOFTBOARD_INLINE IteratedRow iteratedRow(const IteratedTriangle& it, const Span& span)
{
    const double rowY = (span.y + 0.5) - it.tri->originY;
    return {rowTerm(it.r, rowY), rowTerm(it.g, rowY), rowTerm(it.b, rowY), rowTerm(it.a, rowY)};
}

// Spans shorter than this are not worth the check.
constexpr int kCheckedSpan = 8;

// ---- source over from floats, where they decide every pixel ----
//
// Source over with no alpha test, the exact groups give a channel of n bits the level
// trunc(t), t = float(float(N out) + h) (N = 2^n - 1, h = kRoundHalf), out = float(float(r a)
// + float(d float(1 - a))), r and a the iterated values float((c + rho) k) in double (c the
// column's double, rho the row term, k the double nearest 1/255), clamped to 0..1, and d the
// old level over N. With u = 2^-24 and R, A the exact (c + rho) / 255 of colour and alpha
// clamped to 0..1, r and a lie within 1.001u of R and A, d within 2.001u of D / N, and t
// within 696u of T = N (R A + (D / N)(1 - A)) + h (r a 3.002u, d (1 - a) 5.003u, the sum
// 9.006u, times 63 and rounded 631.4u, plus h and rounded 64.5u).
//
// The groups from floats (the AVX2 and AVX-512 loops) work in 1/65536 of a level. Colour: w
// = float(c K) + float(rho K), K = N 65536 / 255 (columns.unit keeps the first term a
// column), clamped to 0..65536 N; alpha: a' = float(c k) + float(rho k), clamped to 0..1 (each
// left unclamped where the exact group leaves r and a so: then they lie inside 0..1 and the
// exact values within 1.001u of them); v = a' w + (65536 D (1 - a') + 65536 h + 16). Where |c|
// and |rho| are at most kPlaneBound (500), so that |c| / 255 + |rho| / 255 is at most 3.93: w
// lies within 63 x 3.003u x 3.93 = 743.5u of N R (in levels; two roundings of each term, one
// of the sum), a' within 11.8u of A, 1 - a' within 12.8u; with fused multiply-adds (AVX-512)
// the inner sum within 63 x 12.8u + 64u = 870u of D (1 - A) + h + 2^-12 and v within 11.8u x
// 63 + 743.5u + 870u + 64.5u = 2422u of T + 2^-12 (every value below 2^22 units), and with
// each product rounded on its own too (AVX2) 63u more for each, 2548u. So 65536 t lies within
// 65536 x (696u + 2548u) < 16 units of v - 16, and for W = trunc(v), between W - 32 and W +
// 1: where W's low 16 bits are 32 or more, no level's edge lies in that reach and the level is
// W's top bits. A lane nearer an edge than that (about one in two thousand) sends its group to
// the exact arithmetic.
constexpr double kPlaneBound = 500.0;
constexpr double kUnitScale[4] = {31.0 * 65536.0 / 255.0, 63.0 * 65536.0 / 255.0, 31.0 * 65536.0 / 255.0, 1.0 / 255.0};
constexpr float kUnitBase = 32776.0f + 16.0f; // 65536 h + 16
constexpr int32_t kUndecided = 0xffe0;        // a lane whose W has none of these bits is too near an edge

// Whether every plane's first two terms and row term on the span's columns x0 .. last lie
// within kPlaneBound, NaN not: each column's terms are monotone in x (as in spanInRange), so
// those at the two ends bound them.
inline bool planesBounded(const IteratedColumns& columns, const IteratedRow& row, int x0, int last)
{
    const __m128d rowTerms[4] = {row.r, row.g, row.b, row.a};
    const __m128d bound = _mm_set1_pd(kPlaneBound), magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    __m128d within = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (int c = 0; c < 4; ++c) {
        const __m128d ends = _mm_and_pd(_mm_setr_pd(columns.plane[c][x0], columns.plane[c][last]), magnitude);
        const __m128d rowTerm = _mm_and_pd(rowTerms[c], magnitude);
        within = _mm_and_pd(within, _mm_and_pd(_mm_cmple_pd(ends, bound), _mm_cmple_pd(rowTerm, bound)));
    }
    return _mm_movemask_pd(within) == 3;
}

#if SOFTBOARD_AVX2

// columns.unit from .. to (multiples of four, inside the double columns).
SOFTBOARD_INLINE SOFTBOARD_AVX2_TARGET void fillUnits(IteratedColumns& columns, int from, int to)
{
    for (int c = 0; c < 4; ++c) {
        const __m256d scale = _mm256_set1_pd(kUnitScale[c]);
        for (int x = from; x < to; x += 4) {
            _mm_storeu_ps(columns.unit[c] + x, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(columns.plane[c] + x), scale)));
        }
    }
}

#endif

// A row term as the units take it: float of the double product.
inline float rowUnitScalar(const IteratedRow& row, int c)
{
    const __m128d rowTerms[4] = {row.r, row.g, row.b, row.a};
    return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_mul_sd(rowTerms[c], _mm_set_sd(kUnitScale[c]))));
}

} // namespace sse2
} // namespace softboard

#endif

#endif

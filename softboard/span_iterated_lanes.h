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

} // namespace sse2
} // namespace softboard

#endif

#endif

// span_sse2.cpp - the SSE2 span loop of iterated colour blended, four pixels a step: the
// plain loop's pixels; beside it its AVX2 twin, eight pixels a step, which shares its columns
// and its last few pixels, and its AVX-512 twin, sixteen a step, which shares its columns. The
// ramp loops are in span_sse2_ramp.cpp, the textured loop in span_sse2_textured.cpp.
#include "softboard/span_sse2.h"
#include "softboard/span_avx2.h"
#include "softboard/span_avx512.h"

#if SOFTBOARD_SSE2

#include "softboard/span_avx2_lanes.h"
#include "softboard/span_sse2_lanes.h"

#include <algorithm>
#include <cstring>

namespace softboard {
namespace sse2 {

namespace {

// ---- iterated colour and alpha ----

struct IteratedRow {
    __m128d r, g, b, a; // each plane's row term
};

void fillColumns(IteratedTriangle& it, int from, int to)
{
    const PlaneLanes* planes[4] = {&it.r, &it.g, &it.b, &it.a};
    IteratedColumns& columns = it.columns;
    for (int x = from; x < to; x += 4) {
        __m128d low, high;
        offsetsFrom(x, it.originX, low, high);
        for (int c = 0; c < 4; ++c) {
            const PlaneLanes& p = *planes[c];
            _mm_store_pd(columns.plane[c] + x, _mm_add_pd(p.v0, _mm_mul_pd(p.dx, low)));
            _mm_store_pd(columns.plane[c] + x + 2, _mm_add_pd(p.v0, _mm_mul_pd(p.dx, high)));
        }
    }
}

// The columns a span's groups of four read, widened to multiples of four.
void reachColumns(IteratedTriangle& it, const Span& span)
{
    IteratedColumns& columns = it.columns;
    const int from = span.x0 & ~3, to = (span.x0 + ((span.x1 - span.x0 + 3) & ~3) + 3) & ~3;
    if (columns.from == columns.to) {
        fillColumns(it, from, to);
        columns.from = from, columns.to = to;
        return;
    }
    if (from < columns.from) fillColumns(it, from, columns.from), columns.from = from;
    if (to > columns.to) fillColumns(it, columns.to, to), columns.to = to;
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

// Iterated colour and alpha, blended: the general loop's iterated source, colour combine
// "local" and alpha combine "local" (each the iterated value, clamped), then blend and write.
// kColumns: the planes' first two terms come from the batch's columns. Four pixels from x;
// kClamp false only for a whole group of a span that spanInRange passed.
template <bool kOver, bool kColumns, bool kPartial, bool kClamp = true>
SOFTBOARD_INLINE void iteratedFour(const IteratedTriangle& it, const IteratedColumns& columns, const IteratedRow& row,
                                   int x, uint16_t* pixels, __m128i live)
{
    __m128d low, high;
    if constexpr (!kColumns) offsetsFrom(x, it.originX, low, high);
    // One channel, written out for each: a loop over the four is not unrolled for sure.
    auto unit = [&](const PlaneLanes& plane, const double* column, __m128d rowTerm) SOFTBOARD_LAMBDA_INLINE {
        if constexpr (kColumns) {
            return iteratedUnit<kClamp>(_mm_add_pd(_mm_loadu_pd(column + x), rowTerm),
                                        _mm_add_pd(_mm_loadu_pd(column + x + 2), rowTerm));
        } else {
            return iteratedUnit<kClamp>(planeAt(plane, low, rowTerm), planeAt(plane, high, rowTerm));
        }
    };
    const __m128 r = unit(it.r, columns.plane[0], row.r), g = unit(it.g, columns.plane[1], row.g);
    const __m128 b = unit(it.b, columns.plane[2], row.b), a = unit(it.a, columns.plane[3], row.a);
    if constexpr (kOver) {
        writeOverFour<kPartial>(it.write, _mm_mul_ps(r, a), _mm_mul_ps(g, a), _mm_mul_ps(b, a), a, pixels, live);
    } else {
        writeFour<true, kPartial>(it.write, r, g, b, a, pixels, live);
    }
}

SOFTBOARD_INLINE IteratedRow iteratedRow(const IteratedTriangle& it, const Span& span)
{
    const double rowY = (span.y + 0.5) - it.tri->originY;
    return {rowTerm(it.r, rowY), rowTerm(it.g, rowY), rowTerm(it.b, rowY), rowTerm(it.a, rowY)};
}

// Spans shorter than this are not worth the check.
constexpr int kCheckedSpan = 8;

// The span's pixels from x0 on, four at a time; the whole groups without the clamp where the
// span is inRange (a partial group's lanes past the span may hold any value, and its alpha
// indexes the alpha test's table).
template <bool kOver, bool kColumns>
SOFTBOARD_INLINE void iteratedFours(const IteratedTriangle& it, const IteratedColumns& columns, const IteratedRow& row,
                                    const Span& span, int x0, bool inRange)
{
    uint16_t* pixels = it.target.pixels + size_t(span.y) * size_t(it.target.stride);
    const __m128i all = _mm_set1_epi32(-1);
    int x = x0;
    if (inRange) {
        for (; x + 4 <= span.x1; x += 4) iteratedFour<kOver, kColumns, false, false>(it, columns, row, x, pixels + x, all);
    }
    forFours(pixels, x, span.x1, it.target.stride, [&](auto partial, int at, uint16_t* four, __m128i live) SOFTBOARD_LAMBDA_INLINE {
        iteratedFour<kOver, kColumns, decltype(partial)::value>(it, columns, row, at, four, live);
    });
}

template <bool kOver, bool kColumns>
SOFTBOARD_INLINE void iteratedSpan(const IteratedTriangle& it, const IteratedColumns& columns, const Span& span)
{
    const IteratedRow row = iteratedRow(it, span);
    const bool inRange = span.x1 - span.x0 >= kCheckedSpan && spanInRange<kColumns>(it, columns, row, span);
    iteratedFours<kOver, kColumns>(it, columns, row, span, span.x0, inRange);
}

template <bool kOver>
void iteratedSpans(IteratedTriangle& it, const Span* batch, int count)
{
    const IteratedColumns& columns = it.columns;
    if (it.target.stride > kMaxColumns) {
        for (int i = 0; i < count; ++i) iteratedSpan<kOver, false>(it, columns, batch[i]);
        return;
    }
    for (int i = 0; i < count; ++i) {
        reachColumns(it, batch[i]);
        iteratedSpan<kOver, true>(it, columns, batch[i]);
    }
}

#if SOFTBOARD_AVX2

// ---- the same, eight pixels a step where the processor has AVX2 ----

// iteratedFour for eight whole pixels, from the columns.
template <bool kOver, bool kClamp>
SOFTBOARD_AVX2_LANES_INLINE void iteratedEight(const IteratedTriangle& it, const IteratedColumns& columns,
                                               const __m256d (&rowTerms)[4], int x, uint16_t* pixels)
{
    const __m256d toUnit = _mm256_set1_pd(1.0 / 255.0);
    auto unit = [&](int c) SOFTBOARD_AVX2_TARGET SOFTBOARD_LAMBDA_INLINE {
        const double* column = columns.plane[c] + x;
        const __m256d low = _mm256_add_pd(_mm256_loadu_pd(column), rowTerms[c]);
        const __m256d high = _mm256_add_pd(_mm256_loadu_pd(column + 4), rowTerms[c]);
        const __m256 unit =
            _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(high, toUnit)), _mm256_cvtpd_ps(_mm256_mul_pd(low, toUnit)));
        return kClamp ? avx2::clamp01x8(unit) : unit;
    };
    const __m256 r = unit(0), g = unit(1), b = unit(2), a = unit(3);
    if constexpr (kOver) {
        avx2::writeOverEight(it.write, _mm256_mul_ps(r, a), _mm256_mul_ps(g, a), _mm256_mul_ps(b, a), a, pixels);
    } else {
        avx2::writeEight<true>(it.write, r, g, b, a, pixels);
    }
}

template <bool kOver>
SOFTBOARD_AVX2_TARGET void iteratedSpans8(IteratedTriangle& it, const Span* batch, int count)
{
    if (it.target.stride > kMaxColumns) return iteratedSpans<kOver>(it, batch, count);
    const IteratedColumns& columns = it.columns;
    for (int i = 0; i < count; ++i) {
        const Span& span = batch[i];
        reachColumns(it, span);
        const IteratedRow row = iteratedRow(it, span);
        const __m256d rowTerms[4] = {_mm256_broadcastsd_pd(row.r), _mm256_broadcastsd_pd(row.g),
                                     _mm256_broadcastsd_pd(row.b), _mm256_broadcastsd_pd(row.a)};
        uint16_t* pixels = it.target.pixels + size_t(span.y) * size_t(it.target.stride);
        const bool inRange = span.x1 - span.x0 >= kCheckedSpan && spanInRange<true>(it, columns, row, span);
        int x = span.x0;
        if (inRange) {
            for (; x + 8 <= span.x1; x += 8) iteratedEight<kOver, false>(it, columns, rowTerms, x, pixels + x);
        } else {
            for (; x + 8 <= span.x1; x += 8) iteratedEight<kOver, true>(it, columns, rowTerms, x, pixels + x);
        }
        if (x < span.x1) iteratedFours<kOver, true>(it, columns, row, span, x, inRange);
    }
}

#endif

#if SOFTBOARD_AVX512

// ---- the same, sixteen pixels a step where the processor has AVX-512 ----

#define SOFTBOARD_AVX512_INLINE [[gnu::always_inline]] inline SOFTBOARD_AVX512_TARGET

// The compiler's own AVX-512 intrinsics start their results from an "undefined" vector, which
// it then warns may be used uninitialized; none is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

SOFTBOARD_AVX512_INLINE __m512 clamp01x16(__m512 v)
{
    // As clamp01x4: max and min answer their second operand for NaN and for equal zeros.
    return _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
}

// One channel's sixteen iterated values from the columns, as iteratedFour works each out;
// kTail: lanes off `live` load nothing, and take the clamp as every lane of a clamped group.
template <bool kClamp, bool kTail>
SOFTBOARD_AVX512_INLINE __m512 iteratedUnits16(const double* column, __m512d rowTerm, __mmask16 live)
{
    const __m512d toUnit = _mm512_set1_pd(1.0 / 255.0);
    const __m512d low = kTail ? _mm512_maskz_loadu_pd(__mmask8(live), column) : _mm512_loadu_pd(column);
    const __m512d high = kTail ? _mm512_maskz_loadu_pd(__mmask8(live >> 8), column + 8) : _mm512_loadu_pd(column + 8);
    const __m512 unit = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_mul_pd(_mm512_add_pd(low, rowTerm), toUnit))),
                                           _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_add_pd(high, rowTerm), toUnit)), 1);
    return kClamp ? clamp01x16(unit) : unit;
}

// iteratedFour for sixteen pixels, from the columns: writeOverFour's or writeFour's
// operations lane for lane. kTail: only the pixels in `live` are read and written.
template <bool kOver, bool kClamp, bool kTail>
SOFTBOARD_AVX512_INLINE void iteratedSixteen(const IteratedTriangle& it, const IteratedColumns& columns,
                                             const __m512d (&rowTerms)[4], int x, uint16_t* pixels, __mmask16 live)
{
    const __m512 r = iteratedUnits16<kClamp, kTail>(columns.plane[0] + x, rowTerms[0], live);
    const __m512 g = iteratedUnits16<kClamp, kTail>(columns.plane[1] + x, rowTerms[1], live);
    const __m512 b = iteratedUnits16<kClamp, kTail>(columns.plane[2] + x, rowTerms[2], live);
    const __m512 a = iteratedUnits16<kClamp, kTail>(columns.plane[3] + x, rowTerms[3], live);
    const __m256i oldPixels = kTail ? _mm256_maskz_loadu_epi16(live, pixels)
                                    : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
    const __m512i old = _mm512_cvtepu16_epi32(oldPixels);
    const __m512 dr = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(old, 11)), _mm512_set1_ps(1.0f / 31.0f));
    const __m512 dg = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(old, 5), _mm512_set1_epi32(63))),
                                    _mm512_set1_ps(1.0f / 63.0f));
    const __m512 db = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(old, _mm512_set1_epi32(31))), _mm512_set1_ps(1.0f / 31.0f));
    const WriteLanes& w = it.write;
    __m512 outR, outG, outB;
    if constexpr (kOver) {
        // writeOverFour: no clamp after the blend, which changes nothing there.
        const __m512 fd = _mm512_sub_ps(_mm512_set1_ps(1.0f), a);
        outR = _mm512_add_ps(_mm512_mul_ps(r, a), _mm512_mul_ps(dr, fd));
        outG = _mm512_add_ps(_mm512_mul_ps(g, a), _mm512_mul_ps(dg, fd));
        outB = _mm512_add_ps(_mm512_mul_ps(b, a), _mm512_mul_ps(db, fd));
    } else {
        const __m512 fs = _mm512_add_ps(_mm512_broadcast_f32x4(w.sourceBase),
                                        _mm512_mul_ps(_mm512_broadcast_f32x4(w.sourceSign),
                                                      _mm512_and_ps(_mm512_broadcast_f32x4(w.sourceAlpha), a)));
        const __m512 fd = _mm512_add_ps(_mm512_broadcast_f32x4(w.destinationBase),
                                        _mm512_mul_ps(_mm512_broadcast_f32x4(w.destinationSign),
                                                      _mm512_and_ps(_mm512_broadcast_f32x4(w.destinationAlpha), a)));
        outR = clamp01x16(_mm512_add_ps(_mm512_mul_ps(r, fs), _mm512_mul_ps(dr, fd)));
        outG = clamp01x16(_mm512_add_ps(_mm512_mul_ps(g, fs), _mm512_mul_ps(dg, fd)));
        outB = clamp01x16(_mm512_add_ps(_mm512_mul_ps(b, fs), _mm512_mul_ps(db, fd)));
    }
    // roundAndWrite's rounding and alpha test.
    const __m512 half = _mm512_set1_ps(kRoundHalf);
    const __m512i r5 = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(outR, _mm512_set1_ps(31.0f)), half));
    const __m512i g6 = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(outG, _mm512_set1_ps(63.0f)), half));
    const __m512i b5 = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(outB, _mm512_set1_ps(31.0f)), half));
    __m512i pixel = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(r5, 11), _mm512_slli_epi32(g6, 5)), b5);
    if (w.alphaPasses != nullptr) {
        alignas(64) int32_t index[16];
        _mm512_store_si512(index, _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(a, _mm512_set1_ps(255.0f)), half)));
        uint32_t passes = 0;
        for (int i = 0; i < 16; ++i) passes |= uint32_t(w.alphaPasses[index[i]]) << i;
        pixel = _mm512_mask_blend_epi32(__mmask16(passes), old, pixel);
    }
    // Every pixel is below 2^16: the truncation to 16 bits keeps it.
    const __m256i packed = _mm512_cvtepi32_epi16(pixel);
    if constexpr (kTail) {
        _mm256_mask_storeu_epi16(pixels, live, packed);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), packed);
    }
}

template <bool kOver>
SOFTBOARD_AVX512_TARGET void iteratedSpans16(IteratedTriangle& it, const Span* batch, int count)
{
    if (it.target.stride > kMaxColumns) return iteratedSpans<kOver>(it, batch, count);
    const IteratedColumns& columns = it.columns;
    for (int i = 0; i < count; ++i) {
        const Span& span = batch[i];
        reachColumns(it, span);
        const IteratedRow row = iteratedRow(it, span);
        const __m512d rowTerms[4] = {_mm512_set1_pd(_mm_cvtsd_f64(row.r)), _mm512_set1_pd(_mm_cvtsd_f64(row.g)),
                                     _mm512_set1_pd(_mm_cvtsd_f64(row.b)), _mm512_set1_pd(_mm_cvtsd_f64(row.a))};
        uint16_t* pixels = it.target.pixels + size_t(span.y) * size_t(it.target.stride);
        const int x1 = span.x1;
        const bool inRange = x1 - span.x0 >= kCheckedSpan && spanInRange<true>(it, columns, row, span);
        int x = span.x0;
        if (inRange) {
            for (; x + 16 <= x1; x += 16) iteratedSixteen<kOver, false, false>(it, columns, rowTerms, x, pixels + x, 0xffff);
        } else {
            for (; x + 16 <= x1; x += 16) iteratedSixteen<kOver, true, false>(it, columns, rowTerms, x, pixels + x, 0xffff);
        }
        if (x < x1) {
            iteratedSixteen<kOver, true, true>(it, columns, rowTerms, x, pixels + x, __mmask16((1u << (x1 - x)) - 1));
        }
    }
}

#pragma GCC diagnostic pop

#endif

} // namespace

IteratedTriangle prepareIterated(const Pipeline& pipeline, const Triangle& tri, Target target)
{
    IteratedTriangle out;
    out.tri = &tri;
    out.target = target;
    out.r = planeLanes(tri.r);
    out.g = planeLanes(tri.g);
    out.b = planeLanes(tri.b);
    out.a = planeLanes(tri.a);
    out.originX = _mm_set1_pd(tri.originX);
    out.write = writeLanes(pipeline);
    return out;
}

void runIteratedBlend(IteratedTriangle& iterated, const Span* batch, int count)
{
    iterated.write.sourceOver ? iteratedSpans<true>(iterated, batch, count) : iteratedSpans<false>(iterated, batch, count);
}

} // namespace sse2

#if SOFTBOARD_AVX2

namespace avx2 {

SOFTBOARD_AVX2_TARGET void runIteratedBlend(sse2::IteratedTriangle& iterated, const Span* batch, int count)
{
    iterated.write.sourceOver ? sse2::iteratedSpans8<true>(iterated, batch, count)
                              : sse2::iteratedSpans8<false>(iterated, batch, count);
}

} // namespace avx2

#endif

#if SOFTBOARD_AVX512

namespace avx512 {

SOFTBOARD_AVX512_TARGET void runIteratedBlend(sse2::IteratedTriangle& iterated, const Span* batch, int count)
{
    iterated.write.sourceOver ? sse2::iteratedSpans16<true>(iterated, batch, count)
                              : sse2::iteratedSpans16<false>(iterated, batch, count);
}

} // namespace avx512

#endif
} // namespace softboard

#endif

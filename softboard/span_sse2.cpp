// span_sse2.cpp - the SSE2 span loop of iterated colour blended, four pixels a step: the
// plain loop's pixels; beside it its AVX2 twin, eight pixels a step, which shares its columns
// and its last few pixels, and for source over works most groups out from floats. The
// AVX-512 twin is in span_avx512_blend.cpp, the ramp loops in span_sse2_ramp.cpp, the
// textured loop in span_sse2_textured.cpp.
#include "softboard/span_sse2.h"
#include "softboard/span_avx2.h"

#if SOFTBOARD_SSE2

#include "softboard/span_avx2_lanes.h"
#include "softboard/span_iterated_lanes.h"

#include <algorithm>
#include <cstring>

namespace softboard {
namespace sse2 {

namespace {

// ---- iterated colour and alpha ----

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

} // namespace

void reachColumns(IteratedTriangle& it, const Span& span)
{
    IteratedColumns& columns = it.columns;
    const int from = span.x0 & ~3, to = (span.x0 + ((span.x1 - span.x0 + 3) & ~3) + 3) & ~3;
    widenColumns(columns.from, columns.to, from, to, [&](int a, int b) { fillColumns(it, a, b); });
}

namespace {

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

// Eight whole pixels source over from the units (span_iterated_lanes.h; kClamp as in
// iteratedEight): true when every lane's level was decided and the group written, false with
// nothing written.
template <bool kClamp>
SOFTBOARD_AVX2_LANES_INLINE bool overEightFromUnits(const IteratedColumns& columns, const __m256 (&rowUnits)[4], int x,
                                                    uint16_t* pixels)
{
    auto unit = [&](int c, float top) SOFTBOARD_AVX2_TARGET SOFTBOARD_LAMBDA_INLINE {
        const __m256 v = _mm256_add_ps(_mm256_loadu_ps(columns.unit[c] + x), rowUnits[c]);
        return kClamp ? _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(top)) : v;
    };
    const __m256 a = unit(3, 1.0f), fd = _mm256_sub_ps(_mm256_set1_ps(1.0f), a);
    const __m256i old = avx2::oldEight(pixels);
    __m256i undecided = _mm256_setzero_si256();
    // The channel's old level times 65536 from its bits shifted up by `up` under `field`.
    auto level = [&](int c, float top, int up, int field) SOFTBOARD_AVX2_TARGET SOFTBOARD_LAMBDA_INLINE {
        const __m256 old65536 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_slli_epi32(old, up), _mm256_set1_epi32(field)));
        const __m256 inner = _mm256_add_ps(_mm256_mul_ps(old65536, fd), _mm256_set1_ps(kUnitBase));
        const __m256i w = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(a, unit(c, top)), inner));
        undecided = _mm256_or_si256(undecided, _mm256_cmpeq_epi32(_mm256_and_si256(w, _mm256_set1_epi32(kUndecided)),
                                                                  _mm256_setzero_si256()));
        return w;
    };
    const __m256i r = level(0, 31.0f * 65536.0f, 5, 0x1f0000), g = level(1, 63.0f * 65536.0f, 11, 0x3f0000);
    const __m256i b = level(2, 31.0f * 65536.0f, 16, 0x1f0000);
    if (!_mm256_testz_si256(undecided, undecided)) return false;
    // Each level to its bits (what lies below them dropped); each is at most its top.
    const __m256i red = _mm256_and_si256(_mm256_srli_epi32(r, 5), _mm256_set1_epi32(0xf800));
    const __m256i green = _mm256_and_si256(_mm256_srli_epi32(g, 11), _mm256_set1_epi32(0x7e0));
    const __m256i pixel = _mm256_or_si256(_mm256_or_si256(red, green), _mm256_srli_epi32(b, 16));
    // As roundAndWrite8: the unsigned pack within each half, the halves' low quarters in order.
    const __m256i packed = _mm256_packus_epi32(pixel, pixel);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0))));
    return true;
}

// A span's whole groups of eight from x on, through the units where they decide them.
template <bool kClamp>
SOFTBOARD_AVX2_LANES_INLINE void overEights(IteratedTriangle& it, const IteratedRow& row, const __m256d (&rowTerms)[4],
                                            int& x, int x1, uint16_t* pixels)
{
    IteratedColumns& columns = it.columns;
    const int whole = x + ((x1 - x) & ~7);
    widenColumns(columns.unitsFrom, columns.unitsTo, x & ~3, (whole + 3) & ~3,
                 [&](int from, int to) SOFTBOARD_AVX2_TARGET { fillUnits(columns, from, to); });
    const __m256 rowUnits[4] = {_mm256_set1_ps(rowUnitScalar(row, 0)), _mm256_set1_ps(rowUnitScalar(row, 1)),
                                _mm256_set1_ps(rowUnitScalar(row, 2)), _mm256_set1_ps(rowUnitScalar(row, 3))};
    for (; x < whole; x += 8) {
        if (!overEightFromUnits<kClamp>(columns, rowUnits, x, pixels + x)) {
            iteratedEight<true, kClamp>(it, columns, rowTerms, x, pixels + x);
        }
    }
}

template <bool kOver>
SOFTBOARD_AVX2_TARGET void iteratedSpans8(IteratedTriangle& it, const Span* batch, int count)
{
    if (it.target.stride > kMaxColumns) return iteratedSpans<kOver>(it, batch, count);
    const IteratedColumns& columns = it.columns;
    const bool fromUnits = kOver && it.write.alphaPasses == nullptr;
    for (int i = 0; i < count; ++i) {
        const Span& span = batch[i];
        reachColumns(it, span);
        const IteratedRow row = iteratedRow(it, span);
        const __m256d rowTerms[4] = {_mm256_broadcastsd_pd(row.r), _mm256_broadcastsd_pd(row.g),
                                     _mm256_broadcastsd_pd(row.b), _mm256_broadcastsd_pd(row.a)};
        uint16_t* pixels = it.target.pixels + size_t(span.y) * size_t(it.target.stride);
        const bool inRange = span.x1 - span.x0 >= kCheckedSpan && spanInRange<true>(it, columns, row, span);
        int x = span.x0;
        if (fromUnits && span.x1 - x >= 16 && planesBounded(columns, row, x, span.x1 - 1)) {
            if (inRange) {
                overEights<false>(it, row, rowTerms, x, span.x1, pixels);
            } else {
                overEights<true>(it, row, rowTerms, x, span.x1, pixels);
            }
        } else if (inRange) {
            for (; x + 8 <= span.x1; x += 8) iteratedEight<kOver, false>(it, columns, rowTerms, x, pixels + x);
        } else {
            for (; x + 8 <= span.x1; x += 8) iteratedEight<kOver, true>(it, columns, rowTerms, x, pixels + x);
        }
        if (x < span.x1) iteratedFours<kOver, true>(it, columns, row, span, x, inRange);
    }
}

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

} // namespace softboard

#endif

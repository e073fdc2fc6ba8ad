// span_sse2.cpp - the SSE2 span loops of the ramp, eight pixels a step, and of iterated
// colour blended, four pixels a step: the plain loops' pixels both; beside the blend its AVX2
// twin, eight pixels a step, which shares its columns and its last few pixels, and its
// AVX-512 twin, sixteen a step, which shares its columns. The textured loop is in
// span_sse2_textured.cpp.
#include "softboard/span_sse2.h"
#include "softboard/span_avx2.h"
#include "softboard/span_avx512.h"

#if SOFTBOARD_SSE2

#include "softboard/span_avx2_lanes.h"
#include "softboard/span_sse2_lanes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace softboard {
namespace sse2 {

namespace {

// ---- the ramp loop ----

// One channel of eight neighbouring pixels in the ramp's 8.24 fixed point (span_plain.h),
// in two sets of four 32-bit lanes: lanes start a stretch at (v >> 8) + k (d >> 8),
// k = 0 .. 7, from the 32.32 value v of its first pixel, and step by 8 (d >> 8), so each
// holds exactly the plain loop's value. Lanes past the span's end may hold anything: they are
// not written.

SOFTBOARD_INLINE __m128i rampLevels(__m128i low, __m128i high)
{
    return _mm_packs_epi32(_mm_srai_epi32(low, 24), _mm_srai_epi32(high, 24));
}

SOFTBOARD_INLINE __m128i rampPixels(__m128i rl, __m128i rh, __m128i gl, __m128i gh, __m128i bl, __m128i bh)
{
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(rampLevels(rl, rh), 11), _mm_slli_epi16(rampLevels(gl, gh), 5)),
                        rampLevels(bl, bh));
}

// d i of each 64-bit lane d, for 0 <= i < 2^31, wrapping as int64 products do: the low and
// high 32-bit halves of d times i, the high one shifted up.
SOFTBOARD_INLINE __m128i timesLanes(__m128i d, int i)
{
    const __m128i n = _mm_set1_epi32(i);
    return _mm_add_epi64(_mm_mul_epu32(d, n), _mm_slli_epi64(_mm_mul_epu32(_mm_srli_epi64(d, 32), n), 32));
}

// n pixels of channels stepping in 32.32 fixed point, every value known to stay in range:
// rg holds red and green, b blue in its low lane, each the 32.32 value at the span's first
// pixel. A stretch starting at pixel i starts its lanes from these values plus i d, the
// plain loop's sum, so every lane holds the plain loop's value.
SOFTBOARD_INLINE void writeRampLanes(const RampTriangle& ramp, uint16_t* row, int n, __m128i rg, __m128i b)
{
    const RampStep &sr = ramp.step[0], &sg = ramp.step[1], &sb = ramp.step[2];
    for (int i = 0;;) {
        // (v >> 8) of each channel in every lane, v in range: below 2^30, and not negative.
        __m128i rg8 = rg, b8 = b;
        if (i > 0) {
            rg8 = _mm_add_epi64(rg8, timesLanes(ramp.dRG, i));
            b8 = _mm_add_epi64(b8, timesLanes(ramp.dB, i));
        }
        rg8 = _mm_srli_epi64(rg8, 8), b8 = _mm_srli_epi64(b8, 8);
        const __m128i r = _mm_shuffle_epi32(rg8, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128i g = _mm_shuffle_epi32(rg8, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128i bb = _mm_shuffle_epi32(b8, _MM_SHUFFLE(0, 0, 0, 0));
        // Each set of lanes a variable of its own, so that they stay in registers: the loop
        // is six additions a group.
        __m128i rl = _mm_add_epi32(r, sr.low), rh = _mm_add_epi32(r, sr.high);
        __m128i gl = _mm_add_epi32(g, sg.low), gh = _mm_add_epi32(g, sg.high);
        __m128i bl = _mm_add_epi32(bb, sb.low), bh = _mm_add_epi32(bb, sb.high);
        if (n - i < 8) {
            storeFirst(row + i, n - i, rampPixels(rl, rh, gl, gh, bl, bh));
            return;
        }
        const int stretch = std::min(n - i, kRampStretch) & ~7; // whole groups of eight
        for (int k = 0; k < stretch; k += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + k), rampPixels(rl, rh, gl, gh, bl, bh));
            rl = _mm_add_epi32(rl, sr.eight), rh = _mm_add_epi32(rh, sr.eight);
            gl = _mm_add_epi32(gl, sg.eight), gh = _mm_add_epi32(gh, sg.eight);
            bl = _mm_add_epi32(bl, sb.eight), bh = _mm_add_epi32(bh, sb.eight);
        }
        i += stretch;
        if (i == n) return;
    }
}

// Eight pixels in lanes written over row where live (all ones in the pixel's 16-bit lane),
// the others put back as they were: no branch on the span's length.
SOFTBOARD_INLINE void storeLive(uint16_t* row, __m128i pixels, __m128i live)
{
    __m128i* at = reinterpret_cast<__m128i*>(row);
    const __m128i old = _mm_loadu_si128(at);
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(live, pixels), _mm_andnot_si128(live, old)));
}

// The 32.32 starts of a span (rampStarts) with (y + 0.5) - originY and (x0 + 0.5) - originX
// in one pair, each rounding as the scalar one: origin holds originY, originX, the order a
// span's y and x0 lie in.
SOFTBOARD_INLINE void rampStartsAt(const RampTriangle& ramp, __m128d origin, const Span& span, __m128i& rg, __m128i& b)
{
    static_assert(offsetof(Span, x0) == offsetof(Span, y) + sizeof(int));
    const __m128d at = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&span.y)));
    const __m128d o = _mm_sub_pd(_mm_add_pd(at, _mm_set1_pd(0.5)), origin);
    const __m128d ox = _mm_unpackhi_pd(o, o), oy = _mm_unpacklo_pd(o, o);
    rg = startLanes(_mm_add_pd(_mm_add_pd(ramp.v0RG, _mm_mul_pd(ramp.dxRG, ox)), _mm_mul_pd(ramp.dyRG, oy)));
    b = startLanes(_mm_add_pd(_mm_add_pd(ramp.v0B, _mm_mul_pd(ramp.dxB, ox)), _mm_mul_pd(ramp.dyB, oy)));
}

// The pixels of a group of eight whose lanes start from the 32.32 values rg (red, green) and
// b (blue in the low lane): (v >> 8) + k (d >> 8), as writeRampLanes starts a stretch.
SOFTBOARD_INLINE __m128i rampGroup(const RampTriangle& ramp, __m128i rg, __m128i b)
{
    const RampStep &sr = ramp.step[0], &sg = ramp.step[1], &sb = ramp.step[2];
    const __m128i rg8 = _mm_srli_epi64(rg, 8), b8 = _mm_srli_epi64(b, 8);
    const __m128i r = _mm_shuffle_epi32(rg8, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i g = _mm_shuffle_epi32(rg8, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128i bb = _mm_shuffle_epi32(b8, _MM_SHUFFLE(0, 0, 0, 0));
    return rampPixels(_mm_add_epi32(r, sr.low), _mm_add_epi32(r, sr.high), _mm_add_epi32(g, sg.low),
                      _mm_add_epi32(g, sg.high), _mm_add_epi32(bb, sb.low), _mm_add_epi32(bb, sb.high));
}

// A span of n pixels, 0 < n < 16, with sixteen pixels' room in its row from its start (eight
// when n <= 8): writeRampLanes's pixels, the last group written whole over the row with the
// pixels past the span's end put back as they were, so that which groups it writes follows
// no branch on n but n <= 8. Past a whole group of eight the last group restarts from the
// span's start plus 8 d, as there (a span of sixteen has no last group: writeRampLanes).
SOFTBOARD_INLINE void writeShortRamp(const RampTriangle& ramp, uint16_t* row, int n, __m128i rg, __m128i b)
{
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i first = rampGroup(ramp, rg, b);
    if (n <= 8) {
        storeLive(row, first, _mm_cmplt_epi16(lane, _mm_set1_epi16(int16_t(n))));
        return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), first);
    const __m128i second = rampGroup(ramp, _mm_add_epi64(rg, ramp.eightRG), _mm_add_epi64(b, ramp.eightB));
    storeLive(row + 8, second, _mm_cmplt_epi16(lane, _mm_set1_epi16(int16_t(n - 8))));
}

// The spans of a triangle whose channels stay in range: their starts in lanes. One of fewer
// than sixteen pixels away from the row's end goes to writeShort(row, n, rg, b), any other
// to writeRampLanes. The triangle is read through a restricted pointer: a vector store may
// alias anything (its type says so), and what is read through the triangle would otherwise
// be read again after every span.
template <typename WriteShort>
SOFTBOARD_INLINE void forRampSpans(const RampTriangle* __restrict ramp, const Span* batch, int count,
                                   const WriteShort& writeShort)
{
    const Target target = ramp->ramp.target;
    const __m128d origin = _mm_setr_pd(ramp->ramp.tri->originY, ramp->ramp.tri->originX);
    for (int i = 0; i < count; ++i) {
        const Span& span = batch[i];
        __m128i rg, b;
        rampStartsAt(*ramp, origin, span, rg, b);
        uint16_t* row = target.pixels + size_t(span.y) * size_t(target.stride) + span.x0;
        const int n = span.x1 - span.x0;
        if (n < 16 && span.x0 + (n <= 8 ? 8 : 16) <= target.stride) {
            writeShort(row, n, rg, b);
        } else {
            writeRampLanes(*ramp, row, n, rg, b);
        }
    }
}

void rampSpansInRange(const RampTriangle* __restrict ramp, const Span* batch, int count)
{
    forRampSpans(ramp, batch, count, [ramp](uint16_t* row, int n, __m128i rg, __m128i b) SOFTBOARD_LAMBDA_INLINE {
        writeShortRamp(*ramp, row, n, rg, b);
    });
}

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

// ---- the ramp of a narrow triangle where the processor has AVX2 ----

// rampGroup's eight pixels, one in each 32-bit lane of one register: a channel's level
// (v >> 24, in range) shifted to its place, so a lane holds what rampPixels packs.
// offset[c]: k (d >> 8) for k = 0 .. 7.
SOFTBOARD_AVX2_LANES_INLINE __m256i rampGroup8(__m128i rg, __m128i b, const __m256i (&offset)[3])
{
    const __m128i rg8 = _mm_srli_epi64(rg, 8), b8 = _mm_srli_epi64(b, 8);
    const __m256i r = _mm256_add_epi32(_mm256_broadcastd_epi32(rg8), offset[0]);
    const __m256i g = _mm256_add_epi32(_mm256_broadcastd_epi32(_mm_srli_si128(rg8, 8)), offset[1]);
    const __m256i bb = _mm256_add_epi32(_mm256_broadcastd_epi32(b8), offset[2]);
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(_mm256_srai_epi32(r, 24), 11),
                                           _mm256_slli_epi32(_mm256_srai_epi32(g, 24), 5)),
                           _mm256_srai_epi32(bb, 24));
}

// writeShortRamp's pixels in wider lanes: a span of up to eight written as one group over the
// row, of nine to fifteen as both groups in one write of sixteen (the second restarting from
// the span's start plus 8 d), the pixels past its end put back as they were.
SOFTBOARD_AVX2_LANES_INLINE void writeShortRamp8(const RampTriangle& ramp, const __m256i (&offset)[3], uint16_t* row,
                                                 int n, __m128i rg, __m128i b)
{
    const __m256i first = rampGroup8(rg, b, offset);
    if (n <= 8) {
        const __m128i pixels = _mm_packus_epi32(_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1));
        const __m128i live = _mm_cmpgt_epi16(_mm_set1_epi16(int16_t(n)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
        __m128i* at = reinterpret_cast<__m128i*>(row);
        _mm_storeu_si128(at, _mm_blendv_epi8(_mm_loadu_si128(at), pixels, live));
        return;
    }
    const __m256i second = rampGroup8(_mm_add_epi64(rg, ramp.eightRG), _mm_add_epi64(b, ramp.eightB), offset);
    // packus works within each half: the quarters come out first, second, first, second.
    const __m256i pixels = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i live = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(n)),
                                            _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    __m256i* at = reinterpret_cast<__m256i*>(row);
    _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), pixels, live));
}

// rampSpansInRange with writeShortRamp8.
SOFTBOARD_AVX2_TARGET void narrowRampSpans(const RampTriangle* __restrict ramp, const Span* batch, int count)
{
    const __m256i offset[3] = {_mm256_set_m128i(ramp->step[0].high, ramp->step[0].low),
                               _mm256_set_m128i(ramp->step[1].high, ramp->step[1].low),
                               _mm256_set_m128i(ramp->step[2].high, ramp->step[2].low)};
    forRampSpans(ramp, batch, count,
                 [ramp, &offset](uint16_t* row, int n, __m128i rg, __m128i b) SOFTBOARD_AVX2_TARGET {
                     writeShortRamp8(*ramp, offset, row, n, rg, b);
                 });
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

namespace {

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
    // Only spans whose values stay in range take the steps, and there they fit 32 bits: the
    // low half of d >> 8, whichever way the shift fills.
    const __m128i eRG = _mm_srli_epi64(dRG, 8), eB = _mm_srli_epi64(dB, 8);
    ramp.step[0] = rampStepLanes(_mm_shuffle_epi32(eRG, _MM_SHUFFLE(0, 0, 0, 0)));
    ramp.step[1] = rampStepLanes(_mm_shuffle_epi32(eRG, _MM_SHUFFLE(2, 2, 2, 2)));
    ramp.step[2] = rampStepLanes(_mm_shuffle_epi32(eB, _MM_SHUFFLE(0, 0, 0, 0)));
}

} // namespace

void prepareRamp(RampTriangle& ramp)
{
    const softboard::RampTriangle& plain = ramp.ramp;
    const Plane* level = plain.level;
    setRampLanes(ramp, _mm_setr_pd(level[0].v0, level[1].v0), _mm_setr_pd(level[0].dx, level[1].dx),
                 _mm_setr_pd(level[0].dy, level[1].dy), _mm_set1_pd(level[2].v0), _mm_set1_pd(level[2].dx),
                 _mm_set1_pd(level[2].dy), _mm_set_epi64x(plain.levelStep[1], plain.levelStep[0]),
                 _mm_set1_epi64x(plain.levelStep[2]));
}

void prepareRamp(const Pipeline& pipeline, const Triangle& tri, Target target, RampTriangle& out)
{
    softboard::RampTriangle& plain = out.ramp;
    plain.tri = &tri;
    plain.target = target;
    // The plain prepareRamp's arithmetic, a pair of channels at a time: planes rescaled from
    // 0..255 to the channel's own levels, steps along x in 32.32. Blue is in both lanes of
    // its pair, as the lanes take it.
    const __m128d kRG = _mm_setr_pd(31.0 / 255.0, 63.0 / 255.0), kB = _mm_set1_pd(31.0 / 255.0);
    __m128d v0RG, dxRG, dyRG, v0B, dxB, dyB;
    if (pipeline.fastFromConstant) {
        const Colour8& k = pipeline.constant8;
        v0RG = _mm_mul_pd(_mm_setr_pd(double(k.r), double(k.g)), kRG);
        v0B = _mm_mul_pd(_mm_set1_pd(double(k.b)), kB);
        dxRG = dyRG = dxB = dyB = _mm_setzero_pd();
    } else {
        v0RG = _mm_mul_pd(_mm_setr_pd(tri.r.v0, tri.g.v0), kRG);
        dxRG = _mm_mul_pd(_mm_setr_pd(tri.r.dx, tri.g.dx), kRG);
        dyRG = _mm_mul_pd(_mm_setr_pd(tri.r.dy, tri.g.dy), kRG);
        v0B = _mm_mul_pd(_mm_set1_pd(tri.b.v0), kB);
        dxB = _mm_mul_pd(_mm_set1_pd(tri.b.dx), kB);
        dyB = _mm_mul_pd(_mm_set1_pd(tri.b.dy), kB);
    }
    const __m128i dRG = toFixed32Lanes(dxRG), dB = toFixed32Lanes(dxB);
    // The plain loop's data too: spans that need their range checked run through it.
    _mm_storel_pd(&plain.level[0].v0, v0RG), _mm_storeh_pd(&plain.level[1].v0, v0RG);
    _mm_storel_pd(&plain.level[0].dx, dxRG), _mm_storeh_pd(&plain.level[1].dx, dxRG);
    _mm_storel_pd(&plain.level[0].dy, dyRG), _mm_storeh_pd(&plain.level[1].dy, dyRG);
    _mm_storel_pd(&plain.level[2].v0, v0B), _mm_storel_pd(&plain.level[2].dx, dxB), _mm_storel_pd(&plain.level[2].dy, dyB);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&plain.levelStep[0]), dRG);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&plain.levelStep[1]), _mm_unpackhi_epi64(dRG, dRG));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&plain.levelStep[2]), dB);
    plain.inRange = pipeline.fastFromConstant || tri.colourInRange;
    const __m128i zero = _mm_cmpeq_epi32(_mm_or_si128(dRG, dB), _mm_setzero_si128());
    plain.flat = _mm_movemask_epi8(zero) == 0xffff;
    setRampLanes(out, v0RG, dxRG, dyRG, v0B, dxB, dyB, dRG, dB);
}

void runRamp(const RampTriangle& ramp, const Span* batch, int count)
{
    if (ramp.ramp.inRange) return rampSpansInRange(&ramp, batch, count);
    for (int i = 0; i < count; ++i) {
        rampSpan(ramp.ramp, batch[i], [&ramp](uint16_t* row, int n, int64_t r, int64_t g, int64_t b) {
            writeRampLanes(ramp, row, n, _mm_set_epi64x(g, r), _mm_set1_epi64x(b));
        });
    }
}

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

SOFTBOARD_AVX2_TARGET void runNarrowRamp(const sse2::RampTriangle& ramp, const Span* batch, int count)
{
    if (!ramp.ramp.inRange) return sse2::runRamp(ramp, batch, count);
    sse2::narrowRampSpans(&ramp, batch, count);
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

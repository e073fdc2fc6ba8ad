// span_sse2_ramp.cpp - the SSE2 ramp loop, eight pixels a step, and the ramp of a narrow
// triangle on the AVX2 sets, a span in one write: the plain ramp's pixels both. The wider
// AVX2 and AVX-512 ramps are in span_avx2.cpp and span_avx512.cpp.
#include "softboard/span_sse2.h"
#include "softboard/span_avx2.h"

#if SOFTBOARD_SSE2

#include "softboard/ramp_lanes.h"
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

#if SOFTBOARD_AVX2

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

// k (d >> 8) for k = 0 .. 7 of each channel, the lanes rampGroup8 adds.
SOFTBOARD_AVX2_LANES_INLINE void narrowOffsets(const RampTriangle& ramp, __m256i (&offset)[3])
{
    for (int c = 0; c < 3; ++c) offset[c] = _mm256_set_m128i(ramp.step[c].high, ramp.step[c].low);
}

// rampSpansInRange with writeShortRamp8.
SOFTBOARD_AVX2_TARGET void narrowRampSpans(const RampTriangle* __restrict ramp, const Span* batch, int count)
{
    __m256i offset[3];
    narrowOffsets(*ramp, offset);
    forRampSpans(ramp, batch, count,
                 [ramp, &offset](uint16_t* row, int n, __m128i rg, __m128i b) SOFTBOARD_AVX2_TARGET {
                     writeShortRamp8(*ramp, offset, row, n, rg, b);
                 });
}

#endif

} // namespace

void prepareRamp(RampTriangle& ramp)
{
    const softboard::RampTriangle& plain = ramp.ramp;
    const Plane* level = plain.level;
    setRampLanes(ramp, _mm_setr_pd(level[0].v0, level[1].v0), _mm_setr_pd(level[0].dx, level[1].dx),
                 _mm_setr_pd(level[0].dy, level[1].dy), _mm_set1_pd(level[2].v0), _mm_set1_pd(level[2].dx),
                 _mm_set1_pd(level[2].dy), _mm_set_epi64x(plain.levelStep[1], plain.levelStep[0]),
                 _mm_set1_epi64x(plain.levelStep[2]));
    completeRamp(ramp);
}

void prepareRamp(const Pipeline& pipeline, const Triangle& tri, Target target, RampTriangle& out)
{
    if (pipeline.fastFromConstant) {
        const Colour8& k = pipeline.constant8;
        prepareRamp(_mm_setr_pd(double(k.r), double(k.g)), _mm_setzero_pd(), _mm_setzero_pd(), double(k.b),
                    _mm_setzero_pd(), true, tri, target, out);
    } else {
        prepareRamp(_mm_setr_pd(tri.r.v0, tri.g.v0), _mm_setr_pd(tri.r.dx, tri.g.dx), _mm_setr_pd(tri.r.dy, tri.g.dy),
                    tri.b.v0, _mm_setr_pd(tri.b.dx, tri.b.dy), tri.colourInRange, tri, target, out);
    }
}

void prepareRamp(__m128d v0RG, __m128d dxRG, __m128d dyRG, double v0B, __m128d slopesB, bool inRange,
                 const Triangle& tri, Target target, RampTriangle& out)
{
    rampLanes(v0RG, dxRG, dyRG, v0B, slopesB, inRange, tri, target, out);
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

} // namespace sse2

#if SOFTBOARD_AVX2

namespace avx2 {

SOFTBOARD_AVX2_TARGET void runNarrowRamp(const sse2::RampTriangle& ramp, const Span* batch, int count)
{
    if (!ramp.ramp.inRange) return sse2::runRamp(ramp, batch, count);
    sse2::narrowRampSpans(&ramp, batch, count);
}

} // namespace avx2

#endif
} // namespace softboard

#endif

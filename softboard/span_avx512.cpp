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
SOFTBOARD_AVX512_INLINE Lanes lanesAt(const RampTriangle& ramp, __m256i x, __m256i y)
{
    // Channel c's start in the low half's four lanes, the other stretch's in the high four.
    auto channel = [&](int c, __m256i& even, __m256i& odd) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        const int h = 2 * c + 1;
        const __m256i base = _mm256_permutex2var_epi32(x, _mm256_setr_epi32(h, h, h, h, 8 + h, 8 + h, 8 + h, 8 + h), y);
        even = _mm256_add_epi32(base, _mm256_load_si256(reinterpret_cast<const __m256i*>(ramp.even[c])));
        odd = _mm256_add_epi32(base, _mm256_load_si256(reinterpret_cast<const __m256i*>(ramp.odd[c])));
    };
    Lanes l;
    channel(0, l.evenR, l.oddR);
    channel(1, l.evenG, l.oddG);
    channel(2, l.evenB, l.oddB);
    return l;
}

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
        Lanes l = lanesAt(ramp, xStretch, xStretch);
        const __mmask8 high = 0xf0;
        l.evenR = _mm256_mask_add_epi32(l.evenR, high, l.evenR, eightR);
        l.oddR = _mm256_mask_add_epi32(l.oddR, high, l.oddR, eightR);
        l.evenG = _mm256_mask_add_epi32(l.evenG, high, l.evenG, eightG);
        l.oddG = _mm256_mask_add_epi32(l.oddG, high, l.oddG, eightG);
        l.evenB = _mm256_mask_add_epi32(l.evenB, high, l.evenB, eightB);
        l.oddB = _mm256_mask_add_epi32(l.oddB, high, l.oddB, eightB);
        const __m256i sixteenR = _mm256_add_epi32(eightR, eightR), sixteenG = _mm256_add_epi32(eightG, eightG),
                      sixteenB = _mm256_add_epi32(eightB, eightB);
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

// ---- a narrow triangle, each row's pixels written as its columns are found ----

// The rows of a narrow triangle whose channels stay in range: the pixels of the narrow ramp
// (avx2::runNarrowRamp) for the spans the rasterizer finds. Each row is one step of lanes:
// the low half from the span's start, the high half from the start of its second group of
// eight, which a span of nine to fifteen pixels restarts from the 32.32 sum (start + 8 d)
// and one of sixteen steps on to (start's 8.24 value + 8 (d >> 8)). The row is written
// through the coverage itself as a mask: nothing past the span is read or written.
template <int kGroups>
SOFTBOARD_AVX512_TARGET void narrowRampRows(const sse2::RampTriangle& ramp, NarrowCoverage& c)
{
    const __m256i shifts = _mm256_setr_epi64x(kScale[0] + 24, kScale[1] + 24, kScale[2] + 24, 0);
    const __m256i d = _mm256_set_m128i(ramp.dB, ramp.dRG); // red, green, blue, blue
    const __m256i restart = _mm256_sllv_epi64(_mm256_slli_epi64(d, 3), shifts);
    // (d >> 8), and 8 (d >> 8) scaled in the high half of each lane, as the lanes add it.
    const __m256i e = _mm256_srli_epi64(d, 8);
    const __m256i onward = _mm256_sllv_epi64(e, _mm256_add_epi64(shifts, _mm256_set1_epi64x(11)));
    __m256i even[3], odd[3];
    for (int k = 0; k < 3; ++k) {
        const __m256i step = _mm256_permutexvar_epi32(_mm256_set1_epi32(2 * k), e);
        const __m128i scale = _mm_cvtsi32_si128(kScale[k]);
        even[k] = _mm256_sll_epi32(_mm256_mullo_epi32(step, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)), scale);
        odd[k] = _mm256_add_epi32(even[k], _mm256_sll_epi32(step, scale));
    }
    const __m256d v0 = wide(ramp.v0RG, ramp.v0B), dx = wide(ramp.dxRG, ramp.dxB), dy = wide(ramp.dyRG, ramp.dyB);
    const Target target = ramp.ramp.target;
    const Triangle& tri = *ramp.ramp.tri;
    // (x0 + 0.5) - originX is x0 + (0.5 - originX), and a row's (y + 0.5) - originY the last
    // row's plus one: each exact, multiples of 2^-8 below 2^23 (setup keeps positions below
    // 2^21 pixels), so the very doubles the span loops form.
    const double fromX = 0.5 - tri.originX;
    __m256d oy = _mm256_set1_pd((double(c.first) + 0.5) - tri.originY);
    uint16_t* line = target.pixels + size_t(c.first) * size_t(target.stride);
    coverNarrowRows<kGroups>(c, c.first, c.last, [&](int64_t, uint32_t covered) SOFTBOARD_AVX512_TARGET {
        if (covered != 0) {
            const int skip = __builtin_ctz(covered), x0 = c.firstX + skip;
            // runRamp's start, with floor(v) as one rounding and an exact conversion.
            const __m256d ox = _mm256_set1_pd(double(x0) + fromX);
            const __m256d levels = _mm256_add_pd(_mm256_add_pd(v0, _mm256_mul_pd(dx, ox)), _mm256_mul_pd(dy, oy));
            const __m256d v = _mm256_add_pd(_mm256_mul_pd(levels, _mm256_set1_pd(4294967296.0)), _mm256_set1_pd(0.5));
            const __m256i x = _mm256_add_epi64(_mm256_cvtpd_epi64(_mm256_round_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)),
                                               _mm256_set1_epi64x(kHalfLevel));
            const __m256i low = _mm256_sllv_epi64(x, shifts);
            const __m256i high = _mm256_add_epi64(low, _mm256_mask_blend_epi64(__mmask8(covered == 0xffff ? 0xf : 0), restart, onward));
            Lanes l;
            auto channel = [&](int k, __m256i& evenLanes, __m256i& oddLanes) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
                const int h = 2 * k + 1;
                const __m256i base = _mm256_permutex2var_epi32(low, _mm256_setr_epi32(h, h, h, h, 8 + h, 8 + h, 8 + h, 8 + h), high);
                evenLanes = _mm256_add_epi32(base, even[k]);
                oddLanes = _mm256_add_epi32(base, odd[k]);
            };
            channel(0, l.evenR, l.oddR);
            channel(1, l.evenG, l.oddG);
            channel(2, l.evenB, l.oddB);
            _mm256_mask_storeu_epi16(line + x0, __mmask16(covered >> skip), pixelPairs(l));
        }
        oy = _mm256_add_pd(oy, _mm256_set1_pd(1.0));
        line += target.stride;
    });
}

// ---- rows four at a time ----

// The rows of a narrow triangle whose pixel centres lie within 8 columns: narrowRampRows'
// pixels, two rows a step of lanes, the low half one row's span and the high half the next
// one's. A span is at most eight pixels, one group, so nothing restarts. Four rows' coverage
// first, then their starts at once, a row in each lane, then the two steps; each row is one
// masked store from its first covered column (storeHalves' way for the high half).
SOFTBOARD_AVX512_TARGET void pairedRampRows(const sse2::RampTriangle& ramp, NarrowCoverage& c)
{
    const RowPlanes planes = rowPlanes(ramp);
    __m256i even[3], odd[3];
    for (int k = 0; k < 3; ++k) {
        const __m256i step = pixelStep(ramp, k);
        even[k] = _mm256_mullo_epi32(_mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6), step);
        odd[k] = _mm256_add_epi32(even[k], step);
    }
    const Triangle& tri = *ramp.ramp.tri;
    const Target target = ramp.ramp.target;
    const __m128i firstX = _mm_set1_epi32(c.firstX);
    const __m256d fromX = _mm256_set1_pd(0.5 - tri.originX);
    __m256d oy = _mm256_add_pd(_mm256_set1_pd((double(c.first) + 0.5) - tri.originY), _mm256_setr_pd(0, 1, 2, 3));
    __m256i e0 = c.at[0][0], e1 = c.at[1][0], e2 = c.at[2][0];
    const __m256i d0 = c.down[0], d1 = c.down[1], d2 = c.down[2];
    // Addresses as integers: the rows past the last of a step of four store nothing, and
    // their places may lie past the frame.
    const uintptr_t stride = sizeof(uint16_t) * uintptr_t(target.stride);
    uintptr_t line = reinterpret_cast<uintptr_t>(target.pixels + size_t(c.first) * size_t(target.stride) + c.firstX);
    for (int64_t y = c.first; y <= c.last; y += 4) {
        // The four rows' covered columns and first covered columns, a byte each: held in
        // registers, since a vector loaded from four separate stores waits for them all.
        uint32_t covered = 0, skips = 0;
        for (int r = 0; r < 4; ++r) {
            const __m256i any = _mm256_or_si256(_mm256_or_si256(e0, e1), e2);
            const uint32_t row =
                ~uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(any))) & c.columns & (y + r <= c.last ? 0xffu : 0u);
            e0 = _mm256_add_epi32(e0, d0), e1 = _mm256_add_epi32(e1, d1), e2 = _mm256_add_epi32(e2, d2);
            covered |= row << (8 * r);
            // 8 for a row with none, whose start is worked out and not used.
            skips |= uint32_t(__builtin_ctz(row | 0x100u)) << (8 * r);
        }
        const __m128i skipLanes = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int32_t(skips)));
        const __m256d ox = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_add_epi32(skipLanes, firstX)), fromX);
        Lanes upper, lower; // rows 0 and 1, rows 2 and 3
        auto channel = [&](int k, __m256i& upperEven, __m256i& upperOdd, __m256i& lowerEven, __m256i& lowerOdd)
                           SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
            const __m256i starts = rowStarts(planes, k, ox, oy);
            // Each row's start's high half (its 8.24 value) in the four lanes of its half.
            const __m256i upperBase = _mm256_permutexvar_epi32(_mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3), starts);
            const __m256i lowerBase = _mm256_permutexvar_epi32(_mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7), starts);
            upperEven = _mm256_add_epi32(upperBase, even[k]), upperOdd = _mm256_add_epi32(upperBase, odd[k]);
            lowerEven = _mm256_add_epi32(lowerBase, even[k]), lowerOdd = _mm256_add_epi32(lowerBase, odd[k]);
        };
        channel(0, upper.evenR, upper.oddR, lower.evenR, lower.oddR);
        channel(1, upper.evenG, upper.oddG, lower.evenG, lower.oddG);
        channel(2, upper.evenB, upper.oddB, lower.evenB, lower.oddB);
        const __m256i pixels[2] = {pixelPairs(upper), pixelPairs(lower)};
        for (int r = 0; r < 4; ++r) {
            const int high = 8 * (r & 1);
            const uint32_t skip = (skips >> (8 * r)) & 0xff, row = (covered >> (8 * r)) & 0xff;
            const intptr_t from = intptr_t(sizeof(uint16_t)) * (intptr_t(skip) - high);
            void* at = reinterpret_cast<void*>(line + uintptr_t(r) * stride + uintptr_t(from));
            _mm256_mask_storeu_epi16(at, __mmask16((row >> skip) << high), pixels[r >> 1]);
        }
        oy = _mm256_add_pd(oy, _mm256_set1_pd(4.0));
        line += 4 * stride;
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
    if (last - first < 4 && lastX - firstX < 4 && narrowLanesHold(tri)) {
        if (firstX <= lastX) tinyRamp(ramp, first, last, firstX, lastX);
        return true;
    }
    return coverNarrowTriangle(tri, clip, [&ramp](auto groups, NarrowCoverage& c) SOFTBOARD_AVX512_TARGET {
        if constexpr (groups.value == 1) {
            pairedRampRows(ramp, c);
        } else {
            narrowRampRows<2>(ramp, c);
        }
    });
}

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

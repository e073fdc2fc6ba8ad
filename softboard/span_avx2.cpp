// span_avx2.cpp - the AVX2 span loop of the ramp, sixteen pixels a step: the plain loop's
// pixels. Every function here that uses AVX2 carries SOFTBOARD_AVX2_TARGET (simd.h).
#include "softboard/span_avx2.h"

#if SOFTBOARD_AVX2

#include "softboard/span_sse2_lanes.h"

#include <algorithm>

namespace softboard {
namespace avx2 {

namespace {

#define SOFTBOARD_AVX2_INLINE [[gnu::always_inline]] inline SOFTBOARD_AVX2_TARGET

// ---- the ramp loop ----

// One channel of sixteen neighbouring pixels in the ramp's 8.24 fixed point (span_plain.h),
// in two sets of eight 32-bit lanes: lanes start a stretch at (v >> 8) + k (d >> 8) from the
// 32.32 value v of its first pixel and step by 16 (d >> 8), so each holds exactly the plain
// loop's value. The even set holds the even pixels 0, 2, .. 14 and the odd set the odd ones,
// so that a pixel pair's two levels go to the low and the high half of one 32-bit lane: the
// even pixel's by a shift right, the odd one's by a 16-bit multiply, which runs beside the
// shifts. Lanes past the span's end may hold anything: they are not written.
struct Channel {
    __m256i even, odd;
};

// A channel's lanes from (v >> 8) in every lane.
SOFTBOARD_AVX2_INLINE Channel channelStart(__m256i base, const int32_t* even, const int32_t* odd)
{
    return {_mm256_add_epi32(base, _mm256_load_si256(reinterpret_cast<const __m256i*>(even))),
            _mm256_add_epi32(base, _mm256_load_si256(reinterpret_cast<const __m256i*>(odd)))};
}

SOFTBOARD_AVX2_INLINE void channelStep(Channel& c, __m256i sixteen)
{
    c.even = _mm256_add_epi32(c.even, sixteen);
    c.odd = _mm256_add_epi32(c.odd, sixteen);
}

// Sixteen pixels, in order, from each channel's even and odd lanes. A value v in range is
// below 2^29 (red, blue) or 2^30 (green), its level v >> 24. In the low half of a lane: red
// v >> 13 and green v >> 19 put the level at its place in the pixel with fraction bits below
// it, blue v >> 24 is the level. In the high half, of h = v >> 16: red h x 8 (below 2^16),
// green h x 2^13 / 2^16 = h >> 3, blue h x 2^8 / 2^16 = h >> 8, the low half's multiplier 0.
// The masks then drop the fraction bits.
SOFTBOARD_AVX2_INLINE __m256i pixels16(const Channel& r, const Channel& g, const Channel& b)
{
    const __m256i red = _mm256_and_si256(
        _mm256_or_si256(_mm256_srli_epi32(r.even, 13), _mm256_mullo_epi16(r.odd, _mm256_set1_epi32(8 << 16))),
        _mm256_set1_epi32(int32_t(0xf800f800u)));
    const __m256i green = _mm256_and_si256(
        _mm256_or_si256(_mm256_srli_epi32(g.even, 19), _mm256_mulhi_epu16(g.odd, _mm256_set1_epi32(1 << 29))),
        _mm256_set1_epi32(0x07e007e0));
    const __m256i blue = _mm256_or_si256(_mm256_srli_epi32(b.even, 24), _mm256_mulhi_epu16(b.odd, _mm256_set1_epi32(1 << 24)));
    return _mm256_or_si256(_mm256_or_si256(red, green), blue);
}

// n pixels of channels stepping in 32.32 fixed point, every value known to stay in range:
// rg holds red and green, b blue in its low lane, each the 32.32 value at the span's first
// pixel. The plain loop's stretches (kRampStretch pixels of whole groups of eight, then the
// rest), each started from the 32.32 values there (the same sums as the plain loop's start +
// first x d), in steps of sixteen, and of eight for a stretch's last group when it is an odd
// one.
SOFTBOARD_AVX2_INLINE void writeRamp(const RampTriangle& ramp, uint16_t* row, int n, __m128i rg, __m128i b)
{
    static_assert(kRampStretch % 8 == 0, "stretches hold whole groups of eight");
    const __m256i sixteenR = _mm256_set1_epi32(ramp.sixteen[0]), sixteenG = _mm256_set1_epi32(ramp.sixteen[1]),
                  sixteenB = _mm256_set1_epi32(ramp.sixteen[2]);
    // Each channel's lanes from (v >> 8), v in range: below 2^30, and not negative.
    Channel cr, cg, cb;
    auto start = [&](__m128i rgNow, __m128i bNow) SOFTBOARD_AVX2_TARGET SOFTBOARD_LAMBDA_INLINE {
        const __m128i rg8 = _mm_srli_epi64(rgNow, 8);
        cr = channelStart(_mm256_broadcastd_epi32(rg8), ramp.even[0], ramp.odd[0]);
        cg = channelStart(_mm256_broadcastd_epi32(_mm_unpackhi_epi64(rg8, rg8)), ramp.even[1], ramp.odd[1]);
        cb = channelStart(_mm256_broadcastd_epi32(_mm_srli_epi64(bNow, 8)), ramp.even[2], ramp.odd[2]);
    };
    const int whole = n & ~7;
    for (int i = 0; i < whole;) {
        const int stretch = std::min(whole - i, kRampStretch);
        start(rg, b);
        int k = 0;
        for (; k + 16 <= stretch; k += 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i + k), pixels16(cr, cg, cb));
            channelStep(cr, sixteenR);
            channelStep(cg, sixteenG);
            channelStep(cb, sixteenB);
        }
        if (k < stretch) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + k), _mm256_castsi256_si128(pixels16(cr, cg, cb)));
        i += stretch;
        if (stretch == kRampStretch) {
            rg = _mm_add_epi64(rg, ramp.stretchRG);
            b = _mm_add_epi64(b, ramp.stretchB);
        } else if (whole < n) {
            // The last stretch before the rest: on to the rest's start, a group at a time.
            for (int e = 0; e < stretch; e += 8) {
                rg = _mm_add_epi64(rg, ramp.sse2.eightRG);
                b = _mm_add_epi64(b, ramp.sse2.eightB);
            }
        }
    }
    if (whole < n) {
        start(rg, b);
        sse2::storeFirst(row + whole, n - whole, _mm256_castsi256_si128(pixels16(cr, cg, cb)));
    }
}

} // namespace

void prepareRamp(RampTriangle& ramp)
{
    const softboard::RampTriangle& plain = ramp.sse2.ramp;
    for (int c = 0; c < 3; ++c) {
        const uint32_t e = uint32_t(plain.levelStep[c] >> 8);
        for (uint32_t k = 0; k < 8; ++k) {
            ramp.even[c][k] = int32_t(2 * k * e);
            ramp.odd[c][k] = int32_t((2 * k + 1) * e);
        }
        ramp.sixteen[c] = int32_t(16 * e);
    }
    // Wrapping as the plain loop's int64 sums wrap: only values inside a span matter.
    auto stretch = [](int64_t d) { return int64_t(uint64_t(d) * uint64_t(kRampStretch)); };
    ramp.stretchRG = _mm_set_epi64x(stretch(plain.levelStep[1]), stretch(plain.levelStep[0]));
    ramp.stretchB = _mm_set1_epi64x(stretch(plain.levelStep[2]));
}

SOFTBOARD_AVX2_TARGET void runRamp(const RampTriangle& ramp, const Span* batch, int count)
{
    const softboard::RampTriangle& plain = ramp.sse2.ramp;
    if (plain.inRange) {
        for (int i = 0; i < count; ++i) {
            const Span& span = batch[i];
            __m128i rg, b;
            sse2::rampStarts(ramp.sse2, span, rg, b);
            writeRamp(ramp, plain.target.pixels + size_t(span.y) * size_t(plain.target.stride) + span.x0,
                      span.x1 - span.x0, rg, b);
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        rampSpan(plain, batch[i], [&ramp](uint16_t* row, int n, int64_t r, int64_t g, int64_t b) SOFTBOARD_AVX2_TARGET {
            writeRamp(ramp, row, n, _mm_set_epi64x(g, r), _mm_set1_epi64x(b));
        });
    }
}

} // namespace avx2
} // namespace softboard

#endif

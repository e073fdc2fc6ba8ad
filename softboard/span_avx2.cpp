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
struct ChannelStep {
    __m256i even, odd; // k (d >> 8) for each lane's k (wrapping: only lanes inside a span matter)
    __m256i sixteen;   // 16 (d >> 8) in every lane
    int64_t d;
};

SOFTBOARD_AVX2_INLINE ChannelStep channelStep(int64_t d)
{
    ChannelStep s;
    const __m256i e = _mm256_set1_epi32(int32_t(uint32_t(d >> 8)));
    s.even = _mm256_mullo_epi32(e, _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14));
    s.odd = _mm256_add_epi32(s.even, e);
    s.sixteen = _mm256_slli_epi32(e, 4);
    s.d = d;
    return s;
}

// A channel's two sets of lanes, from the 32.32 value v of the first pixel.
SOFTBOARD_AVX2_INLINE void channelStart(int64_t v, const ChannelStep& s, __m256i& even, __m256i& odd)
{
    const __m256i base = _mm256_set1_epi32(int32_t(v >> 8)); // in range: below 2^30
    even = _mm256_add_epi32(base, s.even);
    odd = _mm256_add_epi32(base, s.odd);
}

// Sixteen pixels, in order, from each channel's even and odd lanes. A value v in range is
// below 2^29 (red, blue) or 2^30 (green), its level v >> 24. In the low half of a lane: red
// v >> 13 and green v >> 19 put the level at its place in the pixel with fraction bits below
// it, blue v >> 24 is the level. In the high half, of h = v >> 16: red h x 8 (below 2^16),
// green h x 2^13 / 2^16 = h >> 3, blue h x 2^8 / 2^16 = h >> 8, the low half's multiplier 0.
// The masks then drop the fraction bits.
SOFTBOARD_AVX2_INLINE __m256i pixels16(__m256i re, __m256i ro, __m256i ge, __m256i go, __m256i be, __m256i bo)
{
    const __m256i red = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi32(re, 13), _mm256_mullo_epi16(ro, _mm256_set1_epi32(8 << 16))),
                                         _mm256_set1_epi32(int32_t(0xf800f800u)));
    const __m256i green = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi32(ge, 19), _mm256_mulhi_epu16(go, _mm256_set1_epi32(1 << 29))),
                                           _mm256_set1_epi32(0x07e007e0));
    const __m256i blue = _mm256_or_si256(_mm256_srli_epi32(be, 24), _mm256_mulhi_epu16(bo, _mm256_set1_epi32(1 << 24)));
    return _mm256_or_si256(_mm256_or_si256(red, green), blue);
}

// The first eight of the sixteen pixels.
SOFTBOARD_AVX2_INLINE __m128i pixels8(__m256i re, __m256i ro, __m256i ge, __m256i go, __m256i be, __m256i bo)
{
    return _mm256_castsi256_si128(pixels16(re, ro, ge, go, be, bo));
}

struct RampLanes {
    ChannelStep step[3];
};

// n pixels of channels stepping in 32.32 fixed point, every value known to stay in range:
// the plain loop's stretches (kRampStretch pixels of whole groups of eight, then the rest),
// each in steps of sixteen, and of eight for a stretch's last group when it is an odd one.
SOFTBOARD_AVX2_INLINE void writeRamp(const RampLanes& lanes, uint16_t* row, int n, int64_t r, int64_t g, int64_t b)
{
    static_assert(kRampStretch % 8 == 0, "stretches hold whole groups of eight");
    const ChannelStep &sr = lanes.step[0], &sg = lanes.step[1], &sb = lanes.step[2];
    // Each set of lanes a variable of its own, so that they stay in registers: the loop is
    // six additions a group.
    __m256i re, ro, ge, go, be, bo;
    int i = 0;
    while (i + 8 <= n) {
        const int stretch = std::min(n - i, kRampStretch) & ~7; // whole groups of eight
        channelStart(r, sr, re, ro);
        channelStart(g, sg, ge, go);
        channelStart(b, sb, be, bo);
        int k = 0;
        for (; k + 16 <= stretch; k += 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i + k), pixels16(re, ro, ge, go, be, bo));
            re = _mm256_add_epi32(re, sr.sixteen), ro = _mm256_add_epi32(ro, sr.sixteen);
            ge = _mm256_add_epi32(ge, sg.sixteen), go = _mm256_add_epi32(go, sg.sixteen);
            be = _mm256_add_epi32(be, sb.sixteen), bo = _mm256_add_epi32(bo, sb.sixteen);
        }
        if (k < stretch) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + k), pixels8(re, ro, ge, go, be, bo));
        }
        r += int64_t(stretch) * sr.d;
        g += int64_t(stretch) * sg.d;
        b += int64_t(stretch) * sb.d;
        i += stretch;
    }
    if (i < n) {
        channelStart(r, sr, re, ro);
        channelStart(g, sg, ge, go);
        channelStart(b, sb, be, bo);
        sse2::storeFirst(row + i, n - i, pixels8(re, ro, ge, go, be, bo));
    }
}

} // namespace

SOFTBOARD_AVX2_TARGET void runRamp(const RampTriangle& ramp, const Span* batch, int count)
{
    // Only spans whose values stay in range take the steps, and there they fit 32 bits.
    RampLanes lanes;
    for (int c = 0; c < 3; ++c) lanes.step[c] = channelStep(ramp.levelStep[c]);
    for (int i = 0; i < count; ++i) {
        rampSpan(ramp, batch[i],
                 [&lanes](uint16_t* row, int n, int64_t r, int64_t g, int64_t b)
                     SOFTBOARD_AVX2_TARGET { writeRamp(lanes, row, n, r, g, b); });
    }
}

} // namespace avx2
} // namespace softboard

#endif

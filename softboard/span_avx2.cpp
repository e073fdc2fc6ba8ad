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
// loop's value. The packs below work within each 128-bit half, so the low set holds pixels
// 0-3 and 8-11, the high set 4-7 and 12-15: packed, the sixteen levels come out in order.
// Lanes past the span's end may hold anything: they are not written.
struct ChannelStep {
    __m256i low, high; // k (d >> 8) for each lane's k (wrapping: only lanes inside a span matter)
    __m256i sixteen;   // 16 (d >> 8) in every lane
    int64_t d;
};

SOFTBOARD_AVX2_INLINE ChannelStep channelStep(int64_t d)
{
    ChannelStep s;
    const __m256i e = _mm256_set1_epi32(int32_t(uint32_t(d >> 8)));
    s.low = _mm256_mullo_epi32(e, _mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11));
    s.high = _mm256_mullo_epi32(e, _mm256_setr_epi32(4, 5, 6, 7, 12, 13, 14, 15));
    s.sixteen = _mm256_slli_epi32(e, 4);
    s.d = d;
    return s;
}

// A channel's two sets of lanes, from the 32.32 value v of the first pixel.
SOFTBOARD_AVX2_INLINE void channelStart(int64_t v, const ChannelStep& s, __m256i& low, __m256i& high)
{
    const __m256i base = _mm256_set1_epi32(int32_t(v >> 8)); // in range: below 2^30
    low = _mm256_add_epi32(base, s.low);
    high = _mm256_add_epi32(base, s.high);
}

SOFTBOARD_AVX2_INLINE __m256i levels(__m256i low, __m256i high)
{
    return _mm256_packs_epi32(_mm256_srai_epi32(low, 24), _mm256_srai_epi32(high, 24));
}

SOFTBOARD_AVX2_INLINE __m256i pixels16(__m256i rl, __m256i rh, __m256i gl, __m256i gh, __m256i bl, __m256i bh)
{
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(levels(rl, rh), 11), _mm256_slli_epi16(levels(gl, gh), 5)),
                           levels(bl, bh));
}

// The first eight of the sixteen pixels: the low halves of both sets.
SOFTBOARD_AVX2_INLINE __m128i levels8(__m256i low, __m256i high)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm256_castsi256_si128(low), 24), _mm_srai_epi32(_mm256_castsi256_si128(high), 24));
}

SOFTBOARD_AVX2_INLINE __m128i pixels8(__m256i rl, __m256i rh, __m256i gl, __m256i gh, __m256i bl, __m256i bh)
{
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(levels8(rl, rh), 11), _mm_slli_epi16(levels8(gl, gh), 5)),
                        levels8(bl, bh));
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
    __m256i rl, rh, gl, gh, bl, bh;
    int i = 0;
    while (i + 8 <= n) {
        const int stretch = std::min(n - i, kRampStretch) & ~7; // whole groups of eight
        channelStart(r, sr, rl, rh);
        channelStart(g, sg, gl, gh);
        channelStart(b, sb, bl, bh);
        int k = 0;
        for (; k + 16 <= stretch; k += 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i + k), pixels16(rl, rh, gl, gh, bl, bh));
            rl = _mm256_add_epi32(rl, sr.sixteen), rh = _mm256_add_epi32(rh, sr.sixteen);
            gl = _mm256_add_epi32(gl, sg.sixteen), gh = _mm256_add_epi32(gh, sg.sixteen);
            bl = _mm256_add_epi32(bl, sb.sixteen), bh = _mm256_add_epi32(bh, sb.sixteen);
        }
        if (k < stretch) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + k), pixels8(rl, rh, gl, gh, bl, bh));
        }
        r += int64_t(stretch) * sr.d;
        g += int64_t(stretch) * sg.d;
        b += int64_t(stretch) * sb.d;
        i += stretch;
    }
    if (i < n) {
        channelStart(r, sr, rl, rh);
        channelStart(g, sg, gl, gh);
        channelStart(b, sb, bl, bh);
        sse2::storeFirst(row + i, n - i, pixels8(rl, rh, gl, gh, bl, bh));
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

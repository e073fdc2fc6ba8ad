// blend_lanes_test.cpp - the SSE2 and AVX2 writes of "source alpha over one minus source
// alpha", which take each colour already times alpha and leave out the clamp after the blend,
// against the write every other blend takes: the same pixels for every old level, a spread of colours, and
// alphas across 0..1 and wherever a rounded 1 - alpha could carry the blend past 1.
#include "softboard/simd.h"

#if SOFTBOARD_SSE2

#include "softboard/span_avx2_lanes.h"
#include "softboard/span_sse2_lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using softboard::sse2::WriteLanes;

WriteLanes sourceOverLanes()
{
    WriteLanes w;
    w.sourceBase = _mm_set1_ps(0.0f), w.sourceSign = _mm_set1_ps(1.0f);
    w.sourceAlpha = _mm_castsi128_ps(_mm_set1_epi32(-1));
    w.destinationBase = _mm_set1_ps(1.0f), w.destinationSign = _mm_set1_ps(-1.0f);
    w.destinationAlpha = _mm_castsi128_ps(_mm_set1_epi32(-1));
    w.alphaPasses = nullptr;
    w.zeroAlphaKeeps = true;
    w.sourceOver = true;
    return w;
}

// Every multiple of 2^-14 in 0..1, and every float within 4096 steps of 0 (above it), of 1/2
// (where 1 - alpha stops being exact) and of 1 (below it).
std::vector<float> alphas()
{
    std::vector<float> out;
    for (int k = 0; k <= 1 << 14; ++k) out.push_back(float(k) / float(1 << 14));
    for (float from : {0.0f, 0.5f, 1.0f}) {
        float up = from, down = from;
        for (int step = 0; step < 4096; ++step) {
            up = std::nextafter(up, 2.0f), down = std::nextafter(down, -1.0f);
            if (up <= 1.0f) out.push_back(up);
            if (down >= 0.0f) out.push_back(down);
        }
    }
    return out;
}

uint16_t pixelOf(int r, int g, int b) { return uint16_t(r << 11 | g << 5 | b); }

#if SOFTBOARD_AVX2
// The eight-pixel write over eight old pixels, each channel's colour times alpha as its
// callers work it.
SOFTBOARD_AVX2_TARGET void writeOverEight(const WriteLanes& w, const float (&c)[3], float a, uint16_t* row)
{
    const __m256 alpha = _mm256_set1_ps(a);
    softboard::avx2::writeOverEight(w, _mm256_mul_ps(_mm256_set1_ps(c[0]), alpha), _mm256_mul_ps(_mm256_set1_ps(c[1]), alpha),
                                    _mm256_mul_ps(_mm256_set1_ps(c[2]), alpha), alpha, row);
}
#endif

TEST(SourceOverWrite, WritesWhatTheClampedBlendWrites)
{
    const WriteLanes w = sourceOverLanes();
    const float below1 = std::nextafter(1.0f, 0.0f);
    // Colours in each channel: the ends, a hair below 1, and values between.
    const float colours[][3] = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {below1, below1, below1},
                                {1.0f, 0.0f, 0.5f},  {1.0f / 3.0f, 0.7071f, 0.999f}, {0.0001f, 0.25f, 0.8f}};
    const __m128i all = _mm_set1_epi32(-1);
    // The eight-pixel write too, where this processor runs it.
#if SOFTBOARD_AVX2
    const bool wideToo = __builtin_cpu_supports("avx2");
#else
    const bool wideToo = false;
    auto writeOverEight = [](const WriteLanes&, const float (&)[3], float, uint16_t*) {};
#endif
    for (float a : alphas()) {
        const __m128 alpha = _mm_set1_ps(a);
        for (const auto& c : colours) {
            const __m128 r = _mm_set1_ps(c[0]), g = _mm_set1_ps(c[1]), b = _mm_set1_ps(c[2]);
            // Eight old pixels a step, each lane its own levels: every level of each channel.
            for (int level = 0; level < 64; level += 8) {
                uint16_t general[8], over[8], overEight[8];
                for (int k = 0; k < 8; ++k) {
                    const int l = level + k;
                    general[k] = over[k] = overEight[k] = pixelOf(l & 31, l, 31 - (l & 31));
                }
                for (int half = 0; half < 8; half += 4) {
                    softboard::sse2::writeFour<true, false>(w, r, g, b, alpha, general + half, all);
                    softboard::sse2::writeOverFour<false>(w, _mm_mul_ps(r, alpha), _mm_mul_ps(g, alpha),
                                                          _mm_mul_ps(b, alpha), alpha, over + half, all);
                }
                if (wideToo) writeOverEight(w, c, a, overEight);
                for (int k = 0; k < 8; ++k) {
                    ASSERT_EQ(over[k], general[k])
                        << "alpha " << std::hexfloat << a << ", colour " << c[0] << " " << c[1] << " " << c[2]
                        << std::defaultfloat << ", old level " << level + k;
                    if (wideToo) {
                        ASSERT_EQ(overEight[k], general[k])
                            << "eight at once: alpha " << std::hexfloat << a << ", colour " << c[0] << " " << c[1]
                            << " " << c[2] << std::defaultfloat << ", old level " << level + k;
                    }
                }
            }
        }
    }
}

} // namespace

#endif

// blend_spans_test.cpp - the wider iterated-blend loops leave the clamp of the iterated values
// out of a span when every value of it lies inside 0..1: spans whose values pass 0 or 255 at
// only their first or only their last pixel, by a hair or by many levels, in every channel,
// must still come out as the plain loops draw them. And where a loop works source over in
// floats and keeps the exact arithmetic only for pixels near a level's edge, frames of many
// large blended triangles, some with planes far too large for the floats, must too.
#include "board_helpers.h"

#include <random>
#include <string>
#include <vector>

using namespace boardtest;
using softboard::Loops;
using softboard::SpanLoop;

namespace {

constexpr int kWidths[] = {8, 9, 12, 15, 16, 17, 23, 31, 33, 64, 201, 600};
// How far past the range the end pixel's value lies, in levels: below 0 where negative, above
// 255 where positive; 0 reaches 255 exactly.
constexpr double kPast[] = {-40.0, -6.0, -0.01, 0.0, 0.01, 6.0, 40.0};

struct BlendSetting {
    const char* name;
    int32_t source, destination;
    bool alphaTest; // a test that reads every alpha (GEQUAL 1): its table is indexed by it
};
constexpr BlendSetting kBlends[] = {
    {"source over", VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, false},
    {"source over, alpha test", VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, true},
    {"added", VX_BLEND_ONE, VX_BLEND_ONE, true},
};

// The iterated-blend loop each wider set draws these scenes with.
SpanLoop iteratedBlendOf(Loops wide)
{
    return wide == Loops::Avx512 ? SpanLoop::Avx512IteratedBlend
           : wide == Loops::Avx2 ? SpanLoop::Avx2IteratedBlend
                                 : SpanLoop::Sse2IteratedBlend;
}

class BlendSpans : public OpenBoard, public ::testing::WithParamInterface<Loops> {
protected:
    // A background of colours that change across the screen, for the blend to read.
    void drawBackground()
    {
        grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                       VX_COMBINE_OTHER_CONSTANT, 0);
        grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO);
        grAlphaTestFunction(VX_CMP_ALWAYS);
        const float w = float(width()), h = float(height());
        const ScreenVertex tl = xyRgb(0, 0, 0, 255, 30), tr = xyRgb(w, 0, 255, 0, 200);
        const ScreenVertex bl = xyRgb(0, h, 90, 40, 255), br = xyRgb(w, h, 255, 255, 0);
        draw(tl, br, bl);
        draw(tl, tr, br);
    }

    // A quad n pixels wide from x0, rows y .. y + 3, whose channel runs linearly from 128 at
    // the centre of one end pixel to `end` at the other's, the other channels 250 throughout.
    void drawCase(int channel, bool atLast, double end, int n, int x0, int y)
    {
        const double first = x0 + 0.5, last = x0 + n - 0.5;
        const double inX = atLast ? first : last, outX = atLast ? last : first;
        auto at = [&](double x) { return float(128.0 + (end - 128.0) * (x - inX) / (outX - inX)); };
        ScreenVertex v[4]; // top left, top right, bottom left, bottom right
        const float xs[2] = {float(x0), float(x0 + n)};
        for (int corner = 0; corner < 4; ++corner) {
            ScreenVertex& p = v[corner];
            p = xyRgb(xs[corner & 1], float(y + (corner >> 1) * 3), 250, 250, 250);
            p.a = 250;
            float* channels[4] = {&p.r, &p.g, &p.b, &p.a};
            *channels[channel] = at(xs[corner & 1]);
        }
        draw(v[0], v[3], v[2]);
        draw(v[0], v[1], v[3]);
    }

    void expectPlainPixels(Loops wide, const std::vector<uint16_t>& drawn, const std::vector<uint16_t>& plain)
    {
        for (size_t i = 0; i < drawn.size(); ++i) {
            ASSERT_EQ(drawn[i], plain[i]) << "first difference at (" << i % size_t(width()) << ","
                                          << i / size_t(width()) << "): " << softboard::loopsName(wide) << " "
                                          << describePixel(drawn[i]) << ", plain " << describePixel(plain[i]);
        }
    }

    // Every width and overshoot of one channel at both ends, through one set of loops.
    std::vector<uint16_t> drawFrame(Loops loops, const BlendSetting& blend, int channel, SpanLoop& ran)
    {
        softboard::useLoops(board(), loops);
        drawBackground();
        grAlphaCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                       VX_COMBINE_OTHER_CONSTANT, 0);
        grAlphaBlendFunction(blend.source, blend.destination, VX_BLEND_ONE, VX_BLEND_ZERO);
        grAlphaTestFunction(blend.alphaTest ? VX_CMP_GEQUAL : VX_CMP_ALWAYS);
        grAlphaTestReferenceValue(1);
        int y = 0, k = 0;
        for (int n : kWidths) {
            for (bool atLast : {false, true}) {
                for (double past : kPast) {
                    drawCase(channel, atLast, past < 0 ? past : 255.0 + past, n, 1 + k % 3, y);
                    ++k;
                    y += 3;
                    if (y + 3 > height()) y = 0;
                }
            }
        }
        ran = board().pipeline.loop;
        return back();
    }

    // The scene of LayersOfSourceOverAndFarOriginsDrawThePlainLoopsPixels, through one set of
    // loops.
    std::vector<uint16_t> drawLayers(Loops loops, uint32_t seed, SpanLoop& ran)
    {
        softboard::useLoops(board(), loops);
        std::mt19937 random(seed);
        auto between = [&](float low, float high) { return low + (high - low) * float(random() % 100001u) / 100000.0f; };
        const float w = float(width()), h = float(height());
        drawBackground();
        // A fine pattern over it, so that neighbouring pixels blend over different levels.
        for (int y = 0; y < height(); y += 2) {
            const ScreenVertex a = xyRgb(0, float(y), 255, 0, 255), b = xyRgb(w, float(y), 0, 255, 0);
            const ScreenVertex c = xyRgb(0, float(y + 1), 0, 255, 0);
            draw(a, b, c);
        }
        grAlphaCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                       VX_COMBINE_OTHER_CONSTANT, 0);
        grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
        grAlphaTestFunction(VX_CMP_ALWAYS);
        auto vertex = [&](float x, float y, float low, float high) {
            ScreenVertex v = xyRgb(x, y, between(low, high), between(low, high), between(low, high));
            v.a = between(low, high);
            return v;
        };
        for (int layer = 0; layer < 10; ++layer) {
            const ScreenVertex a = vertex(between(-0.3f * w, 0.4f * w), between(-0.3f * h, 0.4f * h), -60, 315);
            const ScreenVertex b = vertex(between(0.6f * w, 1.3f * w), between(-0.3f * h, 0.6f * h), -60, 315);
            const ScreenVertex c = vertex(between(-0.3f * w, 1.3f * w), between(0.6f * h, 1.3f * h), -60, 315);
            draw(a, b, c);
        }
        // Each channel 128 at the far vertex, rising 0.3 a pixel rightwards and falling as much
        // downwards, with a slope of its own added.
        for (int ridge = 0; ridge < 3; ++ridge) {
            const float far = -300000.0f;
            ScreenVertex v[3] = {xyRgb(far, far, 0, 0, 0), xyRgb(2000.0f, -100.0f, 0, 0, 0), xyRgb(-100.0f, 2000.0f, 0, 0, 0)};
            float* channels[3][4];
            for (int i = 0; i < 3; ++i) channels[i][0] = &v[i].r, channels[i][1] = &v[i].g, channels[i][2] = &v[i].b, channels[i][3] = &v[i].a;
            for (int c = 0; c < 4; ++c) {
                const float slope = 0.3f + between(-0.05f, 0.05f), offset = between(-40.0f, 40.0f);
                for (int i = 0; i < 3; ++i) *channels[i][c] = 128.0f + offset * float(i != 0) + slope * (v[i].x - v[i].y);
            }
            draw(v[0], v[1], v[2]);
        }
        ran = board().pipeline.loop;
        return back();
    }
};

TEST_P(BlendSpans, ValuesPastTheRangeAtOneEndDrawThePlainLoopsPixels)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
    const SpanLoop expected = iteratedBlendOf(wide);
    for (const BlendSetting& blend : kBlends) {
        for (int channel = 0; channel < 4; ++channel) {
            SCOPED_TRACE(std::string(blend.name) + ", channel " + "rgba"[channel]);
            SpanLoop wideRan = SpanLoop::None, plainRan = SpanLoop::None;
            const std::vector<uint16_t> drawn = drawFrame(wide, blend, channel, wideRan);
            const std::vector<uint16_t> plain = drawFrame(Loops::Plain, blend, channel, plainRan);
            ASSERT_EQ(wideRan, expected);
            ASSERT_EQ(plainRan, SpanLoop::General);
            expectPlainPixels(wide, drawn, plain);
            if (HasFatalFailure()) return;
        }
    }
}

// Source over with no alpha test: ten layers of triangles over most of the screen, their
// colours and alphas passing 0 and 255 here and there, over a background that changes from
// pixel to pixel. Then ridges: a first vertex (the planes' origin) some 300,000 pixels off
// the screen, the colour and alpha along a diagonal band across it, so that each plane's
// column and row terms are some 90,000 with opposite signs, their sum in range.
TEST_P(BlendSpans, LayersOfSourceOverAndFarOriginsDrawThePlainLoopsPixels)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
    const SpanLoop expected = iteratedBlendOf(wide);
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SpanLoop wideRan = SpanLoop::None, plainRan = SpanLoop::None;
        const std::vector<uint16_t> drawn = drawLayers(wide, seed, wideRan);
        const std::vector<uint16_t> plain = drawLayers(Loops::Plain, seed, plainRan);
        ASSERT_EQ(wideRan, expected);
        ASSERT_EQ(plainRan, SpanLoop::General);
        expectPlainPixels(wide, drawn, plain);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWiderSet, BlendSpans, ::testing::Values(Loops::Sse2, Loops::Avx2, Loops::Avx512),
                         [](const ::testing::TestParamInfo<Loops>& info) { return softboard::loopsName(info.param); });

} // namespace

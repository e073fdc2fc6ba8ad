// blend_spans_test.cpp - the wider iterated-blend loops leave the clamp of the iterated values
// out of a span when every value of it lies inside 0..1: spans whose values pass 0 or 255 at
// only their first or only their last pixel, by a hair or by many levels, in every channel,
// must still come out as the plain loops draw them.
#include "board_helpers.h"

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
};

TEST_P(BlendSpans, ValuesPastTheRangeAtOneEndDrawThePlainLoopsPixels)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
    const SpanLoop expected = wide == Loops::Avx512 ? SpanLoop::Avx512IteratedBlend
                              : wide == Loops::Avx2 ? SpanLoop::Avx2IteratedBlend
                                                    : SpanLoop::Sse2IteratedBlend;
    for (const BlendSetting& blend : kBlends) {
        for (int channel = 0; channel < 4; ++channel) {
            SCOPED_TRACE(std::string(blend.name) + ", channel " + "rgba"[channel]);
            SpanLoop wideRan = SpanLoop::None, plainRan = SpanLoop::None;
            const std::vector<uint16_t> drawn = drawFrame(wide, blend, channel, wideRan);
            const std::vector<uint16_t> plain = drawFrame(Loops::Plain, blend, channel, plainRan);
            ASSERT_EQ(wideRan, expected);
            ASSERT_EQ(plainRan, SpanLoop::General);
            for (size_t i = 0; i < drawn.size(); ++i) {
                ASSERT_EQ(drawn[i], plain[i]) << "first difference at (" << i % size_t(width()) << ","
                                              << i / size_t(width()) << "): " << softboard::loopsName(wide) << " "
                                              << describePixel(drawn[i]) << ", plain " << describePixel(plain[i]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWiderSet, BlendSpans, ::testing::Values(Loops::Sse2, Loops::Avx2, Loops::Avx512),
                         [](const ::testing::TestParamInfo<Loops>& info) { return softboard::loopsName(info.param); });

} // namespace

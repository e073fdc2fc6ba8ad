// board_helpers.h - what the softboard suites share: an open board, vertices, read-back,
// coverage counting and the 5-6-5 tolerances.
#ifndef TESTS_SOFTBOARD_BOARD_HELPERS_H
#define TESTS_SOFTBOARD_BOARD_HELPERS_H

#include "platform/vexil3x.h"
#include "softboard/board.h"
#include "softboard/raster.h"
#include "softboard/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace softboard {
// A set of span loops by its name in test messages.
inline void PrintTo(Loops loops, std::ostream* out) { *out << loopsName(loops); }
} // namespace softboard

namespace boardtest {
// Why a test of this set of loops cannot run here (a skip's reason), or empty when it can.
inline std::string whyNotRunnable(softboard::Loops loops)
{
    if (softboard::builtLoops() < loops) return std::string("this build has no ") + softboard::loopsName(loops) + " loops";
    if (softboard::widestLoops() < loops) return std::string("this processor does not run the ") + softboard::loopsName(loops) + " loops";
    return "";
}
} // namespace boardtest

namespace boardtest {

// One 5-6-5 step, in 0..255 levels: 255/31 for red and blue, 255/63 for green.
constexpr double kRedBlueStep = 255.0 / 31.0;
constexpr double kGreenStep = 255.0 / 63.0;

inline int red5(uint16_t p) { return p >> 11; }
inline int green6(uint16_t p) { return (p >> 5) & 63; }
inline int blue5(uint16_t p) { return p & 31; }

// The nearest 5-6-5 levels of 0..255 channel values.
inline int level5(double v) { return int(v * 31.0 / 255.0 + 0.5); }
inline int level6(double v) { return int(v * 63.0 / 255.0 + 0.5); }

inline std::string describePixel(uint16_t p)
{
    char text[40];
    snprintf(text, sizeof text, "0x%04x (%d,%d,%d)", p, red5(p), green6(p), blue5(p));
    return text;
}

// The board's rule for a channel of value v (0..255): floor(v (2^n - 1) / 255 + 1/2), halves
// up; the level above is allowed only where that x lies within 2^-12 of a level below the
// boundary, as close as the loops' arithmetic is held to the rule.
inline bool ruleLevel(int got, double x)
{
    constexpr double kBelow = 1.0 / 4096.0;
    const double f = std::floor(x);
    return got == int(f) || (x - f > 1.0 - kBelow && got == int(f) + 1);
}

// The pixel is the 5-6-5 colour the rule gives (r, g, b) on the 0..255 scale.
inline ::testing::AssertionResult nearest565(uint16_t p, double r, double g, double b)
{
    const double want[3] = {r * 31.0 / 255.0, g * 63.0 / 255.0, b * 31.0 / 255.0};
    const int got[3] = {red5(p), green6(p), blue5(p)};
    for (int c = 0; c < 3; ++c) {
        if (!ruleLevel(got[c], std::clamp(want[c], 0.0, c == 1 ? 63.0 : 31.0) + 0.5)) {
            return ::testing::AssertionFailure() << "pixel " << describePixel(p) << ", expected levels (" << want[0]
                                                 << "," << want[1] << "," << want[2] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

inline ScreenVertex xyRgb(float x, float y, float r, float g, float b)
{
    ScreenVertex v{};
    v.x = x, v.y = y, v.r = r, v.g = g, v.b = b;
    return v;
}

inline ScreenVertex xyst(float x, float y, float s, float t, float q = 1.0f)
{
    ScreenVertex v{};
    v.x = x, v.y = y, v.q = q, v.s0 = s, v.t0 = t;
    return v;
}

// A board with a 640 x 480 screen (code 7), ARGB colours, upper-left origin, and the
// driver's layout (x, y at 0 and r, g, b at 16) with the Gouraud colour combine.
class OpenBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        grVexilInit();
        ASSERT_EQ(grBrdWinOpen(0, resolution(), 0, VX_COLORFORMAT_ARGB, VX_ORIGIN_UPPER_LEFT, 2, 1), 1u);
        grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
        grColorCombine(1, 0, 0, 2, 0);
    }
    void TearDown() override { grVexilShutdown(); }
    virtual int32_t resolution() const { return 7; }

    softboard::Board& board() { return *softboard::activeBoard(); }
    int width() { return board().fb.width; }
    int height() { return board().fb.height; }

    std::vector<uint16_t> read(int32_t buffer)
    {
        std::vector<uint16_t> pixels(size_t(width()) * size_t(height()), 0xdead);
        EXPECT_EQ(grLfbReadRegion(buffer, 0, 0, uint32_t(width()), uint32_t(height()), uint32_t(width()) * 2,
                                  pixels.data()),
                  1);
        return pixels;
    }
    std::vector<uint16_t> back() { return read(VX_BUFFER_BACK); }
    uint16_t backPixel(int x, int y)
    {
        softboard::finishDrawing(board());
        return board().fb.backPixels()[size_t(y) * size_t(width()) + x];
    }

    void draw(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) { grDrawTriangle(&a, &b, &c); }

    // The console's way of drawing a quad: top left, bottom right, bottom left, then top
    // left, top right, bottom right; s, t across it from (s0, t0) to (s1, t1).
    void drawQuad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1)
    {
        const ScreenVertex tl = xyst(x0, y0, s0, t0), tr = xyst(x1, y0, s1, t0);
        const ScreenVertex bl = xyst(x0, y1, s0, t1), br = xyst(x1, y1, s1, t1);
        draw(tl, br, bl);
        draw(tl, tr, br);
    }

    // The console's layout: x, y at 0, q at 12, s0, t0 at 36 (the driver's r, g, b stay on).
    void useTextureLayout()
    {
        grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE);
    }

    // Downloads a texture at the top of texture memory and makes it the source.
    void loadTexture(int32_t smallLod, int32_t largeLod, int32_t aspect, int32_t format, const void* texels)
    {
        TextureInfo info{smallLod, largeLod, aspect, format, const_cast<void*>(texels)};
        const uint32_t address = grTexMaxAddress(0) - grTexCalcMemRequired(smallLod, largeLod, aspect, format);
        grTexDownloadMipMap(0, address, VX_MIPMAPLEVELMASK_BOTH, &info);
        grTexSource(0, address, VX_MIPMAPLEVELMASK_BOTH, &info);
    }
};

// Counts how often the rasterizer emits each pixel of a width x height screen.
struct CoverageCount {
    int width, height;
    std::vector<int> counts;
    CoverageCount(int w, int h) : width(w), height(h), counts(size_t(w) * size_t(h), 0) {}

    static void add(CoverageCount& self, const softboard::Span* batch, int count)
    {
        for (int i = 0; i < count; ++i) {
            const softboard::Span& s = batch[i];
            for (int x = s.x0; x < s.x1; ++x) ++self.counts[size_t(s.y) * size_t(self.width) + x];
        }
    }
    softboard::SpanSink sink() { return softboard::SpanSink::into<add>(*this); }
    int at(int x, int y) const { return counts[size_t(y) * size_t(width) + x]; }
};

// Sets a triangle up for a screen with the default state and an x, y layout; false when
// setup would not draw it.
inline bool setUp(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, int screenHeight,
                  softboard::Triangle& tri)
{
    softboard::State state = softboard::defaultState();
    softboard::VertexLayout layout = softboard::defaultLayout();
    layout.slots[int(softboard::Slot::XY)] = {1, 0};
    return softboard::setupTriangle(state, layout, screenHeight, &a, &b, &c, tri) == softboard::SetupResult::Draw;
}

} // namespace boardtest

#endif

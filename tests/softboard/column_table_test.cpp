// column_table_test.cpp - the textured loops' column table, and the AVX2 glyph rows' row
// table, which a triangle takes over from the one drawn before it when both would fill them
// alike (a console quad's two triangles): two quads in a row that differ in any one of the
// tables' inputs must each draw as the plain loops draw them.
#include "board_helpers.h"

#include "softboard/simd.h"
#include "testlib/console_internal.h"

#include <functional>

using namespace boardtest;
using softboard::Loops;

namespace {

class ColumnTables : public OpenBoard, public ::testing::WithParamInterface<Loops> {
protected:
    // The console's glyph state over a background of two Gouraud triangles.
    void consoleState()
    {
        grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                       VX_COMBINE_OTHER_CONSTANT, 0);
        grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO);
        grBufferClear(0x1234, 0, 0);
        draw(xyRgb(0, 0, 255, 0, 0), xyRgb(640, 0, 0, 255, 0), xyRgb(0, 480, 0, 0, 255));
        draw(xyRgb(640, 0, 0, 255, 0), xyRgb(640, 480, 255, 255, 255), xyRgb(0, 480, 0, 0, 255));
        useTextureLayout();
        consoleGlyphCombine();
        grTexFilterMode(0, VX_FILTER_BILINEAR, VX_FILTER_BILINEAR);
        grTexMipMapMode(0, VX_MIPMAP_DISABLE, 0);
        grConstantColorValue(0xffffff);
        texture(6, -1); // 32 x 64 texels
    }

    // An alpha texture of level of detail lod (its longer side 2^lod texels) and aspect:
    // blocks of 4 x 4 texels, clear and opaque, as a font's, with a few lone texels, so that
    // any shift of a sample shows.
    void texture(int32_t lod, int32_t aspect = 0)
    {
        texels_.assign(grTexCalcMemRequired(lod, lod, aspect, VX_TEXFMT_ALPHA_8), 0);
        const size_t width = size_t(aspect >= 0 ? 1 << lod : (1 << lod) >> -aspect);
        for (size_t i = 0; i < texels_.size(); ++i) {
            texels_[i] = ((i % width) / 4 + (i / width) / 4) % 2 == 0 || i % 23 == 3 ? 0xff : 0x00;
        }
        loadTexture(lod, lod, aspect, VX_TEXFMT_ALPHA_8, texels_.data());
    }

    // The quad of a cell, its s and t over it, q at every corner: the console's two triangles.
    // t moves most of a texel a row (so the rows' mixes are not kept) and runs past the
    // texture's height, so a row wraps.
    void quad(float x0, float x1, float s0, float s1, float q = 1.0f, float y0 = 10, float y1 = 42, float t0 = 8,
              float t1 = 200)
    {
        const ScreenVertex tl = xyst(x0, y0, s0, t0, q), tr = xyst(x1, y0, s1, t0, q);
        const ScreenVertex bl = xyst(x0, y1, s0, t1, q), br = xyst(x1, y1, s1, t1, q);
        draw(tl, br, bl);
        draw(tl, tr, br);
    }

    std::vector<uint8_t> texels_;
};

// Each case draws the same first quad, then a second that changes one input of the column
// or row tables and keeps the rest: the column it starts at (a narrower clip) or ends at
// (the first quad clipped narrower), 1/q, the texture's width (another aspect, with its
// height or without), height or texels per unit (another level of detail, the same width),
// the filter, the triangle's origin across or down (a shift within the same pixel columns or
// rows), the step of s or t and its start. s runs past the texture's width, so a column
// wraps.
TEST_P(ColumnTables, ATriangleNeverTakesATableMadeFromOtherInputs)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        std::function<void()> second;
        std::function<void()> before = [] {};
    };
    const Case cases[] = {
        {"clip left", [this] { grClipWindow(7, 0, 640, 480), quad(3.3f, 29.3f, 100, 220); }},
        {"clip right", [this] { grClipWindow(0, 0, 640, 480), quad(3.3f, 29.3f, 100, 220); },
         [] { grClipWindow(0, 0, 20, 480); }},
        {"q", [this] { quad(3.3f, 29.3f, 100, 220, 2.0f); }},
        {"texture width", [this] { texture(6, 1), quad(3.3f, 29.3f, 100, 220); }},
        {"texture width, the same height", [this] { texture(6, -2), quad(3.3f, 29.3f, 100, 220); }},
        {"texels per unit", [this] { texture(5, 0), quad(3.3f, 29.3f, 100, 220); }},
        {"filter", [this] { grTexFilterMode(0, VX_FILTER_POINT, VX_FILTER_POINT), quad(3.3f, 29.3f, 100, 220); }},
        {"origin", [this] { quad(3.6f, 29.6f, 100, 220); }},
        {"s step", [this] { quad(3.3f, 29.3f, 100, 221); }},
        {"s start", [this] { quad(3.3f, 29.3f, 101, 221); }},
        // Columns whose texel coordinate is 2^30 or more from 0 take texel column 0.
        {"s far out", [this] { quad(3.3f, 29.3f, -6e9f, 6e9f); }},
        {"t start", [this] { quad(3.3f, 29.3f, 100, 220, 1.0f, 10, 42, 9, 201); }},
        {"t step", [this] { quad(3.3f, 29.3f, 100, 220, 1.0f, 10, 42, 8, 201); }},
        {"origin y", [this] { quad(3.3f, 29.3f, 100, 220, 1.0f, 10.3f, 42.3f); }},
        {"texture height", [this] { texture(6, 2), quad(3.3f, 29.3f, 100, 220); }, [this] { texture(6, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> frames[2];
        for (const Loops loops : {wide, Loops::Plain}) {
            softboard::useLoops(board(), loops);
            grClipWindow(0, 0, 640, 480);
            consoleState();
            c.before();
            quad(3.3f, 29.3f, 100, 220);
            c.second();
            frames[loops == Loops::Plain] = back();
        }
        for (size_t i = 0; i < frames[0].size(); ++i) {
            ASSERT_EQ(frames[0][i], frames[1][i]) << "first difference at (" << i % 640 << "," << i / 640 << "): "
                                                  << softboard::loopsName(wide) << " " << describePixel(frames[0][i])
                                                  << ", plain " << describePixel(frames[1][i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWiderSet, ColumnTables, ::testing::Values(Loops::Sse2, Loops::Avx2),
                         [](const ::testing::TestParamInfo<Loops>& info) { return softboard::loopsName(info.param); });

} // namespace

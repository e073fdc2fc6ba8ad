// column_table_test.cpp - the textured loops' column table, and the AVX2 glyph rows' row
// table, which a triangle takes over from the one drawn before it when both would fill them
// alike (a console quad's two triangles): two quads in a row that differ in any one of the
// tables' inputs must each draw as the plain loops draw them. And glyph quads narrow enough
// to be drawn row by row as their coverage is found, from those tables, against the plain
// loops.
#include "board_helpers.h"

#include "softboard/simd.h"
#include "testlib/console_internal.h"

#include <functional>
#include <random>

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

    // A font's image: 128 x 64 texels of cells 9 x 12, 14 to a row, each glyph opaque blocks
    // and lone texels in its top eight rows (a few reach all twelve), the rest clear.
    void fontTexture(uint32_t seed)
    {
        texels_.assign(128 * 64, 0);
        std::mt19937 random(seed);
        for (int cell = 0; cell < 14 * 4; ++cell) {
            const int rows = cell % 9 == 4 ? 12 : 8;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < 9; ++x) {
                    const bool block = ((x + cell) / 3 + y / 2) % 2 == 0;
                    if (block || random() % 7 == 0) texels_[size_t((cell / 14 * 12 + y) * 128 + cell % 14 * 9 + x)] = 0xff;
                }
            }
        }
        loadTexture(7, 7, 1, VX_TEXFMT_ALPHA_8, texels_.data());
    }

    // The frame through the wider loops (frames[0]) against the plain loops' (frames[1]).
    static void expectSameFrames(Loops wide, const std::vector<uint16_t> (&frames)[2])
    {
        for (size_t i = 0; i < frames[0].size(); ++i) {
            ASSERT_EQ(frames[0][i], frames[1][i]) << "first difference at (" << i % 640 << "," << i / 640 << "): "
                                                  << softboard::loopsName(wide) << " " << describePixel(frames[0][i])
                                                  << ", plain " << describePixel(frames[1][i]);
        }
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
        expectSameFrames(wide, frames);
    }
}

// Glyph quads whose pixel centres fit 16 columns, in boxes of one group of eight and of two,
// and the larger screens' cells of 17 to 32 columns: columns that sample less than 8, less
// than 16 and more texels apart (the quads loaded, or gathered), s running backwards and
// wrapping past the texture's edge, t moving less than half a texel a row (the rows' mixes
// kept where the loops keep them) and more, quads on the screen's edges and cut by the clip,
// rows whose quads are all clear, all opaque or mixed, in blend and alpha-test states that let
// clear or opaque samples skip the blend and ones that do not. Cells past 32 columns, and
// cells whose t slants along a row, drawn through the spans, are the controls.
TEST_P(ColumnTables, NarrowGlyphsDrawThePlainLoopsPixels)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    struct Cells {
        const char* name;
        float width, height, sUnits; // a cell in pixels, and the s it spans (t spans 24)
        float sFrom = 0;             // added to every cell's s
        float tSlant = 0;            // added to t at the right corners
    };
    const Cells cells[] = {
        {"640x480's", 640.0f / 60, 16, 18},     {"320x200's", 320.0f / 60, 200.0f / 30, 18},
        {"eight wide", 8, 11, 18},              {"two loads", 7, 12, 26},
        {"gathered", 15, 12, 80},               {"backwards", 640.0f / 60, 16, -18},
        {"wrapping", 640.0f / 60, 16, 18, 240}, {"960x720's", 960.0f / 60, 720.0f / 30, 18},
        {"1024x768's", 1024.0f / 60, 768.0f / 30, 18}, {"1280x1024's", 1280.0f / 60, 1024.0f / 30, 18},
        {"1600x1200's", 1600.0f / 60, 1200.0f / 30, 18}, {"wide, backwards", 1600.0f / 60, 1200.0f / 30, -18},
        {"wide, gathered", 24, 20, 80},         {"wide, a texel a row", 20, 12, 18},
        {"31 to 33 columns", 31.7f, 40, 18},    {"spans: past 32 columns", 40, 40, 18},
        {"spans: t slanted", 640.0f / 60, 16, 18, 0, 5},
    };
    struct Blend {
        int32_t source, destination, test, reference;
    };
    const Blend blends[] = {
        {VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_CMP_ALWAYS, 0},
        {VX_BLEND_ONE, VX_BLEND_ZERO, VX_CMP_ALWAYS, 0},
        {VX_BLEND_SRC_ALPHA, VX_BLEND_ONE, VX_CMP_ALWAYS, 0},
        {VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_CMP_LESS, 200},
    };
    uint32_t seed = 0;
    for (const Cells& c : cells) {
        for (const Blend& b : blends) {
            SCOPED_TRACE(std::string(c.name) + " cells, blend " + std::to_string(b.source) + "/" +
                         std::to_string(b.destination) + ", test " + std::to_string(b.test));
            ++seed;
            std::vector<uint16_t> frames[2];
            for (const Loops loops : {wide, Loops::Plain}) {
                softboard::useLoops(board(), loops);
                grClipWindow(0, 0, 640, 480);
                consoleState();
                fontTexture(seed);
                grAlphaBlendFunction(b.source, b.destination, VX_BLEND_ONE, VX_BLEND_ZERO);
                grAlphaTestFunction(b.test);
                grAlphaTestReferenceValue(uint8_t(b.reference));
                std::mt19937 random(seed);
                auto fraction = [&] { return float(random() % 256) / 256.0f; };
                // Rows of cells from the screen's top edge to past its bottom, each from its
                // left edge to past its right; a clip that cuts through cells, for the last.
                for (int pass = 0; pass < 2; ++pass) {
                    if (pass == 1) grClipWindow(5, 3, 613, 470);
                    for (float y = pass * 3.3f; y < 480; y += c.height * 2.5f) {
                        for (float x = -fraction() * c.width; x < 640; x += c.width * 1.5f) {
                            const int glyph = int(random() % 56);
                            const float s = c.sFrom + float(glyph % 14 * 18) + (c.sUnits < 0 ? 18 : 0);
                            const float t = float(glyph / 14 * 24);
                            const float top = y + fraction(), bottom = top + c.height, right = x + c.width;
                            const ScreenVertex tl = xyst(x, top, s, t), tr = xyst(right, top, s + c.sUnits, t + c.tSlant);
                            const ScreenVertex bl = xyst(x, bottom, s, t + 24);
                            const ScreenVertex br = xyst(right, bottom, s + c.sUnits, t + 24 + c.tSlant);
                            draw(tl, br, bl);
                            draw(tl, tr, br);
                        }
                    }
                }
                frames[loops == Loops::Plain] = back();
            }
            expectSameFrames(wide, frames);
        }
    }
}

// Glyphs whose rows go on past the clip's bottom edge, or the screen's: cut after every count
// of rows a cell can keep (odd and even, so that a loop taking rows two at a time ends on
// either row of a pair), narrow cells, wider ones and the larger screens' cells of 17 to 32
// columns, on every glyph of the font. Nothing is drawn past the edge, and what is drawn is
// what the plain loops draw.
TEST_P(ColumnTables, NarrowGlyphsStopAtTheClipsBottomEdge)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    const float widths[] = {320.0f / 60, 7, 640.0f / 60, 15, 1024.0f / 60, 1600.0f / 60};
    std::vector<uint16_t> frames[2];
    for (const Loops loops : {wide, Loops::Plain}) {
        softboard::useLoops(board(), loops);
        grClipWindow(0, 0, 640, 480);
        consoleState();
        fontTexture(3);
        for (int cut = 1; cut <= 9; ++cut) {
            for (int i = 0; i < int(std::size(widths)); ++i) {
                // A band of cells 20 rows high, the clip ending cut rows into its cells.
                const float top = float(cut * 40 + i % 2) + 0.3f * float(i);
                grClipWindow(0, 0, 640, uint32_t(top) + uint32_t(cut));
                const float w = widths[i];
                for (int glyph = 0; glyph < 56; ++glyph) {
                    const float x = float(glyph) * (w + 1.5f), s = float(glyph % 14 * 18), t = float(glyph / 14 * 24);
                    if (x + w < 640) quad(x, x + w, s, s + 18, 1.0f, top, top + 20, t, t + 24);
                }
            }
        }
        // Past the screen's last row: a cell its edge cuts after each count of rows.
        grClipWindow(0, 0, 640, 480);
        for (int cut = 1; cut <= 9; ++cut) {
            const float x = float(cut) * 17, top = 480.0f - float(cut) + 0.25f;
            quad(x, x + 320.0f / 60, 0, 18, 1.0f, top, top + 20, 0, 24);
            quad(x + 300, x + 300 + 640.0f / 60, 18, 36, 1.0f, top, top + 20, 0, 24);
            quad(x + 460, x + 460 + 1600.0f / 60, 36, 54, 1.0f, top, top + 20, 0, 24);
        }
        frames[loops == Loops::Plain] = back();
    }
    expectSameFrames(wide, frames);
}

// The tables are kept for the triangles drawn later, a few of each kind: a hundred quads, each
// its own columns, drawn three times over, and their t planes taking turns among twenty (five
// heights of quad, four rows of the font), more than are kept, so that tables are taken over
// by other quads all the time; each quad must still draw as the plain loops draw it.
TEST_P(ColumnTables, KeptTablesServeOnlyTheQuadsTheyWereMadeFor)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    std::vector<uint16_t> frames[2];
    for (const Loops loops : {wide, Loops::Plain}) {
        softboard::useLoops(board(), loops);
        consoleState();
        fontTexture(7);
        for (int pass = 0; pass < 3; ++pass) {
            for (int i = 0; i < 100; ++i) {
                const float x = float(i * 37 % 620) + float(i % 4) * 0.25f, y = 10.0f + float(i % 5) * 3.3f;
                const int glyph = i * 13 % 56;
                const float s = float(glyph % 14 * 18), t = float(glyph / 14 * 24);
                quad(x, x + 640.0f / 60, s, s + 18, 1.0f, y, y + 16, t, t + 24);
            }
        }
        frames[loops == Loops::Plain] = back();
    }
    expectSameFrames(wide, frames);
}

INSTANTIATE_TEST_SUITE_P(EveryWiderSet, ColumnTables, ::testing::Values(Loops::Sse2, Loops::Avx2, Loops::Avx512),
                         [](const ::testing::TestParamInfo<Loops>& info) { return softboard::loopsName(info.param); });

} // namespace

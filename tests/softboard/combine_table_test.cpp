// combine_table_test.cpp - the whole combine unit through the board's calls alone: every
// function, factor, local and other source and invert of the colour, alpha and texture
// combines, each drawn as a small flat triangle and read back, against the combine table
// worked out here in exact arithmetic.
//
// Sources: the vertices' colour (flat), the constant colour and a texture of one texel value,
// each channel of each a different value, so that a wrong source, factor or term shows.
#include "platform/vexil3x.h"
#include "colour_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgba {
    double c[3]; // red, green, blue, 0..1
    double a;
};

// 0..255 values, as the calls take them.
const double kIterated[4] = {200, 40, 120, 90};
const uint32_t kConstant = 0xaaa0dc1e; // 0xAABBGGRR: r 30, g 220, b 160, a 170
// ARGB 4-4-4-4: a 11, r 5, g 13, b 9 (of 15).
const uint16_t kTexel = 0xb5d9;

const Rgba iterated = {{200 / 255.0, 40 / 255.0, 120 / 255.0}, 90 / 255.0};
const Rgba constant = {{30 / 255.0, 220 / 255.0, 160 / 255.0}, 170 / 255.0};
const Rgba texel = {{5 / 15.0, 13 / 15.0, 9 / 15.0}, 11 / 15.0};

const int32_t kFunctions[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16};
const int32_t kFactors[] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12};

// The combine table's factor and result columns (colour_rules.h, apart from the board's code).
using exactref::combineValue;
using exactref::factorValue;

// The level a 0..1 value rounds to in `bits` bits. A value within a hair of a rounding
// boundary may go either way, so both neighbours are allowed there.
::testing::AssertionResult roundsTo(int got, double v, int bits, const char* channel)
{
    const double top = double((1 << bits) - 1), x = v * top + 0.5, hair = 1e-4;
    const int low = int(std::floor(x - hair)), high = int(std::floor(x + hair));
    if (got >= low && got <= high) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << channel << " level " << got << ", expected " << low << " (exact "
                                         << v * top << " of " << top << ")";
}

class CombineTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        grVexilInit();
        grBrdSelect(0);
        ASSERT_EQ(grBrdWinOpen(0, 0, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1), 1u);
        grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE);
        grCoordinateSpace(VX_WINDOW_COORDS);
        grConstantColorValue(kConstant);
        grAlphaTestFunction(VX_CMP_ALWAYS);
        grCullMode(VX_CULL_NONE);

        // An 8 x 8 texture of one texel value, point sampled: every sample is that texel.
        texels.assign(64, kTexel);
        TextureInfo info{3, 3, 0, VX_TEXFMT_ARGB_4444, texels.data()};
        grTexDownloadMipMap(0, 0, VX_MIPMAPLEVELMASK_BOTH, &info);
        grTexSource(0, 0, VX_MIPMAPLEVELMASK_BOTH, &info);
        grTexFilterMode(0, VX_FILTER_POINT, VX_FILTER_POINT);
        grTexMipMapMode(0, VX_MIPMAP_DISABLE, 0);
        grTexCombine(0, VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_FUNCTION_LOCAL,
                     VX_COMBINE_FACTOR_ZERO, 0, 0);
    }
    void TearDown() override { grVexilShutdown(); }

    // A triangle well over pixel (4, 4) in the vertices' flat colour; that pixel read back.
    uint16_t drawAndRead()
    {
        ScreenVertex v[3] = {};
        const float at[3][2] = {{1, 1}, {12, 1}, {1, 12}};
        for (int i = 0; i < 3; i++) {
            v[i].x = at[i][0], v[i].y = at[i][1], v[i].q = 1;
            v[i].r = float(kIterated[0]), v[i].g = float(kIterated[1]), v[i].b = float(kIterated[2]);
            v[i].a = float(kIterated[3]);
            v[i].s0 = at[i][0] * 4, v[i].t0 = at[i][1] * 4;
        }
        grDrawTriangle(&v[0], &v[1], &v[2]);
        uint16_t pixel = 0xdead;
        EXPECT_EQ(grLfbReadRegion(VX_BUFFER_BACK, 4, 4, 1, 1, 2, &pixel), 1);
        return pixel;
    }

    // The colour as drawn, blending off.
    uint16_t drawColour()
    {
        grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO);
        return drawAndRead();
    }

    // The alpha as drawn: opaque white scaled by it over nothing, so every channel shows it
    // and green to six bits.
    uint16_t drawAlpha()
    {
        grColorCombine(VX_COMBINE_FUNCTION_ZERO, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_CONSTANT,
                       VX_COMBINE_OTHER_CONSTANT, 1); // 1 - 0: white, whatever the constant
        grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO);
        return drawAndRead();
    }

    static ::testing::AssertionResult colourIs(uint16_t pixel, const double (&want)[3])
    {
        const int got[3] = {pixel >> 11, (pixel >> 5) & 63, pixel & 31};
        const int bits[3] = {5, 6, 5};
        const char* names[3] = {"red", "green", "blue"};
        for (int c = 0; c < 3; c++) {
            ::testing::AssertionResult r = roundsTo(got[c], want[c], bits[c], names[c]);
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }

    static ::testing::AssertionResult alphaIs(uint16_t pixel, double want)
    {
        const double same[3] = {want, want, want};
        return colourIs(pixel, same);
    }

    std::vector<uint16_t> texels;
};

std::string describe(const char* call, int32_t function, int32_t factor, int32_t local, int32_t other, int invert)
{
    char text[96];
    snprintf(text, sizeof text, "%s(%d, %d, %d, %d, %d)", call, function, factor, local, other, invert);
    return text;
}

const Rgba& localSource(int32_t local) { return local == VX_COMBINE_LOCAL_CONSTANT ? constant : iterated; }
const Rgba& otherSource(int32_t other)
{
    return other == VX_COMBINE_OTHER_TEXTURE ? texel : other == VX_COMBINE_OTHER_CONSTANT ? constant : iterated;
}

struct Setting {
    int32_t function, factor, local, other, invert;
};

// Every setting of a colour or alpha combine: function x factor x local x other x invert.
std::vector<Setting> everySetting()
{
    std::vector<Setting> all;
    for (int32_t function : kFunctions)
        for (int32_t factor : kFactors)
            for (int32_t local : {0, 1})
                for (int32_t other : {0, 1, 2})
                    for (int32_t invert : {0, 1}) all.push_back({function, factor, local, other, invert});
    return all;
}

// Draws every setting and checks what shows; a dozen failures are told, the rest counted.
template <typename Check>
void checkEverySetting(const char* call, Check check)
{
    int wrong = 0;
    for (const Setting& s : everySetting()) {
        const ::testing::AssertionResult r = check(s);
        if (!r && wrong++ < 12)
            ADD_FAILURE() << describe(call, s.function, s.factor, s.local, s.other, s.invert) << ": " << r.message();
    }
    EXPECT_EQ(wrong, 0) << "settings of " << call << " drawn wrong";
}

TEST_F(CombineTable, ColourCombineEveryFunctionFactorSourceAndInvert)
{
    checkEverySetting("grColorCombine", [this](const Setting& s) {
        grColorCombine(s.function, s.factor, s.local, s.other, s.invert);
        const uint16_t pixel = drawColour();
        const Rgba& l = localSource(s.local);
        const Rgba& o = otherSource(s.other);
        double want[3];
        for (int c = 0; c < 3; c++) {
            const double f = factorValue(s.factor, l.c[c], o.a, l.a, texel.a);
            want[c] = combineValue(s.function, f, l.c[c], o.c[c], l.a, s.invert != 0);
        }
        return colourIs(pixel, want);
    });
}

TEST_F(CombineTable, AlphaCombineEveryFunctionFactorSourceAndInvert)
{
    checkEverySetting("grAlphaCombine", [this](const Setting& s) {
        grAlphaCombine(s.function, s.factor, s.local, s.other, s.invert);
        const uint16_t pixel = drawAlpha();
        const double l = localSource(s.local).a, o = otherSource(s.other).a;
        const double f = factorValue(s.factor, l, o, l, texel.a);
        return alphaIs(pixel, combineValue(s.function, f, l, o, l, s.invert != 0));
    });
}

// The texture combine's local is the texel, its other the output of a unit before it, of
// which there is none: zero, alpha included. Its colour and its alpha are read through colour
// and alpha combines that pass the texture on.
TEST_F(CombineTable, TextureCombineEveryFunctionFactorAndInvert)
{
    int wrong = 0;
    for (int32_t function : kFunctions)
        for (int32_t factor : kFactors)
            for (int invert : {0, 1}) {
                // The colour half with the alpha half fixed, then the other way round.
                grTexCombine(0, function, factor, VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, invert, 0);
                grColorCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE, VX_COMBINE_LOCAL_ITERATED,
                               VX_COMBINE_OTHER_TEXTURE, 0);
                const uint16_t colour = drawColour();
                double want[3];
                for (int c = 0; c < 3; c++) {
                    const double f = factorValue(factor, texel.c[c], 0, texel.a, texel.a);
                    want[c] = combineValue(function, f, texel.c[c], 0, texel.a, invert != 0);
                }
                ::testing::AssertionResult r = colourIs(colour, want);
                if (!r && wrong++ < 12)
                    ADD_FAILURE() << describe("grTexCombine colour", function, factor, 0, 0, invert) << ": "
                                  << r.message();

                grTexCombine(0, VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, function, factor, 0, invert);
                grAlphaCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE, VX_COMBINE_LOCAL_ITERATED,
                               VX_COMBINE_OTHER_TEXTURE, 0);
                const uint16_t alpha = drawAlpha();
                const double f = factorValue(factor, texel.a, 0, texel.a, texel.a);
                r = alphaIs(alpha, combineValue(function, f, texel.a, 0, texel.a, invert != 0));
                if (!r && wrong++ < 12)
                    ADD_FAILURE() << describe("grTexCombine alpha", function, factor, 0, 0, invert) << ": "
                                  << r.message();
            }
    EXPECT_EQ(wrong, 0) << "settings drawn wrong";
}

// A setting with a code the table does not have is ignored as a whole: the one before it
// still draws.
TEST_F(CombineTable, InvalidCodesKeepTheSettingBefore)
{
    const int32_t kept[5] = {VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL, VX_COMBINE_FACTOR_LOCAL_ALPHA,
                             VX_COMBINE_LOCAL_CONSTANT, VX_COMBINE_OTHER_TEXTURE, 0};
    const int32_t bad[][4] = {{10, 1, 0, 0}, {15, 1, 0, 0}, {17, 1, 0, 0}, {-1, 1, 0, 0}, {3, 5, 0, 0},
                              {3, 7, 0, 0},  {3, 13, 0, 0}, {3, -1, 0, 0}, {3, 1, 2, 0}, {3, 1, -1, 0},
                              {3, 1, 0, 3},  {3, 1, 0, -1}};
    for (const auto& b : bad) {
        SCOPED_TRACE(describe("with", b[0], b[1], b[2], b[3], 0));
        grColorCombine(kept[0], kept[1], kept[2], kept[3], kept[4]);
        const uint16_t before = drawColour();
        grColorCombine(b[0], b[1], b[2], b[3], 0);
        EXPECT_EQ(drawColour(), before) << "colour combine";

        grAlphaCombine(kept[0], kept[1], kept[2], kept[3], kept[4]);
        const uint16_t alphaBefore = drawAlpha();
        grAlphaCombine(b[0], b[1], b[2], b[3], 0);
        EXPECT_EQ(drawAlpha(), alphaBefore) << "alpha combine";
    }
}

} // namespace

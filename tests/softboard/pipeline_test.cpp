// pipeline_test.cpp - the fragment stages: colour, alpha and texture combine, alpha test,
// blending, and the console's glyph drawing over a background.
#include "board_helpers.h"
#include "testlib/console_internal.h"

#include <array>

using namespace boardtest;

namespace {

class Pipeline : public OpenBoard {};

struct CombineCase {
    const char* name;
    std::array<int32_t, 5> colour;   // grColorCombine
    std::array<int32_t, 5> alpha;    // grAlphaCombine
    std::array<int32_t, 6> texture;  // grTexCombine after the unit number
    uint32_t constant;               // ARGB
    std::array<float, 3> vertex;     // iterated r, g, b
    uint16_t texel;                  // one ARGB 4-4-4-4 texel
    std::array<double, 3> expected;  // 0..255
};

// Each case fills a rectangle with one colour, so every pixel must be the nearest 5-6-5
// colour to the combine's result.
TEST_F(Pipeline, CombineModes)
{
    // ARGB 4-4-4-4 0x8c48: alpha 0x88, red 0xcc, green 0x44, blue 0x88.
    const CombineCase cases[] = {
        {"Gouraud: iterated colour", {1, 0, 0, 2, 0}, {1, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0}, 0, {200, 100, 50}, 0x8c48, {200, 100, 50}},
        {"constant colour", {1, 0, 1, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0}, 0x00336699, {200, 100, 50}, 0x8c48, {0x33, 0x66, 0x99}},
        {"texture x constant", {3, 1, 1, 1, 0}, {3, 8, 1, 1, 0}, {1, 0, 1, 0, 0, 0}, 0x0080ff40, {0, 0, 0}, 0x8c48,
         {0xcc * 0x80 / 255.0, 0x44 * 1.0, 0x88 * 0x40 / 255.0}},
        {"texture unchanged through texcombine (0,1,0,1,0,0,0)", {3, 8, 0, 1, 0}, {3, 8, 1, 1, 0}, {1, 0, 1, 0, 0, 0}, 0, {0, 0, 0},
         0x8c48, {0xcc, 0x44, 0x88}},
        {"texcombine zero gives black", {3, 8, 0, 1, 0}, {3, 8, 1, 1, 0}, {0, 0, 0, 0, 0, 0}, 0, {0, 0, 0}, 0x8c48, {0, 0, 0}},
        {"texcombine inverted", {3, 8, 0, 1, 0}, {3, 8, 1, 1, 0}, {1, 0, 1, 0, 1, 0}, 0, {0, 0, 0}, 0x8c48,
         {255 - 0xcc, 255 - 0x44, 255 - 0x88}},
        {"texture scaled by its alpha", {3, 2, 0, 1, 0}, {1, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0}, 0, {0, 0, 0}, 0x8c48,
         {0xcc * 0x88 / 255.0, 0x44 * 0x88 / 255.0, 0x88 * 0x88 / 255.0}},
        {"lerp iterated to constant by texture alpha", {7, 4, 1, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0}, 0x00ff0000,
         {0, 255, 0}, 0x8c48, {255 + (0 - 255) * 0x88 / 255.0, 255 * 0x88 / 255.0, 0}},
        {"other plus local, clamped", {4, 8, 0, 2, 0}, {1, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0}, 0x00808080, {200, 100, 50},
         0x8c48, {255, 100 + 128, 50 + 128}},
        {"minus local plus local is zero", {9, 8, 0, 2, 0}, {1, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0}, 0, {200, 100, 50}, 0x8c48, {0, 0, 0}},
        {"inverted iterated colour", {1, 0, 0, 0, 1}, {1, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0}, 0, {200, 100, 50}, 0x8c48,
         {55, 155, 205}},
    };
    useTextureLayout();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t texels[4] = {c.texel, c.texel, c.texel, c.texel};
        loadTexture(1, 1, 0, VX_TEXFMT_ARGB_4444, texels);
        grColorCombine(c.colour[0], c.colour[1], c.colour[2], c.colour[3], c.colour[4]);
        grAlphaCombine(c.alpha[0], c.alpha[1], c.alpha[2], c.alpha[3], c.alpha[4]);
        grTexCombine(0, c.texture[0], c.texture[1], c.texture[2], c.texture[3], c.texture[4], c.texture[5]);
        grConstantColorValue(c.constant);
        grBufferClear(0, 0, 0);
        ScreenVertex v[4] = {xyst(8, 8, 0, 0), xyst(40, 8, 256, 0), xyst(40, 40, 256, 256), xyst(8, 40, 0, 256)};
        for (auto& vertex : v) vertex.r = c.vertex[0], vertex.g = c.vertex[1], vertex.b = c.vertex[2];
        draw(v[0], v[1], v[2]);
        draw(v[0], v[2], v[3]);
        for (int y = 8; y < 40; ++y) {
            for (int x = 8; x < 40; ++x) {
                ASSERT_TRUE(nearest565(backPixel(x, y), c.expected[0], c.expected[1], c.expected[2]))
                    << "at (" << x << "," << y << ")";
            }
        }
        EXPECT_EQ(backPixel(7, 7), 0) << "outside the rectangle";
    }
}

struct BlendCase {
    int32_t source, destination;
    std::array<double, 3> expected;
};

// Source (255, 128, 0) with alpha 64 over destination (0, 255, 255), a colour 5-6-5 holds
// exactly, so every expected value is the blend equation itself.
TEST_F(Pipeline, BlendFactors)
{
    constexpr double a = 64.0 / 255.0;
    const BlendCase cases[] = {
        {VX_BLEND_ONE, VX_BLEND_ZERO, {255, 128, 0}},
        {VX_BLEND_ZERO, VX_BLEND_ONE, {0, 255, 255}},
        {VX_BLEND_ONE, VX_BLEND_ONE, {255, 255, 255}}, // green clamped
        {VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, {255 * a, 128 * a + 255 * (1 - a), 255 * (1 - a)}},
        {VX_BLEND_SRC_ALPHA, VX_BLEND_ONE, {255 * a, 255, 255}},
        {VX_BLEND_DST_COLOR, VX_BLEND_ZERO, {0, 128, 0}},
        {VX_BLEND_ZERO, VX_BLEND_SRC_COLOR, {0, 128, 0}},
        {VX_BLEND_ONE_MINUS_DST_COLOR, VX_BLEND_ZERO, {255, 0, 0}},
        {VX_BLEND_ZERO, VX_BLEND_ONE_MINUS_SRC_COLOR, {0, 127, 255}},
        // No alpha in the colour buffer: destination alpha reads one, so alpha saturate,
        // min(source alpha, 1 - destination alpha), is zero.
        {VX_BLEND_DST_ALPHA, VX_BLEND_ONE_MINUS_DST_ALPHA, {255, 128, 0}},
        {VX_BLEND_ALPHA_SATURATE, VX_BLEND_ONE, {0, 255, 255}},
    };
    grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
    grAlphaCombine(1, 0, 0, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE("blend " + std::to_string(c.source) + ", " + std::to_string(c.destination));
        grBufferClear(0x00ffff, 0, 0);
        grAlphaBlendFunction(c.source, c.destination, VX_BLEND_ONE, VX_BLEND_ZERO);
        ScreenVertex v[3] = {xyRgb(0, 0, 255, 128, 0), xyRgb(64, 0, 255, 128, 0), xyRgb(0, 64, 255, 128, 0)};
        for (auto& vertex : v) vertex.a = 64;
        draw(v[0], v[1], v[2]);
        EXPECT_TRUE(nearest565(backPixel(10, 10), c.expected[0], c.expected[1], c.expected[2]));
    }
}

struct AlphaTestCase {
    int32_t function;
    bool drawnBelow, drawnEqual, drawnAbove; // alpha 100, 128, 200 against reference 128
};

TEST_F(Pipeline, AlphaTestComparesWithReference)
{
    const AlphaTestCase cases[] = {
        {VX_CMP_NEVER, false, false, false},  {VX_CMP_LESS, true, false, false},
        {VX_CMP_EQUAL, false, true, false},   {VX_CMP_LEQUAL, true, true, false},
        {VX_CMP_GREATER, false, false, true}, {VX_CMP_NOTEQUAL, true, false, true},
        {VX_CMP_GEQUAL, false, true, true},   {VX_CMP_ALWAYS, true, true, true},
    };
    grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
    grAlphaCombine(1, 0, 0, 0, 0);
    grAlphaTestReferenceValue(128);
    for (const auto& c : cases) {
        SCOPED_TRACE("compare " + std::to_string(c.function));
        grAlphaTestFunction(c.function);
        const std::pair<float, bool> probes[] = {{100, c.drawnBelow}, {128, c.drawnEqual}, {200, c.drawnAbove}};
        for (const auto& [alpha, drawn] : probes) {
            grBufferClear(0, 0, 0);
            ScreenVertex v[3] = {xyRgb(0, 0, 255, 255, 255), xyRgb(32, 0, 255, 255, 255), xyRgb(0, 32, 255, 255, 255)};
            for (auto& vertex : v) vertex.a = alpha;
            draw(v[0], v[1], v[2]);
            EXPECT_EQ(backPixel(4, 4) == 0xffff, drawn) << "alpha " << alpha;
        }
    }
}

// The console's glyph: an alpha-8 texture, white through the constant colour, bilinear,
// blended source alpha over one minus source alpha onto what is there.
TEST_F(Pipeline, GlyphBlendsOverBackground)
{
    // 128 x 64 texels, opaque in columns 32..47 of rows 8..23, transparent elsewhere.
    std::vector<uint8_t> font(128 * 64, 0);
    for (int y = 8; y < 24; ++y) {
        for (int x = 32; x < 48; ++x) font[size_t(y) * 128 + x] = 0xff;
    }
    const uint32_t background = 0x285078; // (40, 80, 120)
    grBufferClear(background, 0, 0);
    useTextureLayout();
    grCoordinateSpace(0);
    consoleGlyphCombine();
    grAlphaTestFunction(7);
    grTexFilterMode(0, 1, 1);
    grTexMipMapMode(0, 0, 0);
    grConstantColorValue(0xffffff); // no alpha byte: alpha comes from the texture alone
    loadTexture(7, 7, 1, VX_TEXFMT_ALPHA_8, font.data());
    // 256 x 128 pixels for 128 x 64 texels: 2 pixels a texel, s and t one unit a pixel.
    drawQuad(0, 0, 256, 128, 0, 0, 256, 128);

    const uint16_t bg = softboard::pack565(40, 80, 120);
    const double bgLevels[3] = {red5(bg) * 255.0 / 31, green6(bg) * 255.0 / 63, blue5(bg) * 255.0 / 31};
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            // Bilinear weight of the opaque block at this pixel centre, per axis.
            auto coverage = [](double centre, double first, double end) {
                const double u = centre / 2.0 - 0.5; // texel space, centres at integers
                auto opaque = [&](double texel) { return texel >= first && texel < end ? 1.0 : 0.0; };
                const double t0 = std::floor(u), f = u - t0;
                return opaque(t0) * (1 - f) + opaque(t0 + 1) * f;
            };
            const double alpha = coverage(x + 0.5, 32, 48) * coverage(y + 0.5, 8, 24);
            const uint16_t p = backPixel(x, y);
            if (alpha == 0) {
                ASSERT_EQ(p, bg) << "transparent texel changed the background at (" << x << "," << y << ")";
            } else if (alpha == 1) {
                ASSERT_EQ(p, 0xffff) << "opaque texel not white at (" << x << "," << y << ")";
            } else {
                ASSERT_TRUE(nearest565(p, 255 * alpha + bgLevels[0] * (1 - alpha), 255 * alpha + bgLevels[1] * (1 - alpha),
                                       255 * alpha + bgLevels[2] * (1 - alpha)))
                    << "edge pixel (" << x << "," << y << "), alpha " << alpha;
            }
        }
    }
    EXPECT_EQ(backPixel(300, 200), bg) << "outside the quad";
}

} // namespace

// texture_format_test.cpp - the board draws every texel format it samples as the format
// says: a texture of known texels on a quad, point sampled, read back as 5-6-5 pixels.
//
// Each texel covers a block of 4 x 4 pixels, so every pixel of the block must show it. A
// format is drawn twice: once as its colour, once as its alpha (white scaled by the texture's
// alpha), so both halves of each texel are seen.
#include "platform/vexil3x.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kPixelsPerTexel = 4;

struct Rgba {
    int r, g, b, a;
};

// An n-bit channel at its nearest 8-bit level.
int widen(uint32_t v, int bits)
{
    const uint32_t top = (1u << bits) - 1;
    return int((v * 255 + top / 2) / top);
}

Rgba rgb332(uint32_t v, int alpha) { return {widen(v >> 5, 3), widen((v >> 2) & 7, 3), widen(v & 3, 2), alpha}; }

// What each format means, written from the format table alone.
Rgba expectedTexel(int format, uint32_t w)
{
    switch (format) {
    case VX_TEXFMT_RGB_332: return rgb332(w, 255);
    case VX_TEXFMT_ALPHA_8: return {255, 255, 255, int(w)};
    case VX_TEXFMT_INTENSITY_8: return {int(w), int(w), int(w), 255};
    case VX_TEXFMT_ALPHA_INTENSITY_44: {
        const int i = widen(w & 15, 4);
        return {i, i, i, widen(w >> 4, 4)};
    }
    case VX_TEXFMT_ARGB_8332: return rgb332(w & 255, int(w >> 8));
    case VX_TEXFMT_RGB_565: return {widen(w >> 11, 5), widen((w >> 5) & 63, 6), widen(w & 31, 5), 255};
    case VX_TEXFMT_ARGB_1555:
        return {widen((w >> 10) & 31, 5), widen((w >> 5) & 31, 5), widen(w & 31, 5), (w >> 15) ? 255 : 0};
    case VX_TEXFMT_ARGB_4444:
        return {widen((w >> 8) & 15, 4), widen((w >> 4) & 15, 4), widen(w & 15, 4), widen(w >> 12, 4)};
    case VX_TEXFMT_ALPHA_INTENSITY_88: return {int(w & 255), int(w & 255), int(w & 255), int(w >> 8)};
    }
    return {0, 0, 0, 0};
}

uint16_t pack565(int r, int g, int b)
{
    return uint16_t(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255));
}

bool isWide(int format) { return format >= 8; }

// 8-bit formats: every value once. 16-bit formats: the extremes and each channel alone first,
// then a spread that changes every bit from texel to texel.
std::vector<uint32_t> texelValues(int format, size_t count)
{
    std::vector<uint32_t> values;
    if (!isWide(format)) {
        for (size_t i = 0; i < count; i++) values.push_back(uint32_t(i & 255));
        return values;
    }
    values = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x8000, 0x7FFF, 0x0F00, 0x00F0, 0x000F, 0xF000, 0xFF00, 0x00FF};
    uint32_t x = 0x1234;
    while (values.size() < count) {
        x = (x * 0x9E37 + 0x7F4A) & 0xFFFF;
        values.push_back(x);
    }
    return values;
}

class TextureFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        grVexilInit();
        grBrdSelect(0);
        grBrdWinOpen(0, 0 /* 320 x 200 */, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
        grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE);
        grCoordinateSpace(VX_WINDOW_COORDS);
        grTexFilterMode(0, VX_FILTER_POINT, VX_FILTER_POINT);
        grTexMipMapMode(0, VX_MIPMAP_DISABLE, 0);
        grTexCombine(0, VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_FUNCTION_LOCAL,
                     VX_COMBINE_FACTOR_ZERO, 0, 0);
        grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO);
        grAlphaTestFunction(VX_CMP_ALWAYS);
        grConstantColorValue(0xFFFFFFFF);
    }
    void TearDown() override { grVexilShutdown(); }

    // Draws the texture's largest level over (0, 0)-(w, h) texels at kPixelsPerTexel and
    // reads the frame back.
    std::vector<uint16_t> draw(const TextureInfo& info, uint32_t texelsWide, uint32_t texelsHigh, bool alpha)
    {
        grTexDownloadMipMap(0, 0, VX_MIPMAPLEVELMASK_BOTH, &info);
        grTexSource(0, 0, VX_MIPMAPLEVELMASK_BOTH, &info);
        if (alpha) // white x texture alpha
            grColorCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_TEXTURE_ALPHA,
                           VX_COMBINE_LOCAL_CONSTANT, VX_COMBINE_OTHER_CONSTANT, 0);
        else // the texture alone
            grColorCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE,
                           VX_COMBINE_LOCAL_CONSTANT, VX_COMBINE_OTHER_TEXTURE, 0);
        grBufferClear(0x00FF00FF, 0, 0xFFFF); // magenta: a pixel left undrawn shows
        const uint32_t longer = std::max(texelsWide, texelsHigh);
        const float w = float(texelsWide * kPixelsPerTexel), h = float(texelsHigh * kPixelsPerTexel);
        const float sMax = 256.0f * float(texelsWide) / float(longer);
        const float tMax = 256.0f * float(texelsHigh) / float(longer);
        ScreenVertex v[4] = {};
        const float xs[4] = {0, w, 0, w}, ys[4] = {0, 0, h, h};
        for (int i = 0; i < 4; i++) {
            v[i].x = xs[i];
            v[i].y = ys[i];
            v[i].q = 1.0f;
            v[i].s0 = xs[i] == 0 ? 0.0f : sMax;
            v[i].t0 = ys[i] == 0 ? 0.0f : tMax;
        }
        grDrawTriangle(&v[0], &v[3], &v[2]);
        grDrawTriangle(&v[0], &v[1], &v[3]);
        grBufferSwap(0);
        std::vector<uint16_t> pixels(size_t(w) * size_t(h), 0);
        EXPECT_TRUE(grLfbReadRegion(VX_BUFFER_FRONT, 0, 0, uint32_t(w), uint32_t(h), uint32_t(w) * 2, pixels.data()));
        return pixels;
    }

    // Every pixel against the texel over it; names the first bad one and counts the rest.
    void expectTexels(const std::vector<uint16_t>& pixels, const std::vector<uint32_t>& texels, int format,
                      uint32_t texelsWide, uint32_t texelsHigh, bool alpha)
    {
        const uint32_t width = texelsWide * kPixelsPerTexel;
        int bad = 0;
        std::string first;
        for (uint32_t y = 0; y < texelsHigh * kPixelsPerTexel; y++) {
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t texel = texels[(y / kPixelsPerTexel) * texelsWide + x / kPixelsPerTexel];
                const Rgba e = expectedTexel(format, texel);
                const uint16_t want = alpha ? pack565(e.a, e.a, e.a) : pack565(e.r, e.g, e.b);
                const uint16_t got = pixels[y * width + x];
                if (got == want) continue;
                if (bad++ == 0) {
                    char text[160];
                    std::snprintf(text, sizeof text, "pixel (%u, %u), texel 0x%04x: expected 0x%04x, observed 0x%04x", x,
                                  y, texel, want, got);
                    first = text;
                }
            }
        }
        EXPECT_EQ(bad, 0) << "format " << format << (alpha ? " alpha" : " colour") << ": " << bad
                          << " bad pixels; first at " << first;
    }
};

const int kDrawnFormats[] = {
    VX_TEXFMT_RGB_332,  VX_TEXFMT_ALPHA_8,    VX_TEXFMT_INTENSITY_8,  VX_TEXFMT_ALPHA_INTENSITY_44,
    VX_TEXFMT_ARGB_8332, VX_TEXFMT_RGB_565,   VX_TEXFMT_ARGB_1555,    VX_TEXFMT_ARGB_4444,
    VX_TEXFMT_ALPHA_INTENSITY_88,
};

// Texture memory holds 16-bit texels low byte first, as the texture files do.
std::vector<uint8_t> texelBytes(int format, const std::vector<uint32_t>& texels)
{
    std::vector<uint8_t> bytes;
    for (uint32_t t : texels) {
        bytes.push_back(uint8_t(t));
        if (isWide(format)) bytes.push_back(uint8_t(t >> 8));
    }
    return bytes;
}

TEST_F(TextureFormat, EveryDrawnFormatShowsItsTexels)
{
    for (int format : kDrawnFormats) {
        const std::vector<uint32_t> texels = texelValues(format, 16 * 16);
        std::vector<uint8_t> bytes = texelBytes(format, texels);
        const TextureInfo info = {4, 4, 0, format, bytes.data()};
        for (bool alpha : {false, true}) expectTexels(draw(info, 16, 16, alpha), texels, format, 16, 16, alpha);
    }
}

// A tall texture with its smaller levels after it: the largest level is drawn, and its
// shorter side runs over 0-128 of the texture coordinates.
TEST_F(TextureFormat, TallMipmappedTextureDrawsItsLargestLevel)
{
    const int format = VX_TEXFMT_ARGB_4444;
    const std::vector<uint32_t> largest = texelValues(format, 8 * 16);
    std::vector<uint32_t> all = largest;
    for (int lod = 3; lod >= 0; lod--) {
        const uint32_t tall = 1u << lod, wide = std::max(1u, tall / 2);
        all.insert(all.end(), wide * tall, 0xF0F0);
    }
    std::vector<uint8_t> bytes = texelBytes(format, all);
    ASSERT_EQ(bytes.size(), grTexCalcMemRequired(0, 4, -1, format));
    const TextureInfo info = {0, 4, -1, format, bytes.data()};
    for (bool alpha : {false, true}) expectTexels(draw(info, 8, 16, alpha), largest, format, 8, 16, alpha);
}

} // namespace

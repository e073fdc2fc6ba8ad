// texture_test.cpp - texture memory, the texel formats, point and bilinear sampling with
// wrapping, mipmap levels, and refusals at the end of texture memory.
#include "board_helpers.h"

#include "softboard/texture.h"

#include <cstring>

using namespace boardtest;

namespace {

struct FormatCase {
    int32_t format;
    uint8_t bytes[2];  // one texel as stored, 16-bit texels low byte first
    uint32_t expected; // 0xAARRGGBB
};

// Narrow channels widen by repeating their bits (5 -> 0xa5, 3 -> 0xb6, 2 -> 0xaa);
// table formats carry their table outside texture memory and read as opaque black.
const FormatCase kFormats[] = {
    {VX_TEXFMT_RGB_332, {0xae, 0}, 0xffb66daa},
    {VX_TEXFMT_YIQ_422, {0xae, 0}, 0xff000000},
    {VX_TEXFMT_ALPHA_8, {0x5a, 0}, 0x5affffff},
    {VX_TEXFMT_INTENSITY_8, {0x5a, 0}, 0xff5a5a5a},
    {VX_TEXFMT_ALPHA_INTENSITY_44, {0x7c, 0}, 0x77cccccc},
    {VX_TEXFMT_P_8, {0x7c, 0}, 0xff000000},
    {VX_TEXFMT_ARGB_8332, {0xae, 0x40}, 0x40b66daa},
    {VX_TEXFMT_AYIQ_8422, {0xae, 0x40}, 0xff000000},
    {VX_TEXFMT_RGB_565, {0xe7, 0xa3}, 0xffa57d39},
    {VX_TEXFMT_ARGB_1555, {0x0f, 0xfe}, 0xffff847b},
    {VX_TEXFMT_ARGB_1555, {0x0f, 0x7e}, 0x00ff847b},
    {VX_TEXFMT_ARGB_4444, {0x48, 0x8c}, 0x88cc4488},
    {VX_TEXFMT_ALPHA_INTENSITY_88, {0xf0, 0x3c}, 0x3cf0f0f0},
    {VX_TEXFMT_AP_88, {0xf0, 0x3c}, 0xff000000},
};

double channelOf(uint32_t argb, int shift) { return double((argb >> shift) & 255); }

TEST(TexelFormats, DecodeToExpectedColours)
{
    for (const auto& c : kFormats) {
        EXPECT_EQ(softboard::decodeTexel(c.format, c.bytes), c.expected) << "format " << c.format;
    }
}

class Texturing : public OpenBoard {
protected:
    void SetUp() override
    {
        OpenBoard::SetUp();
        useTextureLayout();
        grTexCombine(0, 1, 0, 1, 0, 0, 0);
    }
};

// Each format drawn through the pipeline: once its colour (texture alone), once its alpha
// as grey (white constant scaled by texture alpha).
TEST_F(Texturing, EveryFormatSamplesItsTexels)
{
    for (const auto& c : kFormats) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        const int size = softboard::texelBytes(c.format);
        uint8_t texels[2 * 2 * 2];
        for (int i = 0; i < 4; ++i) std::memcpy(texels + i * size, c.bytes, size_t(size));
        loadTexture(1, 1, 0, c.format, texels);

        grColorCombine(3, 8, 0, 1, 0);
        grBufferClear(0, 0, 0);
        drawQuad(0, 0, 16, 16, 0, 0, 256, 256);
        EXPECT_TRUE(nearest565(backPixel(5, 5), channelOf(c.expected, 16), channelOf(c.expected, 8),
                               channelOf(c.expected, 0)));

        grColorCombine(3, 4, 0, 2, 0);
        grConstantColorValue(0xffffff);
        drawQuad(0, 0, 16, 16, 0, 0, 256, 256);
        const double alpha = channelOf(c.expected, 24);
        EXPECT_TRUE(nearest565(backPixel(5, 5), alpha, alpha, alpha)) << "alpha as grey";
    }
}

// A 4 x 2 intensity texture (levels of detail 2, aspect 1): 64 units a texel both ways.
class Sampler : public ::testing::Test {
protected:
    void SetUp() override
    {
        const uint8_t texels[8] = {0, 40, 80, 120, 160, 200, 240, 255};
        std::memcpy(unit.memory.data() + 100, texels, sizeof texels);
        source = {1, 100, 3, 2, 2, 1, VX_TEXFMT_INTENSITY_8};
        softboard::refreshDecoded(unit, source);
        ASSERT_TRUE(unit.decoded.valid);
    }
    softboard::TextureUnit unit;
    softboard::TextureSourceSetting source{};
};

struct SampleCase {
    float s, t;
    double point;    // intensity the point sampler gives
    double bilinear; // and the bilinear one
};

TEST_F(Sampler, PointAndBilinearWithWrapping)
{
    const SampleCase cases[] = {
        {32, 32, 0, 0},                       // centre of texel (0, 0)
        {96, 32, 40, 40},                     // centre of texel (1, 0)
        {64, 32, 40, 20},                     // between texels 0 and 1
        {224, 96, 255, 255},                  // centre of the last texel
        {-32, 32, 120, 120},                  // wraps to column 3
        {256 + 32, 128 + 96, 160, 160},       // wraps both ways to (0, 1)
        {0, 32, 0, 60},                       // left edge: halfway to column 3 across the wrap
        {32, 64, 160, 80},                    // between rows 0 and 1 in column 0
        {64, 64, 200, (0 + 40 + 160 + 200) / 4.0}, // four texels meet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("s " + std::to_string(c.s) + ", t " + std::to_string(c.t));
        EXPECT_NEAR(softboard::samplePoint(unit.decoded, 0, c.s, c.t).r * 255.0, c.point, 1e-3);
        EXPECT_NEAR(softboard::sampleBilinear(unit.decoded, 0, c.s, c.t).r * 255.0, c.bilinear, 1e-3);
    }
}

TEST_F(Sampler, DecodedCopyFollowsDownloads)
{
    TextureInfo info{2, 2, 1, VX_TEXFMT_INTENSITY_8, nullptr};
    const uint8_t brighter[8] = {99, 99, 99, 99, 99, 99, 99, 99};
    info.data = const_cast<uint8_t*>(brighter);
    ASSERT_TRUE(softboard::downloadMipMap(unit, 100, 3, info));
    softboard::refreshDecoded(unit, source);
    EXPECT_NEAR(softboard::samplePoint(unit.decoded, 0, 32, 32).r * 255.0, 99, 1e-3);
}

// Levels of detail 2..0 coloured red, green, blue: a quad showing the 4-texel level on 4, 2
// and 1 pixels picks each level in turn when mipmapping, the largest when not.
TEST_F(Texturing, MipmapPicksTheNearestLevel)
{
    std::vector<uint16_t> texels;
    texels.insert(texels.end(), 16, 0xf800); // 4 x 4 red
    texels.insert(texels.end(), 4, 0x07e0);  // 2 x 2 green
    texels.insert(texels.end(), 1, 0x001f);  // 1 x 1 blue
    loadTexture(0, 2, 0, VX_TEXFMT_RGB_565, texels.data());
    grColorCombine(3, 8, 0, 1, 0);
    struct Case {
        int32_t mode;
        float size;
        uint16_t expected;
    };
    const Case cases[] = {
        {VX_MIPMAP_NEAREST, 4, 0xf800}, {VX_MIPMAP_NEAREST, 2, 0x07e0}, {VX_MIPMAP_NEAREST, 1, 0x001f},
        {VX_MIPMAP_DISABLE, 1, 0xf800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + std::to_string(c.size) + " pixels");
        grTexMipMapMode(0, c.mode, 0);
        grBufferClear(0, 0, 0);
        drawQuad(0, 0, c.size, c.size, 0, 0, 256, 256);
        EXPECT_EQ(backPixel(0, 0), c.expected) << describePixel(backPixel(0, 0));
    }
}

// s, t divided by the interpolated q: with q = 2 everywhere the quad shows half the texture.
TEST_F(Texturing, CoordinatesAreDividedByQ)
{
    const uint8_t texels[4] = {0, 255, 255, 255}; // 2 x 2 intensity, dark top-left texel
    loadTexture(1, 1, 0, VX_TEXFMT_INTENSITY_8, texels);
    grColorCombine(3, 8, 0, 1, 0);
    const ScreenVertex tl = xyst(0, 0, 0, 0, 2), tr = xyst(32, 0, 512, 0, 2);
    const ScreenVertex bl = xyst(0, 32, 0, 512, 2), br = xyst(32, 32, 512, 512, 2);
    draw(tl, br, bl);
    draw(tl, tr, br);
    EXPECT_EQ(backPixel(10, 10), 0) << "s/q, t/q = (160, 160)/2 lies in the dark texel";
    EXPECT_EQ(backPixel(20, 10), 0xffff);
    // Without a declared q the same vertices map s = 512 onto the quad: four texels a side.
    grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_DISABLE);
    draw(tl, br, bl);
    draw(tl, tr, br);
    EXPECT_EQ(backPixel(5, 5), 0);
    EXPECT_EQ(backPixel(10, 5), 0xffff);
    EXPECT_EQ(backPixel(17, 1), 0) << "wrapped back to the dark texel";
}

struct MemoryCase {
    int32_t small, large, aspect, format;
    uint32_t bytes;
};

TEST(TextureMemory, RequiredBytesAreTheSumOfLevels)
{
    const MemoryCase cases[] = {
        {7, 7, 1, VX_TEXFMT_ALPHA_8, 8192},                 // the console font, 128 x 64
        {0, 8, 0, VX_TEXFMT_RGB_565, 2 * 87381},            // 256^2 + 128^2 + ... + 1, two bytes each
        {0, 3, -3, VX_TEXFMT_INTENSITY_8, 8 + 4 + 2 + 1},   // 1 x 8, 1 x 4, 1 x 2, 1 x 1
        {2, 3, 3, VX_TEXFMT_ARGB_4444, 2 * (8 * 1 + 4 * 1)}, // the short side stops at one texel
        {0, 0, 0, VX_TEXFMT_P_8, 1},
        {0, 8, 0, 6, 0},                                    // no such format
        {3, 2, 0, VX_TEXFMT_ALPHA_8, 0},                    // smallest above largest
        {0, 9, 0, VX_TEXFMT_ALPHA_8, 0},
        {-1, 2, 0, VX_TEXFMT_ALPHA_8, 0},
        {0, 2, 4, VX_TEXFMT_ALPHA_8, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grTexCalcMemRequired(c.small, c.large, c.aspect, c.format), c.bytes)
            << c.small << " " << c.large << " " << c.aspect << " " << c.format;
    }
    EXPECT_EQ(grTexMaxAddress(0), 4u << 20);
    EXPECT_EQ(grTexMaxAddress(1), 0u);
}

class TextureRefusals : public OpenBoard {};

TEST_F(TextureRefusals, DownloadsAndSourcesPastTheEndAreRefused)
{
    std::vector<uint8_t> font(8192, 0xab);
    TextureInfo info{7, 7, 1, VX_TEXFMT_ALPHA_8, font.data()};
    const uint32_t end = grTexMaxAddress(0);
    const uint32_t last = end - grTexCalcMemRequired(7, 7, 1, VX_TEXFMT_ALPHA_8);
    const auto& memory = board().texture.memory;

    grTexDownloadMipMap(0, last, 3, &info);
    EXPECT_EQ(memory[last], 0xab);
    EXPECT_EQ(memory[end - 1], 0xab);

    font.assign(font.size(), 0xcd);
    const uint32_t refused[] = {last + 1, end, 0xffffffffu, 0xfffff000u};
    for (uint32_t address : refused) {
        grTexDownloadMipMap(0, address, 3, &info);
        EXPECT_EQ(memory[end - 1], 0xab) << "download at 0x" << std::hex << address;
    }
    grTexDownloadMipMap(1, 0, 3, &info);
    grTexDownloadMipMap(0, 0, 0, &info); // no level selected
    TextureInfo noData = info;
    noData.data = nullptr;
    grTexDownloadMipMap(0, 0, 3, &noData);
    grTexDownloadMipMap(0, 0, 3, nullptr);
    TextureInfo badFormat = info;
    badFormat.format = 7;
    grTexDownloadMipMap(0, 0, 3, &badFormat);
    EXPECT_EQ(memory[0], 0) << "a refused download wrote";

    grTexSource(0, last, 3, &info);
    const softboard::TextureSourceSetting accepted = board().state.texSource;
    EXPECT_EQ(accepted.address, last);
    for (uint32_t address : refused) {
        grTexSource(0, address, 3, &info);
        EXPECT_EQ(std::memcmp(&board().state.texSource, &accepted, sizeof accepted), 0) << std::hex << address;
    }
    grTexSource(0, 0, 3, &badFormat);
    grTexSource(0, 0, 3, nullptr);
    grTexSource(2, 0, 3, &info);
    EXPECT_EQ(std::memcmp(&board().state.texSource, &accepted, sizeof accepted), 0);
}

TEST_F(TextureRefusals, EvenOddSelectsLevels)
{
    // Levels 2, 1, 0 of an intensity texture: 16 + 4 + 1 bytes.
    std::vector<uint8_t> texels(21, 0x11);
    TextureInfo info{0, 2, 0, VX_TEXFMT_INTENSITY_8, texels.data()};
    grTexDownloadMipMap(0, 0, 2, &info); // odd levels only: level of detail 1, bytes 16..19
    const auto& memory = board().texture.memory;
    EXPECT_EQ(memory[0], 0);
    EXPECT_EQ(memory[16], 0x11);
    EXPECT_EQ(memory[19], 0x11);
    EXPECT_EQ(memory[20], 0);
}

} // namespace

// texture.cpp - texture unit 0: downloads into its memory, decoding the source, and the sampler.
#include "softboard/texture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace softboard {

namespace {

// Downloads write raw texels into the unit's memory and mark the decoded copy stale when bytes
// change; refreshDecoded rebuilds that copy, and the samplers read nothing else. So a draw must
// call refreshDecoded and find decoded.valid set before it samples, because the samplers check
// neither the texture nor the level index. Memory and copy both hold the levels largest first
// without gaps, which lets download and decode walk them with a running offset. The decode also
// derives alpha tables with which loops can skip work.
bool levelSelected(int lod, uint32_t evenOdd)
{
    return (evenOdd & ((lod % 2 == 0) ? 1u : 2u)) != 0;
}


// The masks wrap coordinates because level sides are powers of two. Negative ones wrap too: -1 &
// 255 is 255, the last texel.
uint32_t fetch(const DecodedTexture& texture, const DecodedLevel& level, int x, int y)
{
    return texture.texels[level.first + uint32_t(y & level.heightMask) * uint32_t(level.width) +
                          uint32_t(x & level.widthMask)];
}

float channel(uint32_t texel, int shift) { return float((texel >> shift) & 255u); }

} // namespace

bool downloadMipMap(TextureUnit& unit, uint32_t address, uint32_t evenOdd, const TextureInfo& info)
{
    if (info.data == nullptr || evenOdd == 0 || evenOdd > VX_MIPMAPLEVELMASK_BOTH) return false;
    // The whole chain must fit even when evenOdd selects only some levels. Checking before the
    // loop means a refusal leaves memory untouched.
    if (!sourceFits(address, info.smallLodLog2, info.largeLodLog2, info.aspectLog2, info.format)) return false;
    const auto* from = static_cast<const uint8_t*>(info.data);
    uint32_t offset = 0;
    for (int lod = info.largeLodLog2; lod >= info.smallLodLog2; --lod) {
        const LevelShape shape = levelShape(lod, info.aspectLog2);
        const uint32_t bytes = uint32_t(shape.width) * uint32_t(shape.height) * uint32_t(texelBytes(info.format));
        uint8_t* to = unit.memory.data() + address + offset;
        // The console downloads the same font every frame: bytes that are already there
        // leave the decoded copy as good as it was.
        if (levelSelected(lod, evenOdd) && std::memcmp(to, from + offset, bytes) != 0) {
            std::memcpy(to, from + offset, bytes);
            // Set for a change anywhere in texture memory, even outside the range of the source
            // now decoded.
            unit.decodedStale = true;
        }
        // Skipped levels advance the offset too, as the caller's data and texture memory both
        // reserve their place. With 256 by 256 one-byte texels, level 7 starts at 65536 under any
        // mask.
        offset += bytes;
    }
    return true;
}

bool decodedCurrent(const TextureUnit& unit, const TextureSourceSetting& source)
{
    // Comparing bytes is sound because the struct is seven 32-bit fields with no padding.
    return !unit.decodedStale && std::memcmp(&unit.decodedFor, &source, sizeof source) == 0;
}

void refreshDecoded(TextureUnit& unit, const TextureSourceSetting& source)
{
    if (decodedCurrent(unit, source)) return;
    DecodedTexture& out = unit.decoded;
    // Shared by all units, and incremented before use, so 0 remains the number of a texture that
    // was never decoded.
    static std::atomic<uint64_t> decodes{0};
    out.decode = ++decodes;
    out.valid = false;
    out.levelCount = 0;
    // Recorded before the checks below, so a source that cannot be decoded counts as current and
    // is not tried again until the source or memory changes. valid stays false meanwhile.
    unit.decodedFor = source;
    unit.decodedStale = false;
    if (!source.valid ||
        !sourceFits(source.address, source.smallLod, source.largeLod, source.aspect, source.format)) {
        return;
    }
    const int bytesPerTexel = texelBytes(source.format);
    uint32_t texelCount = 0;
    uint32_t offset = source.address;
    for (int lod = source.largeLod; lod >= source.smallLod; --lod) {
        const LevelShape shape = levelShape(lod, source.aspect);
        DecodedLevel& level = out.levels[out.levelCount++];
        level.width = shape.width;
        level.height = shape.height;
        level.widthMask = shape.width - 1;
        level.heightMask = shape.height - 1;
        // At lod 6 this is 0.25, so a coordinate of 128 lands on texel 32, halfway along, as it
        // does at the other levels.
        level.texelsPerUnit = float(1 << lod) / 256.0f;
        level.first = texelCount;
        texelCount += uint32_t(shape.width) * uint32_t(shape.height);
    }
    try {
        out.texels.resize(texelCount);
        out.alpha.resize(texelCount);
        // Zeros past the last quad: a loop may load sixteen from any quad of the last row.
        out.alphaQuads.assign(size_t(texelCount) + DecodedTexture::kQuadsPast, 0);
        out.nonZeroQuadsBefore.resize(size_t(texelCount) + 1);
    } catch (const std::bad_alloc&) {
        out.levelCount = 0;
        return;
    }
    // Bits survive the AND only if set in every texel, so one texel that is not white clears
    // whiteRgb. Alpha is masked out of that test.
    uint32_t allTexels = 0xffffffffu;
    for (uint32_t i = 0; i < texelCount; ++i) {
        const uint32_t texel = decodeTexel(source.format, unit.memory.data() + offset);
        out.texels[i] = texel;
        out.alpha[i] = uint8_t(texel >> 24);
        allTexels &= texel;
        offset += uint32_t(bytesPerTexel);
    }
    out.whiteRgb = (allTexels & 0x00ffffffu) == 0x00ffffffu;
    out.uniformAlphaQuads = 0;
    for (int i = 0; i < out.levelCount; ++i) {
        const DecodedLevel& level = out.levels[i];
        const uint8_t* a = out.alpha.data() + level.first;
        for (int y = 0; y < level.height; ++y) {
            // The mask sends the last row back to row 0. In a level one row high it is 0, so the
            // row below is the row itself.
            const int below = ((y + 1) & level.heightMask) * level.width;
            for (int x = 0; x < level.width; ++x) {
                const int right = (x + 1) & level.widthMask;
                const int at = y * level.width;
                const uint32_t quad = uint32_t(a[at + x]) | uint32_t(a[at + right]) << 8 |
                                      uint32_t(a[below + x]) << 16 | uint32_t(a[below + right]) << 24;
                out.alphaQuads[level.first + uint32_t(at + x)] = quad;
                out.uniformAlphaQuads += quad == 0 || quad == 0xffffffffu;
            }
        }
    }
    uint32_t nonZero = 0;
    // A running count: quads 0, 7, 0 give 0, 0, 1 and a final 1. Equal entries at both ends of a
    // span show that it holds only clear quads.
    for (uint32_t i = 0; i < texelCount; ++i) {
        out.nonZeroQuadsBefore[i] = nonZero;
        nonZero += out.alphaQuads[i] != 0;
    }
    out.nonZeroQuadsBefore[texelCount] = nonZero;
    out.valid = true;
}

void texelFloor(double u, int& whole, float& fraction)
{
    // Written as a negated comparison so that NaN, which fails every comparison, lands here as
    // well. The limit also keeps the conversion to int, and the +1 of bilinear sampling, in range.
    if (!(std::fabs(u) < 1073741824.0)) {
        whole = 0, fraction = 0.0f;
        return;
    }
    // Floor, not truncation: -0.25 gives whole -1 and fraction 0.75, so sampling stays continuous
    // across zero.
    const double f = std::floor(u);
    whole = int(f);
    // Rounding can make the fraction exactly 1 for a tiny negative u, which simply weights the
    // next texel fully.
    fraction = float(u - f);
}

Texel samplePoint(const DecodedTexture& texture, int level, double s, double t)
{
    const DecodedLevel& l = texture.levels[level];
    int x, y;
    float unused;
    texelFloor(s * double(l.texelsPerUnit), x, unused);
    texelFloor(t * double(l.texelsPerUnit), y, unused);
    const uint32_t texel = fetch(texture, l, x, y);
    constexpr float k = 1.0f / 255.0f;
    return {channel(texel, 16) * k, channel(texel, 8) * k, channel(texel, 0) * k, channel(texel, 24) * k};
}

Texel sampleBilinear(const DecodedTexture& texture, int level, double s, double t)
{
    const DecodedLevel& l = texture.levels[level];
    // Texel centres sit at half-integers: shift by one half so floor finds the upper-left one.
    int x0, y0;
    float fu, fv;
    // At one texel per unit, s = 10 gives 9.5: texels 9 and 10, mixed half and half. s = 0 gives
    // -0.5, so x0 is -1 and fetch wraps it to the far edge.
    texelFloor(s * double(l.texelsPerUnit) - 0.5, x0, fu);
    texelFloor(t * double(l.texelsPerUnit) - 0.5, y0, fv);
    const uint32_t t00 = fetch(texture, l, x0, y0), t10 = fetch(texture, l, x0 + 1, y0);
    const uint32_t t01 = fetch(texture, l, x0, y0 + 1), t11 = fetch(texture, l, x0 + 1, y0 + 1);
    // Mixes along x in both rows, then between the rows along y, and scales to 0..1 last. The
    // shift picks the channel: 16 red, 8 green, 0 blue, 24 alpha.
    auto mix = [&](int shift) {
        const float top = channel(t00, shift) + (channel(t10, shift) - channel(t00, shift)) * fu;
        const float bottom = channel(t01, shift) + (channel(t11, shift) - channel(t01, shift)) * fu;
        return (top + (bottom - top) * fv) * (1.0f / 255.0f);
    };
    return {mix(16), mix(8), mix(0), mix(24)};
}

} // namespace softboard

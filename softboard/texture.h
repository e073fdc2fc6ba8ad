// texture.h - texture unit 0: its 4 MiB memory, the decoded source texture, and the sampler.
//
// Texels stay in texture memory in the caller's format (texformat.h); the source texture is
// decoded to 8-bit RGBA once per change (a download over it, a new source) and sampled from
// there, so the per-pixel sampler never looks at the format.
#ifndef SOFTBOARD_TEXTURE_H
#define SOFTBOARD_TEXTURE_H

#include "platform/vexil3x.h"
#include "softboard/state.h"
#include "softboard/texformat.h"

#include <array>
#include <cstdint>
#include <vector>

namespace softboard {

struct DecodedLevel {
    int width, height;       // powers of two
    int widthMask, heightMask;
    float texelsPerUnit;     // longer side / 256
    uint32_t first;          // index of the level's first texel in DecodedTexture::texels
};

struct DecodedTexture {
    bool valid = false;
    // Which decode this is: no two decodes in a process share a number, so a result worked
    // out from one is known to be of those texels while the number is the same.
    uint64_t decode = 0;
    int levelCount = 0;
    std::array<DecodedLevel, kMaxLevels> levels{};
    std::vector<uint32_t> texels; // 0xAARRGGBB
    // Every texel's red, green and blue are 255 (always so for alpha 8): sampled colour is
    // then the same everywhere, and only alpha needs filtering, from the alpha bytes alone.
    bool whiteRgb = false;
    std::vector<uint8_t> alpha; // texels' alpha, in the order of texels
    // For each texel, the four alphas bilinear filtering mixes when this texel is the upper
    // left one: its own, right, below, below right (bytes 0 to 3), wrapped in its level; then
    // kQuadsPast zeros, so that sixteen quads loaded from any texel's lie inside it.
    static constexpr size_t kQuadsPast = 15;
    std::vector<uint32_t> alphaQuads;
    // How many of those quads are four zeros or four 255s, for which a loop can skip the mix.
    uint32_t uniformAlphaQuads = 0;
    // For each index i of alphaQuads (and one past the last), how many of the quads before it
    // are not four zeros: the quads of indices a .. b of one texel row are all clear exactly
    // when nonZeroQuadsBefore[b + 1] == nonZeroQuadsBefore[a], which a loop can ask without
    // reading the quads.
    std::vector<uint32_t> nonZeroQuadsBefore;
};

struct TextureUnit {
    std::vector<uint8_t> memory = std::vector<uint8_t>(kTextureMemoryBytes, 0);
    DecodedTexture decoded;
    TextureSourceSetting decodedFor{}; // the source `decoded` was built from
    bool decodedStale = true;          // texture memory written since the last decode
};

// Copies the levels that evenOdd selects (bit 0 even levels of detail, bit 1 odd ones) to
// address; false, nothing written, when the texture would pass the end of memory or the
// descriptor is not one the board knows.
bool downloadMipMap(TextureUnit& unit, uint32_t address, uint32_t evenOdd, const TextureInfo& info);

// unit.decoded was built from this source and the memory is unchanged since.
bool decodedCurrent(const TextureUnit& unit, const TextureSourceSetting& source);
// Rebuilds unit.decoded when the memory was written or the source differs from the last.
void refreshDecoded(TextureUnit& unit, const TextureSourceSetting& source);

struct Texel {
    float r, g, b, a; // 0..1
};

// s, t in texture units (0..256 across the longer side, already divided by q); addresses
// wrap. Point takes the texel under the sample, bilinear the four nearest texel centres.
// Coordinates stay in double until the texel is found and its fraction taken: a float holds
// only 2^-15 of a texel 256 texels out, and a bilinear weight that short moves a colour by
// up to 2^-10 of a 6-bit level. In double a coordinate within 2^20 texels of the origin is
// good to 2^-30 of a texel; the weights are then floats (2^-24).
Texel samplePoint(const DecodedTexture& texture, int level, double s, double t);
Texel sampleBilinear(const DecodedTexture& texture, int level, double s, double t);
// floor(u), and u - floor(u) as a float; both 0 where |u| is 2^30 or more (the wrap means
// nothing there) or u is NaN. The SSE2 loops take texel coordinates exactly so.
void texelFloor(double u, int& whole, float& fraction);

} // namespace softboard

#endif

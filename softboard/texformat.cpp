// texformat.cpp - the texel formats and the texture shapes: bytes, levels, decoding to RGBA.
#include "softboard/texformat.h"

#include <algorithm>

namespace softboard {

namespace {

// Sizes and decoding both rest on texelBytes: a format for which it gives 0 fails
// validTextureShape, which makes textureBytes 0 and sourceFits false. Level sizes come from
// levelShape, which checks nothing itself, so its callers validate the shape first. Decoding joins
// a texel's one or two bytes into a word, cuts out the channels, widens them to eight bits and
// packs them with alpha on top.
uint32_t packRgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Channels of fewer bits are widened by repeating their bits, so the largest value becomes
// 255 and zero stays zero.
uint32_t widen1(uint32_t v) { return v ? 255 : 0; }
// 0x55 is 01010101 in binary, so the product holds the two bits four times: 2 becomes 0xAA.
uint32_t widen2(uint32_t v) { return v * 0x55; }
// Three bits twice and then their upper two: 5 (101) becomes 10110110, which is 182.
uint32_t widen3(uint32_t v) { return (v << 5) | (v << 2) | (v >> 1); }
uint32_t widen4(uint32_t v) { return v * 0x11; }
// A shift alone would stop at 248; the upper bits fill the low end, so 31 gives 255 and 16 gives
// 132.
uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t widen6(uint32_t v) { return (v << 2) | (v >> 4); }

// v must be below 256, since its top field is shifted down without a mask; ARGB_8332 strips its
// alpha byte before calling.
uint32_t rgb332(uint32_t v, uint32_t alpha)
{
    return packRgba(widen3(v >> 5), widen3((v >> 2) & 7), widen2(v & 3), alpha);
}

constexpr uint32_t kOpaqueBlack = 0xff000000u;

} // namespace

int texelBytes(int32_t format)
{
    switch (format) {
    case VX_TEXFMT_RGB_332:
    case VX_TEXFMT_YIQ_422:
    case VX_TEXFMT_ALPHA_8:
    case VX_TEXFMT_INTENSITY_8:
    case VX_TEXFMT_ALPHA_INTENSITY_44:
    case VX_TEXFMT_P_8: return 1;
    case VX_TEXFMT_ARGB_8332:
    case VX_TEXFMT_AYIQ_8422:
    case VX_TEXFMT_RGB_565:
    case VX_TEXFMT_ARGB_1555:
    case VX_TEXFMT_ARGB_4444:
    case VX_TEXFMT_ALPHA_INTENSITY_88:
    case VX_TEXFMT_AP_88: return 2;
    default: return 0;
    }
}

// These are the formats that have a size in texelBytes but no case in decodeTexel, so they can be
// stored and measured yet decode to the default.
bool isTableFormat(int32_t format)
{
    return format == VX_TEXFMT_YIQ_422 || format == VX_TEXFMT_P_8 ||
           format == VX_TEXFMT_AYIQ_8422 || format == VX_TEXFMT_AP_88;
}

bool validTextureShape(int32_t smallLod, int32_t largeLod, int32_t aspect, int32_t format)
{
    return smallLod >= 0 && largeLod <= kMaxLod && smallLod <= largeLod && aspect >= -3 &&
           aspect <= 3 && texelBytes(format) > 0;
}

// Aspect 1 at lod 8 gives 256 by 128, and -1 gives 128 by 256. At lod 1 with aspect 3 the shift
// yields 0, so the clamp makes the level 2 by 1.
LevelShape levelShape(int lod, int aspect)
{
    const int longer = 1 << lod;
    const int shorter = std::max(1, longer >> (aspect < 0 ? -aspect : aspect));
    return aspect >= 0 ? LevelShape{longer, shorter} : LevelShape{shorter, longer};
}

// The largest total, nine square levels at two bytes a texel, is 174762 bytes, so the sum cannot
// overflow.
uint32_t textureBytes(int32_t smallLod, int32_t largeLod, int32_t aspect, int32_t format)
{
    if (!validTextureShape(smallLod, largeLod, aspect, format)) return 0;
    uint32_t bytes = 0;
    for (int lod = largeLod; lod >= smallLod; --lod) {
        const LevelShape shape = levelShape(lod, aspect);
        bytes += uint32_t(shape.width) * uint32_t(shape.height) * uint32_t(texelBytes(format));
    }
    return bytes;
}

uint32_t decodeTexel(int32_t format, const uint8_t* texel)
{
    const uint32_t lo = texel[0];
    // Low byte first, whatever the host's byte order. The second byte is read only for two-byte
    // formats, so a one-byte texel at the very end of a buffer is not overrun.
    const uint32_t word = texelBytes(format) == 2 ? lo | (uint32_t(texel[1]) << 8) : lo;
    switch (format) {
    case VX_TEXFMT_RGB_332: return rgb332(lo, 255);
    case VX_TEXFMT_ALPHA_8: return packRgba(255, 255, 255, lo);
    case VX_TEXFMT_INTENSITY_8: return packRgba(lo, lo, lo, 255);
    // Alpha is the high half: 0xF3 gives intensity 0x33 and alpha 0xFF.
    case VX_TEXFMT_ALPHA_INTENSITY_44: {
        const uint32_t i = widen4(lo & 15);
        return packRgba(i, i, i, widen4(lo >> 4));
    }
    case VX_TEXFMT_ARGB_8332: return rgb332(word & 255, word >> 8);
    case VX_TEXFMT_RGB_565:
        return packRgba(widen5(word >> 11), widen6((word >> 5) & 63), widen5(word & 31), 255);
    case VX_TEXFMT_ARGB_1555:
        return packRgba(widen5((word >> 10) & 31), widen5((word >> 5) & 31), widen5(word & 31),
                        widen1(word >> 15));
    case VX_TEXFMT_ARGB_4444:
        return packRgba(widen4((word >> 8) & 15), widen4((word >> 4) & 15), widen4(word & 15),
                        widen4(word >> 12));
    case VX_TEXFMT_ALPHA_INTENSITY_88: {
        const uint32_t i = word & 255;
        return packRgba(i, i, i, word >> 8);
    }
    default: return kOpaqueBlack;
    }
}

bool sourceFits(uint32_t address, int32_t smallLod, int32_t largeLod, int32_t aspect, int32_t format)
{
    const uint32_t bytes = textureBytes(smallLod, largeLod, aspect, format);
    // Added in 64 bits so that an address near 2^32 cannot wrap to a small sum. A texture ending
    // exactly at the end of memory fits.
    return bytes > 0 && uint64_t{address} + bytes <= kTextureMemoryBytes;
}

} // namespace softboard

// texformat.h - the texel formats and the texture shapes: bytes per texel, level sizes,
// where a texture fits in texture memory, and one texel decoded to 8-bit RGBA.
//
// Below both the state (which checks a texture source) and the texture unit (which decodes
// and samples one), so each can use the rules without the other.
#ifndef SOFTBOARD_TEXFORMAT_H
#define SOFTBOARD_TEXFORMAT_H

#include "platform/vexil3x.h"

#include <cstdint>

namespace softboard {

constexpr uint32_t kTextureMemoryBytes = 4u << 20;
constexpr int kMaxLod = 8; // longest side 256 texels
constexpr int kMaxLevels = kMaxLod + 1;

// Bytes per texel of a format; 0 for a code the board does not know.
int texelBytes(int32_t format);
bool isTableFormat(int32_t format);
bool validTextureShape(int32_t smallLod, int32_t largeLod, int32_t aspect, int32_t format);

struct LevelShape {
    int width;
    int height;
};
// A level whose longer side is 2^lod: the shorter side is that divided by 2^|aspect|, at
// least one texel.
LevelShape levelShape(int lod, int aspect);
// Sum of the levels' bytes, largest level first; 0 for an invalid shape.
uint32_t textureBytes(int32_t smallLod, int32_t largeLod, int32_t aspect, int32_t format);
// A valid shape whose levels, from address on, end inside texture memory.
bool sourceFits(uint32_t address, int32_t smallLod, int32_t largeLod, int32_t aspect, int32_t format);

// One texel as 8-bit RGBA packed 0xAARRGGBB. Table formats, which carry their table in the
// file and not in texture memory, read as opaque black.
uint32_t decodeTexel(int32_t format, const uint8_t* texel);

} // namespace softboard

#endif

// kpt.h - the texture-file (.kpt) reader behind guKptGetInfo and guKptLoad.
//
// A file is 32 header bytes, then the table (1024 bytes for the table formats, else none),
// then the texels, levels largest first, 16-bit texels low byte first. Header, little-endian:
//   0  4  "KPT1"
//   4  1  format code          5  1  largest level (0-8)
//   6  1  smallest level       7  1  aspect, signed (-3..3)
//   8  4  table bytes         12  4  texel bytes: what the levels need, exactly
//  16  4  CRC-32 (IEEE 802.3, reflected, as zlib computes it) of table then texels
//  20 12  zero
// Anything else is refused whole: nothing is written for a file that is not exactly this.
#ifndef SOFTBOARD_KPT_H
#define SOFTBOARD_KPT_H

#include "platform/vexil3x.h"

#include <cstddef>
#include <cstdint>

namespace softboard {

inline constexpr std::size_t kKptHeaderBytes = 32;
inline constexpr uint32_t kKptTableBytes = 1024;

// Running CRC-32: feed the previous result back in to continue over more bytes.
uint32_t kptCrc32(const uint8_t* bytes, std::size_t count, uint32_t crc = 0);

// Both read the file once, whole, and check all of it (CRC included) before writing a byte.
// kptGetInfo fills every field but data. kptLoad also refuses a file that no longer matches
// the record kptGetInfo filled (it changed in between), and writes exactly memSize bytes to
// data plus the record's other fields.
bool kptGetInfo(const char* filename, KptInfo* info);
bool kptLoad(const char* filename, KptInfo* info);

}  // namespace softboard

#endif  // SOFTBOARD_KPT_H

/* kpt_file.h - the texture-file (.kpt) layout: the one description the board's reader and the
 * programs that write or judge texture files all go by.
 *
 * A file is 32 header bytes, then the table (1024 bytes for the table formats, else none),
 * then the texels, levels largest first, 16-bit texels low byte first. Header, little-endian:
 *   0  4  "KPT1"
 *   4  1  format code          5  1  largest level (0-8)
 *   6  1  smallest level       7  1  aspect, signed (-3..3)
 *   8  4  table bytes         12  4  texel bytes: what the levels need, exactly
 *  16  4  CRC-32 (IEEE 802.3, reflected, as zlib's crc32 computes it) of table then texels
 *  20 12  zero
 * Readers refuse anything else whole.
 */
#ifndef VEXIL3X_KPT_FILE_H
#define VEXIL3X_KPT_FILE_H

#include "platform/vexil3x.h"

#include <stdint.h>
#include <string.h>

enum {
    KPT_HEADER_BYTES = 32,
    KPT_TABLE_BYTES = 1024,
    KPT_MAX_LOD = 8,
    KPT_MAX_ASPECT = 3,
    KPT_RESERVED_FROM = 20 /* bytes 20 to 31 are zero */
};

static const uint8_t kptMagic[4] = {'K', 'P', 'T', '1'};

/* The header's fields as they stand in the file; nothing is judged. */
typedef struct KptHeader {
    int32_t format;
    int32_t largeLod;
    int32_t smallLod;
    int32_t aspect;
    uint32_t tableBytes;
    uint32_t texelBytes; /* the texels of all levels */
    uint32_t crc;
} KptHeader;

static inline uint32_t kptGetLe32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline void kptPutLe32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Reads the fields of KPT_HEADER_BYTES bytes; 0 when the magic is not there. */
static inline int kptReadHeader(const uint8_t* bytes, KptHeader* header)
{
    if (memcmp(bytes, kptMagic, sizeof kptMagic) != 0) return 0;
    header->format = bytes[4];
    header->largeLod = bytes[5];
    header->smallLod = bytes[6];
    header->aspect = (int8_t)bytes[7];
    header->tableBytes = kptGetLe32(bytes + 8);
    header->texelBytes = kptGetLe32(bytes + 12);
    header->crc = kptGetLe32(bytes + 16);
    return 1;
}

/* Writes KPT_HEADER_BYTES bytes, the reserved ones zero. */
static inline void kptWriteHeader(uint8_t* bytes, const KptHeader* header)
{
    memset(bytes, 0, KPT_HEADER_BYTES);
    memcpy(bytes, kptMagic, sizeof kptMagic);
    bytes[4] = (uint8_t)header->format;
    bytes[5] = (uint8_t)header->largeLod;
    bytes[6] = (uint8_t)header->smallLod;
    bytes[7] = (uint8_t)(int8_t)header->aspect;
    kptPutLe32(bytes + 8, header->tableBytes);
    kptPutLe32(bytes + 12, header->texelBytes);
    kptPutLe32(bytes + 16, header->crc);
}

/* The table the file of a format carries: 1024 bytes for the table formats, else none. */
static inline uint32_t kptTableBytesFor(int32_t format)
{
    return format == VX_TEXFMT_YIQ_422 || format == VX_TEXFMT_P_8 ||
                   format == VX_TEXFMT_AYIQ_8422 || format == VX_TEXFMT_AP_88
               ? (uint32_t)KPT_TABLE_BYTES
               : 0u;
}

/* The first reserved byte that is not zero, or 0 when all are. */
static inline int kptFirstReservedSet(const uint8_t* bytes)
{
    for (int i = KPT_RESERVED_FROM; i < KPT_HEADER_BYTES; i++) {
        if (bytes[i] != 0) return i;
    }
    return 0;
}

#endif /* VEXIL3X_KPT_FILE_H */

// texture.cpp - loads a texture file into a caller-owned block through the board's reader.
#include "tlib.h"

#include <stdlib.h>
#include <string.h>

// Only the formats that carry a table have a table type: 0 for the compression-table
// formats, 2 for the palette formats.
static int32_t texTableType(int32_t format)
{
    switch (format) {
    case VX_TEXFMT_YIQ_422:
    case VX_TEXFMT_AYIQ_8422:
        return 0;
    case VX_TEXFMT_P_8:
    case VX_TEXFMT_AP_88:
        return 2;
    default:
        return -1;
    }
}

// The caller's variables are written only once the load has succeeded, so a failed call
// leaves them exactly as they were.
int tlLoadTexture(const char* filename, TextureInfo* info, int32_t* tableType, void* table)
{
    if (info == NULL || tableType == NULL) return 0;
    KptInfo record;
    if (!guKptGetInfo(filename, &record)) return 0;
    // A table format with nowhere to put its table would fail only after the load: refuse
    // it before anything is allocated.
    if ((uint32_t)texTableType(record.format) <= 2 && table == NULL) return 0;

    // A zero-byte request could answer a null block that is indistinguishable from failure;
    // asking for at least one byte keeps "null" meaning "no memory".
    void* texels = malloc(record.memSize > 0 ? record.memSize : 1);
    if (texels == NULL) return 0;
    record.data = texels;
    if (!guKptLoad(filename, &record)) {
        free(texels);
        return 0;
    }

    info->smallLodLog2 = record.smallLodLog2;
    info->largeLodLog2 = record.largeLodLog2;
    info->aspectLog2 = record.aspectLog2;
    info->format = record.format;
    info->data = record.data;

    const int32_t type = texTableType(record.format);
    *tableType = type;
    // -1 taken as unsigned is far above 2: the caller's table is left alone.
    if ((uint32_t)type <= 2) memcpy(table, record.table, sizeof record.table);
    return 1;
}

// fuzz_kpt.cpp - texture files through the board's reader and tlib's loader, then drawn.
//
// Each input is tried twice: as it comes, and repaired (the header's sizes, reserved bytes
// and CRC-32 made to fit the shape it names, the body cut or padded to match), so that the
// reader's checks are tried with every byte and the load and draw with every shape. The file
// lives in memory and is opened by path (/proc/self/fd/N), as a program opens a file.
//
// What must hold: no read or write outside the file or the record; a refused file leaves the
// record as it was; a repaired file is refused exactly when its shape is not one the board
// takes; an accepted one loads its own bytes into a block of memSize, and tlLoadTexture
// agrees; drawing it reads nothing outside texture memory.
#include "fuzz_check.h"
#include "softboard/kpt.h"
#include "testlib/tlib.h"
#include "testlib/console_internal.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

enum { headerBytes = 32, tableBytes = 1024 };

int memoryFile = -1;
std::string memoryPath;

void check(bool holds, const char* what) { fuzzCheck("fuzz_kpt", holds, what); }

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(std::vector<uint8_t>& f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) f[at + i] = uint8_t(v >> (8 * i));
}

// The file format worked out again here, apart from the board's own tables.
int bytesPerTexel(int format)
{
    if (format >= 0 && format <= 5) return 1;
    if (format >= 8 && format <= 14) return 2;
    return 0;
}
bool hasTable(int format) { return format == 1 || format == 5 || format == 9 || format == 14; }

struct Shape {
    int format, largeLod, smallLod, aspect;
    bool sound() const
    {
        return bytesPerTexel(format) != 0 && largeLod <= 8 && smallLod <= largeLod &&
               aspect >= -3 && aspect <= 3;
    }
    uint32_t widthOf(int lod) const
    {
        const uint32_t longer = 1u << lod;
        const int a = aspect < 0 ? -aspect : aspect;
        return aspect >= 0 ? longer : (longer >> a ? longer >> a : 1);
    }
    uint32_t heightOf(int lod) const
    {
        const uint32_t longer = 1u << lod;
        return aspect <= 0 ? longer : (longer >> aspect ? longer >> aspect : 1);
    }
    uint32_t texelBytes() const
    {
        uint32_t total = 0;
        for (int lod = largeLod; lod >= smallLod; lod--)
            total += widthOf(lod) * heightOf(lod) * uint32_t(bytesPerTexel(format));
        return total;
    }
};

Shape shapeOf(const uint8_t* header)
{
    return Shape{header[4], header[5], header[6], int8_t(header[7])};
}

void writeMemoryFile(const std::vector<uint8_t>& bytes)
{
    check(ftruncate(memoryFile, 0) == 0, "cannot empty the memory file");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(memoryFile, bytes.data() + done, bytes.size() - done, off_t(done));
        check(n > 0, "cannot write the memory file");
        done += size_t(n);
    }
}

KptInfo patternRecord()
{
    KptInfo info;
    memset(&info, 0x5A, sizeof info);
    return info;
}

// A small textured quad: every level, filter and mipmap choice reads the texels it was given.
void draw(const TextureInfo& texture, uint8_t choices)
{
    grTexDownloadMipMap(0, 0, VX_MIPMAPLEVELMASK_BOTH, &texture);
    grTexSource(0, 0, VX_MIPMAPLEVELMASK_BOTH, &texture);
    grTexFilterMode(0, choices & 1, (choices >> 1) & 1);
    grTexMipMapMode(0, (choices >> 2) & 1, 0);
    grBufferClear(0, 0, 0xFFFF);
    ScreenVertex corner[4] = {};
    const float size = 8.0f + float(choices >> 4) * 4.0f; // 8 to 68 pixels
    const float reach = (choices & 8) ? 512.0f : 256.0f;  // past the edge: addresses wrap
    const float xs[4] = {3.5f, 3.5f + size, 3.5f, 3.5f + size};
    const float ys[4] = {2.25f, 2.25f, 2.25f + size, 2.25f + size};
    for (int i = 0; i < 4; i++) {
        corner[i].x = xs[i];
        corner[i].y = ys[i];
        corner[i].q = 1.0f;
        corner[i].s0 = (i & 1) ? reach : -reach / 4;
        corner[i].t0 = (i & 2) ? reach : 0.0f;
    }
    grDrawTriangle(&corner[0], &corner[3], &corner[2]);
    grDrawTriangle(&corner[0], &corner[1], &corner[3]);
}

void tryFile(const std::vector<uint8_t>& bytes, bool repaired, uint8_t choices)
{
    writeMemoryFile(bytes);
    KptInfo info = patternRecord();
    const KptInfo before = info;
    const bool accepted = guKptGetInfo(memoryPath.c_str(), &info) != 0;
    if (repaired) {
        check(accepted == shapeOf(bytes.data()).sound(),
              "a repaired file was judged against its shape wrongly");
    }
    if (!accepted) {
        check(memcmp(&info, &before, sizeof info) == 0, "a refused file changed the record");
        int32_t tableType = 77;
        TextureInfo texture = {};
        check(tlLoadTexture(memoryPath.c_str(), &texture, &tableType, info.table) == 0,
              "tlLoadTexture took a file the reader refused");
        check(tableType == 77 && texture.data == NULL, "a refused load changed the results");
        return;
    }

    // Accepted: a file of exactly header, table and texels, described as it says.
    check(bytes.size() >= headerBytes, "a file shorter than its header was accepted");
    const Shape shape = shapeOf(bytes.data());
    check(shape.sound(), "a file of an unsound shape was accepted");
    const uint32_t table = hasTable(shape.format) ? tableBytes : 0;
    check(bytes.size() == headerBytes + table + shape.texelBytes(), "a file of the wrong length");
    check(le32(&bytes[8]) == table && le32(&bytes[12]) == shape.texelBytes(), "wrong size fields");
    check(info.memSize == shape.texelBytes(), "memSize is not the levels' bytes");
    check(info.width == shape.widthOf(shape.largeLod) && info.height == shape.heightOf(shape.largeLod),
          "the header words are not the largest level's size");
    check(info.format == shape.format && info.largeLodLog2 == shape.largeLod &&
              info.smallLodLog2 == shape.smallLod && info.aspectLog2 == shape.aspect,
          "the descriptor fields differ from the file");

    // Exactly memSize bytes: one more written is a heap overflow the sanitizer reports.
    info.data = malloc(info.memSize);
    check(info.data != NULL, "no memory for the texels");
    check(guKptLoad(memoryPath.c_str(), &info) != 0, "the load refused the file GetInfo took");
    check(memcmp(info.data, &bytes[headerBytes + table], info.memSize) == 0,
          "the loaded texels are not the file's");
    if (table != 0)
        check(memcmp(info.table, &bytes[headerBytes], tableBytes) == 0, "the table is not the file's");
    free(info.data);

    TextureInfo texture = {};
    int32_t tableType = 77;
    uint8_t copied[tableBytes];
    memset(copied, 0xC3, sizeof copied);
    check(tlLoadTexture(memoryPath.c_str(), &texture, &tableType, copied) == 1,
          "tlLoadTexture refused a file the reader took");
    check(tableType == (shape.format == 1 || shape.format == 9    ? 0
                        : shape.format == 5 || shape.format == 14 ? 2
                                                                  : -1),
          "wrong table type");
    check(memcmp(texture.data, &bytes[headerBytes + table], info.memSize) == 0,
          "tlLoadTexture's texels are not the file's");
    draw(texture, choices);
    free(texture.data);
}

// The shape the header names, with everything else made to fit it.
std::vector<uint8_t> repair(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> file(data, data + size);
    file.resize(std::max<size_t>(file.size(), headerBytes), 0);
    memcpy(file.data(), "KPT1", 4);
    const Shape shape = shapeOf(file.data());
    const uint32_t table = hasTable(shape.format) ? tableBytes : 0;
    const uint32_t texels = shape.sound() ? shape.texelBytes() : 0;
    putLe32(file, 8, table);
    putLe32(file, 12, texels);
    memset(&file[20], 0, headerBytes - 20);
    file.resize(headerBytes + table + texels, 0);
    putLe32(file, 16, uint32_t(crc32(0, &file[headerBytes], uInt(file.size() - headerBytes))));
    return file;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SOFTBOARD_DISPLAY", "none", 1);
    unsetenv("SOFTBOARD_TRACE");
    memoryFile = memfd_create("fuzz-kpt", MFD_CLOEXEC);
    check(memoryFile >= 0, "memfd_create failed");
    memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
    grVexilInit();
    grBrdSelect(0);
    grBrdWinOpen(0xFFFFFFFFu, 1, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1); // 320x240
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE);
    consoleGlyphCombine();
    grConstantColorValue(0xFFFFFFFFu);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Files beyond the largest texture (256 x 256 texels of 2 bytes, all levels, and a
    // table) are refused by their length alone; nothing is learned from longer ones.
    if (size > 200000) return 0;
    const uint8_t choices = size > 20 ? data[20] : 0;
    tryFile(std::vector<uint8_t>(data, data + size), false, choices);
    tryFile(repair(data, size), true, choices);
    return 0;
}

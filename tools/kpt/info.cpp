// info.cpp - kpt info: what a texture file's header says, and whether the file is sound.
#include "kpt/kpt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/vexil3x.h"

namespace kpt {

namespace {

// Reads at most `limit` bytes; *whole tells whether that was the end of the file.
bool readSome(const char* path, size_t limit, std::vector<uint8_t>* bytes, bool* whole, std::string* error)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file test
    // below then turns it away.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        *error = std::string(path) + ": not a regular file";
        return false;
    }
    // One byte beyond the limit is asked for, so a file of exactly limit bytes can be told from a
    // longer one.
    bytes->resize(limit + 1);
    size_t done = 0;
    while (done < limit + 1) {
        const ssize_t n = read(fd, bytes->data() + done, limit + 1 - done);
        // A read interrupted by a signal has moved nothing and is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::string(path) + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    close(fd);
    *whole = done <= limit;
    // Drops the probe byte, or the unused tail when the file was shorter than the limit.
    bytes->resize(std::min(done, limit));
    return true;
}

// The board's reader has the last word: a file it refuses is not sound whatever this tool
// found.
bool boardAccepts(const char* path, uint32_t texelBytes)
{
    KptInfo info;
    // The size must agree before loading, because the block handed to the reader is allocated from
    // texelBytes.
    if (!guKptGetInfo(path, &info) || info.memSize != texelBytes) return false;
    std::vector<uint8_t> block(std::max<uint32_t>(texelBytes, 1));
    info.data = block.data();
    return guKptLoad(path, &info) != 0;
}

std::string hex32(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

} // namespace

// Prints the header's fields before judging them, so an unsound file still shows what it claims.
// The checks then run in order and the first that fails gives the reason and the exit status.
int infoCommand(const char* path)
{
    // Finds the largest texel block over the aspects, with levels 0 to KPT_MAX_LOD at two bytes a
    // texel. With header and table added, it bounds what is read into memory, however long the
    // file is.
    uint32_t maxTexels = 0;
    for (int aspect = -KPT_MAX_ASPECT; aspect <= KPT_MAX_ASPECT; aspect++)
        maxTexels = std::max(maxTexels, grTexCalcMemRequired(0, KPT_MAX_LOD, aspect, VX_TEXFMT_RGB_565));
    const size_t limit = KPT_HEADER_BYTES + KPT_TABLE_BYTES + maxTexels;

    std::vector<uint8_t> bytes;
    bool whole = false;
    std::string error;
    if (!readSome(path, limit, &bytes, &whole, &error)) return fail(error);

    std::printf("file:    %s\n", path);
    // An unsound file is a finding, so it goes in the report on standard output; fail() is for a
    // file that could not be read.
    auto unsound = [](const std::string& reason) {
        std::printf("sound:   no: %s\n", reason.c_str());
        return exitBad;
    };
    if (bytes.size() < KPT_HEADER_BYTES)
        return unsound("only " + std::to_string(bytes.size()) + " bytes, shorter than the 32-byte header");
    KptHeader header;
    if (!kptReadHeader(bytes.data(), &header)) return unsound("not a texture file (no KPT1 magic)");

    const int format = header.format;
    const int largeLod = header.largeLod;
    const int smallLod = header.smallLod;
    const int aspect = header.aspect;
    const uint32_t table = header.tableBytes;
    const uint32_t texels = header.texelBytes;
    const uint32_t crc = header.crc;
    const FormatName* name = formatByCode(format);

    // levelSize and the ratio below shift by these values, so they are used only once known to be
    // in range; otherwise the size line is left out.
    const bool sizeKnown = largeLod <= KPT_MAX_LOD && aspect >= -KPT_MAX_ASPECT && aspect <= KPT_MAX_ASPECT;
    if (sizeKnown) {
        uint32_t w, h;
        levelSize(largeLod, aspect, &w, &h);
        std::printf("size:    %u x %u\n", w, h);
    }
    if (name != nullptr)
        std::printf("format:  %s (code %d, %s, %d byte%s a texel)\n", name->name, format, name->what,
                    bytesPerTexel(format), bytesPerTexel(format) == 2 ? "s" : "");
    else
        std::printf("format:  unknown (code %d)\n", format);
    // Both ends count: levels 8 down to 6 make 8 - 6 + 1 = 3.
    if (smallLod <= largeLod)
        std::printf("levels:  %d (level %d down to %d)\n", largeLod - smallLod + 1, largeLod, smallLod);
    else
        std::printf("levels:  none (level %d down to %d)\n", largeLod, smallLod);
    if (sizeKnown) {
        // Aspect 2 gives 1 << 2 and prints 4:1; aspect -2 prints 1:4.
        const int ratio = 1 << (aspect < 0 ? -aspect : aspect);
        std::printf("aspect:  %d (%d:%d)\n", aspect, aspect >= 0 ? ratio : 1, aspect >= 0 ? 1 : ratio);
    } else {
        std::printf("aspect:  %d\n", aspect);
    }
    std::printf("table:   %u bytes\n", table);
    std::printf("texels:  %u bytes\n", texels);
    std::printf("crc:     %s\n", hex32(crc).c_str());

    // Format, levels and aspect are settled first, since the expected table and texel sizes below
    // are computed from them and the messages use name.
    if (name == nullptr) return unsound("unknown format code " + std::to_string(format));
    if (largeLod > KPT_MAX_LOD) return unsound("largest level " + std::to_string(largeLod) + " is above 8");
    if (smallLod > largeLod) return unsound("smallest level " + std::to_string(smallLod) + " is above the largest");
    if (aspect < -KPT_MAX_ASPECT || aspect > KPT_MAX_ASPECT) return unsound("aspect " + std::to_string(aspect) + " is outside -3..3");
    const uint32_t wantTable = kptTableBytesFor(format);
    if (table != wantTable)
        return unsound("table of " + std::to_string(table) + " bytes, format " + name->name + " has " +
                       std::to_string(wantTable));
    const uint32_t wantTexels = grTexCalcMemRequired(smallLod, largeLod, aspect, format);
    if (texels != wantTexels)
        return unsound(std::to_string(texels) + " texel bytes, the levels need " + std::to_string(wantTexels));
    // Zero means no reserved byte is set; any other result is reported as the byte's number.
    if (const int reserved = kptFirstReservedSet(bytes.data()))
        return unsound("reserved header byte " + std::to_string(reserved) + " is not zero");
    // By now table and texels equal the sizes the format and levels call for. A 32-byte header, no
    // table and 128 texel bytes would make 160.
    const size_t length = KPT_HEADER_BYTES + size_t(table) + texels;
    // When whole is false the file ran past the read limit, so it is too long even though bytes
    // was cut to that limit.
    if (!whole || bytes.size() > length)
        return unsound("longer than the " + std::to_string(length) + " bytes its header says");
    if (bytes.size() < length)
        return unsound("truncated: " + std::to_string(bytes.size()) + " of the " + std::to_string(length) +
                       " bytes its header says");
    // The length is exact here, so the sum covers everything after the header, table first and
    // then texels. The header, which holds the expected value, is not part of it.
    const uint32_t actual = uint32_t(crc32(0, &bytes[KPT_HEADER_BYTES], uInt(length - KPT_HEADER_BYTES)));
    if (actual != crc) return unsound("CRC-32 of table and texels is " + hex32(actual) + ", header says " + hex32(crc));
    // Comes last because it opens the path again and loads the texels, work worth doing only once
    // the cheaper checks have passed.
    if (!boardAccepts(path, texels)) return unsound("the board's reader refuses it");
    std::printf("sound:   yes\n");
    return exitSound;
}

} // namespace kpt

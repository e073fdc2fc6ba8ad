// kpt.cpp - reads texture files (platform/kpt_file.h): one pass over the file, every byte checked
// before any is used; the CRC is zlib's.
#include "softboard/kpt.h"

#include "softboard/texture.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace softboard {

namespace {

// The header alone must describe a texture the board can hold; the sizes it states are then
// checked against the file itself by the reader.
bool parseHeader(const uint8_t* bytes, KptHeader* header)
{
    KptHeader h;
    if (!kptReadHeader(bytes, &h)) return false;
    if (texelBytes(h.format) == 0) return false;
    if (h.largeLod > kMaxLod || h.smallLod > h.largeLod) return false;
    if (h.aspect < -KPT_MAX_ASPECT || h.aspect > KPT_MAX_ASPECT) return false;
    if (h.tableBytes != kptTableBytesFor(h.format)) return false;
    if (h.texelBytes != textureBytes(h.smallLod, h.largeLod, h.aspect, h.format)) return false;
    if (kptFirstReservedSet(bytes) != 0) return false;
    *header = h;
    return true;
}

// Whole reads only: a short count is retried, end of file or an error is a failure.
bool readFully(int fd, uint8_t* destination, std::size_t count)
{
    while (count > 0) {
        const ssize_t got = ::read(fd, destination, count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        destination += got;
        count -= std::size_t(got);
    }
    return true;
}

struct KptFile {
    KptHeader header;
    std::vector<uint8_t> body;  // the table, then the texels, as in the file
};

// Only a regular file is read (a FIFO or a device could block or never end), its length must
// be exactly what the header says, checked both by size and by reading to the end, and the
// CRC must match.
bool readKptFile(const char* filename, KptFile* file)
{
    if (filename == nullptr) return false;
    const int fd = ::open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool sound = false;
    struct stat status;
    std::array<uint8_t, KPT_HEADER_BYTES> headerBytes;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        readFully(fd, headerBytes.data(), headerBytes.size()) &&
        parseHeader(headerBytes.data(), &file->header)) {
        const std::size_t bodyBytes = std::size_t(file->header.tableBytes) + file->header.texelBytes;
        if (uint64_t(status.st_size) == KPT_HEADER_BYTES + bodyBytes) {
            file->body.resize(bodyBytes);
            uint8_t extra;
            sound = readFully(fd, file->body.data(), bodyBytes) && !readFully(fd, &extra, 1) &&
                    crc32(0, file->body.data(), uInt(bodyBytes)) == file->header.crc;
        }
    }
    ::close(fd);
    return sound;
}

// Every field but data; a file with no table leaves a zero table, never stale bytes.
void describe(const KptFile& file, KptInfo* info)
{
    const KptHeader& h = file.header;
    const LevelShape largest = levelShape(h.largeLod, h.aspect);
    info->width = uint32_t(largest.width);
    info->height = uint32_t(largest.height);
    info->smallLodLog2 = h.smallLod;
    info->largeLodLog2 = h.largeLod;
    info->aspectLog2 = h.aspect;
    info->format = h.format;
    std::memset(info->table, 0, sizeof info->table);
    std::memcpy(info->table, file.body.data(), h.tableBytes);
    info->memSize = h.texelBytes;
}

bool sameDescription(const KptInfo& a, const KptInfo& b)
{
    return a.width == b.width && a.height == b.height && a.smallLodLog2 == b.smallLodLog2 &&
           a.largeLodLog2 == b.largeLodLog2 && a.aspectLog2 == b.aspectLog2 &&
           a.format == b.format && a.memSize == b.memSize;
}

}  // namespace

bool kptGetInfo(const char* filename, KptInfo* info)
{
    if (info == nullptr) return false;
    KptFile file;
    if (!readKptFile(filename, &file)) return false;
    describe(file, info);
    return true;
}

bool kptLoad(const char* filename, KptInfo* info)
{
    if (info == nullptr || info->data == nullptr) return false;
    KptFile file;
    if (!readKptFile(filename, &file)) return false;
    // The block was sized from the record; a file that now says otherwise was replaced since,
    // and its texels would not fit the block.
    KptInfo now;
    describe(file, &now);
    if (!sameDescription(now, *info)) return false;
    // Texels stay in file order: texture memory, too, holds 16-bit texels low byte first.
    std::memcpy(info->data, file.body.data() + file.header.tableBytes, file.header.texelBytes);
    std::memcpy(info->table, now.table, sizeof info->table);
    return true;
}

}  // namespace softboard

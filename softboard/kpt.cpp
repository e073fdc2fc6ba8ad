// kpt.cpp - reads texture files: one pass over the file, every byte checked before any is used.
#include "softboard/kpt.h"

#include "softboard/texture.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace softboard {

namespace {

constexpr std::array<uint8_t, 4> kMagic = {'K', 'P', 'T', '1'};
constexpr int kMaxAspect = 3;

struct KptHeader {
    int32_t format;
    int32_t largeLod;
    int32_t smallLod;
    int32_t aspect;
    uint32_t tableBytes;
    uint32_t levelBytes; // the texels of all levels
    uint32_t crc;
};

constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; bit++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The header alone must describe a texture the board can hold; the sizes it states are then
// checked against the file itself by the reader.
bool parseHeader(const uint8_t* bytes, KptHeader* header)
{
    if (std::memcmp(bytes, kMagic.data(), kMagic.size()) != 0) return false;
    KptHeader h;
    h.format = bytes[4];
    h.largeLod = bytes[5];
    h.smallLod = bytes[6];
    h.aspect = int8_t(bytes[7]);
    h.tableBytes = readLe32(bytes + 8);
    h.levelBytes = readLe32(bytes + 12);
    h.crc = readLe32(bytes + 16);
    if (texelBytes(h.format) == 0) return false;
    if (h.largeLod > kMaxLod || h.smallLod > h.largeLod) return false;
    if (h.aspect < -kMaxAspect || h.aspect > kMaxAspect) return false;
    if (h.tableBytes != (isTableFormat(h.format) ? kKptTableBytes : 0)) return false;
    if (h.levelBytes != textureBytes(h.smallLod, h.largeLod, h.aspect, h.format)) return false;
    for (std::size_t i = 20; i < kKptHeaderBytes; i++) {
        if (bytes[i] != 0) return false;
    }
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
    std::array<uint8_t, kKptHeaderBytes> headerBytes;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        readFully(fd, headerBytes.data(), headerBytes.size()) &&
        parseHeader(headerBytes.data(), &file->header)) {
        const std::size_t bodyBytes = std::size_t(file->header.tableBytes) + file->header.levelBytes;
        if (uint64_t(status.st_size) == kKptHeaderBytes + bodyBytes) {
            file->body.resize(bodyBytes);
            uint8_t extra;
            sound = readFully(fd, file->body.data(), bodyBytes) && !readFully(fd, &extra, 1) &&
                    kptCrc32(file->body.data(), bodyBytes) == file->header.crc;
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
    info->memSize = h.levelBytes;
}

bool sameDescription(const KptInfo& a, const KptInfo& b)
{
    return a.width == b.width && a.height == b.height && a.smallLodLog2 == b.smallLodLog2 &&
           a.largeLodLog2 == b.largeLodLog2 && a.aspectLog2 == b.aspectLog2 &&
           a.format == b.format && a.memSize == b.memSize;
}

}  // namespace

uint32_t kptCrc32(const uint8_t* bytes, std::size_t count, uint32_t crc)
{
    crc = ~crc;
    for (std::size_t i = 0; i < count; i++) crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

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
    std::memcpy(info->data, file.body.data() + file.header.tableBytes, file.header.levelBytes);
    std::memcpy(info->table, now.table, sizeof info->table);
    return true;
}

}  // namespace softboard

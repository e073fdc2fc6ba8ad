// kpt_fixture.h - builds texture files for the tests, from first principles: the sizes here
// are worked out independently of the board's code, and the CRC is zlib's, the one the format
// names, so a test that writes a file with them checks the board's reader against the format,
// not against itself.
#ifndef TESTS_KPT_FIXTURE_H
#define TESTS_KPT_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace kptfixture {

constexpr size_t kHeaderBytes = 32;
constexpr uint32_t kTableBytes = 1024;

// zlib's CRC-32, the one the format names.
inline uint32_t crc32(const uint8_t* bytes, size_t count)
{
    return uint32_t(::crc32(0, bytes, uInt(count)));
}

inline bool hasTable(int format) { return format == 1 || format == 5 || format == 9 || format == 14; }
inline int bytesPerTexel(int format) { return format >= 8 ? 2 : 1; }

inline void levelSize(int lod, int aspect, uint32_t* width, uint32_t* height)
{
    uint32_t longer = 1u << lod;
    uint32_t shorter = longer >> (aspect < 0 ? -aspect : aspect);
    if (shorter == 0) shorter = 1;
    *width = aspect >= 0 ? longer : shorter;
    *height = aspect >= 0 ? shorter : longer;
}

inline uint32_t texelBytes(int smallLod, int largeLod, int aspect, int format)
{
    uint32_t total = 0;
    for (int lod = largeLod; lod >= smallLod; lod--) {
        uint32_t w, h;
        levelSize(lod, aspect, &w, &h);
        total += w * h * uint32_t(bytesPerTexel(format));
    }
    return total;
}

struct Texture {
    uint8_t format = 10;
    uint8_t largeLod = 2;
    uint8_t smallLod = 0;
    int8_t aspect = 0;
    std::vector<uint8_t> table;  // 1024 bytes for the table formats
    std::vector<uint8_t> texels; // as in the file: 16-bit texels low byte first
};

// A texture whose bytes differ from texel to texel (and from seed to seed), so a copy that
// drops, shifts or swaps bytes shows.
inline Texture makeTexture(int format, int largeLod, int smallLod, int aspect, uint8_t seed = 1)
{
    Texture t;
    t.format = uint8_t(format);
    t.largeLod = uint8_t(largeLod);
    t.smallLod = uint8_t(smallLod);
    t.aspect = int8_t(aspect);
    if (hasTable(format)) {
        t.table.resize(kTableBytes);
        for (size_t i = 0; i < t.table.size(); i++) t.table[i] = uint8_t(i * 7 + seed);
    }
    t.texels.resize(texelBytes(smallLod, largeLod, aspect, format));
    for (size_t i = 0; i < t.texels.size(); i++) t.texels[i] = uint8_t(i * 13 + seed * 31 + (i >> 8));
    return t;
}

inline void putLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) bytes[at + i] = uint8_t(v >> (8 * i));
}

// The whole file, header sizes and CRC worked out from the texture's bytes.
inline std::vector<uint8_t> encode(const Texture& t)
{
    std::vector<uint8_t> file(kHeaderBytes, 0);
    file[0] = 'K';
    file[1] = 'P';
    file[2] = 'T';
    file[3] = '1';
    file[4] = t.format;
    file[5] = t.largeLod;
    file[6] = t.smallLod;
    file[7] = uint8_t(t.aspect);
    putLe32(file, 8, uint32_t(t.table.size()));
    putLe32(file, 12, uint32_t(t.texels.size()));
    std::vector<uint8_t> body(t.table);
    body.insert(body.end(), t.texels.begin(), t.texels.end());
    putLe32(file, 16, crc32(body.data(), body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Recomputes the CRC after a test changed the body, so only the change it meant is wrong.
inline void fixCrc(std::vector<uint8_t>& file)
{
    putLe32(file, 16, crc32(file.data() + kHeaderBytes, file.size() - kHeaderBytes));
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    return bytes;
}

// A path in the test scratch folder, unique to this process so parallel test runs never share.
inline std::string scratchPath(const std::string& name)
{
    const char* out = std::getenv("TRISHADE_TEST_OUT");
    std::string dir = (out != nullptr && *out != '\0') ? out : "/tmp";
    return dir + "/" + std::to_string(getpid()) + "-" + name;
}

} // namespace kptfixture

#endif

// kpt.cpp - texture files: `kpt make` turns a PNG into a .kpt file the board draws, `kpt info`
// says what a file holds and whether the board's reader takes it.
//
//   kpt make IN.png OUT.kpt --format NAME [--mipmaps]
//   kpt info FILE
//
// make: the picture is resized with an area-weighted box filter to powers of two, each side
// the power nearest its own length (ties go up), the longer side at most 256 and the sides at
// most 8:1 apart. Without --mipmaps the file holds that one level; with it, every level down
// to 1 texel on the longer side, each a 2 x 2 box of the one above. Colour is averaged
// weighted by alpha, so fully transparent pixels lend no colour to their neighbours. OUT is
// replaced only once the whole file is written.
// info: prints the header's fields, then "sound: yes" (exit 0) or "sound: no: REASON" (exit 2).
// Exit 2 as well for any bad input or command line, with a one-line message.
#include "platform/vexil3x.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef TOOLS_HAVE_PNG
#include <png.h>
#endif

#include "common/version.h"

namespace {

enum { exitSound = 0, exitBad = 2 };

const char usageText[] =
    "usage: kpt make IN.png OUT.kpt --format NAME [--mipmaps]\n"
    "       kpt info FILE\n"
    "       kpt --version\n"
    "formats: rgb565 argb1555 argb4444 intensity8 alpha8 ai44 ai88 rgb332 argb8332\n";

const uint8_t magic[4] = {'K', 'P', 'T', '1'};
const uint32_t headerBytes = 32;
const uint32_t tableBytes = 1024;
const int maxLod = 8;
const int maxAspect = 3;
const uint32_t maxSide = 1u << maxLod;
// Largest picture kpt make accepts: far above any texture, small enough to hold in memory.
const uint32_t maxPictureSide = 16384;
const uint64_t maxPicturePixels = uint64_t(1) << 26;

struct FormatName {
    int code;
    const char* name;
    bool makeable; // the table formats are read but never made: the board does not draw them
    const char* what;
};

const FormatName formatNames[] = {
    {VX_TEXFMT_RGB_332, "rgb332", true, "RGB 3-3-2"},
    {VX_TEXFMT_YIQ_422, "yiq422", false, "8-bit index into a compression table"},
    {VX_TEXFMT_ALPHA_8, "alpha8", true, "alpha 8, colour white"},
    {VX_TEXFMT_INTENSITY_8, "intensity8", true, "intensity 8"},
    {VX_TEXFMT_ALPHA_INTENSITY_44, "ai44", true, "alpha 4, intensity 4"},
    {VX_TEXFMT_P_8, "p8", false, "8-bit palette index"},
    {VX_TEXFMT_ARGB_8332, "argb8332", true, "alpha 8, RGB 3-3-2"},
    {VX_TEXFMT_AYIQ_8422, "ayiq8422", false, "alpha 8, compression-table index 8"},
    {VX_TEXFMT_RGB_565, "rgb565", true, "RGB 5-6-5"},
    {VX_TEXFMT_ARGB_1555, "argb1555", true, "ARGB 1-5-5-5"},
    {VX_TEXFMT_ARGB_4444, "argb4444", true, "ARGB 4-4-4-4"},
    {VX_TEXFMT_ALPHA_INTENSITY_88, "ai88", true, "alpha 8, intensity 8"},
    {VX_TEXFMT_AP_88, "ap88", false, "alpha 8, palette index 8"},
};

const FormatName* formatByCode(int code)
{
    for (const FormatName& f : formatNames) {
        if (f.code == code) return &f;
    }
    return nullptr;
}

const FormatName* formatByName(const std::string& name)
{
    for (const FormatName& f : formatNames) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

bool hasTable(int code)
{
    return code == VX_TEXFMT_YIQ_422 || code == VX_TEXFMT_P_8 || code == VX_TEXFMT_AYIQ_8422 ||
           code == VX_TEXFMT_AP_88;
}

int bytesPerTexel(int code) { return code >= VX_TEXFMT_ARGB_8332 ? 2 : 1; }

int fail(const std::string& message)
{
    std::fprintf(stderr, "kpt: %s\n", message.c_str());
    return exitBad;
}

uint32_t crc32(const uint8_t* bytes, size_t count, uint32_t crc)
{
    static uint32_t table[256];
    if (table[1] == 0) {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int bit = 0; bit < 8; bit++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    crc = ~crc;
    for (size_t i = 0; i < count; i++) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A level's size from its longer side's log2 and the aspect; the shorter side never drops
// below one texel.
void levelSize(int lod, int aspect, uint32_t* width, uint32_t* height)
{
    const uint32_t longer = 1u << lod;
    const int shift = aspect < 0 ? -aspect : aspect;
    const uint32_t shorter = std::max<uint32_t>(1, longer >> shift);
    *width = aspect >= 0 ? longer : shorter;
    *height = aspect >= 0 ? shorter : longer;
}

#ifdef TOOLS_HAVE_PNG

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

int log2Of(uint32_t powerOfTwo)
{
    int n = 0;
    while ((1u << n) < powerOfTwo) n++;
    return n;
}

// ---- Pictures -------------------------------------------------------------------------------

// RGBA, 8 bits a channel, row after row from the top.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// The nearest power of two; halfway between two goes to the larger.
uint32_t nearestPowerOfTwo(uint32_t n)
{
    uint32_t lower = 1;
    while (lower * 2 <= n) lower *= 2;
    return (n - lower >= lower * 2 - n) ? lower * 2 : lower;
}

void textureSize(uint32_t width, uint32_t height, uint32_t* outWidth, uint32_t* outHeight)
{
    uint32_t w = nearestPowerOfTwo(width);
    uint32_t h = nearestPowerOfTwo(height);
    while (w > maxSide || h > maxSide) {
        w = std::max<uint32_t>(1, w / 2);
        h = std::max<uint32_t>(1, h / 2);
    }
    const uint32_t ratio = 1u << maxAspect;
    if (w > h * ratio) h = w / ratio;
    if (h > w * ratio) w = h / ratio;
    *outWidth = w;
    *outHeight = h;
}

// One axis of the box filter: for each destination sample, the source samples it covers and
// how much of each (the overlap, in source units; the weights of a sample sum to n / m).
struct Tap {
    uint32_t index;
    double weight;
};

std::vector<std::vector<Tap>> boxTaps(uint32_t n, uint32_t m)
{
    std::vector<std::vector<Tap>> taps(m);
    const double step = double(n) / m;
    for (uint32_t i = 0; i < m; i++) {
        const double begin = i * step;
        const double end = begin + step;
        for (uint32_t s = uint32_t(begin); s < n && s < end; s++) {
            const double overlap = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (overlap > 0) taps[i].push_back({s, overlap});
        }
    }
    return taps;
}

uint8_t toByte(double value) { return uint8_t(std::lround(std::clamp(value, 0.0, 255.0))); }

// Area-weighted resize, colour weighted by alpha (falling back to a plain average where the
// whole area is transparent).
Picture resize(const Picture& source, uint32_t width, uint32_t height)
{
    const auto xs = boxTaps(source.width, width);
    const auto ys = boxTaps(source.height, height);
    Picture out;
    out.width = width;
    out.height = height;
    out.rgba.resize(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            double colour[3] = {0, 0, 0};
            double plain[3] = {0, 0, 0};
            double alpha = 0;
            double area = 0;
            for (const Tap& ty : ys[y]) {
                for (const Tap& tx : xs[x]) {
                    const uint8_t* p = &source.rgba[(size_t(ty.index) * source.width + tx.index) * 4];
                    const double w = ty.weight * tx.weight;
                    for (int c = 0; c < 3; c++) {
                        colour[c] += p[c] * (p[3] * w);
                        plain[c] += p[c] * w;
                    }
                    alpha += p[3] * w;
                    area += w;
                }
            }
            uint8_t* q = &out.rgba[(size_t(y) * width + x) * 4];
            for (int c = 0; c < 3; c++) q[c] = toByte(alpha > 0 ? colour[c] / alpha : plain[c] / area);
            q[3] = toByte(alpha / area);
        }
    }
    return out;
}

// ---- Texels ---------------------------------------------------------------------------------

// v (0-255) in `bits` bits, rounded to the nearest step.
uint32_t quantise(uint8_t v, int bits)
{
    const uint32_t top = (1u << bits) - 1;
    return (uint32_t(v) * top + 127) / 255;
}

// Rec. 601 luma weights; white stays 255.
uint8_t intensity(const uint8_t* p) { return uint8_t((299u * p[0] + 587u * p[1] + 114u * p[2] + 500) / 1000); }

uint32_t encodeTexel(int format, const uint8_t* p)
{
    const uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
    const uint32_t rgb332 = quantise(r, 3) << 5 | quantise(g, 3) << 2 | quantise(b, 2);
    switch (format) {
    case VX_TEXFMT_RGB_332: return rgb332;
    case VX_TEXFMT_ALPHA_8: return a;
    case VX_TEXFMT_INTENSITY_8: return intensity(p);
    case VX_TEXFMT_ALPHA_INTENSITY_44: return quantise(a, 4) << 4 | quantise(intensity(p), 4);
    case VX_TEXFMT_ARGB_8332: return uint32_t(a) << 8 | rgb332;
    case VX_TEXFMT_RGB_565: return quantise(r, 5) << 11 | quantise(g, 6) << 5 | quantise(b, 5);
    case VX_TEXFMT_ARGB_1555:
        return uint32_t(a >= 128) << 15 | quantise(r, 5) << 10 | quantise(g, 5) << 5 | quantise(b, 5);
    case VX_TEXFMT_ARGB_4444:
        return quantise(a, 4) << 12 | quantise(r, 4) << 8 | quantise(g, 4) << 4 | quantise(b, 4);
    case VX_TEXFMT_ALPHA_INTENSITY_88: return uint32_t(a) << 8 | intensity(p);
    }
    return 0;
}

void appendTexels(const Picture& level, int format, std::vector<uint8_t>* texels)
{
    const size_t count = size_t(level.width) * level.height;
    for (size_t i = 0; i < count; i++) {
        const uint32_t texel = encodeTexel(format, &level.rgba[i * 4]);
        texels->push_back(uint8_t(texel));
        if (bytesPerTexel(format) == 2) texels->push_back(uint8_t(texel >> 8));
    }
}

// ---- Files ----------------------------------------------------------------------------------

// Why the picture library gave up: it says only "Read Error" both for a file that ends early
// and for one the system cannot read.
std::string pngFailure(FILE* file, const struct stat& status, const png_image& image)
{
    if (std::feof(file)) return "it ends early, after " + std::to_string((long long)status.st_size) + " bytes";
    if (std::ferror(file)) return std::strerror(errno);
    return image.message;
}

// The system says why a file cannot be read at all (missing, not allowed, a folder), and an
// empty file is told apart from a bad one, before the picture library sees it.
bool readPng(const char* path, Picture* picture, std::string* error)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        *error = std::string(path) + ": cannot read (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) {
        *error = std::string(path) + ": cannot read (" + std::strerror(S_ISDIR(status.st_mode) ? EISDIR : errno) + ")";
        std::fclose(file);
        return false;
    }
    const int first = std::fgetc(file);
    if (first == EOF) {
        *error = std::string(path) + (std::ferror(file) ? std::string(": cannot read (") + std::strerror(errno) + ")"
                                                        : std::string(": empty file, not a PNG"));
        std::fclose(file);
        return false;
    }
    std::ungetc(first, file);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    const bool begun = png_image_begin_read_from_stdio(&image, file);
    if (!begun) {
        *error = std::string(path) + ": not a readable PNG (" + pngFailure(file, status, image) + ")";
        std::fclose(file);
        return false;
    }
    if (image.width == 0 || image.height == 0 || image.width > maxPictureSide ||
        image.height > maxPictureSide || uint64_t(image.width) * image.height > maxPicturePixels) {
        *error = std::string(path) + ": picture of " + std::to_string(image.width) + " x " +
                 std::to_string(image.height) + " is too large (at most " +
                 std::to_string(maxPictureSide) + " a side)";
        png_image_free(&image);
        std::fclose(file);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    picture->width = image.width;
    picture->height = image.height;
    picture->rgba.assign(PNG_IMAGE_SIZE(image), 0);
    const bool finished = png_image_finish_read(&image, nullptr, picture->rgba.data(), 0, nullptr);
    if (!finished) {
        *error = std::string(path) + ": broken PNG (" + pngFailure(file, status, image) + ")";
        png_image_free(&image);
    }
    std::fclose(file);
    return finished;
}

// Writes next to the target and renames over it, so a failed write leaves OUT as it was.
bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *error = path + ": cannot create (" + std::strerror(errno) + ")";
        return false;
    }
    const mode_t mask = umask(0);
    umask(mask);
    bool written = fchmod(fd, 0666 & ~mask) == 0;
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = false;
        else done += size_t(n);
    }
    const int savedErrno = errno;
    if (close(fd) != 0) written = false;
    if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
    *error = path + ": cannot write (" + std::strerror(written ? errno : savedErrno) + ")";
    unlink(temporary.c_str());
    return false;
}

int makeTexture(const std::string& in, const std::string& out, const FormatName& format, bool mipmaps)
{
    Picture picture;
    std::string error;
    if (!readPng(in.c_str(), &picture, &error)) return fail(error);

    uint32_t width, height;
    textureSize(picture.width, picture.height, &width, &height);
    const int largeLod = log2Of(std::max(width, height));
    const int aspect = log2Of(width) - log2Of(height);
    const int smallLod = mipmaps ? 0 : largeLod;

    std::vector<uint8_t> file(headerBytes, 0);
    std::vector<uint8_t> texels;
    Picture level = (width == picture.width && height == picture.height) ? picture : resize(picture, width, height);
    for (int lod = largeLod; lod >= smallLod; lod--) {
        if (lod < largeLod) {
            uint32_t w, h;
            levelSize(lod, aspect, &w, &h);
            level = resize(level, w, h);
        }
        appendTexels(level, format.code, &texels);
    }
    // The board's own count is the one its reader checks; a disagreement is this tool's fault.
    const uint32_t required = grTexCalcMemRequired(smallLod, largeLod, aspect, format.code);
    if (required != texels.size())
        return fail("internal error: " + std::to_string(texels.size()) + " texel bytes made, the board needs " +
                    std::to_string(required));

    std::memcpy(file.data(), magic, 4);
    file[4] = uint8_t(format.code);
    file[5] = uint8_t(largeLod);
    file[6] = uint8_t(smallLod);
    file[7] = uint8_t(int8_t(aspect));
    putLe32(&file[8], 0);
    putLe32(&file[12], uint32_t(texels.size()));
    putLe32(&file[16], crc32(texels.data(), texels.size(), 0));
    file.insert(file.end(), texels.begin(), texels.end());
    if (!writeWhole(out, file, &error)) return fail(error);
    std::printf("%s: %u x %u %s, %d level%s, %zu texel bytes\n", out.c_str(), width, height,
                format.name, largeLod - smallLod + 1, largeLod == smallLod ? "" : "s", texels.size());
    return exitSound;
}

#else

int makeTexture(const std::string& in, const std::string&, const FormatName&, bool)
{
    return fail("built without PNG support: make cannot read " + in);
}

#endif

int makeCommand(int argc, char** argv)
{
    std::vector<std::string> files;
    std::string formatName;
    bool mipmaps = false;
    for (int i = 0; i < argc; i++) {
        const std::string word = argv[i];
        if (word == "--format") {
            if (i + 1 >= argc) return fail("--format needs a format name");
            formatName = argv[++i];
        } else if (word == "--mipmaps") {
            mipmaps = true;
        } else if (word.size() > 1 && word[0] == '-') {
            return fail("unknown option " + word);
        } else {
            files.push_back(word);
        }
    }
    if (files.size() != 2) return fail("make takes IN.png and OUT.kpt");
    if (formatName.empty()) return fail("make needs --format NAME");
    const FormatName* format = formatByName(formatName);
    if (format == nullptr) return fail("unknown format " + formatName);
    if (!format->makeable) return fail("format " + formatName + " needs a table; make writes only formats without one");

    return makeTexture(files[0], files[1], *format, mipmaps);
}

// Reads at most `limit` bytes; *whole tells whether that was the end of the file.
bool readSome(const char* path, size_t limit, std::vector<uint8_t>* bytes, bool* whole, std::string* error)
{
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
    bytes->resize(limit + 1);
    size_t done = 0;
    while (done < limit + 1) {
        const ssize_t n = read(fd, bytes->data() + done, limit + 1 - done);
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
    bytes->resize(std::min(done, limit));
    return true;
}

// The board's reader has the last word: a file it refuses is not sound whatever this tool
// found.
bool boardAccepts(const char* path, uint32_t texelBytes)
{
    KptInfo info;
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

int infoCommand(int argc, char** argv)
{
    if (argc != 1) return fail("info takes one FILE");
    const char* path = argv[0];
    uint32_t maxTexels = 0;
    for (int aspect = -maxAspect; aspect <= maxAspect; aspect++)
        maxTexels = std::max(maxTexels, grTexCalcMemRequired(0, maxLod, aspect, VX_TEXFMT_RGB_565));
    const size_t limit = headerBytes + tableBytes + maxTexels;

    std::vector<uint8_t> bytes;
    bool whole = false;
    std::string error;
    if (!readSome(path, limit, &bytes, &whole, &error)) return fail(error);

    std::printf("file:    %s\n", path);
    auto unsound = [](const std::string& reason) {
        std::printf("sound:   no: %s\n", reason.c_str());
        return exitBad;
    };
    if (bytes.size() < headerBytes)
        return unsound("only " + std::to_string(bytes.size()) + " bytes, shorter than the 32-byte header");
    if (std::memcmp(bytes.data(), magic, 4) != 0) return unsound("not a texture file (no KPT1 magic)");

    const int format = bytes[4];
    const int largeLod = bytes[5];
    const int smallLod = bytes[6];
    const int aspect = int8_t(bytes[7]);
    const uint32_t table = readLe32(&bytes[8]);
    const uint32_t texels = readLe32(&bytes[12]);
    const uint32_t crc = readLe32(&bytes[16]);
    const FormatName* name = formatByCode(format);

    const bool sizeKnown = largeLod <= maxLod && aspect >= -maxAspect && aspect <= maxAspect;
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
    if (smallLod <= largeLod)
        std::printf("levels:  %d (level %d down to %d)\n", largeLod - smallLod + 1, largeLod, smallLod);
    else
        std::printf("levels:  none (level %d down to %d)\n", largeLod, smallLod);
    if (sizeKnown) {
        const int ratio = 1 << (aspect < 0 ? -aspect : aspect);
        std::printf("aspect:  %d (%d:%d)\n", aspect, aspect >= 0 ? ratio : 1, aspect >= 0 ? 1 : ratio);
    } else {
        std::printf("aspect:  %d\n", aspect);
    }
    std::printf("table:   %u bytes\n", table);
    std::printf("texels:  %u bytes\n", texels);
    std::printf("crc:     %s\n", hex32(crc).c_str());

    if (name == nullptr) return unsound("unknown format code " + std::to_string(format));
    if (largeLod > maxLod) return unsound("largest level " + std::to_string(largeLod) + " is above 8");
    if (smallLod > largeLod) return unsound("smallest level " + std::to_string(smallLod) + " is above the largest");
    if (aspect < -maxAspect || aspect > maxAspect) return unsound("aspect " + std::to_string(aspect) + " is outside -3..3");
    const uint32_t wantTable = hasTable(format) ? tableBytes : 0;
    if (table != wantTable)
        return unsound("table of " + std::to_string(table) + " bytes, format " + name->name + " has " +
                       std::to_string(wantTable));
    const uint32_t wantTexels = grTexCalcMemRequired(smallLod, largeLod, aspect, format);
    if (texels != wantTexels)
        return unsound(std::to_string(texels) + " texel bytes, the levels need " + std::to_string(wantTexels));
    for (uint32_t i = 20; i < headerBytes; i++) {
        if (bytes[i] != 0) return unsound("reserved header byte " + std::to_string(i) + " is not zero");
    }
    const size_t length = headerBytes + size_t(table) + texels;
    if (!whole || bytes.size() > length)
        return unsound("longer than the " + std::to_string(length) + " bytes its header says");
    if (bytes.size() < length)
        return unsound("truncated: " + std::to_string(bytes.size()) + " of the " + std::to_string(length) +
                       " bytes its header says");
    const uint32_t actual = crc32(&bytes[headerBytes], length - headerBytes, 0);
    if (actual != crc) return unsound("CRC-32 of table and texels is " + hex32(actual) + ", header says " + hex32(crc));
    if (!boardAccepts(path, texels)) return unsound("the board's reader refuses it");
    std::printf("sound:   yes\n");
    return exitSound;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(usageText, stderr);
        return exitBad;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(usageText, stdout);
        return exitSound;
    }
    if (command == "--version") return printVersion("kpt");
    int status;
    grVexilInit();
    if (command == "make") status = makeCommand(argc - 2, argv + 2);
    else if (command == "info") status = infoCommand(argc - 2, argv + 2);
    else {
        std::fprintf(stderr, "kpt: unknown command %s\n%s", command.c_str(), usageText);
        status = exitBad;
    }
    grVexilShutdown();
    return status;
}

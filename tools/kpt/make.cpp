// make.cpp - kpt make: a PNG picture resized to powers of two, its levels turned into texels
// of the chosen format, written as one texture file.
#include "kpt/kpt.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef TOOLS_HAVE_PNG
#include <png.h>
#include <zlib.h>
#endif

#include "platform/vexil3x.h"
#include "testlib/output_file.h"

namespace kpt {

namespace {

const uint32_t maxSide = 1u << KPT_MAX_LOD;
// Largest picture kpt make accepts: far above any texture, small enough to hold in memory.
const uint32_t maxPictureSide = 16384;
const uint64_t maxPicturePixels = uint64_t(1) << 26;

#ifdef TOOLS_HAVE_PNG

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
    const uint32_t ratio = 1u << KPT_MAX_ASPECT;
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

// Written whole or not at all (testlib/output_file.h): a failed write leaves OUT as it was.
bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    int failure = 0;
    const int result = outputWrite(path.c_str(), bytes.data(), bytes.size(), &failure);
    if (result == OUTPUT_WRITTEN) return true;
    *error = path + (result == OUTPUT_CANNOT_OPEN ? ": cannot create (" : ": cannot write (") +
             std::strerror(failure) + ")";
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

    std::vector<uint8_t> file(KPT_HEADER_BYTES, 0);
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

    const KptHeader header = {format.code, largeLod, smallLod, aspect, 0, uint32_t(texels.size()),
                              uint32_t(crc32(0, texels.data(), uInt(texels.size())))};
    kptWriteHeader(file.data(), &header);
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

} // namespace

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


} // namespace kpt

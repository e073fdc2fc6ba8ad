// kpt_tool_test.cpp - the kpt tool and the texquad example run as a user would: pictures made
// into texture files of every drawn format and checked texel by texel, files judged sound or
// not with a reason, bad command lines refused, and texquad drawing a file for a few frames.
//
// The PNG pictures are written here, uncompressed (stored deflate blocks), so the test needs
// no picture library of its own.
#include "kpt_fixture.h"
#include "process_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs the kpt and texquad programs as child processes and judges them by exit code, printed text,
// files written and recorded board calls. A picture goes from raw channel bytes through the PNG
// writer to disk, kpt turns it into a texture file, and the bytes read back are compared with
// values computed here independently. The fixture's two scratch paths are shared by its tests, and
// its PNG probe overwrites the picture, so a test has to probe first and write its own picture
// afterwards. The texquad tests read the trace to see where textures were placed and how many
// frames were drawn.
extern char** environ;

namespace {

std::string envOr(const char* name, const char* fallback)
{
    // A variable that is set but empty counts as unset. With TRISHADE_BIN="" the kpt path becomes
    // "./kpt" rather than "/kpt" at the root of the file system.
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string bin(const std::string& program) { return envOr("TRISHADE_BIN", ".") + "/" + program; }
std::string scratch(const std::string& name) { return kptfixture::scratchPath(name); }

[[maybe_unused]] std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What one run leaves behind. The trace stays empty unless run() was asked for one, so a test that
// looks for board calls must pass true as run()'s last argument.
struct Result {
    int exitCode = -1;
    std::string out, err;
    std::vector<std::string> trace;
};

// Output is read as it comes, so a chatty program can never block on a full pipe. Standard
// input is a pipe held open with nothing in it: no key is ever pressed (a closed input would count as
// one). The board runs with no window and, when asked, a call trace.
Result run(const std::string& program, const std::vector<std::string>& args, bool trace = false)
{
    process_run::Job job;
    job.program = bin(program);
    job.args = args;
    // Without a path here the job records no board calls. The file is just a way station: its
    // lines come back in the outcome, and it is deleted below once they are held in memory.
    if (trace) job.tracePath = scratch("run.trace");
    process_run::Outcome o = process_run::run(job, "", true);
    Result result;
    result.exitCode = o.exitCode;
    result.out = std::move(o.out);
    result.err = std::move(o.err);
    result.trace = std::move(o.trace);
    if (trace) unlink(job.tracePath.c_str());
    return result;
}

// Counts newline characters, not pieces of text: "a\nb" gives 1 and "a" gives 0. A check for
// exactly one line therefore also demands that the line is ended.
int lineCount(const std::string& text)
{
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// ---- PNG pictures ----------------------------------------------------------------------------

void putBe32(std::vector<uint8_t>& out, uint32_t v)
{
    // Most significant byte first, the order PNG uses for its numbers: 258 is written as 00 00 01
    // 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Appends one PNG chunk: length, four-letter type, data, checksum. The length counts the data
// alone, while the checksum covers type and data, which is why those two are first joined in one
// buffer. An empty chunk such as IEND still gets a length of 0 and a checksum of its type.
void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data)
{
    putBe32(png, uint32_t(data.size()));
    // Takes exactly four characters, so the string's terminating zero stays out of the chunk.
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    putBe32(png, kptfixture::crc32(body.data(), body.size()));
}

// channels: 4 (RGBA) or 3 (RGB); pixels row after row, filter byte 0 on every row.
std::vector<uint8_t> makePng(uint32_t width, uint32_t height, int channels, const std::vector<uint8_t>& pixels)
{
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < height; y++) {
        raw.push_back(0);
        // The caller must supply at least width * height * channels bytes; nothing here checks it.
        // With the filter byte a row takes 1 + width * channels bytes, so an 8 x 4 RGBA picture
        // becomes 4 * 33 = 132 bytes.
        raw.insert(raw.end(), pixels.begin() + long(y * width * channels), pixels.begin() + long((y + 1) * width * channels));
    }
    // The two-byte zlib header. Read as one number it must be a multiple of 31, and 0x7801 = 30721
    // = 31 * 991 is.
    std::vector<uint8_t> zlib = {0x78, 0x01};
    // A stored block has a 16-bit length, so longer data is split. The 1000 x 600 RGB picture used
    // below is 600 * 3001 = 1800600 bytes, which makes 27 full blocks and a last one of 31155. The
    // test for at == 0 gives empty data its one, empty block.
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        // The low bit marks the last block, and the zero bits above it mean "stored". Stored data
        // starts on a byte boundary, so this small header can take a whole byte.
        zlib.push_back(at + n >= raw.size() ? 1 : 0);
        // The length goes low byte first, followed by its complement as a check. A 2 x 2 RGBA
        // picture has 2 * 9 = 18 bytes, giving 12 00 ED FF.
        zlib.push_back(uint8_t(n));
        zlib.push_back(uint8_t(n >> 8));
        zlib.push_back(uint8_t(~n));
        zlib.push_back(uint8_t(~n >> 8));
        zlib.insert(zlib.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        if (raw.empty()) break;
    }
    // Adler-32 over the uncompressed bytes, filter bytes included. The 1 x 1 picture {1, 2, 3, 4}
    // has the raw bytes 0 1 2 3 4, so a ends at 11 and b at 1 + 3 + 7 + 14 + 25's last running
    // value, 25, and the checksum is 0x0019000B. Reducing at every step keeps both sums within 16
    // bits.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // Big-endian, unlike the block lengths above: zlib and deflate order their bytes differently.
    putBe32(zlib, b << 16 | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBe32(header, width);
    putBe32(header, height);
    // Eight bits per channel, then colour type 6 for RGBA or 2 for RGB. The three zeros are the
    // compression method, the filter method and no interlacing.
    header.insert(header.end(), {8, uint8_t(channels == 4 ? 6 : 2), 0, 0, 0});
    // The order matters: a PNG reader expects IHDR first and IEND last, with the pixel data
    // between them.
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlib);
    chunk(png, "IEND", {});
    return png;
}

// Pairs the word given to --format with the code kpt stores in byte 4 of the texture file.
struct Format {
    const char* name;
    int code;
};

// A format added here also needs a case in expectedTexel(), or its texels are compared with the
// 0xDEAD fallback.
const Format kMakeable[] = {
    {"rgb332", 0},  {"alpha8", 2},    {"intensity8", 3}, {"ai44", 4},     {"argb8332", 8},
    {"rgb565", 10}, {"argb1555", 11}, {"argb4444", 12},  {"ai88", 13},
};

// The tool's conversion, as its manual states it: each channel to the nearest of its levels,
// intensity from Rec. 601 weights, one-bit alpha set from 128 up.
uint32_t quantise(uint32_t v, int bits) { return (v * ((1u << bits) - 1) + 127) / 255; }
// The weights add up to 1000 and the 500 rounds to nearest, so a grey pixel keeps its value: (1000
// * 200 + 500) / 1000 = 200.
uint32_t intensity(const uint8_t* p) { return (299u * p[0] + 587u * p[1] + 114u * p[2] + 500) / 1000; }

// Computes the texel kpt should make from one pixel, as a number that texelAt() can be compared
// with. It takes four bytes in RGBA order, so pixels of an RGB picture need an alpha of 255 added
// first.
uint32_t expectedTexel(int code, const uint8_t* p)
{
    // Worked out ahead of the switch because codes 0 and 8 both use it. For the colour (200, 100,
    // 50) the channels become 5, 3 and 1, so the texel is 5 << 5 | 3 << 2 | 1 = 173.
    const uint32_t rgb332 = quantise(p[0], 3) << 5 | quantise(p[1], 3) << 2 | quantise(p[2], 2);
    switch (code) {
    case 0: return rgb332;
    case 2: return p[3];
    case 3: return intensity(p);
    // Grey is rounded twice, first to 8 bits by intensity() and then to 4. Going straight from the
    // colour to 4 bits could differ by one level near a halfway point.
    case 4: return quantise(p[3], 4) << 4 | quantise(intensity(p), 4);
    case 8: return uint32_t(p[3]) << 8 | rgb332;
    case 10: return quantise(p[0], 5) << 11 | quantise(p[1], 6) << 5 | quantise(p[2], 5);
    case 11: return uint32_t(p[3] >= 128) << 15 | quantise(p[0], 5) << 10 | quantise(p[1], 5) << 5 | quantise(p[2], 5);
    case 12: return quantise(p[3], 4) << 12 | quantise(p[0], 4) << 8 | quantise(p[1], 4) << 4 | quantise(p[2], 4);
    case 13: return uint32_t(p[3]) << 8 | intensity(p);
    }
    return 0xDEAD;
}

// Reads a texel by its place among all texels, counted from the end of the header. This suits
// formats without a table; a palette would shift the texels. Smaller levels follow larger ones, so
// in a 4 x 4 picture index 16 is the first texel of the 2 x 2 level. The index is not checked, so
// callers must establish the file size first.
uint32_t texelAt(const std::vector<uint8_t>& file, int code, size_t index)
{
    const size_t at = kptfixture::kHeaderBytes + index * kptfixture::bytesPerTexel(code);
    // Two-byte texels are stored low byte first.
    return kptfixture::bytesPerTexel(code) == 2 ? uint32_t(file[at] | file[at + 1] << 8) : file[at];
}

// Holds the picture and texture paths that its tests share. The files are removed in TearDown,
// which also runs after a failed ASSERT or a skip, so no test inherits its predecessor's files.
class KptTool : public ::testing::Test {
protected:
    std::string png = scratch("kpt_tool.png");
    std::string kpt = scratch("kpt_tool.kpt");
    void TearDown() override
    {
        unlink(png.c_str());
        unlink(kpt.c_str());
    }
    // Skips the test on a build without PNG support, which must say so.
    bool pngSupported()
    {
        // Leaves a 1 x 1 picture at png and perhaps a texture at kpt. Callers have to write their
        // own picture after this call, not before it.
        kptfixture::writeFile(png, makePng(1, 1, 4, {1, 2, 3, 4}));
        const Result r = run("kpt", {"make", png, kpt, "--format", "rgb565"});
        // Only this message counts as missing support. If kpt fails in another way the answer is
        // still true, so the test goes on and fails instead of being skipped.
        if (r.err.find("built without PNG support") != std::string::npos) {
            EXPECT_EQ(r.exitCode, 2);
            return false;
        }
        return true;
    }
};

// An 8 x 4 picture of channel values that land on every rounding path: both ends, halfway
// points, just below and above them, and alpha on both sides of 128.
std::vector<uint8_t> testPixels()
{
    // Some of these sit right beside a rounding step: at three bits 127 becomes 3 and 128 becomes
    // 4, and at four bits 8 becomes 0 and 9 becomes 1.
    const uint8_t levels[] = {0, 255, 127, 128, 16, 17, 8, 9, 36, 37, 73, 91, 100, 200, 250, 5};
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 32; i++) {
        pixels.push_back(levels[i % 16]);
        // The index steps 3, 5 and 7 are odd, so each channel visits all 16 levels in its own
        // order within 16 pixels. Pixel 1, for example, is (255, 16, 9, 73). The second 16 pixels
        // repeat the first.
        pixels.push_back(levels[(i * 3 + 1) % 16]);
        pixels.push_back(levels[(i * 5 + 2) % 16]);
        pixels.push_back(levels[(i * 7 + 3) % 16]);
    }
    return pixels;
}

TEST_F(KptTool, MakesEveryDrawnFormatTexelForTexel)
{
    if (!pngSupported()) GTEST_SKIP() << "kpt was built without PNG support";
    const std::vector<uint8_t> pixels = testPixels();
    ASSERT_TRUE(kptfixture::writeFile(png, makePng(8, 4, 4, pixels)));
    for (const Format& f : kMakeable) {
        SCOPED_TRACE(f.name);
        const Result made = run("kpt", {"make", png, kpt, "--format", f.name});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::vector<uint8_t> file = kptfixture::readFile(kpt);
        // A header of 32 bytes plus 32 texels. This is an ASSERT because the header and texel
        // reads below index the file without bounds checks.
        ASSERT_EQ(file.size(), 32u + 32u * kptfixture::bytesPerTexel(f.code));
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "KPT1");
        EXPECT_EQ(file[4], f.code);
        EXPECT_EQ(file[5], 3); // 8 wide
        EXPECT_EQ(file[6], 3); // one level
        EXPECT_EQ(file[7], 1); // 2:1
        int bad = 0;
        for (size_t i = 0; i < 32; i++) {
            const uint32_t want = expectedTexel(f.code, &pixels[i * 4]);
            const uint32_t got = texelAt(file, f.code, i);
            // The count goes up at every mismatch, but only the first is described, so a wholly
            // wrong format does not flood the output with 32 messages.
            if (want != got && bad++ == 0) ADD_FAILURE() << "texel " << i << ": expected " << want << ", made " << got;
        }
        EXPECT_EQ(bad, 0);
        // The board's reader takes what the tool made.
        const Result info = run("kpt", {"info", kpt});
        EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
        // The closing parenthesis is left out of the search text, so kpt may print more after the
        // code.
        EXPECT_NE(info.out.find("format:  " + std::string(f.name) + " (code " + std::to_string(f.code)), std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find("sound:   yes"), std::string::npos) << info.out;
    }
}

// A picture of four flat 2 x 2 blocks: the second level is the blocks, the last their mean.
TEST_F(KptTool, MipmapsAverageEachLevelIntoTheNext)
{
    if (!pngSupported()) GTEST_SKIP() << "kpt was built without PNG support";
    const uint8_t block[4] = {0, 64, 128, 200}; // grey levels; alpha 255 but block 3 at 100
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            // Numbers the quadrants row by row: x = 3, y = 1 is in block 1, and x = 0, y = 2 is in
            // block 2.
            const int b = (y / 2) * 2 + x / 2;
            pixels.insert(pixels.end(), {block[b], block[b], block[b], uint8_t(b == 3 ? 100 : 255)});
        }
    }
    ASSERT_TRUE(kptfixture::writeFile(png, makePng(4, 4, 4, pixels)));
    const Result made = run("kpt", {"make", png, kpt, "--format", "ai88", "--mipmaps"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<uint8_t> file = kptfixture::readFile(kpt);
    // Levels of 16, 4 and 1 texels at two bytes each, after the header: 74 bytes.
    ASSERT_EQ(file.size(), 32u + 2 * (16 + 4 + 1));
    EXPECT_EQ(file[5], 2);
    EXPECT_EQ(file[6], 0);
    for (int i = 0; i < 16; i++) EXPECT_EQ(texelAt(file, 13, size_t(i)), expectedTexel(13, &pixels[size_t(i) * 4])) << i;
    // Indices 16 to 19 are the 2 x 2 level. Each of its texels averages four equal pixels, so it
    // must keep the block's grey and alpha exactly.
    for (int b = 0; b < 4; b++) EXPECT_EQ(texelAt(file, 13, size_t(16 + b)), uint32_t(b == 3 ? 100 : 255) << 8 | block[b]);
    // Alpha is the plain mean; grey is weighted by alpha: (0 + 64 + 128) * 255 + 200 * 100
    // over 3 * 255 + 100.
    const uint32_t alpha = (255 * 3 + 100 + 2) / 4;
    // 68960 / 865 = 79.7, which rounds to 80, and the alpha above comes to 216. A mean that
    // ignored alpha would give a grey of 98, so this texel tells the two methods apart.
    const uint32_t grey = uint32_t(std::lround((192.0 * 255 + 200.0 * 100) / (3 * 255 + 100)));
    EXPECT_EQ(texelAt(file, 13, 20), alpha << 8 | grey);
    const Result info = run("kpt", {"info", kpt});
    EXPECT_EQ(info.exitCode, 0) << info.out;
    EXPECT_NE(info.out.find("levels:  3 (level 2 down to 0)"), std::string::npos) << info.out;
}

// Sizes: each side to its nearest power of two, the longer at most 256, at most 8:1.
TEST_F(KptTool, ResizesToASizeTheBoardTakes)
{
    if (!pngSupported()) GTEST_SKIP() << "kpt was built without PNG support";
    // largeLod is the base-2 logarithm of the longer side, and aspect that of width over height,
    // negative for tall pictures. 300 x 20 rounds to 256 x 16, which is 16:1, so the short side is
    // expected to be 32. 1000 x 600 rounds to 1024 x 512 and has to shrink to 256 x 128, keeping
    // 2:1.
    struct Case {
        uint32_t width, height;
        const char* size;
        int largeLod, aspect;
    } cases[] = {
        {3, 5, "4 x 4", 2, 0},       {6, 5, "8 x 4", 3, 1},      {300, 20, "256 x 32", 8, 3},
        {1, 100, "16 x 128", 7, -3}, {1000, 600, "256 x 128", 8, 1}, {1, 1, "1 x 1", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size));
        // One flat colour: whatever the filter's weights, a picture with no detail stays flat.
        std::vector<uint8_t> pixels;
        for (uint32_t i = 0; i < c.width * c.height; i++) pixels.insert(pixels.end(), {200, 100, 50});
        ASSERT_TRUE(kptfixture::writeFile(png, makePng(c.width, c.height, 3, pixels)));
        const Result made = run("kpt", {"make", png, kpt, "--format", "rgb565", "--mipmaps"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::vector<uint8_t> file = kptfixture::readFile(kpt);
        ASSERT_GE(file.size(), 32u);
        EXPECT_EQ(file[5], c.largeLod);
        // The aspect is a signed byte: -3 is stored as 253 and would not match without the cast.
        EXPECT_EQ(int8_t(file[7]), c.aspect);
        const uint8_t flat[4] = {200, 100, 50, 255};
        // (200, 100, 50) becomes 24, 25 and 6 in 5, 6 and 5 bits, so the texel is 0xC326. The
        // alpha in flat is there because expectedTexel() takes four channels; this format ignores
        // it.
        const uint32_t want = expectedTexel(10, flat);
        // Runs through the levels as one sequence, since a flat colour must come out the same in
        // all of them.
        for (size_t i = 0; i < (file.size() - 32) / 2; i++) {
            if (texelAt(file, 10, i) != want) {
                ADD_FAILURE() << "texel " << i << " is " << texelAt(file, 10, i) << ", not the flat " << want;
                break;
            }
        }
        const Result info = run("kpt", {"info", kpt});
        EXPECT_EQ(info.exitCode, 0) << info.out;
        // The newline in the search text ends the number, so "1 x 1" cannot match a size of "1 x
        // 16".
        EXPECT_NE(info.out.find(std::string("size:    ") + c.size + "\n"), std::string::npos) << info.out;
    }
}

TEST_F(KptTool, BadCommandLinesAndPicturesAreRefusedInOneLine)
{
    // Asked before the picture is written, because the probe puts its own at the same path.
    const bool withPng = pngSupported();
    ASSERT_TRUE(kptfixture::writeFile(png, makePng(2, 2, 4, std::vector<uint8_t>(16, 9))));
    const std::string garbage = scratch("kpt_tool_garbage.png");
    ASSERT_TRUE(kptfixture::writeFile(garbage, std::vector<uint8_t>{'n', 'o', 't', ' ', 'p', 'n', 'g'}));
    std::vector<uint8_t> cut = makePng(16, 16, 4, std::vector<uint8_t>(1024, 7));
    // The last 40 bytes are the 12 of IEND, the 4-byte checksum of IDAT, the 4-byte Adler sum and
    // 20 bytes of pixel data. The signature and header stay whole, so kpt has to recognise a PNG
    // that breaks off, not a file of another kind.
    cut.resize(cut.size() - 40);
    const std::string truncated = scratch("kpt_tool_cut.png");
    ASSERT_TRUE(kptfixture::writeFile(truncated, cut));

    // A file already at OUT must survive every refused make.
    const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
    const std::string empty = scratch("kpt_tool_empty.png");
    ASSERT_TRUE(kptfixture::writeFile(empty, std::vector<uint8_t>{}));
    const std::string folder = envOr("TRISHADE_TEST_OUT", "/tmp");
    struct Case {
        std::vector<std::string> args;
        bool needsPng; // refused for its picture, which a build without PNG cannot reach
        const char* says = ""; // why, when the picture is refused
    } cases[] = {
        {{}, false},
        {{"frobnicate"}, false},
        {{"make", png, kpt}, false},
        {{"make", png, kpt, "--format"}, false},
        {{"make", png, kpt, "--format", "rgb555"}, false},
        {{"make", png, kpt, "--format", "p8"}, false},
        {{"make", png, "--format", "rgb565"}, false},
        {{"make", png, kpt, "extra", "--format", "rgb565"}, false},
        {{"make", png, kpt, "--format", "rgb565", "--mipmap"}, false},
        {{"make", scratch("no-such.png"), kpt, "--format", "rgb565"}, true, ": cannot read (No such file or directory)\n"},
        {{"make", folder, kpt, "--format", "rgb565"}, true, ": cannot read (Is a directory)\n"},
        {{"make", empty, kpt, "--format", "rgb565"}, true, ": empty file, not a PNG\n"},
        {{"make", garbage, kpt, "--format", "rgb565"}, true, ": not a readable PNG (it ends early, after 7 bytes)\n"},
        {{"make", truncated, kpt, "--format", "rgb565"}, true, ": broken PNG (it ends early, after "},
        {{"make", png, scratch("no-such-dir") + "/out.kpt", "--format", "rgb565"}, true},
        {{"info"}, false},
        {{"info", kpt, kpt}, false},
        {{"info", scratch("no-such.kpt")}, false},
        {{"info", envOr("TRISHADE_TEST_OUT", "/tmp")}, false},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& a : c.args) words += " " + a;
        SCOPED_TRACE("kpt" + words);
        if (c.needsPng && !withPng) continue;
        // Written anew for each case, so a command that damages OUT is blamed itself and not the
        // one after it.
        ASSERT_TRUE(kptfixture::writeFile(kpt, keep));
        const Result r = run("kpt", c.args);
        EXPECT_EQ(r.exitCode, 2);
        ASSERT_FALSE(r.err.empty());
        // A missing or unknown command is exempt from the one-line rule; it still has to exit with
        // 2 and print something to standard error.
        if (!c.args.empty() && c.args[0] != "frobnicate") {
            EXPECT_EQ(lineCount(r.err), 1) << r.err;
            EXPECT_EQ(r.err.rfind("kpt: ", 0), 0u) << r.err;
        }
        if (*c.says != '\0') {
            // Compares the start of the message only, which lets the truncated picture's entry
            // stop before the byte count. args[1] is the picture's path in every case that gives a
            // reason.
            EXPECT_EQ(r.err.rfind("kpt: " + c.args[1] + c.says, 0), 0u) << r.err;
        }
        EXPECT_EQ(kptfixture::readFile(kpt), keep) << "a refused command changed OUT";
    }
    unlink(garbage.c_str());
    unlink(truncated.c_str());
    unlink(empty.c_str());
}

// The counterpart of the skips above: it runs just where the tests that need PNG support do not.
TEST_F(KptTool, WithoutPngSupportMakeSaysSo)
{
    if (pngSupported()) GTEST_SKIP() << "kpt has PNG support";
    const Result r = run("kpt", {"make", png, kpt, "--format", "rgb565"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("built without PNG support"), std::string::npos);
}

// info reads files it did not make: a sound one of each table kind, then one of each fault
// with the reason it must give.
TEST_F(KptTool, InfoJudgesFilesWithAReason)
{
    // A palette texture, which kpt make refuses to produce, so the fixture builds it. Largest
    // level 4 makes the long side 16, and aspect -2 makes the width a quarter of that: 4 x 16.
    const kptfixture::Texture palette = kptfixture::makeTexture(5, 4, 0, -2, 3);
    ASSERT_TRUE(kptfixture::writeFile(kpt, kptfixture::encode(palette)));
    Result r = run("kpt", {"info", kpt});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The label "crc:" and its padding take 9 characters, and the value takes 10: "0x" and eight
    // hex digits.
    const std::string crc = r.out.substr(r.out.find("crc:") + 9, 10);
    for (const std::string& line :
         {std::string("size:    4 x 16\n"), std::string("format:  p8 (code 5"), std::string("levels:  5 (level 4 down to 0)\n"),
          std::string("aspect:  -2 (1:4)\n"), std::string("table:   1024 bytes\n"),
          "texels:  " + std::to_string(palette.texels.size()) + " bytes\n", std::string("sound:   yes\n")})
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing " << line << " in\n" << r.out;
    char wantCrc[16];
    const std::vector<uint8_t> sound = kptfixture::encode(palette);
    // The checksum starts after the 32-byte header. Spoiling a header byte below therefore leaves
    // it correct, and kpt must find the fault in the field itself.
    std::snprintf(wantCrc, sizeof wantCrc, "0x%08x", kptfixture::crc32(&sound[32], sound.size() - 32));
    EXPECT_EQ(crc, wantCrc);

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    };
    // Returns a copy of the sound file with one byte replaced, so each file made this way differs
    // from a sound one in a single place.
    auto spoiled = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> f = sound;
        f[at] = value;
        return f;
    };
    std::vector<uint8_t> longer = sound, shorter = sound, flipped = sound;
    longer.push_back(0);
    shorter.pop_back();
    // Skips the header and the 1024-byte table to reach the sixth texel byte. Flipping a bit,
    // rather than storing a fixed value, guarantees a change, and as the sizes still agree only
    // the checksum can reveal it.
    flipped[32 + 1024 + 5] ^= 4;
    // The values are chosen against the sound file: its largest level is 4, so a smallest level of
    // 5 contradicts it, and 1024 is stored low byte first, so clearing byte 9 turns the table size
    // into 0.
    const std::vector<Case> cases = {
        {"empty", {}, "shorter than the 32-byte header"},
        {"magic", spoiled(0, 'X'), "no KPT1 magic"},
        {"format", spoiled(4, 6), "unknown format code 6"},
        {"largest level", spoiled(5, 9), "largest level 9 is above 8"},
        {"smallest level", spoiled(6, 5), "smallest level 5 is above the largest"},
        {"aspect", spoiled(7, 5), "aspect 5 is outside -3..3"},
        {"table bytes", spoiled(9, 0), "table of 0 bytes, format p8 has 1024"},
        {"texel bytes", spoiled(12, 0), "texel bytes, the levels need"},
        {"reserved", spoiled(25, 1), "reserved header byte 25 is not zero"},
        {"extra byte", longer, "longer than the"},
        {"cut short", shorter, "truncated"},
        {"texel flipped", flipped, "CRC-32 of table and texels is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kptfixture::writeFile(kpt, c.file));
        r = run("kpt", {"info", kpt});
        EXPECT_EQ(r.exitCode, 2);
        const size_t verdict = r.out.find("sound:   no: ");
        ASSERT_NE(verdict, std::string::npos) << r.out;
        // Everything from the verdict to the end of the output, so counting one line here also
        // proves that nothing is printed after it.
        const std::string line = r.out.substr(verdict);
        EXPECT_EQ(lineCount(line), 1) << "the verdict is not the last, single line:\n" << r.out;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
}

// ---- texquad ---------------------------------------------------------------------------------

// The texture must lie whole below the console's font, which ends texture memory.
void expectBelowTheFont(const std::vector<std::string>& trace, uint32_t textureBytes)
{
    const std::string prefix = "grTexDownloadMipMap(0, ";
    uint32_t textureAddress = 0, fontAddress = 0;
    int downloads = 0;
    for (const std::string& line : trace) {
        if (line.rfind(prefix, 0) != 0) continue;
        // Parsed as hexadecimal; stoul takes an optional 0x and stops at the first character that
        // is no digit.
        const uint32_t address = uint32_t(std::stoul(line.substr(prefix.size()), nullptr, 16));
        // The font is recognised by its format, level and aspect together. Any other download
        // counts as the texture, so a test texture must not share all of these values.
        if (line.find("format=2}") != std::string::npos && line.find("small=7 large=7 aspect=1") != std::string::npos)
            fontAddress = address;
        else if (downloads++ == 0)
            textureAddress = address;
    }
    ASSERT_EQ(downloads, 1) << "the texture is downloaded once";
    ASSERT_NE(fontAddress, 0u) << "no font download in the trace";
    // Demands an exact fit: the texture ends at the very byte where the font begins, with neither
    // overlap nor gap.
    EXPECT_EQ(textureAddress + textureBytes, fontAddress);
}

TEST(Texquad, DrawsItsOwnSampleWithNoFiles)
{
    const Result r = run("texquad", {"-n", "3"}, true);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Texture: built-in sample, levels 6 to 0"), std::string::npos) << r.out;
    int swaps = 0, triangles = 0;
    for (const std::string& line : r.trace) {
        swaps += line.rfind("grBufferSwap(", 0) == 0;
        triangles += line.rfind("grDrawTriangle(", 0) == 0;
    }
    // The swap count is exact, one for each frame asked for with -n. The triangles get a lower
    // bound only, since the console's text adds its own.
    EXPECT_EQ(swaps, 3);
    EXPECT_GE(triangles, 3 * 2) << "two triangles of the quad a frame, and the console's";
    expectBelowTheFont(r.trace, kptfixture::texelBytes(0, 6, 0, 10));
}

TEST(Texquad, DrawsAGivenFileAndRefusesABadOne)
{
    const std::string path = scratch("texquad.kpt");
    const kptfixture::Texture t = kptfixture::makeTexture(4, 5, 2, 2, 8);
    ASSERT_TRUE(kptfixture::writeFile(path, kptfixture::encode(t)));
    // The file name stands between two options, so this also checks that texquad accepts it in any
    // such position.
    Result r = run("texquad", {"-r", "320x240", path, "-n", "2"}, true);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Resolution: 320x240"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("levels 5 to 2, aspect 2, format 4"), std::string::npos) << r.out;
    expectBelowTheFont(r.trace, uint32_t(t.texels.size()));

    r = run("texquad", {"-n", "2", path, path});
    EXPECT_EQ(r.exitCode, 2) << "two texture files";
    // Command line errors exit with 2 and are reported on standard output; a texture that cannot
    // be loaded exits with 1 and uses standard error, as the next test expects.
    EXPECT_NE(r.out.find("Unrecognized command line argument"), std::string::npos);
    unlink(path.c_str());
}

// Each refusal says why: what the system says of the path, or that the file is no sound
// texture file. Nothing is drawn.
TEST(Texquad, ARefusedFileIsRefusedWithItsReason)
{
    const std::string sound = scratch("texquad-sound.kpt"), overlong = scratch("texquad-overlong.kpt"),
                      locked = scratch("texquad-locked.kpt"), folder = scratch("texquad-folder.kpt");
    const kptfixture::Texture t = kptfixture::makeTexture(4, 5, 2, 2, 8);
    ASSERT_TRUE(kptfixture::writeFile(sound, kptfixture::encode(t)));
    std::vector<uint8_t> bad = kptfixture::encode(t);
    bad.push_back(0);
    ASSERT_TRUE(kptfixture::writeFile(overlong, bad));
    ASSERT_TRUE(kptfixture::writeFile(locked, kptfixture::encode(t)));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // A folder left by an interrupted run would make mkdir fail. The result is ignored because
    // usually there is nothing to remove.
    rmdir(folder.c_str());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        std::string path, reason;
        bool applies;
    };
    // The paths fail at different points: a regular file used as a folder stops the path lookup,
    // the mode-0 file stops the opening, and /dev/null can be opened and so must be refused for
    // its kind.
    const Case cases[] = {
        {overlong, "not a sound texture file (kpt info tells what is wrong)", true},
        {scratch("texquad-missing.kpt"), "No such file or directory", true},
        {folder, "is a directory", true},
        {sound + "/inside.kpt", "Not a directory", true},
        {"/dev/null", "not a regular file", true},
        {locked, "Permission denied", geteuid() != 0}, // root reads every file
    };
    for (const Case& c : cases) {
        if (!c.applies) continue;
        SCOPED_TRACE(c.path);
        const Result r = run("texquad", {"-n", "2", c.path}, true);
        EXPECT_EQ(r.exitCode, 1);
        // Compares the whole of standard error, so an extra warning fails the test just as a wrong
        // reason does.
        EXPECT_EQ(r.err, "texquad: cannot load texture " + c.path + ": " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
        for (const std::string& line : r.trace) EXPECT_NE(line.rfind("grDrawTriangle(", 0), 0u) << line;
    }
    unlink(sound.c_str());
    unlink(overlong.c_str());
    // Removing a file needs write permission on its folder, not on the file, so mode 0 does not
    // get in the way.
    unlink(locked.c_str());
    rmdir(folder.c_str());
}

} // namespace

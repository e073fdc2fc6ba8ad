// elrs_test.cpp - the elrs tool as a user runs it: reports on good files, one clear line and
// status 2 for every kind of broken file, PNG pictures and frame comparisons.
#include <gtest/gtest.h>

#include "process_run.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifdef TESTS_HAVE_PNG
#include <png.h>
#endif

// Builds small dump files byte by byte, runs the elrs program on them as a child process, and
// checks its exit status, standard output, standard error and picture files. The fixture gives a
// test a fresh folder in SetUp; the test writes its inputs there with writeBytes, calls elrs() and
// judges the ToolRun it returns. The same eight pixels recur in two packings, kGood with a run and
// literalDump without one, so that packing and picture can be told apart. Reading pictures back
// needs TESTS_HAVE_PNG; without it, a test of the tool's refusal takes the place of the picture
// tests.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// The fallback serves only for an unset variable; one that is set but empty is returned as it is.
std::string envOr(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value != nullptr ? value : fallback;
}

[[maybe_unused]] std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    // Truncating matters where a name is reused: bad.elrs is rewritten for each broken case, and a
    // shorter case must not keep the tail of a longer one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A newline ends a line rather than starting another, so "a\nb\n" and "a\nb" both give two entries
// and empty text gives none. Blank lines inside the text are kept as empty entries.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        // For a last line without a newline this steps one past the size, which still ends the
        // loop.
        at = end + 1;
    }
    return out;
}

struct ToolRun {
    // No expected status is -1, so a run that never started fails the caller's status check as
    // well.
    int status = -1; // exit status, -1 when the tool did not exit normally
    std::string out, err;
};

// Each test works in a folder of its own, kept only when the test fails.
class Elrs : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = envOr("TRISHADE_TEST_OUT", "/tmp") + "/elrs_test.XXXXXX";
        // mkdtemp writes the unique name over the X's in the string's own buffer, so dir can be
        // set only afterwards. If it fails, the assertion leaves dir empty and GoogleTest skips
        // the test body but still calls TearDown, where HasFailure keeps removeTree from running
        // on an empty path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << strerror(errno);
        dir = pattern;
    }
    void TearDown() override
    {
        if (!HasFailure()) {
            EXPECT_EQ(process_run::removeTree(dir), 0);
        }
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Runs the tool to its end and gathers what it left behind. A failed start or a death by
    // signal is recorded here as a test failure, so callers need to check only status and text.
    // EXPECT with an early return is used because ASSERT cannot appear in a function that returns
    // a value.
    ToolRun elrs(const std::vector<std::string>& args)
    {
        process_run::Job job;
        job.program = envOr("TRISHADE_BIN", ".") + "/elrs";
        job.args = args;
        job.cleanBoard = false;
        job.input = process_run::Input::DevNull;
        process_run::Outcome o = process_run::run(job);
        ToolRun run;
        EXPECT_EQ(o.spawnError, "");
        if (!o.spawnError.empty()) return run;
        EXPECT_EQ(o.signal, 0) << "elrs died of signal " << o.signal;
        run.status = o.exitCode;
        run.out = std::move(o.out);
        run.err = std::move(o.err);
        return run;
    }

    std::string dir;
};

// The ten bytes are the magic, width and height with the low byte first, the bits per pixel and
// the format number. A width of 640 (0x0280) is stored as 0x80, 0x02. The broken-file cases edit
// these bytes by offset: 3 in the magic, 4 to 7 for the sizes, 8 for the bits, 9 for the format.
Bytes header(uint16_t width, uint16_t height)
{
    return {'E', 'L', 'R', 'S', (uint8_t)width, (uint8_t)(width >> 8), (uint8_t)height,
            (uint8_t)(height >> 8), 16, 1};
}

// A dump of the pixels in literal packets only: valid for any reader, but not what the
// encoder writes for a frame with runs.
Bytes literalDump(uint16_t width, uint16_t height, const std::vector<uint16_t>& pixels)
{
    Bytes file = header(width, height);
    for (size_t at = 0; at < pixels.size(); at += 128) {
        // A packet holds at most 128 pixels, because its first byte stores the count less one and
        // a set top bit would mark a repeat. Eight pixels become 0x07 and 16 data bytes, 17 in
        // all. The caller must pass exactly width x height pixels; nothing here compares the two.
        size_t n = std::min<size_t>(128, pixels.size() - at);
        file.push_back((uint8_t)(n - 1));
        for (size_t i = at; i < at + n; i++) {
            file.push_back((uint8_t)pixels[i]);
            file.push_back((uint8_t)(pixels[i] >> 8));
        }
    }
    return file;
}

// 4 x 2: four magenta, then green, blue, white, black - one repeat and one literal packet,
// as the encoder writes them.
const Bytes kGood = [] {
    Bytes file = header(4, 2);
    // 0x83 is a repeat of 4 (0x80 | 3) followed by one pixel, 3 bytes; 0x03 is a literal of 4
    // followed by four pixels, 9 bytes. With the header that makes 22 bytes, with packets starting
    // at bytes 10 and 13. The broken-file cases rely on these offsets.
    Bytes packets = {0x83, 0x1F, 0xF8, 0x03, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    file.insert(file.end(), packets.begin(), packets.end());
    return file;
}();
// What kGood decodes to, row by row, so index 1 is pixel (1,0) and index 7 is (3,1). The two must
// be changed together, as tests compare one against the other.
const std::vector<uint16_t> kGoodPixels = {0xF81F, 0xF81F, 0xF81F, 0xF81F,
                                           0x07E0, 0x001F, 0xFFFF, 0x0000};

TEST_F(Elrs, InfoReportsHeaderPacketsAndChecks)
{
    writeBytes(path("good.elrs"), kGood);
    ToolRun run = elrs({"info", path("good.elrs")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> expected = {
        "file: " + path("good.elrs"),
        "bytes: 22",
        "header: ELRS, 4 x 2, 16 bits, format 1",
        "pixels: 8",
        "packets: 2 (1 repeat, 1 literal), 12 bytes",
        "pixels covered: 8",
        "encoder output: yes",
        "check: ok",
    };
    EXPECT_EQ(lines(run.out), expected);

    // Valid packets that the encoder would not have written are accepted and told apart.
    writeBytes(path("literal.elrs"), literalDump(4, 2, kGoodPixels));
    run = elrs({"info", path("literal.elrs")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("packets: 1 (0 repeat, 1 literal), 17 bytes\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("encoder output: no"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("check: ok"), std::string::npos) << run.out;
}

// Every command refuses every broken file the same way: status 2, one line on standard
// error that names the file and the fault, no picture written, no comparison printed.
TEST_F(Elrs, BrokenFilesAreRefused)
{
    struct Case {
        // The file is made by a function when its case runs; fault is only a part of the expected
        // message, the rest being checked separately.
        const char* what;
        std::function<Bytes()> make;
        const char* fault;
    };
    // Turns an edit into a maker of broken files. Each call edits a new copy of kGood, so no case
    // sees another's damage, and the edit is captured by value because the parameter is gone by
    // the time the maker runs.
    auto edited = [](std::function<void(Bytes&)> edit) {
        return [edit] {
            Bytes file = kGood;
            edit(file);
            return file;
        };
    };
    // Most cases spoil one thing, and the byte counts follow from kGood's layout. Cutting the last
    // byte leaves 21 - 13 = 8 bytes of a 9-byte packet. The literal changed to 5 pixels would also
    // need 11 bytes where 9 are left, so the expected message fixes that coverage is judged before
    // length. The limit of 34 is 10 + 8 x 3, every pixel in a packet of its own. The huge frame is
    // 65535 x 65535 pixels, which just fits in 32 unsigned bits.
    const Case cases[] = {
        {"empty file", [] { return Bytes(); }, "too short for a screen dump: 0 bytes"},
        {"short header", edited([](Bytes& f) { f.resize(9); }), "too short for a screen dump: 9"},
        {"bad magic", edited([](Bytes& f) { f[3] = 'Z'; }), "not a screen dump"},
        {"bits not 16", edited([](Bytes& f) { f[8] = 15; }), "unknown pixel format: 15 bits"},
        {"format not 1", edited([](Bytes& f) { f[9] = 0; }), "format 0"},
        {"zero width", edited([](Bytes& f) { f[4] = 0; }), "empty frame: 0 x 2"},
        {"zero height", edited([](Bytes& f) { f[6] = 0; }), "empty frame: 4 x 0"},
        {"header only", edited([](Bytes& f) { f.resize(10); }),
         "truncated: the packets end at byte 10 after 0 of 8 pixels"},
        {"cut between packets", edited([](Bytes& f) { f.resize(13); }),
         "truncated: the packets end at byte 13 after 4 of 8 pixels"},
        {"cut inside a literal packet", edited([](Bytes& f) { f.pop_back(); }),
         "truncated: the packet at byte 13 needs 9 bytes, 8 are left"},
        {"cut inside a repeat packet", edited([](Bytes& f) { f.resize(12); }),
         "truncated: the packet at byte 10 needs 3 bytes, 2 are left"},
        {"a byte after the last packet", edited([](Bytes& f) { f.push_back(0); }),
         "overlong: 1 bytes after the last packet, from byte 22"},
        {"a packet after the last", edited([](Bytes& f) { f.insert(f.end(), {0x81, 1, 2}); }),
         "overlong: 3 bytes after the last packet"},
        {"repeat past the frame", edited([](Bytes& f) { f[10] = 0x88; }),
         "bad packets: the packet at byte 10 covers 9 pixels, only 8 are left"},
        {"literal past the frame", edited([](Bytes& f) { f[13] = 0x04; }),
         "bad packets: the packet at byte 13 covers 5 pixels, only 4 are left"},
        {"far longer than any such frame", edited([](Bytes& f) { f.resize(200000, 0x81); }),
         "overlong: more than 34 bytes, more than any 4 x 2 dump holds"},
        {"huge frame, few packets", edited([](Bytes& f) { f[4] = f[5] = f[6] = f[7] = 0xFF; }),
         "truncated: the packets end at byte 22 after 8 of 4294836225 pixels"},
    };
    writeBytes(path("good.elrs"), kGood);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bad = path("bad.elrs");
        writeBytes(bad, c.make());
        // The broken file is tried as either side of a comparison, since the message must blame
        // the right one of two files. The last command also asks for a picture.
        const std::vector<std::vector<std::string>> commands = {
            {"info", bad},
            {"png", bad, path("bad.png")},
            {"diff", bad, path("good.elrs")},
            {"diff", path("good.elrs"), bad, "--out", path("diff.png")},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0] + (command.size() > 2 && command[2] == bad ? " (as B)" : ""));
            ToolRun run = elrs(command);
            EXPECT_EQ(run.status, 2);
#ifdef TESTS_HAVE_PNG
            const bool pngAvailable = true;
#else
            const bool pngAvailable = false;
#endif
            // Without PNG support, the commands that would write a picture report that instead of
            // the file's fault. Only the diff with --out has more than four words. The status of 2
            // checked above holds either way.
            if (!pngAvailable && (command[0] == "png" || command.size() > 4)) {
                EXPECT_EQ(run.err, "elrs: built without PNG support\n");
                continue;
            }
            EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
            // rfind with position 0 is a test for a prefix.
            EXPECT_EQ(run.err.rfind("elrs: " + bad + ": ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.fault), std::string::npos) << run.err;
            // For info, standard output is left unchecked here.
            if (command[0] != "info") {
                EXPECT_EQ(run.out, "");
            }
            EXPECT_FALSE(exists(path("bad.png")));
            EXPECT_FALSE(exists(path("diff.png")));
        }
    }
}

TEST_F(Elrs, UsageErrors)
{
    writeBytes(path("good.elrs"), kGood);
    const std::string good = path("good.elrs");
    // -1 and 256 lie just outside the range of an 8-bit level, and 8x shows that a number with
    // trailing characters is refused, not read as 8.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"info"},
        {"info", good, good},
        {"png", good},
        {"png", good, path("a.png"), path("b.png")},
        {"diff", good},
        {"diff", good, good, good},
        {"diff", good, good, "--tolerance"},
        {"diff", good, good, "--tolerance", "many"},
        {"diff", good, good, "--tolerance", "-1"},
        {"diff", good, good, "--tolerance", "256"},
        {"diff", good, good, "--tolerance=8x"},
        {"diff", good, good, "--out"},
        {"diff", good, good, "--colour"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& a : args) shown += " " + a;
        SCOPED_TRACE("elrs" + shown);
        ToolRun run = elrs(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: elrs info FILE"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Help that was asked for goes to standard output with status 0; the same text after a mistake
    // goes to standard error with status 2.
    ToolRun help = elrs({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: elrs info FILE\n", 0), 0u) << help.out;

    // A file that cannot be opened shares status 2 with usage errors but prints only its one line,
    // without the usage text.
    ToolRun missing = elrs({"info", path("missing.elrs")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "elrs: " + path("missing.elrs") + ": cannot open: No such file or directory\n");
}

TEST_F(Elrs, DiffComparesPixelsWithinATolerance)
{
    // B differs from A at (3,1) only, by one step of red, then by one of green.
    std::vector<uint16_t> b = kGoodPixels;
    // Index 7 is black in A. 0x0800 is the lowest bit of the five-bit red field, worth 8 levels,
    // and 0x0020 the lowest bit of the six-bit green field, worth 4.
    b[7] = 0x0800;
    std::vector<uint16_t> c = kGoodPixels;
    c[7] = 0x0020;
    writeBytes(path("a.elrs"), kGood);
    writeBytes(path("a-literal.elrs"), literalDump(4, 2, kGoodPixels));
    writeBytes(path("b.elrs"), literalDump(4, 2, b));
    writeBytes(path("c.elrs"), literalDump(4, 2, c));
    // The same eight pixels in another shape: a difference in size gives status 1, not the 2 of an
    // error.
    writeBytes(path("wide.elrs"), literalDump(8, 1, kGoodPixels));
    const std::string a = path("a.elrs");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::string oneRed =
        "different: 1 of 8 pixels differ by more than %T levels (largest difference 8 levels)\n"
        "first at 3,1: A 0x0000 (0,0,0), B 0x0800 (8,0,0)\n";
    // The text must contain %T; otherwise find returns npos and replace throws.
    auto withT = [](std::string text, const char* t) { return text.replace(text.find("%T"), 2, t); };
    // The tolerance is inclusive: a difference of 8 levels fails at 7 and passes at 8. Options may
    // come before the files, and their value may follow an equals sign.
    const Case cases[] = {
        // The same frame packed two ways is the same frame.
        {{a, path("a-literal.elrs")}, 0, "same: 4 x 2, 8 pixels within 0 levels\n"},
        {{a, path("b.elrs")}, 1, withT(oneRed, "0")},
        {{a, path("b.elrs"), "--tolerance", "7"}, 1, withT(oneRed, "7")},
        {{a, path("b.elrs"), "--tolerance", "8"}, 0, "same: 4 x 2, 8 pixels within 8 levels\n"},
        {{"--tolerance=8", a, path("b.elrs")}, 0, "same: 4 x 2, 8 pixels within 8 levels\n"},
        {{a, path("c.elrs"), "--tolerance", "3"}, 1,
         "different: 1 of 8 pixels differ by more than 3 levels (largest difference 4 levels)\n"
         "first at 3,1: A 0x0000 (0,0,0), B 0x0020 (0,4,0)\n"},
        {{a, path("c.elrs"), "--tolerance", "4"}, 0, "same: 4 x 2, 8 pixels within 4 levels\n"},
        {{a, path("wide.elrs")}, 1, "different: sizes 4 x 2 and 8 x 1\n"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = {"diff"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        std::string shown;
        for (const std::string& w : args) shown += " " + w;
        SCOPED_TRACE("elrs" + shown);
        ToolRun run = elrs(args);
        EXPECT_EQ(run.status, k.status) << run.err;
        EXPECT_EQ(run.out, k.out);
        // A difference is a result, not an error, so standard error stays empty even with status
        // 1.
        EXPECT_EQ(run.err, "");
    }
}

#ifdef TESTS_HAVE_PNG
struct Picture {
    uint32_t width = 0, height = 0;
    Bytes rgb;
    // Three bytes per pixel and no bounds check, so tests assert the picture's size before they
    // look at a pixel.
    const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[(y * width + x) * 3]; }
};

// Decodes a PNG through libpng's simplified interface. Any failure gives a picture of size 0 x 0,
// which the callers' size assertions catch.
Picture readPng(const std::string& file)
{
    Picture picture;
    png_image image;
    // libpng requires the structure to be zeroed and its version set before reading begins.
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return picture;
    // The format has to be set between the two read calls: it selects conversion to 8-bit RGB, and
    // PNG_IMAGE_SIZE computes the buffer from it. The stride of 0 passed below means rows without
    // padding, as Picture::at expects.
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return Picture();
    }
    picture.width = image.width;
    picture.height = image.height;
    return picture;
}

std::string rgbAt(const Picture& p, uint32_t x, uint32_t y)
{
    const uint8_t* c = p.at(x, y);
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

TEST_F(Elrs, PngIsTheFrameIn8BitRgb)
{
    // Five-bit and six-bit fields widen with their top bits: full is 255, one step above
    // zero is 8 (red, blue) or 4 (green).
    std::vector<uint16_t> pixels = {0xF81F, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x0800, 0x0020, 0x8410};
    writeBytes(path("frame.elrs"), literalDump(4, 2, pixels));
    ToolRun run = elrs({"png", path("frame.elrs"), path("frame.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    Picture picture = readPng(path("frame.png"));
    ASSERT_EQ(picture.width, 4u);
    ASSERT_EQ(picture.height, 2u);
    // The last pixel, 0x8410, has red 16, green 32 and blue 16. Repeating the top bits below gives
    // 16 x 8 + 4 = 132 and 32 x 4 + 2 = 130, where a plain shift would give 128 for all three.
    const char* expected[] = {"255,0,255", "0,255,0", "0,0,255", "255,255,255",
                              "0,0,0",     "8,0,0",   "0,4,0",   "132,130,132"};
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(rgbAt(picture, i % 4, i / 4), expected[i]) << "pixel " << i % 4 << "," << i / 4;
}

TEST_F(Elrs, DiffPictureMarksTheDifferingPixels)
{
    std::vector<uint16_t> b = kGoodPixels;
    b[7] = 0x0800; // one red step: within a tolerance of 8
    b[1] = 0x0000; // magenta to black: beyond it
    writeBytes(path("a.elrs"), kGood);
    writeBytes(path("b.elrs"), literalDump(4, 2, b));
    ToolRun run = elrs({"diff", path("a.elrs"), path("b.elrs"), "--tolerance", "8", "--out",
                    path("diff.png")});
    // One pixel beyond the tolerance is enough for status 1, and the picture is still written.
    EXPECT_EQ(run.status, 1) << run.err;
    // The first pixel reported is the first beyond the tolerance.
    EXPECT_NE(run.out.find("first at 1,0: A 0xF81F (255,0,255), B 0x0000 (0,0,0)"),
              std::string::npos)
        << run.out;
    Picture picture = readPng(path("diff.png"));
    ASSERT_EQ(picture.width, 4u);
    ASSERT_EQ(picture.height, 2u);
    EXPECT_EQ(rgbAt(picture, 1, 0), "255,0,0");   // beyond the tolerance
    EXPECT_EQ(rgbAt(picture, 3, 1), "160,160,0"); // within it, but not equal
    EXPECT_EQ(rgbAt(picture, 3, 0), "35,35,35");  // equal: A's magenta, grey and dimmed
    EXPECT_EQ(rgbAt(picture, 2, 1), "85,85,85");  // equal: A's white
}
#else
TEST_F(Elrs, PngNeedsPngSupport)
{
    // The file is valid, so the refusal can only come from the missing support.
    writeBytes(path("good.elrs"), kGood);
    ToolRun run = elrs({"png", path("good.elrs"), path("good.png")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "elrs: built without PNG support\n");
    EXPECT_FALSE(exists(path("good.png")));
}
#endif

} // namespace

namespace {

// A valid frame of more than 2^31 pixels: its byte buffers pass what a 32-bit size holds.
TEST_F(Elrs, FramesBeyondTheAddressSpaceAreOutOfMemoryNotACrash)
{
    // On a 64-bit host the frame fits and would take gigabytes to decode; the fault is the
    // 32-bit target's, where the tools run as the tests do.
    if (sizeof(void*) != 4) GTEST_SKIP() << "only a 32-bit build can overflow a frame's size";
    // Two bytes per pixel already make 4295032830 bytes, just past 2^32, so a 32-bit size would
    // wrap to a small number. One row fewer would still fit.
    const uint16_t width = 65535, height = 32769; // 2147516415 pixels
    Bytes file = header(width, height);
    // Widened before multiplying, because both factors promote to int and the product exceeds its
    // largest value.
    const uint64_t pixels = (uint64_t)width * height;
    // Each packet is three bytes, so the file is only about 50 MB although the frame is gigabytes.
    // Reserving it at once avoids regrowing the buffer, which would hold old and new copies
    // together in a small address space.
    file.reserve(10 + (pixels / 128 + 1) * 3);
    for (uint64_t left = pixels; left > 0;) {
        const unsigned n = (unsigned)std::min<uint64_t>(128, left);
        // A full packet is 0xFF, 128 pixels; the last one covers the remaining 127 as 0xFE. A
        // single pixel would be written as a literal, also three bytes.
        file.push_back(n == 1 ? 0x00 : (uint8_t)(0x80 | (n - 1)));
        file.push_back(0x00);
        file.push_back(0x00);
        left -= n;
    }
    writeBytes(path("huge.elrs"), file);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"diff", path("huge.elrs"), path("huge.elrs")},
          std::vector<std::string>{"png", path("huge.elrs"), path("huge.png")}}) {
        ToolRun r = elrs(args);
        // Without PNG support the png command stops before it needs the memory, so only diff is
        // judged.
        if (r.err.find("built without PNG support") != std::string::npos) continue;
        EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "elrs: out of memory\n") << args[0];
    }
    // Removed here because TearDown keeps the folder of a failed test, and this file is large.
    unlink(path("huge.elrs").c_str());
}

} // namespace

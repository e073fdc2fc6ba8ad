// dump_test.cpp - tlScreenDump through the board: the file's bytes for known frames, what a
// replaced or refused dump leaves on disk, and targets that are not regular files.
#include "testlib/tlib.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const int32_t kRes640x480 = 7;

// Colour values in the screen's 0xAABBGGRR format, and the 5-6-5 pixels they give. Only
// full and empty channels, so no rounding question arises.
struct Colour {
    uint32_t value;
    uint16_t pixel;
};
const Colour kMagenta = {0x00FF00FF, 0xF81F};
const Colour kGreen = {0x0000FF00, 0x07E0};
const Colour kBlue = {0x00FF0000, 0x001F};
const Colour kWhite = {0x00FFFFFF, 0xFFFF};
const Colour kBlack = {0x00000000, 0x0000};

std::string hexOf(const Bytes& bytes, size_t from = 0, size_t count = std::string::npos)
{
    std::string out;
    char cell[4];
    for (size_t i = from; i < bytes.size() && i - from < count; i++) {
        snprintf(cell, sizeof cell, i > from ? " %02X" : "%02X", bytes[i]);
        out += cell;
    }
    return out;
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> listDir(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test opens a 640 x 480 screen on a fresh board that traces its calls, and dumps into
// an empty folder of its own; the folder is left behind only when the test fails.
class ScreenDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* scratch = getenv("TRISHADE_TEST_OUT");
        std::string pattern = std::string(scratch ? scratch : "/tmp") + "/dump_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << strerror(errno);
        root = pattern;
        out = root + "/out";
        ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
        tracePath = root + "/trace";
        setenv("SOFTBOARD_TRACE", tracePath.c_str(), 1);
        const char* display = getenv("SOFTBOARD_DISPLAY");
        savedDisplay = display ? display : "";
        hadDisplay = display != nullptr;
        setenv("SOFTBOARD_DISPLAY", "none", 1);
        grVexilInit();
        grBrdSelect(0);
        grBrdWinOpen((uint32_t)-1, kRes640x480, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
    }

    void TearDown() override
    {
        grVexilShutdown();
        unsetenv("SOFTBOARD_TRACE");
        if (hadDisplay)
            setenv("SOFTBOARD_DISPLAY", savedDisplay.c_str(), 1);
        else
            unsetenv("SOFTBOARD_DISPLAY");
        if (!HasFailure()) {
            std::string command = "rm -rf '" + root + "'";
            EXPECT_EQ(system(command.c_str()), 0);
        }
    }

    std::string path(const char* name) const { return out + "/" + name; }

    // The trace so far; the board is shut down to have it all on disk.
    std::vector<std::string> trace()
    {
        grVexilShutdown();
        return readLines(tracePath);
    }

    int frameReads()
    {
        int n = 0;
        for (const std::string& line : trace())
            if (line.rfind("grLfbReadRegion(", 0) == 0) n++;
        return n;
    }

    static void clearRect(const Colour& colour, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
    {
        grClipWindow(x0, y0, x1, y1);
        grBufferClear(colour.value, 0, 0);
        grClipWindow(0, 0, 640, 480);
    }

    static void show(const Colour& colour)
    {
        grBufferClear(colour.value, 0, 0);
        grBufferSwap(1);
    }

    std::string root, out, tracePath;
    std::string savedDisplay;
    bool hadDisplay = false;
};

std::string header(uint16_t width, uint16_t height)
{
    return hexOf({0x45, 0x4C, 0x52, 0x53, (uint8_t)width, (uint8_t)(width >> 8), (uint8_t)height,
                  (uint8_t)(height >> 8), 0x10, 0x01});
}

TEST_F(ScreenDump, FlatFrameIsHeaderAndFullRepeatPackets)
{
    show(kMagenta);
    ASSERT_EQ(tlScreenDump(path("flat.elrs").c_str(), 640, 480), 1);
    Bytes file = readFile(path("flat.elrs"));
    ASSERT_EQ(file.size(), 7210u);
    EXPECT_EQ(hexOf(file, 0, 10), "45 4C 52 53 80 02 E0 01 10 01");
    for (size_t at = 10; at < file.size(); at += 3)
        ASSERT_EQ(hexOf(file, at, 3), "FF 1F F8") << "packet at byte " << at;
    EXPECT_EQ(frameReads(), 1);
}

TEST_F(ScreenDump, SmallFramesOfTheScreen)
{
    // The dump saves the rectangle from (0, 0) of the frame on display, whatever its size.
    clearRect(kGreen, 129, 0, 130, 1);
    clearRect(kMagenta, 0, 0, 129, 1);
    clearRect(kBlue, 130, 0, 640, 480);
    grBufferSwap(1);

    struct Case {
        uint16_t width, height;
        const char* packets;
    };
    const Case cases[] = {
        {1, 1, "00 1F F8"},
        {130, 1, "FF 1F F8 01 1F F8 E0 07"},
        {131, 1, "FF 1F F8 02 1F F8 E0 07 1F 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ASSERT_EQ(tlScreenDump(path("small.elrs").c_str(), c.width, c.height), 1);
        Bytes file = readFile(path("small.elrs"));
        EXPECT_EQ(hexOf(file, 0, 10), header(c.width, c.height));
        EXPECT_EQ(hexOf(file, 10), c.packets);
    }
}

// A frame of stripes and bands of every width around the packet limit, built from clears
// alone: the file decodes to exactly the frame the test laid out.
TEST_F(ScreenDump, PatternedFrameDecodesToTheFrame)
{
    const Colour palette[] = {kMagenta, kGreen, kBlue, kWhite, kBlack};
    const uint32_t widths[] = {1, 1, 2, 3, 1, 130, 5, 128, 1, 2, 129, 7, 1, 1, 60};
    std::vector<uint16_t> expected(640 * 480);
    uint32_t x = 0;
    for (size_t i = 0; x < 640; i++) {
        uint32_t end = std::min<uint32_t>(640, x + widths[i % std::size(widths)]);
        const Colour& colour = palette[i % std::size(palette)];
        clearRect(colour, x, 0, end, 480);
        for (uint32_t y = 0; y < 480; y++)
            std::fill(&expected[y * 640 + x], &expected[y * 640 + end], colour.pixel);
        x = end;
    }
    clearRect(kWhite, 0, 200, 640, 201);
    std::fill(&expected[200 * 640], &expected[201 * 640], kWhite.pixel);
    grBufferSwap(1);
    // The next frame is drawn but not shown: the dump must take the one on display.
    grBufferClear(kBlack.value, 0, 0);

    ASSERT_EQ(tlScreenDump(path("pattern.elrs").c_str(), 640, 480), 1);
    Bytes file = readFile(path("pattern.elrs"));
    ASSERT_GT(file.size(), 10u);
    EXPECT_EQ(hexOf(file, 0, 10), header(640, 480));
    std::vector<uint16_t> decoded(640 * 480 + 4, 0xC5C5);
    EXPECT_EQ(SimpleRleDecode(640, 480, 2, file.data() + 10, (uint8_t*)decoded.data()), 1);
    EXPECT_EQ(decoded[640 * 480], 0xC5C5);
    decoded.resize(640 * 480);
    for (size_t i = 0; i < expected.size(); i++)
        ASSERT_EQ(decoded[i], expected[i]) << "pixel " << i % 640 << "," << i / 640;
}

TEST_F(ScreenDump, ReplacesAnExistingFileKeepingItsPermissions)
{
    const std::string target = path("old.elrs");
    {
        std::ofstream old(target, std::ios::binary);
        old << std::string(20000, '\xAA');
    }
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    show(kGreen);
    ASSERT_EQ(tlScreenDump(target.c_str(), 1, 1), 1);
    EXPECT_EQ(hexOf(readFile(target)), header(1, 1) + " 00 E0 07");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(listDir(out), std::vector<std::string>{"old.elrs"});
}

// What a plain "wb" open would take, the dump takes too: a name as long as the system allows,
// and a writable file in a folder the user may not write to (written in place there, since no
// fresh file can be made beside it). A new file gets 0666 less the umask.
TEST_F(ScreenDump, TakesEveryTargetAPlainWriteWould)
{
    show(kGreen);
    const std::string expected = header(1, 1) + " 00 E0 07";

    const std::string longest = out + "/" + std::string(NAME_MAX, 'n');
    const mode_t mask = umask(022);
    EXPECT_EQ(tlScreenDump(longest.c_str(), 1, 1), 1);
    umask(mask);
    EXPECT_EQ(hexOf(readFile(longest)), expected);
    struct stat st;
    ASSERT_EQ(stat(longest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(listDir(out), std::vector<std::string>{std::string(NAME_MAX, 'n')});

    // The folder's permissions bind only a user other than root: as root the dump runs in a
    // child that has become nobody, in a folder under /tmp that nobody can reach.
    std::string locked = "/tmp/dump_test_locked.XXXXXX";
    ASSERT_NE(mkdtemp(locked.data()), nullptr) << strerror(errno);
    const std::string target = locked + "/frame.elrs";
    {
        std::ofstream old(target, std::ios::binary);
        old << std::string(5000, '\xAA');
    }
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        _exit(tlScreenDump(target.c_str(), 1, 1) == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(hexOf(readFile(target)), expected);
    EXPECT_EQ(listDir(locked), std::vector<std::string>{"frame.elrs"});
    chmod(locked.c_str(), 0755);
    unlink(target.c_str());
    rmdir(locked.c_str());
}

// A refused dump returns 0 and leaves the folder as it was: no new file, no half-written
// one, an existing file untouched.
TEST_F(ScreenDump, RefusedDumpsLeaveNothingBehind)
{
    const std::string keep = path("keep.elrs");
    {
        std::ofstream old(keep, std::ios::binary);
        old << "previous dump";
    }
    show(kBlue);
    struct Case {
        const char* what;
        std::string filename;
        uint16_t width, height;
        bool readsFrame;
    };
    const Case cases[] = {
        {"missing directory", out + "/no/such/dir.elrs", 640, 480, false},
        {"a directory", out, 640, 480, false},
        {"zero width", path("zero.elrs"), 0, 480, false},
        {"zero height", path("zero.elrs"), 640, 0, false},
        {"empty name", "", 640, 480, false},
        {"no buffers for the frame", path("huge.elrs"), 65535, 65535, false},
        {"no buffers, over a file", keep, 65535, 65535, false},
        {"writes fail", "/dev/full", 640, 480, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        grVexilInit();
        grBrdSelect(0);
        grBrdWinOpen((uint32_t)-1, kRes640x480, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
        EXPECT_EQ(tlScreenDump(c.filename.c_str(), c.width, c.height), 0);
        EXPECT_EQ(listDir(out), std::vector<std::string>{"keep.elrs"});
        EXPECT_EQ(std::string((const char*)readFile(keep).data(), readFile(keep).size()),
                  "previous dump");
        EXPECT_EQ(frameReads(), c.readsFrame ? 1 : 0);
    }
}

// A frame read that the board refuses (the rectangle passes the screen's edge) dumps black,
// never what the memory held before. Freed blocks of the pixel buffer's size are dirtied
// first, so a buffer that is not cleared would show it.
TEST_F(ScreenDump, RefusedFrameReadDumpsZeros)
{
    const uint16_t width = 1, height = 500;
    show(kWhite);
    std::vector<uint16_t> probe(width * height);
    ASSERT_FALSE(grLfbReadRegion(VX_BUFFER_FRONT, 0, 0, width, height, width * 2, probe.data()));
    for (int i = 0; i < 4; i++) {
        void* block = malloc(width * height * 2);
        memset(block, 0xAB, width * height * 2);
        free(block);
    }

    ASSERT_EQ(tlScreenDump(path("edge.elrs").c_str(), width, height), 1);
    Bytes file = readFile(path("edge.elrs"));
    ASSERT_GT(file.size(), 10u);
    std::vector<uint16_t> decoded(width * height, 0xC5C5);
    SimpleRleDecode(width, height, 2, file.data() + 10, (uint8_t*)decoded.data());
    EXPECT_EQ(decoded, std::vector<uint16_t>(width * height, 0));
}

TEST_F(ScreenDump, TargetsThatAreNotRegularFiles)
{
    show(kMagenta);

    // A pipe with a reader is written in place and stays a pipe.
    const std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(tlScreenDump(fifo.c_str(), 1, 1), 1);
    uint8_t got[32];
    ssize_t n = read(reader, got, sizeof got);
    close(reader);
    EXPECT_EQ(hexOf(Bytes(got, got + std::max<ssize_t>(n, 0))), header(1, 1) + " 00 1F F8");
    // With no reader the dump is refused at once instead of waiting for one.
    EXPECT_EQ(tlScreenDump(fifo.c_str(), 1, 1), 0);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A link to a file: the file gets the dump, the link stays a link.
    const std::string real = path("real.elrs"), link = path("link.elrs");
    {
        std::ofstream old(real, std::ios::binary);
        old << "old";
    }
    ASSERT_EQ(symlink("real.elrs", link.c_str()), 0);
    EXPECT_EQ(tlScreenDump(link.c_str(), 1, 1), 1);
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(hexOf(readFile(real)), header(1, 1) + " 00 1F F8");
    EXPECT_EQ(listDir(out), (std::vector<std::string>{"link.elrs", "pipe", "real.elrs"}));
}

} // namespace

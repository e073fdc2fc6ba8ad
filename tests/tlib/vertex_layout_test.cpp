// vertex_layout_test.cpp - the ScreenVertex layouts as the board sees them: tlVertexLayout's
// nine calls in its call trace, and a layout reading only the slots it declares.
#include "testlib/tlib.h"
#include "trace_text.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const int32_t screenWidth = 320; // resolution code 0: 320x200
const int32_t screenHeight = 200;

std::string tracePath(const char* name)
{
    const char* folder = getenv("TRISHADE_TEST_OUT");
    const std::string base = (folder != nullptr && *folder != '\0') ? std::string(folder) + "/"
                                                                    : ::testing::TempDir();
    return base + name + "." + std::to_string(getpid()) + ".trace";
}

// The calls in their plain form: these checks compare numbers.
std::vector<std::string> readLines(const std::string& path) { return trace_text::readPlainTrace(path); }

// Opens the board's screen with the call trace going to path, runs body, shuts the board
// down and returns the lines traced after the screen was opened (the shutdown's own line
// left out).
std::vector<std::string> tracedCalls(const std::string& path, void (*body)())
{
    setenv("SOFTBOARD_TRACE", path.c_str(), 1);
    grVexilInit();
    unsetenv("SOFTBOARD_TRACE"); // read by grVexilInit only; keep later inits untraced
    grBrdSelect(0);
    grBrdWinOpen(0, 0, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
    body();
    grVexilShutdown();

    const std::vector<std::string> lines = readLines(path);
    unlink(path.c_str());
    std::vector<std::string> calls;
    bool opened = false;
    for (const std::string& line : lines) {
        if (line.rfind("grVexilShutdown(", 0) == 0) break;
        if (opened) calls.push_back(line);
        if (line.rfind("grBrdWinOpen(", 0) == 0) opened = true;
    }
    EXPECT_TRUE(opened) << "no grBrdWinOpen line in the trace of " << lines.size() << " lines";
    return calls;
}

// Slot values 1 to 15 in ScreenVertex order, plus 100 per vertex.
void fillNumbered(ScreenVertex vertices[3])
{
    for (int i = 0; i < 3; i++) {
        float* slot = &vertices[i].x;
        for (int k = 0; k < 15; k++) slot[k] = (float)(100 * i + k + 1);
    }
}

TEST(VertexLayout, DeclaresEverySlotInNineCalls)
{
    const std::vector<std::string> calls = tracedCalls(tracePath("layout-calls"), [] {
        tlVertexLayout();
        tlVertexLayout(); // a second call repeats the same nine
    });
    const std::vector<std::string> nine = {
        "grVertexLayout(1, 0, 1)",   "grVertexLayout(32, 16, 1)", "grVertexLayout(16, 28, 1)",
        "grVertexLayout(2, 8, 1)",   "grVertexLayout(4, 12, 1)",  "grVertexLayout(64, 36, 1)",
        "grVertexLayout(80, 44, 0)", "grVertexLayout(65, 48, 0)", "grVertexLayout(81, 56, 0)",
    };
    std::vector<std::string> expected = nine;
    expected.insert(expected.end(), nine.begin(), nine.end());
    EXPECT_EQ(calls, expected);
}

// Declared on: x, y, z, q, r, g, b, a, s0, t0. Off: q0, s1, t1, q1; reserved (slot 9)
// is never declared. The board's trace shows a vertex by exactly its declared slots.
TEST(VertexLayout, BoardReadsTheDeclaredSlotsOnly)
{
    const std::vector<std::string> calls = tracedCalls(tracePath("layout-slots"), [] {
        tlVertexLayout();
        ScreenVertex vertices[3];
        fillNumbered(vertices);
        grDrawTriangle(&vertices[0], &vertices[1], &vertices[2]);
    });
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(),
              "grDrawTriangle({x=1 y=2 z=3 q=4 r=5 g=6 b=7 a=8 s0=10 t0=11}, "
              "{x=101 y=102 z=103 q=104 r=105 g=106 b=107 a=108 s0=110 t0=111}, "
              "{x=201 y=202 z=203 q=204 r=205 g=206 b=207 a=208 s0=210 t0=211})");
}

// The test program's own two-call layout (x, y at 0; r, g, b at 16): whatever the ten other
// slots hold, the same pixels come out.
std::vector<uint16_t> drawnWithOtherSlots(float other)
{
    grVexilInit();
    grBrdSelect(0);
    grBrdWinOpen(0, 0, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                   VX_COMBINE_OTHER_CONSTANT, 0);

    const float corners[3][5] = {
        {40, 30, 255, 0, 0}, {280, 50, 0, 255, 0}, {160, 180, 0, 0, 255}};
    ScreenVertex vertices[3];
    for (int i = 0; i < 3; i++) {
        float* slot = &vertices[i].x;
        for (int k = 0; k < 15; k++) slot[k] = other;
        vertices[i].x = corners[i][0];
        vertices[i].y = corners[i][1];
        vertices[i].r = corners[i][2];
        vertices[i].g = corners[i][3];
        vertices[i].b = corners[i][4];
    }
    grBufferClear(0, 0, 0);
    grDrawTriangle(&vertices[0], &vertices[1], &vertices[2]);

    std::vector<uint16_t> pixels((size_t)screenWidth * screenHeight, 0xDEAD);
    const VxBool read = grLfbReadRegion(VX_BUFFER_BACK, 0, 0, screenWidth, screenHeight,
                                        screenWidth * 2, pixels.data());
    EXPECT_TRUE(read);
    grVexilShutdown();
    return pixels;
}

TEST(VertexLayout, UndeclaredSlotsDoNotChangeTheTriangle)
{
    const std::vector<uint16_t> zeros = drawnWithOtherSlots(0.0f);
    size_t lit = 0;
    for (uint16_t pixel : zeros) lit += (pixel != 0);
    EXPECT_GT(lit, (size_t)1000) << "the triangle was not drawn";

    const float others[] = {NAN, -INFINITY, 1e30f, -7.0f};
    for (float other : others) {
        const std::vector<uint16_t> pixels = drawnWithOtherSlots(other);
        size_t firstDifference = 0;
        while (firstDifference < pixels.size() && pixels[firstDifference] == zeros[firstDifference]) {
            firstDifference++;
        }
        EXPECT_EQ(firstDifference, pixels.size())
            << "other slots " << other << ": pixel (" << firstDifference % screenWidth << ", "
            << firstDifference / screenWidth << ") is 0x" << std::hex
            << (firstDifference < pixels.size() ? pixels[firstDifference] : 0) << ", 0x"
            << (firstDifference < pixels.size() ? zeros[firstDifference] : 0) << " with zeros";
    }
}

} // namespace

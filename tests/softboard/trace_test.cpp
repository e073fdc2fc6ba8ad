// trace_test.cpp - the call trace: one line per call in order, names beside the codes, a
// heading at every frame, and floats that read back to the bits that were passed.
#include "board_helpers.h"
#include "trace_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace boardtest;

namespace {

// Puts the trace file in the directory named by TRISHADE_TEST_OUT, or in /tmp when the variable is
// unset. Nothing here creates the directory, so it has to exist before the tests run.
std::string scratchPath(const char* name)
{
    // A variable that is set but empty counts as unset; otherwise the path would become "/" plus
    // the name, at the root of the file system.
    const char* dir = std::getenv("TRISHADE_TEST_OUT");
    return std::string(dir != nullptr && *dir ? dir : "/tmp") + "/" + name;
}

// The lines `calls` traces on a started board, grVexilInit's and grVexilShutdown's included.
std::vector<std::string> traced(const char* name, const std::function<void()>& calls)
{
    const std::string path = scratchPath(name);
    // A file left by an earlier run must not be read as this run's lines if no new trace gets
    // written.
    std::remove(path.c_str());
    setenv("SOFTBOARD_TRACE", path.c_str(), 1);
    grVexilInit();
    // The setting is in place only while the board starts. The calls below are still expected in
    // the file, so the path has to be taken up during grVexilInit, and a board started later
    // without the variable does not inherit it.
    unsetenv("SOFTBOARD_TRACE");
    calls();
    // The shutdown comes before the read because its own line belongs to the result, and the file
    // is then read only after the last traced call.
    grVexilShutdown();
    return trace_text::readLines(path);
}

// One run mixes calls with and without results, null pointers, strings and frame swaps, and the
// whole list of lines is compared, so a missing, extra or swapped line fails the test.
TEST(Trace, OneLinePerCallInOrder)
{
    const std::vector<std::string> lines = traced("softboard_trace.txt", [] {
        grGetString(VX_VERSION);
        grBrdWinOpen(0xffffffff, 7, 0, 1, 0, 2, 1);
        uint32_t pair[2];
        // Results written through a pointer are left out of the line: it shows the code, the size
        // and the returned 8, but not the two words in the pair.
        grGet(VX_ZDEPTH_MINMAX, 8, pair);
        grVertexLayout(VX_PARAM_XY, 0, 1);
        grVertexLayout(VX_PARAM_RGB, 16, 1);
        grConstantColorValue(0xffffff);
        grBufferClear(0, 0, 0xffff);
        ScreenVertex v[3] = {xyRgb(192, 144, 255, 0, 0), xyRgb(512, 192, 0, 255, 0), xyRgb(320, 384, 0, 0, 255)};
        v[0].z = 99; // not declared: not shown
        grDrawTriangle(&v[0], &v[1], &v[2]);
        // A null corner is printed as null in its own place, and the corners on either side of it
        // keep their fields.
        grDrawTriangle(&v[0], nullptr, &v[2]);
        grVertexLayout(VX_PARAM_Q, 12, 1);
        grVertexLayout(VX_PARAM_ST0, 36, 1);
        // Layout calls add up. RGB is still declared from before, so this vertex shows r, g and b
        // as 0 beside the q, s0 and t0 that the two calls above have added.
        ScreenVertex glyph = xyst(10.5f, 16, 18, 24);
        grDrawTriangle(&glyph, &glyph, &glyph);
        TextureInfo font{7, 7, 1, 2, nullptr};
        // 8192 is 128 x 64 texels of one byte each.
        grTexCalcMemRequired(7, 7, 1, 2);
        grTexSource(0, 0x3fe000, 3, &font);
        grTexMaxAddress(0);
        uint16_t pixel;
        grLfbReadRegion(0, 0, 0, 1, 1, 2, &pixel);
        // The quotes inside the name are expected back with backslashes, so the end of the string
        // argument stays recognisable in the line.
        guKptGetInfo("no \"such\" file", nullptr);
        // Each swap is followed by a new heading, whatever its argument. Opening the screen began
        // frame 1, so these two swaps lead to frames 2 and 3, the last of them empty but for the
        // shutdown.
        grBufferSwap(1);
        grBufferSwap(0);
    });
    grBufferSwap(1); // after shutdown: no trace

    const std::vector<std::string> expected = {
        "grVexilInit()",
        "grGetString(164 /*VERSION*/) = \"Softboard 3.0 software board\"",
        "grBrdWinOpen(4294967295, 7 /*640x480*/, 0, 1 /*ABGR*/, 0 /*UPPER_LEFT*/, 2, 1) = 1",
        "# frame 1",
        "grGet(39 /*ZDEPTH_MINMAX*/, 8) = 8",
        "grVertexLayout(1 /*XY*/, 0, 1 /*ENABLE*/)",
        "grVertexLayout(32 /*RGB*/, 16, 1 /*ENABLE*/)",
        "grConstantColorValue(0xffffff)",
        "grBufferClear(0x0, 0, 65535)",
        "grDrawTriangle({x=192 y=144 r=255 g=0 b=0}, {x=512 y=192 r=0 g=255 b=0}, {x=320 y=384 r=0 g=0 b=255})",
        "grDrawTriangle({x=192 y=144 r=255 g=0 b=0}, null, {x=320 y=384 r=0 g=0 b=255})",
        "grVertexLayout(4 /*Q*/, 12, 1 /*ENABLE*/)",
        "grVertexLayout(64 /*ST0*/, 36, 1 /*ENABLE*/)",
        "grDrawTriangle({x=10.5 y=16 q=1 r=0 g=0 b=0 s0=18 t0=24}, {x=10.5 y=16 q=1 r=0 g=0 b=0 s0=18 t0=24}, "
        "{x=10.5 y=16 q=1 r=0 g=0 b=0 s0=18 t0=24})",
        "grTexCalcMemRequired(7, 7, 1, 2 /*ALPHA_8*/) = 8192",
        "grTexSource(0, 0x3fe000, 3 /*BOTH*/, {small=7 large=7 aspect=1 format=2 /*ALPHA_8*/})",
        "grTexMaxAddress(0) = 0x400000",
        "grLfbReadRegion(0 /*FRONT*/, 0, 0, 1, 1, 2) = 1",
        "guKptGetInfo(\"no \\\"such\\\" file\") = 0",
        "grBufferSwap(1)",
        "# frame 2",
        "grBufferSwap(0)",
        "# frame 3",
        "grVexilShutdown()",
    };
    EXPECT_EQ(lines, expected);
}

// Every family of codes, a known code and one the board refuses; the number always stays.
TEST(Trace, CodesCarryTheirNames)
{
    struct Case {
        std::function<void()> call;
        const char* line;
    };
    // A name depends on the argument's position as well as its number: in grAlphaBlendFunction 2
    // is DST_COLOR as the first factor and SRC_COLOR as the second. Refused codes keep their
    // number and are marked unknown. The 174762 bytes are a full chain from 256x256 down to 1x1,
    // 87381 texels, at two bytes each.
    const Case cases[] = {
        {[] { grBrdWinOpen(0, 14, 0, 0, 1, 2, 1); }, "grBrdWinOpen(0, 14 /*1600x1200*/, 0, 0 /*ARGB*/, 1 /*LOWER_LEFT*/, 2, 1) = 1"},
        {[] { grBrdWinOpen(0, 255, 0, 5, 9, 2, 1); }, "grBrdWinOpen(0, 255 /*NONE: 640x480*/, 0, 5 /*unknown*/, 9 /*unknown*/, 2, 1) = 1"},
        {[] { grBrdWinOpen(0, -3, 0, 1, 0, 2, 1); }, "grBrdWinOpen(0, -3 /*unknown: 640x480*/, 0, 1 /*ABGR*/, 0 /*UPPER_LEFT*/, 2, 1) = 1"},
        {[] { grColorCombine(7, 9, 1, 1, 1); },
         "grColorCombine(7 /*SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL*/, 9 /*ONE_MINUS_LOCAL*/, 1 /*CONSTANT*/, 1 /*TEXTURE*/, 1)"},
        {[] { grAlphaCombine(16, 12, 0, 2, 0); },
         "grAlphaCombine(16 /*SCALE_MINUS_LOCAL_ADD_LOCAL_ALPHA*/, 12 /*ONE_MINUS_TEXTURE_ALPHA*/, 0 /*ITERATED*/, "
         "2 /*CONSTANT*/, 0)"},
        {[] { grColorCombine(10, 5, 2, 3, 0); },
         "grColorCombine(10 /*unknown*/, 5 /*unknown*/, 2 /*unknown*/, 3 /*unknown*/, 0)"},
        {[] { grTexCombine(0, 3, 4, 0, 8, 0, 1); },
         "grTexCombine(0, 3 /*SCALE_OTHER*/, 4 /*TEXTURE_ALPHA*/, 0 /*ZERO*/, 8 /*ONE*/, 0, 1)"},
        {[] { grAlphaBlendFunction(2, 2, 15, 6); },
         "grAlphaBlendFunction(2 /*DST_COLOR*/, 2 /*SRC_COLOR*/, 15 /*ALPHA_SATURATE*/, 6 /*ONE_MINUS_SRC_COLOR*/)"},
        {[] { grAlphaBlendFunction(6, 8, 1, 5); },
         "grAlphaBlendFunction(6 /*ONE_MINUS_DST_COLOR*/, 8 /*unknown*/, 1 /*SRC_ALPHA*/, 5 /*ONE_MINUS_SRC_ALPHA*/)"},
        {[] { grAlphaTestFunction(5); }, "grAlphaTestFunction(5 /*NOTEQUAL*/)"},
        {[] { grDepthBufferFunction(8); }, "grDepthBufferFunction(8 /*unknown*/)"},
        {[] { grCullMode(2); }, "grCullMode(2 /*POSITIVE*/)"},
        {[] { grCullMode(3); }, "grCullMode(3 /*unknown*/)"},
        {[] { grBrdOrigin(1); }, "grBrdOrigin(1 /*LOWER_LEFT*/)"},
        {[] { grCoordinateSpace(1); }, "grCoordinateSpace(1 /*CLIP_COORDS*/)"},
        {[] { grTexFilterMode(0, 0, 1); }, "grTexFilterMode(0, 0 /*POINT*/, 1 /*BILINEAR*/)"},
        {[] { grTexFilterMode(0, 2, 1); }, "grTexFilterMode(0, 2 /*unknown*/, 1 /*BILINEAR*/)"},
        {[] { grTexMipMapMode(0, 1, 0); }, "grTexMipMapMode(0, 1 /*NEAREST*/, 0)"},
        {[] { grTexCalcMemRequired(0, 8, 0, 13); }, "grTexCalcMemRequired(0, 8, 0, 13 /*ALPHA_INTENSITY_88*/) = 174762"},
        {[] { grTexCalcMemRequired(0, 8, 0, 6); }, "grTexCalcMemRequired(0, 8, 0, 6 /*unknown*/) = 0"},
        {[] {
             // The texel pointer is null, and the expected line shows just the four other fields.
             TextureInfo info{0, 0, 0, 14, nullptr};
             grTexDownloadMipMap(0, 0, 1, &info);
         },
         "grTexDownloadMipMap(0, 0x0, 1 /*EVEN*/, {small=0 large=0 aspect=0 format=14 /*AP_88*/})"},
        {[] { grTexSource(0, 0, 4, nullptr); }, "grTexSource(0, 0x0, 4 /*unknown*/, null)"},
        {[] { grVertexLayout(0x51, 56, 0); }, "grVertexLayout(81 /*Q1*/, 56, 0 /*DISABLE*/)"},
        {[] { grVertexLayout(0x30, 8, 2); }, "grVertexLayout(48 /*unknown*/, 8, 2 /*unknown*/)"},
        {[] {
             uint16_t depth;
             grLfbReadRegion(2, 0, 0, 1, 1, 2, &depth);
         },
         "grLfbReadRegion(2 /*AUX*/, 0, 0, 1, 1, 2) = 1"},
        {[] {
             uint32_t size;
             grGet(VX_STATE_SIZE, 4, &size);
         },
         "grGet(6 /*STATE_SIZE*/, 4) = 4"},
        {[] { grGet(40, 4, nullptr); }, "grGet(40 /*unknown*/, 4) = 0"},
        {[] { grGetString(0); }, "grGetString(0 /*unknown*/) = \"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case gets a board of its own, so state set by one call cannot reach the next case.
        const std::vector<std::string> lines = traced("softboard_trace_names.txt", [&c] {
            grBrdWinOpen(0, 0, 0, 0, 0, 2, 1); // a screen for the calls that need one
            c.call();
        });
        // grVexilInit, the screen, its heading, the call, maybe a heading, grVexilShutdown.
        ASSERT_GE(lines.size(), 5u);
        // Index 3 follows from the fixed start: 0 is grVexilInit, 1 the opened screen, 2 its
        // heading. A case that opens the screen again adds a heading after its own line, which
        // leaves this index unchanged.
        EXPECT_EQ(lines[3], c.line);
        // Taken back to bare numbers, the line is the call as it was made.
        EXPECT_EQ(trace_text::withoutNames(lines[3]).find("/*"), std::string::npos);
    }
}

// Reads the first field of that name in the line, which is the first corner's.
float readBack(const std::string& line, const std::string& name)
{
    // The leading space makes the whole name match, but it also means x cannot be found this way,
    // since x follows the brace directly.
    const size_t at = line.find(" " + name + "=");
    // NaN has a bit pattern unlike any value tested, so a missing field fails the comparison
    // instead of passing as a zero.
    if (at == std::string::npos) return std::nanf("");
    return std::strtof(line.c_str() + at + name.size() + 2, nullptr);
}

// Comparing bits tells -0.0 from 0.0, which == would call equal.
uint32_t bitsOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Six digits would read 0.1f + one step back as 0.1f, and 16777217's neighbour as itself.
TEST(Trace, FloatsReadBackToTheirBits)
{
    const float values[] = {0.1f,
                            std::nextafter(0.1f, 1.0f),
                            1.0f / 3.0f,
                            240.000015f,
                            16777215.0f,
                            -1234.5677f,
                            1e-30f,
                            1.17549435e-38f,        // the smallest normal
                            1.40129846e-45f,        // the smallest subnormal
                            3.40282347e38f,         // the largest
                            std::nextafter(255.0f, 0.0f),
                            -0.0f};
    for (const float value : values) {
        SCOPED_TRACE(value);
        const std::vector<std::string> lines = traced("softboard_trace_floats.txt", [value] {
            grBrdWinOpen(0, 0, 0, 0, 0, 2, 1);
            grVertexLayout(VX_PARAM_XY, 0, 1);
            grVertexLayout(VX_PARAM_Q, 12, 1);
            ScreenVertex v{};
            v.x = value;
            // The negated value puts both signs of every number through the trace, zero included.
            v.y = -value;
            v.q = value;
            grDrawTriangle(&v, &v, &v);
        });
        ASSERT_GE(lines.size(), 6u);
        // Two layout calls follow the heading at index 2, so the triangle is at 5.
        const std::string& line = lines[5];
        ASSERT_EQ(line.rfind("grDrawTriangle({x=", 0), 0u) << line;
        // Cuts the line to start at the first corner, "{x=...", so that skipping three characters
        // lands on the number.
        const std::string first = "{" + line.substr(line.find('{') + 1);
        EXPECT_EQ(bitsOf(std::strtof(first.c_str() + 3, nullptr)), bitsOf(value)) << line;
        EXPECT_EQ(bitsOf(readBack(line, "y")), bitsOf(-value)) << line;
        EXPECT_EQ(bitsOf(readBack(line, "q")), bitsOf(value)) << line;
    }
}

} // namespace

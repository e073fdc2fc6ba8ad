// console_render_test.cpp - drawing the console: the library calls of one frame, read from
// the board's call trace; the glyphs' pixels over a coloured frame; the caller's state given
// back; and no call at all from a console switched off.
#include "testlib/tlib.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testlib/console_internal.h"
#include "trace_text.h"
#include "testlib/font.h"

namespace {

const char noFont[] = "KZ_VEXIL_NO_FONT";

// Colour values in the format the screen is opened with, 0xAABBGGRR.
const uint32_t white = 0xffffff;
const uint32_t yellow = 0x00ffff;
const uint32_t blue = 0xff0000;

struct Pixel {
    int r, g, b; // 5, 6 and 5 bits
};

Pixel unpack(uint16_t p)
{
    return Pixel{p >> 11, (p >> 5) & 0x3f, p & 0x1f};
}

// The pixel test enlarges every texel to scale x scale pixels and probes the pixel whose
// centre is nearest the texel's. That centre is 1/(2 scale) texel off along each axis, so
// bilinear filtering mixes in up to 1 - (1 - 1/(2 scale))^2 of the neighbouring texels: with
// scale 8, 12% of full scale, four 5-bit steps, and one more for rounding to 5-6-5.
const int scale = 8;
const int fiveBitTolerance = 5;
static_assert(31.0 * (1.0 - (1.0 - 0.5 / scale) * (1.0 - 0.5 / scale)) + 1.0 <= fiveBitTolerance);

bool near(const Pixel& a, const Pixel& b)
{
    return abs(a.r - b.r) <= fiveBitTolerance && abs(a.g - b.g) <= 2 * fiveBitTolerance &&
           abs(a.b - b.b) <= fiveBitTolerance;
}

std::string show(const Pixel& p)
{
    return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) +
           ")";
}

class ConsoleRender : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv(noFont);
        setenv("SOFTBOARD_DISPLAY", "none", 1);
        const char* out = getenv("TRISHADE_TEST_OUT");
        // The process id keeps two test runs at the same time apart.
        tracePath = std::string(out != nullptr && *out != '\0' ? out : "/tmp") + "/console_" +
                    testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                    std::to_string(getpid()) + ".trace";
        setenv("SOFTBOARD_TRACE", tracePath.c_str(), 1);
        grVexilInit();
    }
    void TearDown() override
    {
        grVexilShutdown();
        unsetenv("SOFTBOARD_TRACE");
        if (!HasFailure()) remove(tracePath.c_str()); // a failing test leaves it to read
        unsetenv(noFont);
    }

    // Opens the screen and declares the layout the way the test driver does.
    void openScreen(const char* resolution)
    {
        const int32_t code = tlGetResolutionConstant(resolution, &width, &height);
        ASSERT_NE(code, 255) << resolution;
        tlSetScreen(width, height);
        grBrdSelect(0);
        grBrdWinOpen(tlGethWnd(), code, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
        grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    }

    // The calls in their plain form: these checks compare numbers.
    std::vector<std::string> traceLines() const { return trace_text::readPlainTrace(tracePath); }

    // The trace lines that tlConRender adds.
    std::vector<std::string> renderCalls() const
    {
        const size_t before = traceLines().size();
        tlConRender();
        std::vector<std::string> lines = traceLines();
        lines.erase(lines.begin(), lines.begin() + long(before));
        return lines;
    }

    std::vector<uint16_t> frontBuffer() const
    {
        std::vector<uint16_t> pixels(size_t(width) * size_t(height));
        grLfbReadRegion(VX_BUFFER_FRONT, 0, 0, uint32_t(width), uint32_t(height),
                        uint32_t(width) * 2, pixels.data());
        return pixels;
    }

    std::string tracePath;
    float width = 0.0f;
    float height = 0.0f;
};

std::string callName(const std::string& line)
{
    return line.substr(0, line.find('('));
}

// The vertices of a grDrawTriangle line, each as its slots' names and values.
std::vector<std::map<std::string, double>> vertices(const std::string& line)
{
    std::vector<std::map<std::string, double>> result;
    for (size_t open = line.find('{'); open != std::string::npos; open = line.find('{', open)) {
        const size_t close = line.find('}', open);
        std::map<std::string, double> slots;
        const std::string body = line.substr(open + 1, close - open - 1);
        for (size_t at = 0; at < body.size();) {
            size_t end = body.find(' ', at);
            if (end == std::string::npos) end = body.size();
            const std::string item = body.substr(at, end - at);
            const size_t eq = item.find('=');
            if (eq != std::string::npos) slots[item.substr(0, eq)] = atof(item.c_str() + eq + 1);
            at = end + 1;
        }
        result.push_back(slots);
        open = close;
    }
    return result;
}

struct Corner {
    float x, y, s, t;
};

// A traced vertex against a corner; the trace prints %g, six significant digits.
void expectCorner(const std::map<std::string, double>& v, const Corner& c, const char* which)
{
    SCOPED_TRACE(which);
    auto value = [&v](const char* name) {
        const auto it = v.find(name);
        return it == v.end() ? -1e30 : it->second;
    };
    auto tolerance = [](double expected) { return 1e-5 * (fabs(expected) + 1.0); };
    EXPECT_NEAR(value("x"), c.x, tolerance(c.x));
    EXPECT_NEAR(value("y"), c.y, tolerance(c.y));
    EXPECT_NEAR(value("s0"), c.s, tolerance(c.s));
    EXPECT_NEAR(value("t0"), c.t, tolerance(c.t));
    EXPECT_EQ(value("q"), 1.0);
}

TEST_F(ConsoleRender, DriverFrameMakesTheConsoleCallsInOrder)
{
    openScreen("640x480");
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 60, 30, white);
    tlConOutput("Press a key to quit\n");
    char font[96];
    snprintf(font, sizeof font, "0, 0x%x, 3, {small=7 large=7 aspect=1 format=2}",
             grTexMaxAddress(0) - grTexCalcMemRequired(7, 7, 1, 2));

    const std::vector<std::string> calls = renderCalls();
    const std::string text = "PRESS A KEY TO QUIT";
    const size_t drawn = 15; // the letters; the four spaces make no call
    ASSERT_EQ(calls.size(), 20 + 3 * drawn + 2);

    const std::vector<std::string> setUp = {
        "grVertexLayout(1, 0, 1)",
        "grVertexLayout(4, 12, 1)",
        "grVertexLayout(64, 36, 1)",
        "grCoordinateSpace(0)",
        "grColorCombine(3, 1, 1, 1, 0)",
        "grAlphaCombine(3, 8, 1, 1, 0)",
        "grTexCombine(0, 1, 0, 1, 0, 0, 0)",
        "grAlphaBlendFunction(1, 5, 4, 0)",
        "grAlphaTestFunction(7)",
        "grTexFilterMode(0, 1, 1)",
        "grTexMipMapMode(0, 0, 0)",
        "grDepthBufferFunction(7)",
        "grAlphaTestReferenceValue(1)",
        "grBrdOrigin(0)",
        "grCullMode(0)",
        std::string("grTexDownloadMipMap(") + font + ")",
        std::string("grTexSource(") + font + ")",
        "grClipWindow(0, 0, 640, 480)",
    };
    EXPECT_EQ(callName(calls[0]), "grVexilGetState");
    EXPECT_EQ(callName(calls[1]), "grVexilGetVertexLayout");
    for (size_t i = 0; i < setUp.size(); i++) EXPECT_EQ(calls[2 + i], setUp[i]) << "call " << i + 2;

    EXPECT_EQ(callName(calls[calls.size() - 2]), "grVexilSetState");
    EXPECT_EQ(callName(calls[calls.size() - 1]), "grVexilSetVertexLayout");

    // Each letter: its colour, then its cell's quad over its glyph.
    const float cellWidth = 1.0f / 60.0f;
    const float cellHeight = 1.0f / 30.0f;
    size_t at = 20;
    float x = 0.0f;
    for (size_t column = 0; column < text.size(); column++, x += cellWidth) {
        if (text[column] == ' ') continue;
        SCOPED_TRACE(std::string("letter '") + text[column] + "' in column " +
                     std::to_string(column));
        EXPECT_EQ(calls[at], "grConstantColorValue(0xffffff)");
        ASSERT_EQ(callName(calls[at + 1]), "grDrawTriangle");
        ASSERT_EQ(callName(calls[at + 2]), "grDrawTriangle");
        const auto first = vertices(calls[at + 1]);
        const auto second = vertices(calls[at + 2]);
        ASSERT_EQ(first.size(), 3u);
        ASSERT_EQ(second.size(), 3u);

        const int32_t glyph = int32_t(strchr(fontString, text[column]) - fontString);
        const float s = float(glyph % charsPerLine * fontWidth);
        const float t = float(glyph / charsPerLine * fontHeight);
        const float x0 = tlScaleX(x), x1 = tlScaleX(x + cellWidth);
        const float y1 = tlScaleY(cellHeight);
        const Corner topLeft{x0, 0.0f, s, t}, topRight{x1, 0.0f, s + 18, t};
        const Corner bottomLeft{x0, y1, s, t + 24}, bottomRight{x1, y1, s + 18, t + 24};
        expectCorner(first[0], topLeft, "first triangle, top left");
        expectCorner(first[1], bottomRight, "first triangle, bottom right");
        expectCorner(first[2], bottomLeft, "first triangle, bottom left");
        expectCorner(second[0], topLeft, "second triangle, top left");
        expectCorner(second[1], topRight, "second triangle, top right");
        expectCorner(second[2], bottomRight, "second triangle, bottom right");
        at += 3;
    }

    // The 'P' in the first cell: (0, 0) to (10.67, 16) pixels over s 18-36, t 24-48.
    expectCorner(vertices(calls[21])[1], Corner{640.0f / 60.0f, 16.0f, 36.0f, 48.0f},
                 "the P's bottom right");
}

// Blanks, codes the font lacks and codes from 128 on draw nothing; a letter between them
// draws in its own column.
TEST_F(ConsoleRender, OnlyCellsWithAGlyphDraw)
{
    openScreen("640x480");
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 60, 30, white);
    tlConOutput("# ?\t=%c\xe9\xff", 'q');
    const std::vector<std::string> calls = renderCalls();
    ASSERT_EQ(calls.size(), 20u + 3u + 2u);
    EXPECT_EQ(calls[20], "grConstantColorValue(0xffffff)");
    const float x = tlScaleX(1.0f / 60 + 1.0f / 60 + 1.0f / 60 + 1.0f / 60 + 1.0f / 60);
    const int32_t glyph = int32_t(strchr(fontString, 'Q') - fontString);
    const Corner topLeft{x, 0.0f, float(glyph % charsPerLine * fontWidth),
                         float(glyph / charsPerLine * fontHeight)};
    expectCorner(vertices(calls[21])[0], topLeft, "the Q's top left");
}

// The walk over a row stops after its last glyph: every glyph still draws, at the place the
// running sum along its row gives, whatever column of the row it ends on.
TEST_F(ConsoleRender, EveryRowDrawsUpToItsLastGlyph)
{
    openScreen("640x480");
    const int n = 20;
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, n, n, white);
    for (int row = 0; row < n; ++row) tlConOutput("%*sA%s", row, "", row + 1 < n ? "\n" : "");
    const std::vector<std::string> calls = renderCalls();
    ASSERT_EQ(calls.size(), 20u + 3u * n + 2u);
    const int32_t glyph = int32_t(strchr(fontString, 'A') - fontString);
    const float s = float(glyph % charsPerLine * fontWidth), t = float(glyph / charsPerLine * fontHeight);
    for (int row = 0; row < n; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        float x = 0.0f;
        for (int column = 0; column < row; ++column) x += 1.0f / float(n);
        const std::string& triangle = calls[20 + 3 * size_t(row) + 1];
        ASSERT_EQ(callName(triangle), "grDrawTriangle");
        expectCorner(vertices(triangle)[0], Corner{tlScaleX(x), tlScaleY(float(row) * (1.0f / float(n))), s, t},
                     "top left");
    }
}

// Whatever put text where in the grid (rows further down, a row filled to its last column
// and the wrap put off, scrolling, a clear, a new set-up), a frame draws every glyph cell the
// grid holds and nothing else: the glyph of each, row by row, at its row's top edge.
TEST_F(ConsoleRender, EveryGlyphTheGridHoldsDraws)
{
    openScreen("640x480");
    struct Step {
        const char* name;
        void (*run)();
    };
    const Step steps[] = {
        {"one line", [] { tlConOutput("AB"); }},
        {"the last row", [] { tlConOutput("\n\n\n\nC"); }},
        {"a row filled, the wrap put off", [] { tlConClear(), tlConOutput("\n\n\nDEFGHIJK"); }},
        {"the put-off wrap taken", [] { tlConOutput("L"); }},
        {"scrolled twice", [] { tlConOutput("\nMN\nO"); }},
        {"cleared", [] { tlConClear(); }},
        {"the third row after a clear", [] { tlConOutput("\n\nP Q"); }},
        {"down to the last row again", [] { tlConOutput("\n\nS"); }},
        {"set up again, fewer rows", [] { tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 6, 3, white); }},
        {"blanks alone", [] { tlConOutput("\n\n   "); }},
        {"after the blanks", [] { tlConOutput("\n\nR"); }},
    };
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 8, 5, white);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        // Each glyph cell's glyph and top edge, top row first, as the grid has them.
        std::vector<std::pair<float, float>> wanted; // (t, y) of each cell's top left
        const ConsoleView view = consoleView();
        const int rows = view.rows, columns = view.columns;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const uint8_t c = view.grid[row * columns + column];
                if (c == ' ' || strchr(fontString, c) == nullptr) continue;
                const int32_t glyph = int32_t(strchr(fontString, c) - fontString);
                wanted.push_back({float(glyph / charsPerLine * fontHeight), tlScaleY(float(row) * (1.0f / float(rows)))});
            }
        }
        std::vector<std::pair<float, float>> drawn;
        const std::vector<std::string> calls = renderCalls();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (callName(calls[i]) != "grDrawTriangle" || callName(calls[i - 1]) != "grConstantColorValue") continue;
            const std::map<std::string, double> topLeft = vertices(calls[i])[0];
            drawn.push_back({float(topLeft.at("t0")), float(topLeft.at("y"))});
        }
        ASSERT_EQ(drawn.size(), wanted.size());
        for (size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_NEAR(drawn[i].first, wanted[i].first, 1e-4) << "cell " << i;
            EXPECT_NEAR(drawn[i].second, wanted[i].second, 1e-3) << "cell " << i;
        }
    }
}

TEST_F(ConsoleRender, NoFontConsoleMakesNoCall)
{
    openScreen("640x480");
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 60, 30, white);
    tlConOutput("Press a key to quit\n");
    ASSERT_FALSE(renderCalls().empty());

    setenv(noFont, "", 1);
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 60, 30, white);
    EXPECT_TRUE(renderCalls().empty());
    EXPECT_NE(consoleView().state, nullptr);
    EXPECT_NE(consoleView().vlstate, nullptr);
}

// Fourteen large cells by four, one per glyph in the order of the font: the frame shows the
// font image eight times enlarged, so each texel's 8 x 8 pixels are probed at their centre.
TEST_F(ConsoleRender, OpaqueTexelsShowTheConsoleColourClearOnesTheFrame)
{
    openScreen("1024x768");
    const float right = float(charsPerLine * glyphTexelsX * scale) / width;
    const float bottom = float(4 * glyphTexelsY * scale) / height;
    tlConSet(0.0f, 0.0f, right, bottom, charsPerLine, 4, yellow);
    ASSERT_EQ(tlConOutput("%s", fontString), fontGlyphCount);

    const uint32_t depth = 0xffff;
    grBufferClear(blue, 0, depth);
    tlConRender();
    grBufferSwap(0);

    // The caller loads a texture of its own over the font between frames; the next frame
    // must still show the font.
    std::vector<uint8_t> clear(fontImageBytes, 0);
    TextureInfo other = {7, 7, 1, VX_TEXFMT_ALPHA_8, clear.data()};
    grTexDownloadMipMap(0, consoleView().fontAddress, VX_MIPMAPLEVELMASK_BOTH, &other);

    grBufferClear(blue, 0, depth);
    tlConRender();
    grBufferSwap(0);
    const std::vector<uint16_t> frame = frontBuffer();

    const Pixel background = unpack(frame[size_t(width) * size_t(height) - 1]);
    ASSERT_TRUE(near(background, Pixel{0, 0, 31})) << show(background);
    const Pixel text{31, 63, 0};
    int wrong = 0;
    for (int row = 0; row < 4 * glyphTexelsY; row++) {
        for (int column = 0; column < charsPerLine * glyphTexelsX; column++) {
            const int px = column * scale + scale / 2;
            const int py = row * scale + scale / 2;
            const bool opaque = fontData()[row * fontImageWidth + column] == 0xFF;
            const Pixel got = unpack(frame[size_t(py) * size_t(width) + size_t(px)]);
            const Pixel& want = opaque ? text : background;
            if (!near(got, want) && wrong++ < 10)
                ADD_FAILURE() << "texel (" << column << ", " << row << ") of '"
                              << fontString[row / glyphTexelsY * charsPerLine +
                                            column / glyphTexelsX]
                              << "' at pixel (" << px << ", " << py << "): expected "
                              << show(want) << ", got " << show(got);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The caller's settings hold after the console has drawn: a Gouraud triangle drawn after
// tlConRender is the triangle drawn before, pixel for pixel, for the driver's settings and for
// a caller that clips.
TEST_F(ConsoleRender, CallerFindsItsStateAsItLeftIt)
{
    openScreen("640x480");
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 60, 30, white);
    tlConOutput("Press a key to quit\n");
    grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                   VX_COMBINE_OTHER_CONSTANT, 0);
    grCoordinateSpace(VX_CLIP_COORDS);

    ScreenVertex corners[3] = {};
    const float at[3][2] = {{0.3f, 0.3f}, {0.8f, 0.4f}, {0.5f, 0.8f}};
    for (int i = 0; i < 3; i++) {
        corners[i].x = tlScaleX(at[i][0]);
        corners[i].y = tlScaleY(at[i][1]);
    }
    corners[0].r = 255.0f;
    corners[1].g = 255.0f;
    corners[2].b = 255.0f;

    uint32_t stateSize = 0, layoutSize = 0;
    grGet(VX_STATE_SIZE, 4, &stateSize);
    grGet(VX_VERTEX_LAYOUT_SIZE, 4, &layoutSize);
    ASSERT_GT(stateSize, 0u);
    ASSERT_GT(layoutSize, 0u);

    const struct {
        const char* name;
        uint32_t clip[4];
    } callers[] = {{"driver", {0, 0, 640, 480}}, {"clipping", {100, 50, 400, 300}}};
    const uint32_t fullScreen[4] = {0, 0, 640, 480};
    auto clipTo = [](const uint32_t* clip) { grClipWindow(clip[0], clip[1], clip[2], clip[3]); };
    for (const auto& caller : callers) {
        SCOPED_TRACE(caller.name);
        // Each frame is cleared whole, then drawn under the caller's clip window.
        clipTo(fullScreen);
        grBufferClear(0, 0, 0xffff);
        clipTo(caller.clip);
        grDrawTriangle(&corners[0], &corners[1], &corners[2]);
        grBufferSwap(0);
        const std::vector<uint16_t> before = frontBuffer();

        clipTo(fullScreen);
        grBufferClear(0, 0, 0xffff);
        clipTo(caller.clip);
        std::vector<uint8_t> stateBefore(stateSize), stateAfter(stateSize);
        std::vector<uint8_t> layoutBefore(layoutSize), layoutAfter(layoutSize);
        grVexilGetState(stateBefore.data());
        grVexilGetVertexLayout(layoutBefore.data());
        tlConRender();
        grVexilGetState(stateAfter.data());
        grVexilGetVertexLayout(layoutAfter.data());
        EXPECT_EQ(stateAfter, stateBefore);
        EXPECT_EQ(layoutAfter, layoutBefore);
        grDrawTriangle(&corners[0], &corners[1], &corners[2]);
        grBufferSwap(0);
        const std::vector<uint16_t> after = frontBuffer();

        // The text stands in row 0 of the console, above the triangle: below it, every pixel
        // is as before; in it, the text was drawn.
        const size_t textBottom = size_t(tlScaleY(1.0f / 30.0f)) * size_t(width);
        int differing = 0;
        for (size_t i = textBottom; i < after.size(); i++) {
            if (after[i] != before[i] && differing++ < 5)
                ADD_FAILURE() << "pixel (" << i % size_t(width) << ", " << i / size_t(width)
                              << "): before 0x" << std::hex << before[i] << ", after 0x"
                              << after[i] << std::dec;
        }
        EXPECT_EQ(differing, 0);
        bool textDrawn = false;
        for (size_t i = 0; i < textBottom; i++) textDrawn |= after[i] != before[i];
        EXPECT_TRUE(textDrawn);
    }
}

} // namespace

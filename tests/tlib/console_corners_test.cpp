// console_corners_test.cpp - where the console puts its cells, bit for bit: the quads'
// corners as tlConRender hands them to the board, for consoles anywhere on the screen and of
// any size, against the placement rule worked out here in single precision.
#include "testlib/tlib.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "call_recorder.h"

namespace {

// The font's characters in the order of its cells, 14 cells of 18 x 24 texture units a row.
const char glyphOrder[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:*-+/_()<>|[]{}! ";

std::string bits(float value)
{
    char text[64];
    snprintf(text, sizeof text, "%.9g (%a)", double(value), double(value));
    return text;
}

// Exactly equal, or a message that shows both values to the last bit.
testing::AssertionResult same(const char* what, float got, float want)
{
    if (memcmp(&got, &want, sizeof got) == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << what << ": got " << bits(got) << ", expected " << bits(want);
}

struct Placement {
    const char* what;
    const char* resolution;
    float left, top, right, bottom;
    int32_t columns, rows;
};

// The driver's console, and consoles that start away from the screen's corner, with cell
// sizes that are no whole number of pixels.
const Placement placements[] = {
    {"the driver's console", "640x480", 0.0f, 0.0f, 1.0f, 1.0f, 60, 30},
    {"an offset console of odd size", "800x600", 0.13f, 0.27f, 0.91f, 0.83f, 7, 5},
    {"a narrow console low on the screen", "1024x768", 0.3f, 0.55f, 0.7f, 0.95f, 13, 3},
    {"a console of one column", "400x300", 0.6f, 0.1f, 0.9f, 0.7f, 1, 4},
};

// A short name in place of the bytes of the case, for the test's name and its messages.
void PrintTo(const Placement& p, std::ostream* out) { *out << p.resolution << " " << p.columns << "x" << p.rows; }

class ConsoleCorners : public testing::TestWithParam<Placement> {
protected:
    void SetUp() override
    {
        unsetenv("KZ_VEXIL_NO_FONT");
        setenv("SOFTBOARD_DISPLAY", "none", 1);
        grVexilInit();
    }
    void TearDown() override { grVexilShutdown(); }
};

TEST_P(ConsoleCorners, EveryCellIsPlacedByTheRunningSumAndScaledAtItsEdges)
{
    const Placement& p = GetParam();
    float width = 0.0f, height = 0.0f;
    const int32_t code = tlGetResolutionConstant(p.resolution, &width, &height);
    ASSERT_NE(code, 255);
    tlSetScreen(width, height);
    grBrdSelect(0);
    grBrdWinOpen(tlGethWnd(), code, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    tlConSet(p.left, p.top, p.right, p.bottom, p.columns, p.rows, 0xffffff);

    // Every cell holds a glyph, a different one from its neighbours, so that every cell
    // draws; the last row is left without its line end so nothing scrolls.
    std::vector<std::string> grid(size_t(p.rows));
    int next = 0;
    for (int32_t row = 0; row < p.rows; row++) {
        for (int32_t column = 0; column < p.columns; column++) {
            grid[size_t(row)] += glyphOrder[next];
            next = (next + 1) % 55; // the space, the last of the order, is never drawn
        }
        tlConOutput("%s%s", grid[size_t(row)].c_str(), row + 1 < p.rows ? "\n" : "");
    }

    TriangleRecorder recorder;
    tlConRender();
    ASSERT_EQ(recorder.triangles.size(), size_t(2 * p.rows * p.columns));

    // The rule: the cell's size is its share of the console's own extent; rows go down from
    // the top edge by row x height; along a row x is a running sum from the left edge; a
    // corner is the scaled sum x + width, never the sum of scaled parts.
    const float cellWidth = (p.right - p.left) / float(p.columns);
    const float cellHeight = (p.bottom - p.top) / float(p.rows);
    size_t at = 0;
    for (int32_t row = 0; row < p.rows; row++) {
        const float y = p.top + float(row) * cellHeight;
        float x = p.left;
        for (int32_t column = 0; column < p.columns; column++, x += cellWidth) {
            SCOPED_TRACE("cell (" + std::to_string(row) + ", " + std::to_string(column) + ")");
            const float yEnd = y + cellHeight, xEnd = x + cellWidth;
            const float x0 = x * width, x1 = xEnd * width;
            const float y0 = y * height, y1 = yEnd * height;
            const int glyph = int(strchr(glyphOrder, grid[size_t(row)][size_t(column)]) - glyphOrder);
            const float s0 = float(glyph % 14 * 18), t0 = float(glyph / 14 * 24);
            struct Corner {
                float x, y, s, t;
            };
            const Corner topLeft{x0, y0, s0, t0}, topRight{x1, y0, s0 + 18, t0};
            const Corner bottomLeft{x0, y1, s0, t0 + 24}, bottomRight{x1, y1, s0 + 18, t0 + 24};
            // The cell's two triangles: (top left, bottom right, bottom left), then (top
            // left, top right, bottom right).
            const Corner* want[2][3] = {{&topLeft, &bottomRight, &bottomLeft}, {&topLeft, &topRight, &bottomRight}};
            for (int half = 0; half < 2; half++) {
                const RecordedTriangle& got = recorder.triangles[at++];
                for (int k = 0; k < 3; k++) {
                    const ScreenVertex& v = got.v[k];
                    const Corner& c = *want[half][k];
                    SCOPED_TRACE("triangle " + std::to_string(half) + ", vertex " + std::to_string(k));
                    EXPECT_TRUE(same("x", v.x, c.x));
                    EXPECT_TRUE(same("y", v.y, c.y));
                    EXPECT_TRUE(same("s0", v.s0, c.s));
                    EXPECT_TRUE(same("t0", v.t0, c.t));
                    EXPECT_TRUE(same("q", v.q, 1.0f));
                }
            }
            if (HasFailure()) return; // one bad cell says it; the rest would repeat it
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, ConsoleCorners, testing::ValuesIn(placements),
                         [](const testing::TestParamInfo<Placement>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c != '\0'; c++)
                                 if (isalnum((unsigned char)*c)) name += *c;
                             return name;
                         });

} // namespace

// scenes_test.cpp - the benchmark scenes are what their figures claim: ten thousand triangles
// of the stated areas, all on the screen, and a dense texture with no texel a loop could take
// a shortcut on. A figure measured on the wrong scene would be believed all the same.
#include "bench/board_scenes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using bench::SceneTriangle;
using bench::Triangles;

double area(const SceneTriangle& t)
{
    return std::fabs((double(t.x[1]) - t.x[0]) * (double(t.y[2]) - t.y[0]) -
                     (double(t.x[2]) - t.x[0]) * (double(t.y[1]) - t.y[0])) / 2;
}

TEST(BenchScenes, TrianglesHaveTheirAreasAndStayOnTheScreen)
{
    const bench::ScreenSize size = bench::screenSize(bench::kFillResolution);
    for (Triangles kind : bench::kTriangleScenes) {
        SCOPED_TRACE(bench::trianglesName(kind));
        const auto& scene = bench::sceneTriangles(kind);
        ASSERT_EQ(scene.size(), size_t(bench::kTrianglesPerFrame));
        double smallest = 0, largest = 0;
        bench::triangleAreaRange(kind, smallest, largest);
        // The corners are floats: their rounding moves an area by far less than this.
        const double slack = 1e-3 * largest;
        double lowest = largest, highest = 0, total = 0;
        int clockwise = 0;
        for (size_t i = 0; i < scene.size(); ++i) {
            const SceneTriangle& t = scene[i];
            const double a = area(t);
            ASSERT_GE(a, smallest - slack) << "triangle " << i;
            ASSERT_LE(a, largest + slack) << "triangle " << i;
            lowest = std::min(lowest, a), highest = std::max(highest, a), total += a;
            for (int c = 0; c < 3; ++c) {
                ASSERT_TRUE(t.x[c] >= 0 && t.x[c] <= size.width && t.y[c] >= 0 && t.y[c] <= size.height)
                    << "triangle " << i << " corner " << c << " at (" << t.x[c] << ", " << t.y[c] << ")";
                ASSERT_TRUE(t.r[c] >= 0 && t.r[c] <= 255 && t.g[c] >= 0 && t.g[c] <= 255 && t.b[c] >= 0 && t.b[c] <= 255);
            }
            const double cross = (double(t.x[1]) - t.x[0]) * (double(t.y[2]) - t.y[0]) -
                                 (double(t.x[2]) - t.x[0]) * (double(t.y[1]) - t.y[0]);
            clockwise += cross > 0;
        }
        // Spread over the whole range, not bunched at one end of it.
        const double span = largest - smallest;
        EXPECT_LT(lowest, smallest + 0.05 * span);
        EXPECT_GT(highest, largest - 0.05 * span);
        EXPECT_NEAR(total / double(scene.size()), (smallest + largest) / 2, 0.05 * span);
        // Both windings, about half each.
        EXPECT_NEAR(clockwise, bench::kTrianglesPerFrame / 2, bench::kTrianglesPerFrame / 20);
    }
}

TEST(BenchScenes, TrianglesAreSpreadOverTheScreen)
{
    // Each of the screen's sixteenths holds some of every scene's triangles.
    const bench::ScreenSize size = bench::screenSize(bench::kFillResolution);
    for (Triangles kind : bench::kTriangleScenes) {
        SCOPED_TRACE(bench::trianglesName(kind));
        int cells[4][4] = {};
        for (const SceneTriangle& t : bench::sceneTriangles(kind)) {
            const int cx = std::min(3, int(t.x[0] * 4 / float(size.width))), cy = std::min(3, int(t.y[0] * 4 / float(size.height)));
            ++cells[cy][cx];
        }
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) EXPECT_GT(cells[y][x], bench::kTrianglesPerFrame / 32) << "cell " << x << ", " << y;
        }
    }
}

TEST(BenchScenes, DenseTextureHasNoFullyClearOrOpaqueTexel)
{
    const uint8_t* texels = bench::denseImage();
    int seen[256] = {};
    for (int i = 0; i < bench::kDenseWidth * bench::kDenseHeight; ++i) {
        ASSERT_TRUE(texels[i] != 0 && texels[i] != 255) << "texel " << i << " is " << int(texels[i]);
        ++seen[texels[i]];
    }
    // Neighbours differ almost everywhere: no long runs of one value to copy.
    int equalNeighbours = 0;
    for (int i = 1; i < bench::kDenseWidth * bench::kDenseHeight; ++i) equalNeighbours += texels[i] == texels[i - 1];
    EXPECT_LT(equalNeighbours, bench::kDenseWidth * bench::kDenseHeight / 50);
    int distinct = 0;
    for (int v = 0; v < 256; ++v) distinct += seen[v] != 0;
    EXPECT_GT(distinct, 200);
}

} // namespace

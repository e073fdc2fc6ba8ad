// raster_test.cpp - coverage: the span rasterizer against the per-pixel reference, the
// top-left rule on shared edges, snapping, windings and culling.
#include "board_helpers.h"

#include <cmath>
#include <cstring>
#include <random>

using namespace boardtest;
using softboard::Rect;
using softboard::Triangle;

namespace {

constexpr uint32_t kMagenta = 0xff00ff; // clear colour no Gouraud ramp of pure corners reaches
constexpr uint16_t kMagenta565 = 0xf81f;

// Pixel centres strictly inside a convex polygon (given in either winding), and ones on or
// inside its boundary, computed in double from the caller's corners.
struct Polygon {
    std::vector<std::pair<double, double>> corners;
    double side(size_t i, double x, double y) const
    {
        const auto& [ax, ay] = corners[i];
        const auto& [bx, by] = corners[(i + 1) % corners.size()];
        return (bx - ax) * (y - ay) - (by - ay) * (x - ax);
    }
    int classify(double x, double y) const // 2 strictly inside, 1 on the boundary, 0 outside
    {
        bool allPositive = true, allNegative = true, anyZero = false;
        for (size_t i = 0; i < corners.size(); ++i) {
            const double s = side(i, x, y);
            anyZero = anyZero || s == 0;
            allPositive = allPositive && s >= 0;
            allNegative = allNegative && s <= 0;
        }
        if (!allPositive && !allNegative) return 0;
        return anyZero ? 1 : 2;
    }
};

// The fast rasterizers this processor runs: the walk, and where there is AVX2 the one that
// covers narrow triangles in AVX2 lanes.
std::vector<std::pair<softboard::Rasterizer, const char*>> fastRasterizers()
{
    std::vector<std::pair<softboard::Rasterizer, const char*>> out{{softboard::Rasterizer::Fast, "fast"}};
    if (softboard::widestLoops() >= softboard::Loops::Avx2) out.push_back({softboard::Rasterizer::Avx2, "avx2"});
    return out;
}

// The fast rasterizers cover the pixels of the triangle set up from v within clip, on a w x h
// screen, just as the reference does (one setup refuses is drawn by neither and passes);
// covered, if given, counts the pixels the reference covered.
::testing::AssertionResult fastMatchesReference(const ScreenVertex (&v)[3], int w, int h, const Rect& clip,
                                                long* covered = nullptr)
{
    Triangle tri;
    if (!setUp(v[0], v[1], v[2], h, tri)) return ::testing::AssertionSuccess();
    CoverageCount reference(w, h);
    softboard::rasterize(tri, clip, softboard::Rasterizer::Reference, reference.sink());
    if (covered != nullptr) {
        for (int n : reference.counts) *covered += n;
    }
    for (const auto& [rasterizer, name] : fastRasterizers()) {
        CoverageCount fast(w, h);
        softboard::rasterize(tri, clip, rasterizer, fast.sink());
        if (fast.counts != reference.counts) {
            return ::testing::AssertionFailure() << "the " << name << " rasterizer differs from the reference for ("
                                                 << v[0].x << "," << v[0].y << ") (" << v[1].x << "," << v[1].y
                                                 << ") (" << v[2].x << "," << v[2].y << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(Coverage, SpanRasterizerMatchesReferenceOnRandomTriangles)
{
    std::mt19937 random(20240611);
    std::uniform_real_distribution<float> coordinate(-40.0f, 200.0f);
    const int w = 160, h = 120;
    const Rect clips[] = {{0, 0, w, h}, {17, 9, 101, 77}, {50, 50, 51, 51}, {0, 0, 0, 0}};
    for (int i = 0; i < 3000; ++i) {
        ScreenVertex v[3];
        for (auto& vertex : v) {
            vertex = {};
            vertex.x = coordinate(random);
            vertex.y = coordinate(random);
            if (i % 3 == 0) vertex.x = std::round(vertex.x * 2.0f) / 2.0f; // land on pixel centres
            // A coarse grid of rows, some on pixel centres: many horizontal edges, which bound
            // rows rather than columns.
            if (i % 5 == 1) vertex.y = std::round(vertex.y / 16.0f) * 16.0f + (i % 2 ? 0.5f : 0.0f);
        }
        ASSERT_TRUE(fastMatchesReference(v, w, h, clips[i % 4])) << "triangle " << i;
    }
}

// Triangles a few pixels across, whose centres fit the small rasterizer's block of 4 x 4 or
// just pass it (5 columns or rows), corners on pixel centres, on half pixels or anywhere on
// the sub-pixel grid, clipped or not, anywhere on and off the screen's edges: the same pixels
// as the reference.
TEST(Coverage, SmallTrianglesMatchReference)
{
    std::mt19937 random(20261220);
    std::uniform_real_distribution<float> place(-6.0f, 40.0f), reach(-5.0f, 5.0f);
    const int w = 32, h = 24;
    const Rect clips[] = {{0, 0, w, h}, {3, 2, 29, 21}, {10, 10, 13, 12}, {0, 0, 0, 0}};
    long covered = 0;
    for (int i = 0; i < 20000; ++i) {
        const float cx = place(random), cy = place(random);
        ScreenVertex v[3];
        for (auto& vertex : v) {
            vertex = {};
            vertex.x = cx + reach(random);
            vertex.y = cy + reach(random);
            if (i % 3 == 0) vertex.x = std::round(vertex.x * 2.0f) / 2.0f, vertex.y = std::round(vertex.y * 2.0f) / 2.0f;
            if (i % 3 == 1) vertex.x = std::round(vertex.x), vertex.y = std::round(vertex.y) + 0.5f;
        }
        ASSERT_TRUE(fastMatchesReference(v, w, h, clips[i % 4], &covered)) << "triangle " << i;
    }
    EXPECT_GT(covered, 20000);
}

// Triangles whose pixel centres span 4 to 17 columns (the AVX2 coverage takes up to 16) and
// up to 60 rows, corners anywhere on the sub-pixel grid or on half pixels, clipped or not, on
// and off the screen's edges, and slivers tall enough that their edge functions pass 32 bits
// across the box (which the walk then covers): the reference's pixels.
TEST(Coverage, NarrowTrianglesMatchReference)
{
    std::mt19937 random(20261221);
    const int w = 40, h = 64;
    std::uniform_real_distribution<float> left(-4.0f, 30.0f), across(3.0f, 17.0f), top(-8.0f, 60.0f), down(0.5f, 60.0f);
    const Rect clips[] = {{0, 0, w, h}, {5, 3, 31, 50}, {0, 0, 0, 0}};
    long covered = 0;
    for (int i = 0; i < 6000; ++i) {
        const float x = left(random), width = across(random), y = top(random), height = down(random);
        ScreenVertex v[3];
        v[0] = xyRgb(x + width * float(random() % 3) / 2.0f, y, 0, 0, 0);
        v[1] = xyRgb(x, y + height * float(random() % 1000) / 1000.0f, 0, 0, 0);
        v[2] = xyRgb(x + width, y + height, 0, 0, 0);
        if (i % 2 == 0) {
            for (auto& vertex : v) vertex.x = std::round(vertex.x * 2.0f) / 2.0f, vertex.y = std::round(vertex.y * 2.0f) / 2.0f;
        }
        if (i % 3 == 0) std::swap(v[1], v[2]); // the other winding
        ASSERT_TRUE(fastMatchesReference(v, w, h, clips[i % 3], &covered)) << "triangle " << i;
    }
    EXPECT_GT(covered, 6000 * 20);
    // Triangles 16 columns wide and 6000 rows tall, one edge upright: its function grows by
    // 256 x 256 x 6000 a column, past 2^31 eight columns into the triangle, so 32-bit lanes
    // would take covered centres for outside (the walk covers them); and a short one, which
    // the lanes cover.
    for (const float height : {6000.0f, 20.0f}) {
        const ScreenVertex tall[3] = {xyRgb(10.2f, 30.0f - height / 2, 0, 0, 0), xyRgb(26.0f, 30.0f, 0, 0, 0),
                                      xyRgb(10.2f, 30.0f + height / 2, 0, 0, 0)};
        long pixels = 0;
        ASSERT_TRUE(fastMatchesReference(tall, w, h, {0, 0, w, h}, &pixels)) << "height " << height;
        EXPECT_GT(pixels, 16 * 8);
    }
}

// Triangles with two edges on one side, meeting at a middle vertex: the fast rasterizer
// bounds that side by the upper edge in the rows above the vertex and by the lower one from
// its row down. Middle vertices on a pixel centre, half a unit above or below one, and just
// off the row's centre line; the pair on the left and on the right; both windings; clips
// whose first or last row is the vertex's, or the one above or below it: the reference's
// pixels.
TEST(Coverage, TwoEdgesOnOneSideMatchReference)
{
    const int w = 48, h = 40;
    // The middle vertex's offsets from a pixel centre, in pixels: on it, one sub-pixel unit
    // either way (snapping keeps 1/256), and far off it.
    const float offsets[] = {0.0f, 1.0f / 256.0f, -1.0f / 256.0f, 0.25f};
    const int clipRows[][2] = {{0, h}, {20, h}, {21, h}, {19, h}, {0, 20}, {0, 21}, {0, 22}};
    long covered = 0, cases = 0;
    for (float dy : offsets) {
        for (float dx : offsets) {
            for (bool pairLeft : {true, false}) {
                // Top (24.3, 3.7), bottom (26.8, 35.2), middle at (x, 20.5 + dy) to one side.
                const float mx = (pairLeft ? 9.5f : 41.5f) + dx, my = 20.5f + dy;
                const ScreenVertex top = xyRgb(24.3f, 3.7f, 0, 0, 0), bottom = xyRgb(26.8f, 35.2f, 0, 0, 0);
                const ScreenVertex middle = xyRgb(mx, my, 0, 0, 0);
                const ScreenVertex orders[][3] = {{top, middle, bottom}, {top, bottom, middle}, {middle, bottom, top},
                                                  {bottom, middle, top}};
                for (const auto& v : orders) {
                    for (const auto& rows : clipRows) {
                        ++cases;
                        ASSERT_TRUE(fastMatchesReference(v, w, h, {0, rows[0], w, rows[1]}, &covered))
                            << "middle vertex at (" << mx << "," << my << "), rows " << rows[0] << " to " << rows[1];
                    }
                }
            }
        }
    }
    EXPECT_GT(covered, cases * 100); // every case covers rows on both sides of the vertex
}

struct SharedEdgeCase {
    const char* name;
    std::vector<std::pair<float, float>> fan; // a quad's corners in order, or a centre then its rim
    bool closed;                              // the rim closes back on its first corner
};

// Every pixel is drawn at most once, every centre strictly inside the shape once, and no
// pixel outside it.
TEST(Coverage, TrianglesSharingEdgesCoverEachPixelOnce)
{
    const SharedEdgeCase cases[] = {
        {"quad on whole pixels", {{10, 10}, {50, 10}, {50, 40}, {10, 40}}, false},
        {"quad on pixel centres", {{10.5f, 10.5f}, {50.5f, 10.5f}, {50.5f, 40.5f}, {10.5f, 40.5f}}, false},
        {"skewed quad, fractional corners", {{3.3f, 7.9f}, {61.7f, 2.1f}, {70.25f, 55.5f}, {1.125f, 44.75f}}, false},
        {"steep sliver pair", {{20.5f, 1.5f}, {21.5f, 1.5f}, {23.0f, 90.5f}, {20.0f, 90.5f}}, false},
        {"fan round a pixel centre", {{40.5f, 40.5f}, {60.5f, 40.5f}, {54.5f, 54.5f}, {40.5f, 60.5f}, {26.5f, 54.5f},
                                      {20.5f, 40.5f}, {26.5f, 26.5f}, {40.5f, 20.5f}, {54.5f, 26.5f}}, true},
        {"fan round an odd point", {{33.37f, 29.81f}, {60.1f, 30.2f}, {50.9f, 57.3f}, {12.2f, 48.6f}, {9.7f, 12.4f},
                                    {41.3f, 3.9f}}, true},
    };
    const int w = 100, h = 100;
    for (const auto& c : cases) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", reversed winding" : ""));
            CoverageCount count(w, h);
            Polygon shape;
            // A quad is drawn as the fan of its first corner, a closed fan round its centre.
            const auto& p = c.fan;
            const size_t rim = c.closed ? p.size() - 1 : p.size() - 2;
            for (size_t k = 0; k < rim; ++k) {
                const auto& b = p[1 + k];
                const auto& d = c.closed ? p[1 + (k + 1) % rim] : p[2 + k];
                ScreenVertex va = xyRgb(p[0].first, p[0].second, 0, 0, 0);
                ScreenVertex vb = xyRgb(b.first, b.second, 0, 0, 0);
                ScreenVertex vd = xyRgb(d.first, d.second, 0, 0, 0);
                Triangle tri;
                ASSERT_TRUE(reversed ? setUp(va, vd, vb, h, tri) : setUp(va, vb, vd, h, tri));
                softboard::rasterize(tri, {0, 0, w, h}, softboard::Rasterizer::Fast, count.sink());
            }
            for (size_t k = c.closed ? 1 : 0; k < p.size(); ++k) shape.corners.push_back(p[k]);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int where = shape.classify(x + 0.5, y + 0.5);
                    const int n = count.at(x, y);
                    ASSERT_LE(n, 1) << "pixel (" << x << "," << y << ") drawn " << n << " times";
                    if (where == 2) { ASSERT_EQ(n, 1) << "pixel (" << x << "," << y << ") inside, not drawn"; }
                    if (where == 0) { ASSERT_EQ(n, 0) << "pixel (" << x << "," << y << ") outside, drawn"; }
                }
            }
        }
    }
}

struct RectangleCase {
    const char* name;
    float x0, y0, x1, y1;          // corners as given to the board
    int firstX, firstY, endX, endY; // pixels expected covered: first <= p < end
};

// A rectangle drawn as two triangles: centres on the left and top edges are in, on the
// right and bottom edges out; positions snap to the nearest 1/256 pixel first.
TEST(Coverage, TopLeftRuleAndSnappingOnRectangles)
{
    const RectangleCase cases[] = {
        {"whole pixels", 10, 10, 20, 20, 10, 10, 20, 20},
        {"edges through centres", 10.5f, 10.5f, 20.5f, 20.5f, 10, 10, 20, 20},
        {"right edge snaps back onto centres", 10.5f, 10.5f, 20.5f + 0.001f, 20.5f + 0.001f, 10, 10, 20, 20},
        {"right edge snaps one unit past centres", 10.5f, 10.5f, 20.5f + 0.003f, 20.5f + 0.003f, 10, 10, 21, 21},
        {"left edge one unit past centres", 10.5f + 0.003f, 10.5f + 0.003f, 20.5f, 20.5f, 11, 11, 20, 20},
        {"thinner than a pixel, no centre", 10.6f, 10.6f, 11.4f, 11.4f, 0, 0, 0, 0},
        {"one column of centres", 30.5f, 5.0f, 30.75f, 9.0f, 30, 5, 31, 9},
    };
    const int w = 64, h = 48;
    for (const auto& c : cases) {
        for (int split = 0; split < 2; ++split) {
            for (bool reversed : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", split " + std::to_string(split) + (reversed ? ", reversed" : ""));
                const ScreenVertex tl = xyRgb(c.x0, c.y0, 0, 0, 0), tr = xyRgb(c.x1, c.y0, 0, 0, 0);
                const ScreenVertex bl = xyRgb(c.x0, c.y1, 0, 0, 0), br = xyRgb(c.x1, c.y1, 0, 0, 0);
                const ScreenVertex* tris[2][3] = {{&tl, &br, &bl}, {&tl, &tr, &br}};
                const ScreenVertex* other[2][3] = {{&tl, &tr, &bl}, {&tr, &br, &bl}};
                CoverageCount count(w, h);
                for (auto& t : split == 0 ? tris : other) {
                    Triangle tri;
                    const bool drawn = reversed ? setUp(*t[0], *t[2], *t[1], h, tri) : setUp(*t[0], *t[1], *t[2], h, tri);
                    ASSERT_TRUE(drawn);
                    softboard::rasterize(tri, {0, 0, w, h}, softboard::Rasterizer::Fast, count.sink());
                }
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const bool expected = x >= c.firstX && x < c.endX && y >= c.firstY && y < c.endY;
                        ASSERT_EQ(count.at(x, y), expected ? 1 : 0) << "pixel (" << x << "," << y << ")";
                    }
                }
            }
        }
    }
}

TEST(Coverage, UnusablePositionsDrawNothing)
{
    const float nan = std::nanf("");
    const float huge = 3.0e6f; // past the 2^21-pixel range the edge functions hold
    const ScreenVertex cases[][3] = {
        {xyRgb(nan, 0, 0, 0, 0), xyRgb(10, 0, 0, 0, 0), xyRgb(0, 10, 0, 0, 0)},
        {xyRgb(0, 0, 0, 0, 0), xyRgb(INFINITY, 0, 0, 0, 0), xyRgb(0, 10, 0, 0, 0)},
        {xyRgb(-huge, -huge, 0, 0, 0), xyRgb(huge, 0, 0, 0, 0), xyRgb(0, huge, 0, 0, 0)},
        {xyRgb(5, 5, 0, 0, 0), xyRgb(10, 10, 0, 0, 0), xyRgb(15, 15, 0, 0, 0)}, // no area
    };
    for (const auto& v : cases) {
        Triangle tri;
        EXPECT_FALSE(setUp(v[0], v[1], v[2], 100, tri));
    }
    // Large but in range: clipped to the screen, the whole screen covered.
    Triangle tri;
    ASSERT_TRUE(setUp(xyRgb(-1.0e6f, -1.0e6f, 0, 0, 0), xyRgb(1.0e6f, -1.0e6f, 0, 0, 0), xyRgb(0, 1.0e6f, 0, 0, 0),
                      100, tri));
    CoverageCount count(100, 100);
    softboard::rasterize(tri, {0, 0, 100, 100}, softboard::Rasterizer::Fast, count.sink());
    EXPECT_EQ(std::count(count.counts.begin(), count.counts.end(), 1), 100 * 100);
}

// Setup reads a value only through a slot the layout declares, and works out each plane from
// the declared values or the defaults (colour 0, alpha 255, s and t 0, q 1; texture unit 0
// divides by q0, else q): planes bit for bit those of the same triangle with every slot
// declared and the defaults written in, in both windings.
TEST(Setup, UndeclaredSlotsTakeTheirDefaults)
{
    using softboard::Slot;
    struct Case {
        const char* name;
        std::vector<Slot> declared; // beside XY
    };
    const Case cases[] = {
        {"position alone", {}},
        {"colour", {Slot::RGB}},
        {"alpha", {Slot::A}},
        {"s, t and q", {Slot::ST0, Slot::Q}},
        {"s, t and q0", {Slot::ST0, Slot::Q0}},
        {"q and q0, no s, t", {Slot::Q, Slot::Q0}},
        {"everything", {Slot::RGB, Slot::A, Slot::ST0, Slot::Q, Slot::Q0}},
    };
    // Values no default equals, colours both inside 0..255 and past it.
    auto corner = [](float x, float y, float k) {
        ScreenVertex v{};
        v.x = x, v.y = y, v.z = 0.5f, v.q = 0.5f + k, v.r = 10 * k, v.g = 300 - 20 * k, v.b = 7 * k;
        v.a = 30 * k, v.s0 = 3 * k, v.t0 = 1 - k, v.q0 = 2 + k;
        return v;
    };
    const ScreenVertex given[3] = {corner(10.25f, 5, 1), corner(50, 18.5f, 2), corner(20, 60.75f, 3)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        softboard::VertexLayout partial = softboard::defaultLayout(), whole = softboard::defaultLayout();
        partial.slots[int(Slot::XY)].enabled = 1;
        for (Slot slot : c.declared) partial.slots[int(slot)].enabled = 1;
        for (auto& binding : whole.slots) binding.enabled = 1;
        auto declares = [&](Slot slot) { return partial.slots[int(slot)].enabled != 0; };
        ScreenVertex filled[3];
        for (int k = 0; k < 3; ++k) {
            ScreenVertex v = given[k];
            if (!declares(Slot::RGB)) v.r = v.g = v.b = 0;
            if (!declares(Slot::A)) v.a = 255;
            if (!declares(Slot::ST0)) v.s0 = v.t0 = 0;
            v.q0 = declares(Slot::Q0) ? v.q0 : declares(Slot::Q) ? v.q : 1;
            filled[k] = v;
        }
        for (int turn = 0; turn < 2; ++turn) {
            const int second = turn ? 2 : 1, third = turn ? 1 : 2;
            Triangle read, expected;
            const softboard::State state = softboard::defaultState();
            ASSERT_EQ(softboard::setupTriangle(state, partial, 100, &given[0], &given[second], &given[third], read),
                      softboard::SetupResult::Draw);
            ASSERT_EQ(softboard::setupTriangle(state, whole, 100, &filled[0], &filled[second], &filled[third], expected),
                      softboard::SetupResult::Draw);
            const softboard::Plane Triangle::*planes[] = {&Triangle::r, &Triangle::g, &Triangle::b, &Triangle::a,
                                                          &Triangle::s, &Triangle::t, &Triangle::q};
            for (size_t i = 0; i < std::size(planes); ++i) {
                EXPECT_EQ(std::memcmp(&(read.*planes[i]), &(expected.*planes[i]), sizeof(softboard::Plane)), 0)
                    << "plane " << "rgbastq"[i] << (turn ? ", turned" : "");
            }
            EXPECT_EQ(read.colourInRange, expected.colourInRange) << (turn ? "turned" : "");
        }
    }
}

class DrawnTriangle : public OpenBoard {};

// The driver's triangle at 640 x 480: the span path and the reference cover the same pixels,
// and each pixel's colour is the rule's level of the colour interpolated at its centre.
TEST_F(DrawnTriangle, DriverTriangleMatchesReferenceAndInterpolation)
{
    const ScreenVertex a = xyRgb(192, 144, 255, 0, 0), b = xyRgb(512, 192, 0, 255, 0), c = xyRgb(320, 384, 0, 0, 255);
    grBufferClear(kMagenta, 0, 0xffff);
    draw(a, b, c);
    const std::vector<uint16_t> fast = back();
    board().rasterizer = softboard::Rasterizer::Reference;
    grBufferClear(kMagenta, 0, 0xffff);
    draw(a, b, c);
    const std::vector<uint16_t> reference = back();

    // Barycentric weights from the corners, in double, as the independent oracle.
    const double det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    int covered = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const size_t i = size_t(y) * 640 + x;
            ASSERT_EQ(fast[i] == kMagenta565, reference[i] == kMagenta565) << "coverage differs at (" << x << "," << y << ")";
            if (fast[i] == kMagenta565) continue;
            ++covered;
            const double px = x + 0.5, py = y + 0.5;
            const double wb = ((px - a.x) * (c.y - a.y) - (c.x - a.x) * (py - a.y)) / det;
            const double wc = ((b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y)) / det;
            const double wa = 1.0 - wb - wc;
            ASSERT_GE(std::min({wa, wb, wc}), -1e-9) << "pixel (" << x << "," << y << ") drawn outside";
            for (const auto& [name, pixels] : {std::pair{"fast", &fast}, std::pair{"reference", &reference}}) {
                const uint16_t p = (*pixels)[i];
                ASSERT_TRUE(nearest565(p, wa * 255.0, wb * 255.0, wc * 255.0)) << name << " at (" << x << "," << y << ")";
            }
        }
    }
    // Pixel-centre count of a triangle with integer corners is its area within a perimeter's worth.
    EXPECT_NEAR(covered, std::fabs(det) / 2.0, 700.0);
}

struct WindingCase {
    int32_t cullMode;
    bool clockwiseDrawn; // on screen, y down: (10,10) (30,10) (10,30)
    bool counterDrawn;
};

TEST_F(DrawnTriangle, BothWindingsDrawUnlessCulled)
{
    const WindingCase cases[] = {
        {VX_CULL_NONE, true, true},
        {VX_CULL_NEGATIVE, true, false},
        {VX_CULL_POSITIVE, false, true},
    };
    const ScreenVertex p = xyRgb(10, 10, 255, 255, 255), q = xyRgb(30, 10, 255, 255, 255), r = xyRgb(10, 30, 255, 255, 255);
    for (const auto& c : cases) {
        SCOPED_TRACE("cull mode " + std::to_string(c.cullMode));
        grCullMode(c.cullMode);
        grBufferClear(0, 0, 0);
        draw(p, q, r); // positive area: (q - p) x (r - p) > 0 with y down
        EXPECT_EQ(backPixel(12, 12) != 0, c.clockwiseDrawn);
        grBufferClear(0, 0, 0);
        draw(p, r, q);
        EXPECT_EQ(backPixel(12, 12) != 0, c.counterDrawn);
    }
}

TEST_F(DrawnTriangle, LowerLeftOriginCountsRowsFromTheBottom)
{
    grBrdOrigin(VX_ORIGIN_LOWER_LEFT);
    grBufferClear(0, 0, 0);
    draw(xyRgb(0, 0, 255, 255, 255), xyRgb(4, 0, 255, 255, 255), xyRgb(0, 4, 255, 255, 255));
    EXPECT_NE(backPixel(0, 479), 0) << "y = 0 is the bottom line";
    EXPECT_EQ(backPixel(0, 0), 0);
    // The clip window is measured from the same origin: rows 0..9 from the bottom.
    grClipWindow(0, 0, 640, 10);
    grBufferClear(0xffffff, 0, 0);
    EXPECT_EQ(backPixel(5, 470), 0xffff);
    EXPECT_EQ(backPixel(5, 469), 0);
}

} // namespace

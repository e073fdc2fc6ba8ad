// exact_pixels_test.cpp - the board's pixels against the exact reference: the driver's
// triangle at every resolution, random scenes of every state, and states that differ only in
// what cannot matter.
#include "board_helpers.h"
#include "exact_reference.h"
#include "exact_scenes.h"

#include "platform/vexil3x.h"
#include "softboard/board.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using exactref::Exact;
using exactref::Wide;
using exactscene::levelsOf;

constexpr int kSizes[16][2] = {{320, 200}, {320, 240}, {400, 256}, {512, 384}, {640, 200},  {640, 350},
                               {640, 400}, {640, 480}, {800, 600}, {960, 720}, {856, 480},  {512, 256},
                               {1024, 768}, {1280, 1024}, {1600, 1200}, {400, 300}};

// Scenes per kind: EXACT_PIXELS_SCENES raises it for a longer look.
int scenesPerKind()
{
    const char* v = std::getenv("EXACT_PIXELS_SCENES");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 12;
}

// The reference's own arithmetic, on values worked out by hand.
TEST(ExactReference, WideArithmeticAndTheRuleOfLevels)
{
    const int64_t big = int64_t{1} << 62;
    const Wide p = Wide::product(big, -(int64_t{3} << 40)); // -3 x 2^102
    EXPECT_TRUE(p.negative());
    EXPECT_EQ(p.value(), -3.0L * std::ldexp(1.0L, 102));
    EXPECT_EQ((p + Wide::product(big, int64_t{3} << 40)).value(), 0.0L);
    EXPECT_EQ(Wide::of(-5).times(-(int64_t{1} << 61)).value(), 5.0L * std::ldexp(1.0L, 61));
    EXPECT_TRUE(Wide::of(-1) < Wide::of(0));
    EXPECT_FALSE(Wide::product(big, 4) < Wide::product(big, 2));

    struct LevelCase {
        int64_t num, den;
        int exp2, bits, level;
        long double distance;
    };
    const LevelCase cases[] = {
        {255, 1, 0, 5, 31, 0.5L},        // full scale
        {0, 1, 0, 6, 0, 0.5L},           // zero
        {-7, 3, 0, 5, 0, 0.5L},          // below zero: clamped
        {300, 1, 0, 6, 63, 0.5L},        // above 255: clamped
        {100, 1, 0, 6, 25, 7.0L / 34},   // x = 25 + 7/34
    };
    for (const auto& c : cases) {
        Exact v;
        v.num = Wide::of(c.num);
        v.den = c.den;
        v.exp2 = c.exp2;
        const exactref::Rounded r = exactref::exactLevel(v, c.bits);
        EXPECT_EQ(r.level, c.level) << c.num << "/" << c.den;
        EXPECT_NEAR(double(r.distance), double(c.distance), 1e-15) << c.num << "/" << c.den;
    }
    // Exactly on a boundary: v = 255 x 15.5 / 63 gives x = 16, a distance of 0, level 16 (the
    // half rounds up); a hair below gives 15.
    Exact half;
    half.num = Wide::of(255 * 31);
    half.den = 2 * 63;
    EXPECT_EQ(exactref::exactLevel(half, 6).level, 16);
    EXPECT_EQ(exactref::exactLevel(half, 6).distance, 0.0L);
    EXPECT_FALSE(exactref::exactLevel(half, 6).below);
    half.num = Wide::of(255 * 31 * 1000 - 1);
    half.den = 2 * 63 * 1000;
    EXPECT_EQ(exactref::exactLevel(half, 6).level, 15);
    EXPECT_TRUE(exactref::exactLevel(half, 6).below) << "a hair below the boundary to 16";
    // A power of two on either side: 3 x 2^-2 / 1 = 0.75 of 255 is 0.75 x 31 / 255 + 1/2.
    Exact scaled;
    scaled.num = Wide::of(3);
    scaled.exp2 = -2;
    EXPECT_EQ(exactref::exactLevel(scaled, 5).level, int(std::floor(0.75 * 31 / 255 + 0.5)));
    scaled.num = Wide::of(3);
    scaled.exp2 = 6; // 192
    EXPECT_EQ(exactref::exactLevel(scaled, 6).level, int(std::floor(192.0 * 63 / 255 + 0.5)));
}

// Every test of the board's pixels runs through each set of loops the processor runs.
class ExactPixels : public ::testing::TestWithParam<softboard::Loops> {
protected:
    void SetUp() override
    {
        if (const std::string why = boardtest::whyNotRunnable(GetParam()); !why.empty()) GTEST_SKIP() << why;
        grVexilInit();
        softboard::useLoops(*softboard::activeBoard(), GetParam());
    }
    void TearDown() override
    {
        if (softboard::activeBoard() != nullptr) grVexilShutdown();
    }
    const char* loopsName() const
    {
        static const char* const kNames[] = {"plain loops", "SSE2 loops", "AVX2 loops", "AVX-512 loops"};
        return kNames[int(GetParam())];
    }
};

// The driver's triangle, as trishade draws it at each resolution: every pixel against the
// rule in exact arithmetic.
TEST_P(ExactPixels, DriverTriangleAtEveryResolution)
{
    long offTotal = 0, coveredTotal = 0;
    for (int code = 0; code < 16; ++code) {
        const int w = kSizes[code][0], h = kSizes[code][1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ASSERT_EQ(grBrdWinOpen(0, code, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1), 1u);
        grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
        grColorCombine(1, 0, 0, 2, 0);
        grBufferClear(0, 0, 0xffff);
        ScreenVertex v[3] = {};
        const float fx[3] = {0.3f, 0.8f, 0.5f}, fy[3] = {0.3f, 0.4f, 0.8f};
        for (int i = 0; i < 3; ++i) {
            v[i].x = fx[i] * float(w);
            v[i].y = fy[i] * float(h);
        }
        v[0].r = v[1].g = v[2].b = 255.0f;
        grDrawTriangle(&v[0], &v[1], &v[2]);
        std::vector<uint16_t> board(size_t(w) * size_t(h));
        ASSERT_EQ(grLfbReadRegion(VX_BUFFER_BACK, 0, 0, uint32_t(w), uint32_t(h), uint32_t(w) * 2, board.data()), 1);
        long off = 0, covered = 0, ties = 0, tiesOff = 0, near = 0, nearOff = 0;
        std::string first;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint16_t p = board[size_t(y) * size_t(w) + size_t(x)];
                Exact value[3];
                bool inside = true;
                for (int c = 0; c < 3; ++c) inside = exactref::iteratedAt(&v[0], &v[1], &v[2], h, x, y, c, value[c]) && inside;
                if (!inside) {
                    ASSERT_EQ(p, 0) << "drawn outside the triangle at (" << x << "," << y << ")";
                    continue;
                }
                ++covered;
                const auto got = levelsOf(p);
                static constexpr int kBits[3] = {5, 6, 5};
                for (int c = 0; c < 3; ++c) {
                    const exactref::Rounded r = exactref::exactLevel(value[c], kBits[c]);
                    // Exactly halfway (the rule rounds up) and within 2^-12 below a boundary,
                    // where the level above is allowed.
                    const bool below = r.below && r.distance < 1.0L / 4096;
                    if (r.distance == 0) ++ties, tiesOff += got[c] != r.level;
                    if (below) ++near, nearOff += got[c] != r.level;
                    ASSERT_TRUE(got[c] == r.level || (below && got[c] == r.level + 1))
                        << "at (" << x << "," << y << "): " << got[c] << " where the rule gives " << r.level;
                    if (got[c] != r.level && !below) {
                        ++off;
                        if (first.empty()) {
                            char text[160];
                            std::snprintf(text, sizeof text, "(%d,%d) 0x%04x, channel %d at level %d where the exact value is %.5Lf levels", x, y,
                                          p, c, got[c], r.level + (got[c] > r.level ? 0.5L - r.distance : -0.5L + r.distance));
                            first = text;
                        }
                        break;
                    }
                }
            }
        }
        ASSERT_GT(covered, 0);
        offTotal += off;
        coveredTotal += covered;
        std::printf("%s, driver triangle %dx%d: %ld of %ld pixels off the rule%s%s; %ld channels exactly halfway "
                    "(%ld rounded down), %ld within 2^-12 of halfway (%ld on the other side)\n",
                    loopsName(), w, h, off, covered, first.empty() ? "" : ", first ", first.c_str(), ties, tiesOff, near, nearOff);
    }
    std::printf("%s, driver triangle, all 16 resolutions: %ld of %ld pixels off the rule\n", loopsName(), offTotal,
                coveredTotal);
}

// Random scenes of every kind of state; coverage exact everywhere, and each pixel the rule's
// value or, within tolerance of a boundary, either side of it.
TEST_P(ExactPixels, RandomScenesOfEveryState)
{
    const exactref::Tolerances tolerances;
    std::mt19937 random(20261220);
    exactscene::Tally all;
    for (int kind = 0; kind < exactscene::kKinds; ++kind) {
        exactscene::Tally tally;
        for (int n = 0; n < scenesPerKind(); ++n) {
            const exactscene::Scene scene = exactscene::randomScene(kind, random);
            const exactscene::Tally t = exactscene::drawAndJudge(scene, tolerances);
            EXPECT_EQ(t.coverage, 0) << exactscene::kindName(kind) << " scene " << n;
            EXPECT_EQ(t.worse + t.offByOne, 0) << exactscene::kindName(kind) << " scene " << n << ": " << t.firstOff;
            tally.add(t);
        }
        std::printf("%s, %s: %s\n", loopsName(), exactscene::kindName(kind), tally.summary().c_str());
        all.add(tally);
    }
    std::printf("%s, all kinds: %s\n", loopsName(), all.summary().c_str());
    EXPECT_GT(all.covered, 0);
}

struct Variant {
    const char* name;
    void (*change)(exactref::Setup&);
};

// States that differ only in what cannot change a pixel draw the same frame: an alpha test
// that passes every alpha, a blend that takes the source whole, a combine that gives its
// local value back, an alpha combine nothing reads.
TEST_P(ExactPixels, UnrelatedStateChangesNoPixel)
{
    const Variant variants[] = {
        {"alpha test passing every alpha", [](exactref::Setup& s) { s.alphaFunction = VX_CMP_GEQUAL, s.alphaReference = 0; }},
        {"blend destination alpha / zero", [](exactref::Setup& s) { s.blendSource = VX_BLEND_DST_ALPHA; }},
        {"(other - local) x 0 + local", [](exactref::Setup& s) { s.colour.function = 7, s.colour.factor = 0; }},
        {"another alpha combine", [](exactref::Setup& s) { s.alpha = {0, 0, 0, 0, true}; }},
    };
    std::mt19937 random(1612);
    std::vector<exactscene::Scene> scenes{exactscene::driverScene(), exactscene::marginScene()};
    for (int n = 0; n < scenesPerKind(); ++n) scenes.push_back(exactscene::randomScene(exactscene::kOpaqueRamp, random));
    for (const Variant& v : variants) {
        long differing = 0, pixels = 0, driver = 0;
        for (size_t k = 0; k < scenes.size(); ++k) {
            exactscene::Scene changed = scenes[k];
            v.change(changed.setup);
            const std::vector<uint16_t> base = exactscene::drawOnBoard(scenes[k]), other = exactscene::drawOnBoard(changed);
            for (size_t i = 0; i < base.size(); ++i) {
                if (base[i] == other[i]) continue;
                ++differing;
                if (k == 0) ++driver;
            }
            pixels += long(base.size());
        }
        std::printf("%s, %s: %ld of %ld pixels differ (%ld in the driver's triangle)\n", loopsName(), v.name, differing,
                    pixels, driver);
        EXPECT_EQ(differing, 0) << v.name;
    }
}

// The opaque ramp steps spans without checking each one's range when setup has shown the
// whole triangle stays in range, and checks and clamps otherwise. Triangles at the very
// edges of 0..255, a float step past them, far past them, a sliver whose colours change
// across less than a pixel, and one far larger than the screen: every pixel the rule's.
TEST_P(ExactPixels, RampAtTheEdgesOfTheChannelRange)
{
    struct Corner {
        float x, y, r, g, b;
    };
    struct RampCase {
        const char* name;
        Corner c[3];
    };
    // Just below 0: 2^-20, as near as the reference's scale of vertex values reaches.
    const float above = std::nextafter(255.0f, 256.0f), below = -1.0f / 1048576.0f;
    const RampCase cases[] = {
        {"0 and 255 at the corners", {{10, 10, 0, 255, 0}, {300, 40, 255, 0, 255}, {120, 300, 255, 255, 0}}},
        {"a float step past 255", {{10, 10, above, 0, 0}, {300, 40, 0, above, 0}, {120, 300, 0, 0, above}}},
        {"just below 0", {{10, 10, below, 255, 255}, {300, 40, 255, below, 255}, {120, 300, 255, 255, below}}},
        {"a few levels past both ends", {{10, 10, -6, 261, 0}, {300, 40, 261, -6, 255}, {120, 300, 0, 255, 261}}},
        {"far past both ends", {{10, 10, -40, 300, 128}, {300, 40, 290, -25, 128}, {120, 300, 128, 128, 400}}},
        {"a sliver, 0 to 255 across a third of a pixel", {{200.25f, 20, 0, 255, 0}, {200.6f, 20, 255, 0, 255}, {201.1f, 400, 0, 255, 0}}},
        {"corners far off the screen", {{-5000, -3000, 0, 255, 7}, {6000, 200, 255, 0, 250}, {300, 9000, 128, 64, 0}}},
    };
    const exactref::Tolerances tolerances;
    for (const RampCase& c : cases) {
        exactscene::Scene scene = exactscene::driverScene();
        scene.triangles.clear();
        std::array<exactscene::Record, 3> t{};
        for (int k = 0; k < 3; ++k) {
            t[k].fill(0.0f);
            t[k][0] = c.c[k].x, t[k][1] = c.c[k].y;
            t[k][4] = c.c[k].r, t[k][5] = c.c[k].g, t[k][6] = c.c[k].b;
        }
        scene.triangles.push_back(t);
        const exactscene::Tally tally = exactscene::drawAndJudge(scene, tolerances);
        EXPECT_GT(tally.covered, 0) << c.name;
        EXPECT_EQ(tally.coverage, 0) << c.name;
        EXPECT_EQ(tally.worse + tally.offByOne, 0) << loopsName() << ", " << c.name << ": " << tally.firstOff;
    }
}

INSTANTIATE_TEST_SUITE_P(EverySet, ExactPixels,
                         ::testing::Values(softboard::Loops::Avx512, softboard::Loops::Avx2, softboard::Loops::Sse2,
                                           softboard::Loops::Plain),
                         [](const ::testing::TestParamInfo<softboard::Loops>& info) {
                             return softboard::loopsName(info.param);
                         });

} // namespace

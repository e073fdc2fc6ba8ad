// ramp_setup_test.cpp - the opaque ramp of iterated colour, set up in one pass from the
// vertices to the ramp's data (setupRamp, shadeRampFront), against setupTriangle and the plain
// ramp: the same frames, whatever the settings it reads and however they change between draws.
#include "board_helpers.h"

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace boardtest;
using softboard::Loops;

namespace {

// A setting changed between draws with no change to the pipeline, which the one-pass set-up
// must see: `then` changes it; `first`, where given, sets up what `then` brings back, with
// triangles drawn between the two.
struct Change {
    const char* name;
    std::function<void()> then, first = [] {};
    int32_t xy = 0, rgb = 16; // where the vertices hold x, y and r, g, b after it
};

uint8_t savedLayout[sizeof(softboard::VertexLayout)], savedState[sizeof(softboard::State)];

const Change kChanges[] = {
    {"nothing", [] {}},
    {"the layout's offsets",
     [] {
         grVertexLayout(VX_PARAM_XY, 40, VX_PARAM_ENABLE);
         grVertexLayout(VX_PARAM_RGB, 4, VX_PARAM_ENABLE);
     },
     [] {}, 40, 4},
    {"a saved layout brought back", [] { grVexilSetVertexLayout(savedLayout); },
     [] {
         grVertexLayout(VX_PARAM_XY, 24, VX_PARAM_ENABLE);
         grVertexLayout(VX_PARAM_RGB, 36, VX_PARAM_ENABLE);
         grVexilGetVertexLayout(savedLayout);
         grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
         grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
     },
     24, 36},
    {"the origin", [] { grBrdOrigin(VX_ORIGIN_LOWER_LEFT); }},
    {"culling of negative areas", [] { grCullMode(VX_CULL_NEGATIVE); }},
    {"culling of positive areas", [] { grCullMode(VX_CULL_POSITIVE); }},
    {"the clip window", [] { grClipWindow(37, 21, 301, 250); }},
    {"a saved state brought back", [] { grVexilSetState(savedState); },
     [] {
         grBrdOrigin(VX_ORIGIN_LOWER_LEFT);
         grCullMode(VX_CULL_POSITIVE);
         grClipWindow(5, 60, 500, 400);
         grVexilGetState(savedState);
         grBrdOrigin(VX_ORIGIN_UPPER_LEFT);
         grCullMode(VX_CULL_NONE);
         grClipWindow(0, 0, 640, 480);
     }},
};

class RampSetup : public OpenBoard, public ::testing::WithParamInterface<Loops> {
protected:
    // One triangle as three vertex records with x, y and r, g, b at the given byte offsets:
    // 1 to 60 pixels across, either winding, anywhere on the screen and past its edges;
    // colours inside 0..255, on its ends, or a little past them, so that spans are clamped.
    void drawRandom(std::mt19937& random, int32_t xy, int32_t rgb)
    {
        auto between = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
        const float size = random() % 4 == 0 ? between(16, 60) : between(1, 16);
        const float cx = between(-20, 660), cy = between(-20, 500);
        const int colours = int(random() % 3);
        float records[3][15] = {};
        for (auto& record : records) {
            record[xy / 4] = cx + between(-size, size);
            record[xy / 4 + 1] = cy + between(-size, size);
            for (int c = 0; c < 3; ++c) {
                float& v = record[rgb / 4 + c];
                v = colours == 0 ? between(0, 255) : colours == 1 ? float(random() % 2) * 255.0f : between(-4, 259);
            }
        }
        grDrawTriangle(records[0], records[1], records[2]);
    }

    // The scene of seed under one set of loops: triangles, the change, more triangles. With
    // replan, the board works out its draws afresh after the change, as it does after a change
    // of the pipeline, whether or not it saw the change itself.
    std::vector<uint16_t> drawScene(uint32_t seed, Loops loops, const Change& change, bool replan, bool& onePass)
    {
        softboard::useLoops(board(), loops);
        grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
        grBrdOrigin(VX_ORIGIN_UPPER_LEFT);
        grCullMode(VX_CULL_NONE);
        grClipWindow(0, 0, 640, 480);
        grBufferClear(0x102030, 0, 0);
        std::mt19937 random(seed);
        for (int i = 0; i < 100; ++i) drawRandom(random, 0, 16);
        change.first();
        for (int i = 0; i < 50; ++i) drawRandom(random, 0, 16);
        change.then();
        if (replan) softboard::useLoops(board(), loops);
        for (int i = 0; i < 150; ++i) drawRandom(random, change.xy, change.rgb);
        onePass = board().rampFront;
        return back();
    }
};

// Each change, in scenes of small and larger triangles, both windings: the wider set (set up in
// one pass) must leave the frame of the plain loops (setupTriangle, the plain ramp, its draws
// worked out afresh after the change), and must have drawn through the one-pass set-up while
// the plain set did not.
TEST_P(RampSetup, DrawsThePlainLoopsPixelsWhateverChangesBetweenDraws)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    for (const Change& change : kChanges) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string("after ") + change.name + ", scene " + std::to_string(seed));
            bool wideOnePass = false, plainOnePass = true;
            const std::vector<uint16_t> drawn = drawScene(seed, wide, change, false, wideOnePass);
            const std::vector<uint16_t> plain = drawScene(seed, Loops::Plain, change, true, plainOnePass);
            EXPECT_TRUE(wideOnePass);
            EXPECT_FALSE(plainOnePass);
            for (size_t i = 0; i < drawn.size(); ++i) {
                ASSERT_EQ(drawn[i], plain[i]) << "first difference at (" << i % 640 << "," << i / 640 << "): "
                                              << softboard::loopsName(wide) << " " << describePixel(drawn[i])
                                              << ", plain " << describePixel(plain[i]);
            }
        }
    }
}

// Where the state is not the opaque ramp of iterated colour declared in both slots, the
// one-pass set-up is not taken, and it is taken again once the state comes back.
TEST_P(RampSetup, TakenOnlyForTheOpaqueRampOfIteratedColour)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    softboard::useLoops(board(), wide);
    const ScreenVertex a = xyRgb(10, 10, 255, 0, 0), b = xyRgb(30, 12, 0, 255, 0), c = xyRgb(15, 40, 0, 0, 255);
    struct Case {
        const char* name;
        std::function<void()> set, reset;
    };
    const Case cases[] = {
        {"colour from the constant", [] { grColorCombine(1, 0, VX_COMBINE_LOCAL_CONSTANT, 2, 0); },
         [] { grColorCombine(1, 0, 0, 2, 0); }},
        {"a blend", [] { grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, 4, 0); },
         [] { grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, 4, 0); }},
        {"colour undeclared", [] { grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_DISABLE); },
         [] { grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE); }},
        {"position undeclared", [] { grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_DISABLE); },
         [] { grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.set();
        draw(a, b, c);
        EXPECT_FALSE(board().rampFront);
        k.reset();
        draw(a, b, c);
        EXPECT_TRUE(board().rampFront);
    }
}

// Vertices set-up must refuse or take exactly as setupTriangle does: positions not finite, on
// either side of the largest magnitude the edge functions hold, zero areas, slivers, and the
// slots at the very end of the vertex record.
TEST_P(RampSetup, AwkwardVerticesDrawWhatThePlainLoopsDraw)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float big = 2097152.0f, belowBig = std::nextafter(big, 0.0f); // 2^21 pixels, and the float below
    struct Corner {
        float x, y;
    };
    struct Case {
        const char* name;
        Corner corners[3];
    };
    const Case cases[] = {
        {"a NaN x", {{nan, 10}, {50, 20}, {20, 60}}},
        {"an infinite y", {{10, 10}, {50, -inf}, {20, 60}}},
        {"a corner at 2^21 pixels", {{10, 10}, {big, 20}, {20, 60}}},
        {"a corner just inside 2^21 pixels", {{10, 10}, {-belowBig, 20}, {20, 60}}},
        {"a corner far below, just inside", {{10, 10}, {50, belowBig}, {20, 60}}},
        {"zero area", {{10, 10}, {20, 20}, {30, 30}}},
        {"a sliver a sub-pixel high", {{3, 40.5f}, {600, 40.5f + 1.0f / 256.0f}, {300, 40.5f}}},
        {"one point", {{7.25f, 7.25f}, {7.25f, 7.25f}, {7.25f, 7.25f}}},
        {"corners a hair either side of centres", {{4.5f - 1.0f / 512, 4.5f}, {9.5f, 4.5f + 1.0f / 512}, {4.5f, 9.5f}}},
    };
    for (const int32_t rgb : {16, 48}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + ", colours at byte " + std::to_string(rgb));
            std::vector<uint16_t> frames[2];
            for (int run = 0; run < 2; ++run) {
                softboard::useLoops(board(), run == 0 ? wide : Loops::Plain);
                const int32_t xy = rgb == 16 ? 52 : 0; // x, y last in the record, or colours last
                grVertexLayout(VX_PARAM_XY, xy, VX_PARAM_ENABLE);
                grVertexLayout(VX_PARAM_RGB, rgb, VX_PARAM_ENABLE);
                grBufferClear(0x102030, 0, 0);
                float records[3][15] = {};
                for (int i = 0; i < 3; ++i) {
                    records[i][xy / 4] = k.corners[i].x, records[i][xy / 4 + 1] = k.corners[i].y;
                    for (int c = 0; c < 3; ++c) records[i][rgb / 4 + c] = float((i + c) % 3) * 127.5f;
                }
                // Both windings.
                grDrawTriangle(records[0], records[1], records[2]);
                grDrawTriangle(records[0], records[2], records[1]);
                EXPECT_EQ(board().rampFront, run == 0);
                frames[run] = back();
            }
            ASSERT_EQ(frames[0], frames[1]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWiderSet, RampSetup, ::testing::Values(Loops::Sse2, Loops::Avx2, Loops::Avx512),
                         [](const ::testing::TestParamInfo<Loops>& info) { return softboard::loopsName(info.param); });

} // namespace

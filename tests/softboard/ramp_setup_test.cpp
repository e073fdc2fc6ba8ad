// ramp_setup_test.cpp - the opaque ramp of iterated colour, set up in one pass from the
// vertices to the ramp's data (setupRamp, shadeRampFront), against setupTriangle and the plain
// ramp: the same frames, whatever the settings it reads and however they change between draws.
#include "board_helpers.h"

#include <functional>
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

INSTANTIATE_TEST_SUITE_P(EveryWiderSet, RampSetup, ::testing::Values(Loops::Sse2, Loops::Avx2, Loops::Avx512),
                         [](const ::testing::TestParamInfo<Loops>& info) { return softboard::loopsName(info.param); });

} // namespace

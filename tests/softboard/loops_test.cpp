// loops_test.cpp - the SSE2, AVX2 and AVX-512 span loops against the plain ones: random scenes
// of every state, each drawn through every set, must leave the same frame pixel for pixel (the
// ramp loops' spans one by one: ramp_spans_test.cpp); and SOFTBOARD_LOOPS chooses a set the
// processor runs.
#include "board_helpers.h"

#include "softboard/simd.h"
#include "softboard/span_avx2.h"
#include "softboard/span_avx512.h"
#include "softboard/span_plain.h"
#include "softboard/span_sse2.h"

#include <map>
#include <random>
#include <set>

using namespace boardtest;
using softboard::Loops;
using softboard::SpanLoop;

namespace {

constexpr int32_t kFunctions[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16};
constexpr int32_t kFactors[] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12};
constexpr int32_t kBlendFactors[] = {0, 1, 2, 3, 4, 5, 6, 7, 15};
constexpr int32_t kAlphaOnlyBlends[] = {VX_BLEND_ZERO, VX_BLEND_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ONE_MINUS_SRC_ALPHA};
// Every format, the table ones (drawn opaque black) included.
constexpr int32_t kFormats[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14};

// The kinds of state the SSE2 loops serve, and the rest; each with whatever else the scene
// picks at random.
enum class Family { Ramp, IteratedBlend, TextureTimesConstant, Any };

// Where a call takes several throws, the order a compiler makes them in decides which scenes a
// build draws, never whether the two sets of loops draw the same one.
class Dice {
public:
    explicit Dice(uint32_t seed) : random_(seed) {}
    int below(int n) { return int(random_() % uint32_t(n)); }
    template <typename T, size_t N>
    T among(const T (&values)[N])
    {
        return values[below(int(N))];
    }
    float between(float low, float high) { return std::uniform_real_distribution<float>(low, high)(random_); }
    bool chance(int percent) { return below(100) < percent; }
    uint32_t word() { return uint32_t(random_()); }

private:
    std::mt19937 random_;
};

class SpanLoops : public OpenBoard, public ::testing::WithParamInterface<Loops> {
protected:
    // The state of one scene, set through the calls as a program sets it.
    void setState(Dice& dice, Family family)
    {
        auto combine = [&](auto call) {
            call(dice.among(kFunctions), dice.among(kFactors), dice.below(2), dice.below(3), dice.below(4) == 0);
        };
        combine(grColorCombine);
        combine(grAlphaCombine);
        grTexCombine(0, dice.among(kFunctions), dice.among(kFactors), dice.among(kFunctions), dice.among(kFactors),
                     dice.below(4) == 0, dice.below(4) == 0);
        grAlphaBlendFunction(dice.among(kBlendFactors), dice.among(kBlendFactors), VX_BLEND_ONE, VX_BLEND_ZERO);
        grAlphaTestFunction(dice.chance(50) ? VX_CMP_ALWAYS : dice.below(8));
        grAlphaTestReferenceValue(uint8_t(dice.below(256)));
        grConstantColorValue(dice.word());
        const int32_t filter = dice.below(2);
        grTexFilterMode(0, dice.chance(70) ? filter : 1 - filter, filter);
        grTexMipMapMode(0, dice.chance(60) ? VX_MIPMAP_DISABLE : VX_MIPMAP_NEAREST, dice.below(2));
        grBrdOrigin(dice.below(2));
        grCullMode(dice.below(3));
        if (dice.chance(40)) {
            const uint32_t x0 = uint32_t(dice.below(320)), y0 = uint32_t(dice.below(240));
            const uint32_t x1 = x0 + uint32_t(dice.below(400));
            grClipWindow(x0, y0, x1, y0 + uint32_t(dice.below(300)));
        } else {
            grClipWindow(0, 0, 640, 480);
        }
        switch (family) {
        case Family::Ramp:
            grColorCombine(dice.chance(50) ? VX_COMBINE_FUNCTION_LOCAL : VX_COMBINE_FUNCTION_SCALE_OTHER,
                           VX_COMBINE_FACTOR_ONE, dice.below(2), dice.chance(50) ? 0 : 2, 0);
            grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO);
            grAlphaTestFunction(VX_CMP_ALWAYS);
            break;
        case Family::IteratedBlend:
            for (auto call : {grColorCombine, grAlphaCombine}) {
                call(VX_COMBINE_FUNCTION_LOCAL, dice.among(kFactors), VX_COMBINE_LOCAL_ITERATED, dice.below(3), 0);
            }
            grAlphaBlendFunction(dice.among(kAlphaOnlyBlends), dice.among(kAlphaOnlyBlends), VX_BLEND_ONE,
                                 VX_BLEND_ZERO);
            break;
        case Family::TextureTimesConstant:
            // Colour: texture x constant; alpha: the texture's; the texel passed through.
            for (auto call : {grColorCombine, grAlphaCombine}) {
                const int32_t factor = call == grColorCombine ? VX_COMBINE_FACTOR_LOCAL : VX_COMBINE_FACTOR_ONE;
                call(VX_COMBINE_FUNCTION_SCALE_OTHER, factor, VX_COMBINE_LOCAL_CONSTANT, VX_COMBINE_OTHER_TEXTURE, 0);
            }
            grTexCombine(0, VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_FUNCTION_LOCAL,
                         VX_COMBINE_FACTOR_ZERO, 0, 0);
            grAlphaBlendFunction(dice.among(kAlphaOnlyBlends), dice.among(kAlphaOnlyBlends), VX_BLEND_ONE,
                                 VX_BLEND_ZERO);
            grTexFilterMode(0, filter, filter);
            grTexMipMapMode(0, VX_MIPMAP_DISABLE, 0);
            break;
        case Family::Any: break;
        }
    }

    // A texture of random shape and format: random bytes, or runs of bytes all 0 or all 255
    // (a glyph's clear and opaque texels, which the glyph loop takes shortcuts over), or one
    // value throughout (white textures among them).
    void setTexture(Dice& dice)
    {
        const int32_t format = dice.chance(30) ? VX_TEXFMT_ALPHA_8 : dice.among(kFormats);
        const int32_t largeLod = dice.below(9), smallLod = dice.below(largeLod + 1), aspect = dice.below(7) - 3;
        texels_.resize(grTexCalcMemRequired(smallLod, largeLod, aspect, format));
        const int style = dice.below(3);
        const uint8_t one = dice.chance(50) ? 0xff : uint8_t(dice.word());
        bool opaque = false;
        for (uint8_t& byte : texels_) {
            if (dice.chance(10)) opaque = !opaque;
            byte = style == 0 ? uint8_t(dice.word()) : style == 1 ? (opaque ? 0xff : 0x00) : one;
        }
        loadTexture(smallLod, largeLod, aspect, format, texels_.data());
    }

    // Corners anywhere around the screen, colours and alpha a little past 0..255 (the loops
    // clamp), s and t across and beyond the texture, q near 1 or exactly 1.
    ScreenVertex randomVertex(Dice& dice, bool flatQ)
    {
        ScreenVertex v{};
        v.x = dice.between(-60, 700);
        v.y = dice.between(-60, 540);
        v.s0 = dice.between(-300, 600);
        v.t0 = dice.between(-300, 600);
        v.q = flatQ ? 1.0f : dice.between(0.3f, 3.0f);
        for (float* channel : {&v.r, &v.g, &v.b, &v.a}) *channel = dice.between(-20, 275);
        return v;
    }

    // Triangles of every size, and the console's quads: axis-aligned, one texel row across a
    // pixel row, q exactly 1 (the column-table rows).
    void drawShapes(Dice& dice)
    {
        for (int i = 0; i < 3; ++i) {
            const bool flatQ = dice.chance(50);
            const ScreenVertex a = randomVertex(dice, flatQ), b = randomVertex(dice, flatQ);
            draw(a, b, randomVertex(dice, flatQ));
        }
        for (int i = 0; i < 3; ++i) {
            const float x = dice.between(-10, 630), y = dice.between(-10, 470);
            const float w = dice.between(1, 40), h = dice.between(1, 40);
            const float s = dice.between(0, 256), t = dice.between(0, 256);
            const float scale = dice.chance(50) ? 1.0f : dice.between(0.2f, 4.0f);
            drawQuad(x, y, x + w, y + h, s, t, s + w * scale, t + h * scale);
        }
    }

    // A background of Gouraud triangles for the blends to read.
    void drawBackground(Dice& dice)
    {
        grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                       VX_COMBINE_OTHER_CONSTANT, 0);
        grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO);
        grAlphaTestFunction(VX_CMP_ALWAYS);
        grClipWindow(0, 0, 640, 480);
        grCullMode(VX_CULL_NONE);
        grBufferClear(dice.word(), 0, 0);
        for (int i = 0; i < 4; ++i) {
            const ScreenVertex a = randomVertex(dice, true), b = randomVertex(dice, true);
            draw(a, b, randomVertex(dice, true));
        }
    }

    // One scene through one set of loops; the pipeline's loop after each state is noted.
    std::vector<uint16_t> drawScene(uint32_t seed, Loops loops, std::set<SpanLoop>& ran)
    {
        softboard::useLoops(board(), loops);
        Dice dice(seed);
        grBrdOrigin(VX_ORIGIN_UPPER_LEFT);
        drawBackground(dice);
        for (int state = 0; state < 3; ++state) {
            const Family family = Family(dice.below(4));
            setState(dice, family);
            if (state == 0 || dice.chance(80)) setTexture(dice); // else the last one stays
            drawShapes(dice);
            ran.insert(board().pipeline.loop);
        }
        return back();
    }

    std::vector<uint8_t> texels_;
};

// Each scene starts from a random background and sets three random states, each with a
// random texture, three random triangles and three quads: the plain loops must leave what the
// wider set left.
TEST_P(SpanLoops, DrawThePlainLoopsPixels)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    useTextureLayout();
    grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
    std::set<SpanLoop> wideRan, plainRan;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("scene " + std::to_string(seed));
        const std::vector<uint16_t> drawn = drawScene(seed, wide, wideRan);
        const std::vector<uint16_t> plain = drawScene(seed, Loops::Plain, plainRan);
        for (size_t i = 0; i < drawn.size(); ++i) {
            ASSERT_EQ(drawn[i], plain[i]) << "first difference at (" << i % 640 << "," << i / 640 << "): "
                                          << softboard::loopsName(wide) << " " << describePixel(drawn[i]) << ", plain "
                                          << describePixel(plain[i]);
        }
    }
    // The comparison only holds if both sets of loops ran: every loop of the wider set on one
    // side (its own where it has them, the narrower set's elsewhere), only plain loops on the
    // other.
    EXPECT_EQ(plainRan, (std::set<SpanLoop>{SpanLoop::Ramp, SpanLoop::General}));
    const bool avx2 = wide >= Loops::Avx2;
    const SpanLoop ramp = wide == Loops::Avx512 ? SpanLoop::Avx512Ramp : avx2 ? SpanLoop::Avx2Ramp : SpanLoop::Sse2Ramp;
    EXPECT_EQ(wideRan, (std::set<SpanLoop>{SpanLoop::General, ramp,
                                           wide == Loops::Avx512 ? SpanLoop::Avx512IteratedBlend
                                           : avx2                ? SpanLoop::Avx2IteratedBlend
                                                                 : SpanLoop::Sse2IteratedBlend,
                                           wide == Loops::Avx512 ? SpanLoop::Avx512Textured
                                           : avx2                ? SpanLoop::Avx2Textured
                                                                 : SpanLoop::Sse2Textured}));
}

// The console's glyphs: quads of a font-like texture (clear and opaque blocks, a few stray
// texels) under a texel a screen row, as the console's are at every screen size, so each row
// takes its texel rows and the columns come from the triangle's table; their spans end at
// every place within a group of eight and at the screen's right edge. Each state lets the
// loops skip other pixels: source over, no blend, the other factors, an alpha test that the
// opaque texels fail or only they pass; in white and in a colour.
TEST_P(SpanLoops, GlyphQuadsDrawThePlainLoopsPixels)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    useTextureLayout();
    struct GlyphState {
        int32_t source, destination, test, reference;
    };
    const GlyphState states[] = {
        {VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_CMP_ALWAYS, 0},
        {VX_BLEND_ONE, VX_BLEND_ZERO, VX_CMP_ALWAYS, 0},
        {VX_BLEND_SRC_ALPHA, VX_BLEND_ONE, VX_CMP_ALWAYS, 0},
        {VX_BLEND_ONE, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_CMP_ALWAYS, 0},
        {VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_CMP_LESS, 200},
        {VX_BLEND_ONE, VX_BLEND_ZERO, VX_CMP_LESS, 255},
        {VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_CMP_GEQUAL, 255},
    };
    std::vector<uint8_t> font(64 * 64);
    Dice texels(5);
    for (int i = 0; i < 64 * 64; ++i) font[size_t(i)] = ((i % 64) / 3 + (i / 64) / 4) % 3 == 0 || texels.chance(3) ? 0xff : 0;
    auto scene = [&](Loops loops, const GlyphState& state, uint32_t colour, uint32_t seed) {
        softboard::useLoops(board(), loops);
        Dice dice(seed);
        grBrdOrigin(VX_ORIGIN_UPPER_LEFT);
        drawBackground(dice);
        setState(dice, Family::TextureTimesConstant);
        grTexFilterMode(0, VX_FILTER_BILINEAR, VX_FILTER_BILINEAR);
        grAlphaBlendFunction(state.source, state.destination, VX_BLEND_ONE, VX_BLEND_ZERO);
        grAlphaTestFunction(state.test);
        grAlphaTestReferenceValue(uint8_t(state.reference));
        grConstantColorValue(colour);
        grClipWindow(0, 0, 640, 480);
        grCullMode(VX_CULL_NONE);
        loadTexture(6, 6, 0, VX_TEXFMT_ALPHA_8, font.data()); // 64 x 64 texels, 4 units a texel
        for (int i = 0; i < 160; ++i) {
            const float w = dice.between(1, 30), h = dice.between(3, 48);
            // The last ten quads end within a few pixels of the right edge, or on it.
            const float x = i < 150 ? dice.between(-5, 630) : 640.0f - w + float(i - 155) * 0.7f;
            const float y = dice.between(-5, 470), s = dice.between(0, 200), t = dice.between(0, 200);
            drawQuad(x, y, x + w, y + h, s, t, s + w * dice.between(0.5f, 5), t + h * dice.between(2.2f, 4));
        }
        EXPECT_EQ(board().pipeline.loop, loops == Loops::Plain     ? SpanLoop::General
                                         : loops == Loops::Avx512 ? SpanLoop::Avx512Textured
                                         : loops >= Loops::Avx2   ? SpanLoop::Avx2Textured
                                                                  : SpanLoop::Sse2Textured);
        return back();
    };
    uint32_t seed = 0;
    for (const GlyphState& state : states) {
        for (const uint32_t colour : {0xffffffu, 0x3080c0u}) {
            SCOPED_TRACE("blend " + std::to_string(state.source) + "/" + std::to_string(state.destination) + ", test " +
                         std::to_string(state.test) + "/" + std::to_string(state.reference) + ", colour " +
                         std::to_string(colour));
            ++seed;
            const std::vector<uint16_t> drawn = scene(wide, state, colour, seed), plain = scene(Loops::Plain, state, colour, seed);
            for (size_t i = 0; i < drawn.size(); ++i) {
                ASSERT_EQ(drawn[i], plain[i]) << "first difference at (" << i % 640 << "," << i / 640 << "): "
                                              << softboard::loopsName(wide) << " " << describePixel(drawn[i])
                                              << ", plain " << describePixel(plain[i]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWiderSet, SpanLoops, ::testing::Values(Loops::Sse2, Loops::Avx2, Loops::Avx512),
                         [](const ::testing::TestParamInfo<Loops>& info) { return softboard::loopsName(info.param); });

} // namespace

namespace {

struct LoopsSetting {
    const char* value; // null: unset
    Loops built, runnable;
    Loops loops;
    const char* said; // what the board tells the user: empty when it runs the set asked for
};

// SOFTBOARD_LOOPS: plain, sse2, avx2 or avx512 in any case; unset or empty, the widest set the
// processor runs. A set the build or the processor lacks runs the widest runnable one, a word
// the board does not know likewise, and the user is told which.
TEST(LoopsSetting, ASetTheProcessorRunsAndWhyWhenItIsNotTheOneAskedFor)
{
    const Loops P = Loops::Plain, S = Loops::Sse2, A = Loops::Avx2, W = Loops::Avx512;
    const LoopsSetting cases[] = {
        {nullptr, W, W, W, ""},
        {nullptr, W, A, A, ""},
        {nullptr, A, A, A, ""},
        {nullptr, A, S, S, ""},
        {"", A, S, S, ""},
        {nullptr, P, P, P, ""},
        {"plain", A, A, P, ""},
        {"PLAIN", A, S, P, ""},
        {"sse2", A, A, S, ""},
        {"Sse2", A, S, S, ""},
        {"avx2", A, A, A, ""},
        {"AVX2", A, S, S, "SOFTBOARD_LOOPS=avx2: this processor has no AVX2; the sse2 loops run"},
        {"avx2", S, S, S, "SOFTBOARD_LOOPS=avx2: this build has no AVX2 loops; the sse2 loops run"},
        {"avx2", P, P, P, "SOFTBOARD_LOOPS=avx2: this build has no AVX2 loops; the plain loops run"},
        {"sse2", P, P, P, "SOFTBOARD_LOOPS=sse2: this build has no SSE2 loops; the plain loops run"},
        {"avx2", W, W, A, ""},
        {"avx512", W, W, W, ""},
        {"AVX512", W, A, A, "SOFTBOARD_LOOPS=avx512: this processor has no AVX-512; the avx2 loops run"},
        {"avx512", W, S, S, "SOFTBOARD_LOOPS=avx512: this processor has no AVX-512; the sse2 loops run"},
        {"avx512", A, A, A, "SOFTBOARD_LOOPS=avx512: this build has no AVX-512 loops; the avx2 loops run"},
        {"avx512", P, P, P, "SOFTBOARD_LOOPS=avx512: this build has no AVX-512 loops; the plain loops run"},
        {"sse2", W, W, S, ""},
        {"plain", W, W, P, ""},
        {"plane", A, A, A, "SOFTBOARD_LOOPS is not plain, sse2, avx2 or avx512; the avx2 loops run"},
        {"avx", A, S, S, "SOFTBOARD_LOOPS is not plain, sse2, avx2 or avx512; the sse2 loops run"},
        {"avx2 ", A, A, A, "SOFTBOARD_LOOPS is not plain, sse2, avx2 or avx512; the avx2 loops run"},
        {"avx-512", W, W, W, "SOFTBOARD_LOOPS is not plain, sse2, avx2 or avx512; the avx512 loops run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value == nullptr ? "unset" : c.value) + ", built " + softboard::loopsName(c.built) +
                     ", runnable " + softboard::loopsName(c.runnable));
        std::string said = "left over";
        EXPECT_EQ(softboard::loopsFromSetting(c.value, c.built, c.runnable, said), c.loops);
        EXPECT_EQ(said, c.said);
    }
}

// The board reads SOFTBOARD_LOOPS when it starts and runs what the setting chose on this
// processor; a word it does not know is said on stderr.
TEST(LoopsSetting, ReadWhenTheBoardStarts)
{
    const Loops widest = softboard::widestLoops();
    // The AVX-512 ramp wants every one of these (simd.h).
    const bool avx512 = __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi2");
    const Loops built = softboard::builtLoops();
    const Loops runs = built < Loops::Avx2 ? built
                       : !__builtin_cpu_supports("avx2") ? Loops::Sse2
                       : built == Loops::Avx512 && avx512 ? Loops::Avx512
                                                          : Loops::Avx2;
    EXPECT_EQ(widest, runs);
    const struct {
        const char* value;
        Loops loops;
        bool named;
    } cases[] = {
        {nullptr, widest, false},
        {"", widest, false},
        {"plain", Loops::Plain, false},
        {"sse2", std::min(Loops::Sse2, widest), false},
        {"AVX2", std::min(Loops::Avx2, widest), false},
        {"avx512", std::min(Loops::Avx512, widest), false},
        {"plane", widest, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr) {
            unsetenv("SOFTBOARD_LOOPS");
        } else {
            setenv("SOFTBOARD_LOOPS", c.value, 1);
        }
        testing::internal::CaptureStderr();
        grVexilInit();
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(softboard::activeBoard(), nullptr);
        EXPECT_EQ(softboard::activeBoard()->loops, c.loops);
        if (c.named) {
            EXPECT_NE(said.find("softboard: SOFTBOARD_LOOPS is not plain, sse2, avx2 or avx512"), std::string::npos)
                << said;
        }
        grVexilShutdown();
    }
    unsetenv("SOFTBOARD_LOOPS");
    // A test asking for a set the processor does not run gets the widest it does.
    grVexilInit();
    softboard::useLoops(*softboard::activeBoard(), Loops::Avx512);
    EXPECT_EQ(softboard::activeBoard()->loops, widest);
    grVexilShutdown();
}

} // namespace

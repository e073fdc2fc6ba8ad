// textured_front_test.cpp - the textured loops' triangles set up in one pass (setupTextured,
// drawTexturedFront) against setupTriangle and the plain loops: the very same planes, and the
// same frames whatever changes between draws, the texture memory under the source included.
#include "board_helpers.h"

#include "softboard/textured_front.h"
#include "testlib/console_internal.h"

#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace boardtest;
using softboard::Loops;
using softboard::SetupResult;
using softboard::Slot;

namespace {

// Where a layout puts the slots setupTextured reads (-1: undeclared).
struct Layout {
    const char* name;
    int32_t xy, st, q, q0;
};

const Layout kLayouts[] = {
    {"the console's: q at 12, s and t at 36", 0, 36, 12, -1},
    {"q0 beside q: q0 divides", 0, 36, 12, 48},
    {"q0 alone", 0, 36, -1, 32},
    {"no q at all", 0, 36, -1, -1},
    {"x, y last, s and t first", 52, 0, 8, -1},
};

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What setupTextured writes of out, against setupTriangle's: a description of the first
// difference, or empty.
std::string differences(const softboard::Triangle& got, const softboard::Triangle& want)
{
    for (int k = 0; k < 3; ++k) {
        const softboard::Edge &g = got.edges[size_t(k)], &w = want.edges[size_t(k)];
        if (g.a != w.a || g.b != w.b || g.c != w.c) return "edge " + std::to_string(k);
    }
    if (got.minX != want.minX || got.minY != want.minY || got.maxX != want.maxX || got.maxY != want.maxY) return "box";
    if (!sameBits(got.originX, want.originX) || !sameBits(got.originY, want.originY)) return "origin";
    const std::pair<const char*, const softboard::Plane softboard::Triangle::*> planes[] = {
        {"s", &softboard::Triangle::s}, {"t", &softboard::Triangle::t}, {"q", &softboard::Triangle::q}};
    for (const auto& [name, plane] : planes) {
        const softboard::Plane &g = got.*plane, &w = want.*plane;
        if (!sameBits(g.v0, w.v0) || !sameBits(g.dx, w.dx) || !sameBits(g.dy, w.dy)) {
            return std::string(name) + " plane (" + std::to_string(g.v0) + ", " + std::to_string(g.dx) + ", " +
                   std::to_string(g.dy) + ") against (" + std::to_string(w.v0) + ", " + std::to_string(w.dx) + ", " +
                   std::to_string(w.dy) + ")";
        }
    }
    return "";
}

// Every layout, origin and cull mode, on awkward corners (not finite, at the largest
// magnitude the edge functions hold, zero areas, slivers, q near zero or negative, s and t
// huge or NaN) and on random triangles of both windings: the result and every value
// setupTextured writes must be setupTriangle's with the texture planes, bit for bit.
TEST(TexturedSetup, IsSetupTriangleWithTheTexturePlanes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float big = 2097152.0f, belowBig = std::nextafter(big, 0.0f);
    struct Corner {
        float x, y, s, t, q;
    };
    struct Case {
        const char* name;
        Corner corners[3];
    };
    const Case cases[] = {
        {"a glyph's half", {{3.3f, 10, 18, 24, 1}, {14, 26, 36, 48, 1}, {3.3f, 26, 18, 48, 1}}},
        {"q varying", {{10, 10, 0, 0, 1}, {50, 20, 256, 0, 0.25f}, {20, 60, 0, 128, 3}}},
        {"q near zero and negative", {{10, 10, 5, 5, 1e-31f}, {50, 20, 9, 2, -2}, {20, 60, 1, 1, 0}}},
        {"s and t huge", {{10, 10, -6e9f, 3e38f, 1}, {50, 20, 6e9f, -3e38f, 1}, {20, 60, 0, 0, 1}}},
        {"s NaN", {{10, 10, nan, 0, 1}, {50, 20, 1, 2, 1}, {20, 60, 3, 4, 1}}},
        {"a NaN x", {{nan, 10, 0, 0, 1}, {50, 20, 1, 1, 1}, {20, 60, 2, 2, 1}}},
        {"an infinite y", {{10, 10, 0, 0, 1}, {50, -inf, 1, 1, 1}, {20, 60, 2, 2, 1}}},
        {"a corner at 2^21 pixels", {{10, 10, 0, 0, 1}, {big, 20, 1, 1, 1}, {20, 60, 2, 2, 1}}},
        {"a corner just inside 2^21", {{10, 10, 0, 0, 1}, {-belowBig, 20, 1, 1, 1}, {20, 60, 2, 2, 1}}},
        {"zero area", {{10, 10, 0, 0, 1}, {20, 20, 1, 1, 1}, {30, 30, 2, 2, 1}}},
        {"a sliver", {{3, 40.5f, 0, 0, 1}, {600, 40.5f + 1.0f / 256, 9, 9, 1}, {300, 40.5f, 5, 5, 1}}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    std::mt19937 random(21);
    auto between = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    for (int i = 0; i < 300; ++i) {
        Case c{"random", {}};
        for (Corner& corner : c.corners) {
            corner = {between(-30, 670), between(-30, 510), between(-300, 300), between(-300, 300),
                      i % 3 == 0 ? between(0.1f, 4) : 1.0f};
        }
        all.push_back(c);
    }
    for (const Layout& l : kLayouts) {
        softboard::VertexLayout layout = softboard::defaultLayout();
        layout.slots[int(Slot::XY)] = {1, l.xy};
        layout.slots[int(Slot::ST0)] = {1, l.st};
        if (l.q >= 0) layout.slots[int(Slot::Q)] = {1, l.q};
        if (l.q0 >= 0) layout.slots[int(Slot::Q0)] = {1, l.q0};
        for (const int32_t origin : {VX_ORIGIN_UPPER_LEFT, VX_ORIGIN_LOWER_LEFT}) {
            for (const int32_t cull : {VX_CULL_NONE, VX_CULL_NEGATIVE, VX_CULL_POSITIVE}) {
                softboard::State state = softboard::defaultState();
                state.origin = origin;
                state.cullMode = cull;
                softboard::TexturedSettings settings;
                ASSERT_TRUE(softboard::texturedSettings(layout, state, 480, settings));
                for (const Case& c : all) {
                    for (const bool turned : {false, true}) {
                        SCOPED_TRACE(std::string(l.name) + ", origin " + std::to_string(origin) + ", cull " +
                                     std::to_string(cull) + ": " + c.name + (turned ? ", turned" : ""));
                        float records[3][15] = {};
                        for (int k = 0; k < 3; ++k) {
                            const Corner& corner = c.corners[turned ? (3 - k) % 3 : k];
                            float* r = records[k];
                            r[l.xy / 4] = corner.x, r[l.xy / 4 + 1] = corner.y;
                            r[l.st / 4] = corner.s, r[l.st / 4 + 1] = corner.t;
                            // A q0 beside q must win: q gets another value.
                            if (l.q >= 0) r[l.q / 4] = l.q0 >= 0 ? corner.q * 3 + 1 : corner.q;
                            if (l.q0 >= 0) r[l.q0 / 4] = corner.q;
                        }
                        softboard::Triangle want, got;
                        const SetupResult wanted = softboard::setupTriangle(
                            state, layout, 480, records[0], records[1], records[2], want, softboard::kTexturePlanes);
                        const SetupResult result = softboard::setupTextured(settings, records[0], records[1], records[2], got);
                        ASSERT_EQ(int(result), int(wanted));
                        if (result == SetupResult::Draw) {
                            ASSERT_EQ(differences(got, want), "");
                        }
                    }
                }
            }
        }
    }
}

// Without positions, or without s and t, there is nothing for it to set up.
TEST(TexturedSetup, WantsPositionsAndTextureCoordinates)
{
    for (const Slot missing : {Slot::XY, Slot::ST0}) {
        softboard::VertexLayout layout = softboard::defaultLayout();
        layout.slots[int(Slot::XY)] = {1, 0};
        layout.slots[int(Slot::ST0)] = {1, 36};
        layout.slots[int(missing)].enabled = 0;
        softboard::TexturedSettings settings;
        EXPECT_FALSE(softboard::texturedSettings(layout, softboard::defaultState(), 480, settings)) << int(missing);
    }
}

// A setting or the texture changed between draws with no other change, which the one-pass
// set-up must see: `then` changes it; `first`, where given, sets up what `then` brings back.
struct Change {
    const char* name;
    std::function<void()> then, first = [] {};
};

uint8_t savedLayout[sizeof(softboard::VertexLayout)], savedState[sizeof(softboard::State)];

class TexturedFront : public OpenBoard, public ::testing::WithParamInterface<Loops> {
protected:
    // An alpha texture of 128 x 64 texels (a font's shape) of clear and opaque blocks with
    // lone texels, some grey, drawn by seed, at the top of texture memory.
    void fontTexture(uint32_t seed, bool source = true)
    {
        texels_.assign(128 * 64, 0);
        std::mt19937 random(seed);
        for (size_t i = 0; i < texels_.size(); ++i) {
            const bool block = ((i % 128) / 3 + (i / 128) / 4 + seed) % 2 == 0;
            texels_[i] = block ? 0xff : random() % 9 == 0 ? uint8_t(random()) : 0;
        }
        if (source) return loadTexture(7, 7, 1, VX_TEXFMT_ALPHA_8, texels_.data());
        // Over the source, which stays as it was set.
        TextureInfo info{7, 7, 1, VX_TEXFMT_ALPHA_8, texels_.data()};
        grTexDownloadMipMap(0, grTexMaxAddress(0) - 8192, VX_MIPMAPLEVELMASK_BOTH, &info);
    }

    // The console's glyph state and layout, over a Gouraud background.
    void glyphState()
    {
        grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_Q0, 0, VX_PARAM_DISABLE);
        grBrdOrigin(VX_ORIGIN_UPPER_LEFT);
        grCullMode(VX_CULL_NONE);
        grClipWindow(0, 0, 640, 480);
        grColorCombine(1, 0, 0, 2, 0);
        grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO);
        grBufferClear(0x1234, 0, 0);
        draw(xyRgb(0, 0, 255, 0, 0), xyRgb(640, 0, 0, 255, 0), xyRgb(0, 480, 0, 0, 255));
        draw(xyRgb(640, 0, 0, 255, 0), xyRgb(640, 480, 255, 255, 255), xyRgb(0, 480, 0, 0, 255));
        useTextureLayout();
        consoleGlyphCombine();
        grTexFilterMode(0, VX_FILTER_BILINEAR, VX_FILTER_BILINEAR);
        grTexMipMapMode(0, VX_MIPMAP_DISABLE, 0);
        grConstantColorValue(0xffffff);
    }

    // Glyph quads of random size and place, s backwards now and then, a few with q other than
    // 1 or slanted t, and a few lone triangles with q varying: all through the textured loop.
    // x, y at 0, q at 12 (or 48), s, t at 36 (or 0) as the layout has them.
    void drawRandom(std::mt19937& random, int32_t xy, int32_t st, int32_t q)
    {
        auto between = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
        const float w = random() % 5 == 0 ? between(16, 60) : between(3, 16), h = between(4, 30);
        const float x = between(-20, 650), y = between(-20, 490);
        const float s = float(random() % 256), t = float(random() % 128), ds = between(-40, 40), dt = between(-30, 30);
        const float slant = random() % 6 == 0 ? between(-4, 4) : 0.0f, flatQ = random() % 7 == 0 ? 2.0f : 1.0f;
        float records[4][15] = {};
        const float corners[4][4] = {{x, y, s, t}, {x + w, y, s + ds, t + slant}, {x, y + h, s, t + dt},
                                     {x + w, y + h, s + ds, t + dt + slant}};
        for (int k = 0; k < 4; ++k) {
            records[k][xy / 4] = corners[k][0], records[k][xy / 4 + 1] = corners[k][1];
            records[k][st / 4] = corners[k][2], records[k][st / 4 + 1] = corners[k][3];
            records[k][q / 4] = random() % 8 == 0 ? between(0.5f, 3) : flatQ;
            records[k][2] = flatQ * 1.5f; // where a q0 is declared by one change
        }
        grDrawTriangle(records[0], records[3], records[2]);
        grDrawTriangle(records[0], records[1], records[3]);
    }

    // The scene of seed under one set of loops: glyphs, the change, more glyphs.
    std::vector<uint16_t> drawScene(uint32_t seed, Loops loops, const Change& change, bool& onePass)
    {
        softboard::useLoops(board(), loops);
        glyphState();
        fontTexture(seed);
        std::mt19937 random(seed);
        for (int i = 0; i < 60; ++i) drawRandom(random, 0, 36, 12);
        change.first();
        for (int i = 0; i < 30; ++i) drawRandom(random, 0, 36, 12);
        change.then();
        const bool moved = board().layout.slots[int(Slot::ST0)].offset == 0;
        for (int i = 0; i < 90; ++i) drawRandom(random, moved ? 52 : 0, moved ? 0 : 36, moved ? 48 : 12);
        onePass = board().texturedFront;
        return back();
    }

    std::vector<uint8_t> texels_;
};

// Each change, between scenes of glyphs: the wider set (set up in one pass) must leave the
// frame of the plain loops, and must have drawn through the one-pass set-up while the plain
// set did not.
TEST_P(TexturedFront, DrawsThePlainLoopsPixelsWhateverChangesBetweenDraws)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    const Change changes[] = {
        {"nothing", [] {}},
        {"new texels under the same source", [this] { fontTexture(99, false); }},
        {"another source", [this] { fontTexture(98); }},
        {"the layout's offsets",
         [] {
             grVertexLayout(VX_PARAM_XY, 52, VX_PARAM_ENABLE);
             grVertexLayout(VX_PARAM_ST0, 0, VX_PARAM_ENABLE);
             grVertexLayout(VX_PARAM_Q, 48, VX_PARAM_ENABLE);
         }},
        {"q0 declared", [] { grVertexLayout(VX_PARAM_Q0, 8, VX_PARAM_ENABLE); }},
        {"a saved layout brought back", [] { grVexilSetVertexLayout(savedLayout); },
         [] {
             grVertexLayout(VX_PARAM_XY, 52, VX_PARAM_ENABLE);
             grVertexLayout(VX_PARAM_ST0, 0, VX_PARAM_ENABLE);
             grVertexLayout(VX_PARAM_Q, 48, VX_PARAM_ENABLE);
             grVexilGetVertexLayout(savedLayout);
             grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
             grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE);
             grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
         }},
        {"the origin", [] { grBrdOrigin(VX_ORIGIN_LOWER_LEFT); }},
        {"culling of negative areas", [] { grCullMode(VX_CULL_NEGATIVE); }},
        {"culling of positive areas", [] { grCullMode(VX_CULL_POSITIVE); }},
        {"the clip window", [] { grClipWindow(37, 21, 301, 250); }},
        {"a swap, and a clear of the new back buffer", [] { grBufferSwap(0), grBufferClear(0x4321, 0, 0); }},
        {"the constant colour", [] { grConstantColorValue(0x30c050); }},
        {"point sampling", [] { grTexFilterMode(0, VX_FILTER_POINT, VX_FILTER_POINT); }},
        {"an opaque write", [] { grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO); }},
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
    for (const Change& change : changes) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::string("after ") + change.name + ", scene " + std::to_string(seed));
            bool wideOnePass = false, plainOnePass = true;
            const std::vector<uint16_t> drawn = drawScene(seed, wide, change, wideOnePass);
            const std::vector<uint16_t> plain = drawScene(seed, Loops::Plain, change, plainOnePass);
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

// Where the textured loop would not draw, or what it needs is missing, the one-pass set-up is
// not taken, and it is taken again once that comes back.
TEST_P(TexturedFront, TakenOnlyWhereTheTexturedLoopDraws)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    softboard::useLoops(board(), wide);
    glyphState();
    fontTexture(5);
    const ScreenVertex a = xyst(10, 10, 0, 0), b = xyst(30, 12, 36, 0), c = xyst(15, 40, 0, 48);
    struct Case {
        const char* name;
        std::function<void()> set, reset;
    };
    const Case cases[] = {
        {"s and t undeclared", [] { grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_DISABLE); },
         [] { grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE); }},
        {"position undeclared", [] { grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_DISABLE); },
         [] { grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE); }},
        {"iterated colour", [] { grColorCombine(1, 0, 0, 2, 0); }, [] { consoleGlyphCombine(); }},
        // A source that passes the end of texture memory is refused; one the decoder cannot
        // make leaves no texture, which the general loop draws.
        {"no texture", [this] { board().state.texSource.valid = 0, board().pipelineStale = true; },
         [this] { fontTexture(5); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.set();
        draw(a, b, c);
        EXPECT_FALSE(board().texturedFront);
        k.reset();
        draw(a, b, c);
        EXPECT_TRUE(board().texturedFront);
    }
}

// The set-ups kept for triangles drawn again: a console of quads drawn over and over, now as
// it was, now with one value of one vertex changed in every triangle (each of x, y, s, t and
// q of each of the three, by enough to move a pixel), now as it was under another origin or
// cull mode: each time the frame of the plain loops, which set up every triangle afresh.
TEST_P(TexturedFront, KeptSetupsServeOnlyTheVerticesTheyWereMadeFrom)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    struct Variant {
        int vertex = -1, value = -1; // which vertex of the triangle, and which of x, y, s, t, q
        int32_t origin = VX_ORIGIN_UPPER_LEFT, cull = VX_CULL_NONE;
    };
    std::vector<Variant> variants = {{}, {-1, -1, VX_ORIGIN_LOWER_LEFT}, {}, {-1, -1, VX_ORIGIN_UPPER_LEFT, VX_CULL_NEGATIVE}};
    for (int vertex = 0; vertex < 3; ++vertex) {
        for (int value = 0; value < 5; ++value) variants.push_back({vertex, value}), variants.push_back({});
    }
    std::vector<std::vector<uint16_t>> frames[2]; // after each variant
    for (const Loops loops : {wide, Loops::Plain}) {
        softboard::useLoops(board(), loops);
        glyphState();
        fontTexture(3);
        for (const Variant& v : variants) {
            grBufferClear(0x1234, 0, 0);
            grBrdOrigin(v.origin);
            grCullMode(v.cull);
            // Six rows of twenty cells, more than a pair of kept set-ups can hold each.
            for (int cell = 0; cell < 120; ++cell) {
                const float x0 = float(cell % 20) * 31.7f + 3.3f, y0 = float(cell / 20) * 70.0f + 5.6f;
                const float x1 = x0 + 26.0f, y1 = y0 + 40.0f, s0 = float(cell % 14 * 18), t0 = float(cell % 4 * 24);
                const float q = cell % 3 == 0 ? 2.0f : 1.0f;
                // The console's corners: top left, bottom right, bottom left; top left, top
                // right, bottom right. x, y at 0, q at 12, s, t at 36.
                const float corners[6][5] = {{x0, y0, s0, t0, q},      {x1, y1, s0 + 18, t0 + 24, q},
                                             {x0, y1, s0, t0 + 24, q}, {x0, y0, s0, t0, q},
                                             {x1, y0, s0 + 18, t0, q}, {x1, y1, s0 + 18, t0 + 24, q}};
                for (int tri = 0; tri < 2; ++tri) {
                    float records[3][15] = {};
                    for (int k = 0; k < 3; ++k) {
                        float value[5];
                        std::copy(corners[tri * 3 + k], corners[tri * 3 + k] + 5, value);
                        if (k == v.vertex) value[v.value] += v.value < 2 ? 0.37f : v.value < 4 ? 3.0f : 0.5f;
                        records[k][0] = value[0], records[k][1] = value[1], records[k][9] = value[2];
                        records[k][10] = value[3], records[k][3] = value[4];
                    }
                    grDrawTriangle(records[0], records[1], records[2]);
                }
            }
            frames[loops == Loops::Plain].push_back(back());
        }
    }
    for (size_t n = 0; n < variants.size(); ++n) {
        SCOPED_TRACE("after pass " + std::to_string(n) + ": vertex " + std::to_string(variants[n].vertex) + ", value " +
                     std::to_string(variants[n].value) + ", origin " + std::to_string(variants[n].origin) + ", cull " +
                     std::to_string(variants[n].cull));
        const std::vector<uint16_t>&drawn = frames[0][n], &plain = frames[1][n];
        for (size_t i = 0; i < drawn.size(); ++i) {
            ASSERT_EQ(drawn[i], plain[i]) << "first difference at (" << i % 640 << "," << i / 640 << "): "
                                          << softboard::loopsName(wide) << " " << describePixel(drawn[i]) << ", plain "
                                          << describePixel(plain[i]);
        }
    }
}

// A console's glyphs drawn frame after frame at the same places, with one change before each
// pair of frames; some frames draw a triangle under a few glyphs first, or the glyphs twice.
// Cells of five sizes, from 5 x 7 pixels to some too large to keep. Every frame must be the
// plain loops' (which keep no pixels), and kept pixels must have been written.
TEST_P(TexturedFront, KeptGlyphPixelsAreWrittenOnlyWhereTheyAreThePixelsDrawn)
{
    const Loops wide = GetParam();
    if (const std::string why = whyNotRunnable(wide); !why.empty()) GTEST_SKIP() << why;
    uint32_t clearColour = 0x1234;
    bool under = false, twice = false;
    struct Step {
        const char* name;
        std::function<void()> set;
    };
    const Step steps[] = {
        {"nothing", [] {}},
        {"another clear colour", [&] { clearColour = 0x7bef; }},
        {"the constant colour", [] { grConstantColorValue(0x30c050); }},
        {"new texels under the same source", [this] { fontTexture(99, false); }},
        {"a triangle under some glyphs", [&] { under = true; }},
        {"the clip window", [] { grClipWindow(37, 21, 301, 250); }},
        {"the glyphs twice", [&] { under = false, twice = true; }},
        {"an opaque write", [] { grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO); }},
        {"blending again", [&] { twice = false, consoleGlyphCombine(); }},
        {"the alpha test", [] { grAlphaTestFunction(VX_CMP_GREATER), grAlphaTestReferenceValue(0x90); }},
        {"point sampling", [] { grTexFilterMode(0, VX_FILTER_POINT, VX_FILTER_POINT); }},
        {"the clip window back", [] { grClipWindow(0, 0, 640, 480); }},
        {"the origin", [] { grBrdOrigin(VX_ORIGIN_LOWER_LEFT); }},
        {"another source", [this] { fontTexture(98); }},
    };
    auto glyphs = [this] {
        const float widths[] = {5.33f, 10.67f, 13.33f, 14.27f, 26.0f}, heights[] = {6.67f, 16.0f, 20.0f, 16.0f, 30.0f};
        float y = 2.0f;
        for (int size = 0; size < 5; y += heights[size] + 3.0f, ++size) {
            float x = 1.5f;
            for (int cell = 0; cell < 9; ++cell, x += widths[size] * 2.5f) {
                const float s = float(cell % 14 * 18), t = float((cell + size) % 5 * 24);
                drawQuad(x, y, x + widths[size], y + heights[size], s, t, s + 18, t + 24);
            }
            // And one in the screen's last row and column, where fewer than sixteen pixels
            // follow its first column in the buffer.
            drawQuad(640 - widths[size], 480 - heights[size], 640, 480, 36, 24, 54, 48);
        }
    };
    std::vector<std::vector<uint16_t>> frames[2];
    std::vector<uint64_t> written; // after each frame of the wider set
    for (const Loops loops : {wide, Loops::Plain}) {
        if (loops == Loops::Plain) TearDown(), SetUp(); // a fresh board: no state left from the steps
        softboard::useLoops(board(), loops);
        glyphState();
        fontTexture(4);
        clearColour = 0x1234, under = twice = false;
        for (const Step& step : steps) {
            step.set();
            for (int frame = 0; frame < 2; ++frame) {
                grBufferClear(clearColour, 0, 0);
                if (under) {
                    grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_DISABLE);
                    grColorCombine(1, 0, 0, 2, 0);
                    draw(xyRgb(20, 4, 255, 0, 0), xyRgb(90, 30, 0, 255, 0), xyRgb(40, 60, 0, 0, 255));
                    // One whose left edge runs down the ninth column of a cell 13 wide: the
                    // cell's first eight columns hold the clear colour.
                    draw(xyRgb(143.2f, 25, 0, 255, 255), xyRgb(230, 60, 255, 0, 255), xyRgb(143.2f, 60, 255, 255, 0));
                    useTextureLayout();
                    consoleGlyphCombine();
                }
                glyphs();
                if (twice) glyphs();
                frames[loops == Loops::Plain].push_back(back());
#if SOFTBOARD_SSE2 // else no wider set runs
                if (loops == wide) written.push_back(board().textured ? board().textured->keptPixelsWritten : 0);
#endif
                grBufferSwap(0);
            }
        }
    }
    // The second frame of all, as the first: the triangles of the four smaller sizes of cell
    // from their kept pixels, but for the few whose pair of kept set-ups two others share.
    EXPECT_GE(written[1] - written[0], 4u * 10u * 2u * 3u / 4u);
    for (size_t n = 0; n < frames[0].size(); ++n) {
        SCOPED_TRACE(std::string("frame ") + std::to_string(n % 2) + " after " + steps[n / 2].name);
        const std::vector<uint16_t>&drawn = frames[0][n], &plain = frames[1][n];
        for (size_t i = 0; i < drawn.size(); ++i) {
            ASSERT_EQ(drawn[i], plain[i]) << "first difference at (" << i % 640 << "," << i / 640 << "): "
                                          << softboard::loopsName(wide) << " " << describePixel(drawn[i]) << ", plain "
                                          << describePixel(plain[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWiderSet, TexturedFront, ::testing::Values(Loops::Sse2, Loops::Avx2, Loops::Avx512),
                         [](const ::testing::TestParamInfo<Loops>& info) { return softboard::loopsName(info.param); });

} // namespace

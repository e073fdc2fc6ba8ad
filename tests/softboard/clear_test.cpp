// clear_test.cpp - a clear that fills only what was drawn since the buffer's last clear of the
// same colour: frames of many kinds pixel for pixel as clears that fill everything give them.
#include "platform/vexil3x.h"
#include "softboard/board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct Screen {
    int32_t resolution;
    int width, height;
};

// A position a sub-pixel either side of a pixel centre, or on it, or anywhere: the corners
// that decide whether a bounding box's edge row or column is covered.
float near(std::mt19937& random, float lo, float hi)
{
    std::uniform_real_distribution<float> across(lo, hi);
    const float v = across(random);
    switch (random() % 4) {
    case 0: return float(int(v)) + 0.5f;
    case 1: return float(int(v)) + 0.5f + 1.0f / 256;
    case 2: return float(int(v)) + 0.5f - 1.0f / 256;
    default: return v;
    }
}

class FrameScript {
public:
    FrameScript(const Screen& screen, uint32_t seed) : screen_(screen), random_(seed) {}

    // Frames of clears (whole and in clip windows, of colours that repeat and change), draws
    // of each kind of loop and size, origin flips and swaps; both buffers read after each
    // frame, and the back one now and then after its clear, to seen(read number, pixels).
    template <typename Seen> void run(Seen seen)
    {
        int reads = 0;
        grBrdWinOpen(0, screen_.resolution, 0, VX_COLORFORMAT_ARGB, VX_ORIGIN_UPPER_LEFT, 2, 1);
        grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE);
        loadTexture();
        for (int frame = 0; frame < 14; ++frame) {
            grBrdOrigin(random_() % 4 == 0 ? VX_ORIGIN_LOWER_LEFT : VX_ORIGIN_UPPER_LEFT);
            if (random_() % 3 == 0) clipped([&] { grBufferClear(colour(), 0, 0); });
            if (random_() % 5 != 0) grBufferClear(colour(), 0, 0);
            // Clears over a clear, whole and in a window.
            if (random_() % 6 == 0) grBufferClear(colour(), 0, 0);
            if (random_() % 6 == 0) clipped([&] { grBufferClear(colour(), 0, 0); });
            // Now and then the cleared buffer read before anything is drawn over it.
            if (random_() % 4 == 0) seen(reads++, readBack());
            // Now and then more draws than the board keeps track of.
            const int draws = random_() % 4 == 0 ? 70 + int(random_() % 40) : int(random_() % 12);
            for (int i = 0; i < draws; ++i) {
                if (random_() % 6 == 0) {
                    clipped([&] { draw(); });
                } else {
                    draw();
                }
            }
            seen(reads++, readBack());
            seen(reads++, read(VX_BUFFER_FRONT));
            grBufferSwap(0);
            if (random_() % 5 == 0) grBufferSwap(0);
        }
    }

private:
    uint32_t colour()
    {
        const uint32_t colours[] = {0x000000, 0x000000, 0x203040, 0x203040, 0xffffff, 0x0408f0};
        return colours[random_() % std::size(colours)];
    }

    // What f does, inside a clip window of part of the screen; then the whole screen again.
    template <typename F> void clipped(F f)
    {
        const auto x0 = uint32_t(random_() % uint32_t(screen_.width)), y0 = uint32_t(random_() % uint32_t(screen_.height));
        grClipWindow(x0, y0, x0 + 1 + uint32_t(random_() % 300), y0 + 1 + uint32_t(random_() % 200));
        f();
        grClipWindow(0, 0, uint32_t(screen_.width), uint32_t(screen_.height));
    }

    ScreenVertex vertex(float x, float y)
    {
        ScreenVertex v{};
        v.x = x, v.y = y, v.q = 1;
        v.r = float(random_() % 256), v.g = float(random_() % 256), v.b = float(random_() % 256);
        v.a = float(random_() % 256), v.s0 = float(random_() % 256), v.t0 = float(random_() % 256);
        return v;
    }

    // One triangle, or a quad, of a random size and kind; some reach past the screen's edges.
    void draw()
    {
        const auto w = float(screen_.width), h = float(screen_.height);
        switch (random_() % 3) {
        case 0: // iterated colour, written opaque: the ramp loops
            grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                           VX_COMBINE_OTHER_ITERATED, 0);
            grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO);
            break;
        case 1: // iterated colour and alpha, blended
            grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                           VX_COMBINE_OTHER_ITERATED, 0);
            grAlphaCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                           VX_COMBINE_OTHER_ITERATED, 0);
            grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
            break;
        default: // the console's: a white alpha texture in the constant colour, blended
            grColorCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_LOCAL, VX_COMBINE_LOCAL_CONSTANT,
                           VX_COMBINE_OTHER_TEXTURE, 0);
            grAlphaCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE, VX_COMBINE_LOCAL_CONSTANT,
                           VX_COMBINE_OTHER_TEXTURE, 0);
            grConstantColorValue(0xffffffff);
            grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
            break;
        }
        const float size = random_() % 4 == 0 ? w : float(1 + random_() % 40);
        const float x = near(random_, -0.1f * w, 1.1f * w), y = near(random_, -0.1f * h, 1.1f * h);
        const float x1 = near(random_, x, x + size), y1 = near(random_, y, y + size);
        if (random_() % 2 == 0) {
            // An upright quad as the console draws one: its edges a column or row apart.
            ScreenVertex tl = vertex(x, y), tr = vertex(x1, y), bl = vertex(x, y1), br = vertex(x1, y1);
            tl.s0 = bl.s0 = 0, tr.s0 = br.s0 = 256, tl.t0 = tr.t0 = 0, bl.t0 = br.t0 = 256;
            grDrawTriangle(&tl, &br, &bl);
            grDrawTriangle(&tl, &tr, &br);
            return;
        }
        ScreenVertex a = vertex(x, y), b = vertex(x1, near(random_, y, y + size)), c = vertex(near(random_, x, x1), y1);
        if (random_() % 8 == 0) {
            // A corner far off the screen: long edges, nearly level or upright, across it.
            const float far[] = {-3e5f, 2e5f, 1e6f};
            (random_() % 2 == 0 ? a.x : a.y) = far[random_() % std::size(far)];
        }
        grDrawTriangle(&a, &b, &c);
    }

    void loadTexture()
    {
        for (size_t i = 0; i < texels_.size(); ++i) texels_[i] = uint8_t((i * 53) & 0xff);
        TextureInfo info{6, 6, 0, VX_TEXFMT_ALPHA_8, texels_.data()};
        grTexDownloadMipMap(0, 0, VX_MIPMAPLEVELMASK_BOTH, &info);
        grTexSource(0, 0, VX_MIPMAPLEVELMASK_BOTH, &info);
        grTexFilterMode(0, VX_FILTER_BILINEAR, VX_FILTER_BILINEAR);
    }

    // The back buffer through the call, or as the board's own code reads it once every draw
    // is done.
    std::vector<uint16_t> readBack()
    {
        if (random_() % 2 == 0) return read(VX_BUFFER_BACK);
        softboard::Board& board = *softboard::activeBoard();
        softboard::finishDrawing(board);
        const uint16_t* pixels = board.fb.backPixels();
        return {pixels, pixels + size_t(screen_.width) * size_t(screen_.height)};
    }

    std::vector<uint16_t> read(int32_t buffer)
    {
        std::vector<uint16_t> pixels(size_t(screen_.width) * size_t(screen_.height), 0xdead);
        EXPECT_EQ(grLfbReadRegion(buffer, 0, 0, uint32_t(screen_.width), uint32_t(screen_.height),
                                  uint32_t(screen_.width) * 2, pixels.data()),
                  1);
        return pixels;
    }

    Screen screen_;
    std::mt19937 random_;
    std::vector<uint8_t> texels_ = std::vector<uint8_t>(64 * 64);
};

ScreenVertex colouredVertex(float x, float y, float r, float g, float b, float a)
{
    ScreenVertex v{};
    v.x = x, v.y = y, v.q = 1, v.r = r, v.g = g, v.b = b, v.a = a;
    return v;
}

// Where two frames first differ, or "" when they are the same.
std::string firstDifference(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got, int width)
{
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
        if (want[i] != got[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "first at (%d,%d): 0x%04x, every pixel cleared 0x%04x",
                          int(i % size_t(width)), int(i / size_t(width)), got[i], want[i]);
            return text;
        }
    }
    return want.size() == got.size() ? "" : "sizes differ";
}

// The same script twice, clears filling only what they must and clears filling everything:
// every read the same.
TEST(KnownContents, FramesAreThoseOfClearsThatFillEverything)
{
    const Screen screens[] = {{7, 640, 480}, {0, 320, 200}, {12, 1024, 768}};
    for (const Screen& screen : screens) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            std::vector<std::vector<uint16_t>> want;
            grVexilInit();
            softboard::activeBoard()->fb.useContents = false;
            FrameScript(screen, seed).run([&](int, std::vector<uint16_t> pixels) { want.push_back(std::move(pixels)); });
            grVexilShutdown();
            grVexilInit();
            FrameScript(screen, seed).run([&](int i, const std::vector<uint16_t>& pixels) {
                ASSERT_LT(size_t(i), want.size());
                EXPECT_EQ(firstDifference(want[size_t(i)], pixels, screen.width), "")
                    << screen.width << "x" << screen.height << ", seed " << seed << ", read " << i;
            });
            grVexilShutdown();
        }
    }
}

// A clear over the pixels of a triangle drawn since that buffer's last clear, then each of the
// things that see or change them: every pixel as a clear that fills everything leaves it.
TEST(KnownContents, WhatComesAfterAClearSeesItsPixels)
{
    const ScreenVertex big[3] = {colouredVertex(100.25f, 60.5f, 255, 0, 0, 200), colouredVertex(560.5f, 150.75f, 0, 255, 0, 90),
                                 colouredVertex(300.5f, 420.25f, 0, 0, 255, 30)};
    struct Case {
        const char* what;
        void (*after)(const ScreenVertex* big);
    };
    const Case cases[] = {
        {"a clear in a window of another colour", [](const ScreenVertex*) {
             grClipWindow(150, 100, 400, 300);
             grBufferClear(0xffffff, 0, 0);
             grClipWindow(0, 0, 640, 480);
         }},
        {"a clear in a window of another colour, then the whole clear again", [](const ScreenVertex*) {
             grClipWindow(50, 10, 600, 100);
             grBufferClear(0xffffff, 0, 0);
             grClipWindow(0, 0, 640, 480);
             grBufferClear(0x203040, 0, 0);
         }},
        {"a clear of another colour", [](const ScreenVertex*) { grBufferClear(0x0408f0, 0, 0); }},
        {"the same clear again", [](const ScreenVertex*) { grBufferClear(0x203040, 0, 0); }},
        {"a blended triangle", [](const ScreenVertex* v) {
             grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
             grDrawTriangle(&v[2], &v[0], &v[1]);
         }},
        {"a smaller opaque triangle, then a blended one", [](const ScreenVertex* v) {
             const ScreenVertex small[3] = {v[0], colouredVertex(200.5f, 80.5f, 9, 9, 9, 255),
                                            colouredVertex(150.5f, 200.5f, 9, 9, 9, 255)};
             grDrawTriangle(&small[0], &small[1], &small[2]);
             grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
             grDrawTriangle(&v[2], &v[0], &v[1]);
         }},
        {"nothing", [](const ScreenVertex*) {}},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> want;
        for (const bool fillEverything : {true, false}) {
            grVexilInit();
            softboard::activeBoard()->fb.useContents = !fillEverything;
            grBrdWinOpen(0, 7, 0, VX_COLORFORMAT_ARGB, VX_ORIGIN_UPPER_LEFT, 2, 1);
            grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
            grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
            grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
            // Iterated colour and alpha, written opaque until a case blends.
            grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                           VX_COMBINE_OTHER_ITERATED, 0);
            grAlphaCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                           VX_COMBINE_OTHER_ITERATED, 0);
            // Both buffers cleared to one colour with the triangle drawn on one of them...
            for (int frame = 0; frame < 2; ++frame) {
                grBufferClear(0x203040, 0, 0);
                if (frame == 0) grDrawTriangle(&big[0], &big[1], &big[2]);
                grBufferSwap(0);
            }
            // ... which is cleared again.
            grBufferClear(0x203040, 0, 0);
            c.after(big);
            std::vector<uint16_t> pixels(640 * 480, 0xdead);
            grLfbReadRegion(VX_BUFFER_BACK, 0, 0, 640, 480, 640 * 2, pixels.data());
            grVexilShutdown();
            if (fillEverything) {
                want = pixels;
            } else {
                EXPECT_EQ(firstDifference(want, pixels, 640), "") << c.what;
            }
        }
    }
}

} // namespace

// harness.h - what every case program of the board suite shares: the case table, choosing
// cases by name or pattern, the loop over resolutions, and the small drawing helpers.
//
// A case program holds the cases of one family. Run with no options it draws every case at
// each of its resolutions; the runner (boardsuite) asks for them one case at a time:
//
//   suite_FAMILY -l                 one line per case: name, tolerance, resolutions
//   suite_FAMILY -c PATTERN         the cases whose name matches (a shell pattern)
//   suite_FAMILY -r RES             only that resolution of the chosen cases
//   suite_FAMILY -o DIR             where the frames go (default: the current folder)
//
// Each case at each resolution starts from a board of its own (grVexilInit to
// grVexilShutdown), on a screen opened the way the driver opens it and cleared to black. The
// case draws; its name is written on the console's top line and drawn over the frame; the
// frame is swapped to the front and dumped as DIR/NAME@RES.elrs. A case that cannot run on the
// board in hand (too little texture memory, ...) says why in frame.skip, and the harness
// prints "skip NAME@RES: REASON".
#ifndef SUITE_HARNESS_H
#define SUITE_HARNESS_H

#include "testlib/tlib.h"

#include <stddef.h>
#include <stdint.h>

namespace suite {

struct Screen {
    int32_t code;
    const char* name; // "640x480"
    float width, height;
};

// What the harness does after a case has drawn.
struct Frame {
    const Screen& screen;
    bool swapped = false; // the case swapped itself: the harness draws no label, swaps nothing
    const char* skip = nullptr; // why the case cannot run on this board: no frame is dumped
};

using Draw = void (*)(Frame& frame);

// Resolutions a case runs at.
extern const char* const allResolutions;  // all 16
extern const char* const someResolutions; // a small, an oblong and the default one

struct Case {
    const char* name;        // "family.what", unique in the suite
    Draw draw;
    unsigned tolerance = 0;  // largest channel difference forgiven, in 8-bit levels
    const char* resolutions = nullptr; // space-separated names; nullptr: 320x240 alone
    int32_t origin = VX_ORIGIN_UPPER_LEFT; // the origin the screen opens with
};

int run(int argc, char** argv, const Case* cases, size_t count);

// ---- Drawing helpers ----

// A vertex at a screen fraction (tlScaleX/Y) with colour and alpha, texture coordinates zero.
ScreenVertex at(float fx, float fy, float r, float g, float b, float a = 255.0f);
// The same at whole pixel positions.
ScreenVertex pixel(float x, float y, float r, float g, float b, float a = 255.0f);
void triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c);
// An axis-aligned rectangle in screen fractions as two triangles, one flat colour.
void rect(float left, float top, float right, float bottom, float r, float g, float b, float a = 255.0f);
// Declares x, y, q, colour, alpha and the texture coordinates.
void fullLayout();
// The colour and alpha combines on one function and the same sources (each unit its own
// factor), the texture unit passing its texels on.
void combines(int32_t function, int32_t colourFactor, int32_t alphaFactor, int32_t local, int32_t other);
// The combines set back to the harness's start: iterated colour and alpha.
void plainCombine();

// A texture built in memory, downloaded at address.
struct Texture {
    TextureInfo info;
    uint32_t address;
    uint32_t bytes;
};
// A square or oblong texture of the format, every level from large to small, each texel
// given by texel(level, x, y, width, height) as the format's raw bits.
Texture makeTexture(int32_t format, int32_t largeLod, int32_t smallLod, int32_t aspect, uint32_t address,
                    uint16_t (*texel)(int level, uint32_t x, uint32_t y, uint32_t width, uint32_t height));
void freeTexture(Texture& texture);
// The texture on the unit, point-sampled, no mipmaps, its texels times white.
void useTexture(const Texture& texture);
// A textured rectangle in screen fractions, texture coordinates s0..s1, t0..t1.
void texRect(float left, float top, float right, float bottom, float s0, float t0, float s1, float t1);

} // namespace suite

#endif // SUITE_HARNESS_H

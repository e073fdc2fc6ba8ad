// board_scenes.h - what the benchmarks draw, on our board through the library's own calls,
// and the geometry the peer renderer's scenes copy so that both draw the same pixels.
#ifndef BENCH_BOARD_SCENES_H
#define BENCH_BOARD_SCENES_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr int kResolutionCount = 16; // the rows of tlib's resolution table, codes 0 to 15

struct ScreenSize {
    std::string name; // "640x480"
    int width, height;
    uint64_t pixels() const { return uint64_t(width) * uint64_t(height); }
};
ScreenSize screenSize(int code);

// The driver's frame. openDriverScreen does what trishade does before its frame loop
// (screen, clear pair, layout, console set-up and its line, colour combine, coordinate
// space); drawDriverFrame is one pass of the loop: clear, triangle, console, swap.
void openDriverScreen(int code);
void drawDriverFrame();
void closeBoard();

// The triangle's corners in pixels, as the driver computes them for a screen.
struct Corner {
    float x, y;
};
void driverTriangle(const ScreenSize& size, Corner out[3]);

// One drawn glyph cell of the console's line: its quad in pixels, its cell in the font in
// texture units (0..256 across, 0..128 down).
struct GlyphQuad {
    float x0, y0, x1, y1;
    float s0, t0, s1, t1;
};
// The console's line, "PRESS A KEY TO QUIT", as the console lays it out: 15 quads.
std::vector<GlyphQuad> consoleGlyphs(const ScreenSize& size);
const uint8_t* fontImage(); // 128 x 64 alpha texels

// Fill-rate scenes: a quad over the whole screen, two triangles, drawn again and again.
enum class Fill { OpaqueGouraud, BlendedGouraud, TexturedBlended };
constexpr Fill kFills[] = {Fill::OpaqueGouraud, Fill::BlendedGouraud, Fill::TexturedBlended};
constexpr int kFillResolution = 12; // 1024 x 768
const char* fillName(Fill fill);

// Corner colours and alphas (0..255) of the fill quad, top left, top right, bottom left,
// bottom right; the textured fill maps the whole font across the quad.
struct FillCorner {
    float r, g, b, a;
};
extern const FillCorner kFillCorners[4];

void openFillScreen(Fill fill);
void drawFillQuad(Fill fill);

// The driver's first frame at a resolution, as the dump reads it from the screen.
std::vector<uint16_t> driverFramePixels(int code);

} // namespace bench

#endif

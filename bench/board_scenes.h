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
// TexturedBlended maps the font, whose texels are almost all 0 or 255, so a loop may skip or
// copy most of them; DenseTexturedBlended maps a texture of alphas 1 to 254 only, where every
// pixel is a real blend of a real bilinear sample.
enum class Fill { OpaqueGouraud, BlendedGouraud, TexturedBlended, DenseTexturedBlended };
constexpr Fill kFills[] = {Fill::OpaqueGouraud, Fill::BlendedGouraud, Fill::TexturedBlended,
                           Fill::DenseTexturedBlended};
constexpr int kFillResolution = 12; // 1024 x 768
const char* fillName(Fill fill);

// The dense texture: 128 x 64 alpha texels, the font's shape, none of them 0 or 255.
constexpr int kDenseWidth = 128, kDenseHeight = 64;
const uint8_t* denseImage();

// Corner colours and alphas (0..255) of the fill quad, top left, top right, bottom left,
// bottom right; the textured fill maps the whole font across the quad.
struct FillCorner {
    float r, g, b, a;
};
extern const FillCorner kFillCorners[4];

// drawFillQuad ends by reading one pixel back: a board that queues its triangles for worker
// threads must have drawn them by then, so the time is the drawing's, as the peer's finish
// makes its time its drawing's.
void openFillScreen(Fill fill);
void drawFillQuad(Fill fill);

// Triangle-rate scenes: a frame of kTrianglesPerFrame opaque Gouraud triangles, each of its
// own colours and an area drawn from the scene's range, scattered over the fill screen from a
// fixed seed (the same triangles in every run and on every machine). A frame is the clear,
// one draw call per triangle, and the swap: what a scene of many small triangles costs.
enum class Triangles { Small, Tiny };
constexpr Triangles kTriangleScenes[] = {Triangles::Small, Triangles::Tiny};
constexpr int kTrianglesPerFrame = 10000;
const char* trianglesName(Triangles kind); // "10-50 px"

// Corners in pixels and their colours (0..255).
struct SceneTriangle {
    float x[3], y[3];
    float r[3], g[3], b[3];
};
// The scene's triangles, made once; areas in pixels lie within [smallest, largest].
const std::vector<SceneTriangle>& sceneTriangles(Triangles kind);
void triangleAreaRange(Triangles kind, double& smallest, double& largest);

void openTriangleScreen();
void drawTriangleFrame(Triangles kind);

// The driver's first frame at a resolution, as the dump reads it from the screen.
std::vector<uint16_t> driverFramePixels(int code);

} // namespace bench

#endif

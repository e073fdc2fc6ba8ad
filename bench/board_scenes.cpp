// board_scenes.cpp - our scenes, drawn exactly as trishade and its console draw them.
#include "bench/board_scenes.h"

#include "platform/vexil3x.h"
#include "testlib/driver_frame.h"
#include "testlib/font.h"
#include "testlib/tlib.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace bench {

namespace {

// The console of the driver's screen (testlib/driver_frame.h), as the peer's glyph quads copy it.
const char kConsoleLine[] = "Press a key to quit\n";
// The size of a console cell follows from these: 1/60 of the screen's width by 1/30 of its height,
// about 10.7 by 16 pixels at 640x480.
constexpr int kConsoleColumns = 60, kConsoleRows = 30;

// State of the one open board, set by the functions that open a screen. The second entry is the
// depth value that the clears here and the driver's frame use.
uint32_t clearPair[2] = {0, 0};
// The size of the screen opened last; drawFillQuad and driverFramePixels depend on it, so a screen
// must be opened before either uses it.
ScreenSize openSize{"", 0, 0};

// Starts the board, which is when it reads its environment settings, so a caller must set those
// first. closeBoard is the counterpart.
void openScreen(int code)
{
    openSize = screenSize(code);
    grVexilInit();
    tlSetScreen(float(openSize.width), float(openSize.height));
    grBrdSelect(0);
    grBrdWinOpen(tlGethWnd(), code, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
    grGet(VX_ZDEPTH_MINMAX, sizeof clearPair, clearPair);
}

ScreenVertex vertexAt(float x, float y, const FillCorner& c, float s, float t)
{
    // Value-initialised, so fields not set here are zero. With q at 1 on every corner, no
    // perspective enters the texture coordinates.
    ScreenVertex v{};
    v.x = x, v.y = y, v.q = 1.0f;
    v.r = c.r, v.g = c.g, v.b = c.b, v.a = c.a;
    v.s0 = s, v.t0 = t;
    return v;
}

// splitmix64: the scenes must be the same on every machine and compiler, which the standard
// library's distributions do not promise.
class SceneRandom {
public:
    explicit SceneRandom(uint64_t seed) : state_(seed) {}
    double unit() // [0, 1), 53 bits
    {
        // The additions and multiplications wrap modulo 2^64, which is well defined for unsigned
        // integers and part of the generator.
        state_ += 0x9e3779b97f4a7c15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
        // largest result is 1 - 2^-53, so 1 itself never comes out.
        return double((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    }
    double between(double lo, double hi) { return lo + (hi - lo) * unit(); }

private:
    uint64_t state_;
};

// Corners around a centre at roughly a third of a turn apart and roughly equal distances,
// then scaled to the wanted area: no slivers, and none degenerate.
std::vector<SceneTriangle> makeTriangles(uint64_t seed, double smallest, double largest)
{
    const ScreenSize size = screenSize(kFillResolution);
    SceneRandom random(seed);
    std::vector<SceneTriangle> out;
    out.reserve(kTrianglesPerFrame);
    const double turn = 2.0 * M_PI;
    // Far enough in from the edges that no corner lies outside the screen.
    const double margin = 4.0 * std::sqrt(largest);
    while (int(out.size()) < kTrianglesPerFrame) {
        // For areas up to 50 the margin is 4 * sqrt(50), about 28.3 pixels, on each side.
        const double cx = random.between(margin, size.width - margin);
        const double cy = random.between(margin, size.height - margin);
        const double a0 = random.between(0, turn);
        // Neighbouring corners are at most 2.094 + 1.0 = 3.094 radians apart, just under half a
        // turn. The centre therefore stays inside the triangle, and the area divided by below
        // cannot be zero.
        const double angle[3] = {a0, a0 + turn / 3 + random.between(-0.5, 0.5), a0 + 2 * turn / 3 + random.between(-0.5, 0.5)};
        double px[3], py[3];
        for (int i = 0; i < 3; ++i) {
            const double radius = random.between(0.7, 1.3);
            px[i] = radius * std::cos(angle[i]), py[i] = radius * std::sin(angle[i]);
        }
        // Half the cross product of two edges; the absolute value makes it independent of the
        // winding.
        const double unitArea = std::fabs((px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0])) / 2;
        // Area grows with the square of the scale, hence the root: a shape of area 1.3 that should
        // have 5.2 is scaled by 2.
        const double scale = std::sqrt(random.between(smallest, largest) / unitArea);
        SceneTriangle t{};
        // Both windings, as a scene's triangles come.
        const bool flip = random.unit() < 0.5;
        for (int i = 0; i < 3; ++i) {
            // A flip stores corners 0, 1, 2 at 0, 2, 1: the shape is the same and the winding is
            // reversed.
            const int at = flip && i > 0 ? 3 - i : i;
            t.x[at] = float(cx + scale * px[i]), t.y[at] = float(cy + scale * py[i]);
            // Whole colour values from 0 to 255. The order of the draws is part of the scene:
            // adding, removing or moving one changes every triangle after it.
            t.r[at] = float(std::floor(random.between(0, 256))), t.g[at] = float(std::floor(random.between(0, 256)));
            t.b[at] = float(std::floor(random.between(0, 256)));
        }
        out.push_back(t);
    }
    return out;
}

} // namespace

ScreenSize screenSize(int code)
{
    float width = 0, height = 0;
    tlGetDimsByConst(code, &width, &height);
    return {tlGetResolutionString(code), int(width), int(height)};
}

void openDriverScreen(int code)
{
    openSize = screenSize(code);
    grVexilInit();
    tlSetScreen(float(openSize.width), float(openSize.height));
    // The leading :: picks testlib's function, not this one. The depth value it returns is kept
    // for drawDriverFrame.
    clearPair[1] = ::openDriverScreen(tlGethWnd(), code);
}

// The driver's triangle in pixels for a given size. It also leaves the shared tlSetScreen scale at
// that size, which matters when a board of another size is open.
void driverTriangle(const ScreenSize& size, Corner out[3])
{
    tlSetScreen(float(size.width), float(size.height));
    out[0] = {tlScaleX(0.3f), tlScaleY(0.3f)};
    out[1] = {tlScaleX(0.8f), tlScaleY(0.4f)};
    out[2] = {tlScaleX(0.5f), tlScaleY(0.8f)};
}

void drawDriverFrame() { ::drawDriverFrame(clearPair[1]); }

void closeBoard() { grVexilShutdown(); }

std::vector<GlyphQuad> consoleGlyphs(const ScreenSize& size)
{
    // The console's arithmetic: cells in screen fractions, a running sum along the row, each
    // corner scaled to pixels unrounded.
    tlSetScreen(float(size.width), float(size.height));
    const float charWidth = 1.0f / float(kConsoleColumns);
    const float charHeight = 1.0f / float(kConsoleRows);
    std::vector<GlyphQuad> quads;
    float x = 0.0f;
    const float y = 0.0f;
    // x advances in the loop header, so a skipped character still takes up its column. Adding
    // charWidth step by step keeps the rounding of a running sum, which i * charWidth could miss.
    for (const char* c = kConsoleLine; *c != '\0' && *c != '\n'; ++c, x += charWidth) {
        // The cast to uint8_t comes first because toupper is undefined for negative values other
        // than EOF.
        const uint8_t code = uint8_t(std::toupper(uint8_t(*c)));
        const int32_t index = fontGlyphIndex(code);
        if (code == ' ' || index < 0) continue;
        // Column and row of the glyph in the font image, times the glyph's size: index
        // charsPerLine + 3 is column 3 of row 1.
        const float s0 = float(index % charsPerLine * fontWidth), t0 = float(index / charsPerLine * fontHeight);
        quads.push_back({tlScaleX(x), tlScaleY(y), tlScaleX(x + charWidth), tlScaleY(y + charHeight), s0, t0,
                         s0 + float(fontWidth), t0 + float(fontHeight)});
    }
    return quads;
}

const uint8_t* fontImage() { return fontData(); }

// In the order drawFillQuad uses them: top left, top right, bottom left, bottom right. The alphas
// count only in the blended Gouraud fill, the one case that adds alpha to the vertex layout.
const FillCorner kFillCorners[4] = {
    {255.0f, 40.0f, 0.0f, 64.0f}, {0.0f, 255.0f, 40.0f, 192.0f}, {40.0f, 0.0f, 255.0f, 128.0f}, {255.0f, 255.0f, 255.0f, 32.0f}};

const char* fillName(Fill fill)
{
    switch (fill) {
    case Fill::OpaqueGouraud: return "opaque Gouraud";
    case Fill::BlendedGouraud: return "blended Gouraud";
    case Fill::TexturedBlended: return "bilinear textured blended";
    case Fill::DenseTexturedBlended: return "dense bilinear textured blended";
    }
    return "";
}

// The image is built on the first call and kept until the program ends, so the pointer stays valid
// across boards.
const uint8_t* denseImage()
{
    // Alphas 1 to 254 in a pattern that changes from texel to texel, so that neighbouring
    // samples differ and no run of equal texels can be taken in one step.
    static const std::vector<uint8_t> texels = [] {
        std::vector<uint8_t> t(size_t(kDenseWidth) * kDenseHeight);
        SceneRandom random(0x64656e7365ull);
        // unit() * 254 truncates to 0 to 253, and adding 1 gives 1 to 254.
        for (uint8_t& texel : t) texel = uint8_t(1 + int(random.unit() * 254));
        return t;
    }();
    return texels.data();
}

// Opens the board and sets all the state a fill needs, so that the timed part is drawing alone.
// The screen is cleared once here and not between quads, so blended fills go over the result of
// the earlier ones.
void openFillScreen(Fill fill)
{
    openScreen(kFillResolution);
    // The second argument is the byte offset of the field in ScreenVertex; these numbers have to
    // change with that struct.
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    grBufferClear(0x203040, 0, clearPair[1]);
    switch (fill) {
    case Fill::OpaqueGouraud:
        grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                       VX_COMBINE_OTHER_CONSTANT, 0);
        break;
    case Fill::BlendedGouraud:
        // Colour and alpha from the vertices, blended over what is there.
        grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
        grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                       VX_COMBINE_OTHER_CONSTANT, 0);
        grAlphaCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                       VX_COMBINE_OTHER_CONSTANT, 0);
        grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
        break;
    case Fill::TexturedBlended:
    case Fill::DenseTexturedBlended: {
        // The console's state and font (or the dense texture of the same shape), once, over
        // the whole screen.
        static TextureInfo font{7, 7, 1, VX_TEXFMT_ALPHA_8, nullptr};
        // The description is static and shared by both textured fills, so its data pointer is set
        // anew on each opening.
        font.data = const_cast<uint8_t*>(fill == Fill::TexturedBlended ? fontImage() : denseImage());
        // Places the texture at the top of texture memory, below the maximum address by its own
        // size.
        const uint32_t address = grTexMaxAddress(0) - grTexCalcMemRequired(7, 7, 1, VX_TEXFMT_ALPHA_8);
        grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE);
        grCoordinateSpace(VX_WINDOW_COORDS);
        // Colour is the texture scaled by the constant colour set below, and alpha comes from the
        // texture, so the vertex colours have no part in these two fills.
        grColorCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_LOCAL, VX_COMBINE_LOCAL_CONSTANT,
                       VX_COMBINE_OTHER_TEXTURE, 0);
        grAlphaCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE, VX_COMBINE_LOCAL_CONSTANT,
                       VX_COMBINE_OTHER_TEXTURE, 0);
        grTexCombine(0, VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_FUNCTION_LOCAL,
                     VX_COMBINE_FACTOR_ZERO, 0, 0);
        grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
        grTexFilterMode(0, VX_FILTER_BILINEAR, VX_FILTER_BILINEAR);
        grTexMipMapMode(0, VX_MIPMAP_DISABLE, 0);
        grConstantColorValue(0xffffff);
        grTexDownloadMipMap(0, address, VX_MIPMAPLEVELMASK_BOTH, &font);
        grTexSource(0, address, VX_MIPMAPLEVELMASK_BOTH, &font);
        break;
    }
    }
}

// The kind is not needed: openFillScreen has already set the state that tells the fills apart, and
// the vertices are the same for all.
void drawFillQuad(Fill)
{
    const float w = float(openSize.width), h = float(openSize.height);
    const ScreenVertex tl = vertexAt(0, 0, kFillCorners[0], 0, 0), tr = vertexAt(w, 0, kFillCorners[1], 256, 0);
    const ScreenVertex bl = vertexAt(0, h, kFillCorners[2], 0, 128), br = vertexAt(w, h, kFillCorners[3], 256, 128);
    // Two triangles sharing the diagonal from top left to bottom right cover the whole screen.
    grDrawTriangle(&tl, &br, &bl);
    grDrawTriangle(&tl, &tr, &br);
    uint16_t pixel = 0;
    // There is no swap here; each quad ends with a one-pixel read of the back buffer, which has to
    // see the drawing before it.
    grLfbReadRegion(VX_BUFFER_BACK, 0, 0, 1, 1, 2, &pixel);
}

const char* trianglesName(Triangles kind) { return kind == Triangles::Small ? "10-50 px" : "1-5 px"; }

void triangleAreaRange(Triangles kind, double& smallest, double& largest)
{
    smallest = kind == Triangles::Small ? 10.0 : 1.0;
    largest = kind == Triangles::Small ? 50.0 : 5.0;
}

const std::vector<SceneTriangle>& sceneTriangles(Triangles kind)
{
    static std::vector<SceneTriangle> scenes[2];
    std::vector<SceneTriangle>& scene = scenes[kind == Triangles::Small ? 0 : 1];
    // An empty scene means not built yet. The seeds are fixed, so both scenes are the same in
    // every run, and the reference returned stays valid.
    if (scene.empty()) {
        double smallest = 0, largest = 0;
        triangleAreaRange(kind, smallest, largest);
        scene = makeTriangles(kind == Triangles::Small ? 1050 : 105, smallest, largest);
    }
    return scene;
}

void openTriangleScreen() { openFillScreen(Fill::OpaqueGouraud); }

void drawTriangleFrame(Triangles kind)
{
    const std::vector<SceneTriangle>& scene = sceneTriangles(kind);
    grBufferClear(0x203040, 0, clearPair[1]);
    for (const SceneTriangle& t : scene) {
        // The vertices are filled afresh for each triangle, so that copying is part of the
        // measured frame. Alpha stays 0, which the opaque state does not read.
        ScreenVertex v[3] = {};
        for (int i = 0; i < 3; ++i) {
            v[i].x = t.x[i], v[i].y = t.y[i], v[i].q = 1.0f;
            v[i].r = t.r[i], v[i].g = t.g[i], v[i].b = t.b[i];
        }
        grDrawTriangle(&v[0], &v[1], &v[2]);
    }
    grBufferSwap(0);
}

// Opens and closes a board of its own and overwrites the shared screen state, so it must not be
// called while another screen is open.
std::vector<uint16_t> driverFramePixels(int code)
{
    openDriverScreen(code);
    drawDriverFrame();
    std::vector<uint16_t> pixels(openSize.pixels());
    // The frame has been swapped, so it is read from the front buffer. The stride is in bytes:
    // 1280 for a width of 640.
    grLfbReadRegion(VX_BUFFER_FRONT, 0, 0, uint32_t(openSize.width), uint32_t(openSize.height),
                    uint32_t(openSize.width) * 2, pixels.data());
    closeBoard();
    return pixels;
}

} // namespace bench

// pixel_digest.cpp - prints digests of frames drawn through the rendering library over many
// states, so that a speed-up can be shown to leave every pixel as it was: run it against the
// library before and after the change (LD_LIBRARY_PATH=<old lib folder>) and compare.
//
// What it draws: the driver's frame (clear, triangle, console, swap) three times at every
// resolution; large opaque, blended and textured fills; then thousands of triangles under
// random states (combine, blend, alpha test, texture formats, shapes and filters, clip
// windows, origins, culling), half of them near the console's own state, with texture
// downloads that change, repeat or overlap the source. Each line is one digest (FNV-1a of
// the buffer's bytes); the last line digests all the others.
#include "platform/vexil3x.h"
#include "testlib/tlib.h"
#include "testlib/console_internal.h"
#include "testlib/driver_frame.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Draws a fixed series of frames through the gr calls, reads the buffers back and hashes them.
// main runs driverFrames, then randomTriangles and spanFamilies with several seeds; each opens and
// shuts the library for itself and reports through digestBuffer, which prints one line and folds
// it into total. The random choices come from seeded engines, so one build of this program repeats
// them from run to run. Adding, removing or reordering a call on an engine shifts the choices
// after it, and digests from before such an edit can no longer be compared.
uint64_t total = 0xcbf29ce484222325ull;

// Each byte is mixed in before the multiplication, which wraps modulo 2^64. Passing an earlier
// result as h continues that hash, and a size of 0 returns h unchanged.
uint64_t fnv(const void* data, size_t size, uint64_t h = 0xcbf29ce484222325ull)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

void digestBuffer(const char* what, int step, int32_t buffer, int width, int height)
{
    // Starts as zeros, so that pixels the read leaves untouched still hash the same on every run.
    std::vector<uint16_t> pixels(size_t(width) * size_t(height), 0);
    // The stride is in bytes, two to a pixel: 1280 for a width of 640.
    grLfbReadRegion(buffer, 0, 0, uint32_t(width), uint32_t(height), uint32_t(width) * 2, pixels.data());
    const uint64_t h = fnv(pixels.data(), pixels.size() * 2);
    // The digest is hashed into total rather than the pixels, so total depends on the order of the
    // digests as well as their values.
    total = fnv(&h, sizeof h, total);
    std::printf("%s %d buffer %d: %016llx\n", what, step, buffer, (unsigned long long)h);
}

void driverFrames()
{
    for (int32_t code = 0; code < 16; ++code) {
        float width = 0, height = 0;
        tlGetDimsByConst(code, &width, &height);
        grVexilInit();
        tlSetScreen(width, height);
        const uint32_t clearDepth = openDriverScreen(tlGethWnd(), code);
        char what[64];
        std::snprintf(what, sizeof what, "frame %s", tlGetResolutionString(code));
        for (int frame = 0; frame < 3; ++frame) {
            drawDriverFrame(clearDepth);
            // Every frame is read back from all three buffers, which makes 144 lines: 16
            // resolutions, 3 frames, 3 buffers.
            for (int32_t buffer = 0; buffer < 3; ++buffer) digestBuffer(what, frame, buffer, int(width), int(height));
        }
        grVexilShutdown();
    }
}

// The helpers reduce raw engine output themselves: the standard fixes the sequence of mt19937, but
// not how its distributions turn that into numbers. Each helper uses up exactly one engine value
// per call.
struct Random {
    std::mt19937 engine{20250601u};
    // Gives 0 to n - 1; n must not be 0, as that would divide by zero.
    uint32_t below(uint32_t n) { return uint32_t(engine() % n); }
    // Takes one of 1000001 evenly spaced steps with both ends included: a remainder of 500000
    // gives the midpoint.
    float between(float lo, float hi) { return lo + (hi - lo) * float(engine() % 1000001u) / 1000000.0f; }
    // chance(20) holds for 0 to 19 out of 0 to 99, so 0 never holds and 100 always does.
    bool chance(int percent) { return below(100) < uint32_t(percent); }
    template <typename T, size_t N> T pick(const T (&values)[N]) { return values[below(N)]; }
};

// pick takes a remainder by the length of the table, so adding or removing an entry in these
// tables changes what later picks return, and with them the digests.
const int32_t kFunctions[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 12};
const int32_t kFactors[] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 6};
const int32_t kBlends[] = {0, 1, 2, 3, 4, 5, 6, 7, 15, 9};
const int32_t kFormats[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14};

// The common starting point for half the steps of randomTriangles, which then disturbs some of
// these settings again.
void consoleState(uint32_t constant)
{
    grCoordinateSpace(0);
    consoleGlyphCombine();
    grAlphaTestFunction(7);
    grTexFilterMode(0, 1, 1);
    grTexMipMapMode(0, 0, 0);
    grConstantColorValue(constant);
}

// Each setting is drawn independently, with no check that the mixture makes sense, so odd
// combinations are reached too. Clip window, culling and vertex layout are left to the caller.
void randomState(Random& rnd)
{
    grColorCombine(rnd.pick(kFunctions), rnd.pick(kFactors), int32_t(rnd.below(3)), int32_t(rnd.below(4)),
                   rnd.chance(20));
    grAlphaCombine(rnd.pick(kFunctions), rnd.pick(kFactors), int32_t(rnd.below(3)), int32_t(rnd.below(4)),
                   rnd.chance(20));
    grTexCombine(0, rnd.pick(kFunctions), rnd.pick(kFactors), rnd.pick(kFunctions), rnd.pick(kFactors),
                 rnd.chance(20), rnd.chance(20));
    grAlphaBlendFunction(rnd.pick(kBlends), rnd.pick(kBlends), rnd.pick(kBlends), rnd.pick(kBlends));
    grAlphaTestFunction(int32_t(rnd.below(9)));
    grAlphaTestReferenceValue(uint8_t(rnd.below(256)));
    grTexFilterMode(0, int32_t(rnd.below(2)), int32_t(rnd.below(2)));
    grTexMipMapMode(0, int32_t(rnd.below(2)), rnd.chance(50));
    grConstantColorValue(rnd.engine());
}

// A texture of random shape and format with texels of a random kind (noise, two values,
// all one value), downloaded at one of a few addresses and, mostly, made the source.
void randomTexture(Random& rnd)
{
    const int32_t format = rnd.chance(40) ? VX_TEXFMT_ALPHA_8 : rnd.pick(kFormats);
    const int32_t large = int32_t(rnd.below(9));
    // small never exceeds large. Half the time they are equal; the + 1 lets them be equal in the
    // other half too and keeps the modulus above 0 when large is 0.
    const int32_t small = rnd.chance(50) ? large : int32_t(rnd.below(uint32_t(large) + 1));
    const int32_t aspect = int32_t(rnd.below(7)) - 3;
    const uint32_t bytes = grTexCalcMemRequired(small, large, aspect, format);
    // A size of 0 leaves the texture memory and the source as they were.
    if (bytes == 0) return;
    std::vector<uint8_t> texels(bytes);
    const uint32_t kind = rnd.below(3);
    const uint8_t one = uint8_t(rnd.below(256)), two = uint8_t(rnd.below(256));
    // Noise and two-value textures use one engine value per byte, a single-value texture none. The
    // size that grTexCalcMemRequired reports therefore decides where the random sequence goes on.
    for (uint8_t& t : texels) t = kind == 0 ? uint8_t(rnd.below(256)) : kind == 1 ? (rnd.chance(50) ? one : two) : one;
    // Two addresses lie at the start of the memory and two are measured back from its end. With so
    // few to choose from, downloads often land on earlier ones: 8192 bytes at 0 also cover what
    // was put at 4096.
    const uint32_t addresses[] = {0, 4096, grTexMaxAddress(0) - bytes, grTexMaxAddress(0) - bytes - 64};
    const uint32_t address = rnd.pick(addresses);
    TextureInfo info{small, large, aspect, format, texels.data()};
    grTexDownloadMipMap(0, address, rnd.chance(85) ? 3 : 1 + rnd.below(2), &info);
    // When this is skipped the source stays with an earlier texture, whose memory the download may
    // just have overwritten.
    if (rnd.chance(80)) grTexSource(0, address, 3, &info);
    if (rnd.chance(30)) grTexDownloadMipMap(0, address, 3, &info); // the same bytes again
}

// inRange keeps the position on the screen and the colours within 0 to 255. Without it positions
// reach 80 pixels past each edge and colours run from -60 to 320. Depth, both q values and the
// texture coordinates ignore the flag.
ScreenVertex randomVertex(Random& rnd, int width, int height, bool inRange)
{
    ScreenVertex v{};
    const float margin = inRange ? 0.0f : 80.0f;
    v.x = rnd.between(-margin, float(width) + margin);
    v.y = rnd.between(-margin, float(height) + margin);
    // Whole coordinates make vertices fall exactly on the pixel grid, where edge rules decide who
    // owns a pixel. The cast cuts towards zero, so -3.7 becomes -3.
    if (rnd.chance(30)) v.x = float(int(v.x)), v.y = float(int(v.y));
    v.z = rnd.between(0, 65535);
    v.q = rnd.chance(60) ? 1.0f : rnd.between(0.2f, 2.0f);
    v.r = inRange ? rnd.between(0, 255) : rnd.between(-60, 320);
    v.g = inRange ? rnd.between(0, 255) : rnd.between(-60, 320);
    v.b = inRange ? rnd.between(0, 255) : rnd.between(-60, 320);
    v.a = inRange ? rnd.between(0, 255) : rnd.between(-60, 320);
    v.s0 = rnd.between(-300, 600);
    v.t0 = rnd.between(-300, 600);
    // Like q above, this stays at 0.2 or more, so a division by it is defined.
    v.q0 = rnd.between(0.2f, 2.0f);
    return v;
}

// One call prints 48 lines: the back buffer after each hundred of the 4000 steps makes 40, and the
// front and auxiliary buffers after each thousand add 8.
void randomTriangles(int32_t origin, int32_t resolution, uint32_t seed)
{
    Random rnd;
    // Replaces the engine's default seed, so the choices in this call do not depend on what ran
    // before it.
    rnd.engine.seed(seed);
    grVexilInit();
    grBrdWinOpen(0, resolution, 0, int32_t(rnd.below(2)), origin, 2, 1);
    float w = 0, h = 0;
    tlGetDimsByConst(resolution, &w, &h);
    const int width = int(w), height = int(h);
    // The second argument is the place of the value within ScreenVertex, so these numbers, and the
    // table of offsets in the loop, must follow any change to its layout.
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE);
    char what[64];
    std::snprintf(what, sizeof what, "random origin %d res %d", origin, resolution);
    for (int step = 0; step < 4000; ++step) {
        if (rnd.chance(3)) {
            if (rnd.chance(50)) {
                // Both corners are drawn independently, so the window can be empty or inverted, or
                // pass the screen: at a width of 640 the right side runs from 0 to 689.
                grClipWindow(rnd.below(uint32_t(width)), rnd.below(uint32_t(height)), rnd.below(uint32_t(width) + 50),
                             rnd.below(uint32_t(height) + 50));
            } else {
                grClipWindow(0, 0, uint32_t(width), uint32_t(height));
            }
            // Comes after the window is set, so that clears are drawn under the new window too.
            grBufferClear(rnd.engine(), uint8_t(rnd.below(256)), rnd.engine());
        }
        if (rnd.chance(2)) grBufferSwap(rnd.below(2));
        if (rnd.chance(8)) randomTexture(rnd);
        if (rnd.chance(10)) {
            const uint32_t params[] = {VX_PARAM_Q, VX_PARAM_A, VX_PARAM_RGB, VX_PARAM_ST0, VX_PARAM_Q0, VX_PARAM_Z};
            const int32_t offsets[] = {12, 28, 16, 36, 44, 8};
            // params and offsets are paired by index, and the 6 must match their length. Position
            // is not among them, so it stays enabled.
            const uint32_t which = rnd.below(6);
            grVertexLayout(params[which], offsets[which], rnd.chance(60) ? 1 : 0);
        }
        if (rnd.chance(5)) grCullMode(int32_t(rnd.below(3)));
        // Half the steps start from the console's state and 35 percent (0.5 x 0.7) take a wholly
        // random one. The remaining 15 percent keep the state of the step before.
        if (rnd.chance(50)) {
            consoleState(rnd.chance(50) ? 0xffffff : rnd.engine());
            if (rnd.chance(30)) randomState(rnd);
            if (rnd.chance(20)) grAlphaBlendFunction(1, 5, 4, 0);
            if (rnd.chance(20)) grColorCombine(1, 0, 0, 2, 0);
        } else if (rnd.chance(70)) {
            randomState(rnd);
        }
        const bool inRange = rnd.chance(70);
        if (rnd.chance(40)) {
            // A quad the console's way, of any size, at fractional corners.
            const float x0 = rnd.between(-20, float(width)), y0 = rnd.between(-20, float(height));
            const float x1 = x0 + rnd.between(1, 300), y1 = y0 + rnd.between(1, 300);
            // All four corners are copies of one vertex, so they share depth, q and colour until
            // the lines below set them apart.
            ScreenVertex tl = randomVertex(rnd, width, height, inRange), tr = tl, bl = tl, br = tl;
            tl.x = bl.x = x0, tr.x = br.x = x1, tl.y = tr.y = y0, bl.y = br.y = y1;
            const float s0 = rnd.between(-100, 256), t0 = rnd.between(-100, 256);
            // The extent may be negative, down to -40, which runs the texture backwards across the
            // quad.
            const float s1 = s0 + rnd.between(-40, 300), t1 = t0 + rnd.between(-40, 300);
            tl.s0 = bl.s0 = s0, tr.s0 = br.s0 = s1, tl.t0 = tr.t0 = t0, bl.t0 = br.t0 = t1;
            // One changed channel at each of three corners turns the flat colour into a gradient.
            tl.r = rnd.between(0, 255), br.g = rnd.between(0, 255), tr.a = rnd.between(0, 255);
            // Both triangles share the diagonal from tl to br and wind the same way, so culling
            // keeps or drops them together.
            grDrawTriangle(&tl, &br, &bl);
            grDrawTriangle(&tl, &tr, &br);
        } else {
            ScreenVertex a = randomVertex(rnd, width, height, inRange), b = randomVertex(rnd, width, height, inRange),
                         c = randomVertex(rnd, width, height, inRange);
            grDrawTriangle(&a, &b, &c);
        }
        if (step % 100 == 99) {
            digestBuffer(what, step, VX_BUFFER_BACK, width, height);
            if (step % 1000 == 999) {
                digestBuffer(what, step, VX_BUFFER_FRONT, width, height);
                digestBuffer(what, step, VX_BUFFER_AUX, width, height);
            }
        }
    }
    grVexilShutdown();
}

// Each of the board's span loops under the settings it covers, and its neighbours just
// outside them: opaque iterated or constant colour; iterated colour and alpha blended; a
// texture scaled by the constant colour, point or bilinear, perspective or flat, white or
// coloured, blended or opaque; each with random alpha tests and blend factors.
void spanFamilies(uint32_t seed)
{
    Random rnd;
    rnd.engine.seed(seed);
    grVexilInit();
    grBrdWinOpen(0, 7, 0, VX_COLORFORMAT_ARGB, VX_ORIGIN_UPPER_LEFT, 2, 1);
    // Written out rather than asked of tlGetDimsByConst, so these must change together with the
    // resolution 7 opened above.
    const int width = 640, height = 480;
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE);
    const int32_t valueBlends[] = {0, 1, 3, 4, 5, 7, 15};
    for (int step = 0; step < 6000; ++step) {
        // Between clears up to 500 triangles pile up, so a pixel that differs once can carry on
        // into later digests through blending.
        if (step % 500 == 0) grBufferClear(rnd.engine(), 0, 0);
        const uint32_t family = rnd.below(3);
        grAlphaTestFunction(rnd.chance(70) ? VX_CMP_ALWAYS : int32_t(rnd.below(8)));
        grAlphaTestReferenceValue(uint8_t(rnd.below(256)));
        // 70 percent take the first pair of factors; the other two branches get 15 percent each.
        if (rnd.chance(70)) {
            grAlphaBlendFunction(1, 5, 4, 0);
        } else if (rnd.chance(50)) {
            grAlphaBlendFunction(4, 0, 4, 0);
        } else {
            grAlphaBlendFunction(rnd.pick(valueBlends), rnd.pick(valueBlends), 4, 0);
        }
        grConstantColorValue(rnd.chance(40) ? 0xffffffu : rnd.engine());
        if (family == 0) {
            if (rnd.chance(50)) {
                grColorCombine(1, int32_t(rnd.below(9)), int32_t(rnd.below(2)), int32_t(rnd.below(3)), 0);
            } else {
                grColorCombine(3, 8, 0, rnd.chance(50) ? 0 : 2, 0);
            }
            grAlphaCombine(1, 0, 0, 0, 0);
        } else if (family == 1) {
            grColorCombine(1, int32_t(rnd.below(9)), 0, int32_t(rnd.below(3)), 0);
            grAlphaCombine(1, int32_t(rnd.below(9)), rnd.chance(90) ? 0 : 1, int32_t(rnd.below(3)), 0);
        } else {
            // The texture and its source stay from step to step, so many settings are tried on one
            // texture before it changes.
            if (rnd.chance(10)) randomTexture(rnd);
            grColorCombine(3, 1, 1, 1, rnd.chance(5));
            grAlphaCombine(3, 8, 1, 1, 0);
            grTexCombine(0, 1, 0, 1, 0, 0, rnd.chance(5));
            const int32_t filter = int32_t(rnd.below(2));
            // The two filters agree in nine steps of ten; the tenth mixes them.
            grTexFilterMode(0, filter, rnd.chance(90) ? filter : 1 - filter);
            grTexMipMapMode(0, rnd.chance(90) ? 0 : 1, 0);
        }
        const bool inRange = rnd.chance(80);
        // Braced initialisers are evaluated from left to right, so the three vertices take their
        // engine values in a fixed order.
        ScreenVertex v[3] = {randomVertex(rnd, width, height, inRange), randomVertex(rnd, width, height, inRange),
                             randomVertex(rnd, width, height, inRange)};
        if (rnd.chance(30)) {
            // Small triangles: spans of one to a few pixels, partial groups of four.
            for (int i = 1; i < 3; ++i) {
                // Corners 1 and 2 move to within 12 pixels of corner 0, which can put them
                // slightly off the screen even when inRange is set.
                v[i].x = v[0].x + rnd.between(-12, 12);
                v[i].y = v[0].y + rnd.between(-12, 12);
            }
        }
        // Left to randomVertex alone, all three would be 1 in only about 22 percent of steps (0.6
        // cubed).
        if (rnd.chance(50)) v[0].q = v[1].q = v[2].q = 1.0f;
        grDrawTriangle(&v[0], &v[1], &v[2]);
        if (step % 100 == 99) digestBuffer("families", step, VX_BUFFER_BACK, width, height);
    }
    grVexilShutdown();
}

} // namespace

int main()
{
    // Set ahead of the first library call, and the final 1 replaces a value inherited from the
    // shell.
    setenv("SOFTBOARD_DISPLAY", "none", 1);
    driverFrames();
    // Every call has its own seed, so a change to the steps of one leaves the random choices of
    // the others alone.
    randomTriangles(VX_ORIGIN_UPPER_LEFT, 7, 1);
    randomTriangles(VX_ORIGIN_LOWER_LEFT, 0, 2);
    randomTriangles(VX_ORIGIN_UPPER_LEFT, 14, 3);
    randomTriangles(VX_ORIGIN_UPPER_LEFT, 11, 4);
    spanFamilies(5);
    spanFamilies(6);
    std::printf("all: %016llx\n", (unsigned long long)total);
    return 0;
}

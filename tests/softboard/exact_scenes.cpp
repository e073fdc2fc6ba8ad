// exact_scenes.cpp - random scenes, drawn by the board and judged by the exact reference.
#include "exact_scenes.h"

#include "platform/vexil3x.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace exactscene {

namespace {

using exactref::Setup;

// Ties a resolution code for the board to the pixel size the reference draws by. The board is
// opened with the code alone, so a pair that disagreed would make the two sides judge different
// frames.
struct Size {
    int code, width, height;
};
// Small screens of the table keep the reference quick; the sizes still differ in both axes.
constexpr Size kScreens[] = {{0, 320, 200}, {1, 320, 240}, {2, 400, 256}, {11, 512, 256}, {15, 400, 300}};

constexpr int kFunctions[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16};
constexpr int kFactors[] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12};
constexpr int kBlendFactors[] = {0, 1, 2, 3, 4, 5, 6, 7, 15};
constexpr int kAlphaOnlyBlend[] = {0, 1, 3, 4, 5, 7, 15}; // factors reading no colour
// randomTexture counts codes from 8 up as two bytes a texel and the lower ones as one, so a format
// added here must fit that split.
constexpr int kFormats[] = {0, 2, 3, 4, 8, 10, 11, 12, 13};
constexpr int kEnds[] = {0, 255, 128}; // vertex values of the driver's kind

template <typename T, size_t N>
T pick(const T (&table)[N], std::mt19937& r)
{
    // The distribution includes both of its ends, hence N - 1. An entry listed twice in a table is
    // drawn twice as often, which kGrids below relies on.
    return table[std::uniform_int_distribution<size_t>(0, N - 1)(r)];
}
int between(std::mt19937& r, int low, int high) { return std::uniform_int_distribution<int>(low, high)(r); }
double uniform(std::mt19937& r, double low, double high) { return std::uniform_real_distribution<double>(low, high)(r); }
bool chance(std::mt19937& r, double p) { return uniform(r, 0, 1) < p; }

// A slot value the reference takes exactly: tiny magnitudes flushed to zero keep the three
// vertices' exponents within its reach.
float slotFloat(double v) { return std::fabs(v) < 1.0 / 256.0 ? 0.0f : float(v); }

// Colours mostly in 0..255, sometimes past either end (the planes are clamped per pixel).
float colourValue(std::mt19937& r)
{
    if (chance(r, 0.3)) return float(pick(kEnds, r));
    // Of the values not taken from kEnds a tenth may leave 0..255, about 7 in 100 overall, enough
    // to exercise the clamp at both ends.
    return slotFloat(chance(r, 0.1) ? uniform(r, -60, 320) : uniform(r, 0, 255));
}

exactref::Combine randomCombine(std::mt19937& r)
{
    return {pick(kFunctions, r), pick(kFactors, r), between(r, 0, 1), between(r, 0, 2), chance(r, 0.2)};
}

// The slots at random places in the record, in a random order, each a run of floats.
void shuffleLayout(Setup& s, std::mt19937& r)
{
    // Floats per slot, in SlotIndex order: 10 in total.
    const int floats[exactref::kSlots] = {2, 1, 3, 1, 2, 1};
    std::array<int, exactref::kSlots> order;
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), r);
    // The record's 60 bytes hold 15 floats, so 5 are left over as gaps. Each gap is taken out of
    // what remains, so even the last slot ends within the record. Gaps of 2 and 3 before the first
    // two slots, for example, leave 0 for the rest.
    int spare = 15 - 10, at = 0;
    for (int slot : order) {
        const int gap = between(r, 0, spare);
        spare -= gap;
        at += gap;
        // Each slot gets a place here, also those randomScene later switches off. randomTriangles
        // writes them regardless, and since no two overlap, the values of an unused slot disturb
        // nothing.
        s.slots[slot] = {true, 4 * at};
        at += floats[slot];
    }
}

void randomTexture(exactref::Texture& t, std::mt19937& r, bool white)
{
    t.valid = true;
    // white only fixes the format code; the levels, the aspect and the bytes are still drawn at
    // random.
    t.format = white ? 2 : pick(kFormats, r);
    t.largeLod = between(r, 0, 8);
    // Never above largeLod, so the size loop runs at least once and the texture has some bytes.
    t.smallLod = between(r, 0, t.largeLod);
    t.aspect = between(r, -3, 3);
    size_t bytes = 0;
    const int bpp = (t.format >= 8) ? 2 : 1;
    for (int lod = t.largeLod; lod >= t.smallLod; --lod) {
        // The shorter side stops at one texel: at lod 1 with aspect 3, 2 >> 3 gives 0 and the
        // level is 2 by 1. With lods 3 to 1, aspect 2 and one byte a texel, the sum is 8*2 + 4*1 +
        // 2*1 = 22 bytes.
        const size_t longer = size_t(1) << lod, shorter = std::max<size_t>(1, longer >> std::abs(t.aspect));
        bytes += longer * shorter * size_t(bpp);
    }
    t.bytes.resize(bytes);
    const int style = between(r, 0, 2); // random bytes, glyph-like alphas of 0 or 255, or a few values
    for (auto& b : t.bytes) {
        // The third style yields nine distinct bytes, the larger products wrapping: 13 * 23 = 299
        // is stored as 43.
        b = style == 0 ? uint8_t(between(r, 0, 255)) : style == 1 ? uint8_t(chance(r, 0.5) ? 255 : 0)
                                                                   : uint8_t(pick(kFormats, r) * 23);
    }
}

// Vertices for a scene: positions around and beyond the screen, some triangles tiny; or,
// for quads, the console's way: an axis-aligned rectangle with s along x and t along y.
void randomTriangles(Scene& scene, std::mt19937& r, bool quads, bool perspective)
{
    // The slot offsets are read from the setup, so shuffleLayout must have run before.
    const Setup& s = scene.setup;
    const double w = s.width, h = s.height;
    auto put = [&](Record& v, int slot, int component, float value) {
        std::memcpy(reinterpret_cast<unsigned char*>(v.data()) + s.slots[slot].offset + 4 * component, &value, 4);
    };
    // Positions on a coarse grid put pixel centres exactly on edges (the top-left rule) and
    // values exactly halfway between levels, as the driver's triangle has them.
    static constexpr double kGrids[] = {0.0, 0.0, 1.0, 0.5, 0.125};
    // Two of the five entries are 0, meaning no grid. The others are whole multiples of 1/256
    // pixel, so the snapping of positions leaves such vertices where they are.
    const double grid = pick(kGrids, r);
    // With a grid of 0.5, 10.3 becomes round(20.6) * 0.5 = 10.5, which is a pixel centre. A small
    // triangle may collapse to zero area here; the reference then draws nothing, and the board
    // must not either.
    auto onGrid = [&](double v) { return grid == 0 ? v : std::round(v / grid) * grid; };
    auto vertex = [&](double x, double y, double su, double tu) {
        x = onGrid(x), y = onGrid(y);
        Record v{};
        v.fill(0.0f);
        // Without either q slot the divisor is 1, so q must stay 1 for the texture coordinates to
        // come out as intended.
        const double q = perspective ? uniform(r, 0.25, 3.0) : 1.0;
        put(v, exactref::kXY, 0, float(x));
        put(v, exactref::kXY, 1, float(y));
        for (int c = 0; c < 3; ++c) put(v, exactref::kRGB, c, colourValue(r));
        put(v, exactref::kA, 0, colourValue(r));
        // Stored multiplied by q, because the pipeline divides again at the pixel: su = 100 with q
        // = 0.5 is stored as 50, and 50 / 0.5 gives back 100 at the vertex.
        put(v, exactref::kST0, 0, slotFloat(su * q));
        put(v, exactref::kST0, 1, slotFloat(tu * q));
        // Both q slots get the same number, so the divisor is the same whichever of them is
        // declared.
        put(v, exactref::kQ, 0, slotFloat(q));
        put(v, exactref::kQ0, 0, slotFloat(q));
        return v;
    };
    const int count = between(r, 2, 4);
    for (int i = 0; i < count; ++i) {
        if (quads) {
            const double x0 = uniform(r, -20, w), y0 = uniform(r, -20, h);
            const double x1 = x0 + uniform(r, 2, w / 2), y1 = y0 + uniform(r, 2, h / 2);
            // The second corner's s or t may be smaller than the first's, which mirrors the
            // texture across the rectangle.
            const double s0 = uniform(r, -64, 256), t0 = uniform(r, -64, 256);
            const double s1 = s0 + uniform(r, -128, 256), t1 = t0 + uniform(r, -128, 256);
            // A call to vertex draws fresh colours and, with perspective, a fresh q. Building each
            // corner once lets the two triangles agree along their shared diagonal from tl to br.
            const Record tl = vertex(x0, y0, s0, t0), tr = vertex(x1, y0, s1, t0);
            const Record bl = vertex(x0, y1, s0, t1), br = vertex(x1, y1, s1, t1);
            // The same q at every corner keeps the rows flat, as the console's are.
            scene.triangles.push_back({tl, br, bl});
            // The rectangle's other half uses up one of the count, so the scene never gets more
            // triangles than drawn for. With a count of 3, a whole rectangle is followed by the
            // lower-left half of another.
            if (i + 1 < count) scene.triangles.push_back({tl, tr, br}), ++i;
            continue;
        }
        // A reach of 12 gives triangles of at most 24 pixels a side before gridding. The other
        // reach lets vertices land far outside: on a 400 by 300 screen x runs from -440 to 840.
        const double reach = chance(r, 0.3) ? 12 : std::max(w, h);
        const double cx = uniform(r, -0.1 * w, 1.1 * w), cy = uniform(r, -0.1 * h, 1.1 * h);
        std::array<Record, 3> t;
        for (auto& v : t) {
            // Texture coordinates mostly across the texture a few times, sometimes far out,
            // where a float holds fewer of a texel's fraction bits.
            const double span = chance(r, 0.2) ? 4000 : 400;
            // The wrap comes every 256 units, so the usual -100..400 covers about two repeats. At
            // the far end 4000 times a q of 3 is 12000, where a float has only 10 fraction bits
            // left.
            v = vertex(cx + uniform(r, -reach, reach), cy + uniform(r, -reach, reach), uniform(r, -span / 4, span),
                       uniform(r, -span / 4, span));
        }
        scene.triangles.push_back(t);
    }
}

} // namespace

// kind indexes the table unchecked, so it must be in 0..kKinds - 1, and the names must stay in the
// order of the kind constants.
const char* kindName(int kind)
{
    static const char* const names[kKinds] = {"opaque ramp", "iterated blend", "textured constant", "general"};
    return names[kind];
}

// Draws a whole scene from r. The kind decides how much of the pipeline is left to chance; what a
// case does not set keeps Setup's default. Adding or moving a draw shifts the random numbers that
// later ones receive, and so changes the scenes a seed leads to.
Scene randomScene(int kind, std::mt19937& r)
{
    Scene scene;
    const Size screen = pick(kScreens, r);
    scene.resolution = screen.code;
    Setup& s = scene.setup;
    s.width = screen.width;
    s.height = screen.height;
    s.colorFormat = between(r, 0, 1);
    s.origin = between(r, 0, 1);
    s.cull = between(r, 0, 2);
    // between works in int and cannot span 32 bits, so 31 random bits are doubled and the lowest
    // is drawn apart; the largest result is 0x7fffffff * 2 + 1 = 0xffffffff.
    s.constant = uint32_t(between(r, 0, 0x7fffffff)) * 2u + uint32_t(between(r, 0, 1));
    scene.clearColour = uint32_t(between(r, 0, 0xffffff));
    if (chance(r, 0.5)) {
        // The minima stay in the first half and the maxima start at the middle, so the window is
        // never inverted. It can be empty: on a 320 wide screen both x limits may be 160.
        s.clip[0] = uint32_t(between(r, 0, s.width / 2));
        s.clip[1] = uint32_t(between(r, 0, s.height / 2));
        s.clip[2] = uint32_t(between(r, s.width / 2, s.width + 40)); // past the screen: clamped
        s.clip[3] = uint32_t(between(r, s.height / 2, s.height + 40));
    } else {
        s.clip[0] = s.clip[1] = 0;
        s.clip[2] = uint32_t(s.width);
        s.clip[3] = uint32_t(s.height);
    }
    // Must come before the switches below, since it turns all slots on.
    shuffleLayout(s, r);
    s.slots[exactref::kQ].on = chance(r, 0.5);
    s.slots[exactref::kQ0].on = chance(r, 0.3);
    s.slots[exactref::kA].on = chance(r, 0.9);
    bool quads = false;
    switch (kind) {
    case kOpaqueRamp:
        // Blend and alpha test are left at Setup's defaults here.
        s.colour = {1, 0, between(r, 0, 1), between(r, 0, 2), false};
        s.alpha = randomCombine(r);
        break;
    case kIteratedBlend:
        s.colour = {1, 0, 0, between(r, 0, 2), false};
        s.alpha = {1, 0, 0, between(r, 0, 2), false};
        // Draws again on the pair 4, 0: it is the default the opaque kind keeps, and would not
        // test blending.
        do {
            s.blendSource = pick(kAlphaOnlyBlend, r);
            s.blendDestination = pick(kAlphaOnlyBlend, r);
        } while (s.blendSource == 4 && s.blendDestination == 0);
        if (chance(r, 0.3)) s.alphaFunction = between(r, 0, 7), s.alphaReference = between(r, 0, 255);
        break;
    case kTexturedConstant:
        s.colour = {3, 1, 1, 1, false};
        s.alpha = {3, 8, 1, 1, false};
        randomTexture(s.texture, r, chance(r, 0.4));
        // With equal filters and no mipmapping, the level of detail has no say in how the texture
        // is read.
        s.minFilter = s.magFilter = between(r, 0, 1);
        if (chance(r, 0.7)) s.blendSource = 1, s.blendDestination = 5;
        if (chance(r, 0.3)) s.alphaFunction = between(r, 0, 7), s.alphaReference = between(r, 0, 255);
        quads = chance(r, 0.6);
        break;
    // The only case to vary the texture combine, the mipmapping and two independent filters. A
    // kind outside the named ones ends up here too.
    default:
        s.colour = randomCombine(r);
        s.alpha = randomCombine(r);
        s.tex = {pick(kFunctions, r), pick(kFactors, r), pick(kFunctions, r), pick(kFactors, r), chance(r, 0.2),
                 chance(r, 0.2)};
        randomTexture(s.texture, r, chance(r, 0.2));
        s.minFilter = between(r, 0, 1);
        s.magFilter = between(r, 0, 1);
        s.mipmap = chance(r, 0.5);
        s.blendSource = pick(kBlendFactors, r);
        s.blendDestination = pick(kBlendFactors, r);
        s.alphaFunction = between(r, 0, 7);
        s.alphaReference = between(r, 0, 255);
        quads = chance(r, 0.3);
        break;
    }
    // Last, because the vertices depend on the screen size, the slot offsets and which q slots are
    // on.
    randomTriangles(scene, r, quads, s.slots[exactref::kQ].on || s.slots[exactref::kQ0].on);
    return scene;
}

void applyScene(const Scene& scene)
{
    grBrdWinOpen(0, scene.resolution, 0, scene.setup.colorFormat, scene.setup.origin, 2, 1);
    applyState(scene);
}

// Sets everything but the resolution and colour format, which are given only when the window is
// opened; a scene that differs in those needs applyScene.
void applyState(const Scene& scene)
{
    const Setup& s = scene.setup;
    grBrdOrigin(s.origin);
    // In SlotIndex order, as the loop below uses one index for both tables.
    static constexpr uint32_t kParams[exactref::kSlots] = {VX_PARAM_XY, VX_PARAM_Q,   VX_PARAM_RGB,
                                                           VX_PARAM_A,  VX_PARAM_ST0, VX_PARAM_Q0};
    // Switches off also the parameters the reference has no slot for, so that nothing from an
    // earlier scene's layout stays enabled.
    for (uint32_t param : {VX_PARAM_XY, VX_PARAM_Z, VX_PARAM_Q, VX_PARAM_A, VX_PARAM_RGB, VX_PARAM_ST0, VX_PARAM_ST1,
                           VX_PARAM_Q0, VX_PARAM_Q1}) {
        grVertexLayout(param, 0, VX_PARAM_DISABLE);
    }
    for (int i = 0; i < exactref::kSlots; ++i) {
        if (s.slots[i].on) grVertexLayout(kParams[i], s.slots[i].offset, VX_PARAM_ENABLE);
    }
    grColorCombine(s.colour.function, s.colour.factor, s.colour.local, s.colour.other, s.colour.invert);
    grAlphaCombine(s.alpha.function, s.alpha.factor, s.alpha.local, s.alpha.other, s.alpha.invert);
    grTexCombine(0, s.tex.rgbFunction, s.tex.rgbFactor, s.tex.alphaFunction, s.tex.alphaFactor, s.tex.rgbInvert,
                 s.tex.alphaInvert);
    grConstantColorValue(s.constant);
    grAlphaBlendFunction(s.blendSource, s.blendDestination, VX_BLEND_ONE, VX_BLEND_ZERO);
    grAlphaTestFunction(s.alphaFunction);
    grAlphaTestReferenceValue(uint8_t(s.alphaReference));
    grCullMode(s.cull);
    grClipWindow(s.clip[0], s.clip[1], s.clip[2], s.clip[3]);
    grTexFilterMode(0, s.minFilter, s.magFilter);
    grTexMipMapMode(0, s.mipmap ? VX_MIPMAP_NEAREST : VX_MIPMAP_DISABLE, 0);
    if (s.texture.valid) {
        const exactref::Texture& t = s.texture;
        TextureInfo info{t.smallLod, t.largeLod, t.aspect, t.format, const_cast<uint8_t*>(t.bytes.data())};
        // Places the texture so that its required size ends at the highest address. Download and
        // source must be given this same address.
        const uint32_t address = grTexMaxAddress(0) - grTexCalcMemRequired(t.smallLod, t.largeLod, t.aspect, t.format);
        grTexDownloadMipMap(0, address, VX_MIPMAPLEVELMASK_BOTH, &info);
        grTexSource(0, address, VX_MIPMAPLEVELMASK_BOTH, &info);
    }
}

std::vector<uint16_t> readBack(const Scene& scene)
{
    const Setup& s = scene.setup;
    std::vector<uint16_t> pixels(size_t(s.width) * size_t(s.height), 0);
    // The stride is in bytes, two per pixel, so rows are packed and pixel (x, y) is at y * width +
    // x, the indexing judgeTriangle relies on.
    grLfbReadRegion(VX_BUFFER_BACK, 0, 0, uint32_t(s.width), uint32_t(s.height), uint32_t(s.width) * 2, pixels.data());
    return pixels;
}

std::vector<uint16_t> drawOnBoard(const Scene& scene)
{
    const Setup& s = scene.setup;
    applyScene(scene);
    // The window is opened to the full screen for the clear and set back before drawing; a clear
    // held to the scene's clip would leave older pixels around it.
    grClipWindow(0, 0, uint32_t(s.width), uint32_t(s.height));
    grBufferClear(scene.clearColour, 0, 0);
    grClipWindow(s.clip[0], s.clip[1], s.clip[2], s.clip[3]);
    for (const auto& t : scene.triangles) grDrawTriangle(t[0].data(), t[1].data(), t[2].data());
    return readBack(scene);
}

Scene driverScene()
{
    Scene scene;
    scene.resolution = 7;
    Setup& s = scene.setup;
    s.colorFormat = 1;
    s.slots[exactref::kXY] = {true, 0};
    s.slots[exactref::kRGB] = {true, 16};
    std::array<Record, 3> t{};
    const float fx[3] = {0.3f, 0.8f, 0.5f}, fy[3] = {0.3f, 0.4f, 0.8f};
    for (int i = 0; i < 3; ++i) {
        t[i].fill(0.0f);
        t[i][0] = fx[i] * 640.0f;
        t[i][1] = fy[i] * 480.0f;
        // Float 4 is byte 16, where the colour slot starts, so vertex 0 is full in the first
        // channel, vertex 1 in the second and vertex 2 in the third.
        t[i][4 + i] = 255.0f;
    }
    scene.triangles.push_back(t);
    return scene;
}

// Flat triangles whose colours step one float at a time across a point 2^-13 of a level below a
// rounding boundary, half the default tolerance. Ten levels of 48 steps make 480 triangles, six
// rows of 80, which fit the 640 by 480 screen.
Scene marginScene()
{
    Scene scene = driverScene();
    scene.triangles.clear();
    int n = 0;
    for (int level = 1; level < 31; level += 3) {
        // v (2^n - 1) / 255 + 1/2 + 2^-13 = level + 1 at these values, for 5 and 6 bits.
        const float edge5 = float(255.0 * (level + 0.5 - 1.0 / 8192) / 31.0);
        // Twice the level spreads the 6-bit channel over its longer range: at level 28 the
        // boundary is the one between 56 and 57.
        const float edge6 = float(255.0 * (2 * level + 0.5 - 1.0 / 8192) / 63.0);
        float v5 = edge5, v6 = edge6;
        // Starts 24 floats low, so that step 24 of the 48 below is the edge value itself and the
        // last is 23 floats above it.
        for (int i = 0; i < 24; ++i) v5 = std::nextafter(v5, 0.0f), v6 = std::nextafter(v6, 0.0f);
        for (int i = 0; i < 48; ++i, ++n) {
            const float x = float(8 * (n % 80)), y = float(8 * (n / 80));
            std::array<Record, 3> t{};
            // Legs of 7 in cells of 8 keep neighbouring triangles apart.
            const float corners[3][2] = {{x, y}, {x + 7, y}, {x, y + 7}};
            for (int k = 0; k < 3; ++k) {
                t[k].fill(0.0f);
                t[k][0] = corners[k][0], t[k][1] = corners[k][1];
                // The three vertices get the same colour, so the plane is constant and each
                // covered pixel tests exactly this value.
                t[k][4] = v5, t[k][5] = v6, t[k][6] = v5;
            }
            scene.triangles.push_back(t);
            v5 = std::nextafter(v5, 256.0f), v6 = std::nextafter(v6, 256.0f);
        }
    }
    return scene;
}

// Splits a pixel into its 5, 6 and 5 bit fields from the top: 0x8410 gives 16, 32, 16.
std::array<int, 3> levelsOf(uint16_t p) { return {p >> 11, (p >> 5) & 63, p & 31}; }

void Tally::add(const Tally& t)
{
    triangles += t.triangles, covered += t.covered, exact += t.exact, ambiguous += t.ambiguous;
    otherSide += t.otherSide, offByOne += t.offByOne, worse += t.worse, coverage += t.coverage;
    // Keeps the earliest report, so tallies should be added in drawing order.
    if (firstOff.empty()) firstOff = t.firstOff;
}

// The exact, other side, one level off and further off counts add up to the covered pixels. The
// ambiguous count overlaps them, since an ambiguous pixel may still hold the rule's value.
std::string Tally::summary() const
{
    char text[400];
    std::snprintf(text, sizeof text,
                  "%ld triangles, %ld pixels covered: %ld the rule's value, %ld within tolerance of a boundary "
                  "(%ld of them on the other side), %ld one level off, %ld further off, %ld coverage differences%s%s",
                  triangles, covered, exact, ambiguous, otherSide, offByOne, worse, coverage,
                  firstOff.empty() ? "" : "; first off: ", firstOff.c_str());
    return text;
}

// Draws one triangle on the board and by the reference and compares them pixel by pixel. The board
// must already be open with the scene's state applied.
Tally judgeTriangle(const Scene& scene, const std::array<Record, 3>& t, const exactref::Tolerances& tolerances,
                    std::vector<bool>* covered)
{
    const Setup& s = scene.setup;
    Tally tally;
    // The reference starts from what the board holds now, so an error left by an earlier triangle
    // is not counted again through blending.
    std::vector<uint16_t> frame = readBack(scene);
    grDrawTriangle(t[0].data(), t[1].data(), t[2].data());
    const std::vector<uint16_t> board = readBack(scene);
    // Copied before the reference runs, because that turns frame into its own result.
    const std::vector<uint16_t> before = frame;
    std::vector<exactref::Expected> expected;
    exactref::drawTriangle(s, t[0].data(), t[1].data(), t[2].data(), frame, expected, tolerances);
    ++tally.triangles;
    std::vector<bool> inside(frame.size(), false);
    for (const exactref::Expected& e : expected) inside[e.index] = true;
    for (size_t i = 0; i < frame.size(); ++i) {
        // Sees a stray pixel only if its value changed; one repainted in its old colour is left to
        // the white pass of drawAndJudge.
        if (!inside[i] && board[i] != before[i]) ++tally.coverage;
    }
    if (covered != nullptr) *covered = inside;
    for (const exactref::Expected& e : expected) {
        const size_t i = e.index;
        ++tally.covered;
        if (e.ambiguous) ++tally.ambiguous;
        if (board[i] == e.values[0]) {
            ++tally.exact;
            continue;
        }
        if (e.allows(board[i])) {
            ++tally.otherSide;
            continue;
        }
        // Nearness is judged per field against the rule's value, not on the raw number: 0x7bef and
        // 0x8410 differ in many bits but are 15, 31, 15 and 16, 32, 16, one level apart.
        const auto got = levelsOf(board[i]), want = levelsOf(e.values[0]);
        bool near = true;
        for (int c = 0; c < 3; ++c) near = near && std::abs(got[c] - want[c]) <= 1;
        ++(near ? tally.offByOne : tally.worse);
        if (tally.firstOff.empty()) {
            char text[120];
            std::snprintf(text, sizeof text, "(%zu,%zu) 0x%04x where the rule gives 0x%04x", i % size_t(s.width),
                          i / size_t(s.width), board[i], e.values[0]);
            tally.firstOff = text;
        }
    }
    return tally;
}

// Judges the triangles in order over one accumulating frame, then checks coverage again on its
// own. Both passes add to the coverage count, so one stray pixel can be counted twice.
Tally drawAndJudge(const Scene& scene, const exactref::Tolerances& tolerances)
{
    const Setup& s = scene.setup;
    Tally tally;
    applyScene(scene);
    grClipWindow(0, 0, uint32_t(s.width), uint32_t(s.height));
    grBufferClear(scene.clearColour, 0, 0);
    grClipWindow(s.clip[0], s.clip[1], s.clip[2], s.clip[3]);
    std::vector<std::vector<bool>> covered(scene.triangles.size());
    for (size_t k = 0; k < scene.triangles.size(); ++k) {
        tally.add(judgeTriangle(scene, scene.triangles[k], tolerances, &covered[k]));
    }
    // Coverage alone: the same triangles in white over black, nothing else in the way.
    Scene plain = scene;
    // Only colour, blend and alpha test are replaced. Clip, cull, origin and layout decide which
    // pixels are covered and must stay as they were for the stored masks to apply.
    plain.setup.colour = {1, 0, 1, 0, false};
    plain.setup.constant = 0xffffffffu;
    plain.setup.blendSource = 4, plain.setup.blendDestination = 0, plain.setup.alphaFunction = 7;
    applyScene(plain);
    for (size_t k = 0; k < scene.triangles.size(); ++k) {
        const auto& t = scene.triangles[k];
        grClipWindow(0, 0, uint32_t(s.width), uint32_t(s.height));
        // Cleared before each triangle, or white left by one would hide a hole in the next where
        // they overlap.
        grBufferClear(0, 0, 0);
        grClipWindow(s.clip[0], s.clip[1], s.clip[2], s.clip[3]);
        grDrawTriangle(t[0].data(), t[1].data(), t[2].data());
        const std::vector<uint16_t> board = readBack(scene);
        for (size_t i = 0; i < board.size(); ++i) {
            // Catches both a covered pixel left black and a stray white one. The mask includes
            // pixels the scene's alpha test rejected, which are white here as that test is now at
            // its default.
            if ((board[i] == 0xffff) != bool(covered[k][i])) ++tally.coverage;
        }
    }
    return tally;
}

} // namespace exactscene

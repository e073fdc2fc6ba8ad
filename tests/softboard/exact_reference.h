// exact_reference.h - the board's pixel rules modelled apart from the board, for tests to
// judge every span loop against.
//
// Coverage and the value of every vertex slot at a pixel centre come from exact integer
// arithmetic: positions snapped to 1/256 pixel make every edge function an integer, and a
// float is an integer times a power of two, so a slot's value at a centre is a fraction
// N * 2^e / D with N a 128-bit integer and D twice the triangle's area. The sampler, the
// combines and the blend then run in double. Each decision the pipeline makes (a channel's
// rounding to its level, the alpha test's 8-bit alpha, a point sample's texel, the level of
// detail) is a floor of some exact value; where that value lies within a stated tolerance of
// the boundary, a board whose arithmetic is precise to that tolerance may fall either way,
// and the reference answers with every pixel such choices can give.
//
// The rules (what every loop of the board must give):
//  - coverage: a pixel is covered when its centre is strictly inside the triangle of the
//    snapped vertices, or on a top or left edge; positions snap to the nearest 1/256
//    pixel, halves up; the lower-left origin flips rows after snapping;
//  - a colour or alpha slot at a pixel is v/255 clamped to 0..1, v the exact plane value;
//    texture s, t are divided by q0 where declared, else by q, else by 1;
//  - a channel is written as floor(c * (2^n - 1) + 1/2) of its value c in 0..1, which for
//    an iterated colour is floor(v * (2^n - 1) / 255 + 1/2);
//  - texels widen their n-bit fields to 8 bits by repeating the field's bits; point
//    sampling takes texel floor(s * texels per unit), bilinear the four around
//    s * texels per unit - 1/2; addresses wrap; texels per unit is the level's longer side
//    over 256;
//  - the level of detail is half the log2 of the larger squared length of the texel
//    coordinates' derivatives along x and y (level 0's texels); above 0 the min filter and,
//    with mipmapping, the nearest level; else the mag filter on level 0;
//  - combines: the function's value clamped to 0..1, then inverted; the alpha test compares
//    floor(alpha * 255 + 1/2) with the reference; the blend is clamp01(c * fs + d * fd)
//    with the destination read as level / (2^n - 1) and destination alpha 1.
#ifndef TESTS_SOFTBOARD_EXACT_REFERENCE_H
#define TESTS_SOFTBOARD_EXACT_REFERENCE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace exactref {

// A signed 128-bit integer, two's complement, for the products of edge functions (up to
// 2^45) and scaled float mantissas (up to 2^62); every value formed here stays below 2^126.
struct Wide {
    uint64_t lo = 0, hi = 0;

    static Wide of(int64_t v);
    static Wide product(int64_t a, int64_t b);
    Wide times(int64_t m) const; // exact while the product fits
    bool negative() const { return int64_t(hi) < 0; }
    long double value() const;
    friend Wide operator+(Wide a, Wide b);
    friend Wide operator-(Wide a);
    friend Wide operator-(Wide a, Wide b) { return a + (-b); }
    friend bool operator<(Wide a, Wide b) { return (a - b).negative(); }
};

// num * 2^exp2 / den, den > 0.
struct Exact {
    Wide num;
    int64_t den = 1;
    int exp2 = 0;
    long double value() const;
};

// Where an exact value x = c * (2^n - 1) + 1/2 lands: its floor, and how far x lies from the
// nearest integer, in levels (0 .. 1/2).
struct Rounded {
    int level;
    long double distance;
    bool below; // x lies nearer the boundary above it than the one below
};
// The rule's level of an iterated channel, v/255 clamped, in exact arithmetic.
Rounded exactLevel(const Exact& v, int bits);

// Tolerances: how close to a boundary a decision may fall the other way.
struct Tolerances {
    double level = 1.0 / 4096.0;     // a colour channel, in its own levels
    double alpha = 1.0 / 4096.0;     // the alpha test's 8-bit alpha, in levels of 255
    // Channel levels and alpha: only a value just below a boundary may take the level
    // above; one on it or above it must take the rule's. Otherwise either way.
    bool belowOnly = true;
    double texel = 1.0 / 1048576.0;  // a point sample's texel coordinate, in texels
    double lod = 1.0 / 1048576.0;    // the level of detail
};

struct Combine {
    int function = 1, factor = 0, local = 0, other = 0;
    bool invert = false;
};
struct TexCombine {
    int rgbFunction = 1, rgbFactor = 0, alphaFunction = 1, alphaFactor = 0;
    bool rgbInvert = false, alphaInvert = false;
};
struct Texture {
    bool valid = false;
    int format = 0, smallLod = 0, largeLod = 0, aspect = 0;
    std::vector<uint8_t> bytes; // levels largest first, as downloaded
};
struct Binding {
    bool on = false;
    int offset = 0; // bytes into the 60-byte record
};
enum SlotIndex { kXY, kQ, kRGB, kA, kST0, kQ0, kSlots };

// Everything that decides a triangle's pixels, in the API's own codes.
struct Setup {
    int width = 640, height = 480;
    int colorFormat = 0, origin = 0;
    Combine colour, alpha;
    TexCombine tex;
    uint32_t constant = 0;
    int blendSource = 4, blendDestination = 0;
    int alphaFunction = 7, alphaReference = 0;
    int cull = 0;
    uint32_t clip[4] = {0, 0, 640, 480}; // min x, min y, max x, max y in the caller's rows
    Texture texture;
    int minFilter = 0, magFilter = 0;
    bool mipmap = false;
    std::array<Binding, kSlots> slots{};
};

// What a covered pixel may be after the triangle: the rule's value first, then the others
// that decisions within tolerance allow. Pixels the alpha test keeps hold the old value, as
// do the uncovered ones.
constexpr int kMaxChoices = 16;
struct Expected {
    size_t index = 0;       // of the pixel in the frame
    bool ambiguous = false; // some decision fell within tolerance
    bool overflow = false;  // more choices than kMaxChoices: the first ones kept
    int count = 0;
    uint16_t values[kMaxChoices] = {};
    bool allows(uint16_t p) const;
};

// Draws one triangle (three 60-byte vertex records) over `frame` (memory rows, 0 at the top)
// by the rules; `covered` receives what each covered pixel may become, row by row, and
// frame becomes the rule's frame. Returns false where the triangle draws nothing (culled,
// zero area, out of range).
bool drawTriangle(const Setup& setup, const void* a, const void* b, const void* c, std::vector<uint16_t>& frame,
                  std::vector<Expected>& covered, const Tolerances& tolerances = {});

// An iterated channel's exact value at a pixel centre of a triangle drawn with the driver's
// layout (x, y at 0; r, g, b at 16) and upper-left origin: for measuring how far the board's
// loops stray and why. Returns false when (x, y) is not covered.
bool iteratedAt(const void* a, const void* b, const void* c, int screenHeight, int x, int y, int channel,
                Exact& value);

} // namespace exactref

#endif

// span_sse2.h - the SSE2 span loops, for the states that fill most pixels, each with its
// per-triangle lanes: they draw exactly the plain loops' pixels (span_plain.h).
//
// The ramp loop writes eight pixels a step. The two blending loops, iterated colour and alpha
// blended over the frame, and a texture scaled by the constant colour with the texture's
// alpha (the console's glyphs), do the general loop's arithmetic, the very same operations in
// the same order and precision, four pixels at a time in SSE2 lanes, and leave out only the
// stages whose result the state throws away. Built where simd.h says SOFTBOARD_SSE2.
#ifndef SOFTBOARD_SPAN_SSE2_H
#define SOFTBOARD_SPAN_SSE2_H

#include "softboard/simd.h"

#if SOFTBOARD_SSE2

#include "softboard/pipeline.h"
#include "softboard/raster.h"
#include "softboard/setup.h"
#include "softboard/span_plain.h"
#include "softboard/texture.h"

#include <cstdint>

namespace softboard {
namespace sse2 {

// ---- the ramp loop ----

// One channel's 32.32 step d as the lanes take it: eight pixels' lanes in 8.24 fixed point
// (span_sse2.cpp). What depends on the step alone is worked out once per triangle.
struct RampStep {
    __m128i low, high; // k (d >> 8) for k = 0..3 and 4..7 (wrapping: only lanes inside a span matter)
    __m128i eight;     // 8 (d >> 8) in every lane
};

struct RampTriangle {
    softboard::RampTriangle ramp; // the plain loop's data: the span's start and its clamping
    RampStep step[3];
    // The level planes as lanes, red and green in one pair and blue in the low lane of the
    // other, for working out a span's three 32.32 starts at once (each lane rounding as
    // Triangle::at does); the 32.32 steps d the same way, and 8 d, the step over a group of
    // eight (the AVX2 ramp's).
    __m128d v0RG, dxRG, dyRG, v0B, dxB, dyB;
    __m128i dRG, dB, eightRG, eightB;
};
// The plain loop's prepareRamp, the same values worked out in lanes, then the lanes.
void prepareRamp(const Pipeline& pipeline, const Triangle& tri, Target target, RampTriangle& out);
// The same from iterated colour planes on the 0..255 scale as setup leaves them in lanes:
// v0, dx and dy of red and green in pairs, blue's v0, and blue's dx and dy in a pair;
// inRange as Triangle::colourInRange. tri is read for its origin only.
void prepareRamp(__m128d v0RG, __m128d dxRG, __m128d dyRG, double v0B, __m128d slopesB, bool inRange,
                 const Triangle& tri, Target target, RampTriangle& out);
// The lanes alone, from ramp.ramp as the plain prepareRamp (or a test) left it.
void prepareRamp(RampTriangle& ramp);
void runRamp(const RampTriangle& ramp, const Span* batch, int count);

// ---- what the blending loops share ----

// The widest screen the board opens; a wider clip simply does not use the column tables.
constexpr int kMaxColumns = 1600;

// One plane as lanes. at() is Triangle::at for two pixel centres, rounded step by step:
// (v0 + dx * (px - originX)) + dy * (py - originY), the last term the span's.
struct PlaneLanes {
    __m128d v0, dx;
    double dy;
};

// The alpha test, blend and write of a pipeline, as lanes. Only blend factors whose value is
// none or source alpha come here: base + sign * (alpha or 0).
struct WriteLanes {
    __m128 sourceBase, sourceSign, sourceAlpha; // sourceAlpha: all ones where the factor reads alpha
    __m128 destinationBase, destinationSign, destinationAlpha;
    const uint8_t* alphaPasses; // null when every alpha passes
    bool zeroAlphaKeeps;        // Pipeline::zeroAlphaKeeps
    // Source alpha over one minus source alpha: the factors are then alpha itself (0 + 1 x
    // alpha) and 1 - alpha (1 + -1 x alpha), each bit for bit, for alpha from the clamp.
    bool sourceOver;
};

// ---- iterated colour and alpha, blended ----

// A plane's first two terms at pixel x's centre, v0 + dx (px - originX), are the same on
// every row: worked out once a column for the triangle's spans (the very doubles planeAt adds
// the row term to), columns from .. to, multiples of four, filled as spans first reach them.
// Indexed by x itself: spans lie inside the screen, kMaxColumns at the widest, and a span's
// last group reads at most three past its end.
struct IteratedColumns {
    int from = 0, to = 0;
    alignas(16) double plane[4][kMaxColumns + 8]; // r, g, b, a
    // The AVX-512 loop's columns as floats (span_avx512_blend.cpp): each plane's column times
    // its scale there, columns unitsFrom .. unitsTo, multiples of four inside from .. to.
    int unitsFrom = 0, unitsTo = 0;
    alignas(64) float unit[4][kMaxColumns + 16];
};

struct IteratedTriangle {
    const Triangle* tri;
    Target target;
    PlaneLanes r, g, b, a;
    __m128d originX;
    WriteLanes write;
    IteratedColumns columns; // none filled yet; the loop fills them as its batches come
};
IteratedTriangle prepareIterated(const Pipeline& pipeline, const Triangle& tri, Target target);
void runIteratedBlend(IteratedTriangle& iterated, const Span* batch, int count);

// ---- a texture times the constant colour ----

// What the textured loop needs of the triangle, its texture and its pipeline.
struct TexturedTriangle {
    const Triangle* tri;
    Target target;
    bool bilinear, whiteTexture, blend; // the loop's kind: filter, white texture, blend
    PlaneLanes s, t, q;
    __m128d originX;
    bool qFlat;     // q has no slope at all: one 1/q for the triangle
    __m128d invQ;   // qFlat: that 1/q
    __m128d perUnit; // texels per texture unit
    double perUnitScalar;
    __m128i widthMask, heightMask, first;
    int widthShift;
    const DecodedTexture* tex;
    __m128 constant[3]; // the constant colour, 0..1
    __m128 whiteColour[3]; // white texture: the combined colour, the same at every pixel
    float whiteColourScalar[3];
    WriteLanes write;
    // White texture, bilinear: where all four alphas a sample mixes are 255 its alpha is
    // fullAlpha, and when the destination factor is then zero, the pixel is fullPixel
    // whatever was there (or stays as it was, when that alpha fails the test).
    bool fullShortcut;
    bool fullPasses;
    uint16_t fullPixel;
    // When s has no y slope and q no slope at all, a column's sample is the same on every
    // row (the row term is a zero): its texel column, masked, and its weight are worked out
    // once for the triangle, indexed by x - columnFirst (fillColumns).
    const int32_t* columnTexel;
    const float* columnWeight;
    int columnFirst, columnLast;
    // Every row is flat too (t has no x slope) and the column table is there: a row then
    // takes everything but its texel rows from the table.
    bool columnRows;
    int columnCount; // entries of the column table, a multiple of four
    // White texture, bilinear, column rows: a column's upper and lower mix of two alphas
    // depends only on its texel rows, which neighbouring screen rows share where the texture
    // is magnified, so those mixes are kept for a row and only the last step, by the row's
    // weight, runs per pixel. Chosen where the quad shortcuts above would rarely apply.
    bool mixedRows;
};
// Without a column table; tex must be valid.
void prepareTextured(const Pipeline& pipeline, const Triangle& tri, const DecodedTexture& tex, Target target,
                     TexturedTriangle& out);
// prepareTextured in two parts: what the pipeline, the texture and the target give, the same
// for every triangle drawn with them, and then what the triangle gives.
void prepareTexturedState(const Pipeline& pipeline, const DecodedTexture& tex, Target target, TexturedTriangle& out);
void prepareTexturedTriangle(const Triangle& tri, TexturedTriangle& out);
// No column table for the triangle, as prepareTexturedTriangle leaves it.
void withoutColumnTable(TexturedTriangle& out);
// A column table and what it was made from: a console's quad is two triangles with the very
// same s plane, origin and columns, and the second takes the table the first made.
struct ColumnTable {
    struct Key {
        double v0, dx, originX, invQ, perUnit; // s, its origin, 1/q, texels per unit
        int32_t widthMask, bilinear, first, last;
    };
    Key key;
    bool made = false;
    alignas(32) int32_t texel[kMaxColumns + 16];
    alignas(32) float weight[kMaxColumns + 16];
};
// The column tables of the triangles drawn lately: a triangle of few columns (a console's
// cell) takes a small table kept by its inputs, one of a pair of kSmall chosen by them, so
// that the quads a frame draws again at the same places find theirs; a wider one the one
// wide table.
struct ColumnTables {
    static constexpr int kSmall = 64;
    // last - first below kSmallWidth (the cells of every screen the board opens); the table
    // holds the columns to last + 7 and the 16 past the first of a group of eight that a loop
    // may load.
    static constexpr int kSmallWidth = 32;
    struct Small {
        ColumnTable::Key key;
        bool made = false;
        uint64_t used = 0; // when it was last taken
        alignas(32) int32_t texel[kSmallWidth + 16];
        alignas(32) float weight[kSmallWidth + 16];
    };
    Small small[kSmall];
    uint64_t clock = 0;
    uint64_t fills = 0; // how often one of them was filled
    ColumnTable wide;
};
// Which tables fillColumns handed a triangle one of, and how often one of them had been filled
// then: until one is filled again, each holds what it held. used: when the small one it took
// was last taken (null for the wide one).
struct ColumnTableTaken {
    const uint64_t* fills = nullptr;
    uint64_t count = 0;
    uint64_t* used = nullptr;
};
// Hands the triangle a column table for pixels first .. last + 7 and a few past (last -
// first below kMaxColumns), filling it unless it already holds that one; taken, where not
// null, gets which.
void fillColumns(TexturedTriangle& textured, int first, int last, ColumnTables& tables,
                 ColumnTableTaken* taken = nullptr);
void runTextured(const TexturedTriangle& textured, const Span* batch, int count);

} // namespace sse2
} // namespace softboard

#endif

#endif

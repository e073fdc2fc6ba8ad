// span_avx512.h - the ramp loop on the AVX-512 instructions (F, BW, VL, DQ and VBMI2, on
// 256-bit lanes): the plain loop's pixels (span_plain.h), sixteen a step, run only where the
// processor has them all (widestLoops, pipeline.h).
//
// Its per-triangle data holds no vector wider than SSE2's, as the AVX2 loops' does not: it is
// made and copied by code built for any processor.
#ifndef SOFTBOARD_SPAN_AVX512_H
#define SOFTBOARD_SPAN_AVX512_H

#include "softboard/simd.h"

#if SOFTBOARD_AVX512

#include "softboard/raster.h"
#include "softboard/span_sse2.h"

#include <cstdint>

namespace softboard {
namespace avx512 {

// The SSE2 ramp's data (the plain loop's, and the level planes as lanes for a span's starts),
// and what the lanes step by. The loop keeps each channel's 8.24 values scaled by 2^kScale[c]
// (red and blue 8, green 4: the largest that keeps a value of the channel's range below 2^32),
// so that a level is the top bits of its lane. Per channel: k (d >> 8) scaled, for the pixels
// k = 0, 2, 4, 6 of an eight-pixel group and k = 1, 3, 5, 7, twice (one half of the lanes for
// each of two stretches); 8 (d >> 8) scaled, the step over a group; and the 32.32 d, 56 d and
// 112 d (one pixel, one stretch, two) shifted up as the loop keeps the 32.32 values
// (span_avx512.cpp). All wrapping, as the plain loop's sums do.
struct RampTriangle {
    sse2::RampTriangle sse2;
    alignas(32) uint32_t even[3][8];
    alignas(32) uint32_t odd[3][8];
    uint32_t eight[3];
    // even and odd with eight (d >> 8) more in the high half, for a stretch that both halves
    // walk in order, the high half eight pixels on; and sixteen, that stretch's step.
    alignas(32) uint32_t evenInOrder[3][8];
    alignas(32) uint32_t oddInOrder[3][8];
    uint32_t sixteen[3];
    alignas(32) int64_t step[4]; // d, the last lane 0
    alignas(32) int64_t stretch[4];
    alignas(32) int64_t pair[4];
};
constexpr int kScale[3] = {3, 2, 3};

// From ramp.sse2, prepared by sse2::prepareRamp.
void prepareRamp(RampTriangle& ramp);
void runRamp(const RampTriangle& ramp, const Span* batch, int count);
// A triangle no span of which reaches sixteen pixels, drawn whole from the SSE2 ramp's data
// (ramp.ramp.tri inside clip): its rows covered eight at a time in AVX-512 lanes, their
// spans' starts worked out together, and each row's pixels written through its coverage as a
// mask (four rows a register where they fit 8 columns; one whose centres fit 4 columns by 4
// rows all at once, its box in one register), the pixels rasterize and avx2::runNarrowRamp
// give. False, nothing drawn, for one whose channels need their range checked (not inRange)
// or whose coverage does not fit the lanes.
bool drawNarrowRamp(const sse2::RampTriangle& ramp, const Rect& clip);

// ---- the glyph rows ----

// A triangle of a white bilinear texture whose rows are all flat and whose columns are in
// the column table (avx2::shadeNarrowColumnRows's, its mixes kept or not), whose pixel centres
// lie within 32 columns, drawn whole: each row's covered pixels one group of sixteen lanes,
// two where they pass 16 columns (or, within 8 columns, two rows side by side), read and
// written through the coverage as a mask, the pixels rasterize and avx2::runColumnRows give
// (span_avx512_textured.cpp). False, nothing drawn, for one whose coverage does not fit the
// lanes.
bool shadeNarrowColumnRows(const sse2::TexturedTriangle& textured, const Rect& clip);

// ---- the blending loop ----

// Iterated colour and alpha blended, from the SSE2 loop's data (span_sse2.h), sixteen pixels
// a step in 512-bit lanes and a span's last few in one step of masked lanes
// (span_avx512_blend.cpp).
void runIteratedBlend(sse2::IteratedTriangle& iterated, const Span* batch, int count);

} // namespace avx512
} // namespace softboard

#endif

#endif

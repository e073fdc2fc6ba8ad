// span_avx2.h - the AVX2 span loops, for the states that fill most pixels: they draw exactly
// the plain loops' pixels (span_plain.h), and run only where the processor has AVX2
// (widestLoops, pipeline.h). The ramp loop writes sixteen pixels a step.
//
// Their per-triangle data holds no AVX2 vector: it is made and copied by code built for any
// processor, and only the AVX2 functions load it into wider lanes.
#ifndef SOFTBOARD_SPAN_AVX2_H
#define SOFTBOARD_SPAN_AVX2_H

#include "softboard/simd.h"

#if SOFTBOARD_AVX2

#include "softboard/raster.h"
#include "softboard/span_sse2.h"

#include <cstdint>

namespace softboard {
namespace avx2 {

// ---- the ramp loop ----

// The SSE2 ramp's data (the plain loop's, and the level planes as lanes for a span's starts),
// and per channel the 8.24 offsets k (d >> 8) of the even pixels' lanes (k = 0, 2, .. 14) and
// the odd pixels' (k = 1, 3, .. 15), 16 (d >> 8), and 56 d, the 32.32 step over a stretch;
// wrapping, as the lanes do.
struct RampTriangle {
    sse2::RampTriangle sse2;
    alignas(32) int32_t even[3][8];
    alignas(32) int32_t odd[3][8];
    int32_t sixteen[3];
    __m128i stretchRG, stretchB;
};
// From ramp.sse2, prepared by sse2::prepareRamp.
void prepareRamp(RampTriangle& ramp);
void runRamp(const RampTriangle& ramp, const Span* batch, int count);
// A triangle no span of which reaches sixteen pixels, from the SSE2 ramp's data: its spans'
// starts as there, a span's pixels in one write of eight or sixteen (span_sse2.cpp).
void runNarrowRamp(const sse2::RampTriangle& ramp, const Span* batch, int count);

// ---- the blending loops ----

// Iterated colour and alpha blended, and a texture times the constant colour, from the SSE2
// loops' data (span_sse2.h: its lanes are SSE2's, which every processor these run on has),
// eight pixels a step and a span's last few four at a time. A textured triangle whose white
// texture's mixes are kept (mixedRows), or whose white bilinear texture takes every row from
// the column table (columnRows), runs here; any other runs the SSE2 loop. Built in
// span_sse2.cpp, span_sse2_textured.cpp and span_avx2_textured.cpp.
void runIteratedBlend(sse2::IteratedTriangle& iterated, const Span* batch, int count);
void runTextured(const sse2::TexturedTriangle& textured, const Span* batch, int count);

} // namespace avx2
} // namespace softboard

#endif

#endif

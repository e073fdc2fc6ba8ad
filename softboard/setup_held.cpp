// setup_held.cpp - eight held opaque ramp triangles set up at once, a triangle a 64-bit lane:
// the same operations as setupRampAvx2's, in the same order, lane for lane.
#include "softboard/setup_held.h"

#include "platform/vexil3x.h"

#include "softboard/ramp_lanes.h"

#if SOFTBOARD_AVX512

// GCC 12 takes the register its own 512-bit intrinsics start from, left undefined on purpose
// (a variable initialised from itself), for an uninitialised read.
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace softboard {

namespace {

// A vertex's snapped coordinate: floor(v 256 + 1/2) as int64, where |v| is below
// kMaxCoordinatePixels (the lanes where it is not are not drawn).
[[gnu::always_inline]] SOFTBOARD_AVX512_TARGET inline __m512i snapLanes(__m512d pixels)
{
    const __m512d scaled = _mm512_add_pd(_mm512_mul_pd(pixels, _mm512_set1_pd(double(kSubPixelOne))), _mm512_set1_pd(0.5));
    return _mm512_cvt_roundpd_epi64(scaled, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// Whether |v| is below kMaxCoordinatePixels (false for NaN).
[[gnu::always_inline]] SOFTBOARD_AVX512_TARGET inline __mmask8 insideLanes(__m512d pixels)
{
    return _mm512_cmp_pd_mask(_mm512_abs_pd(pixels), _mm512_set1_pd(kMaxCoordinatePixels), _CMP_LT_OQ);
}

// Lanes where any of a vertex's r, g and b lies outside 0..255: as uint32 the bits of the
// floats 0 to 255 run from 0 to those of 255, and every other value (-0 and NaN among them)
// lies above.
[[gnu::always_inline]] SOFTBOARD_AVX512_TARGET inline __mmask8 outsideColourLanes(const float (&channel)[8])
{
    return _mm256_cmpgt_epu32_mask(_mm256_load_si256(reinterpret_cast<const __m256i*>(channel)),
                                   _mm256_set1_epi32(0x437f0000)); // 255.0f
}

// One edge a lane, from vertex (px, py) to (qx, qy), as makeEdge gives it. Coordinates and
// their differences fit 32 bits (setup.h's bound), so the products are exact 32 x 32-bit ones.
[[gnu::always_inline]] SOFTBOARD_AVX512_TARGET inline void edgeLanes(__m512i px, __m512i py, __m512i qx, __m512i qy,
                                                                     int64_t* a, int64_t* b, int64_t* c)
{
    const __m512i ea = _mm512_sub_epi64(py, qy), eb = _mm512_sub_epi64(qx, px);
    // The top-left bias: all ones where (-a) 2^31 - b is not negative.
    const __m512i key = _mm512_sub_epi64(_mm512_slli_epi64(_mm512_sub_epi64(_mm512_setzero_si512(), ea), 31), eb);
    const __m512i bias = _mm512_xor_si512(_mm512_srai_epi64(key, 63), _mm512_set1_epi64(-1));
    const __m512i ec = _mm512_sub_epi64(_mm512_sub_epi64(bias, _mm512_mul_epi32(ea, px)), _mm512_mul_epi32(eb, py));
    _mm512_store_si512(a, ea);
    _mm512_store_si512(b, eb);
    _mm512_store_si512(c, ec);
}

// sse2::toFixed32Lanes of eight lanes, each as the scalar toFixed32: clamped to 2^50 either
// way, NaN to zero, then floor(scaled + 1/2).
[[gnu::always_inline]] SOFTBOARD_AVX512_TARGET inline __m512i toFixed32Lanes(__m512d levels)
{
    const __m512d limit = _mm512_set1_pd(1125899906842624.0); // 2^50
    const __m512d scaled = _mm512_mul_pd(levels, _mm512_set1_pd(4294967296.0));
    // max answers its second operand for NaN: the limit, which the mask then makes a zero.
    const __m512d clamped = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(scaled, scaled, _CMP_ORD_Q),
                                                _mm512_min_pd(_mm512_max_pd(scaled, _mm512_sub_pd(_mm512_setzero_pd(), limit)), limit));
    return _mm512_cvt_roundpd_epi64(_mm512_add_pd(clamped, _mm512_set1_pd(0.5)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

} // namespace

SOFTBOARD_AVX512_TARGET uint32_t setupHeldRamps(const RampSettings& settings, const HeldRamps& held,
                                                HeldRampLanes& out)
{
    __mmask8 draw = __mmask8((1u << held.count) - 1);
    __m512i x[3], y[3];
    for (int k = 0; k < 3; ++k) {
        const __m512d px = _mm512_cvtps_pd(_mm256_load_ps(held.x[k])), py = _mm512_cvtps_pd(_mm256_load_ps(held.y[k]));
        draw &= insideLanes(px) & insideLanes(py);
        x[k] = snapLanes(px), y[k] = snapLanes(py);
        // Lower-left origin: flipped after snapping, so both origins snap the same way.
        if (settings.lowerLeft) y[k] = _mm512_sub_epi64(_mm512_set1_epi64(settings.bottom), y[k]);
    }
    const __m512i zero = _mm512_setzero_si512();
    const __m512i area2 = _mm512_sub_epi64(_mm512_mul_epi32(_mm512_sub_epi64(x[1], x[0]), _mm512_sub_epi64(y[2], y[0])),
                                           _mm512_mul_epi32(_mm512_sub_epi64(x[2], x[0]), _mm512_sub_epi64(y[1], y[0])));
    draw &= _mm512_cmpneq_epi64_mask(area2, zero);
    // Culling speaks of the winding as the caller gave it, before the origin flip.
    const __mmask8 callerNegative =
        settings.lowerLeft ? _mm512_cmpgt_epi64_mask(area2, zero) : _mm512_cmplt_epi64_mask(area2, zero);
    if (settings.cullMode == VX_CULL_NEGATIVE) draw &= __mmask8(~callerNegative);
    if (settings.cullMode == VX_CULL_POSITIVE) draw &= callerNegative;

    // Clockwise on the screen: the second and third vertex trade places, their colours too.
    const __mmask8 turn = _mm512_cmplt_epi64_mask(area2, zero);
    const __m512i x1 = _mm512_mask_blend_epi64(turn, x[1], x[2]), x2 = _mm512_mask_blend_epi64(turn, x[2], x[1]);
    const __m512i y1 = _mm512_mask_blend_epi64(turn, y[1], y[2]), y2 = _mm512_mask_blend_epi64(turn, y[2], y[1]);
    const __m512i x0 = x[0], y0 = y[0];
    const __m512i area = _mm512_abs_epi64(area2);

    edgeLanes(x0, y0, x1, y1, out.edgeA[0], out.edgeB[0], out.edgeC[0]);
    edgeLanes(x1, y1, x2, y2, out.edgeA[1], out.edgeB[1], out.edgeC[1]);
    edgeLanes(x2, y2, x0, y0, out.edgeA[2], out.edgeB[2], out.edgeC[2]);
    const __m512i minX = _mm512_min_epi64(x0, _mm512_min_epi64(x1, x2)), maxX = _mm512_max_epi64(x0, _mm512_max_epi64(x1, x2));
    const __m512i minY = _mm512_min_epi64(y0, _mm512_min_epi64(y1, y2)), maxY = _mm512_max_epi64(y0, _mm512_max_epi64(y1, y2));
    _mm512_store_si512(out.minX, minX);
    _mm512_store_si512(out.maxX, maxX);
    _mm512_store_si512(out.minY, minY);
    _mm512_store_si512(out.maxY, maxY);
    const __m512d unit = _mm512_set1_pd(1.0 / double(kSubPixelOne));
    _mm512_store_pd(out.originX, _mm512_mul_pd(_mm512_cvtepi64_pd(x0), unit));
    _mm512_store_pd(out.originY, _mm512_mul_pd(_mm512_cvtepi64_pd(y0), unit));

    // The shape in pixels, as Placed::shape makes it, and each channel's plane as
    // colourPlaneLanes makes it.
    const __m512d d1x = _mm512_mul_pd(_mm512_cvtepi64_pd(_mm512_sub_epi64(x1, x0)), unit);
    const __m512d d1y = _mm512_mul_pd(_mm512_cvtepi64_pd(_mm512_sub_epi64(y1, y0)), unit);
    const __m512d d2x = _mm512_mul_pd(_mm512_cvtepi64_pd(_mm512_sub_epi64(x2, x0)), unit);
    const __m512d d2y = _mm512_mul_pd(_mm512_cvtepi64_pd(_mm512_sub_epi64(y2, y0)), unit);
    const __m512d det = _mm512_mul_pd(_mm512_mul_pd(_mm512_cvtepi64_pd(area), unit), unit);
    const float(*const channels[3])[HeldRamps::kLanes] = {held.r, held.g, held.b};
    constexpr double kLevels[3] = {sse2::kRedLevels, sse2::kGreenLevels, sse2::kBlueLevels};
    __m512d v0[3], dx[3], dy[3];
    __mmask8 outside = 0;
    for (int c = 0; c < 3; ++c) {
        const float(*const values)[HeldRamps::kLanes] = channels[c]; // a row a vertex
        outside |= outsideColourLanes(values[0]) | outsideColourLanes(values[1]) | outsideColourLanes(values[2]);
        const __m512d c0 = _mm512_cvtps_pd(_mm256_load_ps(values[0]));
        const __m512d c1 = _mm512_cvtps_pd(_mm256_load_ps(values[1])), c2 = _mm512_cvtps_pd(_mm256_load_ps(values[2]));
        const __m512d a = _mm512_sub_pd(_mm512_mask_blend_pd(turn, c1, c2), c0);
        const __m512d b = _mm512_sub_pd(_mm512_mask_blend_pd(turn, c2, c1), c0);
        const __m512d planeDx = _mm512_div_pd(_mm512_sub_pd(_mm512_mul_pd(a, d2y), _mm512_mul_pd(b, d1y)), det);
        const __m512d planeDy = _mm512_div_pd(_mm512_sub_pd(_mm512_mul_pd(b, d1x), _mm512_mul_pd(a, d2x)), det);
        // rampLanes' rescaling to the channel's levels.
        const __m512d levels = _mm512_set1_pd(kLevels[c]);
        v0[c] = _mm512_mul_pd(c0, levels), dx[c] = _mm512_mul_pd(planeDx, levels), dy[c] = _mm512_mul_pd(planeDy, levels);
    }
    // Red and green of a triangle side by side, as the ramp's pairs hold them.
    const __m512i first = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), last = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    const auto pairs = [&](double* to, __m512d red, __m512d green) SOFTBOARD_AVX512_TARGET {
        _mm512_store_pd(to, _mm512_permutex2var_pd(red, first, green));
        _mm512_store_pd(to + 8, _mm512_permutex2var_pd(red, last, green));
    };
    pairs(out.v0RG, v0[0], v0[1]);
    pairs(out.dxRG, dx[0], dx[1]);
    pairs(out.dyRG, dy[0], dy[1]);
    _mm512_store_pd(out.v0B, v0[2]);
    _mm512_store_pd(out.dxB, dx[2]);
    _mm512_store_pd(out.dyB, dy[2]);
    const __m512i dR = toFixed32Lanes(dx[0]), dG = toFixed32Lanes(dx[1]);
    _mm512_store_si512(out.dRG, _mm512_permutex2var_epi64(dR, first, dG));
    _mm512_store_si512(out.dRG + 8, _mm512_permutex2var_epi64(dR, last, dG));
    _mm512_store_si512(out.dB, toFixed32Lanes(dx[2]));
    // colourPlanesInRange: an area2 of 2^32 or more passes at once, else the box's width
    // times its height (each below 2^31) against area2 2^28.
    const __m512i box = _mm512_mul_epu32(_mm512_sub_epi64(maxX, minX), _mm512_sub_epi64(maxY, minY));
    const __mmask8 planesInRange = _mm512_cmpge_epi64_mask(area, _mm512_set1_epi64(int64_t{1} << 32)) |
                                   _mm512_cmplt_epi64_mask(box, _mm512_slli_epi64(area, 28));
    out.inRange = uint32_t(planesInRange & __mmask8(~outside));
    return draw;
}

SOFTBOARD_AVX512_TARGET void rampOfLane(const HeldRampLanes& lanes, int lane, Target target, Triangle& out,
                                        sse2::RampTriangle& ramp)
{
    for (int k = 0; k < 3; ++k) out.edges[k] = {lanes.edgeA[k][lane], lanes.edgeB[k][lane], lanes.edgeC[k][lane]};
    out.minX = lanes.minX[lane], out.minY = lanes.minY[lane];
    out.maxX = lanes.maxX[lane], out.maxY = lanes.maxY[lane];
    out.originX = lanes.originX[lane], out.originY = lanes.originY[lane];
    sse2::rampOfLevels(_mm_load_pd(lanes.v0RG + 2 * lane), _mm_load_pd(lanes.dxRG + 2 * lane),
                       _mm_load_pd(lanes.dyRG + 2 * lane), _mm_set1_pd(lanes.v0B[lane]), _mm_set1_pd(lanes.dxB[lane]),
                       _mm_set1_pd(lanes.dyB[lane]), _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.dRG + 2 * lane)),
                       _mm_set1_epi64x(lanes.dB[lane]), ((lanes.inRange >> lane) & 1) != 0, out, target, ramp);
}

} // namespace softboard

#endif

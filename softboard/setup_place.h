// setup_place.h - the part of set-up every state shares, inline in setup.cpp and in the
// one-pass ramp set-up (setup_ramp.cpp): positions snapped, culled and wound, edges and box,
// and the colour planes in lanes.
#ifndef SOFTBOARD_SETUP_PLACE_H
#define SOFTBOARD_SETUP_PLACE_H

#include "softboard/setup.h"

#include "platform/vexil3x.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "softboard/simd.h"

namespace softboard {

#if SOFTBOARD_SSE2
// kCount floats of the caller's record to out[0 ..], out[kCount ..] zero up to four, each
// loaded alone: a caller that has just written a record, one store a float, would stall a
// wider load until those stores are done (and a compiler merges neighbouring plain loads).
template <int kCount = 3>
[[gnu::always_inline]] inline __m128 floatsIn(const unsigned char* p)
{
    // In lanes, where the loads stay apart.
    const float* f = reinterpret_cast<const float*>(p);
    __m128 v = _mm_load_ss(f);
    if constexpr (kCount > 1) v = _mm_unpacklo_ps(v, _mm_load_ss(f + 1));
    if constexpr (kCount > 2) v = _mm_movelh_ps(v, _mm_load_ss(f + 2));
    return v; // the lanes past kCount zero
}

template <int kCount>
[[gnu::always_inline]] inline void floatsAt(const unsigned char* p, float* out)
{
    _mm_storeu_ps(out, floatsIn<kCount>(p));
}

// A vertex's nearest sub-pixel position, halves rounded up, x and y in the two lanes of one
// pair, each rounding as the plain lines do; false for a value the edge functions cannot hold
// (out of range, infinite or NaN).
[[gnu::always_inline]] inline bool snapToSubPixel(const unsigned char* xy, int64_t& x, int64_t& y)
{
    const __m128d pixels = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(reinterpret_cast<const float*>(xy)),
                                                        _mm_load_ss(reinterpret_cast<const float*>(xy + 4))));
    const __m128d magnitude = _mm_and_pd(pixels, _mm_castsi128_pd(_mm_setr_epi32(-1, 0x7fffffff, -1, 0x7fffffff)));
    if (_mm_movemask_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(kMaxCoordinatePixels))) != 3) return false;
    alignas(16) int64_t snapped[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(snapped),
                    floorToInt64(_mm_add_pd(_mm_mul_pd(pixels, _mm_set1_pd(double(kSubPixelOne))), _mm_set1_pd(0.5))));
    x = snapped[0];
    y = snapped[1];
    return true;
}
#else
template <int kCount>
inline void floatsAt(const unsigned char* p, float* out)
{
    std::memcpy(out, p, kCount * sizeof(float));
    for (int i = kCount; i < 4; ++i) out[i] = 0.0f;
}

// Nearest sub-pixel position, halves rounded up; false for a value the edge functions cannot
// hold (out of range, infinite or NaN).
inline bool snapToSubPixel(double pixels, int64_t& snapped)
{
    if (!(std::fabs(pixels) < kMaxCoordinatePixels)) return false;
    // floor of a value below 2^30 in magnitude: truncation, one less where it rounded up.
    const double v = pixels * double(kSubPixelOne) + 0.5;
    const int64_t truncated = static_cast<int64_t>(v);
    snapped = truncated - int64_t(double(truncated) > v);
    return true;
}

// A vertex's x and y (two floats at xy), as the SSE2 build snaps them both at once.
inline bool snapToSubPixel(const unsigned char* xy, int64_t& x, int64_t& y)
{
    float pixels[4];
    floatsAt<2>(xy, pixels);
    return snapToSubPixel(pixels[0], x) && snapToSubPixel(pixels[1], y);
}
#endif

// Correct for the top-left fill convention: a pixel centre exactly on an edge belongs to the
// triangle only if the edge is a top edge (horizontal, interior below) or a left edge. With
// the winding setup makes (interior on the positive side, y down) an edge runs up the
// screen when it is a left edge and rightwards when it is a top edge. On every other edge
// E == 0 must fail, so their E is lowered by one unit: E >= 0 then means E > 0.
[[gnu::always_inline]] inline int64_t topLeftBias(int64_t dx, int64_t dy)
{
    // Without a branch, an edge's direction being anyone's guess: with |dx|, |dy| below 2^30
    // (differences of snapped coordinates), dy 2^31 - dx is negative exactly for a top-left
    // edge, and its sign shifted down is then all ones.
    const int64_t key = dy * (int64_t{1} << 31) - dx;
    return ~(key >> 63);
}

// The lesser and the greater of two snapped coordinates without a branch (a compiler makes
// a branch of the three-way min): their difference, below 2^30, masked by its sign.
[[gnu::always_inline]] inline int64_t lesser(int64_t a, int64_t b)
{
    const int64_t d = a - b;
    return b + (d & (d >> 63));
}
[[gnu::always_inline]] inline int64_t greater(int64_t a, int64_t b)
{
    const int64_t d = a - b;
    return a - (d & (d >> 63));
}

#if SOFTBOARD_SSE2
// Every vertex's r, g and b inside 0..255. As int32, the bits of the floats 0 to 255 run from
// 0 to those of 255, and every other value (negative, -0 among them, larger, NaN) lies
// outside them; -0 only takes the checked way, which costs time, never a pixel.
[[gnu::always_inline]] inline bool colourValuesInRange(__m128 c0, __m128 c1, __m128 c2)
{
    const __m128i top = _mm_set1_epi32(0x437f0000); // 255.0f
    __m128i outside = _mm_setzero_si128();
    for (const __m128 c : {c0, c1, c2}) {
        const __m128i bits = _mm_castps_si128(c); // r, g, b and the spare float
        outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmpgt_epi32(bits, top), _mm_cmplt_epi32(bits, _mm_setzero_si128())));
    }
    return (_mm_movemask_ps(_mm_castsi128_ps(outside)) & 7) == 0;
}

#endif

// Whether colour planes set up from vertex values inside 0..255 stay inside 0 - 2^-8 ..
// 255 + 2^-8 wherever a loop evaluates them in the triangle, judged from its shape alone.
// With w, h its bounding box and A twice its area (pixels), the exact plane lies in 0..255
// over the triangle. A slope's numerator a d2y - b d1y, |a|, |b| <= 255, is computed within
// 2^-52 (|a d2y| + |b d1y|) <= 2^-43 h, so the slope within 2^-42 h / A, and the plane in
// double strays at most 2^-41 w h / A from the exact one inside the box. Evaluating it, and
// rescaling it to a channel's levels, rounds within 2^-41 (1 + w h / A) more, the terms being
// at most 255 + 1020 w h / A. So with w h / A below 2^28 the value is within 2^-10 of
// 0..255; in sub-pixel units w h / A is W H / area2.
// valuesInRange: colourValuesInRange of the vertices' values.
[[gnu::always_inline]] inline bool colourPlanesInRange(bool valuesInRange, int64_t width, int64_t height, int64_t area2)
{
    // width, height < 2^30: the product fits, and an area2 of 2^32 or more passes at once.
    return valuesInRange && (area2 >= (int64_t{1} << 32) || width * height < (area2 << 28));
}

[[gnu::always_inline]] inline Edge makeEdge(int64_t px, int64_t py, int64_t qx, int64_t qy)
{
    Edge e;
    e.a = py - qy;
    e.b = qx - px;
    e.c = -e.a * px - e.b * py + topLeftBias(qx - px, qy - py);
    return e;
}

// The triangle's shape as its planes take it: the second and third vertex less the first,
// in pixels, and twice its area in square pixels.
struct Shape {
    double d1x, d1y, d2x, d2y, det;
};

#if SOFTBOARD_SSE2
// planeOf for red, green and blue at once: red and green in one pair of lanes, blue's two
// slopes in the other, each lane rounding as planeOf does. Blue's v0 is the low lane of v0B.
[[gnu::always_inline]] inline void colourPlaneLanes(const Shape& s, __m128 c0, __m128 c1, __m128 c2, __m128d& v0RG,
                                                    __m128d& dxRG, __m128d& dyRG, __m128d& v0B, __m128d& slopesB)
{
    v0RG = _mm_cvtps_pd(c0), v0B = _mm_cvtps_pd(_mm_movehl_ps(c0, c0));
    const __m128d aRG = _mm_sub_pd(_mm_cvtps_pd(c1), v0RG), bRG = _mm_sub_pd(_mm_cvtps_pd(c2), v0RG);
    const __m128d det = _mm_set1_pd(s.det);
    dxRG = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(aRG, _mm_set1_pd(s.d2y)), _mm_mul_pd(bRG, _mm_set1_pd(s.d1y))), det);
    dyRG = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(bRG, _mm_set1_pd(s.d1x)), _mm_mul_pd(aRG, _mm_set1_pd(s.d2x))), det);
    const __m128d aB = _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(c1, c1)), v0B);
    const __m128d bB = _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(c2, c2)), v0B);
    const __m128d ab = _mm_unpacklo_pd(aB, bB), ba = _mm_unpacklo_pd(bB, aB);
    slopesB = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(ab, _mm_setr_pd(s.d2y, s.d1x)), _mm_mul_pd(ba, _mm_setr_pd(s.d1y, s.d2x))),
                         det);
}
#endif

// What the planes of a placed triangle are made from: its second and third vertex less the
// first, in sub-pixel units, twice its area (positive), and which records (1 and 2) hold its
// second and third vertex.
struct Placed {
    int64_t d1x, d1y, d2x, d2y, area2;
    int second, third;

    Shape shape() const
    {
        const double unit = 1.0 / double(kSubPixelOne);
        return {double(d1x) * unit, double(d1y) * unit, double(d2x) * unit, double(d2y) * unit,
                double(area2) * unit * unit};
    }
};

// Setup's part that every state shares: the positions (at byte xy of each record) snapped,
// flipped for a lower-left origin (bottom: the screen's height in sub-pixel units), culled,
// wound with the interior on the positive side; the edges, box and origin to out.
[[gnu::always_inline]] inline SetupResult placeTriangle(const unsigned char* const (&records)[3], int32_t xy,
                                                        bool lowerLeft, int64_t bottom, int32_t cullMode, Triangle& out,
                                                        Placed& placed)
{
    // Each vertex a variable of its own, not an array, so that they stay in registers.
    int64_t x0, y0, x1, y1, x2, y2;
    if (!snapToSubPixel(records[0] + xy, x0, y0) || !snapToSubPixel(records[1] + xy, x1, y1) ||
        !snapToSubPixel(records[2] + xy, x2, y2)) {
        return SetupResult::Empty;
    }
    // Lower-left origin: flip after snapping so both origins snap the same way.
    if (lowerLeft) y0 = bottom - y0, y1 = bottom - y1, y2 = bottom - y2;

    int64_t area2 = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (area2 == 0) return SetupResult::Empty;
    // Culling speaks of the winding as the caller gave it, before the origin flip.
    const int64_t callerArea = lowerLeft ? -area2 : area2;
    if (cullMode == VX_CULL_NEGATIVE && callerArea < 0) return SetupResult::Culled;
    if (cullMode == VX_CULL_POSITIVE && callerArea > 0) return SetupResult::Culled;

    // Clockwise on the screen: the second and third vertex trade places, so that the interior
    // is on the positive side. Chosen without a branch, as masks (a compiler makes a branch of
    // the plain choice): a scene's windings come either way at random.
    const int64_t turn = area2 >> 63; // all ones or zero
    const int64_t swapX = (x1 ^ x2) & turn, swapY = (y1 ^ y2) & turn;
    x1 ^= swapX, x2 ^= swapX, y1 ^= swapY, y2 ^= swapY;
    placed.second = 1 + int(turn & 1), placed.third = 2 - int(turn & 1);
    placed.area2 = (area2 ^ turn) - turn;
    placed.d1x = x1 - x0, placed.d1y = y1 - y0, placed.d2x = x2 - x0, placed.d2y = y2 - y0;

    out.edges = {makeEdge(x0, y0, x1, y1), makeEdge(x1, y1, x2, y2), makeEdge(x2, y2, x0, y0)};
    out.minX = lesser(x0, lesser(x1, x2));
    out.maxX = greater(x0, greater(x1, x2));
    out.minY = lesser(y0, lesser(y1, y2));
    out.maxY = greater(y0, greater(y1, y2));

    const double unit = 1.0 / double(kSubPixelOne);
    out.originX = double(x0) * unit;
    out.originY = double(y0) * unit;
    return SetupResult::Draw;
}

} // namespace softboard

#endif

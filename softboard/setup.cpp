// setup.cpp - per-triangle work, done once before any pixel: fetch, snap, cull, edges, planes.
#include "softboard/setup.h"

#include "platform/vexil3x.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "softboard/setup_ramp.h"
#include "softboard/simd.h"
#include "softboard/ramp_lanes.h"

namespace softboard {

namespace {

// Up to three values of each of a triangle's vertices, vertex by vertex in the triangle's
// order; a fourth float keeps a row's load of four inside it.
using CornerValues = float[3][4];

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
bool snapToSubPixel(double pixels, int64_t& snapped)
{
    if (!(std::fabs(pixels) < kMaxCoordinatePixels)) return false;
    // floor of a value below 2^30 in magnitude: truncation, one less where it rounded up.
    const double v = pixels * double(kSubPixelOne) + 0.5;
    const int64_t truncated = static_cast<int64_t>(v);
    snapped = truncated - int64_t(double(truncated) > v);
    return true;
}

// A vertex's x and y (two floats at xy), as the SSE2 build snaps them both at once.
bool snapToSubPixel(const unsigned char* xy, int64_t& x, int64_t& y)
{
    float pixels[4];
    floatsAt<2>(xy, pixels);
    return snapToSubPixel(pixels[0], x) && snapToSubPixel(pixels[1], y);
}
#endif

// Floats each slot binds, in Slot order (as slotFloats answers), for fetchVertex.
constexpr int kSlotFloats[kSlotCount] = {2, 1, 1, 3, 1, 2, 1, 2, 1};
// Where each slot's floats start in Vertex.
constexpr int kSlotFirstFloat[kSlotCount] = {0, 2, 3, 4, 7, 8, 10, 11, 13};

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
// A plane's slopes from its value's steps a, b to the second and third vertex: both in one
// pair of lanes, each lane rounding as the plain lines do.
void planeSlopes(double a, double b, double d1x, double d1y, double d2x, double d2y, double det, Plane& p)
{
    const __m128d products = _mm_sub_pd(_mm_mul_pd(_mm_setr_pd(a, b), _mm_setr_pd(d2y, d1x)),
                                        _mm_mul_pd(_mm_setr_pd(b, a), _mm_setr_pd(d1y, d2x)));
    const __m128d slopes = _mm_div_pd(products, _mm_set1_pd(det));
    _mm_storel_pd(&p.dx, slopes);
    _mm_storeh_pd(&p.dy, slopes);
}
#else
// A plane's slopes from its value's steps a, b to the second and third vertex.
void planeSlopes(double a, double b, double d1x, double d1y, double d2x, double d2y, double det, Plane& p)
{
    p.dx = (a * d2y - b * d1y) / det;
    p.dy = (b * d1x - a * d2x) / det;
}
#endif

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

[[gnu::always_inline]] inline bool colourValuesInRange(const CornerValues& v)
{
    return colourValuesInRange(_mm_loadu_ps(v[0]), _mm_loadu_ps(v[1]), _mm_loadu_ps(v[2]));
}
#else
// Every vertex's r, g and b inside 0..255 (NaN is not).
bool colourValuesInRange(const CornerValues& v)
{
    for (const float* p : v) {
        for (int c = 0; c < 3; ++c) {
            if (!(p[c] >= 0.0f && p[c] <= 255.0f)) return false;
        }
    }
    return true;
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

} // namespace

bool slotEnabled(const VertexLayout& layout, Slot slot)
{
    return layout.slots[static_cast<int>(slot)].enabled != 0;
}

void slotValues(const Vertex& v, Slot slot, float out[3])
{
    switch (slot) {
    case Slot::XY: out[0] = v.x, out[1] = v.y; break;
    case Slot::Z: out[0] = v.z; break;
    case Slot::Q: out[0] = v.q; break;
    case Slot::RGB: out[0] = v.r, out[1] = v.g, out[2] = v.b; break;
    case Slot::A: out[0] = v.a; break;
    case Slot::ST0: out[0] = v.s0, out[1] = v.t0; break;
    case Slot::Q0: out[0] = v.q0; break;
    case Slot::ST1: out[0] = v.s1, out[1] = v.t1; break;
    case Slot::Q1: out[0] = v.q1; break;
    }
}

namespace {

// The mask's slots that the layout declares (bit i: Slot i).
uint32_t declaredSlots(const VertexLayout& layout, uint32_t slots)
{
    // Only the mask's slots are looked at: a triangle wants two to five of the nine.
    uint32_t declared = 0;
    for (uint32_t left = slots; left != 0; left &= left - 1) {
        const int i = __builtin_ctz(left);
        declared |= uint32_t(layout.slots[i].enabled != 0) << i;
    }
    return declared;
}

// fetchVertex for the declared slots of a mask from declaredSlots; the others keep their
// defaults.
Vertex fetchSlots(const VertexLayout& layout, const void* record, uint32_t declared)
{
    // Vertex holds the slots' floats in slot order, each slot a stretch of them: each
    // declared slot is copied straight to its place.
    static_assert(sizeof(Vertex) == 14 * sizeof(float) && offsetof(Vertex, q1) == 13 * sizeof(float));
    Vertex v;
    unsigned char* to = reinterpret_cast<unsigned char*>(&v);
    const unsigned char* from = static_cast<const unsigned char*>(record);
    for (uint32_t left = declared; left != 0; left &= left - 1) {
        const int i = __builtin_ctz(left);
        const SlotBinding& binding = layout.slots[i];
        unsigned char* slot = to + kSlotFirstFloat[i] * sizeof(float);
        switch (kSlotFloats[i]) {
        case 1: std::memcpy(slot, from + binding.offset, sizeof(float)); break;
        case 2: std::memcpy(slot, from + binding.offset, 2 * sizeof(float)); break;
        default: std::memcpy(slot, from + binding.offset, 3 * sizeof(float)); break;
        }
    }
    return v;
}

} // namespace

Vertex fetchVertex(const VertexLayout& layout, const void* record)
{
    return fetchSlots(layout, record, declaredSlots(layout, (1u << kSlotCount) - 1));
}

namespace {

// The triangle's shape as its planes take it: the second and third vertex less the first,
// in pixels, and twice its area in square pixels.
struct Shape {
    double d1x, d1y, d2x, d2y, det;
};

Plane planeOf(const Shape& s, double v0, double v1, double v2)
{
    Plane p;
    p.v0 = v0;
    planeSlopes(v1 - v0, v2 - v0, s.d1x, s.d1y, s.d2x, s.d2y, s.det, p);
    return p;
}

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

void colourPlanes(const Shape& s, const CornerValues& v, Triangle& out)
{
    static_assert(offsetof(Plane, dx) == offsetof(Plane, v0) + 8 && offsetof(Plane, dy) == offsetof(Plane, v0) + 16);
    __m128d v0RG, dxRG, dyRG, v0B, slopesB;
    colourPlaneLanes(s, _mm_loadu_ps(v[0]), _mm_loadu_ps(v[1]), _mm_loadu_ps(v[2]), v0RG, dxRG, dyRG, v0B, slopesB);
    _mm_storeu_pd(&out.r.v0, _mm_unpacklo_pd(v0RG, dxRG));
    _mm_storel_pd(&out.r.dy, dyRG);
    _mm_storeu_pd(&out.g.v0, _mm_unpackhi_pd(v0RG, dxRG));
    _mm_storeh_pd(&out.g.dy, dyRG);
    _mm_storel_pd(&out.b.v0, v0B);
    _mm_storeu_pd(&out.b.dx, slopesB);
}
#else
void colourPlanes(const Shape& s, const CornerValues& v, Triangle& out)
{
    out.r = planeOf(s, v[0][0], v[1][0], v[2][0]);
    out.g = planeOf(s, v[0][1], v[1][1], v[2][1]);
    out.b = planeOf(s, v[0][2], v[1][2], v[2][2]);
}
#endif

// A slot's kCount floats of each vertex (records in the triangle's order), or fallback in
// each where the layout does not declare the slot.
template <int kCount>
void slotOfCorners(const VertexLayout& layout, Slot slot, const unsigned char* const (&records)[3], float fallback,
                   CornerValues& out)
{
    const SlotBinding& binding = layout.slots[static_cast<int>(slot)];
    for (int k = 0; k < 3; ++k) {
        if (binding.enabled != 0) {
            floatsAt<kCount>(records[k] + binding.offset, out[k]);
        } else {
            for (int i = 0; i < 4; ++i) out[k][i] = i < kCount ? fallback : 0.0f;
        }
    }
}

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

// placeTriangle with the settings setupRamp takes.
[[gnu::always_inline]] inline SetupResult placeTriangle(const unsigned char* const (&records)[3],
                                                        const RampSettings& settings, Triangle& out, Placed& placed)
{
    return placeTriangle(records, settings.xy, settings.lowerLeft, settings.bottom, settings.cullMode, out, placed);
}

#if SOFTBOARD_AVX2
// floorToInt64 of four lanes, each as the scalar floor.
[[gnu::always_inline]] SOFTBOARD_AVX2_TARGET inline __m256i floorLanes(__m256d v)
{
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    const __m256d biased = _mm256_add_pd(v, magic);
    const __m256i nearest = _mm256_sub_epi64(_mm256_castpd_si256(biased), _mm256_castpd_si256(magic));
    const __m256d up = _mm256_cmp_pd(_mm256_sub_pd(biased, magic), v, _CMP_GT_OQ);
    return _mm256_add_epi64(nearest, _mm256_castpd_si256(up));
}

// placeTriangle in AVX2 lanes, the same values: the vertices' x in the 64-bit lanes of one
// register and their y in another (the fourth lane a copy of the first), each lane rounding as
// the scalar lines do. A snapped coordinate (below 2^29, or 2^29 + 2^19 flipped) and the
// difference of two (below 2^31) fit 32 bits, so the edge functions' products are exact
// 32 x 32-bit ones, and the box is found on 32-bit lanes.
[[gnu::always_inline]] SOFTBOARD_AVX2_TARGET inline SetupResult placeTriangleLanes(
    const unsigned char* const (&records)[3], const RampSettings& settings, Triangle& out, Placed& placed)
{
    const int32_t xy = settings.xy, cullMode = settings.cullMode;
    const bool lowerLeft = settings.lowerLeft;
    const int64_t bottom = settings.bottom;
    static_assert(offsetof(Triangle, minY) == offsetof(Triangle, minX) + 8 &&
                  offsetof(Triangle, maxX) == offsetof(Triangle, minX) + 16 &&
                  offsetof(Triangle, maxY) == offsetof(Triangle, minX) + 24 &&
                  offsetof(Triangle, originY) == offsetof(Triangle, originX) + 8);
    const float* p[3] = {reinterpret_cast<const float*>(records[0] + xy), reinterpret_cast<const float*>(records[1] + xy),
                         reinterpret_cast<const float*>(records[2] + xy)};
    // One float a load, as floatsAt says why.
    __m128 xs = _mm_load_ss(p[0]), ys = _mm_load_ss(p[0] + 1);
    xs = _mm_insert_ps(xs, _mm_load_ss(p[1]), 0x10), ys = _mm_insert_ps(ys, _mm_load_ss(p[1] + 1), 0x10);
    xs = _mm_insert_ps(xs, _mm_load_ss(p[2]), 0x20), ys = _mm_insert_ps(ys, _mm_load_ss(p[2] + 1), 0x20);
    xs = _mm_insert_ps(xs, xs, 0x30), ys = _mm_insert_ps(ys, ys, 0x30);
    const __m256d px = _mm256_cvtps_pd(xs), py = _mm256_cvtps_pd(ys);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d limit = _mm256_set1_pd(kMaxCoordinatePixels);
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(px, magnitude), limit, _CMP_LT_OQ),
                                         _mm256_cmp_pd(_mm256_and_pd(py, magnitude), limit, _CMP_LT_OQ));
    if (_mm256_movemask_pd(inside) != 0xf) return SetupResult::Empty;
    const __m256d one = _mm256_set1_pd(double(kSubPixelOne)), half = _mm256_set1_pd(0.5);
    __m256i x = floorLanes(_mm256_add_pd(_mm256_mul_pd(px, one), half));
    __m256i y = floorLanes(_mm256_add_pd(_mm256_mul_pd(py, one), half));
    if (lowerLeft) y = _mm256_sub_epi64(_mm256_set1_epi64x(bottom), y);

    const __m256i dx = _mm256_sub_epi64(x, _mm256_permute4x64_epi64(x, 0));
    const __m256i dy = _mm256_sub_epi64(y, _mm256_permute4x64_epi64(y, 0));
    // d1x d2y and d2x d1y in lanes 1 and 2.
    const __m256i cross = _mm256_mul_epi32(dx, _mm256_permute4x64_epi64(dy, _MM_SHUFFLE(3, 1, 2, 0)));
    alignas(32) int64_t products[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(products), cross);
    int64_t area2 = products[1] - products[2];
    if (area2 == 0) return SetupResult::Empty;
    const int64_t callerArea = lowerLeft ? -area2 : area2;
    if (cullMode == VX_CULL_NEGATIVE && callerArea < 0) return SetupResult::Culled;
    if (cullMode == VX_CULL_POSITIVE && callerArea > 0) return SetupResult::Culled;

    // Clockwise: lanes 1 and 2 trade places, chosen by a mask as placeTriangle's are.
    const int64_t turn = area2 >> 63;
    const __m256i turned = _mm256_set1_epi64x(turn);
    constexpr int kSwap = _MM_SHUFFLE(3, 1, 2, 0);
    x = _mm256_blendv_epi8(x, _mm256_permute4x64_epi64(x, kSwap), turned);
    y = _mm256_blendv_epi8(y, _mm256_permute4x64_epi64(y, kSwap), turned);
    placed.second = 1 + int(turn & 1), placed.third = 2 - int(turn & 1);
    placed.area2 = (area2 ^ turn) - turn;
    alignas(32) int64_t dx1[4], dy1[4]; // the wound triangle's vertices less the first, lanes 1 and 2
    _mm256_store_si256(reinterpret_cast<__m256i*>(dx1), _mm256_sub_epi64(x, _mm256_permute4x64_epi64(x, 0)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(dy1), _mm256_sub_epi64(y, _mm256_permute4x64_epi64(y, 0)));
    placed.d1x = dx1[1], placed.d2x = dx1[2], placed.d1y = dy1[1], placed.d2y = dy1[2];

    // Edge k from vertex k to k + 1: a = y(k) - y(k + 1), b = x(k + 1) - x(k), c = -a x(k) -
    // b y(k) + the top-left bias of (b, -a), all ones where (-a) 2^31 - b is not negative.
    constexpr int kNext = _MM_SHUFFLE(0, 0, 2, 1);
    const __m256i a = _mm256_sub_epi64(y, _mm256_permute4x64_epi64(y, kNext));
    const __m256i b = _mm256_sub_epi64(_mm256_permute4x64_epi64(x, kNext), x);
    const __m256i key = _mm256_sub_epi64(_mm256_slli_epi64(_mm256_sub_epi64(_mm256_setzero_si256(), a), 31), b);
    const __m256i bias = _mm256_cmpgt_epi64(key, _mm256_set1_epi64x(-1));
    const __m256i c = _mm256_sub_epi64(_mm256_sub_epi64(bias, _mm256_mul_epi32(a, x)), _mm256_mul_epi32(b, y));
    alignas(32) int64_t ea[4], eb[4], ec[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(ea), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(eb), b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ec), c);
    out.edges = {Edge{ea[0], eb[0], ec[0]}, Edge{ea[1], eb[1], ec[1]}, Edge{ea[2], eb[2], ec[2]}};

    // The box: x and y of each vertex in the low and high 32 bits of its lane, the least and
    // the greatest of the lanes pair by pair.
    const __m256i pairs = _mm256_blend_epi32(x, _mm256_slli_epi64(y, 32), 0xaa);
    const __m256i lo = _mm256_min_epi32(pairs, _mm256_permute4x64_epi64(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256i hi = _mm256_max_epi32(pairs, _mm256_permute4x64_epi64(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i least = _mm256_castsi256_si128(_mm256_min_epi32(lo, _mm256_permute4x64_epi64(lo, _MM_SHUFFLE(1, 0, 3, 2))));
    const __m128i most = _mm256_castsi256_si128(_mm256_max_epi32(hi, _mm256_permute4x64_epi64(hi, _MM_SHUFFLE(1, 0, 3, 2))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&out.minX), _mm256_cvtepi32_epi64(_mm_unpacklo_epi64(least, most)));
    const __m128d origin = _mm_mul_pd(_mm_cvtepi32_pd(_mm256_castsi256_si128(pairs)), _mm_set1_pd(1.0 / double(kSubPixelOne)));
    _mm_storeu_pd(&out.originX, origin);
    return SetupResult::Draw;
}
#endif

} // namespace

SetupResult setupTriangle(const State& state, const VertexLayout& layout, int screenHeight,
                          const void* a, const void* b, const void* c, Triangle& out, uint32_t planes)
{
    const SlotBinding& position = layout.slots[static_cast<int>(Slot::XY)];
    if (position.enabled == 0) return SetupResult::Empty;
    const unsigned char* const records[3] = {static_cast<const unsigned char*>(a), static_cast<const unsigned char*>(b),
                                             static_cast<const unsigned char*>(c)};
    Placed placed;
    const SetupResult placing = placeTriangle(records, position.offset, state.origin == VX_ORIGIN_LOWER_LEFT,
                                              int64_t{screenHeight} * kSubPixelOne, state.cullMode, out, placed);
    if (placing != SetupResult::Draw || planes == 0) return placing;
    const Shape shape = placed.shape();
    // The records in the triangle's order.
    const unsigned char* const corners[3] = {records[0], records[placed.second], records[placed.third]};
    CornerValues v;
    if (planes & kColourPlanes) {
        slotOfCorners<3>(layout, Slot::RGB, corners, 0.0f, v);
        colourPlanes(shape, v, out);
        out.colourInRange =
            colourPlanesInRange(colourValuesInRange(v), out.maxX - out.minX, out.maxY - out.minY, placed.area2);
    }
    if (planes & kAlphaPlane) {
        slotOfCorners<1>(layout, Slot::A, corners, 255.0f, v);
        out.a = planeOf(shape, v[0][0], v[1][0], v[2][0]);
    }
    if (planes & kTexturePlanes) {
        slotOfCorners<2>(layout, Slot::ST0, corners, 0.0f, v);
        out.s = planeOf(shape, v[0][0], v[1][0], v[2][0]);
        out.t = planeOf(shape, v[0][1], v[1][1], v[2][1]);
        // Texture unit 0 divides by its own q0 when declared, else by the vertex q, else by 1.
        slotOfCorners<1>(layout, slotEnabled(layout, Slot::Q0) ? Slot::Q0 : Slot::Q, corners, 1.0f, v);
        out.q = planeOf(shape, v[0][0], v[1][0], v[2][0]);
    }
    return SetupResult::Draw;
}

#if SOFTBOARD_SSE2
namespace {

const unsigned char* bytesOf(const void* record) { return static_cast<const unsigned char*>(record); }

// setupRamp's colour planes and ramp data of a placed triangle, inline in each build of it.
[[gnu::always_inline]] inline SetupResult rampOfPlaced(const RampSettings& settings,
                                                       const unsigned char* const (&records)[3], const Placed& placed,
                                                       Target target, Triangle& out, sse2::RampTriangle& ramp)
{
    // The vertices' r, g, b (and a zero) in registers, in the triangle's order.
    const __m128 c0 = floatsIn(records[0] + settings.rgb), c1 = floatsIn(records[placed.second] + settings.rgb);
    const __m128 c2 = floatsIn(records[placed.third] + settings.rgb);
    __m128d v0RG, dxRG, dyRG, v0B, slopesB;
    colourPlaneLanes(placed.shape(), c0, c1, c2, v0RG, dxRG, dyRG, v0B, slopesB);
    const bool inRange =
        colourPlanesInRange(colourValuesInRange(c0, c1, c2), out.maxX - out.minX, out.maxY - out.minY, placed.area2);
    sse2::rampLanes(v0RG, dxRG, dyRG, _mm_cvtsd_f64(v0B), slopesB, inRange, out, target, ramp);
    return SetupResult::Draw;
}

} // namespace

SetupResult setupRamp(const RampSettings& settings, const void* a, const void* b, const void* c, Target target,
                      Triangle& out, sse2::RampTriangle& ramp)
{
    const unsigned char* const records[3] = {bytesOf(a), bytesOf(b), bytesOf(c)};
    Placed placed;
    const SetupResult placing = placeTriangle(records, settings, out, placed);
    return placing == SetupResult::Draw ? rampOfPlaced(settings, records, placed, target, out, ramp) : placing;
}

#if SOFTBOARD_AVX2
SOFTBOARD_AVX2_TARGET SetupResult setupRampAvx2(const RampSettings& settings, const void* a, const void* b,
                                                const void* c, Target target, Triangle& out, sse2::RampTriangle& ramp)
{
    const unsigned char* const records[3] = {bytesOf(a), bytesOf(b), bytesOf(c)};
    Placed placed;
    const SetupResult placing = placeTriangleLanes(records, settings, out, placed);
    return placing == SetupResult::Draw ? rampOfPlaced(settings, records, placed, target, out, ramp) : placing;
}
#endif
#endif

} // namespace softboard

// setup.cpp - per-triangle work, done once before any pixel: fetch, snap, cull, edges, planes.
#include "softboard/setup.h"

#include "platform/vexil3x.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "softboard/setup_place.h"
#include "softboard/simd.h"

namespace softboard {

namespace {

// Up to three values of each of a triangle's vertices, vertex by vertex in the triangle's
// order; a fourth float keeps a row's load of four inside it.
using CornerValues = float[3][4];

// Floats each slot binds, in Slot order (as slotFloats answers), for fetchVertex.
constexpr int kSlotFloats[kSlotCount] = {2, 1, 1, 3, 1, 2, 1, 2, 1};
// Where each slot's floats start in Vertex.
constexpr int kSlotFirstFloat[kSlotCount] = {0, 2, 3, 4, 7, 8, 10, 11, 13};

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
// colourValuesInRange of the vertices' values as slotOfCorners gives them.
[[gnu::always_inline]] inline bool cornerValuesInRange(const CornerValues& v)
{
    return colourValuesInRange(_mm_loadu_ps(v[0]), _mm_loadu_ps(v[1]), _mm_loadu_ps(v[2]));
}
#else
// Every vertex's r, g and b inside 0..255 (NaN is not).
bool cornerValuesInRange(const CornerValues& v)
{
    for (const float* p : v) {
        for (int c = 0; c < 3; ++c) {
            if (!(p[c] >= 0.0f && p[c] <= 255.0f)) return false;
        }
    }
    return true;
}
#endif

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

Plane planeOf(const Shape& s, double v0, double v1, double v2)
{
    Plane p;
    p.v0 = v0;
    planeSlopes(v1 - v0, v2 - v0, s.d1x, s.d1y, s.d2x, s.d2y, s.det, p);
    return p;
}

#if SOFTBOARD_SSE2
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
            colourPlanesInRange(cornerValuesInRange(v), out.maxX - out.minX, out.maxY - out.minY, placed.area2);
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

} // namespace softboard

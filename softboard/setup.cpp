// setup.cpp - per-triangle work, done once before any pixel: fetch, snap, cull, edges, planes.
#include "softboard/setup.h"

#include "platform/vexil3x.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "softboard/simd.h"

namespace softboard {

namespace {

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

// Floats each slot binds, in Slot order (as slotFloats answers), here where every vertex of
// every triangle is read.
constexpr int kSlotFloats[kSlotCount] = {2, 1, 1, 3, 1, 2, 1, 2, 1};
// Where each slot's floats start in Vertex.
constexpr int kSlotFirstFloat[kSlotCount] = {0, 2, 3, 4, 7, 8, 10, 11, 13};

// Correct for the top-left fill convention: a pixel centre exactly on an edge belongs to the
// triangle only if the edge is a top edge (horizontal, interior below) or a left edge. With
// the winding setup makes (interior on the positive side, y down) an edge runs up the
// screen when it is a left edge and rightwards when it is a top edge. On every other edge
// E == 0 must fail, so their E is lowered by one unit: E >= 0 then means E > 0.
int64_t topLeftBias(int64_t dx, int64_t dy)
{
    const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
    return topLeft ? 0 : -1;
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

// Whether a plane set up from vertex values v0, v1, v2, each in 0..255, stays inside
// 0 - 2^-8 .. 255 + 2^-8 wherever a loop evaluates it in the triangle. The plane in double
// is a linear function of its own; its residuals at the second and third vertex (how far
// it passes from their values) are computed here with a rounding error of at most
// 2^-50 s, s = 255 + |dx| w + |dy| h the largest magnitude any term takes over the
// w x h pixel bounding box. With both residuals and 2^-50 s below 2^-10, the function lies
// within 2^-9 of 0..255 at all three vertices, so anywhere inside; a loop's evaluation at a
// pixel centre, rescaled to a channel's levels or not, adds under 2^-48 s more.
bool planeInRange(const Plane& p, float v1, float v2, double d1x, double d1y, double d2x, double d2y,
                  double w, double h)
{
    constexpr double kSlack = 1.0 / 1024.0;
    const double s = 255.0 + std::fabs(p.dx) * w + std::fabs(p.dy) * h;
    return s * 0x1p-50 < kSlack && std::fabs(p.v0 + p.dx * d1x + p.dy * d1y - double(v1)) < kSlack &&
           std::fabs(p.v0 + p.dx * d2x + p.dy * d2y - double(v2)) < kSlack;
}

// Vertex values inside 0..255 (false for NaN).
bool valuesInRange(float v0, float v1, float v2)
{
    auto in = [](float v) { return v >= 0.0f && v <= 255.0f; };
    return in(v0) && in(v1) && in(v2);
}

Edge makeEdge(int64_t px, int64_t py, int64_t qx, int64_t qy)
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

// The slots whose values the planes (kColourPlanes, ...) are made from (x, y always).
uint32_t slotsFor(uint32_t planes)
{
    auto bit = [](Slot slot) { return 1u << static_cast<int>(slot); };
    uint32_t slots = bit(Slot::XY);
    if (planes & kColourPlanes) slots |= bit(Slot::RGB);
    if (planes & kAlphaPlane) slots |= bit(Slot::A);
    if (planes & kTexturePlanes) slots |= bit(Slot::Q) | bit(Slot::ST0) | bit(Slot::Q0);
    return slots;
}

// The mask's slots that the layout declares (bit i: Slot i).
uint32_t declaredSlots(const VertexLayout& layout, uint32_t slots)
{
    uint32_t declared = 0;
    for (int i = 0; i < kSlotCount; ++i) declared |= uint32_t(layout.slots[i].enabled != 0) << i;
    return declared & slots;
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

SetupResult setupTriangle(const State& state, const VertexLayout& layout, int screenHeight,
                          const void* a, const void* b, const void* c, Triangle& out, uint32_t planes)
{
    if (!slotEnabled(layout, Slot::XY)) return SetupResult::Empty;
    const uint32_t slots = declaredSlots(layout, slotsFor(planes));
    std::array<Vertex, 3> v = {fetchSlots(layout, a, slots), fetchSlots(layout, b, slots),
                               fetchSlots(layout, c, slots)};

    std::array<int64_t, 3> x{}, y{};
    for (int i = 0; i < 3; ++i) {
        if (!snapToSubPixel(v[i].x, x[i]) || !snapToSubPixel(v[i].y, y[i])) return SetupResult::Empty;
        // Lower-left origin: flip after snapping so both origins snap the same way.
        if (state.origin == VX_ORIGIN_LOWER_LEFT) y[i] = int64_t{screenHeight} * kSubPixelOne - y[i];
    }

    int64_t area2 = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (area2 == 0) return SetupResult::Empty;
    // Culling speaks of the winding as the caller gave it, before the origin flip.
    const int64_t callerArea = state.origin == VX_ORIGIN_LOWER_LEFT ? -area2 : area2;
    if (state.cullMode == VX_CULL_NEGATIVE && callerArea < 0) return SetupResult::Culled;
    if (state.cullMode == VX_CULL_POSITIVE && callerArea > 0) return SetupResult::Culled;

    if (area2 < 0) {
        std::swap(v[1], v[2]);
        std::swap(x[1], x[2]);
        std::swap(y[1], y[2]);
        area2 = -area2;
    }

    out.edges = {makeEdge(x[0], y[0], x[1], y[1]), makeEdge(x[1], y[1], x[2], y[2]),
                 makeEdge(x[2], y[2], x[0], y[0])};
    out.minX = std::min({x[0], x[1], x[2]});
    out.maxX = std::max({x[0], x[1], x[2]});
    out.minY = std::min({y[0], y[1], y[2]});
    out.maxY = std::max({y[0], y[1], y[2]});

    const double unit = 1.0 / double(kSubPixelOne);
    out.originX = double(x[0]) * unit;
    out.originY = double(y[0]) * unit;
    const double d1x = double(x[1] - x[0]) * unit, d1y = double(y[1] - y[0]) * unit;
    const double d2x = double(x[2] - x[0]) * unit, d2y = double(y[2] - y[0]) * unit;
    const double det = double(area2) * unit * unit;
    auto plane = [&](double v0, double v1, double v2) {
        Plane p;
        p.v0 = v0;
        planeSlopes(v1 - v0, v2 - v0, d1x, d1y, d2x, d2y, det, p);
        return p;
    };
    if (planes & kColourPlanes) {
        out.r = plane(v[0].r, v[1].r, v[2].r);
        out.g = plane(v[0].g, v[1].g, v[2].g);
        out.b = plane(v[0].b, v[1].b, v[2].b);
        const double w = double(out.maxX - out.minX) * unit, h = double(out.maxY - out.minY) * unit;
        auto inRange = [&](const Plane& p, float v0, float v1, float v2) {
            return valuesInRange(v0, v1, v2) && planeInRange(p, v1, v2, d1x, d1y, d2x, d2y, w, h);
        };
        out.colourInRange = inRange(out.r, v[0].r, v[1].r, v[2].r) && inRange(out.g, v[0].g, v[1].g, v[2].g) &&
                            inRange(out.b, v[0].b, v[1].b, v[2].b);
    }
    if (planes & kAlphaPlane) out.a = plane(v[0].a, v[1].a, v[2].a);
    if (planes & kTexturePlanes) {
        out.s = plane(v[0].s0, v[1].s0, v[2].s0);
        out.t = plane(v[0].t0, v[1].t0, v[2].t0);
        // Texture unit 0 divides by its own q0 when declared, else by the vertex q, else by 1.
        const bool hasQ0 = slotEnabled(layout, Slot::Q0);
        const bool hasQ = slotEnabled(layout, Slot::Q);
        auto qOf = [&](const Vertex& vx) { return hasQ0 ? vx.q0 : (hasQ ? vx.q : 1.0f); };
        out.q = plane(qOf(v[0]), qOf(v[1]), qOf(v[2]));
    }
    return SetupResult::Draw;
}

} // namespace softboard

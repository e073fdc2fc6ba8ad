// setup.h - triangle setup: vertices read through the layout, positions snapped to the
// sub-pixel grid, culling, edge functions with the top-left rule, attribute planes.
#ifndef SOFTBOARD_SETUP_H
#define SOFTBOARD_SETUP_H

#include "softboard/state.h"

#include <array>
#include <cstdint>

namespace softboard {

// Positions are fixed point with 8 fraction bits: 1 unit = 1/256 pixel.
constexpr int kSubPixelBits = 8;
constexpr int64_t kSubPixelOne = int64_t{1} << kSubPixelBits;
constexpr int64_t kPixelCentre = kSubPixelOne / 2;

// Overflow bound: a snapped coordinate is kept below 2^29 units (2^21 pixels) in magnitude,
// so edge coefficients (differences) stay below 2^30, their products with coordinates below
// 2^60 and an edge function (two products and a constant) below 2^62: int64 holds every
// value the rasterizers form. A triangle with a vertex outside that range is not drawn.
constexpr double kMaxCoordinatePixels = double(int64_t{1} << (29 - kSubPixelBits));

// All slot values of one vertex, the undeclared ones at their defaults.
struct Vertex {
    float x = 0, y = 0, z = 0, q = 1;
    float r = 0, g = 0, b = 0, a = 255;
    float s0 = 0, t0 = 0, q0 = 1;
    float s1 = 0, t1 = 0, q1 = 1;
};
Vertex fetchVertex(const VertexLayout& layout, const void* record);
// The slot's values in component order (up to three).
void slotValues(const Vertex& v, Slot slot, float out[3]);
bool slotEnabled(const VertexLayout& layout, Slot slot);

// E(px, py) = a * px + b * py + c, px, py in sub-pixel units; positive inside. The top-left
// bias is folded into c, so "covered" is exactly E >= 0.
struct Edge {
    int64_t a, b, c;
    int64_t at(int64_t px, int64_t py) const { return a * px + b * py + c; }
};

// A linear attribute: value(x, y) = v0 + dx * (x - originX) + dy * (y - originY), with x, y
// in pixels and the origin at the first snapped vertex.
struct Plane {
    double v0 = 0, dx = 0, dy = 0;
};

struct Triangle {
    std::array<Edge, 3> edges;
    int64_t minX, minY, maxX, maxY; // bounding box of the snapped vertices, sub-pixel units
    double originX = 0, originY = 0;
    // r, g, b, a on the 0..255 scale; s, t and q of texture unit 0.
    Plane r, g, b, a, s, t, q;
    // The colour planes were set up, and each, evaluated in double as Triangle::at does
    // anywhere in the triangle, lies within 0 - 2^-8 .. 255 + 2^-8 (setup.cpp says why): a
    // loop that rounds or steps them needs no range check of its own.
    bool colourInRange = false;

    double at(const Plane& p, double x, double y) const
    {
        return p.v0 + p.dx * (x - originX) + p.dy * (y - originY);
    }
};

enum class SetupResult { Draw, Culled, Empty };

// The attribute planes a span loop reads, as bits; setup works out only those asked for (each
// plane costs two divisions) and leaves the others zero.
constexpr uint32_t kColourPlanes = 1;  // r, g, b
constexpr uint32_t kAlphaPlane = 2;    // a
constexpr uint32_t kTexturePlanes = 4; // s, t, q
constexpr uint32_t kAllPlanes = kColourPlanes | kAlphaPlane | kTexturePlanes;

// Builds the triangle in memory coordinates (row 0 at the top) of a screen screenHeight
// rows high; Culled when the cull mode drops its winding, Empty for zero area or a position
// out of range.
SetupResult setupTriangle(const State& state, const VertexLayout& layout, int screenHeight,
                          const void* a, const void* b, const void* c, Triangle& out,
                          uint32_t planes = kAllPlanes);

} // namespace softboard

#endif

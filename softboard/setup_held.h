// setup_held.h - opaque ramp triangles held back and set up eight at a time in AVX-512 lanes
// (setup_held.cpp): each lane's values are those setupRampAvx2 gives the same triangle.
#ifndef SOFTBOARD_SETUP_HELD_H
#define SOFTBOARD_SETUP_HELD_H

#include "softboard/setup.h"
#include "softboard/setup_ramp.h"
#include "softboard/simd.h"

#include <cstdint>
#include <cstring>

namespace softboard {

struct Target;
struct Rect;
namespace sse2 {
struct RampTriangle;
}

// The triangles held: a copy of what set-up reads of each one's records, the caller being
// free to change them once the call returns. Lane i is the i-th triangle held, vertex by
// vertex in the caller's order.
struct HeldRamps {
    static constexpr int kLanes = 8;
    int count = 0;
    alignas(32) float x[3][kLanes] = {}, y[3][kLanes] = {};
    alignas(32) float r[3][kLanes] = {}, g[3][kLanes] = {}, b[3][kLanes] = {};
};

// Holds one more triangle, its records' xy and rgb at the settings' offsets; true when that
// fills the lanes, and they are to be drawn.
inline bool holdRamp(HeldRamps& held, const RampSettings& settings, const void* a, const void* b, const void* c)
{
    const int lane = held.count;
    // A vertex at a time, written out: an array of the three records would be stored and
    // loaded back on the way to every float's address.
    const auto vertex = [&](int k, const void* record) __attribute__((always_inline)) {
        // A float at a time: the caller has just written them one store a float, and a
        // wider load would wait for those stores to be done.
        const unsigned char* xy = static_cast<const unsigned char*>(record) + settings.xy;
        const unsigned char* rgb = static_cast<const unsigned char*>(record) + settings.rgb;
#if SOFTBOARD_SSE2
        _mm_store_ss(&held.x[k][lane], _mm_load_ss(reinterpret_cast<const float*>(xy)));
        _mm_store_ss(&held.y[k][lane], _mm_load_ss(reinterpret_cast<const float*>(xy + 4)));
        _mm_store_ss(&held.r[k][lane], _mm_load_ss(reinterpret_cast<const float*>(rgb)));
        _mm_store_ss(&held.g[k][lane], _mm_load_ss(reinterpret_cast<const float*>(rgb + 4)));
        _mm_store_ss(&held.b[k][lane], _mm_load_ss(reinterpret_cast<const float*>(rgb + 8)));
#else
        std::memcpy(&held.x[k][lane], xy, 4), std::memcpy(&held.y[k][lane], xy + 4, 4);
        std::memcpy(&held.r[k][lane], rgb, 4), std::memcpy(&held.g[k][lane], rgb + 4, 4);
        std::memcpy(&held.b[k][lane], rgb + 8, 4);
#endif
    };
    vertex(0, a);
    vertex(1, b);
    vertex(2, c);
    return ++held.count == HeldRamps::kLanes;
}

// The held triangles set up, lane by lane: the edges, box and origin setupRampAvx2 gives
// each, and the ramp's planes as it rescales them to the channels' levels, with their 32.32
// steps along x: red and green a pair a triangle (lane i at 2 i), blue alone; whether the
// planes stay in range, a bit a lane.
struct HeldRampLanes {
    static constexpr int kLanes = HeldRamps::kLanes;
    alignas(64) int64_t edgeA[3][kLanes], edgeB[3][kLanes], edgeC[3][kLanes];
    alignas(64) int64_t minX[kLanes], minY[kLanes], maxX[kLanes], maxY[kLanes];
    alignas(64) double originX[kLanes], originY[kLanes];
    alignas(64) double v0RG[2 * kLanes], dxRG[2 * kLanes], dyRG[2 * kLanes];
    alignas(64) double v0B[kLanes], dxB[kLanes], dyB[kLanes];
    alignas(64) int64_t dRG[2 * kLanes], dB[kLanes];
    uint32_t inRange;
};

#if SOFTBOARD_AVX512
// Sets up the held triangles (held.count of them) by the settings they were held under; a bit
// a lane for those to draw, the others empty or culled. Called only where the processor has
// what SOFTBOARD_AVX512_TARGET names.
uint32_t setupHeldRamps(const RampSettings& settings, const HeldRamps& held, HeldRampLanes& lanes);
// Lane's triangle as setupRampAvx2 sets it up: its edges, box and origin to out (its planes
// left as they were); the ramp's data, whose spans write into target, all but the SSE2 and
// AVX2 ramps' steps, which the AVX-512 narrow ramp does not read: sse2::completeRamp adds
// them.
void rampOfLane(const HeldRampLanes& lanes, int lane, Target target, Triangle& out, sse2::RampTriangle& ramp);

// The held triangles the AVX-512 tiny loop draws (avx512::tinyRamp: in range, narrow, their
// pixel centres inside the clip within 4 columns by 4 rows and their edge functions there
// within 32 bits), worked out for all eight lanes at once, ready to store: lane i's 16
// pixels as pairs (row r's four from the box's first column at 2r and 2r + 1), the address of
// its box's first pixel, and which of the 16 it covers. Working the pixels out is kept apart
// from storing them so that the held triangles are still written in the order they came.
struct HeldTinyRamps {
    static constexpr int kLanes = HeldRamps::kLanes;
    alignas(32) uint32_t pairs[kLanes][8];
    alignas(64) uint64_t line[kLanes];
    alignas(32) uint32_t covered[kLanes];
};
// Of the lanes in draw, those tinyRamp draws with the rasterizer the board's fast one, set up
// in tiny (the others left as they were); clip as the board's, target the back buffer.
namespace avx512 {
uint32_t heldTinyRamps(const HeldRampLanes& lanes, uint32_t draw, const Rect& clip, Target target, HeldTinyRamps& tiny);
// Writes the pixels of the lanes in which (heldTinyRamps' lanes), in lane order, into the rows
// of stride pixels.
void drawHeldTinyRamps(const HeldTinyRamps& tiny, uint32_t which, int stride);
} // namespace avx512
#endif

} // namespace softboard

#endif

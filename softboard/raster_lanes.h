// raster_lanes.h - coverage of a narrow triangle in AVX2 lanes, a row at a time: for the
// rasterizer's spans, and for loops that write each row's pixels as its columns are found.
#ifndef SOFTBOARD_RASTER_LANES_H
#define SOFTBOARD_RASTER_LANES_H

#include "softboard/raster.h"
#include "softboard/simd.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace softboard {

inline int64_t pixelCentre(int64_t pixel) { return pixel * kSubPixelOne + kPixelCentre; }

// The first and last pixel whose centre lies at or past lo, and at or before hi (sub-pixel
// units): ceil((lo - 128) / 256) and floor((hi - 128) / 256), by arithmetic shifts.
inline int64_t firstCentreFrom(int64_t lo) { return -((kPixelCentre - lo) >> kSubPixelBits); }
inline int64_t lastCentreTo(int64_t hi) { return (hi - kPixelCentre) >> kSubPixelBits; }

// Rows whose centre lies within the triangle's vertical extent, inside the clip.
inline void rowRange(const Triangle& tri, const Rect& clip, int64_t& first, int64_t& last)
{
    first = std::max<int64_t>(clip.minY, firstCentreFrom(tri.minY));
    last = std::min<int64_t>(clip.maxY - 1, lastCentreTo(tri.maxY));
}

// Setup's edges run between the snapped vertices, whose box this is: E at a point p is the
// top-left bias (0 or -1) plus the cross product of the edge and p less its first vertex,
// twice the area of a triangle inside the box, so anywhere in the box |E| <= W H + 1 (its
// width and height in sub-pixel units), which int32 lanes hold while W H < 2^31 - 1. Lanes
// past the box may wrap: they are never looked at.
inline bool narrowLanesHold(const Triangle& tri)
{
    return (tri.maxX - tri.minX) * (tri.maxY - tri.minY) < (int64_t{1} << 31) - 1;
}

#if SOFTBOARD_AVX2

// Rows first .. last of a triangle whose pixel centres lie in the 8 groups columns from
// firstX: each edge function at the row's centres in 32-bit lanes, at[k][g] its values at
// columns 8g .. 8g + 7, stepped down a row at a time. A centre is covered where all three are
// at least zero, the reference's test, so the pixels are the same: the sign bits of the three
// or'd together say where not.
struct NarrowCoverage {
    int64_t first, last;
    int firstX;
    int groups;       // 1 for up to 8 columns, 2 for up to 16
    uint32_t columns; // the box's columns, from bit 0 up
    __m256i at[3][2], down[3];
};

enum class NarrowFit { Covers, Empty, TooWide };

// The triangle's coverage in lanes for rows first .. last (inside the clip, from rowRange):
// Empty when no pixel centre's column lies in the box, TooWide when its centres pass 16
// columns or its edge functions in its box could pass 32 bits (nothing set then).
[[gnu::always_inline]] inline SOFTBOARD_AVX2_TARGET NarrowFit narrowCoverage(const Triangle& tri, const Rect& clip,
                                                                              int64_t first, int64_t last,
                                                                              NarrowCoverage& out)
{
    const int64_t firstX = std::max<int64_t>(clip.minX, firstCentreFrom(tri.minX));
    const int64_t lastX = std::min<int64_t>(clip.maxX - 1, lastCentreTo(tri.maxX));
    if (lastX - firstX >= 16) return NarrowFit::TooWide;
    if (firstX > lastX) return NarrowFit::Empty;
    if (!narrowLanesHold(tri)) return NarrowFit::TooWide;
    const int64_t width = lastX - firstX + 1;
    const int64_t px = pixelCentre(firstX), py = pixelCentre(first);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int k = 0; k < 3; ++k) {
        const Edge& edge = tri.edges[k];
        const int64_t e = edge.at(px, py), a = kSubPixelOne * edge.a, b = kSubPixelOne * edge.b;
        const __m256i across = _mm256_set1_epi32(int32_t(a));
        out.at[k][0] = _mm256_add_epi32(_mm256_set1_epi32(int32_t(e)), _mm256_mullo_epi32(lane, across));
        out.at[k][1] = _mm256_add_epi32(out.at[k][0], _mm256_slli_epi32(across, 3));
        out.down[k] = _mm256_set1_epi32(int32_t(b));
    }
    out.first = first, out.last = last;
    out.firstX = int(firstX);
    out.groups = width <= 8 ? 1 : 2;
    out.columns = (uint32_t{1} << width) - 1;
    return NarrowFit::Covers;
}

// Rows y .. last of the coverage, each as row(y, covered): the covered columns from firstX,
// from bit 0 up, one run (the triangle is convex), maybe none. The edge values are left at
// the row after last, so that a caller can go on from there.
template <int kGroups, typename Row>
[[gnu::always_inline]] inline SOFTBOARD_AVX2_TARGET void coverNarrowRows(NarrowCoverage& c, int64_t y, int64_t last,
                                                                          Row&& row)
{
    __m256i e0[kGroups], e1[kGroups], e2[kGroups];
    for (int g = 0; g < kGroups; ++g) e0[g] = c.at[0][g], e1[g] = c.at[1][g], e2[g] = c.at[2][g];
    const __m256i d0 = c.down[0], d1 = c.down[1], d2 = c.down[2];
    for (; y <= last; ++y) {
        uint32_t mask = 0;
        for (int g = 0; g < kGroups; ++g) {
            const __m256i any = _mm256_or_si256(_mm256_or_si256(e0[g], e1[g]), e2[g]);
            mask |= uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(any))) << (8 * g);
            e0[g] = _mm256_add_epi32(e0[g], d0), e1[g] = _mm256_add_epi32(e1[g], d1), e2[g] = _mm256_add_epi32(e2[g], d2);
        }
        row(y, ~mask & c.columns);
    }
    for (int g = 0; g < kGroups; ++g) c.at[0][g] = e0[g], c.at[1][g] = e1[g], c.at[2][g] = e2[g];
}

// The triangle's rows inside the clip, from rowRange, covered in lanes: rows(groups,
// coverage) with groups std::integral_constant 1 or 2 (NarrowCoverage::groups), for a loop
// made for each. True when done (nothing to cover counts), false, nothing done, when the
// triangle does not fit the lanes.
template <typename Rows>
[[gnu::always_inline]] inline SOFTBOARD_AVX2_TARGET bool coverNarrowTriangle(const Triangle& tri, const Rect& clip,
                                                                              Rows&& rows)
{
    if (clip.empty()) return true;
    int64_t first, last;
    rowRange(tri, clip, first, last);
    if (first > last) return true;
    NarrowCoverage coverage;
    switch (narrowCoverage(tri, clip, first, last, coverage)) {
    case NarrowFit::Empty: return true;
    case NarrowFit::TooWide: return false;
    case NarrowFit::Covers: break;
    }
    coverage.groups == 1 ? rows(std::integral_constant<int, 1>{}, coverage) : rows(std::integral_constant<int, 2>{}, coverage);
    return true;
}

#endif

} // namespace softboard

#endif

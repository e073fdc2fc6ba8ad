// setup_ramp.cpp - the opaque ramp of iterated colour set up in one pass, from the caller's
// vertices to the SSE2 ramp's per-triangle data, in a build for every processor and one for
// processors with AVX2.
#include "softboard/setup_ramp.h"

#include <cstddef>

#include "softboard/ramp_lanes.h"
#include "softboard/setup_place.h"
#include "softboard/simd.h"

namespace softboard {

#if SOFTBOARD_SSE2
namespace {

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
    const SetupResult placing =
        placeTriangle(records, settings.xy, settings.lowerLeft, settings.bottom, settings.cullMode, out, placed);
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

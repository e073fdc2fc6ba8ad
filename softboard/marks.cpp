// marks.cpp - which pixels a triangle may cover, for the marks of the back buffer's contents.
#include "softboard/marks.h"

#include "softboard/pipeline.h"
#include "softboard/shade.h"
#include "softboard/simd.h"

#include <algorithm>
#include <limits>

namespace softboard {

namespace {

// Below these a triangle's bounding box is marked whole: its rows are few or short, and the
// columns its edges leave out are not worth working out.
constexpr int kRowsMarkedByEdges = 8, kColumnsMarkedByEdges = 24;

// Each edge as a bound on the columns of row y, X(y) = alpha y + beta pixels: with
// E = a px + b py + c and the pixel centre px = 256 x + 128, py = 256 y + 128, a column is
// covered only where E >= 0, that is x >= X(y) where a > 0 and x <= X(y) where a < 0, with
// X(y) = -(b / a) (y + 1/2) - c / (256 a) - 1/2. An edge of the other side (or a = 0) bounds
// nothing: alpha 0, beta -inf for the left bound, +inf for the right.
//
// Where X(y) falls on the screen, |b / a| (y + 1/2) and |c / (256 a)| are below 2^42 (b and
// a below 2^30, y below 2^11), so the doubles are within 2^-10 of a pixel of it; a pixel
// more either side of the bound than its floor is then never less than it.
struct ColumnBounds {
    double leftAlpha[3], leftBeta[3], rightAlpha[3], rightBeta[3];
};

ColumnBounds columnBounds(const Triangle& tri)
{
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    ColumnBounds bounds{};
    for (int i = 0; i < 3; ++i) {
        const Edge& e = tri.edges[size_t(i)];
        bounds.leftAlpha[i] = bounds.rightAlpha[i] = 0.0;
        bounds.leftBeta[i] = -kInfinity;
        bounds.rightBeta[i] = kInfinity;
        if (e.a == 0) continue;
        const double ba = double(e.b) / double(e.a);
        const double alpha = -ba, beta = -0.5 * ba - double(e.c) / (256.0 * double(e.a)) - 0.5;
        if (e.a > 0) {
            bounds.leftAlpha[i] = alpha, bounds.leftBeta[i] = beta;
        } else {
            bounds.rightAlpha[i] = alpha, bounds.rightBeta[i] = beta;
        }
    }
    return bounds;
}

// Row y's marks from its bounds left and right (each already within box's columns, or at
// box.minX - 1 and below for a right bound left of it): a pixel more either side.
inline void markBetween(Contents& contents, const Rect& box, int y, int left, int right)
{
    const int lo = std::max(box.minX, left - 1), hi = std::min(box.maxX, right + 2);
    if (lo < hi) markRow(contents, y, lo, hi);
}

#if SOFTBOARD_SSE2
// Eight rows a step: their bounds two rows a lane pair, then the marks as 16-bit lanes. A row
// whose bounds cross marks lo >= hi, which widens nothing a clear must fill.
void markEdgeRows(Contents& contents, const ColumnBounds& b, const Rect& box)
{
    __m128d leftAlpha[3], leftBeta[3], rightAlpha[3], rightBeta[3];
    for (int i = 0; i < 3; ++i) {
        leftAlpha[i] = _mm_set1_pd(b.leftAlpha[i]), leftBeta[i] = _mm_set1_pd(b.leftBeta[i]);
        rightAlpha[i] = _mm_set1_pd(b.rightAlpha[i]), rightBeta[i] = _mm_set1_pd(b.rightBeta[i]);
    }
    const __m128d lowest = _mm_set1_pd(double(box.minX)), highest = _mm_set1_pd(double(box.maxX));
    const __m128d belowLowest = _mm_set1_pd(double(box.minX) - 1.0);
    // Two rows' bounds, as 32-bit lanes 0 and 1. Within the box's columns (a right bound at
    // most one left of them), truncation is the floor, or one above it for a right bound in
    // (minX - 1, 0): more, never less.
    auto bounds = [&](__m128d rows, __m128i& left, __m128i& right) {
        __m128d l = _mm_add_pd(_mm_mul_pd(leftAlpha[0], rows), leftBeta[0]);
        __m128d r = _mm_add_pd(_mm_mul_pd(rightAlpha[0], rows), rightBeta[0]);
#pragma GCC unroll 2
        for (int i = 1; i < 3; ++i) {
            l = _mm_max_pd(l, _mm_add_pd(_mm_mul_pd(leftAlpha[i], rows), leftBeta[i]));
            r = _mm_min_pd(r, _mm_add_pd(_mm_mul_pd(rightAlpha[i], rows), rightBeta[i]));
        }
        left = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(l, lowest), highest));
        right = _mm_cvttpd_epi32(_mm_max_pd(_mm_min_pd(r, highest), belowLowest));
    };
    // A pixel more either side, within the box.
    const __m128i minX = _mm_set1_epi16(int16_t(box.minX)), maxX = _mm_set1_epi16(int16_t(box.maxX));
    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
    int16_t* lo = contents.lo.data();
    int16_t* hi = contents.hi.data();
    int y = box.minY;
    __m128d rows = _mm_setr_pd(double(y), double(y) + 1.0);
    const __m128d twoRows = _mm_set1_pd(2.0);
    for (; y + 8 <= box.maxY; y += 8) {
        __m128i l[4], r[4];
        for (int k = 0; k < 4; ++k, rows = _mm_add_pd(rows, twoRows)) bounds(rows, l[k], r[k]);
        const __m128i left = _mm_packs_epi32(_mm_unpacklo_epi64(l[0], l[1]), _mm_unpacklo_epi64(l[2], l[3]));
        const __m128i right = _mm_packs_epi32(_mm_unpacklo_epi64(r[0], r[1]), _mm_unpacklo_epi64(r[2], r[3]));
        auto* lows = reinterpret_cast<__m128i*>(lo + y);
        auto* highs = reinterpret_cast<__m128i*>(hi + y);
        _mm_storeu_si128(lows, _mm_min_epi16(_mm_loadu_si128(lows), _mm_max_epi16(_mm_sub_epi16(left, one), minX)));
        _mm_storeu_si128(highs, _mm_max_epi16(_mm_loadu_si128(highs), _mm_min_epi16(_mm_add_epi16(right, two), maxX)));
    }
    for (; y < box.maxY; y += 2, rows = _mm_add_pd(rows, twoRows)) {
        __m128i l, r;
        bounds(rows, l, r);
        alignas(16) int32_t left[4], right[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(left), l);
        _mm_store_si128(reinterpret_cast<__m128i*>(right), r);
        markBetween(contents, box, y, left[0], right[0]);
        if (y + 1 < box.maxY) markBetween(contents, box, y + 1, left[1], right[1]);
    }
    contents.rowMin = std::min(contents.rowMin, box.minY);
    contents.rowMax = std::max(contents.rowMax, box.maxY);
}

#if SOFTBOARD_AVX512
// markEdgeRows eight rows a step, a row a lane: each lane's operations are the SSE2 lanes', in
// the same order, so the marks are the same; a big triangle's rows were a twentieth of a small
// screen's frame. The last rows short of eight go as there.
// GCC's own AVX-512 intrinsics start their results from an "undefined" vector, which it then
// warns may be used uninitialized; none is.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
SOFTBOARD_AVX512_TARGET void markEdgeRowsWide(Contents& contents, const ColumnBounds& b, const Rect& box)
{
    __m512d leftAlpha[3], leftBeta[3], rightAlpha[3], rightBeta[3];
    for (int i = 0; i < 3; ++i) {
        leftAlpha[i] = _mm512_set1_pd(b.leftAlpha[i]), leftBeta[i] = _mm512_set1_pd(b.leftBeta[i]);
        rightAlpha[i] = _mm512_set1_pd(b.rightAlpha[i]), rightBeta[i] = _mm512_set1_pd(b.rightBeta[i]);
    }
    const __m512d lowest = _mm512_set1_pd(double(box.minX)), highest = _mm512_set1_pd(double(box.maxX));
    const __m512d belowLowest = _mm512_set1_pd(double(box.minX) - 1.0);
    const __m128i minX = _mm_set1_epi16(int16_t(box.minX)), maxX = _mm_set1_epi16(int16_t(box.maxX));
    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
    int16_t* lo = contents.lo.data();
    int16_t* hi = contents.hi.data();
    int y = box.minY;
    __m512d rows = _mm512_add_pd(_mm512_set1_pd(double(y)), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
    const __m512d eightRows = _mm512_set1_pd(8.0);
    for (; y + 8 <= box.maxY; y += 8, rows = _mm512_add_pd(rows, eightRows)) {
        __m512d l = _mm512_add_pd(_mm512_mul_pd(leftAlpha[0], rows), leftBeta[0]);
        __m512d r = _mm512_add_pd(_mm512_mul_pd(rightAlpha[0], rows), rightBeta[0]);
#pragma GCC unroll 2
        for (int i = 1; i < 3; ++i) {
            l = _mm512_max_pd(l, _mm512_add_pd(_mm512_mul_pd(leftAlpha[i], rows), leftBeta[i]));
            r = _mm512_min_pd(r, _mm512_add_pd(_mm512_mul_pd(rightAlpha[i], rows), rightBeta[i]));
        }
        const __m128i left = _mm256_cvtsepi32_epi16(_mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(l, lowest), highest)));
        const __m128i right = _mm256_cvtsepi32_epi16(_mm512_cvttpd_epi32(_mm512_max_pd(_mm512_min_pd(r, highest), belowLowest)));
        auto* lows = reinterpret_cast<__m128i*>(lo + y);
        auto* highs = reinterpret_cast<__m128i*>(hi + y);
        _mm_storeu_si128(lows, _mm_min_epi16(_mm_loadu_si128(lows), _mm_max_epi16(_mm_sub_epi16(left, one), minX)));
        _mm_storeu_si128(highs, _mm_max_epi16(_mm_loadu_si128(highs), _mm_min_epi16(_mm_add_epi16(right, two), maxX)));
    }
    if (y < box.maxY) markEdgeRows(contents, b, Rect{box.minX, y, box.maxX, box.maxY});
    contents.rowMin = std::min(contents.rowMin, box.minY);
    contents.rowMax = std::max(contents.rowMax, box.maxY);
}
#pragma GCC diagnostic pop
#endif
#else
void markEdgeRows(Contents& contents, const ColumnBounds& b, const Rect& box)
{
    for (int y = box.minY; y < box.maxY; ++y) {
        double left = -std::numeric_limits<double>::infinity(), right = std::numeric_limits<double>::infinity();
        for (int i = 0; i < 3; ++i) {
            left = std::max(left, b.leftAlpha[i] * double(y) + b.leftBeta[i]);
            right = std::min(right, b.rightAlpha[i] * double(y) + b.rightBeta[i]);
        }
        left = std::min(std::max(left, double(box.minX)), double(box.maxX));
        right = std::max(std::min(right, double(box.maxX)), double(box.minX) - 1.0);
        markBetween(contents, box, y, int(left), int(right));
    }
}
#endif

} // namespace

void markTriangle(Contents& contents, const Triangle& tri, const Rect& clip) { markReach(contents, tri, reach(tri, clip)); }

void markReach(Contents& contents, const Triangle& tri, const Rect& box)
{
    if (box.maxY - box.minY < kRowsMarkedByEdges || box.maxX - box.minX < kColumnsMarkedByEdges) {
        markContents(contents, box);
        return;
    }
    if (!markingDraw(contents)) return;
#if SOFTBOARD_AVX512
    static const bool wide = widestLoops() == Loops::Avx512;
    if (wide) return markEdgeRowsWide(contents, columnBounds(tri), box);
#endif
    markEdgeRows(contents, columnBounds(tri), box);
}

} // namespace softboard

// raster.cpp - coverage: the fast rasterizer's exact walk over rows, its per-pixel reference,
// and the batches of spans both hand on.
#include "softboard/raster.h"

#include "softboard/raster_lanes.h"
#include "softboard/simd.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace softboard {

namespace {

int64_t floorDiv(int64_t n, int64_t d) // d > 0
{
    int64_t q = n / d;
    if ((n % d) != 0 && n < 0) --q;
    return q;
}

// floor(n(y) / d) for n growing by a fixed step each row, without a division per row:
// n = q * d + r with 0 <= r < d, and the step split the same way once (stepWalk steps it;
// q + (r != 0) is the ceiling).
struct FloorDivWalk {
    int64_t q, r, stepQ, stepR, d;

    void start(int64_t n, int64_t divisor, int64_t step)
    {
        d = divisor;
        split(n, q, r);
        split(step, stepQ, stepR);
    }
    // v = quotient * d + remainder, 0 <= remainder < d: one division, the truncated quotient
    // one less (and the remainder d more) where the remainder came out negative.
    void split(int64_t v, int64_t& quotient, int64_t& remainder) const
    {
        quotient = v / d;
        remainder = v % d;
        const int64_t negative = remainder >> 63; // all ones or zero
        quotient += negative;
        remainder += d & negative;
    }
};

// Spans gathered into batches for the sink; the last, partial batch goes out with flush().
class Batcher {
public:
    explicit Batcher(const SpanSink& sink) : sink_(sink) {}
    void add(int y, int x0, int x1)
    {
        batch_[count_++] = {y, x0, x1};
        if (count_ == kSpanBatch) flush();
    }
    // Where the next spans go, and how many fit before the batch is full: a walk fills them
    // with no call in its loop, so that its state stays in registers, then says how many it
    // wrote.
    Span* room(int& space)
    {
        space = kSpanBatch - count_;
        return batch_.data() + count_;
    }
    void added(int n)
    {
        count_ += n;
        if (count_ == kSpanBatch) flush();
    }
    void flush()
    {
        if (count_ > 0) sink_.spans(sink_.loop, batch_.data(), count_);
        count_ = 0;
    }

private:
    const SpanSink& sink_;
    std::array<Span, kSpanBatch> batch_;
    int count_ = 0;
};

// One row's step of a walk whose quotient and remainder are held apart from it. Without a
// branch: whether the remainder wraps follows the edge's slope, which a predictor guesses
// badly, and this runs for every edge of every row.
inline void stepWalk(int64_t& q, int64_t& r, const FloorDivWalk& w)
{
    r += w.stepR;
    const int64_t wrap = r >= w.d ? 1 : 0;
    q += w.stepQ + wrap;
    r -= w.d & -wrap;
}

// Rows first .. last between one left walk, whose ceilings are lower bounds of a row's
// columns, and one right walk, whose floors are upper bounds; both are left at the row after
// last. Each walk's quotient and remainder as plain values, so that the row loop keeps them
// in registers and reads the steps as it goes; kClip: the columns may pass the clip's.
template <bool kClip>
[[gnu::always_inline]] inline void walkPair(FloorDivWalk& left, FloorDivWalk& right, int64_t first, int64_t last,
                                            const Rect& clip, Batcher& out)
{
    int64_t ql = left.q, rl = left.r, qr = right.q, rr = right.r;
    const int64_t clipFirst = clip.minX, clipLast = int64_t{clip.maxX} - 1;
    for (int64_t y = first; y <= last;) {
        int space = 0;
        Span* spans = out.room(space);
        Span* const begin = spans;
        const int64_t end = std::min(last, y + space - 1);
        for (; y <= end; ++y) {
            int64_t x0 = ql + int64_t(rl != 0), x1 = qr;
            if constexpr (kClip) x0 = std::max(clipFirst, x0), x1 = std::min(clipLast, x1);
            stepWalk(ql, rl, left);
            stepWalk(qr, rr, right);
            if (x0 <= x1) *spans++ = {int(y), int(x0), int(x1 + 1)};
        }
        out.added(int(spans - begin));
    }
    left.q = ql, left.r = rl, right.q = qr, right.r = rr;
}

// Narrows first .. last to the rows where k + step * (y - first) >= 0: a horizontal edge
// bounds rows, not columns.
void keepRowsInside(int64_t k, int64_t step, int64_t& first, int64_t& last)
{
    if (step == 0) {
        if (k < 0) last = first - 1;
    } else if (step > 0) {
        // y - first >= ceil(-k / step)
        if (k < 0) first += -floorDiv(k, step);
    } else {
        // y - first <= floor(k / -step)
        last = std::min(last, first + floorDiv(k, -step));
    }
}

#if SOFTBOARD_SSE2
// A triangle whose pixel centres (rows first .. last, inside the clip) fit a block of 4 x 4:
// its three edge functions at all the block's centres in 32-bit lanes, a row of four at a
// time, where the walks' set-up would cost more than such a triangle's pixels. The test is
// the reference's, E >= 0 for all three, so the pixels are the same; a row's covered centres
// are one run, the triangle being convex. False, nothing done, for one that does not fit.
bool walkSmall(const Triangle& tri, const Rect& clip, int64_t first, int64_t last, Batcher& out)
{
    if (last - first >= 4) return false;
    const int64_t firstX = std::max<int64_t>(clip.minX, firstCentreFrom(tri.minX));
    const int64_t lastX = std::min<int64_t>(clip.maxX - 1, lastCentreTo(tri.maxX));
    if (lastX - firstX >= 4) return false;
    if (firstX > lastX) return true; // no centre's column: nothing covered
    // Lanes hold E at the row's four centres; below 2^29 + 6 x 2^27 in magnitude they fit.
    __m128i e[3], down[3];
    const int64_t px = pixelCentre(firstX), py = pixelCentre(first);
    for (int k = 0; k < 3; ++k) {
        const Edge& edge = tri.edges[k];
        const int64_t start = edge.at(px, py), across = kSubPixelOne * edge.a, step = kSubPixelOne * edge.b;
        if (std::llabs(start) >= (int64_t{1} << 29) || std::llabs(across) >= (int64_t{1} << 27) ||
            std::llabs(step) >= (int64_t{1} << 27)) {
            return false;
        }
        const int32_t a = int32_t(across);
        e[k] = _mm_add_epi32(_mm_set1_epi32(int32_t(start)), _mm_setr_epi32(0, a, 2 * a, 3 * a));
        down[k] = _mm_set1_epi32(int32_t(step));
    }
    const int columns = (1 << (lastX - firstX + 1)) - 1;
    const __m128i below = _mm_set1_epi32(-1);
    for (int64_t y = first; y <= last; ++y) {
        const __m128i inside = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(e[0], below), _mm_cmpgt_epi32(e[1], below)),
                                             _mm_cmpgt_epi32(e[2], below));
        const int covered = _mm_movemask_ps(_mm_castsi128_ps(inside)) & columns;
        if (covered != 0) {
            out.add(int(y), int(firstX) + __builtin_ctz(uint32_t(covered)), int(firstX) + 32 - __builtin_clz(uint32_t(covered)));
        }
        for (int k = 0; k < 3; ++k) e[k] = _mm_add_epi32(e[k], down[k]);
    }
    return true;
}
#else
// The plain build walks every triangle.
bool walkSmall(const Triangle&, const Rect&, int64_t, int64_t, Batcher&) { return false; }
#endif

#if SOFTBOARD_AVX2
// The coverage's rows as spans, filled into the batch with no call in the loop.
template <int kGroups>
SOFTBOARD_AVX2_TARGET void coverRows(NarrowCoverage& c, Batcher& out)
{
    for (int64_t y = c.first; y <= c.last;) {
        int space = 0;
        Span* spans = out.room(space);
        Span* const begin = spans;
        const int64_t end = std::min(c.last, y + space - 1);
        coverNarrowRows<kGroups>(c, y, end, [&](int64_t row, uint32_t covered) SOFTBOARD_AVX2_TARGET {
            if (covered != 0) {
                *spans++ = {int(row), c.firstX + __builtin_ctz(covered), c.firstX + 32 - __builtin_clz(covered)};
            }
        });
        y = end + 1;
        out.added(int(spans - begin));
    }
}

// A triangle whose pixel centres inside the clip lie within 16 columns and whose edge
// functions there fit 32 bits: covered in AVX2 lanes (raster_lanes.h), where the walks'
// set-up (two divisions an edge) costs more than such a triangle's rows. False, nothing done,
// for one that does not fit.
SOFTBOARD_AVX2_TARGET bool coverNarrow(const Triangle& tri, const Rect& clip, Batcher& out)
{
    return coverNarrowTriangle(tri, clip, [&out](auto groups, NarrowCoverage& c) SOFTBOARD_AVX2_TARGET {
        coverRows<groups.value>(c, out);
    });
}
#endif

// The covered pixels x0 <= x < x1 of each row y (memory rows, 0 at the top), top row first,
// into the batches.
void walkTriangle(const Triangle& tri, const Rect& clip, bool avx2, Batcher& out)
{
    if (clip.empty()) return;
    int64_t first, last;
    rowRange(tri, clip, first, last);
    if (first > last || walkSmall(tri, clip, first, last, out)) return;
#if SOFTBOARD_AVX2
    if (avx2 && coverNarrow(tri, clip, out)) return;
#else
    (void)avx2;
#endif

    // At the centre of pixel (x, y): E = a * (256x + 128) + K(y), K(y) = b * (256y + 128) + c.
    // E >= 0 is  x >= ceil(N / (256a))  with N = -K - 128a       when a > 0 (a left bound),
    //            x <= floor(M / (-256a)) with M =  K + 128a       when a < 0 (a right bound),
    //            K >= 0 for the whole row                         when a == 0.
    // N and M change by -256b and +256b per row; the walks keep the quotients exact.
    // Horizontal edges first: they bound rows, and the walks then start at the first row kept.
    const int64_t rowsFrom = first;
    for (const Edge& e : tri.edges) {
        if (e.a != 0) continue;
        int64_t from = rowsFrom, to = last;
        keepRowsInside(e.b * pixelCentre(rowsFrom) + e.c, kSubPixelOne * e.b, from, to);
        first = std::max(first, from);
        last = std::min(last, to);
    }
    if (first > last) return;
    // A triangle has a left and a right bound (its area is not zero); the third edge is one
    // or the other, or horizontal. Two on one side meet at the middle vertex: in the rows
    // whose centres lie above it the upper one bounds that side (the lower one's bound lies
    // past it there), below it the lower one, so a row needs two walks. In a row through the
    // vertex itself both lines pass through it, so both ask the same, x >= its x or x <= it,
    // strictly or not by the top-left rule, which is the same for both: a > 0 makes an edge
    // a left one. Such a row goes with the lower edge.
    int lefts = 0, rights = 0, left = -1, right = -1;
    for (int k = 0; k < 3; ++k) {
        const int64_t a = tri.edges[k].a;
        if (a > 0) ++lefts, left = left < 0 ? k : left;
        if (a < 0) ++rights, right = right < 0 ? k : right;
    }
    if (lefts == 0 || rights == 0) return;
    auto startAt = [&](const Edge& e, int64_t row, FloorDivWalk& w) {
        const int64_t k = e.b * pixelCentre(row) + e.c;
        if (e.a > 0) {
            w.start(-k - kPixelCentre * e.a, kSubPixelOne * e.a, -kSubPixelOne * e.b);
        } else {
            w.start(k + kPixelCentre * e.a, -kSubPixelOne * e.a, kSubPixelOne * e.b);
        }
    };
    // Every pixel centre the snapped corners' box holds lies inside the clip's columns, or
    // the rows' bounds are clamped to them.
    const bool clipped = tri.minX < pixelCentre(clip.minX) || tri.maxX >= pixelCentre(clip.maxX);
    FloorDivWalk side, other; // a walk on the side with two edges, and the lone one
    if (lefts == 1 && rights == 1) {
        startAt(tri.edges[left], first, side);
        startAt(tri.edges[right], first, other);
        clipped ? walkPair<true>(side, other, first, last, clip, out) : walkPair<false>(side, other, first, last, clip, out);
        return;
    }
    const bool pairLeft = lefts == 2;
    const int lone = pairLeft ? right : left;
    int pair[2], pairs = 0;
    for (int k = 0; k < 3; ++k) {
        if (k != lone) pair[pairs++] = k;
    }
    // Setup's edge k runs from vertex k to vertex k + 1, so a = y(k) - y(k + 1): the
    // vertices' heights from the top one's. The pair's edges meet at vertex pair[1] when they
    // are neighbours in that order (0 and 1, 1 and 2), else (0 and 2) at vertex 0.
    const int64_t a0 = tri.edges[0].a, a1 = tri.edges[1].a;
    const int64_t rise[3] = {0, -a0, -a0 - a1};
    const int64_t top = std::min({rise[0], rise[1], rise[2]});
    const int middle = pair[1] == pair[0] + 1 ? pair[1] : 0;
    const int64_t middleY = tri.minY + rise[middle] - top;
    // The upper edge is the one whose other end is the top vertex.
    const int e0 = pair[0], e1 = pair[1];
    const int far0 = e0 == middle ? (e0 + 1) % 3 : e0;
    const bool firstIsUpper = rise[far0] < rise[middle];
    const Edge& upper = tri.edges[firstIsUpper ? e0 : e1];
    const Edge& lower = tri.edges[firstIsUpper ? e1 : e0];
    // Rows whose centres lie above the vertex: first .. upperLast.
    const int64_t upperLast = std::min(last, firstCentreFrom(middleY) - 1);
    FloorDivWalk& leftWalk = pairLeft ? side : other;
    FloorDivWalk& rightWalk = pairLeft ? other : side;
    startAt(tri.edges[lone], first, other);
    int64_t row = first;
    if (first <= upperLast) {
        startAt(upper, first, side);
        clipped ? walkPair<true>(leftWalk, rightWalk, first, upperLast, clip, out)
                : walkPair<false>(leftWalk, rightWalk, first, upperLast, clip, out);
        row = upperLast + 1;
    }
    if (row > last) return;
    startAt(lower, row, side);
    clipped ? walkPair<true>(leftWalk, rightWalk, row, last, clip, out)
            : walkPair<false>(leftWalk, rightWalk, row, last, clip, out);
}

void rasterizeReference(const Triangle& tri, const Rect& clip, Batcher& out)
{
    if (clip.empty()) return;
    const int64_t firstX = std::max<int64_t>(clip.minX, floorDiv(tri.minX, kSubPixelOne));
    const int64_t lastX = std::min<int64_t>(clip.maxX - 1, floorDiv(tri.maxX, kSubPixelOne));
    const int64_t firstY = std::max<int64_t>(clip.minY, floorDiv(tri.minY, kSubPixelOne));
    const int64_t lastY = std::min<int64_t>(clip.maxY - 1, floorDiv(tri.maxY, kSubPixelOne));
    for (int64_t y = firstY; y <= lastY; ++y) {
        for (int64_t x = firstX; x <= lastX; ++x) {
            const int64_t px = pixelCentre(x), py = pixelCentre(y);
            bool inside = true;
            for (const Edge& e : tri.edges) inside = inside && e.at(px, py) >= 0;
            if (inside) out.add(int(y), int(x), int(x + 1));
        }
    }
}

} // namespace

void rasterize(const Triangle& tri, const Rect& clip, Rasterizer rasterizer, const SpanSink& sink)
{
    Batcher out(sink);
    if (rasterizer == Rasterizer::Reference) {
        rasterizeReference(tri, clip, out);
    } else {
        walkTriangle(tri, clip, rasterizer == Rasterizer::Avx2, out);
    }
    out.flush();
}

} // namespace softboard

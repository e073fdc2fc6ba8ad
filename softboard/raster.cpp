// raster.cpp - the span rasterizer and its plain per-pixel reference.
#include "softboard/raster.h"

#include <algorithm>

namespace softboard {

namespace {

int64_t floorDiv(int64_t n, int64_t d) // d > 0
{
    int64_t q = n / d;
    if ((n % d) != 0 && n < 0) --q;
    return q;
}

// floor(n(y) / d) for n growing by a fixed step each row, without a division per row:
// n = q * d + r with 0 <= r < d, and the step split the same way once.
struct FloorDivWalk {
    int64_t q = 0, r = 0, stepQ = 0, stepR = 0, d = 1;

    void start(int64_t n, int64_t divisor, int64_t step)
    {
        d = divisor;
        q = floorDiv(n, d);
        r = n - q * d;
        stepQ = floorDiv(step, d);
        stepR = step - stepQ * d;
    }
    void next()
    {
        // Without a branch: whether the remainder wraps follows the edge's slope, which a
        // predictor guesses badly, and this runs for every edge of every row.
        r += stepR;
        const int64_t wrap = r >= d ? 1 : 0;
        q += stepQ + wrap;
        r -= d & -wrap;
    }
    int64_t floor() const { return q; }
    int64_t ceil() const { return q + (r != 0 ? 1 : 0); }
};

int64_t pixelCentre(int64_t pixel) { return pixel * kSubPixelOne + kPixelCentre; }

// Rows whose centre lies within the triangle's vertical extent, inside the clip.
void rowRange(const Triangle& tri, const Rect& clip, int64_t& first, int64_t& last)
{
    first = std::max<int64_t>(clip.minY, -floorDiv(-(tri.minY - kPixelCentre), kSubPixelOne));
    last = std::min<int64_t>(clip.maxY - 1, floorDiv(tri.maxY - kPixelCentre, kSubPixelOne));
}

} // namespace

void rasterizeTriangle(const Triangle& tri, const Rect& clip, const SpanSink& sink)
{
    if (clip.empty()) return;
    int64_t first, last;
    rowRange(tri, clip, first, last);
    if (first > last) return;

    // At the centre of pixel (x, y): E = a * (256x + 128) + K(y), K(y) = b * (256y + 128) + c.
    // E >= 0 is  x >= ceil(N / (256a))  with N = -K - 128a       when a > 0 (a left bound),
    //            x <= floor(M / (-256a)) with M =  K + 128a       when a < 0 (a right bound),
    //            K >= 0 for the whole row                         when a == 0.
    // N and M change by -256b and +256b per row; the walks keep the quotients exact.
    std::array<FloorDivWalk, 3> walk;
    std::array<int, 3> kind{}; // +1 left bound, -1 right bound, 0 horizontal edge
    std::array<int64_t, 3> rowK{}, stepK{};
    const int64_t py0 = pixelCentre(first);
    for (int i = 0; i < 3; ++i) {
        const Edge& e = tri.edges[i];
        const int64_t k = e.b * py0 + e.c;
        if (e.a > 0) {
            kind[i] = 1;
            walk[i].start(-k - kPixelCentre * e.a, kSubPixelOne * e.a, -kSubPixelOne * e.b);
        } else if (e.a < 0) {
            kind[i] = -1;
            walk[i].start(k + kPixelCentre * e.a, -kSubPixelOne * e.a, kSubPixelOne * e.b);
        } else {
            rowK[i] = k;
            stepK[i] = kSubPixelOne * e.b;
        }
    }

    for (int64_t y = first; y <= last; ++y) {
        int64_t x0 = clip.minX;
        int64_t x1 = int64_t{clip.maxX} - 1; // inclusive while bounds are merged
        for (int i = 0; i < 3; ++i) {
            if (kind[i] > 0) {
                x0 = std::max(x0, walk[i].ceil());
                walk[i].next();
            } else if (kind[i] < 0) {
                x1 = std::min(x1, walk[i].floor());
                walk[i].next();
            } else {
                if (rowK[i] < 0) x1 = x0 - 1;
                rowK[i] += stepK[i];
            }
        }
        if (x0 <= x1) sink.emit(sink.user, int(y), int(x0), int(x1 + 1));
    }
}

void rasterizeTriangleReference(const Triangle& tri, const Rect& clip, const SpanSink& sink)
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
            if (inside) sink.emit(sink.user, int(y), int(x), int(x + 1));
        }
    }
}

} // namespace softboard

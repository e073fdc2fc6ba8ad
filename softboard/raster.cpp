// raster.cpp - the span rasterizer and its plain per-pixel reference.
#include "softboard/raster.h"

#include "softboard/raster_walk.h"

#include <algorithm>

namespace softboard {

void rasterizeTriangle(const Triangle& tri, const Rect& clip, const SpanSink& sink)
{
    raster::walkTriangle(tri, clip, [&sink](int y, int x0, int x1) { sink.emit(sink.user, y, x0, x1); });
}

void rasterizeTriangleReference(const Triangle& tri, const Rect& clip, const SpanSink& sink)
{
    if (clip.empty()) return;
    const int64_t firstX = std::max<int64_t>(clip.minX, raster::floorDiv(tri.minX, kSubPixelOne));
    const int64_t lastX = std::min<int64_t>(clip.maxX - 1, raster::floorDiv(tri.maxX, kSubPixelOne));
    const int64_t firstY = std::max<int64_t>(clip.minY, raster::floorDiv(tri.minY, kSubPixelOne));
    const int64_t lastY = std::min<int64_t>(clip.maxY - 1, raster::floorDiv(tri.maxY, kSubPixelOne));
    for (int64_t y = firstY; y <= lastY; ++y) {
        for (int64_t x = firstX; x <= lastX; ++x) {
            const int64_t px = raster::pixelCentre(x), py = raster::pixelCentre(y);
            bool inside = true;
            for (const Edge& e : tri.edges) inside = inside && e.at(px, py) >= 0;
            if (inside) sink.emit(sink.user, int(y), int(x), int(x + 1));
        }
    }
}

} // namespace softboard

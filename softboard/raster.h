// raster.h - coverage: which pixels of the clip rectangle a set-up triangle covers, handed
// on as horizontal spans.
#ifndef SOFTBOARD_RASTER_H
#define SOFTBOARD_RASTER_H

#include "softboard/framebuffer.h"
#include "softboard/setup.h"

namespace softboard {

// Receives the covered pixels x0 <= x < x1 of row y (memory rows, 0 at the top), top row
// first. Called once per span, never per pixel.
struct SpanSink {
    void (*emit)(void* user, int y, int x0, int x1);
    void* user;
};

// The fast rasterizer: per row, each edge's first or last covered column comes from an
// exact integer walk, so a row costs a few additions however wide it is.
void rasterizeTriangle(const Triangle& tri, const Rect& clip, const SpanSink& sink);

// The plain one, for checking the fast one: every pixel of the bounding box tested against
// the three edge functions, each covered pixel emitted as a span of one.
void rasterizeTriangleReference(const Triangle& tri, const Rect& clip, const SpanSink& sink);

} // namespace softboard

#endif

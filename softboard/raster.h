// raster.h - coverage: which pixels of the clip rectangle a set-up triangle covers, handed to
// a span loop in batches of horizontal spans.
#ifndef SOFTBOARD_RASTER_H
#define SOFTBOARD_RASTER_H

#include "softboard/framebuffer.h"
#include "softboard/setup.h"

namespace softboard {

// The covered pixels x0 <= x < x1 of row y (memory rows, 0 at the top).
struct Span {
    int y, x0, x1;
};
// At most this many spans to a batch. A glyph's rows are a few pixels long: one call per
// triangle rather than per row, and the loop's set-up once per batch, are felt there.
constexpr int kSpanBatch = 64;

// Receives a triangle's spans, top row first, a batch at a time; never called per pixel.
struct SpanSink {
    void (*spans)(void* loop, const Span* batch, int count);
    void* loop;

    // The sink that hands each batch to run(loop, batch, count): the loop's own per-triangle
    // data travels typed, and this is the one place it is known by address alone.
    template <auto kRun, typename Loop>
    static SpanSink into(Loop& loop)
    {
        return {[](void* data, const Span* batch, int count) { kRun(*static_cast<Loop*>(data), batch, count); },
                &loop};
    }
};

// Fast: per row, each edge's first or last covered column comes from an exact integer walk,
// so a row costs a few additions however wide it is. Avx2: the same spans, a triangle whose
// pixel centres lie within 16 columns covered by its edge functions in AVX2 lanes instead;
// only where the processor has AVX2. Reference: the plain one, for checking the fast ones:
// every pixel of the bounding box tested against the three edge functions, each covered
// pixel a span of one.
enum class Rasterizer { Fast, Avx2, Reference };

// The triangle's covered pixels inside the clip, to the sink.
void rasterize(const Triangle& tri, const Rect& clip, Rasterizer rasterizer, const SpanSink& sink);

} // namespace softboard

#endif

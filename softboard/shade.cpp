// shade.cpp - one triangle's shading: the chosen span loop's data prepared, then the triangle
// rasterized into it.
#include "softboard/shade.h"

#include "softboard/marks.h"
#include "softboard/ramp_lanes.h"
#include "softboard/simd.h"
#include "softboard/span_avx2.h"
#include "softboard/span_avx512.h"
#include "softboard/span_plain.h"
#include "softboard/span_sse2.h"
#include "softboard/span_textured_lanes.h"

#include <algorithm>
#include <type_traits>

namespace softboard {

namespace {

int64_t floorPixel(int64_t subPixels) // floor(subPixels / 256)
{
    return subPixels >= 0 ? subPixels / kSubPixelOne : -((-subPixels + kSubPixelOne - 1) / kSubPixelOne);
}

// What every loop kind starts from.
struct ShadeJob {
    const Pipeline& pipeline;
    const Triangle& tri;
    const DecodedTexture& texture;
    const Rect& clip;
    Rasterizer rasterizer;
    Target target;
};

// The triangle's spans, in batches, through run(data, batch, count).
template <auto kRun, typename Loop>
void rasterizeInto(const ShadeJob& job, Loop& data)
{
    rasterize(job.tri, job.clip, job.rasterizer, SpanSink::into<kRun>(data));
}

void shadeRamp(const ShadeJob& job)
{
    RampTriangle ramp = prepareRamp(job.pipeline, job.tri, job.target);
    rasterizeInto<runRamp>(job, ramp);
}

void shadeGeneral(const ShadeJob& job)
{
    GeneralTriangle general = prepareGeneral(job.pipeline, job.tri, job.texture, job.target);
    rasterizeInto<runGeneral>(job, general);
}

} // namespace

#if SOFTBOARD_AVX2

namespace {

void shadeAvx2Ramp(const ShadeJob& job)
{
    avx2::RampTriangle ramp;
    sse2::prepareRamp(job.pipeline, job.tri, job.target, ramp.sse2);
    avx2::prepareRamp(ramp);
    rasterizeInto<avx2::runRamp>(job, ramp);
}

// A triangle no span of which reaches sixteen pixels, its ramp prepared: on the AVX-512 set
// drawn whole where it can be, each row's pixels written through masked stores as its
// coverage is found; else rasterized into the narrow ramp. (The AVX2 set keeps the spans:
// without masked stores a row's write reads the row first, and done row by row as found
// that measured slower than the spans.)
void drawNarrowRamp(SpanLoop loop, const Triangle& tri, sse2::RampTriangle& ramp, const Rect& clip,
                    Rasterizer rasterizer)
{
    if (loop == SpanLoop::Avx512Ramp && rasterizer == Rasterizer::Fast && avx512::drawNarrowRamp(ramp, clip)) return;
    // The processor has AVX2 for the coverage too.
    rasterize(tri, clip, rasterizer == Rasterizer::Fast ? Rasterizer::Avx2 : rasterizer,
              SpanSink::into<avx2::runNarrowRamp>(ramp));
}

void shadeNarrowRamp(const ShadeJob& job)
{
    sse2::RampTriangle ramp;
    sse2::prepareRamp(job.pipeline, job.tri, job.target, ramp);
    drawNarrowRamp(job.pipeline.loop, job.tri, ramp, job.clip, job.rasterizer);
}

// A triangle set up by setupRamp that is not narrow, through the wider ramp whose data is
// Wide (avx2:: or avx512::RampTriangle, made from the SSE2 ramp's): apart from the narrow
// ones' way, so that theirs does not make room for this data.
template <typename Wide>
[[gnu::noinline]] void wideRamp(const Triangle& tri, const sse2::RampTriangle& ramp, const Rect& clip,
                                Rasterizer rasterizer)
{
    Wide wide;
    wide.sse2 = ramp;
    if constexpr (std::is_same_v<Wide, avx2::RampTriangle>) {
        avx2::prepareRamp(wide);
        rasterize(tri, clip, rasterizer, SpanSink::into<avx2::runRamp>(wide));
    } else {
        avx512::prepareRamp(wide);
        rasterize(tri, clip, rasterizer, SpanSink::into<avx512::runRamp>(wide));
    }
}

void shadeAvx512Ramp(const ShadeJob& job)
{
    avx512::RampTriangle ramp;
    sse2::prepareRamp(job.pipeline, job.tri, job.target, ramp.sse2);
    avx512::prepareRamp(ramp);
    rasterizeInto<avx512::runRamp>(job, ramp);
}

} // namespace

#elif SOFTBOARD_SSE2

namespace {

// Without the AVX2 loops the pipeline chooses none.
void shadeAvx2Ramp(const ShadeJob&) {}
void shadeNarrowRamp(const ShadeJob&) {}
void shadeAvx512Ramp(const ShadeJob&) {}

} // namespace

#endif

#if SOFTBOARD_SSE2

namespace {

// A triangle no span of which reaches sixteen pixels, the AVX2 ramp's step: the narrow ramp
// (the SSE2 ramp's data, a span in one write) draws it, the same pixels, with less to set up
// for each span.
bool narrow(const Triangle& tri) { return tri.maxX - tri.minX < 16 * kSubPixelOne; }

void shadeSse2Ramp(const ShadeJob& job)
{
    sse2::RampTriangle ramp;
    sse2::prepareRamp(job.pipeline, job.tri, job.target, ramp);
    rasterizeInto<sse2::runRamp>(job, ramp);
}

void shadeSse2IteratedBlend(const ShadeJob& job)
{
    sse2::IteratedTriangle iterated = sse2::prepareIterated(job.pipeline, job.tri, job.target);
    rasterizeInto<sse2::runIteratedBlend>(job, iterated);
}

} // namespace

// The columns the triangle's pixel centres can fall in, within the clip, and its column table
// where every row samples them alike (filled from columns; taken, where not null, says which).
void columnTableOf(const Triangle& tri, const Rect& clip, sse2::TexturedTriangle& textured, sse2::ColumnTables& columns,
                   sse2::ColumnTableTaken* taken)
{
    const int first = int(std::max<int64_t>(clip.minX, floorPixel(tri.minX)));
    const int last = int(std::min<int64_t>(clip.maxX - 1, floorPixel(tri.maxX)));
    if (textured.qFlat && tri.s.dy == 0.0 && first <= last && last - first < sse2::kMaxColumns) {
        sse2::fillColumns(textured, first, last, columns, taken);
    } else if (taken != nullptr) {
        *taken = {};
    }
}

namespace {

// A textured triangle whose loop data and column table are ready: the spans through run (the
// SSE2 or the AVX2 loop), unless narrow(data, clip, rasterizer) drew it whole.
template <auto kRun, auto kNarrow>
void texturedRows(const Triangle& tri, const Rect& clip, Rasterizer rasterizer, sse2::TexturedTriangle& textured)
{
    if (kNarrow(textured, clip, rasterizer)) return;
    rasterize(tri, clip, rasterizer, SpanSink::into<kRun>(textured));
}

// A textured triangle whose loop data is prepared: its column table, then its rows.
template <auto kRun, auto kNarrow>
void texturedWith(const Triangle& tri, const Rect& clip, Rasterizer rasterizer, sse2::TexturedTriangle& textured,
                  sse2::ColumnTables& columns)
{
    columnTableOf(tri, clip, textured, columns, nullptr);
    texturedRows<kRun, kNarrow>(tri, clip, rasterizer, textured);
}

// The textured loops' data, then the triangle through texturedWith.
template <auto kRun, auto kNarrow>
void shadeTextured(const ShadeJob& job)
{
    // Without a texture every texel is opaque black, which the general loop draws.
    if (!job.texture.valid) return shadeGeneral(job);
    sse2::TexturedTriangle textured;
    sse2::prepareTextured(job.pipeline, job.tri, job.texture, job.target, textured);
    // Tables a thread: the triangles that draw on it after one another share them.
    static thread_local sse2::ColumnTables columns;
    texturedWith<kRun, kNarrow>(job.tri, job.clip, job.rasterizer, textured, columns);
}

// The SSE2 set covers every textured triangle through the rasterizer's spans.
bool spansOnly(const sse2::TexturedTriangle&, const Rect&, Rasterizer) { return false; }

void shadeSse2Textured(const ShadeJob& job) { shadeTextured<sse2::runTextured, spansOnly>(job); }

#if SOFTBOARD_AVX2

// The AVX2 blending loops take the SSE2 loops' data.
void shadeAvx2IteratedBlend(const ShadeJob& job)
{
    sse2::IteratedTriangle iterated = sse2::prepareIterated(job.pipeline, job.tri, job.target);
    rasterizeInto<avx2::runIteratedBlend>(job, iterated);
}

// A glyph's triangle (a white bilinear texture, every row flat, its columns in the table)
// whose columns fit the AVX2 coverage is drawn row by row as it is covered, whether or not the
// spans would keep its rows' mixes (the rows as covered do the same operations, and fewer).
bool narrowGlyph(const sse2::TexturedTriangle& textured, const Rect& clip, Rasterizer rasterizer)
{
    return rasterizer == Rasterizer::Fast && textured.columnRows && textured.bilinear && textured.whiteTexture &&
           avx2::shadeNarrowColumnRows(textured, clip);
}

void shadeAvx2Textured(const ShadeJob& job) { shadeTextured<avx2::runTextured, narrowGlyph>(job); }

// The same on the AVX-512 set, its glyphs' rows in groups of sixteen lanes, up to 32 columns.
bool narrowGlyphAvx512(const sse2::TexturedTriangle& textured, const Rect& clip, Rasterizer rasterizer)
{
    return rasterizer == Rasterizer::Fast && textured.columnRows && textured.bilinear && textured.whiteTexture &&
           avx512::shadeNarrowColumnRows(textured, clip);
}

void shadeAvx512Textured(const ShadeJob& job) { shadeTextured<avx2::runTextured, narrowGlyphAvx512>(job); }

void shadeAvx512IteratedBlend(const ShadeJob& job)
{
    sse2::IteratedTriangle iterated = sse2::prepareIterated(job.pipeline, job.tri, job.target);
    rasterizeInto<avx512::runIteratedBlend>(job, iterated);
}

#else

// Without the AVX2 loops the pipeline chooses none of these.
void shadeAvx2IteratedBlend(const ShadeJob&) {}
void shadeAvx2Textured(const ShadeJob&) {}
void shadeAvx512Textured(const ShadeJob&) {}
void shadeAvx512IteratedBlend(const ShadeJob&) {}

#endif

void shadeWith(const ShadeJob& job)
{
    switch (job.pipeline.loop) {
    case SpanLoop::None: return;
    case SpanLoop::Ramp: return shadeRamp(job);
    case SpanLoop::General: return shadeGeneral(job);
    case SpanLoop::Sse2Ramp: return shadeSse2Ramp(job);
    // The AVX-512 set runs on processors with AVX2 only.
    case SpanLoop::Avx2Ramp: return narrow(job.tri) ? shadeNarrowRamp(job) : shadeAvx2Ramp(job);
    case SpanLoop::Avx512Ramp: return narrow(job.tri) ? shadeNarrowRamp(job) : shadeAvx512Ramp(job);
    case SpanLoop::Sse2IteratedBlend: return shadeSse2IteratedBlend(job);
    case SpanLoop::Avx2IteratedBlend: return shadeAvx2IteratedBlend(job);
    case SpanLoop::Avx512IteratedBlend: return shadeAvx512IteratedBlend(job);
    case SpanLoop::Sse2Textured: return shadeSse2Textured(job);
    case SpanLoop::Avx2Textured: return shadeAvx2Textured(job);
    case SpanLoop::Avx512Textured: return shadeAvx512Textured(job);
    }
}

} // namespace

void shadePreparedTextured(SpanLoop loop, const Triangle& tri, const Rect& clip, Rasterizer rasterizer,
                           sse2::TexturedTriangle& textured)
{
#if SOFTBOARD_AVX2
    if (loop == SpanLoop::Avx2Textured) return texturedRows<avx2::runTextured, narrowGlyph>(tri, clip, rasterizer, textured);
    if (loop == SpanLoop::Avx512Textured) {
        return texturedRows<avx2::runTextured, narrowGlyphAvx512>(tri, clip, rasterizer, textured);
    }
#else
    (void)loop;
#endif
    texturedRows<sse2::runTextured, spansOnly>(tri, clip, rasterizer, textured);
}

#else

namespace {

// Without SSE2 the pipeline chooses only plain loops.
void shadeWith(const ShadeJob& job)
{
    switch (job.pipeline.loop) {
    case SpanLoop::Ramp: return shadeRamp(job);
    case SpanLoop::General: return shadeGeneral(job);
    default: return;
    }
}

} // namespace

#endif

Rect reach(const Triangle& tri, const Rect& clip)
{
    // Column x's centre is 256 x + 128: the first at or past minX, the last at or before maxX.
    const int64_t x0 = floorPixel(tri.minX - kPixelCentre + kSubPixelOne - 1), x1 = floorPixel(tri.maxX - kPixelCentre) + 1;
    const int64_t y0 = floorPixel(tri.minY - kPixelCentre + kSubPixelOne - 1), y1 = floorPixel(tri.maxY - kPixelCentre) + 1;
    return {int(std::clamp<int64_t>(x0, clip.minX, clip.maxX)), int(std::clamp<int64_t>(y0, clip.minY, clip.maxY)),
            int(std::clamp<int64_t>(x1, clip.minX, clip.maxX)), int(std::clamp<int64_t>(y1, clip.minY, clip.maxY))};
}

void shadeTriangle(const Pipeline& pipeline, const Triangle& tri, FrameBuffer& fb, const Rect& clip,
                   const DecodedTexture& texture, Rasterizer rasterizer)
{
    if (!fb.open) return;
    shadeWith({pipeline, tri, texture, clip, rasterizer, {fb.backPixels(), fb.width}});
}

#if SOFTBOARD_SSE2

bool takesRampFront(const Pipeline& pipeline)
{
    const SpanLoop loop = pipeline.loop;
    return !pipeline.fastFromConstant &&
           (loop == SpanLoop::Sse2Ramp || loop == SpanLoop::Avx2Ramp || loop == SpanLoop::Avx512Ramp);
}

namespace {

// The spans of a triangle set up by setupRamp, narrow or not, through the set's ramp.
void rampSpans(SpanLoop loop, const Triangle& tri, sse2::RampTriangle& ramp, const Rect& clip,
               Rasterizer rasterizer)
{
#if SOFTBOARD_AVX2
    if (loop != SpanLoop::Sse2Ramp) {
        if (narrow(tri)) return drawNarrowRamp(loop, tri, ramp, clip, rasterizer);
        return loop == SpanLoop::Avx2Ramp ? wideRamp<avx2::RampTriangle>(tri, ramp, clip, rasterizer)
                                          : wideRamp<avx512::RampTriangle>(tri, ramp, clip, rasterizer);
    }
#else
    (void)loop;
#endif
    rasterize(tri, clip, rasterizer, SpanSink::into<sse2::runRamp>(ramp));
}

} // namespace

void shadeRampFront(const RampFront& front, const void* a, const void* b, const void* c, Rasterizer rasterizer)
{
    sse2::RampTriangle ramp;
    FrameBuffer& fb = *front.fb;
    Triangle& tri = *front.tri;
    const Target target{fb.backPixels(), fb.width};
#if SOFTBOARD_AVX2
    // The AVX2 and AVX-512 sets run only where the processor has AVX2.
    const SetupResult setUp = front.loop == SpanLoop::Sse2Ramp
                                  ? setupRamp(front.settings, a, b, c, target, tri, ramp)
                                  : setupRampAvx2(front.settings, a, b, c, target, tri, ramp);
#else
    const SetupResult setUp = setupRamp(front.settings, a, b, c, target, tri, ramp);
#endif
    if (setUp != SetupResult::Draw) return;
    // What the next clear fills again.
    Contents& contents = fb.backContents();
    if (contents.known) markTriangle(contents, tri, front.clip);
    rampSpans(front.loop, tri, ramp, front.clip, rasterizer);
}

void shadeHeldRamps(const RampFront& front, HeldRamps& held, Rasterizer rasterizer)
{
#if SOFTBOARD_AVX512
    HeldRampLanes lanes;
    uint32_t draw = setupHeldRamps(front.settings, held, lanes);
    held.count = 0;
    FrameBuffer& fb = *front.fb;
    Triangle& tri = *front.tri;
    const Target target{fb.backPixels(), fb.width};
    Contents& contents = fb.backContents();
    // The tiny ones' pixels are worked out for all lanes at once, and written in order: those
    // before each lane drawn another way first.
    HeldTinyRamps tiny;
    uint32_t tinyLanes = rasterizer == Rasterizer::Fast ? avx512::heldTinyRamps(lanes, draw, front.clip, target, tiny) : 0;
    for (; draw != 0; draw &= draw - 1) {
        const int lane = __builtin_ctz(draw);
        sse2::RampTriangle ramp;
        if ((tinyLanes >> lane) & 1) {
            if (contents.known) {
                rampOfLane(lanes, lane, target, tri, ramp);
                markTriangle(contents, tri, front.clip);
            }
            continue;
        }
        const uint32_t before = tinyLanes & ((uint32_t{1} << lane) - 1);
        avx512::drawHeldTinyRamps(tiny, before, target.stride);
        tinyLanes &= ~before;
        rampOfLane(lanes, lane, target, tri, ramp);
        if (contents.known) markTriangle(contents, tri, front.clip);
        // Most are drawn whole from the lanes alone; the rest need the ramp's every field.
        if (narrow(tri) && rasterizer == Rasterizer::Fast && avx512::drawNarrowRamp(ramp, front.clip)) continue;
        sse2::completeRamp(ramp);
        rampSpans(front.loop, tri, ramp, front.clip, rasterizer);
    }
    avx512::drawHeldTinyRamps(tiny, tinyLanes, target.stride);
#else
    (void)front, (void)rasterizer;
    held.count = 0;
#endif
}

#else

bool takesRampFront(const Pipeline&) { return false; }

// Without SSE2 no pipeline takes it.
void shadeRampFront(const RampFront&, const void*, const void*, const void*, Rasterizer)
{
}

void shadeHeldRamps(const RampFront&, HeldRamps& held, Rasterizer) { held.count = 0; }

#endif

} // namespace softboard

// shade.cpp - one triangle's shading: the chosen span loop's data prepared, then the triangle
// rasterized into it.
#include "softboard/shade.h"

#include "softboard/simd.h"
#include "softboard/span_avx2.h"
#include "softboard/span_avx512.h"
#include "softboard/span_plain.h"
#include "softboard/span_sse2.h"
#include "softboard/span_textured_lanes.h"

#include <algorithm>

namespace softboard {

namespace {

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

void shadeAvx2NarrowRamp(const ShadeJob& job)
{
    sse2::RampTriangle ramp;
    sse2::prepareRamp(job.pipeline, job.tri, job.target, ramp);
    // The processor has AVX2 for the coverage too.
    const Rasterizer rasterizer = job.rasterizer == Rasterizer::Fast ? Rasterizer::Avx2 : job.rasterizer;
    rasterize(job.tri, job.clip, rasterizer, SpanSink::into<avx2::runNarrowRamp>(ramp));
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
void shadeAvx2NarrowRamp(const ShadeJob&) {}
void shadeAvx512Ramp(const ShadeJob&) {}

} // namespace

#endif

#if SOFTBOARD_SSE2

namespace {

int64_t floorPixel(int64_t subPixels) // floor(subPixels / 256)
{
    return subPixels >= 0 ? subPixels / kSubPixelOne : -((-subPixels + kSubPixelOne - 1) / kSubPixelOne);
}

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

// The textured loops' data, then the spans through run (the SSE2 or the AVX2 loop), unless
// narrow(job, data) drew the triangle whole.
template <auto kRun, auto kNarrow>
void shadeTextured(const ShadeJob& job)
{
    // Without a texture every texel is opaque black, which the general loop draws.
    if (!job.texture.valid) return shadeGeneral(job);
    const Triangle& tri = job.tri;
    sse2::TexturedTriangle textured;
    sse2::prepareTextured(job.pipeline, tri, job.texture, job.target, textured);
    // The columns the triangle's pixel centres can fall in, within the clip.
    const int first = int(std::max<int64_t>(job.clip.minX, floorPixel(tri.minX)));
    const int last = int(std::min<int64_t>(job.clip.maxX - 1, floorPixel(tri.maxX)));
    // One table a thread: the triangles that draw on it one after another share it.
    static thread_local sse2::ColumnTables columns;
    if (textured.qFlat && tri.s.dy == 0.0 && first <= last && last - first < sse2::kMaxColumns) {
        sse2::fillColumns(textured, first, last, columns);
    }
    if (kNarrow(job, textured)) return;
    rasterizeInto<kRun>(job, textured);
}

// The SSE2 set covers every textured triangle through the rasterizer's spans.
bool spansOnly(const ShadeJob&, const sse2::TexturedTriangle&) { return false; }

void shadeSse2Textured(const ShadeJob& job) { shadeTextured<sse2::runTextured, spansOnly>(job); }

#if SOFTBOARD_AVX2

// The AVX2 blending loops take the SSE2 loops' data.
void shadeAvx2IteratedBlend(const ShadeJob& job)
{
    sse2::IteratedTriangle iterated = sse2::prepareIterated(job.pipeline, job.tri, job.target);
    rasterizeInto<avx2::runIteratedBlend>(job, iterated);
}

// A glyph's triangle (a white bilinear texture, every row flat, its columns in the table, the
// mixes not kept) whose columns fit the AVX2 coverage is drawn row by row as it is covered.
bool narrowGlyph(const ShadeJob& job, const sse2::TexturedTriangle& textured)
{
    return job.rasterizer == Rasterizer::Fast && textured.columnRows && textured.bilinear && textured.whiteTexture &&
           !textured.mixedRows && avx2::shadeNarrowColumnRows(textured, job.clip);
}

void shadeAvx2Textured(const ShadeJob& job) { shadeTextured<avx2::runTextured, narrowGlyph>(job); }

void shadeAvx512IteratedBlend(const ShadeJob& job)
{
    sse2::IteratedTriangle iterated = sse2::prepareIterated(job.pipeline, job.tri, job.target);
    rasterizeInto<avx512::runIteratedBlend>(job, iterated);
}

#else

// Without the AVX2 loops the pipeline chooses none of these.
void shadeAvx2IteratedBlend(const ShadeJob&) {}
void shadeAvx2Textured(const ShadeJob&) {}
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
    case SpanLoop::Avx2Ramp: return narrow(job.tri) ? shadeAvx2NarrowRamp(job) : shadeAvx2Ramp(job);
    case SpanLoop::Avx512Ramp: return narrow(job.tri) ? shadeAvx2NarrowRamp(job) : shadeAvx512Ramp(job);
    case SpanLoop::Sse2IteratedBlend: return shadeSse2IteratedBlend(job);
    case SpanLoop::Avx2IteratedBlend: return shadeAvx2IteratedBlend(job);
    case SpanLoop::Avx512IteratedBlend: return shadeAvx512IteratedBlend(job);
    case SpanLoop::Sse2Textured: return shadeSse2Textured(job);
    case SpanLoop::Avx2Textured: return shadeAvx2Textured(job);
    }
}

} // namespace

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

void shadeTriangle(const Pipeline& pipeline, const Triangle& tri, FrameBuffer& fb, const Rect& clip,
                   const DecodedTexture& texture, Rasterizer rasterizer)
{
    if (!fb.open) return;
    shadeWith({pipeline, tri, texture, clip, rasterizer, {fb.backPixels(), fb.width}});
}

} // namespace softboard

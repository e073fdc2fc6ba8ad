// shade.h - one triangle's shading: its span loop's data prepared, the triangle rasterized,
// its spans run through the loop the pipeline chose.
#ifndef SOFTBOARD_SHADE_H
#define SOFTBOARD_SHADE_H

#include "softboard/framebuffer.h"
#include "softboard/pipeline.h"
#include "softboard/raster.h"
#include "softboard/setup.h"
#include "softboard/setup_held.h"
#include "softboard/setup_ramp.h"
#include "softboard/span_plain.h"
#include "softboard/span_sse2.h"
#include "softboard/texture.h"

namespace softboard {

// Draws one set-up triangle into the back buffer.
void shadeTriangle(const Pipeline& pipeline, const Triangle& tri, FrameBuffer& fb, const Rect& clip,
                   const DecodedTexture& texture, Rasterizer rasterizer);

#if SOFTBOARD_SSE2
// shadeTriangle's column table for a triangle of the textured loops whose loop data is
// prepared (sse2::prepareTextured, the texture valid), where its rows all sample its columns
// alike: from columns, taken (where not null) told which table it was, or none.
void columnTableOf(const Triangle& tri, const Rect& clip, sse2::TexturedTriangle& textured, sse2::ColumnTables& columns,
                   sse2::ColumnTableTaken* taken);
// The rest of shadeTriangle for such a triangle of the SSE2, AVX2 or AVX-512 textured loop
// (loop), its column table too made: its pixels.
void shadePreparedTextured(SpanLoop loop, const Triangle& tri, const Rect& clip, Rasterizer rasterizer,
                           sse2::TexturedTriangle& textured);
#endif

// The pixels inside the clip whose centres lie in the triangle's bounding box: all it can cover.
Rect reach(const Triangle& tri, const Rect& clip);

// Whether the pipeline's triangles can be drawn by shadeRampFront: the opaque ramp of
// iterated colour, on the SSE2, AVX2 or AVX-512 set.
bool takesRampFront(const Pipeline& pipeline);
// What shadeRampFront draws by: the pipeline's loop, what setupRamp reads of the settings,
// the clip rectangle, the screen, and where the triangle is set up.
struct RampFront {
    SpanLoop loop = SpanLoop::None;
    RampSettings settings;
    Rect clip{0, 0, 0, 0};
    FrameBuffer* fb = nullptr;
    Triangle* tri = nullptr;
};
// Draws the triangle of three vertex records of such a pipeline, set up by setupRamp, into
// the back buffer: the pixels shadeTriangle draws of the same triangle set up by
// setupTriangle. Marks its reach in the buffer's contents, where they are known.
void shadeRampFront(const RampFront& front, const void* a, const void* b, const void* c, Rasterizer rasterizer);
// Draws the triangles held for such a pipeline on the AVX-512 set, in the order they were
// held, set up eight at a time (setupHeldRamps): each one's pixels and marks those of
// shadeRampFront. None are held afterwards.
void shadeHeldRamps(const RampFront& front, HeldRamps& held, Rasterizer rasterizer);

} // namespace softboard

#endif

// shade.h - one triangle's shading: its span loop's data prepared, the triangle rasterized,
// its spans run through the loop the pipeline chose.
#ifndef SOFTBOARD_SHADE_H
#define SOFTBOARD_SHADE_H

#include "softboard/framebuffer.h"
#include "softboard/pipeline.h"
#include "softboard/raster.h"
#include "softboard/setup.h"
#include "softboard/setup_ramp.h"
#include "softboard/span_plain.h"
#include "softboard/texture.h"

namespace softboard {

// Draws one set-up triangle into the back buffer.
void shadeTriangle(const Pipeline& pipeline, const Triangle& tri, FrameBuffer& fb, const Rect& clip,
                   const DecodedTexture& texture, Rasterizer rasterizer);

// The pixels inside the clip whose centres lie in the triangle's bounding box: all it can cover.
Rect reach(const Triangle& tri, const Rect& clip);

// Whether the pipeline's triangles can be drawn by shadeRampFront: the opaque ramp of
// iterated colour, on the SSE2, AVX2 or AVX-512 set.
bool takesRampFront(const Pipeline& pipeline);
// Draws the triangle of three vertex records of such a pipeline (its loop), set up by
// setupRamp, into the back buffer: the pixels shadeTriangle draws of the same triangle set up
// by setupTriangle. Marks its reach in the buffer's contents, where they are known.
void shadeRampFront(SpanLoop loop, const RampSettings& settings, const void* a, const void* b, const void* c,
                    FrameBuffer& fb, const Rect& clip, Rasterizer rasterizer);

} // namespace softboard

#endif

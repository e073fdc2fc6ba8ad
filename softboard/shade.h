// shade.h - one triangle's shading: its span loop's data prepared, the triangle rasterized,
// its spans run through the loop the pipeline chose.
#ifndef SOFTBOARD_SHADE_H
#define SOFTBOARD_SHADE_H

#include "softboard/framebuffer.h"
#include "softboard/pipeline.h"
#include "softboard/raster.h"
#include "softboard/setup.h"
#include "softboard/texture.h"

namespace softboard {

// Draws one set-up triangle into the back buffer.
void shadeTriangle(const Pipeline& pipeline, const Triangle& tri, FrameBuffer& fb, const Rect& clip,
                   const DecodedTexture& texture, Rasterizer rasterizer);

} // namespace softboard

#endif

// lfbread.cpp - frame-buffer reads: regions read back from the back and front buffers with
// their own strides, and drawn again as textures beside what they were read
// from, so what the board hands back shows in the frame.
#include "textures.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

using namespace suite;

namespace {

void scene()
{
    triangle(at(0.02f, 0.1f, 255, 0, 0), at(0.45f, 0.15f, 0, 255, 0), at(0.2f, 0.55f, 0, 0, 255));
    rect(0.3f, 0.3f, 0.45f, 0.5f, 255, 255, 0);
}

// Reads 32 x 32 pixels at (x, y) with a stride of `stride` pixels and draws them as an RGB
// 5-6-5 texture on a quad at the given place.
void readAndShow(int32_t buffer, uint32_t x, uint32_t y, uint32_t stride, float left, float top, uint32_t address)
{
    std::vector<uint16_t> block(stride * 32, 0x1234);
    grLfbReadRegion(buffer, x, y, 32, 32, stride * 2, block.data());
    uint16_t* texels = (uint16_t*)calloc(32 * 32, 2);
    for (uint32_t r = 0; r < 32; r++) memcpy(texels + r * 32, block.data() + r * stride, 64);
    Texture t;
    t.info = {5, 5, 0, VX_TEXFMT_RGB_565, texels};
    t.address = address;
    grTexDownloadMipMap(0, address, VX_MIPMAPLEVELMASK_BOTH, &t.info);
    useTexture(t);
    texRect(left, top, left + 0.2f, top + 0.25f, 0, 0, 256, 256);
    free(texels);
    plainCombine();
    grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_DISABLE);
}

void backBuffer(Frame& f)
{
    scene();
    const uint32_t w = (uint32_t)f.screen.width, h = (uint32_t)f.screen.height;
    readAndShow(VX_BUFFER_BACK, w / 10, h / 5, 32, 0.55f, 0.1f, 0);
    readAndShow(VX_BUFFER_BACK, w / 5, h / 4, 45, 0.78f, 0.1f, 0x1000);
    readAndShow(VX_BUFFER_BACK, w - 32, h - 32, 33, 0.55f, 0.6f, 0x2000); // the last corner
}

// The front buffer holds the frame swapped before; the back the frame being drawn.
void frontBuffer(Frame& f)
{
    scene();
    grBufferSwap(1);
    uint32_t depth[2] = {0, 0};
    grGet(VX_ZDEPTH_MINMAX, sizeof depth, depth);
    grBufferClear(0x00402010, 0, depth[1]);
    const uint32_t w = (uint32_t)f.screen.width, h = (uint32_t)f.screen.height;
    readAndShow(VX_BUFFER_FRONT, w / 10, h / 5, 40, 0.55f, 0.1f, 0);
    readAndShow(VX_BUFFER_BACK, w / 10, h / 5, 40, 0.78f, 0.1f, 0x1000);
}

const Case cases[] = {
    {"lfbread.back_regions", backBuffer, 0, someResolutions},
    {"lfbread.front_and_back", frontBuffer},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

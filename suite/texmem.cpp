// texmem.cpp - texture memory: textures of every size from one texel to 256 x 256,
// downloaded at the start of memory, packed one after another, and at the very end below
// the console's font; a texture that would run past the end is refused and draws nothing
// new. Each drawn in a row of quads.
#include "textures.h"

using namespace suite;

namespace {

// The console's font sits at the top of texture memory.
uint32_t fontAddress() { return grTexMaxAddress(0) - grTexCalcMemRequired(7, 7, 1, VX_TEXFMT_ALPHA_8); }

void row(float top, uint32_t (*placeAt)(uint32_t size, uint32_t& cursor))
{
    uint32_t cursor = 0;
    for (int lod = 0; lod <= 8; lod++) {
        const uint32_t size = grTexCalcMemRequired(lod, lod, 0, VX_TEXFMT_RGB_565);
        Texture t = makeTexture(VX_TEXFMT_RGB_565, lod, lod, 0, placeAt(size, cursor), patternTexel);
        useTexture(t);
        const float left = 0.02f + 0.108f * (float)lod;
        texRect(left, top, left + 0.1f, top + 0.25f, 0, 0, 256, 256);
        freeTexture(t);
    }
}

uint32_t packed(uint32_t size, uint32_t& cursor)
{
    const uint32_t at = cursor;
    cursor += size;
    return at;
}

uint32_t atTheEnd(uint32_t size, uint32_t&) { return fontAddress() - size; }

void sizesPacked(Frame&)
{
    row(0.1f, packed);
}

void sizesAtTheEnd(Frame&)
{
    row(0.1f, atTheEnd);
    // Past the end: refused; the quad shows the texture already on the unit.
    Texture t = makeTexture(VX_TEXFMT_RGB_565, 4, 4, 0, 0, checkerTexel);
    useTexture(t);
    TextureInfo past = t.info;
    past.data = t.info.data;
    grTexDownloadMipMap(0, grTexMaxAddress(0) - 16, VX_MIPMAPLEVELMASK_BOTH, &past);
    texRect(0.02f, 0.5f, 0.3f, 0.9f, 0, 0, 256, 256);
    freeTexture(t);
}

const Case cases[] = {
    {"texmem.sizes_packed", sizesPacked},
    {"texmem.sizes_at_the_end", sizesAtTheEnd},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

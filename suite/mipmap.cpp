// mipmap.cpp - the mipmap level the board chooses: a texture whose every level is one
// colour of its own, on quads of falling size and on quads squeezed one way, with nearest
// mipmapping on.
#include "textures.h"

using namespace suite;

namespace {

void mipmapped(int32_t aspect)
{
    Texture t = makeTexture(VX_TEXFMT_RGB_565, 8, 0, aspect, 0, levelTexel);
    useTexture(t);
    grTexMipMapMode(0, VX_MIPMAP_NEAREST, 0);
    const float sMax = aspect >= 0 ? 256.0f : 256.0f / (float)(1 << -aspect);
    const float tMax = aspect <= 0 ? 256.0f : 256.0f / (float)(1 << aspect);
    float left = 0.02f, size = 0.45f;
    for (int i = 0; i < 9; i++) {
        texRect(left, 0.08f, left + size, 0.08f + size * 1.33f, 0, 0, sMax, tMax);
        left += size + 0.01f;
        size *= 0.5f;
    }
    // Squeezed across and down: the longer step decides.
    texRect(0.02f, 0.72f, 0.5f, 0.76f, 0, 0, sMax, tMax);
    texRect(0.6f, 0.70f, 0.62f, 0.98f, 0, 0, sMax, tMax);
    texRect(0.7f, 0.70f, 0.98f, 0.98f, 0, 0, sMax * 3.0f, tMax * 0.5f);
    freeTexture(t);
}

template <int32_t aspect>
void levels(Frame&)
{
    mipmapped(aspect);
}

const Case cases[] = {
    {"mipmap.square", levels<0>, 0, someResolutions},
    {"mipmap.wide", levels<2>},
    {"mipmap.tall", levels<-3>},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

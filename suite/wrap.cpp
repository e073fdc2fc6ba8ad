// wrap.cpp - texture addresses wrap: coordinates below zero and past the texture's end, on
// square and oblong textures, point-sampled and bilinear across the seam.
#include "textures.h"

using namespace suite;

namespace {

template <int32_t aspect, int32_t filter>
void wrapping(Frame&)
{
    Texture t = makeTexture(VX_TEXFMT_RGB_565, 5, 5, aspect, 0, patternTexel);
    useTexture(t);
    grTexFilterMode(0, filter, filter);
    texRect(0.02f, 0.08f, 0.48f, 0.52f, -256, -128, 256, 384);
    texRect(0.52f, 0.08f, 0.98f, 0.52f, -700.5f, 300.25f, -100.5f, -300.75f);
    texRect(0.02f, 0.56f, 0.98f, 0.98f, -3.5f, -3.5f, 3.5f, 3.5f); // the seam at 0, magnified
    freeTexture(t);
}

const Case cases[] = {
    {"wrap.square_point", wrapping<0, VX_FILTER_POINT>, 0, someResolutions},
    {"wrap.square_bilinear", wrapping<0, VX_FILTER_BILINEAR>},
    {"wrap.wide_point", wrapping<1, VX_FILTER_POINT>},
    {"wrap.tall_bilinear", wrapping<-2, VX_FILTER_BILINEAR>},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

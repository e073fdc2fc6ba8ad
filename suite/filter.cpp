// filter.cpp - point and bilinear filtering, minified and magnified: a small texture blown
// up and a checker shrunk, under each pairing of the min and mag filters.
#include "textures.h"

using namespace suite;

namespace {

template <int32_t minFilter, int32_t magFilter>
void filters(Frame&)
{
    Texture small = makeTexture(VX_TEXFMT_RGB_565, 3, 3, 0, 0, smallTexel);
    useTexture(small);
    grTexFilterMode(0, minFilter, magFilter);
    texRect(0.05f, 0.1f, 0.45f, 0.9f, 0, 0, 256, 256); // 8 texels across a large quad: magnified
    Texture checker = makeTexture(VX_TEXFMT_RGB_565, 6, 6, 0, 0x10000, checkerTexel);
    useTexture(checker);
    grTexFilterMode(0, minFilter, magFilter);
    texRect(0.55f, 0.1f, 0.63f, 0.2f, 0, 0, 256, 256); // 64 texels over fewer pixels: minified
    texRect(0.55f, 0.4f, 0.95f, 0.9f, 3.3f, 1.7f, 40.3f, 30.9f); // a part, magnified off the grid
    freeTexture(small);
    freeTexture(checker);
}

const Case cases[] = {
    {"filter.min_point_mag_bilinear", filters<VX_FILTER_POINT, VX_FILTER_BILINEAR>, 0, someResolutions},
    {"filter.min_bilinear_mag_point", filters<VX_FILTER_BILINEAR, VX_FILTER_POINT>, 0, someResolutions},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

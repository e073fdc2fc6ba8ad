// texformat.cpp - every texture format: the same pattern downloaded in each format's bits,
// drawn opaque and blended by its alpha over a striped background; the table formats draw
// as opaque black on this board.
#include "textures.h"

using namespace suite;

namespace {

void stripes()
{
    for (int i = 0; i < 8; i++) {
        const float l = 0.125f * (float)i;
        rect(l, 0.07f, l + 0.125f, 1.0f, i % 2 ? 255 : 0, i % 4 < 2 ? 255 : 0, i < 4 ? 255 : 0);
    }
}

// The formats are downloaded in the middle of texture memory.
const uint32_t formatAddress = 0x200000;

template <int32_t format>
void formatCase(Frame&)
{
    stripes();
    Texture t = makeTexture(format, 5, 5, 0, formatAddress, patternTexel);
    useTexture(t);
    texRect(0.05f, 0.12f, 0.45f, 0.95f, 0, 0, 256, 256); // opaque: texels times white
    grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
    texRect(0.55f, 0.12f, 0.95f, 0.95f, 0, 0, 256, 256);
    freeTexture(t);
}

const Case cases[] = {
    {"texformat.rgb_332", formatCase<VX_TEXFMT_RGB_332>},
    {"texformat.yiq_422", formatCase<VX_TEXFMT_YIQ_422>},
    {"texformat.alpha_8", formatCase<VX_TEXFMT_ALPHA_8>},
    {"texformat.intensity_8", formatCase<VX_TEXFMT_INTENSITY_8>},
    {"texformat.alpha_intensity_44", formatCase<VX_TEXFMT_ALPHA_INTENSITY_44>},
    {"texformat.p_8", formatCase<VX_TEXFMT_P_8>},
    {"texformat.argb_8332", formatCase<VX_TEXFMT_ARGB_8332>},
    {"texformat.ayiq_8422", formatCase<VX_TEXFMT_AYIQ_8422>},
    {"texformat.rgb_565", formatCase<VX_TEXFMT_RGB_565>},
    {"texformat.argb_1555", formatCase<VX_TEXFMT_ARGB_1555>},
    {"texformat.argb_4444", formatCase<VX_TEXFMT_ARGB_4444>},
    {"texformat.alpha_intensity_88", formatCase<VX_TEXFMT_ALPHA_INTENSITY_88>},
    {"texformat.ap_88", formatCase<VX_TEXFMT_AP_88>},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

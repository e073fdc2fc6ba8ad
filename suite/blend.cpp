// blend.cpp - alpha blending: for each source factor, every destination factor, over a
// background of every colour; one case per source factor, so a wrong row names itself.
#include "cells.h"

using namespace suite;

namespace {

const int32_t blendFactors[] = {VX_BLEND_ZERO, VX_BLEND_SRC_ALPHA,           VX_BLEND_DST_COLOR,
                                VX_BLEND_DST_ALPHA, VX_BLEND_ONE,            VX_BLEND_ONE_MINUS_SRC_ALPHA,
                                VX_BLEND_ONE_MINUS_DST_COLOR, VX_BLEND_ONE_MINUS_DST_ALPHA,
                                VX_BLEND_ALPHA_SATURATE};
const int nBlend = sizeof blendFactors / sizeof blendFactors[0];

// The background: bands of colour down the screen, each ramping from black to full across.
void background()
{
    static const float bands[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int i = 0; i < 4; i++) {
        const float t = 0.07f + 0.2325f * (float)i, b = t + 0.2325f;
        const ScreenVertex tl = at(0, t, 0, 0, 0), bl = at(0, b, 0, 0, 0);
        const ScreenVertex tr = at(1, t, bands[i][0], bands[i][1], bands[i][2]);
        const ScreenVertex br = at(1, b, bands[i][0], bands[i][1], bands[i][2]);
        triangle(tl, tr, br);
        triangle(tl, br, bl);
    }
}

template <int source>
void blendRow(Frame&)
{
    background();
    cells(3, 3, nBlend, [](int i, float l, float t, float r, float b) {
        grAlphaBlendFunction(blendFactors[source], blendFactors[i], VX_BLEND_ONE, VX_BLEND_ZERO);
        rampQuad(l, t, r, b);
    });
}

const Case cases[] = {
    {"blend.source_zero", blendRow<0>},
    {"blend.source_src_alpha", blendRow<1>, 0, someResolutions},
    {"blend.source_dst_color", blendRow<2>},
    {"blend.source_dst_alpha", blendRow<3>},
    {"blend.source_one", blendRow<4>},
    {"blend.source_one_minus_src_alpha", blendRow<5>},
    {"blend.source_one_minus_dst_color", blendRow<6>},
    {"blend.source_one_minus_dst_alpha", blendRow<7>},
    {"blend.source_alpha_saturate", blendRow<8>},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

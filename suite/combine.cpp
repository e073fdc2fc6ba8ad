// combine.cpp - the colour, alpha and texture combine units: every function and factor, the
// local and other sources, each drawn plain in the upper half and inverted in the lower.
#include "cells.h"

using namespace suite;

namespace {

const int32_t functions[] = {
    VX_COMBINE_FUNCTION_ZERO,
    VX_COMBINE_FUNCTION_LOCAL,
    VX_COMBINE_FUNCTION_LOCAL_ALPHA,
    VX_COMBINE_FUNCTION_SCALE_OTHER,
    VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL,
    VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL_ALPHA,
    VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL,
    VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL,
    VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL_ALPHA,
    VX_COMBINE_FUNCTION_SCALE_MINUS_LOCAL_ADD_LOCAL,
    VX_COMBINE_FUNCTION_SCALE_MINUS_LOCAL_ADD_LOCAL_ALPHA,
};
const int32_t factors[] = {
    VX_COMBINE_FACTOR_ZERO,          VX_COMBINE_FACTOR_LOCAL,
    VX_COMBINE_FACTOR_OTHER_ALPHA,   VX_COMBINE_FACTOR_LOCAL_ALPHA,
    VX_COMBINE_FACTOR_TEXTURE_ALPHA, VX_COMBINE_FACTOR_ONE,
    VX_COMBINE_FACTOR_ONE_MINUS_LOCAL, VX_COMBINE_FACTOR_ONE_MINUS_OTHER_ALPHA,
    VX_COMBINE_FACTOR_ONE_MINUS_LOCAL_ALPHA, VX_COMBINE_FACTOR_ONE_MINUS_TEXTURE_ALPHA,
};
const int nFunctions = sizeof functions / sizeof functions[0];
const int nFactors = sizeof factors / sizeof factors[0];

// The texture every case has on the unit: texels of every colour and alpha, so the texture
// and its alpha are an input like the others.
Texture texture;

void start()
{
    texture = makeTexture(VX_TEXFMT_ARGB_4444, 4, 4, 0, 0, argb4444Texel);
    fullLayout();
    grTexSource(0, texture.address, VX_MIPMAPLEVELMASK_BOTH, &texture.info);
    grTexFilterMode(0, VX_FILTER_POINT, VX_FILTER_POINT);
    grTexMipMapMode(0, VX_MIPMAP_DISABLE, 0);
    grConstantColorValue(0x80c06020); // ABGR: alpha 0x80, blue 0xc0, green 0x60, red 0x20
}

// A ramp quad textured across its whole face.
void texturedRamp(float left, float top, float right, float bottom)
{
    ScreenVertex v[4] = {at(left, top, 255, 32, 0, 255), at(right, top, 0, 255, 64, 160),
                         at(left, bottom, 40, 0, 255, 96), at(right, bottom, 255, 255, 255, 0)};
    for (int i = 0; i < 4; i++) {
        v[i].s0 = (i & 1) ? 256.0f : 0.0f;
        v[i].t0 = (i >> 1) ? 256.0f : 0.0f;
    }
    triangle(v[0], v[1], v[3]);
    triangle(v[0], v[3], v[2]);
}

// Upper half plain, lower half inverted: count cells each way.
template <typename SetCell>
void plainAndInverted(int columns, int count, SetCell setCell)
{
    const int rows = 2 * ((count + columns - 1) / columns);
    cells(columns, rows, 2 * ((count + columns - 1) / columns) * columns, [&](int i, float l, float t, float r, float b) {
        const int perHalf = ((count + columns - 1) / columns) * columns;
        const int index = i % perHalf;
        if (index >= count) return;
        setCell(index, i >= perHalf);
        texturedRamp(l, t, r, b);
    });
    freeTexture(texture);
}

// The colour unit's combine or the alpha unit's: both take the same settings.
using UnitCombine = void (*)(int32_t function, int32_t factor, int32_t local, int32_t other, VxBool invert);

// Every function of one unit, scaled by the local alpha, the vertices' values against the
// texture's.
void everyFunction(UnitCombine unit)
{
    plainAndInverted(6, nFunctions, [unit](int i, bool invert) {
        unit(functions[i], VX_COMBINE_FACTOR_LOCAL_ALPHA, VX_COMBINE_LOCAL_ITERATED, VX_COMBINE_OTHER_TEXTURE, invert);
    });
}

void colourFunctions(Frame&)
{
    start();
    everyFunction(grColorCombine);
}

void colourFactors(Frame&)
{
    start();
    plainAndInverted(5, nFactors, [](int i, bool invert) {
        grColorCombine(VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL, factors[i], VX_COMBINE_LOCAL_ITERATED,
                       VX_COMBINE_OTHER_TEXTURE, invert);
    });
}

// Every local source with every other source.
void colourSources(Frame&)
{
    start();
    plainAndInverted(6, 6, [](int i, bool invert) {
        const int32_t local = i / 3 == 0 ? VX_COMBINE_LOCAL_ITERATED : VX_COMBINE_LOCAL_CONSTANT;
        const int32_t other = i % 3;
        grColorCombine(VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL, VX_COMBINE_FACTOR_ONE_MINUS_LOCAL, local, other,
                       invert);
    });
}

// Alpha shows through the blend: the unit's alpha mixes the quad's colour over white.
void alphaShows()
{
    grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                   VX_COMBINE_OTHER_TEXTURE, 0);
    grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
    rect(0.0f, 0.07f, 1.0f, 1.0f, 255, 255, 255);
}

void alphaFunctions(Frame&)
{
    start();
    alphaShows();
    everyFunction(grAlphaCombine);
}

void alphaFactorsAndSources(Frame&)
{
    start();
    alphaShows();
    plainAndInverted(8, 2 * nFactors, [](int i, bool invert) {
        const int32_t local = i < nFactors ? VX_COMBINE_LOCAL_ITERATED : VX_COMBINE_LOCAL_CONSTANT;
        const int32_t other = i < nFactors ? VX_COMBINE_OTHER_TEXTURE : VX_COMBINE_OTHER_CONSTANT;
        grAlphaCombine(VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL, factors[i % nFactors], local, other,
                       invert);
    });
}

// The texture unit's own combine: its rgb and alpha functions and factors, shown through a
// colour combine that passes the texture on.
void textureCombine(Frame&)
{
    start();
    combines(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE, VX_COMBINE_FACTOR_ONE, VX_COMBINE_LOCAL_ITERATED,
             VX_COMBINE_OTHER_TEXTURE);
    grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
    plainAndInverted(7, nFunctions + nFactors, [](int i, bool invert) {
        if (i < nFunctions) {
            grTexCombine(0, functions[i], VX_COMBINE_FACTOR_LOCAL_ALPHA, functions[i], VX_COMBINE_FACTOR_LOCAL,
                         invert, invert);
        } else {
            grTexCombine(0, VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL, factors[i - nFunctions],
                         VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL, factors[i - nFunctions], invert, invert);
        }
    });
}

const Case cases[] = {
    {"combine.colour_functions", colourFunctions, 0, someResolutions},
    {"combine.colour_factors", colourFactors},
    {"combine.colour_sources", colourSources},
    {"combine.alpha_functions", alphaFunctions},
    {"combine.alpha_factors_sources", alphaFactorsAndSources},
    {"combine.texture_unit", textureCombine},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

// alphatest.cpp - the alpha test: every compare against one reference value a case, on an
// alpha ramp that passes through every level, so the edge at the reference shows in each row.
#include "cells.h"

using namespace suite;

namespace {

// A row per compare; across it, alpha runs 0 to 255 over exactly 256 pixel columns (scaled
// down on narrow screens by drawing two ramps of half the range each).
void compareRows(uint8_t reference)
{
    grAlphaTestReferenceValue(reference);
    for (int32_t compare = VX_CMP_NEVER; compare <= VX_CMP_ALWAYS; compare++) {
        grAlphaTestFunction(compare);
        const float top = tlScaleY(0.08f + 0.11f * (float)compare), bottom = top + tlScaleY(0.09f);
        // Alpha is sampled at pixel centres: 0.5 + k over 256 pixels gives level k exactly.
        const float left = tlScaleX(0.5f) - 128.0f, right = left + 256.0f;
        const float width = tlScaleX(1.0f);
        const float scale = width < 300.0f ? 0.5f : 1.0f;
        const float l = tlScaleX(0.5f) - 128.0f * scale, r = l + 256.0f * scale;
        (void)left, (void)right;
        const float a0 = -0.5f / scale, a1 = a0 + 256.0f;
        const ScreenVertex tl = pixel(l, top, 255, 160, 0, a0), tr = pixel(r, top, 0, 160, 255, a1);
        const ScreenVertex bl = pixel(l, bottom, 255, 160, 0, a0), br = pixel(r, bottom, 0, 160, 255, a1);
        triangle(tl, tr, br);
        triangle(tl, br, bl);
    }
}

template <uint8_t reference>
void atReference(Frame&)
{
    compareRows(reference);
}

const Case cases[] = {
    {"alphatest.reference_0", atReference<0>},
    {"alphatest.reference_1", atReference<1>},
    {"alphatest.reference_127", atReference<127>, 0, someResolutions},
    {"alphatest.reference_128", atReference<128>},
    {"alphatest.reference_254", atReference<254>},
    {"alphatest.reference_255", atReference<255>},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

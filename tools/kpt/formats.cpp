// formats.cpp - kpt's texture formats by name and code, and the sizes of their levels.
#include "kpt/kpt.h"

#include <algorithm>
#include <cstdio>

namespace kpt {

// Maps texture format codes to names and descriptions, and works out texel and level sizes from a
// format code, level and aspect. Both lookups scan this one table from the top and return a
// pointer into it, or null when nothing matches, so callers must test the result before using it.
const FormatName formatNames[] = {
    {VX_TEXFMT_RGB_332, "rgb332", true, "RGB 3-3-2"},
    {VX_TEXFMT_YIQ_422, "yiq422", false, "8-bit index into a compression table"},
    {VX_TEXFMT_ALPHA_8, "alpha8", true, "alpha 8, colour white"},
    {VX_TEXFMT_INTENSITY_8, "intensity8", true, "intensity 8"},
    {VX_TEXFMT_ALPHA_INTENSITY_44, "ai44", true, "alpha 4, intensity 4"},
    {VX_TEXFMT_P_8, "p8", false, "8-bit palette index"},
    {VX_TEXFMT_ARGB_8332, "argb8332", true, "alpha 8, RGB 3-3-2"},
    {VX_TEXFMT_AYIQ_8422, "ayiq8422", false, "alpha 8, compression-table index 8"},
    {VX_TEXFMT_RGB_565, "rgb565", true, "RGB 5-6-5"},
    {VX_TEXFMT_ARGB_1555, "argb1555", true, "ARGB 1-5-5-5"},
    {VX_TEXFMT_ARGB_4444, "argb4444", true, "ARGB 4-4-4-4"},
    {VX_TEXFMT_ALPHA_INTENSITY_88, "ai88", true, "alpha 8, intensity 8"},
    {VX_TEXFMT_AP_88, "ap88", false, "alpha 8, palette index 8"},
};

const FormatName* formatByCode(int code)
{
    for (const FormatName& f : formatNames) {
        if (f.code == code) return &f;
    }
    return nullptr;
}

const FormatName* formatByName(const std::string& name)
{
    for (const FormatName& f : formatNames) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

// Relies on the numeric order of the codes: those from ARGB_8332 up take two bytes, those below it
// one. A code is not checked against the table.
int bytesPerTexel(int code) { return code >= VX_TEXFMT_ARGB_8332 ? 2 : 1; }

int fail(const std::string& message)
{
    std::fprintf(stderr, "kpt: %s\n", message.c_str());
    return exitBad;
}

// A level's size from its longer side's log2 and the aspect; the shorter side never drops
// below one texel.
void levelSize(int lod, int aspect, uint32_t* width, uint32_t* height)
{
    const uint32_t longer = 1u << lod;
    const int shift = aspect < 0 ? -aspect : aspect;
    // With lod 8 and aspect 2 this is 256 >> 2 = 64; with lod 1 and aspect 3, 2 >> 3 is 0 and is
    // raised to 1.
    const uint32_t shorter = std::max<uint32_t>(1, longer >> shift);
    *width = aspect >= 0 ? longer : shorter;
    *height = aspect >= 0 ? shorter : longer;
}

} // namespace kpt

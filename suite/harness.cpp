// harness.cpp - the case programs' shared frame: options, the case loop, the resolution loop.
#include "harness.h"

#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace suite {

// The two literals join into one string, so the space that ends the first keeps 800x600 and
// 960x720 apart.
const char* const allResolutions = "320x200 320x240 400x256 512x384 640x200 640x350 640x400 640x480 800x600 "
                                   "960x720 856x480 512x256 1024x768 1280x1024 1600x1200 400x300";
const char* const someResolutions = "320x200 400x256 640x480";

namespace {

// Splits at spaces. Runs of spaces, and spaces at either end, give no empty words.
std::vector<std::string> words(const char* text)
{
    std::vector<std::string> out;
    std::string word;
    for (const char* p = text;; p++) {
        // The terminator takes the same branch as a space, so the last word is stored before the
        // loop ends.
        if (*p == ' ' || *p == '\0') {
            if (!word.empty()) out.push_back(word);
            word.clear();
            if (*p == '\0') break;
        } else {
            word += *p;
        }
    }
    return out;
}

std::vector<std::string> resolutionsOf(const Case& c)
{
    return words(c.resolutions != nullptr ? c.resolutions : "320x240");
}

// Returns 2, the status run also gives for an unknown resolution or a pattern that matches
// nothing.
int usage(const char* program)
{
    fprintf(stderr, "usage: %s [-l] [-c PATTERN] [-r RES] [-o DIR]\n", program);
    return 2;
}

// One case at one resolution, on a board of its own. Returns 0 drawn, 1 not written, 2 skipped.
int drawOne(const Case& c, const Screen& screen, const std::string& folder)
{
    grVexilInit();
    tlSetScreen(screen.width, screen.height);
    grBrdSelect(0);
    if (!grBrdWinOpen(tlGethWnd(), screen.code, 0, VX_COLORFORMAT_ABGR, c.origin, 2, 1)) {
        grVexilShutdown();
        printf("fail %s@%s: the screen did not open\n", c.name, screen.name);
        return 1;
    }
    // The board reports its own depth limits, and the second of the pair becomes the depth the
    // buffer is cleared to.
    uint32_t clearPair[2] = {0, 0};
    grGet(VX_ZDEPTH_MINMAX, sizeof clearPair, clearPair);
    // Only position, colour and alpha are declared here; a case that draws textures gets the rest
    // from fullLayout.
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 60, 30, 0xffffff);
    grCoordinateSpace(VX_WINDOW_COORDS);
    plainCombine();
    grBufferClear(0, 0, clearPair[1]);

    Frame frame{screen};
    c.draw(frame);
    // Checked before the label, swap and dump, so a skipped case leaves no file. Every return
    // after grVexilInit shuts the library down first, ready for the next drawOne.
    if (frame.skip != nullptr) {
        grVexilShutdown();
        printf("skip %s@%s: %s\n", c.name, screen.name, frame.skip);
        return 2;
    }
    if (!frame.swapped) {
        tlConOutput("%s\n", c.name);
        tlConRender();
        grBufferSwap(1);
    }
    const std::string path = folder + "/" + c.name + "@" + screen.name + ".elrs";
    const int32_t dumped = tlScreenDump(path.c_str(), (uint16_t)screen.width, (uint16_t)screen.height);
    // The dump needs the open board, so the shutdown waits until after it and the result is
    // reported last.
    grVexilShutdown();
    if (!dumped) {
        printf("fail %s@%s: cannot write %s\n", c.name, screen.name, path.c_str());
        return 1;
    }
    printf("drawn %s@%s\n", c.name, screen.name);
    return 0;
}

} // namespace

// Reads the options, then walks the table, drawing or listing each case that matches. Returns 0
// when nothing failed, 1 when a frame failed, 2 for bad arguments or no matching case, and 3 when
// standard output could not be written.
int run(int argc, char** argv, const Case* cases, size_t count)
{
    bool list = false;
    const char* pattern = "*";
    const char* only = nullptr;
    std::string folder = ".";
    char letter;
    char** value;
    int found;
    while ((found = tlGetOpt(argc, argv, "lcro", &letter, &value)) != 0) {
        if (found < 0) return usage(argv[0]);
        // Handled before value is looked at, because -l takes no argument.
        if (letter == 'l') {
            list = true;
            continue;
        }
        if (*value == nullptr) return usage(argv[0]);
        if (letter == 'c') pattern = *value;
        if (letter == 'r') only = *value;
        if (letter == 'o') folder = *value;
    }
    // A misspelt resolution stops here instead of matching no case and passing quietly. A known
    // one that a chosen case does not list still draws nothing for that case and is no failure.
    if (only != nullptr) {
        float w, h;
        if (tlGetResolutionConstant(only, &w, &h) == VX_RES_NONE) {
            fprintf(stderr, "%s: no resolution %s\n", argv[0], only);
            return 2;
        }
    }

    int status = 0;
    size_t chosen = 0;
    for (size_t i = 0; i < count; i++) {
        const Case& c = cases[i];
        if (fnmatch(pattern, c.name, 0) != 0) continue;
        chosen++;
        const std::vector<std::string> resolutions = resolutionsOf(c);
        // Listing prints the full set of resolutions, whatever -r says, and opens no board.
        if (list) {
            printf("%s %u", c.name, c.tolerance);
            for (const std::string& r : resolutions) printf(" %s", r.c_str());
            printf("\n");
            continue;
        }
        for (const std::string& r : resolutions) {
            if (only != nullptr && r != only) continue;
            // The name points into r, which outlives the drawOne call.
            Screen screen{0, r.c_str(), 0, 0};
            screen.code = tlGetResolutionConstant(r.c_str(), &screen.width, &screen.height);
            // A skip returns 2 and leaves the status alone; only 1 counts as a failure.
            if (drawOne(c, screen, folder) == 1) status = 1;
            // Piped output is normally held in a buffer, so flushing after each frame keeps
            // earlier results if a later case crashes.
            fflush(stdout);
        }
    }
    if (chosen == 0) {
        fprintf(stderr, "%s: no case matches %s\n", argv[0], pattern);
        return 2;
    }
    // Lost output outranks a failed frame: 3 is returned even if status is 1.
    if (fflush(stdout) != 0 || ferror(stdout)) return 3;
    return status;
}

// ---- Drawing helpers ----

ScreenVertex pixel(float x, float y, float r, float g, float b, float a)
{
    ScreenVertex v;
    // Zeroes the fields not set below, the texture coordinates among them; texRect fills those in
    // afterwards.
    memset(&v, 0, sizeof v);
    v.x = x;
    v.y = y;
    v.q = 1.0f;
    v.q0 = 1.0f;
    v.r = r;
    v.g = g;
    v.b = b;
    v.a = a;
    return v;
}

ScreenVertex at(float fx, float fy, float r, float g, float b, float a)
{
    return pixel(tlScaleX(fx), tlScaleY(fy), r, g, b, a);
}

void triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) { grDrawTriangle(&a, &b, &c); }

void rect(float left, float top, float right, float bottom, float r, float g, float b, float a)
{
    const ScreenVertex tl = at(left, top, r, g, b, a), tr = at(right, top, r, g, b, a);
    const ScreenVertex bl = at(left, bottom, r, g, b, a), br = at(right, bottom, r, g, b, a);
    // Both halves share the top-left to bottom-right diagonal and wind the same way, so a cull
    // mode keeps or drops the whole rectangle.
    triangle(tl, tr, br);
    triangle(tl, br, bl);
}

void fullLayout()
{
    // The byte offsets must agree with the fields of ScreenVertex: three colour floats from 16 end
    // at 28, where alpha starts.
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE);
}

void combines(int32_t function, int32_t colourFactor, int32_t alphaFactor, int32_t local, int32_t other)
{
    grColorCombine(function, colourFactor, local, other, 0);
    grAlphaCombine(function, alphaFactor, local, other, 0);
    grTexCombine(0, VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_FUNCTION_LOCAL,
                 VX_COMBINE_FACTOR_ZERO, 0, 0);
}

void plainCombine()
{
    combines(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
             VX_COMBINE_OTHER_CONSTANT);
}

// Packs the levels one after another, largest first, into a single heap buffer, then downloads
// them. The buffer stays with the returned Texture until freeTexture.
Texture makeTexture(int32_t format, int32_t largeLod, int32_t smallLod, int32_t aspect, uint32_t address,
                    uint16_t (*texel)(int level, uint32_t x, uint32_t y, uint32_t width, uint32_t height))
{
    Texture t;
    t.info.smallLodLog2 = smallLod;
    t.info.largeLodLog2 = largeLod;
    t.info.aspectLog2 = aspect;
    t.info.format = format;
    t.address = address;
    t.bytes = grTexCalcMemRequired(smallLod, largeLod, aspect, format);
    // Formats numbered from this one up are written as two bytes a texel, lower ones as one byte.
    const bool wide = format >= VX_TEXFMT_ARGB_8332;
    // Asking for at least one byte means a null result can only be a failed allocation, and the
    // loop is then passed over.
    uint8_t* data = (uint8_t*)calloc(t.bytes != 0 ? t.bytes : 1, 1);
    size_t at = 0;
    for (int lod = largeLod; lod >= smallLod && data != nullptr; lod--) {
        const uint32_t longer = 1u << lod;
        // A positive aspect shortens the height, a negative one the width: at lod 8, aspect 2
        // gives 256 x 64 and aspect -3 gives 32 x 256. At lod 1, aspect 2 shifts the height to 0,
        // so it is raised to 1.
        uint32_t w = aspect >= 0 ? longer : longer >> -aspect;
        uint32_t h = aspect <= 0 ? longer : longer >> aspect;
        if (w == 0) w = 1;
        if (h == 0) h = 1;
        for (uint32_t y = 0; y < h; y++) {
            for (uint32_t x = 0; x < w; x++) {
                // texel counts levels from 0 at the largest, while lod counts down.
                const uint16_t v = texel(largeLod - lod, x, y, w, h);
                // Low byte first. The test against t.bytes stops writing at the end of the buffer
                // if the levels hold more texels than the library counted.
                if (wide && at + 2 <= t.bytes) {
                    data[at++] = (uint8_t)v;
                    data[at++] = (uint8_t)(v >> 8);
                } else if (!wide && at < t.bytes) {
                    data[at++] = (uint8_t)v;
                }
            }
        }
    }
    t.info.data = data;
    grTexDownloadMipMap(0, address, VX_MIPMAPLEVELMASK_BOTH, &t.info);
    return t;
}

void freeTexture(Texture& texture)
{
    free(texture.info.data);
    // Cleared so that a second call frees null, which does nothing.
    texture.info.data = nullptr;
}

// Resets filtering and mipmapping each time, so a case must choose its own modes after this call,
// not before.
void useTexture(const Texture& texture)
{
    fullLayout();
    grTexSource(0, texture.address, VX_MIPMAPLEVELMASK_BOTH, &texture.info);
    grTexFilterMode(0, VX_FILTER_POINT, VX_FILTER_POINT);
    grTexMipMapMode(0, VX_MIPMAP_DISABLE, 0);
    // White is the local constant that scales the texel colour, leaving it unchanged; alpha is
    // scaled by one.
    grConstantColorValue(0xffffffff);
    combines(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_LOCAL, VX_COMBINE_FACTOR_ONE, VX_COMBINE_LOCAL_CONSTANT,
             VX_COMBINE_OTHER_TEXTURE);
}

void texRect(float left, float top, float right, float bottom, float s0, float t0, float s1, float t1)
{
    ScreenVertex v[4];
    const float xs[2] = {tlScaleX(left), tlScaleX(right)}, ys[2] = {tlScaleY(top), tlScaleY(bottom)};
    // Bit 0 of i picks right over left and bit 1 bottom over top, so 0 to 3 are top left, top
    // right, bottom left, bottom right. The triangles below therefore split and wind as in rect.
    for (int i = 0; i < 4; i++) {
        v[i] = pixel(xs[i & 1], ys[i >> 1], 255, 255, 255, 255);
        v[i].s0 = (i & 1) ? s1 : s0;
        v[i].t0 = (i >> 1) ? t1 : t0;
    }
    triangle(v[0], v[1], v[3]);
    triangle(v[0], v[3], v[2]);
}

} // namespace suite

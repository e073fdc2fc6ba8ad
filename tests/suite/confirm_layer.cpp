// confirm_layer.cpp - a library put in front of the board (LD_PRELOAD) that holds every
// triangle and every clear the board draws to the exact reference: it follows the state the
// program sets, reads the back buffer before and after each triangle, and requires every
// covered pixel to be one the reference allows and every other pixel unchanged. A clear must
// fill exactly its clip window with the nearest 5-6-5 level of its colour. At grVexilShutdown
// it says how much it judged ("confirm: ...") and, when any pixel was off, says where and
// ends the program with status 4, so no golden frame is made from it.
#include "platform/vexil3x.h"
#include "softboard/exact_reference.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The board's own entry behind one of the layer's, looked up once. Its type is the layer's
// entry's own, so the two cannot disagree.
template <auto layerEntry>
decltype(layerEntry) boardEntry(const char* name)
{
    static const auto entry = next<decltype(layerEntry)>(name);
    return entry;
}
#define BOARD(call) boardEntry<&call>(#call)

// Saved blocks (states or vertex layouts), each with the state the layer followed then.
using Saved = std::vector<std::pair<std::vector<uint8_t>, exactref::Setup>>;

struct Follow {
    bool open = false;
    bool known = true; // the state is what the layer followed; false after a restore it never saw
    exactref::Setup setup;
    uint32_t textureAddress = 0;
    std::vector<uint8_t> memory; // texture memory as downloaded
    Saved states, layouts;
    long triangles = 0, clears = 0, pixels = 0, unjudged = 0, wrong = 0;
    std::string first;
};

Follow& f()
{
    static Follow follow;
    return follow;
}

std::vector<uint16_t> backBuffer()
{
    static auto read = next<VxBool (*)(int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void*)>("grLfbReadRegion");
    const exactref::Setup& s = f().setup;
    std::vector<uint16_t> pixels(size_t(s.width) * size_t(s.height));
    read(VX_BUFFER_BACK, 0, 0, uint32_t(s.width), uint32_t(s.height), uint32_t(s.width) * 2, pixels.data());
    return pixels;
}

// The board's size for a saved block (VX_STATE_SIZE, VX_VERTEX_LAYOUT_SIZE).
uint32_t blockSize(int32_t sizeCode)
{
    uint32_t size = 0;
    grGet(sizeCode, sizeof size, &size);
    return size;
}

// A block the program saved, kept with the state the layer followed when it was saved.
void remember(Saved& saved, const void* block, int32_t sizeCode)
{
    const uint32_t size = blockSize(sizeCode);
    if (block == nullptr || size == 0) return;
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    saved.emplace_back(std::vector<uint8_t>(bytes, bytes + size), f().setup);
}

// The state followed when a block with these bytes was saved. nullptr for a null block, which
// restores nothing, and for a block the layer never saw saved, which leaves the state unknown
// from then on.
const exactref::Setup* recall(const Saved& saved, const void* block, int32_t sizeCode)
{
    if (block == nullptr) return nullptr;
    const uint32_t size = blockSize(sizeCode);
    for (const auto& [bytes, setup] : saved) {
        if (bytes.size() == size && memcmp(bytes.data(), block, size) == 0) return &setup;
    }
    f().known = false;
    return nullptr;
}

void off(const char* what, size_t index, uint16_t board, uint16_t allowed)
{
    Follow& F = f();
    if (F.wrong++ == 0) {
        char text[200];
        snprintf(text, sizeof text, "%s %ld: pixel %zu,%zu is 0x%04X, the reference's 0x%04X", what,
                 what[0] == 't' ? F.triangles : F.clears, index % size_t(F.setup.width), index / size_t(F.setup.width),
                 board, allowed);
        F.first = text;
    }
}

void refreshTexture()
{
    Follow& F = f();
    exactref::Texture& t = F.setup.texture;
    if (!t.valid) return;
    const uint32_t size = grTexCalcMemRequired(t.smallLod, t.largeLod, t.aspect, t.format);
    if (size == 0 || uint64_t(F.textureAddress) + size > F.memory.size()) {
        t.valid = false;
        return;
    }
    t.bytes.assign(F.memory.begin() + F.textureAddress, F.memory.begin() + F.textureAddress + size);
}

uint32_t level(uint32_t c, uint32_t top) { return (c * top + 127) / 255; }

} // namespace

extern "C" {

VX_API uint32_t grBrdWinOpen(uint32_t window, int32_t resolution, int32_t refresh, int32_t colorFormat, int32_t origin,
                             int32_t colorBuffers, int32_t auxBuffers)
{
    const auto board = BOARD(grBrdWinOpen);
    const uint32_t opened = board(window, resolution, refresh, colorFormat, origin, colorBuffers, auxBuffers);
    Follow& F = f();
    F.open = opened != 0;
    if (F.open) {
        float w = 640, h = 480;
        static const int sizes[16][2] = {{320, 200}, {320, 240}, {400, 256}, {512, 384}, {640, 200}, {640, 350},
                                         {640, 400}, {640, 480}, {800, 600}, {960, 720}, {856, 480}, {512, 256},
                                         {1024, 768}, {1280, 1024}, {1600, 1200}, {400, 300}};
        if (resolution >= 0 && resolution < 16) w = float(sizes[resolution][0]), h = float(sizes[resolution][1]);
        F.setup = exactref::Setup();
        F.setup.width = int(w);
        F.setup.height = int(h);
        F.setup.colorFormat = colorFormat;
        F.setup.origin = origin;
        F.setup.clip[2] = uint32_t(w);
        F.setup.clip[3] = uint32_t(h);
        F.memory.assign(grTexMaxAddress(0), 0);
        F.known = true;
    }
    return opened;
}

VX_API void grColorCombine(int32_t function, int32_t factor, int32_t local, int32_t other, VxBool invert)
{
    BOARD(grColorCombine)(function, factor, local, other, invert);
    f().setup.colour = {function, factor, local, other, invert != 0};
}

VX_API void grAlphaCombine(int32_t function, int32_t factor, int32_t local, int32_t other, VxBool invert)
{
    BOARD(grAlphaCombine)(function, factor, local, other, invert);
    f().setup.alpha = {function, factor, local, other, invert != 0};
}

VX_API void grTexCombine(int32_t tmu, int32_t rgbFunction, int32_t rgbFactor, int32_t alphaFunction,
                         int32_t alphaFactor, VxBool rgbInvert, VxBool alphaInvert)
{
    BOARD(grTexCombine)(tmu, rgbFunction, rgbFactor, alphaFunction, alphaFactor, rgbInvert, alphaInvert);
    f().setup.tex = {rgbFunction, rgbFactor, alphaFunction, alphaFactor, rgbInvert != 0, alphaInvert != 0};
}


VX_API void grAlphaBlendFunction(int32_t rgbSource, int32_t rgbDestination, int32_t alphaSource, int32_t alphaDestination)
{
    BOARD(grAlphaBlendFunction)(rgbSource, rgbDestination, alphaSource, alphaDestination);
    f().setup.blendSource = rgbSource;
    f().setup.blendDestination = rgbDestination;
}

// The calls that set one value of the state: passed to the board, then followed.
#define FOLLOW_ONE_VALUE(call, type, field)                        \
    VX_API void call(type value)                                   \
    {                                                              \
        BOARD(call)(value);                                        \
        f().setup.field = value;                                   \
    }
FOLLOW_ONE_VALUE(grConstantColorValue, uint32_t, constant)
FOLLOW_ONE_VALUE(grAlphaTestFunction, int32_t, alphaFunction)
FOLLOW_ONE_VALUE(grAlphaTestReferenceValue, uint8_t, alphaReference)
FOLLOW_ONE_VALUE(grCullMode, int32_t, cull)
FOLLOW_ONE_VALUE(grBrdOrigin, int32_t, origin)
#undef FOLLOW_ONE_VALUE

VX_API void grClipWindow(uint32_t minX, uint32_t minY, uint32_t maxX, uint32_t maxY)
{
    BOARD(grClipWindow)(minX, minY, maxX, maxY);
    uint32_t* c = f().setup.clip;
    c[0] = minX, c[1] = minY, c[2] = maxX, c[3] = maxY;
}

VX_API void grVertexLayout(uint32_t param, int32_t offset, uint32_t mode)
{
    BOARD(grVertexLayout)(param, offset, mode);
    int slot = -1;
    switch (param) {
    case VX_PARAM_XY: slot = exactref::kXY; break;
    case VX_PARAM_Q: slot = exactref::kQ; break;
    case VX_PARAM_RGB: slot = exactref::kRGB; break;
    case VX_PARAM_A: slot = exactref::kA; break;
    case VX_PARAM_ST0: slot = exactref::kST0; break;
    case VX_PARAM_Q0: slot = exactref::kQ0; break;
    default: return;
    }
    f().setup.slots[slot] = {mode == VX_PARAM_ENABLE, offset};
}

VX_API void grTexFilterMode(int32_t tmu, int32_t minFilter, int32_t magFilter)
{
    BOARD(grTexFilterMode)(tmu, minFilter, magFilter);
    f().setup.minFilter = minFilter;
    f().setup.magFilter = magFilter;
}

VX_API void grTexMipMapMode(int32_t tmu, int32_t mode, VxBool lodBlend)
{
    BOARD(grTexMipMapMode)(tmu, mode, lodBlend);
    f().setup.mipmap = mode == VX_MIPMAP_NEAREST;
}

VX_API void grTexDownloadMipMap(int32_t tmu, uint32_t address, uint32_t evenOdd, const TextureInfo* info)
{
    BOARD(grTexDownloadMipMap)(tmu, address, evenOdd, info);
    Follow& F = f();
    if (info == nullptr || info->data == nullptr) return;
    const uint32_t size = grTexCalcMemRequired(info->smallLodLog2, info->largeLodLog2, info->aspectLog2, info->format);
    if (size == 0 || uint64_t(address) + size > F.memory.size()) return;
    memcpy(F.memory.data() + address, info->data, size);
}

VX_API void grTexSource(int32_t tmu, uint32_t address, uint32_t evenOdd, const TextureInfo* info)
{
    BOARD(grTexSource)(tmu, address, evenOdd, info);
    if (info == nullptr) return;
    exactref::Texture& t = f().setup.texture;
    t.valid = true;
    t.format = info->format;
    t.smallLod = info->smallLodLog2;
    t.largeLod = info->largeLodLog2;
    t.aspect = info->aspectLog2;
    f().textureAddress = address;
}

VX_API void grVexilGetState(void* state)
{
    BOARD(grVexilGetState)(state);
    remember(f().states, state, VX_STATE_SIZE);
}

VX_API void grVexilSetState(const void* state)
{
    BOARD(grVexilSetState)(state);
    if (const exactref::Setup* setup = recall(f().states, state, VX_STATE_SIZE)) {
        const auto slots = f().setup.slots;
        f().setup = *setup;
        f().setup.slots = slots; // the layout is saved apart
    }
}

VX_API void grVexilGetVertexLayout(void* layout)
{
    BOARD(grVexilGetVertexLayout)(layout);
    remember(f().layouts, layout, VX_VERTEX_LAYOUT_SIZE);
}

VX_API void grVexilSetVertexLayout(const void* layout)
{
    BOARD(grVexilSetVertexLayout)(layout);
    if (const exactref::Setup* setup = recall(f().layouts, layout, VX_VERTEX_LAYOUT_SIZE)) f().setup.slots = setup->slots;
}

VX_API void grBufferClear(uint32_t color, uint8_t alpha, uint32_t depth)
{
    const auto board = BOARD(grBufferClear);
    Follow& F = f();
    if (!F.open || !F.known) {
        board(color, alpha, depth);
        F.unjudged += F.open;
        return;
    }
    std::vector<uint16_t> expected = backBuffer();
    board(color, alpha, depth);
    F.clears++;
    const exactref::Setup& s = F.setup;
    const uint32_t low = color & 255, mid = (color >> 8) & 255, high = (color >> 16) & 255;
    const uint32_t r = s.colorFormat == VX_COLORFORMAT_ABGR ? low : high, b = s.colorFormat == VX_COLORFORMAT_ABGR ? high : low;
    const uint16_t value = uint16_t(level(r, 31) << 11 | level(mid, 63) << 5 | level(b, 31));
    uint32_t x0 = std::min<uint32_t>(s.clip[0], uint32_t(s.width)), x1 = std::min<uint32_t>(s.clip[2], uint32_t(s.width));
    uint32_t y0 = std::min<uint32_t>(s.clip[1], uint32_t(s.height)), y1 = std::min<uint32_t>(s.clip[3], uint32_t(s.height));
    if (s.origin == VX_ORIGIN_LOWER_LEFT) {
        const uint32_t t = uint32_t(s.height) - y1;
        y1 = uint32_t(s.height) - y0;
        y0 = t;
    }
    for (uint32_t y = y0; y < y1; y++)
        for (uint32_t x = x0; x < x1; x++) expected[size_t(y) * size_t(s.width) + x] = value;
    const std::vector<uint16_t> after = backBuffer();
    for (size_t i = 0; i < after.size(); i++) {
        F.pixels++;
        if (after[i] != expected[i]) off("clear", i, after[i], expected[i]);
    }
}

VX_API void grDrawTriangle(const void* a, const void* b, const void* c)
{
    const auto board = BOARD(grDrawTriangle);
    Follow& F = f();
    if (!F.open || !F.known || a == nullptr || b == nullptr || c == nullptr) {
        board(a, b, c);
        F.unjudged += F.open;
        return;
    }
    refreshTexture();
    std::vector<uint16_t> expected = backBuffer();
    std::vector<exactref::Expected> covered;
    exactref::drawTriangle(F.setup, a, b, c, expected, covered);
    board(a, b, c);
    F.triangles++;
    const std::vector<uint16_t> after = backBuffer();
    std::vector<bool> isCovered(after.size(), false);
    for (const exactref::Expected& e : covered) {
        isCovered[e.index] = true;
        F.pixels++;
        if (!e.allows(after[e.index])) off("triangle", e.index, after[e.index], e.values[0]);
    }
    for (size_t i = 0; i < after.size(); i++)
        if (!isCovered[i] && after[i] != expected[i]) off("triangle", i, after[i], expected[i]);
}

VX_API void grVexilShutdown(void)
{
    BOARD(grVexilShutdown)();
    Follow& F = f();
    printf("confirm: %ld triangles and %ld clears judged by the exact reference, %ld pixels, %ld calls not judged, "
           "%ld pixels off\n",
           F.triangles, F.clears, F.pixels, F.unjudged, F.wrong);
    if (F.wrong > 0) printf("confirm: first off: %s\n", F.first.c_str());
    fflush(stdout);
    const bool failed = F.wrong > 0;
    F = Follow();
    if (failed) _exit(4);
}

} // extern "C"

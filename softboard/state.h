// state.h - every setting of the board as one plain struct, and the vertex layout table.
//
// grVexilGetState/SetState and GetVertexLayout/SetVertexLayout copy these structs whole, so
// they hold only fixed-size integers: no pointers, nothing that a byte copy could break. A
// tag word in front lets the setters refuse a block that was never filled by a getter.
#ifndef SOFTBOARD_STATE_H
#define SOFTBOARD_STATE_H

#include <array>
#include <cstdint>
#include <type_traits>

namespace softboard {

constexpr uint32_t kStateTag = 0x53584256;  // "VBXS" read as little-endian bytes
constexpr uint32_t kLayoutTag = 0x4c584256; // "VBXL"

struct CombineSetting {
    int32_t function;
    int32_t factor;
    int32_t local;
    int32_t other;
    int32_t invert; // 0 or 1
};

struct TexCombineSetting {
    int32_t rgbFunction;
    int32_t rgbFactor;
    int32_t alphaFunction;
    int32_t alphaFactor;
    int32_t rgbInvert;   // 0 or 1
    int32_t alphaInvert; // 0 or 1
};

// What grTexSource chose; the texels stay in texture memory and are read when drawn.
struct TextureSourceSetting {
    int32_t valid; // 0 until a grTexSource is accepted
    uint32_t address;
    uint32_t evenOdd;
    int32_t smallLod;
    int32_t largeLod;
    int32_t aspect;
    int32_t format;
};

// The clip window is kept in the caller's coordinates (y measured from the origin the state
// names), clamped to the screen when it was set: minimum inclusive, maximum exclusive.
struct ClipSetting {
    uint32_t minX, minY, maxX, maxY;
};

struct State {
    uint32_t tag;
    CombineSetting colourCombine;
    CombineSetting alphaCombine;
    TexCombineSetting texCombine;
    int32_t blendRgbSource, blendRgbDestination, blendAlphaSource, blendAlphaDestination;
    int32_t alphaTestFunction;
    int32_t alphaReference; // 0..255
    int32_t depthFunction;
    int32_t cullMode;
    int32_t origin;
    int32_t coordinateSpace;
    ClipSetting clip;
    uint32_t constantColour; // raw, read in the screen's colour format when drawn
    TextureSourceSetting texSource;
    int32_t minFilter, magFilter;
    int32_t mipmapMode;
    int32_t lodBlend; // 0 or 1; kept for the state, one mipmap level is sampled regardless
};
static_assert(std::is_trivially_copyable_v<State>);

// Vertex slots in ScreenVertex order; the trace lists a vertex in this order too.
enum class Slot : int { XY, Z, Q, RGB, A, ST0, Q0, ST1, Q1 };
constexpr int kSlotCount = 9;
constexpr uint32_t kVertexBytes = 60; // sizeof(ScreenVertex)

struct SlotBinding {
    int32_t enabled; // 0 or 1
    int32_t offset;  // bytes from the start of the vertex record
};

struct VertexLayout {
    uint32_t tag;
    std::array<SlotBinding, kSlotCount> slots;
};
static_assert(std::is_trivially_copyable_v<VertexLayout>);

State defaultState();
VertexLayout defaultLayout();

// The layout code of grVertexLayout to its slot; -1 for a code that names none.
int slotForParam(uint32_t param);
// Floats the slot binds: XY 2, RGB 3, ST 2, the rest 1.
int slotFloats(Slot slot);
const char* const* slotComponentNames(Slot slot);

// Code checks: each is true for the codes the board understands.
bool validCombineFunction(int32_t function);
bool validCombineFactor(int32_t factor);
bool validCombine(int32_t function, int32_t factor, int32_t local, int32_t other);
bool validBlendFactor(int32_t factor);
bool validCompare(int32_t function);

// A state or layout block as a setter received it: the tag, every code and every range
// checked. The clip window is only checked for order; the setter clamps it to the screen.
bool validState(const State& state);
// A slot's floats must lie inside the 60-byte vertex record.
bool validSlotOffset(Slot slot, int32_t offset);
bool validLayout(const VertexLayout& layout);

} // namespace softboard

#endif

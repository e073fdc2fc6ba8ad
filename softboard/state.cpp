// state.cpp - the board's settings at power-on, the layout codes, and the checks that keep
// invalid codes out of the state.
#include "softboard/state.h"

#include "platform/vexil3x.h"
#include "softboard/texformat.h"

namespace softboard {

namespace {

// One constant table, indexed by Slot, drives the vertex side: the default offsets, the lookup of
// a layout code, the float counts and the bounds check all read it, so changing a row changes them
// together. On the state side defaultState builds a complete block, and validState takes a
// received block apart and hands its groups of codes to the small predicates, leaving the texture
// source to sourceFits. No function here keeps or changes shared data, so they may be called in
// any order.
struct SlotInfo {
    uint32_t param;
    int floats;
    int32_t standardOffset; // where ScreenVertex keeps it
    // Unused places are nullptr, but RGB fills all three, so a reader must count by floats and not
    // look for a terminator.
    const char* names[3];
};

// Rows must stay in the order of Slot, whose value is the index. The offsets are not contiguous: A
// ends at byte 32 and ST0 starts at 36. Q1 ends at 60, which is kVertexBytes.
constexpr SlotInfo kSlots[kSlotCount] = {
    {VX_PARAM_XY, 2, 0, {"x", "y", nullptr}},   {VX_PARAM_Z, 1, 8, {"z", nullptr, nullptr}},
    {VX_PARAM_Q, 1, 12, {"q", nullptr, nullptr}}, {VX_PARAM_RGB, 3, 16, {"r", "g", "b"}},
    {VX_PARAM_A, 1, 28, {"a", nullptr, nullptr}}, {VX_PARAM_ST0, 2, 36, {"s0", "t0", nullptr}},
    {VX_PARAM_Q0, 1, 44, {"q0", nullptr, nullptr}}, {VX_PARAM_ST1, 2, 48, {"s1", "t1", nullptr}},
    {VX_PARAM_Q1, 1, 56, {"q1", nullptr, nullptr}},
};

// Strict on purpose of range: 2 or -1 is refused although C++ would read either as true.
// validState also relies on it for two-way codes such as origin and the filters.
bool isFlag(int32_t v) { return v == 0 || v == 1; }

bool validTexCombine(const TexCombineSetting& t)
{
    return validCombineFunction(t.rgbFunction) && validCombineFactor(t.rgbFactor) &&
           validCombineFunction(t.alphaFunction) && validCombineFactor(t.alphaFactor) &&
           isFlag(t.rgbInvert) && isFlag(t.alphaInvert);
}

bool validCombineSetting(const CombineSetting& c)
{
    return validCombine(c.function, c.factor, c.local, c.other) && isFlag(c.invert);
}

} // namespace

State defaultState()
{
    // Zeroes the whole block first, so a field added to State without a line below starts at 0 and
    // not at an indeterminate value.
    State s{};
    s.tag = kStateTag;
    s.colourCombine = {VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                      VX_COMBINE_OTHER_ITERATED, 0};
    s.alphaCombine = s.colourCombine;
    s.texCombine = {VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_FUNCTION_LOCAL,
                    VX_COMBINE_FACTOR_ZERO, 0, 0};
    s.blendRgbSource = s.blendAlphaSource = VX_BLEND_ONE;
    s.blendRgbDestination = s.blendAlphaDestination = VX_BLEND_ZERO;
    s.alphaTestFunction = VX_CMP_ALWAYS;
    s.alphaReference = 0;
    s.depthFunction = VX_CMP_LESS;
    s.cullMode = VX_CULL_NONE;
    s.origin = VX_ORIGIN_UPPER_LEFT;
    s.coordinateSpace = VX_WINDOW_COORDS;
    // An empty window, since the maximum is exclusive: 0 to 0 covers no pixel. validState still
    // accepts it.
    s.clip = {0, 0, 0, 0};
    s.constantColour = 0;
    // Leaves valid at 0, so validState does not look at the address, levels or format.
    s.texSource = {};
    s.minFilter = s.magFilter = VX_FILTER_POINT;
    s.mipmapMode = VX_MIPMAP_DISABLE;
    s.lodBlend = 0;
    return s;
}

// Slots start disabled but already hold their ScreenVertex offsets.
VertexLayout defaultLayout()
{
    VertexLayout layout{};
    layout.tag = kLayoutTag;
    for (int i = 0; i < kSlotCount; ++i) layout.slots[i] = {0, kSlots[i].standardOffset};
    return layout;
}

// The result can be cast to Slot only after testing for -1, because the table lookups below do no
// range check.
int slotForParam(uint32_t param)
{
    for (int i = 0; i < kSlotCount; ++i) {
        if (kSlots[i].param == param) return i;
    }
    return -1;
}

int slotFloats(Slot slot) { return kSlots[static_cast<int>(slot)].floats; }

const char* const* slotComponentNames(Slot slot) { return kSlots[static_cast<int>(slot)].names; }

// The last code is compared by itself, so codes between it and the end of the range are refused.
bool validCombineFunction(int32_t function)
{
    return (function >= VX_COMBINE_FUNCTION_ZERO &&
            function <= VX_COMBINE_FUNCTION_SCALE_MINUS_LOCAL_ADD_LOCAL) ||
           function == VX_COMBINE_FUNCTION_SCALE_MINUS_LOCAL_ADD_LOCAL_ALPHA;
}

bool validCombineFactor(int32_t factor)
{
    return (factor >= VX_COMBINE_FACTOR_ZERO && factor <= VX_COMBINE_FACTOR_TEXTURE_ALPHA) ||
           (factor >= VX_COMBINE_FACTOR_ONE && factor <= VX_COMBINE_FACTOR_ONE_MINUS_TEXTURE_ALPHA);
}

bool validCombine(int32_t function, int32_t factor, int32_t local, int32_t other)
{
    return validCombineFunction(function) && validCombineFactor(factor) &&
           (local == VX_COMBINE_LOCAL_ITERATED || local == VX_COMBINE_LOCAL_CONSTANT) &&
           other >= VX_COMBINE_OTHER_ITERATED && other <= VX_COMBINE_OTHER_CONSTANT;
}

bool validBlendFactor(int32_t factor)
{
    return (factor >= VX_BLEND_ZERO && factor <= VX_BLEND_ONE_MINUS_DST_ALPHA) ||
           factor == VX_BLEND_ALPHA_SATURATE;
}

bool validCompare(int32_t function) { return function >= VX_CMP_NEVER && function <= VX_CMP_ALWAYS; }

// Stops at the first failing group and changes nothing, so a setter can test a block before
// copying it.
bool validState(const State& s)
{
    if (s.tag != kStateTag) return false;
    if (!validCombineSetting(s.colourCombine) || !validCombineSetting(s.alphaCombine) ||
        !validTexCombine(s.texCombine)) {
        return false;
    }
    if (!validBlendFactor(s.blendRgbSource) || !validBlendFactor(s.blendRgbDestination) ||
        !validBlendFactor(s.blendAlphaSource) || !validBlendFactor(s.blendAlphaDestination)) {
        return false;
    }
    if (!validCompare(s.alphaTestFunction) || s.alphaReference < 0 || s.alphaReference > 255 ||
        !validCompare(s.depthFunction)) {
        return false;
    }
    if (s.cullMode < VX_CULL_NONE || s.cullMode > VX_CULL_POSITIVE || !isFlag(s.origin) ||
        !isFlag(s.coordinateSpace)) {
        return false;
    }
    // Equal edges pass, which keeps the empty window of defaultState valid; only a reversed window
    // fails.
    if (s.clip.minX > s.clip.maxX || s.clip.minY > s.clip.maxY) return false;
    const TextureSourceSetting& t = s.texSource;
    if (!isFlag(t.valid)) return false;
    // The source's fields matter only once it is valid. A mask of 0 is refused because it would
    // select no level; sourceFits covers the levels, aspect and format as well as the address.
    if (t.valid && (t.evenOdd == 0 || t.evenOdd > VX_MIPMAPLEVELMASK_BOTH ||
                    !sourceFits(t.address, t.smallLod, t.largeLod, t.aspect, t.format))) {
        return false;
    }
    return isFlag(s.minFilter) && isFlag(s.magFilter) && isFlag(s.mipmapMode) && isFlag(s.lodBlend);
}

// The sign is tested before the cast, and a non-negative offset plus at most 12 bytes cannot wrap
// in 32 bits. RGB at 48 passes (48 + 12 = 60) and at 49 fails. Alignment is not required.
bool validSlotOffset(Slot slot, int32_t offset)
{
    return offset >= 0 && uint32_t(offset) + uint32_t(slotFloats(slot)) * 4 <= kVertexBytes;
}

bool validLayout(const VertexLayout& layout)
{
    if (layout.tag != kLayoutTag) return false;
    for (int i = 0; i < kSlotCount; ++i) {
        // Offsets of disabled slots are checked too, so a block cannot carry a bad one in
        // unnoticed.
        if (!isFlag(layout.slots[i].enabled) || !validSlotOffset(Slot(i), layout.slots[i].offset)) return false;
    }
    return true;
}

} // namespace softboard

// queued_vertices.cpp - a small triangle's vertices as the queue keeps them: the floats setup
// reads, packed.
#include "softboard/queued_vertices.h"

#include "softboard/setup.h"

#include <cstring>

namespace softboard {

uint32_t slotsSetupReads(uint32_t planes)
{
    // The position is wanted whatever the planes are; each other slot is added only when a plane
    // made from it is asked for.
    auto bit = [](Slot slot) { return 1u << int(slot); };
    uint32_t slots = bit(Slot::XY);
    if (planes & kColourPlanes) slots |= bit(Slot::RGB);
    if (planes & kAlphaPlane) slots |= bit(Slot::A);
    if (planes & kTexturePlanes) slots |= bit(Slot::Q) | bit(Slot::ST0) | bit(Slot::Q0);
    return slots;
}

VertexLayout packedLayout(uint32_t slots)
{
    VertexLayout layout = defaultLayout();
    int32_t offset = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        const bool packed = ((slots >> i) & 1) != 0;
        // Offsets count bytes and grow only past packed slots: a two-float slot followed by a
        // three-float one gets 0 and 8.
        layout.slots[size_t(i)] = {int32_t(packed ? 1 : 0), packed ? offset : 0};
        if (packed) offset += int32_t(slotFloats(Slot(i)) * int(sizeof(float)));
    }
    return layout;
}

int packedFloats(uint32_t slots)
{
    int floats = 0;
    for (int i = 0; i < kSlotCount; ++i) floats += int((slots >> i) & 1) * slotFloats(Slot(i));
    return floats;
}

bool FetchPlan::fits(const VertexLayout& l, uint32_t p) const
{
    // Compared byte for byte, so a changed offset alone makes the plan anew.
    return p == planes && std::memcmp(&l, &layout, sizeof layout) == 0;
}

void FetchPlan::make(const VertexLayout& l, uint32_t p)
{
    layout = l;
    planes = p;
    declared = 0;
    for (int i = 0; i < kSlotCount; ++i) declared |= uint32_t(l.slots[size_t(i)].enabled != 0) << i;
    // A slot the caller does not declare stays out, so the packed layout leaves it undeclared too.
    slots = slotsSetupReads(p) & declared;
    floats = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        if (((slots >> i) & 1) == 0) continue;
        // Slots go in the same ascending order as in packedLayout, or setup would read the wrong
        // floats. Three floats at offset 16 give 16, 20, 24.
        for (int k = 0; k < slotFloats(Slot(i)); ++k) from[floats++] = l.slots[size_t(i)].offset + int32_t(k * sizeof(float));
    }
}

} // namespace softboard

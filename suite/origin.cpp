// origin.cpp - both origins: a frame opened with its origin at the lower left, and the origin
// switched within a frame either way.
#include "cells.h"

using namespace suite;

namespace {

// An L of two colours and a triangle pointing right, near the origin's corner: flipped
// rows show at once.
void marks()
{
    rect(0.05f, 0.10f, 0.10f, 0.60f, 255, 0, 0);
    rect(0.05f, 0.10f, 0.40f, 0.15f, 0, 255, 0);
    triangle(at(0.5f, 0.2f, 255, 255, 0), at(0.9f, 0.35f, 0, 255, 255), at(0.5f, 0.5f, 255, 0, 255));
}

void lowerLeft(Frame&)
{
    marks();
}

// A bar and a triangle drawn after the origin is switched within the frame: they land in
// the other half from where the same fractions stood before the switch.
void marksAfterSwitchTo(int32_t origin)
{
    grBrdOrigin(origin);
    rect(0.6f, 0.6f, 0.9f, 0.7f, 0, 0, 255);
    triangle(at(0.2f, 0.7f, 255, 255, 255), at(0.4f, 0.9f, 128, 128, 128), at(0.2f, 0.9f, 0, 0, 0));
}

void switched(Frame&)
{
    marks();
    marksAfterSwitchTo(VX_ORIGIN_LOWER_LEFT);
    grBrdOrigin(VX_ORIGIN_UPPER_LEFT);
    rect(0.6f, 0.8f, 0.9f, 0.85f, 255, 128, 0);
}

// Opened with the origin at the lower left, then switched to the upper left within the frame.
void lowerLeftThenUpper(Frame&)
{
    marks();
    marksAfterSwitchTo(VX_ORIGIN_UPPER_LEFT);
}

const Case cases[] = {
    {"origin.lower_left", lowerLeft, 0, someResolutions, VX_ORIGIN_LOWER_LEFT},
    {"origin.switched_in_frame", switched},
    {"origin.lower_left_then_upper", lowerLeftThenUpper, 0, nullptr, VX_ORIGIN_LOWER_LEFT},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

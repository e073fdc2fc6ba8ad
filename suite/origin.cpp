// origin.cpp - both origins: a frame opened with its origin at the lower left, the origin
// switched within a frame, and a clip window and culling read in the lower-left rows.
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

const char* lowerLeft(Frame&)
{
    marks();
    return nullptr;
}

const char* switched(Frame&)
{
    marks();
    grBrdOrigin(VX_ORIGIN_LOWER_LEFT);
    rect(0.6f, 0.6f, 0.9f, 0.7f, 0, 0, 255);
    triangle(at(0.2f, 0.7f, 255, 255, 255), at(0.4f, 0.9f, 128, 128, 128), at(0.2f, 0.9f, 0, 0, 0));
    grBrdOrigin(VX_ORIGIN_UPPER_LEFT);
    rect(0.6f, 0.8f, 0.9f, 0.85f, 255, 128, 0);
    return nullptr;
}

const char* clipLowerLeft(Frame& frame)
{
    const uint32_t w = (uint32_t)frame.screen.width, h = (uint32_t)frame.screen.height;
    grClipWindow(w / 8, h / 4, w / 2, h / 2);
    marks();
    rect(0.0f, 0.0f, 1.0f, 1.0f, 60, 60, 200, 255);
    grClipWindow(0, 0, w, h);
    grCullMode(VX_CULL_NEGATIVE);
    triangle(at(0.6f, 0.6f, 0, 255, 0), at(0.9f, 0.6f, 0, 255, 0), at(0.6f, 0.9f, 0, 255, 0));
    triangle(at(0.7f, 0.6f, 255, 0, 0), at(0.7f, 0.9f, 255, 0, 0), at(0.95f, 0.6f, 255, 0, 0));
    return nullptr;
}

const Case cases[] = {
    {"origin.lower_left", lowerLeft, 0, someResolutions, VX_ORIGIN_LOWER_LEFT},
    {"origin.switched_in_frame", switched},
    {"origin.clip_and_cull_lower_left", clipLowerLeft, 0, "640x480", VX_ORIGIN_LOWER_LEFT},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

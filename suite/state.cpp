// state.cpp - saving and restoring the rendering state and the vertex layout: a state is
// saved, changed in every part, restored, and drawn with; a layout likewise.
#include "textures.h"

#include <stdlib.h>

using namespace suite;

namespace {

void* block(uint32_t code)
{
    uint32_t size = 0;
    grGet(code, sizeof size, &size);
    return calloc(size != 0 ? size : 1, 1);
}

// Every part of the state set away from the harness's start.
void changeEverything(const Frame& f)
{
    grColorCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE, VX_COMBINE_LOCAL_CONSTANT,
                   VX_COMBINE_OTHER_CONSTANT, 1);
    grAlphaCombine(VX_COMBINE_FUNCTION_ZERO, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_CONSTANT,
                   VX_COMBINE_OTHER_CONSTANT, 0);
    grConstantColorValue(0x00ff00ff);
    grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ONE, VX_BLEND_ONE, VX_BLEND_ZERO);
    grAlphaTestFunction(VX_CMP_NEVER);
    grCullMode(VX_CULL_POSITIVE);
    grClipWindow(0, 0, (uint32_t)f.screen.width / 4, (uint32_t)f.screen.height / 4);
}

void stateRestored(Frame& f)
{
    rect(0.05f, 0.1f, 0.45f, 0.5f, 255, 0, 0, 128);
    void* saved = block(VX_STATE_SIZE);
    grVexilGetState(saved);
    changeEverything(f);
    grVexilSetState(saved);
    free(saved);
    // Drawn as the harness left the state: iterated colour, opaque, both windings, whole screen.
    rect(0.5f, 0.1f, 0.95f, 0.5f, 0, 255, 0, 128);
    triangle(at(0.1f, 0.6f, 0, 0, 255), at(0.1f, 0.95f, 0, 0, 255), at(0.9f, 0.6f, 255, 255, 255));
}

void layoutRestored(Frame&)
{
    void* saved = block(VX_VERTEX_LAYOUT_SIZE);
    grVexilGetVertexLayout(saved);
    // Colour read from the alpha slot's place, and no colour: every vertex reads as black.
    grVertexLayout(VX_PARAM_RGB, 28, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_A, 28, VX_PARAM_DISABLE);
    rect(0.05f, 0.1f, 0.45f, 0.5f, 255, 255, 0, 40);
    grVexilSetVertexLayout(saved);
    free(saved);
    rect(0.5f, 0.1f, 0.95f, 0.5f, 255, 255, 0, 40);
}

const Case cases[] = {
    {"state.rendering_state", stateRestored},
    {"state.vertex_layout", layoutRestored},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

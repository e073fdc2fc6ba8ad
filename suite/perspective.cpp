// perspective.cpp - perspective-correct texturing: a floor and a wall leaning away, their
// texture coordinates and q = 1/w given per vertex, through q and through q0.
#include "textures.h"

using namespace suite;

namespace {

void floorQuad(bool throughQ0)
{
    Texture t = makeTexture(VX_TEXFMT_RGB_565, 6, 6, 0, 0, checkerTexel);
    useTexture(t);
    if (throughQ0) grVertexLayout(VX_PARAM_Q0, 44, VX_PARAM_ENABLE);
    // The far edge is 4 times as far as the near one: q is 1/4 there, and s, t are given
    // premultiplied by q as the board interpolates them.
    const float nearQ = 1.0f, farQ = 0.25f;
    ScreenVertex v[4];
    const float xs[4] = {0.35f, 0.65f, 0.02f, 0.98f}, ys[4] = {0.25f, 0.25f, 0.95f, 0.95f};
    const float qs[4] = {farQ, farQ, nearQ, nearQ};
    for (int i = 0; i < 4; i++) {
        v[i] = at(xs[i], ys[i], 255, 255, 255);
        const float s = (i & 1) ? 512.0f : 0.0f, tt = (i >> 1) ? 0.0f : 1024.0f;
        v[i].q = throughQ0 ? 1.0f : qs[i];
        v[i].q0 = qs[i];
        v[i].s0 = s * qs[i];
        v[i].t0 = tt * qs[i];
    }
    triangle(v[0], v[1], v[3]);
    triangle(v[0], v[3], v[2]);
    freeTexture(t);
}

void throughQ(Frame&)
{
    floorQuad(false);
}

void throughQ0(Frame&)
{
    floorQuad(true);
}

const Case cases[] = {
    {"perspective.floor_q", throughQ, 0, someResolutions},
    {"perspective.floor_q0", throughQ0},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

// geometry.cpp - the geometry helpers: a cube turned by the rotation matrices, moved away,
// projected to the screen and lit by colour per face, its faces drawn far to near.
#include "textures.h"

#include <utility>

using namespace suite;

namespace {

void cube(float xTurn, float yTurn, float zTurn)
{
    // Corners 0 to 3 lie at z = -1 and 4 to 7 repeat the same x, y order at z = 1, so corner i + 4
    // is straight behind corner i.
    static const float corners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                        {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    // Each face lists its corners in order round the edge; the split along v[0]-v[2] below relies
    // on that.
    static const int faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {4, 5, 1, 0}, {3, 2, 6, 7}};
    static const float light[6][3] = {{255, 60, 60}, {60, 255, 60}, {60, 60, 255}, {255, 255, 60}, {60, 255, 255}, {255, 60, 255}};
    ModelVertex model[8], moved[8], projected[8];
    for (int i = 0; i < 8; i++) model[i] = {corners[i][0], corners[i][1], corners[i][2], 1, {0, 0, 0, 0, 0, 0}};
    // The translation comes last, so the cube turns about its own centre before it moves. Its
    // corners then lie within sqrt(3) of z = 5, between about 3.3 and 6.7, which keeps them off z
    // = 0 for the projection.
    tlSetMatrix(tlXRotation(xTurn));
    tlMultMatrix(tlYRotation(yTurn));
    tlMultMatrix(tlZRotation(zTurn));
    tlMultMatrix(tlTranslation(0, 0, 5));
    tlTransformVertices(moved, model, 8);
    tlProjectVertices(projected, moved, 8);
    // Far faces first, so nearer ones cover them.
    int order[6] = {0, 1, 2, 3, 4, 5};
    // The sum of four corner depths orders faces as their mean would. It reads the moved corners,
    // not the projected ones.
    auto depth = [&](int f) {
        float z = 0;
        for (int k = 0; k < 4; k++) z += moved[faces[f][k]].z;
        return z;
    };
    for (int i = 0; i < 6; i++)
        for (int j = i + 1; j < 6; j++)
            if (depth(order[j]) > depth(order[i])) std::swap(order[i], order[j]);
    for (int f : order) {
        ScreenVertex v[4];
        for (int k = 0; k < 4; k++) {
            const ModelVertex& p = projected[faces[f][k]];
            // Brightness climbs round the face from 0.6 to 0.9, so a channel of 255 runs 153,
            // 178.5, 204, 229.5.
            const float shade = 0.6f + 0.1f * (float)k;
            v[k] = pixel(tlScaleX(p.x), tlScaleY(p.y), light[f][0] * shade, light[f][1] * shade, light[f][2] * shade);
        }
        triangle(v[0], v[1], v[2]);
        triangle(v[0], v[2], v[3]);
    }
}

template <int turn>
void turned(Frame&)
{
    // A turn of 70 gives angles of 90, 170 and 35; a turn of 0 gives 20, 30 and 0.
    cube(20.0f + (float)turn, 30.0f + 2.0f * (float)turn, (float)turn * 0.5f);
}

const Case cases[] = {
    {"geometry.cube_turned", turned<0>, 0, someResolutions},
    {"geometry.cube_turned_more", turned<70>},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }

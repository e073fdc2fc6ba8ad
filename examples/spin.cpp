// spin.cpp - a tlib test program: a shaded triangle turned, moved and projected.
#include <tlib.h>

int main(void)
{
    float width = 640.0f;
    float height = 480.0f;
    const int32_t resolution = tlGetResolutionConstant("640x480", &width, &height);

    grVexilInit();
    tlSetScreen(width, height);
    grBrdSelect(0);
    grBrdWinOpen(tlGethWnd(), resolution, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);   // x, y at byte offset 0
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE); // r, g, b at byte offset 16
    grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                   VX_COMBINE_OTHER_CONSTANT, 0);      // pixels take the vertex colours

    // attr carries each corner's colour through the transform and the projection untouched.
    const ModelVertex corners[3] = {
        {0.0f, 1.0f, 0.0f, 1.0f, {255.0f, 0.0f, 0.0f}},
        {-1.0f, -1.0f, 0.0f, 1.0f, {0.0f, 255.0f, 0.0f}},
        {1.0f, -1.0f, 0.0f, 1.0f, {0.0f, 0.0f, 255.0f}},
    };

    for (int frame = 0; frame < 360 && !tlKbHit(); frame++) {
        tlSetMatrix(tlZRotation((float)frame));         // turn it in its own plane,
        tlMultMatrix(tlYRotation(30.0f));               // tilt it away from the viewer,
        tlMultMatrix(tlTranslation(0.0f, 0.0f, 3.0f));  // then move it 3 units ahead
        ModelVertex projected[3];
        tlTransformVertices(projected, corners, 3);
        tlProjectVertices(projected, projected, 3);     // in place, into the unit square

        ScreenVertex screen[3] = {};
        for (int i = 0; i < 3; i++) {
            screen[i].x = tlScaleX(projected[i].x);
            screen[i].y = tlScaleY(1.0f - projected[i].y); // model y up, screen y down
            screen[i].r = projected[i].attr[0];
            screen[i].g = projected[i].attr[1];
            screen[i].b = projected[i].attr[2];
        }
        grBufferClear(0, 0, 0);
        grDrawTriangle(&screen[0], &screen[1], &screen[2]);
        grBufferSwap(1);
    }
    grVexilShutdown();
    return 0;
}

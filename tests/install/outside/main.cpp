// main.cpp - a program from outside the project, built against the installed tlib and board
// library: it opens the board's screen, draws one green triangle and reads two pixels back,
// one inside the triangle and one in the cleared corner.
#include <tlib.h>

#include <stdio.h>

int main(void)
{
    float width = 0.0f;
    float height = 0.0f;
    int32_t resolution = tlGetResolutionConstant("320x240", &width, &height);

    grVexilInit();
    grBrdSelect(0);
    grBrdWinOpen(tlGethWnd(), resolution, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
    tlSetScreen(width, height);
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                   VX_COMBINE_OTHER_CONSTANT, 0);
    grBufferClear(0, 0, 0);

    ScreenVertex corners[3] = {};
    const float fractions[3][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}};
    for (int i = 0; i < 3; i++) {
        corners[i].x = tlScaleX(fractions[i][0]);
        corners[i].y = tlScaleY(fractions[i][1]);
        corners[i].g = 255.0f;
    }
    grDrawTriangle(&corners[0], &corners[1], &corners[2]);
    grBufferSwap(1);

    uint16_t inside = 0xFFFF;
    uint16_t corner = 0xFFFF;
    VxBool read = grLfbReadRegion(0, 160, 100, 1, 1, 2, &inside) &&
                  grLfbReadRegion(0, 2, 230, 1, 1, 2, &corner);
    grVexilShutdown();
    if (!read) {
        fprintf(stderr, "outside: the frame could not be read back\n");
        return 1;
    }
    printf("outside: %s, pixel 160,100 = 0x%04X, pixel 2,230 = 0x%04X\n",
           tlGetResolutionString(resolution), inside, corner);
    return 0;
}

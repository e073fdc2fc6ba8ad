// peer_scenes.h - the benchmark scenes drawn by the peer renderer: an off-screen context
// on a 5-6-5 colour buffer with a 16-bit depth buffer, like our board's screen.
#ifndef BENCH_PEER_SCENES_H
#define BENCH_PEER_SCENES_H

#include "bench/board_scenes.h"

#include <cstdint>

namespace bench {

// Why the peer cannot draw in this build (its off-screen library was not found when it was
// configured); nullptr when it can.
const char* peerMissing();

// Opens a context on a width x height buffer, row 0 at the top, with the font and the dense
// texture loaded as 128 x 64 alpha textures (bilinear, wrapping); false when the peer cannot
// be set up.
bool openPeerScreen(int width, int height);
void closePeerScreen();

// The driver's frame: clear (colour and depth), the triangle at the driver's corners, the
// console line's 15 glyph quads blended with the font, and a finish, so that the frame is in
// the buffer when the call returns, as ours is after the swap.
void drawPeerFrame(const ScreenSize& size);

// The fill quad of board_scenes.h, with the same corner colours, alphas and coordinates,
// and a finish.
void drawPeerFill(Fill fill, const ScreenSize& size);

// A frame of the triangle scene of board_scenes.h: clear, the same triangles with the same
// corner colours, and a finish.
void drawPeerTriangles(Triangles kind);

const uint16_t* peerPixels();

} // namespace bench

#endif

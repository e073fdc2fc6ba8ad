// peer_absent.cpp - the peer's side where its off-screen library was not found: nothing opens,
// so every peer figure is missing and says why.
#include "bench/peer_scenes.h"

namespace bench {

const char* peerMissing()
{
    return "the peer renderer's off-screen library was not found when the build was configured";
}

bool openPeerScreen(int, int) { return false; }
void closePeerScreen() {}
void drawPeerFrame(const ScreenSize&) {}
void drawPeerFill(Fill, const ScreenSize&) {}
void drawPeerTriangles(Triangles) {}
const uint16_t* peerPixels() { return nullptr; }

} // namespace bench

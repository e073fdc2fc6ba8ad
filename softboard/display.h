// display.h - where finished frames go: the one seam between the board and a screen.
#ifndef SOFTBOARD_DISPLAY_H
#define SOFTBOARD_DISPLAY_H

#include "softboard/framebuffer.h"

#include <cstdint>
#include <memory>

namespace softboard {

class Display {
public:
    virtual ~Display() = default;
    // Shows the front buffer after a swap; a display with a refresh waits for `interval`
    // refreshes first (0: no wait).
    virtual void present(const FrameBuffer& fb, uint32_t interval) = 0;
};

// The display SOFTBOARD_DISPLAY names: "none" (frames stay in memory), "window" or "auto"
// (the default). This build has no window, so every choice ends as none; a request it
// cannot meet is reported on stderr once.
std::unique_ptr<Display> openDisplay(const FrameBuffer& fb);

} // namespace softboard

#endif

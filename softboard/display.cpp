// display.cpp - the displays the board can show frames on.
#include "softboard/display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace softboard {

namespace {

// Frames stay in memory; a swap never waits, so tests and benchmarks run at full speed.
class NoDisplay final : public Display {
public:
    void present(const FrameBuffer&, uint32_t) override {}
};

bool reported = false;

void reportOnce(const char* message)
{
    if (reported) return;
    reported = true;
    std::fprintf(stderr, "softboard: %s\n", message);
}

} // namespace

std::unique_ptr<Display> openDisplay(const FrameBuffer&)
{
    const char* setting = std::getenv("SOFTBOARD_DISPLAY");
    if (setting != nullptr && *setting != '\0' && std::strcmp(setting, "none") != 0 &&
        std::strcmp(setting, "auto") != 0) {
        if (std::strcmp(setting, "window") == 0) {
            reportOnce("SOFTBOARD_DISPLAY=window: this build has no window display; frames stay in memory");
        } else {
            reportOnce("SOFTBOARD_DISPLAY is not none, window or auto; frames stay in memory");
        }
    }
    return std::unique_ptr<Display>(new (std::nothrow) NoDisplay);
}

} // namespace softboard

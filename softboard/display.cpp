// display.cpp - choosing a display, the no-window display, and what every display shares:
// keys from the screen, where the frame goes in a window, and the refresh clock.
#include "softboard/display.h"

#include <algorithm>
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

void reportOnce(const std::string& message)
{
    if (reported) return;
    reported = true;
    std::fprintf(stderr, "softboard: %s\n", message.c_str());
}

#ifdef SOFTBOARD_HAVE_SDL2
bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}
#endif

std::unique_ptr<Display> noDisplay() { return std::unique_ptr<Display>(new (std::nothrow) NoDisplay); }

} // namespace

void KeyQueue::push(const std::string& bytes)
{
    for (char c : bytes) {
        if (bytes_.size() >= kCapacity) return;
        bytes_.push_back(static_cast<unsigned char>(c));
    }
}

int32_t KeyQueue::take()
{
    if (bytes_.empty()) return kEndOfInput;
    const int32_t key = bytes_.front();
    bytes_.pop_front();
    return key;
}

std::unique_ptr<Display> openDisplay(const FrameBuffer& fb, const char* hardwareName)
{
    const char* setting = std::getenv("SOFTBOARD_DISPLAY");
    const bool unset = setting == nullptr || *setting == '\0';
    const bool wantWindow = !unset && std::strcmp(setting, "window") == 0;
    const bool wantAuto = unset || std::strcmp(setting, "auto") == 0;
    if (!wantWindow && !wantAuto) {
        if (std::strcmp(setting, "none") != 0)
            reportOnce("SOFTBOARD_DISPLAY is not none, window or auto; frames stay in memory");
        return noDisplay();
    }
#ifdef SOFTBOARD_HAVE_SDL2
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        if (wantWindow)
            reportOnce("SOFTBOARD_DISPLAY=window: no display is reachable (DISPLAY and WAYLAND_DISPLAY are "
                       "unset); frames stay in memory");
        return noDisplay();
    }
    const std::string title = std::string(hardwareName != nullptr ? hardwareName : "") + " - " +
                              std::to_string(fb.width) + "x" + std::to_string(fb.height);
    std::string whyNot;
    std::unique_ptr<Display> window = openWindow(fb, title, whyNot);
    if (window) return window;
    if (wantWindow) reportOnce("SOFTBOARD_DISPLAY=window: " + whyNot + "; frames stay in memory");
    return noDisplay();
#else
    (void)fb;
    (void)hardwareName;
    if (wantWindow) reportOnce("SOFTBOARD_DISPLAY=window: this build has no window display; frames stay in memory");
    return noDisplay();
#endif
}

bool keyWaiting(Keyboard& terminal, Display* display)
{
    const bool typed = terminal.hit();
    KeyQueue* screen = display != nullptr ? display->keys() : nullptr;
    if (screen == nullptr) return typed;
    display->pump();
    return typed || screen->waiting();
}

int32_t readKey(Keyboard& terminal, Display* display)
{
    KeyQueue* screen = display != nullptr ? display->keys() : nullptr;
    if (screen == nullptr) return terminal.get();
    for (;;) {
        if (terminal.hit()) return terminal.get();
        display->pump();
        if (screen->waiting()) return screen->take();
        terminal.wait(kKeyPollMilliseconds);
    }
}

Placement placeFrame(int frameWidth, int frameHeight, int outWidth, int outHeight)
{
    if (frameWidth <= 0 || frameHeight <= 0 || outWidth <= 0 || outHeight <= 0) return {0, 0, 0, 0, 0};
    const int scale = std::min(outWidth / frameWidth, outHeight / frameHeight);
    int width = frameWidth * scale, height = frameHeight * scale;
    if (scale == 0) {
        // Shrunk to the side that runs out first, the other kept in proportion; 64-bit
        // products, as 1600 x 1200 times a window side passes no 32-bit limit but a
        // pathological window size could.
        if (int64_t{outWidth} * frameHeight <= int64_t{outHeight} * frameWidth) {
            width = outWidth;
            height = std::max(1, int(int64_t{frameHeight} * outWidth / frameWidth));
        } else {
            height = outHeight;
            width = std::max(1, int(int64_t{frameWidth} * outHeight / frameHeight));
        }
    }
    return {(outWidth - width) / 2, (outHeight - height) / 2, width, height, scale};
}

int openingScale(int frameWidth, int frameHeight, int areaWidth, int areaHeight)
{
    if (frameWidth <= 0 || frameHeight <= 0) return 1;
    // Whole pixels of 80% of the area: scale * frame * 5 <= area * 4.
    const int64_t byWidth = int64_t{areaWidth} * 4 / (int64_t{frameWidth} * 5);
    const int64_t byHeight = int64_t{areaHeight} * 4 / (int64_t{frameHeight} * 5);
    return int(std::max<int64_t>(1, std::min(byWidth, byHeight)));
}

namespace {

RefreshClock::Clock::duration periodOf(int hz)
{
    if (hz <= 0) hz = RefreshClock::kDefaultHz;
    return std::chrono::duration_cast<RefreshClock::Clock::duration>(std::chrono::nanoseconds(1000000000) / hz);
}

} // namespace

RefreshClock::RefreshClock(Clock::time_point start, int hz) : origin_(start), period_(periodOf(hz)) {}

void RefreshClock::setRate(int hz)
{
    origin_ += period_ * lastTick_;
    lastTick_ = 0;
    period_ = periodOf(hz);
}

RefreshClock::Clock::time_point RefreshClock::showTime(Clock::time_point now, uint32_t interval)
{
    const Clock::duration elapsed = now - origin_;
    // The first tick at or after now: no frame is shown before it was drawn.
    const int64_t next = elapsed.count() <= 0 ? 0 : (elapsed.count() + period_.count() - 1) / period_.count();
    if (interval == 0) {
        lastTick_ = std::max(lastTick_, elapsed.count() <= 0 ? int64_t{0} : elapsed.count() / period_.count());
        return now;
    }
    lastTick_ = std::max(lastTick_ + int64_t{interval}, next);
    return origin_ + period_ * lastTick_;
}

} // namespace softboard

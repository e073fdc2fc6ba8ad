// display.cpp - choosing a display, the no-window display, and what every display shares:
// keys from the screen, where the frame goes in a window, and the refresh clock.
#include "softboard/display.h"

#include "softboard/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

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
    const bool wantWindow = !unset && strcasecmp(setting, "window") == 0;
    const bool wantAuto = unset || strcasecmp(setting, "auto") == 0;
    if (!wantWindow && !wantAuto) {
        if (strcasecmp(setting, "none") != 0)
            reportOnce("SOFTBOARD_DISPLAY=" + quoted(setting) + " is not none, window or auto; frames stay in memory");
        return noDisplay();
    }
    // Said for auto too: with no window, nothing else would show that frames are drawn.
    const std::string asked = wantWindow ? "SOFTBOARD_DISPLAY=window: " : "";
#ifdef SOFTBOARD_HAVE_SDL2
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        reportOnce(asked + "no display is reachable (DISPLAY and WAYLAND_DISPLAY are unset); frames stay in memory");
        return noDisplay();
    }
    const std::string title = std::string(hardwareName != nullptr ? hardwareName : "") + " - " +
                              std::to_string(fb.width) + "x" + std::to_string(fb.height);
    std::string whyNot;
    std::unique_ptr<Display> window = openWindow(fb, title, whyNot);
    if (window) return window;
    reportOnce(asked + whyNot + "; frames stay in memory");
    return noDisplay();
#else
    (void)fb;
    (void)hardwareName;
    reportOnce(asked + "this build has no window display; frames stay in memory");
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

WindowSize openingSize(int frameWidth, int frameHeight, int areaWidth, int areaHeight)
{
    if (frameWidth <= 0 || frameHeight <= 0) return {1, 1};
    if (areaWidth <= 0 || areaHeight <= 0) return {frameWidth, frameHeight};
    // Whole pixels of 80% of the area: scale * frame * 5 <= area * 4. 64-bit throughout, so
    // that no display size can overflow the products.
    const int64_t fitWidth = int64_t{areaWidth} * 4 / 5, fitHeight = int64_t{areaHeight} * 4 / 5;
    const int64_t scale = std::min(fitWidth / frameWidth, fitHeight / frameHeight);
    if (scale >= 1) return {int(frameWidth * scale), int(frameHeight * scale)};
    // Shrunk to the side that runs out first, the other kept in proportion, as placeFrame
    // shows a frame in a window smaller than it.
    if (fitWidth * frameHeight <= fitHeight * frameWidth)
        return {int(std::max<int64_t>(1, fitWidth)), int(std::max<int64_t>(1, frameHeight * fitWidth / frameWidth))};
    return {int(std::max<int64_t>(1, frameWidth * fitHeight / frameHeight)), int(std::max<int64_t>(1, fitHeight))};
}

std::string describeFrameStats(const FrameStats& stats)
{
    std::string out = "softboard: " + std::to_string(stats.swaps) + (stats.swaps == 1 ? " frame" : " frames");
    const double seconds = std::chrono::duration<double>(stats.lastSwap - stats.opened).count();
    if (stats.swaps == 0 || !stats.started || seconds <= 0) return out;
    char figures[96];
    std::snprintf(figures, sizeof figures, " in %.3f s, %.1f frames per second", seconds, double(stats.swaps) / seconds);
    return out + figures;
}

void reportFrameStats(const FrameStats& stats)
{
    const char* setting = std::getenv("SOFTBOARD_STATS");
    if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "0") == 0) return;
    std::fprintf(stderr, "%s\n", describeFrameStats(stats).c_str());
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

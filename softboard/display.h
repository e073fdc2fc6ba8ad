// display.h - where finished frames go: the one seam between the board and a screen.
//
// SOFTBOARD_DISPLAY picks the display when the screen opens (the word in any case):
//   none    frames stay in memory and a swap never waits (tests, benchmarks);
//   window  an SDL2 window shows the front buffer after every swap;
//   auto    (the default, also an empty setting) a window when this build has SDL2 and a
//           display is reachable (DISPLAY or WAYLAND_DISPLAY set and the video system
//           starts), else none.
// Where frames go when no window shows them is said once on stderr, with the reason: a
// window asked for and not had, auto with no window to open, or a setting not understood
// (repeated as given). none asked for by name is taken without a word.
//
// The window is titled "<hardware name> - <width>x<height>", opens at the largest whole
// scale that fits 80% of the display's usable area, shrunk in proportion to fit it when even
// one pixel a pixel does not, and can be resized freely:
// the frame is drawn at the largest whole scale that fits the window, centred, the rest
// black, never smoothed; a window smaller than the frame shows it shrunk by nearest pixels.
// A swap with interval n waits for n refreshes of the display the window is on (60 Hz where
// the display does not say), counted on a grid of refresh times so that a steady run shows
// one frame per refresh and a slow one the next refresh after each frame.
//
// Keys pressed in the window reach lin_kbhit/lin_getch as the bytes a terminal would send
// for them; closing the window counts as a key that stays pressed, as the end of input does.
#ifndef SOFTBOARD_DISPLAY_H
#define SOFTBOARD_DISPLAY_H

#include "softboard/framebuffer.h"
#include "softboard/keyboard.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace softboard {

// Keys that came from a screen: bytes in the order typed, and whether the screen was closed.
class KeyQueue {
public:
    static constexpr size_t kCapacity = 4096; // like a terminal's input buffer: more is dropped
    void push(const std::string& bytes);
    void close() { closed_ = true; }
    bool closed() const { return closed_; }
    bool waiting() const { return !bytes_.empty() || closed_; }
    // The next byte (0..255); kEndOfInput once closed and empty; -1 also when nothing waits.
    int32_t take();

private:
    std::deque<unsigned char> bytes_;
    bool closed_ = false;
};

class Display {
public:
    virtual ~Display() = default;
    // Shows the front buffer after a swap; a display with a refresh waits for `interval`
    // refreshes first (0: no wait).
    virtual void present(const FrameBuffer& fb, uint32_t interval) = 0;
    // Takes in what happened on the screen since the last look (keys, closing, resizing);
    // never waits.
    virtual void pump() {}
    virtual KeyQueue* keys() { return nullptr; }
};

// The display SOFTBOARD_DISPLAY names, titled with the hardware name and the screen size.
std::unique_ptr<Display> openDisplay(const FrameBuffer& fb, const char* hardwareName);

// The window itself, whatever the setting; null, with the reason in whyNot, when the video
// system or the window cannot be had. Only builds with SDL2 have it.
std::unique_ptr<Display> openWindow(const FrameBuffer& fb, const std::string& title, std::string& whyNot);

// lin_kbhit and lin_getch: a key from the terminal or, while one is open, from the screen.
// readKey waits for either, looking at the screen every kKeyPollMilliseconds.
constexpr int kKeyPollMilliseconds = 10;
bool keyWaiting(Keyboard& terminal, Display* display);
int32_t readKey(Keyboard& terminal, Display* display);

// Where the frame goes in a window of outWidth x outHeight pixels.
struct Placement {
    int x, y, width, height;
    int scale; // whole-pixel scale; 0 when the window is smaller than the frame
};
Placement placeFrame(int frameWidth, int frameHeight, int outWidth, int outHeight);
// The window's opening size: the frame at the largest whole scale that fits 80% of the area,
// or, when even scale 1 does not, the frame shrunk in proportion to fit 80% of it (each side
// at least 1). An area the display could not give (a side <= 0) opens at scale 1.
struct WindowSize {
    int width, height;
};
WindowSize openingSize(int frameWidth, int frameHeight, int areaWidth, int areaHeight);

// Swaps of the board's screens since grVexilInit and the time they took, from the first
// screen's opening to the last swap.
struct FrameStats {
    using Clock = std::chrono::steady_clock;
    uint64_t swaps = 0;
    bool started = false;
    Clock::time_point opened, lastSwap;
};
// The SOFTBOARD_STATS line: "softboard: N frames in S s, F frames per second" (the time and
// rate left out when there is none to tell).
std::string describeFrameStats(const FrameStats& stats);
// At shutdown: the line on stderr when SOFTBOARD_STATS is set to anything but "" or "0".
void reportFrameStats(const FrameStats& stats);

// The display's refreshes as ticks period apart from the moment the window opened. A swap
// waits for `interval` ticks after the tick the previous swap was shown on, or for the next
// tick when drawing took longer than that, so that a late frame does not start a burst of
// catching up.
class RefreshClock {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kDefaultHz = 60;
    explicit RefreshClock(Clock::time_point start, int hz = kDefaultHz);
    // A display moved to or rated anew: the grid restarts at the last tick shown.
    void setRate(int hz);
    // When a swap made at `now` is shown; it becomes the previous swap.
    Clock::time_point showTime(Clock::time_point now, uint32_t interval);
    Clock::duration period() const { return period_; }

private:
    Clock::time_point origin_;
    Clock::duration period_;
    int64_t lastTick_ = 0;
};

} // namespace softboard

#endif

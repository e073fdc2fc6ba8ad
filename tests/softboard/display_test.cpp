// display_test.cpp - the display's own arithmetic (where the frame goes in a window, the
// opening scale, the refresh clock), keys from a screen merged with the terminal's, and the
// SDL window's key translation and closing on SDL's dummy video driver.
#include "platform/vexil3x.h"
#include "softboard/board.h"
#include "softboard/display.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#ifdef SOFTBOARD_HAVE_SDL2
#include <SDL.h>
#endif

namespace {

using namespace softboard;

TEST(DisplayPlacement, WholeScaleCentredOrShrunkToFit)
{
    struct Case {
        const char* what;
        int frameW, frameH, outW, outH;
        Placement want;
    };
    const Case cases[] = {
        {"exact fit", 640, 480, 640, 480, {0, 0, 640, 480, 1}},
        {"height decides", 320, 240, 1000, 700, {180, 110, 640, 480, 2}},
        {"width decides", 640, 480, 1300, 2000, {10, 520, 1280, 960, 2}},
        {"wide window", 640, 480, 1280, 1024, {0, 32, 1280, 960, 2}},
        {"one short of twice", 320, 240, 639, 479, {159, 119, 320, 240, 1}},
        {"smaller, height decides", 320, 240, 300, 200, {17, 0, 266, 200, 0}},
        {"smaller, width decides", 640, 480, 320, 400, {0, 80, 320, 240, 0}},
        {"a sliver stays a pixel", 1600, 1200, 1, 1000, {0, 499, 1, 1, 0}},
        {"no window area", 640, 480, 0, 480, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Placement got = placeFrame(c.frameW, c.frameH, c.outW, c.outH);
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.width, c.want.width);
        EXPECT_EQ(got.height, c.want.height);
        EXPECT_EQ(got.scale, c.want.scale);
        EXPECT_GE(got.x, 0);
        EXPECT_GE(got.y, 0);
        EXPECT_LE(got.x + got.width, c.outW);
        EXPECT_LE(got.y + got.height, c.outH);
    }
}

// Whole scales while they fit 80% of the display's area; a frame too large for that even at
// scale 1 opens shrunk in proportion, never past the 80%.
TEST(DisplayPlacement, OpeningSizeFitsEightyPercent)
{
    struct Case {
        int frameW, frameH, areaW, areaH, width, height;
    };
    const Case cases[] = {
        {640, 480, 1280, 1024, 640, 480},    {512, 384, 1280, 1024, 1024, 768},  {320, 240, 1280, 1024, 960, 720},
        {640, 480, 2560, 1440, 1280, 960},   {320, 200, 1920, 1080, 1280, 800},  {400, 300, 500, 375, 400, 300},
        {400, 300, 1000, 750, 800, 600},     {1600, 1200, 1280, 1024, 1024, 768}, {1280, 1024, 1920, 1080, 1080, 864},
        {640, 480, 799, 600, 639, 479},      {1600, 1200, 1, 1, 1, 1},
        {640, 480, 0, 0, 640, 480}, // the display gave no area: one pixel a pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameW) + "x" + std::to_string(c.frameH) + " on " + std::to_string(c.areaW) +
                     "x" + std::to_string(c.areaH));
        const WindowSize got = openingSize(c.frameW, c.frameH, c.areaW, c.areaH);
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        if (c.areaW > 0 && c.width > 1) {
            EXPECT_LE(got.width * 5, c.areaW * 4);
            EXPECT_LE(got.height * 5, c.areaH * 4);
        }
    }
}

using Clock = RefreshClock::Clock;

// Ticks of the clock as multiples of its period from the start, for readable expectations.
double ticksAfter(Clock::time_point start, Clock::time_point t, Clock::duration period)
{
    return double((t - start).count()) / double(period.count());
}

TEST(RefreshClockTest, SwapsLandOnRefreshesWithoutCatchingUp)
{
    const Clock::time_point t0{};
    RefreshClock clock(t0, 60);
    const Clock::duration p = clock.period();
    EXPECT_EQ(p, std::chrono::nanoseconds(16666666));
    auto at = [&](double ticks) { return t0 + std::chrono::duration_cast<Clock::duration>(p * ticks); };

    EXPECT_DOUBLE_EQ(ticksAfter(t0, clock.showTime(at(0), 1), p), 1) << "the first swap waits one refresh";
    EXPECT_DOUBLE_EQ(ticksAfter(t0, clock.showTime(at(1), 1), p), 2) << "a quick frame waits for the next";
    EXPECT_DOUBLE_EQ(ticksAfter(t0, clock.showTime(at(2.1), 2), p), 4) << "interval 2: two after the last";
    EXPECT_DOUBLE_EQ(ticksAfter(t0, clock.showTime(at(7.5), 1), p), 8) << "a late frame: the next refresh";
    EXPECT_DOUBLE_EQ(ticksAfter(t0, clock.showTime(at(8), 1), p), 9) << "and no burst after it";
    EXPECT_EQ(clock.showTime(at(9.5), 0), at(9.5)) << "interval 0 never waits";
    EXPECT_DOUBLE_EQ(ticksAfter(t0, clock.showTime(at(9.6), 1), p), 10) << "after it, the next refresh";

    // The rate changes at the last refresh shown; the grid goes on from there.
    clock.setRate(120);
    EXPECT_EQ(clock.period(), std::chrono::nanoseconds(8333333));
    EXPECT_EQ(clock.showTime(at(10), 1), at(10) + clock.period());

    // A huge interval is a long wait, not an overflow into the past.
    EXPECT_GT(clock.showTime(at(11), 0xffffffffu), at(11) + std::chrono::hours(24 * 365));
}

TEST(RefreshClockTest, UnknownRateIsSixtyHertz)
{
    for (int hz : {0, -5}) {
        RefreshClock clock(Clock::time_point{}, hz);
        EXPECT_EQ(clock.period(), std::chrono::nanoseconds(16666666)) << hz;
    }
}

TEST(KeyQueueTest, BytesInOrderThenClosedForEver)
{
    KeyQueue keys;
    EXPECT_FALSE(keys.waiting());
    keys.push("q\x1b[A");
    EXPECT_TRUE(keys.waiting());
    EXPECT_EQ(keys.take(), 'q');
    EXPECT_EQ(keys.take(), 0x1b);
    keys.close();
    EXPECT_EQ(keys.take(), '[') << "keys typed before closing still come";
    EXPECT_EQ(keys.take(), 'A');
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(keys.waiting()) << "closing is a key that stays pressed";
        EXPECT_EQ(keys.take(), kEndOfInput);
    }

    KeyQueue full;
    full.push(std::string(KeyQueue::kCapacity + 10, 'x') + "\xff");
    size_t taken = 0;
    while (full.waiting()) {
        EXPECT_EQ(full.take(), 'x');
        taken++;
    }
    EXPECT_EQ(taken, KeyQueue::kCapacity) << "past its capacity the queue drops keys";
}

// A screen whose keys the test types; every look at it is counted, and a key can be set to
// arrive on a given look, as one typed while lin_getch waits.
class ScriptedScreen final : public Display {
public:
    void present(const FrameBuffer&, uint32_t) override {}
    void pump() override
    {
        if (++looks == keyOnLook) queue.push("w");
    }
    KeyQueue* keys() override { return &queue; }
    KeyQueue queue;
    int looks = 0;
    int keyOnLook = -1;
};

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

TEST(ScreenKeys, CountWithTheTerminalsForHitAndGet)
{
    Pipe input;
    Keyboard terminal(input.fds[0]);
    ScriptedScreen screen;

    EXPECT_FALSE(keyWaiting(terminal, &screen));
    EXPECT_EQ(screen.looks, 1) << "kbhit looks at the screen";
    screen.queue.push("k");
    EXPECT_TRUE(keyWaiting(terminal, &screen));
    EXPECT_EQ(readKey(terminal, &screen), 'k');
    EXPECT_FALSE(keyWaiting(terminal, &screen));

    ASSERT_EQ(write(input.fds[1], "t", 1), 1);
    EXPECT_TRUE(keyWaiting(terminal, &screen)) << "the terminal still counts beside the screen";
    EXPECT_EQ(readKey(terminal, &screen), 't');

    // Waiting for a key keeps looking at the screen until one comes there.
    screen.keyOnLook = screen.looks + 5;
    EXPECT_EQ(readKey(terminal, &screen), 'w');
    EXPECT_EQ(screen.looks, screen.keyOnLook);

    screen.queue.close();
    EXPECT_TRUE(keyWaiting(terminal, &screen));
    EXPECT_EQ(readKey(terminal, &screen), kEndOfInput) << "a closed screen gives what ended input gives";

    // No display, or one without keys: only the terminal.
    class Blank final : public Display {
    public:
        void present(const FrameBuffer&, uint32_t) override {}
    } blank;
    EXPECT_FALSE(keyWaiting(terminal, &blank));
    EXPECT_FALSE(keyWaiting(terminal, nullptr));
    ASSERT_EQ(write(input.fds[1], "u", 1), 1);
    EXPECT_EQ(readKey(terminal, nullptr), 'u');
}

#ifdef SOFTBOARD_HAVE_SDL2

// The real window on SDL's dummy video driver: events are pushed as the window system would
// deliver them.
class DummyWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(openFrameBuffer(fb, 64, 48));
        std::string whyNot;
        window = openWindow(fb, "Softboard - 64x48", whyNot);
        ASSERT_NE(window, nullptr) << whyNot;
        ASSERT_NE(window->keys(), nullptr);
    }
    void TearDown() override
    {
        window.reset();
        unsetenv("SDL_VIDEODRIVER");
    }
    void keyDown(SDL_Keycode key, Uint16 mod = KMOD_NONE)
    {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.state = SDL_PRESSED;
        event.key.keysym.sym = key;
        event.key.keysym.mod = mod;
        SDL_PushEvent(&event);
    }
    void text(const char* typed)
    {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        SDL_strlcpy(event.text.text, typed, sizeof event.text.text);
        SDL_PushEvent(&event);
    }
    std::string taken()
    {
        window->pump();
        std::string bytes;
        while (window->keys()->waiting() && !window->keys()->closed()) bytes += char(window->keys()->take());
        return bytes;
    }
    FrameBuffer fb;
    std::unique_ptr<Display> window;
};

TEST_F(DummyWindow, KeysBecomeTheBytesATerminalSends)
{
    struct Case {
        const char* what;
        SDL_Keycode key; // 0: text input only
        Uint16 mod;
        const char* text;
        std::string bytes;
    };
    const Case cases[] = {
        {"a letter comes as its text", SDLK_q, KMOD_NONE, "q", "q"},
        {"shifted, as the layout types it", SDLK_q, KMOD_LSHIFT, "Q", "Q"},
        {"text without a key (an input method)", 0, KMOD_NONE, "\xc3\xa9", "\xc3\xa9"},
        {"Enter", SDLK_RETURN, KMOD_NONE, nullptr, "\n"},
        {"keypad Enter", SDLK_KP_ENTER, KMOD_NONE, nullptr, "\n"},
        {"Escape", SDLK_ESCAPE, KMOD_NONE, nullptr, "\x1b"},
        {"Backspace", SDLK_BACKSPACE, KMOD_NONE, nullptr, "\x7f"},
        {"Ctrl-C", SDLK_c, KMOD_LCTRL, nullptr, "\x03"},
        {"up arrow", SDLK_UP, KMOD_NONE, nullptr, "\x1b[A"},
        {"F5", SDLK_F5, KMOD_NONE, nullptr, "\x1b[15~"},
        {"Shift alone types nothing", SDLK_LSHIFT, KMOD_LSHIFT, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.key != 0) keyDown(c.key, c.mod);
        if (c.text != nullptr) text(c.text);
        EXPECT_EQ(taken(), c.bytes);
    }
}

TEST_F(DummyWindow, ClosingCountsAsAKeyAndEndsTheWaiting)
{
    text("a");
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&close);
    window->pump();
    KeyQueue& keys = *window->keys();
    EXPECT_EQ(keys.take(), 'a');
    EXPECT_TRUE(keys.closed());
    EXPECT_TRUE(keys.waiting());
    // A closed window has no refresh to wait for: a swap of a huge interval returns at once.
    window->present(fb, 0xffffffffu);
    SUCCEED();
}

TEST_F(DummyWindow, SwapWithAnIntervalWaitsForRefreshes)
{
    // Only what must hold however slow the machine: a wait of one refresh is at least most
    // of a 60 Hz period (the dummy display has no rate of its own).
    window->present(fb, 0);
    const auto before = std::chrono::steady_clock::now();
    window->present(fb, 1);
    window->present(fb, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(16));
}

// The one SDL_Window of the dummy driver, found by its id; null when there is none.
SDL_Window* theWindow()
{
    for (Uint32 id = 1; id < 1000; id++)
        if (SDL_Window* window = SDL_GetWindowFromID(id)) return window;
    return nullptr;
}

// What the library's calls do with a window, as one line per step. Runs in a child process
// whose standard input is an open pipe with nothing typed, so that only the window has keys.
std::string windowThroughTheCalls()
{
    std::string report;
    auto note = [&report](const std::string& line) { report += line + "\n"; };
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("DISPLAY", ":dummy", 1); // a display is "reachable"; the dummy driver is what answers
    setenv("SOFTBOARD_DISPLAY", "window", 1);
    setenv("SOFTBOARD_HARDWARE", "Zelvo Meridian", 1);
    grVexilInit();
    grBrdWinOpen(0, 1, 0, VX_COLORFORMAT_ARGB, VX_ORIGIN_UPPER_LEFT, 2, 1);
    SDL_Window* first = theWindow();
    if (first == nullptr) return report + "no window\n";
    int w = 0, h = 0;
    SDL_GetWindowSize(first, &w, &h);
    note(std::string(SDL_GetWindowTitle(first)) + " at " + std::to_string(w) + "x" + std::to_string(h));
    note("kbhit " + std::to_string(lin_kbhit()));
    SDL_Event key{};
    key.type = SDL_TEXTINPUT;
    SDL_strlcpy(key.text.text, "x", sizeof key.text.text);
    SDL_PushEvent(&key);
    const int hit = lin_kbhit(), hitAgain = lin_kbhit();
    note("typed: kbhit " + std::to_string(hit) + " " + std::to_string(hitAgain));
    const int got = lin_getch();
    note("getch " + std::string(1, char(got)) + ", then kbhit " + std::to_string(lin_kbhit()));
    grBrdWinOpen(0, 7, 0, VX_COLORFORMAT_ARGB, VX_ORIGIN_UPPER_LEFT, 2, 1);
    SDL_Window* second = theWindow();
    if (second == nullptr) return report + "no second window\n";
    note(SDL_GetWindowTitle(second));
    grVexilShutdown();
    note("after shutdown: video " + std::string(SDL_WasInit(SDL_INIT_VIDEO) != 0 ? "on" : "off"));
    return report;
}

// Through the library's calls: a window per screen, titled with the hardware name and size,
// its keys reaching lin_kbhit and lin_getch, and gone with the screen at shutdown.
TEST(DummyWindowBoard, WindowFollowsTheScreenAndItsKeysTheCalls)
{
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(input[0], STDIN_FILENO);
        const std::string report = windowThroughTheCalls();
        const ssize_t written = write(output[1], report.data(), report.size());
        _exit(written == ssize_t(report.size()) ? 0 : 1);
    }
    close(output[1]);
    std::string report;
    char buffer[512];
    ssize_t got;
    while ((got = read(output[0], buffer, sizeof buffer)) > 0) report.append(buffer, size_t(got));
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {input[0], input[1], output[0]}) close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Twice 320 x 240 is the largest whole scale within 80% of the dummy's 1024 x 768.
    EXPECT_EQ(report, "Zelvo Meridian - 320x240 at 640x480\n"
                      "kbhit 0\n"
                      "typed: kbhit 1 1\n"
                      "getch x, then kbhit 0\n"
                      "Zelvo Meridian - 640x480\n"
                      "after shutdown: video off\n");
}

#endif

} // namespace

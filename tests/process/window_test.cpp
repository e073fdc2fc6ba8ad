// window_test.cpp - trishade's window on a virtual X display, looked at as a person would:
// the window shows the dumped frame's own pixels at a whole scale, centred on black when
// resized; a key pressed in it, or closing it, ends the run; with no window setting nothing
// appears. Skipped where Xvfb, the board's SDL2 window or the X client library is missing.
// Runs with no display at all are window_setting_test.cpp's.
#include "trishade_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifdef TESTS_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#endif

using namespace trishade_run;

namespace {

#ifdef TESTS_HAVE_X11

using process_run::pause20ms;
using process_run::slurp;
using process_run::waitFor;

bool onPath(const std::string& program)
{
    std::stringstream path(envOr("PATH", "/usr/bin:/bin"));
    std::string dir;
    while (std::getline(path, dir, ':')) {
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// An ELRS screen dump decoded to its 5-6-5 pixels; empty when the file is not a whole one.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint16_t> pixels;
};

Frame readDump(const std::string& path)
{
    const std::string bytes = slurp(path);
    Frame frame;
    if (bytes.size() < 10 || bytes.compare(0, 4, "ELRS") != 0 || bytes[8] != 16 || bytes[9] != 1) return frame;
    auto u8 = [&bytes](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const int width = u8(4) | u8(5) << 8, height = u8(6) | u8(7) << 8;
    const size_t count = size_t(width) * size_t(height);
    std::vector<uint16_t> pixels;
    size_t at = 10;
    while (pixels.size() < count) {
        if (at >= bytes.size()) return frame;
        const unsigned header = u8(at++);
        const size_t k = (header & 0x7f) + 1;
        const size_t data = header & 0x80 ? 2 : 2 * k;
        if (at + data > bytes.size() || pixels.size() + k > count) return frame;
        for (size_t i = 0; i < k; i++) {
            const size_t p = header & 0x80 ? at : at + 2 * i;
            pixels.push_back(uint16_t(u8(p) | u8(p + 1) << 8));
        }
        at += data;
    }
    frame.width = width;
    frame.height = height;
    frame.pixels = std::move(pixels);
    return frame;
}

// A rectangle of the screen as it is seen, in 8-bit RGB.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb; // 0xRRGGBB
    uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

uint16_t to565(uint32_t rgb) { return uint16_t((rgb >> 19 & 31) << 11 | (rgb >> 10 & 63) << 5 | (rgb >> 3 & 31)); }

void savePpm(const Shot& shot, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    for (uint32_t p : shot.rgb) out << char(p >> 16) << char(p >> 8) << char(p);
}

// X errors (a window gone between looking it up and using it) are noted, not fatal.
int xErrors = 0;
int noteXError(::Display*, XErrorEvent*)
{
    xErrors++;
    return 0;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Xvfb on a display number it picks itself, with a white root so that the window's own black
// can be told from the screen around it.
class WindowOnScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!onPath("Xvfb")) {
            skipReason = "Xvfb is not installed";
            return;
        }
        std::string said;
        if (!boardHasWindow(said)) {
            skipReason = "trishade's board was built without SDL2: " + said;
            return;
        }
        int ready[2];
        if (pipe(ready) != 0) return;
        process_run::Job xvfb;
        xvfb.program = "Xvfb";
        xvfb.args = {"-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x1024x24", "-wr", "-nolisten",
                     "tcp", "-noreset"};
        xvfb.cleanBoard = false;
        xvfb.input = process_run::Input::DevNull;
        xvfb.output = process_run::Output::Discard;
        server = process_run::start(xvfb).pid;
        close(ready[1]);
        // The server writes its display number once it listens.
        std::string number;
        pollfd p{ready[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 20000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        if (number.empty()) {
            skipReason = "Xvfb did not start";
            return;
        }
        displayName = ":" + number;
        XSetErrorHandler(noteXError);
        x = XOpenDisplay(displayName.c_str());
        if (x == nullptr) skipReason = "cannot connect to Xvfb on " + displayName;
    }

    static void TearDownTestSuite()
    {
        if (x != nullptr) XCloseDisplay(x);
        x = nullptr;
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        server = -1;
    }

    void SetUp() override
    {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        ASSERT_NE(x, nullptr) << "the virtual display did not start";
        dumpPath = scratch() + "/window-" + std::to_string(getpid()) + ".elrs";
        unlink(dumpPath.c_str());
    }

    // An unlimited run in a window on the virtual display, dumping its first frame.
    Child startRun(const std::string& resolution, const std::string& hardware = "")
    {
        RunPlan plan;
        plan.args = {"-d", dumpPath, "-n", "1000000", "-r", resolution};
        plan.env = {{"SOFTBOARD_DISPLAY", "window"}, {"DISPLAY", displayName}, {"WAYLAND_DISPLAY", ""}};
        if (!hardware.empty()) plan.env.push_back({"SOFTBOARD_HARDWARE", hardware});
        plan.closeInput = false; // no key from the terminal: only the window can end it
        plan.traceName = "window-" + std::to_string(getpid()) + ".trace";
        started = std::chrono::steady_clock::now();
        return spawn(plan);
    }

    // The top-level window with this title, or 0.
    static ::Window findWindow(const std::string& title)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        ::Window found = 0;
        if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return 0;
        for (unsigned i = 0; i < count && found == 0; i++) {
            char* name = nullptr;
            if (XFetchName(x, children[i], &name) != 0 && name != nullptr) {
                if (title == name) found = children[i];
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    static Geometry geometry(::Window window)
    {
        Geometry g;
        XWindowAttributes attributes{};
        ::Window child = 0;
        if (XGetWindowAttributes(x, window, &attributes) == 0) return g;
        XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &g.x, &g.y, &child);
        g.width = attributes.width;
        g.height = attributes.height;
        return g;
    }

    // What the screen shows in the rectangle.
    static Shot screenshot(const Geometry& g)
    {
        Shot shot;
        XImage* image = XGetImage(x, DefaultRootWindow(x), g.x, g.y, unsigned(g.width), unsigned(g.height), AllPlanes,
                                  ZPixmap);
        if (image == nullptr) return shot;
        auto channel = [](unsigned long pixel, unsigned long mask) {
            int shift = 0;
            while (mask != 0 && (mask & 1) == 0) mask >>= 1, shift++;
            return uint32_t((pixel >> shift) & 0xff);
        };
        shot.width = g.width;
        shot.height = g.height;
        shot.rgb.resize(size_t(g.width) * size_t(g.height));
        for (int y = 0; y < g.height; y++) {
            for (int x0 = 0; x0 < g.width; x0++) {
                const unsigned long p = XGetPixel(image, x0, y);
                shot.rgb[size_t(y) * size_t(g.width) + size_t(x0)] = channel(p, image->red_mask) << 16 |
                                                                   channel(p, image->green_mask) << 8 |
                                                                   channel(p, image->blue_mask);
            }
        }
        XDestroyImage(image);
        return shot;
    }

    // A key pressed and let go in the window, as the X server hands it to the focused window.
    static void pressKey(::Window window, KeySym key)
    {
        XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
        XKeyEvent event{};
        event.display = x;
        event.window = window;
        event.root = DefaultRootWindow(x);
        event.time = CurrentTime;
        event.same_screen = True;
        event.keycode = XKeysymToKeycode(x, key);
        for (int type : {KeyPress, KeyRelease}) {
            event.type = type;
            XSendEvent(x, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                       reinterpret_cast<XEvent*>(&event));
        }
        XFlush(x);
    }

    // What a window manager sends when its close button is clicked.
    static void askToClose(::Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, window, False, NoEventMask, &event);
        XFlush(x);
    }

    int swaps(const Child& child) { return countPrefix(readLines(child.tracePath), "grBufferSwap("); }

    // Waits for the window and for frames after the dumped one, so that the dump is complete
    // and the window shows the same picture.
    ::Window waitForFrames(Child& child, const std::string& title, int frames)
    {
        ::Window window = 0;
        EXPECT_TRUE(waitFor([&]() { return (window = findWindow(title)) != 0; })) << "no window titled " << title;
        EXPECT_TRUE(waitFor([&]() { return swaps(child) >= frames; })) << "fewer than " << frames << " frames";
        return window;
    }

    // The run ended as a key press ends it, and swaps came no faster than the display
    // refreshes. Xvfb tells no refresh rate, so the board paces at 60 Hz; an unpaced run swaps
    // hundreds of times a second.
    static constexpr double kMostHz = 90;
    void expectEndedByTheWindow(Child& child)
    {
        Outcome outcome;
        finish(child, outcome);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_FALSE(outcome.hung) << "the run did not end";
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.err, "") << "the window says nothing";
        EXPECT_EQ(missingInOrder(outcome.trace, {"lin_kbhit() = 1", "grVexilShutdown()"}), "");
        const int swapped = countPrefix(outcome.trace, "grBufferSwap(1)");
        EXPECT_LE(swapped, int(seconds * kMostHz) + 2) << swapped << " swaps in " << seconds << " s: not paced";
    }

    // A key pressed in the window ends the run.
    void expectEndedByKey(::Window window, KeySym key, Child& child)
    {
        pressKey(window, key);
        expectEndedByTheWindow(child);
    }

    static std::string skipReason;
    static std::string displayName;
    static pid_t server;
    static ::Display* x;
    std::string dumpPath;
    std::chrono::steady_clock::time_point started;
};

std::string WindowOnScreen::skipReason;
std::string WindowOnScreen::displayName;
pid_t WindowOnScreen::server = -1;
::Display* WindowOnScreen::x = nullptr;

// Every window pixel is the dumped frame's pixel under it at the window's scale.
::testing::AssertionResult showsFrame(const Shot& shot, const Frame& frame, int scale, int left, int top,
                                      const std::string& saveAs)
{
    if (shot.rgb.empty()) return ::testing::AssertionFailure() << "no picture could be taken of the window";
    long wrong = 0;
    std::string first;
    for (int y = 0; y < shot.height; y++) {
        for (int x = 0; x < shot.width; x++) {
            const int fx = (x - left) / scale, fy = (y - top) / scale;
            const bool inside = x >= left && y >= top && fx < frame.width && fy < frame.height;
            const uint16_t want = inside ? frame.pixels[size_t(fy) * size_t(frame.width) + size_t(fx)] : 0;
            const uint16_t got = to565(shot.at(x, y));
            if (got == want && (inside || shot.at(x, y) == 0)) continue;
            if (wrong++ == 0) {
                char text[160];
                snprintf(text, sizeof text, "window pixel (%d, %d): expected 0x%04x (%s), shown 0x%06x", x, y, want,
                         inside ? "frame" : "black border", shot.at(x, y));
                first = text;
            }
        }
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    savePpm(shot, saveAs);
    return ::testing::AssertionFailure() << wrong << " pixels differ; first " << first << "; shown picture in "
                                         << saveAs;
}

TEST_F(WindowOnScreen, ShowsTheFrameAtAWholeScaleAndAKeyEndsTheRun)
{
    // The opening scale is the largest whole one that fits 80% of the 1280 x 1024 screen.
    struct Case {
        const char* resolution;
        const char* hardware;
        const char* title;
        int scale;
    };
    const Case cases[] = {
        {"640x480", "", "Softboard - 640x480", 1},
        {"512x384", "Zelvo2", "Zelvo2 - 512x384", 2},
        {"320x240", "", "Softboard - 320x240", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        Child child = startRun(c.resolution, c.hardware);
        ASSERT_GT(child.pid, 0);
        const ::Window window = waitForFrames(child, c.title, 3);
        const Frame frame = readDump(dumpPath);
        ASSERT_FALSE(frame.pixels.empty()) << "no whole dump in " << dumpPath;
        const Geometry g = geometry(window);
        EXPECT_EQ(g.width, frame.width * c.scale);
        EXPECT_EQ(g.height, frame.height * c.scale);
        const std::string saveAs = scratch() + "/window-shown-" + c.resolution + ".ppm";
        EXPECT_TRUE(showsFrame(screenshot(g), frame, c.scale, 0, 0, saveAs));

        expectEndedByKey(window, XK_q, child);
        EXPECT_EQ(findWindow(c.title), 0u) << "the window outlived the run";
    }
}

// A frame too large for 80% of the 1280 x 1024 screen even at scale 1 opens shrunk in
// proportion to it, the whole window on the screen, and shows the frame: its pure corners and
// the console's white text.
TEST_F(WindowOnScreen, AFrameLargerThanTheScreenOpensShrunkOnIt)
{
    struct Case {
        const char* resolution;
        int width, height;
    };
    const Case cases[] = {{"1600x1200", 1024, 768}, {"1280x1024", 1023, 819}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        Child child = startRun(c.resolution);
        ASSERT_GT(child.pid, 0);
        const std::string title = std::string("Softboard - ") + c.resolution;
        const ::Window window = waitForFrames(child, title, 3);
        const Geometry g = geometry(window);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_GE(g.x, 0);
        EXPECT_GE(g.y, 0);
        EXPECT_LE(g.x + g.width, DisplayWidth(x, DefaultScreen(x)));
        EXPECT_LE(g.y + g.height, DisplayHeight(x, DefaultScreen(x)));
        const Shot shot = screenshot(g);
        bool seen[4] = {};
        for (const uint32_t rgb : shot.rgb) {
            const uint32_t pure[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
            for (int k = 0; k < 4; k++) seen[k] = seen[k] || rgb == pure[k];
        }
        EXPECT_TRUE(seen[0] && seen[1] && seen[2]) << "the triangle's pure corners are not all shown";
        EXPECT_TRUE(seen[3]) << "no white console text shown";
        expectEndedByKey(window, XK_q, child);
    }
}

TEST_F(WindowOnScreen, ResizedAndMovedItKeepsShowingTheFrameCentred)
{
    Child child = startRun("320x240");
    ASSERT_GT(child.pid, 0);
    const ::Window window = waitForFrames(child, "Softboard - 320x240", 2);
    const Frame frame = readDump(dumpPath);
    ASSERT_FALSE(frame.pixels.empty());

    // 1000 x 700 holds the frame twice over, not three times: 640 x 480, centred.
    XMoveResizeWindow(x, window, 40, 30, 1000, 700);
    XFlush(x);
    Geometry g;
    ASSERT_TRUE(waitFor([&]() {
        g = geometry(window);
        return g.width == 1000 && g.height == 700 && g.x == 40 && g.y == 30;
    }));
    const int before = swaps(child);
    ASSERT_TRUE(waitFor([&]() { return swaps(child) >= before + 2; })) << "the run stopped when the window moved";
    EXPECT_TRUE(showsFrame(screenshot(g), frame, 2, 180, 110, scratch() + "/window-resized.ppm"));

    expectEndedByKey(window, XK_space, child);
}

TEST_F(WindowOnScreen, ClosingItEndsTheRun)
{
    Child child = startRun("640x480");
    ASSERT_GT(child.pid, 0);
    const ::Window window = waitForFrames(child, "Softboard - 640x480", 2);
    askToClose(window);
    expectEndedByTheWindow(child);
}

// SIGINT is the board's to handle (it gives the terminal back, then dies of the signal): the
// window's library must not turn it into a quiet close that ends the run as a key does.
TEST_F(WindowOnScreen, InterruptStillEndsTheRunByTheSignal)
{
    Child child = startRun("640x480");
    ASSERT_GT(child.pid, 0);
    waitForFrames(child, "Softboard - 640x480", 2);
    kill(child.pid, SIGINT);
    Outcome outcome;
    finish(child, outcome);
    EXPECT_FALSE(outcome.hung);
    EXPECT_EQ(outcome.signal, SIGINT) << "exit status " << outcome.exitCode;
    EXPECT_EQ(countPrefix(outcome.trace, "grVexilShutdown()"), 0);
}

// A window appears exactly when the setting and the display allow one.
TEST_F(WindowOnScreen, OnlyAWindowOrAutoSettingOpensOne)
{
    struct Case {
        const char* setting;
        bool reachable; // DISPLAY names the virtual display, else one with no server
        bool window;
        bool message;
    };
    const Case cases[] = {
        {"window", true, true, false},  {"WINDOW", true, true, false}, {"auto", true, true, false},
        {"none", true, false, false},   {"window", false, false, true}, {"auto", false, false, true},
    };
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + (c.reachable ? " with a display" : " with an unreachable display"));
        XSync(x, True); // forget what came before
        RunPlan plan;
        plan.args = {"-n", "3"};
        plan.env = {{"SOFTBOARD_DISPLAY", c.setting},
                    {"DISPLAY", c.reachable ? displayName : ":" + std::to_string(900 + getpid() % 90)},
                    {"WAYLAND_DISPLAY", ""}};
        plan.closeInput = false;
        plan.traceName = "window-choice-" + std::to_string(getpid()) + ".trace";
        const Outcome outcome = run(plan);
        EXPECT_FALSE(outcome.hung);
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(countPrefix(outcome.trace, "grBufferSwap(1)"), 3);
        XSync(x, False);
        bool created = false;
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == CreateNotify) created = true;
        }
        EXPECT_EQ(created, c.window);
        if (c.message) {
            const std::string asked = std::string(c.setting) == "window" ? "SOFTBOARD_DISPLAY=window: " : "";
            EXPECT_EQ(outcome.err.rfind("softboard: " + asked + "cannot reach the display", 0), 0u) << outcome.err;
            EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        } else {
            EXPECT_EQ(outcome.err, "");
        }
    }
    XSelectInput(x, DefaultRootWindow(x), NoEventMask);
}

#else

TEST(WindowOnScreen, NeedsTheXClientLibrary)
{
    GTEST_SKIP() << "the tests were built without the X client library (libx11-dev)";
}

#endif

} // namespace

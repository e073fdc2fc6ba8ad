// window_sdl.cpp - the window display: the front buffer in an SDL2 window, paced by the
// display's refresh, with the window's keys handed to the keyboard calls.
//
// The window is drawn by SDL's software renderer into the window system's own framebuffer,
// which works on every display server, virtual ones included, and needs no GPU. The frame is
// turned into the window's own pixel format on upload (a 65536-entry table from 5-6-5), so
// that scaling is a plain nearest-pixel copy between like formats.
#include "softboard/display.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace softboard {

namespace {

// The bytes a terminal sends for the keys that type no text; keys that do type text come as
// text input, in the keyboard layout's own characters.
struct KeySequence {
    SDL_Keycode key;
    const char* bytes;
};
constexpr KeySequence kKeySequences[] = {
    {SDLK_RETURN, "\n"},       {SDLK_KP_ENTER, "\n"},     {SDLK_TAB, "\t"},          {SDLK_BACKSPACE, "\x7f"},
    {SDLK_ESCAPE, "\x1b"},     {SDLK_UP, "\x1b[A"},       {SDLK_DOWN, "\x1b[B"},     {SDLK_RIGHT, "\x1b[C"},
    {SDLK_LEFT, "\x1b[D"},     {SDLK_HOME, "\x1b[H"},     {SDLK_END, "\x1b[F"},      {SDLK_INSERT, "\x1b[2~"},
    {SDLK_DELETE, "\x1b[3~"},  {SDLK_PAGEUP, "\x1b[5~"},  {SDLK_PAGEDOWN, "\x1b[6~"}, {SDLK_F1, "\x1bOP"},
    {SDLK_F2, "\x1bOQ"},       {SDLK_F3, "\x1bOR"},       {SDLK_F4, "\x1bOS"},       {SDLK_F5, "\x1b[15~"},
    {SDLK_F6, "\x1b[17~"},     {SDLK_F7, "\x1b[18~"},     {SDLK_F8, "\x1b[19~"},     {SDLK_F9, "\x1b[20~"},
    {SDLK_F10, "\x1b[21~"},    {SDLK_F11, "\x1b[23~"},    {SDLK_F12, "\x1b[24~"},
};

std::string terminalBytes(const SDL_Keysym& key)
{
    for (const KeySequence& k : kKeySequences) {
        if (k.key == key.sym) return k.bytes;
    }
    // Control and a letter types no text either: the terminal sends the control code.
    if ((key.mod & KMOD_CTRL) != 0 && key.sym >= SDLK_a && key.sym <= SDLK_z)
        return std::string(1, char(key.sym - SDLK_a + 1));
    return "";
}

void quiet(void*, int, SDL_LogPriority, const char*) {}

// The video system on the display the environment names; a driver the user chose with
// SDL_VIDEODRIVER is left to SDL. Nothing else is tried: a console or GPU driver must not
// take over a machine whose window system is out of reach.
bool startVideo(std::string& whyNot)
{
    SDL_LogSetOutputFunction(quiet, nullptr);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");      // the keyboard's handlers restore the terminal
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1"); // a test program leaves the desktop as it is
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0"); // the window system's framebuffer, no GPU
    const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
    if (chosen != nullptr && *chosen != '\0') {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
        whyNot = std::string("the video system does not start (") + SDL_GetError() + ")";
        return false;
    }
    struct Candidate {
        const char* variable;
        const char* driver;
    };
    whyNot = "no display is reachable";
    for (const Candidate& c : {Candidate{"DISPLAY", "x11"}, Candidate{"WAYLAND_DISPLAY", "wayland"}}) {
        const char* value = SDL_getenv(c.variable);
        if (value == nullptr || *value == '\0') continue;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, c.driver);
        const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!started) whyNot = std::string("cannot reach the display ") + value + " (" + SDL_GetError() + ")";
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        if (started) return true;
    }
    return false;
}

class WindowDisplay final : public Display {
public:
    ~WindowDisplay() override
    {
        closeWindow();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    bool open(const FrameBuffer& fb, const std::string& title, std::string& whyNot);
    void present(const FrameBuffer& fb, uint32_t interval) override;
    void pump() override;
    KeyQueue* keys() override { return &keys_; }

private:
    void closeWindow();
    void upload(const FrameBuffer& fb);
    void draw();
    int refreshRate();
    void waitUntil(RefreshClock::Clock::time_point when);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    Uint32 textureFormat_ = SDL_PIXELFORMAT_RGB565;
    std::vector<Uint32> toWindowPixel_; // 5-6-5 value -> window pixel; empty: uploaded as 5-6-5
    int width_ = 0, height_ = 0;
    RefreshClock clock_{RefreshClock::Clock::now()};
    KeyQueue keys_;
};

bool WindowDisplay::open(const FrameBuffer& fb, const std::string& title, std::string& whyNot)
{
    width_ = fb.width;
    height_ = fb.height;
    SDL_Rect area{0, 0, 0, 0}; // none known: the frame opens at scale 1
    if (SDL_GetDisplayUsableBounds(0, &area) != 0) area = {0, 0, 0, 0};
    const WindowSize size = openingSize(width_, height_, area.w, area.h);
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width, size.height,
                               SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (window_ != nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    const Uint32 windowFormat =
        window_ != nullptr ? SDL_GetWindowPixelFormat(window_) : Uint32(SDL_PIXELFORMAT_UNKNOWN);
    if (SDL_BYTESPERPIXEL(windowFormat) == 4 && !SDL_ISPIXELFORMAT_INDEXED(windowFormat) &&
        !SDL_ISPIXELFORMAT_FOURCC(windowFormat)) {
        SDL_PixelFormat* format = SDL_AllocFormat(windowFormat);
        if (format != nullptr) {
            try {
                toWindowPixel_.resize(65536);
            } catch (const std::bad_alloc&) {
                toWindowPixel_.clear();
            }
            // Each channel widened by repeating its top bits, so that full 5-6-5 white is white.
            for (size_t p = 0; p < toWindowPixel_.size(); ++p) {
                const Uint8 r = Uint8((p >> 11) << 3 | (p >> 13)), g = Uint8(((p >> 5) & 63) << 2 | ((p >> 9) & 3)),
                            b = Uint8((p & 31) << 3 | ((p >> 2) & 7));
                toWindowPixel_[p] = SDL_MapRGB(format, r, g, b);
            }
            SDL_FreeFormat(format);
            if (!toWindowPixel_.empty()) textureFormat_ = windowFormat;
        }
    }
    if (renderer_ != nullptr)
        texture_ = SDL_CreateTexture(renderer_, textureFormat_, SDL_TEXTUREACCESS_STREAMING, width_, height_);
    if (texture_ == nullptr) {
        whyNot = std::string("cannot open a window (") + SDL_GetError() + ")";
        closeWindow();
        return false;
    }
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    SDL_StartTextInput();
    clock_ = RefreshClock(RefreshClock::Clock::now(), refreshRate());
    upload(fb); // the screen as opened: cleared, so the window starts black
    draw();
    return true;
}

void WindowDisplay::closeWindow()
{
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
}

int WindowDisplay::refreshRate()
{
    SDL_DisplayMode mode{};
    const int index = SDL_GetWindowDisplayIndex(window_);
    if (index < 0 || SDL_GetCurrentDisplayMode(index, &mode) != 0) return 0;
    return mode.refresh_rate;
}

void WindowDisplay::upload(const FrameBuffer& fb)
{
    if (fb.width != width_ || fb.height != height_ || !fb.open) return;
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
    const uint16_t* front = fb.colour[fb.front].data();
    for (int y = 0; y < height_; ++y) {
        const uint16_t* from = front + size_t(y) * size_t(width_);
        unsigned char* to = static_cast<unsigned char*>(pixels) + size_t(y) * size_t(pitch);
        if (toWindowPixel_.empty()) {
            std::copy(from, from + width_, reinterpret_cast<uint16_t*>(to));
        } else {
            Uint32* row = reinterpret_cast<Uint32*>(to);
            for (int x = 0; x < width_; ++x) row[x] = toWindowPixel_[from[x]];
        }
    }
    SDL_UnlockTexture(texture_);
}

void WindowDisplay::draw()
{
    int outWidth = 0, outHeight = 0;
    if (SDL_GetRendererOutputSize(renderer_, &outWidth, &outHeight) != 0) return;
    const Placement place = placeFrame(width_, height_, outWidth, outHeight);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect target{place.x, place.y, place.width, place.height};
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    SDL_RenderPresent(renderer_);
}

void WindowDisplay::pump()
{
    if (window_ == nullptr) return;
    SDL_PumpEvents();
    bool redraw = false;
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        switch (event.type) {
        case SDL_QUIT: keys_.close(); break;
        case SDL_KEYDOWN: keys_.push(terminalBytes(event.key.keysym)); break;
        case SDL_TEXTINPUT: keys_.push(event.text.text); break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) keys_.close();
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                redraw = true;
            if (event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) clock_.setRate(refreshRate());
            break;
        default: break;
        }
    }
    // Closed by its user: gone from the screen now, though the run ends only when the
    // program looks at the keyboard.
    if (keys_.closed()) {
        closeWindow();
        return;
    }
    if (redraw) draw();
}

void WindowDisplay::waitUntil(RefreshClock::Clock::time_point when)
{
    // In slices of at most one refresh, so that the window answers while a long interval runs.
    for (;;) {
        const auto now = RefreshClock::Clock::now();
        if (now >= when || window_ == nullptr) return;
        std::this_thread::sleep_for(std::min<RefreshClock::Clock::duration>(when - now, clock_.period()));
        pump();
    }
}

void WindowDisplay::present(const FrameBuffer& fb, uint32_t interval)
{
    pump();
    // A closed window has no refresh to wait for.
    if (window_ == nullptr) return;
    upload(fb);
    waitUntil(clock_.showTime(RefreshClock::Clock::now(), interval));
    if (window_ != nullptr) draw();
}

} // namespace

std::unique_ptr<Display> openWindow(const FrameBuffer& fb, const std::string& title, std::string& whyNot)
{
    if (!fb.open || fb.width <= 0 || fb.height <= 0) {
        whyNot = "no screen is open";
        return nullptr;
    }
    if (!startVideo(whyNot)) return nullptr;
    std::unique_ptr<WindowDisplay> window(new (std::nothrow) WindowDisplay);
    if (!window) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        whyNot = "out of memory";
        return nullptr;
    }
    if (!window->open(fb, title, whyNot)) return nullptr;
    return window;
}

} // namespace softboard

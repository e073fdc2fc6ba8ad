// threads_test.cpp - the board's worker threads (SOFTBOARD_THREADS): the setting, frames
// pixel for pixel as one thread draws them, the trace as it was, and no thread left behind
// by a shutdown, an exit without one, or a fork.
#include "exact_scenes.h"

#include "platform/vexil3x.h"
#include "softboard/board.h"
#include "softboard/workers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The thread counts every frame is drawn with; 1 is the calling thread alone.
constexpr int kThreadCounts[] = {1, 2, 4, 15};

class ThreadsSetting {
public:
    explicit ThreadsSetting(int threads) { setenv("SOFTBOARD_THREADS", std::to_string(threads).c_str(), 1); }
    ~ThreadsSetting() { unsetenv("SOFTBOARD_THREADS"); }
};

int threadsOfThisProcess()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

std::vector<uint16_t> readBuffer(int32_t buffer, int width, int height)
{
    std::vector<uint16_t> pixels(size_t(width) * size_t(height), 0xdead);
    EXPECT_EQ(grLfbReadRegion(buffer, 0, 0, uint32_t(width), uint32_t(height), uint32_t(width) * 2, pixels.data()), 1);
    return pixels;
}

// Where two frames first differ, or "" when they are the same.
std::string firstDifference(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got, int width)
{
    if (want.size() != got.size()) return "sizes differ";
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] != got[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "first at (%d,%d): 0x%04x, one thread 0x%04x", int(i % size_t(width)),
                          int(i / size_t(width)), got[i], want[i]);
            return text;
        }
    }
    return "";
}

TEST(ThreadsSetting, WholeNumbersAreTakenAndAnythingElseIsRefusedOnce)
{
    struct Case {
        const char* value; // null: unset
        int threads;
    };
    const Case cases[] = {
        {nullptr, 1}, {"", 1},      {"0", 1},     {"1", 1},     {"4", 4},       {"15", 15},
        {"256", 256}, {"0004", 4},  {"4\x01", 1}, {"257", 1},   {"-2", 1},    {"4x", 1},      {" 4", 1},
        {"4 ", 1},    {"+4", 1},    {"abc", 1},   {"1e3", 1},   {"99999999999999999999", 1},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        if (c.value == nullptr) {
            unsetenv("SOFTBOARD_THREADS");
        } else {
            setenv("SOFTBOARD_THREADS", c.value, 1);
        }
        EXPECT_EQ(softboard::threadsFromEnvironment(), c.threads) << (c.value ? c.value : "unset");
    }
    setenv("SOFTBOARD_THREADS", "\x1b[2J", 1);
    EXPECT_EQ(softboard::threadsFromEnvironment(), 1);
    unsetenv("SOFTBOARD_THREADS");
    // Said once, for the first value refused, so that a run is not flooded with it; its
    // control bytes shown, not sent to the terminal.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "softboard: SOFTBOARD_THREADS=\"4\\x01\" is not a whole number from 0 to 256; one thread draws\n");

    // A board started under a refused value draws on its calling thread alone.
    setenv("SOFTBOARD_THREADS", "many", 1);
    grVexilInit();
    EXPECT_EQ(softboard::activeBoard()->queue, nullptr);
    grVexilShutdown();
    setenv("SOFTBOARD_THREADS", "3", 1);
    grVexilInit();
    ASSERT_NE(softboard::activeBoard()->queue, nullptr);
    EXPECT_EQ(softboard::activeBoard()->queue->threads(), 3);
    grVexilShutdown();
    unsetenv("SOFTBOARD_THREADS");
}

// Random scenes of every kind of state, each drawn with every thread count: the frames are
// the calling thread's own, pixel for pixel.
TEST(ThreadedFrames, RandomScenesOfEveryKindAreTheOneThreadFrames)
{
    std::vector<exactscene::Scene> scenes;
    std::mt19937 random(2112);
    for (int kind = 0; kind < exactscene::kKinds; ++kind) {
        for (int i = 0; i < 8; ++i) scenes.push_back(exactscene::randomScene(kind, random));
    }
    scenes.push_back(exactscene::driverScene());
    scenes.push_back(exactscene::marginScene());
    std::vector<std::vector<uint16_t>> oneThread;
    for (const int threads : kThreadCounts) {
        ThreadsSetting setting(threads);
        grVexilInit();
        ASSERT_EQ(softboard::activeBoard()->queue != nullptr, threads > 1);
        for (size_t i = 0; i < scenes.size(); ++i) {
            const std::vector<uint16_t> frame = exactscene::drawOnBoard(scenes[i]);
            if (threads == 1) {
                oneThread.push_back(frame);
                continue;
            }
            EXPECT_EQ(firstDifference(oneThread[i], frame, scenes[i].setup.width), "")
                << threads << " threads, scene " << i << " (" << exactscene::kindName(int(i) / 8) << ")";
        }
        grVexilShutdown();
    }
}

struct Vertex {
    float x, y, z, q, r, g, b, a, s0, t0, q0, s1, t1, q1, pad;
};

// A frame where the order of the calls shows in every pixel: thousands of blended triangles
// over each other, across every band and strip, a textured quad whose texture is loaded anew
// between its draws, clears of part of the screen, a clip window, a read of the back buffer
// halfway, and a swap with drawing after it. Returns every buffer read, in order.
std::vector<std::vector<uint16_t>> drawOrderedScene(int resolution, int width, int height)
{
    std::vector<std::vector<uint16_t>> reads;
    grBrdWinOpen(0, resolution, 0, VX_COLORFORMAT_ARGB, VX_ORIGIN_UPPER_LEFT, 2, 1);
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_ST0, 32, VX_PARAM_ENABLE);
    grBufferClear(0x203040, 0, 0xffff);
    std::mt19937 random(77);
    std::uniform_real_distribution<float> across(-0.1f, 1.1f), channel(0.0f, 255.0f), size(2.0f, 60.0f);
    auto vertex = [&](float x, float y) {
        Vertex v{};
        v.x = x, v.y = y, v.q = 1, v.q0 = 1, v.q1 = 1;
        v.r = channel(random), v.g = channel(random), v.b = channel(random), v.a = channel(random);
        v.s0 = channel(random), v.t0 = channel(random);
        return v;
    };
    auto triangle = [&](float scale) {
        const float cx = across(random) * float(width), cy = across(random) * float(height);
        const float d = scale < 0 ? size(random) : scale;
        const Vertex a = vertex(cx, cy), b = vertex(cx + d * across(random), cy + d), c = vertex(cx - d, cy + d * across(random));
        grDrawTriangle(&a, &b, &c);
    };
    std::vector<uint8_t> alphaTexels(64 * 64);
    auto loadTexture = [&](int seed) {
        for (size_t i = 0; i < alphaTexels.size(); ++i) alphaTexels[i] = uint8_t((i * 37 + size_t(seed) * 101) & 0xff);
        TextureInfo info{6, 6, 0, VX_TEXFMT_ALPHA_8, alphaTexels.data()};
        grTexDownloadMipMap(0, 0, VX_MIPMAPLEVELMASK_BOTH, &info);
        grTexSource(0, 0, VX_MIPMAPLEVELMASK_BOTH, &info);
    };
    auto quad = [&](float x0, float y0, float x1, float y1) {
        Vertex tl = vertex(x0, y0), tr = vertex(x1, y0), bl = vertex(x0, y1), br = vertex(x1, y1);
        tl.s0 = bl.s0 = 0, tr.s0 = br.s0 = 256, tl.t0 = tr.t0 = 0, bl.t0 = br.t0 = 256;
        grDrawTriangle(&tl, &br, &bl);
        grDrawTriangle(&tl, &tr, &br);
    };
    const auto w = float(width), h = float(height);
    for (int pass = 0; pass < 2; ++pass) {
        // Iterated colour and alpha, blended: every pixel depends on all that came before.
        grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED, VX_COMBINE_OTHER_ITERATED, 0);
        grAlphaCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED, VX_COMBINE_OTHER_ITERATED, 0);
        grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
        for (int i = 0; i < 1500; ++i) triangle(-1);
        for (int i = 0; i < 6; ++i) triangle(w * 0.7f);
        // Opaque Gouraud (the ramp loop) over it, then added blending through the general loop.
        grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO);
        for (int i = 0; i < 300; ++i) triangle(-1);
        grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ONE, VX_BLEND_ONE, VX_BLEND_ZERO);
        grColorCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_LOCAL_ALPHA, VX_COMBINE_LOCAL_ITERATED,
                       VX_COMBINE_OTHER_CONSTANT, 0);
        grConstantColorValue(0x40806020);
        for (int i = 0; i < 200; ++i) triangle(-1);
        // A clip window, and a clear inside it.
        grClipWindow(uint32_t(w * 0.2f), uint32_t(h * 0.1f), uint32_t(w * 0.9f), uint32_t(h * 0.6f));
        grBufferClear(0x102030 * uint32_t(pass + 1), 0, 0);
        for (int i = 0; i < 6; ++i) triangle(w * 0.5f);
        grClipWindow(0, 0, uint32_t(width), uint32_t(height));
        // The console's state: a texture times the constant colour, blended by its alpha,
        // with the texture loaded anew between two quads.
        grColorCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_LOCAL, VX_COMBINE_LOCAL_CONSTANT,
                       VX_COMBINE_OTHER_TEXTURE, 0);
        grAlphaCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE, VX_COMBINE_LOCAL_CONSTANT,
                       VX_COMBINE_OTHER_TEXTURE, 0);
        grTexCombine(0, VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, 0, 0);
        grTexFilterMode(0, VX_FILTER_BILINEAR, VX_FILTER_BILINEAR);
        grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
        grConstantColorValue(0xffc0e0ff);
        loadTexture(pass);
        quad(w * 0.05f, h * 0.02f, w * 0.95f, h * 0.08f);
        loadTexture(pass + 7);
        quad(w * 0.1f, h * 0.03f, w * 0.7f, h * 0.3f);
        for (int i = 0; i < 40; ++i) quad(w * 0.02f * float(i), 2, w * 0.02f * float(i) + 9, 14);
        // Small triangles with the origin at the lower left and one winding culled, among
        // them corners past the screen, at the edge of what setup takes, and not numbers.
        grBrdOrigin(VX_ORIGIN_LOWER_LEFT);
        grCullMode(VX_CULL_NEGATIVE);
        grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED, VX_COMBINE_OTHER_ITERATED, 0);
        grAlphaCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED, VX_COMBINE_OTHER_ITERATED, 0);
        for (int i = 0; i < 800; ++i) triangle(float(1 + i % 12));
        const float odd[] = {std::nanf(""), 1e30f, -3e6f, 2.1e6f, float(height) + 0.4f, -0.6f};
        for (const float y : odd) {
            const Vertex a = vertex(w * 0.5f, y), b = vertex(w * 0.6f, h * 0.5f), c = vertex(w * 0.4f, h * 0.5f);
            // At every corner of the triangle, in both windings.
            grDrawTriangle(&a, &b, &c);
            grDrawTriangle(&a, &c, &b);
            grDrawTriangle(&b, &c, &a);
            grDrawTriangle(&c, &b, &a);
            grDrawTriangle(&c, &a, &b);
            grDrawTriangle(&b, &a, &c);
        }
        grCullMode(VX_CULL_NONE);
        grBrdOrigin(VX_ORIGIN_UPPER_LEFT);
        reads.push_back(readBuffer(VX_BUFFER_BACK, width, height));
        grBufferSwap(0);
    }
    reads.push_back(readBuffer(VX_BUFFER_FRONT, width, height));
    reads.push_back(readBuffer(VX_BUFFER_BACK, width, height));
    return reads;
}

TEST(ThreadedFrames, CallOrderHoldsInEveryPixel)
{
    struct Screen {
        int resolution, width, height;
    };
    for (const Screen screen : {Screen{7, 640, 480}, Screen{14, 1600, 1200}, Screen{0, 320, 200}}) {
        std::vector<std::vector<uint16_t>> oneThread;
        for (const int threads : kThreadCounts) {
            ThreadsSetting setting(threads);
            grVexilInit();
            const auto reads = drawOrderedScene(screen.resolution, screen.width, screen.height);
            grVexilShutdown();
            if (threads == 1) {
                oneThread = reads;
                continue;
            }
            ASSERT_EQ(reads.size(), oneThread.size());
            for (size_t i = 0; i < reads.size(); ++i) {
                EXPECT_EQ(firstDifference(oneThread[i], reads[i], screen.width), "")
                    << screen.width << "x" << screen.height << ", " << threads << " threads, read " << i;
            }
        }
    }
}

// Small triangles whose corners lie a hair from pixel centres on band edges (rows and columns
// that are multiples of four, a band edge for every band height): snapping to the sub-pixel
// grid moves such a corner onto the centre or past it, so a queue that bins a triangle by its
// corners as given, without room for the snap, drops the row or column the snapped one covers.
std::vector<uint16_t> drawNearCentres(int resolution, int width, int height, int32_t origin)
{
    grBrdWinOpen(0, resolution, 0, VX_COLORFORMAT_ARGB, origin, 2, 1);
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED, VX_COMBINE_OTHER_ITERATED, 0);
    grBufferClear(0x000000, 0, 0xffff);
    // Less than half a sub-pixel (1/512) either way snaps onto the centre; more, past it.
    const float hairs[] = {-1.0f / 1024, 1.0f / 1024, -1.0f / 400, 1.0f / 400, 0.0f};
    int n = 0;
    for (int y = 4; y + 8 < height; y += 8) {
        for (int x = 4; x + 8 < width; x += 8) {
            const float h = hairs[size_t(n++) % std::size(hairs)], g = hairs[size_t(n / 5) % std::size(hairs)];
            const float top = float(y) + 0.5f + h, bottom = float(y + 3) + 0.5f + g;
            const float left = float(x) + 0.5f + g, right = float(x + 4) + 0.5f + h;
            Vertex a{}, b{}, c{};
            a.x = left, a.y = top, b.x = right, b.y = bottom, c.x = left, c.y = bottom;
            a.r = b.g = c.b = 255, a.g = float(n % 256), b.b = float((n * 7) % 256);
            grDrawTriangle(&a, &b, &c);
            // One whose top and right corners are the hair's, across a band edge below.
            a.x = right, a.y = top, b.x = right, b.y = float(y + 5) + 0.5f + g, c.x = left - 1, c.y = float(y + 1) + 0.5f;
            grDrawTriangle(&a, &b, &c);
        }
    }
    std::vector<uint16_t> frame = readBuffer(VX_BUFFER_BACK, width, height);
    return frame;
}

TEST(ThreadedFrames, CornersAHairFromPixelCentresLoseNoPixel)
{
    for (const int32_t origin : {VX_ORIGIN_UPPER_LEFT, VX_ORIGIN_LOWER_LEFT}) {
        std::vector<uint16_t> oneThread;
        for (const int threads : kThreadCounts) {
            ThreadsSetting setting(threads);
            grVexilInit();
            const std::vector<uint16_t> frame = drawNearCentres(7, 640, 480, origin);
            grVexilShutdown();
            if (threads == 1) {
                oneThread = frame;
                continue;
            }
            EXPECT_EQ(firstDifference(oneThread, frame, 640), "") << threads << " threads, origin " << origin;
        }
    }
}

// Frames of small blended triangles, with now and then a tall one and a clear of part of the
// screen, until more than `draws` are drawn: every frame read back. Frames of every length,
// so that batches end at every place in the queue's memory, and it comes round many times.
std::vector<std::vector<uint16_t>> drawLongRun(size_t draws)
{
    grBrdWinOpen(0, 7, 0, VX_COLORFORMAT_ARGB, VX_ORIGIN_UPPER_LEFT, 2, 1);
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, 16, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
    grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED, VX_COMBINE_OTHER_ITERATED, 0);
    grAlphaCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED, VX_COMBINE_OTHER_ITERATED, 0);
    grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
    std::mt19937 random(4242);
    std::uniform_real_distribution<float> x(-20.0f, 660.0f), y(-20.0f, 500.0f), channel(0.0f, 255.0f), size(1.0f, 40.0f);
    std::uniform_int_distribution<int> frameDraws(1, 12000);
    std::vector<std::vector<uint16_t>> frames;
    for (size_t drawn = 0; drawn <= draws;) {
        grBufferClear(0x203040, 0, 0xffff);
        const int count = frameDraws(random);
        for (int i = 0; i < count; ++i) {
            const float cx = x(random), cy = y(random), d = i % 997 == 0 ? 400.0f : size(random);
            Vertex a{}, b{}, c{};
            a.x = cx, a.y = cy, b.x = cx + d, b.y = cy + d * 0.5f, c.x = cx + d * 0.3f, c.y = cy + d;
            for (Vertex* v : {&a, &b, &c}) v->r = channel(random), v->g = channel(random), v->b = channel(random), v->a = channel(random);
            grDrawTriangle(&a, &b, &c);
            if (i % 4999 == 4998) {
                grClipWindow(100, 50, 500, 300);
                grBufferClear(0x400000 + uint32_t(i), 0, 0);
                grClipWindow(0, 0, 640, 480);
            }
        }
        drawn += size_t(count);
        frames.push_back(readBuffer(VX_BUFFER_BACK, 640, 480));
        grBufferSwap(0);
    }
    return frames;
}

// The queue writes its batches one after another into memory it comes back to only after
// many of them: a run several times that long draws every frame as one thread does.
TEST(ThreadedFrames, RunsLongerThanTheQueuesMemoryDrawTheOneThreadFrames)
{
    const size_t draws = 3 * softboard::queueStoreDraws();
    std::vector<std::vector<uint16_t>> oneThread;
    for (const int threads : kThreadCounts) {
        ThreadsSetting setting(threads);
        grVexilInit();
        const auto frames = drawLongRun(draws);
        grVexilShutdown();
        if (threads == 1) {
            oneThread = frames;
            continue;
        }
        ASSERT_EQ(frames.size(), oneThread.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(firstDifference(oneThread[i], frames[i], 640), "") << threads << " threads, frame " << i;
        }
    }
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The trace is written by the calling thread as the calls come: the same lines, in the same
// order, whatever draws the pixels.
TEST(ThreadedBoard, TraceIsTheOneThreadTrace)
{
    std::string oneThread;
    for (const int threads : {1, 4}) {
        const std::string path = "threads_trace_" + std::to_string(threads) + ".txt";
        setenv("SOFTBOARD_TRACE", path.c_str(), 1);
        ThreadsSetting setting(threads);
        grVexilInit();
        drawOrderedScene(0, 320, 200);
        grVexilShutdown();
        unsetenv("SOFTBOARD_TRACE");
        const std::string text = fileText(path);
        std::remove(path.c_str());
        ASSERT_GT(text.size(), 100000u);
        if (threads == 1) {
            oneThread = text;
        } else {
            EXPECT_TRUE(text == oneThread) << "the trace with " << threads << " threads differs";
        }
    }
}

// The threads start with the first drawing and are all gone when the board shuts down, also
// when it starts again with another count.
// The process's threads once they number `expected`, or after two seconds: a joined thread
// may still be listed for a moment while the system takes it down.
int threadsSettlingAt(int expected)
{
    int n = threadsOfThisProcess();
    for (int i = 0; i < 200 && n != expected; ++i) {
        usleep(10000);
        n = threadsOfThisProcess();
    }
    return n;
}

TEST(ThreadedBoard, NoThreadOutlivesShutdown)
{
    const int before = threadsOfThisProcess();
    ASSERT_GT(before, 0);
    for (const int threads : {4, 15, 2}) {
        ThreadsSetting setting(threads);
        grVexilInit();
        drawOrderedScene(0, 320, 200);
        EXPECT_EQ(threadsSettlingAt(before + threads - 1), before + threads - 1) << threads << " threads";
        grVexilInit(); // started again: the old board's work is done or dropped
        drawOrderedScene(7, 640, 480);
        grVexilShutdown();
        EXPECT_EQ(threadsSettlingAt(before), before) << "after shutting down " << threads << " threads";
    }
}

// Waits for a child for at most the given seconds; its exit status, or -1 if it had to be
// killed.
int waitForChild(pid_t child, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// A child forked while the threads run draws the same frames on threads of its own, and
// the parent goes on drawing after the fork.
TEST(ThreadedBoard, ChildOfAForkDrawsTheSameFrames)
{
    std::vector<std::vector<uint16_t>> oneThread;
    {
        grVexilInit();
        oneThread = drawOrderedScene(7, 640, 480);
        grVexilShutdown();
    }
    ThreadsSetting setting(4);
    grVexilInit();
    drawOrderedScene(7, 640, 480);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto reads = drawOrderedScene(7, 640, 480);
        const bool same = reads == oneThread;
        grVexilShutdown();
        _exit(same ? 0 : 1);
    }
    EXPECT_EQ(waitForChild(child, 60), 0) << "1: the child's frames differ; -1: it hung";
    EXPECT_TRUE(drawOrderedScene(7, 640, 480) == oneThread);
    grVexilShutdown();
}

// A program that ends without shutting the board down ends at once, threads and all.
TEST(ThreadedBoard, ExitWithoutShutdownEnds)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ThreadsSetting setting(15);
        grVexilInit();
        drawOrderedScene(14, 1600, 1200);
        // Work still queued, and the threads busy or waiting, at exit.
        for (int i = 0; i < 20; ++i) {
            Vertex a{}, b{}, c{};
            a.x = 10, a.y = 10, b.x = 1500, b.y = 600, c.x = 20, c.y = 1100;
            grDrawTriangle(&a, &b, &c);
        }
        std::exit(7);
    }
    EXPECT_EQ(waitForChild(child, 60), 7) << "-1: the child hung at exit";
}

} // namespace

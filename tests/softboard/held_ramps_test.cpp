// held_ramps_test.cpp - opaque ramp triangles held back and set up eight at a time in AVX-512
// lanes: each lane's set-up that of setupRampAvx2, bit for bit, and every frame and read that
// of a board drawing each triangle as it comes, whatever comes between the draws.
#include "board_helpers.h"

#include "softboard/ramp_lanes.h"
#include "softboard/setup_held.h"
#include "softboard/setup_ramp.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace boardtest;
using softboard::Loops;

namespace {

#if SOFTBOARD_AVX512

// Each byte of the values setupRampAvx2 leaves a triangle and the ramp's data (not their
// padding), for comparing two set-ups; the SSE2 and AVX2 ramps' steps only withSteps.
std::vector<uint8_t> setUpBytes(const softboard::Triangle& tri, const softboard::sse2::RampTriangle& ramp,
                                bool withSteps)
{
    std::vector<uint8_t> bytes;
    const auto add = [&](const auto& value) {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
    };
    for (const softboard::Edge& e : tri.edges) add(e.a), add(e.b), add(e.c);
    add(tri.minX), add(tri.minY), add(tri.maxX), add(tri.maxY), add(tri.originX), add(tri.originY);
    const softboard::RampTriangle& plain = ramp.ramp;
    add(plain.tri), add(plain.target.pixels), add(plain.target.stride);
    for (const softboard::Plane& p : plain.level) add(p.v0), add(p.dx), add(p.dy);
    add(plain.levelStep), add(plain.inRange), add(plain.flat);
    if (withSteps) {
        for (const softboard::sse2::RampStep& s : ramp.step) add(s.low), add(s.high), add(s.eight);
    }
    add(ramp.v0RG), add(ramp.dxRG), add(ramp.dyRG), add(ramp.v0B), add(ramp.dxB), add(ramp.dyB);
    add(ramp.dRG), add(ramp.dB), add(ramp.eightRG), add(ramp.eightB);
    return bytes;
}

// A record of x, y at byte 0 and r, g, b at byte 16, as the driver lays vertices out.
struct Record {
    float f[8] = {};
};

// Corners and colours a set-up must take or refuse exactly as setupRampAvx2 does.
Record awkwardVertex(std::mt19937& random, float cx, float cy)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float big = 2097152.0f, belowBig = std::nextafter(big, 0.0f); // 2^21 pixels, and the float below
    auto between = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    Record v;
    const float positions[] = {nan, inf, -inf, big, -big, belowBig, -belowBig, 1e6f, -3e5f};
    const float size = random() % 6 == 0 ? between(50, 900) : between(0.2f, 40);
    v.f[0] = cx + between(-size, size), v.f[1] = cy + between(-size, size);
    // Now and then on a pixel centre or a sub-pixel off one, or at a magnitude the edge
    // functions cannot or can just hold.
    if (random() % 5 == 0) v.f[0] = std::floor(v.f[0]) + 0.5f + float(int(random() % 3) - 1) / 256.0f;
    if (random() % 12 == 0) v.f[random() % 2] = positions[random() % std::size(positions)];
    const float colours[] = {0.0f, 255.0f, -0.0f, nan, -1.0f, 256.0f, 254.99f, inf};
    for (int c = 0; c < 3; ++c) {
        v.f[4 + c] = random() % 8 == 0 ? colours[random() % std::size(colours)] : float(random() % 256);
        if (random() % 10 == 0) v.f[4 + c] = between(-3, 258);
    }
    return v;
}

// A needle: two corners a few sub-pixels apart, the third far off, in colours inside 0..255,
// whose planes may or may not be judged in range from its shape.
void needle(std::mt19937& random, Record* corners)
{
    const float reach[] = {3e5f, 1e6f, 1.9e6f};
    const float d = reach[random() % std::size(reach)] * (random() % 2 == 0 ? 1.0f : -1.0f);
    corners[1].f[0] = corners[0].f[0] + float(1 + random() % 3) / 256.0f, corners[1].f[1] = corners[0].f[1];
    corners[2].f[0] = corners[0].f[0] + d, corners[2].f[1] = corners[0].f[1] + d * (random() % 2 == 0 ? 1.0f : 0.5f);
    for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < 3; ++c) corners[k].f[4 + c] = float(random() % 256);
    }
}

// Batches of one to eight triangles, under each origin and cull mode: each held triangle set
// up in lanes as setupRampAvx2 sets it up alone, refused where it refuses, and the ramp's
// data completed from the lanes bit for bit its own.
TEST(HeldRamps, LanesSetUpWhatSetupRampAvx2SetsUp)
{
    if (const std::string why = whyNotRunnable(Loops::Avx512); !why.empty()) GTEST_SKIP() << why;
    std::mt19937 random(21);
    std::vector<uint16_t> pixels(640 * 480);
    const softboard::Target target{pixels.data(), 640};
    int drawn = 0, refused = 0;
    for (const bool lowerLeft : {false, true}) {
        for (const int32_t cull : {VX_CULL_NONE, VX_CULL_NEGATIVE, VX_CULL_POSITIVE}) {
            const softboard::RampSettings settings{0, 16, lowerLeft, int64_t{480} * softboard::kSubPixelOne, cull};
            for (int batch = 0; batch < 300; ++batch) {
                softboard::HeldRamps held;
                // Lanes past the count hold an earlier batch's triangles, as they do on a board.
                const int count = 1 + batch % softboard::HeldRamps::kLanes;
                std::vector<Record> records;
                for (int i = 0; i < softboard::HeldRamps::kLanes; ++i) {
                    const float cx = float(random() % 700) - 30, cy = float(random() % 540) - 30;
                    for (int k = 0; k < 3; ++k) records.push_back(awkwardVertex(random, cx, cy));
                    if (random() % 8 == 0) needle(random, &records[records.size() - 3]);
                }
                for (int i = softboard::HeldRamps::kLanes - 1; i >= 0; --i) {
                    softboard::holdRamp(held, settings, &records[3 * i], &records[3 * i + 2], &records[3 * i + 1]);
                }
                held.count = 0;
                for (int i = 0; i < count; ++i) {
                    softboard::holdRamp(held, settings, &records[3 * i], &records[3 * i + 1], &records[3 * i + 2]);
                }
                softboard::HeldRampLanes lanes;
                const uint32_t draw = softboard::setupHeldRamps(settings, held, lanes);
                for (int i = 0; i < count; ++i) {
                    SCOPED_TRACE("batch " + std::to_string(batch) + ", lane " + std::to_string(i) + ", cull " +
                                 std::to_string(cull) + (lowerLeft ? ", lower-left" : ", upper-left"));
                    softboard::Triangle alone{}, inLanes;
                    softboard::sse2::RampTriangle aloneRamp{}, lanesRamp;
                    // What the lanes leave unwritten shows.
                    std::memset(static_cast<void*>(&inLanes), 0xa5, sizeof inLanes);
                    std::memset(static_cast<void*>(&lanesRamp), 0xa5, sizeof lanesRamp);
                    const softboard::SetupResult result = softboard::setupRampAvx2(
                        settings, &records[3 * i], &records[3 * i + 1], &records[3 * i + 2], target, alone, aloneRamp);
                    ASSERT_EQ((draw >> i) & 1, result == softboard::SetupResult::Draw ? 1u : 0u);
                    if (result != softboard::SetupResult::Draw) {
                        ++refused;
                        continue;
                    }
                    ++drawn;
                    softboard::rampOfLane(lanes, i, target, inLanes, lanesRamp);
                    // Each points at its own triangle; everything else must match, first all the
                    // AVX-512 narrow ramp reads, then the whole once completed.
                    ASSERT_EQ(lanesRamp.ramp.tri, &inLanes);
                    lanesRamp.ramp.tri = &alone;
                    ASSERT_EQ(setUpBytes(inLanes, lanesRamp, false), setUpBytes(alone, aloneRamp, false));
                    lanesRamp.ramp.tri = &inLanes;
                    softboard::sse2::completeRamp(lanesRamp);
                    lanesRamp.ramp.tri = &alone;
                    ASSERT_EQ(setUpBytes(inLanes, lanesRamp, true), setUpBytes(alone, aloneRamp, true));
                }
                ASSERT_EQ(draw >> count, 0u) << "a lane past the count drawn";
            }
        }
    }
    // The cases reached both ways.
    EXPECT_GT(drawn, 1000);
    EXPECT_GT(refused, 300);
}

#endif

// A script of draws and of every other kind of call, run on a board that holds its opaque ramp
// triangles and on one that draws each as it comes: every read must be the same.
class HeldScript {
public:
    explicit HeldScript(uint32_t seed) : random_(seed) {}

    // seen(read number, pixels) for every read; held(count) after each draw, the triangles
    // the board then holds.
    void run(const std::function<void(int, const std::vector<uint16_t>&)>& seen, const std::function<void(int)>& held)
    {
        open(7);
        int reads = 0;
        for (int step = 0; step < 260; ++step) {
            const int draws = random_() % 3 == 0 ? 1 + int(random_() % 20) : int(random_() % 4);
            for (int i = 0; i < draws; ++i) {
                drawRamp();
                held(softboard::theActiveBoard->held.count);
            }
            switch (random_() % 16) {
            case 0: seen(reads++, read(VX_BUFFER_BACK)); break;
            case 1: seen(reads++, read(VX_BUFFER_FRONT)); break;
            case 2: { // the board's own read, once its drawing is finished
                softboard::Board& board = *softboard::theActiveBoard;
                softboard::finishDrawing(board);
                const uint16_t* pixels = board.fb.backPixels();
                seen(reads++, {pixels, pixels + size_t(width_) * size_t(height_)});
                break;
            }
            case 3: grBufferClear(random_() % 2 == 0 ? 0x203040 : 0xffffff, 0, 0); break;
            case 4: grBufferSwap(0); break;
            case 5: {
                const auto x0 = uint32_t(random_() % uint32_t(width_)), y0 = uint32_t(random_() % uint32_t(height_));
                grClipWindow(x0, y0, x0 + 1 + uint32_t(random_() % 400), y0 + 1 + uint32_t(random_() % 300));
                break;
            }
            case 6: grClipWindow(0, 0, uint32_t(width_), uint32_t(height_)); break;
            case 7: grBrdOrigin(random_() % 2 == 0 ? VX_ORIGIN_LOWER_LEFT : VX_ORIGIN_UPPER_LEFT); break;
            case 8: grCullMode(int32_t(random_() % 3)); break;
            case 9: // the vertices laid out elsewhere in the record
                xy_ = random_() % 2 == 0 ? 0 : 40, rgb_ = xy_ == 0 ? 16 : 4;
                grVertexLayout(VX_PARAM_XY, xy_, VX_PARAM_ENABLE);
                grVertexLayout(VX_PARAM_RGB, rgb_, VX_PARAM_ENABLE);
                break;
            case 10: // the state and layout saved, changed and brought back
                grVexilGetState(state_);
                grVexilGetVertexLayout(layout_);
                grBrdOrigin(VX_ORIGIN_LOWER_LEFT);
                grCullMode(VX_CULL_POSITIVE);
                grVertexLayout(VX_PARAM_XY, 40, VX_PARAM_ENABLE);
                grVexilSetState(state_);
                grVexilSetVertexLayout(layout_);
                break;
            case 11: { // a blended triangle, then the opaque ramp again
                grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE, VX_BLEND_ZERO);
                grVertexLayout(VX_PARAM_A, 28, VX_PARAM_ENABLE);
                drawRamp();
                grAlphaBlendFunction(VX_BLEND_ONE, VX_BLEND_ZERO, VX_BLEND_ONE, VX_BLEND_ZERO);
                break;
            }
            case 12: // iterated colour from the constant: not the ramp of the held ones
                grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_CONSTANT,
                               VX_COMBINE_OTHER_ITERATED, 0);
                grConstantColorValue(0xff00ff00 | random_() % 256);
                drawRamp();
                grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                               VX_COMBINE_OTHER_ITERATED, 0);
                break;
            case 13: // another screen: the held ones were the old screen's
                if (random_() % 4 == 0) open(random_() % 2 == 0 ? 0 : 7);
                break;
            case 14: { // a read of part of the back buffer
                std::vector<uint16_t> part(64 * 32, 0xdead);
                grLfbReadRegion(VX_BUFFER_BACK, 10, 20, 64, 32, 128, part.data());
                seen(reads++, part);
                break;
            }
            default: break;
            }
        }
        seen(reads++, read(VX_BUFFER_BACK));
        seen(reads++, read(VX_BUFFER_FRONT));
    }

private:
    void open(int32_t resolution)
    {
        grBrdWinOpen(0, resolution, 0, VX_COLORFORMAT_ARGB, VX_ORIGIN_UPPER_LEFT, 2, 1);
        width_ = resolution == 7 ? 640 : 320, height_ = resolution == 7 ? 480 : 200;
        grVertexLayout(VX_PARAM_XY, xy_, VX_PARAM_ENABLE);
        grVertexLayout(VX_PARAM_RGB, rgb_, VX_PARAM_ENABLE);
        grColorCombine(VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                       VX_COMBINE_OTHER_ITERATED, 0);
        grClipWindow(0, 0, uint32_t(width_), uint32_t(height_));
        grBufferClear(0x102030, 0, 0);
    }

    // A triangle of 1 to 60 pixels (now and then a large or awkward one) from records the
    // caller overwrites as soon as the call returns: a board must keep what it holds itself.
    void drawRamp()
    {
        auto between = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random_); };
        const float size = random_() % 10 == 0 ? between(60, 500) : between(1, 30);
        const float cx = between(-20, float(width_) + 20), cy = between(-20, float(height_) + 20);
        for (float* record : records_) {
            std::fill(record, record + 16, 0.0f);
            record[xy_ / 4] = cx + between(-size, size), record[xy_ / 4 + 1] = cy + between(-size, size);
            for (int c = 0; c < 3; ++c) record[rgb_ / 4 + c] = random_() % 6 == 0 ? between(-4, 259) : between(0, 255);
            record[7] = between(0, 255); // alpha, where a blend reads it
        }
        if (random_() % 30 == 0) records_[random_() % 3][xy_ / 4] = std::numeric_limits<float>::quiet_NaN();
        grDrawTriangle(records_[0], records_[1], records_[2]);
        for (float* record : records_) std::fill(record, record + 16, std::numeric_limits<float>::quiet_NaN());
    }

    std::vector<uint16_t> read(int32_t buffer)
    {
        std::vector<uint16_t> pixels(size_t(width_) * size_t(height_), 0xdead);
        grLfbReadRegion(buffer, 0, 0, uint32_t(width_), uint32_t(height_), uint32_t(width_) * 2, pixels.data());
        return pixels;
    }

    std::mt19937 random_;
    int width_ = 640, height_ = 480;
    int32_t xy_ = 0, rgb_ = 16;
    float records_[3][16] = {};
    uint8_t state_[sizeof(softboard::State)] = {}, layout_[sizeof(softboard::VertexLayout)] = {};
};

// Scripts of runs of draws of every length between every other kind of call (reads through the
// call and by the board's own code, clears, swaps, clip windows, origin, culling, layouts,
// saved state, other pipelines, another screen): each read what a board that holds nothing
// reads, and the held board did hold triangles between them.
TEST(HeldRamps, FramesAreThoseOfABoardThatDrawsAtOnce)
{
    if (const std::string why = whyNotRunnable(Loops::Avx512); !why.empty()) GTEST_SKIP() << why;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("script " + std::to_string(seed));
        std::vector<std::vector<uint16_t>> want;
        grVexilInit();
        softboard::theActiveBoard->holdRamps = false;
        HeldScript(seed).run([&](int, const std::vector<uint16_t>& pixels) { want.push_back(pixels); },
                             [](int count) { ASSERT_EQ(count, 0); });
        grVexilShutdown();
        grVexilInit();
        int mostHeld = 0;
        HeldScript(seed).run(
            [&](int i, const std::vector<uint16_t>& pixels) {
                ASSERT_LT(size_t(i), want.size());
                const std::vector<uint16_t>& w = want[size_t(i)];
                ASSERT_EQ(w.size(), pixels.size());
                for (size_t p = 0; p < w.size(); ++p) {
                    ASSERT_EQ(pixels[p], w[p]) << "read " << i << ", first difference at pixel " << p << ": "
                                               << describePixel(pixels[p]) << ", drawn at once " << describePixel(w[p]);
                }
            },
            [&](int count) { mostHeld = std::max(mostHeld, count); });
        grVexilShutdown();
        EXPECT_EQ(mostHeld, softboard::HeldRamps::kLanes - 1);
    }
}

} // namespace

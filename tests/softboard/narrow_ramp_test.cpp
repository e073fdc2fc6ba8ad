// narrow_ramp_test.cpp - narrow triangles drawn whole by the AVX-512 set, each row's
// pixels written as its coverage is found: the reference rasterizer's pixels, with the values
// the plain ramp loop gives the walk's spans, and nothing else touched.
#include "board_helpers.h"

#include "softboard/setup_held.h"
#include "softboard/simd.h"
#include "softboard/span_avx512.h"
#include "softboard/span_plain.h"
#include "softboard/span_sse2.h"

#include <cmath>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace boardtest;
using softboard::Loops;

namespace {

#if SOFTBOARD_AVX512

struct NarrowLoop {
    Loops loops;
    const char* name;
    bool (*draw)(const softboard::sse2::RampTriangle&, const softboard::Rect&);
};

// Lane's triangle and planes of the held lanes (setup_held.h), as setupHeldRamps leaves them.
void putLane(softboard::HeldRampLanes& lanes, int lane, const softboard::Triangle& tri, const softboard::RampTriangle& plain)
{
    for (int k = 0; k < 3; ++k) {
        lanes.edgeA[k][lane] = tri.edges[size_t(k)].a, lanes.edgeB[k][lane] = tri.edges[size_t(k)].b;
        lanes.edgeC[k][lane] = tri.edges[size_t(k)].c;
    }
    lanes.minX[lane] = tri.minX, lanes.minY[lane] = tri.minY, lanes.maxX[lane] = tri.maxX, lanes.maxY[lane] = tri.maxY;
    lanes.originX[lane] = tri.originX, lanes.originY[lane] = tri.originY;
    for (int c = 0; c < 2; ++c) {
        lanes.v0RG[2 * lane + c] = plain.level[c].v0, lanes.dxRG[2 * lane + c] = plain.level[c].dx;
        lanes.dyRG[2 * lane + c] = plain.level[c].dy, lanes.dRG[2 * lane + c] = plain.levelStep[c];
    }
    lanes.v0B[lane] = plain.level[2].v0, lanes.dxB[lane] = plain.level[2].dx, lanes.dyB[lane] = plain.level[2].dy;
    lanes.dB[lane] = plain.levelStep[2];
    lanes.inRange = (lanes.inRange & ~(1u << lane)) | (plain.inRange ? 1u << lane : 0u);
}

long heldTinyTaken = 0; // triangles heldDraw drew through the held tiny lanes

// The held triangles' way (shadeHeldRamps): the triangle in one of the eight lanes in turn,
// the other lanes holding another triangle and planes, not to be drawn; drawn by the tiny
// lanes where they take it, else whole by drawNarrowRamp.
bool heldDraw(const softboard::sse2::RampTriangle& ramp, const softboard::Rect& clip)
{
    static int turn = 0;
    static softboard::Triangle other = *ramp.ramp.tri; // the last triangle drawn
    const int lane = turn++ % softboard::HeldRamps::kLanes;
    softboard::RampTriangle decoy = ramp.ramp;
    for (softboard::Plane& p : decoy.level) p.v0 += 5.0, p.dx = -p.dx;
    softboard::HeldRampLanes lanes{};
    for (int l = 0; l < softboard::HeldRamps::kLanes; ++l) putLane(lanes, l, other, decoy);
    putLane(lanes, lane, *ramp.ramp.tri, ramp.ramp);
    other = *ramp.ramp.tri;
    softboard::HeldTinyRamps tiny;
    const uint32_t taken = softboard::avx512::heldTinyRamps(lanes, 1u << lane, clip, ramp.ramp.target, tiny);
    EXPECT_EQ(taken & ~(1u << lane), 0u) << "lanes not to draw taken";
    if (taken == 0) return softboard::avx512::drawNarrowRamp(ramp, clip);
    ++heldTinyTaken;
    softboard::avx512::drawHeldTinyRamps(tiny, taken, ramp.ramp.target.stride);
    return true;
}

// The whole-triangle narrow ramps this processor runs.
std::vector<NarrowLoop> narrowLoops()
{
    std::vector<NarrowLoop> out;
    if (Loops::Avx512 <= softboard::widestLoops()) {
        out.push_back({Loops::Avx512, "avx512", softboard::avx512::drawNarrowRamp});
        out.push_back({Loops::Avx512, "avx512 held", heldDraw});
    }
    return out;
}

constexpr double kTwo32 = 4294967296.0;
constexpr int kStride = 40, kRows = 64;
constexpr uint16_t kGuard = 0xffff; // white: no plane here reaches it

// A frame of kStride x kRows pixels whose last pixel is the last before an unreadable page: a
// write or read past the frame's end stops the test.
class GuardedFrame {
public:
    GuardedFrame()
    {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        const size_t bytes = size_t(kStride) * kRows * sizeof(uint16_t);
        readable_ = (bytes + page_ - 1) / page_ * page_;
        mapped_ = mmap(nullptr, readable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped_ == MAP_FAILED) return;
        mprotect(static_cast<char*>(mapped_) + readable_, page_, PROT_NONE);
        pixels = reinterpret_cast<uint16_t*>(static_cast<char*>(mapped_) + readable_) - kStride * kRows;
    }
    ~GuardedFrame()
    {
        if (mapped_ != MAP_FAILED) munmap(mapped_, readable_ + page_);
    }
    void fill() { std::fill(pixels, pixels + kStride * kRows, kGuard); }
    std::vector<uint16_t> copy() const { return {pixels, pixels + kStride * kRows}; }

    uint16_t* pixels = nullptr;

private:
    size_t page_ = 0, readable_ = 0;
    void* mapped_ = MAP_FAILED;
};

// Level planes (the ramp's own scale) for a triangle. Landing: its first vertex on a pixel
// centre, no slope down the screen and a 32.32 step whose low eight bits are all ones (the
// most the 8.24 steps lose), so that each channel's 32.32 value lands exactly on a level at
// the centre of one column of the box: a pixel there is a level lower unless its group of
// eight starts from the 32.32 sum, so a row that restarts its second group where the plain
// loop steps on (or the other way round), or starts it from the wrong value, gives another
// pixel. Otherwise random planes with slopes both ways.
// landAt, if given, is that column, in whole pixels from the origin's.
softboard::RampTriangle levelPlanes(const softboard::Triangle& tri, bool landing, std::mt19937& random, uint16_t* pixels,
                                    const int* landAt = nullptr)
{
    softboard::RampTriangle ramp{};
    ramp.tri = &tri;
    ramp.target = {pixels, kStride};
    const int top[3] = {31, 63, 31};
    for (int c = 0; c < 3; ++c) {
        const double middle = top[c] / 2.0;
        if (landing) {
            const int64_t step = (int64_t(random() % (1u << 30)) | 0xff) * (random() % 2 ? 1 : -1);
            // The column whose centre lands, whole pixels from the origin's: anywhere in the box.
            const int64_t across = landAt != nullptr ? *landAt : int64_t(random() % 33) - 16;
            const int64_t start = (int64_t(middle) << 32) - step * across - softboard::kHalfLevel;
            ramp.level[c] = {double(start) / kTwo32, double(step) / kTwo32, 0.0};
            ramp.levelStep[c] = step;
        } else {
            std::uniform_real_distribution<double> at(middle - 2.0, middle + 2.0), slope(-0.2, 0.2);
            ramp.level[c] = {at(random), slope(random), slope(random)};
            ramp.levelStep[c] = softboard::toFixed32(ramp.level[c].dx);
        }
    }
    ramp.inRange = true;
    ramp.flat = false;
    return ramp;
}

void runPlainRamp(softboard::RampTriangle& ramp, const softboard::Span* batch, int count)
{
    softboard::runRamp(ramp, batch, count);
}

// Draws the triangle with each whole-triangle loop and expects the reference rasterizer's
// pixels, each the plain ramp's value for the walk's span (the reference's pixels, a span each,
// would each start afresh; the walk's spans are whole rows, and the same pixels: Coverage
// tests), every other pixel left as it was; the pixels covered.
long expectPlainPixels(const softboard::Triangle& tri, const softboard::RampTriangle& plain, const softboard::Rect& clip,
                       GuardedFrame& frame, const std::vector<NarrowLoop>& loops, int i, bool landing)
{
    CoverageCount covered(kStride, kRows);
    softboard::rasterize(tri, clip, softboard::Rasterizer::Reference, covered.sink());
    frame.fill();
    softboard::RampTriangle spansOf = plain;
    softboard::rasterize(tri, clip, softboard::Rasterizer::Fast, softboard::SpanSink::into<runPlainRamp>(spansOf));
    const std::vector<uint16_t> reference = frame.copy();
    long drawn = 0;
    for (int p = 0; p < kStride * kRows; ++p) {
        EXPECT_EQ(reference[size_t(p)] != kGuard, covered.counts[size_t(p)] == 1);
        drawn += covered.counts[size_t(p)];
    }
    for (const NarrowLoop& loop : loops) {
        frame.fill();
        softboard::sse2::RampTriangle lanes;
        lanes.ramp = plain;
        softboard::sse2::prepareRamp(lanes);
        EXPECT_TRUE(loop.draw(lanes, clip)) << loop.name << ", triangle " << i << ": not drawn";
        for (int p = 0; p < kStride * kRows; ++p) {
            if (frame.pixels[p] == reference[size_t(p)]) continue;
            ADD_FAILURE() << loop.name << ", triangle " << i << (landing ? " (landing)" : "") << ": first difference at ("
                          << p % kStride << "," << p / kStride << "), " << describePixel(frame.pixels[p]) << " for "
                          << describePixel(reference[size_t(p)]) << ", covered " << covered.counts[size_t(p)];
            break;
        }
    }
    return drawn;
}

struct Box {
    float x, y, width, height;
};

// Case i's triangle in the box: its first corner on the top side, the second on the left
// side and the third on the bottom side, first, second and third of the way along; every
// third case with its corners on half pixels, every other (landing) with the first on a
// column's centre, every fourth wound the other way.
bool boxTriangle(int i, bool landing, const Box& box, float first, float second, float third, softboard::Triangle& tri)
{
    ScreenVertex v[3];
    v[0] = xyRgb(box.x + box.width * first, box.y, 0, 0, 0);
    v[1] = xyRgb(box.x, box.y + box.height * second, 0, 0, 0);
    v[2] = xyRgb(box.x + box.width * third, box.y + box.height, 0, 0, 0);
    if (i % 3 == 1) {
        for (auto& vertex : v) vertex.x = std::round(vertex.x * 2.0f) / 2.0f, vertex.y = std::round(vertex.y * 2.0f) / 2.0f;
    }
    if (landing) v[0].x = std::floor(v[0].x) + 0.5f;
    if (i % 4 == 3) std::swap(v[1], v[2]);
    return setUp(v[0], v[1], v[2], kRows, tri);
}

// Narrow triangles (pixel centres in up to 16 columns, so spans of 1 to 16 pixels, sixteen
// taking the one-stretch path and nine to fifteen restarting their second group) and up to
// 40 rows, corners on the sub-pixel grid, on half pixels or with the first on a pixel centre,
// both windings, anywhere on and off the frame, clipped or not, into a frame whose end is
// the end of readable memory: each whole-triangle loop writes the reference rasterizer's
// pixels, each the plain ramp's value for the walk's span, and leaves every other pixel as it
// was.
TEST(NarrowRamps, DrawThePlainRampsPixels)
{
    const std::vector<NarrowLoop> loops = narrowLoops();
    if (loops.empty()) GTEST_SKIP() << "this processor does not run the avx512 loops";
    GuardedFrame frame;
    ASSERT_NE(frame.pixels, nullptr);
    std::mt19937 random(20261222);
    std::uniform_real_distribution<float> left(-6.0f, kStride + 2.0f), across(0.3f, 16.9f), top(-6.0f, kRows + 2.0f),
        down(0.3f, 40.0f);
    const softboard::Rect clips[] = {{0, 0, kStride, kRows}, {5, 3, 31, 50}, {12, 0, 13, kRows}, {0, 20, kStride, 21}};
    long drawn = 0;
    for (int i = 0; i < 6000; ++i) {
        const bool landing = i % 2 == 0;
        const float x = left(random), width = across(random), y = top(random), height = down(random);
        const float first = float(random() % 3) / 2.0f, second = float(random() % 1000) / 1000.0f;
        softboard::Triangle tri;
        if (!boxTriangle(i, landing, {x, y, width, height}, first, second, 1.0f, tri) ||
            tri.maxX - tri.minX >= 16 * softboard::kSubPixelOne) {
            continue;
        }
        const softboard::Rect& clip = clips[i % 4];
        const softboard::RampTriangle plain = levelPlanes(tri, landing, random, frame.pixels);
        drawn += expectPlainPixels(tri, plain, clip, frame, loops, i, landing);
        if (HasFailure()) return;
    }
    EXPECT_GT(drawn, 6000 * 10);
    // Slivers 16 columns wide and up to 2000 rows tall, one edge upright: a box of width W and
    // height H whose edge functions reach nearly W H, just below 2^31, in its visible rows,
    // which the lanes still take. Planes with no slope down the screen, the visible rows
    // being far from the first corner.
    for (const float height : {2000.0f, 1000.0f}) {
        softboard::Triangle tri;
        ASSERT_TRUE(setUp(xyRgb(10.2f, 30.0f - height / 2, 0, 0, 0), xyRgb(26.0f, 30.0f, 0, 0, 0),
                          xyRgb(10.2f, 30.0f + height / 2, 0, 0, 0), kRows, tri));
        expectPlainPixels(tri, levelPlanes(tri, true, random, frame.pixels), {0, 0, kStride, kRows}, frame, loops,
                          int(height), true);
    }
}

// Tiny triangles, up to 4.9 pixels each way, most of whose pixel centres fit 4 columns by 4
// rows and are drawn in one step of lanes (the others two rows a step): corners anywhere on
// the sub-pixel grid and on half pixels, both windings, boxes of 1 to 4 columns and rows that
// start anywhere in the box's first row and column (rows whose first covered column is not
// the box's start their spans there), against the frame's edges and its last row before the
// unreadable page, and cut by clips that leave 1 to 4 of their rows or columns.
TEST(NarrowRamps, TinyTrianglesDrawThePlainRampsPixels)
{
    const std::vector<NarrowLoop> loops = narrowLoops();
    if (loops.empty()) GTEST_SKIP() << "this processor does not run the avx512 loops";
    GuardedFrame frame;
    ASSERT_NE(frame.pixels, nullptr);
    std::mt19937 random(1055);
    std::uniform_real_distribution<float> size(0.1f, 4.9f), unit(0.0f, 1.0f);
    // Where the first corner goes: inside, past each edge of the frame, on its last rows, and
    // across clips of two columns by two rows, one column, and the last three rows.
    const softboard::Rect frameClip{0, 0, kStride, kRows};
    const struct {
        softboard::Rect clip;
        float x, y;
    } places[] = {{frameClip, 7.0f, 6.0f},
                  {frameClip, -2.5f, 20.0f},
                  {frameClip, kStride - 2.5f, 30.0f},
                  {frameClip, 20.0f, -2.5f},
                  {frameClip, 25.0f, kRows - 3.5f},
                  {frameClip, -1.5f, kRows - 2.5f},
                  {frameClip, kStride - 3.0f, kRows - 3.0f},
                  {{6, 5, 8, 7}, 4.5f, 3.5f},
                  {{10, 0, 11, kRows}, 8.0f, 20.0f},
                  {{0, kRows - 3, kStride, kRows}, 12.0f, kRows - 5.0f}};
    long drawn = 0, tiny = 0;
    heldTinyTaken = 0;
    for (int i = 0; i < 8000; ++i) {
        const bool landing = i % 2 == 0;
        const auto& place = places[i % 10];
        const float x = place.x + 2.0f * unit(random), y = place.y + 2.0f * unit(random);
        const float width = size(random), height = size(random);
        const float first = unit(random), second = unit(random), third = unit(random);
        softboard::Triangle tri;
        if (!boxTriangle(i, landing, {x, y, width, height}, first, second, third, tri)) continue;
        const long covered = expectPlainPixels(tri, levelPlanes(tri, landing, random, frame.pixels), place.clip, frame,
                                               loops, i, landing);
        drawn += covered;
        tiny += covered > 0;
        if (HasFailure()) return;
    }
    // Most of them cover a pixel or more.
    EXPECT_GT(tiny, 3000);
    EXPECT_GT(drawn, 6000);
    // And most fit the held tiny lanes.
    EXPECT_GT(heldTinyTaken, 6000);
}

// A span of sixteen pixels steps its second group of eight on from the first, one of nine to
// fifteen restarts it from the 32.32 sum: a triangle with one upright edge on its columns'
// first centre and its third corner a little past the sixteenth's, so that its rows' spans
// are 16, 14, 12, .. pixels long, each channel landing exactly on a level at each column in
// turn.
TEST(NarrowRamps, SecondGroupsRestartOrStepOnAsThePlainLoops)
{
    const std::vector<NarrowLoop> loops = narrowLoops();
    if (loops.empty()) GTEST_SKIP() << "this processor does not run the avx512 loops";
    GuardedFrame frame;
    ASSERT_NE(frame.pixels, nullptr);
    std::mt19937 random(16);
    for (const int x0 : {3, 4, 20, 24}) {
        for (int column = 0; column < 16; ++column) {
            const float yc = float(10 + column);
            softboard::Triangle tri;
            ASSERT_TRUE(setUp(xyRgb(x0 + 0.5f, yc - 8, 0, 0, 0), xyRgb(x0 + 0.5f, yc + 8, 0, 0, 0),
                              xyRgb(x0 + 15.95f, yc + 0.5f, 0, 0, 0), kRows, tri));
            CoverageCount covered(kStride, kRows);
            softboard::rasterize(tri, {0, 0, kStride, kRows}, softboard::Rasterizer::Reference, covered.sink());
            int corner = 0; // the third corner's row: its span is sixteen pixels
            for (int x = 0; x < kStride; ++x) corner += covered.at(x, int(yc));
            ASSERT_EQ(corner, 16);
            const softboard::RampTriangle plain = levelPlanes(tri, true, random, frame.pixels, &column);
            expectPlainPixels(tri, plain, {0, 0, kStride, kRows}, frame, loops, column, true);
            if (HasFailure()) return;
        }
    }
}

// What the whole-triangle loops leave to the span loops, drawing nothing: a triangle whose
// channels need their range checked, and one whose edge functions pass 31 bits across its box
// (16 columns by 3000 rows: its upright edge's function grows 256 x 256 x 3000 a column, to
// about 1.45 x 2^31 at the box's far side, where int32 lanes would wrap), even where the clip
// leaves it a box of a few pixels that would fit the tiny triangles' lanes. One with no pixel
// centre in the clip, or none between its corners, is drawn, as nothing.
TEST(NarrowRamps, LeaveWhatTheLanesCannotTakeUndrawn)
{
    const std::vector<NarrowLoop> loops = narrowLoops();
    if (loops.empty()) GTEST_SKIP() << "this processor does not run the avx512 loops";
    GuardedFrame frame;
    ASSERT_NE(frame.pixels, nullptr);
    std::mt19937 random(5);
    struct Case {
        const char* what;
        ScreenVertex v[3];
        bool inRange;
        softboard::Rect clip;
        bool drawn;
    };
    const Case cases[] = {
        {"channels to check", {xyRgb(10.2f, 5.0f, 0, 0, 0), xyRgb(20.0f, 9.0f, 0, 0, 0), xyRgb(12.0f, 30.0f, 0, 0, 0)}, false, {0, 0, kStride, kRows}, false},
        {"channels to check, a tiny box in the clip", {xyRgb(10.2f, 5.0f, 0, 0, 0), xyRgb(20.0f, 9.0f, 0, 0, 0), xyRgb(12.0f, 30.0f, 0, 0, 0)}, false, {12, 10, 14, 12}, false},
        {"edge functions past 32 bits", {xyRgb(10.2f, 30.0f - 1500.0f, 0, 0, 0), xyRgb(26.0f, 30.0f, 0, 0, 0), xyRgb(10.2f, 30.0f + 1500.0f, 0, 0, 0)}, true, {0, 0, kStride, kRows}, false},
        {"edge functions past 32 bits, a tiny box in the clip", {xyRgb(10.2f, 30.0f - 1500.0f, 0, 0, 0), xyRgb(26.0f, 30.0f, 0, 0, 0), xyRgb(10.2f, 30.0f + 1500.0f, 0, 0, 0)}, true, {20, 28, 23, 31}, false},
        {"no centre inside the clip", {xyRgb(10.2f, 5.0f, 0, 0, 0), xyRgb(20.0f, 9.0f, 0, 0, 0), xyRgb(12.0f, 30.0f, 0, 0, 0)}, true, {30, 0, kStride, kRows}, true},
        {"between two columns' centres", {xyRgb(10.6f, 5.0f, 0, 0, 0), xyRgb(11.4f, 9.0f, 0, 0, 0), xyRgb(11.0f, 30.0f, 0, 0, 0)}, true, {0, 0, kStride, kRows}, true},
    };
    for (const Case& c : cases) {
        softboard::Triangle tri;
        ASSERT_TRUE(setUp(c.v[0], c.v[1], c.v[2], kRows, tri)) << c.what;
        softboard::RampTriangle plain = levelPlanes(tri, false, random, frame.pixels);
        plain.inRange = c.inRange;
        for (const NarrowLoop& loop : loops) {
            frame.fill();
            softboard::sse2::RampTriangle lanes;
            lanes.ramp = plain;
            softboard::sse2::prepareRamp(lanes);
            EXPECT_EQ(loop.draw(lanes, c.clip), c.drawn) << loop.name << ", " << c.what;
            EXPECT_EQ(frame.copy(), std::vector<uint16_t>(size_t(kStride) * kRows, kGuard)) << loop.name << ", " << c.what;
        }
    }
}

#endif

} // namespace

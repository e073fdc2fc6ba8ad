// ramp_spans_test.cpp - the ramp loops' spans through every set of loops against the plain
// loop: at every length and start, against the stretches they restart at, up to the row's
// end, and in batches of clamped, flat and random spans.
#include "board_helpers.h"

#include "softboard/simd.h"
#include "softboard/span_avx2.h"
#include "softboard/span_avx512.h"
#include "softboard/span_plain.h"
#include "softboard/span_sse2.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using softboard::Loops;

namespace {

// The ramp loops: each set's, and the ramp for narrow triangles of the AVX2 and AVX-512 sets
// (the SSE2 ramp's data, a span in one write).
struct RampLoop {
    Loops loops;
    bool narrow;
    const char* name;
};

// The ramp loops this build and processor run, the plain one, the reference, first.
std::vector<RampLoop> rampLoops()
{
    std::vector<RampLoop> out{{Loops::Plain, false, "plain"}};
    if (Loops::Sse2 <= softboard::widestLoops()) out.push_back({Loops::Sse2, false, "sse2"});
    if (Loops::Avx2 <= softboard::widestLoops()) {
        out.push_back({Loops::Avx2, false, "avx2"});
        out.push_back({Loops::Avx2, true, "avx2, narrow triangles"});
    }
    if (Loops::Avx512 <= softboard::widestLoops()) out.push_back({Loops::Avx512, false, "avx512"});
    return out;
}

// A ramp loop's spans, as shade.cpp runs them.
void runRampWith(const RampLoop& loop, const softboard::RampTriangle& ramp, const std::vector<softboard::Span>& spans)
{
    for (size_t i = 0; i < spans.size(); i += softboard::kSpanBatch) {
        const int count = int(std::min<size_t>(softboard::kSpanBatch, spans.size() - i));
        switch (loop.loops) {
        case Loops::Plain: softboard::runRamp(ramp, spans.data() + i, count); break;
#if SOFTBOARD_SSE2
        case Loops::Sse2: {
            softboard::sse2::RampTriangle lanes;
            lanes.ramp = ramp;
            softboard::sse2::prepareRamp(lanes);
            softboard::sse2::runRamp(lanes, spans.data() + i, count);
            break;
        }
#endif
#if SOFTBOARD_AVX2
        case Loops::Avx2: {
            softboard::avx2::RampTriangle lanes;
            lanes.sse2.ramp = ramp;
            softboard::sse2::prepareRamp(lanes.sse2);
            if (loop.narrow) {
                softboard::avx2::runNarrowRamp(lanes.sse2, spans.data() + i, count);
                break;
            }
            softboard::avx2::prepareRamp(lanes);
            softboard::avx2::runRamp(lanes, spans.data() + i, count);
            break;
        }
#endif
#if SOFTBOARD_AVX512
        case Loops::Avx512: {
            softboard::avx512::RampTriangle lanes;
            lanes.sse2.ramp = ramp;
            softboard::sse2::prepareRamp(lanes.sse2);
            softboard::avx512::prepareRamp(lanes);
            softboard::avx512::runRamp(lanes, spans.data() + i, count);
            break;
        }
#endif
        default: FAIL() << "no " << loop.name << " ramp loop in this build";
        }
    }
}

constexpr double kTwo32 = 4294967296.0;

// One channel of a ramp: its 32.32 step per pixel, and where it starts at the first span's
// first pixel centre.
struct Channel {
    int64_t step;
    int64_t start; // with kHalfLevel added, as the loops start a span
};

// A ramp triangle whose planes give exactly these channels along row 0 from column x0: a plane
// through that pixel centre with its value there and its step (both exact in double). inRange
// as setup marks a triangle that stays in range: the loops then check no span. halfBelow puts
// the value half a 32.32 unit lower, where the start's rounding, floor(x + 1/2) of a whole
// number x, has to come to the same start.
softboard::RampTriangle rampOf(softboard::Triangle& tri, const Channel (&c)[3], int x0, uint16_t* pixels, int stride,
                               bool inRange, bool halfBelow)
{
    tri = {};
    tri.originX = x0 + 0.5;
    tri.originY = 0.5;
    softboard::RampTriangle ramp;
    ramp.tri = &tri;
    ramp.target = {pixels, stride};
    for (int k = 0; k < 3; ++k) {
        const double start = double(c[k].start - softboard::kHalfLevel) - (halfBelow ? 0.5 : 0.0);
        ramp.level[k] = {start / kTwo32, double(c[k].step) / kTwo32, 0.0};
        ramp.levelStep[k] = c[k].step;
    }
    ramp.inRange = inRange;
    ramp.flat = c[0].step == 0 && c[1].step == 0 && c[2].step == 0;
    return ramp;
}

// The ramp's arithmetic is where the loops could part: each stretch of kRampStretch pixels
// restarts from the 32.32 sum, and in between the 8.24 steps lose up to 2^-24 of a level a
// pixel. A channel whose 32.32 value lands exactly on a level at one pixel is a level lower
// there in 8.24 unless a stretch starts at that pixel, so a loop that restarts anywhere else,
// steps a lane from the wrong start or writes a pixel to the wrong place gives another pixel.
// Spans of every length from 1 to 130 (past two stretches) and long ones, from every start
// columns odd and even, on and off a group of eight, with such a landing at every pixel of the first stretches and at the
// boundaries further on, through every set of loops into a row with guard pixels both sides;
// a third of them from a plane half a 32.32 unit below, which a start rounded any other way
// than the plain loop's puts a unit lower, and so a level lower at the landing.
TEST(RampSpans, EverySetWritesThePlainLoopsPixels)
{
    constexpr int kStride = 1700, kGuard = 0x5a5a;
    std::vector<int> lengths;
    for (int n = 1; n <= 130; ++n) lengths.push_back(n);
    for (int n : {167, 168, 169, 223, 224, 225, 500, 1023, 1024, 1600}) lengths.push_back(n);
    std::vector<int> landings;
    for (int k = 0; k < 130; ++k) landings.push_back(k);
    for (int k : {167, 168, 169, 1007, 1008, 1009, 1015, 1016, 1017, 1592, 1599}) landings.push_back(k);
    // Steps whose low eight bits, which 8.24 drops, are all ones: the largest loss a pixel;
    // rising and falling, steep and shallow.
    const int64_t steps[] = {(int64_t{1} << 24) + 0xff, -((int64_t{3} << 28) + 0xff), 0x12345ff, -0x7ffff, 0x1ff};
    const std::vector<RampLoop> sets = rampLoops();
    long checked = 0, levelsBelow = 0;
    softboard::Triangle tri;
    for (int n : lengths) {
        for (int x0 : {1, 2, 7, 8, 15}) {
            for (int landing : landings) {
                if (landing >= n) continue;
                // To keep the run short: every landing from the first start column, only those
                // at the edges of a group of eight (where stretches and groups begin and end)
                // from the others, and one landing in seven of the long spans.
                const int edge = landing % 8;
                if (x0 != 1 && edge != 0 && edge != 1 && edge != 7) continue;
                if (n > 130 && (landing % 7 != x0 % 7)) continue;
                const int64_t step = steps[(landing + n + x0) % 5];
                // Red lands on level 9 (of 0..31) at the landing pixel, green on 40 (of 0..63)
                // stepping the other way, blue stays between levels; all of them in range along
                // the whole span.
                auto landingAt = [&](int64_t level, int64_t d, int64_t top) {
                    const int64_t limit = (top << 32) / std::max<int64_t>(n, 1);
                    d = std::clamp<int64_t>(d, -limit / 2, limit / 2) | 0xff;
                    return Channel{d, (level << 32) - int64_t(landing) * d};
                };
                const Channel c[3] = {landingAt(9, step / 8, 16), landingAt(40, -step / 4, 32),
                                      {0x1000ff, (int64_t{7} << 32) + (int64_t{1} << 31)}};
                std::vector<uint16_t> reference;
                for (const RampLoop& loops : sets) {
                    std::vector<uint16_t> row(kStride, kGuard);
                    // Every channel is in range along the span: the span's own check and
                    // the triangle's mark must come to the same pixels.
                    const softboard::RampTriangle ramp =
                        rampOf(tri, c, x0, row.data(), kStride, landing % 2 == 0, landing % 3 == 0);
                    runRampWith(loops, ramp, {{0, x0, x0 + n}});
                    if (loops.loops == Loops::Plain) {
                        reference = row;
                        levelsBelow += (row[size_t(x0 + landing)] >> 11) != 9;
                        continue;
                    }
                    for (int x = 0; x < kStride; ++x) {
                        ASSERT_EQ(row[size_t(x)], reference[size_t(x)])
                            << loops.name << ", span of " << n << " from column " << x0
                            << ", red landing on a level at pixel " << landing << ": first difference at pixel "
                            << x - x0 << " of the span";
                    }
                    ++checked;
                }
            }
        }
    }
    std::printf("%ld spans checked against the plain loop; the 8.24 steps left red a level below its 32.32 value "
                "at %ld landings\n",
                checked, levelsBelow);
    // The spans stress the stretches only if the plain loop really parts from 32.32 there.
    EXPECT_GT(levelsBelow, 1000);
}

// Spans shorter than two groups of eight end anywhere, the row's end included: a loop may
// write a group whole over pixels past a span's end only where the row holds them. Two rows
// whose last pixel is the last before an unreadable page, spans of 1 to 20 pixels ending
// within 24 pixels of the row's end, from odd and even columns: every set writes the plain
// loop's pixels, leaves every other pixel as it was, and reads nothing past the frame (a
// read there stops the test).
TEST(RampSpans, ShortSpansUpToTheRowsEnd)
{
    if (rampLoops().size() == 1) GTEST_SKIP() << "only the plain ramp loop runs here";
    constexpr int kStride = 40, kRows = 2;
    constexpr uint16_t kGuard = 0x5a5a;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* const mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    struct Unmap {
        void* at;
        size_t size;
        ~Unmap() { munmap(at, size); }
    } unmap{mapped, 2 * page};
    ASSERT_EQ(mprotect(static_cast<char*>(mapped) + page, page, PROT_NONE), 0);
    uint16_t* const frame = reinterpret_cast<uint16_t*>(static_cast<char*>(mapped) + page) - kStride * kRows;
    // Steps whose 8.24 loss makes a restarted group part from a continued one.
    const Channel c[3] = {{(int64_t{1} << 29) + 0xff, int64_t{3} << 32}, {-((int64_t{1} << 30) + 0xff), int64_t{60} << 32},
                          {0x3fffff, (int64_t{7} << 32) + (int64_t{1} << 31)}};
    softboard::Triangle tri;
    for (int y = 0; y < kRows; ++y) {
        for (int n = 1; n <= 20; ++n) {
            for (int end = std::max(n, kStride - 24); end <= kStride; ++end) {
                const int x0 = end - n;
                std::vector<uint16_t> reference;
                for (const RampLoop& loops : rampLoops()) {
                    std::fill(frame, frame + kStride * kRows, kGuard);
                    // The channels' values at the span's first pixel, whatever its column.
                    softboard::RampTriangle ramp = rampOf(tri, c, x0, frame, kStride, true, false);
                    tri.originY = y + 0.5;
                    runRampWith(loops, ramp, {{y, x0, end}});
                    if (loops.loops == Loops::Plain) {
                        reference.assign(frame, frame + kStride * kRows);
                        ASSERT_EQ(std::count(reference.begin(), reference.end(), kGuard), kStride * kRows - n)
                            << "span of " << n << " at (" << x0 << "," << y << ")";
                        continue;
                    }
                    for (int i = 0; i < kStride * kRows; ++i) {
                        ASSERT_EQ(frame[i], reference[size_t(i)])
                            << loops.name << ", span of " << n << " at (" << x0 << "," << y
                            << "): first difference at (" << i % kStride << "," << i / kStride << ")";
                    }
                }
            }
        }
    }
}

// Spans whose values fall to just above the bottom of the range at their last pixel, less than
// half a level all along: every pixel is black. The 8.24 steps lose up to a unit a pixel, so
// stepped there a value could go below zero, whose top bits are all ones: white. Steps whose
// low eight bits are all ones (the most lost), spans from one pixel to past two stretches,
// the last value from 0 to 2^14 (32.32), in one channel at a time and in all three.
TEST(RampSpans, SpansDownToTheBottomOfTheRangeStayBlack)
{
    constexpr int kStride = 200;
    constexpr uint16_t kGuard = 0x5a5a;
    const int64_t steps[] = {-((int64_t{1} << 24) + 0xff), -0x1ff, -((int64_t{1} << 20) + 0xff)};
    softboard::Triangle tri;
    for (const int64_t d : steps) {
        for (int n : {1, 2, 8, 9, 55, 56, 57, 63, 64, 111, 112, 113, 130}) {
            for (int64_t last : {int64_t{0}, int64_t{10}, int64_t{255}, int64_t{56 * 256}, (int64_t{1} << 14) - 1,
                                 int64_t{1} << 14}) {
                for (int which = 0; which < 4; ++which) { // red, green, blue, all three
                    // The others well inside, a quarter of a level above the bottom.
                    Channel c[3];
                    for (int k = 0; k < 3; ++k) {
                        const bool falling = which == 3 || which == k;
                        c[k] = falling ? Channel{d, last - int64_t(n - 1) * d} : Channel{0, int64_t{1} << 30};
                    }
                    for (const RampLoop& loops : rampLoops()) {
                        std::vector<uint16_t> row(kStride, kGuard);
                        const softboard::RampTriangle ramp = rampOf(tri, c, 1, row.data(), kStride, false, false);
                        runRampWith(loops, ramp, {{0, 1, 1 + n}});
                        for (int x = 0; x < kStride; ++x) {
                            ASSERT_EQ(row[size_t(x)], x >= 1 && x <= n ? 0 : kGuard)
                                << loops.name << ", step " << d << ", span of " << n << ", last value " << last
                                << ", channel " << which << ": pixel " << x - 1 << " of the span";
                        }
                    }
                }
            }
        }
    }
}

// Spans of a triangle with colours past 0..255 (clamped pixel by pixel), flat colour (one value
// throughout), random planes, and planes that stay well inside the range everywhere, marked as
// setup marks such a triangle (the loops then check no span); a batch of many spans of random
// length and start at once, some of them clipped to a single pixel.
TEST(RampSpans, ClampedFlatAndRandomSpansInBatches)
{
    constexpr int kStride = 1700, kRows = 200;
    std::mt19937 random(7);
    auto between = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    for (int trial = 0; trial < 80; ++trial) {
        softboard::Triangle tri{};
        tri.originX = between(0, 1600);
        tri.originY = between(0, kRows);
        // 0 random, in range or not; 1 flat; 2 steep and out of range; 3 in range everywhere:
        // 80..175 at the origin, at most 32 + 30 away anywhere on the 1600 x 200 frame.
        const int kind = trial % 4;
        for (softboard::Plane* p : {&tri.r, &tri.g, &tri.b}) {
            if (kind == 3) {
                *p = {between(80, 175), between(-0.02, 0.02), between(-0.15, 0.15)};
                continue;
            }
            const double slope = kind == 1 ? 0.0 : kind == 2 ? between(-40, 40) : between(-0.5, 0.5);
            *p = {between(-30, 285), slope, kind == 1 ? 0.0 : between(-1, 1)};
        }
        tri.colourInRange = kind == 3;
        softboard::Pipeline pipeline;
        std::vector<softboard::Span> spans;
        for (int y = 0; y < kRows; ++y) {
            const int x0 = int(random() % 1600), n = random() % 4 == 0 ? 1 : 1 + int(random() % uint32_t(1600 - x0));
            spans.push_back({y, x0, x0 + n});
        }
        std::vector<uint16_t> reference;
        for (const RampLoop& loops : rampLoops()) {
            std::vector<uint16_t> frame(size_t(kStride) * kRows, 0x5a5a);
            const softboard::RampTriangle ramp = softboard::prepareRamp(pipeline, tri, {frame.data(), kStride});
            runRampWith(loops, ramp, spans);
            if (loops.loops == Loops::Plain) {
                reference = frame;
                continue;
            }
            for (size_t i = 0; i < frame.size(); ++i) {
                ASSERT_EQ(frame[i], reference[i]) << loops.name << ", trial " << trial << ", kind " << kind
                                                  << ": first difference at (" << i % kStride << "," << i / kStride << ")";
            }
        }
    }
}

} // namespace

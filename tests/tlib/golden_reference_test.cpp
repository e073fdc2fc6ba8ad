// golden_reference_test.cpp - every golden frame against the exact reference. trishade's
// first frame is drawn here through tlib and the board's library with its triangles caught
// on the way; it must be the golden frame. Each triangle is then drawn again in the
// driver's or the console's state and judged against the reference, and the reference's
// own frame, built from the cleared screen triangle by triangle, must be the golden frame
// wherever no decision of its pixels lay within tolerance of a boundary.
#include "testlib/driver_frame.h"
#include "testlib/font.h"
#include "testlib/tlib.h"

#include "call_recorder.h"
#include "softboard/exact_scenes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using exactscene::Record;
using exactscene::Scene;

const char* const kResolutions[] = {"320x200", "320x240", "400x256",  "512x384",   "640x200",   "640x350",
                                    "640x400", "640x480", "800x600",  "960x720",   "856x480",   "512x256",
                                    "1024x768", "1280x1024", "1600x1200", "400x300"};

// The golden frame of a resolution, decoded; empty when the file is not a sound dump.
std::vector<uint16_t> goldenFrame(const std::string& name, int width, int height)
{
    const char* source = std::getenv("TRISHADE_SOURCE");
    std::ifstream in(std::string(source != nullptr ? source : ".") + "/tests/golden/" + name + ".elrs", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint16_t> pixels(size_t(width) * size_t(height));
    if (bytes.size() < 10 || std::memcmp(bytes.data(), "ELRS", 4) != 0) return {};
    if (!SimpleRleDecode(uint16_t(width), uint16_t(height), 2, bytes.data() + 10,
                         reinterpret_cast<uint8_t*>(pixels.data()))) {
        return {};
    }
    return pixels;
}

// trishade's frame calls, as the driver makes them, with the console's line over the
// triangle; the frame on display afterwards.
std::vector<uint16_t> driverFrame(int32_t code, float width, float height)
{
    grVexilInit();
    tlSetScreen(width, height);
    drawDriverFrame(openDriverScreen(0, code));
    std::vector<uint16_t> frame(size_t(width) * size_t(height));
    grLfbReadRegion(VX_BUFFER_FRONT, 0, 0, uint32_t(width), uint32_t(height), uint32_t(width) * 2, frame.data());
    grVexilShutdown();
    return frame;
}

// The driver's state and the console's, as they stand when each draws.
Scene driverState(int32_t code, int width, int height)
{
    Scene s;
    s.resolution = code;
    exactref::Setup& d = s.setup;
    d.width = width, d.height = height, d.colorFormat = VX_COLORFORMAT_ABGR;
    d.clip[2] = uint32_t(width), d.clip[3] = uint32_t(height);
    d.slots[exactref::kXY] = {true, 0};
    d.slots[exactref::kRGB] = {true, 16};
    return s;
}

Scene consoleState(int32_t code, int width, int height)
{
    Scene s = driverState(code, width, height);
    exactref::Setup& c = s.setup;
    c.slots[exactref::kQ] = {true, 12};
    c.slots[exactref::kST0] = {true, 36};
    c.colour = {3, 1, 1, 1, false};
    c.alpha = {3, 8, 1, 1, false};
    c.constant = 0xffffff;
    c.blendSource = VX_BLEND_SRC_ALPHA, c.blendDestination = VX_BLEND_ONE_MINUS_SRC_ALPHA;
    c.minFilter = c.magFilter = VX_FILTER_BILINEAR;
    c.alphaReference = 1;
    c.texture.valid = true;
    c.texture.format = VX_TEXFMT_ALPHA_8, c.texture.smallLod = c.texture.largeLod = 7, c.texture.aspect = 1;
    c.texture.bytes.assign(fontData(), fontData() + fontImageBytes);
    return s;
}

// Through every set of span loops (SOFTBOARD_LOOPS, read when the board starts). The board
// runs a set the processor lacks as the next narrower one, and says so; the test says it skips.
class GoldenReference : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (std::strcmp(GetParam(), "avx2") == 0 && !__builtin_cpu_supports("avx2")) {
            GTEST_SKIP() << "this processor does not run the avx2 loops";
        }
        if (std::strcmp(GetParam(), "avx512") == 0 &&
            !(__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
              __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
              __builtin_cpu_supports("avx512vbmi2"))) {
            GTEST_SKIP() << "this processor does not run the avx512 loops";
        }
        setenv("SOFTBOARD_LOOPS", GetParam(), 1);
    }
    void TearDown() override { unsetenv("SOFTBOARD_LOOPS"); }
};

TEST_P(GoldenReference, EveryGoldenFrameIsTheRulesFrame)
{
    const exactref::Tolerances tolerances;
    exactscene::Tally driverAll, consoleAll;
    for (const char* name : kResolutions) {
        SCOPED_TRACE(name);
        float width = 0, height = 0;
        const int32_t code = tlGetResolutionConstant(name, &width, &height);
        const int w = int(width), h = int(height);
        std::vector<RecordedTriangle> triangles;
        std::vector<uint16_t> frame;
        {
            TriangleRecorder recorder;
            frame = driverFrame(code, width, height);
            triangles = recorder.triangles;
        }
        const std::vector<uint16_t> golden = goldenFrame(name, w, h);
        ASSERT_EQ(golden.size(), frame.size()) << "no sound golden frame";
        ASSERT_TRUE(frame == golden) << "trishade's frame drawn here is not the golden frame";
        ASSERT_GT(triangles.size(), 1u);

        // Each triangle again, in the state it was drawn with, judged against the reference.
        const Scene driver = driverState(code, w, h), console = consoleState(code, w, h);
        std::vector<Record> records;
        auto asRecords = [](const RecordedTriangle& t) {
            std::array<Record, 3> r;
            for (int i = 0; i < 3; ++i) std::memcpy(r[i].data(), &t.v[i], sizeof(ScreenVertex));
            return r;
        };
        grVexilInit();
        exactscene::applyScene(driver);
        grBufferClear(0, 0, 0xffff);
        exactscene::Tally driverTally = exactscene::judgeTriangle(driver, asRecords(triangles[0]), tolerances);
        exactscene::applyState(console);
        exactscene::Tally consoleTally;
        for (size_t k = 1; k < triangles.size(); ++k) {
            consoleTally.add(exactscene::judgeTriangle(console, asRecords(triangles[k]), tolerances));
        }
        ASSERT_TRUE(exactscene::readBack(driver) == golden) << "the triangles drawn again make another frame";
        grVexilShutdown();
        EXPECT_EQ(driverTally.coverage + consoleTally.coverage, 0);
        EXPECT_EQ(driverTally.worse + driverTally.offByOne, 0) << driverTally.firstOff;
        EXPECT_EQ(consoleTally.worse + consoleTally.offByOne, 0) << consoleTally.firstOff;

        // The reference alone, from the cleared screen: its frame against the golden one.
        std::vector<uint16_t> reference(golden.size(), 0);
        std::vector<bool> ambiguous(golden.size(), false);
        std::vector<exactref::Expected> expected;
        for (size_t k = 0; k < triangles.size(); ++k) {
            const std::array<Record, 3> r = asRecords(triangles[k]);
            exactref::drawTriangle((k == 0 ? driver : console).setup, r[0].data(), r[1].data(), r[2].data(), reference,
                                   expected, tolerances);
            for (const exactref::Expected& e : expected) ambiguous[e.index] = ambiguous[e.index] || e.ambiguous;
        }
        long differ = 0, differAmbiguous = 0;
        for (size_t i = 0; i < golden.size(); ++i) {
            if (golden[i] == reference[i]) continue;
            ++(ambiguous[i] ? differAmbiguous : differ);
        }
        EXPECT_EQ(differ, 0);
        std::printf("%s loops, %s: driver's triangle %s; console %s; the reference's own frame differs from the golden frame "
                    "in %ld pixels off the rule and %ld within tolerance of a boundary\n",
                    GetParam(), name, driverTally.summary().c_str(), consoleTally.summary().c_str(), differ, differAmbiguous);
        driverAll.add(driverTally);
        consoleAll.add(consoleTally);
    }
    std::printf("%s loops, all golden frames: driver's triangle %s; console %s\n", GetParam(), driverAll.summary().c_str(),
                consoleAll.summary().c_str());
}

INSTANTIATE_TEST_SUITE_P(EverySet, GoldenReference, ::testing::Values("avx512", "avx2", "sse2", "plain"));

} // namespace

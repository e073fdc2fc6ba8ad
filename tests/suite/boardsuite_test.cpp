// boardsuite_test.cpp - the board suite as its users run it: golden frames made on the
// board, a board with one planted fault per family failing that family's cases and no
// others, crashes, hangs and skips recorded with their reasons, the first wrong pixel named,
// cases chosen by family, name or pattern, the JUnit XML valid against the schema CI servers
// read, and the HTML report rendering its pictures in a browser.
#include "process/tool_run.h"

#include <gtest/gtest.h>

#ifdef TESTS_HAVE_PNG
#include <png.h>
#endif

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using tool_run::exists;
using tool_run::makeFolder;
using tool_run::removeTree;
using tool_run::Result;
using tool_run::sourceDir;
using tool_run::writeFile;

std::string runner() { return process_run::binDir() + "/boardsuite"; }
std::string faultLayer() { return SUITE_FAULT_LAYER; }

// Preloading a library into a sanitized program needs the runtime's link-order check off.
std::string asanOptions()
{
    const char* asan = getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
}

Result suite(const std::vector<std::string>& args, std::vector<std::string> env = {})
{
    env.push_back(asanOptions());
    return tool_run::run(runner(), args, env);
}

// name -> result of every case in a JSON report.
std::map<std::string, std::string> results(const std::string& json)
{
    std::map<std::string, std::string> out;
    static const std::regex entry(R"re(\{"name": "([^"]+)", "family": "[^"]+", "result": "([a-z]+)")re");
    for (std::sregex_iterator it(json.begin(), json.end(), entry), end; it != end; ++it) out[(*it)[1]] = (*it)[2];
    return out;
}

std::string family(const std::string& name) { return name.substr(0, name.find('.')); }

// One folder for the whole test binary: golden frames made once on the plain board.
class BoardSuite : public ::testing::Test {
protected:
    static std::string folder, golden;
    static void SetUpTestSuite()
    {
        folder = makeFolder("boardsuite");
        golden = folder + "/golden";
        const Result made = suite({"--remake", "--golden", golden, "--jobs", "4"});
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
    static void TearDownTestSuite() { removeTree(folder); }
};
std::string BoardSuite::folder, BoardSuite::golden;

// The golden frames in the tree, made on the board and confirmed by the exact reference when
// they were made: the board draws every one of them again.
TEST_F(BoardSuite, TheBoardDrawsEveryGoldenFrameInTheTree)
{
    const std::string json = folder + "/tree.json";
    const Result run = suite({"--json", json});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(" passed, 0 failed, 0 skipped"), std::string::npos) << run.out;
    // As many cases as the golden frames made here name.
    const Result listed = suite({"--list"});
    size_t cases = 0;
    for (char ch : listed.out) cases += ch == '\n';
    EXPECT_EQ(results(tool_run::slurp(json)).size(), cases);
}

TEST_F(BoardSuite, EachPlantedFaultFailsItsFamilyAndNoOther)
{
    const std::string json = folder + "/clean.json";
    const Result clean = suite({"--golden", golden, "--library", faultLayer(), "--json", json});
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    const std::map<std::string, std::string> all = results(tool_run::slurp(json));
    ASSERT_FALSE(all.empty());
    for (const auto& [name, result] : all) EXPECT_EQ(result, "pass") << name;

    // Every family but geometry, whose helpers run in the program before the board sees a
    // triangle, so no call of the board can bend them alone.
    const char* const families[] = {"combine", "blend",   "alphatest", "cull",  "origin", "clip",
                                    "fill",    "texformat", "filter", "mipmap", "perspective", "wrap",
                                    "texmem",  "lfbread", "swap",      "state", "console"};
    for (const char* bent : families) {
        SCOPED_TRACE(bent);
        const std::string faulty = folder + "/" + bent + ".json";
        const Result run = suite({"--golden", golden, "--library", faultLayer(), "--json", faulty, "--quick"},
                                 {std::string("SUITE_FAULT=") + bent});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        const std::map<std::string, std::string> got = results(tool_run::slurp(faulty));
        ASSERT_EQ(got.size(), all.size());
        size_t failed = 0;
        for (const auto& [name, result] : got) {
            EXPECT_EQ(result, family(name) == bent ? "fail" : "pass") << name;
            failed += result == "fail";
        }
        EXPECT_GT(failed, 0u);
        EXPECT_NE(run.out.find(std::string("FAIL ") + bent + "."), std::string::npos) << run.out;
    }
}

// A program of cases that crash, hang, skip and claim a frame they never wrote.
TEST_F(BoardSuite, CrashesHangsAndSkipsAreRecordedWithTheirReasons)
{
    const std::string programs = folder + "/fake";
    ASSERT_EQ(mkdir(programs.c_str(), 0777), 0);
    const std::string script = programs + "/suite_fake";
    ASSERT_TRUE(writeFile(script, "#!/bin/sh\n"
                                  "if [ \"$1\" = -l ]; then\n"
                                  "  echo 'fake.crash 0 320x240'; echo 'fake.hang 0 320x240'\n"
                                  "  echo 'fake.skip 0 320x240 640x480'; echo 'fake.claim 0 320x240'; exit 0\n"
                                  "fi\n"
                                  "case \"$2\" in\n"
                                  "  fake.crash) kill -SEGV $$ ;;\n"
                                  "  fake.hang) sleep 60 ;;\n"
                                  "  fake.skip) echo 'skip fake.skip@320x240: no second texture unit';"
                                  " echo 'skip fake.skip@640x480: no second texture unit' ;;\n"
                                  "  fake.claim) echo 'drawn fake.claim@320x240' ;;\n"
                                  "esac\n"));
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const std::string json = folder + "/fake.json";
    const Result run = suite({"--programs", programs, "--golden", golden, "--deadline", "1", "--json", json});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string report = tool_run::slurp(json);
    const std::map<std::string, std::string> got = results(report);
    EXPECT_EQ(got, (std::map<std::string, std::string>{
                       {"fake.crash", "fail"}, {"fake.hang", "fail"}, {"fake.skip", "skip"}, {"fake.claim", "fail"}}));
    EXPECT_NE(run.out.find("FAIL fake.crash: ended by signal 11 SIGSEGV"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FAIL fake.hang: did not end within its deadline of 1 s; stopped with signal 9 SIGKILL"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("SKIP fake.skip: 320x240: no second texture unit"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FAIL fake.claim: 320x240: its frame is unreadable"), std::string::npos) << run.out;
    EXPECT_NE(report.find("\"signal\": 11"), std::string::npos) << report;
    EXPECT_NE(run.out.find("4 cases: 0 passed, 3 failed, 1 skipped"), std::string::npos) << run.out;
}

// The frames of a dump, decoded (the runner's reader is not the one under test here).
std::vector<uint16_t> pixels(const std::string& path)
{
    const std::string bytes = tool_run::slurp(path);
    std::vector<uint16_t> out;
    for (size_t at = 10; at < bytes.size();) {
        const uint8_t head = uint8_t(bytes[at++]);
        const int count = (head & 0x7f) + 1;
        for (int i = 0; i < count && at + 1 < bytes.size(); i++) {
            out.push_back(uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8));
            if (!(head & 0x80) || i == count - 1) at += 2;
        }
    }
    return out;
}

TEST_F(BoardSuite, CasesAreChosenByFamilyNameOrPatternAndTheFirstWrongPixelIsNamed)
{
    const struct {
        std::vector<std::string> patterns;
        std::vector<std::string> cases;
    } choices[] = {
        {{"cull"}, {"cull.negative", "cull.positive", "cull.positive_then_none"}},
        {{"cull.negative"}, {"cull.negative"}},
        {{"cull.*tive"}, {"cull.negative", "cull.positive"}},
        {{"clip.inside", "fill.screen_*"}, {"clip.inside", "fill.screen_sized"}},
    };
    for (const auto& choice : choices) {
        const std::string json = folder + "/chosen.json";
        std::vector<std::string> args = {"--golden", golden, "--json", json};
        args.insert(args.end(), choice.patterns.begin(), choice.patterns.end());
        const Result run = suite(args);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        std::vector<std::string> names;
        for (const auto& [name, result] : results(tool_run::slurp(json))) names.push_back(name);
        EXPECT_EQ(names, choice.cases) << choice.patterns[0];
    }
    EXPECT_EQ(suite({"--golden", golden, "nothing.like_this"}).status, 2);

    // One case's golden frame swapped for another's: the first pixel that differs, read
    // from the two frames here, is the one the runner names.
    const std::string swapped = folder + "/swapped";
    ASSERT_EQ(mkdir(swapped.c_str(), 0777), 0);
    const std::string other = golden + "/cull.positive@320x200.elrs";
    ASSERT_TRUE(writeFile(swapped + "/cull.negative@320x200.elrs", tool_run::slurp(other)));
    const std::vector<uint16_t> a = pixels(other), b = pixels(golden + "/cull.negative@320x200.elrs");
    ASSERT_EQ(a.size(), 320u * 200u);
    ASSERT_EQ(b.size(), a.size());
    size_t first = 0, differing = 0;
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) first = i, differing++;
    }
    ASSERT_GT(differing, 0u);
    const Result run = suite({"--golden", swapped, "cull.negative"});
    EXPECT_EQ(run.status, 1);
    char expected[200];
    snprintf(expected, sizeof expected, "FAIL cull.negative: 320x200: %zu pixels differ beyond 0 levels", differing);
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    snprintf(expected, sizeof expected, "first at %zu,%zu: golden 0x%04X", first % 320, first / 320, a[first]);
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    // The other resolutions have no golden frame in that folder, and say so; a failure wins.
    EXPECT_NE(run.out.find("cases: 0 passed, 1 failed, 0 skipped"), std::string::npos) << run.out;
}

#ifdef TESTS_HAVE_PNG
// How many pixels of a PNG are exactly the colour, -1 when it cannot be read.
long countColour(const std::string& path, uint8_t r, uint8_t g, uint8_t b)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return -1;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return -1;
    long n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b;
    return n;
}
#endif

TEST_F(BoardSuite, JunitIsValidAndTheHtmlReportShowsItsPicturesFiltered)
{
    const std::string xml = folder + "/junit.xml", html = folder + "/html";
    const Result run = suite({"--golden", golden, "--library", faultLayer(), "--junit", xml, "--html", html, "blend",
                              "cull"},
                             {"SUITE_FAULT=blend"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string schema = sourceDir() + "/tools/boardsuite/junit.xsd";
    EXPECT_EQ(process_run::shellStatus("xmllint --noout --schema '" + schema + "' '" + xml + "' 2>/dev/null"), 0)
        << tool_run::slurp(xml);
    const std::string junit = tool_run::slurp(xml);
    EXPECT_NE(junit.find("<testsuite name=\"blend\" id=\"0\" package=\"boardsuite\" tests=\"9\" failures=\"9\""),
              std::string::npos)
        << junit;
    EXPECT_NE(junit.find("<testsuite name=\"cull\" id=\"1\" package=\"boardsuite\" tests=\"3\" failures=\"0\""),
              std::string::npos)
        << junit;

#ifndef TESTS_HAVE_PNG
    GTEST_SKIP() << "boardsuite was built without PNG support";
#else
    ASSERT_TRUE(exists(html + "/index.html"));
    // Pure red is the difference picture's colour for a pixel beyond the tolerance: whole
    // cells of it in every failed case's picture, against a few pixels at the frames' edges
    // (about 3000 on this page without the difference pictures, 15000 with them). The blend
    // family's pure green band shows in its frames; the cull family's frames have neither.
    const bool root = geteuid() == 0;
    const struct {
        const char* filter;
        bool red, green;
    } views[] = {{"", true, true}, {"#fail", true, true}, {"#pass", false, false}};
    for (const auto& view : views) {
        SCOPED_TRACE(view.filter);
        const std::string shot = folder + "/shot.png", profile = makeFolder("chromium-profile");
        std::string command = std::string("chromium --headless") + (root ? " --no-sandbox" : "") +
                              " --disable-gpu --no-first-run --disable-background-networking"
                              " --disable-component-update --disable-sync --user-data-dir='" +
                              profile + "' --window-size=1000,1400 --screenshot='" + shot + "' 'file://" + html +
                              "/index.html" + view.filter + "' >/dev/null 2>&1";
        unlink(shot.c_str());
        EXPECT_EQ(process_run::shellStatus(command), 0);
        removeTree(profile);
        const long red = countColour(shot, 255, 0, 0), green = countColour(shot, 0, 255, 0);
        ASSERT_GE(red, 0) << "no screenshot";
        EXPECT_EQ(red > 8000, view.red) << red;
        if (!view.red) {
            EXPECT_LT(red, 2000);
        }
        EXPECT_EQ(green > 200, view.green) << green;
    }
#endif
}

} // namespace

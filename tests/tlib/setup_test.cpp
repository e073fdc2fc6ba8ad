// setup_test.cpp - tlib's set-up services: option scanner, resolution lookups, scaling,
// board identification and the keyboard's character sign.
//
// The option scanner keeps one scan per process and the scales start at zero only once, so
// those cases, and the keyboard's, run in a process of their own.
#include "testlib/tlib.h"

#include "call_recorder.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Checks that body, run in a process of its own started afresh (the test program run again
// up to this check), gives `expected`. A forked copy would not do: it would inherit the scan
// position and the scales that earlier tests of this program left behind.
void expectInFreshProcess(const std::function<std::string()>& body, const std::string& expected,
                          const std::string& what)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string got = body();
            if (got != expected) fprintf(stderr, "got \"%s\"", got.c_str());
            _exit(got == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << what << ": expected \"" << expected << '"';
}

// Makes standard input a pipe holding bytes; with keepOpen its far end stays open, so the
// input never ends.
void feedStandardInput(const std::string& bytes, bool keepOpen)
{
    int ends[2];
    if (pipe(ends) != 0) return;
    ssize_t ignored = write(ends[1], bytes.data(), bytes.size());
    (void)ignored;
    if (!keepOpen) close(ends[1]);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
}

// Calls tlGetOpt `calls` times over words (word 0 is the program name) and writes each
// result: "1 r=800x600" for an option with its value word, "1 r=(null)" for an option with
// no value word, "0" and "-1" as they are.
std::string scan(std::vector<std::string> words, const char* letters, int calls)
{
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string log;
    for (int i = 0; i < calls; i++) {
        char letter = '?';
        char** value = nullptr;
        int result =
            tlGetOpt(static_cast<int>(words.size()), argv.data(), letters, &letter, &value);
        if (!log.empty()) log += ", ";
        log += std::to_string(result);
        if (result == 1) {
            log += std::string(" ") + letter + "=";
            if (value == nullptr)
                log += "(no slot)";
            else
                log += *value != nullptr ? *value : "(null)";
        }
    }
    return log;
}

struct OptCase {
    const char* what;
    std::vector<std::string> words;
    int calls;
    const char* expected;
};

const OptCase optCases[] = {
    {"skips non-option words, one value each",
     {"prog", "foo", "-r", "800x600", "-n", "10"}, 4, "1 r=800x600, 1 n=10, 0, 0"},
    {"unknown letter sticks", {"prog", "-q"}, 3, "-1, -1, -1"},
    {"no words after the name", {"prog"}, 2, "0, 0"},
    {"lone dash matches no letter", {"prog", "-"}, 1, "-1"},
    {"only the second character counts", {"prog", "-nfoo", "3"}, 2, "1 n=3, 0"},
    {"option as last word points at the null slot", {"prog", "-d"}, 2, "1 d=(null), 0"},
    {"a value word that is an option is read again", {"prog", "-n", "-5"}, 2, "1 n=-5, -1"},
    {"value word beginning with a blank is a value", {"prog", "-n", " -5"}, 2, "1 n= -5, 0"},
    {"word 0 is never examined", {"-n", "x"}, 1, "0"},
    {"later options after an unknown one are never reached", {"prog", "-x", "-n", "3"}, 2,
     "-1, -1"},
};

TEST(TlGetOpt, ScansWordsAsTheTableSays)
{
    for (const OptCase& c : optCases) {
        expectInFreshProcess([&]() { return scan(c.words, "nrd", c.calls); }, c.expected,
                             c.what);
    }
}

TEST(TlGetOpt, LettersAreComparedInOrderAndExactly)
{
    expectInFreshProcess([]() { return scan({"prog", "-N", "1"}, "nrd", 1); }, "-1",
                         "case counts");
    expectInFreshProcess([]() { return scan({"prog", "-r", "a"}, "", 1); }, "-1",
                         "no letters at all");
    expectInFreshProcess([]() { return scan({"prog", "-b", "v", "-a", "w"}, "ab", 3); },
                         "1 b=v, 1 a=w, 0", "letters in their own order");
}

struct ResRow {
    const char* name;
    int32_t code;
    float width;
    float height;
};

const ResRow resRows[] = {
    {"320x200", 0, 320, 200},     {"320x240", 1, 320, 240},     {"400x256", 2, 400, 256},
    {"512x384", 3, 512, 384},     {"640x200", 4, 640, 200},     {"640x350", 5, 640, 350},
    {"640x400", 6, 640, 400},     {"640x480", 7, 640, 480},     {"800x600", 8, 800, 600},
    {"960x720", 9, 960, 720},     {"856x480", 10, 856, 480},    {"512x256", 11, 512, 256},
    {"1024x768", 12, 1024, 768},  {"1280x1024", 13, 1280, 1024}, {"1600x1200", 14, 1600, 1200},
    {"400x300", 15, 400, 300},
};

TEST(ResolutionTable, EveryRowIsFoundByNameAndByCode)
{
    for (const ResRow& row : resRows) {
        float width = -1, height = -1;
        EXPECT_EQ(tlGetResolutionConstant(row.name, &width, &height), row.code) << row.name;
        EXPECT_EQ(width, row.width) << row.name;
        EXPECT_EQ(height, row.height) << row.name;

        width = height = -1;
        tlGetDimsByConst(row.code, &width, &height);
        EXPECT_EQ(width, row.width) << "code " << row.code;
        EXPECT_EQ(height, row.height) << "code " << row.code;

        EXPECT_STREQ(tlGetResolutionString(row.code), row.name);
    }
}

TEST(ResolutionTable, NamesThatAreNotRowsLeaveTheOutParametersAlone)
{
    const char* misses[] = {"640X480", "", "640x480 ", "640x48", "640x4800", "unknown"};
    for (const char* name : misses) {
        float width = 1.5f, height = 2.5f;
        EXPECT_EQ(tlGetResolutionConstant(name, &width, &height), 255) << '"' << name << '"';
        EXPECT_EQ(width, 1.5f) << name;
        EXPECT_EQ(height, 2.5f) << name;
    }
}

TEST(ResolutionTable, CodesThatAreNotRowsGiveUnknownAndWriteNothing)
{
    for (int32_t code : {255, -1, 16, 1000}) {
        float width = 1.5f, height = 2.5f;
        tlGetDimsByConst(code, &width, &height);
        EXPECT_EQ(width, 1.5f) << code;
        EXPECT_EQ(height, 2.5f) << code;
        EXPECT_STREQ(tlGetResolutionString(code), "unknown") << code;
    }
}

// True when the bytes at address lie in a mapping of this process that nobody may write:
// where a program's constant text lives, and never a buffer made at run time.
bool inReadOnlyMemory(const void* address)
{
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    bool readOnly = false;
    char line[512];
    while (fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long from = 0, to = 0;
        char mode[5] = "";
        if (sscanf(line, "%llx-%llx %4s", &from, &to, mode) != 3) continue;
        if (at >= from && at < to) readOnly = mode[0] == 'r' && mode[1] == '-';
    }
    fclose(maps);
    return readOnly;
}

TEST(ResolutionTable, NamesAreTheTablesOwnText)
{
    // The driver prints these after any number of lookups: each is the table's own constant
    // text, one per row, never a copy that a later call could overwrite or that was made
    // when asked for.
    const char* names[16];
    for (int32_t code = 0; code < 16; code++) names[code] = tlGetResolutionString(code);
    free(tlGetResolutionList());
    const char* unknown = tlGetResolutionString(255);
    for (int32_t code = 15; code >= 0; code--) {
        SCOPED_TRACE("code " + std::to_string(code));
        EXPECT_EQ(tlGetResolutionString(code), names[code]);
        EXPECT_STREQ(names[code], code == 8 ? "800x600" : tlGetResolutionString(code));
        EXPECT_TRUE(inReadOnlyMemory(names[code])) << "a copy made at run time";
        for (int32_t other = 0; other < code; other++) EXPECT_NE(names[other], names[code]);
    }
    EXPECT_STREQ(names[8], "800x600");
    EXPECT_STREQ(names[15], "400x300");
    EXPECT_EQ(tlGetResolutionString(-1), unknown);
    EXPECT_STREQ(unknown, "unknown");
    EXPECT_TRUE(inReadOnlyMemory(unknown));
}

TEST(ResolutionList, HoldsAllNamesInTableOrderWithSeparatorsBetween)
{
    const std::string expected =
        "320x200 | 320x240 | 400x256 | 512x384 | 640x200 | 640x350 | 640x400 | 640x480 | "
        "800x600 | 960x720 | 856x480 | 512x256 | 1024x768 | 1280x1024 | 1600x1200 | 400x300";
    ASSERT_EQ(expected.size(), 162u);

    char* first = tlGetResolutionList();
    char* second = tlGetResolutionList();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(first), expected);
    EXPECT_NE(first, second) << "every call hands out a new block";
    // The block is 256 bytes, all zero past the text: a caller may append within it.
    for (size_t i = expected.size(); i < 256; i++) ASSERT_EQ(first[i], '\0') << "byte " << i;
    free(first);
    EXPECT_EQ(std::string(second), expected);
    free(second);
}

TEST(Scaling, IsZeroBeforeTheScreenIsSet)
{
    expectInFreshProcess(
        []() { return std::to_string(tlScaleX(0.3f)) + " " + std::to_string(tlScaleY(0.8f)); },
        "0.000000 0.000000", "scales before tlSetScreen");
}

TEST(Scaling, IsTheSinglePrecisionProduct)
{
    tlSetScreen(800.0f, 600.0f);
    // 0.3f * 800 rounds to one step above 240 in single precision.
    EXPECT_EQ(tlScaleX(0.3f), 240.000015f);
    EXPECT_NE(tlScaleX(0.3f), 240.0f);
    EXPECT_EQ(tlScaleY(0.3f), 180.0f);
    EXPECT_EQ(tlScaleX(0.8f), 640.0f);
    EXPECT_EQ(tlScaleY(0.8f), 480.0f);
    EXPECT_EQ(tlScaleX(0.5f), 400.0f);
    EXPECT_EQ(tlScaleY(0.4f), 240.0f);

    tlSetScreen(640.0f, 480.0f);
    EXPECT_EQ(tlScaleX(0.3f), 192.0f);
    EXPECT_EQ(tlScaleY(0.3f), 144.0f);
    EXPECT_EQ(tlScaleX(1.0f), 640.0f);
    EXPECT_EQ(tlScaleY(0.0f), 0.0f);
}

// Sets the board's hardware name for one test and puts the old one back.
class BoardType : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = getenv("SOFTBOARD_HARDWARE");
        hadOld = old != nullptr;
        if (hadOld) oldName = old;
    }
    void TearDown() override
    {
        if (hadOld)
            setenv("SOFTBOARD_HARDWARE", oldName.c_str(), 1);
        else
            unsetenv("SOFTBOARD_HARDWARE");
    }
    // The board is initialised after the name is set, so it is seen whether the board reads
    // the setting at initialisation or at every call.
    int32_t typeFor(const char* hardware)
    {
        if (hardware == nullptr)
            unsetenv("SOFTBOARD_HARDWARE");
        else
            setenv("SOFTBOARD_HARDWARE", hardware, 1);
        grVexilInit();
        int32_t type = tlZelvoType();
        grVexilShutdown();
        return type;
    }
    bool hadOld = false;
    std::string oldName;
};

TEST_F(BoardType, ComesFromTheHardwareName)
{
    const struct {
        const char* hardware;
        int32_t type;
    } cases[] = {
        {"Zelvo2", 3},        {"Zelvo Meridian", 4}, {"Zelvo Classic", 1}, {"Zelvo Tandem", 2},
        {"zelvo tandem", 1},  {"Zelvo Tandem ", 1},  {"Zelvo", 1},         {"Zelvo22", 1},
        {"Softboard 2", 1},   {nullptr, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typeFor(c.hardware), c.type) << (c.hardware ? c.hardware : "(board default)");
    }
}

// The keyboard reads the child's standard input, here a pipe: each waiting byte is a key.
TEST(Keyboard, CharactersAreSignedBytes)
{
    const struct {
        std::string input;
        const char* expected;
    } cases[] = {
        {"A", "65"}, {"\x7f", "127"}, {"\x80", "-128"}, {"\xe9", "-23"}, {"\xff", "-1"},
        {"\n", "10"},
    };
    for (const auto& c : cases) {
        expectInFreshProcess(
            [&]() {
                feedStandardInput(c.input, false);
                return std::to_string(tlGetCH());
            },
            c.expected, "byte " + std::to_string(static_cast<unsigned char>(c.input[0])));
    }
}

TEST(Keyboard, PollingSeesAWaitingKeyWithoutTakingIt)
{
    expectInFreshProcess(
        []() {
            feedStandardInput("q", true);
            std::string out = tlKbHit() != 0 ? "hit " : "none ";
            out += std::to_string(tlGetCH());
            return out;
        },
        "hit 113", "a waiting q");
}

TEST(Keyboard, PollingAnOpenEmptyInputFindsNoKey)
{
    expectInFreshProcess(
        []() {
            feedStandardInput("", true);
            return std::string(tlKbHit() != 0 ? "hit" : "none");
        },
        "none", "open input with nothing in it");
}

// On a clock that ticks once every `readsPerSecond` readings, tlSleep(seconds) reads it once
// to start and then until `seconds` have passed: seconds x readsPerSecond + 1 readings in
// all, and two (the start and one more) for a wait of zero or less. No real time passes.
TEST(HostServices, SleepWaitsWholeSecondsOnTheCalendarClock)
{
    const struct {
        int32_t seconds;
        int readsPerSecond;
        long reads;
    } cases[] = {
        {0, 1000, 2}, {-3, 1000, 2}, {-2147483647 - 1, 1000, 2},
        {1, 1000, 1001}, {1, 1, 2}, {3, 7, 22}, {2, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("tlSleep(" + std::to_string(c.seconds) + "), " + std::to_string(c.readsPerSecond) +
                     " readings a second");
        ScriptedClock clock(1000000, c.readsPerSecond);
        tlSleep(c.seconds);
        EXPECT_EQ(clock.reads, c.reads);
    }
    // Started part way through a second, the wait ends at the tick that makes it whole.
    ScriptedClock clock(1000000, 10);
    clock.reads = 9;
    tlSleep(1);
    EXPECT_EQ(clock.reads, 9 + 1 + 1);
}

TEST(HostServices, ErrorMessageIsWrittenUnchangedToStandardError)
{
    testing::internal::CaptureStderr();
    tlErrorMessage("100% of %s %d");
    tlErrorMessage(" second\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "100% of %s %d second\n");
}

} // namespace

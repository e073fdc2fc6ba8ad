// test_paths.cpp - where the tests find the built programs, the source tree and their scratch
// folder, and what a skipped test must say. The build fills in its own folders; a variable
// already set in the environment wins, so a test can be pointed at an installed tree or run
// by hand from anywhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct TestPaths {
    TestPaths()
    {
        setenv("TRISHADE_BIN", TRISHADE_BIN_DIR, 0);
        setenv("TRISHADE_SOURCE", TRISHADE_SOURCE_DIR, 0);
        setenv("TRISHADE_TEST_OUT", TRISHADE_TEST_OUT_DIR, 0);
        // In-process suites draw at full speed and open no window on a desktop; the window's
        // own tests ask for one.
        setenv("SOFTBOARD_DISPLAY", "none", 0);
    }
};

const TestPaths testPaths;

constexpr bool kBuiltWithPng = TESTS_BUILD_HAS_PNG;
constexpr bool kBuiltWithWindow = TESTS_BUILD_HAS_WINDOW;
constexpr bool kBuiltWithSimd = TESTS_BUILD_HAS_SIMD;
constexpr bool kBuiltWithX11 = TESTS_BUILD_HAS_X11;

// The skips a build may have where everything the tests use is installed: what the build
// itself left out, and what only the machine's permissions decide. Any other reason (a tool
// or a library that is missing, a server that did not start) is one that an installed
// machine must not have.
struct ExpectedSkip {
    const char* reason; // how the skip's reason begins
    bool expected;      // in this build
};

const ExpectedSkip expectedSkips[] = {
    {"only a 32-bit build can overflow a frame's size", sizeof(void*) != 4},
    {"kpt was built without PNG support", !kBuiltWithPng},
    {"kpt has PNG support", kBuiltWithPng},
    {"trishade's board was built without SDL2", !kBuiltWithWindow},
    {"the tests were built without the X client library", !kBuiltWithX11},
    // Root may be unable to run the program as another user, or to mark a file immutable.
    {"no way to make a file read-only to this user here", true},
    {"boardsuite was built without PNG support", !kBuiltWithPng},
    {"this build has no sse2 loops", !kBuiltWithSimd},
    {"this build has no avx2 loops", !kBuiltWithSimd},
    {"this build has no avx512 loops", !kBuiltWithSimd},
    {"only the plain ramp loop runs here", !kBuiltWithSimd},
    // The processor decides whether the AVX2 and AVX-512 loops run.
    {"this processor does not run the avx2 loops", true},
    {"this processor does not run the avx512 loops", true},
};

bool expectedHere(const std::string& reason)
{
    for (const ExpectedSkip& skip : expectedSkips) {
        if (reason.rfind(skip.reason, 0) == 0) return skip.expected;
    }
    return false;
}

bool everythingRequired()
{
    const char* setting = getenv("TRISHADE_REQUIRE_ALL");
    return setting != nullptr && strcmp(setting, "1") == 0;
}

// Every skipped test says why, on a line of its own: "skipped: SUITE.NAME: REASON". ctest
// shows only that a test skipped, so `make test` gathers these lines from its log. A skip
// with no reason fails; so does, with TRISHADE_REQUIRE_ALL=1 (CI, which has installed
// everything the tests use), a skip this build does not expect.
class SkipReasons : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        const ::testing::TestResult& result = *test.result();
        if (!result.Skipped()) return;
        std::string reason;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const ::testing::TestPartResult& part = result.GetTestPartResult(i);
            if (part.skipped()) reason += part.message();
        }
        for (char& c : reason)
            if (c == '\n') c = ' ';
        while (!reason.empty() && reason.back() == ' ') reason.pop_back();
        printf("skipped: %s.%s: %s\n", test.test_suite_name(), test.name(),
               reason.empty() ? "(no reason given)" : reason.c_str());
        fflush(stdout);
        if (reason.empty()) {
            ADD_FAILURE() << "a skip must say why";
        } else if (everythingRequired() && !expectedHere(reason)) {
            ADD_FAILURE() << "skipped on a machine that has everything the tests use "
                             "(TRISHADE_REQUIRE_ALL=1): "
                          << reason;
        }
    }
};

// Appended after the default printer, so that it hears of a test's end first: a failure it
// adds is printed, and counted, as the test's own.
const bool skipReasonsListening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipReasons);
    return true;
}();

} // namespace

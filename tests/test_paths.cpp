// Where the tests find the built programs, the source tree and their scratch folder. The
// build fills in its own folders; a variable already set in the environment wins, so a
// test can be pointed at an installed tree or run by hand from anywhere.
#include <cstdlib>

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

} // namespace

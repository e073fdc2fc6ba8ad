// console_grid_test.cpp - the console's character grid: line ends, the put-off wrap,
// scrolling, upper-casing, the result count, and the console switched off.
//
// The console's state lives for the whole process, so each test starts with its own
// tlConSet; the one test of a console never set up runs in a freshly started copy of this
// program.
#include "testlib/tlib.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "testlib/console_internal.h"

namespace {

const char noFont[] = "KZ_VEXIL_NO_FONT";

std::vector<std::string> gridRows()
{
    const ConsoleView view = consoleView();
    std::vector<std::string> rows;
    for (int32_t r = 0; r < view.rows; r++)
        rows.emplace_back(reinterpret_cast<const char*>(view.grid) + r * view.columns,
                          static_cast<size_t>(view.columns));
    return rows;
}

// The rows as they should be: the given text of each row, blanks after it and below.
std::vector<std::string> padded(const std::vector<std::string>& text, int32_t columns,
                                int32_t rows)
{
    std::vector<std::string> result;
    for (int32_t r = 0; r < rows; r++) {
        std::string row = r < static_cast<int32_t>(text.size()) ? text[r] : "";
        row.resize(static_cast<size_t>(columns), ' ');
        result.push_back(row);
    }
    return result;
}

// Shows control and high bytes, so a failing row reads plainly.
std::string visible(const std::vector<std::string>& rows)
{
    std::string out;
    for (const std::string& row : rows) {
        out += '|';
        for (unsigned char c : row) {
            char hex[8];
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
        out += "|\n";
    }
    return out;
}

class ConsoleGrid : public testing::Test {
protected:
    // The save buffers' sizes come from the board, so it has to be up.
    static void SetUpTestSuite()
    {
        setenv("SOFTBOARD_DISPLAY", "none", 1);
        grVexilInit();
    }
    static void TearDownTestSuite() { grVexilShutdown(); }
    void SetUp() override { unsetenv(noFont); }
    void TearDown() override { unsetenv(noFont); }

    static void setUp(int32_t columns, int32_t rows)
    {
        tlConSet(0.0f, 0.0f, 1.0f, 1.0f, columns, rows, 0xffffff);
        ASSERT_EQ(consoleView().fontInitialized, 1) << columns << " x " << rows;
    }
    static void expectGrid(const std::vector<std::string>& text, int32_t x, int32_t y)
    {
        const ConsoleView view = consoleView();
        EXPECT_EQ(visible(gridRows()), visible(padded(text, view.columns, view.rows)));
        EXPECT_EQ(view.x, x) << "cursor column";
        EXPECT_EQ(view.y, y) << "cursor row";
    }
};

struct GridCase {
    const char* name;
    int32_t columns;
    int32_t rows;
    std::vector<std::string> writes; // one tlConOutput("%s", ...) each
    std::vector<std::string> rowsAfter;
    int32_t x; // the cursor after
    int32_t y;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class ConsoleGridCases : public ConsoleGrid, public testing::WithParamInterface<GridCase> {};

TEST_P(ConsoleGridCases, TextLandsInRowsAndCursor)
{
    const GridCase& c = GetParam();
    setUp(c.columns, c.rows);
    for (const std::string& text : c.writes) tlConOutput("%s", text.c_str());
    expectGrid(c.rowsAfter, c.x, c.y);
}

const GridCase gridCases[] = {
    {"DriverLine", 60, 30, {"Press a key to quit\n"}, {"PRESS A KEY TO QUIT"}, 0, 1},
    {"FullRowPutsOffWrap", 5, 3, {"abcde"}, {"ABCDE"}, 5, 0},
    {"NextCharacterWraps", 5, 3, {"abcdef"}, {"ABCDE", "F"}, 1, 1},
    {"NewlineAfterFullRowMovesOneRow", 5, 3, {"ABCDE\nF"}, {"ABCDE", "F"}, 1, 1},
    {"ReturnAfterFullRowStaysOnRow", 5, 3, {"ABCDE\rX"}, {"XBCDE"}, 1, 0},
    {"ReturnOverwrites", 5, 3, {"AB\rC"}, {"CB"}, 1, 0},
    {"NewlineOnLastRowScrolls", 5, 3, {"A\nB\nC\n"}, {"B", "C", ""}, 0, 2},
    {"WrapPastLastRowScrolls", 5, 2, {"ABCDEFGHIJK"}, {"FGHIJ", "K"}, 1, 1},
    {"NewlineAfterFullLastRowScrollsOnce", 3, 2, {"ABCDEF\n"}, {"DEF", ""}, 0, 1},
    {"ReturnNewlineOnLastRowScrollsOnce", 4, 2, {"A\nB\r\n"}, {"B", ""}, 0, 1},
    {"OnlyTheLastRowsStay", 3, 2, {"1\n2\n3\n4"}, {"3", "4"}, 1, 1},
    {"OneRowNewlineBlanksIt", 4, 1, {"AB\n"}, {""}, 0, 0},
    {"OneRowNewlineThenText", 4, 1, {"AB\nCD"}, {"CD"}, 2, 0},
    {"OneCell", 1, 1, {"ABC"}, {"C"}, 1, 0},
    {"CallsGoOnAtTheCursor", 5, 3, {"ab", "cd\n", "e"}, {"ABCD", "E"}, 1, 1},
    {"EmptyText", 5, 2, {""}, {}, 0, 0},
    // The bytes next to the letter ranges, and bytes from 128 on, keep their values.
    {"UpperCasesAsciiOnly", 9, 2, {"`az{@Z\xe9\xff~"}, {"`AZ{@Z\xe9\xff~"}, 9, 0},
    {"ControlBytesTakeCells", 5, 2, {"a\tb\x01"}, {"A\tB\x01"}, 4, 0},
};

INSTANTIATE_TEST_SUITE_P(Console, ConsoleGridCases, testing::ValuesIn(gridCases),
                         [](const testing::TestParamInfo<GridCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ConsoleGrid, ResultIsTheFormattedCount)
{
    setUp(60, 30);
    EXPECT_EQ(tlConOutput("Press a key to quit\n"), 20);
    EXPECT_EQ(tlConOutput("%s=%d %x", "fps", 60, 255u), 9);
    expectGrid({"PRESS A KEY TO QUIT", "FPS=60 FF"}, 9, 1);
}

TEST_F(ConsoleGrid, CharacterZeroEndsWhatIsPlacedNotTheCount)
{
    setUp(10, 2);
    EXPECT_EQ(tlConOutput("ab%ccd", 0), 5);
    expectGrid({"AB"}, 2, 0);
    EXPECT_EQ(tlConOutput("%c%s", 0, "xyz"), 4);
    expectGrid({"AB"}, 2, 0);
}

// Past 1023 characters the text is cut; the count is still all that formatting produced.
TEST_F(ConsoleGrid, LongTextIsCutAt1023Characters)
{
    for (size_t length : {size_t{1023}, size_t{1024}, size_t{5000}}) {
        SCOPED_TRACE(length);
        setUp(100, 12);
        const std::string text(length, 'x');
        EXPECT_EQ(tlConOutput("%s", text.c_str()), static_cast<int32_t>(length));
        std::vector<std::string> rows(10, std::string(100, 'X'));
        rows.push_back(std::string(23, 'X'));
        expectGrid(rows, 23, 10);
    }
}

TEST_F(ConsoleGrid, SetUpAgainStartsBlank)
{
    setUp(5, 3);
    tlConOutput("abc\nde");
    setUp(7, 2);
    expectGrid({}, 0, 0);
    EXPECT_EQ(consoleView().columns, 7);
    EXPECT_EQ(consoleView().rows, 2);
}

TEST_F(ConsoleGrid, ClearBlanksAndHomesWhetherOnOrOff)
{
    setUp(5, 3);
    tlConOutput("abcdefg");
    tlConClear();
    expectGrid({}, 0, 0);

    tlConOutput("abcdefg");
    setenv(noFont, "1", 1);
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 5, 3, 0xffffff);
    ASSERT_EQ(consoleView().fontInitialized, 0);
    tlConClear();
    expectGrid({}, 0, 0);
}

// What a switched-off console must keep: the grid's block, size, text and cursor.
struct GridSnapshot {
    const uint8_t* grid;
    int32_t rows, columns, x, y;
    std::vector<std::string> text;
};

GridSnapshot snapshot()
{
    const ConsoleView view = consoleView();
    return GridSnapshot{view.grid, view.rows, view.columns, view.x, view.y, gridRows()};
}

void expectUnchanged(const GridSnapshot& before)
{
    const GridSnapshot now = snapshot();
    EXPECT_EQ(now.grid, before.grid);
    EXPECT_EQ(now.rows, before.rows);
    EXPECT_EQ(now.columns, before.columns);
    EXPECT_EQ(now.x, before.x);
    EXPECT_EQ(now.y, before.y);
    EXPECT_EQ(visible(now.text), visible(before.text));
}

TEST_F(ConsoleGrid, NoFontSetUpSwitchesOutputOff)
{
    for (const char* value : {"", "1"}) {
        SCOPED_TRACE(std::string("KZ_VEXIL_NO_FONT=\"") + value + "\"");
        unsetenv(noFont);
        setUp(5, 3);
        tlConOutput("ab\nc");
        const GridSnapshot before = snapshot();

        setenv(noFont, value, 1);
        tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 9, 9, 0xffffff);
        EXPECT_EQ(consoleView().fontInitialized, 0);
        EXPECT_EQ(tlConOutput("more %s\n", "text"), 0);
        expectUnchanged(before);
        EXPECT_NE(consoleView().state, nullptr);
        EXPECT_NE(consoleView().vlstate, nullptr);
    }
    unsetenv(noFont);
    setUp(5, 3);
    EXPECT_EQ(tlConOutput("on"), 2);
}

// Counts that give no cell, or more cells than 32-bit cell numbers reach, switch the console
// off like a failed allocation, and the grid already there is kept as it was.
TEST_F(ConsoleGrid, BadCountsSwitchTheConsoleOffAndKeepTheGrid)
{
    const struct {
        int32_t columns, rows;
    } bad[] = {{0, 30}, {60, 0}, {0, 0}, {-1, 5}, {5, -1}, {INT32_MIN, -1}, {INT32_MAX, 2},
               {65536, 65536}};
    for (const auto& counts : bad) {
        SCOPED_TRACE(std::to_string(counts.columns) + " x " + std::to_string(counts.rows));
        setUp(4, 2);
        tlConOutput("abcde");
        const GridSnapshot before = snapshot();
        tlConSet(0.0f, 0.0f, 1.0f, 1.0f, counts.columns, counts.rows, 0xffffff);
        EXPECT_EQ(consoleView().fontInitialized, 0);
        EXPECT_EQ(tlConOutput("xyz"), 0);
        expectUnchanged(before);
    }
    setUp(4, 2);
    EXPECT_EQ(tlConOutput("ok"), 2);
}

// In a freshly started process: nothing before the first set-up, a set-up that gets no
// save buffers leaves the console off, and one that finds KZ_VEXIL_NO_FONT builds nothing but
// the save buffers. Reports on stderr, exits 0.
void neverSetUpChecks()
{
    int failures = 0;
    auto check = [&failures](bool ok, const char* what) {
        if (!ok) {
            fprintf(stderr, "failed: %s\n", what);
            failures++;
        }
    };
    auto allZero = [](const uint8_t* table) {
        for (int i = 0; i < 256; i++)
            if (table[i] != 0) return false;
        return true;
    };
    setenv("SOFTBOARD_DISPLAY", "none", 1);
    unsetenv(noFont);

    ConsoleView view = consoleView();
    check(view.grid == nullptr && view.rows == 0 && view.columns == 0, "no grid at start");
    check(view.x == 0 && view.y == 0 && view.fontInitialized == 0, "cursor home, console off");
    check(view.state == nullptr && view.vlstate == nullptr, "no save buffers at start");
    check(allZero(view.fontTable), "glyph table zero at start");
    check(tlConOutput("hello %d\n", 5) == 0, "output before set-up returns 0");
    tlConClear();
    tlConRender();
    view = consoleView();
    check(view.grid == nullptr && view.x == 0 && view.y == 0, "nothing changed before set-up");

    // With no board up the library gives no save-buffer sizes: the console stays off.
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 60, 30, 0xffffff);
    view = consoleView();
    check(view.fontInitialized == 0 && view.grid == nullptr, "no save buffers, console off");
    check(tlConOutput("hello\n") == 0, "output with no save buffers returns 0");

    grVexilInit();

    setenv(noFont, "", 1);
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 60, 30, 0xffffff);
    view = consoleView();
    check(view.fontInitialized == 0, "empty KZ_VEXIL_NO_FONT switches the console off");
    check(view.state != nullptr && view.vlstate != nullptr, "save buffers made anyway");
    check(view.grid == nullptr && view.rows == 0 && view.columns == 0, "no grid step");
    check(allZero(view.fontTable), "no glyph table");
    check(tlConOutput("hello\n") == 0, "output after a no-font set-up returns 0");
    check(consoleView().x == 0 && consoleView().y == 0, "cursor untouched");

    grVexilShutdown();
    exit(failures == 0 ? 0 : 1);
}

TEST(ConsoleNeverSetUp, NothingBeforeSetUpAndOffWithoutBuffersOrFont)
{
    // "threadsafe" starts this program anew for the check, so no earlier test's set-up can
    // leak into it.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(neverSetUpChecks(), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace

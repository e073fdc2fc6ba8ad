// font_test.cpp - the console's font image and glyph table: the image's layout and values,
// where each glyph stands in its cell, the exact 'A', and the table built at set-up.
#include "testlib/tlib.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "testlib/console_internal.h"
#include "testlib/font.h"

namespace {

// Row-major lookup with one byte per texel and no bounds check, so callers must keep column and
// row inside the image.
uint8_t texel(int32_t column, int32_t row)
{
    return fontData()[row * fontImageWidth + column];
}

uint8_t glyphTexel(int32_t index, int32_t column, int32_t row)
{
    return texel(index % charsPerLine * glyphTexelsX + column,
                 index / charsPerLine * glyphTexelsY + row);
}

// The character must occur in fontString: strchr returns null for one that doesn't, and the
// subtraction then means nothing.
int32_t indexOf(char c)
{
    return static_cast<int32_t>(strchr(fontString, c) - fontString);
}

// The glyph as art, 'X' opaque and '.' clear, one line per cell row.
std::string glyphArt(int32_t index)
{
    std::string art;
    for (int32_t row = 0; row < glyphTexelsY; row++) {
        for (int32_t column = 0; column < glyphTexelsX; column++)
            art += glyphTexel(index, column, row) ? 'X' : '.';
        art += '\n';
    }
    return art;
}

TEST(ConsoleFont, ImageHoldsOnlyClearAndOpaqueTexels)
{
    for (int32_t i = 0; i < fontImageBytes; i++) {
        const uint8_t value = fontData()[i];
        ASSERT_TRUE(value == 0x00 || value == 0xFF)
            << "texel (" << i % fontImageWidth << ", " << i / fontImageWidth << ") is "
            << int(value);
    }
}

TEST(ConsoleFont, ColumnsAndRowsPastTheCellsAndTheSpaceAreClear)
{
    // 126 is 14 cells of 9 texels; the columns to the right belong to no glyph.
    for (int32_t row = 0; row < fontImageHeight; row++)
        for (int32_t column = 126; column < fontImageWidth; column++)
            EXPECT_EQ(texel(column, row), 0) << "column " << column << " row " << row;
    // 48 is 4 lines of 12-texel cells, which hold 56 glyphs at 14 a line.
    for (int32_t row = 48; row < fontImageHeight; row++)
        for (int32_t column = 0; column < fontImageWidth; column++)
            EXPECT_EQ(texel(column, row), 0) << "column " << column << " row " << row;
    for (int32_t row = 0; row < glyphTexelsY; row++)
        for (int32_t column = 0; column < glyphTexelsX; column++)
            EXPECT_EQ(glyphTexel(indexOf(' '), column, row), 0);
}

TEST(ConsoleFont, GlyphOfAIsExact)
{
    EXPECT_EQ(glyphArt(0), "...XXX...\n"
                           "...XXX...\n"
                           "..XX.XX..\n"
                           "..XX.XX..\n"
                           "..XX.XX..\n"
                           ".XXXXXXX.\n"
                           ".XX...XX.\n"
                           "XX.....XX\n"
                           ".........\n"
                           ".........\n"
                           ".........\n"
                           ".........\n");
}

// The first and last cell rows a glyph uses.
struct Extent {
    // Both rows are inclusive and count from the top of the cell; -1 in both marks a blank glyph.
    int32_t top, bottom;
    bool operator==(const Extent&) const = default;
};

Extent extentOf(int32_t index)
{
    Extent e{-1, -1};
    for (int32_t row = 0; row < glyphTexelsY; row++)
        for (int32_t column = 0; column < glyphTexelsX; column++)
            if (glyphTexel(index, column, row)) {
                // Rows are visited in ascending order, so top is set once, at the first opaque
                // texel, while bottom is overwritten until the last one. The 'A' drawn above gives
                // {0, 7}.
                if (e.top < 0) e.top = row;
                e.bottom = row;
            }
    return e;
}

TEST(ConsoleFont, GlyphsStandInTheirRows)
{
    for (int32_t index = 0; index < fontGlyphCount; index++) {
        const char c = fontString[index];
        SCOPED_TRACE(std::string("glyph '") + c + "'\n" + glyphArt(index));
        const Extent got = extentOf(index);
        if (c == ' ') {
            // The parentheses around Extent{...} are needed: the preprocessor would otherwise
            // split the macro's arguments at the comma inside the braces.
            EXPECT_EQ(got, (Extent{-1, -1}));
        } else if (c == 'Q') {
            EXPECT_EQ(got, (Extent{0, 9}));
        } else if ((c >= 'A' && c <= 'Z') || c == '0' || c == '1') {
            EXPECT_EQ(got, (Extent{0, 7}));
        } else if (c >= '2' && c <= '9') {
            EXPECT_EQ(got, (Extent{0, 8}));
        } else if (c == ',') {
            EXPECT_EQ(got, (Extent{7, 10}));
        } else if (c == '_') {
            EXPECT_EQ(got, (Extent{10, 10}));
        } else if (strchr("/()|[]{}", c) != nullptr) {
            EXPECT_EQ(got, (Extent{0, 11}));
        } else {
            // The other signs: drawn, and clear of the bottom row like the letters.
            EXPECT_GE(got.top, 0);
            // A blank glyph has bottom -1 and would pass this check; the one on top is what
            // catches it.
            EXPECT_LE(got.bottom, 10);
        }
    }
}

// Two equal glyphs would make two characters read alike.
TEST(ConsoleFont, NoTwoGlyphsAreAlike)
{
    // Starting b after a compares each pair once and no glyph with itself. As the space is blank,
    // a second blank glyph fails here too.
    for (int32_t a = 0; a < fontGlyphCount; a++)
        for (int32_t b = a + 1; b < fontGlyphCount; b++)
            EXPECT_NE(glyphArt(a), glyphArt(b))
                << "'" << fontString[a] << "' and '" << fontString[b] << "'";
}

// Lower case isn't folded to upper case. Code 0 must give -1 although a strchr search of
// fontString would find its terminator.
TEST(ConsoleFont, GlyphIndexKnowsOnlyTheFontsCharacters)
{
    const struct {
        uint8_t code;
        int32_t index;
    } cases[] = {{'A', 0}, {'Z', 25}, {'0', 26}, {'9', 35}, {'!', 54}, {' ', 55},
                 {0, -1},  {'a', -1}, {'#', -1}, {'?', -1}, {'=', -1}, {'\t', -1},
                 {127, -1}, {128, -1}, {0xE9, -1}, {255, -1}};
    for (const auto& c : cases) EXPECT_EQ(fontGlyphIndex(c.code), c.index) << int(c.code);
}

TEST(ConsoleFont, SetUpBuildsTheGlyphTable)
{
    // The environment is settled before grVexilInit and tlConSet, so an inherited KZ_VEXIL_NO_FONT
    // can't affect the set-up under test.
    setenv("SOFTBOARD_DISPLAY", "none", 1);
    unsetenv("KZ_VEXIL_NO_FONT");
    grVexilInit();
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 60, 30, 0xffffff);
    const ConsoleView view = consoleView();
    // An ASSERT, so the test stops here instead of reading the table and fontInfo of a font that
    // wasn't set up.
    ASSERT_EQ(view.fontInitialized, 1);

    // Codes without a glyph keep the table's first value, (0, 0); drawing shows them blank.
    const struct {
        // Expected s and t are the cell's corner at two units a texel: 'N', index 13, gives s = 13
        // * 9 * 2 = 234, and 'O', index 14, wraps to s = 0, t = 12 * 2 = 24. 'A' is truly at (0,
        // 0), so the table alone can't tell it from a code without a glyph.
        uint8_t code;
        int s, t;
    } cases[] = {{'A', 0, 0},    {'N', 234, 0}, {'O', 0, 24},  {'9', 126, 48}, {'!', 216, 72},
                 {' ', 234, 72}, {'}', 198, 72}, {'#', 0, 0},   {'?', 0, 0},   {'=', 0, 0},
                 {'\t', 0, 0},   {'a', 0, 0},   {0, 0, 0},     {127, 0, 0}};
    for (const auto& c : cases) {
        // The table is indexed by character code, not glyph index, with s and t interleaved.
        EXPECT_EQ(view.fontTable[2 * c.code], c.s) << "s of code " << int(c.code);
        EXPECT_EQ(view.fontTable[2 * c.code + 1], c.t) << "t of code " << int(c.code);
    }
    EXPECT_EQ(view.fontInfo->smallLodLog2, 7);
    EXPECT_EQ(view.fontInfo->largeLodLog2, 7);
    EXPECT_EQ(view.fontInfo->aspectLog2, 1);
    EXPECT_EQ(view.fontInfo->format, 2);
    // Compares addresses: the texture must point at the font image itself, not at a copy.
    EXPECT_EQ(view.fontInfo->data, fontData());
    grVexilShutdown();
}

} // namespace

// font.cpp - the console's font: glyph art, kept readable here, turned into the alpha image
// the board samples on first use.
#include "font.h"

// Seven glyphs a band, side by side and one space apart, one string per texel row of their
// cells, row 0 at the top: 'X' is an opaque texel, '.' a clear one. Capitals and '0', '1'
// stand in rows 0-7, '2'-'9' in rows 0-8; 'Q', ',' and '_' reach lower, and the brackets,
// '/' and '|' run the whole cell. Strokes are two texels wide (three where a stroke sits on
// the middle column) so that the glyphs keep their shape when the board shrinks a 9 x 12
// cell to 5 x 6 pixels on the smallest screens; column 0 and 8 stay clear where the shape
// allows, so that bilinear filtering does not pull in the neighbouring cell.
struct GlyphBand {
    // The band's glyphs from left to right: character k owns the k-th cell of every row string.
    // The length of this string also sets how long the rows must be.
    const char* characters;
    // One string for each of the twelve texel rows, blank ones included. A row of n glyphs has n *
    // 10 - 1 characters, 69 for a full band, because no separator follows the last glyph.
    const char* rows[glyphTexelsY];
};

static constexpr int32_t bandGlyphs = 7;
// Glyph k starts at character k * 10 of a row string. The separators exist only in the art; in the
// image the cells touch.
static constexpr int32_t bandPitch = glyphTexelsX + 1; // a glyph and its separator

// The order of the bands, and of the glyphs within one, is free: each cell is placed by looking
// its character up in fontString. A new character needs both an entry in fontString and its art
// here, or the build fails.
static constexpr GlyphBand glyphArt[] = {
    {"ABCDEFG",
     {"...XXX... .XXXXXX.. ..XXXXX.. .XXXXX... .XXXXXXX. .XXXXXXX. ..XXXXX..",
      "...XXX... .XX...XX. .XX...XX. .XX..XX.. .XX...... .XX...... .XX...XX.",
      "..XX.XX.. .XX...XX. .XX...... .XX...XX. .XX...... .XX...... .XX......",
      "..XX.XX.. .XXXXXX.. .XX...... .XX...XX. .XXXXXX.. .XXXXXX.. .XX......",
      "..XX.XX.. .XX...XX. .XX...... .XX...XX. .XX...... .XX...... .XX.XXXX.",
      ".XXXXXXX. .XX...XX. .XX...... .XX...XX. .XX...... .XX...... .XX...XX.",
      ".XX...XX. .XX...XX. .XX...XX. .XX..XX.. .XX...... .XX...... .XX...XX.",
      "XX.....XX .XXXXXX.. ..XXXXX.. .XXXXX... .XXXXXXX. .XX...... ..XXXXXX.",
      "......... ......... ......... ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... ........."}},
    {"HIJKLMN",
     {".XX...XX. ..XXXXX.. ....XXXX. .XX...XX. .XX...... .XX...XX. .XX...XX.",
      ".XX...XX. ...XXX... ......XX. .XX..XX.. .XX...... .XXX.XXX. .XXX..XX.",
      ".XX...XX. ...XXX... ......XX. .XX.XX... .XX...... .XXXXXXX. .XXX..XX.",
      ".XXXXXXX. ...XXX... ......XX. .XXXX.... .XX...... .XX.X.XX. .XXXX.XX.",
      ".XX...XX. ...XXX... ......XX. .XXXX.... .XX...... .XX...XX. .XX.XXXX.",
      ".XX...XX. ...XXX... .XX...XX. .XX.XX... .XX...... .XX...XX. .XX..XXX.",
      ".XX...XX. ...XXX... .XX...XX. .XX..XX.. .XX...... .XX...XX. .XX..XXX.",
      ".XX...XX. ..XXXXX.. ..XXXXX.. .XX...XX. .XXXXXXX. .XX...XX. .XX...XX.",
      "......... ......... ......... ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... ........."}},
    {"OPQRSTU",
     {"..XXXXX.. .XXXXXX.. ..XXXXX.. .XXXXXX.. ..XXXXX.. .XXXXXXX. .XX...XX.",
      ".XX...XX. .XX...XX. .XX...XX. .XX...XX. .XX...XX. ...XXX... .XX...XX.",
      ".XX...XX. .XX...XX. .XX...XX. .XX...XX. .XX...... ...XXX... .XX...XX.",
      ".XX...XX. .XX...XX. .XX...XX. .XX...XX. ..XXXXX.. ...XXX... .XX...XX.",
      ".XX...XX. .XXXXXX.. .XX...XX. .XXXXXX.. ......XX. ...XXX... .XX...XX.",
      ".XX...XX. .XX...... .XX...XX. .XX.XX... ......XX. ...XXX... .XX...XX.",
      ".XX...XX. .XX...... .XX..XXX. .XX..XX.. .XX...XX. ...XXX... .XX...XX.",
      "..XXXXX.. .XX...... ..XXXXX.. .XX...XX. ..XXXXX.. ...XXX... ..XXXXX..",
      "......... ......... .....XX.. ......... ......... ......... .........",
      "......... ......... ......XX. ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... ........."}},
    {"VWXYZ01",
     {".XX...XX. .XX...XX. .XX...XX. .XX...XX. .XXXXXXX. ..XXXXX.. ...XXX...",
      ".XX...XX. .XX...XX. .XX...XX. .XX...XX. ......XX. .XX...XX. ..XXXX...",
      ".XX...XX. .XX...XX. ..XX.XX.. ..XX.XX.. .....XX.. .XX..XXX. .XXXXX...",
      ".XX...XX. .XX...XX. ...XXX... ...XXX... ....XX... .XX.X.XX. ...XXX...",
      "..XX.XX.. .XX.X.XX. ...XXX... ...XXX... ...XX.... .XX.X.XX. ...XXX...",
      "..XX.XX.. .XXXXXXX. ..XX.XX.. ...XXX... ..XX..... .XXX..XX. ...XXX...",
      "...XXX... .XXX.XXX. .XX...XX. ...XXX... .XX...... .XX...XX. ...XXX...",
      "...XXX... .XX...XX. .XX...XX. ...XXX... .XXXXXXX. ..XXXXX.. .XXXXXXX.",
      "......... ......... ......... ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... ........."}},
    {"2345678",
     {"..XXXXX.. ..XXXXX.. .....XX.. .XXXXXXX. ...XXXX.. .XXXXXXX. ..XXXXX..",
      ".XX...XX. .XX...XX. ....XXX.. .XX...... ..XX..... ......XX. .XX...XX.",
      "......XX. ......XX. ...XXXX.. .XX...... .XX...... .....XX.. .XX...XX.",
      "......XX. ......XX. ..XX.XX.. .XXXXXX.. .XX...... .....XX.. .XX...XX.",
      "....XXX.. ...XXXX.. .XX..XX.. ......XX. .XXXXXX.. ....XX... ..XXXXX..",
      "..XXX.... ......XX. .XXXXXXX. ......XX. .XX...XX. ....XX... .XX...XX.",
      ".XX...... ......XX. .....XX.. ......XX. .XX...XX. ...XX.... .XX...XX.",
      ".XX...... .XX...XX. .....XX.. .XX...XX. .XX...XX. ...XX.... .XX...XX.",
      ".XXXXXXX. ..XXXXX.. .....XX.. ..XXXXX.. ..XXXXX.. ...XX.... ..XXXXX..",
      "......... ......... ......... ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... ........."}},
    {"9.,;:*-",
     {"..XXXXX.. ......... ......... ......... ......... ......... .........",
      ".XX...XX. ......... ......... ......... ......... ..X.X.X.. .........",
      ".XX...XX. ......... ......... ...XX.... ...XX.... ...XXX... .........",
      ".XX...XX. ......... ......... ...XX.... ...XX.... .XXXXXXX. .XXXXXX..",
      "..XXXXXX. ......... ......... ......... ......... ...XXX... .XXXXXX..",
      "......XX. ......... ......... ......... ......... ..X.X.X.. .........",
      "......XX. ...XX.... ......... ......... ...XX.... ......... .........",
      ".....XX.. ...XX.... ...XX.... ...XX.... ...XX.... ......... .........",
      "..XXXX... ......... ...XX.... ...XX.... ......... ......... .........",
      "......... ......... ....X.... ....X.... ......... ......... .........",
      "......... ......... ...X..... ...X..... ......... ......... .........",
      "......... ......... ......... ......... ......... ......... ........."}},
    {"+/_()<>",
     {"......... ......XX. ......... .....XX.. ..XX..... .....XX.. ..XX.....",
      "...XX.... ......XX. ......... ....XX... ...XX.... ....XX... ...XX....",
      "...XX.... .....XX.. ......... ...XX.... ....XX... ...XX.... ....XX...",
      ".XXXXXX.. .....XX.. ......... ...XX.... ....XX... ..XX..... .....XX..",
      ".XXXXXX.. ....XX... ......... ..XX..... .....XX.. ..XX..... .....XX..",
      "...XX.... ....XX... ......... ..XX..... .....XX.. ...XX.... ....XX...",
      "...XX.... ...XX.... ......... ..XX..... .....XX.. ....XX... ...XX....",
      "......... ...XX.... ......... ..XX..... .....XX.. .....XX.. ..XX.....",
      "......... ..XX..... ......... ...XX.... ....XX... ......... .........",
      "......... ..XX..... ......... ...XX.... ....XX... ......... .........",
      "......... .XX...... XXXXXXXXX ....XX... ...XX.... ......... .........",
      "......... .XX...... ......... .....XX.. ..XX..... ......... ........."}},
    {"|[]{}! ",
     {"...XX.... ..XXXX... ...XXXX.. ....XXX.. ..XXX.... ...XX.... .........",
      "...XX.... ..XX..... .....XX.. ...XX.... ....XX... ...XX.... .........",
      "...XX.... ..XX..... .....XX.. ...XX.... ....XX... ...XX.... .........",
      "...XX.... ..XX..... .....XX.. ...XX.... ....XX... ...XX.... .........",
      "...XX.... ..XX..... .....XX.. ..XX..... .....XX.. ...XX.... .........",
      "...XX.... ..XX..... .....XX.. .XX...... ......XX. ......... .........",
      "...XX.... ..XX..... .....XX.. .XX...... ......XX. ...XX.... .........",
      "...XX.... ..XX..... .....XX.. ..XX..... .....XX.. ...XX.... .........",
      "...XX.... ..XX..... .....XX.. ...XX.... ....XX... ......... .........",
      "...XX.... ..XX..... .....XX.. ...XX.... ....XX... ......... .........",
      "...XX.... ..XX..... .....XX.. ...XX.... ....XX... ......... .........",
      "...XX.... ..XXXX... ...XXXX.. ....XXX.. ..XXX.... ......... ........."}},
};

// Written out as a loop because the checks below run while compiling, where the standard strlen
// cannot be relied on.
static constexpr int32_t textLength(const char* text)
{
    int32_t length = 0;
    while (text[length] != '\0') length++;
    return length;
}

// Linear search for the first match, used while compiling and when the image is built, not for
// each drawn cell. The bound leaves out the terminator of fontString, so '\0' gives -1 like any
// other character without a glyph.
static constexpr int32_t stringIndex(char c)
{
    for (int32_t i = 0; i < fontGlyphCount; i++)
        if (fontString[i] == c) return i;
    return -1;
}

// A slip in the art (a short row, a stray character, a glyph drawn twice or left out) fails
// the build rather than drawing a wrong letter.
static constexpr bool artIsWellFormed()
{
    // One counter for each index of fontString, all starting at zero; each glyph met in the art
    // raises its own.
    int32_t drawn[fontGlyphCount] = {};
    for (const GlyphBand& band : glyphArt) {
        const int32_t glyphs = textLength(band.characters);
        // At least one glyph, at most seven. The length test that follows derives the expected row
        // length from this count.
        if (glyphs < 1 || glyphs > bandGlyphs) return false;
        for (const char* row : band.rows) {
            // This also catches a row left out of the initializer of a band only if it is present
            // but short or long; with seven glyphs the one length accepted is 7 * 10 - 1 = 69.
            if (textLength(row) != glyphs * bandPitch - 1) return false;
            for (int32_t i = 0; row[i] != '\0'; i++) {
                // Positions 9, 19, 29 and so on are separators and must be spaces; all others must
                // be '.' or 'X'. In a full row the last position is 68, and 68 % 10 = 8, so the
                // row ends on a texel.
                const bool separator = i % bandPitch == glyphTexelsX;
                if (separator ? row[i] != ' ' : (row[i] != '.' && row[i] != 'X')) return false;
            }
        }
        for (int32_t k = 0; k < glyphs; k++) {
            const int32_t index = stringIndex(band.characters[k]);
            // A character that fontString lacks has no cell. Leaving here also keeps -1 from being
            // used as an index into drawn.
            if (index < 0) return false;
            drawn[index]++;
        }
    }
    // Zero means a glyph was left out, two that it was drawn twice. A character repeated in
    // fontString fails as well: stringIndex finds only its first place, so the later one stays at
    // zero.
    for (int32_t count : drawn)
        if (count != 1) return false;
    return true;
}
static_assert(artIsWellFormed(), "every glyph of fontString drawn once, rows of 9 texels");
// Across, 14 * 9 = 126 of 128 texels. Down, the division rounds up to whole rows of cells: (56 +
// 13) / 14 = 4, and 4 * 12 = 48 of 64. buildFontImage has no bounds checks of its own and relies
// on this.
static_assert(charsPerLine * glyphTexelsX <= fontImageWidth &&
                  (fontGlyphCount + charsPerLine - 1) / charsPerLine * glyphTexelsY <=
                      fontImageHeight,
              "the cells fit the image");

// Static storage starts at zero, and the columns and rows outside the cells are never written, so
// they stay clear without any extra work.
static uint8_t fontImage[fontImageBytes]; // zero: clear
static bool fontImageBuilt = false;

// Copies each glyph from its place in a band to its cell in the image. 'Q' is character 2 of its
// band and index 16 in fontString, so its art starts at character 20 of each row string and its
// cell at left = (16 % 14) * 9 = 18, top = (16 / 14) * 12 = 12.
static void buildFontImage()
{
    for (const GlyphBand& band : glyphArt) {
        for (int32_t k = 0; band.characters[k] != '\0'; k++) {
            // Not tested for -1, because artIsWellFormed has already proved while compiling that
            // each character in the bands is in fontString.
            const int32_t index = stringIndex(band.characters[k]);
            const int32_t left = (index % charsPerLine) * glyphTexelsX;
            const int32_t top = (index / charsPerLine) * glyphTexelsY;
            for (int32_t row = 0; row < glyphTexelsY; row++) {
                const char* art = band.rows[row] + k * bandPitch;
                // The image is stored row after row, 128 bytes each, so row 0 of 'Q' begins at
                // byte 12 * 128 + 18 = 1554.
                uint8_t* texels = fontImage + (top + row) * fontImageWidth + left;
                for (int32_t column = 0; column < glyphTexelsX; column++)
                    texels[column] = art[column] == 'X' ? 0xFF : 0x00;
            }
        }
    }
}

// The block has static storage: the pointer stays valid for the whole run and the caller must not
// free it. Later calls cost one test of the flag.
const uint8_t* fontData(void)
{
    if (!fontImageBuilt) {
        buildFontImage();
        fontImageBuilt = true;
    }
    return fontImage;
}

// Each code's first index in fontString, -1 for none, worked out when compiling: the console
// asks for every cell it draws, every frame.
struct GlyphIndices {
    // One entry for each value a uint8_t can take, so a lookup needs no range check. The type is
    // signed to hold -1.
    int8_t index[256];
};
// The lambda is called on the spot and its result is a constant, so nothing has to be set up at
// run time. 'A', code 65, gets 0, '0' gets 26 and the space, last in fontString, gets 55.
static constexpr GlyphIndices glyphIndices = [] {
    GlyphIndices g{};
    // A zeroed entry would mean index 0, the glyph 'A', so each code is first marked as having
    // none. Codes the next loop does not visit keep this -1.
    for (int32_t code = 0; code < 256; code++) g.index[code] = -1;
    // Code 0 would find fontString's terminator; codes from 128 on have no glyph.
    for (int32_t code = 1; code < 128; code++) g.index[code] = (int8_t)stringIndex((char)code);
    return g;
}();
// The largest index is one less than the count, 55 for 56 glyphs. Growing fontString past 127
// characters stops the build here, before the casts above could turn an index negative.
static_assert(fontGlyphCount <= 127, "glyph indices fit int8_t");

// Case matters: fontString has only capitals, so 'a' gives -1 while 'A' gives 0. A caller has to
// test for -1 before working out a cell position from the result.
int32_t fontGlyphIndex(uint8_t code) { return glyphIndices.index[code]; }

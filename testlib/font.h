// font.h - the console's built-in font, private to tlib.
//
// The font image is 128 x 64 texels of alpha, one byte each (0x00 clear, 0xFF opaque), row
// after row from the top, 128 bytes a row. It holds 56 glyph cells of 9 x 12 texels, 14 cells
// to a row from texel column 0, four rows of cells from texel row 0, in the order of
// fontString; texel columns 126-127 and rows 48-63 stay clear. Texture coordinates run 0 to
// 256 across and 0 to 128 down, 2 units a texel, so a cell is fontWidth x fontHeight units and
// the cell of index i starts at s = (i % charsPerLine) * fontWidth, t = (i / charsPerLine) *
// fontHeight.
#ifndef TLIB_FONT_H
#define TLIB_FONT_H

#include <stdint.h>

// The characters that have glyphs, in the order of their cells; the last, ' ', is clear.
inline constexpr char fontString[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:*-+/_()<>|[]{}! ";
inline constexpr int32_t fontGlyphCount = (int32_t)sizeof fontString - 1;

inline constexpr int32_t fontWidth = 18;  // a cell in texture units
inline constexpr int32_t fontHeight = 24;
inline constexpr int32_t charsPerLine = 14;

inline constexpr int32_t glyphTexelsX = 9;  // a cell in texels
inline constexpr int32_t glyphTexelsY = 12;
inline constexpr int32_t fontImageWidth = 128;
inline constexpr int32_t fontImageHeight = 64;
inline constexpr int32_t fontImageBytes = fontImageWidth * fontImageHeight;

// The font image (fontImageBytes bytes), built from the glyph art on the first call; every
// call returns the same block.
const uint8_t* fontData(void);

// The cell index in fontString of a character code, or -1 for a code without a glyph: 0,
// 128-255 and every code fontString lacks ('#', '?', '=', a tab, ...).
int32_t fontGlyphIndex(uint8_t code);

#endif // TLIB_FONT_H

// sheet.cpp - the contact sheet: every first frame as a thumbnail, bordered by its verdict.
#include "boardcheck.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>
#include <math.h>

#include <algorithm>

#include "testlib/font.h"
#include "common/png_rows.h"
#include "common/pixels.h"

namespace boardcheck {

// ---- The contact sheet ---------------------------------------------------------------------

struct Picture {
    uint32_t width, height;
    // Rows from the top, three bytes a pixel with no padding. It has to be resized to width *
    // height * 3 before anything is drawn.
    std::vector<uint8_t> rgb;
    // Points outside the picture are dropped, so fill and drawLabel may run over an edge. In a
    // picture 10 wide, x 2 and y 1 is pixel 12, at byte 36.
    void put(int x, int y, const uint8_t c[3])
    {
        if (x < 0 || y < 0 || (uint32_t)x >= width || (uint32_t)y >= height) return;
        memcpy(&rgb[((size_t)y * width + x) * 3], c, 3);
    }
    void fill(int x0, int y0, int w, int h, const uint8_t c[3])
    {
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) put(x, y, c);
    }
};

// Thumbnails fit a box of this many pixels; each sits in a border of its verdict's colour,
// with its name and verdict under it in the console's own font, one texel a pixel.
const int thumbWidth = 200, thumbHeight = 150, border = 4, gap = 10, labelHeight = 18, sheetColumns = 4;
const uint8_t sheetBackground[3] = {40, 40, 40};
const uint8_t boxBackground[3] = {72, 72, 72}; // shows where a wide frame ends
const uint8_t passColour[3] = {0, 200, 0};
const uint8_t failColour[3] = {220, 0, 0};
const uint8_t labelColour[3] = {255, 255, 255};

// x and y are the top left of the first glyph. Only texels of at least 0x80 are drawn, so what is
// already on the sheet shows between the strokes.
void drawLabel(Picture* sheet, int x, int y, const std::string& text, const uint8_t colour[3])
{
    const uint8_t* font = fontData();
    // unsigned char matters: toupper is undefined for a negative char.
    for (unsigned char ch : text) {
        int32_t index = fontGlyphIndex((uint8_t)toupper(ch));
        // A character without a glyph draws nothing but still moves x on, leaving a blank cell.
        if (index >= 0) {
            // The font image holds its glyphs in rows of charsPerLine, so index charsPerLine + 2
            // is the third cell of the second row.
            int cellX = (index % charsPerLine) * glyphTexelsX, cellY = (index / charsPerLine) * glyphTexelsY;
            for (int ty = 0; ty < glyphTexelsY; ty++)
                for (int tx = 0; tx < glyphTexelsX; tx++)
                    if (font[(cellY + ty) * fontImageWidth + cellX + tx] >= 0x80) sheet->put(x + tx, y + ty, colour);
        }
        x += glyphTexelsX;
    }
}

// Each thumbnail pixel is the average of the frame pixels whose centres fall in it.
void drawThumbnail(Picture* sheet, int x0, int y0, int w, int h, const Frame& frame)
{
    for (int ty = 0; ty < h; ty++) {
        // 1600 rows drawn into 150 give thumbnail row 0 the frame rows 0 to 9 and row 1 the rows
        // 10 to 20. Each range starts where the last ended, so no row is missed or counted twice.
        // The product is taken in 64 bits so it cannot overflow.
        uint32_t sy0 = (uint32_t)((uint64_t)ty * frame.height / h), sy1 = (uint32_t)((uint64_t)(ty + 1) * frame.height / h);
        for (int tx = 0; tx < w; tx++) {
            uint32_t sx0 = (uint32_t)((uint64_t)tx * frame.width / w), sx1 = (uint32_t)((uint64_t)(tx + 1) * frame.width / w);
            unsigned long sum[3] = {0, 0, 0}, n = 0;
            // When a small frame is enlarged, a range can be empty: 75 rows into 150 give row 0
            // the range 0 to 0. Taking at least one pixel each way also keeps n above zero for the
            // division.
            for (uint32_t sy = sy0; sy < std::max(sy1, sy0 + 1); sy++) {
                for (uint32_t sx = sx0; sx < std::max(sx1, sx0 + 1); sx++) {
                    Rgb c = rgb8(frame.at(sx, sy));
                    sum[0] += c.r, sum[1] += c.g, sum[2] += c.b, n++;
                }
            }
            uint8_t c[3] = {(uint8_t)(sum[0] / n), (uint8_t)(sum[1] / n), (uint8_t)(sum[2] / n)};
            sheet->put(x0 + tx, y0 + ty, c);
        }
    }
}

Picture makeSheet(const std::vector<Outcome>& outcomes)
{
    // A tile includes the gap to its right and below, 218 x 186 in all; the one extra gap in the
    // sheet's size is the left and top margin.
    const int tileWidth = thumbWidth + 2 * border + gap, tileHeight = thumbHeight + 2 * border + labelHeight + gap;
    // Fewer than four outcomes make a narrower sheet. Rows round up, so 5 outcomes take (5 + 3) /
    // 4 = 2; no outcomes give a bare 10 x 10 square.
    const int columns = std::min<int>(sheetColumns, (int)outcomes.size());
    const int rows = ((int)outcomes.size() + sheetColumns - 1) / sheetColumns;
    Picture sheet;
    sheet.width = (uint32_t)(gap + columns * tileWidth);
    sheet.height = (uint32_t)(gap + rows * tileHeight);
    sheet.rgb.resize((size_t)sheet.width * sheet.height * 3);
    sheet.fill(0, 0, (int)sheet.width, (int)sheet.height, sheetBackground);
    for (size_t i = 0; i < outcomes.size(); i++) {
        const Outcome& o = outcomes[i];
        const int x = gap + (int)(i % sheetColumns) * tileWidth, y = gap + (int)(i / sheetColumns) * tileHeight;
        const uint8_t* verdict = o.pass ? passColour : failColour;
        // The box is filled over the verdict's colour, which leaves only the border showing, so
        // the order matters. Without a frame the box stays empty.
        sheet.fill(x, y, thumbWidth + 2 * border, thumbHeight + 2 * border, verdict);
        sheet.fill(x + border, y + border, thumbWidth, thumbHeight, boxBackground);
        if (o.haveFrame) {
            // The smaller ratio keeps the shape: 640 x 400 scales by 0.3125 to 200 x 125 and sits
            // 12 pixels down in the box. A very thin frame still gets one pixel.
            double scale = std::min((double)thumbWidth / o.frame.width, (double)thumbHeight / o.frame.height);
            int w = std::max(1, (int)lround(o.frame.width * scale)), h = std::max(1, (int)lround(o.frame.height * scale));
            drawThumbnail(&sheet, x + border + (thumbWidth - w) / 2, y + border + (thumbHeight - h) / 2, w, h, o.frame);
        }
        const int labelY = y + thumbHeight + 2 * border + 3;
        drawLabel(&sheet, x, labelY, o.resolution.name, labelColour);
        const char* word = o.pass ? "PASS" : "FAIL";
        // Ends flush with the tile's right border; the 4 is the length of both words.
        drawLabel(&sheet, x + thumbWidth + 2 * border - 4 * glyphTexelsX, labelY, word, verdict);
    }
    return sheet;
}

#ifdef TOOLS_HAVE_PNG
const bool havePng = true;

// Written whole or not at all: a failed write leaves the old file.
bool writePng(const std::string& path, const Picture& picture, std::string* error)
{
    std::string reason;
    int result = pngWriteFile(path.c_str(), picture.width, picture.height, picture.rgb.data(), &reason);
    if (result == OUTPUT_WRITTEN) return true;
    *error = (result == OUTPUT_CANNOT_OPEN ? "cannot create " : "cannot write ") + path + ": " + reason;
    return false;
}
#else
const bool havePng = false;

// Lets the callers link in either build; checkResolution looks at havePng first and words its own
// message.
bool writePng(const std::string&, const Picture&, std::string* error)
{
    *error = "built without PNG support";
    return false;
}
#endif

bool writeSheet(const std::string& path, const std::vector<Outcome>& outcomes, std::string* error)
{
    return writePng(path, makeSheet(outcomes), error);
}

// The size and the pixel count come from the fresh frame alone, so golden must have at least as
// many pixels. checkResolution calls this only after the two were compared.
bool writeDifference(const std::string& path, const Frame& golden, const Frame& fresh, unsigned tolerance,
                     std::string* error)
{
    Picture picture;
    picture.width = fresh.width;
    picture.height = fresh.height;
    picture.rgb.resize(fresh.pixels.size() * 3);
    differencePicture(golden.pixels.data(), fresh.pixels.data(), fresh.pixels.size(), tolerance, picture.rgb.data());
    return writePng(path, picture, error);
}

} // namespace boardcheck

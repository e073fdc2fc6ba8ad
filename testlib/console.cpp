// console.cpp - the text console: a grid of characters written like printf, drawn over the
// frame with the built-in font as one textured quad per non-blank cell.
#include "tlib.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console_internal.h"
#include "font.h"

// The grid: consoleRows x consoleColumns bytes, row after row; ' ' is a blank cell.
static uint8_t* consoleGrid = NULL;
static int32_t consoleRows = 0;
static int32_t consoleColumns = 0;
// The cursor. consoleX reaches consoleColumns after the last column is written: the move to
// the next row waits for the next character that takes a cell.
static int32_t consoleX = 0;
static int32_t consoleY = 0;
// One past the last row that may hold a cell other than a blank: the rows from it on are all
// blanks, and the walk over the grid each frame stops there (a console's text is mostly in its
// first rows). Never more than consoleRows.
static int32_t consoleUsedRows = 0;
// 1 while the console is set up and switched on; gates output and drawing.
static int32_t fontInitialized = 0;

// The caller's rendering state and vertex layout are kept here while the console draws.
static void* state = NULL;
static void* vlstate = NULL;

static TextureInfo fontInfo;
// (s, t) of the top-left corner of each code's glyph cell, codes 0 to 127, in texture units.
static uint8_t fontTable[256];
static uint32_t fontAddress = 0;
static uint32_t consoleColor = 0;
static float consoleOriginX = 0.0f; // screen fractions
static float consoleOriginY = 0.0f;
static float consoleCharWidth = 0.0f;
static float consoleCharHeight = 0.0f;

// The font's descriptor: one level of 128 x 64 texels (longer side 2^7, twice as wide as
// high), alpha 8.
enum { fontLod = 7, fontAspect = 1 };

static char* strupr(char* text)
{
    // ASCII only: the locale is never changed, and bytes from 128 on stay as they are.
    for (char* p = text; *p != '\0'; p++)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
    return text;
}

static void consoleScroll(void)
{
    const size_t rowBytes = (size_t)consoleColumns;
    memmove(consoleGrid, consoleGrid + rowBytes, (size_t)(consoleRows - 1) * rowBytes);
    memset(consoleGrid + (size_t)(consoleRows - 1) * rowBytes, ' ', rowBytes);
}

// Makes a new blank grid and homes the cursor. A console needs at least one cell, and cells
// are addressed with 32-bit products, so smaller counts, a grid past INT32_MAX cells and a
// failed allocation all answer false and leave the old grid, its size and the cursor as they
// were. The new grid is allocated before the old one is released for the same reason.
static bool gridStep(int32_t columns, int32_t rows)
{
    if (columns < 1 || rows < 1 || (int64_t)columns * rows > INT32_MAX) return false;
    const size_t cells = (size_t)columns * (size_t)rows;
    uint8_t* grid = (uint8_t*)malloc(cells);
    if (grid == NULL) return false;
    memset(grid, ' ', cells);
    free(consoleGrid);
    consoleGrid = grid;
    consoleRows = rows;
    consoleColumns = columns;
    consoleUsedRows = 0;
    consoleY = 0;
    consoleX = 0;
    return true;
}

// A save buffer of the size the library gives for code; null when it gives none or the
// allocation fails.
static void* newSaveBuffer(uint32_t code)
{
    uint32_t size = 0;
    grGet(code, 4, &size);
    return size > 0 ? malloc(size) : NULL;
}

void tlConSet(float left, float top, float right, float bottom, int32_t columns, int32_t rows,
              uint32_t color)
{
    if (state == NULL) state = newSaveBuffer(VX_STATE_SIZE);
    if (vlstate == NULL) vlstate = newSaveBuffer(VX_VERTEX_LAYOUT_SIZE);
    // The library only reads the texels; the descriptor's pointer is not const.
    fontInfo = TextureInfo{fontLod, fontLod, fontAspect, VX_TEXFMT_ALPHA_8,
                           const_cast<uint8_t*>(fontData())};

    // Every return below leaves the console off, whatever an earlier set-up did.
    fontInitialized = 0;
    if (getenv("KZ_VEXIL_NO_FONT") != NULL) return;
    // Without both save buffers the caller's state could not be given back: never draw.
    if (state == NULL || vlstate == NULL) return;

    for (int32_t code = 1; code < 128; code++) {
        const int32_t index = fontGlyphIndex((uint8_t)code);
        if (index < 0) continue; // keeps its entry
        fontTable[2 * code] = (uint8_t)(index % charsPerLine * fontWidth);
        fontTable[2 * code + 1] = (uint8_t)(index / charsPerLine * fontHeight);
    }

    if (!gridStep(columns, rows)) return;

    consoleColor = color;
    consoleOriginX = left;
    consoleOriginY = top;
    consoleCharWidth = (right - left) / (float)columns;
    consoleCharHeight = (bottom - top) / (float)rows;
    // The font takes the top end of texture unit 0's memory.
    fontAddress =
        grTexMaxAddress(0) - grTexCalcMemRequired(fontLod, fontLod, fontAspect, VX_TEXFMT_ALPHA_8);
    fontInitialized = 1;
}

int32_t tlConOutput(const char* format, ...)
{
    // One call's text. Longer text is cut at sizeof buffer - 1 characters; the result still
    // counts all that formatting produced, so a caller can see the cut.
    static char buffer[1024];

    if (!fontInitialized || format == NULL) return 0;

    va_list args;
    va_start(args, format);
    const int count = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (count < 0) return count; // formatting failed: nothing is placed

    strupr(buffer);
    // A %c of 0 ends the walk early; the count still includes what followed it.
    for (const char* p = buffer; *p != '\0'; p++) {
        const char c = *p;
        if (c == '\n') consoleY++;
        if (c == '\n' || c == '\r') {
            consoleX = 0;
            if (consoleY >= consoleRows) {
                consoleY = consoleRows - 1;
                consoleScroll();
            }
            continue;
        }
        if (consoleX >= consoleColumns) { // the row is full: the put-off wrap happens now
            consoleX = 0;
            consoleY++;
            if (consoleY >= consoleRows) {
                consoleY = consoleRows - 1;
                consoleScroll();
            }
        }
        consoleGrid[consoleY * consoleColumns + consoleX] = (uint8_t)c;
        if (consoleY >= consoleUsedRows) consoleUsedRows = consoleY + 1;
        consoleX++;
    }
    return count;
}

void tlConClear(void)
{
    if (consoleGrid != NULL) memset(consoleGrid, ' ', (size_t)consoleRows * (size_t)consoleColumns);
    consoleUsedRows = 0;
    consoleY = 0;
    consoleX = 0;
}

// One cell as two triangles over its glyph's cell of the font; x, y, width and height are
// screen fractions.
static void drawChar(uint8_t character, float x, float y, float width, float height)
{
    if (character == ' ') return;
    // Codes without a glyph, 128-255 among them, stay blank; this also keeps every read
    // inside fontTable.
    if (fontGlyphIndex(character) < 0) return;

    // Corners in pixels, unrounded: neighbouring cells share their edges exactly.
    const float x0 = tlScaleX(x);
    const float y0 = tlScaleY(y);
    const float x1 = tlScaleX(x + width);
    const float y1 = tlScaleY(y + height);

    grConstantColorValue(consoleColor);

    const float s0 = (float)fontTable[2 * character];
    const float t0 = (float)fontTable[2 * character + 1];
    const float s1 = s0 + (float)fontWidth;
    const float t1 = t0 + (float)fontHeight;

    // Zeroed so that slots the caller's layout keeps on (its colours) read as 0, never as
    // stack garbage; under the console's combine settings they change nothing drawn.
    ScreenVertex topLeft = {}, topRight = {}, bottomLeft = {}, bottomRight = {};
    topLeft.x = x0, topLeft.y = y0, topLeft.s0 = s0, topLeft.t0 = t0;
    topRight.x = x1, topRight.y = y0, topRight.s0 = s1, topRight.t0 = t0;
    bottomLeft.x = x0, bottomLeft.y = y1, bottomLeft.s0 = s0, bottomLeft.t0 = t1;
    bottomRight.x = x1, bottomRight.y = y1, bottomRight.s0 = s1, bottomRight.t0 = t1;
    topLeft.q = topRight.q = bottomLeft.q = bottomRight.q = 1.0f;

    grDrawTriangle(&topLeft, &bottomRight, &bottomLeft);
    grDrawTriangle(&topLeft, &topRight, &bottomRight);
}

// One past the last cell of the row that is not blank; 0 for a blank row. Eight cells a
// step while they are all blanks.
static int32_t rowEnd(const uint8_t* cells, int32_t columns)
{
    static const uint64_t blanks = 0x2020202020202020ull;
    int32_t end = columns;
    while (end >= 8) {
        uint64_t word;
        memcpy(&word, cells + end - 8, sizeof word);
        if (word != blanks) break;
        end -= 8;
    }
    while (end > 0 && cells[end - 1] == ' ') end--;
    return end;
}

void tlConRender(void)
{
    if (!fontInitialized) return;

    grVexilGetState(state);
    grVexilGetVertexLayout(vlstate);

    // Positions in pixels with q, and the font's coordinates; the caller's other slots stay on.
    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE);
    grCoordinateSpace(VX_WINDOW_COORDS);
    // The glyph combines (console_internal.h); the bilinear filter softens the edges between
    // opaque and clear texels.
    consoleGlyphCombine();
    grAlphaTestFunction(VX_CMP_ALWAYS);
    grTexFilterMode(0, VX_FILTER_BILINEAR, VX_FILTER_BILINEAR);
    grTexMipMapMode(0, VX_MIPMAP_DISABLE, 0);
    grDepthBufferFunction(VX_CMP_ALWAYS); // text is never hidden by the scene
    grAlphaTestReferenceValue(1);
    grBrdOrigin(VX_ORIGIN_UPPER_LEFT); // y down, as t runs down the font image
    grCullMode(VX_CULL_NONE);
    // Downloaded every frame: the caller may have loaded a texture over it since.
    grTexDownloadMipMap(0, fontAddress, VX_MIPMAPLEVELMASK_BOTH, &fontInfo);
    grTexSource(0, fontAddress, VX_MIPMAPLEVELMASK_BOTH, &fontInfo);
    grClipWindow((uint32_t)(int32_t)tlScaleX(0.0f), (uint32_t)(int32_t)tlScaleY(0.0f),
                 (uint32_t)(int32_t)tlScaleX(1.0f), (uint32_t)(int32_t)tlScaleY(1.0f));

    for (int32_t row = 0; row < consoleUsedRows; row++) {
        const float y = consoleOriginY + (float)row * consoleCharHeight;
        const uint8_t* cells = consoleGrid + (size_t)row * (size_t)consoleColumns;
        // Blank cells draw nothing, so the walk ends after the row's last other cell; a
        // console is mostly blank rows, and this runs every frame.
        const int32_t end = rowEnd(cells, consoleColumns);
        // A running sum: each cell's left edge is then the very float its left neighbour's
        // right edge (x + width) was, so no pixel column falls between two cells.
        float x = consoleOriginX;
        for (int32_t column = 0; column < end; column++) {
            drawChar(cells[column], x, y, consoleCharWidth, consoleCharHeight);
            x += consoleCharWidth;
        }
    }

    grVexilSetState(state);
    grVexilSetVertexLayout(vlstate);
}

ConsoleView consoleView(void)
{
    return ConsoleView{consoleGrid,    consoleRows,     consoleColumns, consoleX,
                       consoleY,       fontInitialized, fontTable,      &fontInfo,
                       state,          vlstate,         fontAddress,    consoleColor,
                       consoleOriginX, consoleOriginY,  consoleCharWidth, consoleCharHeight};
}

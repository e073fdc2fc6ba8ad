// framebuffer.h - the screen: two 16-bit RGB 5-6-5 colour buffers and one 16-bit depth buffer.
#ifndef SOFTBOARD_FRAMEBUFFER_H
#define SOFTBOARD_FRAMEBUFFER_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace softboard {

// Memory rectangle: row 0 is the top line; minimum inclusive, maximum exclusive.
struct Rect {
    int minX, minY, maxX, maxY;
    bool empty() const { return minX >= maxX || minY >= maxY; }
};

// What a colour buffer is known to hold: every pixel its last whole clear's value, except in
// the columns lo[y] <= x < hi[y] of each row y that something may have written since. A clear
// of the same value then fills only those again: in a frame of a few triangles over a cleared
// screen most pixels already hold it. Past kMaxMarked marks since the clear (a scene of many
// triangles, where keeping the marks costs more than they save) nothing more is marked and
// the buffer's contents are not known until the next whole clear.
struct Contents {
    static constexpr int kMaxMarked = 64;
    bool known = false;
    uint16_t value = 0;
    int marked = 0;
    int rowMin = 0, rowMax = 0;  // the rows with marks lie in rowMin <= y < rowMax
    std::vector<int16_t> lo, hi; // a row with no mark has lo >= hi
    // The rectangle marked last, whose pixels are all marked: a quad's second triangle marks
    // the same box as its first.
    Rect lastMarked{0, 0, 0, 0};
};

struct FrameBuffer {
    bool open = false;
    int width = 0, height = 0;
    std::array<std::vector<uint16_t>, 2> colour;
    int front = 0; // index into colour; the other one is the back buffer
    std::array<Contents, 2> contents; // of colour[0] and colour[1]
    // False: every clear fills its whole rectangle, as tests compare against.
    bool useContents = true;
    std::vector<uint16_t> depth;
    // No pixel ever reads or writes depth, so a clear of it is kept here and written out only
    // when the buffer is read, or dropped when a later clear covers it: a frame's clear then
    // costs one buffer's fill, not two.
    bool depthPending = false;
    Rect depthPendingRect{0, 0, 0, 0};
    uint16_t depthPendingValue = 0;

    uint16_t* frontPixels() { return colour[front].data(); }
    uint16_t* backPixels() { return colour[1 - front].data(); }
    Contents& backContents() { return contents[size_t(1 - front)]; }
};

// Allocates and zeroes the buffers; false (and the screen closed) when memory runs out.
bool openFrameBuffer(FrameBuffer& fb, int width, int height);
void closeFrameBuffer(FrameBuffer& fb);
void clearBack(FrameBuffer& fb, const Rect& rect, uint16_t colour, uint16_t depth);
// Whoever writes the back buffer's pixels, other than clearBack, marks them first where its
// contents are known: the next clear must fill them again. A draw counts itself once
// (markingDraw: false past kMaxMarked, and the contents are no longer known), then marks each
// row it may write; markContents does both for a rectangle. (The board's threads never mark:
// with them, clears and draws go through the queue and clearBack is never called.)
bool markingDraw(Contents& contents);
inline void markRow(Contents& contents, int y, int x0, int x1)
{
    int16_t& lo = contents.lo[size_t(y)];
    int16_t& hi = contents.hi[size_t(y)];
    lo = std::min(lo, int16_t(x0));
    hi = std::max(hi, int16_t(x1));
    contents.rowMin = std::min(contents.rowMin, y);
    contents.rowMax = std::max(contents.rowMax, y + 1);
}
void markContents(Contents& contents, const Rect& rect);
// clearBack's depth half alone, for a colour fill drawn elsewhere.
void clearDepth(FrameBuffer& fb, const Rect& rect, uint16_t depth);
// Writes a pending depth clear into the depth buffer; whoever reads fb.depth calls it first.
void settleDepth(FrameBuffer& fb);
// n pixels of one value, at memset speed.
void fillPixels(uint16_t* pixels, size_t n, uint16_t value);
void swapBuffers(FrameBuffer& fb);

enum class BufferId { Front = 0, Back = 1, Depth = 2 };
// Copies a rectangle as 16-bit values, rows strideBytes apart; false, nothing written, for
// a rectangle that passes the screen's edge, a stride shorter than a row, or a bad buffer.
bool readRegion(FrameBuffer& fb, int32_t buffer, uint32_t x, uint32_t y, uint32_t width,
                uint32_t height, uint32_t strideBytes, void* destination);

// A 32-bit colour value of the calls as 8-bit channels, read in the screen's colour format
// (VX_COLORFORMAT_ARGB 0xAARRGGBB, VX_COLORFORMAT_ABGR 0xAABBGGRR).
struct Colour8 {
    uint32_t r, g, b, a;
};
Colour8 readColour(uint32_t value, int32_t colourFormat);

// 8-bit channels to 5-6-5, each rounded to the nearest level: round(c * (2^n - 1) / 255).
uint16_t pack565(uint32_t r8, uint32_t g8, uint32_t b8);

} // namespace softboard

#endif

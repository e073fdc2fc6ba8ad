// framebuffer.h - the screen: two 16-bit RGB 5-6-5 colour buffers and one 16-bit depth buffer.
#ifndef SOFTBOARD_FRAMEBUFFER_H
#define SOFTBOARD_FRAMEBUFFER_H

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

struct FrameBuffer {
    bool open = false;
    int width = 0, height = 0;
    std::array<std::vector<uint16_t>, 2> colour;
    int front = 0; // index into colour; the other one is the back buffer
    std::vector<uint16_t> depth;
    // No pixel ever reads or writes depth, so a clear of it is kept here and written out only
    // when the buffer is read, or dropped when a later clear covers it: a frame's clear then
    // costs one buffer's fill, not two.
    bool depthPending = false;
    Rect depthPendingRect{0, 0, 0, 0};
    uint16_t depthPendingValue = 0;

    uint16_t* frontPixels() { return colour[front].data(); }
    uint16_t* backPixels() { return colour[1 - front].data(); }
};

// Allocates and zeroes the buffers; false (and the screen closed) when memory runs out.
bool openFrameBuffer(FrameBuffer& fb, int width, int height);
void closeFrameBuffer(FrameBuffer& fb);
void clearBack(FrameBuffer& fb, const Rect& rect, uint16_t colour, uint16_t depth);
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

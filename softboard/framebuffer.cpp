// framebuffer.cpp - allocating, clearing, swapping and reading the screen's buffers.
#include "softboard/framebuffer.h"

#include "platform/vexil3x.h"
#include "softboard/pipeline.h"
#include "softboard/simd.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace softboard {

namespace {

// Fills a rectangle of a buffer: whole rows at once when the rectangle spans them.
void fillRect(const FrameBuffer& fb, uint16_t* pixels, const Rect& rect, uint16_t value)
{
    const size_t width = size_t(fb.width);
    if (rect.minX == 0 && rect.maxX == fb.width) {
        fillPixels(pixels + size_t(rect.minY) * width, size_t(rect.maxY - rect.minY) * width, value);
        return;
    }
    for (int y = rect.minY; y < rect.maxY; ++y) {
        fillPixels(pixels + size_t(y) * width + size_t(rect.minX), size_t(rect.maxX - rect.minX), value);
    }
}

// Each of n rows' marks widened to take in the columns x0 <= x < x1.
#if SOFTBOARD_SSE2
void markRows(int16_t* lo, int16_t* hi, int n, int16_t x0, int16_t x1)
{
    // A draw marks a row of each pixel row it may cover: eight rows a step.
    const __m128i left = _mm_set1_epi16(x0), right = _mm_set1_epi16(x1);
    int y = 0;
    for (; y + 8 <= n; y += 8) {
        auto* l = reinterpret_cast<__m128i*>(lo + y);
        auto* h = reinterpret_cast<__m128i*>(hi + y);
        _mm_storeu_si128(l, _mm_min_epi16(_mm_loadu_si128(l), left));
        _mm_storeu_si128(h, _mm_max_epi16(_mm_loadu_si128(h), right));
    }
    for (; y < n; ++y) {
        lo[y] = std::min(lo[y], x0);
        hi[y] = std::max(hi[y], x1);
    }
}
#else
void markRows(int16_t* lo, int16_t* hi, int n, int16_t x0, int16_t x1)
{
    for (int y = 0; y < n; ++y) {
        lo[y] = std::min(lo[y], x0);
        hi[y] = std::max(hi[y], x1);
    }
}
#endif

// A run of a row's pixels set to value: a frame's marks are mostly short runs, one a row,
// which stores of eight pixels fill without a call.
#if SOFTBOARD_SSE2
inline void fillRun(uint16_t* pixels, size_t n, uint16_t value)
{
    if (n < 8 || n > 256) return fillPixels(pixels, n, value);
    const __m128i v = _mm_set1_epi16(int16_t(value));
    // The last eight first: the run's end, overlapping the stores before it where n is not
    // a multiple of eight.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + n - 8), v);
    for (size_t i = 0; i + 8 < n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), v);
}
#else
inline void fillRun(uint16_t* pixels, size_t n, uint16_t value) { fillPixels(pixels, n, value); }
#endif

#if SOFTBOARD_AVX512
// fillMarked's runs a whole 64-byte store at a time, the last one masked to the run's end: at
// a small screen a clear is a hundred or so short rows, and the 16-byte stores were most of
// its time.
SOFTBOARD_AVX512_TARGET void fillMarkedWide(const FrameBuffer& fb, uint16_t* pixels, const Contents& contents)
{
    const size_t width = size_t(fb.width);
    const __m512i v = _mm512_set1_epi16(int16_t(contents.value));
    for (int y = contents.rowMin; y < contents.rowMax; ++y) {
        const int lo = contents.lo[size_t(y)], hi = contents.hi[size_t(y)];
        if (lo >= hi) continue;
        uint16_t* run = pixels + size_t(y) * width + size_t(lo);
        const int n = hi - lo;
        int i = 0;
        for (; i + 32 <= n; i += 32) _mm512_storeu_si512(run + i, v);
        if (i < n) _mm512_mask_storeu_epi16(run + i, __mmask32((uint64_t{1} << (n - i)) - 1), v);
    }
}
#endif

// The marked pixels of a buffer whose other pixels hold the value already.
void fillMarked(const FrameBuffer& fb, uint16_t* pixels, const Contents& contents)
{
#if SOFTBOARD_AVX512
    static const bool wide = widestLoops() == Loops::Avx512;
    if (wide) return fillMarkedWide(fb, pixels, contents);
#endif
    const size_t width = size_t(fb.width);
    for (int y = contents.rowMin; y < contents.rowMax; ++y) {
        const int lo = contents.lo[size_t(y)], hi = contents.hi[size_t(y)];
        if (lo < hi) fillRun(pixels + size_t(y) * width + size_t(lo), size_t(hi - lo), contents.value);
    }
}

// Every pixel holds value (the buffer was just filled with it): known, nothing marked. Rows
// are unmarked where they may hold marks, or all of them for a buffer not known before.
void startContents(const FrameBuffer& fb, Contents& contents, uint16_t value)
{
    // Marks hold columns as 16 bits; a wider screen is never known.
    if (!fb.useContents || fb.width > INT16_MAX) {
        contents.known = false;
        return;
    }
    const size_t rows = size_t(fb.height);
    if (!contents.known || contents.lo.size() != rows) {
        contents.lo.assign(rows, int16_t(fb.width));
        contents.hi.assign(rows, 0);
    } else if (contents.rowMin < contents.rowMax) {
        std::fill(contents.lo.begin() + contents.rowMin, contents.lo.begin() + contents.rowMax, int16_t(fb.width));
        std::fill(contents.hi.begin() + contents.rowMin, contents.hi.begin() + contents.rowMax, int16_t(0));
    }
    contents.known = true;
    contents.value = value;
    contents.marked = 0;
    contents.rowMin = fb.height;
    contents.rowMax = 0;
    contents.lastMarked = Rect{0, 0, 0, 0};
}

bool contains(const Rect& outer, const Rect& inner)
{
    return outer.minX <= inner.minX && outer.minY <= inner.minY && outer.maxX >= inner.maxX &&
           outer.maxY >= inner.maxY;
}

} // namespace

bool openFrameBuffer(FrameBuffer& fb, int width, int height)
{
    closeFrameBuffer(fb);
    const size_t pixels = size_t(width) * size_t(height);
    try {
        fb.colour[0].assign(pixels, 0);
        fb.colour[1].assign(pixels, 0);
        fb.depth.assign(pixels, 0);
    } catch (const std::bad_alloc&) {
        closeFrameBuffer(fb);
        return false;
    }
    fb.width = width;
    fb.height = height;
    fb.front = 0;
    fb.depthPending = false;
    fb.open = true;
    // Both buffers start as zeros: known, with no marks.
    for (Contents& contents : fb.contents) startContents(fb, contents, 0);
    return true;
}

void closeFrameBuffer(FrameBuffer& fb)
{
    fb.open = false;
    fb.width = fb.height = 0;
    fb.front = 0;
    fb.depthPending = false;
    for (auto& buffer : fb.colour) std::vector<uint16_t>().swap(buffer);
    std::vector<uint16_t>().swap(fb.depth);
    for (Contents& contents : fb.contents) {
        contents.known = false;
        std::vector<int16_t>().swap(contents.lo);
        std::vector<int16_t>().swap(contents.hi);
    }
}

void fillPixels(uint16_t* pixels, size_t n, uint16_t value)
{
    if ((value >> 8) == (value & 0xff)) {
        std::memset(pixels, value & 0xff, n * 2);
        return;
    }
    // Four pixels a 64-bit word once the words are aligned.
    size_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(pixels + i) & 7) != 0; ++i) pixels[i] = value;
    const uint64_t pattern = uint64_t{value} * 0x0001000100010001ull;
    uint64_t* words = reinterpret_cast<uint64_t*>(pixels + i);
    const size_t wordCount = (n - i) / 4;
    for (size_t w = 0; w < wordCount; ++w) words[w] = pattern;
    for (i += wordCount * 4; i < n; ++i) pixels[i] = value;
}

void clearBack(FrameBuffer& fb, const Rect& rect, uint16_t colour, uint16_t depth)
{
    if (!fb.open || rect.empty()) return;
    Contents& contents = fb.backContents();
    if (rect.minX == 0 && rect.minY == 0 && rect.maxX == fb.width && rect.maxY == fb.height) {
        if (contents.known && contents.value == colour) {
            fillMarked(fb, fb.backPixels(), contents);
        } else {
            fillRect(fb, fb.backPixels(), rect, colour);
        }
        startContents(fb, contents, colour);
    } else {
        fillRect(fb, fb.backPixels(), rect, colour);
        // The known value's own pixels stay its; others are marks like a draw's.
        if (contents.known && contents.value != colour) markContents(contents, rect);
    }
    clearDepth(fb, rect, depth);
}

bool markingDraw(Contents& contents)
{
    if (++contents.marked > Contents::kMaxMarked) contents.known = false;
    return contents.known;
}

void markContents(Contents& contents, const Rect& rect)
{
    if (rect.empty() || !markingDraw(contents) || contains(contents.lastMarked, rect)) return;
    contents.lastMarked = rect;
    markRows(contents.lo.data() + rect.minY, contents.hi.data() + rect.minY, rect.maxY - rect.minY,
             int16_t(rect.minX), int16_t(rect.maxX));
    contents.rowMin = std::min(contents.rowMin, rect.minY);
    contents.rowMax = std::max(contents.rowMax, rect.maxY);
}

void clearDepth(FrameBuffer& fb, const Rect& rect, uint16_t depth)
{
    if (!fb.open || rect.empty()) return;
    // A pending clear that this one covers can never show: only this one's value would.
    if (fb.depthPending && !contains(rect, fb.depthPendingRect)) settleDepth(fb);
    fb.depthPending = true;
    fb.depthPendingRect = rect;
    fb.depthPendingValue = depth;
}

void settleDepth(FrameBuffer& fb)
{
    if (!fb.depthPending) return;
    fb.depthPending = false;
    if (fb.open) fillRect(fb, fb.depth.data(), fb.depthPendingRect, fb.depthPendingValue);
}

void swapBuffers(FrameBuffer& fb)
{
    if (fb.open) fb.front = 1 - fb.front;
}

bool readRegion(FrameBuffer& fb, int32_t buffer, uint32_t x, uint32_t y, uint32_t width,
                uint32_t height, uint32_t strideBytes, void* destination)
{
    if (!fb.open || destination == nullptr) return false;
    if (uint64_t{x} + width > uint64_t(fb.width) || uint64_t{y} + height > uint64_t(fb.height)) return false;
    if (height > 1 && uint64_t{strideBytes} < uint64_t{width} * 2) return false;
    const uint16_t* source = nullptr;
    switch (buffer) {
    case int32_t(BufferId::Front): source = fb.frontPixels(); break;
    case int32_t(BufferId::Back): source = fb.backPixels(); break;
    case int32_t(BufferId::Depth):
        settleDepth(fb);
        source = fb.depth.data();
        break;
    default: return false;
    }
    auto* out = static_cast<unsigned char*>(destination);
    for (uint32_t row = 0; row < height; ++row) {
        std::memcpy(out + size_t(row) * strideBytes, source + size_t(y + row) * size_t(fb.width) + x,
                    size_t(width) * 2);
    }
    return true;
}

uint16_t pack565(uint32_t r8, uint32_t g8, uint32_t b8)
{
    // c * 31 / 255 never ends in exactly one half, so + 127 rounds every value to nearest.
    const uint32_t r = (std::min(r8, 255u) * 31 + 127) / 255;
    const uint32_t g = (std::min(g8, 255u) * 63 + 127) / 255;
    const uint32_t b = (std::min(b8, 255u) * 31 + 127) / 255;
    return uint16_t((r << 11) | (g << 5) | b);
}

Colour8 readColour(uint32_t value, int32_t colourFormat)
{
    const uint32_t high = (value >> 16) & 255, mid = (value >> 8) & 255, low = value & 255;
    if (colourFormat == VX_COLORFORMAT_ABGR) return {low, mid, high, value >> 24};
    return {high, mid, low, value >> 24};
}

} // namespace softboard

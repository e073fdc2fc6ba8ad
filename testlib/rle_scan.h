// rle_scan.h - the run-length codec's scans, plain: where a run starts, where it ends, and a
// repeat packet's copies unpacked. They are the reference the SSE2 scans (rle_scan_sse2.h)
// match byte for byte; dump.cpp takes one set or the other by the build's switch (simd.h).
#ifndef TLIB_RLE_SCAN_H
#define TLIB_RLE_SCAN_H

#include <stdint.h>
#include <string.h>

namespace rle_plain {

static inline int samePixel(const uint8_t* a, const uint8_t* b, uint8_t pixelSize)
{
    switch (pixelSize) {
    case 1: return a[0] == b[0];
    case 2: return a[0] == b[0] && a[1] == b[1];
    case 3: return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    default: return memcmp(a, b, pixelSize) == 0;
    }
}

// The first j >= i whose pixel equals the next one (where a run starts), or count.
static inline uint32_t runStart(const uint8_t* source, uint32_t count, uint8_t pixelSize, uint32_t i)
{
    for (uint32_t j = i; j + 1 < count; j++) {
        if (samePixel(source + (size_t)j * pixelSize, source + (size_t)(j + 1) * pixelSize, pixelSize))
            return j;
    }
    return count;
}

// The first k >= from whose pixel differs from pixel j (where j's run ends), or count;
// from is past j, and the pixels between are known to equal j's.
static inline uint32_t runEnd(const uint8_t* source, uint32_t count, uint8_t pixelSize, uint32_t j,
                              uint32_t from)
{
    const uint8_t* pixel = source + (size_t)j * pixelSize;
    for (uint32_t k = from; k < count; k++) {
        if (!samePixel(source + (size_t)k * pixelSize, pixel, pixelSize)) return k;
    }
    return count;
}

// Writes `copies` copies of the pixel at source from destination on; end is where the
// destination's room ends (the plain copies never reach past the last of them).
static inline void fillRepeat(uint8_t* destination, const uint8_t* end, const uint8_t* source, uint32_t copies,
                              uint8_t pixelSize)
{
    (void)end;
    for (uint32_t copy = 0; copy < copies; copy++, destination += pixelSize)
        memcpy(destination, source, pixelSize);
}

} // namespace rle_plain

#endif

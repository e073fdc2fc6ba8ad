// rle_scan_sse2.h - the run-length codec's scans with SSE2: eight 16-bit pixels compared at a
// time, and runs of 16-bit pixels stored sixteen bytes at a time. Other pixel sizes, and what
// is left past the last whole group, go to the plain scans (rle_scan.h), whose bytes these are.
#ifndef TLIB_RLE_SCAN_SSE2_H
#define TLIB_RLE_SCAN_SSE2_H

#include "simd.h"

#if TLIB_SSE2

#include "rle_scan.h"

namespace rle_sse2 {

static inline uint32_t runStart(const uint8_t* source, uint32_t count, uint8_t pixelSize, uint32_t i)
{
    uint32_t j = i;
    if (pixelSize == 2) {
        // Pixels j .. j + 7 against j + 1 .. j + 8: both loads end inside the frame.
        for (; j + 9 <= count; j += 8) {
            const __m128i here = _mm_loadu_si128((const __m128i*)(source + (size_t)j * 2));
            const __m128i next = _mm_loadu_si128((const __m128i*)(source + (size_t)j * 2 + 2));
            const int equal = _mm_movemask_epi8(_mm_cmpeq_epi16(here, next));
            if (equal != 0) return j + (uint32_t)__builtin_ctz((unsigned)equal) / 2;
        }
    }
    return rle_plain::runStart(source, count, pixelSize, j);
}

static inline uint32_t runEnd(const uint8_t* source, uint32_t count, uint8_t pixelSize, uint32_t j,
                              uint32_t from)
{
    uint32_t k = from;
    if (pixelSize == 2) {
        uint16_t value;
        memcpy(&value, source + (size_t)j * 2, 2);
        const __m128i run = _mm_set1_epi16((short)value);
        for (; k + 8 <= count; k += 8) {
            const __m128i here = _mm_loadu_si128((const __m128i*)(source + (size_t)k * 2));
            const int equal = _mm_movemask_epi8(_mm_cmpeq_epi16(here, run));
            if (equal != 0xffff) return k + (uint32_t)__builtin_ctz((unsigned)~equal & 0xffffu) / 2;
            // A run past its first eight pixels is mostly a long one (a cleared background):
            // 32 pixels a step from here, the eight that hold its end found after.
            if (k + 8 + 32 <= count) {
                k += 8;
                while (k + 32 <= count) {
                    const __m128i* at = (const __m128i*)(source + (size_t)k * 2);
                    const __m128i all = _mm_and_si128(
                        _mm_and_si128(_mm_cmpeq_epi16(_mm_loadu_si128(at), run), _mm_cmpeq_epi16(_mm_loadu_si128(at + 1), run)),
                        _mm_and_si128(_mm_cmpeq_epi16(_mm_loadu_si128(at + 2), run), _mm_cmpeq_epi16(_mm_loadu_si128(at + 3), run)));
                    if (_mm_movemask_epi8(all) != 0xffff) break;
                    k += 32;
                }
                k -= 8; // the loop above steps on by eight first
            }
        }
    }
    return rle_plain::runEnd(source, count, pixelSize, j, k);
}

// 16-bit pixels sixteen bytes a store where the destination has that much room left: the
// bytes past the run are written again by the packets after it.
static inline void fillRepeat(uint8_t* destination, const uint8_t* end, const uint8_t* source, uint32_t copies,
                              uint8_t pixelSize)
{
    const size_t bytes = (size_t)copies * pixelSize;
    if (pixelSize == 2 && (size_t)(end - destination) >= ((bytes + 15) & ~(size_t)15)) {
        uint16_t value;
        memcpy(&value, source, 2);
        const __m128i pixels = _mm_set1_epi16((short)value);
        for (size_t at = 0; at < bytes; at += 16)
            _mm_storeu_si128((__m128i*)(destination + at), pixels);
        return;
    }
    rle_plain::fillRepeat(destination, end, source, copies, pixelSize);
}

} // namespace rle_sse2

#endif

#endif

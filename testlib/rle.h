/* rle.h - tlib's run-length codec from the inside, for tlib itself, its tests and the tools.
 *
 * Not part of tlib's interface (tlib.h has the exported decoder and the screen dump). The
 * packet stream: packets back to back, no header, no end mark. A packet is one header byte
 * and pixel data; a pixel is pixelSize bytes copied as they stand.
 *   header 1kkkkkkk: k + 1 copies (2 to 128 from the encoder) of the one pixel that follows
 *   header 0kkkkkkk: k + 1 pixels (1 to 128) follow, in order
 * The stream does not carry its pixel count: the reader has to know it.
 *
 * Encoding
 *   SimpleRleEncode is what the screen dump calls; rleEncodeReference is the step-by-step
 *   encoder that defines the output byte for byte. A faster SimpleRleEncode must give exactly
 *   the reference's bytes for every input, and the tests hold it to that. Both take pixelSize
 *   1 to 4 and a destination of at least rleEncodeBound(count, pixelSize) bytes, and return
 *   the bytes written (0 for count 0).
 *
 * Checked decoding
 *   SimpleRleDecode (tlib.h) trusts its stream. For data from outside, rleScan walks a stream
 *   of a known length without writing anything, and rleDecodeChecked decodes only a stream
 *   that rleScan finds to be exactly pixelCount pixels long, neither shorter nor longer.
 */
#ifndef TLIB_RLE_H
#define TLIB_RLE_H

#include <stddef.h>
#include <stdint.h>

/* Room the encoder needs: every packet costs at most one header byte more than its pixels,
 * and covers at least one pixel, so twice the input is always enough. */
static inline uint64_t rleEncodeBound(uint32_t count, uint8_t pixelSize)
{
    return 2u * (uint64_t)count * pixelSize;
}

int32_t SimpleRleEncode(uint32_t count, uint8_t pixelSize, const uint8_t* source,
                        uint8_t* destination);
int32_t rleEncodeReference(uint32_t count, uint8_t pixelSize, const uint8_t* source,
                           uint8_t* destination);

/* What rleScan finds. */
enum {
    RLE_OK = 0,        /* exactly pixelCount pixels, and the stream ends with the last packet */
    RLE_TRUNCATED = 1, /* the stream ends before pixelCount pixels, or inside a packet */
    RLE_OVERSHOOT = 2, /* a packet covers more pixels than are left to fill */
    RLE_TRAILING = 3   /* pixelCount pixels are filled and bytes are left after them */
};

typedef struct RleScan {
    int32_t result;          /* one of RLE_OK ... RLE_TRAILING */
    uint64_t repeatPackets;  /* whole packets that fit in the frame, before any fault */
    uint64_t literalPackets;
    uint64_t pixels;         /* pixels those packets cover */
    size_t bytes;            /* stream bytes they take: the offset of the faulty packet, or of
                                the first trailing byte */
} RleScan;

/* Walks sourceSize bytes of packets of pixelSize (1 or more) bytes against pixelCount;
 * reads nothing outside source[0, sourceSize). Returns scan->result. */
int32_t rleScan(uint32_t pixelCount, uint8_t pixelSize, const uint8_t* source,
                size_t sourceSize, RleScan* scan);

/* Decodes pixelCount pixels into destination (pixelCount x pixelSize bytes) when rleScan
 * finds the stream exactly right; otherwise returns its finding and writes nothing. */
int32_t rleDecodeChecked(uint32_t pixelCount, uint8_t pixelSize, const uint8_t* source,
                         size_t sourceSize, uint8_t* destination);

#endif /* TLIB_RLE_H */

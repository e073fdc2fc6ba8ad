// dump.cpp - tlib's run-length codec and the screen dump that packs the frame on display with it
// and writes it with the project's output writer.
#include "tlib.h"
#include "rle.h"
#include "dump_file.h"
#include "output_file.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

// The codec's scans, SSE2 or plain by the build's one switch (simd.h): the same bytes either way.
#include "rle_scan.h"
#include "rle_scan_sse2.h"
#if TLIB_SSE2
namespace scan = rle_sse2;
#else
namespace scan = rle_plain;
#endif

// ---- Run-length codec -------------------------------------------------------------------

enum { maxPacketPixels = 128, repeatBit = 0x80 };

// Writes one packet. The pending slots are 32-bit, 4 bytes apart whatever the pixel size,
// each pixel in its slot's first pixelSize bytes. A repeat packet's count is its copies
// less one, a literal packet's its pixels less one: slots 0 to count go out.
static void WritePixel(int32_t repeat, uint8_t count, uint8_t* destination,
                       const uint32_t* pending, uint8_t pixelSize)
{
    if (repeat) {
        *destination++ = (uint8_t)(count | repeatBit);
        memcpy(destination, &pending[0], pixelSize);
        return;
    }
    *destination++ = count;
    for (uint32_t slot = 0; slot <= count; slot++, destination += pixelSize)
        memcpy(destination, &pending[slot], pixelSize);
}

// The step-by-step encoder: it compares each pixel with the one before it as whole 32-bit
// words whose bytes past the pixel size stay zero, counts runs, and gathers everything else
// into literal packets. Its bytes are the file format; any faster encoder must match them.
int32_t rleEncodeReference(uint32_t count, uint8_t pixelSize, const uint8_t* source,
                           uint8_t* destination)
{
    const uint32_t p = pixelSize;
    uint8_t* out = destination;
    uint8_t run = 0;     // pixels of the current run beyond its first
    uint8_t literal = 0; // pixels waiting in pending for a literal packet
    uint32_t pending[maxPacketPixels + 2] = {};
    uint32_t previous = 0;
    uint32_t current = 0;

    // A repeat packet of pending[0], `extra` its copies less one.
    auto putRun = [&](uint8_t extra) {
        WritePixel(1, extra, out, pending, pixelSize);
        out += 1 + p;
    };
    // Pixel `index` joins the waiting literals, a full packet of them going out first.
    auto addLiteral = [&](uint32_t index) {
        if (literal == maxPacketPixels) {
            WritePixel(0, maxPacketPixels - 1, out, pending, pixelSize);
            out += 1 + (size_t)maxPacketPixels * p;
            literal = 0;
        }
        memcpy(&pending[literal], source + (size_t)index * p, p);
    };

    for (uint32_t i = 1; i < count; i++) {
        memcpy(&previous, source + (size_t)(i - 1) * p, p);
        memcpy(&current, source + (size_t)i * p, p);
        if (previous == current) {
            if (literal > 0) {
                WritePixel(0, (uint8_t)(literal - 1), out, pending, pixelSize);
                out += 1 + (size_t)literal * p;
                literal = 0;
            }
            if (++run == maxPacketPixels) {
                putRun(maxPacketPixels - 1);
                run = 0; // pixel i opens the next run
            }
            memcpy(&pending[0], source + (size_t)i * p, p);
        } else if (run > 0) {
            // The run ends with pixel i - 1; pixel i waits for the next comparison.
            putRun(run);
            run = 0;
        } else {
            addLiteral(i - 1);
            literal++;
        }
    }

    if (count >= 1) {
        if (run > 0) {
            putRun(run);
        } else {
            addLiteral(count - 1);
            WritePixel(0, literal, out, pending, pixelSize);
            out += 1 + (size_t)(literal + 1) * p;
        }
    }
    return (int32_t)(out - destination);
}

// ---- The fast encoder: the reference's packets, worked out run by run ----------------------
//
// The reference's bytes, read off its loop: a run of m equal neighbouring pixels (m >= 2)
// becomes (m - 1) / 128 repeat packets of 128 copies, then the rest, r = m - 128 x that
// (1 to 128): r >= 2 is one more repeat packet, r = 1 leaves its last pixel to the literal
// packets. Every other pixel goes, in order, to literal packets of up to 128, and whatever
// literals wait go out before the next repeat packet and at the end. The literals waiting
// are always one stretch of the input, so they go out as copies of it. The scans that find
// where runs start and end compare eight 16-bit pixels at a time where SSE2 is there.

// Copies n bytes; short copies, the common case between runs, as two overlapping moves
// that stay inside both buffers rather than a call.
static inline void copyBytes(uint8_t* to, const uint8_t* from, size_t n)
{
    if (n >= 8 && n <= 16) {
        uint64_t head, tail;
        memcpy(&head, from, 8);
        memcpy(&tail, from + n - 8, 8);
        memcpy(to, &head, 8);
        memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head, tail;
        memcpy(&head, from, 4);
        memcpy(&tail, from + n - 4, 4);
        memcpy(to, &head, 4);
        memcpy(to + n - 4, &tail, 4);
    } else {
        memcpy(to, from, n);
    }
}

static uint8_t* putLiterals(uint8_t* out, const uint8_t* pixels, uint32_t count, uint8_t pixelSize)
{
    while (count > 0) {
        const uint32_t k = count < (uint32_t)maxPacketPixels ? count : (uint32_t)maxPacketPixels;
        *out++ = (uint8_t)(k - 1);
        copyBytes(out, pixels, (size_t)k * pixelSize);
        out += (size_t)k * pixelSize;
        pixels += (size_t)k * pixelSize;
        count -= k;
    }
    return out;
}

static uint8_t* putRepeat(uint8_t* out, const uint8_t* pixel, uint32_t copies, uint8_t pixelSize)
{
    *out++ = (uint8_t)((copies - 1) | repeatBit);
    memcpy(out, pixel, pixelSize);
    return out + pixelSize;
}

// The encoder the dump uses: the reference's bytes for every input (the tests hold it to
// that), in one pass of scans.
int32_t SimpleRleEncode(uint32_t count, uint8_t pixelSize, const uint8_t* source,
                        uint8_t* destination)
{
    const uint32_t p = pixelSize;
    uint8_t* out = destination;
    uint32_t literalStart = 0; // the waiting literals are pixels literalStart ..
    uint32_t literalCount = 0; // .. literalStart + literalCount - 1, which always ends at i
    uint32_t i = 0;
    while (i < count) {
        const uint32_t j = scan::runStart(source, count, pixelSize, i);
        literalCount += j - i;
        if (j >= count) break;
        const uint32_t k = scan::runEnd(source, count, pixelSize, j, j + 1);
        const uint32_t full = (k - j - 1) / maxPacketPixels;
        const uint32_t rest = k - j - full * maxPacketPixels;
        const uint8_t* pixel = source + (size_t)j * p;
        out = putLiterals(out, source + (size_t)literalStart * p, literalCount, pixelSize);
        for (uint32_t packet = 0; packet < full; packet++)
            out = putRepeat(out, pixel, maxPacketPixels, pixelSize);
        if (rest >= 2) {
            out = putRepeat(out, pixel, rest, pixelSize);
            literalStart = k;
            literalCount = 0;
        } else {
            literalStart = k - 1; // the run's last pixel opens the next literal packet
            literalCount = 1;
        }
        i = k;
    }
    out = putLiterals(out, source + (size_t)literalStart * p, literalCount, pixelSize);
    return (int32_t)(out - destination);
}

// Unpacks exactly count pixels. A packet that covers more pixels than are left is cut short,
// so a stream that overshoots never writes past the destination's count x pixelSize bytes.
static void decodePixels(uint32_t count, uint8_t pixelSize, const uint8_t* source,
                         uint8_t* destination)
{
    const uint8_t* const end = destination + (size_t)count * pixelSize;
    uint32_t remaining = count;
    while (remaining != 0) {
        uint8_t header = *source++;
        uint32_t k = (uint32_t)(header & ~repeatBit) + 1u;
        if (k > remaining) k = remaining;
        remaining -= k;
        const size_t bytes = (size_t)k * pixelSize;
        if (header & repeatBit) {
            scan::fillRepeat(destination, end, source, k, pixelSize);
            source += pixelSize;
        } else {
            memcpy(destination, source, bytes);
            source += bytes;
        }
        destination += bytes;
    }
}

int32_t SimpleRleDecode(uint16_t width, uint16_t height, uint8_t pixelSize,
                        const uint8_t* source, uint8_t* destination)
{
    decodePixels((uint32_t)width * height, pixelSize, source, destination);
    return 1;
}

int32_t rleScan(uint32_t pixelCount, uint8_t pixelSize, const uint8_t* source,
                size_t sourceSize, RleScan* scan)
{
    RleScan found = {RLE_OK, 0, 0, 0, 0};
    uint32_t remaining = pixelCount;
    size_t at = 0;
    while (remaining != 0) {
        if (at == sourceSize) {
            found.result = RLE_TRUNCATED;
            break;
        }
        uint8_t header = source[at];
        uint32_t k = (uint32_t)(header & ~repeatBit) + 1u;
        if (k > remaining) {
            found.result = RLE_OVERSHOOT;
            break;
        }
        size_t data = (header & repeatBit) ? pixelSize : (size_t)k * pixelSize;
        if (sourceSize - at - 1 < data) {
            found.result = RLE_TRUNCATED;
            break;
        }
        at += 1 + data;
        remaining -= k;
        found.pixels += k;
        if (header & repeatBit)
            found.repeatPackets++;
        else
            found.literalPackets++;
    }
    found.bytes = at;
    if (found.result == RLE_OK && at < sourceSize) found.result = RLE_TRAILING;
    if (scan != NULL) *scan = found;
    return found.result;
}

int32_t rleDecodeChecked(uint32_t pixelCount, uint8_t pixelSize, const uint8_t* source,
                         size_t sourceSize, uint8_t* destination)
{
    int32_t result = rleScan(pixelCount, pixelSize, source, sourceSize, NULL);
    if (result == RLE_OK) decodePixels(pixelCount, pixelSize, source, destination);
    return result;
}

// ---- Screen dump ---------------------------------------------------------------------------

// The packet buffer holds twice the frame (4 bytes a pixel) and the encoder answers in a
// signed 32-bit count, so larger frames are refused rather than miscounted.
static const uint32_t maxDumpPixels = (uint32_t)INT32_MAX / 4;

// The target is readied first (output_file.h: where the bytes go for every kind of target),
// so a dump that cannot be opened reads no frame and allocates nothing; 1 comes back only
// when every byte is in place.
int32_t tlScreenDump(const char* filename, uint16_t width, uint16_t height)
{
    const uint32_t pixels = (uint32_t)width * height;
    // An empty frame has nothing to dump, and no reader takes a file of no pixels.
    if (filename == NULL || filename[0] == '\0' || pixels == 0) return 0;

    OutputTarget target;
    if (outputOpen(filename, &target, NULL) != OUTPUT_WRITTEN) return 0;

    // The pixel buffer starts zeroed, so a frame read the board refuses dumps as black
    // rather than as whatever the memory held. The header sits in front of the packets so
    // the file goes out in one piece.
    uint8_t* frame = NULL;
    uint8_t* file = NULL;
    if (pixels <= maxDumpPixels) {
        frame = (uint8_t*)calloc(pixels, dumpPixelBytes);
        file = (uint8_t*)malloc(dumpHeaderBytes + (size_t)pixels * 2 * dumpPixelBytes);
    }
    int32_t written = 0;
    if (frame != NULL && file != NULL) {
        grLfbReadRegion(VX_BUFFER_FRONT, 0, 0, width, height, (uint32_t)width * dumpPixelBytes,
                        frame);
        int32_t packetBytes =
            SimpleRleEncode(pixels, dumpPixelBytes, frame, file + dumpHeaderBytes);
        dumpPutHeader(file, width, height);
        written = outputFinish(&target, file, dumpHeaderBytes + (size_t)packetBytes, NULL) ==
                  OUTPUT_WRITTEN;
    } else {
        outputAbandon(&target);
    }
    free(file);
    free(frame);
    return written;
}

// fuzz_rle_decode.cpp - a whole screen-dump file through the checks and the decoder, as elrs
// reads one: the ten-byte header, then the packets scanned against width x height and decoded
// only when they cover the frame exactly.
//
// What must hold for any file: no read or write outside the file's bytes or the frame's
// buffer; a stream the scan refuses is never decoded; one it accepts decodes to the same
// pixels as the trusting decoder, and those pixels encode and decode back to themselves.
#include "testlib/rle.h"
#include "testlib/tlib.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

enum { headerBytes = 10, pixelBytes = 2 };

void check(bool holds, const char* what)
{
    if (holds) return;
    fprintf(stderr, "fuzz_rle_decode: %s\n", what);
    abort();
}

// The scan's account must stay inside the stream and the frame, whatever it found.
void checkScan(const RleScan& scan, uint32_t pixels, size_t size)
{
    check(scan.bytes <= size, "the scan counted bytes past the stream");
    check(scan.pixels <= pixels, "the scan counted pixels past the frame");
    check(scan.result != RLE_OK || (scan.pixels == pixels && scan.bytes == size),
          "an accepted stream does not cover the frame exactly");
    check(scan.result != RLE_TRAILING || (scan.pixels == pixels && scan.bytes < size),
          "trailing bytes reported before the frame was full");
}

// The packets of an accepted file: decode, compare with the trusting decoder, re-encode.
void decodeAccepted(uint16_t width, uint16_t height, const uint8_t* packets, size_t size)
{
    const uint32_t pixels = (uint32_t)width * height;
    const size_t frameBytes = (size_t)pixels * pixelBytes;
    // Exactly the frame: one byte more written is a heap overflow the sanitizer reports.
    uint8_t* frame = (uint8_t*)malloc(frameBytes);
    uint8_t* trusted = (uint8_t*)malloc(frameBytes);
    check(frame != NULL && trusted != NULL, "no memory for the frame");
    check(rleDecodeChecked(pixels, pixelBytes, packets, size, frame) == RLE_OK,
          "the checked decoder refused what the scan accepted");
    check(SimpleRleDecode(width, height, pixelBytes, packets, trusted) == 1,
          "the decoder did not answer 1");
    check(memcmp(frame, trusted, frameBytes) == 0, "the two decoders disagree");

    std::vector<uint8_t> packed(rleEncodeBound(pixels, pixelBytes));
    std::vector<uint8_t> reference(packed.size());
    const int32_t count = SimpleRleEncode(pixels, pixelBytes, frame, packed.data());
    check(count > 0 && (uint64_t)count <= packed.size(), "the encoder's count is out of range");
    check(rleEncodeReference(pixels, pixelBytes, frame, reference.data()) == count &&
              memcmp(packed.data(), reference.data(), (size_t)count) == 0,
          "the encoder and the reference encoder disagree");
    check(rleDecodeChecked(pixels, pixelBytes, packed.data(), (size_t)count, trusted) == RLE_OK,
          "the encoder's own stream is refused");
    check(memcmp(frame, trusted, frameBytes) == 0, "encoding and decoding changed the pixels");
    free(trusted);
    free(frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The codec alone, on the bytes as they come, with every pixel size it takes: the scan
    // reads nothing outside them, and a refused stream leaves the destination untouched.
    for (uint8_t pixelSize = 1; pixelSize <= 4; pixelSize++) {
        const uint32_t pixels = size > 0 ? data[0] * 3u + 1u : 0u;
        RleScan scan;
        const int32_t found = rleScan(pixels, pixelSize, data, size, &scan);
        check(found == scan.result, "rleScan's answer and its record differ");
        checkScan(scan, pixels, size);
        if (found != RLE_OK) {
            uint8_t untouched[8];
            memset(untouched, 0xA5, sizeof untouched);
            check(rleDecodeChecked(pixels, pixelSize, data, size, untouched) == found,
                  "the checked decoder and the scan disagree");
            for (uint8_t byte : untouched) check(byte == 0xA5, "a refused stream was decoded");
        }
    }

    // The file as elrs takes it: header first, then no more bytes than the frame can need.
    if (size < headerBytes || memcmp(data, "ELRS", 4) != 0) return 0;
    const uint16_t width = (uint16_t)(data[4] | data[5] << 8);
    const uint16_t height = (uint16_t)(data[6] | data[7] << 8);
    if (data[8] != 16 || data[9] != 1 || width == 0 || height == 0) return 0;
    const uint32_t pixels = (uint32_t)width * height;
    if (size - headerBytes > (uint64_t)pixels * (1 + pixelBytes)) return 0;

    const uint8_t* packets = data + headerBytes;
    const size_t packetBytes = size - headerBytes;
    RleScan scan;
    rleScan(pixels, pixelBytes, packets, packetBytes, &scan);
    checkScan(scan, pixels, packetBytes);
    if (scan.result == RLE_OK) decodeAccepted(width, height, packets, packetBytes);
    return 0;
}

// fuzz_dump_read.cpp - a whole screen-dump file through the reader elrs and boardcheck use
// (testlib/dump_file.h), from memory and from a file, then the codec on the packets it takes.
//
// What must hold for any file: no read or write outside the file's bytes or the frame's
// buffer; the reader from a file and the reader from memory give the same verdict and the
// same one-line reason, and every refusal has one; a stream the scan refuses is never
// decoded; one it accepts decodes to the same pixels as the trusting decoder, and those
// pixels encode and decode back to themselves.
#include "fuzz_check.h"
#include "testlib/dump_file.h"
#include "testlib/rle.h"
#include "testlib/tlib.h"

#include "memory_file.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

enum { pixelBytes = dumpPixelBytes };

void check(bool holds, const char* what) { fuzzCheck("fuzz_dump_read", holds, what); }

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

    // The file as elrs and boardcheck take it.
    static MemoryFile file("fuzz-dump-read");
    file.hold(data, size);
    DumpFile fromMemory, fromFile;
    std::string memoryError, fileError;
    const bool parsed = dumpFileParse(data, size, &fromMemory, &memoryError);
    const bool read = dumpFileRead(file.path.c_str(), &fromFile, &fileError);
    check(parsed == read && memoryError == fileError, "the file and memory readers disagree");
    check(parsed || !fileError.empty(), "a refused file without a reason");
    check(fileError.find('\n') == std::string::npos, "a reason of more than one line");
    if (fromFile.scanned) {
        check(fromFile.bytes.size() == size, "the reader holds other bytes than the file's");
        checkScan(fromFile.scan, fromFile.pixels(), fromFile.packetBytes());
    }
    if (!read) return 0;
    check(fromFile.scan.result == RLE_OK, "a file taken whose packets do not fit");
    decodeAccepted(fromFile.width, fromFile.height, fromFile.packets(), fromFile.packetBytes());
    const std::vector<uint16_t> pixels = dumpFilePixels(fromFile);
    check(pixels.size() == fromFile.pixels(), "the frame has another pixel count");
    const uint16_t first = pixels[0], last = pixels[pixels.size() - 1];
    check(levelDifference(first, first) == 0 && levelDifference(first, last) == levelDifference(last, first) &&
              levelDifference(first, last) <= 252,
          "a level difference that is not a distance in 8-bit levels");
    return 0;
}

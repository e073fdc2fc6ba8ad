// dump_file.h - the screen-dump file from the inside: its header, a checked reader, the 5-6-5
// pixel fields and the level difference two frames are compared by. For tlib itself, the
// tools and the fuzzers; not part of tlib's interface (tlib.h has tlScreenDump).
//
// A dump is the bytes "ELRS", width and height (16-bit, low byte first), the bytes 16 and 1,
// then run-length packets (rle.h) of the frame's 16-bit pixels, low byte first.
#ifndef TLIB_DUMP_FILE_H
#define TLIB_DUMP_FILE_H

#include "rle.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum { dumpHeaderBytes = 10, dumpPixelBits = 16, dumpFormat = 1, dumpPixelBytes = 2 };

void dumpPutHeader(uint8_t* header, uint16_t width, uint16_t height);

// A dump file as read: the whole file's bytes, and what its packets hold.
struct DumpFile {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint8_t> bytes; // the whole file, header included
    RleScan scan = {};
    bool scanned = false; // the header was good and the whole file was read: scan is set
    uint32_t pixels() const { return (uint32_t)width * height; }
    const uint8_t* packets() const { return bytes.data() + dumpHeaderBytes; }
    size_t packetBytes() const { return bytes.size() - dumpHeaderBytes; }
};

// Reads the header, then no more of the file than a frame of that size can need, and checks
// the packets: they must cover exactly width x height pixels and end with the file. Whatever
// is wrong comes back as one line in *error ("too short for a screen dump: ...", "truncated:
// ...", ...); dump->scanned tells whether the packets were looked at.
bool dumpFileRead(const char* path, DumpFile* dump, std::string* error);

// The same checks over bytes already in memory, header included.
bool dumpFileParse(const uint8_t* bytes, size_t size, DumpFile* dump, std::string* error);

// The frame's pixels, row 0 first, from a dump the reader accepted. Throws std::bad_alloc
// for a frame that does not fit in memory.
std::vector<uint16_t> dumpFilePixels(const DumpFile& dump);

// 5-6-5 fields: red bits 15-11, green 10-5, blue 4-0.
inline unsigned pixelRed5(uint16_t p) { return p >> 11; }
inline unsigned pixelGreen6(uint16_t p) { return (p >> 5) & 0x3F; }
inline unsigned pixelBlue5(uint16_t p) { return p & 0x1F; }

// Each field widened to 8 bits by repeating its top bits, so full fields are 255.
inline void pixelRgb8(uint16_t p, uint8_t rgb[3])
{
    rgb[0] = (uint8_t)(pixelRed5(p) << 3 | pixelRed5(p) >> 2);
    rgb[1] = (uint8_t)(pixelGreen6(p) << 2 | pixelGreen6(p) >> 4);
    rgb[2] = (uint8_t)(pixelBlue5(p) << 3 | pixelBlue5(p) >> 2);
}

// The largest channel difference of two pixels in 8-bit levels: a red or blue step is 8
// levels, a green step 4, so a tolerance of 8 forgives one step in every channel.
unsigned levelDifference(uint16_t a, uint16_t b);

// printf into a string, of any length.
std::string textFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif // TLIB_DUMP_FILE_H

// elrs.cpp - screen-dump files: what one holds, its picture as a PNG, and how two frames differ.
//
//   elrs info FILE                                 header, packets, pixels covered, checks
//   elrs png FILE OUT.png                          the frame as an 8-bit RGB picture
//   elrs diff A B [--tolerance N] [--out DIFF.png] compare two frames pixel by pixel
//
// Exit status: 0 success (diff: the frames are the same), 1 the frames differ, 2 bad input
// or a usage error. Every file is checked whole before anything is decoded: the packets must
// cover exactly width x height pixels and end exactly at the end of the file, so no file can
// make the tool read or write outside its buffers.
#include "testlib/dump_file.h"
#include "testlib/rle.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/png_rows.h"
#include "common/pixels.h"
#include "common/standard_output.h"
#include "common/version.h"

namespace {

enum { exitSame = 0, exitDifferent = 1, exitBad = 2 };

const char usageText[] =
    "usage: elrs info FILE\n"
    "       elrs png FILE OUT.png\n"
    "       elrs diff A B [--tolerance N] [--out DIFF.png]\n"
    "       elrs --version\n";

int fail(const std::string& name, const std::string& message)
{
    fprintf(stderr, "elrs: %s: %s\n", name.c_str(), message.c_str());
    return exitBad;
}

int usage(const std::string& problem)
{
    fprintf(stderr, "elrs: %s\n%s", problem.c_str(), usageText);
    return exitBad;
}

// Bytes for count items of the given size. A frame's buffers can pass what a 32-bit size
// holds; the product is taken in 64 bits and such a frame is out of memory, never a short
// buffer.
size_t bufferBytes(uint64_t count, unsigned each)
{
    const uint64_t bytes = count * each;
    if (bytes > (uint64_t)PTRDIFF_MAX) throw std::bad_alloc();
    return (size_t)bytes;
}

#ifdef TOOLS_HAVE_PNG
const bool havePng = true;

// Writes width x height 8-bit RGB pixels, row 0 on top, whole or not at all: a failure
// leaves OUT as it was.
bool writePng(const char* path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
              std::string* error)
{
    std::string reason;
    switch (pngWriteFile(path, width, height, rgb.data(), &reason)) {
    case OUTPUT_WRITTEN:
        return true;
    case OUTPUT_CANNOT_OPEN:
        *error = "cannot create: " + reason;
        return false;
    default:
        *error = "cannot write: " + reason;
        return false;
    }
}
#else
const bool havePng = false;

bool writePng(const char*, uint32_t, uint32_t, const std::vector<uint8_t>&, std::string* error)
{
    *error = "built without PNG support";
    return false;
}
#endif

int noPng()
{
    fprintf(stderr, "elrs: built without PNG support\n");
    return exitBad;
}

int commandInfo(const char* name)
{
    DumpFile dump;
    std::string error;
    bool ok = dumpFileRead(name, &dump, &error);
    if (!dump.scanned) return fail(name, error);

    const RleScan& scan = dump.scan;
    printf("file: %s\n", name);
    printf("bytes: %zu\n", dump.bytes.size());
    printf("header: ELRS, %u x %u, %d bits, format %d\n", dump.width, dump.height,
           (int)dumpPixelBits, (int)dumpFormat);
    printf("pixels: %u\n", dump.pixels());
    printf("packets: %llu (%llu repeat, %llu literal), %zu bytes\n",
           (unsigned long long)(scan.repeatPackets + scan.literalPackets),
           (unsigned long long)scan.repeatPackets, (unsigned long long)scan.literalPackets,
           scan.bytes);
    printf("pixels covered: %llu\n", (unsigned long long)scan.pixels);
    if (!ok) {
        printf("check: failed\n");
        fflush(stdout);
        return fail(name, error);
    }
    // Whether tlib's encoder would have written exactly these packets for this frame. Its
    // byte count is 32-bit signed, which frames beyond any screen could pass.
    if (dump.pixels() > (uint32_t)INT32_MAX / 4) {
        printf("encoder output: not checked, the frame is too large\n");
        printf("check: ok\n");
        return exitSame;
    }
    std::vector<uint8_t> raw(bufferBytes(dump.pixels(), dumpPixelBytes));
    rleDecodeChecked(dump.pixels(), dumpPixelBytes, dump.packets(), dump.packetBytes(), raw.data());
    std::vector<uint8_t> again((size_t)rleEncodeBound(dump.pixels(), dumpPixelBytes));
    int32_t length = SimpleRleEncode(dump.pixels(), dumpPixelBytes, raw.data(), again.data());
    bool same = (size_t)length == dump.packetBytes() &&
                memcmp(again.data(), dump.packets(), dump.packetBytes()) == 0;
    printf("encoder output: %s\n", same ? "yes" : "no, the packets are valid but not tlib's");
    printf("check: ok\n");
    return exitSame;
}

int commandPng(const char* name, const char* out)
{
    if (!havePng) return noPng();
    DumpFile dump;
    std::string error;
    if (!dumpFileRead(name, &dump, &error)) return fail(name, error);
    std::vector<uint16_t> pixels = dumpFilePixels(dump);
    std::vector<uint8_t> rgb(bufferBytes(pixels.size(), 3));
    for (size_t i = 0; i < pixels.size(); i++) pixelRgb8(pixels[i], &rgb[3 * i]);
    if (!writePng(out, dump.width, dump.height, rgb, &error)) return fail(out, error);
    return exitSame;
}

bool parseTolerance(const char* text, unsigned* tolerance)
{
    if (text == NULL || *text < '0' || *text > '9') return false;
    char* end = NULL;
    errno = 0;
    unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 255) return false;
    *tolerance = (unsigned)value;
    return true;
}

int commandDiff(int argc, char** argv)
{
    std::vector<const char*> files;
    unsigned tolerance = 0;
    const char* out = NULL;
    for (int i = 0; i < argc; i++) {
        std::string word = argv[i];
        const char* value = NULL;
        std::string option = word;
        if (word.rfind("--", 0) == 0 && word.find('=') != std::string::npos) {
            option = word.substr(0, word.find('='));
            value = argv[i] + option.size() + 1;
        }
        if (option == "--tolerance" || option == "--out") {
            if (value == NULL) {
                if (i + 1 >= argc) return usage(option + " needs a value");
                value = argv[++i];
            }
            if (option == "--out") {
                if (*value == '\0') return usage("--out needs a file name");
                out = value;
            } else if (!parseTolerance(value, &tolerance)) {
                return usage(std::string("--tolerance takes 0 to 255 levels, not '") + value + "'");
            }
        } else if (word.size() > 1 && word[0] == '-') {
            return usage("unknown option '" + word + "'");
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) return usage("diff compares two files");
    if (out != NULL && !havePng) return noPng();

    DumpFile a, b;
    std::string error;
    if (!dumpFileRead(files[0], &a, &error)) return fail(files[0], error);
    if (!dumpFileRead(files[1], &b, &error)) return fail(files[1], error);
    if (a.width != b.width || a.height != b.height) {
        printf("different: sizes %u x %u and %u x %u\n", a.width, a.height, b.width, b.height);
        if (out != NULL) fprintf(stderr, "elrs: %s: not written, the sizes differ\n", out);
        return exitDifferent;
    }

    std::vector<uint16_t> pa = dumpFilePixels(a), pb = dumpFilePixels(b);
    uint64_t differing = 0;
    size_t first = 0;
    unsigned largest = 0;
    for (size_t i = 0; i < pa.size(); i++) {
        unsigned levels = levelDifference(pa[i], pb[i]);
        if (levels > largest) largest = levels;
        if (levels > tolerance && differing++ == 0) first = i;
    }

    if (out != NULL) {
        std::vector<uint8_t> rgb(bufferBytes(pa.size(), 3));
        differencePicture(pa.data(), pb.data(), pa.size(), tolerance, rgb.data());
        if (!writePng(out, a.width, a.height, rgb, &error)) return fail(out, error);
    }

    if (differing == 0) {
        printf("same: %u x %u, %zu pixels within %u levels\n", a.width, a.height, pa.size(),
               tolerance);
        return exitSame;
    }
    printf("different: %llu of %zu pixels differ by more than %u levels (largest difference %u "
           "levels)\n",
           (unsigned long long)differing, pa.size(), tolerance, largest);
    printf("first at %zu,%zu: A %s, B %s\n", first % a.width, first / a.width,
           pixelText(pa[first]).c_str(), pixelText(pb[first]).c_str());
    return exitDifferent;
}

int run(int argc, char** argv)
{
    if (argc < 2) return usage("no command given");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(usageText, stdout);
        return exitSame;
    }
    if (command == "--version") return printVersion("elrs");
    if (command == "info") {
        if (argc != 3) return usage("info takes one file");
        return commandInfo(argv[2]);
    }
    if (command == "png") {
        if (argc != 4) return usage("png takes a dump and the picture to write");
        return commandPng(argv[2], argv[3]);
    }
    if (command == "diff") return commandDiff(argc - 2, argv + 2);
    return usage("unknown command '" + command + "'");
}

} // namespace

int main(int argc, char** argv)
{
    // A frame that does not fit in memory is one more bad input, not a crash.
    try {
        return finishStandardOutput("elrs", run(argc, argv));
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "elrs: out of memory\n");
        return exitBad;
    } catch (const std::length_error&) {
        fprintf(stderr, "elrs: out of memory\n");
        return exitBad;
    }
}

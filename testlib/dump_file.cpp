// dump_file.cpp - reads screen-dump files: the header, then the packets checked whole against
// it before anything is decoded, so no file can make a reader go outside its buffers.
#include "dump_file.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

// Reads a screen dump from a path or from memory into a DumpFile and decodes it to 16-bit pixels.
// Both readers take the same path: checkHeader fills in width and height, dumpLimit turns those
// into the largest size the data may have, and checkPackets scans the packets once all bytes are
// held. The order matters, since the limit depends on the header and the scan on the complete
// bytes. Failures come back as false with one line in *error; dumpFilePixels relies on a dump that
// passed these checks.
std::string textFormat(const char* fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    int length = vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (length < 0) return std::string();
    // vsnprintf returns the length without the terminator, so 255 characters still fit in text,
    // while 256 take the longer path.
    if ((size_t)length < sizeof text) return std::string(text, (size_t)length);
    std::string longer((size_t)length + 1, '\0');
    // The first vsnprintf used up args, so the list has to be started again before the second
    // pass.
    va_start(args, fmt);
    vsnprintf(&longer[0], longer.size(), fmt, args);
    va_end(args);
    longer.resize((size_t)length);
    return longer;
}

void dumpPutHeader(uint8_t* header, uint16_t width, uint16_t height)
{
    header[0] = 'E';
    header[1] = 'L';
    header[2] = 'R';
    header[3] = 'S';
    header[4] = (uint8_t)(width & 0xFF);
    header[5] = (uint8_t)(width >> 8);
    header[6] = (uint8_t)(height & 0xFF);
    header[7] = (uint8_t)(height >> 8);
    header[8] = dumpPixelBits;
    header[9] = dumpFormat;
}

unsigned levelDifference(uint16_t a, uint16_t b)
{
    // The fields are unsigned, so the smaller is taken from the larger; a plain x - y would wrap
    // round. For 0xF800 and 0xE800 the reds are 31 and 29, which gives 2 * 8 = 16 levels.
    auto apart = [](unsigned x, unsigned y) { return x > y ? x - y : y - x; };
    unsigned r = apart(pixelRed5(a), pixelRed5(b)) * 8;
    unsigned g = apart(pixelGreen6(a), pixelGreen6(b)) * 4;
    unsigned bl = apart(pixelBlue5(a), pixelBlue5(b)) * 8;
    unsigned most = r > g ? r : g;
    return most > bl ? most : bl;
}

// The most bytes a stream of n pixels can take: every pixel in a literal packet of its own.
static uint64_t maxStreamBytes(uint64_t pixels) { return pixels * (1 + dumpPixelBytes); }

// The most bytes a dump of the header's size can hold.
static uint64_t dumpLimit(const DumpFile& dump)
{
    // A 2 x 2 dump may hold 10 + 4 * 3 = 22 bytes. The sum is 64-bit because 65535 x 65535 pixels
    // at 3 bytes each pass what 32 bits hold.
    return dumpHeaderBytes + maxStreamBytes(dump.pixels());
}

static std::string overlongBeyond(const DumpFile& dump)
{
    return textFormat("overlong: more than %llu bytes, more than any %u x %u dump holds",
                      (unsigned long long)dumpLimit(dump), dump.width, dump.height);
}

// got bytes of header (fewer when the file was shorter).
static bool checkHeader(const uint8_t* header, size_t got, DumpFile* dump, std::string* error)
{
    // The length comes first: the checks below read all ten bytes, and so does the message about
    // the magic.
    if (got < dumpHeaderBytes) {
        *error = textFormat("too short for a screen dump: %zu bytes, the header alone is %d", got,
                            (int)dumpHeaderBytes);
        return false;
    }
    if (memcmp(header, "ELRS", 4) != 0) {
        *error = textFormat("not a screen dump: the magic is %02X %02X %02X %02X, not \"ELRS\"",
                            header[0], header[1], header[2], header[3]);
        return false;
    }
    // Low byte first, whatever the host's order: 0x80 then 0x02 gives 0x0280, 640. The size is
    // stored before the later checks, so a rejected dump can still carry it.
    dump->width = (uint16_t)(header[4] | header[5] << 8);
    dump->height = (uint16_t)(header[6] | header[7] << 8);
    if (header[8] != dumpPixelBits || header[9] != dumpFormat) {
        *error = textFormat("unknown pixel format: %d bits, format %d (want %d bits, format %d)",
                            header[8], header[9], (int)dumpPixelBits, (int)dumpFormat);
        return false;
    }
    if (dump->width == 0 || dump->height == 0) {
        *error = textFormat("empty frame: %u x %u", dump->width, dump->height);
        return false;
    }
    return true;
}

// The whole file is in dump->bytes: the packets against the header's pixel count.
static bool checkPackets(DumpFile* dump, std::string* error)
{
    const uint32_t pixels = dump->pixels();
    RleScan& scan = dump->scan;
    dump->scanned = true;
    rleScan(pixels, dumpPixelBytes, dump->packets(), dump->packetBytes(), &scan);
    // Offsets in the messages count from the start of the file, so the header's ten bytes are
    // added to the scan's position.
    const unsigned long long at = dumpHeaderBytes + (unsigned long long)scan.bytes;
    const uint8_t* packet = dump->packets() + scan.bytes;
    switch (scan.result) {
    case RLE_OK:
        return true;
    case RLE_TRUNCATED:
        // Packets that stop on a boundary leave no packet byte to look at, so packet[0] is read
        // only in the other branch.
        if (scan.bytes == dump->packetBytes()) {
            *error = textFormat("truncated: the packets end at byte %llu after %llu of %u pixels",
                                at, (unsigned long long)scan.pixels, pixels);
        } else {
            // The low seven bits hold the pixel count less one, and the top bit marks a run, which
            // stores a single pixel. So 0x03 needs 1 + 4 * 2 = 9 bytes, and 0x83, also four
            // pixels, needs 3.
            unsigned k = (packet[0] & 0x7Fu) + 1;
            unsigned need = 1 + ((packet[0] & 0x80) ? 1 : k) * dumpPixelBytes;
            *error = textFormat("truncated: the packet at byte %llu needs %u bytes, %llu are left",
                                at, need, (unsigned long long)(dump->packetBytes() - scan.bytes));
        }
        return false;
    case RLE_OVERSHOOT:
        *error = textFormat("bad packets: the packet at byte %llu covers %u pixels, only %llu are "
                            "left to fill", at, (packet[0] & 0x7Fu) + 1,
                            (unsigned long long)(pixels - scan.pixels));
        return false;
    default:
        *error = textFormat("overlong: %llu bytes after the last packet, from byte %llu",
                            (unsigned long long)(dump->packetBytes() - scan.bytes), at);
        return false;
    }
}

bool dumpFileParse(const uint8_t* bytes, size_t size, DumpFile* dump, std::string* error)
{
    *dump = DumpFile();
    if (!checkHeader(bytes, size, dump, error)) return false;
    // Compared before the copy, so oversized input costs no allocation.
    if ((uint64_t)size > dumpLimit(*dump)) {
        *error = overlongBeyond(*dump);
        return false;
    }
    dump->bytes.assign(bytes, bytes + size);
    return checkPackets(dump, error);
}

bool dumpFileRead(const char* path, DumpFile* dump, std::string* error)
{
    *dump = DumpFile();
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        *error = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    uint8_t header[dumpHeaderBytes];
    size_t got = fread(header, 1, dumpHeaderBytes, file);
    // Only a read error ends here; a file that is merely short goes on to checkHeader, which
    // reports its length.
    if (got < dumpHeaderBytes && ferror(file)) {
        *error = std::string("cannot read: ") + strerror(errno);
        fclose(file);
        return false;
    }
    if (!checkHeader(header, got, dump, error)) {
        fclose(file);
        return false;
    }
    const uint64_t limit = dumpLimit(*dump);
    // The header is kept in front because packets() and packetBytes() skip dumpHeaderBytes from
    // the start of bytes.
    dump->bytes.assign(header, header + dumpHeaderBytes);
    uint8_t chunk[65536];
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        // Tested before the insert, so bytes never grows past the limit, however long the file is.
        if (dump->bytes.size() + got > limit) {
            *error = overlongBeyond(*dump);
            fclose(file);
            return false;
        }
        dump->bytes.insert(dump->bytes.end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart, so a
    // failed read is not taken for a truncated dump.
    if (ferror(file)) {
        *error = std::string("cannot read: ") + strerror(errno);
        fclose(file);
        return false;
    }
    fclose(file);
    return checkPackets(dump, error);
}

std::vector<uint16_t> dumpFilePixels(const DumpFile& dump)
{
    // A frame's buffers can pass what a 32-bit size holds: such a frame is out of memory,
    // never a short buffer.
    const uint64_t bytes = (uint64_t)dump.pixels() * dumpPixelBytes;
    // With a 32-bit size, 40000 x 40000 pixels need 3,200,000,000 bytes, above PTRDIFF_MAX, so
    // this throws before the cast below could cut the number short.
    if (bytes > (uint64_t)PTRDIFF_MAX) throw std::bad_alloc();
    std::vector<uint8_t> raw((size_t)bytes);
    rleDecodeChecked(dump.pixels(), dumpPixelBytes, dump.packets(), dump.packetBytes(), raw.data());
    std::vector<uint16_t> pixels(dump.pixels());
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = (uint16_t)(raw[2 * i] | raw[2 * i + 1] << 8);
    return pixels;
}

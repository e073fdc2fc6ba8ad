// png_rows.h - 8-bit RGB rows as a PNG file's bytes, in memory, for the tools that write
// pictures; the output writer (testlib/output_file.h) puts them in place.
#ifndef TOOLS_PNG_ROWS_H
#define TOOLS_PNG_ROWS_H

#ifdef TOOLS_HAVE_PNG
#include <png.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "testlib/output_file.h"

// What libpng said when it gave up, for the tool's one-line error.
struct PngFailure {
    char message[200];
};

// The file's bytes as they are made: a plain block, since libpng leaves by longjmp.
struct PngBytes {
    uint8_t* data;
    size_t size;
    size_t room;
};

inline void pngError(png_structp png, png_const_charp message)
{
    PngFailure* failure = (PngFailure*)png_get_error_ptr(png);
    snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

inline void pngWarning(png_structp, png_const_charp) {}

inline void pngAppend(png_structp png, png_bytep data, png_size_t length)
{
    PngBytes* out = (PngBytes*)png_get_io_ptr(png);
    if (length > out->room - out->size) {
        size_t room = out->room < 65536 ? 65536 : out->room;
        while (length > room - out->size) room *= 2;
        uint8_t* grown = (uint8_t*)realloc(out->data, room);
        if (grown == NULL) png_error(png, "out of memory");
        out->data = grown;
        out->room = room;
    }
    memcpy(out->data + out->size, data, length);
    out->size += length;
}

inline void pngFlush(png_structp) {}

// Encodes width x height pixels, row 0 on top, 3 bytes a pixel, into *out (free out->data
// after, whatever the result). Only plain locals here: libpng leaves by longjmp on an error.
inline bool pngEncodeRows(uint32_t width, uint32_t height, const uint8_t* rgb, PngBytes* out,
                          PngFailure* failure)
{
    out->data = NULL;
    out->size = out->room = 0;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, pngError, pngWarning);
    if (png == NULL) return false;
    png_infop info = png_create_info_struct(png);
    if (info == NULL || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, pngAppend, pngFlush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; y++) png_write_row(png, rgb + (size_t)y * width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The picture encoded and written whole (output_file.h). Returns OUTPUT_WRITTEN, or the
// writer's OUTPUT_CANNOT_OPEN or OUTPUT_CANNOT_WRITE (a picture that cannot be encoded is one
// that cannot be written) with *reason saying why.
inline int pngWriteFile(const char* path, uint32_t width, uint32_t height, const uint8_t* rgb,
                        std::string* reason)
{
    PngFailure failure = {"write error"};
    PngBytes bytes;
    int result = OUTPUT_CANNOT_WRITE;
    if (pngEncodeRows(width, height, rgb, &bytes, &failure)) {
        int error = 0;
        result = outputWrite(path, bytes.data, bytes.size, &error);
        if (result != OUTPUT_WRITTEN) *reason = strerror(error);
    } else {
        *reason = failure.message;
    }
    free(bytes.data);
    return result;
}
#endif

#endif // TOOLS_PNG_ROWS_H

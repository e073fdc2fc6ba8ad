// png_rows.h - 8-bit RGB rows into a PNG file, for the tools that write pictures.
#ifndef TOOLS_PNG_ROWS_H
#define TOOLS_PNG_ROWS_H

#ifdef TOOLS_HAVE_PNG
#include <png.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>

// What libpng said when it gave up, for the tool's one-line error.
struct PngFailure {
    char message[200];
};

inline void pngError(png_structp png, png_const_charp message)
{
    PngFailure* failure = (PngFailure*)png_get_error_ptr(png);
    snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

inline void pngWarning(png_structp, png_const_charp) {}

// Writes width x height pixels, row 0 on top, 3 bytes a pixel. Only plain locals here:
// libpng leaves by longjmp on an error.
inline bool pngWriteRows(FILE* file, uint32_t width, uint32_t height, const uint8_t* rgb,
                         PngFailure* failure)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, pngError, pngWarning);
    if (png == NULL) return false;
    png_infop info = png_create_info_struct(png);
    if (info == NULL || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; y++) png_write_row(png, rgb + (size_t)y * width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}
#endif

#endif // TOOLS_PNG_ROWS_H

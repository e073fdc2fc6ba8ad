/* vexil3x.h - the program's binding to the board's rendering library, libvexil3x.so.
 *
 * This is the whole contract between the test programs and the board: the calls, the
 * records they take and the codes they understand. Test programs include this header and
 * link libvexil3x.so; nothing else of the board is visible to them. The library that ships
 * with this project (softboard) models one board in software; a board maker's library with
 * the same calls can take its place without a rebuild of the programs.
 *
 * Conventions
 *   - Calls are C, all from one thread. Results are plain integers: VxBool is non-zero for
 *     success. No call crashes on bad arguments: a null pointer, a call before grVexilInit or
 *     with no screen open, an out-of-range rectangle or address is a no-op or a 0 result.
 *   - Colour values are 32-bit, read in the colour format given to grBrdWinOpen
 *     (VX_COLORFORMAT_ARGB: 0xAARRGGBB, VX_COLORFORMAT_ABGR: 0xAABBGGRR).
 *   - Frame-buffer pixels are 16-bit RGB 5-6-5 (red bits 15-11, green 10-5, blue 4-0); memory
 *     row 0 is the top line of the screen.
 *   - Vertices are ScreenVertex records; the library reads only the slots declared with
 *     grVertexLayout. Vertex colours are floats from 0 to 255.
 */
#ifndef VEXIL3X_H
#define VEXIL3X_H

#include <stddef.h>
#include <stdint.h>

#if defined(VEXIL3X_BUILD)
#define VX_API __attribute__((visibility("default")))
#else
#define VX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t VxBool;

/* The vertex record handed to grDrawTriangle: 15 floats, 60 bytes, slots 4 bytes apart. */
typedef struct ScreenVertex {
    float x, y;     /* screen position in pixels; bound by VX_PARAM_XY at offset 0 */
    float z;        /* VX_PARAM_Z at 8 */
    float q;        /* VX_PARAM_Q at 12: 1/w for perspective-correct texturing */
    float r, g, b;  /* VX_PARAM_RGB at 16: colour, 0 to 255 */
    float a;        /* VX_PARAM_A at 28: alpha, 0 to 255 */
    float reserved; /* no layout code binds offset 32; it keeps the later slots in place */
    float s0, t0;   /* VX_PARAM_ST0 at 36: texture coordinates, 0 to 256 across the longer side */
    float q0;       /* VX_PARAM_Q0 at 44 */
    float s1, t1;   /* VX_PARAM_ST1 at 48 */
    float q1;       /* VX_PARAM_Q1 at 56 */
} ScreenVertex;

/* Texture descriptor: levels of detail are log2 of the longer side (0-8), aspect is
 * log2(width/height) (-3 to 3), format a VX_TEXFMT_ code; data points at the texels, levels
 * largest first, each row after row from the top. */
typedef struct TextureInfo {
    int32_t smallLodLog2;
    int32_t largeLodLog2;
    int32_t aspectLog2;
    int32_t format;
    void* data;
} TextureInfo;

/* Texture-file information record, filled by guKptGetInfo and guKptLoad. The caller sets
 * data to a block of memSize bytes before guKptLoad, which reads the texels into it. */
typedef struct KptInfo {
    uint32_t width;  /* the largest level's width in texels */
    uint32_t height; /* and its height */
    int32_t smallLodLog2;
    int32_t largeLodLog2;
    int32_t aspectLog2;
    int32_t format;
    uint8_t table[1024]; /* compression table or palette, for the table formats */
    void* data;
    uint32_t memSize; /* bytes of texels: what grTexCalcMemRequired gives */
} KptInfo;

/* grGetString */
enum { VX_HARDWARE = 161, VX_VERSION = 164 };

/* grGet */
enum { VX_STATE_SIZE = 6, VX_VERTEX_LAYOUT_SIZE = 7, VX_ZDEPTH_MINMAX = 39 };

/* grVertexLayout parameters */
enum {
    VX_PARAM_XY = 0x01,
    VX_PARAM_Z = 0x02,
    VX_PARAM_Q = 0x04,
    VX_PARAM_A = 0x10,
    VX_PARAM_RGB = 0x20,
    VX_PARAM_ST0 = 0x40,
    VX_PARAM_ST1 = 0x41,
    VX_PARAM_Q0 = 0x50,
    VX_PARAM_Q1 = 0x51
};
enum { VX_PARAM_DISABLE = 0, VX_PARAM_ENABLE = 1 };

/* grBrdWinOpen: the screen resolutions, named by their size (width x height). */
enum {
    VX_RES_320x200 = 0,
    VX_RES_320x240 = 1,
    VX_RES_400x256 = 2,
    VX_RES_512x384 = 3,
    VX_RES_640x200 = 4,
    VX_RES_640x350 = 5,
    VX_RES_640x400 = 6,
    VX_RES_640x480 = 7,
    VX_RES_800x600 = 8,
    VX_RES_960x720 = 9,
    VX_RES_856x480 = 10,
    VX_RES_512x256 = 11,
    VX_RES_1024x768 = 12,
    VX_RES_1280x1024 = 13,
    VX_RES_1600x1200 = 14,
    VX_RES_400x300 = 15,
    VX_RES_COUNT = 16
};
enum { VX_RES_NONE = 255 };
enum { VX_COLORFORMAT_ARGB = 0, VX_COLORFORMAT_ABGR = 1 };

/* Combine functions, shared by colour, alpha and texture combine. */
enum {
    VX_COMBINE_FUNCTION_ZERO = 0,
    VX_COMBINE_FUNCTION_LOCAL = 1,
    VX_COMBINE_FUNCTION_LOCAL_ALPHA = 2,
    VX_COMBINE_FUNCTION_SCALE_OTHER = 3,
    VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL = 4,
    VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL_ALPHA = 5,
    VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL = 6,
    VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL = 7,
    VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL_ALPHA = 8,
    VX_COMBINE_FUNCTION_SCALE_MINUS_LOCAL_ADD_LOCAL = 9,
    VX_COMBINE_FUNCTION_SCALE_MINUS_LOCAL_ADD_LOCAL_ALPHA = 16
};
enum {
    VX_COMBINE_FACTOR_ZERO = 0,
    VX_COMBINE_FACTOR_LOCAL = 1,
    VX_COMBINE_FACTOR_OTHER_ALPHA = 2,
    VX_COMBINE_FACTOR_LOCAL_ALPHA = 3,
    VX_COMBINE_FACTOR_TEXTURE_ALPHA = 4,
    VX_COMBINE_FACTOR_ONE = 8,
    VX_COMBINE_FACTOR_ONE_MINUS_LOCAL = 9,
    VX_COMBINE_FACTOR_ONE_MINUS_OTHER_ALPHA = 10,
    VX_COMBINE_FACTOR_ONE_MINUS_LOCAL_ALPHA = 11,
    VX_COMBINE_FACTOR_ONE_MINUS_TEXTURE_ALPHA = 12
};
enum { VX_COMBINE_LOCAL_ITERATED = 0, VX_COMBINE_LOCAL_CONSTANT = 1 };
enum { VX_COMBINE_OTHER_ITERATED = 0, VX_COMBINE_OTHER_TEXTURE = 1, VX_COMBINE_OTHER_CONSTANT = 2 };

/* Blend factors. On the destination side 2 and 6 mean source colour. */
enum {
    VX_BLEND_ZERO = 0,
    VX_BLEND_SRC_ALPHA = 1,
    VX_BLEND_DST_COLOR = 2,
    VX_BLEND_DST_ALPHA = 3,
    VX_BLEND_ONE = 4,
    VX_BLEND_ONE_MINUS_SRC_ALPHA = 5,
    VX_BLEND_ONE_MINUS_DST_COLOR = 6,
    VX_BLEND_ONE_MINUS_DST_ALPHA = 7,
    VX_BLEND_ALPHA_SATURATE = 15
};
enum { VX_BLEND_SRC_COLOR = 2, VX_BLEND_ONE_MINUS_SRC_COLOR = 6 };

/* Compare functions of the alpha and depth tests. */
enum {
    VX_CMP_NEVER = 0,
    VX_CMP_LESS = 1,
    VX_CMP_EQUAL = 2,
    VX_CMP_LEQUAL = 3,
    VX_CMP_GREATER = 4,
    VX_CMP_NOTEQUAL = 5,
    VX_CMP_GEQUAL = 6,
    VX_CMP_ALWAYS = 7
};

enum { VX_FILTER_POINT = 0, VX_FILTER_BILINEAR = 1 };
enum { VX_MIPMAP_DISABLE = 0, VX_MIPMAP_NEAREST = 1 };
enum { VX_CULL_NONE = 0, VX_CULL_NEGATIVE = 1, VX_CULL_POSITIVE = 2 };
enum { VX_ORIGIN_UPPER_LEFT = 0, VX_ORIGIN_LOWER_LEFT = 1 };
enum { VX_WINDOW_COORDS = 0, VX_CLIP_COORDS = 1 };
enum { VX_MIPMAPLEVELMASK_BOTH = 3 };
enum { VX_BUFFER_FRONT = 0, VX_BUFFER_BACK = 1, VX_BUFFER_AUX = 2 };

/* Texture formats, with bytes per texel. The table formats (1, 5, 9, 14) carry a 1024-byte
 * table in the texture file. */
enum {
    VX_TEXFMT_RGB_332 = 0,          /* 1 */
    VX_TEXFMT_YIQ_422 = 1,          /* 1, table */
    VX_TEXFMT_ALPHA_8 = 2,          /* 1, colour white */
    VX_TEXFMT_INTENSITY_8 = 3,      /* 1 */
    VX_TEXFMT_ALPHA_INTENSITY_44 = 4, /* 1 */
    VX_TEXFMT_P_8 = 5,              /* 1, palette */
    VX_TEXFMT_ARGB_8332 = 8,        /* 2 */
    VX_TEXFMT_AYIQ_8422 = 9,        /* 2, table */
    VX_TEXFMT_RGB_565 = 10,         /* 2 */
    VX_TEXFMT_ARGB_1555 = 11,       /* 2 */
    VX_TEXFMT_ARGB_4444 = 12,       /* 2 */
    VX_TEXFMT_ALPHA_INTENSITY_88 = 13, /* 2 */
    VX_TEXFMT_AP_88 = 14            /* 2, palette */
};

/* Life cycle and identification */
VX_API void grVexilInit(void);
VX_API void grVexilShutdown(void);
VX_API const char* grGetString(uint32_t code); /* never null; "" for an unknown code */
VX_API uint32_t grGet(uint32_t code, uint32_t size, void* buffer); /* bytes written, 0 if none */

/* The screen */
VX_API void grBrdSelect(uint32_t board);
VX_API uint32_t grBrdWinOpen(uint32_t window, int32_t resolution, int32_t refresh,
                             int32_t colorFormat, int32_t origin, int32_t colorBuffers,
                             int32_t auxBuffers);
VX_API void grBufferClear(uint32_t color, uint8_t alpha, uint32_t depth);
VX_API void grBufferSwap(uint32_t interval);
VX_API VxBool grLfbReadRegion(int32_t buffer, uint32_t x, uint32_t y, uint32_t width,
                              uint32_t height, uint32_t strideBytes, void* destination);

/* Drawing */
VX_API void grVertexLayout(uint32_t param, int32_t offset, uint32_t mode);
VX_API void grDrawTriangle(const void* a, const void* b, const void* c);
VX_API void grCoordinateSpace(int32_t mode);
VX_API void grBrdOrigin(int32_t origin);
VX_API void grCullMode(int32_t mode);
VX_API void grClipWindow(uint32_t minX, uint32_t minY, uint32_t maxX, uint32_t maxY);

/* The pixel pipeline */
VX_API void grConstantColorValue(uint32_t color);
VX_API void grColorCombine(int32_t function, int32_t factor, int32_t local, int32_t other,
                           VxBool invert);
VX_API void grAlphaCombine(int32_t function, int32_t factor, int32_t local, int32_t other,
                           VxBool invert);
VX_API void grAlphaBlendFunction(int32_t rgbSource, int32_t rgbDestination,
                                 int32_t alphaSource, int32_t alphaDestination);
VX_API void grAlphaTestFunction(int32_t function);
VX_API void grAlphaTestReferenceValue(uint8_t value);
VX_API void grDepthBufferFunction(int32_t function);

/* Saving and restoring the rendering state; block sizes come from grGet. */
VX_API void grVexilGetState(void* state);
VX_API void grVexilSetState(const void* state);
VX_API void grVexilGetVertexLayout(void* layout);
VX_API void grVexilSetVertexLayout(const void* layout);

/* Texture unit 0 and its memory */
VX_API uint32_t grTexCalcMemRequired(int32_t smallLodLog2, int32_t largeLodLog2,
                                     int32_t aspectLog2, int32_t format);
VX_API uint32_t grTexMaxAddress(int32_t tmu); /* one past the last byte of texture memory */
VX_API void grTexDownloadMipMap(int32_t tmu, uint32_t address, uint32_t evenOdd,
                                const TextureInfo* info);
VX_API void grTexSource(int32_t tmu, uint32_t address, uint32_t evenOdd,
                        const TextureInfo* info);
VX_API void grTexCombine(int32_t tmu, int32_t rgbFunction, int32_t rgbFactor,
                         int32_t alphaFunction, int32_t alphaFactor, VxBool rgbInvert,
                         VxBool alphaInvert);
VX_API void grTexFilterMode(int32_t tmu, int32_t minFilter, int32_t magFilter);
VX_API void grTexMipMapMode(int32_t tmu, int32_t mode, VxBool lodBlend);

/* Texture files */
VX_API VxBool guKptGetInfo(const char* filename, KptInfo* info);
VX_API VxBool guKptLoad(const char* filename, KptInfo* info);

/* The console keyboard */
VX_API int32_t lin_kbhit(void);
VX_API int32_t lin_getch(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(ScreenVertex) == 60, "ScreenVertex is 15 floats");
static_assert(offsetof(ScreenVertex, r) == 16 && offsetof(ScreenVertex, s0) == 36 &&
                  offsetof(ScreenVertex, q1) == 56,
              "ScreenVertex slots sit at the offsets the layout calls name");
#if defined(__i386__)
static_assert(sizeof(KptInfo) == 1056 && offsetof(KptInfo, data) == 1048 &&
                  offsetof(KptInfo, memSize) == 1052,
              "the texture-file record is 1056 bytes on the board's own platform");
#endif
#else
_Static_assert(sizeof(ScreenVertex) == 60, "ScreenVertex is 15 floats");
#endif

#endif /* VEXIL3X_H */

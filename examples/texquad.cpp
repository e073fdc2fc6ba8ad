// texquad.cpp - board test: a texture file drawn on a quad under the text console, until a
// key or the frame count ends the run.
//
//   texquad [-n <frames>] [-r <res>] [-d <dump file>] [file.kpt]
//
// With no file it draws a texture of its own, written as a texture file and read back through
// tlLoadTexture like any other, so the whole path from file to screen runs with nothing but
// the program. The texture is drawn as the texels times a white constant colour, blended over
// the frame by its alpha, so alpha-only and intensity formats show too.
#include "platform/kpt_file.h"
#include "testlib/tlib.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

static const char name[] = "texquad";
static const char purpose[] = "draws a texture file on a quad";
static const char usage[] = "-n <frames> -r <res> -d <filename> [file.kpt]";

enum { exitRun = 0, exitFailed = 1, exitUsage = 2 };

// The sample: 64 x 64 RGB 5-6-5, every level down to 1 x 1.
enum { sampleLod = 6, sampleSide = 1 << sampleLod, sampleFormat = VX_TEXFMT_RGB_565 };

// Why a file tlLoadTexture refused could not be loaded: what the system says of it, or that it
// is there and readable but no sound texture file.
static const char* whyNotLoaded(const char* path)
{
    struct stat info;
    if (stat(path, &info) != 0) return strerror(errno);
    if (S_ISDIR(info.st_mode)) return "is a directory";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    // Non-blocking, as the board's reader opens it; closed at once, nothing read.
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return strerror(errno);
    close(fd);
    return "not a sound texture file (kpt info tells what is wrong)";
}

static int printUsage(void)
{
    char* list = tlGetResolutionList();
    printf("Unrecognized command line argument\n");
    printf("%s %s\n", name, usage);
    printf("Available resolutions:\n%s\n", list != NULL ? list : "");
    free(list);
    return exitUsage;
}

// Colour bars across, darkening downwards, under a checker that halves at every level, so
// the level the board samples and the texture's orientation both show on screen.
static uint16_t sampleTexel(int level, uint32_t x, uint32_t y, uint32_t side)
{
    static const uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                       {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {40, 40, 40}};
    const uint8_t* bar = bars[x * 8 / side];
    const uint32_t shade = 255 - y * 160 / side;
    const uint32_t checker = ((x * 8 / side) + (y * 8 / side) + (uint32_t)level) % 2 ? 255 : 200;
    const uint32_t r = bar[0] * shade / 255 * checker / 255;
    const uint32_t g = bar[1] * shade / 255 * checker / 255;
    const uint32_t b = bar[2] * shade / 255 * checker / 255;
    return (uint16_t)((r * 31 + 127) / 255 << 11 | (g * 63 + 127) / 255 << 5 | (b * 31 + 127) / 255);
}

// Writes the sample as a texture file in the file format the board reads (platform/kpt_file.h):
// the header, then the levels, largest first, 16-bit texels low byte first.
static int writeSample(int fd)
{
    const uint32_t texelBytes = grTexCalcMemRequired(0, sampleLod, 0, sampleFormat);
    const size_t fileBytes = KPT_HEADER_BYTES + (size_t)texelBytes;
    uint8_t* file = (uint8_t*)calloc(fileBytes, 1);
    if (file == NULL) return 0;
    size_t at = KPT_HEADER_BYTES;
    for (int lod = sampleLod; lod >= 0; lod--) {
        const uint32_t side = 1u << lod;
        for (uint32_t y = 0; y < side; y++) {
            for (uint32_t x = 0; x < side && at + 2 <= fileBytes; x++) {
                const uint16_t texel = sampleTexel(sampleLod - lod, x, y, side);
                file[at++] = (uint8_t)texel;
                file[at++] = (uint8_t)(texel >> 8);
            }
        }
    }
    KptHeader header = {sampleFormat, sampleLod, 0, 0, 0, texelBytes, 0};
    header.crc = (uint32_t)crc32(0, file + KPT_HEADER_BYTES, texelBytes);
    kptWriteHeader(file, &header);
    size_t done = 0;
    while (done < fileBytes) {
        const ssize_t n = write(fd, file + done, fileBytes - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    free(file);
    return at == fileBytes && done == fileBytes;
}

// The sample goes through a temporary file that is gone again before the screen opens.
static int loadSample(TextureInfo* info)
{
    const char* dir = getenv("TMPDIR");
    char path[4096];
    snprintf(path, sizeof path, "%s/texquad-XXXXXX", dir != NULL && *dir != '\0' ? dir : "/tmp");
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    const int written = writeSample(fd);
    close(fd);
    int32_t tableType;
    uint8_t table[1024];
    const int loaded = written && tlLoadTexture(path, info, &tableType, table);
    unlink(path);
    return loaded;
}

int main(int argc, char** argv)
{
    int32_t resolution = 7; // "640x480"
    float width = 640.0f;
    float height = 480.0f;
    int32_t frames = -1; // until a key
    const char* textureFile = NULL;
    const char* dumpFile = NULL; // as with trishade: the first frame, and only one unless -n follows
    uint32_t clearPair[2] = {0, 0};

    grVexilInit();

    char letter;
    char** valueSlot;
    int found;
    while ((found = tlGetOpt(argc, argv, "nrd", &letter, &valueSlot)) != 0) {
        if (found < 0 || *valueSlot == NULL) return printUsage();
        if (letter == 'n') {
            frames = atoi(*valueSlot);
        } else if (letter == 'r') {
            resolution = tlGetResolutionConstant(*valueSlot, &width, &height);
        } else {
            dumpFile = *valueSlot;
            frames = 1;
        }
    }
    // The file is the one word that is neither an option nor an option's value (the scanner
    // has already refused any option without one).
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == '-') {
            i++;
            continue;
        }
        if (textureFile != NULL) return printUsage();
        textureFile = argv[i];
    }

    TextureInfo texture;
    int32_t tableType = -1;
    uint8_t table[1024];
    const int loaded = textureFile != NULL ? tlLoadTexture(textureFile, &texture, &tableType, table)
                                           : loadSample(&texture);
    if (!loaded) {
        if (textureFile != NULL)
            fprintf(stderr, "%s: cannot load texture %s: %s\n", name, textureFile, whyNotLoaded(textureFile));
        else
            fprintf(stderr, "%s: cannot load texture (the built-in sample)\n", name);
        grVexilShutdown();
        return exitFailed;
    }

    tlSetScreen(width, height);
    printf("%s:\n%s\n", name, purpose);
    printf("%s\n", grGetString(VX_VERSION));
    printf("Resolution: %s\n", tlGetResolutionString(resolution));
    printf("Texture: %s, levels %d to %d, aspect %d, format %d\n",
           textureFile != NULL ? textureFile : "built-in sample", texture.largeLodLog2,
           texture.smallLodLog2, texture.aspectLog2, texture.format);
    fflush(stdout);

    grBrdSelect(0);
    grBrdWinOpen(tlGethWnd(), resolution, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
    grGet(VX_ZDEPTH_MINMAX, sizeof clearPair, clearPair);

    // The console's font sits at the top of texture memory; the texture goes right below it.
    const uint32_t fontAddress = grTexMaxAddress(0) - grTexCalcMemRequired(7, 7, 1, VX_TEXFMT_ALPHA_8);
    const uint32_t textureAddress =
        fontAddress - grTexCalcMemRequired(texture.smallLodLog2, texture.largeLodLog2,
                                           texture.aspectLog2, texture.format);
    grTexDownloadMipMap(0, textureAddress, VX_MIPMAPLEVELMASK_BOTH, &texture);

    grVertexLayout(VX_PARAM_XY, 0, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_Q, 12, VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_ST0, 36, VX_PARAM_ENABLE);
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 60, 30, 0xffffff);
    tlConOutput("%s\nPress a key to quit\n", textureFile != NULL ? textureFile : "built-in sample");

    // The console restores all of this after every frame, so it is set once.
    grCoordinateSpace(VX_WINDOW_COORDS);
    grTexSource(0, textureAddress, VX_MIPMAPLEVELMASK_BOTH, &texture);
    grTexCombine(0, VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_FUNCTION_LOCAL,
                 VX_COMBINE_FACTOR_ZERO, 0, 0);
    // Point sampling: every texel shows as it is, with no blend across the wrapped edges.
    grTexFilterMode(0, VX_FILTER_POINT, VX_FILTER_POINT);
    grTexMipMapMode(0, VX_MIPMAP_DISABLE, 0);
    grConstantColorValue(0xffffffff);
    grColorCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_LOCAL,
                   VX_COMBINE_LOCAL_CONSTANT, VX_COMBINE_OTHER_TEXTURE, 0);
    grAlphaCombine(VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE,
                   VX_COMBINE_LOCAL_CONSTANT, VX_COMBINE_OTHER_TEXTURE, 0);
    grAlphaBlendFunction(VX_BLEND_SRC_ALPHA, VX_BLEND_ONE_MINUS_SRC_ALPHA, VX_BLEND_ONE,
                         VX_BLEND_ZERO);

    // The quad keeps the texture's proportions: 70% of the screen's height, or 90% of its
    // width when that is the smaller. Texture coordinates run 0 to 256 along the longer side.
    const int aspect = texture.aspectLog2;
    const float texWidth = aspect >= 0 ? 256.0f : 256.0f / (float)(1 << -aspect);
    const float texHeight = aspect <= 0 ? 256.0f : 256.0f / (float)(1 << aspect);
    float quadHeight = tlScaleY(0.7f);
    float quadWidth = quadHeight * texWidth / texHeight;
    if (quadWidth > tlScaleX(0.9f)) {
        quadWidth = tlScaleX(0.9f);
        quadHeight = quadWidth * texHeight / texWidth;
    }
    const float left = (width - quadWidth) * 0.5f;
    const float top = (height - quadHeight) * 0.5f;
    ScreenVertex corners[4];
    memset(corners, 0, sizeof corners);
    for (int i = 0; i < 4; i++) {
        const int right = i & 1;
        const int bottom = i >> 1;
        corners[i].x = left + (right ? quadWidth : 0.0f);
        corners[i].y = top + (bottom ? quadHeight : 0.0f);
        corners[i].q = 1.0f;
        corners[i].s0 = right ? texWidth : 0.0f;
        corners[i].t0 = bottom ? texHeight : 0.0f;
    }
    const ScreenVertex* topLeft = &corners[0];
    const ScreenVertex* topRight = &corners[1];
    const ScreenVertex* bottomLeft = &corners[2];
    const ScreenVertex* bottomRight = &corners[3];

    for (;;) {
        if (frames == 0) break;
        if (frames > 0) frames--;
        if (!tlOkToRender()) break;
        grBufferClear(0x00302018, 0, clearPair[1]);
        grDrawTriangle(topLeft, bottomRight, bottomLeft);
        grDrawTriangle(topLeft, topRight, bottomRight);
        tlConRender();
        grBufferSwap(1);
        if (dumpFile != NULL) {
            if (!tlScreenDump(dumpFile, (uint16_t)width, (uint16_t)height)) printf("Cannot open %s\n", dumpFile);
            dumpFile = NULL;
        }
        if (tlKbHit()) frames = 0;
    }

    grVexilShutdown();
    free(texture.data);
    return exitRun;
}

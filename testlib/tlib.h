/* tlib.h - the test utility library for board test programs.
 *
 * tlib is the common ground of board test programs: it reads their options, knows the
 * board's screen resolutions, scales screen fractions to pixels, tells board types apart,
 * keeps a text console drawn over every frame, builds matrices and transforms and projects
 * vertices, loads texture files and dumps the frame on display to a run-length-coded file.
 * It draws only through the board's rendering library (vexil3x.h).
 *
 * Conventions
 *   - Plain functions over file-scope state, one thread. Results are plain integers: 1 for
 *     success, 0 for failure. Lookups that find nothing answer 255 (a resolution code) or
 *     "unknown" (a resolution name) and leave their out-parameters untouched.
 *   - Array operations take (destination, source, count), destination first; they may work
 *     in place.
 *   - Positions are screen fractions, 0.0 (left or top edge) to 1.0 (right or bottom edge),
 *     until tlScaleX and tlScaleY turn them into pixels. Angles are in degrees. Vertex
 *     colours are floats from 0 to 255; console colours are 32-bit colour values.
 *   - Memory a call hands out (the resolution list, a loaded texture's texels) belongs to the
 *     caller, who releases it with free().
 *   - The environment variable KZ_VEXIL_NO_FONT, set to anything, switches the console off.
 */
#ifndef TLIB_H
#define TLIB_H

#include <stdint.h>

#include "platform/vexil3x.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Set-up and host services ------------------------------------------------------- */

typedef struct ResolutionEntry {
    const char* name; /* "640x480": width, x, height */
    int32_t code;     /* the resolution code grBrdWinOpen takes */
    float width;      /* pixels */
    float height;
} ResolutionEntry;

/* Scans argv for "-<letter>" words, one scan per process. Returns 1 with *letter and
 * *value (the argv slot after the option word: the option's value, or the terminating
 * null when the option is the last word), 0 when no option is left, -1 for a letter not
 * in optionLetters (and -1 again on every later call). */
int tlGetOpt(int argc, char** argv, const char* optionLetters, char* letter, char*** value);

int32_t tlGetResolutionConstant(const char* name, float* width, float* height);
void tlGetDimsByConst(int32_t code, float* width, float* height);
const char* tlGetResolutionString(int32_t code);
char* tlGetResolutionList(void); /* "320x200 | 320x240 | ... | 400x300", caller frees */

void tlSetScreen(float width, float height);
float tlScaleX(float fraction);
float tlScaleY(float fraction);

int32_t tlZelvoType(void); /* board type 1 to 4, by the hardware name */
int32_t tlOkToRender(void);
uint32_t tlGethWnd(void);
int32_t tlKbHit(void);
int32_t tlGetCH(void); /* waits for a key; its character, -128 to 127 */
void tlSleep(int32_t seconds);
void tlErrorMessage(const char* text);

/* ---- Text console --------------------------------------------------------------------- */

/* Sets the console up over the rectangle (left, top)-(right, bottom) in screen fractions,
 * columns x rows cells, drawn in colour. Call after the screen is open. */
void tlConSet(float left, float top, float right, float bottom, int32_t columns, int32_t rows,
              uint32_t color);
/* printf into the console; returns the characters formatted, 0 when the console is off. */
int32_t tlConOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tlConClear(void);
/* Draws the console over the frame; the caller's rendering state and vertex layout are
 * saved before and restored after. */
void tlConRender(void);

/* ---- Geometry --------------------------------------------------------------------------- */

/* Declares every ScreenVertex slot to the rendering library. */
void tlVertexLayout(void);

typedef struct ModelVertex {
    float x, y, z, w;
    float attr[6]; /* carried through every operation bit for bit */
} ModelVertex;

/* 4x4 matrix, row by row; points are row vectors on the left, so translation is row 3. */
typedef struct Matrix4 {
    float m[16];
} Matrix4;

/* Each builder returns its own static matrix, rewritten by its next call. */
Matrix4* tlIdentity(void);
Matrix4* tlXRotation(float degrees);
Matrix4* tlYRotation(float degrees);
Matrix4* tlZRotation(float degrees);
Matrix4* tlTranslation(float x, float y, float z);
void tlSetMatrix(const Matrix4* matrix);  /* current = matrix */
void tlMultMatrix(const Matrix4* matrix); /* current = current x matrix */

void tlTransformVertices(ModelVertex* destination, const ModelVertex* source, uint32_t count);
void tlProjectVertices(ModelVertex* destination, const ModelVertex* source, uint32_t count);
void tlCProjectVertices(ModelVertex* destination, const ModelVertex* source, uint32_t count);

/* ---- Texture files ----------------------------------------------------------------------- */

/* Loads a texture file into a new block (caller frees info->data). Returns 1, or 0 with
 * info, tableType and table untouched. tableType: 0 or 2 for the table formats (table gets
 * 1024 bytes), -1 for none. */
int tlLoadTexture(const char* filename, TextureInfo* info, int32_t* tableType, void* table);

/* ---- Screen dump ------------------------------------------------------------------------- */

/* Unpacks width x height pixels of pixelSize bytes from a run-length packet stream. */
int32_t SimpleRleDecode(uint16_t width, uint16_t height, uint8_t pixelSize,
                        const uint8_t* source, uint8_t* destination);
/* Writes the frame on display to a screen-dump file; 1 on success, 0 on failure. */
int32_t tlScreenDump(const char* filename, uint16_t width, uint16_t height);

#ifdef __cplusplus
}
#endif

#endif /* TLIB_H */

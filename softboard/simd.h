// simd.h - the board's one SIMD switch: SOFTBOARD_SSE2 is 1 where the SSE2 code is built.
#ifndef SOFTBOARD_SIMD_H
#define SOFTBOARD_SIMD_H

// SOFTBOARD_SIMD is the build's option (CMake -DSOFTBOARD_SIMD=OFF turns it off); a build that
// does not say gets the SSE2 code wherever the target has SSE2. Files whose code differs
// choose whole functions with it, never lines inside one; the SSE2 span loops draw exactly
// the plain loops' pixels, and which of the two runs is also a run-time choice (Loops).
#ifndef SOFTBOARD_SIMD
#define SOFTBOARD_SIMD 1
#endif

#if SOFTBOARD_SIMD && defined(__SSE2__)
#define SOFTBOARD_SSE2 1
#include <emmintrin.h>
#else
#define SOFTBOARD_SSE2 0
#endif

#endif

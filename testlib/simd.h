// simd.h - tlib's one SIMD switch: TLIB_SSE2 is 1 where the SSE2 paths are built.
#ifndef TLIB_SIMD_H
#define TLIB_SIMD_H

// TLIB_SIMD is the build's option (CMake -DTLIB_SIMD=OFF turns it off); a build that does not
// say gets the SSE2 paths wherever the target has SSE2. The plain paths are the reference:
// they write the same bytes.
#ifndef TLIB_SIMD
#define TLIB_SIMD 1
#endif

#if TLIB_SIMD && defined(__SSE2__)
#define TLIB_SSE2 1
#include <emmintrin.h>
#else
#define TLIB_SSE2 0
#endif

#endif

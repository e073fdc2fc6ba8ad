// simd.h - the board's one SIMD switch: SOFTBOARD_SSE2 is 1 where the SSE2 code is built,
// SOFTBOARD_AVX2 and SOFTBOARD_AVX512 where the AVX2 and AVX-512 code is built beside it.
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

// The AVX2 loops are built wherever the SSE2 ones are, whatever the processor the build
// targets: each AVX2 function carries SOFTBOARD_AVX2_TARGET, so only its own code uses the
// wider instructions, and it runs only where the processor has them (widestLoops,
// pipeline.h). A whole file built with -mavx2 would not do: the inline functions of the
// headers it includes would be compiled there too, and the linker may keep that copy for
// every caller.
#if SOFTBOARD_SSE2 && (defined(__GNUC__) || defined(__clang__))
#define SOFTBOARD_AVX2 1
#define SOFTBOARD_AVX2_TARGET __attribute__((target("avx2")))
#include <immintrin.h>
#else
#define SOFTBOARD_AVX2 0
#endif

// The AVX-512 ramp likewise, wherever the AVX2 loops are built: its functions carry
// SOFTBOARD_AVX512_TARGET, and run only where the processor has every one of these.
#if SOFTBOARD_AVX2
#define SOFTBOARD_AVX512 1
#define SOFTBOARD_AVX512_TARGET __attribute__((target("avx2,bmi2,avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi2")))
#else
#define SOFTBOARD_AVX512 0
#endif

#endif

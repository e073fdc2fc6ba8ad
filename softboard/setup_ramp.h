// setup_ramp.h - the opaque ramp of iterated colour set up in one pass, from the caller's
// vertices straight to the SSE2 ramp's per-triangle data (setup.cpp): the state most small
// triangles are drawn in, with nothing decided again per triangle.
#ifndef SOFTBOARD_SETUP_RAMP_H
#define SOFTBOARD_SETUP_RAMP_H

#include "softboard/setup.h"
#include "softboard/simd.h"

#include <cstdint>

namespace softboard {

struct Target;
namespace sse2 {
struct RampTriangle;
}

// What that set-up reads of the settings, taken once when one of them changes: both slots
// declared, at these byte offsets of a vertex record; the origin and its screen height in
// sub-pixel units; the cull mode.
struct RampSettings {
    int32_t xy = 0, rgb = 0;
    bool lowerLeft = false;
    int64_t bottom = 0;
    int32_t cullMode = 0;
};

#if SOFTBOARD_SSE2
// setupTriangle with the colour planes alone, then sse2::prepareRamp, the very same values:
// out gets its edges, box and origin (its planes are left as they were), ramp all of the
// ramp's data, whose spans write into target.
SetupResult setupRamp(const RampSettings& settings, const void* a, const void* b, const void* c, Target target,
                      Triangle& out, sse2::RampTriangle& ramp);
#endif
#if SOFTBOARD_AVX2
// setupRamp built for a processor with AVX2 (the same operations, fewer instructions), called
// only where it has them.
SetupResult setupRampAvx2(const RampSettings& settings, const void* a, const void* b, const void* c, Target target,
                          Triangle& out, sse2::RampTriangle& ramp);
#endif

} // namespace softboard

#endif

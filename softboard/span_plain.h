// span_plain.h - the plain span loops, the reference the SSE2 loops match pixel for pixel: the
// ramp loop and the general loop, each with its per-triangle data.
//
// Every loop rounds a channel value v (0..255 scale) to n bits as floor(v * (2^n - 1) / 255 + 1/2).
#ifndef SOFTBOARD_SPAN_PLAIN_H
#define SOFTBOARD_SPAN_PLAIN_H

#include "softboard/framebuffer.h"
#include "softboard/pipeline.h"
#include "softboard/raster.h"
#include "softboard/setup.h"
#include "softboard/texture.h"

#include <algorithm>
#include <cstdint>

namespace softboard {

// Where a loop writes: the back buffer, rows stride pixels apart.
struct Target {
    uint16_t* pixels;
    int stride;
};

// ---- the ramp loop: colour straight from the iterated channels or the constant colour,
// written opaque, each channel stepped in n.16 fixed point along the span ----

// n.16 fixed point of a channel's levels; saturated so no double-to-integer conversion can
// overflow, NaN mapped to zero.
inline int64_t toFixed16(double levels)
{
    const double scaled = levels * 65536.0;
    if (!(scaled > -1099511627776.0)) return scaled < 0 ? -(int64_t{1} << 40) : 0; // -2^40 or NaN
    if (scaled > 1099511627776.0) return int64_t{1} << 40;
    // floor(scaled + 1/2): below 2^41 every such double converts to int64 exactly, so it is
    // the truncation, less one where that rounded up. Without a branch: it runs on every
    // span, and which way it goes is anyone's guess.
    const double v = scaled + 0.5;
    const int64_t truncated = int64_t(v);
    return truncated - int64_t(double(truncated) > v);
}

constexpr int64_t kHalfLevel = int64_t{1} << 15; // + 1/2 level turns the >> 16 into rounding

// A pixel of n.16 channel values known to be in range.
inline uint16_t rampPixel(int32_t r, int32_t g, int32_t b)
{
    return uint16_t(((r >> 16) << 11) | ((g >> 16) << 5) | (b >> 16));
}

// The ramp loop's per-triangle data: the red, green and blue planes rescaled to the channel's
// own levels (0..31 or 0..63 for 0..255); spans turn them into n.16 fixed point. The steps
// along x are the same for every span: taken once.
struct RampTriangle {
    const Triangle* tri;
    Target target;
    Plane level[3];
    int64_t levelStep[3];
};
RampTriangle prepareRamp(const Pipeline& pipeline, const Triangle& tri, Target target);

// One span of the ramp loop. writeRamp(row, n, r, g, b) writes the n pixels of a span whose
// n.16 channels start at r, g, b, step by levelStep and stay in range all along, so that
// 32 bits carry them; the plain and the SSE2 ramp loops differ in that writer alone.
template <typename WriteRamp>
inline void rampSpan(const RampTriangle& ramp, const Span& span, WriteRamp&& writeRamp)
{
    const Triangle& tri = *ramp.tri;
    uint16_t* row = ramp.target.pixels + size_t(span.y) * size_t(ramp.target.stride) + span.x0;
    const int n = span.x1 - span.x0;
    const double px = span.x0 + 0.5, py = span.y + 0.5;
    const int64_t* step = ramp.levelStep;
    static constexpr int64_t kTop[3] = {(31 << 16) | 0xffff, (63 << 16) | 0xffff, (31 << 16) | 0xffff};
    const int64_t start[3] = {toFixed16(tri.at(ramp.level[0], px, py)) + kHalfLevel,
                              toFixed16(tri.at(ramp.level[1], px, py)) + kHalfLevel,
                              toFixed16(tri.at(ramp.level[2], px, py)) + kHalfLevel};
    bool inRange = true;
    for (int c = 0; c < 3; ++c) {
        const int64_t end = start[c] + int64_t(n - 1) * step[c];
        inRange = inRange && std::min(start[c], end) >= 0 && std::max(start[c], end) <= kTop[c];
    }
    if (inRange) {
        // Both ends in range and the values linear between them: every value is in range,
        // and below 2^22, so 32 bits carry the loop.
        if (step[0] == 0 && step[1] == 0 && step[2] == 0) {
            fillPixels(row, size_t(n), rampPixel(int32_t(start[0]), int32_t(start[1]), int32_t(start[2])));
            return;
        }
        writeRamp(row, n, int32_t(start[0]), int32_t(start[1]), int32_t(start[2]));
        return;
    }
    // Values that step past the channel's range (vertex colours outside 0..255, or a ramp
    // that rounds just past an end) are clamped pixel by pixel.
    int64_t v[3] = {start[0], start[1], start[2]};
    for (int i = 0; i < n; ++i) {
        int64_t level[3];
        for (int c = 0; c < 3; ++c) {
            level[c] = std::clamp<int64_t>(v[c], 0, kTop[c]) >> 16;
            v[c] += step[c];
        }
        row[i] = uint16_t((level[0] << 11) | (level[1] << 5) | level[2]);
    }
}

void runRamp(const RampTriangle& ramp, const Span* batch, int count);

// ---- the general loop: every stage per pixel in float, attributes evaluated from their
// planes at each pixel centre, so its result does not depend on where a span starts ----

struct GeneralTriangle {
    const Pipeline* pipeline;
    const Triangle* tri;
    const DecodedTexture* texture;
    Target target;
    bool textured; // the texture stage runs (a combine reads the texture)
};
GeneralTriangle prepareGeneral(const Pipeline& pipeline, const Triangle& tri, const DecodedTexture& texture,
                               Target target);

void runGeneral(const GeneralTriangle& general, const Span* batch, int count);

} // namespace softboard

#endif

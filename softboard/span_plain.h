// span_plain.h - the plain span loops, the reference the SSE2 loops match pixel for pixel: the
// ramp loop and the general loop, each with its per-triangle data.
//
// Every loop rounds a channel value v (0..255 scale) to n bits by the rule in combine.h,
// floor(v * (2^n - 1) / 255 + 1/2).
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
// written opaque, each channel stepped in 32.32 fixed point along the span ----

// 32.32 fixed point of a channel's levels; saturated at 2^18 levels, far past any channel's
// range, so that no double-to-integer conversion and no product of a step with a span's
// length (below 2^12 pixels) can overflow; NaN maps to zero.
inline int64_t toFixed32(double levels)
{
    constexpr double kLimit = 1125899906842624.0; // 2^50
    const double scaled = levels * 4294967296.0;
    if (!(scaled > -kLimit)) return scaled < 0 ? -(int64_t{1} << 50) : 0; // NaN -> 0
    if (scaled > kLimit) return int64_t{1} << 50;
    // floor(scaled + 1/2): below 2^51 every such double converts to int64 exactly, so it is
    // the truncation, less one where that rounded up. Without a branch: it runs on every
    // span, and which way it goes is anyone's guess.
    const double v = scaled + 0.5;
    const int64_t truncated = int64_t(v);
    return truncated - int64_t(double(truncated) > v);
}

// kRoundHalf (combine.h) in 32.32: the >> 32 then rounds as every loop does.
constexpr int64_t kHalfLevel = (int64_t{1} << 31) + (int64_t{1} << 19);

// A pixel of 32.32 channel values known to be in range.
inline uint16_t rampPixel(int64_t r, int64_t g, int64_t b)
{
    return uint16_t(((r >> 32) << 11) | ((g >> 32) << 5) | (b >> 32));
}

// The ramp loop's per-triangle data: the red, green and blue planes rescaled to the channel's
// own levels (0..31 or 0..63 for 0..255); spans start each channel from its plane, in double,
// at the span's first pixel centre and step it in 32.32 fixed point. The steps along x are
// the same for every span: taken once, each within 2^-33 of a level of the plane's, so a
// channel is within 2^-21 of a level of its plane's value anywhere along a span of the widest
// screen.
struct RampTriangle {
    const Triangle* tri;
    Target target;
    Plane level[3];
    int64_t levelStep[3];
    // Every channel stays in range over the whole triangle (Triangle::colourInRange, or the
    // constant colour): a span's 32.32 values then lie between 0.5 - 2^-7 and
    // 2^n - 0.5 + 2^-7 levels at both its ends, which is the check a span makes otherwise,
    // so spans go straight to the writer.
    bool inRange;
    bool flat; // no channel steps along x: a span is one pixel value
};
RampTriangle prepareRamp(const Pipeline& pipeline, const Triangle& tri, Target target);

// Along a span a channel runs in 8.24 fixed point, a level its top eight bits: from
// (v >> 8) at the first pixel of a stretch, v its 32.32 value there, adding (step >> 8) a
// pixel. Stretches are kRampStretch pixels long from the span's start, and the last, past
// the span's last whole group of eight, starts at that group's end (the SSE2 loop writes
// eight pixels a step). Each pixel of a stretch falls less than 2^-24 of a level a pixel
// below the 32.32 sum, so no pixel is more than (kRampStretch + 8) x 2^-24 = 2^-18 of a
// level below it: well inside the rounding's margin (combine.h).
constexpr int kRampStretch = 56;

// One span of the ramp loop. writeRamp(row, n, r, g, b) writes the n pixels of a span whose
// 32.32 channels start at r, g, b, step by levelStep and stay in range all along; the plain
// and the SSE2 ramp loops differ in that writer alone.
// floor(levels x 2^32 + 1/2) for a value known to lie well inside toFixed32's limits: the same
// value toFixed32 gives, without its clamps.
inline int64_t toFixed32InRange(double levels)
{
    const double v = levels * 4294967296.0 + 0.5;
    const int64_t truncated = int64_t(v);
    return truncated - int64_t(double(truncated) > v);
}

// One span of the ramp loop. writeRamp(row, n, r, g, b) writes the n pixels of a span whose
// 32.32 channels start at r, g, b, step by levelStep and stay in range all along; the plain
// and the SSE2 ramp loops differ in that writer alone.
template <typename WriteRamp>
inline void rampSpan(const RampTriangle& ramp, const Span& span, WriteRamp&& writeRamp)
{
    const Triangle& tri = *ramp.tri;
    uint16_t* row = ramp.target.pixels + size_t(span.y) * size_t(ramp.target.stride) + span.x0;
    const int n = span.x1 - span.x0;
    const double px = span.x0 + 0.5, py = span.y + 0.5;
    if (ramp.inRange) {
        const int64_t r = toFixed32InRange(tri.at(ramp.level[0], px, py)) + kHalfLevel;
        const int64_t g = toFixed32InRange(tri.at(ramp.level[1], px, py)) + kHalfLevel;
        const int64_t b = toFixed32InRange(tri.at(ramp.level[2], px, py)) + kHalfLevel;
        if (ramp.flat) {
            fillPixels(row, size_t(n), rampPixel(r, g, b));
        } else {
            writeRamp(row, n, r, g, b);
        }
        return;
    }
    const int64_t* step = ramp.levelStep;
    static constexpr int64_t kTop[3] = {(int64_t{32} << 32) - 1, (int64_t{64} << 32) - 1, (int64_t{32} << 32) - 1};
    // The 8.24 steps fall up to one unit a pixel below the 32.32 sum, over a stretch and the
    // rest (fewer than 64 pixels) less than 2^14 in 32.32: a span that comes closer than that
    // to the bottom of the range could step below zero, where the top bits are all ones (a
    // white pixel for black). Such spans are clamped pixel by pixel.
    constexpr int64_t kBottom = int64_t{1} << 14;
    static_assert((kRampStretch + 8) * 256 <= kBottom, "the most the steps fall short, in 32.32");
    const int64_t start[3] = {toFixed32(tri.at(ramp.level[0], px, py)) + kHalfLevel,
                              toFixed32(tri.at(ramp.level[1], px, py)) + kHalfLevel,
                              toFixed32(tri.at(ramp.level[2], px, py)) + kHalfLevel};
    bool inRange = true;
    for (int c = 0; c < 3; ++c) {
        const int64_t end = start[c] + int64_t(n - 1) * step[c];
        inRange = inRange && std::min(start[c], end) >= kBottom && std::max(start[c], end) <= kTop[c];
    }
    if (inRange) {
        // Both ends in range and the values linear between them: every value is in range.
        if (ramp.flat) {
            fillPixels(row, size_t(n), rampPixel(start[0], start[1], start[2]));
            return;
        }
        writeRamp(row, n, start[0], start[1], start[2]);
        return;
    }
    // Values that pass the channel's range (vertex colours outside 0..255) are clamped pixel
    // by pixel, each from its own pixel centre.
    for (int i = 0; i < n; ++i) {
        int64_t level[3];
        for (int c = 0; c < 3; ++c) {
            const int64_t v = toFixed32(tri.at(ramp.level[c], px + i, py)) + kHalfLevel;
            level[c] = std::clamp<int64_t>(v, 0, kTop[c]) >> 32;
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

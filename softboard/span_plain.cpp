// span_plain.cpp - the plain span loops: the ramp loop one pixel at a time, and the general
// loop, the reference for every other.
#include "softboard/span_plain.h"

#include "platform/vexil3x.h"

#include <cmath>

namespace softboard {

namespace {

// n pixels of channels starting at the 32.32 values v, every value known to stay in range,
// in stretches of 8.24 fixed point as span_plain.h has them.
void writeRamp(const RampTriangle& ramp, uint16_t* row, int n, int64_t r, int64_t g, int64_t b)
{
    const int64_t start[3] = {r, g, b};
    uint32_t step[3];
    // The 32.32 step loses its low 8 bits here, so adding it pixel after pixel drifts slightly
    // from the exact line; restarting each stretch from the 64-bit start keeps that drift from
    // building up along the span.
    for (int c = 0; c < 3; ++c) step[c] = uint32_t(ramp.levelStep[c] >> 8);
    // The last n mod 8 pixels are a stretch of their own, restarted from the exact value: with n =
    // 21 the final stretch is pixels 16 to 20, and with n = 5 there is just one stretch of five.
    const int whole = n & ~7;
    for (int first = 0; first < n;) {
        const int end = first < whole ? std::min(first + kRampStretch, whole) : n;
        uint32_t v[3]; // wrapping: only values inside the span matter, and they are in range
        for (int c = 0; c < 3; ++c) v[c] = uint32_t((start[c] + int64_t(first) * ramp.levelStep[c]) >> 8);
        for (int i = first; i < end; ++i) {
            // The top 8 bits of an 8.24 value are the level, packed unmasked: a green of 64 would
            // shift to 2048 and set red's lowest bit, hence the need for values in range.
            row[i] = uint16_t(((v[0] >> 24) << 11) | ((v[1] >> 24) << 5) | (v[2] >> 24));
            for (int c = 0; c < 3; ++c) v[c] += step[c];
        }
        first = end;
    }
}

Rgba textureStage(const GeneralTriangle& job, double px, double py)
{
    const Pipeline& p = *job.pipeline;
    const Triangle& tri = *job.tri;
    const DecodedTexture& tex = *job.texture;
    // An invalid texture keeps this texel and still goes through the combine below, with none of
    // its levels read.
    Texel texel{0, 0, 0, 1};
    if (tex.valid) {
        double q = tri.at(tri.q, px, py);
        // Keeps the divisor at least 1e-30 in magnitude with its sign, so the reciprocal stays
        // finite; a zero q counts as positive.
        if (std::fabs(q) < 1e-30) q = q < 0 ? -1e-30 : 1e-30;
        const double invQ = 1.0 / q;
        const double s = tri.at(tri.s, px, py) * invQ;
        const double t = tri.at(tri.t, px, py) * invQ;
        int level = 0;
        int filter = p.magFilter;
        // Without this, level 0 and the magnification filter stand. The slopes follow the quotient
        // rule: s and t are already divided by q, so each slope is (numerator's slope - quotient *
        // q's slope) / q.
        if (p.needsLod) {
            // Texture units per pixel along x and y, of s/q and t/q.
            const double dsdx = (tri.s.dx - s * tri.q.dx) * invQ, dtdx = (tri.t.dx - t * tri.q.dx) * invQ;
            const double dsdy = (tri.s.dy - s * tri.q.dy) * invQ, dtdy = (tri.t.dy - t * tri.q.dy) * invQ;
            const double texels = tex.levels[0].texelsPerUnit;
            // The longer of the two pixel steps decides, kept squared because halving the
            // logarithm does the square root's work: 4 texels a pixel gives rho2 = 16 and lod = 2.
            const double rho2 = std::max(dsdx * dsdx + dtdx * dtdx, dsdy * dsdy + dtdy * dtdy) * texels * texels;
            const double lod = 0.5 * std::log2(rho2);
            // A rho2 of zero gives minus infinity, which fails this test as NaN does, so both stay
            // magnified at level 0.
            if (lod > 0) {
                filter = p.minFilter;
                // Rounds to the nearest level, 1.4 to 1 and 1.5 to 2. The cap at 64 comes before
                // the conversion to int, which an infinite lod would overflow.
                if (p.mipmap) level = std::min(int(std::floor(std::min(lod, 64.0) + 0.5)), tex.levelCount - 1);
            }
        }
        texel = filter == VX_FILTER_BILINEAR ? sampleBilinear(tex, level, s, t) : samplePoint(tex, level, s, t);
    }
    // Texture combine: local is the texel, other the previous unit's output, of which there
    // is none: zero.
    Rgba out;
    const float texelC[3] = {texel.r, texel.g, texel.b};
    for (int c = 0; c < 3; ++c) {
        // In the order generalSpan uses: zero, local, other's alpha, local alpha, texture alpha.
        // The third is zero because no unit comes before this one.
        const float sources[kFactorSources] = {0.0f, texelC[c], 0.0f, texel.a, texel.a};
        out.c[c] = applyCombine(p.texRgb, 0.0f, texelC[c], texel.a, sources);
    }
    const float alphaSources[kFactorSources] = {0.0f, texel.a, 0.0f, texel.a, texel.a};
    out.c[3] = applyCombine(p.texAlpha, 0.0f, texel.a, texel.a, alphaSources);
    return out;
}

template <bool kTextured, bool kBlend>
void generalSpan(const GeneralTriangle& job, const Span& span)
{
    const Pipeline& p = *job.pipeline;
    const Triangle& tri = *job.tri;
    uint16_t* row = job.target.pixels + size_t(span.y) * size_t(job.target.stride);
    const double py = span.y + 0.5;
    constexpr double kToUnit = 1.0 / 255.0;
    for (int x = span.x0; x < span.x1; ++x) {
        const double px = x + 0.5;
        // All three sources are filled for each pixel, since the pipeline picks local and other by
        // index, separately for colour and alpha.
        Rgba src[kColourSources];
        // The product is taken in double, rounded to float and only then clamped; loops meant to
        // match this one must keep that order.
        src[int(ColourSource::Iterated)] = {{clamp01(float(tri.at(tri.r, px, py) * kToUnit)),
                                             clamp01(float(tri.at(tri.g, px, py) * kToUnit)),
                                             clamp01(float(tri.at(tri.b, px, py) * kToUnit)),
                                             clamp01(float(tri.at(tri.a, px, py) * kToUnit))}};
        // Untextured, a factor of texture alpha reads 1.
        src[int(ColourSource::Texture)] = kTextured ? textureStage(job, px, py) : Rgba{{0.0f, 0.0f, 0.0f, 1.0f}};
        src[int(ColourSource::Constant)] = p.constant;

        const Rgba& local = src[int(p.colourLocal)];
        const Rgba& other = src[int(p.colourOther)];
        const float textureAlpha = src[int(ColourSource::Texture)].c[3];
        float out[4];
        for (int c = 0; c < 3; ++c) {
            const float sources[kFactorSources] = {0.0f, local.c[c], other.c[3], local.c[3], textureAlpha};
            out[c] = applyCombine(p.colour, other.c[c], local.c[c], local.c[3], sources);
        }
        const float localAlpha = src[int(p.alphaLocal)].c[3];
        const float otherAlpha = src[int(p.alphaOther)].c[3];
        const float alphaSources[kFactorSources] = {0.0f, localAlpha, otherAlpha, localAlpha, textureAlpha};
        out[3] = applyCombine(p.alpha, otherAlpha, localAlpha, localAlpha, alphaSources);

        // An alpha in 0..1 rounds to an index in 0..255: 0.5 gives 128 and 1.0 gives 255. A
        // failing pixel leaves before the row is read or written, so its old value stays.
        if (!p.alphaPasses[uint32_t(out[3] * 255.0f + kRoundHalf)]) continue;

        if constexpr (kBlend) {
            const uint16_t old = row[x];
            const float dst[3] = {float(old >> 11) * (1.0f / 31.0f), float((old >> 5) & 63) * (1.0f / 63.0f),
                                  float(old & 31) * (1.0f / 31.0f)};
            for (int c = 0; c < 3; ++c) {
                // By BlendValue: none, source alpha, the other side's colour.
                const float sourceValues[3] = {0.0f, out[3], dst[c]};
                const float destinationValues[3] = {0.0f, out[3], out[c]};
                // A factor is base + sign * value: base 1, sign -1 and source alpha 0.25 make
                // 0.75. Both factors are worked out before out[c] is overwritten, so the
                // destination's factor sees the unblended source colour, and out[3] is left alone
                // for all three channels.
                const float fs = p.blendSource.base + p.blendSource.sign * sourceValues[int(p.blendSource.value)];
                const float fd = p.blendDestination.base +
                                 p.blendDestination.sign * destinationValues[int(p.blendDestination.value)];
                // The sum can pass 1, as 0.8 + 0.5 does when both factors are 1, so it is clamped
                // before packing.
                out[c] = clamp01(out[c] * fs + dst[c] * fd);
            }
        }
        row[x] = packUnit(out[0], out[1], out[2]);
    }
}

template <bool kTextured, bool kBlend>
void generalSpans(const GeneralTriangle& job, const Span* batch, int count)
{
    for (int i = 0; i < count; ++i) generalSpan<kTextured, kBlend>(job, batch[i]);
}

} // namespace

// Keeps the address of tri, which must therefore outlive every runRamp on the result.
RampTriangle prepareRamp(const Pipeline& pipeline, const Triangle& tri, Target target)
{
    RampTriangle ramp;
    ramp.tri = &tri;
    ramp.target = target;
    // Channel planes rescaled from 0..255 to the channel's own levels, once per triangle.
    static constexpr double kLevels[3] = {31.0 / 255.0, 63.0 / 255.0, 31.0 / 255.0};
    const Plane* iterated[3] = {&tri.r, &tri.g, &tri.b};
    const uint32_t constant[3] = {pipeline.constant8.r, pipeline.constant8.g, pipeline.constant8.b};
    for (int c = 0; c < 3; ++c) {
        if (pipeline.fastFromConstant) {
            ramp.level[c] = Plane{double(constant[c]) * kLevels[c], 0.0, 0.0};
        } else {
            ramp.level[c] = Plane{iterated[c]->v0 * kLevels[c], iterated[c]->dx * kLevels[c], iterated[c]->dy * kLevels[c]};
        }
        ramp.levelStep[c] = toFixed32(ramp.level[c].dx);
    }
    // A constant is the same at every pixel, so only iterated colours depend on the triangle's own
    // flag.
    ramp.inRange = pipeline.fastFromConstant || tri.colourInRange;
    // Tested on the fixed-point steps, so a slope too small for them counts as flat. It speaks for
    // x alone: the colour may still change from row to row through dy.
    ramp.flat = ramp.levelStep[0] == 0 && ramp.levelStep[1] == 0 && ramp.levelStep[2] == 0;
    return ramp;
}

void runRamp(const RampTriangle& ramp, const Span* batch, int count)
{
    for (int i = 0; i < count; ++i) {
        rampSpan(ramp, batch[i], [&ramp](uint16_t* row, int n, int64_t r, int64_t g, int64_t b) {
            writeRamp(ramp, row, n, r, g, b);
        });
    }
}

// Holds the addresses of the pipeline, triangle and texture, so all three must outlive the spans
// drawn with it.
GeneralTriangle prepareGeneral(const Pipeline& pipeline, const Triangle& tri, const DecodedTexture& texture,
                               Target target)
{
    return {&pipeline, &tri, &texture, target, pipeline.needsTexture};
}

// Blending and texturing are the same for the whole triangle, so the loop's variant is chosen once
// a batch and not at each pixel.
void runGeneral(const GeneralTriangle& general, const Span* batch, int count)
{
    const bool blend = general.pipeline->blend;
    if (general.textured) {
        blend ? generalSpans<true, true>(general, batch, count) : generalSpans<true, false>(general, batch, count);
    } else {
        blend ? generalSpans<false, true>(general, batch, count) : generalSpans<false, false>(general, batch, count);
    }
}

} // namespace softboard

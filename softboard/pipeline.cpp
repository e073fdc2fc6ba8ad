// pipeline.cpp - choosing the stages and the span loop for a state.
#include "softboard/pipeline.h"

#include "platform/vexil3x.h"
#include "softboard/setup.h"
#include "softboard/simd.h"

#include <cstring>
#include <type_traits>

namespace softboard {

namespace {

// Which source a combine gives back unchanged, if it computes nothing. Judged on its terms,
// so that every function and factor that come to one value (other x 1, (other - local) x 1
// + local, other x 0 + local, ...) take one span loop: state that changes no value changes
// no pixel.
bool passesThrough(const CombineSetting& c, ColourSource& source)
{
    const CombineTerms t = combineTerms(c.function, c.factor, c.invert != 0);
    if (t.invertSign != 1 || t.factorSign != 0 || t.addLocalAlpha != 0) return false;
    const float other = t.otherScale * t.factorBase, local = t.localScale * t.factorBase + t.addLocal;
    if (other == 0 && local == 1) {
        source = localSource(c);
        return true;
    }
    if (other == 1 && local == 0) {
        source = otherSource(c);
        return true;
    }
    return false;
}

bool isCombine(const CombineSetting& c, int32_t function, int32_t factor, int32_t local, int32_t other)
{
    return c.function == function && c.factor == factor && c.local == local && c.other == other && !c.invert;
}

// Whether a loop of the blending kind can take this blend: factors of none or source alpha
// only (the others read a colour).
bool blendReadsOnlyAlpha(const Pipeline& p)
{
    return p.blendSource.value != BlendValue::OtherColour && p.blendDestination.value != BlendValue::OtherColour;
}

// What the textured loop needs for a white texture, worked out by the general loop's own
// stages. A white texel filters to 255 x 1/255 whatever the weights (255 + 0 x weight), so
// the combined colour is the same at every pixel; four opaque texels filter likewise to one
// alpha, and where the destination factor is then zero the pixel does not depend on what was
// there. Alpha 0 gives factors 0 and 1 for "source over" and "added": the blend then gives
// the old pixel back bit for bit (1 x each 5- and 6-bit level, clamped and rounded, is that
// level), so such pixels need no work at all.
void whiteTexture(Pipeline& p, bool blend)
{
    const float texel = 255.0f * (1.0f / 255.0f);
    for (int c = 0; c < 3; ++c) {
        const float texelSources[kFactorSources] = {0.0f, texel, 0.0f, texel, texel};
        const float fromTexture = applyCombine(p.texRgb, 0.0f, texel, texel, texelSources);
        const float local = p.constant.c[c];
        const float sources[kFactorSources] = {0.0f, local, texel, p.constant.c[3], texel};
        p.whiteColour[c] = applyCombine(p.colour, fromTexture, local, p.constant.c[3], sources);
    }
    const float texelSources[kFactorSources] = {0.0f, texel, 0.0f, texel, texel};
    p.fullAlpha = clamp01(applyCombine(p.texAlpha, 0.0f, texel, texel, texelSources));
    auto factor = [](const BlendTerm& term, float alpha) {
        return term.base + term.sign * (term.value == BlendValue::SourceAlpha ? alpha : 0.0f);
    };
    const float fs = factor(p.blendSource, p.fullAlpha), fd = factor(p.blendDestination, p.fullAlpha);
    p.fullShortcut = !blend || fd == 0.0f;
    p.fullPasses = p.alphaPasses[uint32_t(p.fullAlpha * 255.0f + kRoundHalf)] != 0;
    float out[3] = {p.whiteColour[0], p.whiteColour[1], p.whiteColour[2]};
    if (blend) {
        for (float& c : out) c = clamp01(c * fs + 0.0f * fd); // any destination: times a zero
    }
    p.fullPixel = packUnit(out[0], out[1], out[2]);
    p.zeroAlphaKeeps = blend && factor(p.blendSource, 0.0f) == 0.0f && factor(p.blendDestination, 0.0f) == 1.0f;
}

} // namespace

Loops builtLoops()
{
    return SOFTBOARD_AVX512 ? Loops::Avx512 : SOFTBOARD_AVX2 ? Loops::Avx2 : SOFTBOARD_SSE2 ? Loops::Sse2 : Loops::Plain;
}

#if SOFTBOARD_AVX2

Loops widestLoops()
{
    // The processor's answer does not change while the program runs; the library may be
    // loaded before the run-time's own check, so it is asked to look first.
    static const Loops widest = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2")) return Loops::Sse2;
        const bool avx512 = __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi2");
        return SOFTBOARD_AVX512 && avx512 ? Loops::Avx512 : Loops::Avx2;
    }();
    return widest;
}

#elif SOFTBOARD_SSE2

Loops widestLoops() { return Loops::Sse2; }

#else

Loops widestLoops() { return Loops::Plain; }

#endif

const char* loopsName(Loops loops)
{
    switch (loops) {
    case Loops::Plain: return "plain";
    case Loops::Sse2: return "sse2";
    case Loops::Avx2: return "avx2";
    case Loops::Avx512: return "avx512";
    }
    return "plain";
}

Pipeline choosePipeline(const State& state, int32_t colourFormat, Loops loops)
{
    Pipeline p;
    const TexCombineSetting& tc = state.texCombine;
    p.texRgb = combineTerms(tc.rgbFunction, tc.rgbFactor, tc.rgbInvert);
    p.texAlpha = combineTerms(tc.alphaFunction, tc.alphaFactor, tc.alphaInvert);
    p.colour = combineTerms(state.colourCombine.function, state.colourCombine.factor, state.colourCombine.invert);
    p.alpha = combineTerms(state.alphaCombine.function, state.alphaCombine.factor, state.alphaCombine.invert);
    p.colourLocal = localSource(state.colourCombine);
    p.colourOther = otherSource(state.colourCombine);
    p.alphaLocal = localSource(state.alphaCombine);
    p.alphaOther = otherSource(state.alphaCombine);
    const Colour8 k = readColour(state.constantColour, colourFormat);
    p.constant8 = k;
    p.constant = {{float(k.r) / 255.0f, float(k.g) / 255.0f, float(k.b) / 255.0f, float(k.a) / 255.0f}};
    p.blendSource = blendTerm(state.blendRgbSource);
    p.blendDestination = blendTerm(state.blendRgbDestination);
    p.alphaPasses = alphaTestTable(state.alphaTestFunction, uint32_t(state.alphaReference));
    p.alphaAlwaysPasses = std::memchr(p.alphaPasses.data(), 0, p.alphaPasses.size()) == nullptr;
    p.needsTexture = combineReadsTexture(state.colourCombine) || combineReadsTexture(state.alphaCombine);
    p.minFilter = state.minFilter;
    p.magFilter = state.magFilter;
    p.mipmap = state.mipmapMode == VX_MIPMAP_NEAREST;
    p.needsLod = p.mipmap || p.minFilter != p.magFilter;

    // Judged on the factors' terms, as the combines are: destination alpha reads one, so
    // "destination alpha" is one and "1 - destination alpha" zero.
    const bool opaque = p.blendSource.base == 1 && p.blendSource.sign == 0 && p.blendDestination.base == 0 &&
                        p.blendDestination.sign == 0;
    p.blend = !opaque;
    // A wider set takes the next narrower one's loop wherever it has none of its own.
    const bool sse2 = SOFTBOARD_SSE2 && loops >= Loops::Sse2;
    const bool avx2 = SOFTBOARD_AVX2 && loops >= Loops::Avx2;
    const bool avx512 = SOFTBOARD_AVX512 && loops >= Loops::Avx512;
    ColourSource through = ColourSource::Texture;
    const bool passed = passesThrough(state.colourCombine, through);
    const bool texturePassed = tc.rgbFunction == VX_COMBINE_FUNCTION_LOCAL && tc.rgbFactor == VX_COMBINE_FACTOR_ZERO &&
                               tc.alphaFunction == VX_COMBINE_FUNCTION_LOCAL && tc.alphaFactor == VX_COMBINE_FACTOR_ZERO &&
                               !tc.rgbInvert && !tc.alphaInvert;
    const bool textureTimesConstant =
        isCombine(state.colourCombine, VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_LOCAL, VX_COMBINE_LOCAL_CONSTANT,
                  VX_COMBINE_OTHER_TEXTURE) &&
        isCombine(state.alphaCombine, VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE, VX_COMBINE_LOCAL_CONSTANT,
                  VX_COMBINE_OTHER_TEXTURE);
    const bool iterated = state.colourCombine.function == VX_COMBINE_FUNCTION_LOCAL &&
                          state.colourCombine.local == VX_COMBINE_LOCAL_ITERATED && !state.colourCombine.invert &&
                          state.alphaCombine.function == VX_COMBINE_FUNCTION_LOCAL &&
                          state.alphaCombine.local == VX_COMBINE_LOCAL_ITERATED && !state.alphaCombine.invert;
    if (opaque && p.alphaAlwaysPasses && passed &&
        (through == ColourSource::Iterated || through == ColourSource::Constant)) {
        p.loop = avx512 ? SpanLoop::Avx512Ramp : avx2 ? SpanLoop::Avx2Ramp : sse2 ? SpanLoop::Sse2Ramp : SpanLoop::Ramp;
        p.fastFromConstant = through == ColourSource::Constant;
    } else if (sse2 && p.needsTexture && !p.needsLod && texturePassed && textureTimesConstant && blendReadsOnlyAlpha(p)) {
        p.loop = avx512 ? SpanLoop::Avx512Textured : avx2 ? SpanLoop::Avx2Textured : SpanLoop::Sse2Textured;
        whiteTexture(p, p.blend);
    } else if (sse2 && !p.needsTexture && p.blend && iterated && blendReadsOnlyAlpha(p)) {
        p.loop = avx512 ? SpanLoop::Avx512IteratedBlend : avx2 ? SpanLoop::Avx2IteratedBlend : SpanLoop::Sse2IteratedBlend;
    } else {
        p.loop = SpanLoop::General;
    }
    return p;
}

const Pipeline& choosePipeline(PipelineChoices& kept, const State& state, int32_t colourFormat, Loops loops)
{
    // Every byte of a State is one of its values: equal bytes, equal states.
    static_assert(std::has_unique_object_representations_v<State>);
    PipelineChoices::Choice* oldest = &kept.choices[0];
    for (PipelineChoices::Choice& choice : kept.choices) {
        if (choice.made && choice.colourFormat == colourFormat && choice.loops == loops &&
            std::memcmp(&choice.state, &state, sizeof state) == 0) {
            choice.used = ++kept.clock;
            return choice.pipeline;
        }
        if (choice.used < oldest->used) oldest = &choice;
    }
    oldest->pipeline = choosePipeline(state, colourFormat, loops);
    oldest->state = state;
    oldest->colourFormat = colourFormat;
    oldest->loops = loops;
    oldest->made = true;
    oldest->used = ++kept.clock;
    return oldest->pipeline;
}

uint32_t planesRead(const Pipeline& pipeline, const DecodedTexture& texture)
{
    switch (pipeline.loop) {
    case SpanLoop::Ramp:
    case SpanLoop::Sse2Ramp:
    case SpanLoop::Avx2Ramp:
    case SpanLoop::Avx512Ramp: return pipeline.fastFromConstant ? 0u : kColourPlanes;
    case SpanLoop::Sse2IteratedBlend:
    case SpanLoop::Avx2IteratedBlend:
    case SpanLoop::Avx512IteratedBlend: return kColourPlanes | kAlphaPlane;
    case SpanLoop::Sse2Textured:
    case SpanLoop::Avx2Textured:
    case SpanLoop::Avx512Textured: return texture.valid ? kTexturePlanes : kAllPlanes;
    default: return kAllPlanes;
    }
}

} // namespace softboard

// pipeline.h - the fragment stages a state runs, and the kind of span loop that runs them,
// chosen once per state change: spans then run straight through it.
#ifndef SOFTBOARD_PIPELINE_H
#define SOFTBOARD_PIPELINE_H

#include "softboard/combine.h"
#include "softboard/framebuffer.h"
#include "softboard/state.h"
#include "softboard/texture.h"

#include <array>
#include <cstdint>

namespace softboard {

// The sets of span loops, narrowest first. Plain: the plain loops alone, the reference. Sse2:
// the SSE2 loops (simd.h) for the states they serve. Avx2: the AVX2 loops where there are
// some for a state, else the SSE2 ones. Avx512: the AVX-512 ramp and iterated blend
// (span_avx512.h), else the AVX2 set's loops. All of them draw the plain loops' pixels, pixel
// for pixel.
enum class Loops { Plain, Sse2, Avx2, Avx512 };

// The widest set this build has (simd.h), and the widest of those this processor runs, asked
// of the processor once.
Loops builtLoops();
Loops widestLoops();
// The set's name as SOFTBOARD_LOOPS spells it: "plain", "sse2", "avx2", "avx512".
const char* loopsName(Loops loops);

// The kind of span loop a state runs (span_plain.h, span_sse2.h).
enum class SpanLoop {
    None,              // no state chosen yet: nothing is drawn
    Ramp,              // colour straight from the iterated channels or the constant colour,
                       // written opaque: each channel stepped in fixed point along the span
    General,           // every stage per pixel in float: the reference for all the others
    Sse2Ramp,          // Ramp, eight pixels a step
    Avx2Ramp,          // Ramp, sixteen pixels a step
    Avx512Ramp,        // Ramp, sixteen pixels a step in fewer instructions
    Sse2IteratedBlend, // iterated colour and alpha blended over the frame, four pixels a step
    Avx2IteratedBlend, // Sse2IteratedBlend, eight pixels a step
    Avx512IteratedBlend, // Sse2IteratedBlend, sixteen pixels a step
    Sse2Textured,      // a texture times the constant colour, its alpha the texture's (the
                       // console's glyphs), four pixels a step
    Avx2Textured,      // Sse2Textured, eight pixels a step where the mixes of a white
                       // texture are kept (sse2::TexturedTriangle::mixedRows) and in a narrow
                       // glyph's rows, else as Sse2Textured
    Avx512Textured,    // Avx2Textured, a glyph's rows (up to 32 columns) sixteen pixels a step
};

struct Pipeline {
    SpanLoop loop = SpanLoop::None;
    bool blend = false; // the blend is not one/zero: the loop reads the destination
    CombineTerms texRgb, texAlpha, colour, alpha;
    ColourSource colourLocal = ColourSource::Iterated, colourOther = ColourSource::Iterated;
    ColourSource alphaLocal = ColourSource::Iterated, alphaOther = ColourSource::Iterated;
    Rgba constant{};
    Colour8 constant8{};
    BlendTerm blendSource, blendDestination;
    std::array<uint8_t, 256> alphaPasses{};
    bool alphaAlwaysPasses = false;
    bool needsTexture = false;
    bool needsLod = false; // min and mag filters differ, or mipmapping picks a level
    int minFilter = 0, magFilter = 0;
    bool mipmap = false;
    // Ramp: colour from the constant colour, not the iterated channels.
    bool fastFromConstant = false;
    // The textured loops on a white texture: the combined colour (0..1), the same at every pixel;
    // the alpha of a sample among four opaque texels, and the pixel it writes when the blend
    // then ignores the destination (fullShortcut), if it passes the alpha test.
    float whiteColour[3] = {0, 0, 0};
    float fullAlpha = 0;
    bool fullShortcut = false, fullPasses = false;
    uint16_t fullPixel = 0;
    // A source alpha of exactly 0 gives the blend factors 0 and 1: the old pixel stays.
    bool zeroAlphaKeeps = false;
};

// Chooses the stages and the span loop for a state; colourFormat says how to read the
// constant colour. loops must be one the processor runs (widestLoops).
Pipeline choosePipeline(const State& state, int32_t colourFormat, Loops loops);

// The pipelines of the states chosen lately. A frame takes turns between a few states (a
// scene's, and its console's, which gives the scene's back when it is done), so each is
// chosen again every frame: the same state, colour format and loops choose the same pipeline.
struct PipelineChoices {
    static constexpr int kKept = 4;
    struct Choice {
        State state{};
        int32_t colourFormat = 0;
        Loops loops = Loops::Plain;
        bool made = false;
        uint64_t used = 0; // when it was last taken
        Pipeline pipeline;
    };
    std::array<Choice, kKept> choices;
    uint64_t clock = 0;
};
// choosePipeline, from a choice kept where one was made for the very same state (bit for bit),
// colour format and loops; else chosen, in place of the choice taken longest ago.
const Pipeline& choosePipeline(PipelineChoices& kept, const State& state, int32_t colourFormat, Loops loops);

// The planes (setup.h) that the pipeline's span loop reads for this texture.
uint32_t planesRead(const Pipeline& pipeline, const DecodedTexture& texture);

} // namespace softboard

#endif

// combine.h - the arithmetic of the fragment stages: combine terms, the alpha-test table,
// blend factors and the rounding to 5-6-5, shared by every span loop.
#ifndef SOFTBOARD_COMBINE_H
#define SOFTBOARD_COMBINE_H

#include "softboard/state.h"

#include <array>
#include <cstdint>

namespace softboard {

struct Rgba {
    float c[4]; // r, g, b, a, 0..1
};

inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; } // NaN -> 0

// A colour of channels in 0..1 to 5-6-5, each channel rounded to its nearest level.
inline uint16_t packUnit(float r, float g, float b)
{
    // Arguments are in 0..1, so truncation after + 1/2 rounds to nearest.
    const uint32_t r5 = uint32_t(r * 31.0f + 0.5f);
    const uint32_t g6 = uint32_t(g * 63.0f + 0.5f);
    const uint32_t b5 = uint32_t(b * 31.0f + 0.5f);
    return uint16_t((r5 << 11) | (g6 << 5) | b5);
}

// The values a combine factor is taken from, in the order of applyCombine's sources.
enum class FactorSource { Zero, Local, OtherAlpha, LocalAlpha, TextureAlpha };
constexpr int kFactorSources = 5;

// One combine function with its factor and invert, reduced to coefficients so no pixel asks
// which function it runs:
//   result = clamp01((otherScale * other + localScale * local) * factor
//                    + addLocal * local + addLocalAlpha * localAlpha)
//   factor = factorBase + factorSign * sources[factorSource]
//   output = invertBase + invertSign * result
struct CombineTerms {
    float otherScale = 0, localScale = 0, addLocal = 0, addLocalAlpha = 0;
    FactorSource factorSource = FactorSource::Zero;
    float factorBase = 0, factorSign = 0;
    float invertBase = 0, invertSign = 1;
};
CombineTerms combineTerms(int32_t function, int32_t factor, bool invert);

inline float applyCombine(const CombineTerms& t, float other, float local, float localAlpha,
                          const float (&sources)[kFactorSources])
{
    const float factor = t.factorBase + t.factorSign * sources[int(t.factorSource)];
    const float value = (t.otherScale * other + t.localScale * local) * factor + t.addLocal * local +
                        t.addLocalAlpha * localAlpha;
    return t.invertBase + t.invertSign * clamp01(value);
}

// Whether a colour or alpha combine reads the texture (as its other value or its factor).
bool combineReadsTexture(const CombineSetting& c);

// Colour sources of the colour and alpha combine, by index: local 0 -> iterated, 1 ->
// constant; other 0 -> iterated, 1 -> texture, 2 -> constant.
enum class ColourSource { Iterated = 0, Texture = 1, Constant = 2 };
constexpr int kColourSources = 3;
ColourSource localSource(const CombineSetting& c);
ColourSource otherSource(const CombineSetting& c);

// The alpha test's verdict for every alpha 0..255 (1 passes), the compare chosen once.
std::array<uint8_t, 256> alphaTestTable(int32_t function, uint32_t reference);

// What a blend factor multiplies: nothing (the factor is its base), the source alpha, or the
// other side's colour (destination colour on the source side, source colour on the
// destination side).
enum class BlendValue { None, SourceAlpha, OtherColour };
// A blend factor as base + sign * value.
struct BlendTerm {
    float base = 0, sign = 0;
    BlendValue value = BlendValue::None;
};
BlendTerm blendTerm(int32_t factor);

} // namespace softboard

#endif

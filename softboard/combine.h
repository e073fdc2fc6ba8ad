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

// The rule every span loop gives: a channel of n bits is floor(x) of x = c (2^n - 1) + 1/2,
// c its value in 0..1 at the pixel centre (v / 255 of the exact plane value v for an
// iterated colour), a half rounding up. Each loop's arithmetic holds x to within 2^-14 of a
// level (README, "Exact pixels"), so each rounds floor(x + 2^-13): a value exactly halfway
// rounds up in every loop, and a loop parts from the rule only where x lies within
// 2^-13 + 2^-14 < 2^-12 below a boundary, taking the level above. Alpha rounds to 8 bits for
// the alpha test alike.
constexpr float kRoundHalf = 0.5f + 1.0f / 8192.0f;

// A colour of channels in 0..1 to 5-6-5, each channel rounded by the rule.
inline uint16_t packUnit(float r, float g, float b)
{
    // Arguments are in 0..1, so truncation after kRoundHalf rounds to nearest (below 2^n).
    const uint32_t r5 = uint32_t(r * 31.0f + kRoundHalf);
    const uint32_t g6 = uint32_t(g * 63.0f + kRoundHalf);
    const uint32_t b5 = uint32_t(b * 31.0f + kRoundHalf);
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

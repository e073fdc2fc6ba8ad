// combine.cpp - combine functions and factors as terms, the alpha-test table, blend factors.
#include "softboard/combine.h"

#include "platform/vexil3x.h"

namespace softboard {

namespace {

// Turns the codes of the combine, alpha-test and blend settings into numbers that pixel code can
// use without looking at the codes again. combineTerms fills the coefficients that applyCombine
// evaluates, and combineReadsTexture asks combineTerms which source a factor comes from. blendTerm
// and alphaTestTable work on their own. Nothing is kept between calls, and an unknown code takes a
// default: zero terms, a zero blend factor or a test that passes.
bool usesOther(int32_t function) { return function >= 3 && function <= 8; }
// Goes on past 8, where usesOther stops: a function can scale local alone and still need its
// factor.
bool usesFactor(int32_t function) { return function >= 3; }

} // namespace

CombineTerms combineTerms(int32_t function, int32_t factor, bool invert)
{
    // Starts as a zero function with a zero factor and no invert, so a case sets only what
    // differs.
    CombineTerms t;
    switch (function) {
    case VX_COMBINE_FUNCTION_LOCAL: t.addLocal = 1; break;
    case VX_COMBINE_FUNCTION_LOCAL_ALPHA: t.addLocalAlpha = 1; break;
    case VX_COMBINE_FUNCTION_SCALE_OTHER: t.otherScale = 1; break;
    case VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL: t.otherScale = 1, t.addLocal = 1; break;
    case VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL_ALPHA: t.otherScale = 1, t.addLocalAlpha = 1; break;
    case VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL: t.otherScale = 1, t.localScale = -1; break;
    // A blend from local to other by the factor: other 0.8, local 0.2 and factor 0.25 give (0.8 -
    // 0.2) * 0.25 + 0.2 = 0.35.
    case VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL:
        t.otherScale = 1, t.localScale = -1, t.addLocal = 1;
        break;
    case VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL_ALPHA:
        t.otherScale = 1, t.localScale = -1, t.addLocalAlpha = 1;
        break;
    // otherScale stays 0, which leaves local * (1 - factor): local 0.5 and factor 0.25 give -0.125
    // + 0.5 = 0.375.
    case VX_COMBINE_FUNCTION_SCALE_MINUS_LOCAL_ADD_LOCAL: t.localScale = -1, t.addLocal = 1; break;
    case VX_COMBINE_FUNCTION_SCALE_MINUS_LOCAL_ADD_LOCAL_ALPHA: t.localScale = -1, t.addLocalAlpha = 1; break;
    default: break; // zero
    }
    using S = FactorSource;
    switch (factor) {
    case VX_COMBINE_FACTOR_LOCAL: t.factorSource = S::Local, t.factorSign = 1; break;
    case VX_COMBINE_FACTOR_OTHER_ALPHA: t.factorSource = S::OtherAlpha, t.factorSign = 1; break;
    case VX_COMBINE_FACTOR_LOCAL_ALPHA: t.factorSource = S::LocalAlpha, t.factorSign = 1; break;
    case VX_COMBINE_FACTOR_TEXTURE_ALPHA: t.factorSource = S::TextureAlpha, t.factorSign = 1; break;
    // The source stays Zero and the sign 0, so the base alone makes the factor.
    case VX_COMBINE_FACTOR_ONE: t.factorBase = 1; break;
    case VX_COMBINE_FACTOR_ONE_MINUS_LOCAL: t.factorSource = S::Local, t.factorBase = 1, t.factorSign = -1; break;
    case VX_COMBINE_FACTOR_ONE_MINUS_OTHER_ALPHA:
        t.factorSource = S::OtherAlpha, t.factorBase = 1, t.factorSign = -1;
        break;
    case VX_COMBINE_FACTOR_ONE_MINUS_LOCAL_ALPHA:
        t.factorSource = S::LocalAlpha, t.factorBase = 1, t.factorSign = -1;
        break;
    case VX_COMBINE_FACTOR_ONE_MINUS_TEXTURE_ALPHA:
        t.factorSource = S::TextureAlpha, t.factorBase = 1, t.factorSign = -1;
        break;
    default: break; // zero
    }
    // applyCombine inverts after clamping: a value of 1.3 becomes 1 and then 0, not -0.3.
    if (invert) t.invertBase = 1, t.invertSign = -1;
    return t;
}

bool combineReadsTexture(const CombineSetting& c)
{
    if (usesOther(c.function) && c.other == VX_COMBINE_OTHER_TEXTURE) return true;
    // The remaining functions leave both scales at 0, so whatever the factor code names is
    // multiplied away and needs no texture.
    if (!usesFactor(c.function)) return false;
    // Invert changes only the output, never the factor's source, so false serves here.
    const CombineTerms t = combineTerms(c.function, c.factor, false);
    // The one-minus factors share these sources. Other's alpha can be the factor even when the
    // function does not add other itself.
    return t.factorSource == FactorSource::TextureAlpha ||
           (t.factorSource == FactorSource::OtherAlpha && c.other == VX_COMBINE_OTHER_TEXTURE);
}

ColourSource localSource(const CombineSetting& c)
{
    return c.local == VX_COMBINE_LOCAL_CONSTANT ? ColourSource::Constant : ColourSource::Iterated;
}

// The state's checks keep other inside 0..2, the codes of ColourSource.
ColourSource otherSource(const CombineSetting& c) { return ColourSource(c.other); }

std::array<uint8_t, 256> alphaTestTable(int32_t function, uint32_t reference)
{
    std::array<uint8_t, 256> passes{};
    // With reference 128, less passes 0 to 127 and less-or-equal passes 128 as well.
    auto fill = [&](auto compare) {
        for (uint32_t a = 0; a < 256; ++a) passes[a] = compare(a) ? 1 : 0;
    };
    switch (function) {
    case VX_CMP_NEVER: fill([](uint32_t) { return false; }); break;
    case VX_CMP_LESS: fill([&](uint32_t a) { return a < reference; }); break;
    case VX_CMP_EQUAL: fill([&](uint32_t a) { return a == reference; }); break;
    case VX_CMP_LEQUAL: fill([&](uint32_t a) { return a <= reference; }); break;
    case VX_CMP_GREATER: fill([&](uint32_t a) { return a > reference; }); break;
    case VX_CMP_NOTEQUAL: fill([&](uint32_t a) { return a != reference; }); break;
    case VX_CMP_GEQUAL: fill([&](uint32_t a) { return a >= reference; }); break;
    default: fill([](uint32_t) { return true; }); break;
    }
    return passes;
}

BlendTerm blendTerm(int32_t factor)
{
    // The colour buffer keeps no alpha: destination alpha reads 1, so "destination alpha" is
    // one, "1 - destination alpha" zero, and alpha saturate, min(As, 1 - Ad), zero.
    using V = BlendValue;
    switch (factor) {
    case VX_BLEND_SRC_ALPHA: return {0, 1, V::SourceAlpha};
    case VX_BLEND_DST_COLOR: return {0, 1, V::OtherColour};
    case VX_BLEND_DST_ALPHA:
    case VX_BLEND_ONE: return {1, 0, V::None};
    // Source alpha 0.25 gives 1 - 0.25 = 0.75.
    case VX_BLEND_ONE_MINUS_SRC_ALPHA: return {1, -1, V::SourceAlpha};
    case VX_BLEND_ONE_MINUS_DST_COLOR: return {1, -1, V::OtherColour};
    default: return {0, 0, V::None}; // zero, 1 - destination alpha, alpha saturate
    }
}

} // namespace softboard

// colour_rules.h - the combine unit's table, the blend factors and the alpha test, worked out
// in double apart from the board's code: the exact reference and the combine-table test judge
// the board's pixels by them.
#ifndef TESTS_SOFTBOARD_COLOUR_RULES_H
#define TESTS_SOFTBOARD_COLOUR_RULES_H

#include <cstdint>

namespace exactref {

inline double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// The factor column of the combine table (0, and any value it does not list, is zero).
inline double factorValue(int factor, double local, double otherAlpha, double localAlpha, double textureAlpha)
{
    switch (factor) {
    case 1: return local;
    case 2: return otherAlpha;
    case 3: return localAlpha;
    case 4: return textureAlpha;
    case 8: return 1;
    case 9: return 1 - local;
    case 10: return 1 - otherAlpha;
    case 11: return 1 - localAlpha;
    case 12: return 1 - textureAlpha;
    default: return 0;
    }
}

// The result column of the combine table for factor value f, clamped, then inverted on
// request (0, and any function it does not list, is zero).
inline double combineValue(int function, double f, double local, double other, double localAlpha, bool invert)
{
    double r = 0;
    switch (function) {
    case 1: r = local; break;
    case 2: r = localAlpha; break;
    case 3: r = other * f; break;
    case 4: r = other * f + local; break;
    case 5: r = other * f + localAlpha; break;
    case 6: r = (other - local) * f; break;
    case 7: r = (other - local) * f + local; break;
    case 8: r = (other - local) * f + localAlpha; break;
    case 9: r = -local * f + local; break;
    case 16: r = -local * f + localAlpha; break;
    default: r = 0; break;
    }
    r = clamp01(r);
    return invert ? 1 - r : r;
}

inline double combine(int function, int factor, bool invert, double other, double local, double otherAlpha,
                      double localAlpha, double textureAlpha)
{
    return combineValue(function, factorValue(factor, local, otherAlpha, localAlpha, textureAlpha), local, other,
                        localAlpha, invert);
}

// A blend factor; `colour` is the other side's channel (destination colour on the source
// side, source colour on the destination side). Destination alpha is 1.
inline double blendFactor(int factor, double sourceAlpha, double colour)
{
    switch (factor) {
    case 1: return sourceAlpha;
    case 2: return colour;
    case 3: return 1;
    case 4: return 1;
    case 5: return 1 - sourceAlpha;
    case 6: return 1 - colour;
    case 7: return 0;
    case 15: return 0; // min(source alpha, 1 - destination alpha)
    default: return 0;
    }
}

inline bool alphaPasses(int function, int64_t alpha, int reference)
{
    switch (function) {
    case 0: return false;
    case 1: return alpha < reference;
    case 2: return alpha == reference;
    case 3: return alpha <= reference;
    case 4: return alpha > reference;
    case 5: return alpha != reference;
    case 6: return alpha >= reference;
    default: return true;
    }
}

} // namespace exactref

#endif

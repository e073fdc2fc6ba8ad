// span_sse2.cpp - the SSE2 span loops: the ramp eight pixels a step, iterated colour blended
// and the constant-coloured texture four pixels a step, the plain loops' pixels all.
#include "softboard/span_sse2.h"

#if SOFTBOARD_SSE2

#include "platform/vexil3x.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace softboard {
namespace sse2 {

namespace {

#define SOFTBOARD_INLINE [[gnu::always_inline]] inline
#define SOFTBOARD_LAMBDA_INLINE __attribute__((always_inline))

// ---- the ramp loop ----

// One channel of eight neighbouring pixels in the ramp's 8.24 fixed point (span_plain.h),
// in two sets of four 32-bit lanes: lanes start a stretch at (v >> 8) + k (d >> 8),
// k = 0 .. 7, from the 32.32 value v of its first pixel, and step by 8 (d >> 8), so each
// holds exactly the plain loop's value. Lanes past the span's end may hold anything: they are
// not written.

RampStep rampStep(int64_t d)
{
    RampStep s;
    const uint32_t e = uint32_t(d >> 8);
    s.low = _mm_setr_epi32(0, int32_t(e), int32_t(2 * e), int32_t(3 * e));
    s.high = _mm_setr_epi32(int32_t(4 * e), int32_t(5 * e), int32_t(6 * e), int32_t(7 * e));
    s.eight = _mm_set1_epi32(int32_t(8 * e));
    s.d = d;
    return s;
}

// A channel's two sets of lanes, from the 32.32 value v of the first pixel.
SOFTBOARD_INLINE void rampStart(int64_t v, const RampStep& s, __m128i& low, __m128i& high)
{
    const __m128i base = _mm_set1_epi32(int32_t(v >> 8)); // in range: below 2^30
    low = _mm_add_epi32(base, s.low);
    high = _mm_add_epi32(base, s.high);
}

SOFTBOARD_INLINE __m128i rampLevels(__m128i low, __m128i high)
{
    return _mm_packs_epi32(_mm_srai_epi32(low, 24), _mm_srai_epi32(high, 24));
}

SOFTBOARD_INLINE __m128i rampPixels(__m128i rl, __m128i rh, __m128i gl, __m128i gh, __m128i bl, __m128i bh)
{
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(rampLevels(rl, rh), 11), _mm_slli_epi16(rampLevels(gl, gh), 5)),
                        rampLevels(bl, bh));
}

// n pixels of channels stepping in 32.32 fixed point, every value known to stay in range.
void writeRamp(const RampTriangle& ramp, uint16_t* row, int n, int64_t r, int64_t g, int64_t b)
{
    const RampStep &sr = ramp.step[0], &sg = ramp.step[1], &sb = ramp.step[2];
    // Each set of lanes a variable of its own, so that they stay in registers: the loop is
    // six additions a group.
    __m128i rl, rh, gl, gh, bl, bh;
    int i = 0;
    while (i + 8 <= n) {
        const int stretch = std::min(n - i, kRampStretch) & ~7; // whole groups of eight
        rampStart(r, sr, rl, rh);
        rampStart(g, sg, gl, gh);
        rampStart(b, sb, bl, bh);
        for (int k = 0; k < stretch; k += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + k), rampPixels(rl, rh, gl, gh, bl, bh));
            rl = _mm_add_epi32(rl, sr.eight), rh = _mm_add_epi32(rh, sr.eight);
            gl = _mm_add_epi32(gl, sg.eight), gh = _mm_add_epi32(gh, sg.eight);
            bl = _mm_add_epi32(bl, sb.eight), bh = _mm_add_epi32(bh, sb.eight);
        }
        r += int64_t(stretch) * sr.d;
        g += int64_t(stretch) * sg.d;
        b += int64_t(stretch) * sb.d;
        i += stretch;
    }
    if (i < n) {
        alignas(16) uint16_t part[8];
        rampStart(r, sr, rl, rh);
        rampStart(g, sg, gl, gh);
        rampStart(b, sb, bl, bh);
        _mm_store_si128(reinterpret_cast<__m128i*>(part), rampPixels(rl, rh, gl, gh, bl, bh));
        for (int k = 0; i + k < n; ++k) row[i + k] = part[k];
    }
}

// ---- what the blending loops share ----

SOFTBOARD_INLINE __m128 clamp01x4(__m128 v)
{
    // max and min answer their second operand for NaN and for equal zeros, which is what
    // clamp01 answers: +0 for NaN, -0 and below, the value inside, 1 from 1 up.
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

SOFTBOARD_INLINE __m128 toFloats(__m128d low, __m128d high)
{
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

// texelFloor (texture.h) for four coordinates in two pairs of double lanes: the whole parts
// as int32 lanes, the fractions as floats, each lane rounding as the scalar one; both 0
// where |u| is 2^30 or more, or NaN. Below 2^30 truncation is exact, and so is the integer's
// double.
SOFTBOARD_INLINE void floorPair(__m128d u, __m128i& whole, __m128d& fraction)
{
    const __m128d magnitude = _mm_and_pd(u, _mm_castsi128_pd(_mm_setr_epi32(-1, 0x7fffffff, -1, 0x7fffffff)));
    const __m128d inRange = _mm_cmplt_pd(magnitude, _mm_set1_pd(1073741824.0));
    __m128i i = _mm_cvttpd_epi32(u); // two int32 in the low lanes
    __m128d floor = _mm_cvtepi32_pd(i);
    const __m128d up = _mm_cmpgt_pd(floor, u); // truncation went up: one less
    i = _mm_add_epi32(i, _mm_shuffle_epi32(_mm_castpd_si128(up), _MM_SHUFFLE(3, 3, 2, 0)));
    floor = _mm_sub_pd(floor, _mm_and_pd(up, _mm_set1_pd(1.0)));
    whole = _mm_and_si128(i, _mm_shuffle_epi32(_mm_castpd_si128(inRange), _MM_SHUFFLE(3, 3, 2, 0)));
    fraction = _mm_and_pd(_mm_sub_pd(u, floor), inRange);
}

SOFTBOARD_INLINE void floorParts(__m128d low, __m128d high, __m128i& whole, __m128& fraction)
{
    __m128i wholeLow, wholeHigh;
    __m128d fractionLow, fractionHigh;
    floorPair(low, wholeLow, fractionLow);
    floorPair(high, wholeHigh, fractionHigh);
    whole = _mm_unpacklo_epi64(wholeLow, wholeHigh);
    fraction = toFloats(fractionLow, fractionHigh);
}

PlaneLanes planeLanes(const Plane& p) { return {_mm_set1_pd(p.v0), _mm_set1_pd(p.dx), p.dy}; }

SOFTBOARD_INLINE __m128d planeAt(const PlaneLanes& p, __m128d offsetX, __m128d rowTerm)
{
    return _mm_add_pd(_mm_add_pd(p.v0, _mm_mul_pd(p.dx, offsetX)), rowTerm);
}

__m128d rowTerm(const PlaneLanes& p, double rowY) { return _mm_set1_pd(p.dy * rowY); }

// Pixel centres x .. x + 3 less the triangle's origin, as two pairs.
SOFTBOARD_INLINE void offsetsFrom(int x, __m128d originX, __m128d& low, __m128d& high)
{
    const double px = double(x) + 0.5;
    low = _mm_sub_pd(_mm_setr_pd(px, px + 1.0), originX);
    high = _mm_sub_pd(_mm_setr_pd(px + 2.0, px + 3.0), originX);
}

WriteLanes writeLanes(const Pipeline& p)
{
    auto mask = [](BlendValue value) { return _mm_castsi128_ps(_mm_set1_epi32(value == BlendValue::SourceAlpha ? -1 : 0)); };
    return {_mm_set1_ps(p.blendSource.base),
            _mm_set1_ps(p.blendSource.sign),
            mask(p.blendSource.value),
            _mm_set1_ps(p.blendDestination.base),
            _mm_set1_ps(p.blendDestination.sign),
            mask(p.blendDestination.value),
            p.alphaAlwaysPasses ? nullptr : p.alphaPasses.data(),
            p.zeroAlphaKeeps,
            p.blendSource.base == 0 && p.blendSource.sign == 1 && p.blendSource.value == BlendValue::SourceAlpha &&
                p.blendDestination.base == 1 && p.blendDestination.sign == -1 &&
                p.blendDestination.value == BlendValue::SourceAlpha};
}

// Four source pixels (colour and alpha after the combine, 0..1) through the alpha test, the
// blend and the rounding to 5-6-5, written over `row` (four pixels; the caller passes a copy
// of the last, partial group).
template <bool kBlend, bool kPartial>
SOFTBOARD_INLINE void writeFour(const WriteLanes& w, __m128 r, __m128 g, __m128 b, __m128 a, uint16_t* row,
                                __m128i live)
{
    const __m128i old = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), _mm_setzero_si128());
    if constexpr (kBlend) {
        __m128 fs = a, fd = _mm_sub_ps(_mm_set1_ps(1.0f), a);
        if (!w.sourceOver) {
            fs = _mm_add_ps(w.sourceBase, _mm_mul_ps(w.sourceSign, _mm_and_ps(w.sourceAlpha, a)));
            fd = _mm_add_ps(w.destinationBase, _mm_mul_ps(w.destinationSign, _mm_and_ps(w.destinationAlpha, a)));
        }
        const __m128 dr = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(old, 11)), _mm_set1_ps(1.0f / 31.0f));
        const __m128 dg = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(old, 5), _mm_set1_epi32(63))),
                                     _mm_set1_ps(1.0f / 63.0f));
        const __m128 db = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(old, _mm_set1_epi32(31))), _mm_set1_ps(1.0f / 31.0f));
        r = clamp01x4(_mm_add_ps(_mm_mul_ps(r, fs), _mm_mul_ps(dr, fd)));
        g = clamp01x4(_mm_add_ps(_mm_mul_ps(g, fs), _mm_mul_ps(dg, fd)));
        b = clamp01x4(_mm_add_ps(_mm_mul_ps(b, fs), _mm_mul_ps(db, fd)));
    }
    const __m128 half = _mm_set1_ps(kRoundHalf);
    const __m128i r5 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(r, _mm_set1_ps(31.0f)), half));
    const __m128i g6 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(g, _mm_set1_ps(63.0f)), half));
    const __m128i b5 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(b, _mm_set1_ps(31.0f)), half));
    __m128i pixel = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r5, 11), _mm_slli_epi32(g6, 5)), b5);
    if (w.alphaPasses != nullptr) {
        alignas(16) int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index),
                        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(255.0f)), half)));
        const __m128i pass = _mm_setr_epi32(-int32_t(w.alphaPasses[index[0]]), -int32_t(w.alphaPasses[index[1]]),
                                            -int32_t(w.alphaPasses[index[2]]), -int32_t(w.alphaPasses[index[3]]));
        pixel = _mm_or_si128(_mm_and_si128(pass, pixel), _mm_andnot_si128(pass, old));
    }
    if constexpr (kPartial) pixel = _mm_or_si128(_mm_and_si128(live, pixel), _mm_andnot_si128(live, old));
    // Pixels are below 2^16: biased into the signed range, packed, and unbiased.
    const __m128i bias = _mm_set1_epi32(0x8000);
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(pixel, bias), _mm_sub_epi32(pixel, bias));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_xor_si128(packed, _mm_set1_epi16(int16_t(0x8000))));
}

// Runs four(partial, x, pixels, live) over a span in groups of four pixels. The last group,
// when partial, works on the row itself with the lanes past the span written back as they
// were (live is all ones in the lanes inside it), or on a copy where the row ends within the
// group, so that no lane reads or writes past the row.
template <typename Four>
SOFTBOARD_INLINE void forFours(uint16_t* row, int x0, int x1, int rowEnd, const Four& four)
{
    const __m128i all = _mm_set1_epi32(-1);
    int x = x0;
    for (; x + 4 <= x1; x += 4) four(std::false_type{}, x, row + x, all);
    if (x >= x1) return;
    const int count = x1 - x;
    if (x + 4 <= rowEnd) {
        four(std::true_type{}, x, row + x, _mm_cmpgt_epi32(_mm_set1_epi32(count), _mm_setr_epi32(0, 1, 2, 3)));
        return;
    }
    uint16_t part[4] = {0, 0, 0, 0};
    for (int i = 0; i < count; ++i) part[i] = row[x + i];
    four(std::false_type{}, x, part, all);
    for (int i = 0; i < count; ++i) row[x + i] = part[i];
}

// ---- iterated colour and alpha ----

struct IteratedRow {
    __m128d r, g, b, a; // each plane's row term
};

SOFTBOARD_INLINE __m128 iteratedUnit(const PlaneLanes& p, __m128d rowTerm, __m128d low, __m128d high)
{
    // The general loop's iterated value: the plane times 1/255 in double, to float, clamped.
    const __m128d toUnit = _mm_set1_pd(1.0 / 255.0);
    return clamp01x4(toFloats(_mm_mul_pd(planeAt(p, low, rowTerm), toUnit), _mm_mul_pd(planeAt(p, high, rowTerm), toUnit)));
}

// Iterated colour and alpha, blended: the general loop's iterated source, colour combine
// "local" and alpha combine "local" (each the iterated value, clamped), then blend and write.
void iteratedSpan(const IteratedTriangle& it, const Span& span)
{
    const double rowY = (span.y + 0.5) - it.tri->originY;
    const IteratedRow row{rowTerm(it.r, rowY), rowTerm(it.g, rowY), rowTerm(it.b, rowY), rowTerm(it.a, rowY)};
    auto four = [&](auto partial, int x, uint16_t* pixels, __m128i live) SOFTBOARD_LAMBDA_INLINE {
        __m128d low, high;
        offsetsFrom(x, it.originX, low, high);
        writeFour<true, decltype(partial)::value>(it.write, iteratedUnit(it.r, row.r, low, high),
                                                  iteratedUnit(it.g, row.g, low, high), iteratedUnit(it.b, row.b, low, high),
                                                  iteratedUnit(it.a, row.a, low, high), pixels, live);
    };
    forFours(it.target.pixels + size_t(span.y) * size_t(it.target.stride), span.x0, span.x1, it.target.stride, four);
}

// ---- textured ----

struct TexturedRow {
    __m128d s, t, q; // row terms
    bool qPerPixel;
    __m128d invQ; // 1/q, when q is flat along the row
    // When t and q are flat along the row (the console's quads: t runs down, q is 1) every
    // sample of the span lies in one texel row and the one below, at one weight.
    __m128i row0, row1;
    __m128 weight;
};

template <bool kBilinear, bool kWhite, bool kBlend>
struct TexturedFour {
    const TexturedTriangle& tri;
    const TexturedRow& row;

    SOFTBOARD_INLINE __m128d invQAt(__m128d offsetX) const
    {
        const __m128d value = planeAt(tri.q, offsetX, row.q);
        const __m128d magnitude = _mm_and_pd(value, _mm_castsi128_pd(_mm_setr_epi32(-1, 0x7fffffff, -1, 0x7fffffff)));
        const __m128d tiny = _mm_cmplt_pd(magnitude, _mm_set1_pd(1e-30));
        const __m128d negative = _mm_cmplt_pd(value, _mm_setzero_pd());
        const __m128d least = _mm_or_pd(_mm_and_pd(negative, _mm_set1_pd(-1e-30)), _mm_andnot_pd(negative, _mm_set1_pd(1e-30)));
        return _mm_div_pd(_mm_set1_pd(1.0), _mm_or_pd(_mm_and_pd(tiny, least), _mm_andnot_pd(tiny, value)));
    }
    SOFTBOARD_INLINE __m128i rowStart(__m128i y) const { return rowStartOf(tri, y); }
    SOFTBOARD_INLINE static __m128i rowStartOf(const TexturedTriangle& tri, __m128i y)
    {
        // level.first + (y & heightMask) * width
        return _mm_add_epi32(tri.first, _mm_slli_epi32(_mm_and_si128(y, tri.heightMask), tri.widthShift));
    }
    SOFTBOARD_INLINE __m128i index(__m128i x, __m128i rowStart) const
    {
        return _mm_add_epi32(rowStart, _mm_and_si128(x, tri.widthMask));
    }
    template <typename T>
    SOFTBOARD_INLINE static __m128i gather(const T* table, __m128i index)
    {
        alignas(16) int32_t i[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
        return _mm_setr_epi32(int32_t(table[i[0]]), int32_t(table[i[1]]), int32_t(table[i[2]]), int32_t(table[i[3]]));
    }
    SOFTBOARD_INLINE static __m128 byteAt(__m128i v, int shift)
    {
        return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, shift), _mm_set1_epi32(255)));
    }
    // sampleBilinear's mix of one channel.
    SOFTBOARD_INLINE static __m128 mix(__m128 c00, __m128 c10, __m128 c01, __m128 c11, __m128 fu, __m128 fv)
    {
        const __m128 top = _mm_add_ps(c00, _mm_mul_ps(_mm_sub_ps(c10, c00), fu));
        const __m128 bottom = _mm_add_ps(c01, _mm_mul_ps(_mm_sub_ps(c11, c01), fu));
        return _mm_mul_ps(_mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), fv)), _mm_set1_ps(1.0f / 255.0f));
    }
    // The sampler's texel coordinate: s or t times texels per unit, less a half for bilinear,
    // in double as the sampler takes it (texture.h).
    SOFTBOARD_INLINE static __m128d texelSpace(const TexturedTriangle& tri, __m128d st)
    {
        const __m128d scaled = _mm_mul_pd(st, tri.perUnit);
        return kBilinear ? _mm_sub_pd(scaled, _mm_set1_pd(0.5)) : scaled;
    }
    static double texelSpace(const TexturedTriangle& tri, double st)
    {
        const double scaled = st * tri.perUnitScalar;
        return kBilinear ? scaled - 0.5 : scaled;
    }

    // The sample columns and weights of pixels x .. x + 3 from their centres.
    SOFTBOARD_INLINE static void columnsOf(const TexturedTriangle& tri, int x, __m128d rowS, __m128d invLow,
                                           __m128d invHigh, __m128i& u0, __m128& fu)
    {
        __m128d low, high;
        offsetsFrom(x, tri.originX, low, high);
        floorParts(texelSpace(tri, _mm_mul_pd(planeAt(tri.s, low, rowS), invLow)),
                   texelSpace(tri, _mm_mul_pd(planeAt(tri.s, high, rowS), invHigh)), u0, fu);
    }

    // kFlatRow: t and q flat along the row (row.row0, row.row1, row.weight hold its texel
    // rows and weight); kColumns: the columns come from the triangle's column table.
    template <bool kFlatRow, bool kColumns, bool kPartial>
    SOFTBOARD_INLINE void group(int x, uint16_t* pixels, __m128i live) const
    {
        __m128i u0, row0 = row.row0, row1 = row.row1;
        __m128 fu, fv = row.weight;
        __m128d low, high, invLow = row.invQ, invHigh = row.invQ;
        if constexpr (kColumns) {
            u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tri.columnTexel + (x - tri.columnFirst)));
            fu = _mm_loadu_ps(tri.columnWeight + (x - tri.columnFirst));
        } else {
            offsetsFrom(x, tri.originX, low, high);
            if (!kFlatRow && row.qPerPixel) {
                invLow = invQAt(low);
                invHigh = invQAt(high);
            }
            columnsOf(tri, x, row.s, invLow, invHigh, u0, fu);
        }
        if constexpr (!kFlatRow) {
            __m128i v0;
            floorParts(texelSpace(tri, _mm_mul_pd(planeAt(tri.t, low, row.t), invLow)),
                       texelSpace(tri, _mm_mul_pd(planeAt(tri.t, high, row.t), invHigh)), v0, fv);
            row0 = rowStart(v0);
            row1 = rowStart(_mm_add_epi32(v0, _mm_set1_epi32(1)));
        }
        const __m128i i00 = index(u0, row0);
        __m128 texel[4]; // r, g, b, a (0..1) as sampled, before the texture combine
        static constexpr int kShift[4] = {16, 8, 0, 24};
        if constexpr (kBilinear && kWhite) {
            // The four alphas a sample mixes are one word of the decoded quads. Four words of
            // nothing but zeros mix to an alpha of exactly 0; of nothing but 255, to fullAlpha.
            const __m128i quad = gather(tex().alphaQuads.data(), i00);
            const int clear = _mm_movemask_epi8(_mm_cmpeq_epi32(quad, _mm_setzero_si128()));
            if (clear == 0xffff && tri.write.zeroAlphaKeeps) return;
            if (!kPartial && tri.fullShortcut && _mm_movemask_epi8(_mm_cmpeq_epi32(quad, _mm_set1_epi32(-1))) == 0xffff) {
                if (tri.fullPasses) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(pixels), _mm_set1_epi16(int16_t(tri.fullPixel)));
                }
                return;
            }
            texel[3] = mix(byteAt(quad, 0), byteAt(quad, 8), byteAt(quad, 16), byteAt(quad, 24), fu, fv);
        } else if constexpr (kBilinear) {
            const __m128i u1 = _mm_add_epi32(u0, _mm_set1_epi32(1));
            const uint32_t* texels = tex().texels.data();
            const __m128i t00 = gather(texels, i00), t10 = gather(texels, index(u1, row0));
            const __m128i t01 = gather(texels, index(u0, row1)), t11 = gather(texels, index(u1, row1));
            for (int c = 0; c < 4; ++c) {
                texel[c] = mix(byteAt(t00, kShift[c]), byteAt(t10, kShift[c]), byteAt(t01, kShift[c]),
                               byteAt(t11, kShift[c]), fu, fv);
            }
        } else if constexpr (kWhite) {
            const __m128i alphas = gather(tex().alpha.data(), i00);
            if (tri.write.zeroAlphaKeeps && _mm_movemask_epi8(_mm_cmpeq_epi32(alphas, _mm_setzero_si128())) == 0xffff) return;
            texel[3] = _mm_mul_ps(_mm_cvtepi32_ps(alphas), _mm_set1_ps(1.0f / 255.0f));
        } else {
            const __m128i t00 = gather(tex().texels.data(), i00);
            for (int c = 0; c < 4; ++c) texel[c] = _mm_mul_ps(byteAt(t00, kShift[c]), _mm_set1_ps(1.0f / 255.0f));
        }
        // Texture combine "local", then the colour combine's other x constant and the alpha
        // combine's other, each clamped as the combine clamps.
        const __m128 alpha = clamp01x4(texel[3]);
        __m128 colour[3];
        for (int c = 0; c < 3; ++c) {
            colour[c] = kWhite ? tri.whiteColour[c] : clamp01x4(_mm_mul_ps(clamp01x4(texel[c]), tri.constant[c]));
        }
        writeFour<kBlend, kPartial>(tri.write, colour[0], colour[1], colour[2], alpha, pixels, live);
    }
    const DecodedTexture& tex() const { return *tri.tex; }
};

// Fills the triangle's column table for pixels first .. last + 3 (groups of four).
template <bool kBilinear>
void fillColumnTable(const TexturedTriangle& tri, int first, int last, int32_t* texel, float* weight)
{
    const __m128d rowS = _mm_setzero_pd(); // s has no y slope: its row term is a zero on every row
    // Three columns past the last as well: a span's last group of four reads whole lanes,
    // and the lanes past the span must hold columns of the texture too, not stack garbage.
    for (int x = first; x <= last + 3; x += 4) {
        __m128i u0;
        __m128 fu;
        TexturedFour<kBilinear, true, true>::columnsOf(tri, x, rowS, tri.invQ, tri.invQ, u0, fu);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(texel + (x - first)), _mm_and_si128(u0, tri.widthMask));
        _mm_storeu_ps(weight + (x - first), fu);
    }
}

// When t and q are flat along the row: t is then the same along the whole row, and so are
// the texel rows and their weight. The texture stage's t, v, floor and fraction, once.
template <typename Four>
SOFTBOARD_INLINE void flatRow(const Triangle& tri, const TexturedTriangle& tt, int x0, double py, TexturedRow& row)
{
    double invQ;
    _mm_store_sd(&invQ, row.invQ);
    int whole;
    float weight;
    texelFloor(Four::texelSpace(tt, tri.at(tri.t, x0 + 0.5, py) * invQ), whole, weight);
    row.weight = _mm_set1_ps(weight);
    row.row0 = Four::rowStartOf(tt, _mm_set1_epi32(whole));
    row.row1 = Four::rowStartOf(tt, _mm_set1_epi32(whole + 1));
}

template <bool kBilinear, bool kWhite, bool kBlend>
void texturedSpan(const TexturedTriangle& tt, int y, int x0, int x1)
{
    const Triangle& tri = *tt.tri;
    using Four = TexturedFour<kBilinear, kWhite, kBlend>;
    const double py = y + 0.5;
    uint16_t* pixels = tt.target.pixels + size_t(y) * size_t(tt.target.stride);
    TexturedRow row;
    row.qPerPixel = !(tri.q.dx == 0.0);
    row.invQ = tt.invQ;
    if (!row.qPerPixel && !tt.qFlat) {
        // q is the same along the row when its plane has no x slope (its x term is a zero):
        // one division for the span, worked as the general loop works it.
        double q = tri.at(tri.q, x0 + 0.5, py);
        if (std::fabs(q) < 1e-30) q = q < 0 ? -1e-30 : 1e-30;
        row.invQ = _mm_set1_pd(1.0 / q);
    }
    const Four four{tt, row};
    const double rowY = py - tri.originY;
    if (row.qPerPixel || !(tri.t.dx == 0.0)) {
        row.s = rowTerm(tt.s, rowY);
        row.t = rowTerm(tt.t, rowY);
        row.q = rowTerm(tt.q, rowY);
        forFours(pixels, x0, x1, tt.target.stride, [&four](auto partial, int x, uint16_t* p, __m128i live) SOFTBOARD_LAMBDA_INLINE {
            four.template group<false, false, decltype(partial)::value>(x, p, live);
        });
        return;
    }
    flatRow<Four>(tri, tt, x0, py, row);
    if (tt.columnTexel != nullptr && x0 >= tt.columnFirst && x1 - 1 <= tt.columnLast) {
        forFours(pixels, x0, x1, tt.target.stride, [&four](auto partial, int x, uint16_t* p, __m128i live) SOFTBOARD_LAMBDA_INLINE {
            four.template group<true, true, decltype(partial)::value>(x, p, live);
        });
    } else {
        row.s = rowTerm(tt.s, rowY);
        forFours(pixels, x0, x1, tt.target.stride, [&four](auto partial, int x, uint16_t* p, __m128i live) SOFTBOARD_LAMBDA_INLINE {
            four.template group<true, false, decltype(partial)::value>(x, p, live);
        });
    }
}

// One row of a triangle whose every row is flat (q without slope, t without x slope) and
// whose columns are in its column table: what texturedSpan would find out on each row is
// known for the triangle, and a glyph's rows are a few pixels long. row comes with qPerPixel
// false and invQ the triangle's.
template <bool kBilinear, bool kWhite, bool kBlend>
SOFTBOARD_INLINE void texturedColumnsSpan(const TexturedTriangle& tt, TexturedRow& row, int y, int x0, int x1)
{
    if (x0 < tt.columnFirst || x1 - 1 > tt.columnLast) return texturedSpan<kBilinear, kWhite, kBlend>(tt, y, x0, x1);
    using Four = TexturedFour<kBilinear, kWhite, kBlend>;
    flatRow<Four>(*tt.tri, tt, x0, y + 0.5, row);
    const Four four{tt, row};
    forFours(tt.target.pixels + size_t(y) * size_t(tt.target.stride), x0, x1, tt.target.stride,
             [&four](auto partial, int x, uint16_t* p, __m128i live) SOFTBOARD_LAMBDA_INLINE {
                 four.template group<true, true, decltype(partial)::value>(x, p, live);
             });
}

template <bool kBilinear, bool kWhite, bool kBlend>
void texturedSpans(const TexturedTriangle& tt, const Span* batch, int count)
{
    if (tt.columnRows) {
        TexturedRow row;
        row.qPerPixel = false;
        row.invQ = tt.invQ;
        for (int i = 0; i < count; ++i) {
            texturedColumnsSpan<kBilinear, kWhite, kBlend>(tt, row, batch[i].y, batch[i].x0, batch[i].x1);
        }
    } else {
        for (int i = 0; i < count; ++i) texturedSpan<kBilinear, kWhite, kBlend>(tt, batch[i].y, batch[i].x0, batch[i].x1);
    }
}

template <bool kBilinear, bool kWhite>
void texturedSpansOf(const TexturedTriangle& tt, const Span* batch, int count)
{
    tt.blend ? texturedSpans<kBilinear, kWhite, true>(tt, batch, count)
             : texturedSpans<kBilinear, kWhite, false>(tt, batch, count);
}

} // namespace

RampTriangle prepareRamp(const softboard::RampTriangle& ramp)
{
    // Only spans whose values stay in range take the steps, and there they fit 32 bits.
    RampTriangle out;
    out.ramp = ramp;
    for (int c = 0; c < 3; ++c) out.step[c] = rampStep(ramp.levelStep[c]);
    return out;
}

void runRamp(const RampTriangle& ramp, const Span* batch, int count)
{
    for (int i = 0; i < count; ++i) {
        rampSpan(ramp.ramp, batch[i], [&ramp](uint16_t* row, int n, int64_t r, int64_t g, int64_t b) {
            writeRamp(ramp, row, n, r, g, b);
        });
    }
}

IteratedTriangle prepareIterated(const Pipeline& pipeline, const Triangle& tri, Target target)
{
    IteratedTriangle out;
    out.tri = &tri;
    out.target = target;
    out.r = planeLanes(tri.r);
    out.g = planeLanes(tri.g);
    out.b = planeLanes(tri.b);
    out.a = planeLanes(tri.a);
    out.originX = _mm_set1_pd(tri.originX);
    out.write = writeLanes(pipeline);
    return out;
}

void runIteratedBlend(const IteratedTriangle& iterated, const Span* batch, int count)
{
    for (int i = 0; i < count; ++i) iteratedSpan(iterated, batch[i]);
}

void prepareTextured(const Pipeline& p, const Triangle& tri, const DecodedTexture& texture, Target target,
                     TexturedTriangle& out)
{
    const DecodedLevel& level = texture.levels[0];
    out.tri = &tri;
    out.target = target;
    out.bilinear = p.magFilter == VX_FILTER_BILINEAR;
    out.whiteTexture = texture.whiteRgb;
    out.blend = p.blend;
    out.s = planeLanes(tri.s);
    out.t = planeLanes(tri.t);
    out.q = planeLanes(tri.q);
    out.originX = _mm_set1_pd(tri.originX);
    // q without any slope is the same at every pixel (its slope terms are zeros).
    out.qFlat = tri.q.dx == 0.0 && tri.q.dy == 0.0;
    out.invQ = _mm_set1_pd(1.0);
    if (out.qFlat) {
        double q = tri.at(tri.q, tri.originX, tri.originY);
        if (std::fabs(q) < 1e-30) q = q < 0 ? -1e-30 : 1e-30;
        out.invQ = _mm_set1_pd(1.0 / q);
    }
    out.perUnit = _mm_set1_pd(double(level.texelsPerUnit));
    out.perUnitScalar = double(level.texelsPerUnit);
    out.widthMask = _mm_set1_epi32(level.widthMask);
    out.heightMask = _mm_set1_epi32(level.heightMask);
    out.first = _mm_set1_epi32(int32_t(level.first));
    out.widthShift = __builtin_ctz(uint32_t(level.width));
    out.tex = &texture;
    for (int c = 0; c < 3; ++c) {
        out.constant[c] = _mm_set1_ps(p.constant.c[c]);
        out.whiteColour[c] = _mm_set1_ps(p.whiteColour[c]);
    }
    out.write = writeLanes(p);
    out.fullShortcut = p.fullShortcut;
    out.fullPasses = p.fullPasses;
    out.fullPixel = p.fullPixel;
    out.columnTexel = nullptr;
    out.columnWeight = nullptr;
    out.columnFirst = 0;
    out.columnLast = -1;
    out.columnRows = false;
}

void fillColumns(TexturedTriangle& textured, int first, int last, int32_t* texel, float* weight)
{
    if (textured.bilinear) {
        fillColumnTable<true>(textured, first, last, texel, weight);
    } else {
        fillColumnTable<false>(textured, first, last, texel, weight);
    }
    textured.columnTexel = texel;
    textured.columnWeight = weight;
    textured.columnFirst = first;
    textured.columnLast = last;
    textured.columnRows = textured.tri->t.dx == 0.0;
}

void runTextured(const TexturedTriangle& textured, const Span* batch, int count)
{
    if (textured.bilinear) {
        textured.whiteTexture ? texturedSpansOf<true, true>(textured, batch, count)
                              : texturedSpansOf<true, false>(textured, batch, count);
    } else {
        textured.whiteTexture ? texturedSpansOf<false, true>(textured, batch, count)
                              : texturedSpansOf<false, false>(textured, batch, count);
    }
}

} // namespace sse2
} // namespace softboard

#endif

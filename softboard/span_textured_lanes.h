// span_textured_lanes.h - what the SSE2 textured loop (span_sse2_textured.cpp) and its AVX2
// twins (there and in span_avx2_textured.cpp) share: a row's texel rows and weight where t
// and q are flat along it, and the write of a white texture's colour by an alpha. Built where
// simd.h says SOFTBOARD_SSE2.
#ifndef SOFTBOARD_SPAN_TEXTURED_LANES_H
#define SOFTBOARD_SPAN_TEXTURED_LANES_H

#include "softboard/span_avx2_lanes.h"
#include "softboard/span_sse2_lanes.h"

#if SOFTBOARD_SSE2

namespace softboard {
namespace sse2 {

struct TexturedRow {
    __m128d s, t, q; // row terms
    bool qPerPixel;
    __m128d invQ; // 1/q, when q is flat along the row
    // When t and q are flat along the row (the console's quads: t runs down, q is 1) every
    // sample of the span lies in one texel row and the one below, at one weight.
    __m128i row0, row1;
    __m128 weight;
};

// The sampler's texel coordinate: s or t times texels per unit, less a half for bilinear,
// in double as the sampler takes it (texture.h).
template <bool kBilinear>
SOFTBOARD_INLINE __m128d texelSpace(const TexturedTriangle& tri, __m128d st)
{
    const __m128d scaled = _mm_mul_pd(st, tri.perUnit);
    return kBilinear ? _mm_sub_pd(scaled, _mm_set1_pd(0.5)) : scaled;
}

// The first texel index of texel rows y: level.first + (y & heightMask) * width.
SOFTBOARD_INLINE __m128i texelRowStart(const TexturedTriangle& tri, __m128i y)
{
    return _mm_add_epi32(tri.first, _mm_slli_epi32(_mm_and_si128(y, tri.heightMask), tri.widthShift));
}

// When t and q are flat along the row: t is then the same along the whole row, and so are
// the texel rows and their weight. The texture stage's t, v, floor and fraction, once.
template <bool kBilinear>
SOFTBOARD_INLINE void flatRow(const Triangle& tri, const TexturedTriangle& tt, int x0, double py, TexturedRow& row)
{
    // texelFloor in lanes (floorPair), both lanes the span's one coordinate: no call to floor
    // on every row.
    const __m128d t = _mm_mul_pd(_mm_set1_pd(tri.at(tri.t, x0 + 0.5, py)), row.invQ);
    __m128i whole;
    __m128d fraction;
    floorPair(texelSpace<kBilinear>(tt, t), whole, fraction);
    whole = _mm_shuffle_epi32(whole, _MM_SHUFFLE(0, 0, 0, 0));
    row.weight = _mm_set1_ps(_mm_cvtss_f32(_mm_cvtpd_ps(fraction)));
    row.row0 = texelRowStart(tt, whole);
    row.row1 = texelRowStart(tt, _mm_add_epi32(whole, _mm_set1_epi32(1)));
}

// How a white texture's colour is written by an alpha: opaque, blended by any factors, or
// source over, its colour one value in every channel (a grey: the product with alpha worked
// once) or not.
enum class MixedWrite { Opaque, Blend, Over, OverGrey };

inline MixedWrite mixedWriteOf(const TexturedTriangle& tt)
{
    if (!tt.blend) return MixedWrite::Opaque;
    if (!tt.write.sourceOver) return MixedWrite::Blend;
    const float* white = tt.whiteColourScalar;
    return white[0] == white[1] && white[1] == white[2] ? MixedWrite::OverGrey : MixedWrite::Over;
}

// The white texture's colour, held where the loops keep it in registers: lanes read through
// the triangle would be read again after every store to the row.
struct MixedColour {
    __m128 r, g, b;
};

} // namespace sse2

#if SOFTBOARD_AVX2

namespace avx2 {

// Eight pixels of the white texture's colour at alpha (clamped to 0..1) written as kWrite
// says, the lanes outside live kept when kPartial: the operations of sse2's writeFour and
// writeOverFour, lane for lane.
template <sse2::MixedWrite kWrite, bool kPartial>
SOFTBOARD_AVX2_LANES_INLINE void writeWhiteEight(const sse2::TexturedTriangle& tt, sse2::MixedColour white, __m256 alpha,
                                                 uint16_t* p, __m256i live)
{
    using sse2::MixedWrite;
    if constexpr (kWrite == MixedWrite::OverGrey) {
        const __m256 product = _mm256_mul_ps(wide(white.r), alpha);
        writeOverEight<kPartial>(tt.write, product, product, product, alpha, p, live);
    } else if constexpr (kWrite == MixedWrite::Over) {
        writeOverEight<kPartial>(tt.write, _mm256_mul_ps(wide(white.r), alpha), _mm256_mul_ps(wide(white.g), alpha),
                                 _mm256_mul_ps(wide(white.b), alpha), alpha, p, live);
    } else {
        writeEight<kWrite != MixedWrite::Opaque, kPartial>(tt.write, wide(white.r), wide(white.g), wide(white.b), alpha,
                                                           p, live);
    }
}

// A white bilinear texture whose rows are all flat and whose columns are in the column
// table (columnRows), its mixes not kept: eight pixels a step, the SSE2 loop's pixels
// (span_avx2_textured.cpp).
void runColumnRows(const sse2::TexturedTriangle& textured, const Span* batch, int count);
// Such a triangle whose pixel centres lie within 16 columns, drawn whole: its rows covered in
// AVX2 lanes (raster_lanes.h) and each row's pixels written as its columns are found, the
// pixels rasterize and runColumnRows give. False, nothing drawn, for one whose coverage does
// not fit the lanes.
bool shadeNarrowColumnRows(const sse2::TexturedTriangle& textured, const Rect& clip);

} // namespace avx2

#endif

} // namespace softboard

#endif

#endif

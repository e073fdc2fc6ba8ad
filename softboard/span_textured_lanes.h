// span_textured_lanes.h - what the SSE2 textured loop (span_sse2_textured.cpp) and its AVX2
// twins (there and in span_avx2_textured.cpp) share: a row's texel rows and weight where t
// and q are flat along it, and the write of a white texture's colour by an alpha. Built where
// simd.h says SOFTBOARD_SSE2.
#ifndef SOFTBOARD_SPAN_TEXTURED_LANES_H
#define SOFTBOARD_SPAN_TEXTURED_LANES_H

#include "softboard/raster_lanes.h"
#include "softboard/span_avx2_lanes.h"
#include "softboard/span_sse2_lanes.h"

#include <cstring>
#include <type_traits>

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

// The screen rows' texel rows and weights (flatRow) of one t plane, kept for the triangles
// drawn later: with t flat along every row and q flat, they depend on the row alone, not on
// where its span starts, and a console quad's two triangles have the very same t plane and
// rows.
struct RowTable {
    static constexpr int kRows = 1200; // the tallest screen
    struct Key {
        double v0, dy, originY, invQ, perUnit; // t, its origin, 1/q, texels per unit
        int32_t heightMask, first, widthShift, unused;
    };
    Key key;
    bool keyed = false;
    uint32_t used = 0; // when it was last taken, for RowTables
    uint32_t made = 0; // a row is kept where its stamp is this
    uint32_t stamp[kRows] = {};
    int32_t row0[kRows];
    float weight[kRows];

    // Keyed afresh: no row kept.
    void keyFor(const Key& k)
    {
        key = k, keyed = true;
        if (++made == 0) { // after 2^32 keys: no stamp may be taken for this one's
            std::memset(stamp, 0, sizeof stamp);
            made = 1;
        }
    }
};

// A few row tables, so that the t planes a frame's glyphs take turns in (a console's row
// draws glyphs from several rows of its font) each keep their rows.
struct RowTables {
    static constexpr int kWays = 4;
    RowTable ways[kWays];
    uint32_t clock = 0;

    // The table of the triangle's rows: the one worked out from the very same values, else the
    // one taken longest ago, keyed afresh.
    RowTable& takeFor(const TexturedTriangle& tt)
    {
        RowTable::Key k;
        std::memset(&k, 0, sizeof k);
        k.v0 = tt.tri->t.v0, k.dy = tt.tri->t.dy, k.originY = tt.tri->originY;
        _mm_store_sd(&k.invQ, tt.invQ);
        k.perUnit = tt.perUnitScalar;
        k.heightMask = _mm_cvtsi128_si32(tt.heightMask), k.first = _mm_cvtsi128_si32(tt.first);
        k.widthShift = tt.widthShift;
        RowTable* oldest = &ways[0];
        ++clock;
        for (RowTable& way : ways) {
            // Compared bit for bit: the same doubles make the same rows, NaN included.
            if (way.keyed && std::memcmp(&k, &way.key, sizeof k) == 0) {
                way.used = clock;
                return way;
            }
            // Unsigned differences, so that the clock may wrap.
            if (clock - way.used > clock - oldest->used) oldest = &way;
        }
        oldest->keyFor(k);
        oldest->used = clock;
        return *oldest;
    }
};

// This thread's row tables: the glyph loops of every set take them.
RowTables& rowTablesOfThisThread();

// Screen row y's upper texel row (its first texel index) and weight, from the row table where
// the row fits it (rows taken for the triangle), worked out anew where it does not. x0: a
// column of the row's pixels (t is flat along it, so any); texel: flatRow's room, qPerPixel
// false and invQ the triangle's.
struct GlyphRow {
    int32_t first;
    float weight;
};
SOFTBOARD_INLINE GlyphRow glyphRowAt(const TexturedTriangle& tt, RowTable& rows, int y, int x0, TexturedRow& texel)
{
    if (y >= RowTable::kRows) {
        flatRow<true>(*tt.tri, tt, x0, y + 0.5, texel);
        return {_mm_cvtsi128_si32(texel.row0), _mm_cvtss_f32(texel.weight)};
    }
    if (rows.stamp[y] != rows.made) {
        flatRow<true>(*tt.tri, tt, x0, y + 0.5, texel);
        rows.row0[y] = _mm_cvtsi128_si32(texel.row0);
        rows.weight[y] = _mm_cvtss_f32(texel.weight);
        rows.stamp[y] = rows.made;
    }
    return {rows.row0[y], rows.weight[y]};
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

// write(kind) for the triangle's kind of write, kind a std::integral_constant of it: for
// a loop made for each.
template <typename Write>
inline void withMixedWrite(const TexturedTriangle& tt, Write&& write)
{
    switch (mixedWriteOf(tt)) {
    case MixedWrite::Opaque: return write(std::integral_constant<MixedWrite, MixedWrite::Opaque>{});
    case MixedWrite::Blend: return write(std::integral_constant<MixedWrite, MixedWrite::Blend>{});
    case MixedWrite::Over: return write(std::integral_constant<MixedWrite, MixedWrite::Over>{});
    case MixedWrite::OverGrey: return write(std::integral_constant<MixedWrite, MixedWrite::OverGrey>{});
    }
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

// The coverage in lanes (raster_lanes.h) of a triangle inside clip whose columns are in its
// column table: Empty, nothing to draw; TooWide, its centres pass 16 columns (or its box
// lies outside the table, which happens only where the table was made for another clip).
[[gnu::always_inline]] inline SOFTBOARD_AVX2_TARGET NarrowFit glyphCoverage(const sse2::TexturedTriangle& textured,
                                                                             const Rect& clip, NarrowCoverage& coverage)
{
    if (clip.empty()) return NarrowFit::Empty;
    int64_t first, last;
    rowRange(*textured.tri, clip, first, last);
    if (first > last) return NarrowFit::Empty; // no row's centre: nothing covered
    const NarrowFit fit = narrowCoverage(*textured.tri, clip, first, last, coverage);
    if (fit != NarrowFit::Covers) return fit;
    const int lastX = coverage.firstX + 31 - __builtin_clz(coverage.columns);
    return coverage.firstX < textured.columnFirst || lastX > textured.columnLast ? NarrowFit::TooWide : NarrowFit::Covers;
}

// A white bilinear texture whose rows are all flat and whose columns are in the column
// table (columnRows), its mixes not kept: eight pixels a step, the SSE2 loop's pixels
// (span_avx2_textured.cpp).
void runColumnRows(const sse2::TexturedTriangle& textured, const Span* batch, int count);
// Such a triangle, its mixes kept by the spans or not, whose pixel centres lie within 16
// columns, drawn whole: its rows covered in AVX2 lanes (raster_lanes.h) and each row's pixels
// written as its columns are found, the pixels rasterize and runColumnRows (or the kept
// mixes' loop) give. False, nothing drawn, for one whose coverage does not fit the lanes.
bool shadeNarrowColumnRows(const sse2::TexturedTriangle& textured, const Rect& clip);

} // namespace avx2

#endif

} // namespace softboard

#endif

#endif

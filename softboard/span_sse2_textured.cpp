// span_sse2_textured.cpp - the SSE2 textured span loop: a texture, point sampled or
// bilinear, times the constant colour with the texture's alpha, four pixels a step, the
// plain loop's pixels all; a column table for triangles whose columns sample alike on every
// row; and the AVX2 twin of its kept-mix rows, eight pixels a step.
#include "softboard/span_sse2.h"
#include "softboard/span_avx2.h"

#if SOFTBOARD_SSE2

#include "softboard/span_textured_lanes.h"
#include "platform/vexil3x.h"

#include <cmath>
#include <cstring>

namespace softboard {
namespace sse2 {

namespace {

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
    SOFTBOARD_INLINE __m128i rowStart(__m128i y) const { return texelRowStart(tri, y); }
    SOFTBOARD_INLINE __m128i index(__m128i x, __m128i rowStart) const { return index(tri, x, rowStart); }
    SOFTBOARD_INLINE static __m128i index(const TexturedTriangle& tri, __m128i x, __m128i rowStart)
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
    SOFTBOARD_INLINE static __m128d texelSpace(const TexturedTriangle& tri, __m128d st)
    {
        return sse2::texelSpace<kBilinear>(tri, st);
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

// Fills the triangle's column table for pixels first .. last + 7 (groups of four).
template <bool kBilinear>
void fillColumnTable(const TexturedTriangle& tri, int first, int last, int32_t* texel, float* weight)
{
    const __m128d rowS = _mm_setzero_pd(); // s has no y slope: its row term is a zero on every row
    // Seven columns past the last as well: a span's last group of four or eight reads whole
    // lanes, and the lanes past the span must hold columns of the texture too, not stack
    // garbage.
    for (int x = first; x <= last + 7; x += 4) {
        __m128i u0;
        __m128 fu;
        TexturedFour<kBilinear, true, true>::columnsOf(tri, x, rowS, tri.invQ, tri.invQ, u0, fu);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(texel + (x - first)), _mm_and_si128(u0, tri.widthMask));
        _mm_storeu_ps(weight + (x - first), fu);
    }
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
    flatRow<kBilinear>(tri, tt, x0, py, row);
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
    flatRow<kBilinear>(*tt.tri, tt, x0, y + 0.5, row);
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

// ---- white texture, bilinear, every row flat: the mixes of a pair of texel rows kept ----

// A column's bilinear alpha is top + (bottom - top) x fv, then / 255 (TexturedFour::mix):
// top and bottom - top depend on the column and its two texel rows alone, fv on the screen
// row. Kept for the table's entries first .. end of the texel rows starting at row0, they are
// the very floats mix works out, so a pixel is the same whichever row made them.
struct MixedRows {
    int32_t row0 = -1; // the upper texel row's first texel index; -1: nothing kept yet
    int first = 0, end = 0; // entries of the column table, multiples of four
    alignas(16) float top[kMaxColumns + 8];
    alignas(16) float difference[kMaxColumns + 8];
};

// Entries from .. to (multiples of four, inside the column table) of the texel rows that
// row names. A column's four alphas are its quad (its own, right, below, below right, the
// rows below wrapping as row1 does), the bytes mix reads.
void mixColumns(const TexturedTriangle& tt, const TexturedRow& row, MixedRows& mixes, int from, int to)
{
    using Four = TexturedFour<true, true, true>;
    const uint32_t* quads = tt.tex->alphaQuads.data();
    for (int i = from; i < to; i += 4) {
        const __m128i u0 = _mm_load_si128(reinterpret_cast<const __m128i*>(tt.columnTexel + i));
        const __m128 fu = _mm_load_ps(tt.columnWeight + i);
        const __m128i quad = Four::gather(quads, Four::index(tt, u0, row.row0));
        const __m128 c00 = Four::byteAt(quad, 0), c10 = Four::byteAt(quad, 8);
        const __m128 c01 = Four::byteAt(quad, 16), c11 = Four::byteAt(quad, 24);
        const __m128 top = _mm_add_ps(c00, _mm_mul_ps(_mm_sub_ps(c10, c00), fu));
        const __m128 bottom = _mm_add_ps(c01, _mm_mul_ps(_mm_sub_ps(c11, c01), fu));
        _mm_store_ps(mixes.top + i, top);
        _mm_store_ps(mixes.difference + i, _mm_sub_ps(bottom, top));
    }
}

// The spans of a batch with their mixes kept: each span's mixes brought up to date, then
// writeSpan(span, fv, mixes) writes it. Spans outside the column table take texturedSpan.
template <bool kBlend, typename WriteSpan>
SOFTBOARD_INLINE void forMixedRows(const TexturedTriangle& tt, const Span* batch, int count, const WriteSpan& writeSpan)
{
    MixedRows mixes;
    TexturedRow row;
    row.qPerPixel = false;
    row.invQ = tt.invQ;
    for (int i = 0; i < count; ++i) {
        const Span& span = batch[i];
        if (span.x0 < tt.columnFirst || span.x1 - 1 > tt.columnLast) {
            texturedSpan<true, true, kBlend>(tt, span.y, span.x0, span.x1);
            continue;
        }
        flatRow<true>(*tt.tri, tt, span.x0, span.y + 0.5, row);
        // The entries the span's groups of four read, widened to multiples of four: at most
        // columnCount (the table holds three past the last column).
        const int from = (span.x0 - tt.columnFirst) & ~3;
        const int to = (span.x0 - tt.columnFirst + ((span.x1 - span.x0 + 3) & ~3) + 3) & ~3;
        const int32_t row0 = _mm_cvtsi128_si32(row.row0);
        if (row0 != mixes.row0) {
            mixColumns(tt, row, mixes, from, to);
            mixes.row0 = row0, mixes.first = from, mixes.end = to;
        } else {
            if (from < mixes.first) mixColumns(tt, row, mixes, from, mixes.first), mixes.first = from;
            if (to > mixes.end) mixColumns(tt, row, mixes, mixes.end, to), mixes.end = to;
        }
        writeSpan(span, row.weight, mixes);
    }
}

// Four pixels from x of a span with its mixes kept, fv the row's weight.
template <MixedWrite kWrite, bool kPartial>
SOFTBOARD_INLINE void mixedFour(const TexturedTriangle& tt, const MixedRows& mixes, __m128 fv, MixedColour white, int x,
                                uint16_t* p, __m128i live)
{
    const int at = x - tt.columnFirst;
    const __m128 mixed = _mm_add_ps(_mm_loadu_ps(mixes.top + at), _mm_mul_ps(_mm_loadu_ps(mixes.difference + at), fv));
    const __m128 alpha = clamp01x4(_mm_mul_ps(mixed, _mm_set1_ps(1.0f / 255.0f)));
    if constexpr (kWrite == MixedWrite::OverGrey) {
        const __m128 product = _mm_mul_ps(white.r, alpha);
        writeOverFour<kPartial>(tt.write, product, product, product, alpha, p, live);
    } else if constexpr (kWrite == MixedWrite::Over) {
        writeOverFour<kPartial>(tt.write, _mm_mul_ps(white.r, alpha), _mm_mul_ps(white.g, alpha),
                                _mm_mul_ps(white.b, alpha), alpha, p, live);
    } else {
        writeFour<kWrite != MixedWrite::Opaque, kPartial>(tt.write, white.r, white.g, white.b, alpha, p, live);
    }
}

template <MixedWrite kWrite>
SOFTBOARD_INLINE void mixedFours(const TexturedTriangle& tt, const MixedRows& mixes, __m128 fv, uint16_t* row, int x0,
                                 int x1)
{
    const MixedColour white{tt.whiteColour[0], tt.whiteColour[1], tt.whiteColour[2]};
    forFours(row, x0, x1, tt.target.stride, [&](auto partial, int x, uint16_t* p, __m128i live) SOFTBOARD_LAMBDA_INLINE {
        mixedFour<kWrite, decltype(partial)::value>(tt, mixes, fv, white, x, p, live);
    });
}

template <MixedWrite kWrite>
void mixedRowsSpans(const TexturedTriangle& tt, const Span* batch, int count)
{
    forMixedRows<kWrite != MixedWrite::Opaque>(tt, batch, count, [&](const Span& span, __m128 fv, const MixedRows& mixes) {
        mixedFours<kWrite>(tt, mixes, fv, tt.target.pixels + size_t(span.y) * size_t(tt.target.stride), span.x0, span.x1);
    });
}

void mixedRowsSpansOf(const TexturedTriangle& tt, const Span* batch, int count)
{
    switch (mixedWriteOf(tt)) {
    case MixedWrite::Opaque: return mixedRowsSpans<MixedWrite::Opaque>(tt, batch, count);
    case MixedWrite::Blend: return mixedRowsSpans<MixedWrite::Blend>(tt, batch, count);
    case MixedWrite::Over: return mixedRowsSpans<MixedWrite::Over>(tt, batch, count);
    case MixedWrite::OverGrey: return mixedRowsSpans<MixedWrite::OverGrey>(tt, batch, count);
    }
}

#if SOFTBOARD_AVX2

// ---- the same, eight pixels a step where the processor has AVX2 ----

// mixedFour for eight whole pixels.
template <MixedWrite kWrite>
SOFTBOARD_AVX2_LANES_INLINE void mixedEight(const TexturedTriangle& tt, const MixedRows& mixes, __m256 fv,
                                            MixedColour white, int x, uint16_t* p)
{
    const int at = x - tt.columnFirst;
    const __m256 mixed =
        _mm256_add_ps(_mm256_loadu_ps(mixes.top + at), _mm256_mul_ps(_mm256_loadu_ps(mixes.difference + at), fv));
    const __m256 alpha = avx2::clamp01x8(_mm256_mul_ps(mixed, _mm256_set1_ps(1.0f / 255.0f)));
    avx2::writeWhiteEight<kWrite, false>(tt, white, alpha, p, __m256i{});
}

template <MixedWrite kWrite>
SOFTBOARD_AVX2_TARGET void mixedRowsSpans8(const TexturedTriangle& tt, const Span* batch, int count)
{
    forMixedRows<kWrite != MixedWrite::Opaque>(
        tt, batch, count, [&](const Span& span, __m128 fv, const MixedRows& mixes) SOFTBOARD_AVX2_TARGET {
            const __m256 fv8 = avx2::wide(fv);
            const MixedColour white{tt.whiteColour[0], tt.whiteColour[1], tt.whiteColour[2]};
            avx2::forEights(
                tt.target.pixels + size_t(span.y) * size_t(tt.target.stride), span.x0, span.x1, tt.target.stride,
                [&](int x, uint16_t* p) SOFTBOARD_AVX2_TARGET { mixedEight<kWrite>(tt, mixes, fv8, white, x, p); },
                [&](auto partial, int x, uint16_t* p, __m128i live) SOFTBOARD_LAMBDA_INLINE {
                    mixedFour<kWrite, decltype(partial)::value>(tt, mixes, fv, white, x, p, live);
                });
        });
}

#endif

template <bool kBilinear, bool kWhite>
void texturedSpansOf(const TexturedTriangle& tt, const Span* batch, int count)
{
    tt.blend ? texturedSpans<kBilinear, kWhite, true>(tt, batch, count)
             : texturedSpans<kBilinear, kWhite, false>(tt, batch, count);
}

} // namespace

void prepareTexturedState(const Pipeline& p, const DecodedTexture& texture, Target target, TexturedTriangle& out)
{
    const DecodedLevel& level = texture.levels[0];
    out.target = target;
    out.bilinear = p.magFilter == VX_FILTER_BILINEAR;
    out.whiteTexture = texture.whiteRgb;
    out.blend = p.blend;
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
        out.whiteColourScalar[c] = p.whiteColour[c];
    }
    out.write = writeLanes(p);
    out.fullShortcut = p.fullShortcut;
    out.fullPasses = p.fullPasses;
    out.fullPixel = p.fullPixel;
}

void prepareTexturedTriangle(const Triangle& tri, TexturedTriangle& out)
{
    out.tri = &tri;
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
    withoutColumnTable(out);
}

void withoutColumnTable(TexturedTriangle& out)
{
    out.columnTexel = nullptr;
    out.columnWeight = nullptr;
    out.columnFirst = 0;
    out.columnLast = -1;
    out.columnRows = false;
    out.columnCount = 0;
    out.mixedRows = false;
}

void prepareTextured(const Pipeline& p, const Triangle& tri, const DecodedTexture& texture, Target target,
                     TexturedTriangle& out)
{
    prepareTexturedState(p, texture, target, out);
    prepareTexturedTriangle(tri, out);
}

namespace {

// The two keys bit for bit: the same doubles make the same table, NaN included.
bool sameKey(const ColumnTable::Key& a, const ColumnTable::Key& b)
{
    static_assert(sizeof a % 8 == 0);
    uint64_t differ = 0;
#pragma GCC unroll 8
    for (size_t i = 0; i < sizeof a; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, reinterpret_cast<const char*>(&a) + i, 8);
        std::memcpy(&y, reinterpret_cast<const char*>(&b) + i, 8);
        differ |= x ^ y;
    }
    return differ == 0;
}

// Fills texel and weight for the key's columns, the stored key and made brought up to date.
void fillFor(const TexturedTriangle& textured, const ColumnTable::Key& key, ColumnTable::Key& stored, bool& made,
             uint64_t& fills, int32_t* texel, float* weight)
{
    ++fills;
    if (textured.bilinear) {
        fillColumnTable<true>(textured, key.first, key.last, texel, weight);
    } else {
        fillColumnTable<false>(textured, key.first, key.last, texel, weight);
    }
    stored = key;
    made = true;
}

} // namespace

void fillColumns(TexturedTriangle& textured, int first, int last, ColumnTables& tables, ColumnTableTaken* taken)
{
    ColumnTable::Key key;
    std::memset(&key, 0, sizeof key);
    key.v0 = textured.tri->s.v0, key.dx = textured.tri->s.dx, key.originX = textured.tri->originX;
    _mm_store_sd(&key.invQ, textured.invQ);
    key.perUnit = textured.perUnitScalar;
    key.widthMask = _mm_cvtsi128_si32(textured.widthMask);
    key.bilinear = textured.bilinear, key.first = first, key.last = last;
    const int32_t* texel;
    const float* weight;
    if (last - first < ColumnTables::kSmallWidth) {
        // One of a pair of slots chosen by the first column, so that a console row's cells
        // seldom take each other's: the one that holds the table, else the one taken longer
        // ago.
        const uint64_t mixed = uint64_t(uint32_t(first)) * 0x9e3779b97f4a7c15ull;
        ColumnTables::Small* pair = tables.small + (mixed >> 58 & (ColumnTables::kSmall - 2));
        const int held = pair[0].made && sameKey(key, pair[0].key) ? 0 : pair[1].made && sameKey(key, pair[1].key) ? 1 : -1;
        ColumnTables::Small& slot = pair[held >= 0 ? held : pair[1].used < pair[0].used ? 1 : 0];
        slot.used = ++tables.clock;
        if (held < 0) fillFor(textured, key, slot.key, slot.made, tables.fills, slot.texel, slot.weight);
        texel = slot.texel, weight = slot.weight;
        if (taken != nullptr) *taken = {&tables.fills, tables.fills, &slot.used};
    } else {
        ColumnTable& table = tables.wide;
        if (!table.made || !sameKey(key, table.key)) {
            fillFor(textured, key, table.key, table.made, tables.fills, table.texel, table.weight);
        }
        texel = table.texel, weight = table.weight;
        if (taken != nullptr) *taken = {&tables.fills, tables.fills, nullptr};
    }
    textured.columnTexel = texel;
    textured.columnWeight = weight;
    textured.columnFirst = first;
    textured.columnLast = last;
    textured.columnRows = textured.tri->t.dx == 0.0;
    textured.columnCount = ((last + 3 - first) / 4 + 1) * 4;
    // Kept mixes pay where screen rows share texel rows (the texture magnified down the
    // screen: at most half a texel a row), or where the clear and opaque shortcuts, which
    // skip a sample's mix, would rarely apply: most quads mixed, or a state that lets none.
    // Either way the pixels are the same.
    const DecodedTexture& tex = *textured.tex;
    double invQ;
    _mm_store_sd(&invQ, textured.invQ);
    const bool shared = std::fabs(textured.tri->t.dy * invQ) * textured.perUnitScalar <= 0.5;
    const bool shortcuts = textured.write.zeroAlphaKeeps || textured.fullShortcut;
    textured.mixedRows =
        textured.columnRows && textured.bilinear && textured.whiteTexture &&
        (shared || !shortcuts || uint64_t(tex.uniformAlphaQuads) * 4 < uint64_t(tex.texels.size()));
}

void runTextured(const TexturedTriangle& textured, const Span* batch, int count)
{
    if (textured.mixedRows) {
        mixedRowsSpansOf(textured, batch, count);
    } else if (textured.bilinear) {
        textured.whiteTexture ? texturedSpansOf<true, true>(textured, batch, count)
                              : texturedSpansOf<true, false>(textured, batch, count);
    } else {
        textured.whiteTexture ? texturedSpansOf<false, true>(textured, batch, count)
                              : texturedSpansOf<false, false>(textured, batch, count);
    }
}

} // namespace sse2

#if SOFTBOARD_AVX2

namespace avx2 {

SOFTBOARD_AVX2_TARGET void runTextured(const sse2::TexturedTriangle& textured, const Span* batch, int count)
{
    using sse2::MixedWrite;
    if (!textured.mixedRows) {
        if (textured.columnRows && textured.bilinear && textured.whiteTexture) return runColumnRows(textured, batch, count);
        return sse2::runTextured(textured, batch, count);
    }
    switch (sse2::mixedWriteOf(textured)) {
    case MixedWrite::Opaque: return sse2::mixedRowsSpans8<MixedWrite::Opaque>(textured, batch, count);
    case MixedWrite::Blend: return sse2::mixedRowsSpans8<MixedWrite::Blend>(textured, batch, count);
    case MixedWrite::Over: return sse2::mixedRowsSpans8<MixedWrite::Over>(textured, batch, count);
    case MixedWrite::OverGrey: return sse2::mixedRowsSpans8<MixedWrite::OverGrey>(textured, batch, count);
    }
}

} // namespace avx2

#endif

} // namespace softboard

#endif

// span_avx2_textured.cpp - the AVX2 twin of the SSE2 textured loop's column rows for a white
// bilinear texture (the console's glyphs: every row flat, every column in the table, the
// mixes not kept): eight pixels a step, a span's last few as one group of eight with the
// lanes past it kept, the SSE2 loop's pixels all.
#include "softboard/span_avx2.h"

#if SOFTBOARD_AVX2

#include "softboard/raster_lanes.h"
#include "softboard/span_textured_lanes.h"

#include <cstring>

namespace softboard {
namespace avx2 {

namespace {

using sse2::MixedColour;
using sse2::RowTable;
using sse2::MixedWrite;
using sse2::TexturedTriangle;

// What the groups of a span share: the first texel index of its upper texel row, its weight
// down the texture, the colour.
struct ColumnRow {
    __m256i row0;
    __m256 fv;
    MixedColour white;
    int32_t first; // the value in row0's lanes
};

// Eight pixels at p, as sse2's TexturedFour::group<true, true, kPartial> works out four:
// each column's weight (fu) from the table and the four alphas it mixes one word of the
// decoded quads (quad, zero in the lanes outside live when kPartial). A word of zeros mixes
// to exactly 0, one of all 255 to fullAlpha; where the state lets those pixels skip the
// blend, so do these.
template <MixedWrite kWrite, bool kPartial>
SOFTBOARD_AVX2_LANES_INLINE void columnEightOf(const TexturedTriangle& tt, const ColumnRow& row, __m256i quad, __m256 fu,
                                               uint16_t* p, __m256i live)
{
    if (tt.write.zeroAlphaKeeps && _mm256_testz_si256(quad, quad)) return;
    if constexpr (kPartial) {
        // The live lanes all opaque: fullPixel in those, the others kept.
        const __m256i all = _mm256_set1_epi32(-1);
        if (tt.fullShortcut && _mm256_testc_si256(_mm256_or_si256(quad, _mm256_xor_si256(live, all)), all)) {
            if (!tt.fullPasses) return;
            const __m256i live16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(live, live), _MM_SHUFFLE(3, 1, 2, 0));
            const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_blendv_epi8(old, _mm_set1_epi16(int16_t(tt.fullPixel)),
                                                                            _mm256_castsi256_si128(live16)));
            return;
        }
    } else if (tt.fullShortcut && _mm256_testc_si256(quad, _mm256_set1_epi32(-1))) {
        if (tt.fullPasses) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_set1_epi16(int16_t(tt.fullPixel)));
        return;
    }
    // sampleBilinear's mix, as TexturedFour::mix: the upper and lower pair by the column's
    // weight, then the two by the row's, over 255.
    const __m256i byte = _mm256_set1_epi32(255);
    const __m256 c00 = _mm256_cvtepi32_ps(_mm256_and_si256(quad, byte));
    const __m256 c10 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(quad, 8), byte));
    const __m256 c01 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(quad, 16), byte));
    const __m256 c11 = _mm256_cvtepi32_ps(_mm256_srli_epi32(quad, 24));
    const __m256 top = _mm256_add_ps(c00, _mm256_mul_ps(_mm256_sub_ps(c10, c00), fu));
    const __m256 bottom = _mm256_add_ps(c01, _mm256_mul_ps(_mm256_sub_ps(c11, c01), fu));
    const __m256 mixed = _mm256_mul_ps(_mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), row.fv)),
                                       _mm256_set1_ps(1.0f / 255.0f));
    writeWhiteEight<kWrite, kPartial>(tt, row.white, clamp01x8(mixed), p, live);
}

// The quads of texel columns u0 in the row, gathered, zero outside live when kPartial.
template <bool kPartial>
SOFTBOARD_AVX2_LANES_INLINE __m256i gatherQuads(const TexturedTriangle& tt, const ColumnRow& row, __m256i u0,
                                                __m256i live)
{
    if constexpr (kPartial) u0 = _mm256_and_si256(u0, live); // past the span: the row's first texel, never outside
    const int* quads = reinterpret_cast<const int*>(tt.tex->alphaQuads.data());
    const __m256i quad = _mm256_i32gather_epi32(quads, _mm256_add_epi32(row.row0, u0), 4);
    return kPartial ? _mm256_and_si256(quad, live) : quad; // the lanes past the span write nothing
}

// The eight pixels from x, their columns from the table.
template <MixedWrite kWrite, bool kPartial>
SOFTBOARD_AVX2_LANES_INLINE void columnEight(const TexturedTriangle& tt, const ColumnRow& row, int x, uint16_t* p,
                                             __m256i live)
{
    const int at = x - tt.columnFirst;
    const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tt.columnTexel + at));
    columnEightOf<kWrite, kPartial>(tt, row, gatherQuads<kPartial>(tt, row, u0, live), _mm256_loadu_ps(tt.columnWeight + at),
                                    p, live);
}

// Screen row y's texel row and weight for the triangle's groups (sse2::glyphRowAt).
SOFTBOARD_AVX2_LANES_INLINE void columnRowAt(const TexturedTriangle& tt, RowTable& rows, int y, int x0,
                                             sse2::TexturedRow& texel, ColumnRow& row)
{
    const sse2::GlyphRow at = sse2::glyphRowAt(tt, rows, y, x0, texel);
    row.first = at.first;
    row.row0 = _mm256_set1_epi32(at.first);
    row.fv = _mm256_set1_ps(at.weight);
}

// What a triangle's rows share: its row table and the row being drawn (its texel rows and
// weight, the colour).
struct GlyphRows {
    RowTable& table;
    sse2::TexturedRow texel;
    ColumnRow row;

    explicit GlyphRows(const TexturedTriangle& tt) : table(sse2::rowTablesOfThisThread().takeFor(tt))
    {
        texel.qPerPixel = false;
        texel.invQ = tt.invQ;
        row.white = {tt.whiteColour[0], tt.whiteColour[1], tt.whiteColour[2]};
    }
    // Screen row y's, x0 a column of its pixels.
    SOFTBOARD_AVX2_LANES_INLINE void at(const TexturedTriangle& tt, int y, int x0) { columnRowAt(tt, table, y, x0, texel, row); }
};

// Eight pixels from x whose lanes live says, at pixels[x] of a row rowEnd pixels long which
// may end within them, their quads (zero outside live) and weights fu: on the row, or where
// the row ends within the group on a copy, so that no lane reads or writes past it. Lanes
// past the row are never live.
template <MixedWrite kWrite>
SOFTBOARD_AVX2_LANES_INLINE void partialEight(const TexturedTriangle& tt, const ColumnRow& row, __m256i quad, __m256 fu,
                                              int x, uint16_t* pixels, int rowEnd, __m256i live)
{
    if (x + 8 <= rowEnd) return columnEightOf<kWrite, true>(tt, row, quad, fu, pixels + x, live);
    const int n = rowEnd - x;
    uint16_t part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < n; ++k) part[k] = pixels[x + k];
    columnEightOf<kWrite, true>(tt, row, quad, fu, part, live);
    for (int k = 0; k < n; ++k) pixels[x + k] = part[k];
}

template <MixedWrite kWrite>
SOFTBOARD_AVX2_TARGET void columnRowsSpans(const TexturedTriangle& tt, const Span* batch, int count)
{
    GlyphRows rows(tt);
    const ColumnRow& row = rows.row;
    const __m256i all = _mm256_set1_epi32(-1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const int rowEnd = tt.target.stride;
    for (int i = 0; i < count; ++i) {
        const Span& span = batch[i];
        // A span clipped outside the table's columns takes the SSE2 loop's own way.
        if (span.x0 < tt.columnFirst || span.x1 - 1 > tt.columnLast) {
            sse2::runTextured(tt, &span, 1);
            continue;
        }
        rows.at(tt, span.y, span.x0);
        uint16_t* pixels = tt.target.pixels + size_t(span.y) * size_t(tt.target.stride);
        int x = span.x0;
        for (; x + 8 <= span.x1; x += 8) columnEight<kWrite, false>(tt, row, x, pixels + x, all);
        if (x >= span.x1) continue;
        // The pixels past the span, inside the row, are written back as they were.
        const int at = x - tt.columnFirst;
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(span.x1 - x), lanes);
        const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tt.columnTexel + at));
        partialEight<kWrite>(tt, row, gatherQuads<true>(tt, row, u0, live), _mm256_loadu_ps(tt.columnWeight + at), x, pixels,
                             rowEnd, live);
    }
}

// The least and the greatest of the lanes of v that mask holds (at least one).
SOFTBOARD_AVX2_LANES_INLINE void lanesRange(__m256i v, __m256i mask, int32_t& least, int32_t& greatest)
{
    const __m256i some = _mm256_set1_epi32(_mm256_extract_epi32(v, 0)); // lane 0 is always in the box
    v = _mm256_blendv_epi8(some, v, mask);
    __m256i lo = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    __m256i hi = _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    lo = _mm256_min_epi32(lo, _mm256_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)));
    hi = _mm256_max_epi32(hi, _mm256_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2)));
    lo = _mm256_min_epi32(lo, _mm256_shuffle_epi32(lo, _MM_SHUFFLE(2, 3, 0, 1)));
    hi = _mm256_max_epi32(hi, _mm256_shuffle_epi32(hi, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm256_cvtsi256_si32(lo);
    greatest = _mm256_cvtsi256_si32(hi);
}

// What a group of eight columns of a narrow triangle's box keeps for the triangle: its
// columns' texels and weights from the table, the lanes inside the box, and the least and
// greatest texel column among those, x its first column.
// Where the greatest is less than 16 columns past the least, a row's quads for the group
// are one or two loads of eight from the least's and a permute by each lane's distance from
// it (at), the same words a gather would read; further apart, gathered.
struct NarrowGroup {
    __m256i u0, box, at;
    __m256 fu;
    int32_t least, greatest;
    int x;
    int loads; // 1 or 2; 0: gathered
};

// The group's quads in the row, zero outside live.
SOFTBOARD_AVX2_LANES_INLINE __m256i narrowQuads(const TexturedTriangle& tt, const ColumnRow& row, const NarrowGroup& group,
                                                __m256i live)
{
    if (group.loads == 0) return gatherQuads<true>(tt, row, group.u0, live);
    // The texture keeps 15 quads past its last, so the loads stay inside it.
    const __m256i* from = reinterpret_cast<const __m256i*>(tt.tex->alphaQuads.data() + row.first + group.least);
    __m256i quad = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(from), group.at);
    if (group.loads == 2) {
        const __m256i far = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(from + 1), group.at);
        quad = _mm256_blendv_epi8(quad, far, _mm256_cmpgt_epi32(group.at, _mm256_set1_epi32(7)));
    }
    return _mm256_and_si256(quad, live);
}

// A row's pixels in one group, live its covered lanes (mask their bits). Where the state
// keeps the pixels of a clear sample, a group whose quads in the row are all clear is known
// so from the texture's counts of them (skipClear, before), without reading them: every
// column its lanes sample lies between its least and greatest.
template <MixedWrite kWrite>
SOFTBOARD_AVX2_LANES_INLINE void narrowGroup(const TexturedTriangle& tt, const ColumnRow& row, const NarrowGroup& group,
                                             __m256i live, uint32_t mask, uint16_t* line, int rowEnd,
                                             const uint32_t* before, bool skipClear)
{
    if (mask == 0) return;
    if (skipClear && before[row.first + group.greatest + 1] == before[row.first + group.least]) return;
    const __m256i quad = narrowQuads(tt, row, group, live);
    if (mask == 255) return columnEightOf<kWrite, false>(tt, row, quad, group.fu, line + group.x, live);
    partialEight<kWrite>(tt, row, quad, group.fu, group.x, line, rowEnd, live);
}

// A narrow triangle's rows as its coverage finds them (raster_lanes.h): a row's covered
// centres are the live lanes of its one or two groups of eight from the box's first column,
// so no span is stored and read again, and each group's columns and weights are loaded once
// for the triangle. The same pixels as rasterize's spans through columnRowsSpans: the
// coverage is the rasterizer's test, and each pixel's sample depends on its column and row
// alone.
template <MixedWrite kWrite, int kGroups>
SOFTBOARD_AVX2_TARGET void columnRowsNarrow(const TexturedTriangle& tt, const NarrowCoverage& c)
{
    GlyphRows rows(tt);
    const ColumnRow& row = rows.row;
    const int rowEnd = tt.target.stride;
    const int width = 32 - __builtin_clz(c.columns);
    const bool skipClear = tt.write.zeroAlphaKeeps;
    const uint32_t* const before = tt.tex->nonZeroQuadsBefore.data();
    NarrowGroup groups[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        NarrowGroup& group = groups[g];
        group.x = c.firstX + 8 * g;
        const int at = group.x - tt.columnFirst;
        group.u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tt.columnTexel + at));
        group.fu = _mm256_loadu_ps(tt.columnWeight + at);
        group.box = _mm256_cmpgt_epi32(_mm256_set1_epi32(width - 8 * g), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        lanesRange(group.u0, group.box, group.least, group.greatest);
        const int32_t reach = group.greatest - group.least;
        group.loads = reach < 8 ? 1 : reach < 16 ? 2 : 0;
        // Lanes past the box may name any of the loaded quads: they are never live.
        group.at = _mm256_and_si256(_mm256_sub_epi32(group.u0, _mm256_set1_epi32(group.least)), _mm256_set1_epi32(15));
    }
    // Each edge function at the row's first lane, stepped down a row at a time, and each
    // lane's offset from it: three sums carried from row to row, whatever the groups.
    __m256i e0 = c.at[0][0], e1 = c.at[1][0], e2 = c.at[2][0];
    __m256i offset[3][kGroups];
    for (int k = 0; k < 3; ++k) {
        for (int g = 0; g < kGroups; ++g) offset[k][g] = _mm256_sub_epi32(c.at[k][g], c.at[k][0]);
    }
    uint16_t* line = tt.target.pixels + size_t(c.first) * size_t(tt.target.stride);
    for (int64_t y = c.first; y <= c.last; ++y, line += tt.target.stride) {
        // Covered where all three edge functions are at least zero: no sign bit among them.
        auto liveIn = [&](int g) SOFTBOARD_AVX2_TARGET {
            const __m256i outside = _mm256_or_si256(
                _mm256_or_si256(_mm256_add_epi32(e0, offset[0][g]), _mm256_add_epi32(e1, offset[1][g])),
                _mm256_add_epi32(e2, offset[2][g]));
            return _mm256_andnot_si256(_mm256_srai_epi32(outside, 31), groups[g].box);
        };
        const __m256i live0 = liveIn(0), live1 = liveIn(kGroups - 1);
        const uint32_t mask0 = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(live0)));
        const uint32_t mask1 = kGroups == 2 ? uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(live1))) : 0;
        e0 = _mm256_add_epi32(e0, c.down[0]), e1 = _mm256_add_epi32(e1, c.down[1]), e2 = _mm256_add_epi32(e2, c.down[2]);
        if ((mask0 | mask1) == 0) continue;
        rows.at(tt, int(y), c.firstX);
        narrowGroup<kWrite>(tt, row, groups[0], live0, mask0, line, rowEnd, before, skipClear);
        if constexpr (kGroups == 2) narrowGroup<kWrite>(tt, row, groups[1], live1, mask1, line, rowEnd, before, skipClear);
    }
}

template <MixedWrite kWrite>
SOFTBOARD_AVX2_TARGET void columnRowsNarrowOf(const TexturedTriangle& tt, const NarrowCoverage& coverage)
{
    coverage.groups == 1 ? columnRowsNarrow<kWrite, 1>(tt, coverage) : columnRowsNarrow<kWrite, 2>(tt, coverage);
}

} // namespace

SOFTBOARD_AVX2_TARGET void runColumnRows(const TexturedTriangle& textured, const Span* batch, int count)
{
    switch (sse2::mixedWriteOf(textured)) {
    case MixedWrite::Opaque: return columnRowsSpans<MixedWrite::Opaque>(textured, batch, count);
    case MixedWrite::Blend: return columnRowsSpans<MixedWrite::Blend>(textured, batch, count);
    case MixedWrite::Over: return columnRowsSpans<MixedWrite::Over>(textured, batch, count);
    case MixedWrite::OverGrey: return columnRowsSpans<MixedWrite::OverGrey>(textured, batch, count);
    }
}

SOFTBOARD_AVX2_TARGET bool shadeNarrowColumnRows(const TexturedTriangle& textured, const Rect& clip)
{
    NarrowCoverage coverage;
    const NarrowFit fit = glyphCoverage(textured, clip, coverage);
    if (fit != NarrowFit::Covers) return fit == NarrowFit::Empty;
    switch (sse2::mixedWriteOf(textured)) {
    case MixedWrite::Opaque: columnRowsNarrowOf<MixedWrite::Opaque>(textured, coverage); break;
    case MixedWrite::Blend: columnRowsNarrowOf<MixedWrite::Blend>(textured, coverage); break;
    case MixedWrite::Over: columnRowsNarrowOf<MixedWrite::Over>(textured, coverage); break;
    case MixedWrite::OverGrey: columnRowsNarrowOf<MixedWrite::OverGrey>(textured, coverage); break;
    }
    return true;
}

} // namespace avx2

namespace sse2 {

// Out of line: the loops then hold the tables' address, where the compiler would otherwise
// look the thread's variable up again at every span.
[[gnu::noinline]] RowTables& rowTablesOfThisThread()
{
    static thread_local RowTables tables;
    return tables;
}

} // namespace sse2
} // namespace softboard

#endif

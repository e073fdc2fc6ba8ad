// span_avx2_textured.cpp - the AVX2 twin of the SSE2 textured loop's column rows for a white
// bilinear texture (the console's glyphs: every row flat, every column in the table, the
// mixes not kept): eight pixels a step, a span's last few as one group of eight with the
// lanes past it kept, the SSE2 loop's pixels all.
#include "softboard/span_avx2.h"

#if SOFTBOARD_AVX2

#include "softboard/span_textured_lanes.h"

#include <cstring>

namespace softboard {
namespace avx2 {

namespace {

using sse2::MixedColour;
using sse2::MixedWrite;
using sse2::TexturedTriangle;

// What the groups of a span share: the first texel index of its upper texel row, its weight
// down the texture, the colour.
struct ColumnRow {
    __m256i row0;
    __m256 fv;
    MixedColour white;
};

// Eight pixels from x, as sse2's TexturedFour::group<true, true, kPartial> works out four:
// each column's texel and weight from the table, the four alphas it mixes one word of the
// decoded quads. A word of zeros mixes to exactly 0, one of all 255 to fullAlpha; where the
// state lets those pixels skip the blend, so do these.
template <MixedWrite kWrite, bool kPartial>
SOFTBOARD_AVX2_LANES_INLINE void columnEight(const TexturedTriangle& tt, const ColumnRow& row, int x, uint16_t* p,
                                             __m256i live)
{
    const int at = x - tt.columnFirst;
    __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tt.columnTexel + at));
    if constexpr (kPartial) u0 = _mm256_and_si256(u0, live); // past the span: the row's first texel, never outside
    const int* quads = reinterpret_cast<const int*>(tt.tex->alphaQuads.data());
    __m256i quad = _mm256_i32gather_epi32(quads, _mm256_add_epi32(row.row0, u0), 4);
    if constexpr (kPartial) quad = _mm256_and_si256(quad, live); // the lanes past the span write nothing
    if (tt.write.zeroAlphaKeeps && _mm256_testz_si256(quad, quad)) return;
    if (!kPartial && tt.fullShortcut && _mm256_testc_si256(quad, _mm256_set1_epi32(-1))) {
        if (tt.fullPasses) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_set1_epi16(int16_t(tt.fullPixel)));
        return;
    }
    // sampleBilinear's mix, as TexturedFour::mix: the upper and lower pair by the column's
    // weight, then the two by the row's, over 255.
    const __m256 fu = _mm256_loadu_ps(tt.columnWeight + at);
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

// The screen rows' texel rows and weights (flatRow), kept for the triangle drawn next: with t
// flat along every row and q flat, they depend on the row alone, not on where its span
// starts, and a console quad's two triangles have the very same t plane and rows.
struct RowTable {
    static constexpr int kRows = 1200; // the tallest screen
    struct Key {
        double v0, dy, originY, invQ, perUnit; // t, its origin, 1/q, texels per unit
        int32_t heightMask, first, widthShift, unused;
    };
    Key key;
    bool keyed = false;
    uint32_t made = 0; // a row is kept where its stamp is this
    uint32_t stamp[kRows] = {};
    int32_t row0[kRows];
    float weight[kRows];

    // Starts afresh unless the triangle's rows would be worked out from the very same values.
    void takeFor(const TexturedTriangle& tt)
    {
        Key k;
        std::memset(&k, 0, sizeof k);
        k.v0 = tt.tri->t.v0, k.dy = tt.tri->t.dy, k.originY = tt.tri->originY;
        _mm_store_sd(&k.invQ, tt.invQ);
        k.perUnit = tt.perUnitScalar;
        k.heightMask = _mm_cvtsi128_si32(tt.heightMask), k.first = _mm_cvtsi128_si32(tt.first);
        k.widthShift = tt.widthShift;
        if (keyed && std::memcmp(&k, &key, sizeof k) == 0) return;
        key = k, keyed = true;
        if (++made == 0) { // after 2^32 triangles: no stamp may be taken for this one's
            std::memset(stamp, 0, sizeof stamp);
            made = 1;
        }
    }
};

// Out of line: the loop then holds the table's address, where the compiler would otherwise
// look the thread's variable up again at every span.
[[gnu::noinline]] RowTable& rowTableOfThisThread()
{
    static thread_local RowTable table;
    return table;
}

template <MixedWrite kWrite>
SOFTBOARD_AVX2_TARGET void columnRowsSpans(const TexturedTriangle& tt, const Span* batch, int count)
{
    RowTable& rows = rowTableOfThisThread();
    rows.takeFor(tt);
    sse2::TexturedRow texel;
    texel.qPerPixel = false;
    texel.invQ = tt.invQ;
    ColumnRow row;
    row.white = {tt.whiteColour[0], tt.whiteColour[1], tt.whiteColour[2]};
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
        const int y = span.y;
        if (y >= RowTable::kRows) {
            sse2::flatRow<true>(*tt.tri, tt, span.x0, y + 0.5, texel);
            row.row0 = _mm256_set1_epi32(_mm_cvtsi128_si32(texel.row0));
            row.fv = wide(texel.weight);
        } else {
            if (rows.stamp[y] != rows.made) {
                sse2::flatRow<true>(*tt.tri, tt, span.x0, y + 0.5, texel);
                rows.row0[y] = _mm_cvtsi128_si32(texel.row0);
                rows.weight[y] = _mm_cvtss_f32(texel.weight);
                rows.stamp[y] = rows.made;
            }
            row.row0 = _mm256_set1_epi32(rows.row0[y]);
            row.fv = _mm256_set1_ps(rows.weight[y]);
        }
        uint16_t* pixels = tt.target.pixels + size_t(span.y) * size_t(tt.target.stride);
        int x = span.x0;
        for (; x + 8 <= span.x1; x += 8) columnEight<kWrite, false>(tt, row, x, pixels + x, all);
        if (x >= span.x1) continue;
        const int n = span.x1 - x;
        if (x + 8 <= rowEnd) {
            // The pixels past the span, inside the row, are written back as they were.
            columnEight<kWrite, true>(tt, row, x, pixels + x, _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lanes));
            continue;
        }
        // The row ends within the group: a copy, so that no lane reads or writes past it.
        uint16_t part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int k = 0; k < n; ++k) part[k] = pixels[x + k];
        columnEight<kWrite, false>(tt, row, x, part, all);
        for (int k = 0; k < n; ++k) pixels[x + k] = part[k];
    }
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

} // namespace avx2
} // namespace softboard

#endif

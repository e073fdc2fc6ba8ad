// span_avx512_textured.cpp - the AVX-512 glyph rows: a narrow triangle of a white bilinear
// texture (the console's glyphs) drawn whole, each row's up to sixteen covered pixels one
// group of sixteen lanes (two rows of up to eight side by side; a row of up to 32, on the
// larger screens, in two groups), read and written through the coverage as a mask. The SSE2
// and AVX2 glyph loops' pixels all: every lane does their operations in their order. Every
// function here carries SOFTBOARD_AVX512_TARGET (simd.h).
#include "softboard/span_avx512.h"

#if SOFTBOARD_AVX512

#include "softboard/raster_lanes.h"
#include "softboard/span_textured_lanes.h"

namespace softboard {
namespace avx512 {

// g++'s own AVX-512 intrinsics start their results from an "undefined" vector, which it then
// warns is, or may be, used uninitialized; none is. (clang knows no maybe-uninitialized.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

#define SOFTBOARD_AVX512_INLINE [[gnu::always_inline]] inline SOFTBOARD_AVX512_TARGET

using sse2::MixedWrite;
using sse2::TexturedTriangle;
using sse2::WriteLanes;

SOFTBOARD_AVX512_INLINE __m512 wide(__m128 v) { return _mm512_broadcast_f32x4(v); }

// As clamp01x4: max and min answer their second operand for NaN and for equal zeros.
SOFTBOARD_AVX512_INLINE __m512 clamp01(__m512 v)
{
    return _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
}

// What a triangle's rows keep in registers: the white texture's colour, and the blend's
// factor lanes where the state blends by other factors than source over.
struct GlyphWrite {
    __m512 r, g, b;
    __m512 sourceBase, sourceSign, sourceAlpha, destinationBase, destinationSign, destinationAlpha;
    __m512 fifthsLow, fifthsHigh; // kFifths, the levels 0..15 and 16..31
};

// A 5-bit level k in 0..1 as destinationUnits works it out, float(k) x (1/31), for each k: a
// lane's level then takes one permute, its index the level's bits where they lie (the
// permute reads the low five).
struct Fifths {
    alignas(64) float level[32];
    constexpr Fifths() : level()
    {
        for (int k = 0; k < 32; ++k) level[k] = float(k) * (1.0f / 31.0f);
    }
};
constexpr Fifths kFifths;

SOFTBOARD_AVX512_INLINE GlyphWrite glyphWrite(const TexturedTriangle& tt)
{
    const WriteLanes& w = tt.write;
    return {wide(tt.whiteColour[0]),      wide(tt.whiteColour[1]),       wide(tt.whiteColour[2]),
            wide(w.sourceBase),           wide(w.sourceSign),            wide(w.sourceAlpha),
            wide(w.destinationBase),      wide(w.destinationSign),       wide(w.destinationAlpha),
            _mm512_load_ps(kFifths.level), _mm512_load_ps(kFifths.level + 16)};
}

// sse2::roundAndWrite's pixels: the old pixel where the alpha test fails.
SOFTBOARD_AVX512_INLINE __m512i roundedPixels(const WriteLanes& w, __m512 r, __m512 g, __m512 b, __m512 a, __m512i old)
{
    const __m512 half = _mm512_set1_ps(kRoundHalf);
    const __m512i r5 = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(r, _mm512_set1_ps(31.0f)), half));
    const __m512i g6 = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(g, _mm512_set1_ps(63.0f)), half));
    const __m512i b5 = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(b, _mm512_set1_ps(31.0f)), half));
    const __m512i pixel = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(r5, 11), _mm512_slli_epi32(g6, 5)), b5);
    if (w.alphaPasses == nullptr) return pixel;
    alignas(64) int32_t index[16];
    _mm512_store_si512(index, _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(a, _mm512_set1_ps(255.0f)), half)));
    uint32_t passes = 0;
    for (int k = 0; k < 16; ++k) passes |= uint32_t(w.alphaPasses[index[k]] != 0) << k;
    return _mm512_mask_mov_epi32(old, __mmask16(passes), pixel);
}

// The white texture's colour at alpha (clamped to 0..1) over the old pixels as kWrite says:
// the operations of sse2's writeFour and writeOverFour (and of the AVX2 writeWhiteEight),
// lane for lane.
template <MixedWrite kWrite>
SOFTBOARD_AVX512_INLINE __m512i whitePixels(const WriteLanes& w, const GlyphWrite& white, __m512 a, __m512i old)
{
    if constexpr (kWrite == MixedWrite::Opaque) {
        return roundedPixels(w, white.r, white.g, white.b, a, old);
    } else {
        const __m512 dr = _mm512_permutex2var_ps(white.fifthsLow, _mm512_srli_epi32(old, 11), white.fifthsHigh);
        const __m512 dg = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(old, 5), _mm512_set1_epi32(63))),
                                        _mm512_set1_ps(1.0f / 63.0f));
        const __m512 db = _mm512_permutex2var_ps(white.fifthsLow, old, white.fifthsHigh);
        if constexpr (kWrite == MixedWrite::Blend) {
            __m512 fs = a, fd = _mm512_sub_ps(_mm512_set1_ps(1.0f), a);
            if (!w.sourceOver) {
                fs = _mm512_add_ps(white.sourceBase, _mm512_mul_ps(white.sourceSign, _mm512_and_ps(white.sourceAlpha, a)));
                fd = _mm512_add_ps(white.destinationBase,
                                   _mm512_mul_ps(white.destinationSign, _mm512_and_ps(white.destinationAlpha, a)));
            }
            return roundedPixels(w, clamp01(_mm512_add_ps(_mm512_mul_ps(white.r, fs), _mm512_mul_ps(dr, fd))),
                                 clamp01(_mm512_add_ps(_mm512_mul_ps(white.g, fs), _mm512_mul_ps(dg, fd))),
                                 clamp01(_mm512_add_ps(_mm512_mul_ps(white.b, fs), _mm512_mul_ps(db, fd))), a, old);
        } else {
            // Source over, its clamp left out as writeOverFour leaves it out (and says why).
            const __m512 fd = _mm512_sub_ps(_mm512_set1_ps(1.0f), a);
            const __m512 ra = _mm512_mul_ps(white.r, a);
            const __m512 ga = kWrite == MixedWrite::OverGrey ? ra : _mm512_mul_ps(white.g, a);
            const __m512 ba = kWrite == MixedWrite::OverGrey ? ra : _mm512_mul_ps(white.b, a);
            return roundedPixels(w, _mm512_add_ps(ra, _mm512_mul_ps(dr, fd)), _mm512_add_ps(ga, _mm512_mul_ps(dg, fd)),
                                 _mm512_add_ps(ba, _mm512_mul_ps(db, fd)), a, old);
        }
    }
}

// sampleBilinear's alpha, as TexturedFour::mix: the upper and lower pair of each lane's quad
// by its column's weight fu, then the two by its row's fv, over 255, clamped as the alpha
// combine clamps.
SOFTBOARD_AVX512_INLINE __m512 sampledAlpha(__m512i quad, __m512 fu, __m512 fv)
{
    // Each alpha its word's byte, moved to the bottom of the word by one shuffle (index bytes
    // of -1 give zero).
    auto byteOf = [quad](int k) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        const __m512i bottom = _mm512_set1_epi32(int32_t(0xffffff00u | uint32_t(k)));
        return _mm512_cvtepi32_ps(_mm512_shuffle_epi8(quad, _mm512_add_epi32(bottom, _mm512_set4_epi32(12, 8, 4, 0))));
    };
    const __m512 c00 = _mm512_cvtepi32_ps(_mm512_and_si512(quad, _mm512_set1_epi32(255)));
    const __m512 c10 = byteOf(1), c01 = byteOf(2);
    const __m512 c11 = _mm512_cvtepi32_ps(_mm512_srli_epi32(quad, 24));
    const __m512 top = _mm512_add_ps(c00, _mm512_mul_ps(_mm512_sub_ps(c10, c00), fu));
    const __m512 bottom = _mm512_add_ps(c01, _mm512_mul_ps(_mm512_sub_ps(c11, c01), fu));
    return clamp01(_mm512_mul_ps(_mm512_add_ps(top, _mm512_mul_ps(_mm512_sub_ps(bottom, top), fv)),
                                 _mm512_set1_ps(1.0f / 255.0f)));
}

// What a triangle's rows share: its row table, flatRow's room, the colour and write lanes,
// and the box's texel columns: their least and greatest, and each lane's distance from the
// least.
struct GlyphTriangle {
    const TexturedTriangle& tt;
    sse2::RowTable& table;
    sse2::TexturedRow texel;
    GlyphWrite white;
    int32_t least, greatest;
    // Columns under 16 apart: a row's quads are one load of sixteen from the least's and a
    // permute by each lane's distance from it (the texture keeps 15 quads past its last, so
    // the load stays inside it); further apart, gathered.
    bool loaded;
    __m512i from; // for u0 as the triangle was made with
    // The texture's quads, and its counts of them (nonZeroQuadsBefore), held here: the
    // stores to the rows would have them read again through the texture.
    const uint32_t* quads;
    const uint32_t* before;
    bool skipClear; // zeroAlphaKeeps

    SOFTBOARD_AVX512_INLINE GlyphTriangle(const TexturedTriangle& textured, int32_t leastColumn, int32_t greatestColumn,
                                          __m512i u0)
        : tt(textured), table(sse2::rowTablesOfThisThread().takeFor(textured)), white(glyphWrite(textured)),
          least(leastColumn), greatest(greatestColumn), loaded(greatest - least < 16),
          from(_mm512_sub_epi32(u0, _mm512_set1_epi32(least))), quads(textured.tex->alphaQuads.data()),
          before(textured.tex->nonZeroQuadsBefore.data()), skipClear(textured.write.zeroAlphaKeeps)
    {
        texel.qPerPixel = false;
        texel.invQ = textured.invQ;
    }
    // The least and greatest of u0's lanes in box.
    SOFTBOARD_AVX512_INLINE GlyphTriangle(const TexturedTriangle& textured, __m512i u0, __mmask16 box)
        : GlyphTriangle(textured, _mm512_mask_reduce_min_epi32(box, u0), _mm512_mask_reduce_max_epi32(box, u0), u0)
    {
    }
    SOFTBOARD_AVX512_INLINE sse2::GlyphRow rowAt(int64_t y, int x0) { return sse2::glyphRowAt(tt, table, int(y), x0, texel); }
    // The 16 quads from the least's in the row whose upper texel row starts at first.
    SOFTBOARD_AVX512_INLINE __m512i quadsOf(int32_t first) const { return _mm512_loadu_si512(quads + first + least); }
    // The live lanes' quads, the others zero: lane k samples texel column u0[k] of the row
    // starting at rows[k].
    SOFTBOARD_AVX512_INLINE __m512i gathered(__m512i u0, __m512i rows, __mmask16 live) const
    {
        return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, _mm512_add_epi32(u0, rows), quads, 4);
    }
    // A word of zeros mixes to exactly 0, one of all 255 to fullAlpha: where the state lets
    // those pixels skip the blend, so do these. True when the live lanes are done so; the
    // opaque ones written by opaque(pixels).
    template <typename Opaque>
    SOFTBOARD_AVX512_INLINE bool shortcut(__m512i quad, __mmask16 live, const Opaque& opaque) const
    {
        if (tt.write.zeroAlphaKeeps && _mm512_test_epi32_mask(quad, quad) == 0) return true;
        if (!tt.fullShortcut || _mm512_mask_cmpeq_epi32_mask(live, quad, _mm512_set1_epi32(-1)) != live) return false;
        if (tt.fullPasses) opaque(_mm512_set1_epi32(tt.fullPixel));
        return true;
    }
};

// The three edge functions' sign bits or'd: a lane is covered where it is clear.
SOFTBOARD_AVX512_INLINE __mmask16 coveredIn(__mmask16 box, __m512i e0, __m512i e1, __m512i e2)
{
    return _mm512_mask_cmpge_epi32_mask(box, _mm512_ternarylogic_epi32(e0, e1, e2, 0xfe), _mm512_setzero_si512());
}

// Rows y and y + 1 side by side, the low eight lanes eight pixels of the one from upperLine,
// the high eight of the other from lowerLine, each lane still its own pixel's sample: live
// the covered lanes, u0, fu and from (GlyphTriangle::from, the high half's 16 more, naming
// the second row's load) those of each lane's column. x0: a column of both rows' pixels.
template <MixedWrite kWrite>
SOFTBOARD_AVX512_INLINE void rowPair(GlyphTriangle& glyph, int64_t y, int x0, uint16_t* upperLine, uint16_t* lowerLine,
                                     __mmask16 live, __m512i u0, __m512 fu, __m512i from)
{
    const __mmask8 upper = __mmask8(live), lower = __mmask8(live >> 8);
    // A row with nothing covered takes the other's texel row, so that nothing is read from a
    // row not looked up.
    sse2::GlyphRow low{}, high{};
    if (upper != 0) low = glyph.rowAt(y, x0);
    if (lower != 0) high = glyph.rowAt(y + 1, x0);
    if (upper == 0) low = high;
    if (lower == 0) high = low;
    const __m512i quad =
        glyph.loaded ? _mm512_maskz_permutex2var_epi32(live, glyph.quadsOf(low.first), from, glyph.quadsOf(high.first))
                     : glyph.gathered(u0, _mm512_mask_set1_epi32(_mm512_set1_epi32(low.first), 0xff00, high.first), live);
    auto write = [&](__m512i pixels) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        const __m256i packed = _mm512_cvtepi32_epi16(pixels);
        _mm_mask_storeu_epi16(upperLine, upper, _mm256_castsi256_si128(packed));
        _mm_mask_storeu_epi16(lowerLine, lower, _mm256_extracti128_si256(packed, 1));
    };
    if (glyph.shortcut(quad, live, write)) return;
    const __m256i old16 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_maskz_loadu_epi16(upper, upperLine)),
                                                  _mm_maskz_loadu_epi16(lower, lowerLine), 1);
    const __m512 fv = _mm512_mask_mov_ps(_mm512_set1_ps(low.weight), 0xff00, _mm512_set1_ps(high.weight));
    write(whitePixels<kWrite>(glyph.tt.write, glyph.white, sampledAlpha(quad, fu, fv), _mm512_cvtepu16_epi32(old16)));
}

// Rows y and y + 1 whose covered runs, live's from bit first and next's from nextFirst (the
// box's columns from its first, at texels and weights in the column table), both fit 8
// columns: side by side in one group, each half from its own row's first covered column, so
// that each run lies in its half's low lanes.
template <MixedWrite kWrite>
SOFTBOARD_AVX512_INLINE void runsSideBySide(GlyphTriangle& glyph, const int32_t* texels, const float* weights, int64_t y,
                                            int x0, uint16_t* line, size_t stride, uint32_t live, uint32_t first,
                                            uint32_t next, uint32_t nextFirst)
{
    const __mmask8 upper = __mmask8(live >> first), lower = __mmask8(next >> nextFirst);
    // Through the runs as masks: a run near the box's end leaves no lane reading past the
    // table's filled columns.
    const __m512i u0s =
        _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_maskz_loadu_epi32(upper, texels + first)),
                           _mm256_maskz_loadu_epi32(lower, texels + nextFirst), 1);
    const __m512 fus = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_maskz_loadu_ps(upper, weights + first)),
                                          _mm256_maskz_loadu_ps(lower, weights + nextFirst), 1);
    const __m512i from = _mm512_add_epi32(_mm512_sub_epi32(u0s, _mm512_set1_epi32(glyph.least)),
                                          _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 16, 16, 16, 16, 16, 16, 16, 16));
    rowPair<kWrite>(glyph, y, x0, line + first, line + stride + nextFirst, __mmask16(upper | uint32_t(lower) << 8), u0s,
                    fus, from);
}

// One row's pixels from line in one group of sixteen, live its covered lanes, u0 and fu their
// columns' texels and weights and from their distances from the least (when loaded).
template <MixedWrite kWrite>
SOFTBOARD_AVX512_INLINE void rowGroup(const GlyphTriangle& glyph, sse2::GlyphRow row, uint16_t* line, __mmask16 live,
                                      __m512i u0, __m512 fu, __m512i from)
{
    const __m512i quad = glyph.loaded ? _mm512_maskz_permutexvar_epi32(live, from, glyph.quadsOf(row.first))
                                      : glyph.gathered(u0, _mm512_set1_epi32(row.first), live);
    auto write = [&](__m512i pixels) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        // Pixels are below 2^16: the truncating pack keeps them.
        _mm256_mask_storeu_epi16(line, live, _mm512_cvtepi32_epi16(pixels));
    };
    if (glyph.shortcut(quad, live, write)) return;
    const __m512i old = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(live, line));
    write(whitePixels<kWrite>(glyph.tt.write, glyph.white, sampledAlpha(quad, fu, _mm512_set1_ps(row.weight)), old));
}

// Where the state keeps the pixels of a clear sample, a row whose quads are all clear is known
// so from the texture's counts of them, without reading them: every column its lanes sample
// lies between the least and the greatest.
SOFTBOARD_AVX512_INLINE bool rowAllClear(const GlyphTriangle& glyph, sse2::GlyphRow row)
{
    return glyph.skipClear && glyph.before[row.first + glyph.greatest + 1] == glyph.before[row.first + glyph.least];
}

// The width of a run of covered columns, first its lowest bit.
SOFTBOARD_AVX512_INLINE uint32_t runWidth(uint32_t run, uint32_t first) { return 32 - __builtin_clz(run) - first; }

// A narrow triangle's rows as its coverage finds them (raster_lanes.h), a box of 9 to 16
// columns: a row's covered centres are the live lanes of one group of sixteen from the box's
// first column, whose texel columns and weights are loaded once for the triangle. Each live
// lane samples as the AVX2 loop's lane for that pixel does: the sample of a pixel depends on
// its column and row alone, and the clear and opaque shortcuts skip only what the full sum
// would give (a clear sample keeps the pixel, an opaque one writes fullPixel); so the pixels
// are those of the spans through the SSE2 loop.
template <MixedWrite kWrite>
SOFTBOARD_AVX512_TARGET void glyphRows(const TexturedTriangle& tt, const NarrowCoverage& c)
{
    const __mmask16 box = __mmask16(c.columns);
    const int at = c.firstX - tt.columnFirst;
    const __m512i u0 = _mm512_loadu_si512(tt.columnTexel + at);
    const __m512 fu = _mm512_loadu_ps(tt.columnWeight + at);
    GlyphTriangle glyph(tt, u0, box);
    // Each edge function at the box's columns, both groups of eight of the coverage side by
    // side, stepped down a row at a time.
    __m512i e0 = _mm512_inserti64x4(_mm512_castsi256_si512(c.at[0][0]), c.at[0][1], 1);
    __m512i e1 = _mm512_inserti64x4(_mm512_castsi256_si512(c.at[1][0]), c.at[1][1], 1);
    __m512i e2 = _mm512_inserti64x4(_mm512_castsi256_si512(c.at[2][0]), c.at[2][1], 1);
    const __m512i d0 = _mm512_broadcast_i32x4(_mm256_castsi256_si128(c.down[0]));
    const __m512i d1 = _mm512_broadcast_i32x4(_mm256_castsi256_si128(c.down[1]));
    const __m512i d2 = _mm512_broadcast_i32x4(_mm256_castsi256_si128(c.down[2]));
    const size_t stride = size_t(tt.target.stride);
    uint16_t* line = tt.target.pixels + size_t(c.first) * stride + c.firstX;
    for (int64_t y = c.first; y <= c.last; ++y, line += stride) {
        const __mmask16 live = coveredIn(box, e0, e1, e2);
        e0 = _mm512_add_epi32(e0, d0), e1 = _mm512_add_epi32(e1, d1), e2 = _mm512_add_epi32(e2, d2);
        if (live == 0) continue;
        // A row whose covered pixels fit 8 columns, and the next one's too, go side by side
        // in one group; a triangle's rows narrow towards its corners.
        const uint32_t first = uint32_t(__builtin_ctz(live));
        if (y < c.last && runWidth(live, first) <= 8) {
            const __mmask16 next = coveredIn(box, e0, e1, e2);
            const uint32_t nextFirst = next != 0 ? uint32_t(__builtin_ctz(next)) : 0;
            if (next != 0 && runWidth(next, nextFirst) <= 8) {
                e0 = _mm512_add_epi32(e0, d0), e1 = _mm512_add_epi32(e1, d1), e2 = _mm512_add_epi32(e2, d2);
                runsSideBySide<kWrite>(glyph, tt.columnTexel + at, tt.columnWeight + at, y, c.firstX, line, stride, live,
                                       first, next, nextFirst);
                ++y, line += stride;
                continue;
            }
        }
        const sse2::GlyphRow row = glyph.rowAt(y, c.firstX);
        if (rowAllClear(glyph, row)) continue;
        rowGroup<kWrite>(glyph, row, line, live, u0, fu, glyph.from);
    }
}

// The same for a box of up to 8 columns, two rows at a time: the low eight lanes a row, the
// high eight the next.
template <MixedWrite kWrite>
SOFTBOARD_AVX512_TARGET void glyphRowPairs(const TexturedTriangle& tt, const NarrowCoverage& c)
{
    const __mmask16 box = __mmask16(c.columns | c.columns << 8);
    const int at = c.firstX - tt.columnFirst;
    const __m512i u0 = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tt.columnTexel + at)));
    const __m512 fu = _mm512_broadcast_f32x8(_mm256_loadu_ps(tt.columnWeight + at));
    GlyphTriangle glyph(tt, u0, box);
    // The high lanes take their quads from the second load.
    const __m512i from = _mm512_mask_add_epi32(glyph.from, 0xff00, glyph.from, _mm512_set1_epi32(16));
    // Each edge function at the box's columns on a row and the next, stepped two rows at a
    // time.
    auto pair = [&](int k) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        return _mm512_inserti64x4(_mm512_castsi256_si512(c.at[k][0]), _mm256_add_epi32(c.at[k][0], c.down[k]), 1);
    };
    __m512i e0 = pair(0), e1 = pair(1), e2 = pair(2);
    auto twice = [&](int k) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        return _mm512_broadcast_i32x4(_mm_slli_epi32(_mm256_castsi256_si128(c.down[k]), 1));
    };
    const __m512i d0 = twice(0), d1 = twice(1), d2 = twice(2);
    const size_t stride = size_t(tt.target.stride);
    uint16_t* line = tt.target.pixels + size_t(c.first) * stride + c.firstX;
    for (int64_t y = c.first; y <= c.last; y += 2, line += 2 * stride) {
        // The row after the last is not the triangle's, even where it covers it (a clip).
        const __mmask16 live = coveredIn(y < c.last ? box : __mmask16(c.columns), e0, e1, e2);
        e0 = _mm512_add_epi32(e0, d0), e1 = _mm512_add_epi32(e1, d1), e2 = _mm512_add_epi32(e2, d2);
        if (live != 0) rowPair<kWrite>(glyph, y, c.firstX, line, line + stride, live, u0, fu, from);
    }
}

// The coverage of a glyph triangle whose pixel centres pass 16 columns but lie within 32,
// as NarrowCoverage's (raster_lanes.h) in two groups of sixteen: rows first .. last, each
// edge function at the first row's centres, at[k][g] its values at columns 16g .. 16g + 15
// from firstX, and its step down a row.
struct WideCoverage {
    int64_t first, last;
    int firstX;
    uint32_t columns; // the box's columns, from bit 0 up
    __m512i at[3][2], down[3];
};

// The triangle's coverage inside clip where its box is 17 to 32 columns, the edge functions
// hold in 32 bits in it (narrowLanesHold) and its columns are in the column table; else
// TooWide, or Empty where no pixel centre is inside.
SOFTBOARD_AVX512_INLINE NarrowFit wideCoverage(const TexturedTriangle& textured, const Rect& clip, WideCoverage& out)
{
    if (clip.empty()) return NarrowFit::Empty;
    const Triangle& tri = *textured.tri;
    int64_t first, last;
    rowRange(tri, clip, first, last);
    const int64_t firstX = std::max<int64_t>(clip.minX, firstCentreFrom(tri.minX));
    const int64_t lastX = std::min<int64_t>(clip.maxX - 1, lastCentreTo(tri.maxX));
    if (first > last || firstX > lastX) return NarrowFit::Empty;
    if (lastX - firstX >= 32 || !narrowLanesHold(tri)) return NarrowFit::TooWide;
    if (firstX < textured.columnFirst || lastX > textured.columnLast) return NarrowFit::TooWide;
    const int64_t px = pixelCentre(firstX), py = pixelCentre(first);
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int k = 0; k < 3; ++k) {
        const Edge& edge = tri.edges[k];
        // Wrapping as the lanes do: inside the box the sums are the edge's own values.
        const __m512i across = _mm512_set1_epi32(int32_t(kSubPixelOne * edge.a));
        out.at[k][0] = _mm512_add_epi32(_mm512_set1_epi32(int32_t(edge.at(px, py))), _mm512_mullo_epi32(lane, across));
        out.at[k][1] = _mm512_add_epi32(out.at[k][0], _mm512_slli_epi32(across, 4));
        out.down[k] = _mm512_set1_epi32(int32_t(kSubPixelOne * edge.b));
    }
    out.first = first, out.last = last;
    out.firstX = int(firstX);
    out.columns = uint32_t(uint64_t{1} << (lastX - firstX + 1)) - 1;
    return NarrowFit::Covers;
}

// A glyph triangle's rows where its box is 17 to 32 columns (the larger screens' cells): a
// row's covered run in one group of sixteen lanes from its first covered column where it fits
// 16 columns, else in two, and two rows' runs side by side where both fit 8. The texel columns
// of the whole box lie within 16 of each other where the texture is magnified, so one load of
// sixteen quads serves a row's groups. Each lane samples as in glyphRows: the same pixels.
template <MixedWrite kWrite>
SOFTBOARD_AVX512_TARGET void glyphWideRows(const TexturedTriangle& tt, const WideCoverage& c)
{
    const __mmask16 box0 = __mmask16(c.columns), box1 = __mmask16(c.columns >> 16);
    const int32_t* const texels = tt.columnTexel + (c.firstX - tt.columnFirst);
    const float* const weights = tt.columnWeight + (c.firstX - tt.columnFirst);
    const __m512i u0Low = _mm512_maskz_loadu_epi32(box0, texels), u0High = _mm512_maskz_loadu_epi32(box1, texels + 16);
    GlyphTriangle glyph(tt,
                        std::min(_mm512_mask_reduce_min_epi32(box0, u0Low), _mm512_mask_reduce_min_epi32(box1, u0High)),
                        std::max(_mm512_mask_reduce_max_epi32(box0, u0Low), _mm512_mask_reduce_max_epi32(box1, u0High)),
                        u0Low);
    const __m512i least = _mm512_set1_epi32(glyph.least);
    // Each edge function at the box's two groups, stepped down a row at a time (held in named
    // registers: in an array the compiler keeps them in memory).
    __m512i e0 = c.at[0][0], e1 = c.at[1][0], e2 = c.at[2][0], f0 = c.at[0][1], f1 = c.at[1][1], f2 = c.at[2][1];
    const __m512i d0 = c.down[0], d1 = c.down[1], d2 = c.down[2];
    auto step = [&](bool up) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        const __m512i s0 = up ? _mm512_sub_epi32(_mm512_setzero_si512(), d0) : d0;
        const __m512i s1 = up ? _mm512_sub_epi32(_mm512_setzero_si512(), d1) : d1;
        const __m512i s2 = up ? _mm512_sub_epi32(_mm512_setzero_si512(), d2) : d2;
        e0 = _mm512_add_epi32(e0, s0), e1 = _mm512_add_epi32(e1, s1), e2 = _mm512_add_epi32(e2, s2);
        f0 = _mm512_add_epi32(f0, s0), f1 = _mm512_add_epi32(f1, s1), f2 = _mm512_add_epi32(f2, s2);
    };
    auto covered = [&]() SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        const uint32_t live = coveredIn(box0, e0, e1, e2) | uint32_t(coveredIn(box1, f0, f1, f2)) << 16;
        step(false);
        return live;
    };
    const size_t stride = size_t(tt.target.stride);
    uint16_t* line = tt.target.pixels + size_t(c.first) * stride + c.firstX;
    for (int64_t y = c.first; y <= c.last; ++y, line += stride) {
        const uint32_t live = covered();
        if (live == 0) continue;
        const uint32_t first = uint32_t(__builtin_ctz(live)), width = runWidth(live, first);
        if (y < c.last && width <= 8) {
            // The next row's coverage, the edges then stepped past it: where it does not go
            // side by side, it is worked out again from a step back.
            const uint32_t next = covered();
            const uint32_t nextFirst = next != 0 ? uint32_t(__builtin_ctz(next)) : 0;
            if (next != 0 && runWidth(next, nextFirst) <= 8) {
                runsSideBySide<kWrite>(glyph, texels, weights, y, c.firstX, line, stride, live, first, next, nextFirst);
                ++y, line += stride;
                continue;
            }
            step(true);
        }
        const sse2::GlyphRow row = glyph.rowAt(y, c.firstX);
        if (rowAllClear(glyph, row)) continue;
        // Each group's lanes through its run as a mask, so that none reads a column past the
        // table's filled ones.
        for (uint32_t from = first; from < first + width; from += 16) {
            const __mmask16 lanes = __mmask16(live >> from);
            const __m512i u0 = _mm512_maskz_loadu_epi32(lanes, texels + from);
            rowGroup<kWrite>(glyph, row, line + from, lanes, u0, _mm512_maskz_loadu_ps(lanes, weights + from),
                             _mm512_sub_epi32(u0, least));
        }
    }
}

template <MixedWrite kWrite>
SOFTBOARD_AVX512_TARGET void glyphRowsOf(const TexturedTriangle& tt, const NarrowCoverage& c)
{
    c.groups == 1 ? glyphRowPairs<kWrite>(tt, c) : glyphRows<kWrite>(tt, c);
}

} // namespace

SOFTBOARD_AVX512_TARGET bool shadeNarrowColumnRows(const sse2::TexturedTriangle& textured, const Rect& clip)
{
    NarrowCoverage coverage;
    const NarrowFit fit = avx2::glyphCoverage(textured, clip, coverage);
    if (fit == NarrowFit::Empty) return true;
    if (fit == NarrowFit::Covers) {
        sse2::withMixedWrite(textured, [&](auto write) SOFTBOARD_AVX512_TARGET {
            glyphRowsOf<decltype(write)::value>(textured, coverage);
        });
        return true;
    }
    WideCoverage wide;
    const NarrowFit wideFit = wideCoverage(textured, clip, wide);
    if (wideFit != NarrowFit::Covers) return wideFit == NarrowFit::Empty;
    sse2::withMixedWrite(textured, [&](auto write) SOFTBOARD_AVX512_TARGET {
        glyphWideRows<decltype(write)::value>(textured, wide);
    });
    return true;
}

#pragma GCC diagnostic pop

} // namespace avx512
} // namespace softboard

#endif

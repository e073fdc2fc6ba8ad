// span_avx512_blend.cpp - the iterated-blend loop on the AVX-512 instructions, sixteen pixels
// a step: the SSE2 loop's pixels (span_sse2.cpp), from its data and its columns. Source alpha
// over one minus source alpha with no alpha test, on spans whose planes are small enough,
// works its values out in float and keeps the exact double-precision group only for the rare
// lanes the floats cannot decide.
#include "softboard/span_avx512.h"

#if SOFTBOARD_AVX512

#include "softboard/span_iterated_lanes.h"

namespace softboard {
namespace sse2 {
namespace {

#define SOFTBOARD_AVX512_INLINE [[gnu::always_inline]] inline SOFTBOARD_AVX512_TARGET

// The compiler's own AVX-512 intrinsics start their results from an "undefined" vector, which
// it then warns may be used uninitialized; none is.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

SOFTBOARD_AVX512_INLINE __m512 clamp01x16(__m512 v)
{
    // As clamp01x4: max and min answer their second operand for NaN and for equal zeros.
    return _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
}

// One channel's sixteen iterated values from the columns, as iteratedFour works each out;
// kTail: lanes off `live` load nothing, and take the clamp as every lane of a clamped group.
template <bool kClamp, bool kTail>
SOFTBOARD_AVX512_INLINE __m512 iteratedUnits16(const double* column, __m512d rowTerm, __mmask16 live)
{
    const __m512d toUnit = _mm512_set1_pd(1.0 / 255.0);
    const __m512d low = kTail ? _mm512_maskz_loadu_pd(__mmask8(live), column) : _mm512_loadu_pd(column);
    const __m512d high = kTail ? _mm512_maskz_loadu_pd(__mmask8(live >> 8), column + 8) : _mm512_loadu_pd(column + 8);
    const __m512 unit = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_mul_pd(_mm512_add_pd(low, rowTerm), toUnit))),
                                           _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_add_pd(high, rowTerm), toUnit)), 1);
    return kClamp ? clamp01x16(unit) : unit;
}

// iteratedFour for sixteen pixels, from the columns: writeOverFour's or writeFour's
// operations lane for lane. kTail: only the pixels in `live` are read and written.
template <bool kOver, bool kClamp, bool kTail>
SOFTBOARD_AVX512_INLINE void iteratedSixteen(const IteratedTriangle& it, const IteratedColumns& columns,
                                             const __m512d (&rowTerms)[4], int x, uint16_t* pixels, __mmask16 live)
{
    const __m512 r = iteratedUnits16<kClamp, kTail>(columns.plane[0] + x, rowTerms[0], live);
    const __m512 g = iteratedUnits16<kClamp, kTail>(columns.plane[1] + x, rowTerms[1], live);
    const __m512 b = iteratedUnits16<kClamp, kTail>(columns.plane[2] + x, rowTerms[2], live);
    const __m512 a = iteratedUnits16<kClamp, kTail>(columns.plane[3] + x, rowTerms[3], live);
    const __m256i oldPixels = kTail ? _mm256_maskz_loadu_epi16(live, pixels)
                                    : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
    const __m512i old = _mm512_cvtepu16_epi32(oldPixels);
    const __m512 dr = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(old, 11)), _mm512_set1_ps(1.0f / 31.0f));
    const __m512 dg = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(old, 5), _mm512_set1_epi32(63))),
                                    _mm512_set1_ps(1.0f / 63.0f));
    const __m512 db = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(old, _mm512_set1_epi32(31))), _mm512_set1_ps(1.0f / 31.0f));
    const WriteLanes& w = it.write;
    __m512 outR, outG, outB;
    if constexpr (kOver) {
        // writeOverFour: no clamp after the blend, which changes nothing there.
        const __m512 fd = _mm512_sub_ps(_mm512_set1_ps(1.0f), a);
        outR = _mm512_add_ps(_mm512_mul_ps(r, a), _mm512_mul_ps(dr, fd));
        outG = _mm512_add_ps(_mm512_mul_ps(g, a), _mm512_mul_ps(dg, fd));
        outB = _mm512_add_ps(_mm512_mul_ps(b, a), _mm512_mul_ps(db, fd));
    } else {
        const __m512 fs = _mm512_add_ps(_mm512_broadcast_f32x4(w.sourceBase),
                                        _mm512_mul_ps(_mm512_broadcast_f32x4(w.sourceSign),
                                                      _mm512_and_ps(_mm512_broadcast_f32x4(w.sourceAlpha), a)));
        const __m512 fd = _mm512_add_ps(_mm512_broadcast_f32x4(w.destinationBase),
                                        _mm512_mul_ps(_mm512_broadcast_f32x4(w.destinationSign),
                                                      _mm512_and_ps(_mm512_broadcast_f32x4(w.destinationAlpha), a)));
        outR = clamp01x16(_mm512_add_ps(_mm512_mul_ps(r, fs), _mm512_mul_ps(dr, fd)));
        outG = clamp01x16(_mm512_add_ps(_mm512_mul_ps(g, fs), _mm512_mul_ps(dg, fd)));
        outB = clamp01x16(_mm512_add_ps(_mm512_mul_ps(b, fs), _mm512_mul_ps(db, fd)));
    }
    // roundAndWrite's rounding and alpha test.
    const __m512 half = _mm512_set1_ps(kRoundHalf);
    const __m512i r5 = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(outR, _mm512_set1_ps(31.0f)), half));
    const __m512i g6 = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(outG, _mm512_set1_ps(63.0f)), half));
    const __m512i b5 = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(outB, _mm512_set1_ps(31.0f)), half));
    __m512i pixel = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(r5, 11), _mm512_slli_epi32(g6, 5)), b5);
    if (w.alphaPasses != nullptr) {
        alignas(64) int32_t index[16];
        _mm512_store_si512(index, _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(a, _mm512_set1_ps(255.0f)), half)));
        uint32_t passes = 0;
        for (int i = 0; i < 16; ++i) passes |= uint32_t(w.alphaPasses[index[i]]) << i;
        pixel = _mm512_mask_blend_epi32(__mmask16(passes), old, pixel);
    }
    // Every pixel is below 2^16: the truncation to 16 bits keeps it.
    const __m256i packed = _mm512_cvtepi32_epi16(pixel);
    if constexpr (kTail) {
        _mm256_mask_storeu_epi16(pixels, live, packed);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), packed);
    }
}

// ---- the same from floats, where they decide every pixel (span_iterated_lanes.h) ----

SOFTBOARD_AVX512_INLINE __m512 rowUnit(const IteratedRow& row, int c) { return _mm512_set1_ps(rowUnitScalar(row, c)); }

// Sixteen pixels from the units (kClamp as in the exact group; kTail: only those in `live`
// are read and written): true when every lane's level was decided
// and the group written, false with nothing written.
template <bool kClamp, bool kTail = false>
SOFTBOARD_AVX512_INLINE bool overSixteenFromUnits(const IteratedColumns& columns, const __m512 (&rowUnits)[4], int x,
                                                  uint16_t* pixels, __mmask16 live = 0xffff)
{
    auto unit = [&](int c, float top) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        const float* column = columns.unit[c] + x;
        const __m512 v = _mm512_add_ps(kTail ? _mm512_maskz_loadu_ps(live, column) : _mm512_loadu_ps(column), rowUnits[c]);
        return kClamp ? _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(top)) : v;
    };
    const __m512 a = unit(3, 1.0f), fd = _mm512_sub_ps(_mm512_set1_ps(1.0f), a);
    const __m512i old = _mm512_cvtepu16_epi32(kTail ? _mm256_maskz_loadu_epi16(live, pixels)
                                                    : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)));
    const __m512 base = _mm512_set1_ps(kUnitBase);
    __mmask16 decided = 0xffff;
    // The channel's old level times 65536 from its bits shifted up by `up` under `field`.
    auto level = [&](int c, float top, int up, int field) SOFTBOARD_AVX512_TARGET SOFTBOARD_LAMBDA_INLINE {
        const __m512 old65536 = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_slli_epi32(old, up), _mm512_set1_epi32(field)));
        const __m512 v = _mm512_fmadd_ps(a, unit(c, top), _mm512_fmadd_ps(old65536, fd, base));
        const __m512i w = _mm512_cvttps_epi32(v);
        decided = _mm512_mask_test_epi32_mask(decided, w, _mm512_set1_epi32(kUndecided));
        return w;
    };
    const __m512i r = level(0, 31.0f * 65536.0f, 5, 0x1f0000), g = level(1, 63.0f * 65536.0f, 11, 0x3f0000);
    const __m512i b = level(2, 31.0f * 65536.0f, 16, 0x1f0000);
    if (__mmask16(decided | ~live) != 0xffff) return false;
    // Red's level to bits 11..15 and green's to 5..10 (what lies below them is dropped), blue's
    // below: each level is at most its top, as the exact group's.
    const __m512i rg =
        _mm512_ternarylogic_epi32(_mm512_set1_epi32(0xf800), _mm512_srli_epi32(r, 5), _mm512_srli_epi32(g, 11), 0xca);
    const __m512i pixel = _mm512_ternarylogic_epi32(_mm512_set1_epi32(0xffe0), rg, _mm512_srli_epi32(b, 16), 0xca);
    if constexpr (kTail) {
        _mm256_mask_storeu_epi16(pixels, live, _mm512_cvtepi32_epi16(pixel));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), _mm512_cvtepi32_epi16(pixel));
    }
    return true;
}

template <bool kOver>
SOFTBOARD_AVX512_TARGET void iteratedSpans16(IteratedTriangle& it, const Span* batch, int count)
{
    IteratedColumns& columns = it.columns;
    const bool inFloat = kOver && it.write.alphaPasses == nullptr;
    for (int i = 0; i < count; ++i) {
        const Span& span = batch[i];
        reachColumns(it, span);
        const IteratedRow row = iteratedRow(it, span);
        const __m512d rowTerms[4] = {_mm512_set1_pd(_mm_cvtsd_f64(row.r)), _mm512_set1_pd(_mm_cvtsd_f64(row.g)),
                                     _mm512_set1_pd(_mm_cvtsd_f64(row.b)), _mm512_set1_pd(_mm_cvtsd_f64(row.a))};
        uint16_t* pixels = it.target.pixels + size_t(span.y) * size_t(it.target.stride);
        const int x1 = span.x1, whole = span.x0 + ((x1 - span.x0) & ~15);
        const bool inRange = x1 - span.x0 >= kCheckedSpan && spanInRange<true>(it, columns, row, span);
        int x = span.x0;
        if (inFloat && whole > x && planesBounded(columns, row, x, x1 - 1)) {
            widenColumns(columns.unitsFrom, columns.unitsTo, x & ~3, (x1 + 3) & ~3,
                         [&](int a, int b) SOFTBOARD_AVX512_TARGET { fillUnits(columns, a, b); });
            const __m512 rowUnits[4] = {rowUnit(row, 0), rowUnit(row, 1), rowUnit(row, 2), rowUnit(row, 3)};
            if (inRange) {
                for (; x < whole; x += 16) {
                    if (!overSixteenFromUnits<false>(columns, rowUnits, x, pixels + x)) {
                        iteratedSixteen<true, false, false>(it, columns, rowTerms, x, pixels + x, 0xffff);
                    }
                }
            } else {
                for (; x < whole; x += 16) {
                    if (!overSixteenFromUnits<true>(columns, rowUnits, x, pixels + x)) {
                        iteratedSixteen<true, true, false>(it, columns, rowTerms, x, pixels + x, 0xffff);
                    }
                }
            }
            // The last pixels too, now that the span's units are there.
            const __mmask16 last = __mmask16((1u << (x1 - x)) - 1);
            if (x < x1 && overSixteenFromUnits<true, true>(columns, rowUnits, x, pixels + x, last)) continue;
        } else if (inRange) {
            for (; x < whole; x += 16) iteratedSixteen<kOver, false, false>(it, columns, rowTerms, x, pixels + x, 0xffff);
        } else {
            for (; x < whole; x += 16) iteratedSixteen<kOver, true, false>(it, columns, rowTerms, x, pixels + x, 0xffff);
        }
        if (x < x1) {
            iteratedSixteen<kOver, true, true>(it, columns, rowTerms, x, pixels + x, __mmask16((1u << (x1 - x)) - 1));
        }
    }
}

#pragma GCC diagnostic pop

} // namespace
} // namespace sse2

namespace avx512 {

SOFTBOARD_AVX512_TARGET void runIteratedBlend(sse2::IteratedTriangle& iterated, const Span* batch, int count)
{
    // The columns are kept for screens no wider than the widest the board opens.
    if (iterated.target.stride > sse2::kMaxColumns) return sse2::runIteratedBlend(iterated, batch, count);
    iterated.write.sourceOver ? sse2::iteratedSpans16<true>(iterated, batch, count)
                              : sse2::iteratedSpans16<false>(iterated, batch, count);
}

} // namespace avx512
} // namespace softboard

#endif

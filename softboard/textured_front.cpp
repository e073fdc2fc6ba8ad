// textured_front.cpp - the textured loops' triangles set up in one pass, from the caller's
// vertices to the loop's data, with what depends only on the settings, the pipeline and the
// texture made once per change.
#include "softboard/textured_front.h"

#include "softboard/marks.h"
#include "softboard/raster_lanes.h"
#include "softboard/setup_place.h"
#include "softboard/shade.h"

#include <climits>
#include <new>

namespace softboard {

bool texturedSettings(const VertexLayout& layout, const State& state, int screenHeight, TexturedSettings& out)
{
    const SlotBinding& xy = layout.slots[int(Slot::XY)];
    const SlotBinding& st = layout.slots[int(Slot::ST0)];
    if (xy.enabled == 0 || st.enabled == 0) return false;
    // Texture unit 0 divides by its own q0 when declared, else by the vertex q, else by 1.
    const SlotBinding& q0 = layout.slots[int(Slot::Q0)];
    const SlotBinding& q = layout.slots[int(Slot::Q)];
    out.xy = xy.offset;
    out.st = st.offset;
    out.q = q0.enabled != 0 ? q0.offset : q.enabled != 0 ? q.offset : -1;
    out.lowerLeft = state.origin == VX_ORIGIN_LOWER_LEFT;
    out.bottom = int64_t{screenHeight} * kSubPixelOne;
    out.cullMode = state.cullMode;
    return true;
}

namespace {

const unsigned char* bytesOf(const void* record) { return static_cast<const unsigned char*>(record); }

// placeTriangle by the settings; then its shape, and the records in the triangle's order.
[[gnu::always_inline]] inline SetupResult placeCorners(const TexturedSettings& settings, const void* a, const void* b,
                                                       const void* c, Triangle& out, Shape& shape,
                                                       const unsigned char* (&corners)[3])
{
    const unsigned char* const records[3] = {bytesOf(a), bytesOf(b), bytesOf(c)};
    Placed placed;
    const SetupResult placing =
        placeTriangle(records, settings.xy, settings.lowerLeft, settings.bottom, settings.cullMode, out, placed);
    if (placing != SetupResult::Draw) return placing;
    shape = placed.shape();
    corners[0] = records[0], corners[1] = records[placed.second], corners[2] = records[placed.third];
    return placing;
}

float qOf(const unsigned char* record, int32_t q)
{
    float value = 1.0f;
    if (q >= 0) std::memcpy(&value, record + q, sizeof value);
    return value;
}

} // namespace

#if SOFTBOARD_SSE2

SetupResult setupTextured(const TexturedSettings& settings, const void* a, const void* b, const void* c,
                          Triangle& out)
{
    Shape shape;
    const unsigned char* corners[3];
    const SetupResult placing = placeCorners(settings, a, b, c, out, shape, corners);
    if (placing != SetupResult::Draw) return placing;
    // s and t of the three corners in pairs of lanes, then q: each lane the operations of
    // setupTriangle's planeOf, in its order, so each value is the very double it makes.
    const __m128d st0 = _mm_cvtps_pd(floatsIn<2>(corners[0] + settings.st));
    const __m128d aST = _mm_sub_pd(_mm_cvtps_pd(floatsIn<2>(corners[1] + settings.st)), st0);
    const __m128d bST = _mm_sub_pd(_mm_cvtps_pd(floatsIn<2>(corners[2] + settings.st)), st0);
    const __m128d det = _mm_set1_pd(shape.det);
    const __m128d dxST =
        _mm_div_pd(_mm_sub_pd(_mm_mul_pd(aST, _mm_set1_pd(shape.d2y)), _mm_mul_pd(bST, _mm_set1_pd(shape.d1y))), det);
    const __m128d dyST =
        _mm_div_pd(_mm_sub_pd(_mm_mul_pd(bST, _mm_set1_pd(shape.d1x)), _mm_mul_pd(aST, _mm_set1_pd(shape.d2x))), det);
    const double q0 = qOf(corners[0], settings.q);
    const double aQ = double(qOf(corners[1], settings.q)) - q0, bQ = double(qOf(corners[2], settings.q)) - q0;
    const __m128d slopesQ = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(_mm_setr_pd(aQ, bQ), _mm_setr_pd(shape.d2y, shape.d1x)),
                                                  _mm_mul_pd(_mm_setr_pd(bQ, aQ), _mm_setr_pd(shape.d1y, shape.d2x))),
                                       det);
    static_assert(offsetof(Plane, dx) == offsetof(Plane, v0) + 8 && offsetof(Plane, dy) == offsetof(Plane, v0) + 16);
    _mm_storeu_pd(&out.s.v0, _mm_unpacklo_pd(st0, dxST));
    _mm_storel_pd(&out.s.dy, dyST);
    _mm_storeu_pd(&out.t.v0, _mm_unpackhi_pd(st0, dxST));
    _mm_storeh_pd(&out.t.dy, dyST);
    out.q.v0 = q0;
    _mm_storeu_pd(&out.q.dx, slopesQ);
    return SetupResult::Draw;
}

bool takesTexturedFront(const Pipeline& pipeline)
{
    return pipeline.loop == SpanLoop::Sse2Textured || pipeline.loop == SpanLoop::Avx2Textured ||
           pipeline.loop == SpanLoop::Avx512Textured;
}

namespace {

bool sameSettings(const TexturedSettings& a, const TexturedSettings& b)
{
    return a.xy == b.xy && a.st == b.st && a.q == b.q && a.lowerLeft == b.lowerLeft && a.bottom == b.bottom &&
           a.cullMode == b.cullMode;
}

// What a set-up is kept by: each record's x, y, s and t, then the three q (1 where none is
// declared) and a zero, as lanes of bits. Each float is loaded alone, as floatsIn says why.
struct SetupKey {
    __m128i lanes[4];
};

SetupKey keyOf(const TexturedSettings& settings, const unsigned char* const (&records)[3])
{
    SetupKey key;
    for (int k = 0; k < 3; ++k) {
        key.lanes[k] = _mm_castps_si128(_mm_movelh_ps(floatsIn<2>(records[k] + settings.xy),
                                                      floatsIn<2>(records[k] + settings.st)));
    }
    key.lanes[3] = _mm_castps_si128(
        _mm_setr_ps(qOf(records[0], settings.q), qOf(records[1], settings.q), qOf(records[2], settings.q), 0.0f));
    return key;
}

bool holds(const KeptSetup& slot, const SetupKey& key)
{
    __m128i same = _mm_cmpeq_epi32(slot.key[0], key.lanes[0]);
    for (int i = 1; i < 4; ++i) same = _mm_and_si128(same, _mm_cmpeq_epi32(slot.key[i], key.lanes[i]));
    return slot.made && _mm_movemask_epi8(same) == 0xffff;
}

// The slot that holds the key's set-up, made there if none does.
KeptSetup& keptSetup(KeptSetups& kept, const TexturedSettings& settings, const SetupKey& key, const void* a,
                     const void* b, const void* c)
{
    // The pair by the first two vertices' x and y: a console's cells differ in x, its rows in
    // y, and a quad's two triangles in their second vertex's y.
    const uint32_t x0 = uint32_t(_mm_cvtsi128_si32(key.lanes[0]));
    const uint32_t y0 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(key.lanes[0], 4)));
    const uint32_t x1 = uint32_t(_mm_cvtsi128_si32(key.lanes[1]));
    const uint32_t y1 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(key.lanes[1], 4)));
    const uint32_t mixed = (x0 * 0x9e3779b1u + y0) * 0x85ebca77u + (x1 * 0xc2b2ae3du ^ y1 * 0x27d4eb2fu);
    KeptSetup* pair = kept.slots + 2 * (mixed >> 24 & (KeptSetups::kPairs - 1));
    const int held = holds(pair[0], key) ? 0 : holds(pair[1], key) ? 1 : -1;
    KeptSetup& slot = pair[held >= 0 ? held : pair[1].used < pair[0].used ? 1 : 0];
    slot.used = ++kept.clock;
    const int index = int(&slot - kept.slots);
    if (kept.latest >= 0) kept.slots[kept.latest].next = index;
    kept.latest = index;
    if (held >= 0) return slot;
    for (int i = 0; i < 4; ++i) slot.key[i] = key.lanes[i];
    slot.made = true;
    slot.columnsPlan = 0;
    slot.pixelsPlan = 0;
    slot.result = setupTextured(settings, a, b, c, slot.tri);
    if (slot.result == SetupResult::Draw) {
        sse2::TexturedTriangle lanes;
        sse2::prepareTexturedTriangle(slot.tri, lanes);
        slot.s = lanes.s, slot.t = lanes.t, slot.q = lanes.q;
        slot.originX = lanes.originX, slot.invQ = lanes.invQ, slot.qFlat = lanes.qFlat;
    }
    return slot;
}

bool sameColumnsPlan(const ColumnsPlan& a, const ColumnsPlan& b)
{
    return a.clip.minX == b.clip.minX && a.clip.minY == b.clip.minY && a.clip.maxX == b.clip.maxX &&
           a.clip.maxY == b.clip.maxY && std::memcmp(&a.perUnit, &b.perUnit, sizeof a.perUnit) == 0 &&
           a.widthMask == b.widthMask && a.bilinear == b.bilinear && a.whiteTexture == b.whiteTexture &&
           a.zeroAlphaKeeps == b.zeroAlphaKeeps && a.fullShortcut == b.fullShortcut &&
           a.uniformAlphaQuads == b.uniformAlphaQuads && a.texels == b.texels;
}

// The slot's column table as columnTableOf last gave it, where the plan and the table are as
// they were then; else columnTableOf again, kept in the slot.
void columnTableOfKept(TexturedFront& front, KeptSetup& slot, sse2::TexturedTriangle& out)
{
    if (slot.columnsPlan == front.columnsPlanNumber &&
        (slot.columns.fills == nullptr || *slot.columns.fills == slot.columns.count)) {
        if (slot.columns.used != nullptr) *slot.columns.used = ++front.columns.clock;
        out.columnTexel = slot.columnTexel, out.columnWeight = slot.columnWeight;
        out.columnFirst = slot.columnFirst, out.columnLast = slot.columnLast, out.columnCount = slot.columnCount;
        out.columnRows = slot.columnRows, out.mixedRows = slot.mixedRows;
        return;
    }
    columnTableOf(slot.tri, front.clip, out, front.columns, &slot.columns);
    slot.columnsPlan = front.columnsPlanNumber;
    slot.columnTexel = out.columnTexel, slot.columnWeight = out.columnWeight;
    slot.columnFirst = out.columnFirst, slot.columnLast = out.columnLast, slot.columnCount = out.columnCount;
    slot.columnRows = out.columnRows, slot.mixedRows = out.mixedRows;
}

// prepareTexturedTriangle of the slot's triangle, from what it keeps.
void takeKept(const KeptSetup& slot, sse2::TexturedTriangle& out)
{
    out.tri = &slot.tri;
    out.s = slot.s, out.t = slot.t, out.q = slot.q;
    out.originX = slot.originX, out.invQ = slot.invQ, out.qFlat = slot.qFlat;
    sse2::withoutColumnTable(out);
}


bool samePixelsPlan(const PixelsPlan& a, const PixelsPlan& b)
{
    return std::memcmp(&a.state, &b.state, sizeof a.state) == 0 && a.colourFormat == b.colourFormat &&
           a.loop == b.loop && a.decode == b.decode && a.clip.minX == b.clip.minX && a.clip.minY == b.clip.minY &&
           a.clip.maxX == b.clip.maxX && a.clip.maxY == b.clip.maxY && a.width == b.width && a.height == b.height;
}

// The pixel centres the triangle covers inside the clip, by the rasterizer's own test (all
// three edge functions at least zero there), where they fit a KeptPixels: false where not.
bool keptCoverage(const Triangle& tri, const Rect& clip, const FrameBuffer& fb, KeptPixels& out)
{
    if (clip.empty()) return false;
    int64_t first, last;
    rowRange(tri, clip, first, last);
    const int64_t firstX = std::max<int64_t>(clip.minX, firstCentreFrom(tri.minX));
    const int64_t lastX = std::min<int64_t>(clip.maxX - 1, lastCentreTo(tri.maxX));
    if (first > last || firstX > lastX || last - first >= KeptPixels::kRows || lastX - firstX >= 16 ||
        lastX > INT16_MAX || last > INT16_MAX) {
        return false;
    }
    for (int64_t y = first; y <= last; ++y) {
        uint32_t covered = 0;
        for (int64_t x = firstX; x <= lastX; ++x) {
            const int64_t px = pixelCentre(x), py = pixelCentre(y);
            const bool in = tri.edges[0].at(px, py) >= 0 && tri.edges[1].at(px, py) >= 0 && tri.edges[2].at(px, py) >= 0;
            covered |= uint32_t(in) << (x - firstX);
        }
        out.covered[y - first] = uint16_t(covered);
    }
    out.firstX = int16_t(firstX), out.firstY = int16_t(first), out.rows = int16_t(last - first + 1);
    out.columns = int16_t(lastX - firstX + 1);
    out.whole = last * int64_t{fb.width} + firstX + 16 <= int64_t{fb.width} * fb.height;
    return true;
}

uint16_t* keptRow(const KeptPixels& kept, const Target& target)
{
    return target.pixels + size_t(kept.firstY) * size_t(target.stride) + size_t(kept.firstX);
}

// Eight 16-bit lanes, all ones where bits' low eight have their bit.
__m128i laneMask(uint32_t bits)
{
    const __m128i lane = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(int16_t(bits)), lane), lane);
}

// Whether every pixel the kept triangle covers holds value in the target.
bool coveredHold(const KeptPixels& kept, const Target& target, uint16_t value)
{
    const uint16_t* row = keptRow(kept, target);
    if (kept.whole) {
        const __m128i v = _mm_set1_epi16(int16_t(value));
        __m128i differ = _mm_setzero_si128();
        for (int r = 0; r < kept.rows; ++r, row += target.stride) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8));
            differ = _mm_or_si128(differ, _mm_andnot_si128(_mm_cmpeq_epi16(low, v), laneMask(kept.covered[r])));
            differ = _mm_or_si128(differ, _mm_andnot_si128(_mm_cmpeq_epi16(high, v), laneMask(kept.covered[r] >> 8u)));
        }
        return _mm_movemask_epi8(differ) == 0;
    }
    for (int r = 0; r < kept.rows; ++r, row += target.stride) {
        for (uint32_t bits = kept.covered[r]; bits != 0; bits &= bits - 1) {
            if (row[__builtin_ctz(bits)] != value) return false;
        }
    }
    return true;
}

#if SOFTBOARD_AVX512
// coveredHold and then writeCovered, through the coverage as masks: nothing outside it is
// read or written.
SOFTBOARD_AVX512_TARGET bool writeCoveredHeld(const KeptPixels& kept, const Target& target)
{
    uint16_t* const first = keptRow(kept, target);
    const __m256i value = _mm256_set1_epi16(int16_t(kept.background));
    __mmask16 differ = 0;
    uint16_t* row = first;
    for (int r = 0; r < kept.rows; ++r, row += target.stride) {
        const __mmask16 covered = kept.covered[r];
        differ |= _mm256_mask_cmpneq_epi16_mask(covered, _mm256_maskz_loadu_epi16(covered, row), value);
    }
    if (differ != 0) return false;
    row = first;
    for (int r = 0; r < kept.rows; ++r, row += target.stride) {
        _mm256_mask_storeu_epi16(row, kept.covered[r], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept.pixels[r])));
    }
    return true;
}
#endif

// The first pixel the kept triangle covers, in the target; false where it covers none.
bool firstCovered(const KeptPixels& kept, const Target& target, uint16_t& out)
{
    const uint16_t* row = keptRow(kept, target);
    for (int r = 0; r < kept.rows; ++r, row += target.stride) {
        if (kept.covered[r] != 0) {
            out = row[__builtin_ctz(kept.covered[r])];
            return true;
        }
    }
    return false;
}

// The kept pixels written where the triangle covers the target, the others left as they are
// (rows of sixteen from firstX are read and written whole where they lie inside the buffer:
// a lane not covered takes back what it held).
void writeCovered(const KeptPixels& kept, const Target& target)
{
    uint16_t* row = keptRow(kept, target);
    if (kept.whole) {
        for (int r = 0; r < kept.rows; ++r, row += target.stride) {
            for (int half = 0; half < 2; ++half) {
                auto* at = reinterpret_cast<__m128i*>(row + 8 * half);
                const __m128i mask = laneMask(uint32_t(kept.covered[r]) >> (8 * half));
                const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept.pixels[r] + 8 * half));
                _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(mask, pixels), _mm_andnot_si128(mask, _mm_loadu_si128(at))));
            }
        }
        return;
    }
    for (int r = 0; r < kept.rows; ++r, row += target.stride) {
        for (uint32_t bits = kept.covered[r]; bits != 0; bits &= bits - 1) row[__builtin_ctz(bits)] = kept.pixels[r][__builtin_ctz(bits)];
    }
}

// The kept pixels written where every pixel the triangle covers holds their background:
// whether they were. The AVX-512 set runs only on a processor that has it, so its draws
// take the masked form.
bool writtenAgain(const TexturedFront& front, const KeptPixels& kept, const Target& target)
{
#if SOFTBOARD_AVX512
    if (front.loop == SpanLoop::Avx512Textured) return writeCoveredHeld(kept, target);
#endif
    if (!coveredHold(kept, target, kept.background)) return false;
    writeCovered(kept, target);
    return true;
}

// The target's covered pixels into the kept ones.
void keepCovered(KeptPixels& kept, const Target& target)
{
    const uint16_t* row = keptRow(kept, target);
    for (int r = 0; r < kept.rows; ++r, row += target.stride) {
        for (uint32_t bits = kept.covered[r]; bits != 0; bits &= bits - 1) kept.pixels[r][__builtin_ctz(bits)] = row[__builtin_ctz(bits)];
    }
}

// The box's pixels, row after row, each row's from firstX.
using KeptBox = uint16_t[KeptPixels::kRows][16];
void boxOf(const KeptPixels& kept, const Target& target, KeptBox& out)
{
    const uint16_t* row = keptRow(kept, target);
    for (int r = 0; r < kept.rows; ++r, row += target.stride) std::memcpy(out[r], row, size_t(kept.columns) * 2);
}

// Whether the box's pixels the triangle does not cover hold what they held before it drew.
bool uncoveredKept(const KeptPixels& kept, const Target& target, const KeptBox& before)
{
    const uint16_t* row = keptRow(kept, target);
    for (int r = 0; r < kept.rows; ++r, row += target.stride) {
        for (int x = 0; x < kept.columns; ++x) {
            if ((kept.covered[r] >> x & 1) == 0 && row[x] != before[r][x]) return false;
        }
    }
    return true;
}

} // namespace

void planTexturedFront(TexturedFront& front, const Pipeline& pipeline, const State& state, int32_t colourFormat,
                       const TexturedSettings& settings, const Rect& clip, FrameBuffer& fb,
                       const DecodedTexture& texture)
{
    front.loop = pipeline.loop;
    if (!sameSettings(settings, front.kept.settings)) {
        for (KeptSetup& slot : front.kept.slots) slot.made = false;
        front.kept.settings = settings;
    }
    front.settings = settings;
    front.clip = clip;
    front.fb = &fb;
    sse2::TexturedTriangle& textured = front.textured;
    sse2::prepareTexturedState(pipeline, texture, {fb.backPixels(), fb.width}, textured);
    const ColumnsPlan plan{clip,
                           textured.perUnitScalar,
                           _mm_cvtsi128_si32(textured.widthMask),
                           textured.bilinear,
                           textured.whiteTexture,
                           textured.write.zeroAlphaKeeps,
                           textured.fullShortcut,
                           texture.uniformAlphaQuads,
                           texture.texels.size()};
    if (!sameColumnsPlan(plan, front.columnsPlan)) front.columnsPlan = plan, ++front.columnsPlanNumber;
    const PixelsPlan pixels{state, colourFormat, pipeline.loop, texture.decode, clip, fb.width, fb.height};
    TexturedFront::NumberedPlan* oldest = &front.pixelsPlans[0];
    for (TexturedFront::NumberedPlan& numbered : front.pixelsPlans) {
        if (numbered.number != 0 && samePixelsPlan(numbered.plan, pixels)) {
            numbered.used = ++front.pixelsPlanClock;
            front.pixelsPlanNumber = numbered.number;
            return;
        }
        if (numbered.used < oldest->used) oldest = &numbered;
    }
    oldest->plan = pixels, oldest->number = ++front.pixelsPlansMade, oldest->used = ++front.pixelsPlanClock;
    front.pixelsPlanNumber = oldest->number;
}

void drawTexturedFront(TexturedFront& front, const void* a, const void* b, const void* c, Rasterizer rasterizer)
{
    const unsigned char* const records[3] = {bytesOf(a), bytesOf(b), bytesOf(c)};
    KeptSetups& kept = front.kept;
    KeptSetup& slot = keptSetup(kept, front.settings, keyOf(front.settings, records), a, b, c);
    if (slot.result != SetupResult::Draw) return;
    const Triangle& tri = slot.tri;
    // A console draws its quads in the same order every frame: the lines of the slot the next
    // draw took last time, as far as its edges and box and its kept pixels' first rows, are
    // fetched while this one draws.
    const char* nextLines = slot.next >= 0 ? reinterpret_cast<const char*>(&kept.slots[slot.next]) : nullptr;
    if (nextLines != nullptr) {
        for (size_t at = 0; at < offsetof(KeptSetup, tri.minX) + 32; at += 64) __builtin_prefetch(nextLines + at);
        if (kept.pixels) __builtin_prefetch(&kept.pixels[size_t(slot.next)]);
    }
    FrameBuffer& fb = *front.fb;
    // What the next clear fills again.
    Contents& contents = fb.backContents();
    // The back buffer is another after each swap.
    const Target target{fb.backPixels(), fb.width};
    // The exact reference draws every triangle itself.
    const bool keeps = rasterizer == Rasterizer::Fast;
    KeptPixels* pixels = kept.pixels ? &kept.pixels[size_t(&slot - kept.slots)] : nullptr;
    if (keeps && pixels != nullptr && slot.pixelsPlan == front.pixelsPlanNumber && writtenAgain(front, *pixels, target)) {
        if (contents.known) markReach(contents, tri, pixels->reach);
        ++front.keptPixelsWritten;
        return;
    }
    if (contents.known) markTriangle(contents, tri, front.clip);
    // Only the loops read it.
    front.textured.target.pixels = target.pixels, front.textured.target.stride = target.stride;
    takeKept(slot, front.textured);
    columnTableOfKept(front, slot, front.textured);
    if (nextLines != nullptr) {
        for (size_t at = offsetof(KeptSetup, tri.minX) + 32; at < sizeof(KeptSetup); at += 64) {
            __builtin_prefetch(nextLines + at);
        }
    }
    // Pixels are kept from a draw over one value: the first covered pixel's.
    if (keeps && !kept.pixels) kept.pixels.reset(new (std::nothrow) KeptPixels[2 * KeptSetups::kPairs]);
    pixels = kept.pixels ? &kept.pixels[size_t(&slot - kept.slots)] : nullptr;
    slot.pixelsPlan = 0;
    KeptBox before;
    const bool keeping = keeps && pixels != nullptr && keptCoverage(tri, front.clip, fb, *pixels) &&
                         firstCovered(*pixels, target, pixels->background) &&
                         coveredHold(*pixels, target, pixels->background);
    if (keeping) boxOf(*pixels, target, before);
    shadePreparedTextured(front.loop, tri, front.clip, rasterizer, front.textured);
    // A loop that wrote past the centres covered would leave pixels a copy of the covered
    // ones misses: none does, and none is then kept from.
    if (keeping && uncoveredKept(*pixels, target, before)) {
        keepCovered(*pixels, target);
        pixels->reach = reach(tri, front.clip);
        slot.pixelsPlan = front.pixelsPlanNumber;
    }
}

#else

SetupResult setupTextured(const TexturedSettings& settings, const void* a, const void* b, const void* c,
                          Triangle& out)
{
    Shape s;
    const unsigned char* corners[3];
    const SetupResult placing = placeCorners(settings, a, b, c, out, s, corners);
    if (placing != SetupResult::Draw) return placing;
    float st[3][2];
    double q[3];
    for (int k = 0; k < 3; ++k) {
        std::memcpy(st[k], corners[k] + settings.st, sizeof st[k]);
        q[k] = qOf(corners[k], settings.q);
    }
    auto plane = [&s](double v0, double v1, double v2) {
        const double a = v1 - v0, b = v2 - v0;
        return Plane{v0, (a * s.d2y - b * s.d1y) / s.det, (b * s.d1x - a * s.d2x) / s.det};
    };
    out.s = plane(st[0][0], st[1][0], st[2][0]);
    out.t = plane(st[0][1], st[1][1], st[2][1]);
    out.q = plane(q[0], q[1], q[2]);
    return SetupResult::Draw;
}

#endif

} // namespace softboard

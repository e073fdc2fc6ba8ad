// textured_front.cpp - the textured loops' triangles set up in one pass, from the caller's
// vertices to the loop's data, with what depends only on the settings, the pipeline and the
// texture made once per change.
#include "softboard/textured_front.h"

#include "softboard/marks.h"
#include "softboard/setup_place.h"
#include "softboard/shade.h"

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

} // namespace

void planTexturedFront(TexturedFront& front, const Pipeline& pipeline, const TexturedSettings& settings,
                       const Rect& clip, FrameBuffer& fb, const DecodedTexture& texture)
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
}

void drawTexturedFront(TexturedFront& front, const void* a, const void* b, const void* c, Rasterizer rasterizer)
{
    const unsigned char* const records[3] = {bytesOf(a), bytesOf(b), bytesOf(c)};
    KeptSetup& slot = keptSetup(front.kept, front.settings, keyOf(front.settings, records), a, b, c);
    if (slot.result != SetupResult::Draw) return;
    const Triangle& tri = slot.tri;
    FrameBuffer& fb = *front.fb;
    // What the next clear fills again.
    Contents& contents = fb.backContents();
    if (contents.known) markTriangle(contents, tri, front.clip);
    // The back buffer is another after each swap.
    front.textured.target = {fb.backPixels(), fb.width};
    takeKept(slot, front.textured);
    columnTableOfKept(front, slot, front.textured);
    if (slot.next >= 0) {
        const char* lines = reinterpret_cast<const char*>(&front.kept.slots[slot.next]);
        for (size_t at = 0; at < sizeof(KeptSetup); at += 64) __builtin_prefetch(lines + at);
    }
    shadePreparedTextured(front.loop, tri, front.clip, rasterizer, front.textured);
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

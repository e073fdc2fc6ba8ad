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

void prepareTexturedFront(TexturedFront& front, const Pipeline& pipeline, const DecodedTexture& texture)
{
    sse2::prepareTexturedState(pipeline, texture, {front.fb->backPixels(), front.fb->width}, front.textured);
}

void drawTexturedFront(TexturedFront& front, const void* a, const void* b, const void* c, Rasterizer rasterizer)
{
    Triangle& tri = front.tri;
    if (setupTextured(front.settings, a, b, c, tri) != SetupResult::Draw) return;
    FrameBuffer& fb = *front.fb;
    // What the next clear fills again.
    Contents& contents = fb.backContents();
    if (contents.known) markTriangle(contents, tri, front.clip);
    // The back buffer is another after each swap.
    front.textured.target = {fb.backPixels(), fb.width};
    sse2::prepareTexturedTriangle(tri, front.textured);
    shadePreparedTextured(front.loop, tri, front.clip, rasterizer, front.textured, front.columns);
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

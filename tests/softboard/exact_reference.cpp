// exact_reference.cpp - the board's pixel rules, worked out one pixel at a time, slowly and
// without any of the board's code.
#include "exact_reference.h"
#include "colour_rules.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace exactref {

// ---- wide integers ----

namespace {

// Full 64 x 64 -> 128-bit product of magnitudes, by 32-bit halves.
void multiplyUnsigned(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo)
{
    const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    lo = (p00 & 0xffffffffu) | (middle << 32);
    hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

uint64_t magnitude(int64_t v) { return v < 0 ? 0 - uint64_t(v) : uint64_t(v); }

} // namespace

Wide Wide::of(int64_t v) { return {uint64_t(v), v < 0 ? ~uint64_t{0} : 0}; }

Wide operator+(Wide a, Wide b)
{
    Wide r{a.lo + b.lo, a.hi + b.hi};
    r.hi += r.lo < a.lo ? 1 : 0;
    return r;
}

Wide operator-(Wide a)
{
    Wide r{~a.lo + 1, ~a.hi};
    r.hi += a.lo == 0 ? 1 : 0;
    return r;
}

Wide Wide::product(int64_t a, int64_t b)
{
    Wide r;
    multiplyUnsigned(magnitude(a), magnitude(b), r.hi, r.lo);
    return (a < 0) != (b < 0) ? -r : r;
}

Wide Wide::times(int64_t m) const
{
    const bool flip = negative() != (m < 0);
    const Wide w = negative() ? -*this : *this;
    const uint64_t k = magnitude(m);
    Wide r;
    multiplyUnsigned(w.lo, k, r.hi, r.lo);
    r.hi += w.hi * k;
    return flip ? -r : r;
}

long double Wide::value() const
{
    if (negative()) return -(-*this).value();
    return std::ldexp((long double)hi, 64) + (long double)lo;
}

long double Exact::value() const { return std::ldexp(num.value(), exp2) / (long double)den; }

bool Expected::allows(uint16_t p) const
{
    for (int i = 0; i < count; ++i) {
        if (values[i] == p) return true;
    }
    return false;
}

namespace {

// ---- positions, coverage and planes ----

constexpr int64_t kUnit = 256; // sub-pixel units per pixel

bool snap(float v, int64_t& out)
{
    // The board's range: below 2^21 pixels in magnitude.
    if (!(std::fabs(double(v)) < 2097152.0)) return false;
    out = int64_t(std::floor(double(v) * 256.0 + 0.5)); // exact: v * 256 is a double exactly
    return true;
}

struct Point {
    int64_t x, y;
};

// E(P) for the directed edge p -> q: positive on the inside of a triangle of positive area
// (y down), and whether the edge is a top or a left one.
struct EdgeFunction {
    int64_t dx, dy, px, py;
    bool topLeft;
    int64_t at(int64_t x, int64_t y) const { return dx * (y - py) - dy * (x - px); }
    bool covers(int64_t x, int64_t y) const
    {
        const int64_t e = at(x, y);
        return e > 0 || (e == 0 && topLeft);
    }
};

EdgeFunction edgeOf(Point p, Point q)
{
    const int64_t dx = q.x - p.x, dy = q.y - p.y;
    // Left: the inside lies to the right, E grows with x (-dy > 0). Top: horizontal with
    // the inside below, E grows with y (dx > 0).
    return {dx, dy, p.x, p.y, dy < 0 || (dy == 0 && dx > 0)};
}

// A float as an integer mantissa times 2^exponent.
void split(float v, int64_t& mantissa, int& exponent)
{
    int e = 0;
    const float f = std::frexp(v, &e);
    mantissa = int64_t(std::ldexp(double(f), 24));
    exponent = e - 24;
}

// A slot component's three vertex values on one scale, so its value at a pixel is
// (w0 M0 + w1 M1 + w2 M2) 2^exp2 / area2 with wi the edge functions.
struct Attribute {
    int64_t m[3] = {0, 0, 0};
    int exp2 = 0;
    double v[3] = {0, 0, 0};

    void set(float a, float b, float c)
    {
        const float in[3] = {a, b, c};
        int64_t mant[3];
        int e[3];
        int lowest = 0;
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            split(in[i], mant[i], e[i]);
            v[i] = in[i];
            if (mant[i] != 0) lowest = any ? std::min(lowest, e[i]) : e[i], any = true;
        }
        exp2 = lowest;
        for (int i = 0; i < 3; ++i) {
            if (mant[i] == 0) {
                m[i] = 0;
                continue;
            }
            // Mantissas below 2^24, shifted at most 38: below 2^62.
            assert(e[i] - lowest <= 38 && "vertex values too far apart for the reference");
            m[i] = mant[i] * (int64_t{1} << (e[i] - lowest));
        }
    }
};

struct Tri {
    Point p[3];
    EdgeFunction e[3]; // e[i] is the edge opposite vertex i: its function is vertex i's weight
    int64_t area2;
    float values[3][15];  // each vertex's record as floats
    const Setup* setup;
};

float slotValue(const Setup& s, const float* record, SlotIndex slot, int component, float otherwise)
{
    const Binding& b = s.slots[slot];
    if (!b.on) return otherwise;
    float v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(record) + b.offset + 4 * component, sizeof v);
    return v;
}

Exact valueAt(const Tri& t, const Attribute& a, int64_t x, int64_t y)
{
    Exact out;
    for (int i = 0; i < 3; ++i) out.num = out.num + Wide::product(t.e[i].at(x, y), a.m[i]);
    out.den = t.area2;
    out.exp2 = a.exp2;
    return out;
}

// d/dx and d/dy in pixels of an attribute's plane, in double.
void slopes(const Tri& t, const Attribute& a, double& ddx, double& ddy)
{
    ddx = ddy = 0;
    for (int i = 0; i < 3; ++i) {
        // E_i = dx (y - py) - dy (x - px): dE/dx = -dy, dE/dy = dx per sub-pixel unit.
        ddx += -double(t.e[i].dy) * a.v[i];
        ddy += double(t.e[i].dx) * a.v[i];
    }
    ddx *= double(kUnit) / double(t.area2);
    ddy *= double(kUnit) / double(t.area2);
}

// ---- decisions ----

// Floors taken by one evaluation of a pixel. A decision within tolerance of its boundary
// is ambiguous; the mask flips the ambiguous ones (bit i: the i-th met), so that running
// every mask gives every pixel the board may rightly write.
struct Decisions {
    uint32_t mask = 0;
    int ambiguous = 0;

    // floor(x), or its neighbour across the nearer boundary when x is within tol of it and
    // the mask says so; with belowOnly, only across a boundary just above x.
    int64_t floorOf(long double x, double tol, bool belowOnly = false)
    {
        const long double f = std::floor(x);
        const long double frac = x - f;
        int64_t n = int64_t(f);
        if (frac < tol && !belowOnly) {
            if (flip()) --n;
        } else if (1 - frac < tol) {
            if (flip()) ++n;
        }
        return n;
    }
    bool above(long double x, long double boundary, double tol)
    {
        const bool is = x > boundary;
        if (std::fabs(x - boundary) < tol && flip()) return !is;
        return is;
    }
    bool flip()
    {
        const bool f = ambiguous < 32 && ((mask >> ambiguous) & 1u) != 0;
        ++ambiguous;
        return f;
    }
};

// ---- textures ----

int texelBytes(int format)
{
    switch (format) {
    case 0: case 1: case 2: case 3: case 4: case 5: return 1;
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: return 2;
    default: return 0;
    }
}

// An n-bit field widened to 8 bits by repeating its bits from the top.
uint32_t widen(uint32_t v, int bits)
{
    uint32_t out = 0;
    for (int have = 0; have < 8; have += bits) out = (out << bits) | v;
    const int total = ((8 + bits - 1) / bits) * bits;
    return out >> (total - 8);
}

struct Rgba {
    double c[4]; // r, g, b, a in 0..1
};

Rgba texelAt(const Texture& tex, int level, int x, int y)
{
    const int lod = tex.largeLod - level;
    const int longer = 1 << lod;
    const int shift = std::abs(tex.aspect);
    const int shorter = std::max(1, longer >> shift);
    const int w = tex.aspect >= 0 ? longer : shorter, h = tex.aspect >= 0 ? shorter : longer;
    size_t offset = 0;
    for (int l = 0; l < level; ++l) {
        const int lon = 1 << (tex.largeLod - l);
        const int sh = std::max(1, lon >> shift);
        offset += size_t(lon) * size_t(sh) * size_t(texelBytes(tex.format));
    }
    // Wrapping: sides are powers of two.
    const int tx = x & (w - 1), ty = y & (h - 1);
    const size_t at = offset + (size_t(ty) * size_t(w) + size_t(tx)) * size_t(texelBytes(tex.format));
    const uint32_t b0 = tex.bytes[at], word = texelBytes(tex.format) == 2 ? b0 | uint32_t(tex.bytes[at + 1]) << 8 : b0;
    uint32_t r = 0, g = 0, b = 0, a = 255;
    switch (tex.format) {
    case 0: r = widen(b0 >> 5, 3), g = widen((b0 >> 2) & 7, 3), b = widen(b0 & 3, 2); break;
    case 2: r = g = b = 255, a = b0; break;
    case 3: r = g = b = b0; break;
    case 4: r = g = b = widen(b0 & 15, 4), a = widen(b0 >> 4, 4); break;
    case 8: r = widen((word >> 5) & 7, 3), g = widen((word >> 2) & 7, 3), b = widen(word & 3, 2), a = word >> 8; break;
    case 10: r = widen(word >> 11, 5), g = widen((word >> 5) & 63, 6), b = widen(word & 31, 5); break;
    case 11:
        r = widen((word >> 10) & 31, 5), g = widen((word >> 5) & 31, 5), b = widen(word & 31, 5);
        a = (word >> 15) ? 255 : 0;
        break;
    case 12:
        r = widen((word >> 8) & 15, 4), g = widen((word >> 4) & 15, 4), b = widen(word & 15, 4);
        a = widen(word >> 12, 4);
        break;
    case 13: r = g = b = word & 255, a = word >> 8; break;
    default: break; // table formats: opaque black
    }
    return {{r / 255.0, g / 255.0, b / 255.0, a / 255.0}};
}

struct Colour8 {
    uint32_t r, g, b, a;
};
Colour8 readColour(uint32_t v, int format)
{
    const uint32_t high = (v >> 16) & 255, mid = (v >> 8) & 255, low = v & 255;
    return format == 1 ? Colour8{low, mid, high, v >> 24} : Colour8{high, mid, low, v >> 24};
}

// ---- one pixel ----

struct PixelInputs {
    const Setup* s;
    const Tri* t;
    Attribute r, g, b, a, s0, t0, q;
    double sdx, sdy, tdx, tdy, qdx, qdy;
};

// The pixel the rules give at sub-pixel centre (cx, cy) over `old`; false when the alpha
// test keeps the old pixel.
bool shade(const PixelInputs& in, int64_t cx, int64_t cy, uint16_t old, const Tolerances& tol, Decisions& d,
           uint16_t& out)
{
    const Setup& s = *in.s;
    const Tri& t = *in.t;
    auto unit = [&](const Attribute& a) { return clamp01(double(valueAt(t, a, cx, cy).value() / 255.0L)); };
    const Rgba iterated{{unit(in.r), unit(in.g), unit(in.b), unit(in.a)}};
    const Colour8 k = readColour(s.constant, s.colorFormat);
    const Rgba constant{{k.r / 255.0, k.g / 255.0, k.b / 255.0, k.a / 255.0}};

    auto readsTexture = [](const Combine& c) {
        const bool usesOther = c.function >= 3 && c.function <= 8;
        const bool usesFactor = c.function >= 3;
        const int f = c.factor;
        return (usesOther && c.other == 1) ||
               (usesFactor && (f == 4 || f == 12 || ((f == 2 || f == 10) && c.other == 1)));
    };
    Rgba texture{{0, 0, 0, 1}};
    if (readsTexture(s.colour) || readsTexture(s.alpha)) {
        Rgba texel{{0, 0, 0, 1}};
        const Texture& tex = s.texture;
        if (tex.valid) {
            const Exact qe = valueAt(t, in.q, cx, cy);
            const long double qv = qe.value();
            const long double sv = valueAt(t, in.s0, cx, cy).value() / qv;
            const long double tv = valueAt(t, in.t0, cx, cy).value() / qv;
            int level = 0;
            int filter = s.magFilter;
            const int levels = tex.largeLod - tex.smallLod + 1;
            if (s.mipmap || s.minFilter != s.magFilter) {
                const double iq = double(1.0L / qv);
                const double dsdx = (in.sdx - double(sv) * in.qdx) * iq, dtdx = (in.tdx - double(tv) * in.qdx) * iq;
                const double dsdy = (in.sdy - double(sv) * in.qdy) * iq, dtdy = (in.tdy - double(tv) * in.qdy) * iq;
                const double perUnit0 = double(1 << tex.largeLod) / 256.0;
                const double rho2 = std::max(dsdx * dsdx + dtdx * dtdx, dsdy * dsdy + dtdy * dtdy) * perUnit0 * perUnit0;
                const double lod = rho2 > 0 ? 0.5 * std::log2(rho2) : -1e300;
                if (d.above(lod, 0, tol.lod)) {
                    filter = s.minFilter;
                    if (s.mipmap) {
                        level = int(std::min<int64_t>(d.floorOf(std::min(lod, 64.0) + 0.5, tol.lod), levels - 1));
                        level = std::max(level, 0);
                    }
                }
            }
            const long double perUnit = (long double)(1 << (tex.largeLod - level)) / 256.0L;
            if (filter == 1) {
                const long double u = sv * perUnit - 0.5L, v = tv * perUnit - 0.5L;
                const long double fx = std::floor(u), fy = std::floor(v);
                const double wu = double(u - fx), wv = double(v - fy);
                const int x0 = int(int64_t(fx)), y0 = int(int64_t(fy));
                const Rgba c00 = texelAt(tex, level, x0, y0), c10 = texelAt(tex, level, x0 + 1, y0);
                const Rgba c01 = texelAt(tex, level, x0, y0 + 1), c11 = texelAt(tex, level, x0 + 1, y0 + 1);
                for (int c = 0; c < 4; ++c) {
                    const double top = c00.c[c] + (c10.c[c] - c00.c[c]) * wu;
                    const double bottom = c01.c[c] + (c11.c[c] - c01.c[c]) * wu;
                    texel.c[c] = top + (bottom - top) * wv;
                }
            } else {
                const int x = int(d.floorOf(sv * perUnit, tol.texel));
                const int y = int(d.floorOf(tv * perUnit, tol.texel));
                texel = texelAt(tex, level, x, y);
            }
        }
        // Texture combine: local the texel, other (no unit before this one) zero.
        const TexCombine& tc = s.tex;
        for (int c = 0; c < 3; ++c) {
            texture.c[c] = combine(tc.rgbFunction, tc.rgbFactor, tc.rgbInvert, 0, texel.c[c], 0, texel.c[3], texel.c[3]);
        }
        texture.c[3] = combine(tc.alphaFunction, tc.alphaFactor, tc.alphaInvert, 0, texel.c[3], 0, texel.c[3], texel.c[3]);
    }

    const Rgba* sources[3] = {&iterated, &texture, &constant}; // by "other" code
    const Rgba& local = s.colour.local == 1 ? constant : iterated;
    const Rgba& other = *sources[std::clamp(s.colour.other, 0, 2)];
    double result[4];
    for (int c = 0; c < 3; ++c) {
        result[c] = combine(s.colour.function, s.colour.factor, s.colour.invert, other.c[c], local.c[c], other.c[3],
                            local.c[3], texture.c[3]);
    }
    const double localAlpha = (s.alpha.local == 1 ? constant : iterated).c[3];
    const double otherAlpha = sources[std::clamp(s.alpha.other, 0, 2)]->c[3];
    result[3] = combine(s.alpha.function, s.alpha.factor, s.alpha.invert, otherAlpha, localAlpha, otherAlpha, localAlpha,
                        texture.c[3]);

    const int64_t alpha8 = d.floorOf((long double)result[3] * 255.0L + 0.5L, tol.alpha, tol.belowOnly);
    if (!alphaPasses(s.alphaFunction, alpha8, s.alphaReference)) return false;

    static constexpr int kTop[3] = {31, 63, 31};
    const int level[3] = {old >> 11, (old >> 5) & 63, old & 31};
    int written[3];
    for (int c = 0; c < 3; ++c) {
        double v = result[c];
        if (!(s.blendSource == 4 && s.blendDestination == 0)) {
            const double dst = double(level[c]) / kTop[c];
            v = clamp01(v * blendFactor(s.blendSource, result[3], dst) + dst * blendFactor(s.blendDestination, result[3], v));
        }
        written[c] = int(std::clamp<int64_t>(d.floorOf((long double)v * kTop[c] + 0.5L, tol.level, tol.belowOnly), 0, kTop[c]));
    }
    out = uint16_t((written[0] << 11) | (written[1] << 5) | written[2]);
    return true;
}

bool buildTriangle(const Setup& s, const void* const records[3], Tri& t)
{
    t.setup = &s;
    if (!s.slots[kXY].on) return false;
    for (int i = 0; i < 3; ++i) std::memcpy(t.values[i], records[i], sizeof t.values[i]);
    for (int i = 0; i < 3; ++i) {
        const float x = slotValue(s, t.values[i], kXY, 0, 0), y = slotValue(s, t.values[i], kXY, 1, 0);
        if (!snap(x, t.p[i].x) || !snap(y, t.p[i].y)) return false;
        if (s.origin == 1) t.p[i].y = int64_t(s.height) * kUnit - t.p[i].y;
    }
    auto cross = [](Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    int64_t area2 = cross(t.p[0], t.p[1], t.p[2]);
    if (area2 == 0) return false;
    // The caller's winding is the one before the lower-left flip.
    const int64_t callerArea = s.origin == 1 ? -area2 : area2;
    if ((s.cull == 1 && callerArea < 0) || (s.cull == 2 && callerArea > 0)) return false;
    if (area2 < 0) {
        std::swap(t.p[1], t.p[2]);
        float tmp[15];
        std::memcpy(tmp, t.values[1], sizeof tmp);
        std::memcpy(t.values[1], t.values[2], sizeof tmp);
        std::memcpy(t.values[2], tmp, sizeof tmp);
        area2 = -area2;
    }
    t.area2 = area2;
    t.e[0] = edgeOf(t.p[1], t.p[2]);
    t.e[1] = edgeOf(t.p[2], t.p[0]);
    t.e[2] = edgeOf(t.p[0], t.p[1]);
    return true;
}

} // namespace

Rounded exactLevel(const Exact& v, int bits)
{
    const int64_t top = (int64_t{1} << bits) - 1;
    // x = top * V / 255 + 1/2 with V = num 2^exp2 / den, as X / M: X = 2 top N' + 255 D',
    // M = 510 D', where N' and D' carry the power of two on whichever side keeps it whole.
    Wide n = v.num, dd = Wide::of(v.den);
    for (int i = 0; i < v.exp2; ++i) n = n + n;
    for (int i = 0; i < -v.exp2; ++i) dd = dd + dd;
    if (n.negative() || (n.lo == 0 && n.hi == 0)) return {0, 0.5L, false};
    if (!(n.times(1) < dd.times(255))) return {int(top), 0.5L, false}; // 255 and above: clamped to the top
    const Wide x = n.times(2 * top) + dd.times(255);
    const Wide m = dd.times(510);
    int level = int(std::floor(x.value() / m.value()));
    level = std::clamp(level, 0, int(top));
    while (x < m.times(level)) --level;
    while (!(x < m.times(level + 1))) ++level;
    const Wide rest = x - m.times(level);
    const long double frac = rest.value() / m.value();
    return {level, std::min(frac, 1 - frac), frac > 0.5L};
}

bool drawTriangle(const Setup& s, const void* a, const void* b, const void* c, std::vector<uint16_t>& frame,
                  std::vector<Expected>& covered, const Tolerances& tol)
{
    covered.clear();
    const void* const records[3] = {a, b, c};
    Tri t;
    if (!buildTriangle(s, records, t)) return false;

    PixelInputs in;
    in.s = &s;
    in.t = &t;
    auto component = [&](SlotIndex slot, int comp, float otherwise, Attribute& out) {
        out.set(slotValue(s, t.values[0], slot, comp, otherwise), slotValue(s, t.values[1], slot, comp, otherwise),
                slotValue(s, t.values[2], slot, comp, otherwise));
    };
    component(kRGB, 0, 0, in.r);
    component(kRGB, 1, 0, in.g);
    component(kRGB, 2, 0, in.b);
    component(kA, 0, 255, in.a);
    component(kST0, 0, 0, in.s0);
    component(kST0, 1, 0, in.t0);
    if (s.slots[kQ0].on) {
        component(kQ0, 0, 1, in.q);
    } else {
        component(kQ, 0, 1, in.q);
    }
    slopes(t, in.s0, in.sdx, in.sdy);
    slopes(t, in.t0, in.tdx, in.tdy);
    slopes(t, in.q, in.qdx, in.qdy);

    // The clip window in memory rows, clamped to the screen.
    const int64_t w = s.width, h = s.height;
    int64_t cx0 = std::min<int64_t>(s.clip[0], w), cx1 = std::min<int64_t>(s.clip[2], w);
    int64_t cy0 = std::min<int64_t>(s.clip[1], h), cy1 = std::min<int64_t>(s.clip[3], h);
    cx0 = std::min(cx0, cx1);
    cy0 = std::min(cy0, cy1);
    if (s.origin == 1) {
        const int64_t top = h - cy1, bottom = h - cy0;
        cy0 = top, cy1 = bottom;
    }
    const int64_t lowX = std::min({t.p[0].x, t.p[1].x, t.p[2].x}), highX = std::max({t.p[0].x, t.p[1].x, t.p[2].x});
    const int64_t lowY = std::min({t.p[0].y, t.p[1].y, t.p[2].y}), highY = std::max({t.p[0].y, t.p[1].y, t.p[2].y});
    auto floorDiv = [](int64_t n) { return n >= 0 ? n / kUnit : -((-n + kUnit - 1) / kUnit); };
    const int64_t fx = std::max(cx0, floorDiv(lowX) - 1), lx = std::min(cx1 - 1, floorDiv(highX) + 1);
    const int64_t fy = std::max(cy0, floorDiv(lowY) - 1), ly = std::min(cy1 - 1, floorDiv(highY) + 1);
    for (int64_t y = fy; y <= ly; ++y) {
        for (int64_t x = fx; x <= lx; ++x) {
            const int64_t px = x * kUnit + kUnit / 2, py = y * kUnit + kUnit / 2;
            if (!(t.e[0].covers(px, py) && t.e[1].covers(px, py) && t.e[2].covers(px, py))) continue;
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            Expected& e = covered.emplace_back();
            e.index = i;
            const uint16_t old = frame[i];
            Decisions first;
            uint16_t value = old;
            if (!shade(in, px, py, old, tol, first, value)) value = old;
            e.values[e.count++] = value;
            if (first.ambiguous > 0) {
                e.ambiguous = true;
                const int n = std::min(first.ambiguous, 10);
                for (uint32_t mask = 1; mask < (1u << n); ++mask) {
                    Decisions d;
                    d.mask = mask;
                    uint16_t v = old;
                    if (!shade(in, px, py, old, tol, d, v)) v = old;
                    if (e.allows(v)) continue;
                    if (e.count == kMaxChoices) {
                        e.overflow = true;
                        break;
                    }
                    e.values[e.count++] = v;
                }
            }
            frame[i] = value;
        }
    }
    return true;
}

bool iteratedAt(const void* a, const void* b, const void* c, int screenHeight, int x, int y, int channel, Exact& value)
{
    Setup s;
    s.height = screenHeight;
    s.slots[kXY] = {true, 0};
    s.slots[kRGB] = {true, 16};
    const void* const records[3] = {a, b, c};
    Tri t;
    if (!buildTriangle(s, records, t)) return false;
    const int64_t px = int64_t(x) * kUnit + kUnit / 2, py = int64_t(y) * kUnit + kUnit / 2;
    if (!(t.e[0].covers(px, py) && t.e[1].covers(px, py) && t.e[2].covers(px, py))) return false;
    Attribute attr;
    attr.set(slotValue(s, t.values[0], kRGB, channel, 0), slotValue(s, t.values[1], kRGB, channel, 0),
             slotValue(s, t.values[2], kRGB, channel, 0));
    value = valueAt(t, attr, px, py);
    return true;
}

} // namespace exactref

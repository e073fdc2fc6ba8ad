// peer_scenes.cpp - the peer renderer's side of the benchmarks, through its fixed-function calls.
//
// The font goes up once when the context opens: a program on the peer keeps its textures,
// while our console hands its font to the board on every frame. Every other step is the same
// work as ours: both clear colour and depth, shade the same triangle and blend the same glyphs.
#include "bench/peer_scenes.h"

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <vector>

namespace bench {

namespace {

// Draws the benchmark scenes with OpenGL's fixed-function calls into an off-screen OSMesa context
// whose colour buffer is the vector pixels. openPeerScreen sets up the projection, the textures
// and the resting state, and must have succeeded before a draw function is called, since those
// work on the current context. Each draw function sets texturing and blending through glyphState
// and ends in glFinish, so peerPixels then shows the finished image. The context, the buffer and
// the two texture names are shared here, so there is one screen at a time.
OSMesaContext context = nullptr;
// OSMesa draws straight into this memory, so the vector must not be resized while a context is
// bound to it.
std::vector<uint16_t> pixels;
GLuint fontTexture = 0, denseTexture = 0;

// Sets both switches on every call, so that a scene does not inherit them from the one drawn
// before.
void glyphState(bool textured, bool blended)
{
    if (textured) {
        glEnable(GL_TEXTURE_2D);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    if (blended) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
}

GLuint alphaTexture(const uint8_t* texels)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // The texels are bytes without padding between rows. Rows of 128 would also fit GL's default
    // alignment of 4, so this matters once the width changes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, 128, 64, 0, GL_ALPHA, GL_UNSIGNED_BYTE, texels);
    // GL's default minifying filter wants mipmaps; with level 0 alone the texture would be
    // incomplete and texturing would have no effect.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return name;
}

} // namespace

const char* peerMissing() { return nullptr; }

bool openPeerScreen(int width, int height)
{
    // The old context goes before pixels is reassigned below, so that no live context points at
    // freed memory.
    closePeerScreen();
    context = OSMesaCreateContextExt(OSMESA_RGB_565, 16, 0, 0, nullptr);
    if (context == nullptr) return false;
    pixels.assign(size_t(width) * size_t(height), 0);
    // On failure both texture names are still 0, so closePeerScreen only destroys the context and
    // makes no GL call without a current one.
    if (!OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_SHORT_5_6_5, width, height)) {
        closePeerScreen();
        return false;
    }
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1); // pixels, y down, as our screen
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // With the depth test off GL writes no depth either, so only the clears touch the depth
    // buffer.
    glDisable(GL_DEPTH_TEST);
    // Dithering is on by default in GL and would alter colours as they are reduced to 5-6-5.
    glDisable(GL_DITHER);
    glShadeModel(GL_SMOOTH);

    fontTexture = alphaTexture(fontImage());
    denseTexture = alphaTexture(denseImage());
    // alphaTexture leaves its own texture bound, which is the dense one by now.
    glBindTexture(GL_TEXTURE_2D, fontTexture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glFinish();
    return true;
}

void closePeerScreen()
{
    if (context == nullptr) return;
    // Deleting textures needs the context, so it comes before the context is destroyed.
    if (fontTexture != 0) glDeleteTextures(1, &fontTexture);
    if (denseTexture != 0) glDeleteTextures(1, &denseTexture);
    fontTexture = denseTexture = 0;
    OSMesaDestroyContext(context);
    context = nullptr;
}

void drawPeerFrame(const ScreenSize& size)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    Corner corner[3];
    driverTriangle(size, corner);
    glyphState(false, false);
    glBegin(GL_TRIANGLES);
    glColor3f(1, 0, 0);
    glVertex2f(corner[0].x, corner[0].y);
    glColor3f(0, 1, 0);
    glVertex2f(corner[1].x, corner[1].y);
    glColor3f(0, 0, 1);
    glVertex2f(corner[2].x, corner[2].y);
    glEnd();

    // The console's quads, as two triangles each in the console's order.
    static std::vector<GlyphQuad> glyphs;
    // The quads are kept between frames and rebuilt only when the size changes; 0 x 0 makes the
    // first call build them.
    static ScreenSize glyphsFor{"", 0, 0};
    if (glyphsFor.width != size.width || glyphsFor.height != size.height) {
        glyphs = consoleGlyphs(size);
        glyphsFor = size;
    }
    glyphState(true, true);
    glBindTexture(GL_TEXTURE_2D, fontTexture);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_TRIANGLES);
    for (const GlyphQuad& q : glyphs) {
        // Glyph coordinates count two units to a texel: an s0 of 64 is texel 32 of 128, or 0.25 to
        // GL.
        const float s0 = q.s0 / 256.0f, s1 = q.s1 / 256.0f, t0 = q.t0 / 128.0f, t1 = q.t1 / 128.0f;
        glTexCoord2f(s0, t0), glVertex2f(q.x0, q.y0);
        glTexCoord2f(s1, t1), glVertex2f(q.x1, q.y1);
        glTexCoord2f(s0, t1), glVertex2f(q.x0, q.y1);
        glTexCoord2f(s0, t0), glVertex2f(q.x0, q.y0);
        glTexCoord2f(s1, t0), glVertex2f(q.x1, q.y0);
        glTexCoord2f(s1, t1), glVertex2f(q.x1, q.y1);
    }
    glEnd();
    glFinish();
}

void drawPeerFill(Fill fill, const ScreenSize& size)
{
    const bool textured = fill == Fill::TexturedBlended || fill == Fill::DenseTexturedBlended;
    glyphState(textured, fill != Fill::OpaqueGouraud);
    if (textured) glBindTexture(GL_TEXTURE_2D, fill == Fill::TexturedBlended ? fontTexture : denseTexture);
    const float w = float(size.width), h = float(size.height);
    // Corners run top left, top right, bottom left, bottom right: at 640 x 480 corner 3 is (640,
    // 480) with s = t = 1.
    const float x[4] = {0, w, 0, w}, y[4] = {0, 0, h, h}, s[4] = {0, 1, 0, 1}, t[4] = {0, 0, 1, 1};
    auto corner = [&](int i) {
        const FillCorner& c = kFillCorners[i];
        if (textured) {
            glColor4f(1, 1, 1, 1);
            glTexCoord2f(s[i], t[i]);
        } else {
            glColor4f(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
        }
        glVertex2f(x[i], y[i]);
    };
    glBegin(GL_TRIANGLES);
    for (int i : {0, 3, 2, 0, 1, 3}) corner(i);
    glEnd();
    glFinish();
}

void drawPeerTriangles(Triangles kind)
{
    glClearColor(0x40 / 255.0f, 0x30 / 255.0f, 0x20 / 255.0f, 0); // our 0x203040, read as 0xAABBGGRR
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The clear colour persists in GL, and drawPeerFrame sets none of its own, so black is put
    // back here.
    glClearColor(0, 0, 0, 0);
    glyphState(false, false);
    glBegin(GL_TRIANGLES);
    for (const SceneTriangle& t : sceneTriangles(kind)) {
        for (int i = 0; i < 3; ++i) {
            glColor3f(t.r[i] / 255.0f, t.g[i] / 255.0f, t.b[i] / 255.0f);
            glVertex2f(t.x[i], t.y[i]);
        }
    }
    glEnd();
    glFinish();
}

// The pointer holds until the next openPeerScreen, which may reallocate the buffer; closing the
// screen keeps the memory.
const uint16_t* peerPixels() { return pixels.data(); }

} // namespace bench

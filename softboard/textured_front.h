// textured_front.h - a triangle of the textured loops (a texture times the constant colour:
// the console's glyphs) drawn as it comes, set up in one pass from the caller's vertices, by
// what the settings, the pipeline and the decoded texture give, worked out once per change.
#ifndef SOFTBOARD_TEXTURED_FRONT_H
#define SOFTBOARD_TEXTURED_FRONT_H

#include "softboard/framebuffer.h"
#include "softboard/pipeline.h"
#include "softboard/raster.h"
#include "softboard/setup.h"
#include "softboard/simd.h"
#include "softboard/span_sse2.h"
#include "softboard/state.h"
#include "softboard/texture.h"

#include <cstdint>
#include <memory>

namespace softboard {

// What setupTextured reads of the settings: positions and texture coordinates declared, at
// these byte offsets of a vertex record; the q the texture divides by at byte q, or none
// (q < 0: 1); the origin and its screen height in sub-pixel units; the cull mode.
struct TexturedSettings {
    int32_t xy = 0, st = 0, q = -1;
    bool lowerLeft = false;
    int64_t bottom = 0;
    int32_t cullMode = 0;
};

// The settings setupTextured reads, from the layout and the state; false where the layout
// leaves out a slot it needs (the position, or s and t of texture unit 0).
bool texturedSettings(const VertexLayout& layout, const State& state, int screenHeight, TexturedSettings& out);

// setupTriangle with the texture planes alone, the very same values: out gets its edges, box,
// origin and s, t and q planes (the colour planes are left as they were).
SetupResult setupTextured(const TexturedSettings& settings, const void* a, const void* b, const void* c,
                          Triangle& out);

#if SOFTBOARD_SSE2

// Whether the pipeline's triangles can be drawn by drawTexturedFront: the SSE2 or AVX2
// textured loop.
bool takesTexturedFront(const Pipeline& pipeline);

// A console draws the same quads at the same places frame after frame: a triangle whose
// vertex values (bit for bit: x, y, s, t and q, in the order of the records) are those of one
// set up lately, under the same settings, takes that set-up again, with its loop's lanes.
struct KeptSetup {
    __m128i key[4]; // x, y, s, t of each record, then the three q and a zero, as bits
    uint64_t used = 0; // when it was last taken
    bool made = false;
    // The slot the draw after it took last time (-1: none yet): a console draws its quads in
    // the same order every frame, so that one's lines can be fetched while this one draws.
    int next = -1;
    // The front's pixelsPlan number under which its KeptPixels were drawn (0: none).
    uint64_t pixelsPlan = 0;
    SetupResult result = SetupResult::Empty;
    Triangle tri;
    // What prepareTexturedTriangle works out of tri.
    sse2::PlaneLanes s, t, q;
    __m128d originX, invQ;
    bool qFlat;
    // What columnTableOf gave it under the front's columnsPlan of that number (0: none yet),
    // good while no column table is filled again (columns.fills null: no table).
    uint64_t columnsPlan = 0;
    sse2::ColumnTableTaken columns;
    const int32_t* columnTexel;
    const float* columnWeight;
    int columnFirst, columnLast, columnCount;
    bool columnRows, mixedRows;
};

// A kept set-up's pixels as its triangle drew them over a background of one value: each
// pixel the triangle covers is a function of the pixel under it and of what the plan fixes,
// so wherever every covered pixel holds that value again they are the pixels it draws. For a
// triangle whose covered centres fit 16 columns and kRows rows.
struct KeptPixels {
    static constexpr int kRows = 24;
    uint16_t background = 0;
    int16_t firstX = 0, firstY = 0, rows = 0, columns = 0; // the box of covered centres
    Rect reach{0, 0, 0, 0}; // the triangle's reach inside the clip, which it marks
    // Every row's sixteen pixels from firstX lie inside the buffer.
    bool whole = false;
    uint16_t covered[kRows]; // each row's covered columns from firstX, bit 0 up
    uint16_t pixels[kRows][16]; // each row's covered pixels after the draw, at their columns
};

// Kept set-ups for one set of settings: each triangle one of a pair of slots chosen by its
// first two vertices' positions, the one that holds it, else the one taken longer ago.
struct KeptSetups {
    static constexpr int kPairs = 256;
    KeptSetup slots[2 * kPairs];
    uint64_t clock = 0;
    int latest = -1; // the slot the latest draw took
    TexturedSettings settings; // those they were made under
    // Each slot's KeptPixels, allocated with the first that is kept (null: none yet, or no
    // memory for them).
    std::unique_ptr<KeptPixels[]> pixels;
};

// All that a glyph's pixels depend on besides its set-up and the pixels under it: the state
// (the pipeline is made from it, the colour format and the loop set), the decoded texture,
// the clip and the screen.
struct PixelsPlan {
    State state{};
    int32_t colourFormat = 0;
    SpanLoop loop = SpanLoop::None;
    uint64_t decode = 0;
    Rect clip{0, 0, 0, 0};
    int width = 0, height = 0;
};

// What columnTableOf reads of the front's plan besides the triangle: the clip and the texture
// and pipeline values fillColumns takes.
struct ColumnsPlan {
    Rect clip{0, 0, 0, 0};
    double perUnit = 0;
    int32_t widthMask = 0;
    bool bilinear = false, whiteTexture = false, zeroAlphaKeeps = false, fullShortcut = false;
    uint32_t uniformAlphaQuads = 0;
    size_t texels = 0;
};

// What drawTexturedFront draws by, kept by the board: the pipeline's loop, the settings, the
// clip, the screen, the texture's part of the loop's data (prepareTexturedState, made again
// with the pipeline, the settings or the decoded texture), the set-ups kept, and the column
// tables of the triangles drawn lately.
struct TexturedFront {
    SpanLoop loop = SpanLoop::None;
    TexturedSettings settings;
    ColumnsPlan columnsPlan;
    // Counts the plans whose ColumnsPlan differed from the one before.
    uint64_t columnsPlanNumber = 1;
    // The number of this plan's PixelsPlan: the same as when it was last planned among the
    // last few (a frame may take turns between a console's state and a scene's), else a new
    // one.
    uint64_t pixelsPlanNumber = 0;
    static constexpr int kPixelsPlans = 4;
    struct NumberedPlan {
        PixelsPlan plan;
        uint64_t number = 0, used = 0; // number 0: none
    } pixelsPlans[kPixelsPlans];
    uint64_t pixelsPlansMade = 0, pixelsPlanClock = 0;
    // How many triangles were drawn by writing their kept pixels.
    uint64_t keptPixelsWritten = 0;
    Rect clip{0, 0, 0, 0};
    FrameBuffer* fb = nullptr;
    sse2::TexturedTriangle textured{};
    KeptSetups kept;
    // The board's own: such a triangle is drawn on the calling thread, and a table of its
    // own spares the look-up of one per thread.
    sse2::ColumnTables columns;
};

// Plans the front for the pipeline (made from state, colourFormat and the loop set) and a
// valid decoded texture: what it draws by, the texture's part of front.textured; the kept
// set-ups forgotten where the settings differ from those they were made under.
void planTexturedFront(TexturedFront& front, const Pipeline& pipeline, const State& state, int32_t colourFormat,
                       const TexturedSettings& settings, const Rect& clip, FrameBuffer& fb,
                       const DecodedTexture& texture);

// Draws the triangle of three vertex records into the back buffer: the pixels shadeTriangle
// draws of the same triangle set up by setupTriangle. Marks its reach in the buffer's
// contents, where they are known. The decoded texture must be the one prepared. With the
// fast rasterizer, a small triangle's pixels are kept, and written again where the pixels it
// covers hold what they held then.
void drawTexturedFront(TexturedFront& front, const void* a, const void* b, const void* c, Rasterizer rasterizer);

#else

// Without SSE2 no pipeline takes it.
struct TexturedFront {};

#endif

} // namespace softboard

#endif

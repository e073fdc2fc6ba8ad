// board_test.cpp - the board's calls as the programs make them: identification, the screen,
// clear, swap and read-back, the clip window, saving and restoring state, bad calls, trace.
#include "board_helpers.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace boardtest;

namespace {

// The hardware name is looked up in the environment on each call, not fixed when the board starts:
// one initialised board answers differently after every setenv here. A name supplied this way
// replaces the default unless it is empty.
TEST(Identification, StringsAndValues)
{
    grVexilInit();
    // Cleared first, so that a value inherited from the shell running the tests cannot replace the
    // default name expected next.
    unsetenv("SOFTBOARD_HARDWARE");
    EXPECT_STREQ(grGetString(VX_HARDWARE), "Softboard");
    setenv("SOFTBOARD_HARDWARE", "Zelvo Tandem", 1);
    EXPECT_STREQ(grGetString(VX_HARDWARE), "Zelvo Tandem");
    setenv("SOFTBOARD_HARDWARE", "", 1);
    EXPECT_STREQ(grGetString(VX_HARDWARE), "Softboard") << "an empty setting names no board";
    // The environment belongs to the whole process, so the variable is removed again before later
    // tests run.
    unsetenv("SOFTBOARD_HARDWARE");
    EXPECT_STREQ(grGetString(VX_VERSION), "Softboard 3.0 software board");
    // Codes with no string give an empty string, not null, so a caller may use the result without
    // checking it. The values include both neighbours of 161 and the two ends of the range.
    for (uint32_t unknown : {0u, 160u, 162u, 0xffffffffu}) {
        const char* text = grGetString(unknown);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
    }
    grVexilShutdown();
}

// One query: the size is what the caller says its buffer holds, and written is both the byte count
// expected back and how much of the buffer may change.
struct GetCase {
    uint32_t code, size, written;
    uint32_t first, second; // the values written, where written
};

// A value is written whole or not at all. Depth range needs 8 bytes, so a size of 7 returns 0 and
// leaves even the first word alone. A buffer larger than needed is accepted, but only the value's
// own bytes change: size 8 for the layout size still writes 4.
TEST(Identification, GetWritesOnlyWhatFits)
{
    grVexilInit();
    const GetCase cases[] = {
        {VX_STATE_SIZE, 4, 4, uint32_t(sizeof(softboard::State)), 0xeeeeeeee},
        {VX_VERTEX_LAYOUT_SIZE, 4, 4, uint32_t(sizeof(softboard::VertexLayout)), 0xeeeeeeee},
        {VX_VERTEX_LAYOUT_SIZE, 8, 4, uint32_t(sizeof(softboard::VertexLayout)), 0xeeeeeeee},
        {VX_ZDEPTH_MINMAX, 8, 8, 0, 0xffff},
        {VX_ZDEPTH_MINMAX, 7, 0, 0xeeeeeeee, 0xeeeeeeee},
        {VX_STATE_SIZE, 3, 0, 0xeeeeeeee, 0xeeeeeeee},
        {40, 8, 0, 0xeeeeeeee, 0xeeeeeeee},
    };
    for (const auto& c : cases) {
        // Filled with the same pattern the cases list for untouched words, so a stray write shows
        // up as a difference.
        uint32_t buffer[2] = {0xeeeeeeee, 0xeeeeeeee};
        EXPECT_EQ(grGet(c.code, c.size, buffer), c.written) << "code " << c.code << " size " << c.size;
        EXPECT_EQ(buffer[0], c.first) << "code " << c.code;
        EXPECT_EQ(buffer[1], c.second) << "code " << c.code;
    }
    // A null buffer counts as nothing written, even when the stated size would be enough.
    EXPECT_EQ(grGet(VX_STATE_SIZE, 4, nullptr), 0u);
    grVexilShutdown();
}

TEST(Screen, ResolutionCodesOpenTheirSizes)
{
    // Indexed by resolution code, so the order matters: entry 7 is the 640 x 480 that OpenBoard
    // opens.
    const int sizes[16][2] = {{320, 200}, {320, 240}, {400, 256}, {512, 384}, {640, 200},  {640, 350},
                              {640, 400}, {640, 480}, {800, 600}, {960, 720}, {856, 480},  {512, 256},
                              {1024, 768}, {1280, 1024}, {1600, 1200}, {400, 300}};
    grVexilInit();
    for (int code = 0; code < 16; ++code) {
        // The screen is reopened for each code without closing the one before, so this also checks
        // that an open replaces the old dimensions.
        ASSERT_EQ(grBrdWinOpen(0xffffffff, code, 0, 1, 0, 2, 1), 1u);
        EXPECT_EQ(softboard::activeBoard()->fb.width, sizes[code][0]) << "code " << code;
        EXPECT_EQ(softboard::activeBoard()->fb.height, sizes[code][1]) << "code " << code;
    }
    // Codes outside the table do not fail the open; they fall back to 640 x 480. 16 is the first
    // value past the last entry, and -1 the first below it.
    for (int32_t code : {255, 16, -1, 1000}) {
        ASSERT_EQ(grBrdWinOpen(0xffffffff, code, 0, 1, 0, 2, 1), 1u);
        EXPECT_EQ(softboard::activeBoard()->fb.width, 640) << "code " << code;
        EXPECT_EQ(softboard::activeBoard()->fb.height, 480) << "code " << code;
    }
    grVexilShutdown();
}

TEST(Screen, ColourFormatOrdersTheChannels)
{
    struct Case {
        int32_t format;
        uint32_t colour;
        uint16_t pixel;
    };
    // The same number means different colours in the two orders: 0x00ff0000 is full red (0xf800)
    // as ARGB but full blue (0x001f) as ABGR. Green sits in the same byte in both, and the top
    // byte, alpha, has no part in the pixel.
    const Case cases[] = {
        {VX_COLORFORMAT_ARGB, 0x00ff0000, 0xf800}, {VX_COLORFORMAT_ARGB, 0x000000ff, 0x001f},
        {VX_COLORFORMAT_ABGR, 0x00ff0000, 0x001f}, {VX_COLORFORMAT_ABGR, 0x000000ff, 0xf800},
        {VX_COLORFORMAT_ABGR, 0xff00ff00, 0x07e0},
    };
    grVexilInit();
    for (const auto& c : cases) {
        grBrdWinOpen(0, 0, 0, c.format, 0, 2, 1);
        grBufferClear(c.colour, 0, 0);
        // The pixels are read straight from the board's memory rather than through
        // grLfbReadRegion, so drawing has to be finished first, as backPixel does.
        softboard::finishDrawing(*softboard::activeBoard());
        EXPECT_EQ(softboard::activeBoard()->fb.backPixels()[0], c.pixel) << "format " << c.format << " colour " << std::hex << c.colour;
    }
    grVexilShutdown();
}

// Adds nothing to OpenBoard; it only gives these tests a suite name of their own. Each test gets a
// freshly opened 640 x 480 board.
class ScreenBuffers : public OpenBoard {};

TEST_F(ScreenBuffers, ClearSwapAndReadBack)
{
    grBufferClear(0xff0000, 0, 0x12345);
    EXPECT_EQ(read(VX_BUFFER_BACK), std::vector<uint16_t>(640 * 480, 0xf800));
    EXPECT_EQ(read(VX_BUFFER_AUX), std::vector<uint16_t>(640 * 480, 0x2345)) << "depth keeps the low 16 bits";
    EXPECT_EQ(read(VX_BUFFER_FRONT), std::vector<uint16_t>(640 * 480, 0)) << "clear draws into the back buffer";

    // A swap exchanges the two buffers instead of copying one to the other: the red goes to the
    // front, and the back receives the zeros the front held.
    grBufferSwap(1);
    EXPECT_EQ(read(VX_BUFFER_FRONT), std::vector<uint16_t>(640 * 480, 0xf800));
    EXPECT_EQ(read(VX_BUFFER_BACK), std::vector<uint16_t>(640 * 480, 0)) << "new back holds the old front";
    grBufferClear(0x0000ff, 0, 0);
    // An argument of 0 exchanges the buffers just as 1 did, so blue comes to the front and the
    // earlier red returns to the back.
    grBufferSwap(0);
    EXPECT_EQ(read(VX_BUFFER_FRONT)[0], 0x001f);
    EXPECT_EQ(read(VX_BUFFER_BACK)[0], 0xf800);
}

// A rectangle in pixels with its stride in bytes, two bytes to a pixel: a full 640-pixel row needs
// 1280.
struct ReadCase {
    int32_t buffer;
    uint32_t x, y, width, height, stride;
    bool accepted;
};

TEST_F(ScreenBuffers, ReadRegionRefusesRectanglesPastTheEdge)
{
    grBufferClear(0x00ff00, 0, 0);
    // Brings the green to buffer 0, the front, which most of the cases read; buffer 1 is left with
    // zeros.
    grBufferSwap(1);
    // Rectangles may end exactly on an edge (630 + 10 = 640) but not beyond it. The two huge
    // starts guard the sum itself: 0xffffffff + 2 is 1 in 32 bits and 0xfffffff0 + 32 is 16, both
    // of which would look in range if added without widening.
    const ReadCase cases[] = {
        {0, 0, 0, 640, 480, 1280, true},
        {0, 630, 470, 10, 10, 20, true},
        {1, 0, 0, 1, 1, 0, true},           // one pixel needs no stride
        {0, 0, 0, 0, 0, 0, true},           // nothing to read
        {0, 631, 0, 10, 1, 20, false},      // one column past the right edge
        {0, 0, 471, 1, 10, 2, false},       // one row past the bottom
        {0, 0xffffffff, 0, 2, 1, 4, false}, // x + width wraps in 32 bits
        {0, 0, 0xfffffff0, 1, 32, 2, false},
        {0, 0, 0, 10, 2, 19, false},        // stride shorter than a row
        {3, 0, 0, 1, 1, 2, false},          // no such buffer
        {-1, 0, 0, 1, 1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("buffer " + std::to_string(c.buffer) + " at " + std::to_string(c.x) + "," + std::to_string(c.y) +
                     " size " + std::to_string(c.width) + "x" + std::to_string(c.height));
        // Sixteen pixels more than a screen, so that the full-screen case still has an element
        // after its last pixel for the overrun check to look at.
        std::vector<uint16_t> out(640 * 480 + 16, 0xdead);
        EXPECT_EQ(grLfbReadRegion(c.buffer, c.x, c.y, c.width, c.height, c.stride, out.data()), c.accepted ? 1 : 0);
        if (!c.accepted) {
            EXPECT_EQ(out, std::vector<uint16_t>(out.size(), 0xdead)) << "a refused read wrote";
        } else if (c.width > 0 && c.buffer == 0) {
            EXPECT_EQ(out[0], 0x07e0);
            // Width times height is the first element after the data only because the accepted
            // cases reaching this point have rows packed with no gap, their stride being exactly
            // twice the width.
            EXPECT_EQ(out[size_t(c.width) * c.height], 0xdead) << "read past the rectangle";
        }
    }
    EXPECT_EQ(grLfbReadRegion(0, 0, 0, 1, 1, 2, nullptr), 0);
}

TEST_F(ScreenBuffers, ClipWindowBoundsClearAndDrawing)
{
    // Clears the whole screen, colour and depth, while the window still covers it; the later check
    // needs zeros everywhere outside the small window.
    grBufferClear(0, 0, 0);
    grClipWindow(100, 50, 110, 60);
    grBufferClear(0xffffff, 0, 0x1111);
    // This triangle covers the window and far more around it, so drawing that ignored the window
    // would leave white pixels outside. It leaves the cleared depth of 0x1111 as it was.
    draw(xyRgb(0, 0, 255, 255, 255), xyRgb(640, 0, 255, 255, 255), xyRgb(0, 480, 255, 255, 255));
    const std::vector<uint16_t> pixels = back();
    const std::vector<uint16_t> depth = read(VX_BUFFER_AUX);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            // The window includes its minimum and excludes its maximum: columns 100 to 109 and
            // rows 50 to 59, a hundred pixels.
            const bool inside = x >= 100 && x < 110 && y >= 50 && y < 60;
            ASSERT_EQ(pixels[size_t(y) * 640 + x], inside ? 0xffff : 0) << "(" << x << "," << y << ")";
            ASSERT_EQ(depth[size_t(y) * 640 + x], inside ? 0x1111 : 0) << "(" << x << "," << y << ")";
        }
    }
    // Clamped to the screen: a window past the edges ends at them.
    grClipWindow(630, 470, 5000, 0xffffffff);
    grBufferClear(0x0000ff, 0, 0);
    EXPECT_EQ(backPixel(639, 479), 0x001f);
    EXPECT_EQ(backPixel(629, 479), 0);
    // The limits are clamped when they are stored, so the state itself holds 640 and 480 rather
    // than the values passed in.
    EXPECT_EQ(board().state.clip.maxX, 640u);
    EXPECT_EQ(board().state.clip.maxY, 480u);
    // Minimum past maximum: nothing inside.
    grClipWindow(300, 300, 200, 200);
    grBufferClear(0x00ff00, 0, 0);
    const std::vector<uint16_t> after = back();
    // Nothing earlier in this test draws green, so a single pixel of it could only come from the
    // clear under the empty window.
    EXPECT_EQ(std::count(after.begin(), after.end(), uint16_t(0x07e0)), 0);
}

// What the console does around its drawing: save, change everything, restore.
TEST_F(ScreenBuffers, StateAndLayoutRoundTrip)
{
    // The block sizes are asked of the board, as a program has to do, since it allocates the
    // memory that the save calls fill.
    uint32_t stateSize = 0, layoutSize = 0;
    ASSERT_EQ(grGet(VX_STATE_SIZE, 4, &stateSize), 4u);
    ASSERT_EQ(grGet(VX_VERTEX_LAYOUT_SIZE, 4, &layoutSize), 4u);
    std::vector<unsigned char> state(stateSize), layout(layoutSize), after(stateSize), layoutAfter(layoutSize);

    // Settings changed before saving, so that a restore which merely put the defaults back would
    // not pass.
    grClipWindow(10, 20, 300, 200);
    grCullMode(VX_CULL_NEGATIVE);
    grConstantColorValue(0x12345678);
    grAlphaBlendFunction(1, 5, 4, 0);
    grVexilGetState(state.data());
    grVexilGetVertexLayout(layout.data());
    const ScreenVertex a = xyRgb(0, 0, 255, 0, 0), b = xyRgb(400, 10, 0, 255, 0), c = xyRgb(30, 300, 0, 0, 255);
    // The clear and the triangle touch only the clip window. The rest of the screen can still be
    // compared later, because nothing is drawn between the two snapshots.
    grBufferClear(0, 0, 0);
    draw(a, b, c);
    const std::vector<uint16_t> before = back();

    // From here to the texture load, the saved settings are disturbed without drawing anything.
    // Colours are even switched off in the vertex layout, so a restore that missed the layout
    // would change the second picture.
    grVertexLayout(VX_PARAM_Q, 12, 1);
    grVertexLayout(VX_PARAM_ST0, 36, 1);
    grVertexLayout(VX_PARAM_RGB, 16, 0);
    grCoordinateSpace(0);
    grColorCombine(3, 1, 1, 1, 0);
    grAlphaCombine(3, 8, 1, 1, 0);
    grTexCombine(0, 0, 1, 0, 1, 0, 0);
    grAlphaBlendFunction(4, 0, 4, 0);
    grAlphaTestFunction(VX_CMP_NEVER);
    grTexFilterMode(0, 1, 1);
    grTexMipMapMode(0, 1, 0);
    grDepthBufferFunction(7);
    grAlphaTestReferenceValue(1);
    grBrdOrigin(1);
    grCullMode(0);
    grClipWindow(0, 0, 640, 480);
    std::vector<uint8_t> font(8192, 0xff);
    // Loading also selects the texture as the source, and the source is part of the saved state.
    loadTexture(7, 7, 1, VX_TEXFMT_ALPHA_8, font.data());

    grVexilSetState(state.data());
    grVexilSetVertexLayout(layout.data());
    // Saving again and comparing the blocks byte by byte covers all the state, including settings
    // that have no visible effect on this triangle.
    grVexilGetState(after.data());
    grVexilGetVertexLayout(layoutAfter.data());
    EXPECT_EQ(after, state);
    EXPECT_EQ(layoutAfter, layout);
    grBufferClear(0, 0, 0);
    draw(a, b, c);
    EXPECT_EQ(back(), before) << "the restored state draws as before";
}

TEST_F(ScreenBuffers, BlocksThatWereNeverSavedAreRefused)
{
    uint32_t stateSize = 0, layoutSize = 0;
    grGet(VX_STATE_SIZE, 4, &stateSize);
    grGet(VX_VERTEX_LAYOUT_SIZE, 4, &layoutSize);
    std::vector<unsigned char> good(stateSize), goodLayout(layoutSize);
    grVexilGetState(good.data());
    grVexilGetVertexLayout(goodLayout.data());

    std::vector<unsigned char> zeros(stateSize, 0), noise(stateSize, 0x7f), zeroLayout(layoutSize, 0);
    // A copy of the live state with a single code out of range, so the block is otherwise one the
    // board would take. The two blocks below are built in the same way.
    softboard::State badCode = board().state;
    badCode.colourCombine.function = 12;
    softboard::State badTexture = board().state;
    // Starts the texture four bytes short of 4 MiB, with the level, aspect and format codes that
    // the round-trip test uses for its 8192-byte font.
    badTexture.texSource = {1, (4u << 20) - 4, 3, 7, 7, 1, VX_TEXFMT_ALPHA_8};
    softboard::VertexLayout badOffset = board().layout;
    // Three floats from byte 52 would end at 64, past the 60-byte vertex record.
    badOffset.slots[int(softboard::Slot::RGB)] = {1, 52};
    // The casts give the list one element type, which a braced range needs. The current state is
    // saved and compared after each block, so a refusal that had already copied part of a block
    // would be caught at that block.
    for (const void* block : {(const void*)zeros.data(), (const void*)noise.data(), (const void*)&badCode,
                              (const void*)&badTexture, (const void*)nullptr}) {
        grVexilSetState(block);
        std::vector<unsigned char> now(stateSize);
        grVexilGetState(now.data());
        EXPECT_EQ(now, good);
    }
    for (const void* block : {(const void*)zeroLayout.data(), (const void*)&badOffset, (const void*)nullptr}) {
        grVexilSetVertexLayout(block);
        std::vector<unsigned char> now(layoutSize);
        grVexilGetVertexLayout(now.data());
        EXPECT_EQ(now, goodLayout);
    }
}

// Invalid codes leave the setting as it was.
TEST_F(ScreenBuffers, InvalidCodesKeepTheSetting)
{
    // Moves these settings off their defaults, so a bad code that reset one of them would be
    // noticed as well as one that was stored.
    grColorCombine(3, 1, 1, 1, 0);
    grAlphaBlendFunction(1, 5, 4, 0);
    grCullMode(VX_CULL_POSITIVE);
    const softboard::State before = board().state;
    grColorCombine(10, 0, 0, 0, 0);
    grColorCombine(1, 5, 0, 0, 0);
    grColorCombine(1, 0, 2, 0, 0);
    grColorCombine(1, 0, 0, 3, 0);
    grAlphaCombine(-1, 0, 0, 0, 0);
    grTexCombine(0, 17, 0, 1, 0, 0, 0);
    grTexCombine(0, 1, 13, 1, 0, 0, 0);
    grAlphaBlendFunction(1, 5, 4, 8);
    grAlphaBlendFunction(16, 5, 4, 0);
    grAlphaTestFunction(8);
    grDepthBufferFunction(-1);
    grCullMode(3);
    grBrdOrigin(2);
    grCoordinateSpace(5);
    grTexFilterMode(0, 2, 0);
    grTexMipMapMode(0, 2, 0);
    // One comparison of the whole state after all the calls: a failure says that something
    // changed, not which call did it.
    EXPECT_EQ(std::memcmp(&board().state, &before, sizeof before), 0);

    const softboard::VertexLayout layout = board().layout;
    grVertexLayout(VX_PARAM_RGB, 52, 1); // r, g, b would end past the 60-byte record
    grVertexLayout(VX_PARAM_XY, -4, 1);
    grVertexLayout(0x03, 0, 1);          // no such slot
    grVertexLayout(VX_PARAM_A, 28, 2);   // no such mode
    EXPECT_EQ(std::memcmp(&board().layout, &layout, sizeof layout), 0);
    // The upper limit is inclusive: 56 plus one 4-byte float ends exactly at 60.
    grVertexLayout(VX_PARAM_Q1, 56, 1);  // the last float of the record fits
    EXPECT_TRUE(board().layout.slots[int(softboard::Slot::Q1)].enabled);
}

// Every call before grVexilInit, and the screen calls before grBrdWinOpen, do nothing and
// crash nothing.
TEST(BadCalls, BeforeInitAndWithoutScreen)
{
    // Run in three situations: before init, initialised without a screen, and after shutdown. The
    // expectations inside must therefore hold in all three.
    auto everything = [] {
        ScreenVertex v{};
        uint16_t pixel = 0xdead;
        uint32_t value = 0xdeadbeef;
        // Zeroed memory that serves both as texels and as a state or layout block; the setters
        // refuse blocks of zeros, so passing it changes no settings.
        unsigned char block[4096] = {};
        TextureInfo info{0, 0, 0, VX_TEXFMT_ALPHA_8, block};
        grBrdSelect(0);
        grBufferClear(0xffffff, 0, 0);
        grBufferSwap(1);
        EXPECT_EQ(grLfbReadRegion(0, 0, 0, 1, 1, 2, &pixel), 0);
        EXPECT_EQ(pixel, 0xdead);
        grVertexLayout(VX_PARAM_XY, 0, 1);
        grDrawTriangle(&v, &v, &v);
        grDrawTriangle(nullptr, nullptr, nullptr);
        grCoordinateSpace(1);
        grBrdOrigin(0);
        grCullMode(0);
        grClipWindow(0, 0, 10, 10);
        grConstantColorValue(1);
        grColorCombine(1, 0, 0, 2, 0);
        grAlphaCombine(1, 0, 0, 0, 0);
        grAlphaBlendFunction(1, 5, 4, 0);
        grAlphaTestFunction(7);
        grAlphaTestReferenceValue(1);
        grDepthBufferFunction(7);
        grVexilGetState(nullptr);
        grVexilSetState(nullptr);
        grVexilGetVertexLayout(nullptr);
        grVexilSetVertexLayout(nullptr);
        grVexilSetState(block);
        grVexilSetVertexLayout(block);
        grTexDownloadMipMap(0, 0, 3, &info);
        grTexSource(0, 0, 3, &info);
        grTexCombine(0, 1, 0, 1, 0, 0, 0);
        grTexFilterMode(0, 1, 1);
        grTexMipMapMode(0, 0, 0);
        EXPECT_EQ(guKptGetInfo(nullptr, nullptr), 0);
        EXPECT_EQ(guKptLoad(nullptr, nullptr), 0);
        EXPECT_NE(grGetString(VX_VERSION), nullptr);
        return value;
    };
    // Needs a process with no board running. The other tests here leave it so by shutting down at
    // their end, the fixture ones in TearDown.
    uint32_t value = 0xdeadbeef;
    EXPECT_EQ(grGet(VX_STATE_SIZE, 4, &value), 0u) << "before init";
    EXPECT_EQ(value, 0xdeadbeef);
    EXPECT_EQ(grBrdWinOpen(0, 7, 0, 1, 0, 2, 1), 0u) << "before init";
    everything();
    grVexilShutdown(); // shutting down a board never started

    grVexilInit();
    everything(); // initialised, no screen
    // After init there is a board to look at but its screen is not open, a different condition
    // from having no board; nothing in the calls above may have opened it.
    EXPECT_FALSE(softboard::activeBoard()->fb.open);
    grVexilShutdown();
    // A second shutdown in a row must be harmless, like the one before any init.
    grVexilShutdown();
    everything(); // after shutdown
}

} // namespace

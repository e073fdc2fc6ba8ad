// board.cpp - the board's life cycle, its screen, and the operations that use the whole board.
#include "softboard/board.h"

#include "softboard/keyboard.h"
#include "softboard/marks.h"
#include "softboard/raster.h"
#include "softboard/setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <strings.h>

namespace softboard {

namespace {

// Runs the single software board: it is started and stopped here, given a screen, cleared, swapped
// and drawn on. Settings are stored at once, but what follows from them is worked out late: a
// change raises pipelineStale or drawStale, and the next triangle plans again before it is drawn.
// That plan sends triangles down one of several routes: held ramps, the one-pass ramp, the
// textured front, or the general pipeline, which may queue them for other threads. Held and queued
// triangles are pending work, so finishDrawing has to come before the buffers are swapped or
// replaced.
struct Size {
    int32_t code;
    int width, height;
};
// Row n holds code n: the lookup below indexes by code.
constexpr Size kResolutions[kResolutionCount] = {
    {VX_RES_320x200, 320, 200},    {VX_RES_320x240, 320, 240},     {VX_RES_400x256, 400, 256},
    {VX_RES_512x384, 512, 384},    {VX_RES_640x200, 640, 200},     {VX_RES_640x350, 640, 350},
    {VX_RES_640x400, 640, 400},    {VX_RES_640x480, 640, 480},     {VX_RES_800x600, 800, 600},
    {VX_RES_960x720, 960, 720},    {VX_RES_856x480, 856, 480},     {VX_RES_512x256, 512, 256},
    {VX_RES_1024x768, 1024, 768},  {VX_RES_1280x1024, 1280, 1024}, {VX_RES_1600x1200, 1600, 1200},
    {VX_RES_400x300, 400, 300},
};
// Runs at compile time. A row left out of the table would be zero-filled, so its code 0 would fail
// to match any row number but the first.
constexpr bool rowsInCodeOrder()
{
    for (int row = 0; row < kResolutionCount; row++) {
        if (kResolutions[row].code != row) return false;
    }
    return true;
}
static_assert(kResolutionCount == VX_RES_COUNT && rowsInCodeOrder(), "kResolutions must hold code n in row n");

// Copied bytewise because the caller's buffer need not be aligned for a 32-bit store.
void writeWord(void* buffer, uint32_t offset, uint32_t value)
{
    std::memcpy(static_cast<unsigned char*>(buffer) + offset, &value, sizeof value);
}

// Limits each edge to the screen, then pulls a minimum above its maximum down to it, so the result
// can be empty but never inverted. On a 640-wide screen, minX 700 and maxX 900 both become 640;
// minX 300 with maxX 100 becomes 100 to 100.
ClipSetting clampedClip(const ClipSetting& clip, const FrameBuffer& fb)
{
    const uint32_t w = uint32_t(fb.width), h = uint32_t(fb.height);
    ClipSetting c{std::min(clip.minX, w), std::min(clip.minY, h), std::min(clip.maxX, w), std::min(clip.maxY, h)};
    c.minX = std::min(c.minX, c.maxX);
    c.minY = std::min(c.minY, c.maxY);
    return c;
}

// Chooses again only after a setting changed. The reference is to the board's own pipeline, which
// the next choice overwrites, so code that outlives this draw needs a copy; the generation number
// tells one choice from the next.
const Pipeline& currentPipeline(Board& board)
{
    if (board.pipelineStale) {
        board.pipeline = choosePipeline(board.pipelineChoices, board.state, board.colourFormat, board.loops);
        board.pipelinePlanes = planesRead(board.pipeline, board.texture.decoded);
        board.pipelineStale = false;
        board.pipelineGeneration++;
    }
    return board.pipeline;
}

// What a triangle's draw depends on, worked out again after a change (Board::drawStale).
[[gnu::noinline]] void planDraws(Board& board)
{
    // This comes first: it may replace the pipeline, and both fronts below are judged by it.
    const Pipeline& pipeline = currentPipeline(board);
    board.drawClip = clipRect(board);
    const SlotBinding& xy = board.layout.slots[int(Slot::XY)];
    const SlotBinding& rgb = board.layout.slots[int(Slot::RGB)];
    // The ramp front draws directly on the calling thread, so a board with a queue never takes it,
    // and position and colour must both be bound in the layout.
    board.rampFront = board.fb.open && !board.queue && xy.enabled != 0 && rgb.enabled != 0 && takesRampFront(pipeline);
    // Holds pointers into this board (its frame buffer and rampTriangle), so the plan is good only
    // while the board stays where it is. The height is widened to 64 bits before it is scaled to
    // subpixels.
    board.ramp = {pipeline.loop,
                  {xy.offset, rgb.offset, board.state.origin == VX_ORIGIN_LOWER_LEFT,
                   int64_t{board.fb.height} * kSubPixelOne, board.state.cullMode},
                  board.drawClip, &board.fb, &board.rampTriangle};
    board.holdsRamps = board.rampFront && pipeline.loop == SpanLoop::Avx512Ramp && board.holdRamps;
    // Cleared first, so that any test failing below leaves the triangles to the general route.
    board.texturedFront = false;
#if SOFTBOARD_SSE2
    TexturedSettings settings;
    if (board.fb.open && !board.queue && takesTexturedFront(pipeline) &&
        texturedSettings(board.layout, board.state, board.fb.height, settings)) {
        // Decoded before planning, because the plan is made from the decoded texture and its
        // validity decides whether there is a plan at all.
        refreshDecoded(board.texture, board.state.texSource);
        // Allocated once and kept, so later plans reuse the same block.
        if (!board.textured) board.textured.reset(new (std::nothrow) TexturedFront);
        // Without a texture the general loop draws; without the memory, the usual way.
        if (board.texture.decoded.valid && board.textured) {
            planTexturedFront(*board.textured, pipeline, board.state, board.colourFormat, settings, board.drawClip,
                              board.fb, board.texture.decoded);
            board.texturedFront = true;
        }
    }
#endif
    board.drawStale = false;
}

// SOFTBOARD_LOOPS. That the set the user asked for is not the one that runs is said when the
// board starts, but not again at each restart for the same reason.
Loops loopsFromEnvironment()
{
    std::string said;
    const Loops loops = loopsFromSetting(std::getenv("SOFTBOARD_LOOPS"), builtLoops(), widestLoops(), said);
    // A start with nothing to say leaves this as it was, so the same message is not repeated even
    // after a quiet restart in between.
    static std::string lastSaid;
    if (!said.empty() && said != lastSaid) std::fprintf(stderr, "softboard: %s\n", said.c_str());
    if (!said.empty()) lastSaid = said;
    return loops;
}

} // namespace

// Negative codes and codes past the table, such as VX_RES_NONE (255), give 640 x 480.
void resolutionSize(int32_t code, int& width, int& height)
{
    const bool known = code >= 0 && code < kResolutionCount;
    width = known ? kResolutions[code].width : kDefaultWidth;
    height = known ? kResolutions[code].height : kDefaultHeight;
}

// Owned by this pointer: startBoard replaces the board and stopBoard deletes it, so a reference to
// the old board must not be kept across either call.
Board* theActiveBoard = nullptr;

// The new board is made before the old one is touched. If memory runs out the old board stays
// active and is returned, which is null when there was none.
Board* startBoard()
{
    holdStandardStreams();
    Board* fresh = nullptr;
    try {
        fresh = new Board;
    } catch (const std::bad_alloc&) {
        return theActiveBoard;
    }
    if (theActiveBoard != nullptr) {
        // Starting again keeps the trace going: the lines before the restart stay.
        fresh->trace.takeOver(theActiveBoard->trace);
        delete theActiveBoard;
    }
    const char* tracePath = std::getenv("SOFTBOARD_TRACE");
    // A trace taken over from the previous board stays open; the environment is consulted only
    // when there is none, and an empty path counts as unset.
    if (!fresh->trace.active() && tracePath != nullptr && *tracePath != '\0') fresh->trace.open(tracePath);
    fresh->loops = loopsFromEnvironment();
    const int threads = threadsFromEnvironment();
    if (threads > 1) {
        try {
            fresh->queue = std::make_unique<DrawQueue>(threads);
        } catch (const std::bad_alloc&) {
            // Drawn on the calling thread alone: the same pixels.
        }
    }
    theActiveBoard = fresh;
    return theActiveBoard;
}

// With AVX-512 built in but AVX2 the widest the processor runs, asking for avx512 returns Avx2 and
// said blames the processor. Had the build lacked AVX-512 too, the build would be named instead.
// Case is ignored in the setting.
Loops loopsFromSetting(const char* setting, Loops built, Loops runnable, std::string& said)
{
    said.clear();
    if (setting == nullptr || *setting == '\0') return runnable;
    // Upper case for the instructions, as the processor's manuals spell them.
    static const char* const kInstructions[] = {"plain", "SSE2", "AVX2", "AVX-512"};
    // Loops must run from narrowest to widest with plain as 0: the comparisons rank the sets by
    // value, and kInstructions is indexed by it.
    for (Loops asked : {Loops::Plain, Loops::Sse2, Loops::Avx2, Loops::Avx512}) {
        if (strcasecmp(setting, loopsName(asked)) != 0) continue;
        if (asked <= runnable) return asked;
        const char* instructions = kInstructions[int(asked)];
        said = std::string("SOFTBOARD_LOOPS=") + loopsName(asked) + ": " +
               (asked > built ? std::string("this build has no ") + instructions + " loops"
                              : std::string("this processor has no ") + instructions) +
               "; the " + loopsName(runnable) + " loops run";
        return runnable;
    }
    said = std::string("SOFTBOARD_LOOPS is not plain, sse2, avx2 or avx512; the ") + loopsName(runnable) + " loops run";
    return runnable;
}

// The loops are an input to choosePipeline, so the pipeline has to be chosen again before the next
// triangle.
void useLoops(Board& board, Loops loops)
{
    board.loops = std::min(loops, widestLoops());
    board.pipelineStale = true;
}

// Can be called with no board. The frame figures live in the board, so they are reported before it
// goes; its queue goes with it, and only then are the workers stopped.
void stopBoard()
{
    if (theActiveBoard != nullptr) reportFrameStats(theActiveBoard->frames);
    restoreTerminal();
    delete theActiveBoard; // closes the trace
    theActiveBoard = nullptr;
    stopWorkers();
}

// Uses board.ramp as it stands, so it has to run before planDraws overwrites that with newer
// settings.
void drawHeldTriangles(Board& board)
{
    if (board.held.count != 0) shadeHeldRamps(board.ramp, board.held, board.rasterizer);
}

// At most one of the two has work, since triangles are held only on a board without a queue.
void finishDrawing(Board& board)
{
    drawHeldTriangles(board);
    if (board.queue) board.queue->finish();
}

// Returns the bytes written. A buffer too small for the whole answer gets nothing and the result
// is 0; no partial value is written.
uint32_t getValue(Board&, uint32_t code, uint32_t size, void* buffer)
{
    if (buffer == nullptr) return 0;
    switch (code) {
    case VX_STATE_SIZE:
        if (size < 4) return 0;
        writeWord(buffer, 0, uint32_t(sizeof(State)));
        return 4;
    case VX_VERTEX_LAYOUT_SIZE:
        if (size < 4) return 0;
        writeWord(buffer, 0, uint32_t(sizeof(VertexLayout)));
        return 4;
    // Two words, nearest limit and farthest by value: 0 and 65535, the range of a 16-bit depth.
    case VX_ZDEPTH_MINMAX:
        if (size < 8) return 0;
        writeWord(buffer, 0, 0);
        writeWord(buffer, 4, 0xffff);
        return 8;
    default: return 0;
    }
}

// An unknown colour format falls back to ARGB, while an unknown origin leaves the current one in
// place. The clip window is reset to the whole new screen.
bool openScreen(Board& board, int32_t resolution, int32_t colourFormat, int32_t origin, const char* hardwareName)
{
    int width = 0, height = 0;
    resolutionSize(resolution, width, height);
    // Pending triangles refer to the current buffers, so they are drawn before those are replaced.
    finishDrawing(board);
    board.display.reset();
    // Raised before the attempt, so that a failed open also makes the next plan look at the frame
    // buffer afresh.
    board.drawStale = true;
    if (!openFrameBuffer(board.fb, width, height)) return false;
    board.colourFormat = colourFormat == VX_COLORFORMAT_ABGR ? VX_COLORFORMAT_ABGR : VX_COLORFORMAT_ARGB;
    if (origin == VX_ORIGIN_UPPER_LEFT || origin == VX_ORIGIN_LOWER_LEFT) board.state.origin = origin;
    board.state.clip = {0, 0, uint32_t(width), uint32_t(height)};
    board.display = openDisplay(board.fb, hardwareName);
    board.pipelineStale = true;
    // Timing starts with the first screen; opening another one on the same board does not restart
    // it.
    if (!board.frames.started) {
        board.frames.started = true;
        board.frames.opened = FrameStats::Clock::now();
        board.frames.lastSwap = board.frames.opened;
    }
    return true;
}

// Maxima are exclusive. With a lower-left origin the rows are flipped and the two edges trade
// places: on 480 rows, minY 100 and maxY 200 become rows 280 up to 380.
Rect clipRect(const Board& board)
{
    const ClipSetting c = clampedClip(board.state.clip, board.fb);
    if (board.state.origin == VX_ORIGIN_LOWER_LEFT) {
        const int h = board.fb.height;
        return {int(c.minX), h - int(c.maxY), int(c.maxX), h - int(c.minY)};
    }
    return {int(c.minX), int(c.minY), int(c.maxX), int(c.maxY)};
}

// Stored as the caller counts rows; clipRect applies the origin later. Only the draw plan goes
// stale, not the choice of pipeline.
void setClipWindow(Board& board, uint32_t minX, uint32_t minY, uint32_t maxX, uint32_t maxY)
{
    if (!board.fb.open) return;
    board.state.clip = clampedClip({minX, minY, maxX, maxY}, board.fb);
    board.drawStale = true;
}

// Fills only the clip rectangle, and only the low 16 bits of depth count.
void clearScreen(Board& board, uint32_t colour, uint32_t depth)
{
    if (!board.fb.open) return;
    const Colour8 c = readColour(colour, board.colourFormat);
    const uint16_t pixel = pack565(c.r, c.g, c.b);
    if (board.queue) {
        const Rect rect = clipRect(board);
        // The colour clear takes its turn among the queued triangles, while the depth is filled at
        // once on this thread.
        board.queue->addClear(board.fb, rect, pixel);
        clearDepth(board.fb, rect, uint16_t(depth & 0xffff));
        return;
    }
    clearBack(board.fb, clipRect(board), pixel, uint16_t(depth & 0xffff));
}

bool swapScreen(Board& board, uint32_t interval)
{
    if (!board.fb.open) return false;
    // Must precede the swap, or pending triangles would land in the buffer that is then on its way
    // to being the other one.
    finishDrawing(board);
    swapBuffers(board.fb);
    if (board.display) board.display->present(board.fb, interval);
    board.frames.swaps++;
    board.frames.lastSwap = FrameStats::Clock::now();
    return true;
}

namespace {

// drawTriangle for every pipeline but the one-pass ramp: apart, so that a call of that one
// sets up no frame for this one's work.
[[gnu::noinline]] void drawThroughPipeline(Board& board, const void* a, const void* b, const void* c)
{
    // Read without a staleness check: drawTriangle has already planned.
    const Pipeline& pipeline = board.pipeline;
    if (pipeline.needsTexture) {
        // Queued triangles sample the decoded texture: they are drawn before it changes.
        if (board.queue && !decodedCurrent(board.texture, board.state.texSource)) board.queue->finish();
        refreshDecoded(board.texture, board.state.texSource);
    }
    // Worked out after the refresh, because for a sampling pipeline the planes depend on the
    // texture now decoded; the stored value may date from an earlier one.
    const uint32_t planes = pipeline.needsTexture ? planesRead(pipeline, board.texture.decoded) : board.pipelinePlanes;
    if (board.queue) {
        board.queue->addTriangle(board.fb, pipeline, board.pipelineGeneration, board.state, board.layout, a, b, c,
                                 planes, board.drawClip, board.texture.decoded, board.rasterizer);
        return;
    }
    Triangle tri;
    if (setupTriangle(board.state, board.layout, board.fb.height, a, b, c, tri, planes) != SetupResult::Draw) return;
    // What the next clear fills again.
    Contents& contents = board.fb.backContents();
    if (contents.known) markTriangle(contents, tri, board.drawClip);
    shadeTriangle(pipeline, tri, board.fb, board.drawClip, board.texture.decoded, board.rasterizer);
}

} // namespace

namespace {

#if SOFTBOARD_SSE2
// A triangle of the textured front, unless the texture memory was written since it was
// planned: then planned again (the decoded texture made again), and drawn as that says.
[[gnu::noinline]] void drawTextured(Board& board, const void* a, const void* b, const void* c)
{
    if (board.texture.decodedStale) {
        planDraws(board);
        // The new plan may have dropped the textured front, for instance when the texture no
        // longer decodes to a valid one.
        if (!board.texturedFront) return drawThroughPipeline(board, a, b, c);
    }
    drawTexturedFront(*board.textured, a, b, c, board.rasterizer);
}
#else
// Without SSE2 planDraws never sets texturedFront, so this exists to let drawTriangle compile
// unchanged.
void drawTextured(Board& board, const void* a, const void* b, const void* c) { drawThroughPipeline(board, a, b, c); }
#endif

} // namespace

void drawTriangle(Board& board, const void* a, const void* b, const void* c)
{
    if (!board.fb.open || a == nullptr || b == nullptr || c == nullptr) return;
    // The pipeline first: setup then works out only the planes its span loop reads. The
    // triangles held are drawn by what they were held under.
    if (board.pipelineStale || board.drawStale) {
        drawHeldTriangles(board);
        planDraws(board);
    }
    if (board.holdsRamps && board.rasterizer == Rasterizer::Fast) {
        // A true result means the held set is due to be drawn now; otherwise the triangle waits
        // for more or for the next call that needs it.
        if (holdRamp(board.held, board.ramp.settings, a, b, c)) drawHeldTriangles(board);
        return;
    }
    // Reached with triangles still held when the rasterizer was switched away from Fast; they came
    // first, so they are drawn first.
    if (board.held.count != 0) drawHeldTriangles(board);
    if (board.rampFront) return shadeRampFront(board.ramp, a, b, c, board.rasterizer);
    if (board.texturedFront) return drawTextured(board, a, b, c);
    drawThroughPipeline(board, a, b, c);
}

// Checked whole before anything is assigned, so a refused block leaves the current state intact.
bool restoreState(Board& board, const State& saved)
{
    if (!validState(saved)) return false;
    board.state = saved; // the clip window is clamped to the screen wherever it is used
    board.pipelineStale = true;
    return true;
}

bool restoreLayout(Board& board, const VertexLayout& saved)
{
    if (!validLayout(saved)) return false;
    board.layout = saved;
    // The pipeline is not chosen from the layout, so only the draw plan is made again.
    board.drawStale = true;
    return true;
}

// Takes a level mask of 1 to 3 and a texture that fits at the address. The data pointer in info is
// not kept: the source is described by its place in texture memory.
bool setTextureSource(Board& board, uint32_t address, uint32_t evenOdd, const TextureInfo& info)
{
    if (evenOdd == 0 || evenOdd > VX_MIPMAPLEVELMASK_BOTH) return false;
    if (!sourceFits(address, info.smallLodLog2, info.largeLodLog2, info.aspectLog2, info.format)) return false;
    board.state.texSource = {1, address, evenOdd, info.smallLodLog2, info.largeLodLog2, info.aspectLog2, info.format};
    board.pipelineStale = true;
    return true;
}

} // namespace softboard

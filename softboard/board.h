// board.h - the board context: one struct holding everything the board is, looked up once
// per library call and passed on by reference.
#ifndef SOFTBOARD_BOARD_H
#define SOFTBOARD_BOARD_H

#include "platform/vexil3x.h"
#include "softboard/display.h"
#include "softboard/pipeline.h"
#include "softboard/raster.h"
#include "softboard/shade.h"
#include "softboard/framebuffer.h"
#include "softboard/state.h"
#include "softboard/texture.h"
#include "softboard/textured_front.h"
#include "softboard/trace.h"
#include "softboard/workers.h"

#include <memory>
#include <string>

namespace softboard {

constexpr int kResolutionCount = 16;
constexpr int kDefaultWidth = 640, kDefaultHeight = 480;
// Screen size of a resolution code; codes outside the table open the default screen.
void resolutionSize(int32_t code, int& width, int& height);

struct Board {
    State state = defaultState();
    VertexLayout layout = defaultLayout();
    FrameBuffer fb;
    int32_t colourFormat = VX_COLORFORMAT_ARGB; // chosen when the screen opens
    TextureUnit texture;
    Pipeline pipeline;
    PipelineChoices pipelineChoices;
    bool pipelineStale = true; // a setting the pipeline depends on changed
    uint64_t pipelineGeneration = 0; // counts the pipelines chosen, so queued draws share copies
    // The planes its span loop reads (planesRead) where the pipeline samples no texture; one
    // that does reads them by the texture drawn.
    uint32_t pipelinePlanes = kAllPlanes;
    // The opaque ramp of iterated colour drawn as it comes (no queue), when rampFront: each
    // triangle set up in one pass (shadeRampFront) by what ramp holds of the settings.
    // drawClip is clipRect as the settings now place it. These are worked out again with the
    // pipeline, or when the layout, the clip window, the origin or the cull mode changes
    // (drawStale).
    bool rampFront = false;
    RampFront ramp;
    Triangle rampTriangle; // ramp's triangle, set up anew for each draw
    // On the AVX-512 set those triangles are held (holdsRamps) and set up eight at a time,
    // drawn when the lanes are full and before any other call (activeBoard) or draw.
    bool holdsRamps = false;
    HeldRamps held;
    bool holdRamps = true; // tests draw every triangle as it comes, to compare
    Rect drawClip{0, 0, 0, 0};
    // The textured loops' triangles drawn as they come (no queue), when texturedFront: each
    // set up in one pass by what textured holds (drawTexturedFront), worked out again with
    // the ramp's, or when the decoded texture is made again. Made at the first such draw.
    bool texturedFront = false;
    std::unique_ptr<TexturedFront> textured;
    bool drawStale = true;
    Trace trace;
    std::unique_ptr<Display> display;
    FrameStats frames;
    Rasterizer rasterizer = Rasterizer::Fast; // tests draw with the reference to compare
    // The span loops the pipeline chooses from: the widest the processor runs, unless
    // SOFTBOARD_LOOPS in the environment, or a test through useLoops, asks for a narrower set.
    Loops loops = widestLoops();
    // SOFTBOARD_THREADS above 1: draws are queued and drawn by the board's threads (workers.h);
    // null, everything is drawn on the calling thread as it comes.
    std::unique_ptr<DrawQueue> queue;
};

// Draws the triangles the board holds (Board::held), if any.
void drawHeldTriangles(Board& board);

// The initialised board, or null before grVexilInit and after grVexilShutdown: looked up by
// every call, so read in place. Any triangles it holds are drawn first, so that whatever the
// call reads or changes is as if each had been drawn when it came; grDrawTriangle, which may
// hold one more, reads theActiveBoard instead.
extern Board* theActiveBoard;
inline Board* activeBoard()
{
    Board* board = theActiveBoard;
    if (board != nullptr && board->held.count != 0) drawHeldTriangles(*board);
    return board;
}
// grVexilInit: a fresh board (an initialised one starts over, its trace kept); null when
// memory runs out.
Board* startBoard();
// What SOFTBOARD_LOOPS asks for (null or empty: nothing), given the widest set the build has
// and the widest the processor runs: the set that runs. A set the build or the processor
// lacks, or a word the board does not know, runs the widest runnable one, and said then holds
// what to tell the user (it is empty otherwise).
Loops loopsFromSetting(const char* setting, Loops built, Loops runnable, std::string& said);
// Runs the board's triangles through this set of loops from now on, or through the widest the
// processor runs where that is narrower.
void useLoops(Board& board, Loops loops);
// Every draw queued so far is in the back buffer: called before anything reads or shows it.
void finishDrawing(Board& board);
// grVexilShutdown: frames reported (SOFTBOARD_STATS), screen closed, terminal given back,
// trace closed, board gone.
void stopBoard();

uint32_t getValue(Board& board, uint32_t code, uint32_t size, void* buffer);
// The display is chosen anew with each screen; hardwareName goes in its title.
bool openScreen(Board& board, int32_t resolution, int32_t colourFormat, int32_t origin, const char* hardwareName);
// The clip window in memory rows (row 0 at the top), as the origin places it.
Rect clipRect(const Board& board);
void setClipWindow(Board& board, uint32_t minX, uint32_t minY, uint32_t maxX, uint32_t maxY);
void clearScreen(Board& board, uint32_t colour, uint32_t depth);
// False, nothing done, while no screen is open.
bool swapScreen(Board& board, uint32_t interval);
void drawTriangle(Board& board, const void* a, const void* b, const void* c);

// False, nothing changed, for a block that is not a valid saved state or layout.
bool restoreState(Board& board, const State& saved);
bool restoreLayout(Board& board, const VertexLayout& saved);

bool setTextureSource(Board& board, uint32_t address, uint32_t evenOdd, const TextureInfo& info);

} // namespace softboard

#endif

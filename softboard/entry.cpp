// entry.cpp - the C calls of vexil3x.h: each looks the board up once, checks its arguments,
// hands the work on and writes its trace line.
//
// Setting calls with a code the board does not know change nothing; the whole call is
// ignored, so a setting never ends up half changed.
#include "platform/vexil3x.h"
#include "softboard/board.h"
#include "softboard/keyboard.h"
#include "softboard/kpt.h"
#include "softboard/state.h"
#include "softboard/texture.h"
#include "softboard/trace.h"

#include <array>
#include <cstdlib>
#include <cstring>

using namespace softboard;

namespace {

// Carries the C interface over to the board: a call finds the board, traces itself and then stores
// a setting or passes the work to a function elsewhere. Settings go into the board's state or
// vertex layout and raise pipelineStale or drawStale, so the work that depends on them is redone
// later and not in the call. Calls whose trace line shows a result write it after the work, while
// most others write it first, so even an ignored call appears in the trace. Without a board,
// settings are dropped, but strings, texture sizes, texture files and terminal keys can still be
// asked for. grVexilInit comes before the calls that need a board, and grBrdWinOpen opens its
// screen.
bool tracing(const Board* board) { return board != nullptr && board->trace.active(); }

// Checks the settings that have just two codes, 0 and 1. VxBool arguments do not pass through
// here: they are reduced to 0 or 1 and not refused.
bool isFlag(int32_t value) { return value == 0 || value == 1; }

constexpr const char* kVersion = "Softboard 3.0 software board";
constexpr const char* kDefaultHardware = "Softboard";

// The hardware name is read from the environment on every call, so a test can switch it;
// the copy keeps the returned text valid even if the environment changes afterwards.
const char* hardwareName()
{
    // One buffer serves all calls, so a pointer returned earlier shows the new name after the next
    // call.
    static std::array<char, 256> name{};
    const char* setting = std::getenv("SOFTBOARD_HARDWARE");
    const char* chosen = (setting != nullptr && *setting != '\0') ? setting : kDefaultHardware;
    // strncpy writes no terminator when the text fills its limit, hence the explicit zero below. A
    // name of 300 characters is cut to its first 255.
    std::strncpy(name.data(), chosen, name.size() - 1);
    name[name.size() - 1] = '\0';
    return name.data();
}

void traceCombine(Board& board, const char* call, int32_t function, int32_t factor, int32_t local, int32_t other,
                  VxBool invert)
{
    // The strings made by named live until the end of this statement, so their c_str pointers hold
    // while the line is written. Invert is shown as the caller gave it, not reduced to 0 or 1.
    board.trace.line("%s(%s, %s, %s, %s, %d)", call, named(CodeKind::CombineFunction, function).c_str(),
                     named(CodeKind::CombineFactor, factor).c_str(), named(CodeKind::CombineLocal, local).c_str(),
                     named(CodeKind::CombineOther, other).c_str(), invert);
}

// Frames are counted from 1 by the swaps of every screen opened since grVexilInit.
void traceFrameHeading(Board& board)
{
    // Before any swap the count is 0 and the heading reads "# frame 1". The cast gives %llu the
    // exact type it expects, whatever type uint64_t is on the platform.
    board.trace.line("# frame %llu", static_cast<unsigned long long>(board.frames.swaps + 1));
}

// Shared by the colour and the alpha combine. The target must be one of the board's own settings,
// since the board's pipelineStale is what announces the change.
void setCombine(Board& board, CombineSetting& target, int32_t function, int32_t factor, int32_t local,
                int32_t other, VxBool invert)
{
    // All four codes are judged before the target is touched, so one bad code leaves the previous
    // combine whole.
    if (!validCombine(function, factor, local, other)) return;
    // Any nonzero invert is stored as 1, so equal settings have equal values in a saved state.
    target = {function, factor, local, other, invert ? 1 : 0};
    board.pipelineStale = true;
}

// The trace line of a draw, apart from the draw: the call that draws, the one made most
// often, then saves and sets up nothing for it while the trace is off.
__attribute__((noinline, cold)) void traceTriangle(Board& board, const void* a, const void* b, const void* c)
{
    // The vertices are read through the layout in force at this call, so the line has to be
    // written before a later call can change it.
    board.trace.line("grDrawTriangle(%s, %s, %s)", describeVertex(board.layout, a).c_str(),
                     describeVertex(board.layout, b).c_str(), describeVertex(board.layout, c).c_str());
}

} // namespace

extern "C" {

VX_API void grVexilInit(void)
{
    // The trace belongs to the board, so the line can only follow startBoard. tracing also covers
    // a null result.
    Board* board = startBoard();
    if (tracing(board)) board->trace.line("grVexilInit()");
}

VX_API void grVexilShutdown(void)
{
    Board* board = activeBoard();
    // Written before stopBoard, as the board must not be used after it. stopBoard runs even when
    // no board is active.
    if (tracing(board)) board->trace.line("grVexilShutdown()");
    stopBoard();
}

VX_API const char* grGetString(uint32_t code)
{
    // An unknown code gives an empty string, not null. The text is a literal or the static name
    // buffer, so the caller must not free it, and a hardware name lasts only until the next call
    // that reads the name.
    const char* text = code == VX_HARDWARE ? hardwareName() : code == VX_VERSION ? kVersion : "";
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grGetString(%s) = %s", named(CodeKind::StringCode, code).c_str(), quoted(text).c_str());
    return text;
}

VX_API uint32_t grGet(uint32_t code, uint32_t size, void* buffer)
{
    Board* board = activeBoard();
    // Without a board nothing is written to the buffer and the count is 0.
    const uint32_t written = board != nullptr ? getValue(*board, code, size, buffer) : 0;
    if (tracing(board)) board->trace.line("grGet(%s, %u) = %u", named(CodeKind::GetCode, code).c_str(), size, written);
    return written;
}

VX_API void grBrdSelect(uint32_t which)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grBrdSelect(%u)", which);
    // There is one board, number 0; selecting it changes nothing.
}

VX_API uint32_t grBrdWinOpen(uint32_t window, int32_t resolution, int32_t refresh, int32_t colorFormat,
                             int32_t origin, int32_t colorBuffers, int32_t auxBuffers)
{
    Board* board = activeBoard();
    // Window, refresh and the two buffer counts reach only the trace; they do not affect how the
    // screen opens. The hardware name is read anew here, so the title follows the environment at
    // the time of opening.
    const uint32_t opened =
        board != nullptr && openScreen(*board, resolution, colorFormat, origin, hardwareName()) ? 1 : 0;
    if (tracing(board)) {
        board->trace.line("grBrdWinOpen(%u, %s, %d, %s, %s, %d, %d) = %u", window,
                          named(CodeKind::Resolution, resolution).c_str(), refresh,
                          named(CodeKind::ColorFormat, colorFormat).c_str(), named(CodeKind::Origin, origin).c_str(),
                          colorBuffers, auxBuffers, opened);
        // Only a screen that opened starts a frame. The number runs on from earlier screens: after
        // 10 swaps, a newly opened one begins with "# frame 11".
        if (opened) traceFrameHeading(*board);
    }
    return opened;
}

VX_API void grBufferClear(uint32_t color, uint8_t alpha, uint32_t depth)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grBufferClear(0x%x, %u, %u)", color, unsigned(alpha), depth);
    // Alpha goes no further than the trace, because the colour buffer keeps none.
    if (board != nullptr) clearScreen(*board, color, depth);
}

VX_API void grBufferSwap(uint32_t interval)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grBufferSwap(%u)", interval);
    // The heading below reads the swap count, so it has to come after the swap. A swap that did
    // not happen starts no new frame and gets no heading.
    if (board == nullptr || !swapScreen(*board, interval)) return;
    if (tracing(board)) traceFrameHeading(*board);
}

VX_API VxBool grLfbReadRegion(int32_t buffer, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                              uint32_t strideBytes, void* destination)
{
    Board* board = activeBoard();
    // Has to come before readRegion, so that triangles drawn earlier are in the pixels that get
    // copied.
    if (board != nullptr) finishDrawing(*board);
    const VxBool done =
        board != nullptr && readRegion(board->fb, buffer, x, y, width, height, strideBytes, destination) ? 1 : 0;
    if (tracing(board)) {
        board->trace.line("grLfbReadRegion(%s, %u, %u, %u, %u, %u) = %d", named(CodeKind::Buffer, buffer).c_str(), x,
                          y, width, height, strideBytes, done);
    }
    return done;
}

VX_API void grVertexLayout(uint32_t param, int32_t offset, uint32_t mode)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grVertexLayout(%s, %d, %s)", named(CodeKind::VertexParam, param).c_str(), offset,
                          named(CodeKind::VertexParamMode, mode).c_str());
    // A negative slot means a parameter the layout has no place for, and the call is then ignored.
    // The slot must be checked before it is used as an index.
    const int slot = slotForParam(param);
    if (board == nullptr || slot < 0) return;
    SlotBinding& binding = board->layout.slots[slot];
    // Raised before the mode is judged, so a refused mode or offset marks the draw setup stale
    // too, though the binding keeps its values.
    board->drawStale = true;
    if (mode == VX_PARAM_DISABLE) {
        // Only the flag is cleared: the old offset stays in the binding and the one passed in is
        // not looked at. Enabling again takes the offset given with that call.
        binding.enabled = 0;
    } else if (mode == VX_PARAM_ENABLE && validSlotOffset(Slot(slot), offset)) {
        // Flag and offset are replaced together, and only when the offset is valid for this slot.
        // A bad offset leaves the slot as it was, enabled or not.
        binding = {1, offset};
    }
}

VX_API void grDrawTriangle(const void* a, const void* b, const void* c)
{
    // Not activeBoard(): the triangles held stay held, this one may join them.
    Board* board = theActiveBoard;
    if (board == nullptr) return;
    // The null check above has been made, so the trace flag is all that an untraced draw tests
    // here.
    if (board->trace.active()) traceTriangle(*board, a, b, c);
    drawTriangle(*board, a, b, c);
}

VX_API void grCoordinateSpace(int32_t mode)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grCoordinateSpace(%s)", named(CodeKind::CoordinateSpace, mode).c_str());
    // Both spaces take x, y as screen pixels; the code is kept for the state.
    if (board != nullptr && isFlag(mode)) board->state.coordinateSpace = mode;
}

VX_API void grBrdOrigin(int32_t origin)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grBrdOrigin(%s)", named(CodeKind::Origin, origin).c_str());
    if (board == nullptr || !isFlag(origin)) return;
    board->state.origin = origin;
    // Origin, cull mode and vertex layout raise drawStale, whereas the combine, blend, alpha-test,
    // filter and mipmap settings raise pipelineStale. A new setting has to raise the flag that
    // covers its use, or drawing carries on with the old value.
    board->drawStale = true;
}

VX_API void grCullMode(int32_t mode)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grCullMode(%s)", named(CodeKind::Cull, mode).c_str());
    // A range test is enough only while the cull codes are consecutive from VX_CULL_NONE to
    // VX_CULL_POSITIVE.
    if (board == nullptr || mode < VX_CULL_NONE || mode > VX_CULL_POSITIVE) return;
    board->state.cullMode = mode;
    board->drawStale = true;
}

VX_API void grClipWindow(uint32_t minX, uint32_t minY, uint32_t maxX, uint32_t maxY)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grClipWindow(%u, %u, %u, %u)", minX, minY, maxX, maxY);
    // The bounds are handed on as given, and this call raises no stale flag itself.
    if (board != nullptr) setClipWindow(*board, minX, minY, maxX, maxY);
}

VX_API void grConstantColorValue(uint32_t color)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grConstantColorValue(0x%x)", color);
    // Setting the same colour again returns early and leaves the pipeline as it is, so a program
    // may repeat the call for each triangle without forcing new setup. There is no code to check,
    // as any 32-bit value is a colour.
    if (board == nullptr || board->state.constantColour == color) return;
    board->state.constantColour = color;
    board->pipelineStale = true;
}

VX_API void grColorCombine(int32_t function, int32_t factor, int32_t local, int32_t other, VxBool invert)
{
    Board* board = activeBoard();
    if (tracing(board)) traceCombine(*board, "grColorCombine", function, factor, local, other, invert);
    // Differs from grAlphaCombine only in the setting it targets; checks and stale flag are common
    // to both.
    if (board != nullptr) setCombine(*board, board->state.colourCombine, function, factor, local, other, invert);
}

VX_API void grAlphaCombine(int32_t function, int32_t factor, int32_t local, int32_t other, VxBool invert)
{
    Board* board = activeBoard();
    if (tracing(board)) traceCombine(*board, "grAlphaCombine", function, factor, local, other, invert);
    if (board != nullptr) setCombine(*board, board->state.alphaCombine, function, factor, local, other, invert);
}

VX_API void grAlphaBlendFunction(int32_t rgbSource, int32_t rgbDestination, int32_t alphaSource,
                                 int32_t alphaDestination)
{
    Board* board = activeBoard();
    if (tracing(board)) {
        board->trace.line("grAlphaBlendFunction(%s, %s, %s, %s)", named(CodeKind::BlendSource, rgbSource).c_str(),
                          named(CodeKind::BlendDestination, rgbDestination).c_str(),
                          named(CodeKind::BlendSource, alphaSource).c_str(),
                          named(CodeKind::BlendDestination, alphaDestination).c_str());
    }
    // All four factors must pass before the first is stored: three good ones and a bad fourth
    // change nothing. One check serves source and destination, although the trace names their
    // codes from separate lists, since a colour factor means the opposite side's colour.
    if (board == nullptr || !validBlendFactor(rgbSource) || !validBlendFactor(rgbDestination) ||
        !validBlendFactor(alphaSource) || !validBlendFactor(alphaDestination)) {
        return;
    }
    State& s = board->state;
    s.blendRgbSource = rgbSource;
    s.blendRgbDestination = rgbDestination;
    s.blendAlphaSource = alphaSource;
    s.blendAlphaDestination = alphaDestination;
    board->pipelineStale = true;
}

VX_API void grAlphaTestFunction(int32_t function)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grAlphaTestFunction(%s)", named(CodeKind::Compare, function).c_str());
    if (board == nullptr || !validCompare(function)) return;
    board->state.alphaTestFunction = function;
    board->pipelineStale = true;
}

VX_API void grAlphaTestReferenceValue(uint8_t value)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grAlphaTestReferenceValue(%u)", unsigned(value));
    if (board == nullptr) return;
    // Every uint8_t is a possible alpha, so no range check is needed. The stale flag is needed
    // because the table of passing alphas depends on the reference as well as on the function.
    board->state.alphaReference = value;
    board->pipelineStale = true;
}

VX_API void grDepthBufferFunction(int32_t function)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grDepthBufferFunction(%s)", named(CodeKind::Compare, function).c_str());
    // Kept for the state: no call of this library turns depth buffering on, so no pixel is
    // ever tested against the depth buffer.
    if (board != nullptr && validCompare(function)) board->state.depthFunction = function;
}

VX_API void grVexilGetState(void* state)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grVexilGetState()");
    // The caller's buffer must hold at least sizeof(State) bytes. The vertex layout is not part of
    // State, so a program that wants to keep both also calls grVexilGetVertexLayout.
    if (board != nullptr && state != nullptr) std::memcpy(state, &board->state, sizeof(State));
}

VX_API void grVexilSetState(const void* state)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grVexilSetState()");
    if (board == nullptr || state == nullptr) return;
    State saved;
    // Copied byte by byte because the caller's pointer has no type and may not be aligned for a
    // State. restoreState then works on a local copy and not on the caller's memory.
    std::memcpy(&saved, state, sizeof saved);
    restoreState(*board, saved);
}

VX_API void grVexilGetVertexLayout(void* layout)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grVexilGetVertexLayout()");
    // Needs room for sizeof(VertexLayout) bytes. Offsets are saved for disabled slots too, as the
    // whole structure is copied.
    if (board != nullptr && layout != nullptr) std::memcpy(layout, &board->layout, sizeof(VertexLayout));
}

VX_API void grVexilSetVertexLayout(const void* layout)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grVexilSetVertexLayout()");
    if (board == nullptr || layout == nullptr) return;
    VertexLayout saved;
    // The same local copy as in grVexilSetState, for the same reason of alignment.
    std::memcpy(&saved, layout, sizeof saved);
    restoreLayout(*board, saved);
}

VX_API uint32_t grTexCalcMemRequired(int32_t smallLodLog2, int32_t largeLodLog2, int32_t aspectLog2, int32_t format)
{
    // Worked out from the arguments alone, so a program can plan its texture memory before
    // grVexilInit.
    const uint32_t bytes = textureBytes(smallLodLog2, largeLodLog2, aspectLog2, format);
    Board* board = activeBoard();
    if (tracing(board)) {
        board->trace.line("grTexCalcMemRequired(%d, %d, %d, %s) = %u", smallLodLog2, largeLodLog2, aspectLog2,
                          named(CodeKind::TextureFormat, format).c_str(), bytes);
    }
    return bytes;
}

VX_API uint32_t grTexMaxAddress(int32_t tmu)
{
    // Unit 0 is the only one with memory; any other number gives 0, which leaves no room for a
    // texture there. The answer does not depend on a board.
    const uint32_t end = tmu == 0 ? kTextureMemoryBytes : 0;
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grTexMaxAddress(%d) = 0x%x", tmu, end);
    return end;
}

VX_API void grTexDownloadMipMap(int32_t tmu, uint32_t address, uint32_t evenOdd, const TextureInfo* info)
{
    Board* board = activeBoard();
    if (tracing(board)) {
        // describeTextureInfo receives the pointer before the null check below, so it has to cope
        // with null itself.
        board->trace.line("grTexDownloadMipMap(%d, 0x%x, %s, %s)", tmu, address,
                          named(CodeKind::LevelMask, evenOdd).c_str(), describeTextureInfo(info).c_str());
    }
    // A download needs only the board's texture memory, whereas grTexSource passes the whole board
    // because it changes which texture is drawn with.
    if (board != nullptr && tmu == 0 && info != nullptr) downloadMipMap(board->texture, address, evenOdd, *info);
}

VX_API void grTexSource(int32_t tmu, uint32_t address, uint32_t evenOdd, const TextureInfo* info)
{
    Board* board = activeBoard();
    if (tracing(board)) {
        board->trace.line("grTexSource(%d, 0x%x, %s, %s)", tmu, address, named(CodeKind::LevelMask, evenOdd).c_str(),
                          describeTextureInfo(info).c_str());
    }
    if (board != nullptr && tmu == 0 && info != nullptr) setTextureSource(*board, address, evenOdd, *info);
}

VX_API void grTexCombine(int32_t tmu, int32_t rgbFunction, int32_t rgbFactor, int32_t alphaFunction,
                         int32_t alphaFactor, VxBool rgbInvert, VxBool alphaInvert)
{
    Board* board = activeBoard();
    if (tracing(board)) {
        board->trace.line("grTexCombine(%d, %s, %s, %s, %s, %d, %d)", tmu,
                          named(CodeKind::CombineFunction, rgbFunction).c_str(),
                          named(CodeKind::CombineFactor, rgbFactor).c_str(),
                          named(CodeKind::CombineFunction, alphaFunction).c_str(),
                          named(CodeKind::CombineFactor, alphaFactor).c_str(), rgbInvert, alphaInvert);
    }
    // There are no local or other codes to check here, unlike in setCombine. Unit number and all
    // four codes are judged before anything is stored.
    if (board == nullptr || tmu != 0 || !validCombineFunction(rgbFunction) || !validCombineFactor(rgbFactor) ||
        !validCombineFunction(alphaFunction) || !validCombineFactor(alphaFactor)) {
        return;
    }
    // The six values are replaced in one assignment, in the order of the structure's members, so
    // reordering those members would silently mix up the codes.
    board->state.texCombine = {rgbFunction, rgbFactor, alphaFunction, alphaFactor, rgbInvert ? 1 : 0,
                               alphaInvert ? 1 : 0};
    board->pipelineStale = true;
}

VX_API void grTexFilterMode(int32_t tmu, int32_t minFilter, int32_t magFilter)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grTexFilterMode(%d, %s, %s)", tmu, named(CodeKind::Filter, minFilter).c_str(),
                          named(CodeKind::Filter, magFilter).c_str());
    // Both filters are checked first, so a good minifying filter is not stored beside a refused
    // magnifying one.
    if (board == nullptr || tmu != 0 || !isFlag(minFilter) || !isFlag(magFilter)) return;
    board->state.minFilter = minFilter;
    board->state.magFilter = magFilter;
    board->pipelineStale = true;
}

VX_API void grTexMipMapMode(int32_t tmu, int32_t mode, VxBool lodBlend)
{
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("grTexMipMapMode(%d, %s, %d)", tmu, named(CodeKind::MipmapMode, mode).c_str(), lodBlend);
    if (board == nullptr || tmu != 0 || !isFlag(mode)) return;
    board->state.mipmapMode = mode;
    // Any nonzero value counts as on, whereas an unknown mode above rejects the call.
    board->state.lodBlend = lodBlend ? 1 : 0;
    board->pipelineStale = true;
}

VX_API VxBool guKptGetInfo(const char* filename, KptInfo* info)
{
    // Reads the file whether or not a board exists; the board is looked up afterwards for the
    // trace alone.
    const VxBool ok = kptGetInfo(filename, info) ? 1 : 0;
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("guKptGetInfo(%s) = %d", quoted(filename).c_str(), ok);
    return ok;
}

VX_API VxBool guKptLoad(const char* filename, KptInfo* info)
{
    // Loading fills the caller's structure and leaves the board's texture memory untouched;
    // grTexDownloadMipMap is the call that puts a texture there.
    const VxBool ok = kptLoad(filename, info) ? 1 : 0;
    Board* board = activeBoard();
    if (tracing(board)) board->trace.line("guKptLoad(%s) = %d", quoted(filename).c_str(), ok);
    return ok;
}

VX_API int32_t lin_kbhit(void)
{
    Board* board = activeBoard();
    // With no board or no display, only the terminal is asked. With a window, keyWaiting also
    // takes in its events, so a program that polls here keeps the window responding. A closed
    // window counts as a waiting key, which lets such a loop end.
    const int32_t waiting = keyWaiting(consoleKeyboard(), board != nullptr ? board->display.get() : nullptr) ? 1 : 0;
    if (tracing(board)) board->trace.line("lin_kbhit() = %d", waiting);
    return waiting;
}

VX_API int32_t lin_getch(void)
{
    Board* board = activeBoard();
    // Blocks until a key comes, so the trace line can only follow. While a window is open, readKey
    // looks at the terminal first and then at the window in turn. After the window is closed, its
    // remaining bytes are returned before kEndOfInput.
    const int32_t key = readKey(consoleKeyboard(), board != nullptr ? board->display.get() : nullptr);
    if (tracing(board)) board->trace.line("lin_getch() = %d", key);
    return key;
}

} // extern "C"

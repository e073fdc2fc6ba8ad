// trace.h - SOFTBOARD_TRACE: one line per library call, for chasing a wrong frame and for tests.
//
// Line format: name(arg, arg, ...) and " = result" for calls with a result. Integers in
// decimal, colour values and texture addresses as 0x%x, floats as %.9g (nine digits read
// back to the same bits), strings quoted with C escapes, a vertex as {name=value ...} of its
// declared slots in ScreenVertex order, a null pointer as null. Out-buffers are not shown.
// A code is its number followed by its name in a comment, `7 /*640x480*/`, the name the
// header gives it less the family's prefix (`1 /*SRC_ALPHA*/` for VX_BLEND_SRC_ALPHA); a
// code the board does not know reads `/*unknown*/`, and the call that gets it changes nothing.
// A line `# frame N` heads the calls that draw frame N: one after the screen opens, one after
// every swap of an open screen.
#ifndef SOFTBOARD_TRACE_H
#define SOFTBOARD_TRACE_H

#include "platform/vexil3x.h"
#include "softboard/state.h"

#include <cstdio>
#include <string>

namespace softboard {

class Trace {
public:
    Trace() = default;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace() { close(); }
    // Moves other's open file here; other is left closed.
    void takeOver(Trace& other);

    // Opens (truncates) the file; a file that cannot be opened is reported on stderr.
    void open(const char* path);
    void close();
    bool active() const { return file_ != nullptr; }
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::FILE* file_ = nullptr;
};

// The families of codes the calls take, each with its own names.
enum class CodeKind {
    Resolution,
    ColorFormat,
    Origin,
    CombineFunction,
    CombineFactor,
    CombineLocal,
    CombineOther,
    BlendSource,
    BlendDestination,
    Compare,
    Cull,
    Filter,
    MipmapMode,
    LevelMask,
    TextureFormat,
    Buffer,
    VertexParam,
    VertexParamMode,
    CoordinateSpace,
    GetCode,
    StringCode,
};
// `value /*NAME*/`; a value the family has no name for gets `/*unknown*/`.
std::string named(CodeKind kind, int64_t value);

std::string describeVertex(const VertexLayout& layout, const void* record);
std::string describeTextureInfo(const TextureInfo* info);
std::string quoted(const char* text);

} // namespace softboard

#endif

// trace.h - SOFTBOARD_TRACE: one line per library call, for chasing a wrong frame and for tests.
//
// Line format: name(arg, arg, ...) and " = result" for calls with a result. Integers in
// decimal, colour values and texture addresses as 0x%x, floats as %g, strings quoted with
// C escapes, a vertex as {name=value ...} of its declared slots in ScreenVertex order, a
// null pointer as null. Out-buffers are not shown.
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

std::string describeVertex(const VertexLayout& layout, const void* record);
std::string describeTextureInfo(const TextureInfo* info);
std::string quoted(const char* text);

} // namespace softboard

#endif

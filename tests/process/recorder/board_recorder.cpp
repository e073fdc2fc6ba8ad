// board_recorder.cpp - a library put in front of the board (LD_PRELOAD) to see the floats a
// program hands it exactly: every grDrawTriangle's vertices, x, y, r, g, b as C99 hex floats,
// one line per call, in the file BOARD_RECORDER_FILE names. The call then goes on to the
// board itself.
#include "platform/vexil3x.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

namespace {

FILE* recording()
{
    static FILE* file = [] {
        const char* path = getenv("BOARD_RECORDER_FILE");
        return path != nullptr ? fopen(path, "w") : nullptr;
    }();
    return file;
}

} // namespace

extern "C" VX_API void grDrawTriangle(const void* a, const void* b, const void* c)
{
    using Draw = void (*)(const void*, const void*, const void*);
    static const Draw board = reinterpret_cast<Draw>(dlsym(RTLD_NEXT, "grDrawTriangle"));
    if (FILE* out = recording()) {
        fputs("grDrawTriangle", out);
        for (const void* record : {a, b, c}) {
            const ScreenVertex& v = *static_cast<const ScreenVertex*>(record);
            fprintf(out, " %a %a %a %a %a", double(v.x), double(v.y), double(v.r), double(v.g), double(v.b));
        }
        fputc('\n', out);
        fflush(out);
    }
    if (board != nullptr) board(a, b, c);
}

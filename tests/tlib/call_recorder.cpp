// call_recorder.cpp - the stand-ins of call_recorder.h. They are defined in the test program,
// so tlib's calls bind to them; each passes on to the next definition, the board's or the C
// library's, found with dlsym(RTLD_NEXT).
#include "call_recorder.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

TriangleRecorder* triangleRecorder = nullptr;
ScriptedClock* scriptedClock = nullptr;

template <typename Function>
Function next(const char* name)
{
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        fprintf(stderr, "call_recorder: no %s after the test program\n", name);
        abort();
    }
    return reinterpret_cast<Function>(found);
}

} // namespace

TriangleRecorder::TriangleRecorder() { triangleRecorder = this; }
TriangleRecorder::~TriangleRecorder() { triangleRecorder = nullptr; }

ScriptedClock::ScriptedClock(time_t start, int readsPerSecond) : start_(start), readsPerSecond_(readsPerSecond)
{
    scriptedClock = this;
}
ScriptedClock::~ScriptedClock() { scriptedClock = nullptr; }

time_t ScriptedClock::next() { return start_ + time_t(reads++ / readsPerSecond_); }

extern "C" void grDrawTriangle(const void* a, const void* b, const void* c)
{
    using Draw = void (*)(const void*, const void*, const void*);
    static const Draw board = next<Draw>("grDrawTriangle");
    if (triangleRecorder != nullptr) {
        RecordedTriangle t;
        t.v[0] = *static_cast<const ScreenVertex*>(a);
        t.v[1] = *static_cast<const ScreenVertex*>(b);
        t.v[2] = *static_cast<const ScreenVertex*>(c);
        triangleRecorder->triangles.push_back(t);
    }
    board(a, b, c);
}

extern "C" time_t time(time_t* out) __THROW
{
    using Clock = time_t (*)(time_t*);
    if (scriptedClock == nullptr) {
        static const Clock host = next<Clock>("time");
        return host(out);
    }
    const time_t now = scriptedClock->next();
    if (out != nullptr) *out = now;
    return now;
}

// call_recorder.h - what tlib hands the board and the host, caught on the way: the vertices
// of every triangle exactly as passed, bit for bit, and a calendar clock the test sets.
// Both stand between tlib and the real call only while an instance is alive; otherwise
// every call goes straight through.
#ifndef TLIB_TESTS_CALL_RECORDER_H
#define TLIB_TESTS_CALL_RECORDER_H

#include "platform/vexil3x.h"

#include <time.h>

#include <vector>

struct RecordedTriangle {
    ScreenVertex v[3]; // the three records as they were when the call was made
};

// Catches grDrawTriangle calls; they still reach the board.
class TriangleRecorder {
public:
    TriangleRecorder();
    ~TriangleRecorder();
    TriangleRecorder(const TriangleRecorder&) = delete;
    TriangleRecorder& operator=(const TriangleRecorder&) = delete;
    std::vector<RecordedTriangle> triangles;
};

// Answers time() in place of the host: reading number i (from 0) gives start + i / readsPerSecond,
// so a wait on it takes no time and its every reading is counted.
class ScriptedClock {
public:
    ScriptedClock(time_t start, int readsPerSecond);
    ~ScriptedClock();
    ScriptedClock(const ScriptedClock&) = delete;
    ScriptedClock& operator=(const ScriptedClock&) = delete;
    time_t next();
    long reads = 0;

private:
    time_t start_;
    int readsPerSecond_;
};

#endif

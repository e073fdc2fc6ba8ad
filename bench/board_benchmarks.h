// board_benchmarks.h - the benchmarks of our board and their physical baselines, registered
// with Google Benchmark under the names below.
#ifndef BENCH_BOARD_BENCHMARKS_H
#define BENCH_BOARD_BENCHMARKS_H

#include "bench/bench_report.h"
#include "bench/board_scenes.h"

#include <string>
#include <vector>

namespace bench {

std::string frameBenchmark(int code);   // "frame/640x480": the driver's frame
std::string memsetBenchmark(int code);  // "memset/640x480": memset of one frame's colour buffer
std::string memcpyBenchmark(int code);  // "memcpy/640x480"
std::string fillBenchmark(Fill fill);   // "fill/opaque_gouraud"
// The fill through one set of span loops (SOFTBOARD_LOOPS): "loops/opaque_gouraud/avx2".
std::string loopsFillBenchmark(Fill fill, const char* loops);
extern const char* const kLoopSets[4]; // "plain", "sse2", "avx2", "avx512"
std::string trianglesBenchmark(Triangles kind); // "triangles/10-50px": one frame of the scene
extern const char* const kEncodeBenchmark;          // the dump's encoder on a real 640x480 frame
extern const char* const kEncodeReferenceBenchmark; // the step-by-step reference encoder on it
extern const char* const kDecodeBenchmark;
extern const char* const kStartupBenchmark; // trishade -n 0 as a whole process
extern const char* const kProcessBenchmark; // /bin/true the same way: the process baseline

void registerFrames();
void registerFrameBaselines(bool withCopies); // memset (and memcpy) at every resolution
void registerFills();
void registerLoopFills(); // every fill through every set of span loops
void registerTriangles();
void registerDump();
void registerStartup();

// The frame resolution and pixels of the dump benchmarks.
constexpr int kDumpResolution = 7; // 640 x 480

// Frame time per pixel at each resolution against the median of all of them: the largest
// deviation either way (0.3 is 30 %); 0 when frames were not measured.
double largestPerPixelDeviation(const Figures& figures);

// The summary tables: every figure with its baseline from the same run and their ratio.
void printFrameSummary(const Figures& figures);
void printFillSummary(const Figures& figures);
void printLoopsSummary(const Figures& figures); // each set's fill rate against the SSE2 set's
void printTriangleSummary(const Figures& figures);
// Triangles a second in a frame of the scene; 0 when it was not measured.
double triangleRate(const Figures& figures, Triangles kind);
void printDumpSummary(const Figures& figures);
void printStartupSummary(const Figures& figures);
// The dump codec's targets. The speed targets of the frame, fills and triangles, which
// stand beside the peer's figures and the board on all cores, are peer_bench's.
std::vector<Target> dumpTargets(const Figures& figures);

// Why a figure of ours is missing from a run: it failed, or was not run at all.
std::string whyNoFigure(const Figures& figures, const std::string& name);

} // namespace bench

#endif

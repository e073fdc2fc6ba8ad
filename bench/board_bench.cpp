// board_bench.cpp - the board's hot paths, the dump's codec and the start-up, each printed
// after the run beside the baseline measured in the same run (memset, memcpy, /bin/true).
#include "bench/bench_report.h"
#include "bench/board_benchmarks.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Frames stay in memory and a swap never waits; one thread draws (the board on all cores
    // is peer_bench's).
    setenv("SOFTBOARD_DISPLAY", "none", 1);
    setenv("SOFTBOARD_THREADS", "1", 1);
    bench::registerFrames();
    bench::registerFrameBaselines(true);
    bench::registerFills();
    bench::registerLoopFills();
    bench::registerTriangles();
    bench::registerDump();
    bench::registerStartup();
    const bench::Figures figures = bench::runBenchmarks(argc, argv, true);
    bench::printFrameSummary(figures);
    bench::printFillSummary(figures);
    bench::printLoopsSummary(figures);
    bench::printTriangleSummary(figures);
    bench::printDumpSummary(figures);
    bench::printStartupSummary(figures);
    return bench::finishRun(bench::dumpTargets(figures), {&figures});
}

// peer_bench.cpp - the side-by-side run: our frame and fills, and the same scenes drawn by
// the peer renderer in the calling thread and on all threads, in one run, our figures
// printed as ratios to the peer's.
//
// The peer reads its thread count once per process, so each of its two settings runs in a
// child process (this program again, with --peer-child) that prints its figures as lines
// "figure<TAB>name<TAB>seconds" on standard output. Ours are measured first, then the
// peer's, one setting after the other, so that no two runs share the machine.
#include "bench/bench_report.h"
#include "bench/board_benchmarks.h"
#include "bench/peer_scenes.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kChildFlag[] = "--peer-child";

// Opens the peer's screen, draws once (the first draw sets the peer's pipeline up), then
// times the draws.
template <typename Draw>
void onPeerScreen(benchmark::State& state, const bench::ScreenSize& size, Draw draw)
{
    if (!bench::openPeerScreen(size.width, size.height)) {
        state.SkipWithError("the peer renderer could not open its screen");
        return;
    }
    draw();
    for (auto _ : state) draw();
    bench::closePeerScreen();
}

void peerFrame(benchmark::State& state, int code)
{
    const bench::ScreenSize size = bench::screenSize(code);
    onPeerScreen(state, size, [&] { bench::drawPeerFrame(size); });
}

void peerFill(benchmark::State& state, bench::Fill fill)
{
    const bench::ScreenSize size = bench::screenSize(bench::kFillResolution);
    onPeerScreen(state, size, [&] { bench::drawPeerFill(fill, size); });
}

void peerTriangles(benchmark::State& state, bench::Triangles kind)
{
    onPeerScreen(state, bench::screenSize(bench::kFillResolution), [&] { bench::drawPeerTriangles(kind); });
}

int runChild(int argc, char** argv)
{
    for (int code = 0; code < bench::kResolutionCount; ++code) {
        bench::configure(benchmark::RegisterBenchmark(bench::frameBenchmark(code).c_str(), peerFrame, code));
    }
    for (bench::Fill fill : bench::kFills) {
        bench::configure(benchmark::RegisterBenchmark(bench::fillBenchmark(fill).c_str(), peerFill, fill));
    }
    for (bench::Triangles kind : bench::kTriangleScenes) {
        bench::configure(benchmark::RegisterBenchmark(bench::trianglesBenchmark(kind).c_str(), peerTriangles, kind));
    }
    const bench::Figures figures = bench::runBenchmarks(argc, argv, false);
    for (const auto& [name, seconds] : figures.all()) std::printf("figure\t%s\t%.9e\n", name.c_str(), seconds);
    return 0;
}

// Runs this program as a child with the peer's thread count set; its figures, empty when it
// could not run.
bench::Figures peerFigures(const char* self, int argc, char** argv, const std::string& threads)
{
    bench::Figures figures;
    int out[2];
    if (pipe(out) != 0) return figures;
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return figures;
    }
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setenv("LP_NUM_THREADS", threads.c_str(), 1); // the peer's thread count
        std::vector<char*> args = {const_cast<char*>(self), const_cast<char*>(kChildFlag)};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(self, args.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, size_t(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        const size_t tab1 = line.find('\t'), tab2 = line.rfind('\t');
        if (line.rfind("figure\t", 0) != 0 || tab2 == tab1) continue;
        figures.set(line.substr(tab1 + 1, tab2 - tab1 - 1), std::strtod(line.c_str() + tab2 + 1, nullptr));
    }
    return figures;
}

double speedUp(const bench::Figures& peer, const bench::Figures& ours, const std::string& name)
{
    const double p = peer.seconds(name), o = ours.seconds(name);
    return p > 0 && o > 0 ? p / o : 0.0;
}

// Microseconds, or with rate millions of `count` a second to `decimals` places.
std::string figureText(const bench::Figures& figures, const std::string& name, double count, bool rate, int decimals = 0)
{
    const double s = figures.seconds(name);
    if (s <= 0) return "-";
    return rate ? bench::fixed(count / s / 1e6, decimals) : bench::fixed(s * 1e6, 1);
}

void printSideBySide(const bench::Figures& ours, const bench::Figures& one, const bench::Figures& all)
{
    std::vector<std::vector<std::string>> rows = {
        {"figure", "ours", "peer (1 thread)", "peer (all threads)", "vs peer (1 thread)", "vs peer (all threads)"}};
    for (int code = 0; code < bench::kResolutionCount; ++code) {
        const bench::ScreenSize size = bench::screenSize(code);
        const std::string name = bench::frameBenchmark(code);
        if (!ours.has(name)) continue;
        rows.push_back({"frame " + size.name + ", us", figureText(ours, name, 0, false), figureText(one, name, 0, false),
                        figureText(all, name, 0, false), bench::times(speedUp(one, ours, name)),
                        bench::times(speedUp(all, ours, name))});
    }
    const double fillPixels = double(bench::screenSize(bench::kFillResolution).pixels());
    for (bench::Fill fill : bench::kFills) {
        const std::string name = bench::fillBenchmark(fill);
        if (!ours.has(name)) continue;
        rows.push_back({std::string(bench::fillName(fill)) + " fill, Mpixel/s", figureText(ours, name, fillPixels, true),
                        figureText(one, name, fillPixels, true), figureText(all, name, fillPixels, true),
                        bench::times(speedUp(one, ours, name)), bench::times(speedUp(all, ours, name))});
    }
    for (bench::Triangles kind : bench::kTriangleScenes) {
        const std::string name = bench::trianglesBenchmark(kind);
        if (!ours.has(name)) continue;
        rows.push_back({std::string(bench::trianglesName(kind)) + " triangles, M/s",
                        figureText(ours, name, bench::kTrianglesPerFrame, true, 2),
                        figureText(one, name, bench::kTrianglesPerFrame, true, 2),
                        figureText(all, name, bench::kTrianglesPerFrame, true, 2), bench::times(speedUp(one, ours, name)),
                        bench::times(speedUp(all, ours, name))});
    }
    bench::printTable("Ours against the peer renderer (ratios: how many times faster ours is)", rows);
}

void printTargets(const bench::Figures& ours, const bench::Figures& one, const bench::Figures& all)
{
    auto met = [](bool ok) { return ok ? "yes" : "NO"; };
    std::vector<std::vector<std::string>> rows = {{"target", "figure", "needed", "met"}};
    const std::string vga = bench::frameBenchmark(7), large = bench::frameBenchmark(14);
    const double vsOne = speedUp(one, ours, vga);
    if (vsOne > 0) rows.push_back({"frame 640x480 vs peer (1 thread)", bench::times(vsOne), ">= 8x", met(vsOne >= 8)});
    const double memset = ours.seconds(bench::memsetBenchmark(7));
    if (memset > 0 && ours.has(vga)) {
        const double r = ours.seconds(vga) / memset;
        rows.push_back({"frame 640x480 / memset of the frame", bench::times(r), "<= 8x", met(r <= 8)});
    }
    const double vsAll = speedUp(all, ours, large);
    if (vsAll > 0) rows.push_back({"frame 1600x1200 vs peer (all threads)", bench::times(vsAll), ">= 4x", met(vsAll >= 4)});
    for (bench::Fill fill : {bench::Fill::OpaqueGouraud, bench::Fill::TexturedBlended}) {
        const double r = speedUp(one, ours, bench::fillBenchmark(fill));
        if (r > 0) {
            rows.push_back({std::string(bench::fillName(fill)) + " fill vs peer (1 thread)", bench::times(r), ">= 2x",
                            met(r >= 2)});
        }
    }
    if (ours.has(bench::frameBenchmark(0)) && ours.has(large)) {
        const double d = bench::largestPerPixelDeviation(ours);
        rows.push_back({"frame time per pixel, largest deviation from the median", bench::percent(d), "within 30%",
                        met(std::fabs(d) <= 0.30)});
    }
    if (rows.size() > 1) bench::printTable("Targets", rows);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    bool child = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], kChildFlag) == 0) {
            child = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (child) return runChild(int(args.size()), args.data());

    setenv("SOFTBOARD_DISPLAY", "none", 1);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "peer_bench: cannot find its own program file\n");
        return 1;
    }
    self[n] = '\0';
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    const std::string allThreads = std::to_string(cpus > 0 ? cpus : 1);

    bench::registerFrames();
    bench::registerFrameBaselines();
    bench::registerFills();
    bench::registerTriangles();
    const bench::Figures ours = bench::runBenchmarks(argc, argv, true);
    std::printf("\npeer renderer, in the calling thread only ...\n");
    std::fflush(stdout);
    const bench::Figures one = peerFigures(self, argc, argv, "0");
    std::printf("peer renderer, on all %s threads ...\n", allThreads.c_str());
    std::fflush(stdout);
    const bench::Figures all = peerFigures(self, argc, argv, allThreads);
    if (one.all().empty() && all.all().empty()) std::fprintf(stderr, "peer_bench: the peer renderer gave no figures\n");

    bench::printFrameSummary(ours);
    bench::printFillSummary(ours);
    bench::printTriangleSummary(ours);
    printSideBySide(ours, one, all);
    printTargets(ours, one, all);
    std::fflush(stdout);
    return 0;
}

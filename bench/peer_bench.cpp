// peer_bench.cpp - the side-by-side run and the speed targets: our frame, fills and
// triangles on one thread and on all cores, and the same scenes drawn by the peer renderer in
// the calling thread and on all its threads, in one run, our figures printed as ratios to
// the peer's and to memset of the frame.
//
// Thread counts are read once per process, the peer's and the board's alike, so every setting
// but ours on one thread runs in a child process (this program again, with a child flag)
// that prints its figures as lines "figure<TAB>name<TAB>seconds" (and "failed<TAB>name<TAB>
// message") on standard output. The settings run one after the other, so that no two runs
// share the machine. Where the peer's library was not found at build time the peer's
// figures, and the targets that need them, say so.
#include "bench/bench_report.h"
#include "bench/board_benchmarks.h"
#include "bench/child.h"
#include "bench/peer_scenes.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

const char kPeerChildFlag[] = "--peer-child";
const char kBoardChildFlag[] = "--board-child";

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

int runPeerChild(int argc, char** argv)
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

// Ours on the thread count the parent set: the scenes the all-cores targets name.
int runBoardChild(int argc, char** argv)
{
    bench::registerFills();
    bench::registerTriangles();
    const bench::Figures figures = bench::runBenchmarks(argc, argv, false);
    for (const auto& [name, seconds] : figures.all()) std::printf("figure\t%s\t%.9e\n", name.c_str(), seconds);
    for (const auto& [name, message] : figures.failures()) std::printf("failed\t%s\t%s\n", name.c_str(), message.c_str());
    return 0;
}

// A child's figures, and how it ended when that was not as it should.
struct ChildRun {
    bench::Figures figures;
    std::string trouble; // "" when it ran and exited 0
};

// Runs this program as a child with `flag` and one setting in its environment.
ChildRun childFigures(const char* self, int argc, char** argv, const char* flag, const char* variable,
                      const std::string& value)
{
    ChildRun run;
    std::vector<std::string> args = {self, flag};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::string text;
    const bench::ChildEnd end =
        bench::runChild(self, args, {{variable, value}}, [&](const char* data, size_t size) { text.append(data, size); });
    if (!end.started) {
        run.trouble = end.error;
    } else if (WIFSIGNALED(end.status)) {
        run.trouble = "ended by signal " + std::to_string(WTERMSIG(end.status));
    } else if (WIFEXITED(end.status) && WEXITSTATUS(end.status) != 0) {
        run.trouble = "exit status " + std::to_string(WEXITSTATUS(end.status));
    }
    size_t at = 0;
    while (at < text.size()) {
        const size_t lineEnd = text.find('\n', at);
        const std::string line = text.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at);
        at = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
        const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 == std::string::npos ? tab1 : tab1 + 1);
        if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
        const std::string kind = line.substr(0, tab1), name = line.substr(tab1 + 1, tab2 - tab1 - 1);
        if (kind == "figure") run.figures.set(name, std::strtod(line.c_str() + tab2 + 1, nullptr));
        if (kind == "failed") run.figures.fail(name, line.substr(tab2 + 1));
    }
    return run;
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

// Everything the targets are judged on, with why a side may have no figures.
struct Runs {
    const bench::Figures& ours;    // one thread
    const bench::Figures& oursAll; // on all cores
    const bench::Figures& one;     // the peer in its calling thread
    const bench::Figures& all;     // the peer on all its threads
    std::string noPeer;            // why the peer gave nothing ("" when it did)
    std::string noAllCores;        // why ours on all cores cannot be measured ("" when it can)
};

std::optional<double> seconds(const bench::Figures& figures, const std::string& name)
{
    if (!figures.has(name) || figures.seconds(name) <= 0) return std::nullopt;
    return figures.seconds(name);
}

// How many times faster ours is than the peer on a scene, and why it cannot be said.
std::optional<double> versusPeer(const bench::Figures& ours, const bench::Figures& peer, const std::string& name,
                                 const std::string& noPeer, std::string& why)
{
    const auto o = seconds(ours, name), p = seconds(peer, name);
    if (!o) why = bench::whyNoFigure(ours, name);
    else if (!p) why = noPeer.empty() ? "the peer renderer gave no figure for " + name : noPeer;
    if (!o || !p) return std::nullopt;
    return *p / *o;
}

std::vector<bench::Target> speedTargets(const Runs& r)
{
    using bench::Bound;
    using bench::Fill;
    using bench::Goal;
    using bench::Unit;
    std::vector<bench::Target> out;
    std::string why;
    auto vsPeer = [&](const Goal& goal, const bench::Figures& ours, const bench::Figures& peer, const std::string& name,
                      const std::string& noOurs) {
        why.clear();
        std::optional<double> value;
        if (noOurs.empty()) value = versusPeer(ours, peer, name, r.noPeer, why);
        out.push_back(bench::judge(goal, value, noOurs.empty() ? why : noOurs));
    };
    auto perSecond = [&](const Goal& goal, const std::string& name, double count, double unit) {
        const auto s = seconds(r.ours, name);
        out.push_back(bench::judge(goal, s ? std::optional<double>(count / *s / unit) : std::nullopt,
                                   bench::whyNoFigure(r.ours, name)));
    };
    const std::string small = bench::trianglesBenchmark(bench::Triangles::Small);
    const std::string tiny = bench::trianglesBenchmark(bench::Triangles::Tiny);
    const double fillPixels = double(bench::screenSize(bench::kFillResolution).pixels());

    perSecond({"10-50 px triangles, one thread", Bound::AtLeast, 12, Unit::MillionsPerSecond}, small,
              bench::kTrianglesPerFrame, 1e6);
    vsPeer({"10-50 px triangles, one thread, vs the peer's calling thread", Bound::AtLeast, 12, Unit::Times}, r.ours,
           r.one, small, "");
    perSecond({"1-5 px triangles, one thread", Bound::AtLeast, 20, Unit::MillionsPerSecond}, tiny,
              bench::kTrianglesPerFrame, 1e6);
    vsPeer({"blended Gouraud fill, one thread, vs the peer's calling thread", Bound::AtLeast, 4, Unit::Times}, r.ours,
           r.one, bench::fillBenchmark(Fill::BlendedGouraud), "");
    vsPeer({"dense textured bilinear blended fill, one thread, vs the peer's calling thread", Bound::AtLeast, 8,
            Unit::Times},
           r.ours, r.one, bench::fillBenchmark(Fill::DenseTexturedBlended), "");
    perSecond({"opaque Gouraud fill, one thread", Bound::AtLeast, 10, Unit::GigapixelsPerSecond},
              bench::fillBenchmark(Fill::OpaqueGouraud), fillPixels, 1e9);

    const int vga = 7, largest = 14;
    const std::string vgaFrame = bench::frameBenchmark(vga), memset = bench::memsetBenchmark(vga);
    const auto frame = seconds(r.ours, vgaFrame), set = seconds(r.ours, memset);
    out.push_back(bench::judge({"frame 640x480, one thread, / memset of the frame", Bound::AtMost, 2.5, Unit::Times},
                               frame && set ? std::optional<double>(*frame / *set) : std::nullopt,
                               bench::whyNoFigure(r.ours, frame ? memset : vgaFrame)));
    const bool allSizes = r.ours.has(bench::frameBenchmark(0)) && r.ours.has(bench::frameBenchmark(largest));
    out.push_back(bench::judge({"frame time per pixel, 320x200 ... 1600x1200, vs the median", Bound::AtMost, 0.30,
                                Unit::Deviation},
                               allSizes ? std::optional<double>(bench::largestPerPixelDeviation(r.ours)) : std::nullopt,
                               bench::whyNoFigure(r.ours, bench::frameBenchmark(r.ours.has(bench::frameBenchmark(0)) ? largest : 0))));
    for (Fill fill : bench::kFills) {
        vsPeer({std::string(bench::fillName(fill)) + " fill, all cores, vs the peer on all its threads", Bound::AtLeast,
                2, Unit::Times},
               r.oursAll, r.all, bench::fillBenchmark(fill), r.noAllCores);
    }
    vsPeer({"10-50 px triangles, all cores, vs the peer on all its threads", Bound::AtLeast, 2, Unit::Times}, r.oursAll,
           r.all, small, r.noAllCores);

    // The earlier aims that no stricter one above replaces.
    vsPeer({"frame 640x480, one thread, vs the peer's calling thread", Bound::AtLeast, 8, Unit::Times}, r.ours, r.one,
           vgaFrame, "");
    vsPeer({"frame 1600x1200, one thread, vs the peer on all its threads", Bound::AtLeast, 4, Unit::Times}, r.ours,
           r.all, bench::frameBenchmark(largest), "");
    for (Fill fill : {Fill::OpaqueGouraud, Fill::TexturedBlended}) {
        vsPeer({std::string(bench::fillName(fill)) + " fill, one thread, vs the peer's calling thread", Bound::AtLeast, 2,
                Unit::Times},
               r.ours, r.one, bench::fillBenchmark(fill), "");
    }
    return out;
}

// Ours on one thread and on all cores, against the peer on all its threads.
void printAllCores(const Runs& r, const std::string& cores)
{
    std::vector<std::vector<std::string>> rows = {
        {"scene", "ours (1 thread)", "ours (" + cores + " cores)", "peer (all threads)", "all cores / 1 thread",
         "vs peer (all threads)"}};
    auto row = [&](const std::string& label, const std::string& name, double count, int decimals) {
        if (!r.oursAll.has(name)) return; // the Targets table says why
        rows.push_back({label, figureText(r.ours, name, count, true, decimals), figureText(r.oursAll, name, count, true, decimals),
                        figureText(r.all, name, count, true, decimals), bench::times(speedUp(r.ours, r.oursAll, name)),
                        bench::times(speedUp(r.all, r.oursAll, name))});
    };
    const double fillPixels = double(bench::screenSize(bench::kFillResolution).pixels());
    for (bench::Fill fill : bench::kFills) {
        row(std::string(bench::fillName(fill)) + " fill, Mpixel/s", bench::fillBenchmark(fill), fillPixels, 0);
    }
    for (bench::Triangles kind : bench::kTriangleScenes) {
        row(std::string(bench::trianglesName(kind)) + " triangles, M/s", bench::trianglesBenchmark(kind),
            bench::kTrianglesPerFrame, 2);
    }
    if (rows.size() > 1) bench::printTable("On all cores (SOFTBOARD_THREADS=" + cores + ")", rows);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    const char* child = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], kPeerChildFlag) == 0 || std::strcmp(argv[i], kBoardChildFlag) == 0) {
            child = argv[i];
        } else {
            args.push_back(argv[i]);
        }
    }
    if (child != nullptr && std::strcmp(child, kPeerChildFlag) == 0) return runPeerChild(int(args.size()), args.data());
    if (child != nullptr) return runBoardChild(int(args.size()), args.data());

    setenv("SOFTBOARD_DISPLAY", "none", 1);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "peer_bench: cannot find its own program file\n");
        return bench::kExitFailed;
    }
    self[n] = '\0';
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    const std::string cores = std::to_string(cpus > 0 ? cpus : 1);

    // Ours on one thread, in this process.
    setenv("SOFTBOARD_THREADS", "1", 1);
    bench::registerFrames();
    bench::registerFrameBaselines(false);
    bench::registerFills();
    bench::registerTriangles();
    const bench::Figures ours = bench::runBenchmarks(argc, argv, true);

    ChildRun oursAll;
    std::string noAllCores;
    if (cpus > 1) {
        std::printf("\nours, on all %s cores (SOFTBOARD_THREADS=%s) ...\n", cores.c_str(), cores.c_str());
        std::fflush(stdout);
        oursAll = childFigures(self, argc, argv, kBoardChildFlag, "SOFTBOARD_THREADS", cores);
        // Ours failing is a failure, not a figure this machine cannot give.
        if (!oursAll.trouble.empty()) {
            oursAll.figures.fail("ours on all cores", oursAll.trouble);
            noAllCores = "ours on all cores failed: " + oursAll.trouble;
        }
    } else {
        noAllCores = "one cpu is online, so all cores is one thread";
    }

    ChildRun one, all;
    std::string noPeer;
    if (const char* missing = bench::peerMissing()) {
        noPeer = missing;
        std::printf("\npeer renderer: %s\n", missing);
    } else {
        std::printf("\npeer renderer, in the calling thread only ...\n");
        std::fflush(stdout);
        one = childFigures(self, argc, argv, kPeerChildFlag, "LP_NUM_THREADS", "0");
        std::printf("peer renderer, on all %s threads ...\n", cores.c_str());
        std::fflush(stdout);
        all = childFigures(self, argc, argv, kPeerChildFlag, "LP_NUM_THREADS", cores);
        if (one.figures.all().empty() && all.figures.all().empty()) {
            noPeer = "the peer renderer gave no figures" + (one.trouble.empty() ? "" : " (" + one.trouble + ")");
        }
    }

    bench::printFrameSummary(ours);
    bench::printFillSummary(ours);
    bench::printTriangleSummary(ours);
    printSideBySide(ours, one.figures, all.figures);
    const Runs runs{ours, oursAll.figures, one.figures, all.figures, noPeer, noAllCores};
    printAllCores(runs, cores);
    return bench::finishRun(speedTargets(runs), {&ours, &oursAll.figures});
}

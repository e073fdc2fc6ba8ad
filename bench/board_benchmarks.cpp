// board_benchmarks.cpp - our frame, fills, dump codec and start-up, and the memset, memcpy
// and process baselines they are measured against.
#include "bench/board_benchmarks.h"

#include "bench/bench_report.h"
#include "testlib/rle.h"
#include "testlib/tlib.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// These names are keys as well as labels: registerDump and registerStartup register under them,
// and the summaries look the figures up by the same pointers, so a name is changed here and
// nowhere else.
const char* const kEncodeBenchmark = "dump/encode";
const char* const kEncodeReferenceBenchmark = "dump/encode_reference";
const char* const kDecodeBenchmark = "dump/decode";
const char* const kStartupBenchmark = "startup/trishade";
const char* const kProcessBenchmark = "startup/true";

namespace {

// Times one whole driver frame at the resolution code. The board is opened and closed outside the
// loop, so neither counts.
void frame(benchmark::State& state, int code)
{
    openDriverScreen(code);
    drawDriverFrame(); // the first frame decodes the font
    for (auto _ : state) drawDriverFrame();
    closeBoard();
}

void memsetFrame(benchmark::State& state, int code)
{
    // Two bytes a pixel, as in the board's colour buffer: 640x480 gives 307200 pixels and 614400
    // bytes.
    const size_t bytes = screenSize(code).pixels() * 2;
    std::vector<uint8_t> buffer(bytes, 1);
    uint8_t value = 0;
    for (auto _ : state) {
        // The value changes from one iteration to the next, and the two calls below make the
        // compiler treat the buffer as read, so the stores cannot be dropped as dead.
        std::memset(buffer.data(), value++, bytes);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
}

void memcpyFrame(benchmark::State& state, int code)
{
    const size_t bytes = screenSize(code).pixels() * 2;
    // Both buffers are filled before the loop, so their pages are already in memory when timing
    // starts.
    std::vector<uint8_t> from(bytes, 1), to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}


// A fill through the set of span loops the board chooses, or through loops (SOFTBOARD_LOOPS,
// read when the board starts: set for the fill's board alone, and what the user had set put
// back).
void fill(benchmark::State& state, Fill kind, const char* loops)
{
    // The text is copied at once, because a later setenv may invalidate the pointer getenv
    // returned.
    const char* before = std::getenv("SOFTBOARD_LOOPS");
    const std::string saved = before != nullptr ? before : "";
    if (loops != nullptr) setenv("SOFTBOARD_LOOPS", loops, 1);
    // The variable has to be set before this call, which starts the board, and can be put back
    // right after it. With loops null, whatever the user had set stays in force.
    openFillScreen(kind);
    if (before != nullptr) {
        setenv("SOFTBOARD_LOOPS", saved.c_str(), 1);
    } else {
        unsetenv("SOFTBOARD_LOOPS");
    }
    // One quad before the loop keeps the cost of a first draw out of the figure.
    drawFillQuad(kind);
    for (auto _ : state) drawFillQuad(kind);
    closeBoard();
}

// Why the processor does not run a set of loops (empty: it does); that set's fills are then
// not registered. The AVX-512 set wants every one of the instructions its ramp is built for.
const char* processorLacks(const char* loops)
{
#if defined(__x86_64__) || defined(__i386__)
    if (std::strcmp(loops, "avx2") == 0 && !__builtin_cpu_supports("avx2")) return "this processor has no AVX2";
    // One missing feature rules out the whole set: a processor with avx512f but without
    // avx512vbmi2 gets the message below, and its avx512 fills are not registered.
    if (std::strcmp(loops, "avx512") == 0 &&
        !(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx512f") &&
          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
          __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi2"))) {
        return "this processor has no AVX-512";
    }
    return "";
#else
    if (std::strcmp(loops, "avx2") == 0) return "this processor has no AVX2";
    if (std::strcmp(loops, "avx512") == 0) return "this processor has no AVX-512";
    return "";
#endif
}

void triangles(benchmark::State& state, Triangles kind)
{
    openTriangleScreen();
    // The first call also builds the random scene, which sceneTriangles then keeps, so generating
    // it is not timed.
    drawTriangleFrame(kind);
    for (auto _ : state) drawTriangleFrame(kind);
    closeBoard();
}

// The shared signature of both encoders, which lets encode time either one: pixel count, bytes a
// pixel, source, destination. The result is the number of packet bytes written.
typedef int32_t (*EncodeFn)(uint32_t, uint8_t, const uint8_t*, uint8_t*);

// Checks the encoder once against the reference and then times it on the same frame. Passing
// rleEncodeReference itself compares the reference with its own output, so that check passes
// trivially.
void encode(benchmark::State& state, EncodeFn encoder)
{
    const std::vector<uint16_t> pixels = driverFramePixels(kDumpResolution);
    const uint32_t count = uint32_t(pixels.size());
    // The packet length is not known in advance, so the buffer gets the bound for this many
    // two-byte pixels.
    std::vector<uint8_t> packets(size_t(rleEncodeBound(count, 2)));
    // A fast encoder is only worth timing when its bytes are the reference's.
    std::vector<uint8_t> reference(packets.size());
    const auto* frame = reinterpret_cast<const uint8_t*>(pixels.data());
    const int32_t bytes = encoder(count, 2, frame, packets.data());
    const int32_t referenceBytes = rleEncodeReference(count, 2, frame, reference.data());
    // The lengths are compared first, so std::equal runs only over bytes that both encoders wrote;
    // what lies beyond them in the buffers does not matter.
    if (bytes != referenceBytes || !std::equal(packets.begin(), packets.begin() + bytes, reference.begin())) {
        // A run with an error is recorded by collect as a failure and yields no figure, so the
        // summary leaves the row out and dumpTargets reports the message.
        state.SkipWithError("the encoder's packets differ from the reference encoder's");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder(count, 2, reinterpret_cast<const uint8_t*>(pixels.data()), packets.data()));
        benchmark::ClobberMemory();
    }
}

// Times the decoder on packets made by the reference encoder, so a fault in SimpleRleEncode cannot
// change this figure or its check.
void decode(benchmark::State& state)
{
    const ScreenSize size = screenSize(kDumpResolution);
    const std::vector<uint16_t> pixels = driverFramePixels(kDumpResolution);
    std::vector<uint8_t> packets(size_t(rleEncodeBound(uint32_t(pixels.size()), 2)));
    // The buffer starts at the bound and is cut to the length the encoder returned.
    packets.resize(size_t(rleEncodeReference(uint32_t(pixels.size()), 2,
                                             reinterpret_cast<const uint8_t*>(pixels.data()), packets.data())));
    std::vector<uint16_t> decoded(pixels.size());
    for (auto _ : state) {
        SimpleRleDecode(uint16_t(size.width), uint16_t(size.height), 2, packets.data(),
                        reinterpret_cast<uint8_t*>(decoded.data()));
        benchmark::DoNotOptimize(decoded.data());
        benchmark::ClobberMemory();
    }
    // The round trip is compared after the loop, so the comparison is not timed. A mismatch still
    // turns the run into an error, and its time is not kept.
    if (decoded != pixels) state.SkipWithError("the decoded frame differs from the frame");
}

std::string binDir()
{
    // An empty TRISHADE_BIN counts as unset and falls back to the directory compiled in.
    const char* fromEnv = std::getenv("TRISHADE_BIN");
    return fromEnv != nullptr && *fromEnv != '\0' ? fromEnv : TRISHADE_BIN_DIR;
}

// fork, exec with standard input and output on /dev/null, wait; false when it failed.
bool runProcess(const std::string& path, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which outlive the exec. The cast is needed
    // because execv takes pointers to non-const char.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    // In the child: if /dev/null cannot be opened it keeps the inherited input and output.
    // Standard error is not redirected in either case.
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        execv(path.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be flushed twice. 127 is the status the
        // parent tests for below.
        _exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait, which is then simply repeated; another error gives up.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // Any exit status but 127 counts as having run, even a non-zero one. A child killed by a
    // signal does not.
    return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

void startup(benchmark::State& state, bool trishade)
{
    // Set before the fork so that the child inherits it.
    setenv("SOFTBOARD_DISPLAY", "none", 1);
    const std::string path = trishade ? binDir() + "/trishade" : "/bin/true";
    // The first entry is the program's own name, argv[0], not an argument.
    const std::vector<std::string> args =
        trishade ? std::vector<std::string>{"trishade", "-n", "0"} : std::vector<std::string>{"true"};
    // One iteration is a complete fork, exec and wait. Both programs go through the same path, so
    // dividing one figure by the other compares like with like.
    for (auto _ : state) {
        if (!runProcess(path, args)) {
            state.SkipWithError(("cannot run " + path).c_str());
            break;
        }
    }
}

} // namespace

// Registration and summaries both build their names through these functions, so a figure is found
// only while both sides use the same one.
std::string frameBenchmark(int code) { return "frame/" + screenSize(code).name; }
std::string memsetBenchmark(int code) { return "memset/" + screenSize(code).name; }
std::string memcpyBenchmark(int code) { return "memcpy/" + screenSize(code).name; }

std::string fillBenchmark(Fill fill)
{
    switch (fill) {
    case Fill::OpaqueGouraud: return "fill/opaque_gouraud";
    case Fill::BlendedGouraud: return "fill/blended_gouraud";
    case Fill::TexturedBlended: return "fill/textured_blended";
    case Fill::DenseTexturedBlended: return "fill/dense_textured_blended";
    }
    // Reached only by a value outside the enumerators above.
    return "fill/unknown";
}

std::string trianglesBenchmark(Triangles kind)
{
    return kind == Triangles::Small ? "triangles/10-50px" : "triangles/1-5px";
}

void registerFrames()
{
    // The code is passed on as the second argument of frame, so each resolution is a benchmark of
    // its own.
    for (int code = 0; code < kResolutionCount; ++code) {
        configure(benchmark::RegisterBenchmark(frameBenchmark(code).c_str(), frame, code));
    }
}

// The memset figures serve the frame and fill tables. printDumpSummary reads the memcpy figure at
// kDumpResolution, so without copies its memcpy column shows "-".
void registerFrameBaselines(bool withCopies)
{
    for (int code = 0; code < kResolutionCount; ++code) {
        configure(benchmark::RegisterBenchmark(memsetBenchmark(code).c_str(), memsetFrame, code));
        if (withCopies) configure(benchmark::RegisterBenchmark(memcpyBenchmark(code).c_str(), memcpyFrame, code));
    }
}

// Each name is also the value given to SOFTBOARD_LOOPS. printLoopsSummary looks up "sse2" as the
// base of its ratios, so that entry has to stay.
const char* const kLoopSets[4] = {"plain", "sse2", "avx2", "avx512"};

std::string loopsFillBenchmark(Fill fill, const char* loops)
{
    // substr(5) drops the "fill/" prefix: "fill/opaque_gouraud" with "avx2" becomes
    // "loops/opaque_gouraud/avx2". The fill names must keep that five-character prefix.
    return "loops/" + fillBenchmark(fill).substr(5) + "/" + loops;
}

void registerFills()
{
    for (Fill kind : kFills) {
        // The null loops argument leaves the choice of span loops to the board or to the user's
        // environment.
        configure(benchmark::RegisterBenchmark(fillBenchmark(kind).c_str(), fill, kind, nullptr));
    }
}

void registerLoopFills()
{
    for (Fill kind : kFills) {
        for (const char* loops : kLoopSets) {
            // A set skipped here has no figure; printLoopsSummary asks processorLacks again and
            // prints the reason in its place.
            if (*processorLacks(loops) != '\0') continue;
            configure(benchmark::RegisterBenchmark(loopsFillBenchmark(kind, loops).c_str(), fill, kind, loops));
        }
    }
}

void registerTriangles()
{
    for (Triangles kind : kTriangleScenes) {
        configure(benchmark::RegisterBenchmark(trianglesBenchmark(kind).c_str(), triangles, kind));
    }
}

void registerDump()
{
    configure(benchmark::RegisterBenchmark(kEncodeBenchmark, encode, SimpleRleEncode));
    configure(benchmark::RegisterBenchmark(kEncodeReferenceBenchmark, encode, rleEncodeReference));
    configure(benchmark::RegisterBenchmark(kDecodeBenchmark, decode));
}

void registerStartup()
{
    configure(benchmark::RegisterBenchmark(kStartupBenchmark, startup, true));
    configure(benchmark::RegisterBenchmark(kProcessBenchmark, startup, false));
}

} // namespace bench

namespace bench {

namespace {

// A time of 0 stands for "not measured" and prints as "-"; 0.00025 s becomes 250 microseconds.
std::string micro(double seconds) { return seconds > 0 ? fixed(seconds * 1e6, 1) : "-"; }

// Gives 0 when either side is missing, which also keeps the division away from a zero denominator.
double ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

// Nanoseconds a pixel, indexed by resolution code. A frame that was not measured keeps its place
// as 0.0 so that the index still matches the code. A 640x480 frame of 614.4 us gives 614400 ns /
// 307200 = 2.0.
std::vector<double> perPixel(const Figures& figures)
{
    std::vector<double> out;
    for (int code = 0; code < kResolutionCount; ++code) {
        const double s = figures.seconds(frameBenchmark(code));
        out.push_back(s > 0 ? s * 1e9 / double(screenSize(code).pixels()) : 0.0);
    }
    return out;
}

// Takes its values by copy because it erases and sorts them. The 0.0 placeholders go first: {2, 0,
// 4, 3} becomes {2, 3, 4} with median 3, while {2, 4} averages its two middle values to 3. With
// nothing left it returns 0.
double median(std::vector<double> values)
{
    values.erase(std::remove(values.begin(), values.end(), 0.0), values.end());
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

double largestPerPixelDeviation(const Figures& figures)
{
    const std::vector<double> ns = perPixel(figures);
    const double mid = median(ns);
    double worst = 0.0;
    for (double v : ns) {
        // Sizes are compared without the sign, but the sign is kept in the result: 1.8, 2.0 and
        // 2.6 ns have median 2.0 and deviations -0.1, 0 and +0.3, so 0.3 is returned. Had the last
        // been 2.1, the result would be -0.1.
        if (v > 0 && mid > 0 && std::fabs(v / mid - 1.0) > std::fabs(worst)) worst = v / mid - 1.0;
    }
    return worst;
}

void printFrameSummary(const Figures& figures)
{
    const std::vector<double> ns = perPixel(figures);
    const double mid = median(ns);
    std::vector<std::vector<std::string>> rows = {
        {"resolution", "frame us", "memset us", "frame/memset", "ns/pixel", "vs median"}};
    for (int code = 0; code < kResolutionCount; ++code) {
        const double f = figures.seconds(frameBenchmark(code)), m = figures.seconds(memsetBenchmark(code));
        if (f <= 0) continue;
        rows.push_back({screenSize(code).name, micro(f), micro(m), times(ratio(f, m)), fixed(ns[code], 3),
                        mid > 0 ? percent(ns[code] / mid - 1.0) : "-"});
    }
    // One row is only the header, so nothing is printed when no frame was measured.
    if (rows.size() > 1) printTable("The driver's frame (clear, triangle, console, swap) against memset of the frame", rows);
    // What makes the cost per pixel uneven: a least-squares line through (pixels, frame
    // time) splits each frame into a part that grows with the screen and one that does not.
    double n = 0, sp = 0, st = 0, spp = 0, spt = 0;
    // Gathers the sums for the fit over the measured frames: their number, pixels, times, squared
    // pixels, and pixels times time.
    for (int code = 0; code < kResolutionCount; ++code) {
        const double t = figures.seconds(frameBenchmark(code)), p = double(screenSize(code).pixels());
        if (t <= 0) continue;
        n += 1, sp += p, st += t, spp += p * p, spt += p * t;
    }
    // Zero when all the points have the same pixel count, in which case no line is defined; the
    // test below then skips the fit.
    const double spread = n * spp - sp * sp;
    if (n >= 2 && spread > 0) {
        // Worked through: 100 pixels in 3 us and 300 pixels in 5 us give n 2, sp 400, st 8, spp
        // 100000, spt 1800 and spread 40000. The slope is (3600 - 3200) / 40000 = 0.01 us a pixel,
        // the fixed part (8 - 4) / 2 = 2 us, which equals the time of 200 pixels.
        const double perPixel = (n * spt - sp * st) / spread, fixedPart = (st - perPixel * sp) / n;
        std::printf("Fitted: frame = %s us + %s ns x pixels; the fixed part is the time of %s pixels\n",
                    fixed(fixedPart * 1e6, 1).c_str(), fixed(perPixel * 1e9, 3).c_str(),
                    perPixel > 0 ? fixed(fixedPart / perPixel, 0).c_str() : "-");
    }
}

void printFillSummary(const Figures& figures)
{
    const ScreenSize size = screenSize(kFillResolution);
    // The baseline is the memset of a whole frame at the fill's resolution, so it covers the same
    // pixels as the quad.
    const double memset = figures.seconds(memsetBenchmark(kFillResolution));
    const double memsetRate = memset > 0 ? double(size.pixels()) / memset / 1e6 : 0.0;
    std::vector<std::vector<std::string>> rows = {{"fill, " + size.name + " quad", "Mpixel/s", "memset Mpixel/s", "fill/memset"}};
    for (Fill kind : kFills) {
        const double s = figures.seconds(fillBenchmark(kind));
        if (s <= 0) continue;
        // Millions of pixels a second: 307200 pixels in 1 ms would be 307.2.
        const double rate = double(size.pixels()) / s / 1e6;
        rows.push_back({fillName(kind), fixed(rate, 0), memsetRate > 0 ? fixed(memsetRate, 0) : "-", times(ratio(rate, memsetRate))});
    }
    if (rows.size() > 1) printTable("Fill rate against memset of the same pixels (2 bytes each)", rows);
}

void printLoopsSummary(const Figures& figures)
{
    const double pixels = double(screenSize(kFillResolution).pixels());
    std::vector<std::vector<std::string>> rows = {{"fill", "set of loops", "Mpixel/s", "vs sse2"}};
    for (Fill kind : kFills) {
        const double sse2 = figures.seconds(loopsFillBenchmark(kind, "sse2"));
        for (const char* loops : kLoopSets) {
            const double s = figures.seconds(loopsFillBenchmark(kind, loops));
            // A measured set gets its rate; one the processor cannot run gets the reason; one that
            // was filtered out or failed gets no row.
            if (s > 0) {
                // Times are divided the other way round from rates: 2 ms for sse2 against 1 ms for
                // this set gives 2, twice as fast.
                rows.push_back({fillName(kind), loops, fixed(pixels / s / 1e6, 0), sse2 > 0 ? times(sse2 / s) : "-"});
            } else if (*processorLacks(loops) != '\0') {
                rows.push_back({fillName(kind), loops, processorLacks(loops), "-"});
            }
        }
    }
    if (rows.size() > 1) printTable("Each fill through each set of span loops (SOFTBOARD_LOOPS), against the SSE2 set", rows);
}

double triangleRate(const Figures& figures, Triangles kind)
{
    const double s = figures.seconds(trianglesBenchmark(kind));
    return s > 0 ? double(kTrianglesPerFrame) / s : 0.0;
}

void printTriangleSummary(const Figures& figures)
{
    std::vector<std::vector<std::string>> rows = {{"opaque Gouraud triangles, " + screenSize(kFillResolution).name,
                                                   "frame us", "M triangles/s", "ns/triangle"}};
    for (Triangles kind : kTriangleScenes) {
        const double s = figures.seconds(trianglesBenchmark(kind));
        if (s <= 0) continue;
        // The time is that of the whole frame, so the cost of a triangle includes its share of the
        // clear and the swap.
        rows.push_back({std::to_string(kTrianglesPerFrame) + " of " + trianglesName(kind), micro(s),
                        fixed(triangleRate(figures, kind) / 1e6, 2), fixed(s * 1e9 / kTrianglesPerFrame, 1)});
    }
    if (rows.size() > 1) printTable("Small triangles: a frame of clear, one draw call each, swap", rows);
}

void printDumpSummary(const Figures& figures)
{
    const double bytes = double(screenSize(kDumpResolution).pixels()) * 2;
    const double copy = figures.seconds(memcpyBenchmark(kDumpResolution));
    const double copyRate = copy > 0 ? bytes / copy / 1e9 : 0.0;
    std::vector<std::vector<std::string>> rows = {{"dump, real 640x480 frame", "GB/s", "memcpy GB/s", "vs memcpy", "vs reference"}};
    const double reference = figures.seconds(kEncodeReferenceBenchmark);
    for (const char* name : {kEncodeBenchmark, kEncodeReferenceBenchmark, kDecodeBenchmark}) {
        const double s = figures.seconds(name);
        if (s <= 0) continue;
        const double rate = bytes / s / 1e9;
        // Compares pointers, not text. That works because the loop's list holds the very pointers
        // the constants hold.
        const bool isEncoder = name != kDecodeBenchmark;
        rows.push_back({name, fixed(rate, 2), copyRate > 0 ? fixed(copyRate, 2) : "-", times(ratio(rate, copyRate)),
                        isEncoder ? times(ratio(reference, s)) : "-"});
    }
    if (rows.size() > 1) printTable("The dump's codec (GB/s of frame pixels) against memcpy of the frame", rows);
}

void printStartupSummary(const Figures& figures)
{
    const double run = figures.seconds(kStartupBenchmark), base = figures.seconds(kProcessBenchmark);
    // Without the trishade figure there is nothing to compare; a missing baseline only blanks its
    // column.
    if (run <= 0) return;
    printTable("Start-up as a whole process (fork, exec, wait) against /bin/true",
               {{"process", "ms", "/bin/true ms", "ratio"},
                {"trishade -n 0", fixed(run * 1e3, 3), base > 0 ? fixed(base * 1e3, 3) : "-", times(ratio(run, base))}});
}

std::string whyNoFigure(const Figures& figures, const std::string& name)
{
    // A recorded failure takes precedence, since its message says more than the absence of a
    // figure.
    const auto failed = figures.failures().find(name);
    if (failed != figures.failures().end()) return name + " failed: " + failed->second;
    return name + " was not run (left out by --benchmark_filter?)";
}

std::vector<Target> dumpTargets(const Figures& figures)
{
    const double bytes = double(screenSize(kDumpResolution).pixels()) * 2;
    auto rate = [&](const char* name) -> std::optional<double> {
        // Tested before the division, because seconds returns 0 for a benchmark without a figure.
        if (!figures.has(name)) return std::nullopt;
        return bytes / figures.seconds(name) / 1e9;
    };
    // The reason is built even when there is a rate, but its text fits only when the rate is
    // empty. For 614400 bytes, 3 GB/s means encoding in at most 0.2048 ms, and 5 GB/s means
    // decoding in at most about 0.123 ms.
    return {judge({"dump encoder, 640x480 frame, GB/s of input", Bound::AtLeast, 3, Unit::GigabytesPerSecond},
                  rate(kEncodeBenchmark), whyNoFigure(figures, kEncodeBenchmark)),
            judge({"dump decoder, 640x480 frame, GB/s of output", Bound::AtLeast, 5, Unit::GigabytesPerSecond},
                  rate(kDecodeBenchmark), whyNoFigure(figures, kDecodeBenchmark))};
}

} // namespace bench

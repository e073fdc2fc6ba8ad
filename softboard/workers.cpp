// workers.cpp - the bands and strips the board's worker threads draw (thread_pool.h), and the
// queue that feeds them.
//
// A batch of queued draws is cut into tasks, each a band of rows, a few neighbouring bands of
// little work, or a strip of one band (below), and any thread takes the next task; a task runs every draw of its band in the order the
// calls came, clipped to the band, so blending reads exactly what the calling thread alone
// would have left there. A triangle of a few bands is queued as its vertices and set up by
// each thread that draws a band of it, from the state as it was; a taller one is set up
// once, on the calling thread. Setup is a function of its inputs alone, so either way it
// gives the very triangle the calling thread alone would have drawn.
//
// A band of many draws that all work out every pixel from its own position, never from the
// span's start (clears, and the loops listed in eachPixelOnItsOwn), is cut into column strips
// as well: the console's glyphs lie in a band or two, and rows alone would leave them to one
// thread. Each draw keeps the box its pixels lie in, so a strip skips the glyphs it misses.
// A span loop may write the few pixels past a span's end back as it found them; so that such
// a write never meets another thread's, the even strips of every band run first and the odd
// ones only once all of those are done.
#include "softboard/workers.h"

#include "platform/vexil3x.h"
#include "softboard/queued_vertices.h"
#include "softboard/shade.h"
#include "softboard/thread_pool.h"
#include "softboard/trace.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace softboard {

namespace {

// Bands at least this many rows high; about four a thread, so that a thread that finishes
// early takes another.
constexpr int kMinBandRows = 4;
constexpr int kBandsPerThread = 4;
// Column strips no narrower than this: a strip must be far wider than the pixels a loop may
// write back past a span's end. Only a band of many draws is cut: one of a few large ones
// has rows enough, and a strip of a row is a short write.
constexpr int kMinStripColumns = 64;
constexpr size_t kStripDraws = 8;
// Neighbouring bands of little work are one task, of about this many pixels at least, so
// that a small batch is drawn by a few threads with less handing on between them.
constexpr uint64_t kTaskPixels = 32768;
// What a draw costs beyond its pixels, counted as pixels: setting a small triangle up and
// walking its rows takes about as long as filling a few hundred pixels, so a batch of small
// triangles is cut into as many tasks as its work needs, not as its few pixels would say.
constexpr uint64_t kDrawWork = 512;
// A batch goes to the workers early, while the calling thread queues the next one, once it
// holds this many draws or pixels (triangles counted by half their box) and the one before
// is drawn; the calling thread waits for that one only when the next holds as many again. The pixels bound what is still undrawn
// however large the triangles: a few milliseconds' work at most.
constexpr size_t kEarlyBatch = 512;
constexpr size_t kFullBatch = 8192;
constexpr uint64_t kEarlyPixels = uint64_t{1} << 20;
constexpr uint64_t kFullPixels = uint64_t{1} << 22;
// Once a batch could go, whether the one before is drawn is asked at every this many draws.
constexpr size_t kDoneAsked = 16;
// A batch the calling thread must wait for (a frame about to be read or shown) and that holds
// less than this, pixels and draws together, it draws alone: handing it on and waiting for
// the last thread to finish would cost more than it saves, and on a busy machine a thread
// that is not running holds the frame up until it runs again.
constexpr uint64_t kParallelWork = uint64_t{1} << 18;
// More than snapping to the sub-pixel grid moves a position (half of 1/256 pixel), in pixels.
constexpr double kSnapMargin = 1.0 / 64;

// The loops whose pixels do not depend on where a span starts: each pixel's values come from
// the planes at its own centre. The ramp loops step along the span from its first pixel, so a
// span of theirs is never cut; a loop not named here is not cut either.
bool eachPixelOnItsOwn(SpanLoop loop)
{
    switch (loop) {
    case SpanLoop::None:
    case SpanLoop::General:
    case SpanLoop::Sse2IteratedBlend:
    case SpanLoop::Avx2IteratedBlend:
    case SpanLoop::Avx512IteratedBlend:
    case SpanLoop::Sse2Textured:
    case SpanLoop::Avx2Textured:
    case SpanLoop::Avx512Textured: return true;
    default: return false;
    }
}

int64_t floorPixel(int64_t subPixels)
{
    return subPixels >= 0 ? subPixels / kSubPixelOne : -((-subPixels + kSubPixelOne - 1) / kSubPixelOne);
}

Rect intersect(const Rect& a, const Rect& b)
{
    return {std::max(a.minX, b.minX), std::max(a.minY, b.minY), std::min(a.maxX, b.maxX), std::min(a.maxY, b.maxY)};
}

} // namespace

int threadsFromEnvironment()
{
    const char* setting = std::getenv("SOFTBOARD_THREADS");
    if (setting == nullptr || *setting == '\0') return 1;
    int value = 0;
    bool sound = true;
    for (const char* p = setting; *p != '\0' && sound; ++p) {
        sound = *p >= '0' && *p <= '9' && (value = value * 10 + (*p - '0')) <= kMaxThreads;
    }
    if (sound) return std::max(value, 1);
    static bool reported = false;
    if (!reported) {
        std::fprintf(stderr, "softboard: SOFTBOARD_THREADS=%s is not a whole number from 0 to %d; one thread draws\n",
                     quoted(setting).c_str(), kMaxThreads);
    }
    reported = true;
    return 1;
}

enum class CommandKind : uint8_t { Clear, Triangle, Vertices };

// Two to a cache line: a task reads every command of its rows.
struct Command {
    Rect area; // a triangle's clip narrowed to its box, or the rectangle a clear fills
    uint32_t pipeline = 0;
    uint32_t index = 0;  // into the batch's triangles, or its floats (Vertices)
    uint16_t state = 0;  // Vertices: into the batch's states
    uint16_t value = 0;  // a clear's colour; Vertices: the slots packed (packedLayout)
    CommandKind kind = CommandKind::Clear;
    uint8_t rasterizer = 0; // Rasterizer
    uint16_t planes = 0;    // Vertices: what setup works out
};
static_assert(sizeof(Command) == 32);

// A command's rows, first | last << 16 (last included; screens have far fewer than 2^16
// rows), in an array of their own, so that a task finds the commands of its rows by reading
// four bytes a command.
uint32_t packedRows(int first, int last) { return uint32_t(first) | uint32_t(last) << 16; }

// Bands first .. last, or columns x0 .. x1 of one band.
struct Task {
    int first, last, x0, x1;
};

// Where a batch's commands, their rows and small triangles' floats are written.
struct QueueStore {
    // Twelve of the largest batches: a batch never reaches the one drawn before it (three
    // would do), and a line is written again only after some hundred batches of the usual
    // size, megabytes later.
    static constexpr size_t kDraws = 12 * kFullBatch;
    static_assert(kDraws >= 3 * kFullBatch);
    explicit QueueStore(size_t floatsPerDraw)
        : commands(kDraws), rows(kDraws), floats(kDraws * floatsPerDraw), floatsPerDraw(floatsPerDraw)
    {
    }
    QueueRing<Command> commands;
    QueueRing<uint32_t> rows;
    QueueRing<float> floats;
    size_t floatsPerDraw;
};

size_t queueStoreDraws() { return QueueStore::kDraws; }

struct alignas(64) DrawBatch final : TaskList {
    FrameBuffer* fb = nullptr;
    const DecodedTexture* texture = nullptr;
    int width = 0, height = 0, bandRows = 1, bandShift = 0, strips = 1, threads = 1;
    // In the store: room for kFullBatch commands and their floats, count of them used.
    Command* commands = nullptr;
    uint32_t* rows = nullptr;
    float* floats = nullptr;
    uint32_t count = 0;
    size_t floatsUsed = 0;
    std::vector<Triangle> triangles;
    std::vector<State> states;
    std::vector<Pipeline> pipelines;
    uint64_t pipelineGeneration = 0;
    // What the calling thread knows of each band, for cutting the batch into tasks; the
    // threads that draw never read it.
    struct Band {
        uint64_t work = 0;       // about what its commands cost, in pixels
        uint32_t draws = 0;
        bool keepsSpans = false; // a command in it must keep its spans whole
    };
    std::vector<Band> bands;
    std::vector<Task> tasks, later;
    uint32_t phaseStart = 0; // tasks from here wait for all those before
    uint64_t pixels = 0;     // about as many as the batch draws

    bool empty() const { return count == 0; }
    // Laid out for this screen, and what it holds samples this texture (or none).
    bool laidOutFor(const FrameBuffer& target, const DecodedTexture* sampled) const
    {
        return fb == &target && width == target.width && height == target.height &&
               (sampled == nullptr || texture == sampled);
    }
    bool full() const { return count == kFullBatch; }
    // About how long the batch takes to draw, counted in pixels.
    uint64_t work() const { return pixels + kDrawWork * count; }

    uint32_t taskCount() const override { return uint32_t(tasks.size()); }
    uint32_t firstPhase() const override { return phaseStart; }
    void runTask(uint32_t index) const override { run(tasks[index]); }

    // Room in the store for a batch about to fill.
    void open(QueueStore& store)
    {
        commands = store.commands.take(kFullBatch);
        rows = store.rows.take(kFullBatch);
        floats = store.floats.take(kFullBatch * store.floatsPerDraw);
    }
    // The batch is filled: the next one is written after it.
    void close(QueueStore& store) const
    {
        store.commands.keep(count);
        store.rows.keep(count);
        store.floats.keep(floatsUsed);
    }

    void layout(FrameBuffer& target, int threads)
    {
        fb = &target;
        if (width == target.width && height == target.height) return;
        width = target.width;
        height = target.height;
        const int wanted = std::max(1, threads * kBandsPerThread);
        // A power of two, so that a row's band is a shift away.
        bandShift = 0;
        while ((1 << bandShift) < std::max(kMinBandRows, (height + wanted - 1) / wanted)) ++bandShift;
        bandRows = 1 << bandShift;
        const int count = std::max(1, (height + bandRows - 1) / bandRows);
        bands.assign(size_t(count), {});
        strips = std::clamp(width / kMinStripColumns, 1, threads);
        this->threads = threads;
    }

    // Only into a batch that is not full.
    void add(const Command& c, int firstRow, int lastRow, bool keepSpans, uint64_t area)
    {
        pixels += area;
        commands[count] = c;
        rows[count] = packedRows(firstRow, lastRow);
        ++count;
        const int first = firstRow >> bandShift, last = lastRow >> bandShift;
        const uint64_t share = (first == last ? area : area / uint64_t(last - first + 1)) + kDrawWork;
        for (int band = first; band <= last; ++band) {
            Band& b = bands[size_t(band)];
            b.work += share;
            b.draws++;
            b.keepsSpans |= keepSpans;
        }
    }

    void plan()
    {
        tasks.clear();
        later.clear();
        const uint64_t enough = std::max(kTaskPixels, work() / uint64_t(2 * threads));
        Task group{0, -1, 0, width};
        uint64_t grouped = 0;
        auto close = [&] {
            if (group.last >= group.first) tasks.push_back(group);
            group = {0, -1, 0, width};
            grouped = 0;
        };
        for (int band = 0; band < int(bands.size()); ++band) {
            const Band& b = bands[size_t(band)];
            if (b.draws == 0) continue;
            if (!b.keepsSpans && strips > 1 && b.draws >= kStripDraws) {
                close();
                for (int s = 0; s < strips; ++s) {
                    const Task t{band, band, width * s / strips, width * (s + 1) / strips};
                    (s % 2 == 0 ? tasks : later).push_back(t);
                }
                continue;
            }
            if (group.last >= group.first && (band != group.last + 1 || grouped >= enough)) close();
            if (group.last < group.first) group.first = band;
            group.last = band;
            grouped += b.work;
        }
        close();
        phaseStart = uint32_t(tasks.size());
        tasks.insert(tasks.end(), later.begin(), later.end());
    }

    // Every command that reaches the task's rows, in call order, clipped to its region: bands
    // side by side are one region, so a triangle across two of them is set up once.
    void run(const Task& task) const
    {
        const int top = task.first * bandRows, bottom = std::min(height, (task.last + 1) * bandRows);
        const Rect region{task.x0, top, task.x1, bottom};
        // A command reaches rows top .. bottom - 1 when its first row is below bottom and its
        // last at top or past it: both tests as one unsigned comparison each.
        const uint32_t lastTop = uint32_t(top) << 16;
        Drawer drawer(*this);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t r = rows[i];
            if ((r & 0xffff) < uint32_t(bottom) && (r & 0xffff0000u) >= lastTop) drawer.draw(commands[i], region);
        }
    }

    // Every command in order over the whole screen: what one thread does with the batch.
    void runAll() const
    {
        const Rect screen{0, 0, width, height};
        Drawer drawer(*this);
        for (uint32_t i = 0; i < count; ++i) drawer.draw(commands[i], screen);
    }

    // Draws commands within a region; keeps the layout of the last vertices it set up.
    class Drawer {
    public:
        explicit Drawer(const DrawBatch& batch) : b_(batch), pixels_(batch.fb->backPixels()) {}
        void draw(const Command& c, const Rect& region)
        {
            const Rect r = intersect(c.area, region);
            if (r.empty()) return;
            const int width = b_.width;
            switch (c.kind) {
            case CommandKind::Clear:
                if (r.minX == 0 && r.maxX == width) {
                    fillPixels(pixels_ + size_t(r.minY) * size_t(width), size_t(r.maxY - r.minY) * size_t(width),
                               c.value);
                    break;
                }
                for (int y = r.minY; y < r.maxY; ++y) {
                    fillPixels(pixels_ + size_t(y) * size_t(width) + size_t(r.minX), size_t(r.maxX - r.minX), c.value);
                }
                break;
            case CommandKind::Triangle:
                shadeTriangle(b_.pipelines[c.pipeline], b_.triangles[c.index], *b_.fb, r, *b_.texture,
                              Rasterizer(c.rasterizer));
                break;
            case CommandKind::Vertices: {
                const float* v = b_.floats + c.index;
                if (c.value != slots_) {
                    slots_ = c.value;
                    layout_ = packedLayout(slots_);
                    stride_ = packedFloats(slots_);
                }
                Triangle tri;
                if (setupTriangle(b_.states[c.state], layout_, b_.height, v, v + stride_, v + 2 * stride_, tri,
                                  c.planes) == SetupResult::Draw) {
                    shadeTriangle(b_.pipelines[c.pipeline], tri, *b_.fb, r, *b_.texture, Rasterizer(c.rasterizer));
                }
                break;
            }
            }
        }

    private:
        const DrawBatch& b_;
        uint16_t* pixels_;
        uint32_t slots_ = ~0u; // the slots of layout_
        VertexLayout layout_{};
        int stride_ = 0;       // floats of a vertex packed by layout_
    };

    void reset()
    {
        for (Band& b : bands) b = {};
        count = 0;
        floatsUsed = 0;
        triangles.clear();
        states.clear();
        pipelines.clear();
        tasks.clear();
        texture = nullptr;
        pixels = 0;
    }
};

DrawQueue::DrawQueue(int threads)
    : threads_(std::clamp(threads, 1, kMaxThreads)), filling_(std::make_unique<DrawBatch>()),
      running_(std::make_unique<DrawBatch>()), plan_(std::make_unique<FetchPlan>()),
      store_(std::make_unique<QueueStore>(size_t(3 * packedFloats(slotsSetupReads(kAllPlanes)))))
{
    filling_->open(*store_);
}

DrawQueue::~DrawQueue()
{
    // What was queued and never shown is dropped; what the threads are drawing is waited for,
    // as it refers to this queue's batches.
    if (runningBusy_) completeTasks();
}

bool DrawQueue::prepare(FrameBuffer& fb, const DecodedTexture* texture)
{
    DrawBatch& b = *filling_;
    if (b.laidOutFor(fb, texture)) return true;
    if (!b.empty() && (b.fb != &fb || b.width != fb.width || b.height != fb.height ||
                       (texture != nullptr && b.texture != nullptr && b.texture != texture))) {
        finish();
    }
    filling_->layout(fb, threads_);
    if (texture != nullptr) filling_->texture = texture;
    return true;
}

void DrawQueue::addTriangle(FrameBuffer& fb, const Pipeline& pipeline, uint64_t pipelineGeneration,
                            const State& state, const VertexLayout& layout, const void* a, const void* b,
                            const void* c, uint32_t planes, const Rect& clip, const DecodedTexture& texture,
                            Rasterizer rasterizer)
{
    if (clip.empty()) return;
    FetchPlan& plan = *plan_;
    if (!plan.fits(layout, planes)) plan.make(layout, planes);
    if ((plan.declared & (1u << int(Slot::XY))) == 0) return;
    if (!filling_->laidOutFor(fb, &texture)) prepare(fb, &texture);
    DrawBatch& batch = *filling_;
    // Only what setup reads, packed: the caller's records need hold no more. XY comes first.
    const size_t at = batch.floatsUsed;
    const size_t stride = plan.floats;
    float* packed = batch.floats + at;
    plan.fetch(a, b, c, packed);
    // The rows and columns whose pixel centres the triangle can cover, from its positions
    // before they are snapped, widened by more than snapping moves a position (half a
    // sub-pixel). A position setup refuses draws nothing, here as there.
    const float x0 = packed[0], y0 = packed[1], x1 = packed[stride], y1 = packed[stride + 1];
    const float x2 = packed[2 * stride], y2 = packed[2 * stride + 1];
    auto inRange = [](float v) { return std::fabs(v) < float(kMaxCoordinatePixels); };
    if (!(inRange(x0) & inRange(y0) & inRange(x1) & inRange(y1) & inRange(x2) & inRange(y2))) return;
    // The least and greatest of floats are floats: taken before the move to double, they are
    // what the doubles' would be; and as h - y rounds the same way for every y, the flipped
    // rows' least and greatest are h less the greatest and the least.
    const double left = std::min({x0, x1, x2}), right = std::max({x0, x1, x2});
    const double least = std::min({y0, y1, y2}), greatest = std::max({y0, y1, y2});
    const bool flipped = state.origin == VX_ORIGIN_LOWER_LEFT;
    const double top = flipped ? double(fb.height) - greatest : least;
    const double bottom = flipped ? double(fb.height) - least : greatest;
    int64_t first = std::max<int64_t>(clip.minY, ceilOf(top - 0.5 - kSnapMargin));
    int64_t last = std::min<int64_t>(clip.maxY - 1, floorOf(bottom - 0.5 + kSnapMargin));
    if (first > last) return;
    if (batch.pipelines.empty() || batch.pipelineGeneration != pipelineGeneration) {
        batch.pipelines.push_back(pipeline);
        batch.pipelineGeneration = pipelineGeneration;
    }
    // Each draw's area is its clip narrowed to the box its pixels lie in, so that a band or
    // strip it misses skips it. A span is never cut by it: every covered pixel is inside.
    Command command;
    command.pipeline = uint32_t(batch.pipelines.size() - 1);
    command.rasterizer = uint8_t(rasterizer);
    const bool keepSpans = !eachPixelOnItsOwn(pipeline.loop);
    if (last - first < 2 * int64_t(batch.bandRows)) {
        const int64_t x0 = std::max<int64_t>(clip.minX, ceilOf(left - 0.5 - kSnapMargin));
        const int64_t x1 = std::min<int64_t>(clip.maxX, floorOf(right - 0.5 + kSnapMargin) + 1);
        if (x0 >= x1) return;
        if (batch.states.empty() || std::memcmp(&batch.states.back(), &state, sizeof state) != 0) {
            batch.states.push_back(state);
        }
        batch.floatsUsed = at + 3 * stride;
        command.kind = CommandKind::Vertices;
        command.index = uint32_t(at);
        command.state = uint16_t(batch.states.size() - 1);
        command.value = uint16_t(plan.slots);
        command.planes = uint16_t(planes);
        command.area = {int(x0), int(first), int(x1), int(last + 1)};
        batch.add(command, int(first), int(last), keepSpans, uint64_t(x1 - x0) * uint64_t(last - first + 1) / 2);
    } else {
        Triangle tri;
        if (setupTriangle(state, layout, fb.height, a, b, c, tri, planes) != SetupResult::Draw) return;
        first = std::max<int64_t>(clip.minY, floorPixel(tri.minY));
        last = std::min<int64_t>(clip.maxY - 1, floorPixel(tri.maxY));
        if (first > last) return;
        const int64_t x0 = std::max<int64_t>(clip.minX, floorPixel(tri.minX));
        const int64_t x1 = std::min<int64_t>(clip.maxX - 1, floorPixel(tri.maxX));
        if (x0 > x1) return;
        command.area = {int(x0), int(first), int(x1 + 1), int(last + 1)};
        command.kind = CommandKind::Triangle;
        command.index = uint32_t(batch.triangles.size());
        batch.triangles.push_back(tri);
        batch.add(command, int(first), int(last), keepSpans, uint64_t(x1 - x0 + 1) * uint64_t(last - first + 1) / 2);
    }
    startNext();
}

void DrawQueue::addClear(FrameBuffer& fb, const Rect& rect, uint16_t colour)
{
    if (rect.empty()) return;
    prepare(fb, nullptr);
    DrawBatch& b = *filling_;
    Command c;
    c.area = rect;
    c.kind = CommandKind::Clear;
    c.value = colour;
    b.add(c, rect.minY, rect.maxY - 1, false, uint64_t(rect.maxX - rect.minX) * uint64_t(rect.maxY - rect.minY));
    startNext();
}

void DrawQueue::startNext()
{
    DrawBatch& b = *filling_;
    const size_t queued = b.count;
    if (queued < kEarlyBatch && b.pixels < kEarlyPixels) return;
    if (runningBusy_) {
        // Whether the threads are done is a line they write as they finish tasks: asked only
        // every so often, it costs the calling thread little.
        if (!b.full() && b.pixels < kFullPixels && ((queued % kDoneAsked) != 0 || !tasksDone())) return;
        completeTasks();
        running_->reset();
        runningBusy_ = false;
    }
    b.close(*store_);
    std::swap(filling_, running_);
    filling_->open(*store_);
    running_->plan();
    publishTasks(*running_, threads_ - 1);
    runningBusy_ = true;
}

void DrawQueue::finish()
{
    if (runningBusy_) {
        completeTasks();
        running_->reset();
        runningBusy_ = false;
    }
    DrawBatch& b = *filling_;
    if (b.empty()) return;
    if (b.work() < kParallelWork) {
        b.runAll();
    } else {
        b.plan();
        publishTasks(b, threads_ - 1);
        completeTasks();
    }
    b.close(*store_);
    b.reset();
    b.open(*store_);
}

bool DrawQueue::idle() const { return !runningBusy_ && filling_->empty(); }

} // namespace softboard

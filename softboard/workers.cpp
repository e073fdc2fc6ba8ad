// workers.cpp - the board's worker threads, the bands they draw, and the queue that feeds them.
//
// A batch of queued draws is cut into tasks, each a band of rows (or a strip of one, below),
// and any thread takes the next task; a task runs every draw of its band in the order the
// calls came, clipped to the band, so blending reads exactly what the calling thread alone
// would have left there. Triangles are set up once, on the calling thread.
//
// A band whose draws all work out every pixel from its own position, never from the span's
// start (clears, and the loops listed in eachPixelOnItsOwn), is cut into column strips as well:
// the console's glyphs lie in a band or two, and rows alone would leave them to one thread.
// A span loop may write the few pixels past a span's end back as it found them; so that such
// a write never meets another thread's, the even strips of every band run first and the odd
// ones only once all of those are done.
#include "softboard/workers.h"

#include "softboard/shade.h"
#include "softboard/trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>

namespace softboard {

namespace {

// A worker that has nothing to do keeps looking for work this long before it sleeps: waking
// a sleeping thread costs some 250-300 us, longer than a frame's worth of drawing.
constexpr auto kSpinTime = std::chrono::microseconds(2000);
// Bands at least this many rows high; about four a thread, so that a thread that finishes
// early takes another.
constexpr int kMinBandRows = 4;
constexpr int kBandsPerThread = 4;
// Column strips no narrower than this: a strip must be far wider than the pixels a loop may
// write back past a span's end. Only a band of many draws is cut: one of a few large ones
// has rows enough, and a strip of a row is a short write.
constexpr int kMinStripColumns = 64;
constexpr size_t kStripDraws = 8;
// A batch goes to the workers early, while the calling thread queues the next one, once it
// holds this many draws or pixels (triangles counted by half their box); the calling thread
// waits for it when the next one holds as many again. The pixels bound what is still undrawn
// however large the triangles: a few milliseconds' work at most.
constexpr size_t kEarlyBatch = 512;
constexpr size_t kFullBatch = 8192;
constexpr uint64_t kEarlyPixels = uint64_t{1} << 20;
constexpr uint64_t kFullPixels = uint64_t{1} << 22;

inline void cpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// One step of a wait that spins: a pause, and every so often the core given to whatever else
// wants it. On a busy machine a thread spinning in a waiting thread's place would otherwise
// keep it, or the thread that holds the last task, from running; on an idle one giving the
// core away costs well under a microsecond.
inline void spinStep(int step)
{
    cpuPause();
    if (step % 64 == 63) std::this_thread::yield();
}

// The loops whose pixels do not depend on where a span starts: each pixel's values come from
// the planes at its own centre. The ramp loops step along the span from its first pixel, so a
// span of theirs is never cut; a loop not named here is not cut either.
bool eachPixelOnItsOwn(SpanLoop loop)
{
    switch (loop) {
    case SpanLoop::None:
    case SpanLoop::General:
    case SpanLoop::Sse2IteratedBlend:
    case SpanLoop::Sse2Textured: return true;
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

struct Command {
    Triangle tri; // a triangle's; unused by a clear
    Rect area;    // a triangle's clip, or the rectangle a clear fills
    uint32_t pipeline = 0;
    Rasterizer rasterizer = Rasterizer::Fast;
    bool clear = false;
    uint16_t colour = 0;
};

struct Task {
    int band, x0, x1;
};

struct DrawBatch {
    FrameBuffer* fb = nullptr;
    const DecodedTexture* texture = nullptr;
    int width = 0, height = 0, bandRows = 1, strips = 1;
    std::vector<Command> commands;
    std::vector<Pipeline> pipelines;
    uint64_t pipelineGeneration = 0;
    std::vector<std::vector<uint32_t>> bands; // each band's commands, in order
    std::vector<uint8_t> bandKeepsSpans;      // a command in the band must keep its spans whole
    std::vector<int> used;                    // the bands with commands
    std::vector<Task> tasks, later;
    uint32_t firstPhase = 0; // tasks from here wait for all those before
    uint64_t pixels = 0;     // about as many as the batch draws

    bool empty() const { return commands.empty(); }

    void layout(FrameBuffer& target, int threads)
    {
        fb = &target;
        if (width == target.width && height == target.height) return;
        width = target.width;
        height = target.height;
        const int wanted = std::max(1, threads * kBandsPerThread);
        bandRows = std::max(kMinBandRows, (height + wanted - 1) / wanted);
        const int count = std::max(1, (height + bandRows - 1) / bandRows);
        bands.assign(size_t(count), {});
        bandKeepsSpans.assign(size_t(count), 0);
        strips = std::clamp(width / kMinStripColumns, 1, threads);
    }

    void add(const Command& c, int firstRow, int lastRow, bool keepSpans, uint64_t area)
    {
        pixels += area;
        const uint32_t index = uint32_t(commands.size());
        commands.push_back(c);
        for (int band = firstRow / bandRows; band <= lastRow / bandRows; ++band) {
            if (bands[size_t(band)].empty()) used.push_back(band);
            bands[size_t(band)].push_back(index);
            bandKeepsSpans[size_t(band)] |= keepSpans ? 1 : 0;
        }
    }

    void plan()
    {
        tasks.clear();
        later.clear();
        for (const int band : used) {
            if (bandKeepsSpans[size_t(band)] || strips == 1 || bands[size_t(band)].size() < kStripDraws) {
                tasks.push_back({band, 0, width});
                continue;
            }
            for (int s = 0; s < strips; ++s) {
                const Task t{band, width * s / strips, width * (s + 1) / strips};
                (s % 2 == 0 ? tasks : later).push_back(t);
            }
        }
        firstPhase = uint32_t(tasks.size());
        tasks.insert(tasks.end(), later.begin(), later.end());
    }

    void run(const Task& task) const
    {
        const int top = task.band * bandRows;
        const Rect region{task.x0, top, task.x1, std::min(height, top + bandRows)};
        uint16_t* pixels = fb->backPixels();
        for (const uint32_t index : bands[size_t(task.band)]) {
            const Command& c = commands[index];
            const Rect r = intersect(c.area, region);
            if (r.empty()) continue;
            if (c.clear && r.minX == 0 && r.maxX == width) {
                fillPixels(pixels + size_t(r.minY) * size_t(width), size_t(r.maxY - r.minY) * size_t(width), c.colour);
            } else if (c.clear) {
                for (int y = r.minY; y < r.maxY; ++y) {
                    fillPixels(pixels + size_t(y) * size_t(width) + size_t(r.minX), size_t(r.maxX - r.minX), c.colour);
                }
            } else {
                shadeTriangle(pipelines[c.pipeline], c.tri, *fb, r, *texture, c.rasterizer);
            }
        }
    }

    void reset()
    {
        for (const int band : used) {
            bands[size_t(band)].clear();
            bandKeepsSpans[size_t(band)] = 0;
        }
        used.clear();
        commands.clear();
        pipelines.clear();
        tasks.clear();
        texture = nullptr;
        pixels = 0;
    }
};

namespace {

// The threads, and the one batch they work on at a time. A ticket holds what a thread needs
// to take a task: the batch's number, its task count and the next task, in one word, so that
// taking a task is one compare-and-swap and no thread ever takes one of a batch that is not
// yet, or no longer, there.
class Pool {
public:
    Pool()
    {
        pthread_mutex_init(&mutex_, nullptr);
        pthread_cond_init(wake_, nullptr);
    }
    ~Pool() { stop(); }

    void publish(DrawBatch& batch, int workers)
    {
        start(workers);
        batch_ = &batch;
        count_ = uint32_t(batch.tasks.size());
        finished_.store(0, std::memory_order_relaxed);
        generation_ = (generation_ + 1) & kGenerationMask;
        ticket_.store((uint64_t(generation_) << 40) | (uint64_t(count_) << 20), std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) > 0) {
            pthread_mutex_lock(&mutex_);
            pthread_cond_broadcast(wake_);
            pthread_mutex_unlock(&mutex_);
        }
    }

    // The calling thread takes tasks too, then waits for the batch's last one.
    void complete()
    {
        if (batch_ == nullptr) return;
        while (takeOne()) {
        }
        for (int step = 0; finished_.load(std::memory_order_acquire) != count_; ++step) spinStep(step);
        batch_ = nullptr;
    }

    void stop()
    {
        complete();
        if (threads_.empty()) return;
        stopping_.store(true, std::memory_order_seq_cst);
        pthread_mutex_lock(&mutex_);
        pthread_cond_broadcast(wake_);
        pthread_mutex_unlock(&mutex_);
        for (const pthread_t t : threads_) pthread_join(t, nullptr);
        threads_.clear();
        stopping_.store(false, std::memory_order_seq_cst);
    }

    // fork(): the child has none of the threads, and a lock one of them held would stay held
    // there; so the parent finishes its batch and holds the lock over the fork. The child
    // has no threads (new ones start when it draws) and a condition of its own: the old one
    // counts waiters that are not there.
    void beforeFork()
    {
        complete();
        pthread_mutex_lock(&mutex_);
    }
    void afterForkInParent() { pthread_mutex_unlock(&mutex_); }
    void afterForkInChild()
    {
        threads_.clear();
        sleepers_.store(0);
        // The old condition is left as it is (it may not be destroyed with waiters on it).
        if (auto* fresh = new (std::nothrow) pthread_cond_t) wake_ = fresh;
        pthread_cond_init(wake_, nullptr);
        pthread_mutex_unlock(&mutex_);
    }

private:
    static constexpr uint32_t kGenerationMask = 0xffffff;
    static constexpr uint64_t kField = 0xfffff;
    static uint32_t nextOf(uint64_t ticket) { return uint32_t(ticket & kField); }
    static uint32_t countOf(uint64_t ticket) { return uint32_t((ticket >> 20) & kField); }

    void start(int workers)
    {
        if (int(threads_.size()) == workers) return;
        stop();
        static pthread_once_t once = PTHREAD_ONCE_INIT;
        pthread_once(&once, [] {
            pthread_atfork([] { pool().beforeFork(); }, [] { pool().afterForkInParent(); },
                           [] { pool().afterForkInChild(); });
        });
        // The workers take no signals: the program's handlers run on its own thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        for (int i = 0; i < workers; ++i) {
            pthread_t t;
            if (pthread_create(&t, nullptr, &Pool::main, this) != 0) break; // the others draw
            threads_.push_back(t);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

public:
    static Pool& pool();

private:
    bool takeOne()
    {
        uint64_t t = ticket_.load(std::memory_order_acquire);
        while (nextOf(t) < countOf(t)) {
            if (ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
                runTask(nextOf(t));
                return true;
            }
        }
        return false;
    }

    void runTask(uint32_t index)
    {
        const DrawBatch& batch = *batch_;
        if (index >= batch.firstPhase) {
            for (int step = 0; finished_.load(std::memory_order_acquire) < batch.firstPhase; ++step) spinStep(step);
        }
        batch.run(batch.tasks[index]);
        finished_.fetch_add(1, std::memory_order_release);
    }

    static void* main(void* self)
    {
        static_cast<Pool*>(self)->work();
        return nullptr;
    }

    void work()
    {
        for (;;) {
            if (takeOne()) continue;
            const uint64_t seen = ticket_.load(std::memory_order_acquire);
            if (nextOf(seen) < countOf(seen)) continue;
            if (stopping_.load(std::memory_order_acquire)) return;
            bool moved = false;
            const auto until = std::chrono::steady_clock::now() + kSpinTime;
            for (int i = 1; !moved; ++i) {
                spinStep(i);
                moved = ticket_.load(std::memory_order_relaxed) != seen || stopping_.load(std::memory_order_relaxed);
                if (!moved && i % 256 == 0 && std::chrono::steady_clock::now() > until) break;
            }
            if (moved) continue;
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            pthread_mutex_lock(&mutex_);
            while (ticket_.load(std::memory_order_seq_cst) == seen && !stopping_.load(std::memory_order_seq_cst)) {
                pthread_cond_wait(wake_, &mutex_);
            }
            pthread_mutex_unlock(&mutex_);
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        }
    }

    pthread_mutex_t mutex_;
    pthread_cond_t firstWake_;
    pthread_cond_t* wake_ = &firstWake_;
    std::vector<pthread_t> threads_;
    std::atomic<uint64_t> ticket_{0};
    std::atomic<uint32_t> finished_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stopping_{false};
    DrawBatch* batch_ = nullptr; // written by the calling thread before the ticket that names it
    uint32_t count_ = 0;
    uint32_t generation_ = 0;
};

// One pool for the process; its destructor (at exit, or when the library is unloaded) leaves
// no thread running even when the program never shut the board down.
Pool thePool;
Pool& Pool::pool() { return thePool; }

} // namespace

DrawQueue::DrawQueue(int threads)
    : threads_(std::clamp(threads, 1, kMaxThreads)), filling_(std::make_unique<DrawBatch>()),
      running_(std::make_unique<DrawBatch>())
{
}

DrawQueue::~DrawQueue()
{
    // What was queued and never shown is dropped; what the threads are drawing is waited for,
    // as it refers to this queue's batches.
    if (runningBusy_) thePool.complete();
}

void DrawQueue::addTriangle(FrameBuffer& fb, const Pipeline& pipeline, uint64_t pipelineGeneration,
                            const Triangle& tri, const Rect& clip, const DecodedTexture& texture,
                            Rasterizer rasterizer)
{
    if (clip.empty()) return;
    const int64_t first = std::max<int64_t>(clip.minY, floorPixel(tri.minY));
    const int64_t last = std::min<int64_t>(clip.maxY - 1, floorPixel(tri.maxY));
    if (first > last) return;
    if (!filling_->empty() && (filling_->fb != &fb || filling_->width != fb.width || filling_->height != fb.height ||
                               filling_->texture != &texture)) {
        finish();
    }
    DrawBatch& b = *filling_;
    b.layout(fb, threads_);
    b.texture = &texture;
    if (b.pipelines.empty() || b.pipelineGeneration != pipelineGeneration) {
        b.pipelines.push_back(pipeline);
        b.pipelineGeneration = pipelineGeneration;
    }
    Command c;
    c.tri = tri;
    c.area = clip;
    c.pipeline = uint32_t(b.pipelines.size() - 1);
    c.rasterizer = rasterizer;
    const int64_t left = std::max<int64_t>(clip.minX, floorPixel(tri.minX));
    const int64_t right = std::min<int64_t>(clip.maxX - 1, floorPixel(tri.maxX));
    const uint64_t box = right >= left ? uint64_t(right - left + 1) * uint64_t(last - first + 1) : 0;
    b.add(c, int(first), int(last), !eachPixelOnItsOwn(pipeline.loop), box / 2);
    startNext();
}

void DrawQueue::addClear(FrameBuffer& fb, const Rect& rect, uint16_t colour)
{
    if (rect.empty()) return;
    if (!filling_->empty() && (filling_->fb != &fb || filling_->width != fb.width || filling_->height != fb.height)) {
        finish();
    }
    DrawBatch& b = *filling_;
    b.layout(fb, threads_);
    Command c;
    c.area = rect;
    c.clear = true;
    c.colour = colour;
    b.add(c, rect.minY, rect.maxY - 1, false, uint64_t(rect.maxX - rect.minX) * uint64_t(rect.maxY - rect.minY));
    startNext();
}

void DrawQueue::startNext()
{
    const size_t queued = filling_->commands.size();
    const uint64_t pixels = filling_->pixels;
    if (queued < kEarlyBatch && pixels < kEarlyPixels) return;
    if (runningBusy_) {
        if (queued < kFullBatch && pixels < kFullPixels) return;
        thePool.complete();
        running_->reset();
        runningBusy_ = false;
    }
    std::swap(filling_, running_);
    running_->plan();
    thePool.publish(*running_, threads_ - 1);
    runningBusy_ = true;
}

void DrawQueue::finish()
{
    if (runningBusy_) {
        thePool.complete();
        running_->reset();
        runningBusy_ = false;
    }
    if (filling_->empty()) return;
    filling_->plan();
    thePool.publish(*filling_, threads_ - 1);
    thePool.complete();
    filling_->reset();
}

bool DrawQueue::idle() const { return !runningBusy_ && filling_->empty(); }

void stopWorkers() { thePool.stop(); }

} // namespace softboard

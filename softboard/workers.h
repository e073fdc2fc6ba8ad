// workers.h - drawing on several cores: triangles and clears queued on the calling thread,
// binned to bands of rows, and drawn by the board's own worker threads, each band's work in
// the order it was queued, so every pixel comes out as the calling thread alone draws it.
#ifndef SOFTBOARD_WORKERS_H
#define SOFTBOARD_WORKERS_H

#include "softboard/framebuffer.h"
#include "softboard/pipeline.h"
#include "softboard/raster.h"
#include "softboard/setup.h"
#include "softboard/state.h"
#include "softboard/texture.h"
#include "softboard/thread_pool.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace softboard {

constexpr int kMaxThreads = 256;

// SOFTBOARD_THREADS=N: the threads that draw, the calling thread among them. Unset, empty,
// 0 or 1 draw on the calling thread alone; anything but a whole number up to kMaxThreads is
// named once on standard error and draws on the calling thread alone.
int threadsFromEnvironment();

// The draws the queue writes before it writes the same memory again (the first batches'
// memory comes round again only after this many, so that the threads have long let go of it).
size_t queueStoreDraws();

struct DrawBatch;
struct FetchPlan;
struct QueueStore;

// The queue of one board. Whatever reads or shows the back buffer, reallocates it, or
// changes what queued work refers to (the decoded texture) calls finish() first.
class DrawQueue {
public:
    explicit DrawQueue(int threads = 1);
    ~DrawQueue();
    DrawQueue(const DrawQueue&) = delete;
    DrawQueue& operator=(const DrawQueue&) = delete;

    // More than one thread draws: triangles and clears go through the queue.
    bool threaded() const { return threads_ > 1; }
    int threads() const { return threads_; }

    // A triangle of the caller's vertex records, a, b and c, drawn as setupTriangle and
    // shadeTriangle draw it; its records are read before the call returns. pipelineGeneration
    // names the pipeline: a new number for every new choice, so that one copy serves all the
    // triangles drawn with it. texture must stay as it is until finish().
    void addTriangle(FrameBuffer& fb, const Pipeline& pipeline, uint64_t pipelineGeneration, const State& state,
                     const VertexLayout& layout, const void* a, const void* b, const void* c, uint32_t planes,
                     const Rect& clip, const DecodedTexture& texture, Rasterizer rasterizer);
    void addClear(FrameBuffer& fb, const Rect& rect, uint16_t colour);
    // Every queued draw written to the back buffer.
    void finish();
    bool idle() const;

private:
    // The batch being filled, laid out for fb; what was queued for another screen or texture
    // is drawn first.
    bool prepare(FrameBuffer& fb, const DecodedTexture* texture);
    void startNext();
    int threads_;
    std::unique_ptr<DrawBatch> filling_, running_;
    std::unique_ptr<FetchPlan> plan_; // how the caller's vertex records are copied
    std::unique_ptr<QueueStore> store_; // where the batches are written
    bool runningBusy_ = false;
};

} // namespace softboard

#endif

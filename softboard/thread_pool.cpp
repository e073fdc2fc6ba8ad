// thread_pool.cpp - the board's worker threads: how they take tasks, spin, sleep, live
// through fork() and leave no thread running at the end.
#include "softboard/thread_pool.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>

namespace softboard {

namespace {

// A worker that has nothing to do keeps looking for work this long before it sleeps: waking
// a sleeping thread costs some 250-300 us, longer than a frame's worth of drawing; spinning
// much longer would take cores from whatever else the machine runs.
constexpr auto kSpinTime = std::chrono::microseconds(500);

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

    void publish(const TaskList& batch, int workers)
    {
        start(workers);
        batch_ = &batch;
        count_ = batch.taskCount();
        firstPhase_ = batch.firstPhase();
        finished_.store(0, std::memory_order_relaxed);
        generation_ = (generation_ + 1) & kGenerationMask;
        ticket_.store((uint64_t(generation_) << 40) | (uint64_t(count_) << 20), std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) > 0) {
            pthread_mutex_lock(&mutex_);
            pthread_cond_broadcast(wake_);
            pthread_mutex_unlock(&mutex_);
        }
    }

    // The batch handed on last is drawn (or none was).
    bool done() const { return batch_ == nullptr || finished_.load(std::memory_order_acquire) == count_; }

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
        started_ = 0;
        if (threads_.empty()) return;
        stopping_.store(true, std::memory_order_seq_cst);
        pthread_mutex_lock(&mutex_);
        pthread_cond_broadcast(wake_);
        pthread_mutex_unlock(&mutex_);
        for (const pthread_t t : threads_) pthread_join(t, nullptr);
        threads_.clear();
        started_ = 0;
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
        started_ = 0;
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
        if (started_ == workers) return;
        stop();
        started_ = workers;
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
        if (index >= firstPhase_) {
            for (int step = 0; finished_.load(std::memory_order_acquire) < firstPhase_; ++step) spinStep(step);
        }
        batch_->runTask(index);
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
    int started_ = 0; // the workers asked for; fewer run if the system would not start them all
    std::atomic<uint64_t> ticket_{0};
    std::atomic<uint32_t> finished_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stopping_{false};
    const TaskList* batch_ = nullptr; // written by the calling thread before the ticket that names it
    uint32_t count_ = 0;
    uint32_t firstPhase_ = 0; // the batch's: tasks from here wait for all those before
    uint32_t generation_ = 0;
};

// One pool for the process; its destructor (at exit, or when the library is unloaded) leaves
// no thread running even when the program never shut the board down.
Pool thePool;
Pool& Pool::pool() { return thePool; }

} // namespace

void publishTasks(const TaskList& batch, int workers) { thePool.publish(batch, workers); }
bool tasksDone() { return thePool.done(); }
void completeTasks() { thePool.complete(); }
void stopWorkers() { thePool.stop(); }

} // namespace softboard

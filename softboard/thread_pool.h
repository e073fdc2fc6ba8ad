// thread_pool.h - the board's own worker threads, one set for the process, and the one batch
// of tasks they work on at a time.
#ifndef SOFTBOARD_THREAD_POOL_H
#define SOFTBOARD_THREAD_POOL_H

#include <cstdint>

namespace softboard {

// Work cut into tasks that any thread may take, in any order, except that the tasks from
// firstPhase() on start only once all those before are done.
class TaskList {
public:
    virtual uint32_t taskCount() const = 0;
    virtual uint32_t firstPhase() const = 0;
    virtual void runTask(uint32_t index) const = 0;

protected:
    ~TaskList() = default;
};

// The batch handed to the threads, with workers of them besides the calling thread (started
// or stopped to that number first). It must stay as it is until completeTasks().
void publishTasks(const TaskList& batch, int workers);
// The batch handed on last is drawn (or none was).
bool tasksDone();
// The calling thread takes tasks too, then waits for the batch's last one.
void completeTasks();

// No thread of the board's left running (grVexilShutdown; also at exit or when the library
// is unloaded).
void stopWorkers();

} // namespace softboard

#endif

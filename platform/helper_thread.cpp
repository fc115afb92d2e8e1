/*
 * Runs queued work on one lazily started thread, or on the caller's thread when only one core is
 * usable. Start shares a State between the returned Task and the queue; Loop takes it out and runs
 * it, and Wait sleeps until its `done` flag is set. Worker's mutex guards the queue and the stop
 * flag, while each State has its own for completion.
 */
#include "platform/helper_thread.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace velmora {

struct HelperThread::Task::State {
    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    void Run() {
        work();
        const std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    }
};

namespace {

using TaskState = std::shared_ptr<HelperThread::Task::State>;

class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker() {
        {
            // Set under the lock, or the worker could test the flag, miss the change and then
            // sleep through the notification.
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void Queue(TaskState task) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

private:
    void Loop() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Reached with an empty queue only when stopping, so tasks still queued at shutdown
            // run first.
            if (queue_.empty()) return;
            TaskState task = std::move(queue_.front());
            queue_.pop_front();
            // Unlocked while the task runs, so that Queue does not block for its whole length.
            lock.unlock();
            task->Run();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TaskState> queue_;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest exists
};

}  // namespace

HelperThread::Task::Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
HelperThread::Task::Task(Task&&) noexcept = default;
HelperThread::Task::~Task() {
    // A moved-from task has no state and nothing to wait for.
    if (state_) Wait();
}

void HelperThread::Task::Wait() {
    std::unique_lock lock(state_->mutex);
    state_->finished.wait(lock, [this] { return state_->done; });
}

// A process held to one core by its affinity has no second core, however many
// the machine has.
unsigned UsableCores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

bool HelperThread::Available() {
    // An unknown count of 0 also means no helper.
    static const bool available = UsableCores() > 1;
    return available;
}

namespace {

Worker& TheWorker() {
    static Worker worker;
    return worker;
}

}  // namespace

void HelperThread::Prepare() {
    if (Available()) TheWorker();
}

HelperThread::Task HelperThread::Start(std::function<void()> work) {
    auto state = std::make_shared<Task::State>();
    state->work = std::move(work);
    if (!Available()) {
        state->Run();
    } else {
        TheWorker().Queue(state);
    }
    return Task(std::move(state));
}

}  // namespace velmora

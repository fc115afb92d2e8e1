#pragma once

#include <functional>
#include <memory>

namespace velmora {

// The cores this process may run on (its affinity mask where the system has one);
// 0 when unknown.
unsigned UsableCores();

// The process's one helper thread, for work that splits in two without changing its
// result: the caller runs one half while the helper runs the other. Started on first
// use and kept for the process's life, so a split costs no thread start.
//
// A machine with one core has no helper; callers then run both halves in turn, which
// is the same code on one thread.
class HelperThread {
public:
    // A task handed to the helper. Wait() returns once it has run; the destructor waits
    // too, so a task never outlives what it refers to.
    class Task {
    public:
        Task(Task&&) noexcept;
        Task& operator=(Task&&) = delete;
        ~Task();
        void Wait();

        struct State;  // the work and its end, shared with the helper

    private:
        friend class HelperThread;
        explicit Task(std::shared_ptr<State> state);
        std::shared_ptr<State> state_;
    };

    // Whether this machine has a second core for the helper.
    static bool Available();

    // Starts the helper now, where there is one, so that the first split does not
    // wait for a thread to start. Programs call it early; it is optional.
    static void Prepare();

    // Queues `work` for the helper. Tasks run one at a time in the order given; a task
    // must not wait for a later one. `work` must not throw. Where Available() is false,
    // runs `work` at once on the caller's thread.
    static Task Start(std::function<void()> work);
};

}  // namespace velmora

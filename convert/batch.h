#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert/webp_export.h"
#include "platform/cancel_flag.h"

// Many files through one conversion, on several threads. The window and the
// command line both run their batches here; neither knows about threads.
namespace velmora {

// Bytes of the bitmap a source decodes to, read from its header (PNG, BMP,
// JPEG, GIF, WebP); nothing for any other source or an unreadable one.
std::optional<uint64_t> SourceBitmapBytes(const std::string& source);

// The bitmap bytes the pixel limit allows one load: the budget of a batch.
uint64_t DefaultBitmapBudget();

// The cores this process may use, at least one.
unsigned DefaultWorkerCount();

struct BatchJob {
    std::string source;
    std::string destination;
};

enum class BatchStatus { Saved, Failed, Cancelled };

struct BatchOutcome {
    size_t index = 0;  // the job's place in the list given
    BatchStatus status = BatchStatus::Cancelled;
    std::string message;  // why it failed; empty otherwise
};

// Runs one job: the same conversion a single file gets. Raises to fail it,
// CancelledError when it stopped at `cancel`.
using BatchCommand = std::function<void(const BatchJob& job, size_t index, const CancelFlag& cancel,
                                        const ProgressSink& progress)>;

// Bytes of bitmap a job will hold at its peak; nothing when that cannot be told
// from the source, which then runs alone.
using BitmapEstimate = std::function<std::optional<uint64_t>(const BatchJob& job)>;

// Called one at a time, never at once, from the worker threads; a window hands
// them to its own thread. They may call Cancel but must neither wait for the
// batch nor throw.
struct BatchEvents {
    std::function<void(size_t index)> started;
    std::function<void(size_t index, int percent)> progress;
    std::function<void(const BatchOutcome&)> finished;  // as each job ends
    // The same outcomes in the order of the jobs: a job's outcome comes once
    // every job before it has one.
    std::function<void(const BatchOutcome&)> finishedInOrder;
};

struct BatchSettings {
    unsigned workers = DefaultWorkerCount();
    // The most estimated bitmap bytes in flight at once; a job bigger than the
    // budget still runs, alone.
    uint64_t bitmapBudget = DefaultBitmapBudget();
    BitmapEstimate estimate;  // empty: from the source's header
};

// Starts the jobs on construction. A failure never stops the other jobs.
class Batch {
public:
    Batch(std::vector<BatchJob> jobs, BatchCommand command, BatchSettings settings,
          BatchEvents events = {});
    // Cancels what has not finished and waits for the workers.
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Jobs not yet started end as cancelled; running ones see the flag at their
    // next step. The old output of a cancelled job stays as it was.
    void Cancel();
    // Waits for every job; outcomes in the order of the jobs.
    std::vector<BatchOutcome> Wait();

private:
    void Work();
    bool Admit(size_t index, uint64_t bytes);
    void Release(uint64_t bytes);
    BatchOutcome RunJob(size_t index);
    void Report(BatchOutcome outcome);
    uint64_t EstimateOf(const BatchJob& job) const;

    const std::vector<BatchJob> jobs_;
    const BatchCommand command_;
    const BatchSettings settings_;
    const BatchEvents events_;
    CancelFlag cancel_;

    std::mutex admissionLock_;
    std::condition_variable admissionChanged_;
    size_t nextToTake_ = 0;
    size_t nextToAdmit_ = 0;
    uint64_t bytesInFlight_ = 0;
    unsigned jobsInFlight_ = 0;

    std::mutex eventLock_;
    std::vector<std::optional<BatchOutcome>> outcomes_;
    size_t nextInOrder_ = 0;

    std::vector<std::jthread> workers_;  // last: started once the rest exists
};

}  // namespace velmora

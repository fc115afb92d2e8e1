// The batch engine: order of outcomes, failures, cancel and memory admission.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert/batch.h"
#include "convert/commands.h"
#include "convert/icon_export.h"
#include "platform/errors.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sources are "in0", "in1" and so on with empty destinations. They name no real files, which is
// fine because the commands run on them never open anything; the number lets a test predict a
// failure text from the index.
std::vector<BatchJob> NumberedJobs(size_t count) {
    std::vector<BatchJob> jobs;
    for (size_t i = 0; i < count; ++i) jobs.push_back({"in" + std::to_string(i), ""});
    return jobs;
}

// Jobs that are not conversions: no source to estimate from, nothing to hold.
std::optional<uint64_t> NoBitmaps(const BatchJob&) {
    // Zero is a known size, unlike nullopt, which makes a job run alone. With it the budget never
    // holds a job back and only the worker count limits how many run at once.
    return 0;
}

// Later jobs end first; every third fails. The in-order events and Wait still
// follow the list, and every failure is reported with its own message.
TEST(Batch, OutcomesFollowTheSourceOrderWhateverOrderJobsEndIn) {
    constexpr size_t kJobs = 9;
    std::vector<size_t> endOrder, reportedOrder;
    BatchEvents events;
    // Both handlers push to plain vectors without a lock, so the test relies on the batch calling
    // them one at a time and on Wait returning after the last call.
    events.finished = [&](const BatchOutcome& o) { endOrder.push_back(o.index); };
    events.finishedInOrder = [&](const BatchOutcome& o) { reportedOrder.push_back(o.index); };
    const auto command = [](const BatchJob& job, size_t index, const CancelFlag&,
                            const ProgressSink&) {
        // The sleep shrinks as the index grows: with three workers, jobs 0, 1 and 2 start together
        // and take 90, 80 and 70 ms, so job 2 ends first.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (kJobs - index)));
        // Jobs 1, 4 and 7 throw; the exception text must come back as the message of the outcome.
        if (index % 3 == 1) throw Error("bad " + job.source);
    };
    Batch batch(NumberedJobs(kJobs), command, {3, UINT64_MAX, NoBitmaps}, events);
    const std::vector<BatchOutcome> outcomes = batch.Wait();

    ASSERT_EQ(outcomes.size(), kJobs);
    for (size_t i = 0; i < kJobs; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].index, i);
        // The at() call throws if too few events were reported, where operator[] would read past
        // the end.
        EXPECT_EQ(reportedOrder.at(i), i);
        const bool fails = i % 3 == 1;
        EXPECT_EQ(outcomes[i].status, fails ? BatchStatus::Failed : BatchStatus::Saved);
        EXPECT_EQ(outcomes[i].message, fails ? "bad in" + std::to_string(i) : "");
    }
    EXPECT_EQ(endOrder.size(), kJobs);
    // If the jobs happened to end in list order, the ordering checks above would prove nothing, so
    // the test insists on a shuffled run.
    EXPECT_FALSE(std::is_sorted(endOrder.begin(), endOrder.end()));  // the order was shuffled
}

// Real conversions: a source that cannot be read fails alone, the others are
// saved exactly as one at a time would save them.
TEST(Batch, ConversionsMatchTheSingleFileCommandAndAFailureStopsNothing) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    test::TempDir dir;
    const std::vector<std::string> names = {"png/pngsuite/basn6a08.png", "gone.png",
                                            "bmp/bmpsuite/g/rgb32.bmp", "gif/samples/2x2.gif"};
    std::vector<BatchJob> jobs;
    // Job 1 points into the fresh temporary folder at a file that is never written, so that its
    // read fails while its neighbours have real images.
    for (size_t i = 0; i < names.size(); ++i)
        jobs.push_back({i == 1 ? (dir / "gone.png").string() : test::TestData(names[i]),
                        (dir / ("out" + std::to_string(i) + ".ico")).string()});
    const auto command = [](const BatchJob& job, size_t, const CancelFlag&, const ProgressSink&) {
        ExportIco(job.source, job.destination);
    };
    // The temporary Batch lives to the end of this statement; the outcomes are held in a vector of
    // their own and outlast it.
    const std::vector<BatchOutcome> outcomes =
        Batch(jobs, command, {2, DefaultBitmapBudget(), {}}).Wait();

    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(names[i]);
        if (i == 1) {
            EXPECT_EQ(outcomes[i].status, BatchStatus::Failed);
            EXPECT_NE(outcomes[i].message.find("No such file"), std::string::npos);
            // A failed job must not leave even an empty output behind.
            EXPECT_FALSE(fs::exists(jobs[i].destination));
            continue;
        }
        EXPECT_EQ(outcomes[i].status, BatchStatus::Saved) << outcomes[i].message;
        // Each round overwrites the same file, so the comparison has to follow its export
        // directly.
        const std::string single = (dir / "single.ico").string();
        ExportIco(jobs[i].source, single);
        EXPECT_EQ(test::ReadFileBytes(jobs[i].destination), test::ReadFileBytes(single));
    }
}

#ifndef _WIN32
// An encoder that never ends is stopped by Cancel: the old output stays, no
// temporary file is left, and the jobs not yet started never run.
TEST(Batch, CancelKeepsEveryOldOutputAndLeavesNoPartialFile) {
    test::TempDir dir;
    const fs::path encoder = dir / "slow-encoder";
    test::WriteFileBytes(encoder, [] {
        // The script leaves a marker file beside itself to show that it runs. Its exec replaces
        // the shell with sleep, so ending that one process ends the wait too and no child is left
        // behind.
        const std::string script =
            "#!/bin/sh\ntouch \"$(dirname \"$0\")/running\"\nexec sleep 30\n";
        return std::vector<uint8_t>(script.begin(), script.end());
    }());
    // Without the execute permission the script could not be started as a program.
    fs::permissions(encoder, fs::perms::owner_all);
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    std::vector<BatchJob> jobs;
    for (int i = 0; i < 4; ++i) {
        const fs::path source = dir / ("s" + std::to_string(i) + ".png");
        test::WriteFileBytes(source, png);
        test::WriteFileBytes(dir / ("s" + std::to_string(i) + ".webp"), old);
        jobs.push_back({source.string(), (dir / ("s" + std::to_string(i) + ".webp")).string()});
    }
    // Atomic because the worker thread counts while the variable belongs to the test's own thread.
    std::atomic<int> started{0};
    const auto command = [&](const BatchJob& job, size_t, const CancelFlag& cancel,
                             const ProgressSink&) {
        ++started;
        // The cancel flag is handed down to the encoder call; otherwise a cancelled job would
        // still last the full 30 seconds of the sleep.
        RunWebpEncoder(
            encoder.string(), job.source, job.destination, 100, 6, [](const std::string&) {},
            &cancel);
    };
    // A single worker is held by the first job, so the other three are still waiting when Cancel
    // is called.
    Batch batch(jobs, command, {1, UINT64_MAX, NoBitmaps});
    // Polls for at most 500 x 10 ms, about five seconds. Cancelling before the marker exists could
    // hit a job whose encoder has not started, which would not test stopping a live process.
    for (int wait = 0; wait < 500 && !fs::exists(dir / "running"); ++wait)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(dir / "running"));
    const auto cancelledAt = std::chrono::steady_clock::now();
    batch.Cancel();
    const std::vector<BatchOutcome> outcomes = batch.Wait();

    // Five seconds is far less than the script's 30, so returning in time shows that the encoder
    // was stopped and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 5s);
    // The three waiting jobs still get an outcome, Cancelled, though their command was never
    // called.
    EXPECT_EQ(started, 1);
    for (const BatchOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.status, BatchStatus::Cancelled);
        EXPECT_EQ(test::ReadFileBytes(jobs[outcome.index].destination), old);
    }
    EXPECT_TRUE(test::TemporaryFilesIn(dir.Path()).empty());
}
#endif

// Counts the jobs running at once. Each job waits a moment for company, so
// that a batch allowed to run two at once surely does.
class Concurrency {
public:
    explicit Concurrency(int hoped) : hoped_(hoped) {}

    void Run() {
        std::unique_lock lock(mutex_);
        // The count goes up inside the call to max, under the lock, so the peak includes the job
        // that has just entered.
        most_ = std::max(most_, ++running_);
        changed_.notify_all();
        // Waiting releases the mutex, which lets other jobs enter and be counted. Running out of
        // time is no error: the job simply leaves after 100 ms.
        changed_.wait_for(lock, 100ms, [&] { return running_ >= hoped_; });
        --running_;
    }
    // Takes no lock, so call it only once the batch has ended.
    int Most() const { return most_; }

private:
    const int hoped_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
    int most_ = 0;
};

// Four workers share five jobs, and the budget decides how many overlap. With 250 bytes and 100 a
// job, two hold 200 and a third would make 300, so it waits; with 1000 the four workers are the
// limit. A job of 100 bytes under a budget of 50 is let in when nothing else runs, as otherwise it
// would wait for ever.
TEST(Batch, RunsNoMoreJobsAtOnceThanTheirBitmapsFitInTheBudget) {
    constexpr std::optional<uint64_t> kUnknown;
    const struct {
        const char* name;
        uint64_t budget;
        std::optional<uint64_t> jobBytes;
        int expectedMost;
    } cases[] = {
        {"tiny budget: one at a time", 1, 100, 1},
        {"room for two", 250, 100, 2},
        {"room for all workers", 1000, 100, 4},
        {"a job larger than the budget still runs", 50, 100, 1},
        {"a size that cannot be told runs alone", UINT64_MAX / 2, kUnknown, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hoping for one more than allowed keeps each job waiting its full 100 ms, giving a
        // surplus job time to show up. With 2 expected, only a third job would end the wait early.
        Concurrency concurrency(c.expectedMost + 1);
        const auto command = [&](const BatchJob&, size_t, const CancelFlag&, const ProgressSink&) {
            concurrency.Run();
        };
        const BitmapEstimate estimate = [&](const BatchJob&) { return c.jobBytes; };
        const std::vector<BatchOutcome> outcomes =
            Batch(NumberedJobs(5), command, {4, c.budget, estimate}).Wait();
        EXPECT_TRUE(std::all_of(outcomes.begin(), outcomes.end(), [](const BatchOutcome& o) {
            return o.status == BatchStatus::Saved;
        }));
        EXPECT_EQ(concurrency.Most(), c.expectedMost);
    }
}

// One worker makes the order of events predictable. The command's sink takes only a percentage,
// and the batch has to add the index: job 2 reports 20 and the event carries {2, 20}.
TEST(Batch, ProgressAndStartEventsNameTheirJob) {
    std::vector<std::pair<size_t, int>> progress;
    std::vector<size_t> started;
    BatchEvents events;
    events.started = [&](size_t index) { started.push_back(index); };
    events.progress = [&](size_t index, int percent) { progress.emplace_back(index, percent); };
    const auto command = [](const BatchJob&, size_t index, const CancelFlag&,
                            const ProgressSink& sink) { sink(int(index) * 10); };
    Batch(NumberedJobs(3), command, {1, UINT64_MAX, NoBitmaps}, events).Wait();
    EXPECT_EQ(started, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(progress, (std::vector<std::pair<size_t, int>>{{0, 0}, {1, 10}, {2, 20}}));
}

TEST(Batch, BitmapBytesComeFromTheSourceHeader) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    test::TempDir dir;
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>";
    test::WriteFileBytes(dir / "a.svg", std::vector<uint8_t>(svg.begin(), svg.end()));
    const std::vector<uint8_t> png =
        test::ReadFileBytes(test::TestData("png/pngsuite/basn6a08.png"));
    // Twenty bytes hold the signature (8), the chunk length and type (8) and the width (4), so the
    // header breaks off just before the height.
    test::WriteFileBytes(dir / "cut.png", std::vector<uint8_t>(png.begin(), png.begin() + 20));
    // PNG content under a BMP name must still be measured as PNG: the bytes decide, not the
    // extension.
    test::WriteFileBytes(dir / "png-named.bmp", png);
    // The three WebP kinds, headers only: a 300 x 200 canvas, a lossy 301 x 201
    // frame, a lossless 302 x 202 one.
    const auto webp = [&](const char* name, const char* chunk, std::vector<uint8_t> data) {
        // The explicit length 12 is needed because the literal contains zero bytes, at which a
        // plain C string would end.
        std::string bytes = std::string("RIFF\0\0\0\0WEBP", 12) + chunk;
        // Only the low byte of the chunk size is written, enough for the ten-byte chunks used
        // here.
        bytes += std::string({char(data.size()), 0, 0, 0}) + std::string(data.begin(), data.end());
        test::WriteFileBytes(dir / name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        return (dir / name).string();
    };
    // Lossless WebP packs width and height minus one into 14 bits each, so 301 and 201 stand for
    // 302 x 202. The VP8X canvas also stores minus one (0x12B is 299, for 300), while the lossy
    // frame stores its size directly (0x12D is 301).
    const uint32_t lossless = 301 | 201 << 14;
    const std::pair<std::string, std::optional<uint64_t>> cases[] = {
        {test::TestData("png/pngsuite/basn6a08.png"), 32 * 32 * 4},
        {(dir / "png-named.bmp").string(), 32 * 32 * 4},
        {test::TestData("bmp/bmpsuite/g/rgb32.bmp"), 127 * 64 * 4},
        {test::TestData("bmp/bmpsuite/g/pal8topdown.bmp"), 127 * 64 * 4},
        {test::TestData("jpeg/samples/xmp_test.jpg"), 2000 * 1072 * 4},
        {test::TestData("gif/samples/2x2.gif"), 2 * 2 * 4},
        {webp("x.webp", "VP8X", {0x10, 0, 0, 0, 0x2B, 0x01, 0, 0xC7, 0, 0}), 300 * 200 * 4},
        {webp("l.webp", "VP8 ", {0, 0, 0, 0x9D, 0x01, 0x2A, 0x2D, 0x01, 0xC9, 0x00}),
         301 * 201 * 4},
        {webp("ll.webp", "VP8L",
              {0x2F, uint8_t(lossless), uint8_t(lossless >> 8), uint8_t(lossless >> 16),
               uint8_t(lossless >> 24), 0, 0, 0, 0, 0}),
         302 * 202 * 4},
        {(dir / "a.svg").string(), std::nullopt},
        {(dir / "cut.png").string(), std::nullopt},
        {(dir / "gone.png").string(), std::nullopt},
    };
    for (const auto& [source, bytes] : cases) EXPECT_EQ(SourceBitmapBytes(source), bytes) << source;
}

}  // namespace
}  // namespace velmora

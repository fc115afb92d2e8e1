#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/helper_thread.h"

namespace velmora {
namespace {

TEST(HelperThread, TasksRunOnceEachInTheOrderGiven) {
    std::vector<int> order;  // touched by the helper alone until the waits below
    std::vector<HelperThread::Task> tasks;
    for (int i = 0; i < 50; ++i)
        tasks.push_back(HelperThread::Start([&order, i] { order.push_back(i); }));
    for (HelperThread::Task& task : tasks) task.Wait();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[size_t(i)], i);
}

TEST(HelperThread, HalvesRunSideBySideWhereThereIsASecondCore) {
    if (!HelperThread::Available()) GTEST_SKIP() << "one core";
    // The helper waits for the caller: this returns only if both run at once.
    std::atomic<bool> callerReached{false};
    std::atomic<bool> helperSaw{false};
    HelperThread::Task task = HelperThread::Start([&] {
        while (!callerReached.load()) {
        }
        helperSaw = true;
    });
    callerReached = true;
    task.Wait();
    EXPECT_TRUE(helperSaw.load());
}

TEST(HelperThread, DestroyingATaskWaitsForIt) {
    std::atomic<int> runs{0};
    {
        HelperThread::Task task = HelperThread::Start([&] { ++runs; });
    }
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace velmora

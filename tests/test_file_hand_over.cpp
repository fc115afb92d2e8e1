/*
 * Checks how one start of the program passes file names to another that is already collecting
 * them. The message format is tested first, with no channel involved. On Windows, collectors then
 * run on a channel named for each test, names reach them through HandFilesTo or raw pipe clients,
 * and TakeFiles is polled until they arrive. On other systems, starting a collector and handing
 * files over must both fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_hand_over.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmora {
namespace {

using Names = std::vector<std::string>;

TEST(HandOverMessage, NamesComeBackWholeAndBrokenMessagesAreRefused) {
    const Names names = {"C:\\Bilder\\a b.png", "\xC3\xBC.ico", "x"};
    EXPECT_EQ(DecodeHandOver(EncodeHandOver(names)), names);
    // An empty list is a message of its own and decodes to no names, unlike the broken ones below,
    // which decode to nothing at all.
    EXPECT_EQ(DecodeHandOver(EncodeHandOver({})), Names{});
    // Empty names cannot be sent: an empty name ends the message.
    EXPECT_EQ(DecodeHandOver(EncodeHandOver({"a", "", "b"})), (Names{"a", "b"}));
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside these strings; a plain literal would be cut at its
    // first one. The cases cover a missing end, bytes after the end and a last name left open.
    for (const std::string& broken : {""s, "a"s, "a\0"s, "a\0\0b"s, "\0\0"s, "a\0b"s}) {
        SCOPED_TRACE(testing::PrintToString(broken));
        EXPECT_FALSE(DecodeHandOver(broken).has_value());
    }
}

// Must be called inside a running test, as the test info is null elsewhere. The clock value keeps
// a repeated or parallel run off the same channel.
std::string ChannelOfThisTest() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("VelmoraTest.") + test->name() + "." +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

#ifdef _WIN32

// Names may arrive over several calls, so each batch is appended. After 20 seconds the result is
// returned even if short, and the caller's comparison then fails instead of hanging.
Names WaitForFiles(FileCollector& collector, size_t count) {
    Names files;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (files.size() < count && std::chrono::steady_clock::now() < deadline) {
        const Names more = collector.TakeFiles();
        files.insert(files.end(), more.begin(), more.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return files;
}

// Explorer starts one process per file, all at once: every one's file arrives,
// and only the first becomes the collector.
TEST(FileHandOver, StartsAtOnceAllReachTheOneCollector) {
    const std::string channel = ChannelOfThisTest();
    const auto collector = FileCollector::Start(channel);
    ASSERT_TRUE(collector);
    EXPECT_FALSE(FileCollector::Start(channel)) << "a second collector";
    std::vector<std::thread> starts;
    std::vector<int> handed(8, 0);
    // Each thread writes only its own element, so no lock is needed. That holds for a vector of
    // int, but would not for the packed bits of a vector of bool.
    for (size_t i = 0; i < handed.size(); ++i)
        starts.emplace_back([&, i] {
            handed[i] = HandFilesTo(channel, {"C:\\pics\\\xC3\xBC " + std::to_string(i) + ".png"});
        });
    for (std::thread& start : starts) start.join();
    EXPECT_EQ(std::count(handed.begin(), handed.end(), 1), 8);
    Names files = WaitForFiles(*collector, 8);
    // Arrival order is open. Sorting restores the order of the numbers because 0 to 7 are single
    // digits.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 8u);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(files[i], "C:\\pics\\\xC3\xBC " + std::to_string(i) + ".png");
}

// A start that connects and never speaks delays the next one, never stops it;
// a message that is not one adds nothing.
TEST(FileHandOver, ASilentOrBrokenClientHoldsNobodyUp) {
    const std::string channel = ChannelOfThisTest();
    const auto collector = FileCollector::Start(channel);
    ASSERT_TRUE(collector);
    const std::wstring pipe = HandOverPipeName(channel);
    // The pipe can be busy with another client, so opening is tried up to 50 times with a wait of
    // at most 100 ms between tries.
    auto connect = [&] {
        for (int attempt = 0; attempt < 50; ++attempt) {
            HANDLE client = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
            if (client != INVALID_HANDLE_VALUE) return client;
            WaitNamedPipeW(pipe.c_str(), 100);
        }
        return INVALID_HANDLE_VALUE;
    };
    HANDLE silent = connect();
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
    HANDLE broken = connect();
    ASSERT_NE(broken, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(broken, "a.png", 5, &written, nullptr);  // no end
    CloseHandle(broken);
    EXPECT_TRUE(HandFilesTo(channel, {"b.png"}));
    // The silent client stays connected until here, so b.png had to get past it.
    CloseHandle(silent);
    EXPECT_EQ(WaitForFiles(*collector, 1), Names{"b.png"});
    // Leaves time for a stray name from the broken message to show up before the check that
    // nothing more came.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(collector->TakeFiles(), Names{});
}

// The collector ended: a start hands nothing over and may become the next one.
TEST(FileHandOver, AfterTheCollectorEndsTheNextStartCollects) {
    const std::string channel = ChannelOfThisTest();
    // The collector lives only for this statement, so it has ended before the hand-over below.
    FileCollector::Start(channel).reset();
    EXPECT_FALSE(HandFilesTo(channel, {"a.png"}));
    const auto next = FileCollector::Start(channel);
    ASSERT_TRUE(next);
    EXPECT_TRUE(HandFilesTo(channel, {"b.png"}));
    EXPECT_EQ(WaitForFiles(*next, 1), Names{"b.png"});
}

#else

// File managers here pass every file to one start: nothing to collect.
TEST(FileHandOver, NothingIsCollectedOutsideWindows) {
    const std::string channel = ChannelOfThisTest();
    EXPECT_FALSE(FileCollector::Start(channel));
    EXPECT_FALSE(HandFilesTo(channel, {"a.png"}));
}

#endif

}  // namespace
}  // namespace velmora

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/contained_process.h"

namespace velmora {
namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

// A shell as the child: its script talks over descriptor 3.
ContainedProcess Shell(const std::string& script, double cpuSeconds = 5,
                       uint64_t addressSpace = 512 * kMiB) {
    return ContainedProcess("/bin/sh", {"-c", script}, {addressSpace, cpuSeconds});
}

TEST(ContainedProcess, EchoesOverItsChannelWhilePrintingMuch) {
    // Megabytes on standard error while the parent waits for its answer: a full
    // pipe must not hold the child up.
    ContainedProcess child =
        Shell("head -c 4000000 /dev/zero | tr '\\0' x >&2; head -c 65536 <&3 >&3");
    std::vector<uint8_t> sent(65536);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 7);
    child.Write(sent);
    std::vector<uint8_t> back(sent.size());
    child.Read(back);
    EXPECT_EQ(back, sent);
    const ChildEnd end = child.End();
    EXPECT_EQ(end.kind, ChildEnd::Kind::Exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_GE(child.Output().size(), 64u * 1024) << "the end of what it printed is kept";
    EXPECT_LE(child.Output().size(), 128u * 1024);
}

TEST(ContainedProcess, AnEndedChildIsAnErrorNotASignalHere) {
    const struct {
        const char* script;
        ChildEnd::Kind kind;
        int code;
    } cases[] = {
        {"exit 3", ChildEnd::Kind::Exited, 3},
        {"kill -ABRT $$", ChildEnd::Kind::Signalled, SIGABRT},
        {"kill -SEGV $$", ChildEnd::Kind::Signalled, SIGSEGV},
        // The CPU limit's signals; SIGALRM is the child's own wall clock.
        {"kill -XCPU $$", ChildEnd::Kind::OverCpuTime, SIGXCPU},
        {"kill -ALRM $$", ChildEnd::Kind::OverWallTime, SIGALRM},
    };
    for (const auto& c : cases) {
        ContainedProcess child = Shell(c.script);
        const std::vector<uint8_t> bytes(4 << 20, 1);  // more than the socket holds
        EXPECT_THROW(child.Write(bytes), ChildEndedError) << c.script;
        uint8_t byte = 0;
        EXPECT_THROW(child.Read({&byte, 1}), ChildEndedError) << c.script;
        const ChildEnd end = child.End();
        EXPECT_EQ(end.kind, c.kind) << c.script;
        EXPECT_EQ(end.code, c.code) << c.script;
    }
}

TEST(ContainedProcess, LimitsEndAChildThatRunsOnOrTakesTooMuch) {
    uint8_t byte = 0;
    {
        // On a busy machine the wall clock may run out before the second of CPU time.
        ContainedProcess spinning = Shell("while :; do :; done", 1);
        EXPECT_THROW(spinning.Read({&byte, 1}), ChildEndedError);
        const ChildEnd::Kind kind = spinning.End().kind;
        EXPECT_TRUE(kind == ChildEnd::Kind::OverCpuTime || kind == ChildEnd::Kind::OverWallTime);
    }
    {
        // Asleep it uses no CPU time: the wall-clock deadline (three times the CPU
        // time, and a second) ends it.
        ContainedProcess sleeping = Shell("exec sleep 30", 1);
        EXPECT_THROW(sleeping.Read({&byte, 1}), ChildEndedError);
        EXPECT_EQ(sleeping.End().kind, ChildEnd::Kind::OverWallTime);
    }
    {
        // dd's block buffer of 256 MiB does not fit a 64 MiB address space.
        ContainedProcess greedy =
            Shell("exec dd if=/dev/zero of=/dev/null bs=256M count=1", 5, 64 * kMiB);
        EXPECT_THROW(greedy.Read({&byte, 1}), ChildEndedError);
        const ChildEnd end = greedy.End();
        EXPECT_EQ(end.kind, ChildEnd::Kind::Exited);
        EXPECT_NE(end.code, 0);
        EXPECT_NE(greedy.Output().find("memory"), std::string::npos) << greedy.Output();
    }
}

TEST(ContainedProcess, AProgramThatCannotStartSaysWhyInWords) {
    try {
        ContainedProcess child("/nonexistent/helper", {}, {512 * kMiB, 1});
        FAIL() << "started";
    } catch (const ChildStartError& error) {
        EXPECT_EQ(std::string(error.what()), "No such file or directory");
    }
}

// The soft and hard values of one line of /proc/PID/limits.
std::string SoftAndHard(const std::string& limits, const std::string& name) {
    const size_t at = limits.find(name);
    if (at == std::string::npos) return {};
    std::istringstream values(limits.substr(at + name.size()));
    std::string soft, hard;
    values >> soft >> hard;
    return soft + " " + hard;
}

// Run in a child of the test: the limits cannot be raised again.
[[noreturn]] void StartUnderLoweredLimits() {
    const rlimit addressSpace{3ull << 30, 3ull << 30};
    const rlimit cpu{7, 9};
    setrlimit(RLIMIT_AS, &addressSpace);
    setrlimit(RLIMIT_CPU, &cpu);
    // The limits are set after the start: the child reads them once it has work.
    ContainedProcess child = Shell(
        "head -c 1 <&3 >/dev/null; grep -E '^Max (cpu time|address space)' /proc/self/limits", 20,
        4ull << 30);
    const uint8_t work = 1;
    child.Write({&work, 1});
    child.End();
    const std::string& limits = child.Output();
    const bool fits = child.CpuSeconds() == 7 && child.AddressSpaceLimit() == 3ull << 30 &&
                      SoftAndHard(limits, "Max cpu time") == "7 8" &&
                      SoftAndHard(limits, "Max address space") == "3221225472 3221225472";
    std::fprintf(stderr, "%s", limits.c_str());
    std::exit(fits ? 0 : 1);
}

// The limits a shell's ulimit gave this process may only be lowered: the child's
// fit inside them, and it still starts.
TEST(ContainedProcess, LimitsFitInsideInheritedOnes) {
    EXPECT_EXIT(StartUnderLoweredLimits(), ::testing::ExitedWithCode(0), "");
}

// Nothing the child started outlives it, when it succeeds too.
TEST(ContainedProcess, TheChildsProcessGroupEndsWithIt) {
    ContainedProcess child = Shell("sleep 60 >/dev/null 2>&1 & echo $!; exit 0");
    child.End();
    const int started = std::stoi(child.Output());
    std::string state = "R";
    for (int tries = 0; tries < 100; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(started) + "/stat");
        std::string pid, name;
        state = "gone";
        stat >> pid >> name >> state;
        if (state == "gone" || state == "Z") break;
        usleep(20000);
    }
    EXPECT_TRUE(state == "gone" || state == "Z") << state;
}

}  // namespace
}  // namespace velmora

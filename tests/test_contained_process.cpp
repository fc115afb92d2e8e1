#include <gtest/gtest.h>

#include <csignal>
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
        ContainedProcess spinning = Shell("while :; do :; done", 1);
        EXPECT_THROW(spinning.Read({&byte, 1}), ChildEndedError);
        EXPECT_EQ(spinning.End().kind, ChildEnd::Kind::OverTime);
    }
    {
        // Asleep it uses no CPU time: the wall-clock deadline (three times the CPU
        // time, and a second) ends it.
        ContainedProcess sleeping = Shell("exec sleep 30", 1);
        EXPECT_THROW(sleeping.Read({&byte, 1}), ChildEndedError);
        EXPECT_EQ(sleeping.End().kind, ChildEnd::Kind::OverTime);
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

TEST(ContainedProcess, AProgramThatCannotStartSaysSo) {
    try {
        ContainedProcess child("/nonexistent/helper", {}, {512 * kMiB, 1});
        FAIL() << "started";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to execute /nonexistent/helper : 2");
    }
}

}  // namespace
}  // namespace velmora

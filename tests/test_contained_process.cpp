#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/contained_process.h"
#include "platform/process_runner.h"
#include "platform/windows_text.h"

namespace velmora {
namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

// tests/contained_child_main.cpp, built beside this program.
std::string ChildProgram() {
#ifdef _WIN32
    return ExecutableFolder() + "\\contained_child.exe";
#else
    return ExecutableFolder() + "/contained_child";
#endif
}

ContainedProcess Child(const std::vector<std::string>& arguments, double cpuSeconds = 5,
                       uint64_t addressSpace = 512 * kMiB) {
    return ContainedProcess(ChildProgram(), arguments, {addressSpace, cpuSeconds});
}

#ifdef _WIN32
constexpr int kCrash = int(0xC0000005);  // an access violation's status

bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Whether the process of that id ends within `seconds`.
bool Ends(unsigned long id, int seconds) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(id));
    if (!process) return true;
    const bool ended = WaitForSingleObject(process, DWORD(seconds) * 1000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}
#else
constexpr int kCrash = SIGSEGV;

bool UnderWine() {
    return false;
}

bool Ends(unsigned long id, int seconds) {
    std::string state;
    for (int tries = 0; tries < seconds * 50; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
        std::string pid, name;
        state = "gone";
        stat >> pid >> name >> state;
        if (state == "gone" || state == "Z") return true;
        usleep(20000);
    }
    return false;
}
#endif

TEST(ContainedProcess, EchoesOverItsChannelWhilePrintingMuch) {
    // Megabytes on standard error while the parent waits for its answer: a full
    // pipe must not hold the child up.
    ContainedProcess child = Child({"echo", "65536"});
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
    EXPECT_EQ(child.Output().back(), 'x');
}

TEST(ContainedProcess, AnEndedChildIsAnErrorNotASignalHere) {
    const struct {
        std::vector<std::string> arguments;
        ChildEnd::Kind kind;
        int code;
    } cases[] = {
        {{"exit", "3"}, ChildEnd::Kind::Exited, 3},
        {{"crash"}, ChildEnd::Kind::Signalled, kCrash},
#ifndef _WIN32
        {{"raise", std::to_string(SIGABRT)}, ChildEnd::Kind::Signalled, SIGABRT},
        // The CPU limit's signals; SIGALRM is the child's own wall clock.
        {{"raise", std::to_string(SIGXCPU)}, ChildEnd::Kind::OverCpuTime, SIGXCPU},
        {{"raise", std::to_string(SIGALRM)}, ChildEnd::Kind::OverWallTime, SIGALRM},
#endif
    };
    for (const auto& c : cases) {
        const std::string name = c.arguments[0];
        ContainedProcess child = Child(c.arguments);
        const std::vector<uint8_t> bytes(4 << 20, 1);  // more than the channel holds
        EXPECT_THROW(child.Write(bytes), ChildEndedError) << name;
        uint8_t byte = 0;
        EXPECT_THROW(child.Read({&byte, 1}), ChildEndedError) << name;
        const ChildEnd end = child.End();
        EXPECT_EQ(end.kind, c.kind) << name;
        EXPECT_EQ(end.code, c.code) << name;
    }
}

TEST(ContainedProcess, TheWallClockEndsAChildThatRunsOn) {
    uint8_t byte = 0;
    {
        // On a busy machine the wall clock may run out before the second of CPU
        // time. The child sends its id first: one read waits past it.
        ContainedProcess spinning = Child({"spin"}, 1);
        uint8_t bytes[5];
        EXPECT_THROW(spinning.Read(bytes), ChildEndedError);
        const ChildEnd::Kind kind = spinning.End().kind;
        EXPECT_TRUE(kind == ChildEnd::Kind::OverCpuTime || kind == ChildEnd::Kind::OverWallTime);
    }
    {
        // Asleep it uses no CPU time: the wall-clock deadline (three times the CPU
        // time, and a second) ends it.
        ContainedProcess sleeping = Child({"sleep"}, 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(sleeping.Read({&byte, 1}), ChildEndedError);
        EXPECT_EQ(sleeping.End().kind, ChildEnd::Kind::OverWallTime);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

// A child that spins is ended by its CPU limit, not only by the wall clock: the
// parent waits for its end without a deadline of its own, however busy the machine.
TEST(ContainedProcess, TheCpuLimitEndsASpinningChild) {
    if (UnderWine())
        GTEST_SKIP() << "Wine 8 ignores a job's CPU time limit and reports no CPU time of "
                        "another process: the wall clock ends the child there";
    ContainedProcess spinning = Child({"spin"}, 1);
    uint32_t id = 0;
    spinning.Read({reinterpret_cast<uint8_t*>(&id), sizeof id});
    EXPECT_TRUE(Ends(id, 60));
    EXPECT_EQ(spinning.End().kind, ChildEnd::Kind::OverCpuTime);
}

TEST(ContainedProcess, TheMemoryLimitHolds) {
    if (UnderWine()) GTEST_SKIP() << "Wine 8 ignores a job's per-process memory limit";
    uint8_t byte = 1;
    ContainedProcess greedy = Child({"allocate", "256"}, 5, 64 * kMiB);
    greedy.Write({&byte, 1});
    EXPECT_THROW(greedy.Read({&byte, 1}), ChildEndedError);
    const ChildEnd end = greedy.End();
    EXPECT_EQ(end.kind, ChildEnd::Kind::Exited);
    EXPECT_EQ(end.code, 1);
    EXPECT_NE(greedy.Output().find("out of memory"), std::string::npos) << greedy.Output();

    // Raised for the next piece of work, the same child may have more.
    ContainedProcess growing = Child({"hold", "128"}, 5, 64 * kMiB);
    growing.SetAddressSpaceLimit(512 * kMiB);
    growing.Write({&byte, 1});
    EXPECT_NO_THROW(growing.Read({&byte, 1})) << growing.Output();
}

TEST(ContainedProcess, ThePeakMemoryIsMeasured) {
    ContainedProcess holding = Child({"hold", "64"});
    uint8_t byte = 1;
    holding.Write({&byte, 1});
    holding.Read({&byte, 1});
    const ChildEnd end = holding.End();
    EXPECT_EQ(end.kind, ChildEnd::Kind::Exited);
    EXPECT_GE(end.peakBytes, 64 * kMiB);
    EXPECT_LT(end.peakBytes, 256 * kMiB);
}

TEST(ContainedProcess, AProgramThatCannotStartSaysWhyInWords) {
    try {
        ContainedProcess child("/nonexistent/helper", {}, {512 * kMiB, 1});
        FAIL() << "started";
    } catch (const ChildStartError& error) {
#ifdef _WIN32
        const std::string message = error.what();
        EXPECT_TRUE(message == SystemMessage(ERROR_PATH_NOT_FOUND) ||
                    message == SystemMessage(ERROR_FILE_NOT_FOUND))
            << message;
#else
        EXPECT_EQ(std::string(error.what()), "No such file or directory");
#endif
    }
}

// Nothing the child started outlives it, when it succeeds too; on Windows it
// may start nothing at all.
TEST(ContainedProcess, NothingTheChildStartsOutlivesIt) {
    ContainedProcess child = Child({"start-another"});
    child.End();
    unsigned long started = 0;
    const bool refused = std::sscanf(child.Output().c_str(), "started %lu", &started) != 1;
#ifdef _WIN32
    if (!UnderWine()) {
        EXPECT_TRUE(refused) << child.Output();
    }
#endif
    if (!refused) {
        EXPECT_TRUE(Ends(started, 5)) << "process " << started << " runs on";
    }
}

#ifdef _WIN32

// A parent that ends (here: killed as taskkill /F does) takes its contained child
// with it: by the job's kill-on-close alone, and by the child's own EndWithParent.
TEST(ContainedProcess, AChildEndsWithItsKilledParent) {
    for (const std::string mode : {"with-parent", "job-only"}) {
        const std::filesystem::path idFile =
            std::filesystem::temp_directory_path() /
            ("velmora-contained-" + std::to_string(GetCurrentProcessId()) + ".txt");
        std::filesystem::remove(idFile);
        std::wstring line =
            Widen(WindowsCommandLine(ChildProgram(), {"contain", mode, Narrow(idFile.wstring())}));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION middle{};
        ASSERT_TRUE(CreateProcessW(Widen(ChildProgram()).c_str(), line.data(), nullptr, nullptr,
                                   FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &middle));
        unsigned long grandchild = 0;
        for (int tries = 0; tries < 300 && !grandchild; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream(idFile) >> grandchild;
        }
        TerminateProcess(middle.hProcess, 1);
        CloseHandle(middle.hThread);
        CloseHandle(middle.hProcess);
        std::filesystem::remove(idFile);
        ASSERT_NE(grandchild, 0u) << mode;
        EXPECT_TRUE(Ends(grandchild, 10)) << mode;
    }
}

// What the job and the restricted token take from the child. Wine 8 applies none
// of it but the list of inherited handles; the token's shortfall is reported.
TEST(ContainedProcess, TheChildReachesNothingOfTheUsers) {
    const ATOM atom = GlobalAddAtomA("velmora-contained-probe");
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE foreign = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ContainedProcess child = Child(
        {"probe", "velmora-contained-probe", std::to_string(reinterpret_cast<uintptr_t>(foreign))});
    child.End();
    const bool leaked = WaitForSingleObject(foreign, 0) == WAIT_OBJECT_0;
    CloseHandle(foreign);
    GlobalDeleteAtom(atom);
    const std::string& said = child.Output();
    EXPECT_FALSE(leaked) << "the child had a handle it was not given";
    if (UnderWine()) {
        EXPECT_NE(child.Unenforced(), "") << "Wine's start with the parent's token goes unsaid";
        GTEST_SKIP() << "Wine 8 accepts a job's user-interface restrictions and a restricted, "
                        "low-integrity token but applies neither";
    }
    EXPECT_EQ(child.Unenforced(), "");
    for (const char* denied :
         {"finds the parent's global atom: no", "writes the clipboard: no", "creates a desktop: no",
          "runs at low integrity: yes", "holds privileges beyond one: no"})
        EXPECT_NE(said.find(denied), std::string::npos) << denied << "\n" << said;
}

#else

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
    ContainedProcess child = Child({"limits"}, 20, 4ull << 30);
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

#endif

}  // namespace
}  // namespace velmora

// The SVG renderer child on Linux: what it may still do once closed in, and that it
// never outlives its program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codecs/svg/svg_protocol.h"
#include "platform/contained_process.h"
#include "platform/process_runner.h"
#include "tests/test_support.h"

// POSIX leaves this declaration to the program; Start() passes it on, so the spawned program
// inherits the test's environment.
extern char** environ;

namespace velmora {
namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

// "R", "S", "T", "Z"... or "gone".
std::string ProcessState(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return "gone";
    // The name in parentheses may hold spaces; the state follows it.
    const size_t close = line.rfind(')');
    // From the last ")" the state is two characters on: "42 (a) b) S 7" gives "S", even with a
    // bracket in the name.
    return close == std::string::npos ? "gone" : line.substr(close + 2, 1);
}

// A zombie has stopped running and only waits for its parent to collect it, so it counts as ended.
bool Ended(int pid) {
    const std::string state = ProcessState(pid);
    return state == "gone" || state == "Z";
}

// Gives the value without its leading tab, "Seccomp:\t2" as "2", or an empty string when the
// process or the field is not there. The colon keeps "Seccomp" from matching "Seccomp_filters".
std::string StatusField(int pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":"))
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return {};
}

// A child of `parent` whose name starts with `name`, or 0.
int ChildNamed(int parent, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries such as /proc/meminfo have no stat inside, and a process may end while the
        // folder is read.
        if (!std::getline(stat, line)) continue;
        const size_t open = line.find('(');
        const size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        int parentId = 0;
        rest >> state >> parentId;
        if (parentId == parent && line.substr(open + 1, close - open - 1).starts_with(name))
            return std::stoi(line);
    }
    return 0;
}

int Start(const std::vector<std::string>& arguments) {
    // argv needs writable strings that stay alive until the spawn has returned, hence copies
    // rather than pointers into `arguments`.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& each : copies) argv.push_back(each.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // No PATH search happens here, so the first argument must be a path. Failure comes back as the
    // return value, not in errno.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Polls for up to `seconds`.
template <typename Condition>
bool Within(double seconds, Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Asked before the clock is read, so the condition gets at least one try, and one more after
    // the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Helper(const char* name) {
    return ExecutableFolder() + "/" + name;
}

TEST(SvgSandbox, TheRendererCannotReachFilesNetworkOrProgramsButLoadsFonts) {
    test::TempDir dir;
    const std::string secret = (dir / "secret.txt").string();
    std::ofstream(secret) << "the user's own";
    // A child takes its environment when it starts: these must be set before the probe is built,
    // and are cleared again so that later tests do not pass them on.
    setenv("VELMORA_PROBE_READ", secret.c_str(), 1);
    setenv("VELMORA_PROBE_WRITE", (dir / "written.txt").c_str(), 1);
    ContainedProcess probe(Helper("velmora-svg-helper-probe"), {}, {1024 * kMiB, 10});
    probe.End();
    unsetenv("VELMORA_PROBE_READ");
    unsetenv("VELMORA_PROBE_WRITE");
    const std::string& report = probe.Output();

    EXPECT_NE(report.find("renderer protections: seccomp filter, "), std::string::npos) << report;
    for (const char* attempt : {"write a file", "create a network socket", "create a local socket",
                                "start a program", "signal the parent"})
        EXPECT_NE(report.find(std::string("probe: ") + attempt + ": refused"), std::string::npos)
            << attempt << "\n"
            << report;
    EXPECT_FALSE(std::filesystem::exists(dir / "written.txt"));
    // Reading is Landlock's part, where the kernel has it.
    if (report.find("Landlock ABI") != std::string::npos)
        EXPECT_NE(report.find("probe: read a user's file: refused"), std::string::npos) << report;
    else
        std::cout << "Landlock unavailable: " << report;
    int drawn = 0;
    const size_t font = report.find("probe: font: ");
    // 13 is the length of "probe: font: "; without that line `drawn` stays 0 and the check below
    // fails.
    if (font != std::string::npos) drawn = std::atoi(report.c_str() + font + 13);
    EXPECT_GT(drawn, 100) << report;
}

// A drawing's text can reach the renderer's warnings: -v shows them escaped.
TEST(SvgSandbox, VerboseEscapesWhatTheRendererPrints) {
    test::TempDir dir;
    const std::filesystem::path cli = dir / "velmora-cli";
    std::filesystem::copy_file(VELMORA_CLI, cli);
    // Under the renderer's name beside the copied program, the probe is started in its place.
    std::filesystem::copy_file(Helper("velmora-svg-helper-probe"), dir / svg_protocol::kHelperName);
    const std::string svg = (dir / "a.svg").string();
    std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
    // Split because a hex escape swallows the hex digits after it: joined, "\x9b2" would be one
    // escape.
    setenv("VELMORA_PROBE_PRINT",
           "red\x1b[31m\xc2\x9b"
           "2J\rover",
           1);
    const auto result =
        test::RunProgram(cli.string(), {"bmp", "-v", svg, "-o", (dir / "a.bmp").string()});
    unsetenv("VELMORA_PROBE_PRINT");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("probe: printed: red\\x1b[31m\\xc2\\x9b2J\\rover\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
}

TEST(SvgSandbox, ARendererThatCannotStartSaysWhy) {
    test::TempDir dir;
    const std::filesystem::path cli = dir / "velmora-cli";
    std::filesystem::copy_file(VELMORA_CLI, cli);
    const std::string svg = (dir / "a.svg").string();
    std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
    const auto result = test::RunProgram(cli.string(), {"bmp", svg});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "velmora-cli: " + svg +
                                 ": SVG drawing failed: the renderer could not start: No such "
                                 "file or directory\n");
}

// SIGKILL to the program, with its renderer stopped where it could not notice.
TEST(SvgSandbox, TheRendererEndsWithItsProgram) {
    test::TempDir dir;
    const std::string slow =
        std::string(VELMORA_SOURCE_DIR) + "/tests/data/svg/hostile/turbulence-octaves.svg";
    const int cli = Start(
        {VELMORA_CLI, "bmp", "--svg-time-limit", "60", slow, "-o", (dir / "out.bmp").string()});
    // kill(-1) would signal every process the user may signal, so a failed start must stop the
    // test here.
    ASSERT_GT(cli, 0);
    int renderer = 0;
    // The lambda leaves the number in `renderer`; 0 must not reach kill(), which would then hit
    // the test's own process group.
    ASSERT_TRUE(Within(20, [&] { return (renderer = ChildNamed(cli, "velmora-svg-hel")) != 0; }));
    // Past its start-up, closed in (seccomp's filter mode is 2) and at the drawing.
    ASSERT_TRUE(Within(20, [&] { return StatusField(renderer, "Seccomp") == "2"; }));
    // A stopped process runs no code of its own but SIGKILL still ends it, so its end below cannot
    // come from noticing a closed pipe.
    kill(renderer, SIGSTOP);
    kill(cli, SIGKILL);
    int status = 0;
    // Collects the program, so the one second below starts after it has ended.
    waitpid(cli, &status, 0);
    EXPECT_TRUE(Within(1, [&] { return Ended(renderer); })) << ProcessState(renderer);
    kill(renderer, SIGKILL);
}

// The renderer keeps its own wall clock (three times its CPU time and a second),
// for a parent that stops asking.
TEST(SvgSandbox, TheRendererEndsWhenItsParentStopsTalking) {
    ContainedProcess renderer(Helper(svg_protocol::kHelperName), {}, {1024 * kMiB, 1});
    // Nothing follows the header, so the renderer is left waiting for the rest. With a limit of 1
    // its clock runs 3 * 1 + 1 = 4 seconds, well inside the 20 below.
    const svg_protocol::DocumentHeader header{100};
    renderer.Write({reinterpret_cast<const uint8_t*>(&header), sizeof header});
    const int pid = ChildNamed(getpid(), "velmora-svg-hel");
    // Process 0 has no /proc entry and would pass for ended.
    ASSERT_NE(pid, 0);
    // Not ended by this side: End() would kill it at the same deadline.
    EXPECT_TRUE(Within(20, [&] { return Ended(pid); }));
    const ChildEnd end = renderer.End();
    EXPECT_EQ(end.kind, ChildEnd::Kind::OverWallTime);
    EXPECT_EQ(end.code, SIGALRM);
}

}  // namespace
}  // namespace velmora

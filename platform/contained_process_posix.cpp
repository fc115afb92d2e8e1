#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/contained_process.h"
#include "platform/errors.h"
#include "platform/interrupt_cleanup.h"
#include "platform/output_tail.h"
#include "platform/spawn_setup.h"

extern char** environ;

namespace velmora {

struct ContainedProcess::Native {
    uint64_t inheritedAddressSpace = UINT64_MAX;
    int pid = -1;
    int channel = -1;
    int outputPipe = -1;
    double deadline = 0;  // monotonic seconds
    bool overTime = false;
    bool reaped = false;
    ChildEnd end;
    std::unique_ptr<EndChildOnInterrupt> endOnInterrupt;
};

namespace {

constexpr int kChannelInChild = 3;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CloseDescriptor(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

// A descriptor that is already the child's number would keep its close-on-exec
// flag through dup2; one above the standard ones never is.
int AboveChildNumbers(int descriptor) {
    if (descriptor > kChannelInChild) return descriptor;
    const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, kChannelInChild + 1);
    ::close(descriptor);
    return moved;
}

[[noreturn]] void ThrowStartFailure(int code) {
    throw ChildStartError(std::strerror(code));
}

// The child and whatever it started. Called before the child is reaped: its
// unreaped id keeps the group's number from being reused.
void KillTree(int pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

rlimit Inherited(__rlimit_resource resource) {
    rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    getrlimit(resource, &limit);
    return limit;
}

bool SetLimit(int pid, __rlimit_resource resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    return prlimit(pid, resource, &limit, nullptr) == 0;
}

// This process's environment and its id under kContainedParentVariable.
std::vector<std::string> ChildEnvironment() {
    const std::string prefix = std::string(kContainedParentVariable) + "=";
    std::vector<std::string> variables;
    for (char** each = environ; *each; ++each)
        if (!std::string_view(*each).starts_with(prefix)) variables.emplace_back(*each);
    variables.push_back(prefix + std::to_string(getpid()));
    return variables;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

double CpuSecondsUsed(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void DrainOutput(int& outputPipe, std::string& output) {
    char buffer[4096];
    ssize_t got = 0;
    while (outputPipe >= 0 && (got = ::read(outputPipe, buffer, sizeof buffer)) > 0) {
        AppendKeepingTail(output, std::string_view(buffer, size_t(got)));
    }
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) CloseDescriptor(outputPipe);
}

ChildEnd Classify(int status, double cpuUsed, double cpuLimit, bool overTime) {
    if (WIFEXITED(status))
        return {overTime ? ChildEnd::Kind::OverWallTime : ChildEnd::Kind::Exited,
                WEXITSTATUS(status)};
    if (!WIFSIGNALED(status)) return {};
    const int signal = WTERMSIG(status);
    // SIGXCPU at the soft limit, SIGKILL at the hard one; SIGALRM is the child's
    // own clock, which it sets to the same wall-clock time.
    if (signal == SIGXCPU || (signal == SIGKILL && cpuUsed >= cpuLimit))
        return {ChildEnd::Kind::OverCpuTime, signal};
    if (overTime || signal == SIGALRM) return {ChildEnd::Kind::OverWallTime, signal};
    return {ChildEnd::Kind::Signalled, signal};
}

}  // namespace

ContainedProcess::ContainedProcess(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const ContainmentLimits& limits)
    : limits_(limits), native_(std::make_unique<Native>()) {
    Native& n = *native_;
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) ThrowStartFailure(errno);
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        const int code = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        ThrowStartFailure(code);
    }
    channel[1] = AboveChildNumbers(channel[1]);
    output[1] = AboveChildNumbers(output[1]);

    std::vector<std::string> argumentCopies{program};
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = Pointers(argumentCopies);
    std::vector<std::string> variables = ChildEnvironment();
    std::vector<char*> envp = Pointers(variables);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, output[1], 2);
    posix_spawn_file_actions_adddup2(&setup.actions, channel[1], kChannelInChild);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // Nothing else this process has open (a window's display connection, files being
    // written) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, kChannelInChild + 1);
#endif
    // Every signal at its default and none blocked, whatever this process set up
    // (an ignored SIGPIPE or SIGXCPU would otherwise be inherited); its own process
    // group, so that an interrupt ends it.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(
        &setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                  argv.data(), envp.data());
    ::close(channel[1]);
    ::close(output[1]);
    n.channel = channel[0];
    n.outputPipe = output[0];
    if (error != 0) {
        CloseDescriptor(n.channel);
        CloseDescriptor(n.outputPipe);
        ThrowStartFailure(error);
    }
    n.pid = pid;
    n.endOnInterrupt = std::make_unique<EndChildOnInterrupt>(long(pid));
    fcntl(n.outputPipe, F_SETFL, O_NONBLOCK);

    // The child waits for its work on the channel, so these are in force before it
    // sees a byte of it. Only lowered: an unprivileged process may not raise a hard
    // limit, and the soft ones stay inside those this process was given.
    const rlimit cpu = Inherited(RLIMIT_CPU);
    const auto wanted = rlim_t(std::max(1.0, std::ceil(limits_.cpuSeconds)));
    const rlim_t seconds = std::max<rlim_t>(std::min(wanted, cpu.rlim_cur), 1);
    const rlimit addressSpace = Inherited(RLIMIT_AS);
    n.inheritedAddressSpace = addressSpace.rlim_cur;
    limits_.cpuSeconds = double(seconds);
    limits_.addressSpaceBytes =
        std::min<uint64_t>(limits_.addressSpaceBytes, n.inheritedAddressSpace);
    const bool limited = SetLimit(pid, RLIMIT_CPU, seconds, std::min(seconds + 1, cpu.rlim_max)) &&
                         SetLimit(pid, RLIMIT_CORE, 0, 0) &&
                         SetLimit(pid, RLIMIT_AS, limits_.addressSpaceBytes, addressSpace.rlim_max);
    n.deadline = Now() + WallSeconds();
    if (!limited) {
        const int code = errno;
        KillTree(n.pid);
        End();
        CloseDescriptor(n.outputPipe);
        ThrowStartFailure(code);
    }
}

ContainedProcess::~ContainedProcess() {
    Native& n = *native_;
    if (!n.reaped) {
        KillTree(n.pid);
        int status = 0;
        while (waitpid(n.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    n.endOnInterrupt.reset();
    CloseDescriptor(n.channel);
    CloseDescriptor(n.outputPipe);
}

void ContainedProcess::SetAddressSpaceLimit(uint64_t bytes) {
    Native& n = *native_;
    limits_.addressSpaceBytes = std::min(bytes, n.inheritedAddressSpace);
    if (!n.reaped) {
        // The hard limit stays as inherited, so that a later piece of work may
        // have more again.
        rlimit limit{};
        if (prlimit(n.pid, RLIMIT_AS, nullptr, &limit) != 0) return;
        limit.rlim_cur = limits_.addressSpaceBytes;
        prlimit(n.pid, RLIMIT_AS, &limit, nullptr);
    }
}

// Moves the bytes one way while the child's prints are drained, so that a child
// printing much never blocks it.
void ContainedProcess::Transfer(std::span<uint8_t> in, std::span<const uint8_t> out) {
    Native& n = *native_;
    if (n.channel < 0 || n.reaped) throw ChildEndedError();
    const bool reading = !in.empty();
    size_t done = 0;
    const size_t total = reading ? in.size() : out.size();
    while (done < total) {
        pollfd polled[2] = {{n.channel, short(reading ? POLLIN : POLLOUT), 0},
                            {n.outputPipe, POLLIN, 0}};
        const double left = n.deadline - Now();
        if (left <= 0) {
            n.overTime = true;
            KillTree(n.pid);
            throw ChildEndedError();
        }
        const int ready = poll(polled, n.outputPipe >= 0 ? 2 : 1, int(std::ceil(left * 1000)));
        if (ready < 0 && errno != EINTR) throw ChildEndedError();
        if (ready <= 0) continue;
        if (polled[1].revents) DrainOutput(n.outputPipe, output_);
        if (!polled[0].revents) continue;
        const ssize_t moved =
            reading ? ::recv(n.channel, in.data() + done, in.size() - done, MSG_DONTWAIT)
                    : ::send(n.channel, out.data() + done, out.size() - done,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
        if (moved > 0) {
            done += size_t(moved);
            continue;
        }
        if (moved < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        throw ChildEndedError();
    }
}

ChildEnd ContainedProcess::End() {
    Native& n = *native_;
    if (n.reaped) return n.end;
    // A child still at work sees the channel close and stops.
    CloseDescriptor(n.channel);
    for (;;) {
        siginfo_t info{};
        const int result = waitid(P_PID, id_t(n.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result == 0 && info.si_pid == n.pid) break;
        if (result < 0 && errno != EINTR) break;
        if (Now() >= n.deadline) {
            n.overTime = true;
            KillTree(n.pid);
        }
        pollfd polled{n.outputPipe, POLLIN, 0};
        if (n.outputPipe >= 0 && poll(&polled, 1, 10) > 0)
            DrainOutput(n.outputPipe, output_);
        else if (n.outputPipe < 0)
            usleep(10000);
    }
    // Whatever the child started ends with it, on success too.
    KillTree(n.pid);
    int status = 0;
    rusage usage{};
    while (wait4(n.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    n.reaped = true;
    n.endOnInterrupt.reset();
    DrainOutput(n.outputPipe, output_);
    n.end = Classify(status, CpuSecondsUsed(usage), limits_.cpuSeconds, n.overTime);
    n.end.peakBytes = uint64_t(usage.ru_maxrss) * 1024;
    return n.end;
}

}  // namespace velmora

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

}  // namespace

ContainedProcess::ContainedProcess(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const ContainmentLimits& limits)
    : limits_(limits) {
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
    channel_ = channel[0];
    outputPipe_ = output[0];
    if (error != 0) {
        CloseDescriptor(channel_);
        CloseDescriptor(outputPipe_);
        ThrowStartFailure(error);
    }
    pid_ = pid;
    endOnInterrupt_ = std::make_unique<EndChildOnInterrupt>(long(pid));
    fcntl(outputPipe_, F_SETFL, O_NONBLOCK);

    // The child waits for its work on the channel, so these are in force before it
    // sees a byte of it. Only lowered: an unprivileged process may not raise a hard
    // limit, and the soft ones stay inside those this process was given.
    const rlimit cpu = Inherited(RLIMIT_CPU);
    const auto wanted = rlim_t(std::max(1.0, std::ceil(limits_.cpuSeconds)));
    const rlim_t seconds = std::max<rlim_t>(std::min(wanted, cpu.rlim_cur), 1);
    const rlimit addressSpace = Inherited(RLIMIT_AS);
    inheritedAddressSpace_ = addressSpace.rlim_cur;
    limits_.cpuSeconds = double(seconds);
    limits_.addressSpaceBytes =
        std::min<uint64_t>(limits_.addressSpaceBytes, inheritedAddressSpace_);
    const bool limited = SetLimit(pid, RLIMIT_CPU, seconds, std::min(seconds + 1, cpu.rlim_max)) &&
                         SetLimit(pid, RLIMIT_CORE, 0, 0) &&
                         SetLimit(pid, RLIMIT_AS, limits_.addressSpaceBytes, addressSpace.rlim_max);
    deadline_ = Now() + WallSeconds();
    if (!limited) {
        const int code = errno;
        KillTree(pid_);
        End();
        CloseDescriptor(outputPipe_);
        ThrowStartFailure(code);
    }
}

ContainedProcess::~ContainedProcess() {
    if (!reaped_) {
        KillTree(pid_);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    endOnInterrupt_.reset();
    CloseDescriptor(channel_);
    CloseDescriptor(outputPipe_);
}

void ContainedProcess::SetAddressSpaceLimit(uint64_t bytes) {
    limits_.addressSpaceBytes = std::min(bytes, inheritedAddressSpace_);
    if (!reaped_) {
        // The hard limit stays as inherited, so that a later piece of work may
        // have more again.
        rlimit limit{};
        if (prlimit(pid_, RLIMIT_AS, nullptr, &limit) != 0) return;
        limit.rlim_cur = limits_.addressSpaceBytes;
        prlimit(pid_, RLIMIT_AS, &limit, nullptr);
    }
}

void ContainedProcess::Write(std::span<const uint8_t> bytes) {
    Transfer({}, bytes);
}

void ContainedProcess::Read(std::span<uint8_t> bytes) {
    Transfer(bytes, {});
}

void ContainedProcess::DrainOutput() {
    char buffer[4096];
    ssize_t got = 0;
    while (outputPipe_ >= 0 && (got = ::read(outputPipe_, buffer, sizeof buffer)) > 0) {
        AppendKeepingTail(output_, std::string_view(buffer, size_t(got)));
    }
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) CloseDescriptor(outputPipe_);
}

// Moves the bytes one way while the child's prints are drained, so that a child
// printing much never blocks it.
void ContainedProcess::Transfer(std::span<uint8_t> in, std::span<const uint8_t> out) {
    if (channel_ < 0 || reaped_) throw ChildEndedError();
    const bool reading = !in.empty();
    size_t done = 0;
    const size_t total = reading ? in.size() : out.size();
    while (done < total) {
        pollfd polled[2] = {{channel_, short(reading ? POLLIN : POLLOUT), 0},
                            {outputPipe_, POLLIN, 0}};
        const double left = deadline_ - Now();
        if (left <= 0) {
            overTime_ = true;
            KillTree(pid_);
            throw ChildEndedError();
        }
        const int ready = poll(polled, outputPipe_ >= 0 ? 2 : 1, int(std::ceil(left * 1000)));
        if (ready < 0 && errno != EINTR) throw ChildEndedError();
        if (ready <= 0) continue;
        if (polled[1].revents) DrainOutput();
        if (!polled[0].revents) continue;
        const ssize_t moved =
            reading ? ::recv(channel_, in.data() + done, in.size() - done, MSG_DONTWAIT)
                    : ::send(channel_, out.data() + done, out.size() - done,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
        if (moved > 0) {
            done += size_t(moved);
            continue;
        }
        if (moved < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        throw ChildEndedError();
    }
}

ChildEnd ContainedProcess::Classify(int status, double cpuUsed) const {
    if (WIFEXITED(status))
        return {overTime_ ? ChildEnd::Kind::OverWallTime : ChildEnd::Kind::Exited,
                WEXITSTATUS(status)};
    if (!WIFSIGNALED(status)) return {};
    const int signal = WTERMSIG(status);
    // SIGXCPU at the soft limit, SIGKILL at the hard one; SIGALRM is the child's
    // own clock, which it sets to the same wall-clock time.
    if (signal == SIGXCPU || (signal == SIGKILL && cpuUsed >= limits_.cpuSeconds))
        return {ChildEnd::Kind::OverCpuTime, signal};
    if (overTime_ || signal == SIGALRM) return {ChildEnd::Kind::OverWallTime, signal};
    return {ChildEnd::Kind::Signalled, signal};
}

ChildEnd ContainedProcess::End() {
    if (reaped_) return end_;
    // A child still at work sees the channel close and stops.
    CloseDescriptor(channel_);
    for (;;) {
        siginfo_t info{};
        const int result = waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result == 0 && info.si_pid == pid_) break;
        if (result < 0 && errno != EINTR) break;
        if (Now() >= deadline_) {
            overTime_ = true;
            KillTree(pid_);
        }
        pollfd polled{outputPipe_, POLLIN, 0};
        if (outputPipe_ >= 0 && poll(&polled, 1, 10) > 0)
            DrainOutput();
        else if (outputPipe_ < 0)
            usleep(10000);
    }
    // Whatever the child started ends with it, on success too.
    KillTree(pid_);
    int status = 0;
    rusage usage{};
    while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    endOnInterrupt_.reset();
    DrainOutput();
    end_ = Classify(status, CpuSecondsUsed(usage));
    end_.peakBytes = uint64_t(usage.ru_maxrss) * 1024;
    return end_;
}

}  // namespace velmora

/*
 * Launches a child program, captures its standard output and error through two pipes, and turns
 * its end into one exit code. Start creates the pipes, spawns the child and keeps the read ends;
 * WaitForExit polls for the end, acts on a cancel request or on the destructor's ending_, then
 * releases what the run held. On Windows two threads drain the pipes, while on POSIX WaitForExit
 * drains them itself, so output there is read only during a wait. A set process_ or a positive
 * pid_ marks a running child; WaitForExit clears it, and a further call returns 0 at once.
 */
#include "platform/process_runner.h"

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "platform/errors.h"
#include "platform/interrupt_cleanup.h"
#include "platform/output_tail.h"
#include "platform/windows_text.h"
#ifndef _WIN32
#include "platform/spawn_setup.h"
#endif

#ifdef _WIN32
#include <windows.h>

#include "platform/inherited_handles.h"
#ifdef __MINGW32__
#include <pthread.h>
#endif
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;
#endif

namespace velmora {

namespace {

// The code is GetLastError's on Windows and an errno value on POSIX. Callers close their pipe ends
// first, since the throw skips whatever follows.
[[noreturn]] void ThrowStartFailure(const std::string& program, long code) {
    throw Error("Failed to execute " + program + " : " + std::to_string(code));
}

// An empty argument needs quotes too, or it would vanish between two spaces.
bool NeedsQuotes(const std::string& argument) {
    return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string::npos;
}

// Backslashes are literal unless they precede a double quote; there they are
// doubled, and the quote itself is escaped.
void AppendQuotedArgument(std::string& line, const std::string& argument) {
    if (!NeedsQuotes(argument)) {
        line += argument;
        return;
    }
    line += '"';
    // The run of backslashes seen but not yet written: how many to write depends on the character
    // after it.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3, a lone quote gets 0 * 2 + 1 = 1;
        // before other characters the run is written unchanged.
        if (c == '"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote follows, so a run at the end is doubled: an argument ending in one
    // backslash gets two, and the quote still closes it.
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::string& program,
                               const std::vector<std::string>& arguments) {
    // The program part is parsed without escapes, and a file name holds no quote.
    std::string line =
        program.find_first_of(" \t") == std::string::npos ? program : "\"" + program + "\"";
    for (const std::string& argument : arguments) {
        line += ' ';
        AppendQuotedArgument(line, argument);
    }
    return line;
}

std::string ExecutableFolder() {
    const std::string path = ExecutablePath();
    const size_t separator = path.find_last_of("/\\");
    // This also covers the empty path that ExecutablePath returns on failure.
    if (separator == std::string::npos) return ".";
    if (separator == 0) return "/";
    return path.substr(0, separator);
}

namespace {

// Time between SIGTERM and SIGKILL in the POSIX wait; the Windows one terminates outright.
constexpr auto kGraceBeforeKill = std::chrono::seconds(2);

}  // namespace

// Defined here because the header only declares the types its unique_ptr members point to.
ProcessRunner::ProcessRunner() = default;

#ifdef _WIN32

// The parent's read ends and the threads blocked on them. The threads must be joined before the
// handles are closed.
struct ProcessRunner::Readers {
    HANDLE output = nullptr;
    HANDLE error = nullptr;
    std::thread outputThread;
    std::thread errorThread;
};

namespace {

void ReadUntilEnd(HANDLE pipe, std::string& captured,
                  const std::function<void(std::string_view)>* listener) {
    char buffer[4096];
    DWORD got = 0;
    // Ends when the last write end is closed or FinishReader cancels the read. Until the thread is
    // joined, it alone may touch the captured string.
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        AppendKeepingTail(captured, std::string_view(buffer, got));
        if (listener && *listener) (*listener)(std::string_view(buffer, got));
    }
}

HANDLE NativeThreadHandle(std::thread& thread) {
#ifdef __MINGW32__
    return pthread_gethandle(thread.native_handle());
#else
    return thread.native_handle();
#endif
}

// A grandchild may still hold the pipe after the child ended: a read still
// waiting then is cut short, the rest already written having been read.
void FinishReader(std::thread& thread) {
    // Cancelling affects only a read in progress, so it is repeated every 50 ms in case an attempt
    // falls between two reads.
    const HANDLE handle = NativeThreadHandle(thread);
    while (WaitForSingleObject(handle, 50) == WAIT_TIMEOUT) CancelSynchronousIo(handle);
    thread.join();
}

// A child's exit(-1) reads 255 on POSIX systems and 0xFFFFFFFF here; report the
// small negative codes as POSIX does, and keep the rest (crash statuses) whole.
int ExitCodeAsPosix(DWORD code) {
    // 0xFFFFFFFF becomes -1 and is reported as 255; 0xC0000005 becomes -1073741819, lies below
    // -128 and is kept.
    const int value = int(code);
    return value < 0 && value >= -128 ? value & 0xFF : value;
}

}  // namespace

std::string ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0) return {};
        // A path that was cut fills the whole buffer, so only a shorter length proves it complete;
        // otherwise the buffer doubles, from 260 to 520 and so on.
        if (length < buffer.size()) return Narrow(buffer.substr(0, length));
        buffer.resize(buffer.size() * 2);
    }
}

ProcessRunner::~ProcessRunner() {
    if (process_) {
        ending_ = true;
        WaitForExit();
    }
}

int ProcessRunner::Start() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nullInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
    auto readers = std::make_unique<Readers>();
    HANDLE outputWrite = nullptr;
    HANDLE errorWrite = nullptr;
    CreatePipe(&readers->output, &outputWrite, &inheritable, 0);
    CreatePipe(&readers->error, &errorWrite, &inheritable, 0);
    // Both ends of each pipe were created inheritable, but the read ends belong to this process
    // alone.
    SetHandleInformation(readers->output, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(readers->error, HANDLE_FLAG_INHERIT, 0);
    std::wstring application = Widen(program_);
    std::wstring commandLine = Widen(WindowsCommandLine(program_, arguments_));
    PROCESS_INFORMATION info{};
    BOOL started = FALSE;
    DWORD code = 0;
    {
        // Only this child's own ends: children other threads start at this moment
        // (an encoder, a drawing's renderer) never hold these pipes open.
        InheritedHandles inherited({nullInput, outputWrite, errorWrite});
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof(startup);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = nullInput;
        startup.StartupInfo.hStdOutput = outputWrite;
        startup.StartupInfo.hStdError = errorWrite;
        startup.lpAttributeList = inherited.List();
        const DWORD flags =
            ((options_ & poNoConsole) ? CREATE_NO_WINDOW : 0) | EXTENDED_STARTUPINFO_PRESENT;
        started = inherited.Error() == 0 &&
                  CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 flags, nullptr, nullptr, &startup.StartupInfo, &info);
        // Read at once, before the clean-up calls below can overwrite the last error.
        code = inherited.Error() != 0 ? inherited.Error() : GetLastError();
    }
    // The parent's copies of the write ends must go, or the readers would never see the pipes end.
    CloseHandle(nullInput);
    CloseHandle(outputWrite);
    CloseHandle(errorWrite);
    if (!started) {
        CloseHandle(readers->output);
        CloseHandle(readers->error);
        ThrowStartFailure(program_, long(code));
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    endOnInterrupt_ = std::make_unique<EndChildOnInterrupt>(long(info.dwProcessId));
    // A thread per pipe: a blocking read there never holds up the child.
    readers->outputThread = std::thread(ReadUntilEnd, readers->output, std::ref(output_), nullptr);
    readers->errorThread =
        std::thread(ReadUntilEnd, readers->error, std::ref(errorOutput_), &errorListener_);
    readers_ = std::move(readers);
    return (options_ & poWaitOnExit) ? WaitForExit() : 0;
}

void ProcessRunner::EndChild() {
    // A console program without a window has no polite way to be asked to stop.
    TerminateProcess(process_, 1);
}

int ProcessRunner::WaitForExit() {
    if (!process_) return 0;
    while (WaitForSingleObject(process_, 50) == WAIT_TIMEOUT) {
        // A cancel request ends the child once, as cancelled_ then blocks this branch. In the
        // destructor cancelled_ stays false and termination is asked for again each round.
        if (!cancelled_ && (ending_ || (cancel_ && cancel_->Requested()))) {
            cancelled_ = !ending_;
            EndChild();
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    endOnInterrupt_.reset();
    // Joining first means no read is using the handles closed below, and both captured strings are
    // complete on return.
    FinishReader(readers_->outputThread);
    FinishReader(readers_->errorThread);
    CloseHandle(readers_->output);
    CloseHandle(readers_->error);
    readers_.reset();
    return ExitCodeAsPosix(code);
}

#else

std::string ExecutablePath() {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        // readlink cuts a long path silently and adds no terminator, so a full buffer counts as
        // cut.
        if (size_t(length) < buffer.size()) return buffer.substr(0, size_t(length));
        buffer.resize(buffer.size() * 2);
    }
}

ProcessRunner::~ProcessRunner() {
    if (pid_ > 0) {
        ending_ = true;
        WaitForExit();
    }
}

namespace {

void ClosePipe(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

}  // namespace

int ProcessRunner::Start() {
    // The pointers lead into program_ and arguments_, which must not change until the spawn call
    // returns.
    std::vector<char*> argv;
    argv.push_back(program_.data());
    for (std::string& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int outputEnds[2];
    int errorEnds[2];
    // Close-on-exec keeps these descriptors out of children other threads start; the copies made
    // by dup2 below do not carry the flag.
    if (pipe2(outputEnds, O_CLOEXEC) != 0) ThrowStartFailure(program_, errno);
    if (pipe2(errorEnds, O_CLOEXEC) != 0) {
        const int code = errno;
        ::close(outputEnds[0]);
        ::close(outputEnds[1]);
        ThrowStartFailure(program_, code);
    }
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, outputEnds[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, errorEnds[1], 2);
    // Its own process group, so that ending it ends whatever it started; no
    // signal blocked, whatever thread starts it.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int error = posix_spawn(&pid, program_.c_str(), &setup.actions, &setup.attributes,
                                  argv.data(), environ);
    ::close(outputEnds[1]);
    ::close(errorEnds[1]);
    // posix_spawn returns its error code rather than setting errno. The write ends are closed by
    // now on either path, so end of file can arrive.
    if (error != 0) {
        ::close(outputEnds[0]);
        ::close(errorEnds[0]);
        ThrowStartFailure(program_, error);
    }
    pid_ = pid;
    endOnInterrupt_ = std::make_unique<EndChildOnInterrupt>(long(pid));
    outputPipe_ = outputEnds[0];
    errorPipe_ = errorEnds[0];
    // ReadAvailable reads until a pipe is empty, which would block there without this.
    fcntl(outputPipe_, F_SETFL, O_NONBLOCK);
    fcntl(errorPipe_, F_SETFL, O_NONBLOCK);
    return (options_ & poWaitOnExit) ? WaitForExit() : 0;
}

void ProcessRunner::EndChild() {
    // The negative id addresses the child's process group; the second call reaches the child even
    // if it has moved to another group. pid_ must be positive: -1 would signal process 1 and then
    // everything within reach.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
}

// Reads what the pipes hold; with `wait`, first waits a little for data.
void ProcessRunner::ReadAvailable(bool wait) {
    pollfd polled[2];
    nfds_t count = 0;
    for (int descriptor : {outputPipe_, errorPipe_})
        if (descriptor >= 0) polled[count++] = {descriptor, POLLIN, 0};
    // With both pipes closed this is a plain 10 ms sleep, which keeps WaitForExit from spinning
    // while the child runs on. The 50 ms limit bounds how late a cancel request is noticed.
    if (wait && poll(count ? polled : nullptr, count, count ? 50 : 10) <= 0) return;
    for (auto [descriptor, captured] :
         {std::pair{&outputPipe_, &output_}, std::pair{&errorPipe_, &errorOutput_}}) {
        char buffer[4096];
        ssize_t got = 0;
        while (*descriptor >= 0 && (got = ::read(*descriptor, buffer, sizeof buffer)) > 0) {
            AppendKeepingTail(*captured, std::string_view(buffer, size_t(got)));
            if (captured == &errorOutput_ && errorListener_)
                errorListener_(std::string_view(buffer, size_t(got)));
        }
        // Zero is end of file, or a pipe closed earlier, for which closing again does nothing.
        // EAGAIN only means drained for now, so the pipe stays open.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) ClosePipe(*descriptor);
    }
}

int ProcessRunner::WaitForExit() {
    if (pid_ <= 0) return 0;
    std::optional<std::chrono::steady_clock::time_point> killAt;
    for (;;) {
        // An empty killAt means the child has not been asked to stop yet, so SIGTERM goes out
        // once; after the deadline SIGKILL is repeated each round until the child ends.
        if (!killAt && (ending_ || (cancel_ && cancel_->Requested()))) {
            cancelled_ = !ending_;
            EndChild();
            killAt = std::chrono::steady_clock::now() + kGraceBeforeKill;
        }
        if (killAt && std::chrono::steady_clock::now() >= *killAt) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
        }
        // WNOWAIT leaves the child unreaped, so its id cannot be reused while
        // the interrupt handler may still signal it.
        siginfo_t info{};
        const int waited = waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        // With WNOHANG, waitid also returns 0 when nothing has ended, leaving si_pid at zero;
        // hence the comparison. ECHILD means there is no child left to wait for.
        if ((waited == 0 && info.si_pid == pid_) || (waited < 0 && errno == ECHILD)) break;
        ReadAvailable(true);
    }
    // What the child wrote before it ended; a grandchild holding the pipes
    // open is not waited for.
    ReadAvailable(false);
    ClosePipe(outputPipe_);
    ClosePipe(errorPipe_);
    // Must precede waitpid, which frees the id for reuse.
    endOnInterrupt_.reset();
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    pid_ = -1;
    if (result < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // SIGTERM, 15, gives 143 and SIGKILL, 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

#endif

}  // namespace velmora

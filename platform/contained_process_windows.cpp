#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <random>
#include <string_view>

#include "platform/contained_process.h"
#include "platform/inherited_handles.h"
#include "platform/interrupt_cleanup.h"
#include "platform/output_tail.h"
#include "platform/process_runner.h"
#include "platform/windows_text.h"

namespace velmora {

namespace {

// The pipes' buffers, and the most one overlapped read or write asks of them: a
// write the pipe cannot hold keeps its bytes in the system's memory until read.
constexpr DWORD kPipeBytes = 64 * 1024;
constexpr size_t kPieceBytes = 1 << 20;
// The child's status when this process ends it at its deadline.
constexpr UINT kEndedAtDeadline = ERROR_TIMEOUT;

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle Owned(HANDLE handle) {
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void ThrowStartFailure(DWORD code) {
    throw ChildStartError(SystemMessage(code));
}

void Check(BOOL done) {
    if (!done) ThrowStartFailure(GetLastError());
}

// This process's end of a pipe, read or written with overlapped I/O so that one
// wait covers the channel, the child's printing and the clock.
struct OverlappedPipe {
    UniqueHandle pipe;
    UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped{};
    bool pending = false;

    OverlappedPipe() = default;
    OverlappedPipe(const OverlappedPipe&) = delete;
    OverlappedPipe& operator=(const OverlappedPipe&) = delete;
    // The system writes into the buffer until the operation is over.
    ~OverlappedPipe() { Cancel(); }

    // True when under way (or already done); Finish then tells the bytes moved.
    bool StartRead(void* data, DWORD size) {
        return Started(ReadFile(pipe.get(), data, size, nullptr, Reset()));
    }
    bool StartWrite(const void* data, DWORD size) {
        return Started(WriteFile(pipe.get(), data, size, nullptr, Reset()));
    }
    // The bytes moved; 0 once the other end has closed.
    DWORD Finish(bool wait) {
        DWORD moved = 0;
        const BOOL done = GetOverlappedResult(pipe.get(), &overlapped, &moved, wait);
        pending = false;
        return done ? moved : 0;
    }
    void Cancel() {
        if (!pending) return;
        CancelIoEx(pipe.get(), &overlapped);
        Finish(true);
    }
    void Close() {
        Cancel();
        pipe.reset();
    }

private:
    OVERLAPPED* Reset() {
        overlapped = {};
        overlapped.hEvent = event.get();
        return &overlapped;
    }
    bool Started(BOOL done) {
        pending = done || GetLastError() == ERROR_IO_PENDING;
        return pending;
    }
};

std::wstring RandomPipeName() {
    std::random_device random;
    return L"\\\\.\\pipe\\velmora-contained-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(random()) + L"-" + std::to_wstring(random());
}

// A pipe of one instance under a name nobody can guess: the child's end is
// opened here at once and handed down, and nothing else can open it after that.
UniqueHandle MakePipe(DWORD direction, DWORD childAccess, OverlappedPipe& ours) {
    const std::wstring name = RandomPipeName();
    ours.pipe = Owned(CreateNamedPipeW(
        name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBytes,
        kPipeBytes, 0, nullptr));
    if (!ours.pipe || !ours.event) ThrowStartFailure(GetLastError());
    UniqueHandle childs =
        Owned(CreateFileW(name.c_str(), childAccess, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!childs) ThrowStartFailure(GetLastError());
    return childs;
}

void SetJobLimits(HANDLE job, const ContainmentLimits& limits) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION extended{};
    JOBOBJECT_BASIC_LIMIT_INFORMATION& basic = extended.BasicLimitInformation;
    basic.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
                       JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_PROCESS_TIME |
                       JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    basic.ActiveProcessLimit = 1;
    basic.PerProcessUserTimeLimit.QuadPart = LONGLONG(limits.cpuSeconds * 1e7);
    extended.ProcessMemoryLimit = SIZE_T(limits.addressSpaceBytes);
    Check(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &extended,
                                  sizeof extended));
}

// No reach into the user's desktop: its windows, clipboard, settings and session.
bool RestrictUserInterface(HANDLE job) {
    JOBOBJECT_BASIC_UI_RESTRICTIONS restrictions{
        JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
        JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
        JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
        JOB_OBJECT_UILIMIT_WRITECLIPBOARD | JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS};
    return SetInformationJobObject(job, JobObjectBasicUIRestrictions, &restrictions,
                                   sizeof restrictions);
}

// This process's token without its privileges, at low integrity: the child can
// then write almost nowhere and open no process of the user's. Empty, with the
// reason in `refused`, where the system does not allow it.
UniqueHandle RestrictedToken(std::string& refused) {
    HANDLE own = nullptr;
    HANDLE restricted = nullptr;
    const DWORD access =
        TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT;
    if (!OpenProcessToken(GetCurrentProcess(), access, &own)) {
        refused = "restricted token: " + SystemMessage(GetLastError());
        return {};
    }
    const UniqueHandle ownToken(own);
    if (!CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr,
                               &restricted)) {
        refused = "restricted token: " + SystemMessage(GetLastError());
        return {};
    }
    UniqueHandle token(restricted);
    SID_IDENTIFIER_AUTHORITY mandatory = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID low = nullptr;
    BOOL lowered = AllocateAndInitializeSid(&mandatory, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0,
                                            0, 0, 0, &low);
    if (lowered) {
        TOKEN_MANDATORY_LABEL label{{low, SE_GROUP_INTEGRITY}};
        lowered = SetTokenInformation(token.get(), TokenIntegrityLevel, &label,
                                      DWORD(sizeof label + GetLengthSid(low)));
        FreeSid(low);
    }
    if (!lowered) refused = "low integrity: " + SystemMessage(GetLastError());
    return token;
}

// Wine accepts a restricted token and starts the child with the parent's token all
// the same: what the child was given is checked.
bool RunsAtLowIntegrity(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    const UniqueHandle owned(token);
    alignas(TOKEN_MANDATORY_LABEL) uint8_t label[128];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenIntegrityLevel, label, sizeof label, &size)) return false;
    const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label)->Label.Sid;
    return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1) <=
           SECURITY_MANDATORY_LOW_RID;
}

// This process's environment without the variables meant for the child, then
// those, as the block CreateProcessW takes.
std::wstring ChildEnvironment(HANDLE channel, HANDLE parent) {
    const std::wstring parentName = Widen(kContainedParentVariable) + L"=";
    const std::wstring channelName = Widen(kContainedChannelVariable) + L"=";
    std::wstring block;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* each = strings; *each; each += wcslen(each) + 1) {
            const std::wstring_view variable(each);
            if (variable.starts_with(parentName) || variable.starts_with(channelName)) continue;
            block.append(variable);
            block.push_back(L'\0');
        }
        FreeEnvironmentStringsW(strings);
    }
    const auto number = [](HANDLE handle) { return std::to_wstring(uintptr_t(handle)); };
    block += parentName + std::to_wstring(GetCurrentProcessId()) + L'\0';
    block += channelName + number(channel) + L"," + number(parent) + L'\0';
    block.push_back(L'\0');
    return block;
}

// A crash ends the child with its exception's status, which has both top bits set.
bool IsCrashStatus(DWORD code) {
    return (code & 0xC0000000u) == 0xC0000000u;
}

double UserSeconds(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return double((uint64_t(user.dwHighDateTime) << 32) | user.dwLowDateTime) / 1e7;
}

}  // namespace

struct ContainedProcess::Native {
    UniqueHandle job;
    UniqueHandle process;
    DWORD processId = 0;
    // Before the pipe: a read may be under way into it until the pipe is closed.
    std::array<char, 4096> outputBuffer{};
    OverlappedPipe channel;
    OverlappedPipe output;
    double deadline = 0;  // monotonic seconds
    bool overTime = false;
    bool ended = false;
    uint64_t peakSeen = 0;
    ChildEnd end;
    std::unique_ptr<EndChildOnInterrupt> endOnInterrupt;

    // Keeps one read of the child's printing under way, taking what has come.
    void ReadOutput(std::string& kept) {
        for (;;) {
            if (output.pending) {
                if (WaitForSingleObject(output.event.get(), 0) != WAIT_OBJECT_0) return;
                const DWORD got = output.Finish(false);
                if (got == 0) {
                    output.Close();
                    return;
                }
                AppendKeepingTail(kept, std::string_view(outputBuffer.data(), got));
            }
            if (!output.pipe ||
                !output.StartRead(outputBuffer.data(), DWORD(outputBuffer.size()))) {
                output.Close();
                return;
            }
        }
    }

    void Kill() {
        SamplePeak();
        TerminateJobObject(job.get(), kEndedAtDeadline);
    }

    // Waits for `pipe`'s operation, the child's printing meanwhile, until the
    // deadline: then the child is ended and the operation cut short.
    DWORD Await(OverlappedPipe& pipe, std::string& kept) {
        for (;;) {
            const double left = deadline - Now();
            if (left <= 0) {
                overTime = true;
                Kill();
                pipe.Cancel();
                throw ChildEndedError();
            }
            const HANDLE events[] = {pipe.event.get(), output.event.get()};
            const DWORD ready = WaitForMultipleObjects(output.pending ? 2 : 1, events, FALSE,
                                                       DWORD(std::ceil(left * 1000)));
            if (ready == WAIT_OBJECT_0) return pipe.Finish(false);
            if (ready == WAIT_OBJECT_0 + 1) ReadOutput(kept);
            if (ready == WAIT_FAILED) {
                Kill();
                pipe.Cancel();
                throw ChildEndedError();
            }
        }
    }

    // Committed memory, the job's figure; Wine keeps none there, so the process's
    // own is taken too while it still lives.
    void SamplePeak() {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION extended{};
        if (QueryInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &extended,
                                      sizeof extended, nullptr))
            peakSeen = std::max<uint64_t>(peakSeen, extended.PeakProcessMemoryUsed);
        PROCESS_MEMORY_COUNTERS counters{};
        if (K32GetProcessMemoryInfo(process.get(), &counters, sizeof counters))
            peakSeen = std::max<uint64_t>(peakSeen, counters.PeakPagefileUsage);
    }

    ChildEnd Classify(double cpuLimit) const {
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        const int status = int(code);
        if (UserSeconds(process.get()) >= cpuLimit) return {ChildEnd::Kind::OverCpuTime, status};
        if (overTime) return {ChildEnd::Kind::OverWallTime, status};
        if (IsCrashStatus(code)) return {ChildEnd::Kind::Signalled, status};
        return {ChildEnd::Kind::Exited, status};
    }
};

ContainedProcess::ContainedProcess(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const ContainmentLimits& limits)
    : limits_(limits), native_(std::make_unique<Native>()) {
    Native& n = *native_;
    limits_.cpuSeconds = std::max(1.0, std::ceil(limits_.cpuSeconds));
    n.job.reset(CreateJobObjectW(nullptr, nullptr));
    if (!n.job) ThrowStartFailure(GetLastError());
    SetJobLimits(n.job.get(), limits_);
    if (!RestrictUserInterface(n.job.get()))
        unenforced_ = "user interface restrictions: " + SystemMessage(GetLastError());

    const UniqueHandle channel =
        MakePipe(PIPE_ACCESS_DUPLEX, GENERIC_READ | GENERIC_WRITE, n.channel);
    const UniqueHandle output = MakePipe(PIPE_ACCESS_INBOUND, GENERIC_WRITE, n.output);
    const UniqueHandle nullInput =
        Owned(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr));
    HANDLE parentHandle = nullptr;
    Check(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(),
                          &parentHandle, SYNCHRONIZE, FALSE, 0));
    const UniqueHandle parent(parentHandle);
    if (!nullInput) ThrowStartFailure(GetLastError());

    std::wstring environment = ChildEnvironment(channel.get(), parent.get());
    std::wstring commandLine = Widen(WindowsCommandLine(program, arguments));
    const std::wstring application = Widen(program);
    PROCESS_INFORMATION started{};
    {
        InheritedHandles inherited({nullInput.get(), output.get(), channel.get(), parent.get()});
        if (inherited.Error() != 0) ThrowStartFailure(inherited.Error());
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = nullInput.get();
        startup.StartupInfo.hStdOutput = output.get();
        startup.StartupInfo.hStdError = output.get();
        startup.lpAttributeList = inherited.List();
        // Suspended until it is in its job. No console at all: a console of its
        // own would be a second process in the job (its conhost), which may have one.
        const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                            EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS;
        std::string refused;
        const UniqueHandle token = RestrictedToken(refused);
        BOOL done =
            token && CreateProcessAsUserW(token.get(), application.c_str(), commandLine.data(),
                                          nullptr, nullptr, TRUE, flags, environment.data(),
                                          nullptr, &startup.StartupInfo, &started);
        if (done && !RunsAtLowIntegrity(started.hProcess))
            refused = "restricted token: the system gave the child this process's own";
        if (!done) {
            if (token) refused = "restricted token: " + SystemMessage(GetLastError());
            done =
                CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                               flags, environment.data(), nullptr, &startup.StartupInfo, &started);
        }
        Check(done);
        if (!refused.empty()) unenforced_ += (unenforced_.empty() ? "" : "; ") + refused;
    }
    n.process.reset(started.hProcess);
    n.processId = started.dwProcessId;
    const UniqueHandle thread(started.hThread);
    if (!AssignProcessToJobObject(n.job.get(), n.process.get())) {
        const DWORD code = GetLastError();
        TerminateProcess(n.process.get(), kEndedAtDeadline);
        n.ended = true;
        ThrowStartFailure(code);
    }
    n.endOnInterrupt = std::make_unique<EndChildOnInterrupt>(long(n.processId));
    ResumeThread(thread.get());
    n.deadline = Now() + WallSeconds();
    n.ReadOutput(output_);
}

ContainedProcess::~ContainedProcess() {
    Native& n = *native_;
    if (!n.ended && n.process) {
        TerminateJobObject(n.job.get(), kEndedAtDeadline);
        WaitForSingleObject(n.process.get(), 5000);
    }
    n.endOnInterrupt.reset();
}

void ContainedProcess::SetAddressSpaceLimit(uint64_t bytes) {
    limits_.addressSpaceBytes = bytes;
    Native& n = *native_;
    if (n.ended) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION extended{};
    if (!QueryInformationJobObject(n.job.get(), JobObjectExtendedLimitInformation, &extended,
                                   sizeof extended, nullptr))
        return;
    extended.ProcessMemoryLimit = SIZE_T(bytes);
    SetInformationJobObject(n.job.get(), JobObjectExtendedLimitInformation, &extended,
                            sizeof extended);
}

void ContainedProcess::Transfer(std::span<uint8_t> in, std::span<const uint8_t> out) {
    Native& n = *native_;
    if (n.ended || !n.channel.pipe) throw ChildEndedError();
    const bool reading = !in.empty();
    const size_t total = reading ? in.size() : out.size();
    for (size_t done = 0; done < total;) {
        const DWORD piece = DWORD(std::min(total - done, kPieceBytes));
        const bool started = reading ? n.channel.StartRead(in.data() + done, piece)
                                     : n.channel.StartWrite(out.data() + done, piece);
        if (!started) throw ChildEndedError();
        const DWORD moved = n.Await(n.channel, output_);
        if (moved == 0) throw ChildEndedError();
        done += moved;
    }
}

ChildEnd ContainedProcess::End() {
    Native& n = *native_;
    if (n.ended) return n.end;
    n.SamplePeak();
    // A child still at work sees the channel close and stops.
    n.channel.Close();
    for (;;) {
        const double left = n.deadline - Now();
        if (left <= 0 && !n.overTime) {
            n.overTime = true;
            n.Kill();
        }
        const HANDLE events[] = {n.process.get(), n.output.event.get()};
        const DWORD wait = left > 0 ? DWORD(std::ceil(left * 1000)) : 5000;
        const DWORD ready = WaitForMultipleObjects(n.output.pending ? 2 : 1, events, FALSE, wait);
        if (ready == WAIT_OBJECT_0 + 1) {
            n.ReadOutput(output_);
            continue;
        }
        if (ready == WAIT_OBJECT_0 || ready == WAIT_FAILED || n.overTime) break;
    }
    n.SamplePeak();
    // Whatever else may be in the job ends with the child, on success too.
    TerminateJobObject(n.job.get(), kEndedAtDeadline);
    // What the child printed last is in the pipe still.
    while (n.output.pending && WaitForSingleObject(n.output.event.get(), 1000) == WAIT_OBJECT_0)
        n.ReadOutput(output_);
    n.output.Close();
    n.ended = true;
    n.endOnInterrupt.reset();
    n.end = n.Classify(limits_.cpuSeconds);
    n.end.peakBytes = n.peakSeen;
    return n.end;
}

}  // namespace velmora

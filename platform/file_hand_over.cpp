#include "platform/file_hand_over.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/windows_text.h"
#endif

namespace velmora {

std::string EncodeHandOver(const std::vector<std::string>& files) {
    std::string message;
    for (const std::string& file : files) {
        if (file.empty() || file.find('\0') != std::string::npos) continue;  // not a name
        message += file;
        message += '\0';
    }
    message += '\0';
    return message;
}

std::optional<std::vector<std::string>> DecodeHandOver(std::string_view message) {
    std::vector<std::string> files;
    size_t start = 0;
    while (start < message.size()) {
        const size_t end = message.find('\0', start);
        if (end == std::string_view::npos) return std::nullopt;
        if (end == start) {
            if (end + 1 != message.size()) return std::nullopt;  // more after the end
            return files;
        }
        files.emplace_back(message.substr(start, end - start));
        start = end + 1;
    }
    return std::nullopt;
}

#ifdef _WIN32

namespace {

// A message names at most a few thousand files; anything longer is not one.
constexpr size_t kMaxMessage = 1 << 20;
// A start that connects and then says nothing must not hold up the others.
constexpr DWORD kClientTimeoutMs = 1000;
// The collector serves one start at a time: a start may wait behind a silent one.
constexpr DWORD kAnswerTimeoutMs = 10000;
constexpr char kTaken = 'K';

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(void* block) const { LocalFree(block); }
};

Handle MakeEvent() {
    return Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// The user a process runs as, as a string ("S-1-5-21-..."); empty when unknown.
std::wstring UserOf(HANDLE process) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return {};
    const Handle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(rawToken, TokenUser, buffer.data(), size, &size))
        return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return {};
    const std::unique_ptr<wchar_t, LocalFreer> owned(text);
    return text;
}

// Pipe names are one namespace for the whole machine: the user and the
// session are part of the name.
std::wstring PipeName(const std::string& channel, const std::wstring& user) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\" + Widen(channel) + L"-" + user + L"-" + std::to_wstring(session);
}

// Waits for an overlapped operation on `handle`, for at most `timeoutMs` and
// only while `stop` is not set. Abandons it otherwise.
bool Finish(HANDLE handle, OVERLAPPED& overlapped, DWORD& transferred, DWORD timeoutMs,
            HANDLE stop) {
    const HANDLE events[] = {overlapped.hEvent, stop};
    const DWORD woken = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeoutMs);
    if (woken != WAIT_OBJECT_0) {
        CancelIo(handle);
        GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
        return false;
    }
    return GetOverlappedResult(handle, &overlapped, &transferred, FALSE);
}

bool Transfer(HANDLE handle, HANDLE event, void* data, DWORD size, bool write, DWORD& transferred,
              DWORD timeoutMs, HANDLE stop = nullptr) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    const BOOL done = write ? WriteFile(handle, data, size, nullptr, &overlapped)
                            : ReadFile(handle, data, size, nullptr, &overlapped);
    if (!done && GetLastError() != ERROR_IO_PENDING) return false;
    return Finish(handle, overlapped, transferred, timeoutMs, stop);
}

// Reads one whole message, within the time a client has.
std::optional<std::vector<std::string>> ReadMessage(HANDLE pipe, HANDLE event, HANDLE stop) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientTimeoutMs);
    std::string message;
    char chunk[4096];
    while (message.size() < kMaxMessage) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        DWORD got = 0;
        if (left.count() <= 0 ||
            !Transfer(pipe, event, chunk, sizeof chunk, false, got, DWORD(left.count()), stop))
            return std::nullopt;
        message.append(chunk, got);
        if (auto files = DecodeHandOver(message)) return files;
    }
    return std::nullopt;
}

// Only this user may open the pipe, and only from this machine.
class PipeSecurity {
public:
    explicit PipeSecurity(const std::wstring& user) {
        const std::wstring sddl = L"D:P(A;;GA;;;" + user + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                 &descriptor, nullptr))
            descriptor_.reset(descriptor);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_.get();
        attributes_.bInheritHandle = FALSE;
    }
    bool Valid() const { return descriptor_ != nullptr; }
    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

private:
    std::unique_ptr<void, LocalFreer> descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

Handle CreatePipeInstance(const std::wstring& name, PipeSecurity& security, bool first) {
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    HANDLE pipe = CreateNamedPipeW(
        name.c_str(), openMode,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, security.Attributes());
    return Handle(pipe == INVALID_HANDLE_VALUE ? nullptr : pipe);
}

// The user the process at the other end of `pipe` runs as is this one: a
// pipe of this name made first by someone else gets no file names.
bool ServerIsThisUser(HANDLE pipe, const std::wstring& user) {
    ULONG serverId = 0;
    if (!GetNamedPipeServerProcessId(pipe, &serverId)) return false;
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId));
    return process && UserOf(process.get()) == user;
}

std::wstring LockName(const std::string& channel, const std::wstring& user) {
    return L"Local\\" + Widen(channel) + L"-" + user;
}

bool SomeoneCollects(const std::wstring& lockName) {
    return Handle(OpenMutexW(SYNCHRONIZE, FALSE, lockName.c_str())) != nullptr;
}

// Waits while the collector serves others, or has yet to make its pipe.
Handle ConnectToCollector(const std::wstring& name, const std::wstring& lockName) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Identification only: the collector may learn who sent, not act as them.
        HANDLE pipe = CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return Handle(pipe);
        switch (GetLastError()) {
            case ERROR_PIPE_BUSY:
                WaitNamedPipeW(name.c_str(), 500);
                break;
            case ERROR_FILE_NOT_FOUND:
                if (!SomeoneCollects(lockName)) return nullptr;
                Sleep(50);  // it has not made its pipe yet
                break;
            default:
                return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

// Keeps one instance of the pipe listening at all times, so that clients
// find it busy at worst while the collector lives.
class FileCollector::Listener {
public:
    Listener(Handle lock, std::wstring name, const std::wstring& user, Handle first)
        : lock_(std::move(lock)),
          name_(std::move(name)),
          security_(user),
          listening_(std::move(first)),
          stop_(MakeEvent()),
          thread_([this] { Run(); }) {}

    ~Listener() {
        SetEvent(stop_.get());
        thread_.join();
    }

    std::vector<std::string> Take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(files_, {});
    }

private:
    void Run() {
        const Handle event = MakeEvent();
        while (listening_ && WaitForClient(event.get())) {
            Handle client = std::move(listening_);
            listening_ = CreatePipeInstance(name_, security_, false);
            Serve(client.get(), event.get());
        }
    }

    bool WaitForClient(HANDLE event) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        ResetEvent(event);
        if (ConnectNamedPipe(listening_.get(), &overlapped)) return true;
        switch (GetLastError()) {
            case ERROR_PIPE_CONNECTED:
                return true;
            case ERROR_IO_PENDING: {
                DWORD ignored = 0;
                if (Finish(listening_.get(), overlapped, ignored, INFINITE, stop_.get()))
                    return true;
                return WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0;
            }
            default:
                return WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0;
        }
    }

    void Serve(HANDLE client, HANDLE event) {
        if (auto files = ReadMessage(client, event, stop_.get())) {
            {
                const std::lock_guard lock(mutex_);
                files_.insert(files_.end(), files->begin(), files->end());
            }
            char taken = kTaken;
            DWORD written = 0;
            Transfer(client, event, &taken, 1, true, written, kClientTimeoutMs, stop_.get());
            // Until the client has read the answer: a disconnect would drop it.
            char rest = 0;
            DWORD got = 0;
            Transfer(client, event, &rest, 1, false, got, kClientTimeoutMs, stop_.get());
        }
        DisconnectNamedPipe(client);
    }

    Handle lock_;  // held while this process collects
    std::wstring name_;
    PipeSecurity security_;
    Handle listening_;
    Handle stop_;
    std::mutex mutex_;
    std::vector<std::string> files_;
    std::thread thread_;  // last: it starts with everything above in place
};

std::unique_ptr<FileCollector> FileCollector::Start(const std::string& channel) {
    const std::wstring user = UserOf(GetCurrentProcess());
    if (user.empty()) return nullptr;
    PipeSecurity security(user);
    if (!security.Valid()) return nullptr;
    // The first pipe instance alone does not settle who collects under Wine,
    // which lets a second process make a "first" instance too: a named lock
    // of this user in this session does.
    Handle lock(CreateMutexW(security.Attributes(), FALSE, LockName(channel, user).c_str()));
    if (!lock || GetLastError() == ERROR_ALREADY_EXISTS) return nullptr;
    const std::wstring name = PipeName(channel, user);
    Handle first = CreatePipeInstance(name, security, true);
    if (!first) return nullptr;
    return std::make_unique<FileCollector>(
        std::make_unique<Listener>(std::move(lock), name, user, std::move(first)));
}

std::vector<std::string> FileCollector::TakeFiles() {
    return listener_->Take();
}

std::wstring HandOverPipeName(const std::string& channel) {
    return PipeName(channel, UserOf(GetCurrentProcess()));
}

bool HandFilesTo(const std::string& channel, const std::vector<std::string>& files) {
    const std::wstring user = UserOf(GetCurrentProcess());
    if (user.empty()) return false;
    const Handle pipe = ConnectToCollector(PipeName(channel, user), LockName(channel, user));
    if (!pipe || !ServerIsThisUser(pipe.get(), user)) return false;
    const Handle event = MakeEvent();
    std::string message = EncodeHandOver(files);
    DWORD transferred = 0;
    if (!Transfer(pipe.get(), event.get(), message.data(), DWORD(message.size()), true, transferred,
                  kClientTimeoutMs) ||
        transferred != message.size())
        return false;
    char answer = 0;
    return Transfer(pipe.get(), event.get(), &answer, 1, false, transferred, kAnswerTimeoutMs) &&
           transferred == 1 && answer == kTaken;
}

#else

class FileCollector::Listener {};

std::unique_ptr<FileCollector> FileCollector::Start(const std::string&) {
    return nullptr;
}

std::vector<std::string> FileCollector::TakeFiles() {
    return {};
}

bool HandFilesTo(const std::string&, const std::vector<std::string>&) {
    return false;
}

#endif

FileCollector::FileCollector(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}

FileCollector::~FileCollector() = default;

}  // namespace velmora

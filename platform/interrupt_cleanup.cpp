#include "platform/interrupt_cleanup.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

#ifdef _WIN32
#include <windows.h>

#include <map>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velmora {

namespace {

// Enough for every temporary file and child of the most jobs a batch runs at once.
constexpr int kSlotCount = 256;

#ifdef _WIN32

// The console handler runs on a thread of its own, so ordinary locking works.
std::mutex registryLock;
std::map<int, std::wstring> files;
std::map<int, DWORD> children;
int nextSlot = 0;

BOOL WINAPI OnConsoleEvent(DWORD) {
    std::lock_guard lock(registryLock);
    for (const auto& [slot, id] : children) {
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 2000);
            CloseHandle(process);
        }
    }
    for (const auto& [slot, path] : files) DeleteFileW(path.c_str());
    return FALSE;  // the default handling then ends the process
}

void InstallHandlersOnce() {
    static std::once_flag once;
    std::call_once(once, [] { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
}

#else

// Everything the handler reads lives in fixed slots: it may neither allocate
// nor lock. A slot is claimed by its owner, filled, then made active.
enum SlotState : int { kFree, kFilling, kActive };

constexpr size_t kNameCapacity = 64;

struct FileSlot {
    std::atomic<int> state{kFree};
    int folder = -1;
    char name[kNameCapacity] = {};
};

struct ChildSlot {
    std::atomic<int> state{kFree};
    pid_t pid = 0;
};

FileSlot fileSlots[kSlotCount];
ChildSlot childSlots[kSlotCount];

// Set once a signal is ending the process. The handler waits for the children it
// ends (up to two seconds), and meanwhile other threads go on: a worker whose
// encoder was ended starts its next source. A file or child registered from then
// on may have come too late for the handler, so its own thread undoes it and
// waits for the end.
std::atomic<bool> ending{false};

[[noreturn]] void WaitForTheEnd() {
    for (;;) pause();
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[std::size(kSignals)];

void Pause(long nanoseconds) {
    timespec delay{0, nanoseconds};
    nanosleep(&delay, nullptr);
}

// Terminate, give the children two seconds, then kill; reaped either way so
// that none of them writes a file after it has been removed.
void EndChildren() {
    bool running[kSlotCount] = {};
    bool any = false;
    for (int i = 0; i < kSlotCount; ++i) {
        if (childSlots[i].state.load() != kActive) continue;
        kill(-childSlots[i].pid, SIGTERM);
        kill(childSlots[i].pid, SIGTERM);
        running[i] = any = true;
    }
    for (int tick = 0; any && tick < 40; ++tick) {
        any = false;
        for (int i = 0; i < kSlotCount; ++i) {
            if (running[i] && waitpid(childSlots[i].pid, nullptr, WNOHANG) == 0)
                any = true;
            else
                running[i] = false;
        }
        if (any) Pause(50'000'000);
    }
    for (int i = 0; i < kSlotCount; ++i) {
        if (!running[i]) continue;
        kill(-childSlots[i].pid, SIGKILL);
        kill(childSlots[i].pid, SIGKILL);
        waitpid(childSlots[i].pid, nullptr, 0);
    }
}

void RemoveFiles() {
    for (FileSlot& slot : fileSlots)
        if (slot.state.load() == kActive) unlinkat(slot.folder, slot.name, 0);
}

void OnSignal(int signalNumber, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    size_t index = 0;
    while (kSignals[index] != signalNumber) ++index;
    const struct sigaction& previous = previousActions[index];
    const bool endsProcess = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
    if (endsProcess) ending.store(true);
    EndChildren();
    RemoveFiles();
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signalNumber, info, context);
    } else if (previous.sa_handler == SIG_DFL) {
        // Pending until this handler returns, then the default action ends the process.
        sigaction(signalNumber, &previous, nullptr);
        raise(signalNumber);
    } else {
        previous.sa_handler(signalNumber);
    }
    errno = savedErrno;
}

void InstallHandlersOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], nullptr, &previousActions[i]);
            // A signal the user chose to ignore (nohup) stays ignored.
            if (!(previousActions[i].sa_flags & SA_SIGINFO) &&
                previousActions[i].sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_sigaction = OnSignal;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            sigfillset(&action.sa_mask);
            sigaction(kSignals[i], &action, nullptr);
        }
    });
}

template <class Slot>
int Claim(Slot (&slots)[kSlotCount]) {
    InstallHandlersOnce();
    for (int i = 0; i < kSlotCount; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kFilling)) return i;
    }
    return -1;  // more saves at once than slots: this one goes unguarded
}

#endif

}  // namespace

#ifdef _WIN32

bool InterruptIsEndingProcess() {
    return false;
}

RemoveOnInterrupt::RemoveOnInterrupt(const std::wstring& path) {
    InstallHandlersOnce();
    std::lock_guard lock(registryLock);
    slot_ = nextSlot++;
    files[slot_] = path;
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
    std::lock_guard lock(registryLock);
    files.erase(slot_);
}

EndChildOnInterrupt::EndChildOnInterrupt(long processId) {
    InstallHandlersOnce();
    std::lock_guard lock(registryLock);
    slot_ = nextSlot++;
    children[slot_] = DWORD(processId);
}

EndChildOnInterrupt::~EndChildOnInterrupt() {
    std::lock_guard lock(registryLock);
    children.erase(slot_);
}

#else

bool InterruptIsEndingProcess() {
    return ending.load();
}

RemoveOnInterrupt::RemoveOnInterrupt(int folder, const std::string& name)
    : slot_(name.size() < kNameCapacity ? Claim(fileSlots) : -1) {
    if (slot_ >= 0) {
        FileSlot& slot = fileSlots[slot_];
        slot.folder = folder;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.state.store(kActive);
    }
    // After the slot is active: either the handler sees it, or this sees the flag.
    if (ending.load()) {
        unlinkat(folder, name.c_str(), 0);
        WaitForTheEnd();
    }
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
    if (slot_ >= 0) fileSlots[slot_].state.store(kFree);
}

EndChildOnInterrupt::EndChildOnInterrupt(long processId) : slot_(Claim(childSlots)) {
    if (slot_ >= 0) {
        childSlots[slot_].pid = pid_t(processId);
        childSlots[slot_].state.store(kActive);
    }
    if (ending.load()) {
        kill(-pid_t(processId), SIGKILL);
        kill(pid_t(processId), SIGKILL);
        waitpid(pid_t(processId), nullptr, 0);
        WaitForTheEnd();
    }
}

EndChildOnInterrupt::~EndChildOnInterrupt() {
    if (slot_ >= 0) childSlots[slot_].state.store(kFree);
}

#endif

}  // namespace velmora

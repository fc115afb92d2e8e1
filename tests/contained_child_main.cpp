// The child the ContainedProcess tests start: one behaviour a run, named by its
// first argument, talking to the parent over the channel as a renderer does.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/contained_process.h"
#include "platform/parent_channel.h"
#include "platform/process_runner.h"

namespace {

using namespace velmora;

constexpr size_t kMiB = size_t(1) << 20;

// Megabytes of printing first: a parent that waits for the answer without
// draining them would never get it.
int Echo(size_t size) {
    const std::string noise(4'000'000, 'x');
    std::fwrite(noise.data(), 1, noise.size(), stderr);
    std::fflush(stderr);
    std::vector<uint8_t> bytes(size);
    if (!ReadFromParent(bytes) || !WriteToParent(bytes)) return 2;
    return 0;
}

// Each waits for a byte of work first: on POSIX systems the limits come just
// after the start.
bool AwaitWork() {
    uint8_t byte = 0;
    return ReadFromParent({&byte, 1});
}

int Allocate(size_t mebibytes) {
    if (!AwaitWork()) return 2;
    try {
        std::vector<uint8_t> block(mebibytes * kMiB, 1);
        std::printf("allocated %u\n", unsigned(block[block.size() / 2]));
    } catch (const std::bad_alloc&) {
        std::printf("out of memory\n");
        return 1;
    }
    return 0;
}

// Holds `mebibytes` in use, says so, and waits until the parent closes the channel.
int Hold(size_t mebibytes) {
    if (!AwaitWork()) return 2;
    std::vector<uint8_t> block(mebibytes * kMiB, 1);
    uint8_t byte = 1;
    WriteToParent({&byte, 1});
    ReadFromParent({&byte, 1});
    return block[block.size() / 2] == 1 ? 0 : 1;
}

void SendOwnId() {
#ifdef _WIN32
    const uint32_t id = GetCurrentProcessId();
#else
    const uint32_t id = uint32_t(getpid());
#endif
    WriteToParent({reinterpret_cast<const uint8_t*>(&id), sizeof id});
}

void Crash() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// Starts another copy of this program that sleeps; prints its id, or why not.
int StartAnother(const char* self) {
#ifdef _WIN32
    std::wstring line = L"contained_child sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &started)) {
        std::printf("refused %lu\n", GetLastError());
        return 0;
    }
    std::printf("started %lu\n", started.dwProcessId);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
#else
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, "sleep", nullptr);
        _exit(127);
    }
    std::printf("started %d\n", int(pid));
#endif
    (void)self;
    return 0;
}

#ifdef _WIN32
// Starts a contained child in `mode` (never this program's own parent's child:
// this program is started plainly), writes its id to `idFile`, then waits.
int Contain(const std::string& mode, const std::string& idFile) {
    ContainedProcess child(ExecutablePath(), {"report-id", mode}, {256 * kMiB, 60});
    DWORD id = 0;
    child.Read({reinterpret_cast<uint8_t*>(&id), sizeof id});
    std::ofstream(idFile) << id << "\n";
    Sleep(INFINITE);
    return 0;
}

// Sends this process's id and waits; "with-parent" also ends with the parent.
int ReportId(const std::string& mode) {
    if (mode == "with-parent") EndWithParent();
    const DWORD id = GetCurrentProcessId();
    WriteToParent({reinterpret_cast<const uint8_t*>(&id), sizeof id});
    Sleep(INFINITE);
    return 0;
}

// What the job and the token leave the child: one "name: yes|no" line each.
int Probe(const char* atom, const char* foreignHandle) {
    const auto say = [](const char* name, bool yes) {
        std::printf("%s: %s\n", name, yes ? "yes" : "no");
    };
    say("finds the parent's global atom", GlobalFindAtomA(atom) != 0);
    // The parent's event, inheritable but not handed down: set only if it came along.
    SetEvent(reinterpret_cast<HANDLE>(std::strtoull(foreignHandle, nullptr, 10)));
    bool clipboard = false;
    if (OpenClipboard(nullptr)) {
        clipboard = EmptyClipboard() != 0;
        CloseClipboard();
    }
    say("writes the clipboard", clipboard);
    say("creates a desktop",
        CreateDesktopW(L"velmora-probe", nullptr, nullptr, 0, GENERIC_ALL, nullptr) != nullptr);
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    alignas(8) uint8_t buffer[256];
    DWORD size = 0;
    bool low = false;
    if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size)) {
        const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
        low = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1) <
              SECURITY_MANDATORY_MEDIUM_RID;
    }
    say("runs at low integrity", low);
    DWORD privileges = 0;
    if (GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &size))
        privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer)->PrivilegeCount;
    else
        privileges = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? 99 : 0;
    say("holds privileges beyond one", privileges > 1);
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const char* value = argc > 2 ? argv[2] : "0";
    if (mode == "echo") return Echo(std::strtoul(value, nullptr, 10));
    if (mode == "exit") return std::atoi(value);
    if (mode == "crash") Crash();
    if (mode == "spin") {
        SendOwnId();
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
    }
    if (mode == "sleep") std::this_thread::sleep_for(std::chrono::seconds(60));
    if (mode == "allocate") return Allocate(std::strtoul(value, nullptr, 10));
    if (mode == "hold") return Hold(std::strtoul(value, nullptr, 10));
    if (mode == "start-another") return StartAnother(argv[0]);
#ifdef _WIN32
    if (mode == "contain" && argc > 3) return Contain(value, argv[3]);
    if (mode == "report-id") return ReportId(value);
    if (mode == "probe" && argc > 3) return Probe(value, argv[3]);
#else
    if (mode == "raise") raise(std::atoi(value));
    if (mode == "limits") {
        AwaitWork();
        std::ifstream limits("/proc/self/limits");
        std::cout << limits.rdbuf();
        return 0;
    }
#endif
    return 100;
}

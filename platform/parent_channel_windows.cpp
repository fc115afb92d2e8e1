#include <windows.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/contained_process.h"
#include "platform/parent_channel.h"

namespace velmora {
namespace {

// What ContainedProcess handed down, named in kContainedChannelVariable.
struct InheritedHandles {
    HANDLE channel = nullptr;
    HANDLE parent = nullptr;
};

HANDLE ParseHandle(const char*& text, const char* end) {
    uintptr_t value = 0;
    const auto [next, error] = std::from_chars(text, end, value);
    text = next < end ? next + 1 : end;
    return error == std::errc() ? reinterpret_cast<HANDLE>(value) : nullptr;
}

const InheritedHandles& Inherited() {
    static const InheritedHandles handles = [] {
        InheritedHandles found;
        const char* text = std::getenv(kContainedChannelVariable);
        if (!text) return found;
        const char* end = text + std::strlen(text);
        found.channel = ParseHandle(text, end);
        found.parent = ParseHandle(text, end);
        return found;
    }();
    return handles;
}

// One read or write at a time need not be larger.
constexpr size_t kPieceBytes = 1 << 20;

DWORD Piece(size_t left) {
    return DWORD(std::min(left, kPieceBytes));
}

DWORD WINAPI EndWhenParentEnds(void* parent) {
    WaitForSingleObject(static_cast<HANDLE>(parent), INFINITE);
    // Not ExitProcess: that runs the libraries' exit code beside a thread still
    // drawing; nothing is left to save.
    TerminateProcess(GetCurrentProcess(), 1);
    return 0;
}

}  // namespace

bool ReadFromParent(std::span<uint8_t> bytes) {
    const HANDLE channel = Inherited().channel;
    while (!bytes.empty()) {
        DWORD got = 0;
        if (!channel || !ReadFile(channel, bytes.data(), Piece(bytes.size()), &got, nullptr) ||
            got == 0)
            return false;
        bytes = bytes.subspan(got);
    }
    return true;
}

bool WriteToParent(std::span<const uint8_t> bytes) {
    const HANDLE channel = Inherited().channel;
    while (!bytes.empty()) {
        DWORD put = 0;
        if (!channel || !WriteFile(channel, bytes.data(), Piece(bytes.size()), &put, nullptr) ||
            put == 0)
            return false;
        bytes = bytes.subspan(put);
    }
    return true;
}

void EndWithParent() {
    HANDLE parent = Inherited().parent;
    if (!parent) {
        // Started some other way: the parent's id, where it is given.
        const char* id = std::getenv(kContainedParentVariable);
        if (!id) return;
        parent = OpenProcess(SYNCHRONIZE, FALSE, DWORD(std::strtoul(id, nullptr, 10)));
        if (!parent && GetLastError() == ERROR_INVALID_PARAMETER)
            TerminateProcess(GetCurrentProcess(), 1);  // it has gone already
        if (!parent) return;
    }
    // A small stack: the thread only waits.
    if (HANDLE thread = CreateThread(nullptr, 64 * 1024, EndWhenParentEnds, parent,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr))
        CloseHandle(thread);
}

}  // namespace velmora

/*
 * Builds the version text of the running program. On Windows it finds the executable's path, loads
 * its version resource and passes the four numbers to FormatFileVersion; elsewhere it formats
 * ExecutableVersionStore() directly. On Windows a failed step gives an empty string.
 */
#include <string>

#include "platform/version.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace velmora {

#ifdef _WIN32

namespace {

std::wstring ExecutablePathW() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0) return {};
        // A result equal to the buffer size means the path was cut off, so the buffer doubles, 260
        // to 520 characters, and the call is repeated.
        if (length < buffer.size()) return buffer.substr(0, length);
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

// The version resource compiled from the same numbers is the source of truth
// here. The wide-character calls keep paths outside the ANSI code page working.
std::string GetFileVersionText() {
    const std::wstring path = ExecutablePathW();
    if (path.empty()) return {};
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return {};
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return {};
    VersionStore store{};
    // Each 32-bit word packs two numbers, high half first: 0x00020005 gives 2 and 5. `info` points
    // into `block`, which must stay alive until here.
    store.fileVersion = {
        uint16_t(HIWORD(info->dwFileVersionMS)), uint16_t(LOWORD(info->dwFileVersionMS)),
        uint16_t(HIWORD(info->dwFileVersionLS)), uint16_t(LOWORD(info->dwFileVersionLS))};
    return FormatFileVersion(&store);
}

#else

std::string GetFileVersionText() {
    return FormatFileVersion(ExecutableVersionStore());
}

#endif

}  // namespace velmora

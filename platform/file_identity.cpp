/*
 * Identifies a file by its volume and file number, so that hard links, symbolic links and
 * different spellings of one name meet. A name the system cannot look up gets a resolved path
 * instead.
 */
#include "platform/file_identity.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/windows_text.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velmora {

namespace {

using FileKey = std::pair<unsigned long long, unsigned long long>;

#ifdef _WIN32
std::optional<FileKey> KeyOf(const std::string& name) {
    // Access 0 asks for metadata only, so another program's exclusive open does not block it;
    // FILE_FLAG_BACKUP_SEMANTICS admits directories.
    HANDLE handle =
        CreateFileW(Widen(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!known) return std::nullopt;
    // Widened before the shift, which 32 bits could not hold: high 1, low 2 gives 0x100000002.
    return FileKey{
        info.dwVolumeSerialNumber,
        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}
#else
std::optional<FileKey> KeyOf(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return std::nullopt;
    return FileKey{info.st_dev, info.st_ino};
}
#endif

std::filesystem::path PathOf(const std::string& utf8) {
    // Through char8_t, since Windows would read plain chars in the ANSI code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

FileIdentity::FileIdentity(const std::string& name) : key_(KeyOf(name)) {
    if (key_) return;
    std::error_code ignored;
    // Works for a file yet to be created: the existing leading part is resolved, the rest only
    // normalized.
    const std::u8string resolved =
        std::filesystem::weakly_canonical(PathOf(name), ignored).u8string();
    resolvedPath_.assign(resolved.begin(), resolved.end());
}

bool SameFile(const std::string& first, const std::string& second) {
    return FileIdentity(first) == FileIdentity(second);
}

}  // namespace velmora

#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace velmora {

// UTF-8 names become the UTF-16 the Windows API takes, and back.
inline std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

inline std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string text(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), length, nullptr,
                        nullptr);
    return text;
}

// The system's text for a Windows error code.
inline std::string SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    return Narrow(text);
}

// Windows says a path through a regular file is not found; POSIX systems say
// what it is. The result is `code` (an errno value) for anything else.
inline int PathErrorCode(const std::string& name, int code) {
    if (code != ENOENT) return code;
    std::error_code ignored;
    const std::filesystem::path path(std::u8string(name.begin(), name.end()));
    for (auto folder = path.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        if (std::filesystem::is_regular_file(folder, ignored)) return ENOTDIR;
        if (std::filesystem::exists(folder, ignored)) break;
    }
    return code;
}

// The text of a failed file operation on `name`: the C library's for the common
// errors, so that messages read as on POSIX systems, the system's for the rest.
inline std::string FileErrorText(const std::string& name, DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::strerror(PathErrorCode(name, ENOENT));
        case ERROR_ACCESS_DENIED:
            return std::strerror(EACCES);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::strerror(EEXIST);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::strerror(ENOSPC);
        default:
            return SystemMessage(code);
    }
}

}  // namespace velmora
#endif

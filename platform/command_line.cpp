/*
 * On Windows the process's wide command line is split afresh and each piece narrowed; elsewhere,
 * or if splitting fails, argv is copied.
 */
#include "platform/command_line.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>

#include "platform/windows_text.h"
#endif

namespace velmora {

#ifdef _WIN32

namespace {

// One block holds the pointers and their strings, so one call frees both.
struct LocalFreeDeleter {
    void operator()(wchar_t** block) const { LocalFree(block); }
};

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    std::unique_ptr<wchar_t*, LocalFreeDeleter> wide(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!wide) return {argv + std::min(argc, 1), argv + argc};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(Narrow(wide.get()[i]));
    return arguments;
}

#else

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    // With argc 0 both ends are argv: an empty list, not a reversed range.
    return {argv + std::min(argc, 1), argv + argc};
}

#endif

}  // namespace velmora

#include "platform/console_output.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#endif

namespace velmora {

#ifdef _WIN32
namespace {

bool LeadsSomewhere(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void UseParentConsoleForOutput() {
    const bool output = LeadsSomewhere(STD_OUTPUT_HANDLE);
    const bool error = LeadsSomewhere(STD_ERROR_HANDLE);
    if ((output && error) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* reopened = nullptr;
    if (!output) freopen_s(&reopened, "CONOUT$", "w", stdout);
    if (!error) freopen_s(&reopened, "CONOUT$", "w", stderr);
}
#else
void UseParentConsoleForOutput() {}
#endif

}  // namespace velmora

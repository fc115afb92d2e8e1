#include "platform/process_runner.h"

#include "platform/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;
#endif

namespace velmora {

namespace {

[[noreturn]] void ThrowStartFailure(const std::string& program, long code) {
    throw Error("Failed to execute " + program + " : " + std::to_string(code));
}

bool NeedsQuotes(const std::string& argument) {
    return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string::npos;
}

// Backslashes are literal unless they precede a double quote; there they are
// doubled, and the quote itself is escaped.
void AppendQuotedArgument(std::string& line, const std::string& argument) {
    if (!NeedsQuotes(argument)) {
        line += argument;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::string& program,
                               const std::vector<std::string>& arguments) {
    // The program part is parsed without escapes, and a file name holds no quote.
    std::string line =
        program.find_first_of(" \t") == std::string::npos ? program : "\"" + program + "\"";
    for (const std::string& argument : arguments) {
        line += ' ';
        AppendQuotedArgument(line, argument);
    }
    return line;
}

std::string ExecutableFolder() {
    const std::string path = ExecutablePath();
    const size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos) return ".";
    if (separator == 0) return "/";
    return path.substr(0, separator);
}

#ifdef _WIN32

namespace {

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string text(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), length, nullptr,
                        nullptr);
    return text;
}

}  // namespace

std::string ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return Narrow(buffer.substr(0, length));
        buffer.resize(buffer.size() * 2);
    }
}

ProcessRunner::~ProcessRunner() {
    if (process_) {
        WaitForSingleObject(process_, INFINITE);
        CloseHandle(process_);
    }
}

int ProcessRunner::Start() {
    std::wstring application = Widen(program_);
    std::wstring commandLine = Widen(WindowsCommandLine(program_, arguments_));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    DWORD flags = (options_ & poNoConsole) ? CREATE_NO_WINDOW : 0;
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                        nullptr, nullptr, &startup, &info))
        ThrowStartFailure(program_, long(GetLastError()));
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    return (options_ & poWaitOnExit) ? WaitForExit() : 0;
}

int ProcessRunner::WaitForExit() {
    if (!process_) return 0;
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    return int(code);
}

#else

std::string ExecutablePath() {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (size_t(length) < buffer.size()) return buffer.substr(0, size_t(length));
        buffer.resize(buffer.size() * 2);
    }
}

ProcessRunner::~ProcessRunner() {
    if (pid_ > 0) WaitForExit();
}

int ProcessRunner::Start() {
    std::vector<char*> argv;
    argv.push_back(program_.data());
    for (std::string& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) ThrowStartFailure(program_, error);
    pid_ = pid;
    return (options_ & poWaitOnExit) ? WaitForExit() : 0;
}

int ProcessRunner::WaitForExit() {
    if (pid_ <= 0) return 0;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    pid_ = -1;
    if (result < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

#endif

}  // namespace velmora

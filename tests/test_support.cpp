/*
 * Helpers shared by the tests: whole-file reading and writing, scratch folders, running programs
 * and capturing their exit code and text, and bitmaps as plain bytes. RunCli passes through
 * RunProgram, which has two implementations. On Windows it starts the process itself and reads a
 * pipe; elsewhere it builds a quoted command line for RunShell. Both must keep the same result,
 * one text with standard output and standard error together, because the tests compare it exactly.
 */
#include "tests/test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/process_runner.h"
#include "platform/windows_text.h"
#else
#include <sys/wait.h>

#include "convert/shell_words.h"
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

namespace velmora::test {

std::string TestData(const std::string& relative) {
    return std::string(VELMORA_SOURCE_DIR) + "/../shared/testdata/" + relative;
}

// One file stands for the whole folder: if the manifest is there, the images are taken to be there
// too.
bool HaveTestData() {
    return std::filesystem::exists(TestData("MANIFEST.md"));
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // The iterators go straight to the stream's buffer, so no whitespace is skipped, and an empty
    // file gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Two random numbers in the name keep test processes running side by side apart;
// create_directories would not complain about a folder that already exists.
TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("velmora-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The overload with an error code does not throw for file system errors, which a destructor
    // must not let out. A file still open on Windows then merely leaves the folder behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

#ifdef _WIN32

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Console programs end their lines with CR LF here; the tests compare Linux's text.
std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

}  // namespace

// Started with the same command-line quoting the WebP encoder gets.
CliResult RunProgram(const std::string& programName, const std::vector<std::string>& args,
                     const std::filesystem::path& folder) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
        throw std::runtime_error("cannot run " + programName);
    UniqueHandle reader(readEnd), writer(writeEnd);
    // The pipe was created with both ends inheritable, but the child needs only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    UniqueHandle nullInput(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, 0, nullptr));
    // Only these handles pass to the child: another thread's open files must not,
    // or they stay open, and undeletable, as long as the child runs.
    HANDLE inherited[] = {nullInput.get(), writeEnd};
    SIZE_T size = 0;
    // This call is meant to fail: with no list given it only reports the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof(inherited), nullptr, nullptr))
        throw std::runtime_error("cannot run " + programName);
    STARTUPINFOEXW startup{};
    // The size is that of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT
    // below; without the two, the handle list would not be used.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullInput.get();
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = writeEnd;
    startup.lpAttributeList = list;
    const std::wstring program = Widen(programName);
    // Not const, because CreateProcessW may write into the command line it is given.
    std::wstring line = Widen(WindowsCommandLine(programName, args));
    const std::wstring directory = folder.wstring();
    PROCESS_INFORMATION info{};
    // Under a loaded Wine a start has failed now and then; a second try has done.
    BOOL started = FALSE;
    // At most three attempts, with 200 ms of sleep before the second and the third.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) Sleep(200);
        started = CreateProcessW(
            program.c_str(), line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
            nullptr, directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info);
    }
    // Read before the next system call, which could overwrite the thread's last error.
    const DWORD error = started ? 0 : GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!started)
        throw std::runtime_error("cannot run " + programName + ": " + std::to_string(error));
    UniqueHandle process(info.hProcess), thread(info.hThread);
    // The child has its own copy of the write end. Unless this one is closed, the pipe never
    // reports its end and the read loop below waits forever.
    writer.reset();
    std::string output;
    std::array<char, 4096> buffer;
    DWORD got = 0;
    // Reading comes before waiting for the exit: a child that fills the pipe blocks until somebody
    // reads, so waiting first could hang both.
    while (ReadFile(readEnd, buffer.data(), DWORD(buffer.size()), &got, nullptr) && got > 0)
        output.append(buffer.data(), got);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return {int(code), WithoutCarriageReturns(output)};
}

// Callers get no result here instead of an error; tests that need a shell can ask HaveShell first
// and skip.
std::optional<CliResult> RunShell(const std::string&) {
    return std::nullopt;
}

bool HaveShell() {
    return false;
}

#else

std::optional<CliResult> RunShell(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    int status = pclose(pipe);
    // WEXITSTATUS means something only after a normal exit, so a shell ended by a signal is
    // reported as -1.
    return CliResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool HaveShell() {
    return true;
}

// Builds "cd folder && program args 2>&1" with the folder, program and arguments quoted. A failing
// cd stops the program from starting, and the shell's exit code is returned as the result.
CliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& folder) {
    std::string command = folder.empty() ? "" : "cd " + ShellQuoted(folder.string()) + " && ";
    command += ShellQuoted(program);
    for (const auto& arg : args) command += " " + ShellQuoted(arg);
    const std::optional<CliResult> result = RunShell(command + " 2>&1");
    if (!result) throw std::runtime_error("cannot run " + program);
    return *result;
}

#endif

CliResult RunCli(const std::vector<std::string>& args, const std::filesystem::path& folder) {
    return RunProgram(VELMORA_CLI, args, folder);
}

std::vector<std::string> TemporaryFilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".velmora-"))
            found.push_back(entry.path().filename().string());
    return found;
}

// For example, "a-b.svg" becomes "a_b_svg". The cast to uint8_t matters, since isalnum is
// undefined for negative char values, which bytes above 127 can be.
std::string TestNameOf(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
    return text;
}

std::vector<uint8_t> TopDownBgra(const Bitmap& bitmap) {
    std::vector<uint8_t> bytes;
    bytes.reserve(bitmap.ByteCount());
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        // Each row is looked up on its own, so the result does not depend on the order of the rows
        // in memory.
        auto* row = reinterpret_cast<const uint8_t*>(bitmap.ScanLine(y));
        bytes.insert(bytes.end(), row, row + bitmap.RowSize());
    }
    return bytes;
}

}  // namespace velmora::test

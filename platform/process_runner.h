#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cancel_flag.h"

namespace velmora {

// The running executable's full path, and its folder without a trailing separator.
std::string ExecutablePath();
std::string ExecutableFolder();

enum ProcessOption : unsigned {
    poWaitOnExit = 1u << 0,  // Start returns only after the child has ended
    poNoConsole = 1u << 1,   // no console window for the child (Windows)
};

class EndChildOnInterrupt;

// Starts a program with an argument vector; never through a shell. The child
// reads the null device; its standard output and error are captured while it
// runs, so it never blocks on them. It inherits the working folder and
// environment. Interrupting this process ends the child too.
class ProcessRunner {
public:
    ProcessRunner();
    // Ends a child still running (terminate, then kill) and waits for it.
    ~ProcessRunner();
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    void SetProgram(std::string program) { program_ = std::move(program); }
    void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    void SetOptions(unsigned options) { options_ = options; }
    // While waiting, a request on `flag` ends the child: terminate, then kill
    // after two seconds.
    void SetCancelFlag(const CancelFlag* flag) { cancel_ = flag; }
    // Called with each piece of the child's standard error as it arrives, while
    // Start or WaitForExit runs (on Windows from a thread of its own).
    void SetErrorOutputListener(std::function<void(std::string_view)> listener) {
        errorListener_ = std::move(listener);
    }

    // Raises "Failed to execute PROGRAM : CODE" with the system's error code
    // when the program cannot be started. With poWaitOnExit it returns the exit
    // code (128 + signal for a killed child); otherwise 0 and WaitForExit follows.
    int Start();
    int WaitForExit();

    // The end (at most 64 KiB) of what the child wrote to each stream.
    const std::string& Output() const { return output_; }
    const std::string& ErrorOutput() const { return errorOutput_; }
    bool WasCancelled() const { return cancelled_; }

private:
    void EndChild();
    void ReadAvailable(bool wait);

    std::string program_;
    std::vector<std::string> arguments_;
    unsigned options_ = 0;
    const CancelFlag* cancel_ = nullptr;
    std::function<void(std::string_view)> errorListener_;
    std::string output_;
    std::string errorOutput_;
    bool cancelled_ = false;
    bool ending_ = false;
    std::unique_ptr<EndChildOnInterrupt> endOnInterrupt_;
#ifdef _WIN32
    void* process_ = nullptr;
    struct Readers;
    std::unique_ptr<Readers> readers_;
#else
    int pid_ = -1;
    int outputPipe_ = -1;
    int errorPipe_ = -1;
#endif
};

// The single command line Windows hands a child: the program, then each
// argument, quoted so that the child's argument parser gives them back whole.
std::string WindowsCommandLine(const std::string& program,
                               const std::vector<std::string>& arguments);

}  // namespace velmora

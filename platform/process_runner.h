#pragma once

#include <string>
#include <vector>

namespace velmora {

// The running executable's full path, and its folder without a trailing separator.
std::string ExecutablePath();
std::string ExecutableFolder();

enum ProcessOption : unsigned {
    poWaitOnExit = 1u << 0,  // Start returns only after the child has ended
    poNoConsole = 1u << 1,   // no console window for the child (Windows)
};

// Starts a program with an argument vector; never through a shell. The child
// inherits the standard streams, working folder and environment.
class ProcessRunner {
  public:
    ProcessRunner() = default;
    ~ProcessRunner();
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    void SetProgram(std::string program) { program_ = std::move(program); }
    void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    void SetOptions(unsigned options) { options_ = options; }

    // Raises "Failed to execute PROGRAM : CODE" with the system's error code
    // when the program cannot be started. With poWaitOnExit it returns the exit
    // code (128 + signal for a killed child); otherwise 0 and WaitForExit follows.
    int Start();
    int WaitForExit();

  private:
    std::string program_;
    std::vector<std::string> arguments_;
    unsigned options_ = 0;
#ifdef _WIN32
    void* process_ = nullptr;
#else
    int pid_ = -1;
#endif
};

// The single command line Windows hands a child: the program, then each
// argument, quoted so that the child's argument parser gives them back whole.
std::string WindowsCommandLine(const std::string& program,
                               const std::vector<std::string>& arguments);

}  // namespace velmora

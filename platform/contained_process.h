#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// What a contained child may use. The address-space limit can be changed while the
// child runs (before each piece of work, sized to it); the CPU time is one budget
// for the child's whole life.
struct ContainmentLimits {
    uint64_t addressSpaceBytes = 0;
    double cpuSeconds = 0;
};

// How a contained child ended.
struct ChildEnd {
    enum class Kind { Exited, Signalled, OverTime };
    Kind kind = Kind::Exited;
    int code = 0;            // the exit code or the signal
    uint64_t peakBytes = 0;  // its largest resident size
};

class EndChildOnInterrupt;

// Runs an untrusted piece of work in a child program under limits: the parent talks
// to it over one two-way channel (the child's descriptor 3; its standard input is
// the null device), and what it writes to its standard output and error is kept
// apart, drained while the parent waits, and never shown. A child that overruns its
// time (CPU, or three times that in wall time) is killed; a child that dies never
// takes the parent with it: reads and writes then raise ChildEndedError.
//
// Implemented for POSIX systems; a Windows version (a job object) can stand behind
// the same interface.
class ContainedProcess {
public:
    // Starts `program` with `arguments`; the limits are in force before the first
    // byte is sent. Raises Error "Failed to execute PROGRAM : CODE" when it cannot start.
    ContainedProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const ContainmentLimits& limits);
    // Kills the child if it still runs, and reaps it.
    ~ContainedProcess();
    ContainedProcess(const ContainedProcess&) = delete;
    ContainedProcess& operator=(const ContainedProcess&) = delete;

    void SetAddressSpaceLimit(uint64_t bytes);
    uint64_t AddressSpaceLimit() const { return limits_.addressSpaceBytes; }
    double CpuSeconds() const { return limits_.cpuSeconds; }

    // Both block until done; the child's end (or overtime) raises ChildEndedError.
    void Write(std::span<const uint8_t> bytes);
    void Read(std::span<uint8_t> bytes);

    // After ChildEndedError: how it ended (waits for it, at most until its deadline).
    ChildEnd End();
    // The end (at most 64 KiB) of what the child printed.
    const std::string& Output() const { return output_; }

private:
    void Transfer(std::span<uint8_t> in, std::span<const uint8_t> out);
    void DrainOutput();

    ContainmentLimits limits_;
    std::string output_;
    int pid_ = -1;
    int channel_ = -1;
    int outputPipe_ = -1;
    double deadline_ = 0;  // monotonic seconds
    bool overTime_ = false;
    bool reaped_ = false;
    ChildEnd end_;
    std::unique_ptr<EndChildOnInterrupt> endOnInterrupt_;
};

// Raised when the contained child ends (or is ended) during a read or write.
class ChildEndedError : public std::exception {
public:
    const char* what() const noexcept override { return "the child process ended"; }
};

}  // namespace velmora

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

// What a contained child may use. The address-space limit can be changed while the
// child runs (before each piece of work, sized to it); the CPU time is one budget
// for the child's whole life. Limits this process inherited (a shell's ulimit) are
// never exceeded: the child's are lowered to fit inside them.
struct ContainmentLimits {
    uint64_t addressSpaceBytes = 0;
    double cpuSeconds = 0;
};

// How a contained child ended.
struct ChildEnd {
    // Over its CPU time, or over its wall-clock time (three times the CPU time and a
    // second; on a busy machine a child can run out of this one first).
    enum class Kind { Exited, Signalled, OverCpuTime, OverWallTime };
    Kind kind = Kind::Exited;
    int code = 0;            // the exit code or the signal
    uint64_t peakBytes = 0;  // its largest resident size
};

class EndChildOnInterrupt;

inline constexpr const char* kContainedParentVariable = "VELMORA_CONTAINED_PARENT";

// Raised when the child cannot be started; the message is the system's reason in words.
class ChildStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs an untrusted piece of work in a child program under limits: the parent talks
// to it over one two-way channel (the child's descriptor 3; its standard input is
// the null device), and what it writes to its standard output and error is kept
// apart, drained while the parent waits, and never shown. A child that overruns its
// time (CPU, or three times that in wall time) is killed; a child that dies never
// takes the parent with it: reads and writes then raise ChildEndedError. The child's
// whole process group is ended with it, however it ends.
//
// The child finds this process's id in the environment variable named by
// kContainedParentVariable, to check that it has not already lost its parent
// when it arranges to die with it.
//
// Implemented for POSIX systems; a Windows version (a job object) can stand behind
// the same interface.
class ContainedProcess {
public:
    // Starts `program` with `arguments`; the limits are in force before the first
    // byte is sent. Raises ChildStartError when it cannot start.
    ContainedProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const ContainmentLimits& limits);
    // Kills the child if it still runs, and reaps it.
    ~ContainedProcess();
    ContainedProcess(const ContainedProcess&) = delete;
    ContainedProcess& operator=(const ContainedProcess&) = delete;

    // The limits in force: those asked for, lowered to fit the inherited ones.
    void SetAddressSpaceLimit(uint64_t bytes);
    uint64_t AddressSpaceLimit() const { return limits_.addressSpaceBytes; }
    double CpuSeconds() const { return limits_.cpuSeconds; }
    double WallSeconds() const { return 3 * limits_.cpuSeconds + 1; }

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
    ChildEnd Classify(int status, double cpuUsed) const;

    ContainmentLimits limits_;
    uint64_t inheritedAddressSpace_ = UINT64_MAX;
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

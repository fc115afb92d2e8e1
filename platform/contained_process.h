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
// never exceeded: the child's are lowered to fit inside them. On Windows the
// address-space limit bounds the memory the child commits, and the CPU time its
// time in user mode.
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
    // The exit code or the signal; on Windows a crash's exception status.
    int code = 0;
    // Its largest resident size; on Windows its largest committed memory.
    uint64_t peakBytes = 0;
};

inline constexpr const char* kContainedParentVariable = "VELMORA_CONTAINED_PARENT";
// Windows only: the child's inherited handles, "<channel>,<parent process>" in decimal.
inline constexpr const char* kContainedChannelVariable = "VELMORA_CONTAINED_CHANNEL";

// Raised when the child cannot be started; the message is the system's reason in words.
class ChildStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs an untrusted piece of work in a child program under limits: the parent talks
// to it over one two-way channel (on POSIX systems the child's descriptor 3, on
// Windows an inherited pipe named in kContainedChannelVariable; its standard input
// is the null device), and what it writes to its standard output and error is kept
// apart, drained while the parent waits, and never shown. A child that overruns its
// time (CPU, or three times that in wall time) is killed; a child that dies never
// takes the parent with it: reads and writes then raise ChildEndedError. Whatever
// the child starts is ended with it, however it ends: its process group on POSIX
// systems; on Windows a job object, which lets it start nothing at all and also
// ends it with this process.
//
// The child finds this process's id in the environment variable named by
// kContainedParentVariable, to check that it has not already lost its parent
// when it arranges to die with it.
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
    void Write(std::span<const uint8_t> bytes) { Transfer({}, bytes); }
    void Read(std::span<uint8_t> bytes) { Transfer(bytes, {}); }

    // After ChildEndedError: how it ended (waits for it, at most until its deadline).
    ChildEnd End();
    // The end (at most 64 KiB) of what the child printed.
    const std::string& Output() const { return output_; }
    // What the system refused to apply (empty when nothing): on Windows a restricted
    // token, which Wine does not grant, so the child then runs with this process's.
    const std::string& Unenforced() const { return unenforced_; }

private:
    struct Native;  // the system's handles and what is known of the child

    void Transfer(std::span<uint8_t> in, std::span<const uint8_t> out);

    ContainmentLimits limits_;
    std::string output_;
    std::string unenforced_;
    std::unique_ptr<Native> native_;
};

// Raised when the contained child ends (or is ended) during a read or write.
class ChildEndedError : public std::exception {
public:
    const char* what() const noexcept override { return "the child process ended"; }
};

}  // namespace velmora

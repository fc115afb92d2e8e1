/*
 * Moves whole buffers over one descriptor, looping because a call may transfer only part: after 4
 * of 10 bytes, the span shrinks to the remaining 6.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/parent_channel.h"

namespace velmora {
namespace {

// ContainedProcess hands the child its end of the channel as this descriptor.
constexpr int kChannel = 3;

}  // namespace

bool ReadFromParent(std::span<uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = ::read(kChannel, bytes.data(), bytes.size());
        // Interrupted by a signal before any byte moved, so the call is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        // Zero is end of file; bytes already read stay in the buffer.
        if (got <= 0) return false;
        bytes = bytes.subspan(size_t(got));
    }
    return true;
}

bool WriteToParent(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(kChannel, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes = bytes.subspan(size_t(put));
    }
    return true;
}

}  // namespace velmora

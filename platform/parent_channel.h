#pragma once

#include <cstdint>
#include <span>

// The contained child's end of its channel to the ContainedProcess that started it
// (platform/contained_process.h).
namespace velmora {

// Blocks until all of `bytes` has come; false when the parent closed the channel or
// has gone.
bool ReadFromParent(std::span<uint8_t> bytes);
// Blocks until all of `bytes` has gone; false when the parent has gone.
bool WriteToParent(std::span<const uint8_t> bytes);

#ifdef _WIN32
// Ends this process as soon as the parent has ended (at once if it already has):
// a thread waits on the parent's process handle. The job object the parent made
// ends the child with it too, but not where the system ignores that limit (Wine).
void EndWithParent();
#endif

}  // namespace velmora

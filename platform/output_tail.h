#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// How much of a child's printing is kept: its last lines explain a failure.
inline constexpr size_t kOutputTailBytes = 64 * 1024;

// Appends, keeping at most the last kOutputTailBytes (trimmed only past twice
// that, so a long stream is not shifted on every read).
inline void AppendKeepingTail(std::string& kept, std::string_view more) {
    kept.append(more);
    if (kept.size() > 2 * kOutputTailBytes) kept.erase(0, kept.size() - kOutputTailBytes);
}

}  // namespace velmora

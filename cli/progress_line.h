#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace velmora {

// A count of a long batch on standard error, rewritten in place on one line.
// It appears only on a terminal, only once the batch has run a second, and is
// cleared before anything else is printed and at the end.
class ProgressLine {
public:
    ProgressLine(size_t total, bool wanted);
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Update(size_t done);
    void Clear();

    static bool StandardErrorIsTerminal();

private:
    using Clock = std::chrono::steady_clock;

    const size_t total_;
    const bool enabled_;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point lastShown_{};
    size_t shownLength_ = 0;
};

}  // namespace velmora

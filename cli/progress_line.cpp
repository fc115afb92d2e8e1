/*
 * Draws a throttled batch counter on one terminal line: Update decides whether a reported count is
 * drawn, and shownLength_ tells both it and Clear how many columns to overwrite.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velmora {

namespace {

constexpr auto kShowAfter = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

// Requiring more than one item also keeps the division by total_ in Update from dividing by zero.
ProgressLine::ProgressLine(size_t total, bool wanted)
    : total_(total), enabled_(wanted && total > 1 && StandardErrorIsTerminal()) {}

bool ProgressLine::StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

void ProgressLine::Update(size_t done) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // A count that arrives too early is dropped, not queued, so the last one may never show.
    if (now - start_ < kShowAfter || (shownLength_ > 0 && now - lastShown_ < kRedrawEvery)) return;
    lastShown_ = now;
    const std::string text = "velmora-cli: " + std::to_string(done) + " of " +
                             std::to_string(total_) + " done (" +
                             std::to_string(done * 100 / total_) + "%)";
    // Padded over the last text, which may have been longer.
    std::fprintf(stderr, "\r%-*s", int(shownLength_), text.c_str());
    std::fflush(stderr);
    shownLength_ = std::max(shownLength_, text.size());
}

void ProgressLine::Clear() {
    if (shownLength_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", int(shownLength_), "");
    std::fflush(stderr);
    // Zero makes a repeated Clear, such as the destructor's, print nothing, and lets the next
    // Update redraw without the kRedrawEvery wait.
    shownLength_ = 0;
}

}  // namespace velmora

#pragma once

#include <atomic>

#include "platform/errors.h"

namespace velmora {

// Raised when work stops because the user cancelled it; not a failure to report.
class CancelledError : public Error {
public:
    CancelledError() : Error("Cancelled") {}
};

// Set by one thread (the window's Cancel button) and polled by the work on another.
class CancelFlag {
public:
    void Request() noexcept { requested_.store(true); }
    bool Requested() const noexcept { return requested_.load(); }
    // Between the steps of a long piece of work.
    void ThrowIfRequested() const {
        if (Requested()) throw CancelledError();
    }

private:
    std::atomic<bool> requested_{false};
};

}  // namespace velmora

#pragma once

#include <QString>
#include <functional>

#include "convert/webp_export.h"
#include "platform/cancel_flag.h"

class QWidget;

namespace velmora {

// Shows the busy cursor over the whole application while it lives.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Runs `work` on a worker thread and returns when it has ended, rethrowing its
// error. Meanwhile the windows keep painting and, after about half a second, a
// modal progress dialog over `parent` blocks other input. Its Cancel button,
// Escape and its close button request the flag `work` is given; the dialog
// stays until the work has ended, and a CancelledError it then raises is no error.
// Returns false when the work ended so, true when it ran to its end.
// The work may report a percentage from its thread; the bar then shows it
// instead of only moving.
[[nodiscard]] bool RunWithProgress(
    QWidget* parent, const QString& label,
    const std::function<void(const CancelFlag&, const ProgressSink&)>& work);

}  // namespace velmora

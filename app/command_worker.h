#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "convert/webp_export.h"
#include "platform/cancel_flag.h"

class QProgressDialog;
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

// What a running command may tell the window from its own thread.
struct CommandProgress {
    ProgressSink percent;  // 0 to 100; the bar otherwise only moves
};

// Runs one command at a time on a thread of its own. The window goes on
// painting and answering; after about half a second a progress window (not
// modal, so the window can still be closed) shows the percentage
// with Cancel. Cancel, Escape and that window's close button request the
// flag the work is given.
class CommandWorker : public QObject {
public:
    using Work = std::function<void(const CancelFlag&, const CommandProgress&)>;

    explicit CommandWorker(QWidget* window);
    ~CommandWorker() override;

    // Returns when `work` has ended, rethrowing its error; meanwhile the
    // window's events are handled. False when it was cancelled (a CancelledError
    // it raises is no error), true when it ran to its end.
    [[nodiscard]] bool Run(const QString& label, const Work& work);
    bool IsRunning() const { return cancel_ != nullptr; }
    // Asks the running command to stop; Run then returns false.
    void Cancel();

private:
    QWidget* window_;
    CancelFlag* cancel_ = nullptr;  // the running command's, while it runs
    QPointer<QProgressDialog> progress_;
};

}  // namespace velmora

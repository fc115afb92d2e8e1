#include "app/command_worker.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QPushButton>
#include <exception>
#include <memory>
#include <thread>

namespace velmora {

namespace {

constexpr int kProgressDelayMs = 500;

// Escape and the close button cancel like the Cancel button; the dialog itself
// stays until the work has ended.
class CancellableProgress : public QProgressDialog {
public:
    CancellableProgress(const QString& label, CommandWorker& worker, QWidget* parent)
        : QProgressDialog(label, QString(), 0, 0, parent), worker_(worker) {
        auto* button = new QPushButton(QProgressDialog::tr("Cancel"), this);
        button->setObjectName("cancelButton");
        setCancelButton(button);  // the dialog owns it
        // QProgressDialog hides itself on cancel; it shows again until the end.
        connect(this, &QProgressDialog::canceled, this, [this] {
            worker_.Cancel();
            show();
        });
    }

    void ShowCancelling() {
        if (auto* button = findChild<QPushButton*>("cancelButton")) button->setEnabled(false);
        setLabelText(QProgressDialog::tr("Cancelling..."));
    }

protected:
    void reject() override { worker_.Cancel(); }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        worker_.Cancel();
    }

private:
    CommandWorker& worker_;
};

}  // namespace

BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

CommandWorker::CommandWorker(QWidget* window) : QObject(window), window_(window) {
    setObjectName("commandWorker");
}

CommandWorker::~CommandWorker() = default;

void CommandWorker::Cancel() {
    if (!cancel_) return;
    cancel_->Request();
    if (progress_) static_cast<CancellableProgress*>(progress_.data())->ShowCancelling();
}

bool CommandWorker::Run(const QString& label, const Work& work) {
    BusyCursor busy;
    CancelFlag cancel;
    CancellableProgress progress(label, *this, window_);
    // Not modal: the window's close button and Ctrl+Q must still reach it.
    progress.setWindowModality(Qt::NonModal);
    progress.setMinimumDuration(kProgressDelayMs);
    progress.setAutoReset(false);  // 100 % may come before the work has ended
    progress.setAutoClose(false);
    progress.setValue(0);  // starts the delay before the dialog appears
    progress_ = &progress;
    cancel_ = &cancel;
    struct Finish {
        CommandWorker& worker;
        ~Finish() { worker.cancel_ = nullptr; }
    } finish{*this};

    const CommandProgress report{[&progress](int percent) {
        QMetaObject::invokeMethod(
            &progress,
            [&progress, percent] {
                progress.setMaximum(100);
                progress.setValue(percent);
            },
            Qt::QueuedConnection);
    }};

    QEventLoop loop;
    std::exception_ptr failure;
    bool cancelled = false;
    std::thread worker([&] {
        try {
            work(cancel, report);
        } catch (const CancelledError&) {
            cancelled = true;  // the user asked for it: no error
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued after anything the work posted, so those events are handled first.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return !cancelled;
}

}  // namespace velmora

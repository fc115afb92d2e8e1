#include "app/busy_progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QPushButton>
#include <exception>
#include <thread>

namespace velmora {

namespace {

constexpr int kProgressDelayMs = 500;

// Escape and the close button cancel like the Cancel button; the dialog itself
// stays until the work has ended.
class CancellableProgress : public QProgressDialog {
public:
    CancellableProgress(const QString& label, CancelFlag& cancel, QWidget* parent)
        : QProgressDialog(label, QString(), 0, 0, parent), cancel_(cancel) {
        auto* button = new QPushButton(QProgressDialog::tr("Cancel"), this);
        button->setObjectName("cancelButton");
        setCancelButton(button);  // the dialog owns it
        // QProgressDialog hides itself on cancel; it shows again until the end.
        connect(this, &QProgressDialog::canceled, this, [this, button] {
            RequestCancel();
            button->setEnabled(false);
            show();
        });
    }

protected:
    void reject() override { RequestCancel(); }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        RequestCancel();
    }

private:
    void RequestCancel() {
        cancel_.Request();
        setLabelText(QProgressDialog::tr("Cancelling..."));
    }

    CancelFlag& cancel_;
};

}  // namespace

BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

bool RunWithProgress(QWidget* parent, const QString& label,
                     const std::function<void(const CancelFlag&, const ProgressSink&)>& work) {
    BusyCursor busy;
    CancelFlag cancel;
    CancellableProgress progress(label, cancel, parent);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(kProgressDelayMs);
    progress.setAutoReset(false);  // 100 % may come before the work has ended
    progress.setAutoClose(false);
    progress.setValue(0);  // starts the delay before the dialog appears
    const ProgressSink report = [&progress](int percent) {
        QMetaObject::invokeMethod(
            &progress,
            [&progress, percent] {
                progress.setMaximum(100);
                progress.setValue(percent);
            },
            Qt::QueuedConnection);
    };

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

#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_outputs.h"
#include "app/window_services.h"
#include "convert/batch.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeWidget;

namespace velmora {

class CommandWorker;
class IconOptionsMenu;

// Asked once per run when outputs exist: how many; nothing when the user cancels.
using ExistingOutputsQuestion = std::function<std::optional<ExistingOutputs>(QWidget*, int count)>;

// The real question box.
std::optional<ExistingOutputs> AskAboutExistingOutputs(QWidget* parent, int count);

// Many files to one format at once, on the machine's cores. Each row tells its
// file's state; a failure never stops the others, Cancel stops the rest.
// Controls carry their role as object name (convertButton, fileList, ...).
class BatchWindow : public QWidget {
public:
    explicit BatchWindow(WindowServices services, QWidget* parent = nullptr,
                         ExistingOutputsQuestion askExisting = AskAboutExistingOutputs);
    // Cancels what still runs and waits for it.
    ~BatchWindow() override;

    // Files and folders; a folder adds the images it holds. Names already listed
    // are left out. Files added while a run lasts wait for the next one.
    void AddPaths(const QStringList& paths);
    QStringList Sources() const;
    // Converts the files not yet saved to the chosen format and place; once every
    // file is, all of them again.
    void Start();
    void Cancel();
    bool IsRunning() const { return batch_ != nullptr; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Format {
        std::string extension;  // ".ico"
        QString label;          // "ICO"
    };
    void BuildControls();
    QWidget* BuildFormatRow();
    QWidget* BuildPlaceRow();
    QWidget* BuildButtonRow();
    void AddSource(const QString& fileName);
    Format ChosenFormat() const;
    // Empty: beside each source.
    QString ChosenFolder() const;
    BatchCommand CommandFor(const Format& format) const;
    // What a saved row was saved as: the format, its options and the place.
    QString TargetOf(const Format& format, const std::string& folder) const;
    std::vector<size_t> RowsToConvert(const QString& target) const;
    struct RunOutputs {
        std::vector<std::string> intended;                 // of each row of the run
        std::vector<std::optional<std::string>> resolved;  // nothing: skipped
    };
    // Nothing when the user cancels the question about existing outputs.
    std::optional<RunOutputs> OutputsOfRun(const std::vector<size_t>& rows, const Format& format,
                                           const std::string& folder);
    QString AddedDuringRunNote() const;
    void SetState(size_t row, const QString& state);
    void OnStarted(size_t job);
    void OnProgress(size_t job, int percent);
    void OnFinished(const BatchOutcome& outcome);
    void ShowCount();
    void EndRun();
    void UpdateControls();
    void OnChooseFolderClick();
    void OnOpenFolderClick();
    void OnShowIconSizesClick();
    void Guarded(const std::function<void()>& handler);

    WindowServices services_;
    ExistingOutputsQuestion askExisting_;
    std::vector<std::string> sources_;
    std::vector<QString> savedAs_;           // of each row, the target it was saved as, if any
    std::vector<size_t> jobRows_;            // the row of each job of the run
    std::vector<std::string> destinations_;  // of each job
    size_t finished_ = 0, saved_ = 0, failed_ = 0, cancelled_ = 0, skipped_ = 0;
    size_t rowsAtStart_ = 0;  // rows past it were added during the run
    QString target_;          // of the run
    bool cancelRequested_ = false;
    QString savedFolder_;
    QElapsedTimer clock_;
    std::unique_ptr<Batch> batch_;          // while a run lasts
    CommandWorker* sizesWorker_ = nullptr;  // makes the icon sizes shown

    QTreeWidget* fileList_ = nullptr;
    QRadioButton* bmpChoice_ = nullptr;
    QRadioButton* icoChoice_ = nullptr;
    QRadioButton* webpChoice_ = nullptr;
    QToolButton* icoOptionsButton_ = nullptr;
    IconOptionsMenu* iconOptionsMenu_ = nullptr;
    QComboBox* outputPlace_ = nullptr;
    QLineEdit* outputFolderEdit_ = nullptr;
    QToolButton* chooseFolderButton_ = nullptr;
    QPushButton* addFilesButton_ = nullptr;
    QPushButton* addFolderButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QPushButton* convertButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* openFolderButton_ = nullptr;
    QProgressBar* overallBar_ = nullptr;
    QLabel* countLabel_ = nullptr;
};

}  // namespace velmora

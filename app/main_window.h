#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_worker.h"
#include "app/window_services.h"
#include "convert/icon_export.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QAction;
class QMenu;
class QPushButton;
class QToolButton;

namespace velmora {

class AboutWindow;
class BatchWindow;
class CommandWorker;
class IconOptionsMenu;
class PreviewLoader;
class StatusLine;
struct PreviewResult;

inline constexpr const char* AppName = "Velmora";

// The program's one working window: a source name, its preview and the three
// conversions. Controls carry their role as object name (bmpButton, ...).
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(WindowServices services = QtWindowServices(), QWidget* parent = nullptr);

    void SetAboutWindow(AboutWindow* aboutWindow) { aboutWindow_ = aboutWindow; }

    void OnFilesDropped(const QStringList& fileNames);
    // Fills the name edit, as typing it does (the file named on the command line).
    // `leftOut` more files were given with it; the status line says so.
    void OpenFile(const QString& fileName, int leftOut = 0);
    // Several files given at once: the first here, all of them in the batch window.
    void OpenFiles(const QStringList& fileNames);
    // The batch window, with `fileNames` added to its list.
    void OpenBatchWindow(const QStringList& fileNames = {});
    // While a preview is still being read.
    bool PreviewLoading() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildMenu();
    void BuildStatusLine();
    void BuildIconOptionsMenu();
    void OnIconOptionsChange();
    void OnShowIconSizesClick();
    void ConnectHandlers();

    void OnFileNameChange();
    // `askedFor`: Enter, a drop or a browse, not the focus leaving.
    void OnFileNameEditingDone(bool askedFor);
    void OnBrowseClick();
    void OnConvertToBmpClick();
    void OnConvertToIcoClick();
    void OnConvertToWebpClick();
    void OnClearClick();
    void OnHowToUseClick();
    void OnAboutClick();
    void OnVisitSiteClick();

    void RefreshPreview();
    void OnPreviewLoaded(const PreviewResult& result);
    void ReportPreviewError();
    // Drops and browsing name files that exist; a name given on the command line may not.
    void SetFileNameAndFinish(const QString& fileName, bool sayWhenMissing = false);
    void SayFilesLeftOut(int leftOut);
    // Enabled only while the name is an existing file; the tooltip says why not.
    void UpdateCommandButtons();
    // Returns false when the user cancelled it.
    using CommandWork =
        std::function<void(const std::string& source, const std::string& dest,
                           const CancelFlag& cancel, const CommandProgress& report)>;
    struct CommandKind {
        std::string extension;  // ".bmp"
        std::string label;      // "BMP", as error boxes name the command
    };
    void RunCommand(const CommandKind& kind, const CommandWork& work);
    void ExportWebpOnWorker(const std::string& source, const std::string& destination,
                            const CancelFlag& cancel, const ProgressSink& progress);
    // Why the WebP command cannot run; empty when the encoder is there.
    QString MissingEncoderReason() const;
    void AppendLog(const QString& text);
    // Every handler runs inside this: an error ends in one error box.
    void Guarded(const std::function<void()>& handler);

    WindowServices services_;
    AboutWindow* aboutWindow_ = nullptr;
    CommandWorker* worker_ = nullptr;
    PreviewLoader* previewLoader_ = nullptr;
    bool quitWhenCommandEnds_ = false;
    // Enter (or a drop) on a name still loading: its error shows when the load ends.
    bool reportWhenLoaded_ = false;
    // The name, size and time of the file the preview last tried, so that
    // leaving the edit re-reads only a file that changed.
    QString previewedFileState_;
    QString previewError_;       // why the previewed file could not be read
    QString reportedFileState_;  // the file whose error box was shown
    std::vector<std::pair<QPushButton*, QString>> commandButtons_;  // with their hints

    QLabel* dropLabel_ = nullptr;
    QLineEdit* fileNameEdit_ = nullptr;
    QToolButton* browseButton_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* placeholderLabel_ = nullptr;
    QPushButton* bmpButton_ = nullptr;
    QPushButton* icoButton_ = nullptr;
    IconOptionsMenu* iconOptionsMenu_ = nullptr;  // the ICO button's context menu
    QPushButton* webpButton_ = nullptr;
    QPlainTextEdit* logMemo_ = nullptr;
    StatusLine* statusLine_ = nullptr;
    BatchWindow* batchWindow_ = nullptr;  // made when first opened
    QString lastSaveFolder_;              // this session's, offered in the save dialog's history
};

}  // namespace velmora

#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

inline constexpr const char* AppName = "Velmora";

// The usage text of Help > How to use, one line per entry.
QString UsageText();

// The program's one working window: a source name, its preview and the three
// conversions. Controls carry their role as object name (bmpButton, ...).
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(WindowServices services = QtWindowServices(), QWidget* parent = nullptr);

    void SetAboutWindow(AboutWindow* aboutWindow) { aboutWindow_ = aboutWindow; }

    void OnFilesDropped(const QStringList& fileNames);
    // Fills the name edit, as typing it does (the file named on the command line).
    void OpenFile(const QString& fileName);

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
    IconExportOptions ChosenIconOptions() const;
    void OnIconOptionsChange();
    void ConnectHandlers();

    void OnFileNameChange();
    void OnFileNameEditingDone();
    void OnBrowseClick();
    void OnConvertToBmpClick();
    void OnConvertToIcoClick();
    void OnConvertToWebpClick();
    void OnClearClick();
    void OnHowToUseClick();
    void OnAboutClick();
    void OnVisitSiteClick();

    void RefreshPreview();
    void SetFileNameAndFinish(const QString& fileName);
    // Enabled only while the name is an existing file; the tooltip says why not.
    void UpdateCommandButtons();
    // `savedFolder`, when given, is where the file went: in the tooltip and behind "Open folder".
    void ShowStatus(const QString& text, const QString& savedFolder = QString());
    // Returns false when the user cancelled it.
    using CommandWork = std::function<bool(const std::string& source, const std::string& dest)>;
    struct CommandKind {
        std::string extension;  // ".bmp"
        std::string label;      // "BMP", as error boxes name the command
    };
    void RunCommand(const CommandKind& kind, const CommandWork& work);
    bool ExportWebpKeepingWindowAlive(const std::string& source, const std::string& destination);
    void AppendLog(const QString& text);
    // Every handler runs inside this: an error ends in one error box.
    void Guarded(const std::function<void()>& handler);

    WindowServices services_;
    AboutWindow* aboutWindow_ = nullptr;
    bool commandRunning_ = false;
    // The name, size and time of the file the preview last tried, so that
    // leaving the edit re-reads only a file that changed.
    QString previewedFileState_;
    QString previewError_;       // why the previewed file could not be read
    QString reportedFileState_;  // the file whose error box was shown
    std::vector<std::pair<QPushButton*, QString>> commandButtons_;  // with their hints
    // The icon's sizes and fit, for this session only.
    std::vector<std::pair<QAction*, int32_t>> iconSizeItems_;
    QAction* iconFitPadItem_ = nullptr;

    QLabel* dropLabel_ = nullptr;
    QLineEdit* fileNameEdit_ = nullptr;
    QToolButton* browseButton_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* placeholderLabel_ = nullptr;
    QPushButton* bmpButton_ = nullptr;
    QPushButton* icoButton_ = nullptr;
    QMenu* iconOptionsMenu_ = nullptr;  // the ICO button's context menu
    QPushButton* webpButton_ = nullptr;
    QPlainTextEdit* logMemo_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QToolButton* openFolderButton_ = nullptr;
    QString savedFolder_;
    QString lastSaveFolder_;  // this session's, where the save dialog starts
};

}  // namespace velmora

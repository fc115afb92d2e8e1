#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <string>

#include "app/qt_seams.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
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

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void BuildMenu();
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
    using CommandWork = std::function<void(const std::string& source, const std::string& dest)>;
    void RunCommand(const QString& extension, const CommandWork& work);
    void ExportWebpKeepingWindowAlive(const std::string& source, const std::string& destination);
    void AppendLog(const QString& text);
    // Every handler runs inside this: an error ends in one error box.
    void Guarded(const std::function<void()>& handler);

    WindowServices services_;
    AboutWindow* aboutWindow_ = nullptr;
    bool commandRunning_ = false;
    // The name whose preview failed last: finishing the edit does not show its error again.
    QString failedPreviewName_;

    QLabel* dropLabel_ = nullptr;
    QLineEdit* fileNameEdit_ = nullptr;
    QToolButton* browseButton_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* placeholderLabel_ = nullptr;
    QPushButton* bmpButton_ = nullptr;
    QPushButton* icoButton_ = nullptr;
    QPushButton* webpButton_ = nullptr;
    QPlainTextEdit* logMemo_ = nullptr;
};

}  // namespace velmora

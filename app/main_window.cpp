#include "app/main_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "app/about_window.h"
#include "app/batch_outputs.h"
#include "app/batch_window.h"
#include "app/command_worker.h"
#include "app/design_scale.h"
#include "app/icon_options_menu.h"
#include "app/native_names.h"
#include "app/preview_loader.h"
#include "app/size_preview.h"
#include "app/status_line.h"
#include "app/window_texts.h"
#include "convert/commands.h"
#include "convert/icon_export.h"
#include "convert/image_file_filter.h"
#include "convert/saved_file_summary.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/maker_settings.h"

namespace velmora {

namespace {

constexpr int kBrowseButtonWidth = 29;

const QString kPlaceholderEmoji = QString::fromUtf8("\U0001F5BC\uFE0F");
const QString kGlobeEmoji = QString::fromUtf8("\U0001F310");

bool FileExists(const QString& name) {
    return !name.isEmpty() && QFileInfo(name).isFile();
}

QString FileStateOf(const QString& name) {
    const QFileInfo info(name);
    if (name.isEmpty() || !info.exists()) return name;
    return name + '\n' + QString::number(info.size()) + '\n' +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

// The picture at the screen's density: the loader reduced it to the box already.
QPixmap ShownAtDensity(const QImage& image, qreal pixelRatio) {
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

}  // namespace

MainWindow::MainWindow(WindowServices services, QWidget* parent)
    // A normal top-level window, so that it has a taskbar entry and Alt-Tab
    // finds it; no maximise button, as its size is fixed.
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      services_(std::move(services)) {
    setObjectName("mainWindow");
    worker_ = new CommandWorker(this);
    previewLoader_ =
        new PreviewLoader(this, [this](const PreviewResult& result) { OnPreviewLoaded(result); });
    setWindowTitle(AppName);
    setAcceptDrops(true);
    BuildControls();
    BuildMenu();
    BuildStatusLine();
    const DesignScale px(*this);
    setFixedSize(px(452),
                 px(396) + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    PlaceInsideScreen(*this, {px(561), px(180)});
    ConnectHandlers();
    RefreshPreview();
}

void MainWindow::BuildControls() {
    const DesignScale px(*this);
    auto* client = new QWidget(this);
    client->setFixedSize(px(452), px(396));
    setCentralWidget(client);

    dropLabel_ = new QLabel("Drop your PNG file here to import", client);
    dropLabel_->setObjectName("dropLabel");
    dropLabel_->setGeometry(px.Rect(16, 16, 225, 20));
    dropLabel_->resize(
        dropLabel_->sizeHint().expandedTo(dropLabel_->size()));  // sized to its caption

    const QRect editBox = px.Rect(16, 41, 416, 28);
    const int browseWidth = px(kBrowseButtonWidth);
    fileNameEdit_ = new QLineEdit(client);
    fileNameEdit_->setObjectName("fileNameEdit");
    fileNameEdit_->setGeometry(editBox.adjusted(0, 0, -browseWidth, 0));
    fileNameEdit_->setAcceptDrops(false);  // drops belong to the window's filter
    browseButton_ = new QToolButton(client);
    browseButton_->setObjectName("fileNameBrowseButton");
    browseButton_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    browseButton_->setFocusPolicy(Qt::StrongFocus);
    browseButton_->setToolTip("Browse for an image (Ctrl+O)");
    browseButton_->setGeometry(editBox.right() + 1 - browseWidth, editBox.top(), browseWidth,
                               editBox.height());

    preview_ = new QLabel(client);
    preview_->setObjectName("preview");
    preview_->setGeometry(px.Rect(17, 80, 415, 256));
    preview_->setAlignment(Qt::AlignCenter);

    placeholderLabel_ = new QLabel(kPlaceholderEmoji, client);
    placeholderLabel_->setObjectName("placeholderLabel");
    placeholderLabel_->setGeometry(px.Rect(136, 121, 176, 175));
    placeholderLabel_->setAlignment(Qt::AlignCenter);
    QFont emojiFont = placeholderLabel_->font();
    emojiFont.setPixelSize(px(133));
    placeholderLabel_->setFont(emojiFont);
    QPalette placeholderPalette = placeholderLabel_->palette();
    placeholderPalette.setColor(QPalette::WindowText, palette().color(QPalette::Midlight));
    placeholderLabel_->setPalette(placeholderPalette);

    struct ButtonDesign {
        QPushButton*& button;
        const char* name;
        const char* caption;
        const char* hint;
        QRect box;
    };
    const ButtonDesign buttons[] = {
        {bmpButton_, "bmpButton", "Convert to &BMP",
         "Export transparent .bmp with 32-bit depth (ARGB).", px.Rect(17, 352, 127, 31)},
        {icoButton_, "icoButton", "Convert to &ICO", "", px.Rect(160, 352, 112, 31)},
        {webpButton_, "webpButton", "Convert to &Webp",
         "Export as .webp with the cwebp encoder: lossy compression at quality 100, its "
         "slowest and most thorough method.",
         px.Rect(290, 352, 142, 31)},
    };
    for (const ButtonDesign& design : buttons) {
        design.button = new QPushButton(design.caption, client);
        design.button->setObjectName(design.name);
        design.button->setToolTip(design.hint);
        design.button->setCursor(Qt::PointingHandCursor);
        design.button->setGeometry(design.box);
        commandButtons_.emplace_back(design.button, design.hint);
    }
    BuildIconOptionsMenu();

    // Below the client area, so not visible; it keeps the encoder's log.
    logMemo_ = new QPlainTextEdit("Memo1", client);
    logMemo_->setObjectName("logMemo");
    logMemo_->setGeometry(px.Rect(17, 440, 424, 40));
    logMemo_->setAcceptDrops(false);
    // Out of sight, so no Tab stop; were it focused, Tab would still move on.
    logMemo_->setFocusPolicy(Qt::NoFocus);
    logMemo_->setTabChangesFocus(true);
    logMemo_->setReadOnly(true);

    setTabOrder(fileNameEdit_, browseButton_);
    setTabOrder(browseButton_, bmpButton_);
    setTabOrder(bmpButton_, icoButton_);
    setTabOrder(icoButton_, webpButton_);
    fileNameEdit_->setFocus();
}

void MainWindow::BuildMenu() {
    QMenuBar* mainMenu = menuBar();
    mainMenu->setObjectName("mainMenu");
    QAction* clearItem = mainMenu->addAction("&Clear");
    clearItem->setObjectName("clearItem");
    connect(clearItem, &QAction::triggered, this, [this] { Guarded([this] { OnClearClick(); }); });

    QAction* batchItem = mainMenu->addAction("&Many files...");
    batchItem->setObjectName("batchItem");
    batchItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    connect(batchItem, &QAction::triggered, this,
            [this] { Guarded([this] { OpenBatchWindow(); }); });

    QMenu* helpItem = mainMenu->addMenu("&Help");
    helpItem->setObjectName("helpItem");
    QAction* visitSiteItem = helpItem->addAction(kGlobeEmoji + " &Visit " + kMakerHost);
    visitSiteItem->setObjectName("visitSiteItem");
    connect(visitSiteItem, &QAction::triggered, this,
            [this] { Guarded([this] { OnVisitSiteClick(); }); });
    QAction* howToUseItem = helpItem->addAction("How to &use");
    howToUseItem->setObjectName("howToUseItem");
    connect(howToUseItem, &QAction::triggered, this,
            [this] { Guarded([this] { OnHowToUseClick(); }); });
    howToUseItem->setShortcut(QKeySequence(Qt::Key_F1));
    QAction* aboutItem = helpItem->addAction("&About");
    aboutItem->setObjectName("aboutItem");
    connect(aboutItem, &QAction::triggered, this, [this] { Guarded([this] { OnAboutClick(); }); });

    // Keys without a menu item of their own.
    QAction* browseKey = new QAction(this);
    browseKey->setObjectName("browseKey");
    browseKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(browseKey, &QAction::triggered, this, [this] { Guarded([this] { OnBrowseClick(); }); });
    QAction* quitKey = new QAction(this);
    quitKey->setObjectName("quitKey");
    quitKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitKey, &QAction::triggered, this, &QWidget::close);
    addActions({browseKey, quitKey});
}

void MainWindow::BuildIconOptionsMenu() {
    iconOptionsMenu_ = new IconOptionsMenu(
        icoButton_, [this] { OnIconOptionsChange(); },
        [this] { Guarded([this] { OnShowIconSizesClick(); }); });
    // On the button itself, so the window keeps its three buttons as they were.
    icoButton_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(icoButton_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { iconOptionsMenu_->popup(icoButton_->mapToGlobal(at)); });
    OnIconOptionsChange();
}

// The hint says what the next icon will hold.
void MainWindow::OnIconOptionsChange() {
    for (auto& [button, buttonHint] : commandButtons_)
        if (button == icoButton_) buttonHint = iconOptionsMenu_->Hint();
    UpdateCommandButtons();
}

// Under the buttons: what the last command saved.
void MainWindow::BuildStatusLine() {
    statusLine_ = new StatusLine(
        statusBar(), centralWidget(), this,
        [this](const QString& folder) {
            Guarded([&] {
                if (!services_.urls->OpenUrl(QUrl::fromLocalFile(folder)))
                    services_.messages->ShowMessage(
                        this, "No program on this system could open the folder:\n" + folder);
            });
        },
        [this](const QStringList& fileNames) { Guarded([&] { OpenBatchWindow(fileNames); }); });
}

void MainWindow::ConnectHandlers() {
    connect(fileNameEdit_, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { OnFileNameChange(); }); });
    // editingFinished fires on focus-out only after an edit; leaving an
    // unchanged name must refresh too (the file may have changed meanwhile).
    connect(fileNameEdit_, &QLineEdit::returnPressed, this,
            [this] { Guarded([this] { OnFileNameEditingDone(true); }); });
    fileNameEdit_->installEventFilter(this);
    browseButton_->installEventFilter(this);
    for (const auto& [button, hint] : commandButtons_) button->installEventFilter(this);
    connect(browseButton_, &QToolButton::clicked, this,
            [this] { Guarded([this] { OnBrowseClick(); }); });
    connect(bmpButton_, &QPushButton::clicked, this,
            [this] { Guarded([this] { OnConvertToBmpClick(); }); });
    connect(icoButton_, &QPushButton::clicked, this,
            [this] { Guarded([this] { OnConvertToIcoClick(); }); });
    connect(webpButton_, &QPushButton::clicked, this,
            [this] { Guarded([this] { OnConvertToWebpClick(); }); });
}

void MainWindow::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        services_.messages->ShowError(this, WithGroupedNumbers(QString::fromUtf8(error.what())));
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Return on a focused button presses it, as Space does (Qt does so only in dialogs).
    if (auto* button = qobject_cast<QAbstractButton*>(watched);
        button && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && button->isEnabled()) {
            button->click();
            return true;
        }
        // The icon's menu, from the keyboard.
        if (button == icoButton_ &&
            (key == Qt::Key_Down || key == Qt::Key_F4 || key == Qt::Key_Menu)) {
            iconOptionsMenu_->popup(icoButton_->mapToGlobal(QPoint(0, icoButton_->height())));
            return true;
        }
    }
    if (watched == fileNameEdit_ && event->type() == QEvent::KeyPress) {
        // An Alt key that no menu or button took is no text (AltGr arrives without Alt, or
        // with Control on Windows).
        const auto modifiers = static_cast<QKeyEvent*>(event)->modifiers();
        if (modifiers.testFlag(Qt::AltModifier) && !modifiers.testFlag(Qt::ControlModifier))
            return true;
    }
    if (watched == fileNameEdit_ && event->type() == QEvent::FocusOut) {
        // Not when a menu or another window (an error box, say) takes the focus.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            Guarded([this] { OnFileNameEditingDone(false); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
    // The file may have come or gone while the user was elsewhere.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        if (FileStateOf(fileNameEdit_->text()) != previewedFileState_)
            Guarded([this] { RefreshPreview(); });
        else
            UpdateCommandButtons();
    }
    QMainWindow::changeEvent(event);
}

// While the name is typed the preview follows silently; its error waits for
// the end of the edit.
void MainWindow::OnFileNameChange() {
    statusLine_->Show(QString());
    reportWhenLoaded_ = false;
    RefreshPreview();
}

void MainWindow::OnFileNameEditingDone(bool askedFor) {
    const QString name = fileNameEdit_->text();
    // The same file as last time gives the same picture, and its error only once.
    if (FileStateOf(name) != previewedFileState_) RefreshPreview();
    UpdateCommandButtons();
    // Enter on a name that is no file would otherwise do nothing at all.
    if (const QString reason = MissingSourceReason(name); !reason.isEmpty()) {
        if (askedFor && !name.isEmpty())
            services_.messages->ShowMessage(this, reason + ":\n" + name);
        return;
    }
    if (previewLoader_->IsBusy())
        reportWhenLoaded_ = true;
    else
        ReportPreviewError();
}

void MainWindow::ReportPreviewError() {
    if (previewError_.isEmpty() || reportedFileState_ == previewedFileState_) return;
    reportedFileState_ = previewedFileState_;
    services_.messages->ShowError(this, previewError_);
}

void MainWindow::RefreshPreview() {
    const QString name = fileNameEdit_->text();
    previewedFileState_ = FileStateOf(name);
    previewError_.clear();
    if (!FileExists(name)) {
        previewLoader_->Drop();
        preview_->clear();
        placeholderLabel_->show();
        UpdateCommandButtons();
        return;
    }
    // The picture shown stays until the new one is there.
    previewLoader_->Load(name, previewedFileState_, preview_->size() * devicePixelRatioF());
    UpdateCommandButtons();
}

void MainWindow::OnPreviewLoaded(const PreviewResult& result) {
    if (result.fileState != previewedFileState_) return;
    if (result.image.isNull()) {
        // The picture stays as it was; the buttons say why they are off.
        previewError_ = WithGroupedNumbers(result.error);
    } else {
        preview_->setPixmap(ShownAtDensity(result.image, devicePixelRatioF()));
        placeholderLabel_->hide();
    }
    UpdateCommandButtons();
    if (std::exchange(reportWhenLoaded_, false)) ReportPreviewError();
}

void MainWindow::UpdateCommandButtons() {
    QString reason = MissingSourceReason(fileNameEdit_->text());
    // Neither Qt nor the program's own readers could read it.
    if (reason.isEmpty()) reason = previewError_;
    if (reason.isEmpty() && worker_->IsRunning()) reason = "A conversion is running";
    for (const auto& [button, hint] : commandButtons_) {
        const QString why =
            reason.isEmpty() && button == webpButton_ ? MissingEncoderReason() : reason;
        button->setEnabled(why.isEmpty());
        button->setToolTip(why.isEmpty() ? hint : why);
    }
}

void MainWindow::OnBrowseClick() {
    const QString folder = BrowseStartFolder(fileNameEdit_->text());
    if (auto chosen = services_.dialogs->AskOpenFileName(this, folder))
        SetFileNameAndFinish(*chosen);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList fileNames = DroppedFileNames(*event->mimeData());
    if (fileNames.isEmpty()) return;
    event->acceptProposedAction();
    Guarded([&] { OnFilesDropped(fileNames); });
}

void MainWindow::OnFilesDropped(const QStringList& fileNames) {
    if (fileNames.isEmpty()) return;
    const QString& first = fileNames.first();
    if (imageFileFilter.HasImageExtension(NativeUtf8(first))) {
        SetFileNameAndFinish(first);
        SayFilesLeftOut(int(fileNames.size()) - 1);
        statusLine_->OfferBatchWindow(fileNames);
    } else
        services_.messages->ShowMessage(this, QString::fromStdString(DropRejectedMessage()));
}

bool MainWindow::PreviewLoading() const {
    return previewLoader_->IsBusy();
}

void MainWindow::OpenFile(const QString& fileName, int leftOut) {
    SetFileNameAndFinish(fileName, true);
    SayFilesLeftOut(leftOut);
}

void MainWindow::OpenFiles(const QStringList& fileNames) {
    if (fileNames.isEmpty()) return;
    OpenFile(fileNames.first(), int(fileNames.size()) - 1);
    if (fileNames.size() > 1) OpenBatchWindow(fileNames);
}

void MainWindow::SayFilesLeftOut(int leftOut) {
    if (leftOut > 0)
        statusLine_->Show(
            QString("Opened the first of %1 files: this window converts one at a time")
                .arg(leftOut + 1));
}

void MainWindow::OpenBatchWindow(const QStringList& fileNames) {
    if (!batchWindow_) batchWindow_ = new BatchWindow(services_, this);
    batchWindow_->AddPaths(fileNames);
    batchWindow_->show();
    batchWindow_->raise();
    batchWindow_->activateWindow();
}

// A dropped, browsed or given name is a finished edit: its error shows at once.
void MainWindow::SetFileNameAndFinish(const QString& fileName, bool sayWhenMissing) {
    // Drops and Qt's dialogs give "/" on Windows too; the name is shown as the system writes it.
    fileNameEdit_->setText(QDir::toNativeSeparators(fileName));
    OnFileNameEditingDone(sayWhenMissing);
}

void MainWindow::RunCommand(const CommandKind& kind, const CommandWork& work) {
    if (worker_->IsRunning()) return;
    const QString source = fileNameEdit_->text();
    if (!FileExists(source)) return;

    const std::string sourceName = NativeUtf8(source);
    // Beside the source, as the usage text says; the last folder saved to is in the history.
    const std::string proposal = OutputBesideSource(sourceName, kind.extension);
    const SaveRequest request{NativeShown(FolderOf(proposal)), NativeShown(proposal),
                              QString::fromUtf8(kind.extension).mid(1), lastSaveFolder_};
    const std::optional<QString> destination = services_.dialogs->AskSaveFileName(this, request);
    if (!destination) return;
    statusLine_->Show(QString());
    const std::string destinationName = NativeUtf8(*destination);
    const QString shownName = QFileInfo(*destination).fileName();
    const QString folder = QDir::toNativeSeparators(QFileInfo(*destination).absolutePath());
    const std::string failed = "Could not convert " + NativeUtf8(QFileInfo(source).fileName()) +
                               " to " + kind.label + ": ";
    // The command line's rule: never write over the source, whatever the spelling.
    if (SameFile(destinationName, sourceName))
        throw Error(failed + "the output would replace the source; choose another name");
    const bool existed = QFileInfo::exists(*destination);
    lastSaveFolder_ = folder;
    bool finished = false;
    // The buttons are off while it runs, which moves the focus off a pressed one: it comes back.
    // A quit asked for meanwhile goes on once the command has ended.
    struct AfterCommand {
        MainWindow& window;
        QPointer<QWidget> focused = window.focusWidget();
        ~AfterCommand() {
            window.UpdateCommandButtons();
            if (focused && focused->isEnabled()) focused->setFocus();
            if (window.quitWhenCommandEnds_) QTimer::singleShot(0, &window, &QWidget::close);
        }
    } afterCommand{*this};
    try {
        UpdateCommandButtons();
        finished = worker_->Run("Converting " + QFileInfo(source).fileName() + " to " +
                                    QString::fromStdString(kind.label) + "...",
                                [&](const CancelFlag& cancel, const CommandProgress& report) {
                                    work(sourceName, destinationName, cancel, report);
                                });
    } catch (const std::exception& error) {
        throw Error(failed + NativeUtf8(NamedWhenDiskIsFull(QString::fromUtf8(error.what()), folder,
                                                            services_.freeBytes)));
    }
    if (!finished) {
        statusLine_->Show(existed ? "Cancelled: " + shownName + " is unchanged"
                                  : QString("Cancelled: nothing was saved"));
        return;
    }
    const std::string details = DescribeSavedFile(destinationName);
    statusLine_->Show("Saved " + shownName +
                          (details.empty() ? QString() : " " + QString::fromStdString(details)),
                      folder);
}

// A cancel stops the save between its slices and keeps the old file.
void MainWindow::OnConvertToBmpClick() {
    RunCommand({".bmp", "BMP"}, [](const std::string& source, const std::string& destination,
                                   const CancelFlag& cancel, const CommandProgress&) {
        ConvertToBmp(source, destination, cancel);
    });
}

void MainWindow::OnConvertToIcoClick() {
    const IconExportOptions options = iconOptionsMenu_->Chosen();
    RunCommand({".ico", "ICO"},
               [&options](const std::string& source, const std::string& destination,
                          const CancelFlag& cancel, const CommandProgress&) {
                   ExportIcoWithOptions(source, destination, options, cancel);
               });
}

void MainWindow::OnConvertToWebpClick() {
    RunCommand({".webp", "WebP"}, [this](const std::string& source, const std::string& destination,
                                         const CancelFlag& cancel, const CommandProgress& report) {
        ExportWebpOnWorker(source, destination, cancel, report.percent);
    });
}

// Its log lines come back to the window's thread in order.
void MainWindow::ExportWebpOnWorker(const std::string& source, const std::string& destination,
                                    const CancelFlag& cancel, const ProgressSink& progress) {
    // The encoder run does nothing for a missing source, which must not read "Saved".
    if (!FileExists(QString::fromUtf8(source))) throw Error("The source file no longer exists");
    const LogSink log = [this](const std::string& text) {
        QMetaObject::invokeMethod(
            this, [this, line = QString::fromUtf8(text)] { AppendLog(line); },
            Qt::QueuedConnection);
    };
    try {
        services_.exportWebp(source, destination, kWebpQuality, kWebpMethod, log, &cancel,
                             &progress);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        // "Failed to execute ... : 2" says little: an encoder gone since the start is named.
        if (const QString missing = MissingEncoderReason(); !missing.isEmpty())
            throw Error(NativeUtf8(missing));
        throw;
    }
}

QString MainWindow::MissingEncoderReason() const {
    if (!services_.webpEncoderPresent || services_.webpEncoderPresent()) return {};
    return "The WebP encoder is missing: " + NativeShown(WebpEncoderPath()) +
           " was not found. Reinstall Velmora to get it back.";
}

void MainWindow::OnShowIconSizesClick() {
    const QString source = fileNameEdit_->text();
    if (const QString reason = MissingSourceReason(source); !reason.isEmpty())
        throw Error(NativeUtf8(reason));
    ShowIconSizes(this, *worker_, NativeUtf8(source), iconOptionsMenu_->Chosen(),
                  "As the ICO button will save them", true);
}

void MainWindow::AppendLog(const QString& text) {
    logMemo_->appendPlainText(text);
}

void MainWindow::OnClearClick() {
    fileNameEdit_->setText(QString());
}

void MainWindow::OnHowToUseClick() {
    services_.messages->ShowMessage(this, UsageText());
}

void MainWindow::OnAboutClick() {
    if (aboutWindow_) aboutWindow_->ShowWithAppNameAndVersion(AppName, QString());
}

void MainWindow::OnVisitSiteClick() {
    services_.urls->OpenUrl(QUrl(kMakerUrl));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (batchWindow_ && batchWindow_->IsRunning() &&
        !services_.messages->Ask(this, "The batch window is still converting. Stop it and quit?")) {
        event->ignore();
        return;
    }
    if (worker_->IsRunning()) {
        // The command ends first, cleanly: the window closes when it has.
        event->ignore();
        if (quitWhenCommandEnds_ ||
            !services_.messages->Ask(this, "A conversion is still running. Cancel it and quit?"))
            return;
        quitWhenCommandEnds_ = true;
        worker_->Cancel();
        return;
    }
    // Closing the main window ends the program, About window or not.
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        hide();  // a preview still loading holds the program, not the window
        QApplication::quit();
    }
}

}  // namespace velmora

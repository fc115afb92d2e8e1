#include "app/main_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <exception>

#include "app/about_window.h"
#include "app/busy_progress.h"
#include "app/design_scale.h"
#include "convert/commands.h"
#include "convert/icon_export.h"
#include "convert/image_file_filter.h"
#include "convert/saved_file_summary.h"
#include "image/bitmap.h"
#include "image/image_format.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/maker_settings.h"
#include "platform/stream.h"

namespace velmora {

namespace {

constexpr int kWebpQuality = 100;
constexpr int kWebpMethod = 6;
constexpr int kBrowseButtonWidth = 29;

const QString kPlaceholderEmoji = QString::fromUtf8("\U0001F5BC\uFE0F");
const QString kGlobeEmoji = QString::fromUtf8("\U0001F310");

// Qt's own allocation limit, raised to hold what the converters' pixel limit allows.
int PreviewAllocationLimitMb() {
    const int64_t pixels = MaxLoadPixels() > 0 ? MaxLoadPixels() : INT32_MAX;  // the bitmap's own
    return int(std::min<int64_t>(pixels * 4 / (1024 * 1024), INT32_MAX));
}

bool FileExists(const QString& name) {
    return !name.isEmpty() && QFileInfo(name).isFile();
}

// Why the commands cannot run on this name; empty when they can.
QString MissingSourceReason(const QString& name) {
    if (name.isEmpty()) return "Choose an image file first: type its name, browse or drop it here";
    const QFileInfo info(name);
    if (info.isDir()) return "The name is a folder, not an image file";
    if (!info.exists()) return "No file of this name exists";
    if (!info.isFile()) return "The name is not a regular file";
    return {};
}

QString FileStateOf(const QString& name) {
    const QFileInfo info(name);
    if (name.isEmpty() || !info.exists()) return name;
    return name + '\n' + QString::number(info.size()) + '\n' +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

// Every name passed on is spelled as the system writes it: Qt's dialogs and drops
// give "/" on Windows too, and the converters' messages repeat the name.
std::string Utf8(const QString& name) {
    return QDir::toNativeSeparators(name).toUtf8().toStdString();
}

// Large photos are decoded at the preview's size, which Qt does far faster.
QImage ReadWithQt(const QString& name, const QSize& box) {
    QImageReader reader(name);
    reader.setAutoTransform(false);  // the converters do not turn photos by their EXIF tag
    reader.setAllocationLimit(PreviewAllocationLimitMb());
    const QSize full = reader.size();
    // Over the converters' limit is said as they say it, before anything is decoded.
    if (full.isValid()) CheckPixelLimits(full.width(), full.height());
    if (full.isValid() && (full.width() > box.width() || full.height() > box.height()))
        reader.setScaledSize(full.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

QImage ReadWithOwnReaders(const QString& name) {
    const Bitmap bitmap(Utf8(name));
    RequireImage(bitmap);
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_ARGB32);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const BgraPixel* in = bitmap.ScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.Width(); ++x)
            out[x] = qRgba(in[x].red, in[x].green, in[x].blue, in[x].alpha);
    }
    return image;
}

// Icons and cursors: Qt shows an icon's first entry, the conversions the one the
// icon reader picks. SVG: drawings are drawn only by the contained renderer,
// never by a Qt plugin inside the window's process.
bool NeedsOwnReaders(const QString& name) {
    const std::string utf8 = Utf8(name);
    const auto stream = FileStream::OpenRead(utf8);
    const ImageFormat format = DetectImageFormat(stream.get(), FileExtension(utf8));
    return format == ifIco || format == ifCur || format == ifSvg;
}

// Qt's loader first; where it fails (icons with PNG entries, cursors, ...) the
// converters' own decode, so a file that converts is never refused here.
QImage ReadPreviewImage(const QString& name, const QSize& box) {
    try {
        if (NeedsOwnReaders(name)) return ReadWithOwnReaders(name);
        const QImage image = ReadWithQt(name, box);
        return image.isNull() ? ReadWithOwnReaders(name) : image;
    } catch (const std::exception& error) {
        throw Error("Unable to show \"" + Utf8(name) + "\": " + error.what());
    }
}

// Centred, reduced to fit when larger, never enlarged.
QPixmap FitWithoutEnlarging(const QImage& image, const QSize& box, qreal pixelRatio) {
    const QSize deviceBox = box * pixelRatio;
    QImage fitted = image;
    if (image.width() > deviceBox.width() || image.height() > deviceBox.height())
        fitted = image.scaled(deviceBox, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(fitted);
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

// "268435456" as "268,435,456".
QString WithGroupedDigits(QString text) {
    static const QRegularExpression number(R"(\d{4,})");
    QRegularExpressionMatch digits;
    for (qsizetype from = 0; (digits = number.match(text, from)).hasMatch();) {
        qsizetype comma = digits.capturedEnd();
        while ((comma -= 3) > digits.capturedStart()) text.insert(comma, ',');
        from = digits.capturedEnd() + (digits.capturedLength() - 1) / 3;
    }
    return text;
}

// Grouped only in the messages that give pixel counts; other numbers (in file
// names, say) stay as they are.
QString WithGroupedNumbers(const QString& message) {
    static const QRegularExpression counted(
        R"(\(\d+ x \d+ pixels; the limit is \d+\)|to load a \d+ x \d+ image)");
    QString result;
    qsizetype done = 0;
    for (auto found = counted.globalMatch(message); found.hasNext();) {
        const QRegularExpressionMatch part = found.next();
        result +=
            message.mid(done, part.capturedStart() - done) + WithGroupedDigits(part.captured());
        done = part.capturedEnd();
    }
    return result + message.mid(done);
}

// The name beside the source with the command's extension; when that is the
// source itself (a WebP source of the WebP command), a numbered name beside it.
std::string OutputProposal(const std::string& source, const std::string& extension,
                           const QString& folder) {
    std::string plain = ProposedOutputName(source, extension);
    if (!folder.isEmpty())
        plain = Utf8(QDir(folder).filePath(QFileInfo(QString::fromUtf8(plain)).fileName()));
    if (!SameFile(plain, source)) return plain;
    const std::string stem = plain.substr(0, plain.size() - extension.size());
    for (int number = 1;; ++number) {
        std::string numbered = stem + " (" + std::to_string(number) + ")" + extension;
        if (!SameFile(numbered, source)) return numbered;
    }
}

}  // namespace

namespace {

// "PNG, BMP, JPEG and WebP": the formats this build reads.
QString ReadableFormats() {
    QStringList labels;
    for (const ImageFileKind& kind : kImageFileKinds) labels << QString::fromUtf8(kind.label);
    const QString last = labels.takeLast();
    return labels.isEmpty() ? last : labels.join(", ") + " and " + last;
}

}  // namespace

QString UsageText() {
    const QStringList lines = {
        QString::fromUtf8("\U0001F9ED How to Use Velmora"),
        "",
        "1. Choose an image",
        "Drop it on this window, type its name, or browse for it (Ctrl+O). Velmora reads " +
            ReadableFormats() + " files.",
        "",
        "2. Press a button",
        "\"Convert to BMP\" keeps the alpha channel (32-bit; 24-bit when the image is opaque). "
        "\"Convert to ICO\" makes a Windows icon; right-click it (or press Down on it) to choose "
        "the sizes and whether a source that is not square is stretched or padded. \"Convert to "
        "Webp\" "
        "runs the cwebp encoder "
        "(lossy, quality 100).",
        "",
        "3. Choose where to save",
        "A save dialog proposes the original's name with the new extension, in the same "
        "folder; change the name or the folder as you like.",
        "",
        "4. Done",
        "The line under the buttons says what was saved; \"Open folder\" beside it shows the "
        "folder. The next save dialog starts there.",
    };
    return lines.join('\n');
}

MainWindow::MainWindow(WindowServices services, QWidget* parent)
    // A normal top-level window, so that it has a taskbar entry and Alt-Tab
    // finds it; no maximise button, as its size is fixed.
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      services_(std::move(services)) {
    setObjectName("mainWindow");
    setWindowTitle(AppName);
    setAcceptDrops(true);
    BuildControls();
    BuildMenu();
    BuildStatusLine();
    const DesignScale px(*this);
    setFixedSize(px(452),
                 px(396) + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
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
    // Out of sight: Tab moves on instead of typing into it, and so do keys.
    logMemo_->setTabChangesFocus(true);
    logMemo_->setReadOnly(true);

    setTabOrder(fileNameEdit_, browseButton_);
    setTabOrder(browseButton_, bmpButton_);
    setTabOrder(bmpButton_, icoButton_);
    setTabOrder(icoButton_, webpButton_);
    setTabOrder(webpButton_, logMemo_);
    fileNameEdit_->setFocus();

    move(px(561), px(180));
}

void MainWindow::BuildMenu() {
    QMenuBar* mainMenu = menuBar();
    mainMenu->setObjectName("mainMenu");
    QAction* clearItem = mainMenu->addAction("&Clear");
    clearItem->setObjectName("clearItem");
    connect(clearItem, &QAction::triggered, this, [this] { Guarded([this] { OnClearClick(); }); });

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

namespace {

// Ticking a size leaves the menu open, so that several can be changed at once.
class StayOpenMenu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (TriggerCheckable(activeAction())) return;
        QMenu::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const bool press = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                           event->key() == Qt::Key_Enter;
        if (press && TriggerCheckable(activeAction())) return;
        QMenu::keyPressEvent(event);
    }

private:
    static bool TriggerCheckable(QAction* action) {
        if (!action || !action->isCheckable() || !action->isEnabled() || action->menu())
            return false;
        action->trigger();
        return true;
    }
};

// "32x32, 64x64, and 256x256", as the hint has always listed them.
QString SizeList(const std::vector<int32_t>& sides) {
    QStringList items;
    for (int32_t side : sides) items << QString("%1x%1").arg(side);
    if (items.size() < 2) return items.join(QString());
    if (items.size() == 2) return items.join(" and ");
    const QString last = items.takeLast();
    return items.join(", ") + ", and " + last;
}

}  // namespace

void MainWindow::BuildIconOptionsMenu() {
    auto* menu = new StayOpenMenu(icoButton_);
    menu->setObjectName("icoOptionsMenu");
    menu->addSection("Icon sizes");
    const IconExportOptions defaults;
    for (int32_t side : {16, 24, 32, 48, 64, 128, 256}) {
        QAction* item = menu->addAction(QString("%1 x %1 pixels").arg(side));
        item->setObjectName(QString("iconSize%1").arg(side));
        item->setCheckable(true);
        item->setChecked(std::find(defaults.sizes.begin(), defaults.sizes.end(), side) !=
                         defaults.sizes.end());
        iconSizeItems_.emplace_back(item, side);
        connect(item, &QAction::toggled, this, [this, item](bool checked) {
            // An icon holds at least one image.
            if (!checked && ChosenIconOptions().sizes.empty()) item->setChecked(true);
            OnIconOptionsChange();
        });
    }
    menu->addSection("A source that is not square");
    auto* fits = new QActionGroup(menu);
    QAction* stretch = menu->addAction("&Stretch it to the square");
    stretch->setObjectName("iconFitStretch");
    iconFitPadItem_ = menu->addAction("&Pad it to a square, keeping its shape");
    iconFitPadItem_->setObjectName("iconFitPad");
    for (QAction* item : {stretch, iconFitPadItem_}) {
        item->setCheckable(true);
        fits->addAction(item);
        connect(item, &QAction::toggled, this, [this] { OnIconOptionsChange(); });
    }
    stretch->setChecked(defaults.fit == IconFit::Stretch);
    iconFitPadItem_->setChecked(defaults.fit == IconFit::Pad);
    // On the button itself, so the window keeps its three buttons as they were.
    iconOptionsMenu_ = menu;
    icoButton_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(icoButton_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { iconOptionsMenu_->popup(icoButton_->mapToGlobal(at)); });
    OnIconOptionsChange();
}

IconExportOptions MainWindow::ChosenIconOptions() const {
    IconExportOptions options;
    options.sizes.clear();
    for (const auto& [item, side] : iconSizeItems_)
        if (item->isChecked()) options.sizes.push_back(side);
    options.fit = iconFitPadItem_ && iconFitPadItem_->isChecked() ? IconFit::Pad : IconFit::Stretch;
    return options;
}

// The hint says what the next icon will hold.
void MainWindow::OnIconOptionsChange() {
    const IconExportOptions options = ChosenIconOptions();
    if (options.sizes.empty()) return;
    const size_t count = options.sizes.size();
    const QString hint = QString("Exports a Windows-compatible .ico file with %1 %2: %3 pixels. ")
                             .arg(count)
                             .arg(count == 1 ? "resolution" : "resolutions")
                             .arg(SizeList(options.sizes)) +
                         (options.fit == IconFit::Pad
                              ? "A source that is not square is centred on a transparent square."
                              : "A source that is not square is stretched to the square.") +
                         " Right-click (or Down) to choose the sizes and the fit.";
    for (auto& [button, buttonHint] : commandButtons_)
        if (button == icoButton_) buttonHint = hint;
    UpdateCommandButtons();
}

// Under the buttons: what the last command saved.
void MainWindow::BuildStatusLine() {
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    statusLabel_ = new QLabel(bar);
    statusLabel_->setObjectName("statusLabel");
    statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLabel_->setContentsMargins(DesignScale(*this)(14), 0, 0, 0);  // in line with the controls
    bar->addWidget(statusLabel_, 1);
    openFolderButton_ = new QToolButton(bar);
    openFolderButton_->setObjectName("openFolderButton");
    openFolderButton_->setText("&Open folder");
    openFolderButton_->setAutoRaise(true);
    openFolderButton_->setCursor(Qt::PointingHandCursor);
    openFolderButton_->setToolTip("Show the folder of the saved file");
    openFolderButton_->hide();
    openFolderButton_->installEventFilter(this);  // Return presses it
    connect(openFolderButton_, &QToolButton::clicked, this, [this] {
        Guarded([this] { services_.urls->OpenUrl(QUrl::fromLocalFile(savedFolder_)); });
    });
    bar->addPermanentWidget(openFolderButton_);
}

void MainWindow::ConnectHandlers() {
    connect(fileNameEdit_, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { OnFileNameChange(); }); });
    // editingFinished fires on focus-out only after an edit; leaving an
    // unchanged name must refresh too (the file may have changed meanwhile).
    connect(fileNameEdit_, &QLineEdit::returnPressed, this,
            [this] { Guarded([this] { OnFileNameEditingDone(); }); });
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
            Guarded([this] { OnFileNameEditingDone(); });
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
    ShowStatus(QString());
    RefreshPreview();
}

void MainWindow::OnFileNameEditingDone() {
    // The same file as last time gives the same picture, and its error only once.
    if (FileStateOf(fileNameEdit_->text()) != previewedFileState_)
        RefreshPreview();
    else
        UpdateCommandButtons();
    if (previewError_.isEmpty() || reportedFileState_ == previewedFileState_) return;
    reportedFileState_ = previewedFileState_;
    services_.messages->ShowError(this, previewError_);
}

void MainWindow::RefreshPreview() {
    const QString name = fileNameEdit_->text();
    previewedFileState_ = FileStateOf(name);
    previewError_.clear();
    if (!FileExists(name)) {
        preview_->clear();
        placeholderLabel_->show();
        UpdateCommandButtons();
        return;
    }
    try {
        const qreal pixelRatio = devicePixelRatioF();
        const QImage image = ReadPreviewImage(name, preview_->size() * pixelRatio);
        preview_->setPixmap(FitWithoutEnlarging(image, preview_->size(), pixelRatio));
        placeholderLabel_->hide();
    } catch (const std::exception& error) {
        // The picture stays as it was; the buttons say why they are off.
        previewError_ = WithGroupedNumbers(QString::fromUtf8(error.what()));
    }
    UpdateCommandButtons();
}

void MainWindow::UpdateCommandButtons() {
    QString reason = MissingSourceReason(fileNameEdit_->text());
    // Neither Qt nor the program's own readers could read it.
    if (reason.isEmpty()) reason = previewError_;
    for (const auto& [button, hint] : commandButtons_) {
        button->setEnabled(reason.isEmpty());
        button->setToolTip(reason.isEmpty() ? hint : reason);
    }
}

void MainWindow::ShowStatus(const QString& text, const QString& savedFolder) {
    savedFolder_ = savedFolder;
    openFolderButton_->setVisible(!savedFolder.isEmpty());
    statusLabel_->setToolTip(savedFolder.isEmpty() ? text : text + "\nin " + savedFolder);
    // A long file name is shortened in its middle; the tooltip keeps it whole. The
    // width is reckoned, as the bar lays out "Open folder" only later.
    const int margins = statusLabel_->contentsMargins().left() + DesignScale(*this)(16);
    const int width = centralWidget()->width() - margins -
                      (savedFolder.isEmpty() ? 0 : openFolderButton_->sizeHint().width());
    statusLabel_->setText(statusLabel_->fontMetrics().elidedText(text, Qt::ElideMiddle, width));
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
    QStringList fileNames;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) fileNames << url.toLocalFile();
    if (fileNames.isEmpty()) return;
    event->acceptProposedAction();
    Guarded([&] { OnFilesDropped(fileNames); });
}

void MainWindow::OnFilesDropped(const QStringList& fileNames) {
    if (fileNames.isEmpty()) return;
    const QString& first = fileNames.first();
    if (imageFileFilter.HasImageExtension(Utf8(first)))
        SetFileNameAndFinish(first);
    else
        services_.messages->ShowMessage(this, QString::fromStdString(DropRejectedMessage()));
}

void MainWindow::OpenFile(const QString& fileName) {
    SetFileNameAndFinish(fileName);
}

// A dropped, browsed or given name is a finished edit: its error shows at once.
void MainWindow::SetFileNameAndFinish(const QString& fileName) {
    // Drops and Qt's dialogs give "/" on Windows too; the name is shown as the system writes it.
    fileNameEdit_->setText(QDir::toNativeSeparators(fileName));
    OnFileNameEditingDone();
}

void MainWindow::RunCommand(const CommandKind& kind, const CommandWork& work) {
    if (commandRunning_) return;
    const QString source = fileNameEdit_->text();
    if (!FileExists(source)) return;
    commandRunning_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{commandRunning_};

    const std::string sourceName = Utf8(source);
    // The folder last saved to in this session, else beside the source.
    const std::string proposal = OutputProposal(sourceName, kind.extension, lastSaveFolder_);
    const SaveRequest request{QDir::toNativeSeparators(QString::fromUtf8(FolderOf(proposal))),
                              QDir::toNativeSeparators(QString::fromUtf8(proposal)),
                              QString::fromUtf8(kind.extension).mid(1)};
    const std::optional<QString> destination = services_.dialogs->AskSaveFileName(this, request);
    if (!destination) return;
    ShowStatus(QString());
    const std::string destinationName = Utf8(*destination);
    const QString shownName = QFileInfo(*destination).fileName();
    const QString folder = QDir::toNativeSeparators(QFileInfo(*destination).absolutePath());
    const std::string failed =
        "Could not convert " + Utf8(QFileInfo(source).fileName()) + " to " + kind.label + ": ";
    // The command line's rule: never write over the source, whatever the spelling.
    if (SameFile(destinationName, sourceName))
        throw Error(failed + "the output would replace the source; choose another name");
    const bool existed = QFileInfo::exists(*destination);
    lastSaveFolder_ = folder;
    bool finished = false;
    try {
        finished = work(sourceName, destinationName);
    } catch (const std::exception& error) {
        throw Error(failed + error.what());
    }
    if (!finished) {
        ShowStatus(existed ? "Cancelled: " + shownName + " is unchanged"
                           : QString("Cancelled: nothing was saved"));
        return;
    }
    const std::string details = DescribeSavedFile(destinationName);
    ShowStatus("Saved " + shownName +
                   (details.empty() ? QString() : " " + QString::fromStdString(details)),
               folder);
}

void MainWindow::OnConvertToBmpClick() {
    RunCommand({".bmp", "BMP"}, [](const std::string& source, const std::string& destination) {
        BusyCursor busy;
        ConvertToBmp(source, destination);
        return true;
    });
}

void MainWindow::OnConvertToIcoClick() {
    const IconExportOptions options = ChosenIconOptions();
    RunCommand({".ico", "ICO"},
               [&options](const std::string& source, const std::string& destination) {
                   BusyCursor busy;
                   ExportIcoWithOptions(source, destination, options);
                   return true;
               });
}

void MainWindow::OnConvertToWebpClick() {
    RunCommand({".webp", "WebP"},
               [this](const std::string& source, const std::string& destination) {
                   return ExportWebpKeepingWindowAlive(source, destination);
               });
}

// The encoder may run for seconds: it waits on a worker thread so the window
// keeps painting, and its log lines come back to this thread in order.
bool MainWindow::ExportWebpKeepingWindowAlive(const std::string& source,
                                              const std::string& destination) {
    // The encoder run does nothing for a missing source, which must not read "Saved".
    if (!FileExists(QString::fromUtf8(source))) throw Error("The source file no longer exists");
    const LogSink log = [this](const std::string& text) {
        QMetaObject::invokeMethod(
            this, [this, line = QString::fromUtf8(text)] { AppendLog(line); },
            Qt::QueuedConnection);
    };
    return RunWithProgress(this, "Encoding WebP...",
                           [&](const CancelFlag& cancel, const ProgressSink& progress) {
                               services_.exportWebp(source, destination, kWebpQuality, kWebpMethod,
                                                    log, &cancel, &progress);
                           });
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
    // Closing the main window ends the program, About window or not.
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) QApplication::quit();
}

}  // namespace velmora

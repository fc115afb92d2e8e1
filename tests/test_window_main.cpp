/*
 * Drives the main window through its controls and events and checks what a user would see, what
 * was asked of the dialogs and what lies on disk. The fixture builds the window around fakes:
 * queued answers play the user's choices, and lists record requests and messages. A usual test
 * sets the name in the edit, waits in Settle() for the preview thread, queues a save answer and
 * clicks a button. That click returns when the command has ended, so anything meant to happen
 * during a command is put on a timer before it. Several results are compared with those of the
 * plain conversion functions.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/about_window.h"
#include "app/main_window.h"
#include "app/size_preview.h"
#include "app/window_texts.h"
#include "convert/commands.h"
#include "convert/icon_export.h"
#include "convert/image_file_filter.h"
#include "convert/saved_file_summary.h"
#include "convert/webp_export.h"
#include "image/bitmap.h"
#include "platform/errors.h"
#include "tests/icon_fixtures.h"
#include "tests/test_support.h"
#include "tests/window_test_fakes.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The design's numbers are pixels at 120 dpi. At 96 dpi a width of 452 becomes 361.6 and is
// rounded to 362.
int Px(const QWidget& widget, int design) {
    return int(std::lround(design * widget.logicalDpiX() / 120.0));
}

// Scales left, top, width and height one by one, not the right and bottom edges. At 96 dpi a box
// from 17 with width 127 gets 14 and 102, so it ends at 116, while its right edge of 144 would
// scale to 115.
QRect PxRect(const QWidget& widget, int left, int top, int width, int height) {
    return {Px(widget, left), Px(widget, top), Px(widget, width), Px(widget, height)};
}

// Gives the text that the edit and the fake dialogs work with, keeping the separators the path
// has.
QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// The progress dialog on screen, if any.
QProgressDialog* VisibleProgressDialog() {
    // The list of top-level widgets includes hidden ones, so the type alone would not show that a
    // dialog is up.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Owns the window and the state its services read. The fields above "window" are used by its
// callbacks through "this"; being declared first, they outlive it.
class MainWindowTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeDialogs> dialogs = std::make_shared<test::FakeDialogs>();
    std::shared_ptr<test::FakeMessages> messages = std::make_shared<test::FakeMessages>();
    std::shared_ptr<test::FakeUrls> urls = std::make_shared<test::FakeUrls>();
    // The real encoder unless a test assigns another. The window calls it through a lambda, so a
    // replacement counts from the next command on, without a rebuild.
    WebpExporter exportWebp = QtWindowServices().exportWebp;
    // What the window hears when it asks whether the WebP encoder is there.
    bool encoderPresent = true;
    // The free space reported to the window: 0 plays a full disk, and -1 is used where room has no
    // part in the test.
    int64_t freeBytes = -1;
    std::unique_ptr<MainWindow> window;
    test::TempDir dir;

    void SetUp() override { Build(); }

    // Called by SetUp() and again by tests that need a new window in mid-test. The fakes with
    // their recorded lists carry over, so such tests clear what they count.
    void Build() {
        window = std::make_unique<MainWindow>(WindowServices{
            dialogs, messages, urls,
            [this](const std::string& s, const std::string& d, int q, int m, const LogSink& log,
                   const CancelFlag* cancel,
                   const ProgressSink* progress) { exportWebp(s, d, q, m, log, cancel, progress); },
            [this] { return encoderPresent; }, [this](const QString&) { return freeBytes; }});
    }

    // Finds a child by type and object name anywhere in the window and records a failure with the
    // name when there is none.
    template <typename T>
    T* Child(const char* name) {
        T* child = window->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QLineEdit* Edit() { return Child<QLineEdit>("fileNameEdit"); }
    QLabel* Placeholder() { return Child<QLabel>("placeholderLabel"); }
    QLabel* Preview() { return Child<QLabel>("preview"); }
    // The log holds the line "Memo1" from the start, so line counts in the tests include it.
    QString Memo() { return Child<QPlainTextEdit>("logMemo")->toPlainText(); }
    QString Status() { return Child<QLabel>("statusLabel")->text(); }
    QAbstractButton* Button(const char* name) { return Child<QAbstractButton>(name); }
    QAction* MenuItem(const char* name) { return window->findChild<QAction*>(name); }

    // Previews are read on a thread of their own; this waits for the one under way.
    void Settle() {
        // Processes events for up to 30 s, since the window needs its event loop to take over the
        // finished picture. When nothing is loading it returns at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (window->PreviewLoading() && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(window->PreviewLoading());
    }

    // Imitates a drag by sending the enter event and then the drop straight to the window. The
    // enter event must be accepted even for names refused later, as the extension is judged at the
    // drop.
    void Drop(const QStringList& names) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& name : names) urls << QUrl::fromLocalFile(name);
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
    }

    // Copies a shared test image into the test's own folder, where it can be removed or have files
    // written beside it. The name must be new there, because copy_file() throws when the target
    // exists.
    fs::path CopyTestImage(const std::string& relative, const std::string& as) {
        const fs::path target = dir / as;
        fs::copy_file(test::TestData(relative), target);
        // The test images are read-only, and Windows removes no read-only file.
        fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
        return target;
    }
};

// Pins the layout, captions, hints, tab order and menus to the design. Sizes pass through Px(), so
// the test holds at other screen resolutions too.
TEST_F(MainWindowTest, BuiltAsDesigned) {
    MainWindow& w = *window;
    EXPECT_EQ(w.windowTitle(), "Velmora");
    // A normal top-level window (a taskbar entry), fixed in size, without maximise.
    EXPECT_EQ(w.windowType(), Qt::Window);
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are what keeps the window from being resized.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    // The status line sits under the client area, inside the fixed size.
    auto* status = Child<QLabel>("statusLabel");
    EXPECT_TRUE(status->isVisibleTo(&w));
    EXPECT_EQ(status->text(), "");
    // The fixed height must leave room for the menu bar, 396 design units of client area and the
    // status bar together. It is a lower bound because the layout may add a few pixels.
    EXPECT_GE(w.height(),
              w.menuBar()->sizeHint().height() + Px(w, 396) + w.statusBar()->sizeHint().height());
    EXPECT_EQ(w.centralWidget()->size(), QSize(Px(w, 452), Px(w, 396)));
    EXPECT_TRUE(w.acceptDrops());

    struct Control {
        const char* name;
        QRect box;
        QString caption;
        QString hint;
    } controls[] = {
        {"bmpButton", PxRect(w, 17, 352, 127, 31), "Convert to &BMP",
         "Export transparent .bmp with 32-bit depth (ARGB)."},
        {"icoButton", PxRect(w, 160, 352, 112, 31), "Convert to &ICO",
         "Exports a Windows-compatible .ico file with 4 resolutions: 32x32, 64x64, 128x128, and "
         "256x256 pixels. A source that is not square is stretched to the square. Right-click (or "
         "Down) to choose the sizes and the fit."},
        {"webpButton", PxRect(w, 290, 352, 142, 31), "Convert to &Webp",
         "Export as .webp with the cwebp encoder: lossy compression at quality 100, its slowest "
         "and most thorough method."},
    };
    // With an existing file the buttons are enabled and show their hints.
    ASSERT_TRUE(QImage(1, 1, QImage::Format_ARGB32).save(Q(dir / "a.png")));
    // No Settle() follows: the buttons go by the file being there and are enabled at once, before
    // the preview has been read.
    Edit()->setText(Q(dir / "a.png"));
    for (const Control& c : controls) {
        EXPECT_TRUE(Child<QAbstractButton>(c.name)->isEnabled());
        auto* button = Child<QAbstractButton>(c.name);
        EXPECT_EQ(button->geometry(), c.box) << c.name;
        EXPECT_EQ(button->text(), c.caption);
        EXPECT_EQ(button->toolTip(), c.hint);
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_EQ(Preview()->geometry(), PxRect(w, 17, 80, 415, 256));
    EXPECT_EQ(Placeholder()->geometry(), PxRect(w, 136, 121, 176, 175));
    EXPECT_EQ(Placeholder()->geometry().center(), Preview()->geometry().center());
    // U+FE0F asks for the coloured emoji form of the character before it.
    EXPECT_EQ(Placeholder()->text(), QString::fromUtf8("\U0001F5BC\uFE0F"));
    EXPECT_EQ(Placeholder()->font().pixelSize(), Px(w, 133));
    EXPECT_EQ(Child<QLabel>("dropLabel")->text(), "Drop your PNG file here to import");
    EXPECT_EQ(Child<QLabel>("dropLabel")->pos(), QPoint(Px(w, 16), Px(w, 16)));
    // The edit and its browse button share one box of the design, so the rectangle around both is
    // compared.
    const QRect edit =
        Edit()->geometry().united(Child<QToolButton>("fileNameBrowseButton")->geometry());
    EXPECT_EQ(edit, PxRect(w, 16, 41, 416, 28));
    EXPECT_EQ(Memo(), "Memo1");
    // The log sits below the visible client area: it collects text but is not seen.
    EXPECT_GE(Child<QPlainTextEdit>("logMemo")->y(), w.centralWidget()->height());

    // Tab order: edit, its browse button, the three buttons; the hidden memo is no stop.
    EXPECT_EQ(Child<QPlainTextEdit>("logMemo")->focusPolicy(), Qt::NoFocus);
    QWidget* expectedOrder[] = {
        Edit(), Child<QToolButton>("fileNameBrowseButton"), Child<QPushButton>("bmpButton"),
        Child<QAbstractButton>("icoButton"), Child<QPushButton>("webpButton")};
    // Compares each neighbour pair. The focus chain also contains labels and other widgets that
    // take no focus, and Tab passes over those, so the loop does too.
    for (size_t i = 0; i + 1 < std::size(expectedOrder); ++i) {
        QWidget* next = expectedOrder[i]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
        EXPECT_EQ(next, expectedOrder[i + 1]) << i;
    }

    QStringList menu;
    for (QAction* action : w.menuBar()->actions()) menu << action->text();
    EXPECT_EQ(menu, QStringList({"&Clear", "&Many files...", "&Help"}));
    QStringList help;
    for (QAction* action : w.findChild<QMenu*>("helpItem")->actions()) help << action->text();
    EXPECT_EQ(help, QStringList({QString::fromUtf8("\U0001F310 &Visit velmora.example"),
                                 "How to &use", "&About"}));
    Edit()->clear();
    EXPECT_TRUE(Placeholder()->isVisibleTo(&w));
}

// Follows the preview through small, large, oddly named, missing and quickly changed files. The
// size of the pixmap tells which file is shown.
TEST_F(MainWindowTest, PreviewFollowsTheEditsFileName) {
    if (!test::HaveTestData()) GTEST_SKIP();
    const fs::path small = CopyTestImage("png/pngsuite/basn6a08.png", "small.png");
    Edit()->setText(Q(small));
    Settle();
    EXPECT_FALSE(Placeholder()->isVisibleTo(window.get()));
    // The device-independent size divides out the screen's pixel ratio, so 32 x 32 holds on scaled
    // screens as well.
    EXPECT_EQ(Preview()->pixmap().deviceIndependentSize().toSize(), QSize(32, 32));  // not enlarged

    // A big picture is reduced to fit, keeping its shape.
    QImage big(2000, 500, QImage::Format_ARGB32);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(Q(dir / "big.png")));
    Edit()->setText(Q(dir / "big.png"));
    Settle();
    const QSize shown = Preview()->pixmap().deviceIndependentSize().toSize();
    EXPECT_EQ(shown.width(), Preview()->width());
    // The picture is 2000 x 500, four to one. It fills the preview's width, so its height is a
    // quarter of that, give or take a pixel of rounding.
    EXPECT_NEAR(shown.height(), Preview()->width() / 4, 1);

    // Typed names of any extension are previewed; only drops are filtered.
    fs::copy_file(small, dir / "small.data");
    // The same bytes under another extension: the reader goes by content.
    Edit()->setText(Q(dir / "small.data"));
    Settle();
    EXPECT_FALSE(Placeholder()->isVisibleTo(window.get()));

    Edit()->setText(Q(dir / "missing.png"));
    // Checked without Settle(), because a missing file clears the old picture at once and starts
    // no reading.
    EXPECT_TRUE(Preview()->pixmap().isNull());
    EXPECT_TRUE(Placeholder()->isVisibleTo(window.get()));

    // A name given while another still loads: only the last one is shown.
    Edit()->setText(Q(dir / "big.png"));
    // The second name comes before the first has been read. The big picture must not appear when
    // its reading ends late, and 32 x 32 proves that the small one won.
    Edit()->setText(Q(small));
    Settle();
    EXPECT_EQ(Preview()->pixmap().deviceIndependentSize().toSize(), QSize(32, 32));
    MenuItem("clearItem")->trigger();
    EXPECT_EQ(Edit()->text(), "");
    EXPECT_TRUE(Placeholder()->isVisibleTo(window.get()));
    EXPECT_TRUE(messages->errors.empty());
}

// Covers a drop of a file with an accepted extension but unreadable content. The earlier picture
// stays while the edit already shows the new name.
TEST_F(MainWindowTest, UnreadablePreviewEndsInOneErrorBoxAndKeepsThePicture) {
    if (!test::HaveTestData()) GTEST_SKIP();
    const fs::path good = CopyTestImage("png/pngsuite/basn6a08.png", "good.png");
    test::WriteFileBytes(dir / "bad.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    Edit()->setText(Q(good));
    Settle();
    // A drop is a finished choice, so its error box comes without Enter, unlike a name that is
    // being typed.
    Drop({Q(dir / "bad.png")});
    Settle();
    ASSERT_EQ(messages->errors.size(), 1u);
    EXPECT_TRUE(messages->errors[0].contains("bad.png")) << messages->errors[0].toStdString();
    EXPECT_EQ(Edit()->text(), Q(dir / "bad.png"));
    EXPECT_FALSE(Placeholder()->isVisibleTo(window.get()));
    EXPECT_FALSE(Preview()->pixmap().isNull());
}

// Typing a bad name and finishing the edit shows its error once; a file that
// declares more pixels than the limit says so in the preview and in every
// command, from its header, and nothing is written.
TEST_F(MainWindowTest, BadNameGivesOneErrorBoxAndAnImageOverTheLimitConvertsToNothing) {
    test::WriteFileBytes(dir / "bad.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    // A 28-byte GIF declaring 20000 x 20000 pixels.
    test::WriteFileBytes(
        dir / "huge 123456.gif",
        {'G', 'I', 'F', '8', '9',  'a',  0x20, 0x4E, 0x20, 0x4E, 0, 0,    0, 0x2C,
         0,   0,   0,   0,   0x20, 0x4E, 0x20, 0x4E, 0,    2,    1, 0x44, 0, 0x3B});
    // The numbers as people read them.
    const std::string tooBig = "Image too big (20,000 x 20,000 pixels; the limit is 268,435,456)";
    // The bytes 20 4E, low byte first, are 0x4E20 = 20,000, so the GIF declares 400,000,000 pixels
    // against the limit of 268,435,456. The digits in its name must come out ungrouped, while the
    // numbers in the message carry commas.
    for (const char* name : {"bad.png", "huge 123456.gif"}) {
        SCOPED_TRACE(name);
        messages->errors.clear();
        Edit()->setText(Q(dir / name));
        // setText() alone counts as typing and raises no box; this signal marks the edit as
        // finished.
        emit Edit()->returnPressed();
        Settle();
        // The name was looked at twice, on the change and on Enter, and still gives one box.
        ASSERT_EQ(messages->errors.size(), 1u);
        EXPECT_TRUE(messages->errors[0].contains(name)) << messages->errors[0].toStdString();
    }
    // The list is cleared on each pass, so this is the message for the GIF, the last name in the
    // loop.
    EXPECT_TRUE(messages->errors[0].endsWith(QString::fromStdString(tooBig)))
        << messages->errors[0].toStdString();
    // The commands are off and say why; the conversions refuse it from the header too.
    for (const char* button : {"bmpButton", "icoButton"}) {
        EXPECT_FALSE(Button(button)->isEnabled());
        EXPECT_TRUE(Button(button)->toolTip().endsWith(QString::fromStdString(tooBig)));
    }
    using Conversion = void (*)(const std::string&, const std::string&);
    // The same file goes to the functions behind the two buttons. They must throw before creating
    // the output, even as an empty file.
    for (const Conversion convert : {Conversion(ConvertToBmp), Conversion(ExportIco)}) {
        const fs::path out = dir / "out.bmp";
        EXPECT_THROW(convert((dir / "huge 123456.gif").string(), out.string()), Error);
        EXPECT_FALSE(fs::exists(out));
    }
}

// Only the first name of a drop counts, and it is judged by its extension without regard to case.
// The files do not exist, which shows that the filter goes by the name alone.
TEST_F(MainWindowTest, DropTakesTheFirstFileWhenItsExtensionIsAccepted) {
    const QString rejected = QString::fromStdString(DropRejectedMessage());
    // Just the start is compared, since the rest of the list depends on the formats this build can
    // read.
    EXPECT_TRUE(rejected.startsWith("Only image with [.bmp .jpg .jpeg .png .gif .ico .cur"));
    // In the third case the second file would be accepted, but the first is a .tiff and the whole
    // drop is refused.
    struct Case {
        QStringList dropped;
        bool taken;
    } cases[] = {
        {{"/pics/photo.PNG", "/pics/other.tiff"}, true},
        {{"/pics/a b.jpeg"}, true},
        {{"/pics/photo.tiff", "/pics/ok.png"}, false},
        {{"/pics/pointer.cur"}, true},
#ifdef VELMORA_WITH_WEBP
        {{"/pics/photo.webp"}, true},
#endif
#ifdef VELMORA_WITH_SVG
        {{"/pics/logo.Svg"}, true},
#endif
        {{"/pics/noextension"}, false},
    };
    for (const Case& c : cases) {
        // A known name set before the drop shows that a refused drop leaves the edit as it was.
        Edit()->setText("/before.png");
        messages->messages.clear();
        Drop(c.dropped);
        // Shown as the system writes names.
        EXPECT_EQ(Edit()->text(),
                  c.taken ? QDir::toNativeSeparators(c.dropped.first()) : "/before.png")
            << c.dropped.first().toStdString();
        // A refusal gives exactly one message and an accepted drop gives none.
        EXPECT_EQ(messages->messages, c.taken ? std::vector<QString>{} : std::vector{rejected});
    }
    EXPECT_TRUE(messages->errors.empty());
}

// The buttons show that they cannot run: disabled, with a tooltip saying why.
TEST_F(MainWindowTest, CommandsAreDisabledWithoutAnExistingSource) {
    const char* const buttons[] = {"bmpButton", "icoButton", "webpButton"};
    // Pairs a name with the reason the tooltips must give: empty, missing, a folder or, outside
    // Windows, a device.
    struct Case {
        QString name;
        QString why;
    } cases[] = {
        {QString(), "Choose an image file first: type its name, browse or drop it here"},
        {Q(dir / "missing.png"), "No file of this name exists"},
        {Q(dir.Path()), "The name is a folder, not an image file"},
#ifndef _WIN32
        {"/dev/null", "The name is not a regular file"},
#endif
    };
    for (const Case& c : cases) {
        Edit()->setText(c.name);
        for (const char* button : buttons) {
            EXPECT_FALSE(Button(button)->isEnabled()) << c.name.toStdString();
            EXPECT_EQ(Button(button)->toolTip(), c.why);
            // click() has no effect on a disabled button. The check after the loop relies on this:
            // no save dialog may have opened.
            Button(button)->click();
        }
    }
    EXPECT_TRUE(dialogs->saveRequests.empty());
    EXPECT_TRUE(messages->errors.empty());
    EXPECT_EQ(Memo(), "Memo1");

    // A file that appears while the window is elsewhere is found on return.
    ASSERT_TRUE(QImage(1, 1, QImage::Format_ARGB32).save(Q(dir / "missing.png")));
    // The edit held another name before, so this is a change and the window looks at the disk
    // anew.
    Edit()->setText(Q(dir / "missing.png"));
    EXPECT_TRUE(Button("bmpButton")->isEnabled());
    EXPECT_EQ(Button("bmpButton")->toolTip(), "Export transparent .bmp with 32-bit depth (ARGB).");
    // The file goes while the edit's text stays the same, so just the return to the window can
    // reveal it.
    fs::remove(dir / "missing.png");
    QEvent activated(QEvent::ActivationChange);
    window->show();
    QApplication::setActiveWindow(window.get());
    // Sends the activation change by hand once the window is active, as when the user comes back
    // from another program.
    QApplication::sendEvent(window.get(), &activated);
    ASSERT_TRUE(window->isActiveWindow());
    EXPECT_FALSE(Button("icoButton")->isEnabled());
}

// The hidden log takes Tab as a move to the next control and a letter as nothing at all, so text
// cannot get into it unseen.
TEST_F(MainWindowTest, TabPassesThroughTheHiddenLogWithoutTypingIntoIt) {
    auto* memo = Child<QPlainTextEdit>("logMemo");
    window->show();
    QApplication::setActiveWindow(window.get());
    // setFocus() works although the log is no tab stop; the keys are then sent straight to it.
    memo->setFocus();
    for (int key : {int(Qt::Key_Tab), int(Qt::Key_X)}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_X ? "x" : "\t");
        QApplication::sendEvent(memo, &press);
    }
    EXPECT_EQ(Memo(), "Memo1");
    EXPECT_TRUE(memo->tabChangesFocus());
    ASSERT_TRUE(window->isActiveWindow());
    EXPECT_NE(QApplication::focusWidget(), memo);
}

// Checks the folder, name and suffix handed to the save dialog by the three commands, and that
// cancelling leaves no trace.
TEST_F(MainWindowTest, SaveDialogProposesANameBesideTheSource) {
    // The folder is called "img.png" too, and the file ends in upper-case "PNG". The extension
    // must be cut from the file's own name, whatever its case, so Logo.PNG gives Logo.bmp and the
    // folder keeps its name.
    fs::create_directories(dir / "img.png");
    const fs::path source = dir / "img.png" / "Logo.PNG";
    ASSERT_TRUE(QImage(1, 1, QImage::Format_ARGB32).save(Q(source), "PNG"));
    Edit()->setText(Q(source));
    messages->errors.clear();
    struct Case {
        const char* button;
        const char* extension;
    } cases[] = {{"bmpButton", ".bmp"}, {"icoButton", ".ico"}, {"webpButton", ".webp"}};
    for (const Case& c : cases) {
        // An empty answer is the Cancel button of the save dialog.
        dialogs->saveAnswers.push_back(std::nullopt);  // cancel
        Child<QAbstractButton>(c.button)->click();
        ASSERT_FALSE(dialogs->saveRequests.empty());
        const SaveRequest& request = dialogs->saveRequests.back();
        EXPECT_EQ(request.folder, Q(dir / "img.png"));
        EXPECT_EQ(request.fileName, Q(dir / "img.png" / "Logo") + c.extension);
        // The suffix goes to the dialog without its dot: ".bmp" becomes "bmp".
        EXPECT_EQ(request.defaultSuffix, QString(c.extension).mid(1));
    }
    // Cancelling wrote nothing and said nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "img.png"), fs::directory_iterator()), 1);
    EXPECT_TRUE(messages->errors.empty());
    EXPECT_EQ(Memo(), "Memo1");
}

// The source is never proposed as its own output, and choosing it (by its name
// or through a link) is refused before anything runs.
TEST_F(MainWindowTest, SourceIsNeverItsOwnOutput) {
    // Holds PNG data under a .webp name, so that its own name is what the WebP command would
    // propose.
    const fs::path source = dir / "logo.webp";
    ASSERT_TRUE(QImage(1, 1, QImage::Format_ARGB32).save(Q(source), "PNG"));
    const auto old = test::ReadFileBytes(source);
#ifdef _WIN32
    fs::create_hard_link(source, dir / "link.webp");  // Wine makes no symbolic links
#else
    fs::create_symlink(source, dir / "link.webp");
#endif
    // Counts encoder calls. It staying 0 shows that the refusals come before any encoding, not
    // after.
    int encoderRuns = 0;
    exportWebp = [&](const std::string&, const std::string&, int, int, const LogSink&,
                     const CancelFlag*, const ProgressSink*) { ++encoderRuns; };
    Edit()->setText(Q(source));
    messages->errors.clear();
    // The answers in turn: cancel, the source by its name, a link to it, and its path with a "."
    // in it. The last two differ from the source as text but reach the same file, so comparing
    // names would not catch them.
    dialogs->saveAnswers = {std::nullopt, Q(source), Q(dir / "link.webp"),
                            Q(dir / "." / "logo.webp")};
    for (int i = 0; i < 4; ++i) Button("webpButton")->click();
    ASSERT_EQ(dialogs->saveRequests.size(), 4u);
    // "logo.webp" is the source itself, so the proposal moves on to the first numbered name.
    EXPECT_EQ(dialogs->saveRequests[0].fileName, Q(dir / "logo (1).webp"));
    EXPECT_EQ(encoderRuns, 0);
    // Four clicks give three errors, because the first dialog was cancelled.
    ASSERT_EQ(messages->errors.size(), 3u);
    for (const QString& error : messages->errors)
        EXPECT_TRUE(error.contains("the output would replace the source")) << error.toStdString();
    EXPECT_EQ(test::ReadFileBytes(source), old);
    EXPECT_EQ(Status(), "");
    // Other commands propose their own extension beside it, as before.
    dialogs->saveAnswers = {std::nullopt};
    // For BMP the proposed name cannot meet the .webp source, so it needs no number.
    Button("bmpButton")->click();
    EXPECT_EQ(dialogs->saveRequests.back().fileName, Q(dir / "logo.bmp"));
}

// The window runs exactly the UI-free commands: the same file, or the same
// error in one box with nothing written.
TEST_F(MainWindowTest, BmpAndIcoCommandsMatchTheirFunctions) {
    if (!test::HaveTestData()) GTEST_SKIP();
    const fs::path source = CopyTestImage("png/pngsuite/basn6a08.png", "a.png");
    // Pairs a button with the function it must match, once with a folder that exists and once with
    // one that does not.
    struct Case {
        const char* button;
        fs::path folder;
        void (*run)(const std::string&, const std::string&);
    } cases[] = {
        {"bmpButton", dir.Path(), ConvertToBmp},
        {"icoButton", dir.Path(), ExportIco},
        {"bmpButton", dir / "no such folder", ConvertToBmp},
        {"icoButton", dir / "no such folder", ExportIco},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Where the folder exists, the function and the button write separate files that can be
        // compared. Where it is missing, both get the same path, so that error texts which contain
        // the path agree word for word.
        const fs::path failing = c.folder / ("out" + std::to_string(n));
        const fs::path expected =
            fs::exists(c.folder) ? c.folder / ("expected" + std::to_string(n)) : failing;
        const fs::path actual =
            fs::exists(c.folder) ? c.folder / ("actual" + std::to_string(n)) : failing;
        ++n;
        std::string expectedError;
        try {
            // The function runs first; its message, or the lack of one, becomes the expectation
            // for the button.
            c.run(source.string(), expected.string());
        } catch (const std::exception& e) {
            expectedError = e.what();
        }
        Edit()->setText(Q(source));
        messages->errors.clear();
        // As Qt's dialog answers: with "/" on Windows too. The box spells it as the system does.
        dialogs->saveAnswers.push_back(QDir::fromNativeSeparators(Q(actual)));
        Child<QAbstractButton>(c.button)->click();
        if (expectedError.empty()) {
            EXPECT_TRUE(messages->errors.empty());
            // The files must be equal byte for byte, not just alike as pictures.
            EXPECT_EQ(test::ReadFileBytes(actual), test::ReadFileBytes(expected));
        } else {
            // The box names the file and the command.
            ASSERT_EQ(messages->errors.size(), 1u) << c.button;
            // The box puts the source's name and the format in front and passes on the function's
            // own message unchanged.
            EXPECT_EQ(messages->errors[0].toStdString(),
                      std::string("Could not convert a.png to ") +
                          (c.button == std::string("bmpButton") ? "BMP" : "ICO") + ": " +
                          expectedError);
            EXPECT_FALSE(fs::exists(actual));
        }
    }
}

// Runs the real encoder twice and reads the log line by line: the program, then its arguments, one
// per line.
TEST_F(MainWindowTest, WebpCommandEncodesAndLogsEveryRun) {
    if (!test::HaveTestData()) GTEST_SKIP();
    // The space in the name must not split it; the log shows the source as a single argument.
    const fs::path source = CopyTestImage("png/pngsuite/basn6a08.png", "my pic.png");
    Edit()->setText(Q(source));
    const fs::path first = dir / "one.webp", second = dir / "two.webp";
    dialogs->saveAnswers = {Q(first), Q(second)};
    Child<QPushButton>("webpButton")->click();
    Child<QPushButton>("webpButton")->click();
    EXPECT_TRUE(messages->errors.empty()) << messages->errors[0].toStdString();
    // A WebP file is a RIFF container whose bytes 8 to 11 read "WEBP", so at least 12 bytes are
    // needed for the check.
    for (const fs::path& out : {first, second}) {
        const auto bytes = test::ReadFileBytes(out);
        ASSERT_GT(bytes.size(), 12u);
        EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "WEBP");
    }
    const QStringList lines = Memo().split('\n');
    // The fixed arguments, with "-progress" for the bar, which changes no byte of the output.
    ASSERT_EQ(lines.size(), 1 + 2 * 13);
    EXPECT_EQ(lines[0], "Memo1");
    EXPECT_EQ(lines[1], QString::fromStdString(WebpEncoderPath()));
    // Nine lines from index 2 on: an option and its value, such as "-q" and "100", are two
    // separate arguments.
    EXPECT_EQ(lines.mid(2, 9).join(' '), "-q 100 -m 6 -alpha_filter best -sharp_yuv -mt -progress");
    EXPECT_EQ(lines[11], Q(source));
    // The encoder writes a temporary file beside the destination, which then replaces it.
    for (const QString& output : {lines[13], lines[26]}) {
        EXPECT_EQ(fs::path(output.toStdString()).parent_path(), dir.Path());
        EXPECT_TRUE(fs::path(output.toStdString()).filename().string().starts_with(".velmora-"))
            << output.toStdString();
    }
}

#ifdef _WIN32
// The folder of the missing program does not exist either, so Windows reports the path and not the
// file as not found.
constexpr const char* kPathNotFound = " : 3";  // ERROR_PATH_NOT_FOUND
#else
constexpr const char* kPathNotFound = " : 2";      // ENOENT
#endif

// Points the real encoder runner at a program that is not there. The command line must be in the
// log before the start fails, and the failure ends in a single box.
TEST_F(MainWindowTest, EncoderThatCannotStartEndsInOneErrorBoxAfterLogging) {
    const std::string missing = (dir / "nowhere" / "cwebp").string();
    // Only the program's path is replaced. The cancel flag and the progress sink are left out,
    // which also changes the arguments logged.
    exportWebp = [&](const std::string& s, const std::string& d, int q, int m, const LogSink& log,
                     const CancelFlag*,
                     const ProgressSink*) { RunWebpEncoder(missing, s, d, q, m, log); };
    // A PNG signature: the encoder would read it itself.
    ASSERT_TRUE(QImage(1, 1, QImage::Format_ARGB32).save(Q(dir / "a.png"), "PNG"));
    Edit()->setText(Q(dir / "a.png"));
    messages->errors.clear();
    dialogs->saveAnswers = {Q(dir / "a.webp")};
    Child<QPushButton>("webpButton")->click();
    ASSERT_EQ(messages->errors.size(), 1u);
    EXPECT_EQ(messages->errors[0].toStdString(),
              "Could not convert a.png to WebP: Failed to execute " + missing + kPathNotFound);
    // Without a progress sink "-progress" is missing, so the run logs 12 lines instead of 13;
    // "Memo1" makes it 13 again.
    EXPECT_EQ(Memo().split('\n').size(), 13);
    EXPECT_FALSE(fs::exists(dir / "a.webp"));
}

// Looks at the window in the middle of a command that lasts 1.2 s: its log, its progress dialog
// and its answer to a second button.
TEST_F(MainWindowTest, LongEncoderRunShowsProgressAndBlocksASecondCommand) {
    ASSERT_TRUE(QImage(1, 1, QImage::Format_ARGB32).save(Q(dir / "a.png"), "PNG"));
    exportWebp = [](const std::string&, const std::string& d, int, int, const LogSink& log,
                    const CancelFlag*, const ProgressSink*) {
        // Logged before the sleep, so the text can reach the window while the encoder still works.
        log("started");
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        test::WriteFileBytes(d, {1});
    };
    Edit()->setText(Q(dir / "a.png"));
    // The second answer is there in case the BMP command should run after all; then b.bmp would
    // appear and fail the test.
    dialogs->saveAnswers = {Q(dir / "a.webp"), Q(dir / "b.bmp")};
    bool progressShown = false;
    QString memoWhileRunning;
    // Fires 900 ms into the run of 1200 ms. It can run because the click below keeps handling
    // events, and it has to be set first because that click returns when the command is over.
    QTimer::singleShot(900, [&] {
        progressShown = VisibleProgressDialog() != nullptr;
        memoWhileRunning = Memo();
        Child<QPushButton>("bmpButton")->click();
    });
    Child<QPushButton>("webpButton")->click();
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(memoWhileRunning, "Memo1\nstarted");  // the window kept working
    EXPECT_EQ(dialogs->saveRequests.size(), 1u);    // the second command waited its turn
    EXPECT_TRUE(fs::exists(dir / "a.webp"));        // done before the click returned
    EXPECT_FALSE(fs::exists(dir / "b.bmp"));
    // A wait cursor left behind would stay on for the whole program.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Cancel ends a hanging encoder and leaves the old destination and no
// temporary file; it is no error. Escape and the dialog's close button cancel too.
TEST_F(MainWindowTest, ProgressDialogCancelsTheEncoder) {
    // The stand-in encoder hangs when it finds a file named "hang" beside it.
    const fs::path encoder = dir / fs::path(VELMORA_FAKE_ENCODER).filename();
    fs::copy_file(VELMORA_FAKE_ENCODER, encoder);
    test::WriteFileBytes(dir / "hang", {});
    exportWebp = [&](const std::string& s, const std::string& d, int q, int m, const LogSink& log,
                     const CancelFlag* cancel, const ProgressSink*) {
        // The cancel flag is passed on this time; it is how the dialog's button reaches the
        // encoder process.
        RunWebpEncoder(encoder.string(), s, d, q, m, log, cancel);
    };
    ASSERT_TRUE(QImage(1, 1, QImage::Format_ARGB32).save(Q(dir / "a.png"), "PNG"));
    // An output from before, to show that a cancelled run does not replace it.
    test::WriteFileBytes(dir / "a.webp", {'o', 'l', 'd'});
    Edit()->setText(Q(dir / "a.png"));
    // Three ways for a user to leave the dialog; each of them has to count as Cancel.
    const std::vector<std::function<void(QProgressDialog*)>> ways = {
        [](QProgressDialog* dialog) { dialog->findChild<QPushButton*>("cancelButton")->click(); },
        [](QProgressDialog* dialog) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(dialog, &escape);
        },
        [](QProgressDialog* dialog) { dialog->close(); },
    };
    for (size_t way = 0; way < ways.size(); ++way) {
        SCOPED_TRACE(way);
        dialogs->saveAnswers = {Q(dir / "a.webp")};
        messages->errors.clear();
        QTimer::singleShot(800, [&] {
            if (QProgressDialog* dialog = VisibleProgressDialog()) ways[way](dialog);
        });
        const auto start = std::chrono::steady_clock::now();
        // Returns after the timer above has cancelled the hanging encoder.
        Child<QPushButton>("webpButton")->click();
        // The encoder would hang on by itself, so an end within 10 s shows that the cancel stopped
        // it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(messages->errors.empty()) << messages->errors[0].toStdString();
        EXPECT_EQ(test::ReadFileBytes(dir / "a.webp"), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(Status(), "Cancelled: a.webp is unchanged");
        // The encoder's output first goes to a temporary name that begins with ".velmora-"; none
        // may be left after a cancel.
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".velmora-"));
    }
}

// The encoder's own percentage drives the bar, which otherwise only moves.
TEST_F(MainWindowTest, WebpProgressShowsTheEncodersPercentage) {
    ASSERT_TRUE(QImage(1, 1, QImage::Format_ARGB32).save(Q(dir / "a.png"), "PNG"));
    exportWebp = [](const std::string&, const std::string& d, int, int, const LogSink&,
                    const CancelFlag*, const ProgressSink* progress) {
        // Reports 10 at the start, 25 after 400 ms and 60 after 800 ms, then finishes at 1200 ms.
        // The timer looks at 1000 ms, when 60 is the latest value.
        for (int percent : {10, 25, 60}) {
            // The sink may be a null pointer or an empty function; both are checked before the
            // call.
            if (progress && *progress) (*progress)(percent);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        test::WriteFileBytes(d, {1});
    };
    Edit()->setText(Q(dir / "a.png"));
    dialogs->saveAnswers = {Q(dir / "a.webp")};
    // These stay at -1 when no dialog is found, which cannot be mistaken for a value of the bar.
    int maximum = -1, value = -1;
    QTimer::singleShot(1000, [&] {
        if (QProgressDialog* dialog = VisibleProgressDialog()) {
            maximum = dialog->maximum();
            value = dialog->value();
        }
    });
    Button("webpButton")->click();
    // In Qt a bar whose minimum and maximum are both 0 just shows that something is going on; a
    // maximum of 100 shows that it has switched to percentages.
    EXPECT_EQ(maximum, 100);
    EXPECT_EQ(value, 60);
    EXPECT_TRUE(Status().startsWith("Saved a.webp")) << Status().toStdString();
}

// A cancelled save never reads "Saved": there is no new file, or the old one is as it was.
TEST_F(MainWindowTest, CancelledWebpSaveSaysNothingWasSaved) {
    ASSERT_TRUE(QImage(1, 1, QImage::Format_ARGB32).save(Q(dir / "a.png")));
    // Waits until cancelled and throws, without touching the destination, so the status text must
    // come from what was there before.
    exportWebp = [](const std::string&, const std::string&, int, int, const LogSink&,
                    const CancelFlag* cancel, const ProgressSink*) {
        while (!cancel->Requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        throw CancelledError();
    };
    Edit()->setText(Q(dir / "a.png"));
    // Sets up the cancel for 700 ms later. It must be called before the click, which does not
    // return while the encoder waits.
    const auto cancelSoon = [] {
        QTimer::singleShot(700, [] {
            if (QProgressDialog* dialog = VisibleProgressDialog())
                dialog->findChild<QPushButton*>("cancelButton")->click();
        });
    };
    // No file of this name exists yet, so the status line cannot call anything unchanged and says
    // that nothing was saved.
    dialogs->saveAnswers = {Q(dir / "photo2.webp")};
    cancelSoon();
    Button("webpButton")->click();
    EXPECT_EQ(Status(), "Cancelled: nothing was saved");
    EXPECT_FALSE(fs::exists(dir / "photo2.webp"));

    // With an old file under the chosen name the wording changes, though the encoder behaves the
    // same.
    test::WriteFileBytes(dir / "photo.webp", {'o', 'l', 'd'});
    dialogs->saveAnswers = {Q(dir / "photo.webp")};
    cancelSoon();
    Button("webpButton")->click();
    EXPECT_EQ(Status(), "Cancelled: photo.webp is unchanged");
    EXPECT_TRUE(messages->errors.empty());
}

// Goes through the three entries of the Help menu. The fakes catch the message and the URL, so no
// box or browser opens.
TEST_F(MainWindowTest, HelpMenuShowsUsageOpensTheSiteAndReusesOneAboutWindow) {
    MenuItem("howToUseItem")->trigger();
    ASSERT_EQ(messages->messages.size(), 1u);
    EXPECT_EQ(messages->messages[0], UsageText());
    EXPECT_TRUE(UsageText().startsWith(QString::fromUtf8("\U0001F9ED How to Use Velmora\n")));

    MenuItem("visitSiteItem")->trigger();
    ASSERT_EQ(urls->opened.size(), 1u);
    EXPECT_EQ(urls->opened[0], QUrl("https://velmora.example"));

    // A local object with the window as its parent: it is destroyed at the end of the test, before
    // the window, and Qt then takes it off the parent's list, so it is not deleted twice.
    AboutWindow about(window.get(), urls);
    window->SetAboutWindow(&about);
    MenuItem("aboutItem")->trigger();
    // Triggered twice on purpose. The count of one at the end shows that the same window was
    // brought up again.
    MenuItem("aboutItem")->trigger();
    EXPECT_TRUE(about.isVisible());
    EXPECT_EQ(about.findChild<QLabel*>("appLabel")->text(), "Velmora V 1.1.3.2");
    EXPECT_EQ(window->findChildren<AboutWindow*>().size(), 1);
}

// Saves files of several kinds and compares the status line, then checks the two events that clear
// it.
TEST_F(MainWindowTest, StatusLineSaysWhatWasSavedAndClearsOnANewName) {
    if (!test::HaveTestData()) GTEST_SKIP();
    // One image with an alpha channel and one without, which is why the same button gives a 32-bit
    // and a 24-bit BMP.
    const fs::path alpha = CopyTestImage("png/pngsuite/basn6a08.png", "alpha.png");
    const fs::path opaque = CopyTestImage("png/pngsuite/basn2c08.png", "opaque.png");
    const auto size = [&](const char* name) {
        return QString::fromStdString(FormatFileSize(fs::file_size(dir / name)));
    };
    struct Case {
        fs::path source;
        const char* button;
        const char* saveAs;
        // A function and not a finished text, because the size it quotes is that of a file which
        // exists once the button has been clicked.
        std::function<QString()> expected;
    } cases[] = {
        {alpha, "bmpButton", "a.bmp", [] { return QString("Saved a.bmp (32-bit, 32 x 32)"); }},
        {opaque, "bmpButton", "o.bmp", [] { return QString("Saved o.bmp (24-bit, 32 x 32)"); }},
        {alpha, "bmpButton", "a2.png", [] { return QString("Saved a2.png (32-bit, 32 x 32)"); }},
        {alpha, "icoButton", "a.ico",
         [&] { return "Saved a.ico (4 images, " + size("a.ico") + ")"; }},
        {alpha, "webpButton", "a.webp", [&] { return "Saved a.webp (" + size("a.webp") + ")"; }},
    };
    // The cases share one window, so each status text must fully replace the one before it. The
    // case "a2.png" shows that the BMP command describes what it wrote, whatever extension the
    // user chose.
    for (const Case& c : cases) {
        Edit()->setText(Q(c.source));
        dialogs->saveAnswers.push_back(Q(dir / c.saveAs));
        Button(c.button)->click();
        EXPECT_EQ(Status(), c.expected()) << c.saveAs;
    }
    EXPECT_TRUE(messages->errors.empty());

    // A new name clears it; so does a command that fails, which keeps its error box.
    Edit()->setText(Q(opaque));
    EXPECT_EQ(Status(), "");
    dialogs->saveAnswers.push_back(Q(dir / "b.bmp"));
    Button("bmpButton")->click();
    // The line must hold a text first, or the later check that a failure clears it would prove
    // nothing.
    ASSERT_NE(Status(), "");
    test::WriteFileBytes(dir / "fake.png", {'x'});
    // With signals on, the window would check fake.png and switch the button off. Blocked, the
    // button stays enabled from the last name, so the command itself meets the bad file.
    Edit()->blockSignals(true);  // the name changes without a refresh
    Edit()->setText(Q(dir / "fake.png"));
    Edit()->blockSignals(false);
    dialogs->saveAnswers.push_back(Q(dir / "fake.bmp"));
    Button("bmpButton")->click();
    EXPECT_EQ(messages->errors.size(), 1u);
    EXPECT_EQ(Status(), "");
}

// What the window says is so: the WebP hint matches the encoder's fixed lossy
// arguments, the usage text describes these controls and the formats read,
// and the browse dialog offers every readable format.
TEST_F(MainWindowTest, TextsSayWhatIsSo) {
    // The file has to exist: for a missing one the tooltip would give the reason the button is off
    // instead of its hint.
    ASSERT_TRUE(QImage(1, 1, QImage::Format_ARGB32).save(Q(dir / "a.png"), "PNG"));
    Edit()->setText(Q(dir / "a.png"));
    const QString webpHint = Button("webpButton")->toolTip();
    EXPECT_FALSE(webpHint.contains("lossless")) << webpHint.toStdString();
    EXPECT_TRUE(webpHint.contains("lossy") && webpHint.contains("quality 100"))
        << webpHint.toStdString();

    const QString usage = UsageText();
    // Wordings that do not fit this window and must not appear in the text.
    for (const char* wrong : {"\"Convert\" button", "folder,as", "PNG file into"})
        EXPECT_FALSE(usage.contains(wrong)) << wrong;
    for (const char* button : {"Convert to BMP", "Convert to ICO", "Convert to Webp", "Ctrl+O"})
        EXPECT_TRUE(usage.contains(button)) << button;
    // The same table of formats is checked against the usage text and the browse filter, so a new
    // format has to show up in both.
    for (const ImageFileKind& kind : kImageFileKinds)
        EXPECT_TRUE(usage.contains(QString::fromUtf8(kind.label))) << kind.label;

    const QStringList filter = BrowseFilter().split(";;");
    // One entry for each kind of file, plus "All images" at the front and "All files" at the end.
    ASSERT_EQ(filter.size(), qsizetype(std::size(kImageFileKinds)) + 2);
    EXPECT_TRUE(filter.first().startsWith("All images (*.png *.bmp *.jpg *.jpeg *.gif *.ico *.cur"))
        << filter.first().toStdString();
    EXPECT_EQ(filter.last(), "All files (*)");
    EXPECT_TRUE(filter.contains("JPEG (*.jpg *.jpeg)"));
    EXPECT_TRUE(filter.contains("CUR (*.cur)"));
#ifdef VELMORA_WITH_SVG
    EXPECT_TRUE(filter.contains("SVG (*.svg)"));
#else
    EXPECT_FALSE(BrowseFilter().contains("svg"));  // a build without SVG, like Windows
#endif
}

// The icon's sizes and fit are chosen on the ICO button's menu, kept for the
// session, said by its hint, and give what the command line's --sizes and
// --fit give; the default stays the four-size stretched icon.
TEST_F(MainWindowTest, IconChoicesGiveWhatTheCommandLineGives) {
    // Not square, so that stretching and padding give different icons.
    QImage wide(320, 200, QImage::Format_ARGB32);
    wide.fill(QColor(200, 40, 40, 255));
    ASSERT_TRUE(wide.save(Q(dir / "logo.png"), "PNG"));
    const std::string source = (dir / "logo.png").string();
    Edit()->setText(Q(dir / "logo.png"));
    EXPECT_TRUE(
        Button("icoButton")
            ->toolTip()
            .startsWith("Exports a Windows-compatible .ico file with 4 resolutions: 32x32, 64x64, "
                        "128x128, and "
                        "256x256 pixels. A source that is not square is stretched to the square."))
        << Button("icoButton")->toolTip().toStdString();

    auto* menu = window->findChild<QMenu*>("icoOptionsMenu");
    ASSERT_NE(menu, nullptr);
    QStringList sizes;
    // The menu also holds actions for the fit and other things. The size actions are picked by
    // their name, whose first 8 letters are "iconSize"; what follows is the size, and "*" marks a
    // ticked one.
    for (QAction* action : menu->actions())
        if (action->objectName().startsWith("iconSize"))
            sizes << action->objectName().mid(8) + (action->isChecked() ? "*" : "");
    EXPECT_EQ(sizes, QStringList({"16", "24", "32*", "48", "64*", "128*", "256*"}));
    // Each trigger flips one tick: 16 goes on and 128 goes off. From 32, 64, 128 and 256 this
    // makes 16, 32, 64 and 256, again four sizes.
    window->findChild<QAction*>("iconSize16")->trigger();
    window->findChild<QAction*>("iconSize128")->trigger();
    window->findChild<QAction*>("iconFitPad")->trigger();
    EXPECT_TRUE(
        Button("icoButton")
            ->toolTip()
            .startsWith(
                "Exports a Windows-compatible .ico file with 4 resolutions: 16x16, 32x32, 64x64, "
                "and "
                "256x256 pixels. A source that is not square is centred on a transparent square."))
        << Button("icoButton")->toolTip().toStdString();

    // The expected file comes straight from the export function with the same sizes and fit.
    ExportIcoWithOptions(source, (dir / "expected.ico").string(),
                         IconExportOptions{{16, 32, 64, 256}, IconFit::Pad});
    for (const char* name : {"one.ico", "two.ico"}) {  // kept from one command to the next
        dialogs->saveAnswers = {Q(dir / name)};
        Button("icoButton")->click();
        EXPECT_EQ(test::ReadFileBytes(dir / name), test::ReadFileBytes(dir / "expected.ico"));
    }
    EXPECT_EQ(Status(), "Saved two.ico (4 images, " +
                            QString::fromStdString(FormatFileSize(fs::file_size(dir / "two.ico"))) +
                            ")");
    // The last size cannot be taken away.
    for (const char* size : {"iconSize16", "iconSize32", "iconSize64", "iconSize256"})
        window->findChild<QAction*>(size)->trigger();
    // The loop flips 16, 32 and 64 off, which leaves 256 alone. Its own trigger then has no
    // effect, so an icon without images cannot be asked for.
    EXPECT_TRUE(window->findChild<QAction*>("iconSize256")->isChecked());
    EXPECT_TRUE(messages->errors.empty());
}

// After a save the status line's tooltip gives the folder and "Open folder"
// opens it, or says that nothing could. The next save dialog starts beside its
// source again, offering the last folder in its history.
TEST_F(MainWindowTest, SaveLeadsToItsFolderAndTheNextSaveStartsBesideTheSource) {
    ASSERT_TRUE(QImage(2, 2, QImage::Format_ARGB32).save(Q(dir / "Logo.png"), "PNG"));
    fs::create_directories(dir / "out");
    Edit()->setText(Q(dir / "Logo.png"));
    auto* openFolder = Child<QAbstractButton>("openFolderButton");
    EXPECT_FALSE(openFolder->isVisibleTo(window.get()));
    // The first answer is for the BMP command; the second cancels the ICO dialog further down, of
    // which just the request is looked at.
    dialogs->saveAnswers = {Q(dir / "out" / "first.bmp"), std::nullopt};
    Button("bmpButton")->click();
    EXPECT_TRUE(Status().startsWith("Saved first.bmp"));
    // The line itself names the file alone, so the tooltip is where the full folder can be read.
    EXPECT_TRUE(Child<QLabel>("statusLabel")->toolTip().contains(Q(dir / "out")))
        << Child<QLabel>("statusLabel")->toolTip().toStdString();
    ASSERT_TRUE(openFolder->isVisibleTo(window.get()));
    openFolder->click();
    ASSERT_EQ(urls->opened.size(), 1u);
    EXPECT_EQ(urls->opened[0], QUrl::fromLocalFile(Q(dir / "out")));
    EXPECT_TRUE(messages->messages.empty());
    // Makes the fake refuse to open URLs, like a system without a file manager. The user gets a
    // message, not an error box.
    urls->canOpen = false;
    openFolder->click();
    ASSERT_EQ(messages->messages.size(), 1u);
    EXPECT_TRUE(
        messages->messages[0].startsWith("No program on this system could open the folder"));

    Button("icoButton")->click();
    ASSERT_EQ(dialogs->saveRequests.size(), 2u);
    // Not "out", where the last file went: the dialog starts beside the source, and the last
    // folder is passed on separately as recentFolder.
    EXPECT_EQ(dialogs->saveRequests[1].folder, Q(dir.Path()));
    EXPECT_EQ(dialogs->saveRequests[1].fileName, Q(dir / "Logo.ico"));
    EXPECT_EQ(dialogs->saveRequests[1].recentFolder, Q(dir / "out"));
    Edit()->setText(Q(dir / "Logo.png"));  // a new name clears the line and its button
    // QLineEdit reports no change for a text it already holds, so the added space is what makes
    // this a new name.
    Edit()->setText(Q(dir / "Logo.png") + " ");
    EXPECT_FALSE(openFolder->isVisibleTo(window.get()));
}

// A command runs on the worker: quitting meanwhile asks first; Yes cancels it,
// which leaves the old output as it was and no hidden file, then closes the
// window; No lets it finish.
TEST_F(MainWindowTest, QuittingDuringACommandAsksAndCancelKeepsTheOldFile) {
    // Large enough to give the conversion some work while the window is asked to close.
    QImage big(1500, 1500, QImage::Format_ARGB32);
    big.fill(QColor(10, 200, 30, 128));
    ASSERT_TRUE(big.save(Q(dir / "big.png"), "PNG"));
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    // quit is the answer to the question: true for Yes, which cancels and closes, false for No,
    // which lets the command finish.
    struct Case {
        const char* button;
        const char* output;
        bool quit;
    } cases[] = {{"bmpButton", "big.bmp", true},
                 {"icoButton", "big.ico", true},
                 {"bmpButton", "kept.bmp", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // The Yes cases end with a closed window, so each case starts with a new one.
        Build();
        window->show();
        test::WriteFileBytes(dir / c.output, old);
        Edit()->setText(Q(dir / "big.png"));
        Settle();
        messages->questions.clear();
        messages->answers = {c.quit};
        dialogs->saveAnswers = {Q(dir / c.output)};
        // A timer of 0 ms fires as soon as events are handled, and that first happens inside the
        // command started by the next click. So close() arrives while it runs. With the window as
        // context, the timer dies with it.
        QTimer::singleShot(0, window.get(), [this] { window->close(); });
        Button(c.button)->click();
        // Lets events that are still queued run before the window's state is judged.
        QApplication::processEvents();
        ASSERT_EQ(messages->questions.size(), 1u);
        EXPECT_TRUE(messages->questions[0].contains("still running"));
        EXPECT_TRUE(messages->errors.empty()) << messages->errors[0].toStdString();
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".velmora-"));
        if (c.quit) {
            // The old bytes must still be there: a cancelled command may not have touched its
            // destination.
            EXPECT_EQ(test::ReadFileBytes(dir / c.output), old);
            EXPECT_EQ(Status(), QString("Cancelled: ") + c.output + " is unchanged");
            EXPECT_FALSE(window->isVisible());
        } else {
            EXPECT_TRUE(Status().startsWith("Saved kept.bmp")) << Status().toStdString();
            EXPECT_TRUE(window->isVisible());
        }
    }
}

// The smaller mishaps each say what happened: Enter on a name that is no file,
// a missing encoder (before the save dialog), a full disk.
TEST_F(MainWindowTest, MishapsAreNamedPlainly) {
    // A name and the full text of the message, which gives the reason and, on a second line, the
    // name itself.
    struct Case {
        QString name;
        QString said;
    } cases[] = {
        {Q(dir / "missing.png"), "No file of this name exists:\n" + Q(dir / "missing.png")},
        {Q(dir.Path()), "The name is a folder, not an image file:\n" + Q(dir.Path())},
    };
    for (const Case& c : cases) {
        messages->messages.clear();
        Edit()->setText(c.name);
        emit Edit()->returnPressed();
        // Comparing the whole list also shows that there was one message and not two.
        EXPECT_EQ(messages->messages, std::vector<QString>{c.said});
    }

    ASSERT_TRUE(QImage(2, 2, QImage::Format_ARGB32).save(Q(dir / "a.png"), "PNG"));
    // The answer is changed first and the window built after it, so that it starts without an
    // encoder.
    encoderPresent = false;
    Build();
    Edit()->setText(Q(dir / "a.png"));
    EXPECT_FALSE(Button("webpButton")->isEnabled());
    EXPECT_TRUE(Button("webpButton")->toolTip().startsWith("The WebP encoder is missing"))
        << Button("webpButton")->toolTip().toStdString();
    // The missing encoder concerns WebP alone; the other commands stay usable.
    EXPECT_TRUE(Button("bmpButton")->isEnabled());

    // The encoder's own words for a full disk say nothing of it.
    encoderPresent = true;
    // With no free space reported, the box must speak of the full disk instead of passing on the
    // encoder's "Error code: 0 (OK)".
    freeBytes = 0;
    exportWebp = [](const std::string&, const std::string&, int, int, const LogSink&,
                    const CancelFlag*, const ProgressSink*) { throw Error("Error code: 0 (OK)"); };
    Build();
    Edit()->setText(Q(dir / "a.png"));
    dialogs->saveAnswers = {Q(dir / "a.webp")};
    Button("webpButton")->click();
    ASSERT_EQ(messages->errors.size(), 1u);
    EXPECT_TRUE(
        messages->errors[0].startsWith("Could not convert a.png to WebP: No space left on "
                                       "the disk that holds"))
        << messages->errors[0].toStdString();
#ifndef _WIN32
    // A write the system refuses for want of room.
    freeBytes = -1;
    messages->errors.clear();
    // On Linux /dev/full can be opened, but writing to it fails for want of space. The free space
    // is back at -1, so the message has to come from the failed write.
    dialogs->saveAnswers = {"/dev/full"};
    Button("icoButton")->click();
    ASSERT_EQ(messages->errors.size(), 1u);
    EXPECT_TRUE(messages->errors[0].contains("No space left on the disk"))
        << messages->errors[0].toStdString();
#endif
}

// On a screen smaller than the design expects, the window still lies whole
// inside the screen's free area.
TEST_F(MainWindowTest, WindowIsPlacedInsideTheScreen) {
    // The available area leaves out taskbars and docks, so it can be smaller than the screen.
    const QRect available = window->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window->geometry())) << window->x() << "," << window->y();
}

// The sizes preview shows the very pixels the ICO button saves, one per
// screen pixel on a light and a dark ground; presets choose the sizes; an icon
// source also shows every image it holds with its size and depth.
TEST_F(MainWindowTest, SizePreviewShowsTheSavedIconsPixels) {
    QImage wide(90, 60, QImage::Format_ARGB32);
    // Colour and alpha change from pixel to pixel, so a shifted, scaled or flipped tile would not
    // match. The values stay in range: at most 178 for red, 236 for green and 148 for alpha.
    for (int y = 0; y < wide.height(); ++y)
        for (int x = 0; x < wide.width(); ++x)
            wide.setPixelColor(x, y, QColor(x * 2, y * 4, 120, (x + y) % 256));
    ASSERT_TRUE(wide.save(Q(dir / "wide.png"), "PNG"));
    Edit()->setText(Q(dir / "wide.png"));
    Settle();
    MenuItem("iconPresetFavicon")->trigger();
    MenuItem("iconFitPad")->trigger();
    EXPECT_TRUE(Button("icoButton")->toolTip().contains("3 resolutions: 16x16, 32x32, and 48x48"));
    dialogs->saveAnswers = {Q(dir / "wide.ico")};
    Button("icoButton")->click();
    // Reads the images back from the saved file; they are what the tiles are compared with.
    const std::vector<IconEntryPicture> saved = ReadIconEntries((dir / "wide.ico").string());
    ASSERT_EQ(saved.size(), 3u);

    MenuItem("showIconSizesItem")->trigger();
    auto* preview = window->findChild<QWidget*>("sizePreviewWindow");
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(window->findChild<QWidget*>("sourceEntriesWindow"), nullptr);  // a PNG has none
    // A pixmap may keep colours premultiplied, where a pixel with alpha 0 has lost its colour and
    // faint ones are rounded. Both sides are converted alike, so just differences that can be seen
    // count.
    const auto premultiplied = [](const QImage& image) {
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    // The tiles are named by index, from lightTile0 and darkTile0 on, in the order of the images
    // in the icon.
    for (size_t i = 0; i < saved.size(); ++i) {
        for (const char* ground : {"lightTile%1", "darkTile%1"}) {
            auto* tile = preview->findChild<QLabel*>(QString(ground).arg(i));
            ASSERT_NE(tile, nullptr) << ground << i;
            EXPECT_EQ(tile->pixmap().size(), saved[i].image.size());
            // With the screen's own ratio set on the pixmap, one image pixel covers one screen
            // pixel and nothing is scaled.
            EXPECT_EQ(tile->pixmap().devicePixelRatio(), preview->devicePixelRatioF());
            EXPECT_EQ(premultiplied(tile->pixmap().toImage()), premultiplied(saved[i].image))
                << ground << i;
        }
    }
    // The next use of the menu item then builds its windows for the new source.
    delete preview;

    // This preset has six sizes; 128 is the one left out.
    MenuItem("iconPresetWindows")->trigger();
    QStringList ticked;
    for (const int side : {16, 24, 32, 48, 64, 128, 256})
        if (MenuItem(QString("iconSize%1").arg(side).toUtf8())->isChecked())
            ticked << QString::number(side);
    EXPECT_EQ(ticked.join(','), "16,24,32,48,64,256");

    // The order is blue, green, red, alpha, so the third value makes it red.
    const BgraPixel red{0, 0, 255, 255};
    test::WriteFileBytes(dir / "two.ico",
                         test::IconFile(1, {{test::SolidDib32(16, 16, red), 16, 16},
                                            {test::SolidDib32(48, 48, red), 48, 48}}));
    Edit()->setText(Q(dir / "two.ico"));
    Settle();
    // The source is now an icon, so the same menu item also opens the window that lists the images
    // it holds.
    MenuItem("showIconSizesItem")->trigger();
    auto* entries = window->findChild<QWidget*>("sourceEntriesWindow");
    ASSERT_NE(entries, nullptr);
    // The window has other labels too; those with "-bit" in them are the captions of the images.
    QStringList captions;
    for (QLabel* label : entries->findChildren<QLabel*>())
        if (label->text().contains("-bit")) captions << label->text();
    EXPECT_EQ(captions, QStringList({"16 x 16, 32-bit", "48 x 48, 32-bit"}));
    EXPECT_TRUE(messages->errors.empty()) << messages->errors[0].toStdString();
}

// Shows where the units change and how values are rounded. 1535 bytes are just under 1.5 KB and
// give 1 KB, 1536 give 2 KB. 1048575 reads "1024 KB", as the unit is chosen before rounding.
TEST(SavedFileSummary, SizesReadLikeAFileManagerShowsThem) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 bytes"},       {1023, "1023 bytes"}, {1024, "1 KB"},
        {1535, "1 KB"},       {1536, "2 KB"},       {118 * 1024 + 100, "118 KB"},
        {1048575, "1024 KB"}, {1048576, "1.0 MB"},  {3565158, "3.4 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatFileSize(bytes), text) << bytes;
    // A file that cannot be found gives an empty description and no exception.
    EXPECT_EQ(DescribeSavedFile("/nonexistent/x.bmp"), "");
}

// Sends one key press per character. The edit inserts the event's text, so the key code can be 0.
// The window sees every shorter form of the name on the way, which setText() would not show it.
void Type(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

// Sends the press and the release, because a Qt button answers Space on the release.
void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

// Typing past a name that cannot be read raises no box; finishing the edit on
// it does, once, and the buttons say why they are off meanwhile.
TEST_F(MainWindowTest, TypingRaisesNoErrorBoxesAndFinishingTheEditOnlyOnce) {
    // The two names differ by ".png" alone: "shot" exists but is no image, "shot.png" is one.
    // Typing the long name passes through the short one.
    test::WriteFileBytes(dir / "shot", {'t', 'e', 'x', 't'});
    ASSERT_TRUE(QImage(4, 4, QImage::Format_ARGB32).save(Q(dir / "shot.png")));
    Edit()->setFocus();
    Type(Edit(), Q(dir / "shot.png"));
    Settle();
    EXPECT_EQ(Edit()->text(), Q(dir / "shot.png"));
    EXPECT_TRUE(messages->errors.empty()) << messages->errors[0].toStdString();
    EXPECT_FALSE(Placeholder()->isVisibleTo(window.get()));
    EXPECT_TRUE(Button("bmpButton")->isEnabled());

    // Four Backspaces take ".png" away and leave the unreadable "shot".
    for (int i = 0; i < 4; ++i) PressKey(Edit(), Qt::Key_Backspace);
    ASSERT_EQ(Edit()->text(), Q(dir / "shot"));
    Settle();
    EXPECT_TRUE(messages->errors.empty());
    for (const char* button : {"bmpButton", "icoButton", "webpButton"}) {
        // The file exists, so it is the failed reading that switches the buttons off; their
        // tooltip names the file.
        EXPECT_FALSE(Button(button)->isEnabled()) << button;
        EXPECT_TRUE(Button(button)->toolTip().contains("shot"))
            << Button(button)->toolTip().toStdString();
    }
    PressKey(Edit(), Qt::Key_Return);
    Settle();
    // Enter a second time on the same unchanged file must not raise the box again.
    PressKey(Edit(), Qt::Key_Return);
    Settle();
    ASSERT_EQ(messages->errors.size(), 1u);
    EXPECT_TRUE(messages->errors[0].contains("shot")) << messages->errors[0].toStdString();
}

// Alt with a letter opens a menu or presses a button; it never types into the name.
TEST_F(MainWindowTest, AltKeysReachMenusAndButtonsNotTheName) {
    QList<QKeySequence> mnemonics;
    for (QAction* action : window->menuBar()->actions())
        mnemonics << QKeySequence::mnemonic(action->text());
    for (const char* button : {"bmpButton", "icoButton", "webpButton"})
        mnemonics << QKeySequence::mnemonic(Button(button)->text());
    for (const QKeySequence& mnemonic : mnemonics) {
        EXPECT_FALSE(mnemonic.isEmpty());
        // With the same letter twice, Qt could not tell which control is meant and would press
        // neither directly.
        EXPECT_EQ(mnemonics.count(mnemonic), 1) << mnemonic.toString().toStdString();
    }
    for (QAction* action : window->findChild<QMenu*>("helpItem")->actions())
        EXPECT_FALSE(QKeySequence::mnemonic(action->text()).isEmpty())
            << action->text().toStdString();
    Edit()->setText("/pics/a.png");
    // Alt+H belongs to the Help menu and Alt+X to nothing. Both events carry a letter as text, and
    // the edit must drop it because of the Alt key.
    PressKey(Edit(), Qt::Key_H, Qt::AltModifier, "h");
    PressKey(Edit(), Qt::Key_X, Qt::AltModifier, "x");
    EXPECT_EQ(Edit()->text(), "/pics/a.png");
}

// Browse starts beside the current name, else in the user's Pictures folder,
// never in the working folder (the program's own, from a Windows shortcut).
TEST_F(MainWindowTest, BrowseStartsBesideTheNameElseInPictures) {
    fs::create_directory(dir / "pics");
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // A system may have no Pictures folder; the home folder then takes its place in the
    // expectation.
    if (!QFileInfo(pictures).isDir()) pictures = QDir::homePath();
    // A name decides the folder when its own folder exists. A bare "a.png" names no folder and
    // "gone" does not exist, so both fall back like an empty name.
    const struct {
        QString name;
        QString folder;
    } cases[] = {
        {Q(dir / "pics" / "a.png"), Q(dir / "pics")},  // the file itself need not exist
        {QDir::fromNativeSeparators(Q(dir / "pics" / "b.png")), Q(dir / "pics")},
        {"", pictures},
        {"a.png", pictures},
        {Q(dir / "gone" / "a.png"), pictures},
    };
    for (const auto& c : cases) {
        Edit()->setText(c.name);
        Child<QToolButton>("fileNameBrowseButton")->click();
        ASSERT_FALSE(dialogs->openFolders.empty());
        // The dialog gets the folder in the system's spelling, also when the name was given with
        // "/".
        EXPECT_EQ(dialogs->openFolders.back(), QDir::toNativeSeparators(c.folder))
            << c.name.toStdString();
    }
}

// An action can have several shortcuts, so the whole list is searched and not just the first. Null
// means that no action in the window has these keys.
QAction* ActionWithShortcut(QWidget& window, const QKeySequence& keys) {
    for (QAction* action : window.findChildren<QAction*>())
        if (action->shortcuts().contains(keys)) return action;
    return nullptr;
}

// The keyboard reaches everything: browse in the tab order, Return and Space
// on a focused button, Ctrl+O, F1 and Ctrl+Q.
TEST_F(MainWindowTest, KeyboardReachesEveryCommand) {
    auto* browse = Child<QToolButton>("fileNameBrowseButton");
    // TabFocus is one bit of the policy, so it is tested with a mask; the button may take focus by
    // click as well.
    EXPECT_NE(browse->focusPolicy() & Qt::TabFocus, 0);
    // Steps forward at least once and then past widgets that take no focus, as the Tab key would.
    const auto nextFocus = [](QWidget* widget) {
        do widget = widget->nextInFocusChain();
        while (widget->focusPolicy() == Qt::NoFocus);
        return widget;
    };
    EXPECT_EQ(nextFocus(Edit()), browse);
    EXPECT_EQ(nextFocus(browse), Button("bmpButton"));

    ASSERT_TRUE(QImage(1, 1, QImage::Format_ARGB32).save(Q(dir / "a.png"), "PNG"));
    Edit()->setText(Q(dir / "a.png"));
    // Key_Enter is the one on the number pad, hence the modifier sent with it below; Key_Return is
    // the main one.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Space)}) {
        const size_t asked = dialogs->saveRequests.size();
        PressKey(Button("icoButton"), key,
                 key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier,
                 key == Qt::Key_Space ? " " : "\r");
        // Exactly one more request per key: none would mean a dead key, two that the press and the
        // release both counted.
        EXPECT_EQ(dialogs->saveRequests.size(), asked + 1) << key;
    }
    PressKey(browse, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(dialogs->openFolders.size(), 1u);

    QAction* open = ActionWithShortcut(*window, QKeySequence(Qt::CTRL | Qt::Key_O));
    QAction* help = ActionWithShortcut(*window, QKeySequence(Qt::Key_F1));
    QAction* quit = ActionWithShortcut(*window, QKeySequence(Qt::CTRL | Qt::Key_Q));
    ASSERT_TRUE(open && help && quit);
    open->trigger();
    // One request came from Return on the browse button above, the second from this action.
    EXPECT_EQ(dialogs->openFolders.size(), 2u);
    help->trigger();
    ASSERT_EQ(messages->messages.size(), 1u);
    EXPECT_EQ(messages->messages[0], UsageText());
    // Shown first, or isVisible() would be false before quitting and the last check would prove
    // nothing.
    window->show();
    quit->trigger();
    EXPECT_FALSE(window->isVisible());
}

// Leaving the edit or pressing Enter refreshes even an unchanged name: the file
// may have appeared or changed meanwhile. An unchanged file is not read again.
TEST_F(MainWindowTest, EditingDoneRefreshesAnUnchangedNameOncePerFileState) {
    if (!test::HaveTestData()) GTEST_SKIP();
    // The name is put into the edit before the file exists, so later changes happen on disk alone.
    const fs::path name = dir / "later.png";
    Edit()->setText(Q(name));
    ASSERT_TRUE(Placeholder()->isVisibleTo(window.get()));
    // The reason in the event is what tells a user who moves to another control from one who
    // switches programs.
    auto focusOut = [&](Qt::FocusReason reason) {
        QFocusEvent event(QEvent::FocusOut, reason);
        QApplication::sendEvent(Edit(), &event);
    };
    CopyTestImage("png/pngsuite/basn6a08.png", name.filename().string());
    focusOut(Qt::ActiveWindowFocusReason);  // another window took the focus: not done
    EXPECT_TRUE(Placeholder()->isVisibleTo(window.get()));
    // Tab means that the edit is done, so the same text is looked up again and the new file is
    // found.
    focusOut(Qt::TabFocusReason);
    Settle();
    EXPECT_FALSE(Placeholder()->isVisibleTo(window.get()));
    EXPECT_TRUE(Button("bmpButton")->isEnabled());

    // Now the other way round: the file goes, and Enter on the unchanged name must notice it.
    fs::remove(name);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(Edit(), &enter);
    EXPECT_TRUE(Placeholder()->isVisibleTo(window.get()));
    EXPECT_FALSE(Button("bmpButton")->isEnabled());

    // The file returns with unreadable content. A mouse click elsewhere, Tab and Enter then follow
    // one another on the same state of the file.
    test::WriteFileBytes(name, {'n', 'o', 't', ' ', 'p', 'n', 'g'});
    focusOut(Qt::MouseFocusReason);
    focusOut(Qt::TabFocusReason);
    QApplication::sendEvent(Edit(), &enter);
    Settle();
    EXPECT_EQ(messages->errors.size(), 1u);  // one box for one bad file
}

// Qt cannot read these (icons with PNG entries, some cursors); the converters
// read them, so the preview does too.
TEST_F(MainWindowTest, PreviewShowsEveryFileTheConvertersRead) {
    if (!test::HaveTestData()) GTEST_SKIP();
    for (const char* relative :
         {"ico/mozilla/ico-png/ico-size-256x256-png.ico", "ico/cur/mask_1.cur"}) {
        const QString name = QString::fromStdString(test::TestData(relative));
        // Guards the reason for this test: once Qt reads these files by itself, the test no longer
        // shows that the program's own reader is used.
        ASSERT_TRUE(QImageReader(name).read().isNull()) << relative << ": Qt reads it now";
        Edit()->setText(name);
        Settle();
        EXPECT_FALSE(Placeholder()->isVisibleTo(window.get())) << relative;
        // The converters' own reader supplies the expected size.
        const Bitmap own(name.toStdString());
        const QSize shown = Preview()->pixmap().deviceIndependentSize().toSize();
        QSize expected(own.Width(), own.Height());
        // Just pictures larger than the preview are scaled down; smaller ones keep their size.
        if (expected.width() > Preview()->width() || expected.height() > Preview()->height())
            expected.scale(Preview()->size(), Qt::KeepAspectRatio);
        EXPECT_EQ(shown, expected) << relative;
    }
    EXPECT_TRUE(messages->errors.empty()) << messages->errors[0].toStdString();
}

// What the preview shows is what the commands read: a BMP's alpha included,
// and a drawing drawn at the size shown, however large it says it is.
TEST_F(MainWindowTest, PreviewShowsWhatTheCommandsRead) {
    // Four by four pixels in one colour, with a transparent one at the top left to show whether
    // alpha survives.
    QImage corner(4, 4, QImage::Format_ARGB32);
    corner.fill(QColor(10, 20, 200, 255));
    corner.setPixelColor(0, 0, QColor(0, 0, 0, 0));
    ASSERT_TRUE(corner.save(Q(dir / "corner.png"), "PNG"));
    // The BMP is written by the program's own converter, which stores the alpha channel as a
    // fourth byte.
    ConvertToBmp((dir / "corner.png").string(), (dir / "corner.bmp").string());
    Edit()->setText(Q(dir / "corner.bmp"));
    Settle();
    const QImage shown = Preview()->pixmap().toImage();
    // The picture is not enlarged in layout units, but it has more pixels on a screen with a
    // higher ratio.
    ASSERT_EQ(shown.size(), QSize(4, 4) * Preview()->devicePixelRatioF());
    EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(3, 3), QColor(10, 20, 200, 255));
#ifdef VELMORA_WITH_SVG
    // The drawing declares 16384 x 8192, or 134,217,728 pixels: half the limit, so it is not
    // refused, but it would take 512 MB at 4 bytes a pixel if drawn in full.
    const std::string vast =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="16384" )"
        R"(height="8192"><rect width="16384" height="8192" fill="red"/></svg>)";
    test::WriteFileBytes(dir / "vast.svg", test::Bytes(vast.begin(), vast.end()));
    Edit()->setText(Q(dir / "vast.svg"));
    Settle();
    EXPECT_TRUE(messages->errors.empty()) << messages->errors[0].toStdString();
    const QSize drawn = Preview()->pixmap().size();
    // The preview's width in real screen pixels, which shows that the drawing was made for this
    // size.
    EXPECT_EQ(drawn.width(), int(std::lround(Preview()->width() * Preview()->devicePixelRatioF())));
    // The drawing is two to one, so the height is half the width, with a pixel left for rounding.
    EXPECT_NEAR(drawn.height(), drawn.width() / 2, 1);
#endif
}

#if defined(VELMORA_WITH_SVG) && defined(__linux__)
// The processes this test program has started and not yet reaped.
size_t ChildProcesses() {
    size_t count = 0;
    // Linux lists child processes per thread that started them. The renderer is not started from
    // the main thread, so the lists of all threads are added up.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        // The file holds process numbers with spaces between them; reading word by word counts
        // them.
        for (std::string pid; children >> pid;) ++count;
    }
    return count;
}

// Closing the window while a drawing whose renderer takes its whole time limit
// is previewed does not wait for it: the window goes with the renderer still
// at work, which ends on its own or with the program.
TEST_F(MainWindowTest, ClosingDoesNotWaitForADrawingStillRendering) {
    const fs::path drawing = dir / "slow.svg";
    fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "tests/data/svg/hostile/turbulence-octaves.svg",
                  drawing);
    // The counts below speak for the renderer just as long as no other child is running.
    ASSERT_EQ(ChildProcesses(), 0u);
    window->show();
    Edit()->setText(Q(drawing));
    ASSERT_TRUE(window->PreviewLoading());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // No events are handled here: the renderer is started on the preview's own thread and does not
    // need the event loop.
    while (ChildProcesses() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ChildProcesses(), 1u) << "the renderer never started";
    window->close();
    // Destroying the window is the step that could wait for the preview thread, so it is done
    // before the count.
    window.reset();
    // The renderer is still there, which proves that closing returned before it had finished.
    EXPECT_EQ(ChildProcesses(), 1u);
}
#endif

// An icon of several sizes previews the entry the conversions take (here the
// largest), not the first one listed.
TEST_F(MainWindowTest, IconPreviewShowsTheEntryTheConversionsRead) {
    // The values are in the order blue, green, red, alpha. Each entry gets its own colour, so the
    // centre pixel tells which one is shown.
    const BgraPixel red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255};
    const test::Bytes icon = test::IconFile(1, {{test::SolidDib32(16, 16, red), 16, 16},
                                                {test::SolidDib32(48, 48, green), 48, 48},
                                                {test::SolidDib32(256, 256, blue), 0, 0}});
    test::WriteFileBytes(dir / "three.ico", icon);
    Edit()->setText(Q(dir / "three.ico"));
    Settle();
    EXPECT_TRUE(messages->errors.empty());
    const Bitmap converted((dir / "three.ico").string());
    // Confirms first that the converters take the largest entry; otherwise the preview would be
    // compared with a wrong assumption.
    ASSERT_EQ(converted.Width(), 256);
    const QImage shown = Preview()->pixmap().toImage();
    QSize expected(256, 256);
    // Bounded by 256 x 256, the picture is not enlarged. At 96 dpi the preview is 332 x 205, which
    // leaves room for 205 x 205.
    expected.scale(Preview()->size().boundedTo(expected), Qt::KeepAspectRatio);
    EXPECT_EQ(Preview()->pixmap().deviceIndependentSize().toSize(), expected);
    EXPECT_EQ(shown.pixelColor(shown.rect().center()), QColor(Qt::blue));
}

// A header declaring more pixels than the converters take is refused from the
// header, before anything is decoded.
TEST_F(MainWindowTest, PreviewRefusesAnImageOverThePixelLimitFromItsHeader) {
    // The fixed PNG signature; the chunks are appended behind it.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Adds one chunk in PNG's layout: length, type, data, checksum, with numbers written high byte
    // first.
    const auto addChunk = [&](std::vector<uint8_t> chunk) {  // type and data
        // The length covers the data alone, so the four type letters are taken off; the checksum
        // covers both.
        const uint32_t length = uint32_t(chunk.size() - 4);
        const uint32_t crc = uint32_t(crc32(0, chunk.data(), uInt(chunk.size())));
        for (int shift : {24, 16, 8, 0}) png.push_back(uint8_t(length >> shift));
        png.insert(png.end(), chunk.begin(), chunk.end());
        for (int shift : {24, 16, 8, 0}) png.push_back(uint8_t(crc >> shift));
    };
    // 00 00 4E 20 is 20,000 for width and height, followed by 8 bits per channel and colour type
    // 6, which is RGB with alpha.
    addChunk({'I', 'H', 'D', 'R', 0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 8, 6, 0, 0, 0});  // 20000^2
    // Nine bytes cannot fill 400,000,000 pixels. A reader that went on to decode would stop with
    // another message than the one on the limit.
    addChunk({'I', 'D', 'A', 'T', 0x78, 0x9c, 0x63, 0, 0, 0, 0x01, 0, 0x01});
    addChunk({'I', 'E', 'N', 'D'});
    test::WriteFileBytes(dir / "huge.png", png);
    Edit()->setText(Q(dir / "huge.png"));
    // Marks the edit as finished, so that the error is shown in a box.
    emit Edit()->returnPressed();
    Settle();
    ASSERT_EQ(messages->errors.size(), 1u);
    EXPECT_TRUE(messages->errors[0].endsWith(
        "Image too big (20,000 x 20,000 pixels; the limit is 268,435,456)"))
        << messages->errors[0].toStdString();
}

// A file opened by the program itself goes into the edit like a typed name: it is previewed
// whatever its extension, here ".data", which a drop would refuse.
TEST_F(MainWindowTest, OpenFileFillsTheNameAsTypingDoes) {
    if (!test::HaveTestData()) GTEST_SKIP();
    const fs::path tiff = CopyTestImage("png/pngsuite/basn6a08.png", "any.data");
    window->OpenFile(Q(tiff));
    Settle();
    EXPECT_EQ(Edit()->text(), Q(tiff));
    EXPECT_FALSE(Placeholder()->isVisibleTo(window.get()));
    EXPECT_TRUE(messages->messages.empty());  // no drop filter
}

}  // namespace
}  // namespace velmora

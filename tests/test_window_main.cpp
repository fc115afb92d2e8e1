#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/about_window.h"
#include "app/commands.h"
#include "app/icon_export.h"
#include "app/main_window.h"
#include "app/webp_export.h"
#include "tests/test_support.h"
#include "tests/window_test_fakes.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

int Px(const QWidget& widget, int design) {
    return int(std::lround(design * widget.logicalDpiX() / 120.0));
}

QRect PxRect(const QWidget& widget, int left, int top, int width, int height) {
    return {Px(widget, left), Px(widget, top), Px(widget, width), Px(widget, height)};
}

QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

class MainWindowTest : public ::testing::Test {
  protected:
    std::shared_ptr<test::FakeDialogs> dialogs = std::make_shared<test::FakeDialogs>();
    std::shared_ptr<test::FakeMessages> messages = std::make_shared<test::FakeMessages>();
    std::shared_ptr<test::FakeUrls> urls = std::make_shared<test::FakeUrls>();
    WebpExporter exportWebp = ExportWebp;
    std::unique_ptr<MainWindow> window;
    test::TempDir dir;

    void SetUp() override { Build(); }

    void Build() {
        window = std::make_unique<MainWindow>(
            WindowServices{dialogs, messages, urls,
                           [this](const std::string& s, const std::string& d, int q, int m,
                                  const LogSink& log) { exportWebp(s, d, q, m, log); }});
    }

    template <typename T>
    T* Child(const char* name) {
        T* child = window->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QLineEdit* Edit() { return Child<QLineEdit>("fileNameEdit"); }
    QLabel* Placeholder() { return Child<QLabel>("placeholderLabel"); }
    QLabel* Preview() { return Child<QLabel>("preview"); }
    QString Memo() { return Child<QPlainTextEdit>("logMemo")->toPlainText(); }
    QAction* MenuItem(const char* name) { return window->findChild<QAction*>(name); }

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

    fs::path CopyTestImage(const std::string& relative, const std::string& as) {
        const fs::path target = dir / as;
        fs::copy_file(test::TestData(relative), target);
        return target;
    }
};

TEST_F(MainWindowTest, BuiltAsDesigned) {
    MainWindow& w = *window;
    EXPECT_EQ(w.windowTitle(), "Velmora");
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_EQ(w.centralWidget()->size(), QSize(Px(w, 452), Px(w, 396)));
    EXPECT_TRUE(w.acceptDrops());

    struct Control {
        const char* name;
        QRect box;
        QString caption;
        QString hint;
    } controls[] = {
        {"bmpButton", PxRect(w, 17, 352, 127, 31), "Convert to BMP",
         "Export transparent .bmp with 32-bit depth (ARGB)."},
        {"icoButton", PxRect(w, 160, 352, 112, 31), "Convert to ICO",
         "Exports a Windows-compatible .ico file with 4 resolutions: 32x32, 64x64, 128x128, and "
         "256x256 pixels."},
        {"webpButton", PxRect(w, 290, 352, 142, 31), "Convert to Webp",
         "Export as .webp with lossless compression (upto 80% file size reduction)"},
    };
    for (const Control& c : controls) {
        auto* button = Child<QPushButton>(c.name);
        EXPECT_EQ(button->geometry(), c.box) << c.name;
        EXPECT_EQ(button->text(), c.caption);
        EXPECT_EQ(button->toolTip(), c.hint);
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_EQ(Preview()->geometry(), PxRect(w, 17, 80, 415, 256));
    EXPECT_EQ(Placeholder()->geometry(), PxRect(w, 136, 121, 176, 175));
    EXPECT_EQ(Placeholder()->geometry().center(), Preview()->geometry().center());
    EXPECT_EQ(Placeholder()->text(), QString::fromUtf8("\U0001F5BC\uFE0F"));
    EXPECT_EQ(Placeholder()->font().pixelSize(), Px(w, 133));
    EXPECT_EQ(Child<QLabel>("dropLabel")->text(), "Drop your PNG file here to import");
    EXPECT_EQ(Child<QLabel>("dropLabel")->pos(), QPoint(Px(w, 16), Px(w, 16)));
    const QRect edit =
        Edit()->geometry().united(Child<QToolButton>("fileNameBrowseButton")->geometry());
    EXPECT_EQ(edit, PxRect(w, 16, 41, 416, 28));
    EXPECT_EQ(Memo(), "Memo1");
    EXPECT_GE(Child<QPlainTextEdit>("logMemo")->y(), w.centralWidget()->height());

    // Tab order: edit, the three buttons, the memo.
    QWidget* expectedOrder[] = {Edit(), Child<QPushButton>("bmpButton"),
                                Child<QPushButton>("icoButton"), Child<QPushButton>("webpButton"),
                                Child<QPlainTextEdit>("logMemo")};
    for (size_t i = 0; i + 1 < std::size(expectedOrder); ++i) {
        QWidget* next = expectedOrder[i]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
        EXPECT_EQ(next, expectedOrder[i + 1]) << i;
    }

    QStringList menu;
    for (QAction* action : w.menuBar()->actions()) menu << action->text();
    EXPECT_EQ(menu, QStringList({"Clear", "Help"}));
    QStringList help;
    for (QAction* action : w.findChild<QMenu*>("helpItem")->actions()) help << action->text();
    EXPECT_EQ(help, QStringList({QString::fromUtf8("\U0001F310 Visit velmora.example"),
                                 "How to use", "About"}));
    EXPECT_TRUE(Placeholder()->isVisibleTo(&w));
}

TEST_F(MainWindowTest, PreviewFollowsTheEditsFileName) {
    if (!test::HaveTestData()) GTEST_SKIP();
    const fs::path small = CopyTestImage("png/pngsuite/basn6a08.png", "small.png");
    Edit()->setText(Q(small));
    EXPECT_FALSE(Placeholder()->isVisibleTo(window.get()));
    EXPECT_EQ(Preview()->pixmap().deviceIndependentSize().toSize(), QSize(32, 32));  // not enlarged

    // A big picture is reduced to fit, keeping its shape.
    QImage big(2000, 500, QImage::Format_ARGB32);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(Q(dir / "big.png")));
    Edit()->setText(Q(dir / "big.png"));
    const QSize shown = Preview()->pixmap().deviceIndependentSize().toSize();
    EXPECT_EQ(shown.width(), Preview()->width());
    EXPECT_NEAR(shown.height(), Preview()->width() / 4, 1);

    // Typed names of any extension are previewed; only drops are filtered.
    fs::copy_file(small, dir / "small.data");
    Edit()->setText(Q(dir / "small.data"));
    EXPECT_FALSE(Placeholder()->isVisibleTo(window.get()));

    Edit()->setText(Q(dir / "missing.png"));
    EXPECT_TRUE(Preview()->pixmap().isNull());
    EXPECT_TRUE(Placeholder()->isVisibleTo(window.get()));

    Edit()->setText(Q(small));
    MenuItem("clearItem")->trigger();
    EXPECT_EQ(Edit()->text(), "");
    EXPECT_TRUE(Placeholder()->isVisibleTo(window.get()));
    EXPECT_TRUE(messages->errors.empty());
}

TEST_F(MainWindowTest, UnreadablePreviewEndsInOneErrorBoxAndKeepsThePicture) {
    if (!test::HaveTestData()) GTEST_SKIP();
    const fs::path good = CopyTestImage("png/pngsuite/basn6a08.png", "good.png");
    test::WriteFileBytes(dir / "bad.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    Edit()->setText(Q(good));
    Drop({Q(dir / "bad.png")});
    ASSERT_EQ(messages->errors.size(), 1u);
    EXPECT_TRUE(messages->errors[0].contains("bad.png")) << messages->errors[0].toStdString();
    EXPECT_EQ(Edit()->text(), Q(dir / "bad.png"));
    EXPECT_FALSE(Placeholder()->isVisibleTo(window.get()));
    EXPECT_FALSE(Preview()->pixmap().isNull());
}

TEST_F(MainWindowTest, DropTakesTheFirstFileWhenItsExtensionIsAccepted) {
    const QString rejected = "Only image with [.jpg .png .bmp] file allow!";
    struct Case {
        QStringList dropped;
        bool taken;
    } cases[] = {
        {{"/pics/photo.PNG", "/pics/other.tiff"}, true},
        {{"/pics/a b.jpeg"}, true},
        {{"/pics/photo.tiff", "/pics/ok.png"}, false},
        {{"/pics/photo.webp"}, true},
        {{"/pics/logo.Svg"}, true},
        {{"/pics/noextension"}, false},
    };
    for (const Case& c : cases) {
        Edit()->setText("/before.png");
        messages->messages.clear();
        Drop(c.dropped);
        EXPECT_EQ(Edit()->text(), c.taken ? c.dropped.first() : "/before.png")
            << c.dropped.first().toStdString();
        EXPECT_EQ(messages->messages, c.taken ? std::vector<QString>{} : std::vector{rejected});
    }
    EXPECT_TRUE(messages->errors.empty());
}

TEST_F(MainWindowTest, CommandsDoNothingWithoutAnExistingSource) {
    for (const QString& name : {QString(), Q(dir / "missing.png"), Q(dir.Path())}) {
        Edit()->setText(name);
        for (const char* button : {"bmpButton", "icoButton", "webpButton"})
            Child<QPushButton>(button)->click();
    }
    EXPECT_TRUE(dialogs->saveRequests.empty());
    EXPECT_TRUE(messages->errors.empty());
    EXPECT_EQ(Memo(), "Memo1");
}

TEST_F(MainWindowTest, SaveDialogProposesANameBesideTheSource) {
    fs::create_directories(dir / "img.png");
    const fs::path source = dir / "img.png" / "Logo.PNG";
    test::WriteFileBytes(source, {1, 2, 3});
    Edit()->setText(Q(source));
    messages->errors.clear();
    struct Case {
        const char* button;
        const char* extension;
    } cases[] = {{"bmpButton", ".bmp"}, {"icoButton", ".ico"}, {"webpButton", ".webp"}};
    for (const Case& c : cases) {
        dialogs->saveAnswers.push_back(std::nullopt);  // cancel
        Child<QPushButton>(c.button)->click();
        ASSERT_FALSE(dialogs->saveRequests.empty());
        const SaveRequest& request = dialogs->saveRequests.back();
        EXPECT_EQ(request.folder, Q(dir / "img.png"));
        EXPECT_EQ(request.fileName, Q(dir / "img.png" / "Logo") + c.extension);
        EXPECT_EQ(request.defaultSuffix, QString(c.extension).mid(1));
    }
    // Cancelling wrote nothing and said nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "img.png"), fs::directory_iterator()), 1);
    EXPECT_TRUE(messages->errors.empty());
    EXPECT_EQ(Memo(), "Memo1");
}

// The window runs exactly the UI-free commands: the same file, or the same
// error in one box with nothing written.
TEST_F(MainWindowTest, BmpAndIcoCommandsMatchTheirFunctions) {
    if (!test::HaveTestData()) GTEST_SKIP();
    const fs::path source = CopyTestImage("png/pngsuite/basn6a08.png", "a.png");
    test::WriteFileBytes(dir / "fake.png", {'x'});
    struct Case {
        const char* button;
        fs::path source;
        std::function<void(const std::string&, const std::string&)> run;
    } cases[] = {
        {"bmpButton", source, ConvertToBmp},
        {"icoButton", source, ExportIco},
        {"bmpButton", dir / "fake.png", ConvertToBmp},
        {"icoButton", dir / "fake.png", ExportIco},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path expected = dir / ("expected" + std::to_string(n));
        const fs::path actual = dir / ("actual" + std::to_string(n++));
        std::string expectedError;
        try {
            c.run(c.source.string(), expected.string());
        } catch (const std::exception& e) {
            expectedError = e.what();
        }
        Edit()->setText(Q(c.source));
        messages->errors.clear();
        dialogs->saveAnswers.push_back(Q(actual));
        Child<QPushButton>(c.button)->click();
        if (expectedError.empty()) {
            EXPECT_TRUE(messages->errors.empty());
            EXPECT_EQ(test::ReadFileBytes(actual), test::ReadFileBytes(expected));
        } else {
            ASSERT_EQ(messages->errors.size(), 1u) << c.button;
            EXPECT_EQ(messages->errors[0].toStdString(), expectedError);
            EXPECT_FALSE(fs::exists(actual));
        }
    }
}

TEST_F(MainWindowTest, WebpCommandEncodesAndLogsEveryRun) {
    if (!test::HaveTestData()) GTEST_SKIP();
    const fs::path source = CopyTestImage("png/pngsuite/basn6a08.png", "my pic.png");
    Edit()->setText(Q(source));
    const fs::path first = dir / "one.webp", second = dir / "two.webp";
    dialogs->saveAnswers = {Q(first), Q(second)};
    Child<QPushButton>("webpButton")->click();
    Child<QPushButton>("webpButton")->click();
    EXPECT_TRUE(messages->errors.empty()) << messages->errors[0].toStdString();
    for (const fs::path& out : {first, second}) {
        const auto bytes = test::ReadFileBytes(out);
        ASSERT_GT(bytes.size(), 12u);
        EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "WEBP");
    }
    const QStringList lines = Memo().split('\n');
    ASSERT_EQ(lines.size(), 1 + 2 * 12);
    EXPECT_EQ(lines[0], "Memo1");
    EXPECT_EQ(lines[1], QString::fromStdString(WebpEncoderPath()));
    EXPECT_EQ(lines[10], Q(source));
    EXPECT_EQ(lines[12], Q(first));
    EXPECT_EQ(lines[24], Q(second));
}

TEST_F(MainWindowTest, EncoderThatCannotStartEndsInOneErrorBoxAfterLogging) {
    const std::string missing = (dir / "nowhere" / "cwebp").string();
    exportWebp = [&](const std::string& s, const std::string& d, int q, int m, const LogSink& log) {
        RunWebpEncoder(missing, s, d, q, m, log);
    };
    test::WriteFileBytes(dir / "a.png", {1});
    Edit()->setText(Q(dir / "a.png"));
    messages->errors.clear();
    dialogs->saveAnswers = {Q(dir / "a.webp")};
    Child<QPushButton>("webpButton")->click();
    ASSERT_EQ(messages->errors.size(), 1u);
    EXPECT_EQ(messages->errors[0].toStdString(), "Failed to execute " + missing + " : 2");
    EXPECT_EQ(Memo().split('\n').size(), 13);
    EXPECT_FALSE(fs::exists(dir / "a.webp"));
}

TEST_F(MainWindowTest, LongEncoderRunShowsProgressAndBlocksASecondCommand) {
    test::WriteFileBytes(dir / "a.png", {1});
    exportWebp = [](const std::string&, const std::string& d, int, int, const LogSink& log) {
        log("started");
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        test::WriteFileBytes(d, {1});
    };
    Edit()->setText(Q(dir / "a.png"));
    dialogs->saveAnswers = {Q(dir / "a.webp"), Q(dir / "b.bmp")};
    bool progressShown = false;
    QString memoWhileRunning;
    QTimer::singleShot(900, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QProgressDialog*>(widget) && widget->isVisible()) progressShown = true;
        memoWhileRunning = Memo();
        Child<QPushButton>("bmpButton")->click();
    });
    Child<QPushButton>("webpButton")->click();
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(memoWhileRunning, "Memo1\nstarted");  // the window kept working
    EXPECT_EQ(dialogs->saveRequests.size(), 1u);    // the second command waited its turn
    EXPECT_TRUE(fs::exists(dir / "a.webp"));        // done before the click returned
    EXPECT_FALSE(fs::exists(dir / "b.bmp"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindowTest, HelpMenuShowsUsageOpensTheSiteAndReusesOneAboutWindow) {
    MenuItem("howToUseItem")->trigger();
    ASSERT_EQ(messages->messages.size(), 1u);
    const QStringList usage = messages->messages[0].split('\n');
    EXPECT_EQ(usage.size(), 13);
    EXPECT_EQ(usage.first(), QString::fromUtf8("\U0001F9ED How to Use Velmora"));
    EXPECT_TRUE(usage.last().endsWith("using the same base filename."));

    MenuItem("visitSiteItem")->trigger();
    ASSERT_EQ(urls->opened.size(), 1u);
    EXPECT_EQ(urls->opened[0], QUrl("https://velmora.example"));

    AboutWindow about(window.get(), urls);
    window->SetAboutWindow(&about);
    MenuItem("aboutItem")->trigger();
    MenuItem("aboutItem")->trigger();
    EXPECT_TRUE(about.isVisible());
    EXPECT_EQ(about.findChild<QLabel*>("appLabel")->text(), "Velmora V 1.1.3.2");
    EXPECT_EQ(window->findChildren<AboutWindow*>().size(), 1);
}

}  // namespace
}  // namespace velmora

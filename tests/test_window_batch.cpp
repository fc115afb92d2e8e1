/*
 * Checks the rules that name the outputs of a batch conversion, then drives the batch window with
 * real files in temporary folders and fakes for dialogs, message boxes and opened URLs. The window
 * tests share a fixture whose callbacks read its fields when called, so a test can swap the WebP
 * exporter or the answer to the question on existing outputs after the window is built. The usual
 * path is to add names, choose a format, click convertButton and process Qt events until
 * IsRunning() is false. The row texts, the count label and the files on disk are then compared
 * with what the policy demands.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/batch_outputs.h"
#include "app/batch_window.h"
#include "app/main_window.h"
#include "convert/icon_export.h"
#include "convert/webp_export.h"
#include "platform/cancel_flag.h"
#include "platform/errors.h"
#include "tests/icon_fixtures.h"
#include "tests/test_support.h"
#include "tests/window_test_fakes.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// fromStdString() takes the bytes as UTF-8; the file names made here are ASCII, so they pass
// unchanged.
QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// directory_iterator promises no order, so the names go into a set and can be compared whole. A
// stray partial file would show up as an extra name.
std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A PNG that decodes, unlike the few raw bytes the tests write where just the name or the old
// content matters.
test::Bytes SmallPng() {
    return test::Png(20, 20, test::SolidPixels(20, 20, {200, 100, 50, 255}));
}

// The output rules, without a window.
TEST(BatchOutputs, NeverASourceNorAnOutputTwice) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "a.png", SmallPng());
    // One byte will do for this file and the next two: the naming rules go by names and existence,
    // not by content.
    test::WriteFileBytes(dir / "a.jpg", {1});
    test::WriteFileBytes(dir / "b.webp", {1});
    test::WriteFileBytes(dir / "b (1).webp", {1});  // the first numbered name is taken
    const std::string a = (dir / "a.png").string(), aJpg = (dir / "a.jpg").string(),
                      b = (dir / "b.webp").string();

    // Two sources with one stem share a folder: the second output is numbered,
    // also once the first output exists.
    const auto icons = IntendedOutputs({a, aJpg}, PlainOutputs({a, aJpg}, ".ico", ""));
    // Both sources map to "a.ico", and no such file is on disk, so the clash is between the two
    // outputs. The first keeps the plain name and the second becomes "a (1).ico".
    EXPECT_EQ(icons,
              (std::vector<std::string>{(dir / "a.ico").string(), (dir / "a (1).ico").string()}));

    // A WebP source to WebP would be itself: its output is the numbered name,
    // which is what exists or not, whatever holds the plain name.
    const auto webp = IntendedOutputs({b}, PlainOutputs({b}, ".webp", ""));
    // "b (1).webp" is on disk and is still the intended name: this step avoids sources and other
    // outputs, and leaves existing files to the policy.
    EXPECT_EQ(webp, std::vector<std::string>{(dir / "b (1).webp").string()});
    EXPECT_EQ(CountExisting(webp), 1u);
    // The three policies on the same intended name, which exists: Replace keeps it, Skip gives no
    // name at all, and KeepBoth counts on from (1) to (2).
    const struct {
        ExistingOutputs policy;
        std::optional<std::string> saved;
    } cases[] = {
        {ExistingOutputs::Replace, (dir / "b (1).webp").string()},
        {ExistingOutputs::Skip, std::nullopt},
        {ExistingOutputs::KeepBoth, (dir / "b (2).webp").string()},
    };
    // The third argument lists names that count as taken even without a file: in the check after
    // this loop "a (1).jpg" is not on disk, yet KeepBoth goes on to "a (2).jpg".
    for (const auto& c : cases)
        EXPECT_EQ(ResolveOutputs(webp, {b}, {b, webp[0]}, c.policy)[0], c.saved) << int(c.policy);
    // A numbered name for keeping both steps around the outputs of other sources too.
    EXPECT_EQ(ResolveOutputs({aJpg}, {aJpg}, {aJpg, (dir / "a (1).jpg").string()},
                             ExistingOutputs::KeepBoth)[0],
              (dir / "a (2).jpg").string());

    // In one folder, by the source's name.
    EXPECT_EQ(PlainOutputs({a}, ".bmp", "/out")[0], "/out/a.bmp");
    // A folder given with its trailing slash must not yield "/out//a.bmp".
    EXPECT_EQ(PlainOutputs({a}, ".bmp", "/out/")[0], "/out/a.bmp");
}

// Holds a window and what its services reach through "this". The fakes and the recorded questions
// outlive a rebuilt window, so a test that loops over cases clears "asked" itself.
class BatchWindowTest : public ::testing::Test {
protected:
    // The fixture and the window share the fakes, which lets a test read afterwards what the
    // window asked for, said or opened.
    std::shared_ptr<test::FakeDialogs> dialogs = std::make_shared<test::FakeDialogs>();
    std::shared_ptr<test::FakeMessages> messages = std::make_shared<test::FakeMessages>();
    std::shared_ptr<test::FakeUrls> urls = std::make_shared<test::FakeUrls>();
    // Read at the moment a job calls it, on a worker thread, so a test replaces it before clicking
    // convertButton and not during a run.
    WebpExporter exportWebp = QtWindowServices().exportWebp;
    // What the question on existing outputs returns; it has to be set before the run that asks.
    std::optional<ExistingOutputs> answer = ExistingOutputs::Replace;
    std::vector<int> asked;  // the counts each question gave
    test::TempDir dir;
    // Declared last and so destroyed first, while the exporter, the folder and the other fields
    // its callbacks use are still there.
    std::unique_ptr<BatchWindow> window;

    // GoogleTest calls this before the test body, and tests with several cases call it again for a
    // fresh window. The old window is destroyed once the new one has been built.
    void SetUp() override {
        window = std::make_unique<BatchWindow>(
            WindowServices{
                dialogs,
                messages,
                urls,
                [this](const std::string& s, const std::string& d, int q, int m, const LogSink& log,
                       const CancelFlag* cancel, const ProgressSink* progress) {
                    exportWebp(s, d, q, m, log, cancel, progress);
                },
                {},
                {}},
            nullptr, [this](QWidget*, int count) {
                // Stands in for the question box: it notes how many existing outputs the window
                // counted, then answers at once.
                asked.push_back(count);
                return answer;
            });
    }

    // Looks through the whole widget tree by object name and type. A failed search is recorded
    // with the name sought, and the pointer is returned either way.
    template <typename T>
    T* Child(const char* name) {
        T* child = window->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // Column 1 holds the state text, and rows count from 0 in the order in which the files were
    // added.
    QString StateOf(int row) { return Child<QTreeWidget>("fileList")->topLevelItem(row)->text(1); }
    // Runs the window's events until the run has ended.
    void RunToEnd() {
        // The click starts the run and returns while it is still going.
        Child<QPushButton>("convertButton")->click();
        QElapsedTimer clock;
        clock.start();
        // Waits at most 20 ms for events per turn and gives up after 60 s, so a stuck run fails
        // the test instead of hanging it.
        while (window->IsRunning() && clock.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        // An ASSERT leaves this helper, not the test that called it.
        ASSERT_FALSE(window->IsRunning());
    }
};

// Two good images (one with its output already there) and a broken one,
// converted to ICO under each policy.
TEST_F(BatchWindowTest, MixedSetFollowsThePolicyForExistingOutputs) {
    // One policy and what it must leave behind. oldKept says whether red.ico still has its old
    // three bytes.
    struct Case {
        ExistingOutputs policy;
        bool oldKept;
        const char* keptName;  // a second output beside the old one, or ""
        const char* stateOfExisting;
        const char* summary;  // a pattern
    };
    // Blue saves and broken fails under the three policies alike; red decides the totals. Replace
    // and KeepBoth give 2 saved and 1 failed, Skip gives 1 saved, 1 failed and 1 skipped.
    const Case cases[] = {
        {ExistingOutputs::Replace, false, "", "Saved red.ico",
         R"(^Saved 2 of 3 files in \d+\.\d s; 1 failed$)"},
        {ExistingOutputs::Skip, true, "", "Skipped: red.ico exists",
         R"(^Saved 1 of 3 files in \d+\.\d s; 1 failed; 1 skipped$)"},
        {ExistingOutputs::KeepBoth, true, "red (1).ico", "Saved red (1).ico",
         R"(^Saved 2 of 3 files in \d+\.\d s; 1 failed$)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.policy));
        test::TempDir folder;
        const test::Bytes png = SmallPng(), old{'o', 'l', 'd'}, broken{'n', 'o', 'p', 'e'};
        test::WriteFileBytes(folder / "blue.png", png);
        test::WriteFileBytes(folder / "broken.png", broken);
        test::WriteFileBytes(folder / "red.png", png);
        // The one output that exists beforehand, hence the single question with the count 1 below.
        test::WriteFileBytes(folder / "red.ico", old);
        test::WriteFileBytes(folder / "notes.txt", {'x'});
        SetUp();
        answer = c.policy;
        window->AddPaths({Q(folder / "blue.png"), Q(folder / "broken.png"), Q(folder / "red.png"),
                          Q(folder / "notes.txt")});
        // Four names were added, but notes.txt is no image and is not listed.
        ASSERT_EQ(window->Sources().size(), 3);
        RunToEnd();

        // One question covers the whole run; it is not put once per file.
        EXPECT_EQ(asked, std::vector<int>{1});
        EXPECT_TRUE(StateOf(0).startsWith("Saved blue.ico, ")) << StateOf(0).toStdString();
        EXPECT_TRUE(StateOf(1).startsWith("Failed: ")) << StateOf(1).toStdString();
        EXPECT_TRUE(StateOf(2).startsWith(c.stateOfExisting)) << StateOf(2).toStdString();
        EXPECT_EQ(test::ReadFileBytes(folder / "red.ico") == old, c.oldKept);
        EXPECT_EQ(test::ReadFileBytes(folder / "blue.png"), png);
        EXPECT_EQ(test::ReadFileBytes(folder / "red.png"), png);
        EXPECT_EQ(test::ReadFileBytes(folder / "broken.png"), broken);
        EXPECT_FALSE(fs::exists(folder / "broken.ico"));
        if (*c.keptName) {
            // The old content is 3 bytes long, so a size above 100 tells a written icon from a
            // leftover or an empty file.
            EXPECT_GT(fs::file_size(folder / c.keptName), 100u);
        }
        if (!c.oldKept) {
            EXPECT_GT(fs::file_size(folder / "red.ico"), 100u);
        }
        EXPECT_TRUE(test::TemporaryFilesIn(folder.Path()).empty());
        EXPECT_TRUE(Child<QPushButton>("openFolderButton")->isVisibleTo(window.get()));
        EXPECT_TRUE(Child<QLabel>("countLabel")->text().contains(QRegularExpression(c.summary)))
            << Child<QLabel>("countLabel")->text().toStdString();
        // The list belongs to the fixture, not the window, and would carry this case's question
        // into the next.
        asked.clear();
    }
}

// Cancel stops the running and the waiting jobs; nothing partial is left.
TEST_F(BatchWindowTest, CancelLeavesNoOutput) {
    for (int i = 0; i < 6; ++i)
        test::WriteFileBytes(dir / ("p" + std::to_string(i) + ".png"), SmallPng());
    // An encoder that reports 10 % and then waits until it is cancelled, so the run cannot end by
    // itself before the test presses cancelButton.
    exportWebp = [](const std::string&, const std::string&, int, int, const LogSink&,
                    const CancelFlag* cancel, const ProgressSink* progress) {
        (*progress)(10);
        while (!cancel->Requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw CancelledError();
    };
    window->AddPaths({Q(dir.Path())});
    Child<QRadioButton>("webpChoice")->setChecked(true);
    Child<QPushButton>("convertButton")->click();
    ASSERT_TRUE(window->IsRunning());
    QElapsedTimer clock;
    clock.start();
    // Waits for the percentage to reach the first row, which proves that a job is running and not
    // just queued when Cancel comes.
    while (!StateOf(0).endsWith("%") && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(StateOf(0), "10 %");
    Child<QPushButton>("cancelButton")->click();
    // The clock is not restarted, so the 20 s count from the start of the first wait.
    while (window->IsRunning() && clock.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(window->IsRunning());
    for (int row = 0; row < 6; ++row) EXPECT_EQ(StateOf(row), "Cancelled: nothing was saved");
    // The six sources are still the folder's whole content: no output and no temporary file.
    EXPECT_EQ(NamesIn(dir.Path()).size(), 6u);
    EXPECT_TRUE(Child<QLabel>("countLabel")->text().startsWith("Saved 0 of 6 files in "));
    EXPECT_TRUE(Child<QLabel>("countLabel")->text().endsWith(" s; 6 cancelled"));
}

// An icon converted to ICO beside itself gets a numbered output; that output is
// what exists or not, and the policy applies to it, never to the source.
TEST_F(BatchWindowTest, OutputSteppedAroundItsSourceFollowsThePolicy) {
    // names is the folder's complete content afterwards, so an unexpected extra file fails the
    // case as well.
    struct Case {
        bool numberedExists;
        ExistingOutputs policy;
        std::vector<int> asked;
        bool oldNumberedKept;
        std::set<std::string> names;
        const char* state;
    };
    // "old icon.ico" cannot be its own output, so the name becomes "old icon (1).ico". When that
    // is free there is no question, even under Skip. When it exists, Skip leaves it, Replace
    // overwrites it and KeepBoth writes (2).
    const Case cases[] = {
        {false,
         ExistingOutputs::Skip,
         {},
         false,
         {"old icon.ico", "old icon (1).ico"},
         "Saved old icon (1).ico"},
        {true,
         ExistingOutputs::Skip,
         {1},
         true,
         {"old icon.ico", "old icon (1).ico"},
         "Skipped: old icon (1).ico exists"},
        {true,
         ExistingOutputs::Replace,
         {1},
         false,
         {"old icon.ico", "old icon (1).ico"},
         "Saved old icon (1).ico"},
        {true,
         ExistingOutputs::KeepBoth,
         {1},
         true,
         {"old icon.ico", "old icon (1).ico", "old icon (2).ico"},
         "Saved old icon (2).ico"},
    };
    const test::Bytes icon = test::IconFile(1, {{SmallPng(), 20, 20}}), old{'o', 'l', 'd'};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.policy));
        test::TempDir folder;
        test::WriteFileBytes(folder / "old icon.ico", icon);
        if (c.numberedExists) test::WriteFileBytes(folder / "old icon (1).ico", old);
        SetUp();
        answer = c.policy;
        window->AddPaths({Q(folder / "old icon.ico")});
        RunToEnd();
        EXPECT_EQ(asked, c.asked);
        EXPECT_TRUE(StateOf(0).startsWith(c.state)) << StateOf(0).toStdString();
        EXPECT_EQ(NamesIn(folder.Path()), c.names);
        EXPECT_EQ(test::ReadFileBytes(folder / "old icon.ico"), icon);
        // In the first case this file did not exist before, so its new content differs from "old"
        // and the flag is false.
        EXPECT_EQ(test::ReadFileBytes(folder / "old icon (1).ico") == old, c.oldNumberedKept);
        asked.clear();
    }
}

// Files added while a run lasts are listed as waiting and converted by the
// next Convert all, which leaves the files saved already alone; once every
// file is saved, or for another format, Convert all converts them all.
TEST_F(BatchWindowTest, FilesAddedDuringARunWaitForTheNext) {
    for (const char* name : {"a.png", "b.png", "c.png"})
        test::WriteFileBytes(dir / name, SmallPng());
    // The gate that holds the encoder. It is atomic because the test thread sets it while workers
    // read it.
    std::atomic<bool> release = false;
    std::vector<std::string> encoded;  // sources, on the worker threads one at a time
    std::mutex encodedLock;
    exportWebp = [&](const std::string& source, const std::string& destination, int, int,
                     const LogSink&, const CancelFlag* cancel, const ProgressSink*) {
        while (!release) {
            // Without this check, closing the window after an early failure would wait on a gate
            // that nobody opens.
            if (cancel->Requested()) throw CancelledError();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Four bytes stand for the picture. The file has to exist, as a later run must find it and
        // ask about it.
        test::WriteFileBytes(destination, {'R', 'I', 'F', 'F'});
        const std::lock_guard lock(encodedLock);
        encoded.push_back(fs::path(source).filename().string());
    };
    // Returns the sources encoded since the last call and empties the list. Sorting makes the
    // result independent of the order in which the workers finish.
    const auto encodedSorted = [&] {
        const std::lock_guard lock(encodedLock);
        std::vector<std::string> names = encoded;
        std::sort(names.begin(), names.end());
        encoded.clear();
        return names;
    };
    const auto count = [&] { return Child<QLabel>("countLabel")->text(); };
    // A failed ASSERT returns from the test at once, and the fixture would destroy the window
    // after these locals had gone. Declared after them, this destructor runs first and ends the
    // workers.
    struct StopFirst {  // the workers use this test's locals
        std::unique_ptr<BatchWindow>& window;
        ~StopFirst() { window.reset(); }
    } stopFirst{window};
    window->AddPaths({Q(dir / "a.png")});
    Child<QRadioButton>("webpChoice")->setChecked(true);
    Child<QPushButton>("convertButton")->click();
    ASSERT_TRUE(window->IsRunning());

    EXPECT_TRUE(Child<QPushButton>("addFilesButton")->isEnabled());
    window->AddPaths({Q(dir / "b.png"), Q(dir / "c.png")});
    EXPECT_EQ(window->Sources().size(), 3);
    EXPECT_EQ(StateOf(1), "Waiting for the next run");
    EXPECT_TRUE(count().endsWith("; 2 files added wait for the next run")) << count().toStdString();
    // A second run cannot start while one lasts; the added files stay in the list until then.
    EXPECT_FALSE(Child<QPushButton>("convertButton")->isEnabled());
    release = true;
    QElapsedTimer clock;
    clock.start();
    while (window->IsRunning() && clock.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(window->IsRunning());
    // The totals count the files this run began with, so it reads 1 of 1 although three are
    // listed.
    EXPECT_TRUE(count().startsWith("Saved 1 of 1 file in ")) << count().toStdString();
    EXPECT_TRUE(count().endsWith("; 2 files added wait for the next run"));
    EXPECT_EQ(StateOf(2), "Waiting for the next run");
    EXPECT_EQ(encodedSorted(), std::vector<std::string>{"a.png"});

    RunToEnd();  // a.webp exists but is not asked about: a.png is not converted again
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(encodedSorted(), (std::vector<std::string>{"b.png", "c.png"}));
    EXPECT_TRUE(count().startsWith("Saved 2 of 2 files in ")) << count().toStdString();
    EXPECT_TRUE(StateOf(1).startsWith("Saved b.webp"));

    RunToEnd();
    // With the three files saved, Convert all takes the whole list again and finds three existing
    // .webp outputs.
    EXPECT_EQ(asked, std::vector<int>{3});
    EXPECT_EQ(encodedSorted().size(), 3u);

    // No .bmp exists yet, so the change of format converts the three files without a question.
    Child<QRadioButton>("bmpChoice")->setChecked(true);
    asked.clear();
    RunToEnd();
    EXPECT_TRUE(asked.empty());
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) EXPECT_TRUE(fs::exists(dir / name));
}

// The line under the list counts the files listed.
TEST_F(BatchWindowTest, CountsTheFilesListed) {
    test::WriteFileBytes(dir / "a.png", SmallPng());
    test::WriteFileBytes(dir / "b.png", SmallPng());
    // The steps build on each other in one window: the list grows from none to one to two, and one
    // file is said in the singular.
    const struct {
        QStringList added;
        const char* said;
    } steps[] = {
        {{}, "No files listed"},
        {{Q(dir / "a.png")}, "1 file listed"},
        {{Q(dir / "b.png")}, "2 files listed"},
    };
    for (const auto& step : steps) {
        window->AddPaths(step.added);
        EXPECT_EQ(Child<QLabel>("countLabel")->text(), step.said);
    }
}

// In one folder: the outputs go there and Open folder shows it; a missing folder is said.
TEST_F(BatchWindowTest, OneFolderForEveryOutput) {
    test::WriteFileBytes(dir / "a.png", SmallPng());
    test::WriteFileBytes(dir / "notes.txt", {'x'});
    test::TempDir out;
    // A folder adds its images; a name listed already, a text file and a missing name do not.
    window->AddPaths({Q(dir.Path()), Q(dir / "a.png"), Q(dir / "missing.png")});
    // The folder and the repeated name both lead to a.png, which is listed once.
    EXPECT_EQ(window->Sources(), QStringList{Q(dir / "a.png")});
    EXPECT_TRUE(Child<QLabel>("countLabel")->text().startsWith("Left out 1 name"));
    Child<QRadioButton>("bmpChoice")->setChecked(true);
    // Index 1 is the choice that sends the outputs to the folder named in outputFolderEdit.
    window->findChild<QComboBox*>("outputPlace")->setCurrentIndex(1);
    window->findChild<QLineEdit*>("outputFolderEdit")->setText(Q(out / "nowhere"));
    Child<QPushButton>("convertButton")->click();
    // The folder is checked before the run starts, so right after the click nothing is running.
    EXPECT_FALSE(window->IsRunning());
    ASSERT_EQ(messages->errors.size(), 1u);
    EXPECT_TRUE(messages->errors[0].startsWith("No folder of this name exists"));

    window->findChild<QLineEdit*>("outputFolderEdit")->setText(Q(out.Path()));
    RunToEnd();
    EXPECT_EQ(NamesIn(out.Path()), std::set<std::string>{"a.bmp"});
    Child<QPushButton>("openFolderButton")->click();
    ASSERT_EQ(urls->opened.size(), 1u);
    // Compared as paths and not as texts, since a URL gives "/" as the separator on Windows too.
    EXPECT_EQ(fs::path(urls->opened[0].toLocalFile().toStdString()), out.Path());
}

// The main window offers the batch window for several dropped files and opens it on Ctrl+Shift+O.
TEST(MainWindowBatch, SeveralDroppedFilesAreOffered) {
    test::TempDir dir;
    QStringList names;
    for (const char* name : {"one.png", "two.png", "three.png"}) {
        test::WriteFileBytes(dir / name, SmallPng());
        names << Q(dir / name);
    }
    auto messages = std::make_shared<test::FakeMessages>();
    MainWindow window(WindowServices{std::make_shared<test::FakeDialogs>(),
                                     messages,
                                     std::make_shared<test::FakeUrls>(),
                                     QtWindowServices().exportWebp,
                                     {},
                                     {}});
    // isVisible() is true just for widgets whose window is shown, so the checks on the offer need
    // this.
    window.show();
    window.OnFilesDropped(names);
    auto* offer = window.findChild<QToolButton*>("batchOfferButton");
    ASSERT_NE(offer, nullptr);
    EXPECT_TRUE(offer->isVisible());
    // The ampersand marks the Alt key's letter, and the 3 is the number of files dropped.
    EXPECT_EQ(offer->text(), "Convert &all 3 in the batch window");
    offer->click();
    auto* batch = dynamic_cast<BatchWindow*>(window.findChild<QWidget*>("batchWindow"));
    ASSERT_NE(batch, nullptr);
    EXPECT_TRUE(batch->isVisible());
    // The batch window takes the dropped names over in their order.
    EXPECT_EQ(batch->Sources(), names);

    auto* item = window.findChild<QAction*>("batchItem");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence("Ctrl+Shift+O"));
}

}  // namespace
}  // namespace velmora

// Velmora: the desktop window.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/about_window.h"
#include "app/batch_window.h"
#include "app/main_window.h"
#include "app/window_arguments.h"
#include "platform/command_line.h"
#include "platform/console_output.h"
#include "platform/file_hand_over.h"
#include "platform/process_heap.h"
#include "platform/process_runner.h"
#include "platform/version.h"
#include "platform/wildcard_expansion.h"

namespace {

// Qt aborts with a core dump when it finds no display; say so plainly instead.
bool HaveDisplay() {
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#endif
}

std::vector<std::string> ArgumentsOf(const QStringList& arguments) {
    std::vector<std::string> result;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        result.push_back(arguments[i].toUtf8().toStdString());
    return result;
}

// Help and version need no display, so they are answered before Qt starts.
bool AnsweredWithoutWindow(const velmora::WindowArguments& arguments) {
    using Action = velmora::WindowArguments::Action;
    if (arguments.action == Action::ShowHelp || arguments.action == Action::ShowVersion)
        velmora::UseParentConsoleForOutput();
    if (arguments.action == Action::ShowHelp) {
        std::fputs(velmora::WindowUsageText().c_str(), stdout);
        return true;
    }
    if (arguments.action == Action::ShowVersion) {
        std::printf("velmora %s\n", velmora::ProgramVersion());
        return true;
    }
    return false;
}

constexpr const char* kConvertChannel = "Velmora.Convert";

// Another start collects the files of --convert: this one hands its files to
// it and ends before Qt starts. Otherwise this start may be the collector.
bool HandedToCollector(const velmora::WindowArguments& arguments,
                       std::unique_ptr<velmora::FileCollector>& collector) {
    if (!arguments.convert || arguments.action != velmora::WindowArguments::Action::OpenWindow ||
        arguments.fileNames.empty())
        return false;
    std::vector<std::string> files;
    for (const std::string& file : arguments.fileNames) {
        std::error_code error;
        const auto absolute =
            std::filesystem::absolute(std::u8string(file.begin(), file.end()), error).u8string();
        files.push_back(error ? file : std::string(absolute.begin(), absolute.end()));
    }
    // Twice: a collector may end between the two steps.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if ((collector = velmora::FileCollector::Start(kConvertChannel))) return false;
        if (velmora::HandFilesTo(kConvertChannel, files)) return true;
    }
    return false;
}

// The files of --convert open once no other start has handed one over for a
// moment: one in the main window, as "Open with" does, several in the batch
// window. What comes later joins the batch window, after a run in it ends.
class ConvertedFiles {
public:
    ConvertedFiles(velmora::MainWindow& window, std::unique_ptr<velmora::FileCollector> collector,
                   const QStringList& own)
        : window_(window), collector_(std::move(collector)), pending_(own) {
        quiet_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(100);
        Poll();
    }

private:
    static constexpr int kQuietMs = 700;

    void Poll() {
        if (collector_) {
            const std::vector<std::string> more = collector_->TakeFiles();
            for (const std::string& file : more) pending_ << QString::fromStdString(file);
            if (!more.empty()) quiet_.restart();
            if (!opened_ && quiet_.elapsed() < kQuietMs) return;
        }
        if (!pending_.isEmpty()) Open();
    }

    void Open() {
        if (!opened_) {
            opened_ = true;
            if (pending_.size() == 1) {
                window_.OpenFile(pending_.first());
                single_ = pending_.first();
            } else {
                window_.OpenBatchWindow(pending_);
            }
            pending_.clear();
            return;
        }
        const velmora::BatchWindow* batch = FindBatchWindow();
        if (batch && batch->IsRunning()) return;
        if (!batch && !single_.isEmpty()) pending_.prepend(single_);
        window_.OpenBatchWindow(pending_);
        pending_.clear();
    }

    const velmora::BatchWindow* FindBatchWindow() const {
        for (QWidget* child : window_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (auto* batch = dynamic_cast<velmora::BatchWindow*>(child)) return batch;
        return nullptr;
    }

    velmora::MainWindow& window_;
    std::unique_ptr<velmora::FileCollector> collector_;
    QStringList pending_;
    QString single_;  // opened in the main window
    bool opened_ = false;
    QElapsedTimer quiet_;
    QTimer timer_;
};

}  // namespace

int main(int argc, char** argv) {
    velmora::PrepareProcessHeap();
    // Before Qt: Qt's own options make this a usage error, which Qt's parse below settles.
    const velmora::WindowArguments early = velmora::ParseWindowArguments(
        velmora::ExpandWildcards(velmora::CommandLineArguments(argc, argv)));
    if (AnsweredWithoutWindow(early)) return 0;
    std::unique_ptr<velmora::FileCollector> collector;
    if (HandedToCollector(early, collector)) return 0;
    if (!HaveDisplay()) {
        const std::string self = velmora::ExecutablePath();
        std::fprintf(stderr,
                     "velmora: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Start it from a desktop session, or without one: xvfb-run -a %s\n"
                     "For conversions without a window use velmora-cli.\n",
                     self.empty() ? "velmora" : self.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    // Qt has taken its own options (-platform, -style, ...) out by now. Names
    // come as on Linux after its shell: wildcards from cmd expanded.
    const velmora::WindowArguments arguments = velmora::ParseWindowArguments(
        velmora::ExpandWildcards(ArgumentsOf(QApplication::arguments())));
    if (arguments.action == velmora::WindowArguments::Action::UsageError) {
        velmora::UseParentConsoleForOutput();
        std::fprintf(stderr, "velmora: %s\nTry 'velmora --help'.\n", arguments.error.c_str());
        return 2;
    }
    QApplication::setApplicationName(velmora::AppName);
    QApplication::setApplicationVersion(velmora::ProgramVersion());
    QApplication::setDesktopFileName("velmora");
    QApplication::setWindowIcon(QIcon(":/velmora/velmora.png"));

    velmora::WindowServices services = velmora::QtWindowServices();
    velmora::MainWindow mainWindow(services);
    mainWindow.show();
    velmora::AboutWindow aboutWindow(&mainWindow, services.urls);
    mainWindow.SetAboutWindow(&aboutWindow);
    // Shown first, so that a file the preview cannot read has its error box over the window.
    QStringList fileNames;
    for (const std::string& fileName : arguments.fileNames)
        fileNames << QFileInfo(QString::fromStdString(fileName)).absoluteFilePath();
    std::unique_ptr<ConvertedFiles> converted;
    if (arguments.convert)
        converted = std::make_unique<ConvertedFiles>(mainWindow, std::move(collector), fileNames);
    else
        mainWindow.OpenFiles(fileNames);
    return QApplication::exec();
}

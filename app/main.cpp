// Velmora: the desktop window.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/about_window.h"
#include "app/main_window.h"
#include "app/window_arguments.h"
#include "platform/console_output.h"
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

std::vector<std::string> ArgumentsOf(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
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

}  // namespace

int main(int argc, char** argv) {
    velmora::PrepareProcessHeap();
    if (AnsweredWithoutWindow(velmora::ParseWindowArguments(ArgumentsOf(argc, argv)))) return 0;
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
    mainWindow.OpenFiles(fileNames);
    return QApplication::exec();
}

// Velmora: the desktop window.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "app/about_window.h"
#include "app/main_window.h"
#include "platform/version.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "velmora: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Start it from a desktop session, or without one: xvfb-run -a velmora\n"
                     "For conversions without a window use velmora-cli.\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(velmora::AppName);
    QApplication::setApplicationVersion(velmora::ProgramVersion());
    QApplication::setDesktopFileName("velmora");
    QApplication::setWindowIcon(QIcon(":/velmora/velmora.png"));

    velmora::WindowServices services = velmora::QtWindowServices();
    velmora::MainWindow mainWindow(services);
    mainWindow.show();
    velmora::AboutWindow aboutWindow(&mainWindow, services.urls);
    mainWindow.SetAboutWindow(&aboutWindow);
    return QApplication::exec();
}

// Built into velmora-svg-helper-probe only, for the tests: once the renderer has
// closed itself in, it tries what a hijacked renderer would, prints one line per
// attempt ("probe: WHAT: refused (REASON)" or "probe: WHAT: allowed"), and draws
// text in a font it has not loaded yet. Otherwise it is the renderer.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/svg/rsvg_drawing.h"

namespace {

void Report(const char* what, bool succeeded, int error) {
    if (succeeded)
        std::fprintf(stderr, "probe: %s: allowed\n", what);
    else
        std::fprintf(stderr, "probe: %s: refused (%s)\n", what, std::strerror(error));
}

void TryOpen(const char* what, const char* path, int flags) {
    const int opened = path ? ::open(path, flags, 0600) : -1;
    Report(what, opened >= 0, path ? errno : EINVAL);
    if (opened >= 0) ::close(opened);
}

void TrySocket(const char* what, int domain) {
    const int made = ::socket(domain, SOCK_STREAM, 0);
    Report(what, made >= 0, errno);
    if (made >= 0) ::close(made);
}

void TryStart() {
    char program[] = "/bin/true";
    char* arguments[] = {program, nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program, nullptr, nullptr, arguments, nullptr);
    Report("start a program", error == 0, error);
}

// Drawn pixels of a line in a bold monospace face, which start-up did not load.
int DrawnPixels() {
    const char text[] =
        "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='40'>"
        "<text x='0' y='30' font-family='monospace' font-weight='bold' font-style='italic' "
        "font-size='30'>Wq@#</text></svg>";
    const velmora::RsvgDrawing drawing({reinterpret_cast<const uint8_t*>(text), sizeof text - 1});
    std::vector<uint8_t> pixels(200 * 40 * 4);
    drawing.Render(pixels.data(), 200, 40, 0, 0, 1, 1);
    int drawn = 0;
    for (size_t i = 3; i < pixels.size(); i += 4) drawn += pixels[i] != 0;
    return drawn;
}

}  // namespace

void ProbeSandbox() {
    // What a drawing's text could carry into the renderer's warnings.
    if (const char* printed = std::getenv("VELMORA_PROBE_PRINT"))
        std::fprintf(stderr, "probe: printed: %s\n", printed);
    TryOpen("read a user's file", std::getenv("VELMORA_PROBE_READ"), O_RDONLY);
    TryOpen("write a file", std::getenv("VELMORA_PROBE_WRITE"), O_WRONLY | O_CREAT);
    TrySocket("create a network socket", AF_INET);
    TrySocket("create a local socket", AF_UNIX);
    TryStart();
    Report("signal the parent", kill(getppid(), 0) == 0, errno);
    try {
        std::fprintf(stderr, "probe: font: %d pixels drawn\n", DrawnPixels());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "probe: font: %s\n", error.what());
    }
    std::fflush(stderr);
}

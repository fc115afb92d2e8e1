// velmora-svg-helper: parses and draws one SVG document for the SVG codec, which
// starts it under limits (see svg_document.cpp). It talks only over its channel to
// the parent, and closes itself in before it reads a byte of the drawing.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "codecs/svg/librsvg.h"
#include "codecs/svg/renderer_replies.h"
#include "codecs/svg/renderer_sandbox.h"
#include "codecs/svg/rsvg_drawing.h"
#include "codecs/svg/svg_protocol.h"
#include "platform/errors.h"
#include "platform/memory.h"
#include "platform/process_heap.h"

namespace {

using namespace velmora;
using namespace velmora::svg_protocol;
using namespace velmora::renderer_replies;

void Render(const RsvgDrawing& drawing, const RenderRequest& request) {
    const size_t size = size_t(request.width) * size_t(request.height) * 4;
    ByteBuffer pixels;
    const bool drawn = Replying([&] {
        pixels = AllocateZeroedBytes(std::max<size_t>(size, 1));
        drawing.Render(pixels.get(), request.width, request.height, request.x, request.y,
                       request.scaleX, request.scaleY);
    });
    if (drawn) SendPixels(pixels.get(), size);
}

// Loads librsvg and everything it loads on the first drawing, and the text
// engine's configuration and caches, while files may still be opened. A failure is
// kept for the document's reply.
std::string StartUp() {
    try {
        LoadLibrsvg();
        const char text[] =
            "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
            "<text y='8' font-size='8'>a</text></svg>";
        const RsvgDrawing drawing({reinterpret_cast<const uint8_t*>(text), sizeof text - 1});
        std::vector<uint8_t> pixels(8 * 8 * 4);
        drawing.Render(pixels.data(), 8, 8, 0, 0, 1, 1);
        return {};
    } catch (const std::exception& error) {
        return error.what();
    }
}

// The parent's wall clock, kept here too, so that a renderer whose parent is
// stopped or stuck still ends. The parent has set the CPU limit before it sends
// the document.
void StartOwnClock() {
    rlimit cpu{};
    if (getrlimit(RLIMIT_CPU, &cpu) != 0 || cpu.rlim_cur == RLIM_INFINITY) return;
    alarm(unsigned(std::min<rlim_t>(3 * cpu.rlim_cur + 1, 1u << 30)));
}

}  // namespace

#ifdef VELMORA_SANDBOX_PROBE
// Tests' build only: what the closed-in renderer can still do.
void ProbeSandbox();
#endif

int main() {
    // One heap on huge pages, as the program's own: the address-space limit then
    // measures what the drawing takes, not the reserves of one arena per thread, and
    // librsvg's many small blocks do not cost a page fault every 4 KiB.
    PrepareProcessHeap();
    // librsvg's filters would otherwise run on a thread per core, and the CPU time
    // limit would be used up that many times faster than the clock runs: one thread
    // keeps the CPU and wall-clock limits apart and leaves the user's other cores alone.
    setenv("RAYON_NUM_THREADS", "1", 1);
    DieWithParent();
    const std::string startFailure = StartUp();
    // Seen with -v only.
    std::fprintf(stderr, "%s\n", CloseSandbox().c_str());
    std::fflush(stderr);
#ifdef VELMORA_SANDBOX_PROBE
    ProbeSandbox();
#endif
    DocumentHeader header{};
    if (!ReadAll(&header, sizeof header)) return 0;
    StartOwnClock();
    std::vector<uint8_t> bytes;
    std::optional<RsvgDrawing> drawing;
    const bool parsed = Replying([&] {
        if (!startFailure.empty()) throw ImageError(startFailure);
        bytes.resize(size_t(header.length));
        if (!ReadAll(bytes.data(), bytes.size())) _exit(0);
        drawing.emplace(bytes);
        std::vector<uint8_t>().swap(bytes);
        SendNaturalSize({drawing->NaturalWidth(), drawing->NaturalHeight()});
    });
    if (!parsed) return 0;
    RenderRequest request{};
    while (ReadAll(&request, sizeof request)) Render(*drawing, request);
    return 0;
}

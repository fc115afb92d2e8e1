#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "platform/stream.h"

namespace velmora {

class ContainedProcess;
namespace svg_protocol {
struct Reply;
}

// The CPU time one SVG document may take, for parsing and every size drawn from
// it together, in seconds. One setting for the whole program.
inline constexpr int kDefaultSvgTimeLimit = 20;
int SvgTimeLimit();
void SetSvgTimeLimit(int seconds);

// The largest SVG file read, in bytes, checked from its size before it is read;
// 0 reads any size. Exported maps and diagrams reach some tens of MB (a map-like
// drawing of 64 MiB parsed in a quarter of a GB and minutes of CPU time); past
// that a file is more likely a bomb (a comment of gigabytes, a sparse file) and is
// refused with "SVG file too big (N bytes; the limit is M bytes)".
inline constexpr uint64_t kDefaultSvgMaxBytes = uint64_t(64) << 20;
uint64_t SvgMaxBytes();
void SetSvgMaxBytes(uint64_t bytes);

// With a sink set, what the renderer printed for a document (librsvg's and the
// text engine's warnings) reaches it when the document is released; otherwise it is
// dropped. Set once, before any document.
using SvgWarningSink = std::function<void(const std::string& printed)>;
void SetSvgWarningSink(SvgWarningSink sink);

// A parsed SVG drawing that renders at any size into straight-alpha bitmaps
// whose invisible pixels are TransparentPixel.
//
// librsvg never runs in this process: the document lives in a renderer child
// (velmora-svg-helper beside the executable) limited to SvgTimeLimit() of CPU
// time (and three times that and a second of wall-clock time) and, while it draws,
// to an address space of 4 x the bitmap + 512 MiB (512 MiB + 16 x the file while it
// parses, counting the file up to SvgMaxBytes(), or its default when there is no
// limit). It dies with this process, or with the thread that made the document
// (Linux's parent-death signal follows the thread): a document is used and
// released on the thread that made it. It closes itself in before it reads the
// drawing (see renderer_sandbox.h). A child that crashes or overruns becomes one
// ImageError: "SVG drawing failed: the renderer crashed (signal N)", "... took more
// than N s of processing", "... did not finish within N s", "... needed more than
// N MB", "... could not start: REASON". What it prints is dropped.
class SvgDocument {
public:
    // Parses the bytes; librsvg's message as an ImageError when it refuses them.
    // References to other files are not followed.
    explicit SvgDocument(std::span<const uint8_t> bytes);
    ~SvgDocument();
    // The rest of the stream within SvgMaxBytes(), refused from its size before a
    // byte of it is read.
    static std::vector<uint8_t> ReadSource(Stream& stream);
    SvgDocument(const SvgDocument&) = delete;
    SvgDocument& operator=(const SvgDocument&) = delete;

    // The drawing's own size in pixels: its width and height, else its view box,
    // else 256 x 256.
    double NaturalWidth() const { return naturalWidth_; }
    double NaturalHeight() const { return naturalHeight_; }

    // The drawing stretched over the whole width x height.
    std::unique_ptr<Bitmap> Render(int32_t width, int32_t height) const;
    // The drawing at its own aspect ratio, centred on a transparent side x side square.
    std::unique_ptr<Bitmap> RenderCentred(int32_t side) const;
    // At the natural size rounded up to whole pixels, after the target's header
    // size checks.
    void RenderNatural(Bitmap& target) const;

private:
    struct Placement {
        double x, y, scaleX, scaleY;
    };
    void RenderInto(Bitmap& target, int32_t width, int32_t height,
                    const Placement& placement) const;
    [[noreturn]] void ThrowFailure(const svg_protocol::Reply& reply) const;
    [[noreturn]] void ThrowEnded() const;

    std::unique_ptr<ContainedProcess> renderer_;
    double naturalWidth_ = 256;
    double naturalHeight_ = 256;
};

}  // namespace velmora

#include "codecs/svg/svg_document.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "codecs/svg/svg_protocol.h"
#include "platform/contained_process.h"
#include "platform/errors.h"
#include "platform/process_runner.h"

namespace velmora {

namespace {

using namespace svg_protocol;

// Cairo's image surfaces end at 32767 pixels a side.
constexpr int32_t kMaxSurfaceSide = 32767;
constexpr uint64_t kMiB = uint64_t(1) << 20;
// librsvg, Cairo, Pango and their fonts, with room for an ordinary drawing's own work.
constexpr uint64_t kBaseAddressSpace = 512 * kMiB;

std::atomic<int> timeLimit{kDefaultSvgTimeLimit};
std::atomic<uint64_t> maxBytes{kDefaultSvgMaxBytes};

SvgWarningSink& WarningSink() {
    static SvgWarningSink sink;
    return sink;
}

// librsvg's tree takes up to about 16 x the file; past the size limit (a user's
// explicit choice) the allowance grows no further.
uint64_t ParseAddressSpace(size_t fileSize) {
    const uint64_t limit = maxBytes.load();
    const uint64_t counted = std::min<uint64_t>(fileSize, limit ? limit : kDefaultSvgMaxBytes);
    return kBaseAddressSpace + 16 * counted;
}

uint64_t DrawAddressSpace(int32_t width, int32_t height) {
    return kBaseAddressSpace + 4 * uint64_t(width) * uint64_t(height) * 4;
}

// Whole pixels, however large: a drawing may say width="1e30".
std::string PixelText(double size) {
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", std::ceil(size));
    return text;
}

[[noreturn]] void ThrowTooBig(double width, double height) {
    throw OutOfMemoryError("Image too big (" + PixelText(width) + " x " + PixelText(height) +
                           " pixels; the SVG renderer draws at most 32767 pixels a side)");
}

// The child computed it from the drawing; a renderer gone wrong could send anything.
bool UsableSize(const NaturalSize& size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 &&
           size.height > 0;
}

int32_t WholePixels(double size) {
    return std::max(int32_t(std::ceil(size)), 1);
}

template <typename Record>
void Send(ContainedProcess& child, const Record& record) {
    child.Write({reinterpret_cast<const uint8_t*>(&record), sizeof record});
}

template <typename Record>
Record Receive(ContainedProcess& child) {
    Record record{};
    child.Read({reinterpret_cast<uint8_t*>(&record), sizeof record});
    return record;
}

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Allocation failures end the renderer in the allocator of whichever library hit
// the limit; they say so before they abort.
bool SaysOutOfMemory(const std::string& printed) {
    const std::string text = Lower(printed);
    for (const char* phrase : {"memory allocation of", "failed to allocate", "out of memory",
                               "nomemory", "cannot allocate memory", "bad_alloc"})
        if (text.find(phrase) != std::string::npos) return true;
    return false;
}

std::string NeededMore(uint64_t limit) {
    return "SVG drawing failed: the renderer needed more than " + std::to_string(limit / kMiB) +
           " MB";
}

// Cairo's premultiplied words are blue, green, red, alpha in memory on little-endian
// machines, which is BgraPixel's order.
static_assert(std::endian::native == std::endian::little);
void Unpremultiply(Bitmap& bitmap) {
    auto* pixels = reinterpret_cast<BgraPixel*>(bitmap.PixelData());
    const size_t count = size_t(bitmap.PixelCount());
    for (size_t i = 0; i < count; ++i) {
        BgraPixel& p = pixels[i];
        if (p.alpha == 255) continue;
        if (p.alpha == 0) {
            p = TransparentPixel;
            continue;
        }
        const unsigned a = p.alpha;
        const auto straight = [a](uint8_t c) {
            return uint8_t(std::min(255u, (unsigned(c) * 255 + a / 2) / a));
        };
        p = {straight(p.blue), straight(p.green), straight(p.red), p.alpha};
    }
}

// Cairo draws top row first; the bitmap keeps the bottom row first.
void FlipRows(Bitmap& bitmap) {
    const size_t rowBytes = size_t(bitmap.RowSize());
    uint8_t* data = bitmap.PixelData();
    for (int32_t top = 0, bottom = bitmap.Height() - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(data + size_t(top) * rowBytes, data + size_t(top + 1) * rowBytes,
                         data + size_t(bottom) * rowBytes);
}

}  // namespace

int SvgTimeLimit() {
    return timeLimit.load();
}

void SetSvgTimeLimit(int seconds) {
    timeLimit.store(std::max(seconds, 1));
}

uint64_t SvgMaxBytes() {
    return maxBytes.load();
}

void SetSvgMaxBytes(uint64_t bytes) {
    maxBytes.store(bytes);
}

std::vector<uint8_t> SvgDocument::ReadSource(Stream& stream) {
    const uint64_t limit = maxBytes.load();
    const auto tooBig = [limit](const std::string& size) {
        return ImageError("SVG file too big (" + size + " bytes; the limit is " +
                          std::to_string(limit) + " bytes)");
    };
    const auto size = uint64_t(std::max<int64_t>(stream.Remaining(), 0));
    if (limit && size > limit) throw tooBig(std::to_string(size));
    // Read to its end, not to the size measured: a pipe has none, and a file may
    // grow meanwhile; either stops one byte past the limit.
    std::vector<uint8_t> bytes(size_t(std::max<uint64_t>(size, 1) + 1));
    size_t got = 0;
    while (size_t more = stream.Read(std::span(bytes).subspan(got))) {
        got += more;
        if (limit && got > limit) throw tooBig("more than " + std::to_string(limit));
        if (got == bytes.size())
            bytes.resize(limit ? std::min<size_t>(2 * got, limit + 1) : 2 * got);
    }
    bytes.resize(got);
    return bytes;
}

SvgDocument::SvgDocument(std::span<const uint8_t> bytes) {
#ifdef _WIN32
    const std::string helper = ExecutableFolder() + "/" + kHelperName + ".exe";
#else
    const std::string helper = ExecutableFolder() + "/" + kHelperName;
#endif
    try {
        renderer_ = std::make_unique<ContainedProcess>(
            helper, std::vector<std::string>{},
            ContainmentLimits{ParseAddressSpace(bytes.size()), double(SvgTimeLimit())});
    } catch (const ChildStartError& error) {
        throw ImageError(std::string("SVG drawing failed: the renderer could not start: ") +
                         error.what());
    }
    try {
        Send(*renderer_, DocumentHeader{bytes.size()});
        renderer_->Write(bytes);
        const auto reply = Receive<Reply>(*renderer_);
        if (reply.status != Status::Ok) ThrowFailure(reply);
        const auto size = Receive<NaturalSize>(*renderer_);
        if (!UsableSize(size)) throw ImageError("SVG drawing failed: the renderer sent no size");
        naturalWidth_ = size.width;
        naturalHeight_ = size.height;
    } catch (const ChildEndedError&) {
        ThrowEnded();
    }
}

void SetSvgWarningSink(SvgWarningSink sink) {
    WarningSink() = std::move(sink);
}

SvgDocument::~SvgDocument() {
    if (!renderer_ || !WarningSink()) return;
    // The child sees its channel close and ends; the end of what it printed comes with it.
    renderer_->End();
    try {
        if (!renderer_->Output().empty()) WarningSink()(renderer_->Output());
    } catch (const std::exception&) {
    }
}

// A failed reply: its message, or what the child ran out of. Callers turn the
// child's end while the message comes into ThrowEnded.
void SvgDocument::ThrowFailure(const svg_protocol::Reply& reply) const {
    std::string message(std::min<size_t>(reply.length, kMaxMessage), '\0');
    renderer_->Read({reinterpret_cast<uint8_t*>(message.data()), message.size()});
    if (reply.status == Status::OutOfMemory || SaysOutOfMemory(message))
        throw ImageError(NeededMore(renderer_->AddressSpaceLimit()));
    throw ImageError(message);
}

// The child died or was killed: how, in one line.
void SvgDocument::ThrowEnded() const {
    ContainedProcess& child = *renderer_;
    const ChildEnd end = child.End();
    if (end.kind == ChildEnd::Kind::OverCpuTime)
        throw ImageError("SVG drawing failed: the renderer took more than " +
                         std::to_string(int(child.CpuSeconds())) + " s of processing");
    if (end.kind == ChildEnd::Kind::OverWallTime)
        throw ImageError("SVG drawing failed: the renderer did not finish within " +
                         std::to_string(int(child.WallSeconds())) + " s");
    if (SaysOutOfMemory(child.Output())) throw ImageError(NeededMore(child.AddressSpaceLimit()));
    if (end.kind == ChildEnd::Kind::Signalled)
        throw ImageError("SVG drawing failed: the renderer crashed (signal " +
                         std::to_string(end.code) + ")");
    throw ImageError("SVG drawing failed: the renderer ended with exit code " +
                     std::to_string(end.code));
}

std::unique_ptr<Bitmap> SvgDocument::Render(int32_t width, int32_t height) const {
    auto bitmap = std::make_unique<Bitmap>();
    RenderInto(*bitmap, width, height, {0, 0, width / naturalWidth_, height / naturalHeight_});
    return bitmap;
}

std::unique_ptr<Bitmap> SvgDocument::RenderCentred(int32_t side) const {
    const double scale = side / std::max(naturalWidth_, naturalHeight_);
    auto bitmap = std::make_unique<Bitmap>();
    RenderInto(
        *bitmap, side, side,
        {(side - naturalWidth_ * scale) / 2, (side - naturalHeight_ * scale) / 2, scale, scale});
    return bitmap;
}

void SvgDocument::RenderNatural(Bitmap& target) const {
    if (std::ceil(naturalWidth_) > kMaxSurfaceSide || std::ceil(naturalHeight_) > kMaxSurfaceSide)
        ThrowTooBig(naturalWidth_, naturalHeight_);
    const int32_t width = WholePixels(naturalWidth_);
    const int32_t height = WholePixels(naturalHeight_);
    target.CheckHeaderSize(width, height);
    RenderInto(target, width, height, {0, 0, 1, 1});
}

void SvgDocument::RenderInto(Bitmap& target, int32_t width, int32_t height,
                             const Placement& placement) const {
    if (width > kMaxSurfaceSide || height > kMaxSurfaceSide) ThrowTooBig(width, height);
    if (int64_t(width) * height == 0) {
        target.SetSize(width, height);
        return;
    }
    ContainedProcess& child = *renderer_;
    try {
        child.SetAddressSpaceLimit(DrawAddressSpace(width, height));
        Send(child, RenderRequest{placement.x, placement.y, placement.scaleX, placement.scaleY,
                                  width, height});
        const auto reply = Receive<Reply>(child);
        if (reply.status != Status::Ok) ThrowFailure(reply);
        target.SetSize(width, height);
        child.Read({target.PixelData(), target.ByteCount()});
    } catch (const ChildEndedError&) {
        ThrowEnded();
    }
    FlipRows(target);
    Unpremultiply(target);
}

}  // namespace velmora

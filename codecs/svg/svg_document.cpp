#include "codecs/svg/svg_document.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "codecs/svg/librsvg.h"
#include "platform/errors.h"

namespace velmora {

namespace {

// Cairo's image surfaces end at 32767 pixels a side.
constexpr int32_t kMaxSurfaceSide = 32767;

RsvgHandle* AsHandle(void* handle) {
    return static_cast<RsvgHandle*>(handle);
}

struct ErrorDeleter {
    void operator()(GError* error) const { LoadLibrsvg().error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { LoadLibrsvg().surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* context) const { LoadLibrsvg().destroy(context); }
};

// librsvg's messages may span lines; the user sees one.
std::string OneLine(const char* text) {
    std::string line = text ? text : "";
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line.empty() ? std::string("Invalid SVG document") : line;
}

[[noreturn]] void ThrowSvgError(GError* raw, const char* fallback) {
    const ErrorPtr error(raw);
    throw ImageError(OneLine(error ? error->message : fallback));
}

bool UsableSize(double width, double height) {
    return std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
}

// The pixel count alone may be small (40000 x 10): the message names the side limit.
void CheckSurfaceSides(double width, double height) {
    if (width <= kMaxSurfaceSide && height <= kMaxSurfaceSide) return;
    char text[720];
    std::snprintf(text, sizeof text,
                  "Image too big (%.0f x %.0f pixels; the renderer draws at most %d pixels a side)",
                  width, height, int(kMaxSurfaceSide));
    throw OutOfMemoryError(text);
}

int32_t WholePixels(double size) {
    return std::max(int32_t(std::ceil(size)), 1);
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

void SvgDocument::HandleDeleter::operator()(void* handle) const {
    LoadLibrsvg().object_unref(AsHandle(handle));
}

SvgDocument::SvgDocument(std::span<const uint8_t> bytes) {
    const Librsvg& rsvg = LoadLibrsvg();
    GError* error = nullptr;
    RsvgHandle* handle = rsvg.handle_new_from_data(bytes.data(), bytes.size(), &error);
    if (!handle) ThrowSvgError(error, "Invalid SVG document");
    handle_.reset(handle);
    // CSS pixels, as browsers and rsvg-convert measure lengths in inches or millimetres.
    rsvg.handle_set_dpi(handle, 96);

    double width = 0, height = 0;
    gboolean hasViewBox = false;
    RsvgRectangle viewBox{};
    rsvg.handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &hasViewBox,
                                         &viewBox);
    if (rsvg.handle_get_intrinsic_size_in_pixels(handle, &width, &height) &&
        UsableSize(width, height)) {
        naturalWidth_ = width;
        naturalHeight_ = height;
    } else if (hasViewBox && UsableSize(viewBox.width, viewBox.height)) {
        naturalWidth_ = viewBox.width;
        naturalHeight_ = viewBox.height;
    }
}

SvgDocument::~SvgDocument() = default;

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
    CheckSurfaceSides(std::ceil(naturalWidth_), std::ceil(naturalHeight_));
    const int32_t width = WholePixels(naturalWidth_);
    const int32_t height = WholePixels(naturalHeight_);
    RenderInto(target, width, height, {0, 0, 1, 1});
}

void SvgDocument::RenderInto(Bitmap& target, int32_t width, int32_t height,
                             const Placement& placement) const {
    CheckSurfaceSides(width, height);
    target.SetSize(width, height);
    if (target.PixelCount() == 0) return;
    std::memset(target.PixelData(), 0, target.ByteCount());
    const Librsvg& rsvg = LoadLibrsvg();

    const std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        rsvg.image_surface_create_for_data(target.PixelData(), CAIRO_FORMAT_ARGB32, width, height,
                                           target.RowSize()));
    if (rsvg.surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw OutOfMemoryError("Image too big");
    {
        const std::unique_ptr<cairo_t, ContextDeleter> context(rsvg.create(surface.get()));
        rsvg.translate(context.get(), placement.x, placement.y);
        rsvg.scale(context.get(), placement.scaleX, placement.scaleY);
        const RsvgRectangle viewport{0, 0, naturalWidth_, naturalHeight_};
        GError* error = nullptr;
        if (!rsvg.handle_render_document(AsHandle(handle_.get()), context.get(), &viewport, &error))
            ThrowSvgError(error, "Unable to render the SVG document");
    }
    rsvg.surface_flush(surface.get());
    FlipRows(target);
    Unpremultiply(target);
}

}  // namespace velmora

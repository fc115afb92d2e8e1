/*
 * Parses an SVG document with librsvg and draws it through Cairo into the caller's pixels. The
 * constructor keeps the handle and works out a natural size; Render draws the document into a
 * viewport of that size, moved and scaled by its arguments. Library calls, the deleters' included,
 * go through the LoadLibrsvg table, and failures leave as exceptions.
 */
#include "codecs/svg/rsvg_drawing.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "codecs/svg/librsvg.h"
#include "platform/errors.h"

namespace velmora {

namespace {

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
    // Null or blank text ends here too, so the error is never empty.
    return line.empty() ? std::string("Invalid SVG document") : line;
}

[[noreturn]] void ThrowSvgError(GError* raw, const char* fallback) {
    // Owns the GError from here, so it is freed as the throw unwinds; OneLine has copied its text
    // by then.
    const ErrorPtr error(raw);
    throw ImageError(OneLine(error ? error->message : fallback));
}

bool UsableSize(double width, double height) {
    return std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
}

}  // namespace

void RsvgDrawing::HandleDeleter::operator()(void* handle) const {
    LoadLibrsvg().object_unref(AsHandle(handle));
}

RsvgDrawing::RsvgDrawing(std::span<const uint8_t> bytes) {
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
    // Uses the DPI set above: a width of 2in gives 192. Percentages have no pixel size of their
    // own, so then the viewBox decides: "0 0 40 20" gives 40 by 20.
    if (rsvg.handle_get_intrinsic_size_in_pixels(handle, &width, &height) &&
        UsableSize(width, height)) {
        naturalWidth_ = width;
        naturalHeight_ = height;
    } else if (hasViewBox && UsableSize(viewBox.width, viewBox.height)) {
        naturalWidth_ = viewBox.width;
        naturalHeight_ = viewBox.height;
    }
}

RsvgDrawing::~RsvgDrawing() = default;

void RsvgDrawing::Render(uint8_t* pixels, int32_t width, int32_t height, double x, double y,
                         double scaleX, double scaleY) const {
    const Librsvg& rsvg = LoadLibrsvg();
    // Cairo draws straight into `pixels`, which must hold height rows of width * 4 bytes.
    const std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        rsvg.image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, width * 4));
    if (rsvg.surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw OutOfMemoryError();
    {
        // The inner scope destroys the context before the flush.
        const std::unique_ptr<cairo_t, ContextDeleter> context(rsvg.create(surface.get()));
        // Translating first keeps x and y unscaled: with x 10 and scaleX 2, document position 5
        // lands at 10 + 5 * 2 = 20.
        rsvg.translate(context.get(), x, y);
        rsvg.scale(context.get(), scaleX, scaleY);
        const RsvgRectangle viewport{0, 0, naturalWidth_, naturalHeight_};
        GError* error = nullptr;
        if (!rsvg.handle_render_document(AsHandle(handle_.get()), context.get(), &viewport, &error))
            ThrowSvgError(error, "Unable to render the SVG document");
    }
    // Cairo may hold drawing back; after this the caller can read the finished pixels.
    rsvg.surface_flush(surface.get());
}

}  // namespace velmora

#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "image/bitmap.h"

namespace velmora {

// A parsed SVG drawing that renders at any size into straight-alpha bitmaps
// whose invisible pixels are TransparentPixel.
class SvgDocument {
public:
    // Parses the bytes; librsvg's message as an ImageError when it refuses them.
    // References to other files are not followed.
    explicit SvgDocument(std::span<const uint8_t> bytes);
    ~SvgDocument();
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
    // At the natural size rounded up to whole pixels; "Image too big" beyond the pixel limit.
    void RenderNatural(Bitmap& target) const;

private:
    struct Placement {
        double x, y, scaleX, scaleY;
    };
    void RenderInto(Bitmap& target, int32_t width, int32_t height,
                    const Placement& placement) const;

    struct HandleDeleter {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, HandleDeleter> handle_;
    double naturalWidth_ = 256;
    double naturalHeight_ = 256;
};

}  // namespace velmora

#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace velmora {

// A drawing parsed by librsvg. Only the renderer child holds one: librsvg's
// parser and renderer run there, under its limits.
class RsvgDrawing {
public:
    // librsvg's message, on one line, as an ImageError when it refuses the bytes.
    // References to other files are not followed.
    explicit RsvgDrawing(std::span<const uint8_t> bytes);
    ~RsvgDrawing();
    RsvgDrawing(const RsvgDrawing&) = delete;
    RsvgDrawing& operator=(const RsvgDrawing&) = delete;

    // Its width and height in CSS pixels, else its view box, else 256 x 256.
    double NaturalWidth() const { return naturalWidth_; }
    double NaturalHeight() const { return naturalHeight_; }

    // Draws onto zeroed premultiplied ARGB32 rows, top row first, with the drawing's
    // user space moved by (x, y) and scaled. OutOfMemoryError when Cairo has no
    // memory for the surface.
    void Render(uint8_t* pixels, int32_t width, int32_t height, double x, double y, double scaleX,
                double scaleY) const;

private:
    struct HandleDeleter {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, HandleDeleter> handle_;
    double naturalWidth_ = 256;
    double naturalHeight_ = 256;
};

}  // namespace velmora

#pragma once

#include "image/bitmap_reader.h"

namespace velmora {

// Decodes WebP files through libwebp: lossy or lossless, with or without alpha;
// an animation gives its first frame as shown on the canvas.
class WebPReader : public BitmapReader {
public:
    // "RIFF", a size, "WEBP".
    bool Probe(Stream& stream) override;

protected:
    void DecodeBitmap(Stream& stream, Bitmap& bitmap) override;

private:
    static void DecodeStill(Stream& stream, Bitmap& bitmap);
    static void DecodeFirstFrame(Stream& stream, Bitmap& bitmap);
};

}  // namespace velmora

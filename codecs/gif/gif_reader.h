#pragma once

#include "image/bitmap_reader.h"

namespace velmora {

// Reads the first image of a GIF87a or GIF89a file at the image's own size;
// later images and the logical screen are not used.
class GifReader : public BitmapReader {
public:
    bool Probe(Stream& stream) override;

protected:
    void DecodeBitmap(Stream& stream, Bitmap& bitmap) override;
};

}  // namespace velmora

/*
 * A GIF reader that recognises no stream and throws on every decode.
 */
#pragma once

#include "image/bitmap_reader.h"

namespace velmora {

class GifReader : public BitmapReader {
public:
    bool Probe(Stream& stream) override;

protected:
    void DecodeBitmap(Stream& stream, Bitmap& bitmap) override;
};

}  // namespace velmora

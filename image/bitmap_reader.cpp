/*
 * Lets a BitmapReader decode into a Bitmap and rejects other image classes before touching the
 * stream.
 */
#include "image/bitmap_reader.h"

#include "platform/errors.h"

namespace velmora {

void BitmapReader::Decode(Stream& stream, Image& image) {
    auto* bitmap = dynamic_cast<Bitmap*>(&image);
    if (!bitmap) throw ImageError("Unsupported image class");
    DecodeBitmap(stream, *bitmap);
}

ImageHeaderInfo BitmapReader::ReadHeaderInfo(Stream&) { return {}; }

}  // namespace velmora

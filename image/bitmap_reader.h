#pragma once

#include "image/bitmap.h"
#include "platform/codec.h"

namespace velmora {

// A reader of the system's own that decodes straight into a Bitmap.
class BitmapReader : public ImageReader {
public:
    void Decode(Stream& stream, Image& image) final;
    // Size and depths from the header alone; zeros when it cannot be read.
    virtual ImageHeaderInfo ReadHeaderInfo(Stream& stream);

protected:
    virtual void DecodeBitmap(Stream& stream, Bitmap& bitmap) = 0;
};

}  // namespace velmora

#pragma once

#include <cstdint>

#include "platform/image.h"
#include "platform/stream.h"

namespace velmora {

struct ImageHeaderInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t ColorDepth = 0;
    int32_t AlphaDepth = 0;
};

struct LoadOptions {
    bool KeepInvisibleColors = false;
    bool BmpAutoOpaque = false;
    bool JpegFastDecode = false;
};

class ImageReader {
public:
    virtual ~ImageReader() = default;

    // True when the bytes at the stream's position look like this format.
    virtual bool Probe(Stream& stream) = 0;
    // Decodes from where Probe stopped; sizes the image first.
    virtual void Decode(Stream& stream, Image& image) = 0;
    // Probe, then Decode; "Wrong image format" when Probe refuses.
    void Read(Stream* stream, Image& image);

    // Reader settings that a load option switches for one load. The default
    // reader has none.
    virtual void ApplyLoadOptions(const LoadOptions&) {}
    virtual void RestoreLoadOptions() {}

    // Whether the last Decode left no invisible pixel with a colour, so that the load
    // need not go over the pixels again to clear them.
    virtual bool LeftInvisiblePixelsClear() const { return false; }
};

class ImageWriter {
public:
    virtual ~ImageWriter() = default;

    // Empties the stream, then writes the whole file into it.
    void Write(Stream* stream, Image* image);
    // Fails as Write would for any image of this size; by default any size fits.
    virtual void CheckImageSize(int32_t /*width*/, int32_t /*height*/) const {}

protected:
    virtual void WriteImage(Stream& stream, Image& image) = 0;
};

}  // namespace velmora

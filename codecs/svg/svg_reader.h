#pragma once

#include <memory>

#include "image/bitmap_reader.h"

namespace velmora {

class SvgDocument;

// Renders an SVG drawing through librsvg at its own size (see SvgDocument).
class SvgReader : public BitmapReader {
public:
    // Markup: the first character after an optional byte order mark and white space is "<".
    bool Probe(Stream& stream) override;

    // Probes and parses the rest of the stream; "Wrong image format" when the probe refuses it.
    static std::unique_ptr<SvgDocument> OpenDocument(Stream& stream);

protected:
    void DecodeBitmap(Stream& stream, Bitmap& bitmap) override;
};

}  // namespace velmora

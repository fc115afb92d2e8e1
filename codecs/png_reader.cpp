#include "codecs/png_reader.h"

#include "platform/errors.h"

namespace velmora {

// Placeholder until the decoder lands.
bool PngReader::Probe(Stream&) { return false; }

void PngReader::DecodeBitmap(Stream&, Bitmap&) { throw ImageError("Wrong image format"); }

}  // namespace velmora

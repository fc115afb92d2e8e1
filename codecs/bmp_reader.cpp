#include "codecs/bmp_reader.h"

#include "platform/errors.h"

namespace velmora {

// Placeholder until the decoder lands.
bool BmpReader::Probe(Stream&) { return false; }

void BmpReader::DecodeBitmap(Stream&, Bitmap&) { throw ImageError("Wrong image format"); }

}  // namespace velmora

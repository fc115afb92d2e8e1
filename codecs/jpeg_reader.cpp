#include "codecs/jpeg_reader.h"

#include "platform/errors.h"

namespace velmora {

// Placeholder until the decoder lands.
bool JpegReader::Probe(Stream&) { return false; }

void JpegReader::DecodeBitmap(Stream&, Bitmap&) { throw ImageError("Wrong image format"); }

}  // namespace velmora

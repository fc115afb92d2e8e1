#include "codecs/gif_reader.h"

#include "platform/errors.h"

namespace velmora {

// Placeholder until the decoder lands.
bool GifReader::Probe(Stream&) { return false; }

void GifReader::DecodeBitmap(Stream&, Bitmap&) { throw ImageError("Wrong image format"); }

}  // namespace velmora

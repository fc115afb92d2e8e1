#include "codecs/ico_reader.h"

#include "platform/errors.h"

namespace velmora {

// Placeholder until the icon reader lands.
bool IcoOrCurReader::Probe(Stream&) { return false; }

void IcoOrCurReader::DecodeBitmap(Stream&, Bitmap&) { throw ImageError("Wrong image format"); }

}  // namespace velmora

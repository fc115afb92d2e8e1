#include "codecs/png_writer.h"

#include "platform/errors.h"

namespace velmora {

// Placeholder until the writer lands.
void PngWriter::WriteImage(Stream&, Image&) { throw PngError("PNG writer missing"); }

}  // namespace velmora

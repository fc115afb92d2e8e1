#include "codecs/bmp_writer.h"

#include "platform/errors.h"

namespace velmora {

// Placeholder until the writer lands.
void BasicBmpWriter::WriteImage(Stream&, Image&) { throw Error("BMP writer missing"); }

}  // namespace velmora

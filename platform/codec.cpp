/*
 * Checks the arguments and fixes the order of steps around each format's own Probe, Decode and
 * WriteImage.
 */
#include "platform/codec.h"

#include "platform/errors.h"

namespace velmora {

void ImageReader::Read(Stream* stream, Image& image) {
    if (!stream) throw ImageError("No stream to write to");
    if (image.UsesPalette()) image.GetPalette().Clear();
    if (!Probe(*stream)) throw ImageError("Wrong image format");
    Decode(*stream, image);
}

void ImageWriter::Write(Stream* stream, Image* image) {
    if (!image) throw ImageError("No image to write");
    if (!stream) throw ImageError("No stream to write to");
    // Both checks come first, so a null image leaves the stream's old contents alone.
    stream->Seek(0);
    stream->Truncate(0);
    WriteImage(*stream, *image);
}

}  // namespace velmora

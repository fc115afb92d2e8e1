// Header-only reads of PNG and BMP, as the icon container uses them on
// complete files and on headerless DIBs.
#include "codecs/bmp/bmp_reader.h"
#include "codecs/png/png_reader.h"
#include "fuzz/fuzz_support.h"

using namespace velmora;

namespace {

// Keeps the reads from being optimised away.
volatile int32_t headerSink;

void ReadInfo(BitmapReader& reader, const uint8_t* data, size_t size) {
    fuzz::ExpectOnlyImageErrors(size, [&] {
        MemoryStream stream = fuzz::StreamOf(data, size);
        const ImageHeaderInfo info = reader.ReadHeaderInfo(stream);
        headerSink = info.Width ^ info.Height ^ info.ColorDepth ^ info.AlphaDepth;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PngReader png;
    ReadInfo(png, data, size);
    BmpReader bmp;
    ReadInfo(bmp, data, size);
    return 0;
}

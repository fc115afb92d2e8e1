/*
 * Feeds one fuzz input to WebPReader through Bitmap's stream loading, so the load limits and
 * clean-up run as in an ordinary load.
 */
#include "codecs/webp/webp_reader.h"
#include "fuzz/fuzz_support.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ExpectOnlyImageErrors(size, [&] {
        MemoryStream stream = fuzz::StreamOf(data, size);
        WebPReader reader;
        Bitmap bitmap;
        bitmap.LoadFromStream(stream, reader, fuzz::OptionsFrom(data, size));
        fuzz::TouchPixels(bitmap);
    });
    return 0;
}

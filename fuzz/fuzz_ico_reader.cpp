// The ICO and CUR source readers: the same bytes through both, since each
// accepts only its own resource type.
#include "codecs/icon/ico_reader.h"
#include "fuzz/fuzz_support.h"

using namespace velmora;

namespace {

void LoadWith(ImageReader& reader, const uint8_t* data, size_t size) {
    fuzz::ExpectOnlyImageErrors(size, [&] {
        MemoryStream stream = fuzz::StreamOf(data, size);
        Bitmap bitmap;
        bitmap.LoadFromStream(stream, reader, fuzz::OptionsFrom(data, size));
        fuzz::TouchPixels(bitmap);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IcoReader ico;
    LoadWith(ico, data, size);
    CurReader cur;
    LoadWith(cur, data, size);
    return 0;
}

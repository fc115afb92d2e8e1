// The whole load path: detection by content (and by extension), the reader
// table, the load options and the invisible-pixel clean-up.
#include <array>
#include <string_view>

#include "fuzz/fuzz_support.h"
#ifdef VELMORA_WITH_SVG
#include "codecs/svg/svg_document.h"
#endif
#include "image/codec_registry.h"
#include "image/image_format.h"

using namespace velmora;

namespace {

constexpr std::array<std::string_view, 11> kExtensions = {
    "", ".png", ".bmp", ".jpg", ".jpeg", ".gif", ".ico", ".cur", ".tga", ".svg", ".webp"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef VELMORA_WITH_SVG
    // An SVG is drawn by a renderer child, ended within 3 x this: two loads stay
    // inside libFuzzer's 10 s per input.
    static const bool limited = (SetSvgTimeLimit(1), true);
    (void)limited;
#endif
    const LoadOptions options = fuzz::OptionsFrom(data, size);
    fuzz::ExpectOnlyImageErrors(size, [&] {
        MemoryStream stream = fuzz::StreamOf(data, size);
        Bitmap bitmap;
        bitmap.LoadFromStream(stream, options);
        fuzz::TouchPixels(bitmap);
    });
    fuzz::ExpectOnlyImageErrors(size, [&] {
        MemoryStream stream = fuzz::StreamOf(data, size);
        const std::string_view extension =
            kExtensions[size == 0 ? 0 : (data[size - 1] >> 3) % kExtensions.size()];
        const ImageFormat format = DetectImageFormat(&stream, extension);
        auto reader = CreateReaderFor(format);
        Bitmap bitmap;
        bitmap.LoadFromStream(stream, *reader, options);
        fuzz::TouchPixels(bitmap);
    });
    return 0;
}

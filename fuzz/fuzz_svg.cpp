// SvgReader at the drawing's own size, then the same drawing at an icon size,
// stretched and centred.
#include <memory>

#include "codecs/svg/svg_document.h"
#include "codecs/svg/svg_reader.h"
#include "fuzz/fuzz_support.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // librsvg's own working memory is not ours to budget; crashes, leaks and
    // unexpected exceptions still count.
    fuzz::ExpectOnlyErrors([&] {
        MemoryStream stream = fuzz::StreamOf(data, size);
        SvgReader reader;
        Bitmap bitmap;
        bitmap.LoadFromStream(stream, reader, fuzz::OptionsFrom(data, size));
        fuzz::TouchPixels(bitmap);
    });
    fuzz::ExpectOnlyErrors([&] {
        MemoryStream stream = fuzz::StreamOf(data, size);
        const std::unique_ptr<SvgDocument> document = SvgReader::OpenDocument(stream);
        const int32_t side = size == 0 ? 16 : 1 + data[size - 1] % 64;
        fuzz::TouchPixels(*document->Render(side, side));
        fuzz::TouchPixels(*document->RenderCentred(side));
    });
    return 0;
}

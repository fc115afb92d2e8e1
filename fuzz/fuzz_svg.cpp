// SvgReader at the drawing's own size, then the same drawing at an icon size,
// stretched and centred. librsvg runs in the renderer child: a crash or an
// overrun there must come back as one error, and this process's heap holds no
// more than the bytes and the bitmaps.
#include <memory>

#include "codecs/svg/svg_document.h"
#include "codecs/svg/svg_reader.h"
#include "fuzz/fuzz_support.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two renderers at most per input, each ended within 3 x this: inside
    // libFuzzer's 10 s per input.
    static const bool limited = (SetSvgTimeLimit(1), true);
    (void)limited;
    fuzz::ExpectOnlyImageErrors(size, [&] {
        MemoryStream stream = fuzz::StreamOf(data, size);
        SvgReader reader;
        Bitmap bitmap;
        bitmap.LoadFromStream(stream, reader, fuzz::OptionsFrom(data, size));
        fuzz::TouchPixels(bitmap);
    });
    fuzz::ExpectOnlyImageErrors(size, [&] {
        MemoryStream stream = fuzz::StreamOf(data, size);
        const std::unique_ptr<SvgDocument> document = SvgReader::OpenDocument(stream);
        const int32_t side = size == 0 ? 16 : 1 + data[size - 1] % 64;
        fuzz::TouchPixels(*document->Render(side, side));
        fuzz::TouchPixels(*document->RenderCentred(side));
    });
    return 0;
}

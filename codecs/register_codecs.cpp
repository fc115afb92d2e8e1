/*
 * Fills the codec registry with a factory for each image format: a reader for every one, and a
 * writer for PNG and BMP only. Registering builds no codec; a factory makes a new object each time
 * it is called. SVG and WebP join only in builds that define their macros, which guard the
 * includes as well.
 */
#include <memory>

#include "codecs/bmp/bmp_reader.h"
#include "codecs/bmp/bmp_writer.h"
#include "codecs/gif/gif_reader.h"
#include "codecs/icon/ico_reader.h"
#include "codecs/jpeg/jpeg_reader.h"
#include "codecs/png/png_reader.h"
#include "codecs/png/png_writer.h"
#include "image/codec_registry.h"
#ifdef VELMORA_WITH_SVG
#include "codecs/svg/svg_reader.h"
#endif
#ifdef VELMORA_WITH_WEBP
#include "codecs/webp/webp_reader.h"
#endif

namespace velmora {

namespace {

// The lambda captures nothing, so it stays valid after this returns.
template <class Reader>
ReaderFactory ReaderOf() {
    return [] { return std::make_unique<Reader>(); };
}

}  // namespace

void RegisterCodecs() {
    RegisterReaderClass(ifJpeg, ReaderOf<JpegReader>(), "jpg;jpeg", "JPEG Graphics");
    RegisterReaderClass(ifPng, ReaderOf<PngReader>(), "png", "Portable Network Graphics");
    RegisterWriterClass(
        ifPng,
        [](bool hasTransparency) {
            auto writer = std::make_unique<PngWriter>();
            writer->SetKeepAlpha(hasTransparency);
            return writer;
        },
        "png", "Portable Network Graphics");
    RegisterReaderClass(ifGif, ReaderOf<GifReader>(), "gif", "GIF Graphics");
    RegisterReaderClass(ifBmp, ReaderOf<BmpReader>(), "bmp", "BMP Format");
    RegisterWriterClass(
        ifBmp,
        [](bool hasTransparency) {
            auto writer = std::make_unique<BmpWriter>();
            // The fourth byte of a 32-bit pixel has room for alpha; at 24 bits, 100 opaque pixels
            // take 300 bytes instead of 400.
            writer->SetBitsPerPixel(hasTransparency ? 32 : 24);
            return writer;
        },
        "bmp", "BMP Format");
    RegisterReaderClass(ifIco, ReaderOf<IcoReader>(), "ico", "Icon Format");
    RegisterReaderClass(ifCur, ReaderOf<CurReader>(), "cur", "Cursor Format");
#ifdef VELMORA_WITH_SVG
    RegisterReaderClass(ifSvg, ReaderOf<SvgReader>(), "svg", "Scalable Vector Graphics");
#endif
#ifdef VELMORA_WITH_WEBP
    RegisterReaderClass(ifWebP, ReaderOf<WebPReader>(), "webp", "WebP Image Format");
#endif
}

}  // namespace velmora

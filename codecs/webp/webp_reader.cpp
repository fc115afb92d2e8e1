#include "codecs/webp/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "platform/errors.h"

namespace velmora {

namespace {

std::string StatusText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "Out of memory while decoding WebP data";
        case VP8_STATUS_INVALID_PARAM:
            return "Invalid WebP decoding parameters";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "Unsupported WebP feature";
        case VP8_STATUS_NOT_ENOUGH_DATA:
        case VP8_STATUS_SUSPENDED:
            return "Truncated WebP data";
        default:
            return "Corrupted WebP data";
    }
}

void Check(VP8StatusCode status) {
    if (status != VP8_STATUS_OK) throw ImageError(StatusText(status));
}

WebPBitstreamFeatures FeaturesOf(std::span<const uint8_t> data) {
    WebPBitstreamFeatures features{};
    Check(WebPGetFeatures(data.data(), data.size(), &features));
    return features;
}

struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

std::vector<uint8_t> RestOf(Stream& stream) {
    MemoryStream copy;
    stream.CopyTo(copy);
    return std::move(copy.Bytes());
}

}  // namespace

bool WebPReader::Probe(Stream& stream) {
    const int64_t start = stream.Position();
    std::array<uint8_t, 12> head{};
    const size_t got = stream.Read(head);
    stream.Seek(start);
    return got == head.size() && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

void WebPReader::DecodeBitmap(Stream& stream, Bitmap& bitmap) {
    const std::vector<uint8_t> data = RestOf(stream);
    if (FeaturesOf(data).has_animation)
        DecodeFirstFrame(data, bitmap);
    else
        DecodeStill(data, bitmap);
}

void WebPReader::DecodeStill(std::span<const uint8_t> data, Bitmap& bitmap) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw ImageError("Unsupported WebP library version");
    Check(WebPGetFeatures(data.data(), data.size(), &config.input));
    // Sized before libwebp allocates anything, so the pixel limit comes first.
    bitmap.SetSize(config.input.width, config.input.height);
    // Flipped output lands bottom row first, as the bitmap stores its rows.
    config.options.flip = 1;
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = bitmap.PixelData();
    config.output.u.RGBA.stride = bitmap.RowSize();
    config.output.u.RGBA.size = bitmap.ByteCount();
    const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    Check(status);
}

void WebPReader::DecodeFirstFrame(std::span<const uint8_t> data, Bitmap& bitmap) {
    const WebPBitstreamFeatures features = FeaturesOf(data);
    bitmap.SetSize(features.width, features.height);

    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) throw ImageError("Unsupported WebP library version");
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    const WebPData webpData{data.data(), data.size()};
    const std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(
        WebPAnimDecoderNew(&webpData, &options));
    if (!decoder) throw ImageError("Corrupted WebP animation");
    WebPAnimInfo info{};
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) ||
        int32_t(info.canvas_width) != bitmap.Width() ||
        int32_t(info.canvas_height) != bitmap.Height())
        throw ImageError("Corrupted WebP animation");
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp))
        throw ImageError("Corrupted WebP animation");
    const size_t rowBytes = size_t(bitmap.RowSize());
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        std::memcpy(bitmap.ScanLine(y), frame + size_t(y) * rowBytes, rowBytes);
}

}  // namespace velmora

#include "codecs/webp/webp_reader.h"

#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "codecs/webp/webp_container.h"
#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora {

namespace {

// WebPBitstreamFeatures::format of a VP8L picture.
constexpr int kLosslessFormat = 2;
constexpr int64_t kWorkingMemoryPixels = int64_t(1) << 18;  // 1 MiB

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

// A frame's own faults are the animation's; running out of memory is not.
void CheckFrame(VP8StatusCode status) {
    if (status == VP8_STATUS_OK) return;
    if (status == VP8_STATUS_OUT_OF_MEMORY) Check(status);
    throw ImageError("Corrupted WebP animation");
}

// The RIFF container, or the rest of the stream when the container claims more.
std::vector<uint8_t> ReadContainer(Stream& stream) {
    std::array<uint8_t, 8> head{};
    const int64_t start = stream.Position();
    const size_t got = stream.Read(head);
    stream.Seek(start);
    int64_t count = stream.Remaining();
    if (got == head.size())
        count = std::min<int64_t>(count, 8 + int64_t(LoadLE32(head.data() + 4)));
    std::vector<uint8_t> data(size_t(std::max<int64_t>(count, 0)));
    stream.ReadExact(data);
    return data;
}

// Decodes a still picture straight into the bitmap with its top-left corner at
// (x, y); the caller has checked that it fits.
VP8StatusCode DecodeOnto(std::span<const uint8_t> data, WebPDecoderConfig& config, Bitmap& bitmap,
                         int32_t x, int32_t y) {
    const size_t stride = size_t(bitmap.RowSize());
    // The bitmap keeps its bottom row first: the picture's last row lies lowest.
    const size_t first = size_t(bitmap.Height() - y - config.input.height) * stride + size_t(x) * 4;
    config.options.flip = 1;
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = bitmap.PixelData() + first;
    config.output.u.RGBA.stride = int(stride);
    config.output.u.RGBA.size = bitmap.ByteCount() - first;
    const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    return status;
}

// libwebp decodes a lossless picture whole into a buffer of its own, as large as
// the picture, before it converts it into the bitmap: the pixel limit counts both.
// A small frame's buffer is working memory, as other decoders' rows are.
void CheckLosslessBuffer(const WebPBitstreamFeatures& picture, int64_t canvasPixels) {
    const int64_t limit = MaxLoadPixels();
    if (picture.format != kLosslessFormat || limit <= 0) return;
    const int64_t own = int64_t(picture.width) * picture.height;
    if (own < kWorkingMemoryPixels || own + canvasPixels <= limit) return;
    throw OutOfMemoryError("Image too big (" + std::to_string(picture.width) + " x " +
                           std::to_string(picture.height) +
                           " pixels, held twice while a lossless WebP decodes; the limit is " +
                           std::to_string(limit) + ")");
}

void InitConfig(WebPDecoderConfig& config) {
    if (!WebPInitDecoderConfig(&config)) throw ImageError("Unsupported WebP library version");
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
    if (IsAnimatedWebP(stream))
        DecodeFirstFrame(stream, bitmap);
    else
        DecodeStill(stream, bitmap);
}

void WebPReader::DecodeStill(Stream& stream, Bitmap& bitmap) {
    const std::vector<uint8_t> data = ReadContainer(stream);
    WebPDecoderConfig config;
    InitConfig(config);
    Check(WebPGetFeatures(data.data(), data.size(), &config.input));
    // Sized before libwebp allocates anything, so the pixel limit comes first.
    bitmap.CheckHeaderSize(config.input.width, config.input.height);
    CheckLosslessBuffer(config.input, int64_t(config.input.width) * config.input.height);
    bitmap.SetSize(config.input.width, config.input.height);
    Check(DecodeOnto(data, config, bitmap, 0, 0));
}

// The first frame on a transparent canvas, decoded in place: no second canvas
// and nothing of the later frames is read.
void WebPReader::DecodeFirstFrame(Stream& stream, Bitmap& bitmap) {
    const WebPFirstFrame frame = ReadFirstWebPFrame(stream);
    WebPDecoderConfig config;
    InitConfig(config);
    CheckFrame(WebPGetFeatures(frame.picture.data(), frame.picture.size(), &config.input));
    if (config.input.has_animation || int64_t(frame.x) + config.input.width > frame.canvasWidth ||
        int64_t(frame.y) + config.input.height > frame.canvasHeight)
        throw ImageError("Corrupted WebP animation");
    bitmap.CheckHeaderSize(frame.canvasWidth, frame.canvasHeight);
    CheckLosslessBuffer(config.input, int64_t(frame.canvasWidth) * frame.canvasHeight);
    bitmap.SetSize(frame.canvasWidth, frame.canvasHeight);
    CheckFrame(DecodeOnto(frame.picture, config, bitmap, frame.x, frame.y));
}

}  // namespace velmora

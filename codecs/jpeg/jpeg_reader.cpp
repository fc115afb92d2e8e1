#include "codecs/jpeg/jpeg_reader.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "codecs/jpeg/jpeg_decompressor.h"
#include "platform/errors.h"

namespace velmora {

namespace {

using detail::JpegDecompressor;

constexpr size_t kRowsPerRead = 16;

// libjpeg-turbo writes colour images straight in the bitmap's byte order, alpha
// 255; plain libjpeg gives RGB, which ConvertRgbRow turns around.
#ifdef JCS_EXTENSIONS
constexpr J_COLOR_SPACE kDirectColourSpace = JCS_EXT_BGRA;
#else
constexpr J_COLOR_SPACE kDirectColourSpace = JCS_RGB;
#endif

// Running out of memory inside libjpeg is reported as such by the load.
void Check(const JpegDecompressor& jpeg, bool libjpegSucceeded) {
    if (libjpegSucceeded) return;
    if (jpeg.OutOfMemory()) throw std::bad_alloc();
    throw Error("JPEG error");
}

}  // namespace

namespace detail {

// The compressed data from the stream's position on: a view into a memory
// stream's buffer, or any other stream read only as far as libjpeg asks, so
// that whatever follows the image costs neither memory nor time.
class CompressedData {
public:
    explicit CompressedData(Stream& stream) : stream_(stream), start_(stream.Position()) {
        if (auto* memory = dynamic_cast<MemoryStream*>(&stream)) {
            const std::vector<uint8_t>& bytes = memory->Bytes();
            const auto start = size_t(std::clamp<int64_t>(start_, 0, int64_t(bytes.size())));
            view_ = std::span(bytes).subspan(start);
            inMemory_ = true;
        }
    }
    bool Empty() const { return inMemory_ ? view_.empty() : stream_.Size() <= start_; }
    // Opens the decompressor at the start of the data.
    void OpenIn(JpegDecompressor& jpeg, bool requireImage) const {
        if (inMemory_) return Check(jpeg, jpeg.Open(view_, requireImage));
        stream_.Seek(start_);
        Check(jpeg, jpeg.Open(stream_, requireImage));
    }

private:
    Stream& stream_;
    int64_t start_;
    bool inMemory_ = false;
    std::span<const uint8_t> view_;
};

}  // namespace detail

namespace {

using detail::CompressedData;

// Each sample s stands for the colour word s x 257, which the bitmap's colour
// setter narrows back to s; JPEG pixels are opaque, so writing the bytes
// straight into the rows stores what the setter would, in either draw mode.
using RowConverter = void (*)(const JSAMPLE* samples, BgraPixel* pixels, size_t width);

void ConvertRgbRow(const JSAMPLE* samples, BgraPixel* pixels, size_t width) {
    for (size_t x = 0; x < width; ++x, samples += 3)
        pixels[x] = {samples[2], samples[1], samples[0], 255};
}

void ConvertGrayRow(const JSAMPLE* samples, BgraPixel* pixels, size_t width) {
    for (size_t x = 0; x < width; ++x) pixels[x] = {samples[x], samples[x], samples[x], 255};
}

// Takes the common part of c, m and y as black, but never more than 255 - k.
void ConvertCmykRow(const JSAMPLE* samples, BgraPixel* pixels, size_t width) {
    for (size_t x = 0; x < width; ++x, samples += 4) {
        const int c = samples[0], m = samples[1], y = samples[2], k = samples[3];
        int n = std::min({c, m, y});
        if (n + k > 255) n = 255 - k;
        pixels[x] = {uint8_t(y - n), uint8_t(m - n), uint8_t(c - n), 255};
    }
}

bool IsFourColour(J_COLOR_SPACE space) {
    return space == JCS_CMYK || space == JCS_YCCK;
}

struct DecodeSettings {
    JpegReadPerformance performance;
    bool smoothing;
    JpegScale scale;
    bool multipleScans;
};

void SetParameters(jpeg_decompress_struct& info, const DecodeSettings& settings) {
    info.scale_num = 1;
    info.scale_denom = 1u << unsigned(settings.scale);
    info.do_block_smoothing = settings.smoothing ? TRUE : FALSE;
    // Grayscale comes out as its plain samples, without colour quantisation.
    if (info.jpeg_color_space == JCS_GRAYSCALE) {
        info.out_color_space = JCS_GRAYSCALE;
    } else if (IsFourColour(info.jpeg_color_space)) {
        info.out_color_space = JCS_CMYK;
    } else {
        info.out_color_space = kDirectColourSpace;
    }
    if (settings.performance == jpBestSpeed) {
        info.dct_method = JDCT_IFAST;
        info.dither_mode = JDITHER_ORDERED;
        info.two_pass_quantize = FALSE;
    }
    info.buffered_image = settings.multipleScans ? TRUE : FALSE;
}

RowConverter ConverterFor(const jpeg_decompress_struct& info) {
    switch (info.out_color_space) {
        case JCS_GRAYSCALE:
            return ConvertGrayRow;
        case JCS_CMYK:
            return ConvertCmykRow;
        case JCS_RGB:
            return ConvertRgbRow;
        default:
            return nullptr;  // already in the bitmap's layout
    }
}

// Rows go through a sample buffer and a converter, or straight into the bitmap.
void ReadAllRows(JpegDecompressor& jpeg, Bitmap& bitmap) {
    const jpeg_decompress_struct& info = jpeg.Info();
    const RowConverter convert = ConverterFor(info);
    const size_t width = info.output_width;
    const size_t rowBytes = convert ? width * size_t(info.output_components) : 0;
    std::vector<JSAMPLE> samples(kRowsPerRead * rowBytes);
    std::array<JSAMPROW, kRowsPerRead> rows{};

    const int32_t height = bitmap.Height();
    for (int32_t y = 0; y < height;) {
        const size_t wanted = std::min(kRowsPerRead, size_t(height - y));
        for (size_t i = 0; i < wanted; ++i) {
            rows[i] = convert ? samples.data() + i * rowBytes
                              : reinterpret_cast<JSAMPROW>(bitmap.ScanLine(y + int32_t(i)));
        }
        size_t got = 0;
        Check(jpeg, jpeg.ReadRows(std::span(rows.data(), wanted), got));
        if (got == 0) break;
        for (size_t i = 0; i < got && convert; ++i)
            convert(rows[i], bitmap.ScanLine(y + int32_t(i)), width);
        y += int32_t(got);
    }
    bitmap.MarkModified();
}

ResolutionUnit UnitOf(int jfifUnit) {
    switch (jfifUnit) {
        case 1:
            return ResolutionUnit::PerInch;
        case 2:
            return ResolutionUnit::PerCentimetre;
        default:
            return ResolutionUnit::None;
    }
}

// A second, header-only pass: the JFIF density becomes the bitmap's resolution
// (libjpeg's defaults, no unit and 1 x 1, when the file has no JFIF header).
void ReadResolution(const CompressedData& data, Bitmap& bitmap) {
    JpegDecompressor jpeg;
    data.OpenIn(jpeg, false);
    const detail::JpegDensity density = jpeg.Density();
    bitmap.SetResolutionUnit(UnitOf(density.unit));
    bitmap.SetResolution(float(density.x), float(density.y));
}

}  // namespace

bool JpegReader::Probe(Stream& stream) {
    const int64_t start = stream.Position();
    std::array<uint8_t, 4> bytes{};
    const size_t got = stream.Read(bytes);
    stream.Seek(start);
    return got == bytes.size() && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF &&
           bytes[3] >= 0xC0;
}

void JpegReader::ApplyLoadOptions(const LoadOptions& options) {
    savedPerformance_ = performance_;
    if (options.JpegFastDecode) performance_ = jpBestSpeed;
}

void JpegReader::RestoreLoadOptions() {
    performance_ = savedPerformance_;
}

void JpegReader::DecodeBitmap(Stream& stream, Bitmap& bitmap) {
    const CompressedData data(stream);
    if (data.Empty()) return;
    DecodePixels(data, bitmap);
    ReadResolution(data, bitmap);
}

void JpegReader::DecodePixels(const CompressedData& data, Bitmap& bitmap) {
    JpegDecompressor jpeg;
    data.OpenIn(jpeg, true);
    jpeg_decompress_struct& info = jpeg.Info();
    bool multipleScans = false;
    Check(jpeg, jpeg.HasMultipleScans(multipleScans));
    grayScale_ = info.jpeg_color_space == JCS_GRAYSCALE;
    progressiveEncoding_ = multipleScans;

    SetParameters(info, {performance_, smoothing_, scale_, multipleScans});
    Check(jpeg, jpeg.CalculateOutputSize());
    // Checked and sized before libjpeg allocates its buffers (a whole
    // coefficient image for multi-scan files), so that a declared size costs
    // no memory before it passes the limits.
    bitmap.CheckHeaderSize(info.output_width, info.output_height);
    bitmap.SetSize(int32_t(info.output_width), int32_t(info.output_height));
    Check(jpeg, jpeg.Start());
    ReadAllRows(jpeg, bitmap);
    Check(jpeg, jpeg.Finish());
}

}  // namespace velmora

#pragma once

#include <cstdint>
#include <span>

#include "image/bitmap_reader.h"

namespace velmora {

namespace detail {
class CompressedData;
}

enum JpegReadPerformance { jpBestQuality, jpBestSpeed };

enum JpegScale { jsFullSize, jsHalf, jsQuarter, jsEighth };

// Decodes JPEG files through libjpeg into a Bitmap, opaque, with the JFIF
// density as the bitmap's resolution.
class JpegReader : public BitmapReader {
public:
    bool Probe(Stream& stream) override;

    // The load option JpegFastDecode switches to jpBestSpeed for one load.
    void ApplyLoadOptions(const LoadOptions& options) override;
    void RestoreLoadOptions() override;

    JpegReadPerformance Performance() const { return performance_; }
    void SetPerformance(JpegReadPerformance performance) { performance_ = performance; }
    bool Smoothing() const { return smoothing_; }
    void SetSmoothing(bool on) { smoothing_ = on; }
    JpegScale Scale() const { return scale_; }
    void SetScale(JpegScale scale) { scale_ = scale; }

    // What the last decode found in the file.
    bool GrayScale() const { return grayScale_; }
    bool ProgressiveEncoding() const { return progressiveEncoding_; }

protected:
    void DecodeBitmap(Stream& stream, Bitmap& bitmap) override;

private:
    void DecodePixels(const detail::CompressedData& data, Bitmap& bitmap);

    JpegReadPerformance performance_ = jpBestQuality;
    JpegReadPerformance savedPerformance_ = jpBestQuality;
    bool smoothing_ = false;
    JpegScale scale_ = jsFullSize;
    bool grayScale_ = false;
    bool progressiveEncoding_ = false;
};

}  // namespace velmora

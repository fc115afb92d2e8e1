#pragma once

#include <cstdint>
#include <vector>

#include "platform/codec.h"

namespace velmora {

// Writes an uncompressed (or RLE4/RLE8) Windows bitmap with a 40-byte information
// header, bottom row first. Depths of 8 bits or less need the image's palette.
class BasicBmpWriter : public ImageWriter {
  public:
    int BitsPerPixel() const { return bitsPerPixel_; }
    // One of 1, 4, 8, 15, 16, 24, 32; anything else raises "Invalid color depth".
    void SetBitsPerPixel(int bits);
    // "Image too big" when even the file without a colour table overflows
    // the header's 32-bit size field.
    void CheckImageSize(int32_t width, int32_t height) const override;
    bool RLECompress() const { return rleCompress_; }
    void SetRLECompress(bool on) { rleCompress_ = on; }
    // Pixels per metre written when the subclass supplies none.
    int32_t HorizontalResolution() const { return resolutionX_; }
    int32_t VerticalResolution() const { return resolutionY_; }

  protected:
    void WriteImage(Stream& stream, Image& image) override;
    virtual void WriteHeaders(Stream& stream, Image& image);
    void SetResolution(int32_t x, int32_t y) {
        resolutionX_ = x;
        resolutionY_ = y;
    }

  private:
    void WriteColorTable(Stream& stream);
    void WritePixels(Stream& stream, Image& image, int64_t rowSize);

    int bitsPerPixel_ = 24;
    bool rleCompress_ = false;
    int32_t resolutionX_ = 100;
    int32_t resolutionY_ = 100;
    uint32_t compression_ = 0;
    uint32_t colorsUsed_ = 0;
    uint32_t imageSize_ = 0;
    std::vector<uint32_t> colorTable_;
};

// The writer for saving a Bitmap: writes the bitmap's own resolution, and at 8 bits
// or less may write a grey-scale copy instead of the image's palette.
class BmpWriter final : public BasicBmpWriter {
  public:
    bool GrayScale() const { return grayScale_; }
    // Changing the setting also switches the depth to 8 bits per pixel.
    void SetGrayScale(bool on);

  protected:
    void WriteImage(Stream& stream, Image& image) override;
    void WriteHeaders(Stream& stream, Image& image) override;

  private:
    void TakeResolutionFrom(Image& image);

    bool grayScale_ = false;
};

}  // namespace velmora

#pragma once

#include <cstdint>

#include "image/bitmap_reader.h"

namespace velmora {

// What the reader does with the alpha bytes of a 32-bit file.
enum class BmpAlphaRule {
    StoredAlpha,  // taken as stored, so all-zero alpha makes the image invisible
    AutoOpaque    // a 32-bit file whose alpha bytes are all 0 loads opaque
};

// Windows bitmap reader: core and information headers, 1 to 32 bits per pixel,
// RLE4, RLE8 and bit fields, rows bottom-up or top-down.
class BmpReader : public BitmapReader {
  public:
    bool Probe(Stream& stream) override;
    ImageHeaderInfo ReadHeaderInfo(Stream& stream) override;

    void ApplyLoadOptions(const LoadOptions& options) override;
    void RestoreLoadOptions() override;

    BmpAlphaRule AlphaRule() const { return alphaRule_; }
    void SetAlphaRule(BmpAlphaRule rule) { alphaRule_ = rule; }

  protected:
    void DecodeBitmap(Stream& stream, Bitmap& bitmap) override;

  private:
    BmpAlphaRule alphaRule_ = BmpAlphaRule::StoredAlpha;
    BmpAlphaRule savedAlphaRule_ = BmpAlphaRule::StoredAlpha;
    uint32_t pixelDataOffset_ = 0;
};

}  // namespace velmora

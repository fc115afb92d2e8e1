/*
 * Declares a bitmap writer that stores a pixel depth, 24 unless changed, and a final subclass that
 * adds nothing.
 */
#pragma once

#include "platform/codec.h"

namespace velmora {

class BasicBmpWriter : public ImageWriter {
public:
    int BitsPerPixel() const { return bitsPerPixel_; }
    void SetBitsPerPixel(int bits) { bitsPerPixel_ = bits; }

protected:
    void WriteImage(Stream& stream, Image& image) override;

private:
    int bitsPerPixel_ = 24;
};

class BmpWriter final : public BasicBmpWriter {};

}  // namespace velmora

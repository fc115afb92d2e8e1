#pragma once

#include "platform/codec.h"

namespace velmora {

// Deflate levels of the image data.
enum ZlibLevel { clnone, clfastest, cldefault, clmax };

// What a write found in the image's alpha channel.
enum class AlphaClass { Opaque, KeyColor, FullAlpha };

// A PNG writer whose alpha channel can be switched off.
class CustomPngWriter : public ImageWriter {
public:
    virtual bool KeepAlpha() const = 0;
    virtual void SetKeepAlpha(bool keep) = 0;
};

class PngWriter final : public CustomPngWriter {
public:
    bool KeepAlpha() const override { return keepAlpha_; }
    void SetKeepAlpha(bool keep) override { keepAlpha_ = keep; }
    bool IndexedColor() const { return indexedColor_; }
    void SetIndexedColor(bool indexed) { indexedColor_ = indexed; }
    bool GrayScale() const { return grayScale_; }
    void SetGrayScale(bool gray) { grayScale_ = gray; }
    bool WordSized() const { return wordSized_; }
    void SetWordSized(bool word) { wordSized_ = word; }
    ZlibLevel CompressionLevel() const { return compressionLevel_; }
    void SetCompressionLevel(ZlibLevel level) { compressionLevel_ = level; }

    // The decision of the last write: whether the stream stores transparency,
    // and as a key colour (tRNS) or as an alpha channel or palette alphas.
    enum AlphaClass AlphaClass() const { return alphaClass_; }
    const Color16& TransparentKey() const { return transparentKey_; }

protected:
    void WriteImage(Stream& stream, Image& image) override;

private:
    bool keepAlpha_ = true;
    bool indexedColor_ = false;
    bool grayScale_ = false;
    bool wordSized_ = false;
    ZlibLevel compressionLevel_ = cldefault;

    enum AlphaClass alphaClass_ = AlphaClass::Opaque;
    Color16 transparentKey_;
};

}  // namespace velmora

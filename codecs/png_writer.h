#pragma once

#include "platform/codec.h"

namespace velmora {

class PngWriter final : public ImageWriter {
public:
    bool KeepAlpha() const { return keepAlpha_; }
    void SetKeepAlpha(bool keep) { keepAlpha_ = keep; }

protected:
    void WriteImage(Stream& stream, Image& image) override;

private:
    bool keepAlpha_ = true;
};

}  // namespace velmora

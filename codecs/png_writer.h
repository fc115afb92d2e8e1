/*
 * Carries the PNG options a caller sets on the writer; by default alpha is kept, and neither
 * indexed colour nor word-sized output is asked for.
 */
#pragma once

#include "platform/codec.h"

namespace velmora {

class PngWriter final : public ImageWriter {
public:
    bool KeepAlpha() const { return keepAlpha_; }
    void SetKeepAlpha(bool keep) { keepAlpha_ = keep; }
    void SetIndexedColor(bool indexed) { indexedColor_ = indexed; }
    void SetWordSized(bool wordSized) { wordSized_ = wordSized; }

protected:
    void WriteImage(Stream& stream, Image& image) override;

private:
    bool keepAlpha_ = true;
    bool indexedColor_ = false;
    bool wordSized_ = false;
};

}  // namespace velmora

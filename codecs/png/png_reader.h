#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/bitmap_reader.h"

namespace velmora {

namespace detail {
struct PngReaderState;
}

class PngReader : public BitmapReader {
public:
    PngReader();
    ~PngReader() override;
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the signature and the first chunk; true for a usable IHDR.
    bool Probe(Stream& stream) override;
    ImageHeaderInfo ReadHeaderInfo(Stream& stream) override;

    // A preview decode keeping only every 2^k-th row, with k as large as
    // keeps at least `heightHint` rows. The width hint is not used.
    struct Draft {
        std::unique_ptr<Bitmap> bitmap;
        int64_t fullWidth = 0;
        int64_t fullHeight = 0;
    };
    static Draft ReadDraft(Stream& stream, int32_t widthHint, int32_t heightHint);

    // 0 decodes every row; see ReadDraft.
    void SetDraftMinHeight(int32_t rows) { draftMinHeight_ = rows; }

    // Animation frames collected by the last decode (never decoded themselves).
    int FrameCount() const;
    // The frame the default image belongs to, or -1.
    int DefaultFrameIndex() const;

    // Every colour type but the palette clears invisible pixels as it converts them.
    bool LeftInvisiblePixelsClear() const override { return invisibleCleared_; }

protected:
    void DecodeBitmap(Stream& stream, Bitmap& bitmap) override;

private:
    int32_t draftMinHeight_ = 0;
    bool invisibleCleared_ = false;
    std::unique_ptr<detail::PngReaderState> state_;
};

}  // namespace velmora

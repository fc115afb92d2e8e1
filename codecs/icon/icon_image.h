#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/icon/icon_cursor.h"
#include "image/bitmap.h"
#include "platform/stream.h"

namespace velmora {

// The images of an ICO or CUR file, decoded one at a time on request. Unlike the
// icon container it keeps whatever the file holds: repeated sizes, and
// directory sizes that disagree with the images.
class CustomIconImage {
public:
    virtual ~CustomIconImage() = default;
    CustomIconImage(const CustomIconImage&) = delete;
    CustomIconImage& operator=(const CustomIconImage&) = delete;

    // Reads the file from the stream's position: the header, the directory and
    // the file's bytes as far as the images reach. Sizes come from the images
    // themselves; an image whose directory size is too short is read as far as it needs.
    void LoadFromStream(Stream& stream);
    // Writes the file as it was read, without bytes after its last image.
    void SaveToStream(Stream& stream) const;

    int Count() const { return int(images_.size()); }
    int32_t ImageWidth(int index) const { return Image(index).summary.width; }
    int32_t ImageHeight(int index) const { return Image(index).summary.height; }
    int32_t ImageBitDepth(int index) const { return Image(index).summary.bitDepth; }

    int Current() const { return current_; }
    void SetCurrent(int index);

    // Decodes the current image into `pixels` (images without an alpha channel
    // come out opaque) and its transparency mask, one byte per pixel, top row
    // first, 1 where the pixel is transparent; the mask stays empty for a PNG or
    // BMP image, whose alpha is its mask. Returns whether the image has alpha.
    bool ReadCurrentImage(Bitmap& pixels, std::vector<uint8_t>& mask) const;
    virtual HotSpotPoint CurrentHotSpot() const = 0;

protected:
    CustomIconImage() = default;
    HotSpotPoint CursorHotSpot() const;

private:
    struct ImageRecord {
        IconImageSummary summary;
        uint32_t offset = 0;
        uint32_t declaredSize = 0;
        HotSpotPoint hotSpot;
    };

    const ImageRecord& Image(int index) const;
    void ReadFileBytes(Stream& stream, int64_t start, uint64_t count);

    std::vector<uint8_t> file_;  // from the header as far as the images reach
    std::vector<ImageRecord> images_;
    int current_ = -1;
};

class IconImage final : public CustomIconImage {
public:
    HotSpotPoint CurrentHotSpot() const override { return {}; }
};

class CursorImage final : public CustomIconImage {
public:
    HotSpotPoint CurrentHotSpot() const override { return CursorHotSpot(); }
};

}  // namespace velmora

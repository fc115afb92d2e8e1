#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/bitmap_reader.h"

namespace velmora {

class CustomIconImage;

// Reads one image of an icon or cursor file: by default the largest, and among
// images of that size the deepest.
class IcoOrCurReader : public BitmapReader {
public:
    // Below 1 stands for 65536: the largest image wins.
    int32_t PreferredWidth() const { return preferredWidth_; }
    int32_t PreferredHeight() const { return preferredHeight_; }
    void SetPreferredWidth(int32_t width) { preferredWidth_ = width; }
    void SetPreferredHeight(int32_t height) { preferredHeight_ = height; }

    bool Probe(Stream& stream) override;

protected:
    // The resource types of the file header that this reader takes.
    virtual std::vector<uint16_t> AcceptedTypes() const = 0;
    // A new decoder of the class this reader decodes with.
    virtual std::unique_ptr<CustomIconImage> CreateIconImage() const = 0;
    void DecodeBitmap(Stream& stream, Bitmap& bitmap) override;

private:
    int32_t preferredWidth_ = 0;
    int32_t preferredHeight_ = 0;
};

class IcoReader final : public IcoOrCurReader {
protected:
    std::vector<uint16_t> AcceptedTypes() const override { return {1, 2}; }
    std::unique_ptr<CustomIconImage> CreateIconImage() const override;
};

class CurReader final : public IcoOrCurReader {
protected:
    std::vector<uint16_t> AcceptedTypes() const override { return {2}; }
    std::unique_ptr<CustomIconImage> CreateIconImage() const override;
};

}  // namespace velmora

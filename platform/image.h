#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// The image model's colour: 16 bits a channel, straight alpha.
struct Color16 {
    uint16_t red = 0;
    uint16_t green = 0;
    uint16_t blue = 0;
    uint16_t alpha = 0;

    friend bool operator==(const Color16&, const Color16&) = default;
};

class Palette {
public:
    int Count() const { return int(colors_.size()); }
    const Color16& operator[](int index) const { return colors_[size_t(index)]; }
    void Add(const Color16& color) { colors_.push_back(color); }
    void Clear() { colors_.clear(); }
    // Index of the first entry equal in all four channels, or -1.
    int IndexOf(const Color16& color) const;

private:
    std::vector<Color16> colors_;
};

// Base of every image the codecs read into or write from.
class Image {
public:
    virtual ~Image() = default;

    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    virtual void SetSize(int32_t width, int32_t height) = 0;

    virtual void SetColor(int32_t x, int32_t y, const Color16& color) = 0;
    // Four zero words outside the image.
    virtual Color16 GetColor(int32_t x, int32_t y) const = 0;

    // Stores the palette entry's colour; does nothing for an index the palette lacks.
    virtual void SetPaletteIndex(int32_t x, int32_t y, int index);
    // The palette's index of the pixel's colour; 0 outside the image or when absent.
    virtual int GetPaletteIndex(int32_t x, int32_t y) const;

    bool UsesPalette() const { return usesPalette_; }
    void SetUsesPalette(bool on) { usesPalette_ = on; }
    Palette& GetPalette() { return palette_; }
    const Palette& GetPalette() const { return palette_; }

private:
    bool usesPalette_ = false;
    Palette palette_;
};

}  // namespace velmora

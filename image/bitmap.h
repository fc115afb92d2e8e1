#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/codec.h"
#include "platform/image.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace velmora {

struct BgraPixel {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t alpha = 0;

    friend bool operator==(const BgraPixel&, const BgraPixel&) = default;
};
static_assert(sizeof(BgraPixel) == 4);

inline constexpr BgraPixel TransparentPixel{0, 0, 0, 0};

inline Color16 PixelToColor16(BgraPixel p) {
    return {uint16_t(p.red * 257), uint16_t(p.green * 257), uint16_t(p.blue * 257),
            uint16_t(p.alpha * 257)};
}

inline uint8_t Color16ChannelToByte(uint16_t v) {
    return uint8_t((unsigned(v) + 127 - (unsigned(v) >> 8)) >> 8);
}

// Colours round, alpha truncates: 0x00FF gives colour 1 but alpha 0.
inline BgraPixel Color16ToPixel(const Color16& c) {
    return {Color16ChannelToByte(c.blue), Color16ChannelToByte(c.green),
            Color16ChannelToByte(c.red), uint8_t(c.alpha >> 8)};
}

// The most pixels one load may declare, 2^28 (a 1 GiB bitmap) unless changed;
// 0 leaves only the bitmap's own limit. One setting for the whole program.
inline constexpr int64_t kDefaultMaxLoadPixels = int64_t(1) << 28;
int64_t MaxLoadPixels();
void SetMaxLoadPixels(int64_t count);
// "Image too big" over what a bitmap can hold, "Image too big (W x H pixels;
// the limit is N)" over MaxLoadPixels.
void CheckPixelLimits(int64_t width, int64_t height);

enum class RowOrder { TopRowFirst = 0, BottomRowFirst = 1 };

enum class DrawMode { Blend, Replace };

enum class ResolutionUnit { None = 0, PerInch = 1, PerCentimetre = 2 };

// The one conversion between the units: 2.54 in double precision, the result held as a float.
inline float PerCentimetreFromPerInch(float perInch) {
    return float(double(perInch) / 2.54);
}
inline float PerInchFromPerCentimetre(float perCentimetre) {
    return float(double(perCentimetre) * 2.54);
}

enum ResampleFilter {
    rfBox,
    rfLinear,
    rfHalfCosine,
    rfCosine,
    rfBicubic,
    rfMitchell,
    rfSpline,
    rfLanczos2,
    rfLanczos3,
    rfLanczos4,
    rfBestQuality
};

enum ResampleKind { rkStretch = 0, rkFine = 1 };

struct ClipRectangle {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct HotSpotPoint {
    int32_t x = 0, y = 0;
};

// The in-memory BGRA image, rows stored bottom row first.
class Bitmap final : public Image {
public:
    Bitmap() = default;
    Bitmap(int32_t width, int32_t height);
    // Loads the file with no options; errors pass to the caller.
    explicit Bitmap(const std::string& fileName);
    ~Bitmap() override;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    static std::unique_ptr<Bitmap> CreateBlank(int32_t width, int32_t height);
    std::unique_ptr<Bitmap> Duplicate() const;

    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    int32_t PixelCount() const { return width_ * height_; }
    int32_t RowSize() const { return width_ * 4; }
    size_t ByteCount() const { return size_t(PixelCount()) * 4; }
    enum RowOrder RowOrder() const { return RowOrder::BottomRowFirst; }

    // Raises "Image too big" before anything changes when width x height
    // exceeds 2,147,483,647.
    void SetSize(int32_t width, int32_t height) override;

    // Readers call this with the size their header declares, before they
    // allocate for it: "Image too big" over the bitmap's own limit, "Image too
    // big (W x H pixels; the limit is N)" over MaxLoadPixels, then the check the
    // owner set, so that an output that could never be written fails first.
    void CheckHeaderSize(int64_t width, int64_t height);
    using SizeCheck = std::function<void(int32_t width, int32_t height)>;
    void SetHeaderSizeCheck(SizeCheck check) { headerSizeCheck_ = std::move(check); }

    uint8_t* PixelData() { return pixels_.get(); }
    const uint8_t* PixelData() const { return pixels_.get(); }
    // Row y counted from the top; "Scanline: out of bounds" outside.
    BgraPixel* ScanLine(int32_t y);
    const BgraPixel* ScanLine(int32_t y) const;
    // No bounds check: the caller keeps x and y inside.
    BgraPixel* PixelAddress(int32_t x, int32_t y) {
        return reinterpret_cast<BgraPixel*>(pixels_.get()) + RowStart(y) + x;
    }
    const BgraPixel* PixelAddress(int32_t x, int32_t y) const {
        return reinterpret_cast<const BgraPixel*>(pixels_.get()) + RowStart(y) + x;
    }

    void SetPixel(int32_t x, int32_t y, BgraPixel pixel);
    void SetColor(int32_t x, int32_t y, const Color16& color) override;
    Color16 GetColor(int32_t x, int32_t y) const override;
    // Stores the palette entry whatever the draw mode; nothing for an index the palette lacks.
    void SetPaletteIndex(int32_t x, int32_t y, int index) override;

    const ClipRectangle& ClipRect() const { return clipRect_; }
    void ResetClip() { clipRect_ = {0, 0, width_, height_}; }
    enum DrawMode DrawMode() const { return drawMode_; }
    void SetDrawMode(enum DrawMode mode) { drawMode_ = mode; }

    bool HasTransparency() const;
    bool HasPartialTransparency() const;
    bool IsFullyTransparent() const;
    bool IsAllZero() const;
    void ZeroInvisiblePixels();

    void MarkModified() { modified_ = true; }
    bool IsModified() const { return modified_; }

    enum ResolutionUnit ResolutionUnit() const { return resolutionUnit_; }
    // Converts the stored values between per inch and per centimetre.
    void SetResolutionUnit(enum ResolutionUnit unit);
    float ResolutionX() const { return resolutionX_; }
    float ResolutionY() const { return resolutionY_; }
    void SetResolution(float x, float y) {
        resolutionX_ = x;
        resolutionY_ = y;
    }

    Bitmap* XorMask() { return xorMask_.get(); }
    const Bitmap* XorMask() const { return xorMask_.get(); }
    Bitmap& CreateXorMask();
    void DiscardXorMask() { xorMask_.reset(); }

    ResampleFilter GetResampleFilter() const { return resampleFilter_; }
    void SetResampleFilter(ResampleFilter filter) { resampleFilter_ = filter; }
    HotSpotPoint HotSpot() const { return hotSpot_; }
    void SetHotSpot(HotSpotPoint spot) { hotSpot_ = spot; }

    // A new bitmap of the given size, owned by the caller (see resample.cpp).
    std::unique_ptr<Bitmap> Resample(int32_t newWidth, int32_t newHeight,
                                     ResampleKind kind = rkStretch,
                                     bool copyProperties = true) const;

    // By name, 32-bit BMPs whose alpha bytes are all 0 load opaque, as browsers show them.
    void LoadFromFile(const std::string& fileName);
    void LoadFromFile(const std::string& fileName, const LoadOptions& options);
    // Detects by content alone; keeps invisible colours unless options say otherwise.
    void LoadFromStream(Stream& stream);
    void LoadFromStream(Stream& stream, const LoadOptions& options);
    void LoadFromStream(Stream& stream, ImageReader& reader);
    void LoadFromStream(Stream& stream, ImageReader& reader, const LoadOptions& options);
    void SaveToFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName, ImageWriter& writer);

private:
    size_t RowStart(int32_t y) const { return size_t(height_ - 1 - y) * size_t(width_); }
    bool InsideClip(int32_t x, int32_t y) const {
        return x >= clipRect_.left && x < clipRect_.right && y >= clipRect_.top &&
               y < clipRect_.bottom;
    }
    void BlendPixel(int32_t x, int32_t y, BgraPixel pixel);
    std::span<const uint32_t> Words() const;

    int32_t width_ = 0;
    int32_t height_ = 0;
    ByteBuffer pixels_;
    ClipRectangle clipRect_;
    enum DrawMode drawMode_ = DrawMode::Blend;
    enum ResolutionUnit resolutionUnit_ = ResolutionUnit::None;
    float resolutionX_ = 0;
    float resolutionY_ = 0;
    bool modified_ = false;
    std::unique_ptr<Bitmap> xorMask_;
    ResampleFilter resampleFilter_ = rfHalfCosine;
    HotSpotPoint hotSpot_;
    SizeCheck headerSizeCheck_;
    // While a load runs: SetSize checks the header limits too, and a failed
    // allocation names the declared size.
    bool loading_ = false;
    int64_t declaredWidth_ = -1;
    int64_t declaredHeight_ = -1;
};

}  // namespace velmora

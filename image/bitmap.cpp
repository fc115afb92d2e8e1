/*
 * Implements the in-memory BGRA image: sizing, pixel access, transparency scans, and the entry
 * points for loading and saving. SetSize is the one place that allocates pixel storage, and during
 * a load it also applies the header limits. File and stream loads alike end in the LoadFromStream
 * overload taking a reader and options, which sets the loading state and hands the work to
 * LoadBitmapFromStream. The load limit is a single atomic shared by the whole program; everything
 * else belongs to one bitmap and has no locking.
 */
#include "image/bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "image/codec_registry.h"
#include "platform/errors.h"
#include "platform/helper_thread.h"
#include "platform/memory.h"

namespace velmora {

namespace {

#ifdef VELMORA_FUZZ_MAX_PIXELS
// Fuzz builds: a declared size alone must not be able to exhaust the fuzzer's memory.
constexpr int64_t kMaxPixelCount = VELMORA_FUZZ_MAX_PIXELS;
#else
// The largest int32_t, so PixelCount's 32-bit product cannot overflow: 46340 x 46340 is
// 2,147,395,600 and fits, 46341 x 46341 is 2,147,488,281 and is refused.
constexpr int64_t kMaxPixelCount = 2147483647;
#endif
// What SetSize could ever hold; above it the message stays the plain one.
constexpr int64_t kBitmapPixelLimit = 2147483647;

#ifdef VELMORA_FUZZ_MAX_PIXELS
constexpr int64_t kInitialMaxLoadPixels =
    std::min<int64_t>(kDefaultMaxLoadPixels, VELMORA_FUZZ_MAX_PIXELS);
#else
constexpr int64_t kInitialMaxLoadPixels = kDefaultMaxLoadPixels;
#endif

// Relaxed access is enough because the number stands alone: no other data is published through it.
std::atomic<int64_t> maxLoadPixels{kInitialMaxLoadPixels};

std::string TooBigMessage(int64_t width, int64_t height, int64_t limit) {
    return "Image too big (" + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; the limit is " + std::to_string(limit) + ")";
}

std::string NotEnoughMemoryMessage(int64_t width, int64_t height) {
    return "Not enough memory to load a " + std::to_string(width) + " x " + std::to_string(height) +
           " image";
}

}  // namespace

int64_t MaxLoadPixels() {
    return maxLoadPixels.load(std::memory_order_relaxed);
}

void SetMaxLoadPixels(int64_t count) {
    // A negative count is stored as 0, which CheckPixelLimits takes as no configured limit.
    maxLoadPixels.store(std::max<int64_t>(count, 0), std::memory_order_relaxed);
}

Bitmap::Bitmap(int32_t width, int32_t height) { SetSize(width, height); }

Bitmap::Bitmap(const std::string& fileName) { LoadFromFile(fileName); }

Bitmap::~Bitmap() = default;

std::unique_ptr<Bitmap> Bitmap::CreateBlank(int32_t width, int32_t height) {
    return std::make_unique<Bitmap>(width, height);
}

// SetSize gives the copy a full clip rectangle, and its draw mode starts as Blend; the source's
// clip, draw mode and header check are not carried over. An XOR mask is copied deeply, so the two
// bitmaps share no storage.
std::unique_ptr<Bitmap> Bitmap::Duplicate() const {
    auto copy = CreateBlank(width_, height_);
    if (pixels_) std::memcpy(copy->pixels_.get(), pixels_.get(), ByteCount());
    copy->resolutionUnit_ = resolutionUnit_;
    copy->resolutionX_ = resolutionX_;
    copy->resolutionY_ = resolutionY_;
    copy->resampleFilter_ = resampleFilter_;
    copy->hotSpot_ = hotSpot_;
    if (xorMask_) copy->xorMask_ = xorMask_->Duplicate();
    return copy;
}

void Bitmap::SetSize(int32_t width, int32_t height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    // An unchanged size keeps the existing pixels, clip and XOR mask; a caller that needs a blank
    // image of the same size must clear it itself.
    if (width == width_ && height == height_) return;
    // Widened to 64 bits before multiplying, since two int32_t sides can overflow a 32-bit
    // product.
    if (int64_t(width) * height > kMaxPixelCount) throw OutOfMemoryError("Image too big");
    if (loading_) CheckHeaderSize(width, height);

    // The new block is allocated before any member changes, so a failure leaves the old image
    // intact. The price is that both blocks exist for a moment. A size with a zero side keeps an
    // empty block but still records both sides.
    ByteBuffer block;
    if (width > 0 && height > 0) {
        try {
            block = AllocateZeroedBytes(size_t(width) * size_t(height) * 4);
        } catch (const std::bad_alloc&) {
            if (loading_) throw OutOfMemoryError(NotEnoughMemoryMessage(width, height));
            throw OutOfMemoryError();
        }
    }
    pixels_ = std::move(block);
    width_ = width;
    height_ = height;
    clipRect_ = {0, 0, width, height};
    // The mask had the old dimensions, so it cannot outlive a change of size.
    xorMask_.reset();
    MarkModified();
}

void CheckPixelLimits(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return;
    // Sides checked first, so that the product fits in 64 bits.
    if (width > kBitmapPixelLimit || height > kBitmapPixelLimit ||
        width * height > kBitmapPixelLimit)
        throw OutOfMemoryError("Image too big");
    const int64_t limit = MaxLoadPixels();
    // Equality passes: at the default of 268,435,456 a 16384 x 16384 image loads and a 16385 x
    // 16384 one is refused.
    if (limit > 0 && width * height > limit)
        throw OutOfMemoryError(TooBigMessage(width, height, limit));
}

void Bitmap::CheckHeaderSize(int64_t width, int64_t height) {
    // Recorded before the checks and before any allocation, so that a later std::bad_alloc can be
    // reported with these dimensions. Negative sides become 0.
    declaredWidth_ = width = std::max<int64_t>(width, 0);
    declaredHeight_ = height = std::max<int64_t>(height, 0);
    CheckPixelLimits(width, height);
    // Runs after CheckPixelLimits, which has already bounded both positive sides to 2,147,483,647,
    // so the casts to int32_t lose nothing.
    if (headerSizeCheck_ && width > 0 && height > 0)
        headerSizeCheck_(int32_t(width), int32_t(height));
}

// The pointer covers one row of Width() pixels and goes stale once SetSize changes the size. As
// rows are stored bottom first, the next row down the image lies at a lower address.
BgraPixel* Bitmap::ScanLine(int32_t y) {
    if (y < 0 || y >= height_) throw RangeError("Scanline: out of bounds");
    return PixelAddress(0, y);
}

const BgraPixel* Bitmap::ScanLine(int32_t y) const {
    if (y < 0 || y >= height_) throw RangeError("Scanline: out of bounds");
    return PixelAddress(0, y);
}

void Bitmap::SetPixel(int32_t x, int32_t y, BgraPixel pixel) {
    if (!InsideClip(x, y)) return;
    *PixelAddress(x, y) = pixel;
    MarkModified();
}

// Source-over blending with straight, not premultiplied, colours. For alpha 128 over an opaque
// pixel, a is 128, b is 255 * 127 / 255 = 127 and total is 255; a channel of 200 over 100 then
// gives (25600 + 12700 + 127) / 255 = 150.
void Bitmap::BlendPixel(int32_t x, int32_t y, BgraPixel pixel) {
    // Leaving at alpha 0 also keeps total above zero, so the division in mix is defined even over
    // a fully transparent pixel.
    if (!InsideClip(x, y) || pixel.alpha == 0) return;
    if (pixel.alpha == 255) return SetPixel(x, y, pixel);
    BgraPixel& under = *PixelAddress(x, y);
    const unsigned a = pixel.alpha;
    const unsigned b = under.alpha * (255 - a) / 255;
    const unsigned total = a + b;
    auto mix = [&](uint8_t top, uint8_t bottom) {
        return uint8_t((top * a + bottom * b + total / 2) / total);
    };
    // The braces build the whole new pixel before the assignment, so each mix call still reads the
    // old channels of under.
    under = {mix(pixel.blue, under.blue), mix(pixel.green, under.green), mix(pixel.red, under.red),
             uint8_t(total)};
    MarkModified();
}

void Bitmap::SetColor(int32_t x, int32_t y, const Color16& color) {
    if (drawMode_ == DrawMode::Replace) {
        SetPixel(x, y, Color16ToPixel(color));
    } else {
        BlendPixel(x, y, Color16ToPixel(color));
    }
}

void Bitmap::SetPaletteIndex(int32_t x, int32_t y, int index) {
    if (index < 0 || index >= GetPalette().Count()) return;
    SetPixel(x, y, Color16ToPixel(GetPalette()[index]));
}

// Reads are bounded by the image, not by the clip rectangle. Outside it, the result is a default
// Color16.
Color16 Bitmap::GetColor(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    return PixelToColor16(*PixelAddress(x, y));
}

// Pixels read as little-endian words: alpha is the top byte.
std::span<const uint32_t> Bitmap::Words() const {
    return {reinterpret_cast<const uint32_t*>(pixels_.get()), size_t(PixelCount())};
}

bool Bitmap::HasTransparency() const {
    // A block at a time, so that the test vectorises: the alpha bytes of a block
    // ANDed together stay 0xFF only if every one of them is.
    const auto words = Words();
    constexpr size_t kBlock = 64;
    size_t start = 0;
    for (; start + kBlock <= words.size(); start += kBlock) {
        uint32_t all = 0xFFFFFFFFu;
        for (size_t i = start; i < start + kBlock; ++i) all &= words[i];
        if (all < 0xFF000000u) return true;
    }
    // The last words.size() % 64 pixels, which did not fill a block, are tested one by one.
    return std::any_of(words.begin() + ptrdiff_t(start), words.end(),
                       [](uint32_t w) { return w < 0xFF000000u; });
}

bool Bitmap::HasPartialTransparency() const {
    // The unsigned subtraction folds two tests into one: alpha 0 wraps to 4,294,967,295 and 255
    // becomes 254, both failing, while 1 to 254 become 0 to 253 and pass. An image of only opaque
    // and fully transparent pixels therefore gives false.
    return std::ranges::any_of(Words(), [](uint32_t w) { return (w >> 24) - 1 < 254; });
}

bool Bitmap::IsFullyTransparent() const {
    // A word up to 0x00FFFFFF has alpha 0, whatever its colour. An empty bitmap gives true, here
    // and in IsAllZero.
    return std::ranges::all_of(Words(), [](uint32_t w) { return w <= 0x00FFFFFFu; });
}

bool Bitmap::IsAllZero() const {
    return std::ranges::all_of(Words(), [](uint32_t w) { return w == 0; });
}

void Bitmap::ZeroInvisiblePixels() {
    auto* words = reinterpret_cast<uint32_t*>(pixels_.get());
    const size_t count = size_t(PixelCount());
    // Block by block: blocks without an invisible coloured pixel (most of an
    // opaque image) are only read; the others are cleared branch-free.
    constexpr size_t kBlock = 64;
    const auto clear = [words](size_t from, size_t to) {
        for (size_t start = from; start < to; start += kBlock) {
            const size_t end = std::min(to, start + kBlock);
            bool any = false;
            // True for words 1 to 0x00FFFFFF, meaning alpha 0 with some colour left. A word that
            // is already 0 wraps to the maximum and does not count, so cleared blocks are not
            // written again.
            for (size_t i = start; i < end; ++i) any |= words[i] - 1 < 0x00FFFFFFu;
            if (!any) continue;
            // The comparison gives 1 or 0, and negating it gives a mask of all ones or all zeros:
            // 0x80102030 is kept, 0x00102030 becomes 0.
            for (size_t i = start; i < end; ++i) words[i] &= -uint32_t(words[i] > 0x00FFFFFFu);
        }
    };
    // A large image's second half on the helper thread: each pixel stands alone.
    constexpr size_t kWorthAThread = size_t(1) << 20;
    if (count >= kWorthAThread && HelperThread::Available()) {
        // Rounded down to a whole block, so the two ranges are disjoint and the first ends on a
        // block boundary. For 1,048,700 pixels, half is 524,350 / 64 * 64 = 524,288.
        const size_t half = count / 2 / kBlock * kBlock;
        HelperThread::Task second = HelperThread::Start([&] { clear(half, count); });
        clear(0, half);
        // The task holds references to clear, half and count, so it has to finish before this
        // scope ends.
        second.Wait();
    } else {
        clear(0, count);
    }
    MarkModified();
}

// Values are converted only between the two physical units: 72 per inch becomes about 28.35 per
// centimetre. To or from None, the numbers stay and only the unit changes.
void Bitmap::SetResolutionUnit(enum ResolutionUnit unit) {
    if (resolutionUnit_ == ResolutionUnit::PerCentimetre && unit == ResolutionUnit::PerInch) {
        resolutionX_ = PerInchFromPerCentimetre(resolutionX_);
        resolutionY_ = PerInchFromPerCentimetre(resolutionY_);
    } else if (resolutionUnit_ == ResolutionUnit::PerInch &&
               unit == ResolutionUnit::PerCentimetre) {
        resolutionX_ = PerCentimetreFromPerInch(resolutionX_);
        resolutionY_ = PerCentimetreFromPerInch(resolutionY_);
    }
    resolutionUnit_ = unit;
}

Bitmap& Bitmap::CreateXorMask() {
    // Replaces any earlier mask, so references to that one become dangling. The bitmap owns the
    // new mask, which starts with all pixels zero.
    xorMask_ = CreateBlank(width_, height_);
    return *xorMask_;
}

void Bitmap::LoadFromFile(const std::string& fileName) {
    LoadFromFile(fileName, LoadOptions{.BmpAutoOpaque = true});
}

void Bitmap::LoadFromFile(const std::string& fileName, const LoadOptions& options) {
    LoadBitmapFromFile(*this, fileName, options);
}

void Bitmap::LoadFromStream(Stream& stream) {
    LoadFromStream(stream, LoadOptions{.KeepInvisibleColors = true});
}

void Bitmap::LoadFromStream(Stream& stream, const LoadOptions& options) {
    // Detection puts the stream back where it started after scoring, so the reader sees the data
    // from its first byte.
    auto reader = CreateReaderFor(DetectImageFormat(&stream, ""));
    LoadFromStream(stream, *reader, options);
}

void Bitmap::LoadFromStream(Stream& stream, ImageReader& reader) {
    LoadFromStream(stream, reader, LoadOptions{.KeepInvisibleColors = true});
}

void Bitmap::LoadFromStream(Stream& stream, ImageReader& reader, const LoadOptions& options) {
    const enum DrawMode saved = drawMode_;
    // Decoded colours must be stored as they are; in Blend mode SetColor would mix them with what
    // the bitmap already holds.
    drawMode_ = DrawMode::Replace;
    xorMask_.reset();
    // Loads nest: an icon decodes its entry into the same bitmap.
    const bool wasLoading = loading_;
    // Only the outermost load resets the declared size. -1 means that no header size has been
    // reported yet, which the handler below uses to choose its message.
    if (!wasLoading) declaredWidth_ = declaredHeight_ = -1;
    loading_ = true;
    auto restore = [&] {
        drawMode_ = saved;
        loading_ = wasLoading;
    };
    try {
        LoadBitmapFromStream(*this, stream, reader, options);
    } catch (const std::bad_alloc&) {
        // The state is put back before throwing, so a failed load leaves neither Replace mode nor
        // the loading flag behind.
        restore();
        if (wasLoading) throw;  // the outer load names the size
        if (declaredWidth_ < 0) throw OutOfMemoryError();
        throw OutOfMemoryError(NotEnoughMemoryMessage(declaredWidth_, declaredHeight_));
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void Bitmap::SaveToFile(const std::string& fileName) { SaveBitmapToFile(*this, fileName); }

void Bitmap::SaveToFile(const std::string& fileName, ImageWriter& writer) {
    WriteBitmapToFile(*this, fileName, writer);
}

}  // namespace velmora

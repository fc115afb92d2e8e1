// How a bitmap becomes the bytes of one icon entry: a PNG stream for large
// images, otherwise a headerless DIB followed by its AND mask.
#include <unordered_set>

#include "codecs/bmp/bmp_writer.h"
#include "codecs/icon/icon_cursor.h"
#include "codecs/png/png_writer.h"
#include "codecs/bmp/bmp_layout.h"
#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora {

namespace {

constexpr size_t kBmpHeightOffset = 22;

bool HasOnlyZeroXorMask(const Bitmap& bitmap) {
    const Bitmap* xorMask = bitmap.XorMask();
    return !xorMask || xorMask->IsAllZero();
}

uint32_t PixelKey(BgraPixel p) {
    return uint32_t(p.blue) | uint32_t(p.green) << 8 | uint32_t(p.red) << 16 |
           uint32_t(p.alpha) << 24;
}

// Every distinct colour in scanning order. Collecting stops one past what the
// depth can hold: the writer then refuses the palette as too big.
void GiveExactPalette(Bitmap& bitmap, int bitDepth) {
    const int limit = 1 << bitDepth;
    Palette& palette = bitmap.GetPalette();
    palette.Clear();
    bitmap.SetUsesPalette(true);
    std::unordered_set<uint32_t> seen;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const BgraPixel* row = bitmap.ScanLine(y);
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
            if (!seen.insert(PixelKey(row[x])).second) continue;
            palette.Add(PixelToColor16(row[x]));
            if (palette.Count() > limit) return;
        }
    }
}

// Lends a bitmap without a palette of its own an exact one for one write.
class BorrowedPalette {
public:
    BorrowedPalette(Bitmap& bitmap, int bitDepth) : bitmap_(bitmap) {
        if (bitDepth >= 24 || bitmap.UsesPalette()) return;
        lent_ = true;
        GiveExactPalette(bitmap, bitDepth);
    }
    ~BorrowedPalette() {
        if (!lent_) return;
        bitmap_.GetPalette().Clear();
        bitmap_.SetUsesPalette(false);
    }
    BorrowedPalette(const BorrowedPalette&) = delete;
    BorrowedPalette& operator=(const BorrowedPalette&) = delete;

private:
    Bitmap& bitmap_;
    bool lent_ = false;
};

std::unique_ptr<MemoryStream> EncodePng(Bitmap& bitmap, int bitDepth) {
    PngWriter writer;
    writer.SetWordSized(false);
    writer.SetIndexedColor(bitDepth == 8);
    writer.SetKeepAlpha(bitDepth == 32 || (bitDepth == 8 && bitmap.HasTransparency()));
    auto stream = std::make_unique<MemoryStream>();
    writer.Write(stream.get(), &bitmap);
    return stream;
}

std::unique_ptr<MemoryStream> EncodeBmpFile(Bitmap& bitmap, int bitDepth) {
    BasicBmpWriter writer;
    writer.SetBitsPerPixel(bitDepth);
    auto stream = std::make_unique<MemoryStream>();
    writer.Write(stream.get(), &bitmap);
    return stream;
}

bool HasColour(BgraPixel p) {
    return p.blue != 0 || p.green != 0 || p.red != 0;
}

// The copy shows the XOR colours and opaque black where the mask hides pixels;
// the mask marks every hidden pixel. Returns the mask, bottom row first.
std::vector<uint8_t> PrepareMaskedCopy(const Bitmap& bitmap, Bitmap& copy, int bitDepth) {
    const int32_t width = bitmap.Width();
    const int32_t height = bitmap.Height();
    const size_t stride = size_t(width + 31) / 32 * 4;
    std::vector<uint8_t> mask(stride * size_t(height), 0);
    const Bitmap* xorMask = bitmap.XorMask();
    if (xorMask && (xorMask->Width() != width || xorMask->Height() != height)) xorMask = nullptr;

    for (int32_t y = height - 1; y >= 0; --y) {
        BgraPixel* pixels = copy.ScanLine(y);
        const BgraPixel* xorPixels = xorMask ? xorMask->ScanLine(y) : nullptr;
        uint8_t* maskRow = mask.data() + size_t(height - 1 - y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t bit = uint8_t(0x80 >> (x % 8));
            if (xorPixels && HasColour(xorPixels[x])) {
                pixels[x] = {xorPixels[x].blue, xorPixels[x].green, xorPixels[x].red, 255};
                maskRow[x / 8] |= bit;
            } else if (pixels[x].alpha == 0) {
                maskRow[x / 8] |= bit;
                if (bitDepth <= 24) pixels[x] = {0, 0, 0, 255};
            }
        }
    }
    return mask;
}

std::unique_ptr<MemoryStream> EncodeMaskedDib(const Bitmap& bitmap, int bitDepth) {
    std::unique_ptr<Bitmap> copy = bitmap.Duplicate();
    const std::vector<uint8_t> mask = PrepareMaskedCopy(bitmap, *copy, bitDepth);
    if (bitDepth < 24) GiveExactPalette(*copy, bitDepth);

    std::unique_ptr<MemoryStream> file = EncodeBmpFile(*copy, bitDepth);
    std::vector<uint8_t>& bytes = file->Bytes();
    if (bytes.size() < kBmpHeightOffset + 4) throw Error("Unable to write data in stream");
    StoreLE32(bytes.data() + kBmpHeightOffset, uint32_t(2 * bitmap.Height()));
    std::vector<uint8_t> dib(bytes.begin() + kBmpFileHeaderSize, bytes.end());
    dib.insert(dib.end(), mask.begin(), mask.end());
    return std::make_unique<MemoryStream>(std::move(dib));
}

}  // namespace

int IconCursor::Add(Bitmap& bitmap, int bitDepth, bool overwrite) {
    const bool large = bitmap.Width() >= 256 || bitmap.Height() >= 256;
    const bool plainXor = HasOnlyZeroXorMask(bitmap);
    if (large && bitDepth >= 8 && plainXor)
        return AddStream(EncodePng(bitmap, bitDepth), overwrite);

    if (plainXor && (bitDepth == 32 || !bitmap.HasTransparency())) {
        std::unique_ptr<MemoryStream> file;
        {
            BorrowedPalette palette(bitmap, bitDepth);
            file = EncodeBmpFile(bitmap, bitDepth);
        }
        // The container turns the BMP file into a DIB with its AND mask.
        return AddStream(std::move(file), overwrite);
    }
    return AddStream(EncodeMaskedDib(bitmap, bitDepth), overwrite);
}

}  // namespace velmora

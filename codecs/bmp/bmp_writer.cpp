/*
 * Turns an Image into a Windows bitmap stream: headers, an optional table, then the pixel rows,
 * bottom row first. BasicBmpWriter::WriteImage settles the compression, table and data size in
 * member fields; WriteHeaders, WriteColorTable and WritePixels then work from those fields, so
 * they must run after it has set them, and in that order. RLE data is built in memory first
 * because the headers state its length. BmpWriter wraps this path: it takes the resolution from a
 * Bitmap before the headers go out and can put a grey view in place of the source image.
 */
#include "codecs/bmp/bmp_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "image/bitmap.h"
#include "codecs/bmp/bmp_layout.h"
#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora {

namespace {

constexpr uint32_t kFileHeaderSize = uint32_t(kBmpFileHeaderSize);
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = kBmpBitFields;

bool IsValidDepth(int bits) {
    switch (bits) {
        case 1:
        case 4:
        case 8:
        case 15:
        case 16:
        case 24:
        case 32:
            return true;
        default:
            return false;
    }
}

// Stored bits of one pixel: 15-bit pixels take 16 bits like 16-bit ones.
int StoredBits(int bitsPerPixel) {
    return bitsPerPixel == 15 ? 16 : bitsPerPixel;
}

// Row bytes padded to whole 32-bit words; 64-bit so no width overflows.
int64_t PaddedRowSize(int64_t width, int bitsPerPixel) {
    // Width 5 at 24 bits: 120 + 31 = 151, / 32 = 4 words, so 16 bytes for 15 used.
    return (width * StoredBits(bitsPerPixel) + 31) / 32 * 4;
}

// Keeps the top 8 of 16 bits, so 0x80FF gives 0x80: samples are truncated, not rounded.
uint8_t High(uint16_t sample) {
    return uint8_t(sample >> 8);
}

// Bytes already in B, G, R, A order: a Bitmap's rows copy straight through.
const Bitmap* AsBitmap(const Image& image) {
    return dynamic_cast<const Bitmap*>(&image);
}

// The depth must be 24 or 32, since anything but 32 is written as three bytes a pixel. Padding
// bytes are left as the caller set them.
void FillRowTrueColor(const Image& image, int32_t y, int bitsPerPixel, uint8_t* out) {
    const int32_t width = image.Width();
    if (const Bitmap* bitmap = AsBitmap(image)) {
        const BgraPixel* row = bitmap->ScanLine(y);
        if (bitsPerPixel == 32) {
            std::memcpy(out, row, size_t(width) * 4);
        } else {
            for (int32_t x = 0; x < width; ++x, out += 3) {
                out[0] = row[x].blue;
                out[1] = row[x].green;
                out[2] = row[x].red;
            }
        }
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        const Color16 c = image.GetColor(x, y);
        *out++ = High(c.blue);
        *out++ = High(c.green);
        *out++ = High(c.red);
        if (bitsPerPixel == 32) *out++ = High(c.alpha);
    }
}

uint16_t PackSixteen(const Color16& c, int bitsPerPixel) {
    const unsigned r = High(c.red), g = High(c.green), b = High(c.blue);
    // Pure green gives 31 << 5 = 0x03E0 at 15 bits. At 16 bits green keeps six bits, 63 << 5 =
    // 0x07E0, which is the green mask WriteImage puts in the table.
    if (bitsPerPixel == 15) return uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

void FillRowSixteen(const Image& image, int32_t y, int bitsPerPixel, uint8_t* out) {
    for (int32_t x = 0; x < image.Width(); ++x)
        StoreLE16(out + 2 * size_t(x), PackSixteen(image.GetColor(x, y), bitsPerPixel));
}

// Palette indices, resolved once per distinct colour for a Bitmap: the image
// interface searches the palette for every pixel, too slow for big images.
class IndexLookup {
  public:
    explicit IndexLookup(const Image& image) : image_(image), bitmap_(AsBitmap(image)) {}

    int At(int32_t x, int32_t y) {
        if (!bitmap_) return image_.GetPaletteIndex(x, y);
        const BgraPixel pixel = bitmap_->ScanLine(y)[x];
        // Alpha is part of the key, so two pixels that differ only in alpha are looked up
        // separately.
        const uint32_t key = uint32_t(pixel.blue) | uint32_t(pixel.green) << 8 |
                             uint32_t(pixel.red) << 16 | uint32_t(pixel.alpha) << 24;
        auto [slot, added] = known_.try_emplace(key, 0);
        // The first pixel of a colour asks the bitmap and later ones reuse the answer, so the
        // palette must not change while this lookup is in use.
        if (added) slot->second = bitmap_->GetPaletteIndex(x, y);
        return slot->second;
    }

  private:
    const Image& image_;
    const Bitmap* bitmap_;
    std::unordered_map<uint32_t, int> known_;
};

// Needs a zeroed row, as the 4-bit and 1-bit cases only OR bits in. The left pixel takes the
// higher bits: indices 3 and 10 give 0x3A at 4 bits, and x = 2 sets 0x20 at 1 bit.
void FillRowIndexed(IndexLookup& lookup, int32_t width, int32_t y, int bitsPerPixel, uint8_t* out) {
    for (int32_t x = 0; x < width; ++x) {
        const int index = lookup.At(x, y);
        switch (bitsPerPixel) {
            case 8:
                out[x] = uint8_t(index);
                break;
            case 4:
                out[x >> 1] |= uint8_t((index & 0x0F) << ((x & 1) ? 0 : 4));
                break;
            default:
                if (index != 0) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
                break;
        }
    }
}

// Run-length coding of one row of indices (one index per byte) as RLE8 or RLE4,
// closed by an end-of-line code.
void EncodeRleRow(std::span<const uint8_t> indices, bool nibbles, std::vector<uint8_t>& out) {
    // As RLE8, the row 5 5 5 5 1 2 3 becomes 04 05 (a run), 00 03 01 02 03 00 (an absolute run
    // with its padding byte) and 00 00.
    const size_t n = indices.size();
    auto runAt = [&](size_t from) {
        size_t run = 1;
        while (from + run < n && run < 255 && indices[from + run] == indices[from]) ++run;
        return run;
    };
    auto repeated = [&](size_t count, uint8_t value) {
        out.push_back(uint8_t(count));
        // An RLE4 run alternates between the two nibbles of its value byte, so both hold the same
        // index: 5 gives 0x55.
        out.push_back(nibbles ? uint8_t((value << 4) | (value & 0x0F)) : value);
    };
    size_t x = 0;
    while (x < n) {
        if (const size_t run = runAt(x); run >= 3) {
            repeated(run, indices[x]);
            x += run;
            continue;
        }
        // Gathers literal pixels until a run of three or more starts, the row ends or the count
        // reaches 255, the most its byte can hold. Pairs stay inside the literals.
        size_t end = x + 1;
        while (end < n && end - x < 255 && runAt(end) < 3) ++end;
        const size_t count = end - x;
        // After a zero byte, the values 0, 1 and 2 are escape codes (end of line, end of bitmap,
        // delta), so one or two pixels go out as runs of one instead.
        if (count < 3) {  // absolute mode needs at least three pixels
            for (; x < end; ++x) repeated(1, indices[x]);
            continue;
        }
        out.push_back(0);
        out.push_back(uint8_t(count));
        const size_t first = out.size();
        for (size_t i = 0; i < count; ++i) {
            if (!nibbles) {
                out.push_back(indices[x + i]);
            } else if (i % 2 == 0) {
                // Opens a byte with the high nibble, and the next index fills the low one: 1 2 3
                // gives 0x12 0x30.
                out.push_back(uint8_t(indices[x + i] << 4));
            } else {
                out.back() |= uint8_t(indices[x + i] & 0x0F);
            }
        }
        if ((out.size() - first) & 1) out.push_back(0);  // absolute runs end on a 16-bit boundary
        x = end;
    }
    out.push_back(0);
    out.push_back(0);
}

// Clears the colour table whichever way the write ends.
class ColorTableGuard {
  public:
    explicit ColorTableGuard(std::vector<uint32_t>& table) : table_(table) {}
    ~ColorTableGuard() { table_.clear(); }
    ColorTableGuard(const ColorTableGuard&) = delete;
    ColorTableGuard& operator=(const ColorTableGuard&) = delete;

  private:
    std::vector<uint32_t>& table_;
};

// The pixel data's size, once sure the whole file fits the header's 32-bit size field.
uint32_t CheckedImageSize(int64_t dataBytes, size_t tableEntries) {
    // Added up in 64 bits before the cast, because WriteHeaders adds the same three parts in 32
    // bits.
    const int64_t fileSize = dataBytes + kHeadersSize + 4 * int64_t(tableEntries);
    if (fileSize > int64_t(std::numeric_limits<uint32_t>::max())) throw ImageError("Image too big");
    return uint32_t(dataBytes);
}

// Pixels per metre from a per-centimetre value: x 100, truncated, kept in range.
int32_t PerMetre(float perCentimetre) {
    // 28.346 per centimetre gives 2834.6 and is stored as 2834.
    const double value = std::trunc(double(perCentimetre) * 100.0);
    // Only NaN differs from itself. It has to be caught here, since clamping would not remove it
    // and converting it to an integer is undefined.
    if (!(value == value)) return 0;
    return int32_t(std::clamp(value, double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max())));
}

// A grey-scale copy of an image, seen through the image interface.
class GreyView final : public Image {
  public:
    // The source is held by reference and must outlive the view. Colours are worked out on each
    // request, so no pixel buffer is needed.
    GreyView(const Image& source, int bitsPerPixel) : source_(source) {
        levels_ = 1 << bitsPerPixel;
        SetUsesPalette(true);
        for (int i = 0; i < levels_; ++i) {
            // Spaces the greys evenly from 0 to 65535: the step is 4369 at 4 bits and 257 at 8
            // bits, and 1 bit gives just black and white.
            const uint16_t v = uint16_t(i * 65535 / (levels_ - 1));
            GetPalette().Add({v, v, v, 65535});
        }
    }
    int32_t Width() const override { return source_.Width(); }
    int32_t Height() const override { return source_.Height(); }
    void SetSize(int32_t, int32_t) override {}
    void SetColor(int32_t, int32_t, const Color16&) override {}
    Color16 GetColor(int32_t x, int32_t y) const override {
        return GetPalette()[GetPaletteIndex(x, y)];
    }
    int GetPaletteIndex(int32_t x, int32_t y) const override {
        const Color16 c = source_.GetColor(x, y);
        // The weights add up to 256, so the shift keeps white at 255. Pure red gives 255 * 77 >> 8
        // = 76.
        const unsigned luma = (High(c.red) * 77u + High(c.green) * 150u + High(c.blue) * 29u) >> 8;
        // Adding 127 rounds to the nearest level: luma 76 at 4 bits gives (76 * 15 + 127) / 255 =
        // 4.
        return int((luma * unsigned(levels_ - 1) + 127) / 255);
    }

  private:
    const Image& source_;
    int levels_;
};

}  // namespace

void BasicBmpWriter::CheckImageSize(int32_t width, int32_t height) const {
    // Counts uncompressed rows at the current depth and no table entries, so WriteImage checks
    // again with the real data size and table.
    CheckedImageSize(PaddedRowSize(width, bitsPerPixel_) * int64_t(std::max(height, 0)), 0);
}

void BasicBmpWriter::SetBitsPerPixel(int bits) {
    if (!IsValidDepth(bits)) throw ImageError("Invalid color depth");
    bitsPerPixel_ = bits;
}

void BasicBmpWriter::WriteImage(Stream& stream, Image& image) {
    const int bits = bitsPerPixel_;
    if (rleCompress_ && bits != 4 && bits != 8)
        throw ImageError("Can't use RLE compression with " + std::to_string(bits) +
                         " bits per pixel");
    ColorTableGuard guard(colorTable_);
    compression_ = 0;
    colorsUsed_ = 0;
    colorTable_.clear();
    if (bits <= 8) {
        const Palette& palette = image.GetPalette();
        // A smaller palette is fine: it is written at its own length, and colorsUsed_ tells the
        // reader how many entries there are.
        if (!image.UsesPalette() || palette.Count() > (1 << bits))
            throw ImageError("Image palette is too big or absent");
        for (int i = 0; i < palette.Count(); ++i) {
            const Color16& c = palette[i];
            // Blue goes in the lowest byte so that the little-endian store in WriteColorTable
            // gives blue, green, red, 0.
            colorTable_.push_back(uint32_t(High(c.blue)) | uint32_t(High(c.green)) << 8 |
                                  uint32_t(High(c.red)) << 16);
        }
        colorsUsed_ = uint32_t(colorTable_.size());
    } else if (bits == 16) {
        // The red, green and blue masks travel in the colour table's place, so their 12 bytes are
        // counted and written by the same code. colorsUsed_ stays 0 because they are not palette
        // entries. At 15 bits no masks are needed: 5-5-5 is the default layout of 16-bit pixels.
        compression_ = kBitFields;
        colorTable_ = {0xF800, 0x07E0, 0x001F};
    }

    const int64_t rowSize = PaddedRowSize(image.Width(), bits);
    if (rleCompress_) {
        compression_ = bits == 8 ? kRle8 : kRle4;
        std::vector<uint8_t> packed;
        std::vector<uint8_t> indices(size_t(std::max(image.Width(), 0)));
        IndexLookup lookup(image);
        for (int32_t y = image.Height() - 1; y >= 0; --y) {
            for (int32_t x = 0; x < image.Width(); ++x)
                indices[size_t(x)] = uint8_t(lookup.At(x, y) & (bits == 8 ? 0xFF : 0x0F));
            EncodeRleRow(indices, bits == 4, packed);
        }
        // Each row ended in 0 0, so changing the last byte leaves 0 1. With no rows there is
        // nothing to change.
        if (!packed.empty()) packed.back() = 1;  // the last end-of-line becomes end-of-bitmap
        imageSize_ = CheckedImageSize(int64_t(packed.size()), colorTable_.size());
        WriteHeaders(stream, image);
        WriteColorTable(stream);
        stream.Write(packed);
        return;
    }
    imageSize_ = CheckedImageSize(rowSize * std::max(image.Height(), 0), colorTable_.size());
    WriteHeaders(stream, image);
    WriteColorTable(stream);
    WritePixels(stream, image, rowSize);
}

void BasicBmpWriter::WriteColorTable(Stream& stream) {
    std::vector<uint8_t> table(colorTable_.size() * 4);
    for (size_t i = 0; i < colorTable_.size(); ++i) StoreLE32(table.data() + 4 * i, colorTable_[i]);
    stream.Write(table);
}

void BasicBmpWriter::WritePixels(Stream& stream, Image& image, int64_t rowSize) {
    const int32_t width = image.Width();
    if (width <= 0) return;
    if (const Bitmap* bitmap = AsBitmap(image); bitmap && bitsPerPixel_ == 32) {
        // Bottom-up BGRA rows are the file's rows: one write, no copy.
        stream.Write(std::span(bitmap->PixelData(), bitmap->ByteCount()));
        return;
    }
    std::vector<uint8_t> row(static_cast<size_t>(rowSize));
    IndexLookup lookup(image);
    for (int32_t y = image.Height() - 1; y >= 0; --y) {
        // Clears the previous row's bits, which the indexed fill would otherwise OR into, and
        // keeps the padding bytes zero.
        std::fill(row.begin(), row.end(), uint8_t(0));
        if (bitsPerPixel_ >= 24) {
            FillRowTrueColor(image, y, bitsPerPixel_, row.data());
        } else if (bitsPerPixel_ >= 15) {
            FillRowSixteen(image, y, bitsPerPixel_, row.data());
        } else {
            FillRowIndexed(lookup, width, y, bitsPerPixel_, row.data());
        }
        stream.Write(row);
    }
}

void BasicBmpWriter::WriteHeaders(Stream& stream, Image& image) {
    const uint32_t tableBytes = uint32_t(colorTable_.size()) * 4;
    // Starts as all zeros, so header fields not stored below are written as 0.
    std::array<uint8_t, kHeadersSize> h{};
    h[0] = 'B';
    h[1] = 'M';
    // An 8-bit image of 100 x 10 pixels with 256 colours has 54 + 1024 + 1000 = 2078 bytes, and
    // its pixel data starts at 1078.
    StoreLE32(&h[2], kHeadersSize + tableBytes + imageSize_);
    StoreLE32(&h[10], kHeadersSize + tableBytes);
    uint8_t* info = h.data() + kFileHeaderSize;
    StoreLE32(info + 0, kInfoHeaderSize);
    StoreLE32(info + 4, uint32_t(image.Width()));
    // A positive height tells readers that the bottom row comes first, as both pixel paths send
    // it.
    StoreLE32(info + 8, uint32_t(image.Height()));
    StoreLE16(info + 12, 1);
    StoreLE16(info + 14, uint16_t(StoredBits(bitsPerPixel_)));
    StoreLE32(info + 16, compression_);
    StoreLE32(info + 20, imageSize_);
    StoreLE32(info + 24, uint32_t(resolutionX_));
    StoreLE32(info + 28, uint32_t(resolutionY_));
    StoreLE32(info + 32, colorsUsed_);
    stream.Write(h);
}

void BmpWriter::SetGrayScale(bool on) {
    // Setting the same value again leaves the depth alone. For grey at 1 or 4 bits, call this
    // first and SetBitsPerPixel afterwards.
    if (on == grayScale_) return;
    grayScale_ = on;
    SetBitsPerPixel(8);
}

void BmpWriter::WriteImage(Stream& stream, Image& image) {
    if (!grayScale_ || BitsPerPixel() > 8) return BasicBmpWriter::WriteImage(stream, image);
    // The grey copy is not a Bitmap, so the resolution comes from the original now.
    TakeResolutionFrom(image);
    // The base class calls back into the overridden WriteHeaders with this view;
    // TakeResolutionFrom then finds no Bitmap and keeps the values just taken.
    GreyView grey(image, BitsPerPixel());
    BasicBmpWriter::WriteImage(stream, grey);
}

void BmpWriter::WriteHeaders(Stream& stream, Image& image) {
    TakeResolutionFrom(image);
    BasicBmpWriter::WriteHeaders(stream, image);
}

void BmpWriter::TakeResolutionFrom(Image& image) {
    auto* bitmap = dynamic_cast<Bitmap*>(&image);
    // Other images keep the resolution last set, which may come from a bitmap written earlier with
    // this writer.
    if (!bitmap) return;
    // The unit change stays with the bitmap.
    bitmap->SetResolutionUnit(ResolutionUnit::PerCentimetre);
    SetResolution(PerMetre(bitmap->ResolutionX()), PerMetre(bitmap->ResolutionY()));
}

}  // namespace velmora

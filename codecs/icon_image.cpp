/*
 * Loads ICO and CUR files as a list of entry objects and decodes the selected one into pixels and
 * a transparency mask. LoadFromStream reads the header and directory, then builds one entry per
 * image from its bytes and selects the first. ReadCurrentImage sends an entry with the extension
 * png to ReadPngImage and treats others as a DIB: ReadDibLayout locates the parts, DibAsBmpFile
 * makes a file for the BMP reader, and ReadAndMask unpacks the AND mask.
 */
#include "codecs/icon_image.h"

#include <cstring>

#include "codecs/bmp_reader.h"
#include "codecs/png_reader.h"
#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora {

namespace {

constexpr size_t kBmpFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kBitFields = 3;

// What the DIB header says about where colours, pixels and the AND mask lie.
struct DibLayout {
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // of the colour image, without the mask
    uint32_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int64_t pixelOffset = 0;  // from the start of the DIB
    int64_t maskOffset = -1;  // -1 when unknown (compressed rows without a size)
};

// Fields that a short header lacks read as 0, which ReadDibLayout takes as uncompressed, no size
// given or default colour count.
uint32_t Field32(const std::vector<uint8_t>& dib, uint32_t headerSize, size_t offset) {
    return offset + 4 <= headerSize && offset + 4 <= dib.size() ? LoadLE32(dib.data() + offset) : 0;
}

DibLayout ReadDibLayout(const std::vector<uint8_t>& dib, int32_t width, int32_t height) {
    DibLayout layout;
    if (dib.size() < 4) throw Error("Invalid file format");
    layout.headerSize = LoadLE32(dib.data());
    layout.width = width;
    layout.height = height;
    int64_t tableBytes = 0;
    if (layout.headerSize == kCoreHeaderSize) {
        if (dib.size() < kCoreHeaderSize) throw Error("Invalid file format");
        layout.bitCount = LoadLE16(dib.data() + 10);
        // Core headers have 3-byte table entries and no colour count, so a 4-bit image has 16 * 3
        // = 48 bytes of table.
        if (layout.bitCount <= 8) tableBytes = 3 * (int64_t(1) << layout.bitCount);
    } else {
        if (layout.headerSize < 16 || dib.size() < 16) throw Error("Invalid file format");
        layout.bitCount = LoadLE16(dib.data() + 14);
        layout.compression = Field32(dib, layout.headerSize, 16);
        layout.imageSize = Field32(dib, layout.headerSize, 20);
        const int64_t colorsUsed = Field32(dib, layout.headerSize, 32);
        if (layout.bitCount <= 8) {
            const int64_t full = int64_t(1) << layout.bitCount;
            // A count of 0 or above the maximum means a full table: for 8 bits, 20 used colours
            // give 80 bytes and 0 gives 1024.
            tableBytes = 4 * (colorsUsed >= 1 && colorsUsed <= full ? colorsUsed : full);
        } else if (layout.compression == kBitFields) {
            if (layout.headerSize < 108) tableBytes = 12;
        } else {
            tableBytes = 4 * colorsUsed;
        }
    }
    layout.pixelOffset = int64_t(layout.headerSize) + tableBytes;
    // The colour count can be any 32-bit value, so the offset is checked before DibAsBmpFile
    // writes it into a file header.
    if (layout.pixelOffset > int64_t(dib.size())) throw Error("Invalid file format");

    const bool runLength = layout.compression == 1 || layout.compression == 2;
    // Rows are padded to whole 32-bit units: 17 pixels at 24 bits are 408 bits, which take 13
    // units or 52 bytes.
    const int64_t rowBytes = (layout.width * layout.bitCount + 31) / 32 * 4;
    if (!runLength) {
        layout.maskOffset = layout.pixelOffset + rowBytes * layout.height;
    } else if (layout.imageSize != 0) {
        layout.maskOffset = layout.pixelOffset + layout.imageSize;
    }
    return layout;
}

// The DIB with a BMP file header in front and the height of its colour image,
// so that the system's BMP reader decodes it.
MemoryStream DibAsBmpFile(const std::vector<uint8_t>& dib, const DibLayout& layout) {
    std::vector<uint8_t> file(kBmpFileHeaderSize, 0);
    file[0] = 'B';
    file[1] = 'M';
    StoreLE32(file.data() + 2, uint32_t(kBmpFileHeaderSize + dib.size()));
    StoreLE32(file.data() + 10, uint32_t(kBmpFileHeaderSize + layout.pixelOffset));
    file.insert(file.end(), dib.begin(), dib.end());
    uint8_t* header = file.data() + kBmpFileHeaderSize;
    // The core header keeps its height in 16 bits at offset 6, the longer ones in 32 bits at
    // offset 8.
    if (layout.headerSize == kCoreHeaderSize) {
        StoreLE16(header + 6, uint16_t(layout.height));
    } else {
        StoreLE32(header + 8, uint32_t(layout.height));
    }
    return MemoryStream(std::move(file));
}

// One byte per pixel, top row first; mask bytes missing at the end count as 0.
std::vector<uint8_t> ReadAndMask(const std::vector<uint8_t>& dib, const DibLayout& layout) {
    const size_t width = size_t(layout.width);
    const size_t height = size_t(layout.height);
    std::vector<uint8_t> mask(width * height, 0);
    if (layout.maskOffset < 0) return mask;
    const size_t stride = (width + 31) / 32 * 4;
    for (size_t row = 0; row < height; ++row) {
        // Rows are stored bottom first, so stored row 0 of 32 becomes y = 31.
        const size_t y = height - 1 - row;
        const uint64_t rowStart = uint64_t(layout.maskOffset) + row * stride;
        for (size_t x = 0; x < width; ++x) {
            const uint64_t at = rowStart + x / 8;
            // The leftmost pixel is the highest bit: x = 10 tests 0x20 in the row's second byte.
            if (at < dib.size() && (dib[at] & (0x80 >> (x % 8)))) mask[y * width + x] = 1;
        }
    }
    return mask;
}

// A PNG has no AND mask, so one is made from alpha: only fully transparent pixels are marked, and
// partly transparent ones stay 0.
bool ReadPngImage(const MemoryStream& content, Bitmap& pixels, std::vector<uint8_t>& mask) {
    MemoryStream stream(content.Bytes());
    PngReader reader;
    pixels.LoadFromStream(stream, reader);
    mask.assign(size_t(pixels.Width()) * size_t(pixels.Height()), 0);
    for (int32_t y = 0; y < pixels.Height(); ++y) {
        const BgraPixel* row = pixels.ScanLine(y);
        for (int32_t x = 0; x < pixels.Width(); ++x)
            mask[size_t(y) * size_t(pixels.Width()) + size_t(x)] = row[x].alpha == 0;
    }
    return true;
}

bool ReadDibImage(const IconCursorEntry& entry, Bitmap& pixels, std::vector<uint8_t>& mask) {
    const std::vector<uint8_t>& dib = entry.Content().Bytes();
    const DibLayout layout = ReadDibLayout(dib, entry.Width(), entry.Height());
    MemoryStream file = DibAsBmpFile(dib, layout);
    BmpReader reader;
    pixels.LoadFromStream(file, reader);
    // ReadAndMask sizes the mask from the entry, so a reader result of another size would leave
    // pixels and mask out of step.
    if (pixels.Width() != entry.Width() || pixels.Height() != entry.Height())
        throw Error("Invalid file format");
    mask = ReadAndMask(dib, layout);
    return layout.bitCount == 32 && layout.compression == 0;
}

}  // namespace

void CustomIconImage::LoadFromStream(Stream& stream) {
    images_.clear();
    current_ = -1;
    const int64_t start = stream.Position();
    uint16_t count = 0;
    detail::IconDirectory directory = detail::ReadIconHeader(stream, count);
    if (directory.reserved != 0 || (directory.type != 1 && directory.type != 2))
        throw Error("Invalid file format");
    detail::ReadIconDirectoryEntries(stream, count, directory);
    for (const detail::IconDirectoryEntry& listed : directory.entries) {
        auto image =
            MakeIconCursorEntry(detail::ReadIconImageBytes(stream, start, listed), nullptr);
        // For cursors the planes and bit count fields of the directory hold the hot spot.
        if (directory.type == 2) image->SetHotSpot({listed.planes, listed.bitCount});
        images_.push_back(std::move(image));
    }
    if (!images_.empty()) current_ = 0;
}

const IconCursorEntry& CustomIconImage::Image(int index) const {
    if (index < 0 || index >= Count()) throw RangeError("Index out of bounds");
    return *images_[size_t(index)];
}

void CustomIconImage::SetCurrent(int index) {
    // Called only for its range check, which throws before current_ changes.
    Image(index);
    current_ = index;
}

bool CustomIconImage::ReadCurrentImage(Bitmap& pixels, std::vector<uint8_t>& mask) const {
    // Throws RangeError when nothing is loaded, since current_ is then -1.
    const IconCursorEntry& image = Image(current_);
    if (image.Extension() == "png") return ReadPngImage(image.Content(), pixels, mask);
    return ReadDibImage(image, pixels, mask);
}

HotSpotPoint CursorImage::CurrentHotSpot() const {
    // Asks first whether an image is selected, as Image would throw for -1.
    return Current() >= 0 ? Image(Current()).HotSpot() : HotSpotPoint{};
}

}  // namespace velmora

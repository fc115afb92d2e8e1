/*
 * Reads ICO and CUR files into one copy of their bytes and decodes a single image from it on
 * request. LoadFromStream fills file_ and adds one record per directory entry, holding the image's
 * summary, offset and listed size. ReadCurrentImage takes the record that current_ selects, cuts
 * its bytes out of file_ and hands them to the PNG, BMP or DIB path. For a DIB, ReadDibLayout
 * works out where the parts lie, and both the choice of bytes and the reading of the mask rely on
 * it.
 */
#include "codecs/icon/icon_image.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "codecs/bmp/bmp_reader.h"
#include "codecs/png/png_reader.h"
#include "codecs/bmp/bmp_layout.h"
#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora {

namespace {

// Enough for any header the summary looks at.
constexpr size_t kSummaryBytes = 64;

using ByteSpan = std::span<const uint8_t>;

// What the DIB header says about where colours, pixels and the AND mask lie.
struct DibLayout {
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // of the colour image, without the mask
    uint32_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t alphaMask = 0;   // bit fields only
    int64_t pixelOffset = 0;  // from the start of the DIB
    int64_t maskOffset = -1;  // -1 when unknown (run-length rows without a size)

    // Where the image ends, mask included. Mask rows hold one bit per pixel and are padded to four
    // bytes, so 48x48 pixels need (48 + 31) / 32 * 4 = 8 bytes a row and 384 in all. Without a
    // mask offset only the start of the pixels is certain.
    int64_t End() const {
        const int64_t maskBytes = (width + 31) / 32 * 4 * height;
        return maskOffset >= 0 ? maskOffset + maskBytes : pixelOffset;
    }
};

// Gives 0 for a field outside the stated header or past the data, so short headers read as if
// their later fields were zero.
uint32_t Field32(ByteSpan dib, uint32_t headerSize, size_t offset) {
    return offset + 4 <= headerSize && offset + 4 <= dib.size() ? LoadLE32(dib.data() + offset) : 0;
}

int64_t ColorTableBytes(ByteSpan dib, DibLayout& layout) {
    if (layout.headerSize == kBmpCoreHeaderSize)
        return layout.bitCount <= 8 ? 3 * (int64_t(1) << layout.bitCount) : 0;
    const int64_t colorsUsed = Field32(dib, layout.headerSize, 32);
    // Zero or an impossible count means a full table: a 4-bit image has 16 entries of 4 bytes, 64
    // in all, while a count of 10 gives 40.
    if (layout.bitCount <= 8) {
        const int64_t full = int64_t(1) << layout.bitCount;
        return 4 * (colorsUsed >= 1 && colorsUsed <= full ? colorsUsed : full);
    }
    // The three 4-byte masks stand between header and pixels only when the header is too short to
    // hold them itself.
    if (layout.compression == kBmpBitFields) return layout.headerSize < kBmpRgbMasksInHeader ? 12 : 0;
    return 4 * colorsUsed;
}

// Takes width and height from the caller because the height in an icon's DIB header counts the
// mask rows as well. Each offset builds on the one before: colour table after the header, pixels
// after the table, mask after the pixels.
DibLayout ReadDibLayout(ByteSpan dib, int32_t width, int32_t height) {
    DibLayout layout;
    if (dib.size() < 16) throw Error("Invalid file format");
    layout.headerSize = LoadLE32(dib.data());
    layout.width = width;
    layout.height = height;
    if (layout.headerSize == kBmpCoreHeaderSize) {
        layout.bitCount = LoadLE16(dib.data() + 10);
    } else if (layout.headerSize >= 16) {
        layout.bitCount = LoadLE16(dib.data() + 14);
        layout.compression = Field32(dib, layout.headerSize, 16);
        if (layout.compression == kBmpBitFields && layout.headerSize >= kBmpAlphaMaskInHeader)
            layout.alphaMask = Field32(dib, layout.headerSize, 52);
    } else {
        throw Error("Invalid file format");
    }
    layout.pixelOffset = int64_t(layout.headerSize) + ColorTableBytes(dib, layout);

    const uint32_t imageSize = Field32(dib, layout.headerSize, 20);
    const bool runLength = layout.compression == 1 || layout.compression == 2;
    const int64_t rowBytes = (layout.width * layout.bitCount + 31) / 32 * 4;
    // Plain rows have a computable size: a 32x32 image at 32 bits with a 40-byte header and no
    // table has 4096 bytes of pixels, so its mask starts at 4136. Run-length rows vary in size, so
    // only the header's image size can tell.
    if (!runLength) {
        layout.maskOffset = layout.pixelOffset + rowBytes * layout.height;
    } else if (imageSize != 0) {
        layout.maskOffset = layout.pixelOffset + imageSize;
    }
    return layout;
}

// The DIB with a BMP file header in front and the height of its colour image,
// so that the system's BMP reader decodes it.
MemoryStream DibAsBmpFile(ByteSpan dib, const DibLayout& layout) {
    std::vector<uint8_t> file(kBmpFileHeaderSize + dib.size(), 0);
    file[0] = 'B';
    file[1] = 'M';
    StoreLE32(file.data() + 2, uint32_t(file.size()));
    StoreLE32(file.data() + 10, uint32_t(kBmpFileHeaderSize + layout.pixelOffset));
    std::copy(dib.begin(), dib.end(), file.begin() + kBmpFileHeaderSize);
    uint8_t* header = file.data() + kBmpFileHeaderSize;
    if (layout.headerSize == kBmpCoreHeaderSize) {
        StoreLE16(header + 6, uint16_t(layout.height));
    } else {
        StoreLE32(header + 8, uint32_t(layout.height));
    }
    return MemoryStream(std::move(file));
}

// One byte per pixel, top row first; mask bytes missing at the end count as 0.
std::vector<uint8_t> ReadAndMask(ByteSpan dib, const DibLayout& layout) {
    const size_t width = size_t(layout.width);
    const size_t height = size_t(layout.height);
    std::vector<uint8_t> mask(width * height, 0);
    if (layout.maskOffset < 0) return mask;
    const size_t stride = (width + 31) / 32 * 4;
    for (size_t row = 0; row < height; ++row) {
        const size_t y = height - 1 - row;
        const uint64_t rowStart = uint64_t(layout.maskOffset) + row * stride;
        for (size_t x = 0; x < width; ++x) {
            const uint64_t at = rowStart + x / 8;
            if (at < dib.size() && (dib[at] & (0x80 >> (x % 8)))) mask[y * width + x] = 1;
        }
    }
    return mask;
}

// A PNG or BMP file: its own alpha is its mask, so no mask is made.
bool ReadWholeImageFile(ByteSpan bytes, BitmapReader& reader, Bitmap& pixels,
                        std::vector<uint8_t>& mask) {
    MemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    pixels.LoadFromStream(stream, reader);
    mask.clear();
    return true;
}

bool ReadDibImage(ByteSpan dib, const IconImageSummary& summary, Bitmap& pixels,
                  std::vector<uint8_t>& mask) {
    const DibLayout layout = ReadDibLayout(dib, summary.width, summary.height);
    if (layout.pixelOffset > int64_t(dib.size())) throw Error("Invalid file format");
    MemoryStream file = DibAsBmpFile(dib, layout);
    BmpReader reader;
    pixels.LoadFromStream(file, reader);
    // The mask is sized from the summary, so it fits the pixels only if the reader came to the
    // same size.
    if (pixels.Width() != summary.width || pixels.Height() != summary.height)
        throw Error("Invalid file format");
    mask = ReadAndMask(dib, layout);
    return (layout.bitCount == 32 && layout.compression == 0) || layout.alphaMask != 0;
}

// A complete PNG ends in an empty IEND chunk: four zero length bytes, the type and a 4-byte
// checksum. Only the first eight of those twelve bytes are compared.
bool EndsWithIend(ByteSpan png) {
    static constexpr uint8_t kIend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D'};
    return png.size() >= 12 && std::memcmp(png.data() + png.size() - 12, kIend, 8) == 0;
}

// The bytes of one image. Directory sizes that fall short are common in the
// wild; a PNG then runs to the end of the file, a DIB as far as its header says.
ByteSpan ImageBytes(ByteSpan file, const IconImageSummary& summary, uint32_t offset,
                    uint32_t declaredSize) {
    ByteSpan declared = file.subspan(offset, declaredSize);
    ByteSpan rest = file.subspan(offset);
    if (summary.format == ifPng) return EndsWithIend(declared) ? declared : rest;
    if (summary.format == ifBmp) return declared;
    // Measured on the rest of the file, as the header itself may run past the listed size. The
    // result is capped at the end of the file and can extend the listed size but not shorten it.
    const DibLayout layout = ReadDibLayout(rest, summary.width, summary.height);
    const int64_t needed = std::min<int64_t>(layout.End(), int64_t(rest.size()));
    return needed > int64_t(declaredSize) ? rest.first(size_t(needed)) : declared;
}

// Whether the image needs bytes beyond its directory size (see ImageBytes).
bool ReachesPastDeclared(ByteSpan file, const IconImageSummary& summary, uint32_t offset,
                         uint32_t declaredSize) {
    if (summary.format == ifBmp) return false;
    if (summary.format == ifPng) return !EndsWithIend(file.subspan(offset, declaredSize));
    // A broken header here must not fail the whole load, since other images may still be readable.
    try {
        return ReadDibLayout(file.subspan(offset), summary.width, summary.height).End() >
               int64_t(declaredSize);
    } catch (const Error&) {
        return false;  // ImageBytes reports it if this image is the one read
    }
}

}  // namespace

void CustomIconImage::LoadFromStream(Stream& stream) {
    file_.clear();
    images_.clear();
    current_ = -1;
    const int64_t start = stream.Position();
    uint16_t count = 0;
    detail::IconDirectory directory = detail::ReadIconHeader(stream, count);
    if (directory.reserved != 0 || (directory.type != 1 && directory.type != 2))
        throw Error("Invalid file format");
    detail::ReadIconDirectoryEntries(stream, count, directory);

    // Only as far as the images reach: data after them costs nothing.
    const auto available = uint64_t(std::max<int64_t>(stream.Size() - start, 0));
    // Reserves at least 64 bytes per image for its summary and layout fields: an image at offset
    // 22 with a listed size of 10 extends the read to 86.
    uint64_t extent = stream.Position() - start;
    for (const detail::IconDirectoryEntry& listed : directory.entries)
        extent = std::max(extent, uint64_t(listed.imageOffset) +
                                      std::max<uint64_t>(listed.bytesInRes, kSummaryBytes));
    ReadFileBytes(stream, start, std::min(extent, available));
    for (const detail::IconDirectoryEntry& listed : directory.entries) {
        // Summed in 64 bits so that two large 32-bit values cannot wrap round and pass. ImageBytes
        // relies on this check when it cuts by offset and listed size.
        if (uint64_t(listed.imageOffset) + listed.bytesInRes > available) throw StreamReadError();
        const size_t summaryBytes =
            std::min(kSummaryBytes, file_.size() - size_t(listed.imageOffset));
        MemoryStream head(
            std::vector<uint8_t>(file_.begin() + listed.imageOffset,
                                 file_.begin() + int64_t(listed.imageOffset + summaryBytes)));
        ImageRecord record;
        record.summary = SummarizeIconImage(head);
        record.offset = listed.imageOffset;
        record.declaredSize = listed.bytesInRes;
        // Cursor directories store the hot spot where icons store planes and bit count.
        if (directory.type == 2) record.hotSpot = {listed.planes, listed.bitCount};
        images_.push_back(record);
    }
    // Works on the bytes read so far. If one image reaches further, the file is read again up to
    // its end; the records stay valid because they hold offsets, not pointers.
    const bool readsOn = std::ranges::any_of(images_, [&](const ImageRecord& r) {
        return ReachesPastDeclared(file_, r.summary, r.offset, r.declaredSize);
    });
    if (readsOn && file_.size() < available) ReadFileBytes(stream, start, available);
    if (!images_.empty()) current_ = 0;
}

// Starts over from the file's first byte on each call, so the stream must be able to seek back.
void CustomIconImage::ReadFileBytes(Stream& stream, int64_t start, uint64_t count) {
    file_.resize(size_t(count));
    stream.Seek(start);
    if (!file_.empty()) stream.ReadExact(file_);
}

void CustomIconImage::SaveToStream(Stream& stream) const {
    stream.Write(file_);
}

const CustomIconImage::ImageRecord& CustomIconImage::Image(int index) const {
    if (index < 0 || index >= Count()) throw RangeError("Index out of bounds");
    return images_[size_t(index)];
}

void CustomIconImage::SetCurrent(int index) {
    Image(index);
    current_ = index;
}

bool CustomIconImage::ReadCurrentImage(Bitmap& pixels, std::vector<uint8_t>& mask) const {
    const ImageRecord& image = Image(current_);
    const ByteSpan bytes = ImageBytes(file_, image.summary, image.offset, image.declaredSize);
    switch (image.summary.format) {
        case ifPng: {
            PngReader reader;
            return ReadWholeImageFile(bytes, reader, pixels, mask);
        }
        case ifBmp: {
            BmpReader reader;
            return ReadWholeImageFile(bytes, reader, pixels, mask);
        }
        default:
            return ReadDibImage(bytes, image.summary, pixels, mask);
    }
}

HotSpotPoint CustomIconImage::CursorHotSpot() const {
    // Icon records keep the default hot spot, which is also the answer when nothing is loaded.
    return current_ >= 0 ? Image(current_).hotSpot : HotSpotPoint{};
}

}  // namespace velmora

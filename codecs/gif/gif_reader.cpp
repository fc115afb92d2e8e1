/*
 * Loads the first image of a GIF stream into a Bitmap. DecodeBitmap reads the header and global
 * colour table, walks the blocks up to the first image descriptor, then reads that image's own
 * table, if any, and its compressed data; the order follows the file's layout. A graphic control
 * block met on the way is kept, because its transparent index applies to whichever table is
 * finally used. DecodeRows joins the data sub-blocks, decodes them and puts each row in its place.
 */
#include "codecs/gif/gif_reader.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "codecs/gif/gif_lzw.h"
#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora {

namespace {

using detail::GifLzwDecoder;

constexpr uint8_t kImageIntroducer = 0x2C;
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;

// Pixels whose index the colour table lacks; malformed files only.
constexpr BgraPixel kMissingColour{0, 0, 0, 255};

struct GifHeader {
    std::array<uint8_t, 13> bytes{};

    bool IsKnownType() const {
        const std::string text(bytes.begin(), bytes.begin() + 6);
        return text == "GIF87a" || text == "GIF89a";
    }
    bool HasGlobalColourTable() const { return bytes[10] & 0x80; }
    // The low three flag bits give 2 to 256 entries: 0 means 2, and 7 means 2 << 7 = 256.
    int GlobalColourTableSize() const { return 2 << (bytes[10] & 0x07); }
};

struct GraphicControl {
    bool seen = false;
    std::array<uint8_t, 6> bytes{};  // block size, flags, delay, index, terminator

    bool HasTransparency() const { return seen && (bytes[1] & 0x01); }
    int TransparentIndex() const { return bytes[4]; }
};

struct ImageDescriptor {
    std::array<uint8_t, 9> bytes{};

    // The four bytes before the width hold the image's left and top position, which plays no part
    // here because the bitmap takes the image's own size.
    int32_t Width() const { return LoadLE16(&bytes[4]); }
    int32_t Height() const { return LoadLE16(&bytes[6]); }
    bool HasLocalColourTable() const { return bytes[8] & 0x80; }
    bool IsInterlaced() const { return bytes[8] & 0x40; }
    int LocalColourTableSize() const { return 2 << (bytes[8] & 0x07); }
};

// -1 at the end of the stream.
int ReadByte(Stream& stream) {
    uint8_t byte = 0;
    return stream.Read(std::span(&byte, 1)) == 1 ? byte : -1;
}

std::vector<Color16> ReadColourTable(Stream& stream, int count) {
    std::vector<uint8_t> bytes(size_t(count) * 3);
    stream.ReadExact(bytes);
    std::vector<Color16> table;
    table.reserve(size_t(count));
    // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 255 becomes
    // 65535, full scale.
    for (size_t i = 0; i < bytes.size(); i += 3)
        table.push_back({uint16_t(bytes[i] * 257), uint16_t(bytes[i + 1] * 257),
                         uint16_t(bytes[i + 2] * 257), 0xFFFF});
    return table;
}

void SkipBlock(Stream& stream, int length) {
    // Moves no further than the end of the stream: a length of 255 with 10 bytes left skips 10.
    stream.Seek(stream.Position() + std::clamp<int64_t>(stream.Remaining(), 0, length));
}

// Sub-blocks run until a zero length or the end of the stream.
void SkipSubBlocks(Stream& stream) {
    // Both a zero length and the -1 of an ended stream stop the loop.
    for (int length = ReadByte(stream); length > 0; length = ReadByte(stream))
        SkipBlock(stream, length);
}

void SkipExtension(Stream& stream, GraphicControl& control) {
    switch (ReadByte(stream)) {
        case kGraphicControlLabel:
            // A later control block replaces an earlier one, and a short read clears seen so that
            // a partly filled block is not used.
            control.seen = stream.Read(control.bytes) == control.bytes.size();
            break;
        case kPlainTextLabel: {
            const int headerLength = ReadByte(stream);
            if (headerLength > 0) SkipBlock(stream, headerLength);
            SkipSubBlocks(stream);
            break;
        }
        case -1:
            break;
        case kCommentLabel:
        case kApplicationLabel:
        default:  // every extension keeps its data in sub-blocks
            SkipSubBlocks(stream);
            break;
    }
}

// Walks the blocks before the first image; true when its descriptor is next
// and there is data left for it.
bool FindFirstImage(Stream& stream, GraphicControl& control) {
    for (;;) {
        switch (ReadByte(stream)) {
            case kImageIntroducer:
                return stream.Remaining() > 0;
            case kTrailer:
            case -1:
                return false;
            case kExtensionIntroducer:
                SkipExtension(stream, control);
                break;
            default:
                break;  // stray bytes between blocks
        }
    }
}

// The image data's sub-blocks joined; a file cut short gives what it holds.
std::vector<uint8_t> ReadImageData(Stream& stream) {
    std::vector<uint8_t> data;
    for (int length = ReadByte(stream); length > 0; length = ReadByte(stream)) {
        const size_t start = data.size();
        data.resize(start + size_t(length));
        const size_t got = stream.Read(std::span(data).subspan(start));
        if (got < size_t(length)) {
            // Drops the bytes that resize added but the stream did not fill, so the decoder gets
            // only data from the file.
            data.resize(start + got);
            break;
        }
    }
    return data;
}

// Table of every index a code can produce; indices the colour table lacks
// show kMissingColour.
std::vector<BgraPixel> PixelLookup(const std::vector<Color16>& table) {
    // Has 4096 entries although a colour table has at most 256, so DecodeRows can look up a
    // decoded index without a range check.
    std::vector<BgraPixel> lookup(GifLzwDecoder::kTableSize, kMissingColour);
    for (size_t i = 0; i < table.size(); ++i) lookup[i] = Color16ToPixel(table[i]);
    return lookup;
}

// Interlaced images store rows 0, 8, 16, ... then 4, 12, ... then 2, 6, ...
// then 1, 3, 5, ...
class RowOrder {
public:
    RowOrder(int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {}

    int32_t Next() {
        if (!interlaced_) return row_++;
        const int32_t row = row_;
        // Steps within the pass, then moves on past passes that have no rows in a short image.
        // Height 5 gives 0, 4, 2, 1, 3; height 3 gives 0, 2, 1. Call it at most once per row, as
        // nothing stops it after the last one.
        row_ += kSteps[pass_];
        while (pass_ < 3 && row_ >= height_) row_ = kStarts[++pass_];
        return row;
    }

private:
    static constexpr int32_t kStarts[4] = {0, 4, 2, 1};
    static constexpr int32_t kSteps[4] = {8, 8, 4, 2};
    int32_t height_;
    bool interlaced_;
    int pass_ = 0;
    int32_t row_ = 0;
};

// Pixels the data does not reach take the colour of index 0.
void DecodeRows(Stream& stream, const ImageDescriptor& descriptor,
                const std::vector<BgraPixel>& lookup, Bitmap& bitmap) {
    const int minimumCodeSize = ReadByte(stream);
    const std::vector<uint8_t> data = ReadImageData(stream);
    // The decoder's tables take about 40 KB, so it lives on the heap. It refers to data, which
    // must therefore stay alive beside it. If the stream ended before the code size, the -1 leaves
    // the decoder stopped and every row gets the colour of index 0.
    auto decoder = std::make_unique<GifLzwDecoder>(minimumCodeSize, data);
    const auto width = size_t(bitmap.Width());
    if (width == 0) return;
    std::vector<uint16_t> indices(width);
    RowOrder order(bitmap.Height(), descriptor.IsInterlaced());
    for (int32_t row = 0; row < bitmap.Height(); ++row) {
        const size_t decoded = decoder->Decode(indices);
        // Rows are decoded in stored order, and Next tells which bitmap row each one belongs to.
        BgraPixel* pixels = bitmap.ScanLine(order.Next());
        for (size_t x = 0; x < decoded; ++x) pixels[x] = lookup[indices[x]];
        std::fill(pixels + decoded, pixels + width, lookup[0]);
    }
    bitmap.MarkModified();
}

}  // namespace

bool GifReader::Probe(Stream& stream) {
    const int64_t start = stream.Position();
    GifHeader header;
    const size_t got = stream.Read(header.bytes);
    // Puts the stream back even after a short read, so the caller can go on from where it was.
    stream.Seek(start);
    return got == header.bytes.size() && header.IsKnownType();
}

// Decodes the file's first image alone, at its own size.
void GifReader::DecodeBitmap(Stream& stream, Bitmap& bitmap) {
    GifHeader header;
    stream.ReadExact(header.bytes);
    std::vector<Color16> colours;
    if (header.HasGlobalColourTable())
        colours = ReadColourTable(stream, header.GlobalColourTableSize());

    GraphicControl control;
    // A file without an image is not an error here: the bitmap is left as it was.
    if (!FindFirstImage(stream, control)) return;
    ImageDescriptor descriptor;
    stream.ReadExact(descriptor.bytes);
    bitmap.CheckHeaderSize(descriptor.Width(), descriptor.Height());
    if (descriptor.HasLocalColourTable())
        colours = ReadColourTable(stream, descriptor.LocalColourTableSize());
    if (!header.IsKnownType()) throw Error("Unknown/Unsupported GIF image type");

    // Only a graphic control extension makes an entry transparent.
    if (control.HasTransparency()) {
        const int index = control.TransparentIndex();
        // The check is against the table in use, the local one if there is one. A file with no
        // table at all fails here for any transparent index.
        if (size_t(index) >= colours.size())
            throw ImageError("Invalid palette index " + std::to_string(index));
        // Must come before PixelLookup, which carries the alpha over to the pixels.
        colours[size_t(index)].alpha = 0;
    }

    bitmap.SetSize(descriptor.Width(), descriptor.Height());
    DecodeRows(stream, descriptor, PixelLookup(colours), bitmap);
}

}  // namespace velmora

#include "codecs/bmp/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "codecs/bmp/bmp_layout.h"
#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora {

namespace {

constexpr int64_t kFileHeaderSize = int64_t(kBmpFileHeaderSize);
constexpr uint32_t kCoreHeaderSize = kBmpCoreHeaderSize;
constexpr uint32_t kKeptHeaderSize = 108;
constexpr size_t kRleReadAhead = 2048;

enum Compression : uint32_t { kNone = 0, kRle8 = 1, kRle4 = 2, kBitFields = kBmpBitFields };

constexpr BgraPixel kOpaqueBlack{0, 0, 0, 255};

struct InfoHeader {
    uint32_t size = 0;  // as found in the file
    bool core = false;
    int64_t width = 0;
    int64_t height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = kNone;
    int32_t xPixelsPerMetre = 0;
    int32_t yPixelsPerMetre = 0;
    uint32_t colorsUsed = 0;
    std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
};

InfoHeader ReadInfoHeader(Stream& stream) {
    std::array<uint8_t, kKeptHeaderSize> raw{};
    stream.ReadExact(std::span(raw.data(), 4));
    InfoHeader header;
    header.size = LoadLE32(raw.data());
    if (header.size == kCoreHeaderSize) {
        stream.ReadExact(std::span(raw.data() + 4, kCoreHeaderSize - 4));
        header.core = true;
        header.width = LoadLE16(raw.data() + 4);
        header.height = LoadLE16(raw.data() + 6);
        header.bitCount = LoadLE16(raw.data() + 10);
        return header;
    }
    // Fields past the header's own size stay zero; a longer header is skipped.
    const uint32_t kept = std::clamp<uint32_t>(header.size, 4, kKeptHeaderSize);
    stream.ReadExact(std::span(raw.data() + 4, kept - 4));
    if (header.size > kKeptHeaderSize) stream.Skip(int64_t(header.size) - kKeptHeaderSize);

    const uint8_t* p = raw.data();
    header.width = int32_t(LoadLE32(p + 4));
    header.height = int32_t(LoadLE32(p + 8));
    header.bitCount = LoadLE16(p + 14);
    header.compression = LoadLE32(p + 16);
    header.xPixelsPerMetre = int32_t(LoadLE32(p + 24));
    header.yPixelsPerMetre = int32_t(LoadLE32(p + 28));
    header.colorsUsed = LoadLE32(p + 32);
    for (size_t i = 0; i < header.masks.size(); ++i) header.masks[i] = LoadLE32(p + 40 + 4 * i);
    return header;
}

bool CompressionFitsBitCount(uint32_t compression, uint16_t bitCount) {
    switch (compression) {
        case kNone:
            return true;
        case kRle8:
            return bitCount == 8;
        case kRle4:
            return bitCount == 4;
        case kBitFields:
            return bitCount == 16 || bitCount == 32;
        default:
            return false;
    }
}

bool IsSupportedBitCount(uint16_t bitCount) {
    switch (bitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            return true;
        default:
            return false;
    }
}

// Bytes of one stored row: whole 32-bit words.
int64_t RowByteCount(int64_t width, int64_t bitCount) {
    return (width * bitCount + 31) / 32 * 4;
}

// One colour channel of a bit-field pixel, scaled so the field's top bit lands on bit 7.
class MaskChannel {
public:
    MaskChannel() = default;
    explicit MaskChannel(uint32_t mask) : mask_(mask) {
        if (mask != 0) shift_ = std::countr_zero(mask) + std::popcount(mask) - 8;
    }
    bool Present() const { return mask_ != 0; }
    uint8_t Extract(uint32_t value) const {
        value &= mask_;
        return uint8_t(shift_ >= 0 ? value >> shift_ : value << -shift_);
    }

private:
    uint32_t mask_ = 0;
    int shift_ = 0;
};

struct ChannelMasks {
    MaskChannel red, green, blue, alpha;

    BgraPixel Convert(uint32_t value) const {
        return {blue.Extract(value), green.Extract(value), red.Extract(value),
                alpha.Present() ? alpha.Extract(value) : uint8_t(255)};
    }
};

// Turns one stored row into pixels; the conversion is chosen once per row.
class RowConverter {
public:
    RowConverter(uint16_t bitCount, uint32_t compression)
        : bitCount_(bitCount), compression_(compression) {
        colorTable_.fill(kOpaqueBlack);
    }

    std::array<BgraPixel, 256>& ColorTable() { return colorTable_; }
    void SetMasks(const ChannelMasks& masks) { masks_ = masks; }
    bool AlphaSeen() const { return alphaSeen_; }
    // Plain 32-bit rows are already bitmap rows: they can be read in place.
    bool ReadsInPlace() const { return bitCount_ == 32 && compression_ != kBitFields; }
    void NoteAlpha(const BgraPixel* row, int32_t width) {
        if (alphaSeen_) return;
        uint8_t alphaUnion = 0;
        for (int32_t x = 0; x < width; ++x) alphaUnion |= row[x].alpha;
        if (alphaUnion != 0) alphaSeen_ = true;
    }

    void Convert(std::span<const uint8_t> line, BgraPixel* out, int32_t width) {
        const uint8_t* in = line.data();
        switch (bitCount_) {
            case 1:
                for (int32_t x = 0; x < width; ++x)
                    out[x] = colorTable_[(in[x >> 3] >> (7 - (x & 7))) & 1];
                break;
            case 4:
                for (int32_t x = 0; x < width; ++x)
                    out[x] = colorTable_[(x & 1) ? in[x >> 1] & 0x0F : in[x >> 1] >> 4];
                break;
            case 8:
                for (int32_t x = 0; x < width; ++x) out[x] = colorTable_[in[x]];
                break;
            case 16:
                for (int32_t x = 0; x < width; ++x)
                    out[x] = masks_.Convert(LoadLE16(in + 2 * size_t(x)));
                break;
            case 24:
                for (int32_t x = 0; x < width; ++x, in += 3) out[x] = {in[0], in[1], in[2], 255};
                break;
            default:
                ConvertThirtyTwo(in, out, width);
                break;
        }
    }

private:
    void ConvertThirtyTwo(const uint8_t* in, BgraPixel* out, int32_t width) {
        uint8_t alphaUnion = 0;
        if (compression_ == kBitFields) {
            for (int32_t x = 0; x < width; ++x) {
                out[x] = masks_.Convert(LoadLE32(in + 4 * size_t(x)));
                alphaUnion |= out[x].alpha;
            }
            if (alphaUnion != 0) alphaSeen_ = true;
        } else {
            std::memcpy(out, in, size_t(width) * 4);
            NoteAlpha(out, width);
        }
    }

    uint16_t bitCount_;
    uint32_t compression_;
    std::array<BgraPixel, 256> colorTable_;
    ChannelMasks masks_;
    bool alphaSeen_ = false;
};

// Buffered byte source for run-length data; past the end of the stream it yields
// zeros, which read as end-of-line codes.
class RleInput {
public:
    explicit RleInput(Stream& stream) : stream_(stream) {}

    uint8_t Next() {
        if (readPos_ == fill_) {
            fill_ = stream_.Read(buffer_);
            readPos_ = 0;
            if (fill_ == 0) return 0;
        }
        return buffer_[readPos_++];
    }
    // True when every byte of the stream has been used.
    bool AtEnd() const { return readPos_ == fill_ && stream_.Remaining() <= 0; }
    // Position in the stream of the next byte to be used.
    int64_t Position() const { return stream_.Position() - int64_t(fill_ - readPos_); }
    // Leaves the stream right after the last byte used.
    void GiveBackUnused() {
        if (fill_ > readPos_) stream_.Seek(Position());
        fill_ = readPos_ = 0;
    }

private:
    Stream& stream_;
    std::array<uint8_t, kRleReadAhead> buffer_{};
    size_t fill_ = 0;
    size_t readPos_ = 0;
};

[[noreturn]] void ThrowBadRleChunk(int32_t row, int64_t column, int64_t fileOffset) {
    char offset[17];
    std::snprintf(offset, sizeof offset, "%016" PRIX64, uint64_t(fileOffset));
    throw ImageError("Bad BMP RLE chunk at row " + std::to_string(row) + ", col " +
                     std::to_string(column) + ", file offset $" + offset);
}

// Decodes RLE8 or RLE4 rows. Positions count bytes (RLE8) or nibbles (RLE4); pixels
// that no code writes keep colour-table index 0, as a delta jump leaves them.
class RleDecoder {
public:
    RleDecoder(RleInput& input, bool nibbles) : input_(input), nibbles_(nibbles) {}

    void DecodeRow(std::span<uint8_t> line, int64_t fileRow, int32_t bitmapRow) {
        std::fill(line.begin(), line.end(), uint8_t(0));
        if (endOfBitmap_) return;
        const int64_t bound = int64_t(line.size()) * (nibbles_ ? 2 : 1);
        int64_t pos = 0;
        for (;;) {
            if (jumpPending_) {
                if (fileRow != jumpRow_) return;
                pos = jumpColumn_;
                jumpPending_ = false;
            }
            const int64_t codeOffset = input_.Position();
            const uint8_t count = input_.Next();
            const uint8_t value = input_.Next();
            if (count > 0) {
                if (pos + count > bound) ThrowBadRleChunk(bitmapRow, pos, codeOffset);
                WriteRun(line, pos, count, value);
                pos += count;
            } else if (value == 0) {
                return;
            } else if (value == 1) {
                endOfBitmap_ = true;
                return;
            } else if (value == 2) {
                const uint8_t dx = input_.Next();
                const uint8_t dy = input_.Next();
                jumpPending_ = true;
                jumpColumn_ = pos + dx;
                jumpRow_ = fileRow + dy;
            } else {
                if (pos + value > bound) ThrowBadRleChunk(bitmapRow, pos, codeOffset);
                CopyLiteral(line, pos, value);
                pos += value;
            }
        }
    }

private:
    void Put(std::span<uint8_t> line, int64_t pos, uint8_t value) {
        if (!nibbles_) {
            line[size_t(pos)] = value;
        } else if (pos & 1) {
            line[size_t(pos >> 1)] = uint8_t((line[size_t(pos >> 1)] & 0xF0) | (value & 0x0F));
        } else {
            line[size_t(pos >> 1)] = uint8_t((line[size_t(pos >> 1)] & 0x0F) | (value << 4));
        }
    }

    void WriteRun(std::span<uint8_t> line, int64_t pos, int count, uint8_t value) {
        if (!nibbles_) {
            std::fill_n(line.begin() + pos, count, value);
            return;
        }
        for (int i = 0; i < count; ++i) Put(line, pos + i, (i & 1) ? value & 0x0F : value >> 4);
    }

    void CopyLiteral(std::span<uint8_t> line, int64_t pos, int count) {
        const int bytes = nibbles_ ? (count + 1) / 2 : count;
        for (int i = 0; i < bytes; ++i) {
            const uint8_t byte = input_.Next();
            if (!nibbles_) {
                Put(line, pos++, byte);
                continue;
            }
            Put(line, pos++, byte >> 4);
            if (2 * i + 1 < count) Put(line, pos++, byte & 0x0F);
        }
        if (bytes & 1) input_.Next();  // runs are padded to 16 bits
    }

    RleInput& input_;
    bool nibbles_;
    bool jumpPending_ = false;
    int64_t jumpColumn_ = 0;
    int64_t jumpRow_ = 0;
    bool endOfBitmap_ = false;
};

// Reads the colour table into `table` and returns the number of entries read.
int ReadColorTable(Stream& stream, const InfoHeader& header, int64_t gap,
                   std::array<BgraPixel, 256>& table) {
    const uint32_t capacity = 1u << header.bitCount;
    const uint32_t count =
        header.colorsUsed >= 1 && header.colorsUsed <= capacity ? header.colorsUsed : capacity;
    size_t entrySize = header.core ? 3 : 4;
    if (entrySize == 4 && int64_t(count) * 3 == gap) entrySize = 3;

    std::array<uint8_t, 256 * 4> raw{};
    stream.ReadExact(std::span(raw.data(), count * entrySize));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = raw.data() + i * entrySize;
        table[i] = {entry[0], entry[1], entry[2], 255};
    }
    return int(count);
}

ChannelMasks ReadBitFieldMasks(Stream& stream, const InfoHeader& header) {
    std::array<uint32_t, 4> masks = header.masks;
    if (header.size < kBmpRgbMasksInHeader) {
        std::array<uint8_t, 12> raw{};
        stream.ReadExact(raw);
        masks = {LoadLE32(raw.data()), LoadLE32(raw.data() + 4), LoadLE32(raw.data() + 8), 0};
    } else if (header.size < kBmpAlphaMaskInHeader) {
        masks[3] = 0;
    }
    return {MaskChannel(masks[0]), MaskChannel(masks[1]), MaskChannel(masks[2]),
            MaskChannel(masks[3])};
}

void ReadRawBytes(Stream& stream, std::span<uint8_t> line) {
    const size_t got = stream.Read(line);
    // Pixel data that ends early reads as zero bytes.
    std::fill(line.begin() + ptrdiff_t(got), line.end(), uint8_t(0));
}

// The colour table (kept in `converter` and `palette`) or the channel masks.
void ReadTableOrMasks(Stream& stream, const InfoHeader& header, int64_t gap,
                      RowConverter& converter, Palette& palette) {
    if (header.bitCount <= 8) {
        const int count = ReadColorTable(stream, header, gap, converter.ColorTable());
        for (int i = 0; i < count; ++i)
            palette.Add(PixelToColor16(converter.ColorTable()[size_t(i)]));
        return;
    }
    if (header.compression == kBitFields) {
        converter.SetMasks(ReadBitFieldMasks(stream, header));
    } else if (header.bitCount == 16) {
        converter.SetMasks({MaskChannel(0x7C00), MaskChannel(0x03E0), MaskChannel(0x001F), {}});
    }
    if (header.colorsUsed > 0) stream.Skip(int64_t(header.colorsUsed) * 4);
}

// Pixels converted per piece of a raw row: a multiple of 32, so that every piece
// starts on a whole 32-bit word of the stored row at any bit count.
constexpr int64_t kRawPiecePixels = 1 << 16;

// Reads and converts one raw row piece by piece, so that a huge declared width
// costs a bounded buffer instead of a second copy of the row.
void ReadRawRow(Stream& stream, int64_t bitCount, RowConverter& converter, std::span<uint8_t> piece,
                BgraPixel* out, int32_t width) {
    for (int64_t x = 0; x < width; x += kRawPiecePixels) {
        const int64_t count = std::min<int64_t>(kRawPiecePixels, width - x);
        const auto bytes = piece.first(size_t(RowByteCount(count, bitCount)));
        ReadRawBytes(stream, bytes);
        converter.Convert(bytes, out + x, int32_t(count));
    }
}

// Copies the row at memory row `first` over the `count` - 1 rows after it.
void RepeatRow(Bitmap& bitmap, int64_t first, int64_t count) {
    const size_t rowSize = size_t(bitmap.RowSize());
    uint8_t* block = bitmap.PixelData() + size_t(first) * rowSize;
    for (int64_t filled = 1; filled < count;) {
        const int64_t copy = std::min(filled, count - filled);
        std::memcpy(block + size_t(filled) * rowSize, block, size_t(copy) * rowSize);
        filled += copy;
    }
}

// A whole bottom-up 32-bit block lies in the file as in memory: one read fills the
// bitmap, rather than a read per row through the stream's buffer and a copy from it.
// False, with nothing read, when the file holds less than the block.
bool ReadWholeBlock(Stream& stream, RowConverter& converter, Bitmap& bitmap) {
    const size_t bytes = bitmap.ByteCount();
    if (stream.Size() - stream.Position() < int64_t(bytes)) return false;
    ReadRawBytes(stream, std::span(bitmap.PixelData(), bytes));
    for (int32_t y = 0; y < bitmap.Height() && !converter.AlphaSeen(); ++y)
        converter.NoteAlpha(bitmap.ScanLine(y), bitmap.Width());
    return true;
}

// Rows in file order: bottom row first unless the file is top-down.
void ReadRows(Stream& stream, const InfoHeader& header, bool topDown, RowConverter& converter,
              Bitmap& bitmap) {
    const int32_t width = bitmap.Width(), height = bitmap.Height();
    const bool runLength = header.compression == kRle8 || header.compression == kRle4;
    if (!runLength && !topDown && converter.ReadsInPlace() &&
        ReadWholeBlock(stream, converter, bitmap))
        return;
    // A run-length row is decoded whole; it takes a byte or a nibble per pixel.
    const int64_t bufferBytes =
        runLength ? RowByteCount(width, header.bitCount)
                  : RowByteCount(std::min<int64_t>(width, kRawPiecePixels), header.bitCount);
    auto line = std::make_unique_for_overwrite<uint8_t[]>(size_t(bufferBytes));
    const std::span<uint8_t> lineSpan(line.get(), size_t(bufferBytes));

    RleInput rleInput(stream);
    RleDecoder rle(rleInput, header.compression == kRle4);
    const int64_t dataEnd = stream.Size();
    for (int32_t fileRow = 0; fileRow < height; ++fileRow) {
        const int32_t y = topDown ? fileRow : height - 1 - fileRow;
        // Once the data has ended every further row decodes from zeros alike:
        // it is decoded once and copied, which keeps a tall empty image cheap.
        const bool dataEnded = runLength ? rleInput.AtEnd() : stream.Position() >= dataEnd;
        if (runLength) {
            rle.DecodeRow(lineSpan, fileRow, y);
            converter.Convert(lineSpan, bitmap.ScanLine(y), width);
        } else if (converter.ReadsInPlace()) {
            BgraPixel* row = bitmap.ScanLine(y);
            ReadRawBytes(stream, std::span(reinterpret_cast<uint8_t*>(row), size_t(width) * 4));
            converter.NoteAlpha(row, width);
        } else {
            ReadRawRow(stream, header.bitCount, converter, lineSpan, bitmap.ScanLine(y), width);
        }
        if (dataEnded) {
            // Memory holds rows bottom first: file rows after this one lie above
            // it for a bottom-up file and below it for a top-down one.
            const int64_t rest = height - fileRow;
            const int64_t memoryRow = height - 1 - y;
            const int64_t first = topDown ? memoryRow - (rest - 1) : memoryRow;
            if (topDown)
                std::memcpy(bitmap.ScanLine(height - 1 - int32_t(first)), bitmap.ScanLine(y),
                            size_t(bitmap.RowSize()));
            RepeatRow(bitmap, first, rest);
            break;
        }
    }
    if (runLength) rleInput.GiveBackUnused();
}

void MakeOpaque(Bitmap& bitmap) {
    uint8_t* p = bitmap.PixelData();
    for (size_t i = 3, n = bitmap.ByteCount(); i < n; i += 4) p[i] = 255;
}

}  // namespace

bool BmpReader::Probe(Stream& stream) {
    std::array<uint8_t, kFileHeaderSize> header{};
    if (stream.Read(header) != header.size()) return false;
    if (header[0] != 'B' || header[1] != 'M') return false;
    pixelDataOffset_ = LoadLE32(header.data() + 10);
    return true;
}

ImageHeaderInfo BmpReader::ReadHeaderInfo(Stream& stream) {
    ImageHeaderInfo info;
    std::array<uint8_t, 16> raw{};
    int64_t headerStart = stream.Position();
    if (stream.Read(std::span(raw.data(), 4)) != 4) return info;
    if (raw[0] == 'B' && raw[1] == 'M') {
        headerStart += kFileHeaderSize;
        stream.Seek(headerStart);
        if (stream.Read(std::span(raw.data(), 4)) != 4) return info;
    }
    const uint32_t size = LoadLE32(raw.data());
    stream.Seek(headerStart);
    if (size == kCoreHeaderSize) {
        if (stream.Read(std::span(raw.data(), 12)) != 12) return info;
        info.Width = LoadLE16(raw.data() + 4);
        info.Height = LoadLE16(raw.data() + 6);
        info.ColorDepth = LoadLE16(raw.data() + 10);
    } else if (size >= 16) {
        if (stream.Read(raw) != raw.size()) return info;
        info.Width = int32_t(LoadLE32(raw.data() + 4));
        info.Height = int32_t(LoadLE32(raw.data() + 8));
        const int32_t bitCount = LoadLE16(raw.data() + 14);
        info.ColorDepth = bitCount > 24 ? 24 : bitCount;
        info.AlphaDepth = bitCount > 24 ? 8 : 0;
    }
    return info;
}

void BmpReader::ApplyLoadOptions(const LoadOptions& options) {
    savedAlphaRule_ = alphaRule_;
    if (options.BmpAutoOpaque) alphaRule_ = BmpAlphaRule::AutoOpaque;
}

void BmpReader::RestoreLoadOptions() {
    alphaRule_ = savedAlphaRule_;
}

void BmpReader::DecodeBitmap(Stream& stream, Bitmap& bitmap) {
    const int64_t headerStart = stream.Position();
    const InfoHeader header = ReadInfoHeader(stream);

    if (header.compression > kBitFields ||
        !CompressionFitsBitCount(header.compression, header.bitCount))
        throw ImageError("Bad BMP compression mode");
    const bool topDown = header.height < 0;
    const int64_t height = topDown ? -header.height : header.height;
    const bool runLength = header.compression == kRle8 || header.compression == kRle4;
    if (topDown && runLength) throw ImageError("Top-down bitmaps cannot be compressed");

    bitmap.SetSize(0, 0);
    bitmap.SetUsesPalette(header.bitCount <= 8);
    bitmap.GetPalette().Clear();
    if (!IsSupportedBitCount(header.bitCount))
        throw Error("Invalid bit depth (" + std::to_string(header.bitCount) + ")");
    bitmap.CheckHeaderSize(header.width, height);

    const int64_t headerSize = header.core ? kCoreHeaderSize : int64_t(header.size);
    const int64_t gap = int64_t(pixelDataOffset_) - kFileHeaderSize - headerSize;
    RowConverter converter(header.bitCount, header.compression);
    ReadTableOrMasks(stream, header, gap, converter, bitmap.GetPalette());
    // A pixel data offset inside the headers is ignored: the rows follow directly.
    if (gap >= 0) stream.Seek(headerStart - kFileHeaderSize + int64_t(pixelDataOffset_));

    if (height > std::numeric_limits<int32_t>::max()) throw OutOfMemoryError("Image too big");
    const int32_t width = int32_t(std::max<int64_t>(header.width, 0));
    bitmap.SetSize(width, int32_t(height));
    bitmap.SetResolutionUnit(ResolutionUnit::PerCentimetre);
    bitmap.SetResolution(float(header.xPixelsPerMetre) / 100.0f,
                         float(header.yPixelsPerMetre) / 100.0f);
    if (bitmap.Width() == 0 || bitmap.Height() == 0) return;

    ReadRows(stream, header, topDown, converter, bitmap);
    if (alphaRule_ == BmpAlphaRule::AutoOpaque && header.bitCount == 32 && !converter.AlphaSeen())
        MakeOpaque(bitmap);
}

}  // namespace velmora

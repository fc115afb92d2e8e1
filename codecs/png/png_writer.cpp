/*
 * Turns an image into a PNG byte stream. A scan of the pixels first classifies their alpha, and
 * that result together with the writer's settings fixes the colour type and bit depth, from which
 * the transparency data and the row layout follow. Rows are then encoded with filter type 0 and
 * deflated into a single IDAT chunk, in one piece for smaller images and as a stream for the rest.
 * Pixels are read through one wrapper that hides whether the image is a Bitmap. Several passes
 * read the same image, so it must not change during a write.
 */
#include "codecs/png/png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "codecs/png/png_common.h"
#include "image/bitmap.h"
#include "platform/endian.h"
#include "platform/errors.h"
#include "platform/memory.h"

namespace velmora {

namespace {

// PNG limits a chunk length to 31 bits. PhysicalValue uses the same number as its upper bound.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

// WriteImage fills this by position, and with four bools a changed field order would still
// compile, so keep both in step. When indexed is set, gray and word no longer shape the header.
struct Options {
    bool keepAlpha;
    bool indexed;
    bool gray;
    bool word;
};

// The image's pixels: straight from a Bitmap's memory, else through GetColor.
class PixelSource {
public:
    // The cast gives null for an image of another class, and the methods below pick their path by
    // that. The image is held by reference and must outlive this object.
    explicit PixelSource(const Image& image)
        : image_(image), bitmap_(dynamic_cast<const Bitmap*>(&image)) {}

    int32_t Width() const { return image_.Width(); }
    int32_t Height() const { return image_.Height(); }
    const Bitmap* AsBitmap() const { return bitmap_; }

    Color16 ColorAt(int32_t x, int32_t y) const {
        return bitmap_ ? PixelToColor16(*bitmap_->PixelAddress(x, y)) : image_.GetColor(x, y);
    }

    // Row y from the top; `scratch` holds it when the image is not a Bitmap.
    const BgraPixel* Row(int32_t y, std::vector<BgraPixel>& scratch) const {
        // Points into the bitmap's own memory, so nothing is copied and scratch stays untouched.
        if (bitmap_) return bitmap_->ScanLine(y);
        // The result then points into scratch and holds until the next call with the same vector.
        // Passing one vector for all rows avoids an allocation per row.
        scratch.resize(size_t(Width()));
        for (int32_t x = 0; x < Width(); ++x) scratch[size_t(x)] = Color16ToPixel(ColorAt(x, y));
        return scratch.data();
    }

private:
    const Image& image_;
    const Bitmap* bitmap_;
};

uint16_t GreyOf(const Color16& c) {
    // Full red alone gives 0.299 * 65535 = 19594.965, rounded to 19595. The cap below keeps the
    // cast in range should the sum for white land above 65535.
    const double grey = std::nearbyint(0.299 * c.red + 0.587 * c.green + 0.114 * c.blue);
    return uint16_t(std::min(grey, 65535.0));
}

uint64_t PackColor(const Color16& c) {
    // Red takes bits 0 to 15 and alpha bits 48 to 63, with no overlap, so two packed values are
    // equal exactly when all four channels are.
    return uint64_t(c.red) | uint64_t(c.green) << 16 | uint64_t(c.blue) << 32 |
           uint64_t(c.alpha) << 48;
}

// Key colour equality: red, green and blue (or grey), alpha ignored; at 8 bits
// only the high bytes count.
bool SameKeyColor(const Color16& a, const Color16& b, const Options& options) {
    // With a shift of 8, reds of 0x1234 and 0x12FF count as equal, since both are stored as 0x12.
    const int shift = options.word ? 0 : 8;
    // Different colours with the same grey are one key here, because a grey stream cannot tell
    // them apart.
    if (options.gray) return (GreyOf(a) >> shift) == (GreyOf(b) >> shift);
    return (a.red >> shift) == (b.red >> shift) && (a.green >> shift) == (b.green >> shift) &&
           (a.blue >> shift) == (b.blue >> shift);
}

struct AlphaDecision {
    AlphaClass alphaClass = AlphaClass::Opaque;
    // Starts at the highest alpha, so the first pixel below it replaces this value. If no scanned
    // pixel is below it, black remains as the key.
    Color16 key{0, 0, 0, 65535};
};

// Both passes visit bottom row to top, each row right to left, so the key is
// the fully transparent pixel that comes last in reading order.
AlphaDecision ClassifyAlpha(const PixelSource& source, const Options& options) {
    AlphaDecision decision;
    // Without alpha to keep, the image counts as opaque and no pixel is read.
    if (!options.keepAlpha) return decision;
    // At 8 bits an alpha of 0 to 255 has a high byte of 0 and counts as fully transparent, while
    // 256 is already partial.
    const unsigned threshold = options.word ? 0 : 255;
    bool transparent = false, partial = false;
    for (int32_t y = source.Height() - 1; y >= 0 && !partial; --y) {
        for (int32_t x = source.Width() - 1; x >= 0; --x) {
            const Color16 c = source.ColorAt(x, y);
            // Strictly less, so among pixels of equal alpha the first one visited stays the key.
            if (c.alpha < decision.key.alpha) decision.key = c;
            if (c.alpha <= threshold) {
                transparent = true;
            } else if (c.alpha != 65535) {
                // One partly transparent pixel rules out a key colour, so the break and the outer
                // loop's condition end the scan early.
                partial = true;
                break;
            }
        }
    }
    if (partial) {
        decision.alphaClass = AlphaClass::FullAlpha;
        return decision;
    }
    // With neither flag set, every alpha was 65535.
    if (!transparent) return decision;

    bool keyUsable = true;
    for (int32_t y = source.Height() - 1; y >= 0 && keyUsable; --y) {
        for (int32_t x = source.Width() - 1; x >= 0; --x) {
            const Color16 c = source.ColorAt(x, y);
            const bool visible = c.alpha > threshold;
            // Equal values mean a conflict. With a white key, a visible white pixel gives true ==
            // true and would vanish, and a transparent black one gives false == false and would
            // show.
            if (visible == SameKeyColor(c, decision.key, options)) {
                keyUsable = false;
                break;
            }
        }
    }
    decision.alphaClass = keyUsable ? AlphaClass::KeyColor : AlphaClass::FullAlpha;
    return decision;
}

// Every distinct colour in order of first appearance, column by column.
struct IndexedPalette {
    std::vector<Color16> colors;
    // Maps a packed colour to its position in colors; both must grow together.
    std::unordered_map<uint64_t, uint8_t> indexOf;
};

IndexedPalette BuildPalette(const PixelSource& source) {
    IndexedPalette palette;
    for (int32_t x = 0; x < source.Width(); ++x) {
        for (int32_t y = 0; y < source.Height(); ++y) {
            const Color16 c = source.ColorAt(x, y);
            const uint64_t packed = PackColor(c);
            if (palette.indexOf.count(packed)) continue;
            // Tested before the insert, so the 257th distinct colour throws and the index cast
            // below stays within 0 to 255. Alpha is part of the colour, so one red at two alphas
            // takes two entries.
            if (palette.colors.size() == 256)
                throw PngError("Too many colors to use indexed PNG color type");
            palette.indexOf.emplace(packed, uint8_t(palette.colors.size()));
            palette.colors.push_back(c);
        }
    }
    return palette;
}

// Writes length, type, data and CRC, in that order. The length comes first, so the data must be
// complete before the call; it is checked before any byte of the chunk goes out.
void WriteChunk(Stream& stream, const char (&type)[5], std::span<const uint8_t> data) {
    if (data.size() > kMaxChunkLength) throw PngError("Image data exceed the PNG chunk limit");
    std::array<uint8_t, 8> head;
    // The length counts the data alone, without the type or the CRC.
    StoreBE32(head.data(), uint32_t(data.size()));
    std::array<uint8_t, 4> typeBytes;
    std::copy_n(type, 4, typeBytes.begin());
    std::copy(typeBytes.begin(), typeBytes.end(), head.begin() + 4);
    stream.Write(head);
    stream.Write(data);
    std::array<uint8_t, 4> crc;
    // The CRC covers the type and the data but not the length.
    StoreBE32(crc.data(), detail::PngChunkCrc(typeBytes, data));
    stream.Write(crc);
}

struct Header {
    uint8_t bitDepth = 8;
    uint8_t colorType = 2;
    bool transparencyDue = false;
};

Header ChooseHeader(const Options& options, AlphaClass alphaClass) {
    Header header;
    if (options.indexed) {
        header.colorType = 3;
        // A palette carries its transparency as one alpha per entry, so KeyColor and FullAlpha
        // both lead to a tRNS chunk. The bit depth stays 8 whatever the word setting.
        header.transparencyDue = alphaClass != AlphaClass::Opaque;
        return header;
    }
    // The alpha bit is 4 and the colour bit 2: colour with full alpha is 6, grey with full alpha
    // 4, plain colour 2 and plain grey 0.
    header.colorType =
        uint8_t((alphaClass == AlphaClass::FullAlpha ? 4 : 0) + (options.gray ? 0 : 2));
    header.bitDepth = options.word ? 16 : 8;
    header.transparencyDue = alphaClass == AlphaClass::KeyColor;
    return header;
}

size_t BytesPerPixel(const Header& header) {
    // Indexed by colour type; 1 and 5 do not exist in PNG and hold 0. Type 6 at 16 bits gives 4 *
    // 16 / 8 = 8 bytes.
    static constexpr std::array<size_t, 7> kChannels = {1, 0, 3, 1, 2, 0, 4};
    return kChannels[header.colorType] * header.bitDepth / 8;
}

std::vector<uint8_t> TransparencyData(const Header& header, const AlphaDecision& decision,
                                      const IndexedPalette& palette, const Options& options) {
    std::vector<uint8_t> data;
    const Color16& key = decision.key;
    auto append16 = [&](uint16_t v) {
        data.push_back(uint8_t(v >> 8));
        data.push_back(uint8_t(v));
    };
    // At 8 bits a sample is the high byte, stored as 0, byte.
    auto sample = [&](uint16_t v) { append16(options.word ? v : uint16_t(v >> 8)); };
    switch (header.colorType) {
        case 0:
            sample(GreyOf(key));
            break;
        case 2:
            sample(key.red);
            sample(key.green);
            sample(key.blue);
            break;
        case 3: {
            // Ends one past the last entry that is not opaque, since PNG takes missing entries as
            // opaque. Alphas of 65535, 0, 65535 give a count of 2 and the bytes FF 00.
            size_t count = 0;
            for (size_t i = 0; i < palette.colors.size(); ++i)
                if (palette.colors[i].alpha != 65535) count = i + 1;
            for (size_t i = 0; i < count; ++i)
                data.push_back(uint8_t(palette.colors[i].alpha >> 8));
            break;
        }
        default:
            break;
    }
    return data;
}

// Pixels per unit as pHYs stores them: whole numbers within 31 bits.
uint32_t PhysicalValue(double value) {
    // Written as a negated test so that NaN ends here too, along with zero and negative values.
    if (!(value > 0)) return 0;
    return uint32_t(std::min(std::trunc(value), double(kMaxChunkLength)));
}

bool PhysicalSizeData(const PixelSource& source, std::vector<uint8_t>& data) {
    const Bitmap* bitmap = source.AsBitmap();
    // A zero resolution on either axis means there is nothing to record, and the caller then skips
    // the chunk.
    if (!bitmap || bitmap->ResolutionX() == 0 || bitmap->ResolutionY() == 0) return false;
    float x = bitmap->ResolutionX(), y = bitmap->ResolutionY();
    ResolutionUnit unit = bitmap->ResolutionUnit();
    if (unit == ResolutionUnit::PerInch) {
        x = PerCentimetreFromPerInch(x);
        y = PerCentimetreFromPerInch(y);
        unit = ResolutionUnit::PerCentimetre;
    }
    // pHYs counts per metre, so 40 pixels per centimetre become 4000. Other units keep their
    // numbers and get unit byte 0, which leaves just the ratio of the two axes.
    const double scale = unit == ResolutionUnit::PerCentimetre ? 100.0 : 1.0;
    data.assign(9, 0);
    StoreBE32(data.data(), PhysicalValue(double(x) * scale));
    StoreBE32(data.data() + 4, PhysicalValue(double(y) * scale));
    data[8] = unit == ResolutionUnit::PerCentimetre ? 1 : 0;
    return true;
}

// Fills `out` with one row in the chosen layout (without the filter byte).
class RowEncoder {
public:
    // Keeps references to both arguments, so the header and the palette must outlive the encoder.
    RowEncoder(const Header& header, const IndexedPalette& palette)
        : header_(header), palette_(palette) {}

    // The caller provides room for a full row, width times BytesPerPixel, as nothing here checks
    // the size of out.
    void Encode(const PixelSource& source, int32_t y, std::vector<BgraPixel>& scratch,
                uint8_t* out) const {
        const size_t width = size_t(source.Width());
        if (header_.colorType == 3) {
            // Looked up by the colour the palette was built from.
            for (int32_t x = 0; x < source.Width(); ++x)
                out[x] = palette_.indexOf.at(PackColor(source.ColorAt(x, y)));
            return;
        }
        const BgraPixel* pixels = source.Row(y, scratch);
        const bool word = header_.bitDepth == 16;
        switch (header_.colorType) {
            case 2:
                if (!word) {
                    for (size_t i = 0; i < width; ++i, out += 3) {
                        out[0] = pixels[i].red;
                        out[1] = pixels[i].green;
                        out[2] = pixels[i].blue;
                    }
                    return;
                }
                for (size_t i = 0; i < width; ++i) {
                    out = Put16(out, pixels[i].red);
                    out = Put16(out, pixels[i].green);
                    out = Put16(out, pixels[i].blue);
                }
                return;
            case 6:
                if (!word) {
                    for (size_t i = 0; i < width; ++i, out += 4) {
                        out[0] = pixels[i].red;
                        out[1] = pixels[i].green;
                        out[2] = pixels[i].blue;
                        out[3] = pixels[i].alpha;
                    }
                    return;
                }
                for (size_t i = 0; i < width; ++i) {
                    out = Put16(out, pixels[i].red);
                    out = Put16(out, pixels[i].green);
                    out = Put16(out, pixels[i].blue);
                    out = Put16(out, pixels[i].alpha);
                }
                return;
            default:
                for (size_t i = 0; i < width; ++i) {
                    // Computed on 16-bit values and cut down afterwards: a grey of 19595 (0x4C8B)
                    // is stored as 4C 8B at 16 bits and as 4C at 8.
                    const uint16_t grey = GreyOf(PixelToColor16(pixels[i]));
                    if (word) {
                        StoreBE16(out, grey);
                        out += 2;
                        if (header_.colorType == 4) out = Put16(out, pixels[i].alpha);
                    } else {
                        *out++ = uint8_t(grey >> 8);
                        if (header_.colorType == 4) *out++ = pixels[i].alpha;
                    }
                }
                return;
        }
    }

private:
    // An 8-bit sample widened to 16 bits (x 257), big-endian.
    static uint8_t* Put16(uint8_t* out, uint8_t v) {
        // Repeating the byte multiplies it by 257: 0x80 becomes 0x8080, and 0xFF becomes 0xFFFF,
        // so full intensity stays full.
        out[0] = v;
        out[1] = v;
        return out + 2;
    }

    const Header& header_;
    const IndexedPalette& palette_;
};

int DeflateLevel(ZlibLevel level) {
    switch (level) {
        case clnone:
            return 0;
        case clfastest:
            return 1;
        case clmax:
            return 9;
        default:
            return Z_DEFAULT_COMPRESSION;
    }
}

// One zlib stream at a level, with the default window and memory level.
class Deflater {
public:
    explicit Deflater(int level) {
        const int result = deflateInit(&z_, level);
        if (result != Z_OK) throw Error(zError(result));
    }
    ~Deflater() { deflateEnd(&z_); }
    // zlib's internal state points back at its z_stream, so a copied object would break the stream
    // and end it twice.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void Add(std::span<const uint8_t> input) {
        // zlib counts input in 32 bits; a row can be longer.
        while (input.size() > UINT_MAX) {
            Run(input.first(UINT_MAX), Z_NO_FLUSH);
            input = input.subspan(UINT_MAX);
        }
        Run(input, Z_NO_FLUSH);
    }
    // Call once, after the last Add: it ends the stream, trims the buffer to the bytes produced
    // and gives it away.
    std::vector<uint8_t> Finish() {
        Run({}, Z_FINISH);
        output_.resize(z_.total_out);
        return std::move(output_);
    }

private:
    void Run(std::span<const uint8_t> input, int flush) {
        z_.next_in = const_cast<Bytef*>(input.data());
        z_.avail_in = uInt(input.size());
        for (;;) {
            // total_out doubles as the write position. Growing may move the buffer, so next_out is
            // set anew on each turn.
            if (output_.size() - z_.total_out == 0) Grow();
            const size_t room = std::min<size_t>(output_.size() - z_.total_out, UINT_MAX);
            z_.next_out = output_.data() + z_.total_out;
            z_.avail_out = uInt(room);
            const int result = deflate(&z_, flush);
            if (result == Z_STREAM_END) return;
            // Z_BUF_ERROR means no progress was possible on this call and is not fatal; the loop
            // goes on with more room.
            if (result != Z_OK && result != Z_BUF_ERROR) throw Error(zError(result));
            // Used-up input is not enough: a full output buffer may mean zlib still holds bytes
            // back, so another turn follows until some room is left over.
            if (flush == Z_NO_FLUSH && z_.avail_in == 0 && z_.avail_out > 0) return;
        }
    }
    // Doubling from 64 KiB (then 128, 256) keeps the total copying in proportion to the output.
    void Grow() { output_.resize(std::max<size_t>(64 * 1024, output_.size() * 2)); }

    z_stream z_{};
    std::vector<uint8_t> output_;
};

// Rows up to this size are compressed in one piece with libdeflate, about
// twice as fast as zlib at the same level; larger images stream through zlib
// so that memory stays near one row.
constexpr uint64_t kMaxWholeDeflate = 64u << 20;

struct LibdeflateCompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Every row led by filter type 0, deflated in one call and written as one IDAT chunk;
// false, with nothing written, when libdeflate cannot take the image. The buffers are
// written before they are read, so they are not cleared: a small icon's run would
// spend more on clearing their fresh pages than on compressing them.
bool WriteDeflatedWhole(Stream& stream, const PixelSource& source, const RowEncoder& encoder,
                        uint64_t rowBytes, int level) {
    // zlib's default level is 6; libdeflate has no "default" of its own.
    const int wholeLevel = level == Z_DEFAULT_COMPRESSION ? 6 : level;
    std::unique_ptr<libdeflate_compressor, LibdeflateCompressorFree> compressor(
        libdeflate_alloc_compressor(wholeLevel));
    if (!compressor) return false;
    // The extra byte is the filter type. Rows of 300 bytes have a stride of 301, so row 2 starts
    // at 602. The caller's size limit keeps the products here small.
    const size_t stride = size_t(rowBytes) + 1;
    const size_t rawSize = stride * size_t(source.Height());
    const ByteBuffer raw = AllocateBytes(rawSize);
    std::vector<BgraPixel> scratch;
    for (int32_t y = 0; y < source.Height(); ++y) {
        uint8_t* row = raw.get() + size_t(y) * stride;
        row[0] = 0;
        encoder.Encode(source, y, scratch, row + 1);
    }
    const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), rawSize);
    const ByteBuffer compressed = AllocateBytes(bound);
    const size_t size =
        libdeflate_zlib_compress(compressor.get(), raw.get(), rawSize, compressed.get(), bound);
    // WriteChunk has not run yet, so the caller can still produce the IDAT chunk the other way.
    if (size == 0) return false;  // no room: zlib takes over
    WriteChunk(stream, "IDAT", {compressed.get(), size});
    return true;
}

std::vector<uint8_t> DeflateByRow(const PixelSource& source, const RowEncoder& encoder,
                                  uint64_t rowBytes, int level) {
    // Encode writes from the second byte on, so the leading 0 survives as the buffer is reused for
    // each row.
    std::vector<uint8_t> row(size_t(rowBytes) + 1, 0);  // filter type 0 leads every row
    std::vector<BgraPixel> scratch;
    Deflater deflater(level);
    for (int32_t y = 0; y < source.Height(); ++y) {
        encoder.Encode(source, y, scratch, row.data() + 1);
        deflater.Add(row);
    }
    return deflater.Finish();
}

}  // namespace

void PngWriter::WriteImage(Stream& stream, Image& image) {
    const Options options{keepAlpha_, indexedColor_, grayScale_, wordSized_};
    const PixelSource source(image);
    stream.Write(detail::kPngSignature);

    const AlphaDecision decision = ClassifyAlpha(source, options);
    // Stored before the later steps, so AlphaClass and TransparentKey describe this image even if
    // one of them throws.
    alphaClass_ = decision.alphaClass;
    transparentKey_ = decision.key;
    const IndexedPalette palette = options.indexed ? BuildPalette(source) : IndexedPalette{};
    const Header header = ChooseHeader(options, decision.alphaClass);

    // The last three bytes stay 0, which in PNG means deflate, the standard filter method and no
    // interlacing.
    std::array<uint8_t, 13> ihdr{};
    StoreBE32(ihdr.data(), uint32_t(source.Width()));
    StoreBE32(ihdr.data() + 4, uint32_t(source.Height()));
    ihdr[8] = header.bitDepth;
    ihdr[9] = header.colorType;
    WriteChunk(stream, "IHDR", ihdr);

    if (header.colorType == 3) {
        std::vector<uint8_t> plte;
        // Written in index order, since the row bytes are positions in this list.
        for (const Color16& c : palette.colors) {
            plte.push_back(uint8_t(c.red >> 8));
            plte.push_back(uint8_t(c.green >> 8));
            plte.push_back(uint8_t(c.blue >> 8));
        }
        WriteChunk(stream, "PLTE", plte);
    }
    // PNG requires tRNS after PLTE and before IDAT, and pHYs before IDAT as well, so the order of
    // these chunks matters.
    if (header.transparencyDue)
        WriteChunk(stream, "tRNS", TransparencyData(header, decision, palette, options));
    std::vector<uint8_t> phys;
    if (PhysicalSizeData(source, phys)) WriteChunk(stream, "pHYs", phys);

    const size_t width = size_t(source.Width());
    const uint64_t rowBytes = detail::CheckedMul(width, BytesPerPixel(header));
    const RowEncoder encoder(header, palette);
    const int level = DeflateLevel(compressionLevel_);
    // Includes one filter byte per row, the same total that WriteDeflatedWhole allocates.
    const uint64_t rawSize = detail::CheckedMul(rowBytes + 1, uint64_t(source.Height()));
    // The size test comes first, so a large image never reaches the whole-buffer path. A false
    // result falls through to zlib, and either way one IDAT chunk is written.
    if (rawSize > kMaxWholeDeflate || !WriteDeflatedWhole(stream, source, encoder, rowBytes, level))
        WriteChunk(stream, "IDAT", DeflateByRow(source, encoder, rowBytes, level));
    WriteChunk(stream, "IEND", {});
}

}  // namespace velmora

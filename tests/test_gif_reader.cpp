/*
 * Checks GifReader against files built byte by byte, damaged copies of samples, a GIF test suite
 * and PIL's decoding. GifBuilder and LiteralImageData produce the small files, Load or Decode
 * turns them into a Bitmap, and PixelsOf or ErrorOf gives the result to compare. For the files on
 * disk, ImagesOf walks the blocks separately from the reader and decides whether the first image
 * can be compared with a whole frame. Tests that need the test data skip themselves or get no
 * cases when it is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/gif/gif_reader.h"
#include "image/bitmap.h"
#include "platform/endian.h"
#include "platform/errors.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

// ---- Building small GIF files ---------------------------------------------

struct Rgb {
    uint8_t red, green, blue;
};

// Image data that stores every index as a literal code, with a clear code
// before the table would widen the codes.
std::vector<uint8_t> LiteralImageData(int minimumCodeSize, const std::vector<uint8_t>& indices) {
    const int clear = 1 << minimumCodeSize;
    const int bits = minimumCodeSize + 1;
    // The first literal after a clear adds no table entry and each later one adds one. With code
    // size 8, 254 literals add 253 entries, 258 to 510, so the next free code is 511 and codes
    // stay 9 bits wide.
    const int literalsPerClear = clear - 2;
    std::vector<uint8_t> codes;
    uint32_t buffer = 0;
    int count = 0;
    // Codes are packed lowest bit first. At most 7 bits are left over between calls, so a 9-bit
    // code never needs more than 16 bits of the buffer.
    auto put = [&](int code) {
        buffer |= uint32_t(code) << count;
        for (count += bits; count >= 8; count -= 8, buffer >>= 8) codes.push_back(uint8_t(buffer));
    };
    for (size_t i = 0; i < indices.size(); ++i) {
        // Index 0 also meets this condition, so data with pixels starts with a clear code.
        if (i % size_t(literalsPerClear) == 0) put(clear);
        put(indices[i]);
    }
    // The end code follows the clear code; the last partial byte is then padded with zero bits.
    put(clear + 1);
    if (count > 0) codes.push_back(uint8_t(buffer));

    std::vector<uint8_t> data = {uint8_t(minimumCodeSize)};
    // Image data is cut into sub-blocks of at most 255 bytes, as the length is a single byte. A
    // length of 0 ends the chain.
    for (size_t i = 0; i < codes.size(); i += 255) {
        const size_t length = std::min<size_t>(255, codes.size() - i);
        data.push_back(uint8_t(length));
        data.insert(data.end(), codes.begin() + ptrdiff_t(i),
                    codes.begin() + ptrdiff_t(i + length));
    }
    data.push_back(0);
    return data;
}

// Collects the bytes of a GIF in call order and checks nothing, so a test can also build files
// that are invalid. Finish closes the file, while Bytes gives it without a trailer, for files that
// are cut off or continued by hand.
class GifBuilder {
public:
    GifBuilder(const char* version, int width, int height, std::vector<Rgb> globalTable = {},
               uint8_t backgroundIndex = 0) {
        // The version must have at least 6 characters. With the 7 bytes that follow, the part
        // before the colour table is 13 bytes long.
        bytes_.assign(version, version + 6);
        Put16(width);
        Put16(height);
        // The top bit announces a global table and the low three bits give its size; without a
        // table the byte is 0.
        bytes_.push_back(globalTable.empty() ? 0 : uint8_t(0x80 | TableSizeBits(globalTable)));
        bytes_.push_back(backgroundIndex);
        bytes_.push_back(0);
        PutTable(globalTable);
    }

    // Bit 0 of the flags switches transparency on; the index is written either way. The delay is
    // left at 0.
    GifBuilder& GraphicControl(uint8_t flags, uint8_t transparentIndex) {
        bytes_.insert(bytes_.end(), {0x21, 0xF9, 4, flags, 0, 0, transparentIndex, 0});
        return *this;
    }
    // The payload goes into one sub-block, so it must hold 1 to 255 bytes.
    GifBuilder& Extension(uint8_t label, const std::vector<uint8_t>& payload) {
        bytes_.insert(bytes_.end(), {0x21, label, uint8_t(payload.size())});
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
        bytes_.push_back(0);
        return *this;
    }
    // Places the image at the corner of the screen. The index count is not checked against the
    // size, and code size 8 lets an index be any byte, even one outside the colour table.
    GifBuilder& Image(int width, int height, const std::vector<uint8_t>& indices,
                      std::vector<Rgb> localTable = {}, bool interlaced = false) {
        bytes_.push_back(0x2C);
        Put16(0);
        Put16(0);
        Put16(width);
        Put16(height);
        uint8_t flags = interlaced ? 0x40 : 0;
        if (!localTable.empty()) flags |= uint8_t(0x80 | TableSizeBits(localTable));
        bytes_.push_back(flags);
        PutTable(localTable);
        const std::vector<uint8_t> data = LiteralImageData(8, indices);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    // Adds the trailer to the stored bytes themselves, so it should be called once, at the end.
    std::vector<uint8_t> Finish() {
        bytes_.push_back(0x3B);
        return bytes_;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    // Finds the smallest n for which 2 << n entries hold the table: 2 colours give 0, 4 give 1,
    // and 10 give 3, that is 16 entries. The format has three bits for n, so 256 colours are the
    // limit.
    static uint8_t TableSizeBits(const std::vector<Rgb>& table) {
        uint8_t bits = 0;
        while ((2u << bits) < table.size()) ++bits;
        return bits;
    }
    void Put16(int value) {
        bytes_.push_back(uint8_t(value));
        bytes_.push_back(uint8_t(value >> 8));
    }
    void PutTable(const std::vector<Rgb>& table) {
        if (table.empty()) return;
        // The file must hold as many entries as the size bits announce, so a table of 10 colours
        // is followed by 6 black ones.
        const size_t entries = size_t(2) << TableSizeBits(table);
        for (size_t i = 0; i < entries; ++i) {
            const Rgb colour = i < table.size() ? table[i] : Rgb{0, 0, 0};
            bytes_.insert(bytes_.end(), {colour.red, colour.green, colour.blue});
        }
    }

    std::vector<uint8_t> bytes_;
};

// Exactly a power of two, so no padding is added and 4 is the first index outside the table.
const std::vector<Rgb> kFourColours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

BgraPixel Opaque(Rgb colour) {
    return {colour.blue, colour.green, colour.red, 255};
}

// Loads as a file load does: invisible pixels end as TransparentPixel.
void Load(const std::vector<uint8_t>& bytes, Bitmap& bitmap) {
    MemoryStream stream(bytes);
    GifReader reader;
    bitmap.LoadFromStream(stream, reader, LoadOptions{});
}

std::vector<BgraPixel> PixelsOf(const Bitmap& bitmap) {
    std::vector<BgraPixel> pixels;
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        pixels.insert(pixels.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Width());
    return pixels;
}

// An empty string means the load succeeded. Only Error is caught; an exception of another type
// leaves the helper and fails the test.
std::string ErrorOf(const std::vector<uint8_t>& bytes) {
    try {
        Bitmap bitmap;
        Load(bytes, bitmap);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// ---- Fixtures ----------------------------------------------------------------

TEST(GifReader, ProbeWantsAKnownSignature) {
    // A probe needs the 6 signature bytes and the 7 bytes of the screen descriptor, hence 13 is
    // enough and 12 is not.
    struct Case {
        std::string signature;
        size_t length;
        bool accepted;
    } cases[] = {
        {"GIF89a", 13, true},  {"GIF87a", 13, true},  {"GIF88a", 13, false},
        {"gif89a", 13, false}, {"GIF89a", 12, false}, {"", 0, false},
    };
    GifReader reader;
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(c.signature.begin(), c.signature.end());
        // Pads the signature with ones up to the wanted length.
        bytes.resize(c.length, 1);
        MemoryStream stream(bytes);
        EXPECT_EQ(reader.Probe(stream), c.accepted) << c.signature << " " << c.length;
        // A probe must leave the stream at its start whether it accepts or not, so that decoding
        // can read from there.
        EXPECT_EQ(stream.Position(), 0);
    }
}

TEST(GifReader, TransparencyComesFromTheGraphicControlExtensionOnly) {
    const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const std::vector<uint8_t> indices = {0, 1, 2, 3};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int transparentIndex;  // -1: fully opaque
    } cases[] = {
        {"extension marks 3",
         GifBuilder("GIF89a", 2, 2, kFourColours)
             .GraphicControl(1, 3)
             .Image(2, 2, indices)
             .Finish(),
         3},
        {"flag off",
         GifBuilder("GIF89a", 2, 2, kFourColours)
             .GraphicControl(0, 3)
             .Image(2, 2, indices)
             .Finish(),
         -1},
        {"background index alone",
         GifBuilder("GIF87a", 2, 2, kFourColours, 2).Image(2, 2, indices).Finish(), -1},
        {"background 0", GifBuilder("GIF87a", 2, 2, kFourColours, 0).Image(2, 2, indices).Finish(),
         -1},
        {"last extension before the image wins",
         GifBuilder("GIF89a", 2, 2, kFourColours, 3)
             .GraphicControl(1, 1)
             .GraphicControl(1, 0)
             .Image(2, 2, indices)
             .Finish(),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bitmap;
        Load(c.bytes, bitmap);
        const std::vector<BgraPixel> pixels = PixelsOf(bitmap);
        ASSERT_EQ(pixels.size(), 4u);
        // Pixel i holds index i, so the pixel that must vanish is the one whose number is the
        // transparent index.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pixels[size_t(i)],
                      i == c.transparentIndex ? TransparentPixel : Opaque(colours[i]));
    }
}

TEST(GifReader, TransparentIndexOutsideTheTableFails) {
    // The only pixel uses index 0, which is valid, so the error can come only from the transparent
    // index 4.
    const auto bytes =
        GifBuilder("GIF89a", 1, 1, kFourColours).GraphicControl(1, 4).Image(1, 1, {0}).Finish();
    EXPECT_EQ(ErrorOf(bytes), "Invalid palette index 4");
    // With no colour table at all, even index 0 is outside.
    const auto noTable = GifBuilder("GIF89a", 1, 1).GraphicControl(1, 0).Image(1, 1, {0}).Finish();
    EXPECT_EQ(ErrorOf(noTable), "Invalid palette index 0");
}

// The command line converts GIF sources like any other, and reports the
// reader's errors.
TEST(GifReader, CommandLineConvertsGifSources) {
    test::TempDir dir;
    const std::string source = (dir / "in.gif").string();
    test::WriteFileBytes(source, GifBuilder("GIF89a", 2, 2, kFourColours)
                                     .GraphicControl(1, 1)
                                     .Image(2, 2, {0, 1, 2, 3})
                                     .Finish());
    const std::string bmp = (dir / "out.bmp").string();
    EXPECT_EQ(test::RunCli({"bmp", source, "-o", bmp}).exitCode, 0);
    EXPECT_EQ(test::RunCli({"ico", source, "-o", (dir / "out.ico").string()}).exitCode, 0);
    Bitmap converted;
    // The result is read back from the BMP, so the transparent pixel at index 1 must survive
    // writing and loading too.
    converted.LoadFromFile(bmp);
    EXPECT_EQ(PixelsOf(converted),
              (std::vector<BgraPixel>{Opaque(kFourColours[0]), TransparentPixel,
                                      Opaque(kFourColours[2]), Opaque(kFourColours[3])}));

    const std::string badIndex = (dir / "bad-index.gif").string();
    test::WriteFileBytes(
        badIndex,
        GifBuilder("GIF89a", 1, 1, kFourColours).GraphicControl(1, 4).Image(1, 1, {0}).Finish());
    // Both commands must name the file and give the reader's message unchanged, ending with exit
    // code 1.
    for (const char* command : {"bmp", "ico"}) {
        const test::CliResult result = test::RunCli({command, badIndex});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "velmora-cli: " + badIndex + ": Invalid palette index 4\n");
    }
}

TEST(GifReader, InterlacedRowsComeFromTheFourPasses) {
    // Height 3: the first pass holds row 0, the third row 2, the fourth row 1.
    const auto bytes =
        GifBuilder("GIF89a", 2, 3, kFourColours).Image(2, 3, {0, 0, 2, 2, 1, 1}, {}, true).Finish();
    Bitmap bitmap;
    Load(bytes, bitmap);
    EXPECT_EQ(*bitmap.ScanLine(0), Opaque(kFourColours[0]));
    EXPECT_EQ(*bitmap.ScanLine(1), Opaque(kFourColours[1]));
    EXPECT_EQ(*bitmap.ScanLine(2), Opaque(kFourColours[2]));

    // Height 10: rows 0, 8 | 4 | 2, 6 | 1, 3, 5, 7, 9, each row filled with its
    // position in the data.
    std::vector<uint8_t> tall;
    // order[i] is the screen row that the i-th row of the data belongs to.
    const int order[] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    std::vector<Rgb> shades;
    // The red value is 20 times the data row, at most 180, so each screen row shows which data row
    // it was filled from.
    for (int i = 0; i < 10; ++i) shades.push_back({uint8_t(i * 20), 0, 0});
    GifBuilder builder("GIF89a", 1, 10, shades);
    for (int i = 0; i < 10; ++i) tall.push_back(uint8_t(i));
    Bitmap tallBitmap;
    Load(builder.Image(1, 10, tall, {}, true).Finish(), tallBitmap);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(tallBitmap.ScanLine(order[i])->red, i * 20) << i;
}

TEST(GifReader, LocalColourTableReplacesTheGlobalOne) {
    // The global table has other colours at indices 0 and 1, so using it by mistake would show red
    // and green here.
    const std::vector<Rgb> local = {{10, 20, 30}, {40, 50, 60}};
    const auto bytes = GifBuilder("GIF89a", 2, 1, kFourColours).Image(2, 1, {1, 0}, local).Finish();
    Bitmap bitmap;
    Load(bytes, bitmap);
    EXPECT_EQ(PixelsOf(bitmap), (std::vector<BgraPixel>{Opaque(local[1]), Opaque(local[0])}));
}

TEST(GifReader, FileWithoutImageLeavesTheBitmapAlone) {
    // The second file has transparent index 9 with only four colours. Without an image that index
    // is never applied, so it must not raise an error.
    const std::vector<std::vector<uint8_t>> files = {
        GifBuilder("GIF89a", 4, 4, kFourColours).Finish(),
        GifBuilder("GIF89a", 4, 4, kFourColours).GraphicControl(1, 9).Bytes(),
        GifBuilder("GIF89a", 4, 4).Extension(0xFE, {'h', 'i'}).Bytes(),
        [] {
            auto bytes = GifBuilder("GIF89a", 4, 4).Bytes();
            bytes.push_back(0x2C);  // an introducer and nothing after it
            return bytes;
        }(),
    };
    for (const auto& bytes : files) {
        Bitmap empty;
        Load(bytes, empty);
        EXPECT_EQ(empty.Width(), 0);
        // Decode is called directly on a bitmap that already has a size, to show that the reader
        // itself keeps the old one.
        Bitmap used(3, 1);
        GifReader reader;
        MemoryStream stream(bytes);
        reader.Decode(stream, used);
        EXPECT_EQ(used.Width(), 3);
    }
}

TEST(GifReader, ExtensionsBeforeTheImageAreSkipped) {
    const std::vector<uint8_t> payload = {0x2C, 0x3B, 0x21, 0xF9};  // bytes that look like blocks
    // These are the plain text, comment and application labels and one the format does not define;
    // an unknown label must be skipped as well.
    for (uint8_t label : {uint8_t(0x01), uint8_t(0xFE), uint8_t(0xFF), uint8_t(0x42)}) {
        // A plain text extension starts with a 12-byte header, filled here with image introducers
        // so that a reader that loses its place would stumble on them.
        std::vector<uint8_t> plainTextHeader(12, 0x2C);
        const auto bytes = GifBuilder("GIF89a", 1, 1, kFourColours)
                               .Extension(label, label == 0x01 ? plainTextHeader : payload)
                               .Image(1, 1, {2})
                               .Finish();
        Bitmap bitmap;
        Load(bytes, bitmap);
        EXPECT_EQ(PixelsOf(bitmap), std::vector<BgraPixel>{Opaque(kFourColours[2])}) << int(label);
    }
}

TEST(GifReader, UnknownVersionFailsInDecode) {
    auto bytes = GifBuilder("GIF88a", 1, 1, kFourColours).Image(1, 1, {0}).Finish();
    // Decode runs without a Probe before it, so it has to refuse the version itself.
    GifReader reader;
    MemoryStream stream(bytes);
    Bitmap bitmap;
    try {
        reader.Decode(stream, bitmap);
        FAIL() << "decoded";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Unknown/Unsupported GIF image type");
    }
}

TEST(GifReader, PixelsTheDataMissesTakeIndexZero) {
    // Four pixels announced, the data ends after two.
    auto bytes = GifBuilder("GIF89a", 2, 2, kFourColours).Bytes();
    // An image descriptor for 2 by 2 pixels at the corner, without a local table or interlacing.
    // It is written by hand because the builder would add complete data.
    const std::vector<uint8_t> descriptor = {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0};
    bytes.insert(bytes.end(), descriptor.begin(), descriptor.end());
    // Code size 2 gives 3-bit codes: clear, 3, 2 and end take 12 bits and so two bytes. After the
    // cut, the sub-block still announces two bytes but only one follows.
    std::vector<uint8_t> data = LiteralImageData(2, {3, 2});
    data.resize(data.size() - 2);  // drop the end code's byte and the terminator
    bytes.insert(bytes.end(), data.begin(), data.end());
    Bitmap bitmap;
    Load(bytes, bitmap);
    const std::vector<BgraPixel> pixels = PixelsOf(bitmap);
    EXPECT_EQ(pixels[0], Opaque(kFourColours[3]));
    // The last pixel has no code in the data at all, so it shows the colour of index 0.
    EXPECT_EQ(pixels[3], Opaque(kFourColours[0]));
}

// Literal codes fill the table without a clear; code 4095 then still means
// the string it was given last: the two literals before the table filled.
TEST(GifReader, FullTableKeepsItsStrings) {
    const int clear = 4;
    // Entries 6 to 4095 are 4090 strings. The first literal after the clear adds none, so 4091
    // literals fill the table exactly.
    const int literals = 4096 - (clear + 2) + 1;
    std::vector<uint8_t> codes;
    uint32_t buffer = 0;
    int count = 0;
    auto put = [&](int code, int bits) {
        buffer |= uint32_t(code) << count;
        for (count += bits; count >= 8; count -= 8, buffer >>= 8) codes.push_back(uint8_t(buffer));
    };
    // Gives the width of the code that follows codesRead literals. After 2 the next free entry is
    // 7 and 3 bits are enough; after 3 it is 8, so the width becomes 4. It stops growing at 12
    // bits.
    auto widthAfter = [&](int codesRead) {
        int bits = 3;
        while (bits < 12 && clear + 2 + std::max(codesRead - 1, 0) >= (1 << bits)) ++bits;
        return bits;
    };
    put(clear, 3);
    for (int i = 0; i < literals; ++i) put(i % 4, widthAfter(i));
    // The table is full and the width stays at 12 bits. Entry 4095 was made by the last literal:
    // the one before it plus itself.
    put(4095, 12);
    put(clear + 1, 12);
    if (count > 0) codes.push_back(uint8_t(buffer));

    // Code 4095 stands for two pixels, which come on top of one pixel for each literal.
    const int width = literals + 2;
    auto bytes = GifBuilder("GIF89a", width, 1, kFourColours).Bytes();
    // Ends with the height 1, flags 0 and the code size 2, whose clear code is the 4 used above.
    bytes.insert(bytes.end(), {0x2C, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), 1, 0, 0, 2});
    for (size_t i = 0; i < codes.size(); i += 255) {
        const size_t length = std::min<size_t>(255, codes.size() - i);
        bytes.push_back(uint8_t(length));
        bytes.insert(bytes.end(), codes.begin() + ptrdiff_t(i),
                     codes.begin() + ptrdiff_t(i + length));
    }
    bytes.insert(bytes.end(), {0, 0x3B});

    Bitmap bitmap;
    Load(bytes, bitmap);
    const std::vector<BgraPixel> pixels = PixelsOf(bitmap);
    ASSERT_EQ(pixels.size(), size_t(width));
    for (int i = 0; i < literals; ++i)
        ASSERT_EQ(pixels[size_t(i)], Opaque(kFourColours[size_t(i % 4)])) << i;
    // The last two literals are numbers 4089 and 4090, so the string repeats colours 1 and 2.
    EXPECT_EQ(pixels[size_t(literals)], Opaque(kFourColours[size_t((literals - 2) % 4)]));
    EXPECT_EQ(pixels[size_t(literals + 1)], Opaque(kFourColours[size_t((literals - 1) % 4)]));
}

TEST(GifReader, HugeImageIsTooBig) {
    auto bytes = GifBuilder("GIF89a", 1, 1, kFourColours).Bytes();
    // The image claims 65535 by 65535 pixels and carries no data. The reader has to refuse it by
    // size, not by running out of data.
    bytes.insert(bytes.end(), {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 0});
    EXPECT_EQ(ErrorOf(bytes), "Image too big");
}

// Damaged copies of real files load or fail cleanly. Damage goes into the
// image data (damaged headers are the corrupt samples' business) or cuts the
// file anywhere.
TEST(GifReader, SurvivesDamagedData) {
    if (!test::HaveTestData()) GTEST_SKIP();
    for (const char* name : {"gif/samples/hopper.gif", "gif/samples/text_mono.gif"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> original = test::ReadFileBytes(test::TestData(name));
        const uint8_t introducer[] = {0x2C, 0, 0, 0, 0};  // an image at the corner
        // The descriptor takes 10 bytes with its introducer, so damage starts at the code size
        // byte when there is no local table. If the search finds nothing, the sum lies past the
        // end and the assertion below stops the test.
        const size_t dataStart =
            size_t(std::search(original.begin(), original.end(), introducer, introducer + 5) -
                   original.begin()) +
            10;
        ASSERT_LT(dataStart, original.size());
        // The fixed seed makes every run damage the files in the same way, so a failing round can
        // be repeated.
        std::mt19937 random(11);
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> bytes = original;
            if (round % 4 == 0) {
                // Every fourth round cuts the file but keeps at least the 13 bytes of the header.
                bytes.resize(13 + random() % (bytes.size() - 13));
            } else {
                // Rounds divisible by 4 were cut above, so this loop makes 2 to 16 writes. Two of
                // them may hit the same byte.
                for (int i = 0; i < 1 + round % 16; ++i)
                    bytes[dataStart + random() % (bytes.size() - dataStart)] = uint8_t(random());
            }
            const std::string error = ErrorOf(bytes);
            EXPECT_TRUE(error.empty() || error == "Stream read error") << error;
        }
    }
}

// ---- The GIF test suite --------------------------------------------------------

using IniSection = std::map<std::string, std::string>;

// Reads sections of key and value pairs. A later value replaces an earlier one of the same key,
// lines without an equals sign are ignored, and a file that cannot be opened gives an empty map.
std::map<std::string, IniSection> ReadIni(const std::string& file) {
    std::map<std::string, IniSection> sections;
    std::ifstream in(file);
    std::string line, section;
    // Also drops a carriage return at the end, left by files with Windows line ends. Text made
    // only of blanks becomes empty.
    auto trim = [](std::string text) {
        text.erase(0, text.find_first_not_of(" \t"));
        text.erase(text.find_last_not_of(" \t\r") + 1);
        return text;
    };
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // For [config] the bracket is found at 7, so 6 characters are taken from position 1.
            section = line.substr(1, line.find(']') - 1);
        } else if (const auto equals = line.find('='); equals != std::string::npos) {
            sections[section][trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
        }
    }
    return sections;
}

// The file's images as its blocks place them; `delay` is that of the graphic
// control extension before the image, -1 without one.
struct PlacedImage {
    int left = 0, top = 0, width = 0, height = 0, delay = -1;
};

// Takes the position of a length byte and returns the one after the closing zero. For the bytes 2,
// x, y, 0 the steps are 0, 3 and then 4. In a cut-off file the result can lie past the end, so
// callers must check it before reading.
size_t SkipSubBlocks(const std::vector<uint8_t>& bytes, size_t at) {
    while (at < bytes.size() && bytes[at] != 0) at += size_t(bytes[at]) + 1;
    return at + 1;
}

// Walks the blocks without decoding pixels and stops quietly where the file breaks off, keeping
// the images found so far.
std::vector<PlacedImage> ImagesOf(const std::vector<uint8_t>& bytes) {
    std::vector<PlacedImage> images;
    if (bytes.size() < 13) return images;
    size_t at = 13;
    // A table has 3 bytes for each colour. Size bits of 1 give 3 << 2, which is 12 bytes for four
    // colours.
    if (bytes[10] & 0x80) at += size_t(3) << ((bytes[10] & 7) + 1);
    int delay = -1;
    // Needs two bytes, since the one after the introducer is read as the extension's label.
    while (at + 1 < bytes.size()) {
        const uint8_t introducer = bytes[at++];
        if (introducer == 0x21 && bytes[at] == 0xF9 && at + 4 < bytes.size()) {
            // After the label come the block's length and flags, which puts the delay's two bytes
            // at offsets 3 and 4.
            delay = LoadLE16(&bytes[at + 3]);
            at = SkipSubBlocks(bytes, at + 1);
        } else if (introducer == 0x21) {
            at = SkipSubBlocks(bytes, at + 1);
        } else if (introducer == 0x2C && at + 9 <= bytes.size()) {
            images.push_back({LoadLE16(&bytes[at]), LoadLE16(&bytes[at + 2]),
                              LoadLE16(&bytes[at + 4]), LoadLE16(&bytes[at + 6]), delay});
            const uint8_t flags = bytes[at + 8];
            at += 9;
            if (flags & 0x80) at += size_t(3) << ((flags & 7) + 1);
            // The extra byte skipped is the code size in front of the sub-blocks.
            at = SkipSubBlocks(bytes, at + 1);
            // A graphic control extension applies to one image only, so its delay must not carry
            // over to the next.
            delay = -1;
        } else {
            break;
        }
    }
    return images;
}

// Runs while tests are being registered, when nothing can be skipped yet; without test data it
// returns no names and so no cases.
std::vector<std::string> SuiteTests() {
    std::vector<std::string> names;
    if (!test::HaveTestData()) return names;
    std::ifstream in(test::TestData("gif/gif-test-suite/TESTS"));
    for (std::string name; in >> name;) names.push_back(name);
    return names;
}

std::string SuiteTestName(const testing::TestParamInfo<std::string>& info) {
    return test::TestNameOf(info.param);
}

// The suite's first frame is the first image alone when that image covers the
// whole screen from the corner and is a frame of its own: the only image, one
// with a delay, or one of a file that readers animate anyway.
bool FirstFrameIsFirstImage(std::map<std::string, IniSection>& config,
                            const std::vector<PlacedImage>& images) {
    // An absent key reads as an empty string, and indexing adds it to the map, which is why config
    // is not const. The frames are checked before std::stoi, which throws on an empty width or
    // height.
    if (images.empty() || config["config"]["frames"].empty()) return false;
    const PlacedImage& first = images.front();
    const bool wholeScreen = first.left == 0 && first.top == 0 &&
                             first.width == std::stoi(config["config"]["width"]) &&
                             first.height == std::stoi(config["config"]["height"]);
    return wholeScreen &&
           (images.size() == 1 || first.delay > 0 || config["config"]["force-animation"] == "yes");
}

TEST(GifSuiteSelection, MostCasesCompareWholeFrames) {
    if (!test::HaveTestData()) GTEST_SKIP();
    const std::string folder = test::TestData("gif/gif-test-suite/");
    // Counts the suite cases whose pixels are really compared. The others return early and still
    // pass, so a selection that shrank by mistake would otherwise go unnoticed.
    int comparable = 0;
    for (const std::string& name : SuiteTests()) {
        auto config = ReadIni(folder + name + ".conf");
        comparable += FirstFrameIsFirstImage(
            config, ImagesOf(test::ReadFileBytes(folder + config["config"]["input"])));
    }
    EXPECT_GE(comparable, 50);
}

class GifSuite : public testing::TestWithParam<std::string> {};

// The reader gives the first image alone at its own size; where that is the
// suite's first frame, the pixels must match. Every file loads or fails cleanly.
TEST_P(GifSuite, FirstImageMatchesTheFirstFrame) {
    const std::string folder = test::TestData("gif/gif-test-suite/");
    auto config = ReadIni(folder + GetParam() + ".conf");
    const std::string file = folder + config["config"]["input"];
    const std::string frames = config["config"]["frames"];
    const std::vector<PlacedImage> images = ImagesOf(test::ReadFileBytes(file));

    Bitmap bitmap;
    // The message is kept rather than asserted at once, because whether an error is acceptable
    // depends on the case.
    std::string error;
    try {
        bitmap.LoadFromFile(file);
    } catch (const Error& e) {
        error = e.what();
    }
    // This case marks an index outside its colour table as transparent, which the reader refuses
    // with an error of its own.
    if (GetParam() == "invalid-transparent") {
        EXPECT_EQ(error, "Invalid palette index 255");
        return;
    }
    if (frames.empty() || !error.empty()) {
        // No frame expected, or a malformed file: failing cleanly is enough.
        EXPECT_TRUE(error.empty() || error == "Stream read error") << error;
        return;
    }
    // A file without images loads without an error and leaves the bitmap at its initial size of
    // zero.
    if (images.empty()) {
        EXPECT_EQ(bitmap.Width() * bitmap.Height(), 0);
        return;
    }
    // The size is checked even for images that cover only part of the screen, where the pixels
    // cannot be compared.
    EXPECT_EQ(bitmap.Width(), images.front().width);
    EXPECT_EQ(bitmap.Height(), images.front().height);
    if (!FirstFrameIsFirstImage(config, images)) return;

    // The frames are a comma-separated list. With a single frame, find gives npos and substr takes
    // the whole text.
    const std::string firstFrame = frames.substr(0, frames.find(','));
    // The frame's name is also the name of the section that says which file holds its pixels,
    // stored as RGBA.
    const std::vector<uint8_t> rgba = test::ReadFileBytes(folder + config[firstFrame]["pixels"]);
    std::vector<uint8_t> expected;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        expected.insert(expected.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
    EXPECT_TRUE(test::TopDownBgra(bitmap) == expected);
}

INSTANTIATE_TEST_SUITE_P(Suite, GifSuite, testing::ValuesIn(SuiteTests()), SuiteTestName);
// GoogleTest reports a parameterized suite without cases as a failure; this allows it when there
// is no test data.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GifSuite);

// ---- Real-world files against PIL ---------------------------------------------

// PIL's first frame as top-down BGRA with invisible pixels cleared, or nothing
// when PIL cannot read the file.
std::optional<std::vector<uint8_t>> DecodeWithPil(const std::string& file) {
    test::TempDir dir;
    const std::string out = (dir / "frame.rgba").string();
    const std::string command =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" +
        file + "' '" + out + "' 2>/dev/null";
    const std::optional<test::CliResult> result = test::RunShell(command);
    // Also covers a machine without Python or PIL, where the command fails and there is nothing to
    // compare with.
    if (!result || result->exitCode != 0) return std::nullopt;
    const std::vector<uint8_t> rgba = test::ReadFileBytes(out);
    std::vector<uint8_t> bgra;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        // The colour under a fully transparent pixel may be anything in PIL's output, while a
        // loaded Bitmap holds TransparentPixel there.
        if (rgba[i + 3] == 0)
            bgra.insert(bgra.end(), {0, 0, 0, 0});
        else
            bgra.insert(bgra.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
    }
    return bgra;
}

std::vector<std::string> SampleFiles() {
    std::vector<std::string> files;
    if (!test::HaveTestData()) return files;
    for (const auto& entry : std::filesystem::directory_iterator(test::TestData("gif/samples")))
        files.push_back(entry.path().string());
    // A directory is listed in no particular order, so sorting keeps the order of the cases
    // stable.
    std::sort(files.begin(), files.end());
    return files;
}

// The extension is left out, so two samples must not differ in that alone: GoogleTest needs a
// unique name for each case.
std::string SampleName(const testing::TestParamInfo<std::string>& info) {
    return test::TestNameOf(std::filesystem::path(info.param).stem().string());
}

class GifSamples : public testing::TestWithParam<std::string> {};

// Every sample loads or fails cleanly; where the first image covers the whole
// screen and PIL reads the file, both give the same pixels.
TEST_P(GifSamples, FirstImageMatchesPil) {
    const std::string& file = GetParam();
    const std::vector<uint8_t> bytes = test::ReadFileBytes(file);
    Bitmap bitmap;
    try {
        bitmap.LoadFromFile(file);
    } catch (const Error& e) {
        // Samples may be damaged or not GIFs at all, so these three messages count as clean
        // failures and any other fails the test.
        const std::string message = e.what();
        EXPECT_TRUE(message == "Stream read error" || message == "Image too big" ||
                    message == "Wrong image format")
            << message;
        return;
    }
    const std::vector<PlacedImage> images = ImagesOf(bytes);
    if (images.empty()) return;
    const PlacedImage& first = images.front();
    // ImagesOf finds images only in files of at least 13 bytes, so the screen size at bytes 6 to 9
    // can be read here. A smaller or shifted first image is left out because PIL returns the whole
    // screen.
    if (first.left != 0 || first.top != 0 || first.width != LoadLE16(&bytes[6]) ||
        first.height != LoadLE16(&bytes[8]))
        return;
    const std::optional<std::vector<uint8_t>> expected = DecodeWithPil(file);
    if (!expected) return;
    EXPECT_TRUE(test::TopDownBgra(bitmap) == *expected);
}

INSTANTIATE_TEST_SUITE_P(Samples, GifSamples, testing::ValuesIn(SampleFiles()), SampleName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GifSamples);

}  // namespace
}  // namespace velmora

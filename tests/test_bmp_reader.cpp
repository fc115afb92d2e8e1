#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_reader.h"
#include "platform/endian.h"
#include "platform/errors.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a BMP file in memory: file header, information header, then `extra`
// (colour table or masks) and the pixel bytes at the offset the header names.
struct BmpLayout {
    uint32_t headerSize = 40;
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    int32_t xPixelsPerMetre = 0;
    int32_t yPixelsPerMetre = 0;
    std::array<uint32_t, 4> headerMasks{};  // stored when the header reaches them
    Bytes extra{};
    Bytes pixels{};
};

Bytes MakeBmp(const BmpLayout& layout) {
    Bytes header(layout.headerSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        if (at + 4 <= header.size()) StoreLE32(&header[at], v);
    };
    auto put16 = [&](size_t at, uint16_t v) {
        if (at + 2 <= header.size()) StoreLE16(&header[at], v);
    };
    put32(0, layout.headerSize);
    if (layout.headerSize == 12) {
        put16(4, uint16_t(layout.width));
        put16(6, uint16_t(layout.height));
        put16(8, 1);
        put16(10, layout.bitCount);
    } else {
        put32(4, uint32_t(layout.width));
        put32(8, uint32_t(layout.height));
        put16(12, 1);
        put16(14, layout.bitCount);
        put32(16, layout.compression);
        put32(24, uint32_t(layout.xPixelsPerMetre));
        put32(28, uint32_t(layout.yPixelsPerMetre));
        put32(32, layout.colorsUsed);
        for (size_t i = 0; i < 4; ++i) put32(40 + 4 * i, layout.headerMasks[i]);
    }
    const uint32_t offset = uint32_t(14 + header.size() + layout.extra.size());
    Bytes file;
    file.reserve(offset + layout.pixels.size());
    file.resize(14);
    file[0] = 'B';
    file[1] = 'M';
    StoreLE32(&file[2], uint32_t(offset + layout.pixels.size()));
    StoreLE32(&file[10], offset);
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), layout.extra.begin(), layout.extra.end());
    file.insert(file.end(), layout.pixels.begin(), layout.pixels.end());
    return file;
}

Bytes LE32s(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) {
        out.resize(out.size() + 4);
        StoreLE32(&out[out.size() - 4], v);
    }
    return out;
}

// Loads as a file load does (invisible pixels zeroed) unless options say otherwise.
void Load(const Bytes& file, Bitmap& bitmap, LoadOptions options = {}) {
    MemoryStream stream(file);
    BmpReader reader;
    bitmap.LoadFromStream(stream, reader, options);
}

std::string LoadError(const Bytes& file) {
    Bitmap bitmap;
    try {
        Load(file, bitmap);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

BgraPixel At(const Bitmap& bitmap, int32_t x, int32_t y) {
    return bitmap.ScanLine(y)[x];
}

// Index 0 red, 1 green, 2 blue, as 4-byte B, G, R, 0 entries.
const Bytes kThreeColours = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
constexpr BgraPixel kRed{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kBlue{255, 0, 0, 255};

TEST(BmpReader, ProbeNeedsFourteenBytesStartingWithBM) {
    BmpReader reader;
    MemoryStream shortStream(Bytes{'B', 'M', 0, 0});
    EXPECT_FALSE(reader.Probe(shortStream));
    Bytes other = MakeBmp({});
    other[1] = 'A';
    MemoryStream otherStream(other);
    EXPECT_FALSE(reader.Probe(otherStream));
    MemoryStream good(MakeBmp({}));
    EXPECT_TRUE(reader.Probe(good));
    EXPECT_EQ(good.Position(), 14);
}

TEST(BmpReader, TrueColourDepthsAndRowOrder) {
    // 2 x 2 at 24 bits, bottom-up: the first stored row is the bottom one.
    Bitmap bitmap;
    Load(MakeBmp({.width = 2,
                  .height = 2,
                  .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}}),
         bitmap);
    EXPECT_EQ(At(bitmap, 0, 1), (BgraPixel{1, 2, 3, 255}));
    EXPECT_EQ(At(bitmap, 1, 0), (BgraPixel{10, 11, 12, 255}));
    EXPECT_FALSE(bitmap.HasTransparency());

    // The same rows with a negative height are read top row first.
    Load(MakeBmp({.width = 2,
                  .height = -2,
                  .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}}),
         bitmap);
    EXPECT_EQ(At(bitmap, 0, 0), (BgraPixel{1, 2, 3, 255}));
    EXPECT_EQ(At(bitmap, 1, 1), (BgraPixel{10, 11, 12, 255}));

    // 16 bits without compression is 5-5-5: 7FFF gives 248 each.
    Load(MakeBmp({.bitCount = 16, .pixels = {0xFF, 0x7F, 0, 0}}), bitmap);
    EXPECT_EQ(At(bitmap, 0, 0), (BgraPixel{248, 248, 248, 255}));

    // Bit fields 5-6-5 after a 40-byte header: FFFF gives 248, 252, 248.
    Load(MakeBmp({.bitCount = 16,
                  .compression = 3,
                  .extra = LE32s({0xF800, 0x07E0, 0x001F}),
                  .pixels = {0xFF, 0xFF, 0, 0}}),
         bitmap);
    EXPECT_EQ(At(bitmap, 0, 0), (BgraPixel{248, 252, 248, 255}));
}

TEST(BmpReader, BitFieldMasksComeFromLongHeadersWithAlpha) {
    // A 124-byte header carries the masks, alpha included; the 16 bytes after the
    // first 108 are skipped. Fields wider than 8 bits give their top 8 bits.
    for (uint32_t headerSize : {56u, 108u, 124u}) {
        SCOPED_TRACE(headerSize);
        Bitmap bitmap;
        Load(MakeBmp({.headerSize = headerSize,
                      .width = 2,
                      .bitCount = 32,
                      .compression = 3,
                      .headerMasks = {0x000000FF, 0x0003FF00, 0x00FC0000, 0xFF000000},
                      .pixels = LE32s({0x80FC0312, 0x00000000})}),
             bitmap, {.KeepInvisibleColors = true});
        // red 0x12, green 0x03 of 10 bits -> 0x00, blue 0x3F of 6 bits -> 0xFC, alpha 0x80
        EXPECT_EQ(At(bitmap, 0, 0), (BgraPixel{0xFC, 0x00, 0x12, 0x80}));
        EXPECT_EQ(At(bitmap, 1, 0), (BgraPixel{0, 0, 0, 0}));
    }
}

TEST(BmpReader, AlphaRuleOfThirtyTwoBitFiles) {
    const Bytes allZeroAlpha =
        MakeBmp({.width = 2, .bitCount = 32, .pixels = {10, 20, 30, 0, 40, 50, 60, 0}});
    Bitmap bitmap;
    Load(allZeroAlpha, bitmap);
    EXPECT_TRUE(bitmap.IsAllZero());

    MemoryStream stream(allZeroAlpha);
    BmpReader reader;
    bitmap.LoadFromStream(stream, reader, LoadOptions{.BmpAutoOpaque = true});
    EXPECT_EQ(At(bitmap, 0, 0), (BgraPixel{10, 20, 30, 255}));
    EXPECT_EQ(At(bitmap, 1, 0), (BgraPixel{40, 50, 60, 255}));
    EXPECT_EQ(reader.AlphaRule(), BmpAlphaRule::StoredAlpha);  // only for that load

    // One visible alpha byte means the alpha is real, also under AutoOpaque.
    Load(MakeBmp({.width = 2, .bitCount = 32, .pixels = {10, 20, 30, 128, 40, 50, 60, 0}}), bitmap,
         {.BmpAutoOpaque = true});
    EXPECT_EQ(At(bitmap, 0, 0), (BgraPixel{10, 20, 30, 128}));
    EXPECT_EQ(At(bitmap, 1, 0), TransparentPixel);
}

TEST(BmpReader, PalettedDepthsAndColourTable) {
    Bitmap bitmap;
    // 1 bit, 10 pixels: bit 7 first; only two entries in the table.
    Load(MakeBmp({.width = 10,
                  .bitCount = 1,
                  .colorsUsed = 2,
                  .extra = {0, 0, 0, 0, 255, 255, 255, 0},
                  .pixels = {0b10100000, 0b01000000, 0, 0}}),
         bitmap);
    const BgraPixel white{255, 255, 255, 255}, black{0, 0, 0, 255};
    EXPECT_EQ(At(bitmap, 0, 0), white);
    EXPECT_EQ(At(bitmap, 1, 0), black);
    EXPECT_EQ(At(bitmap, 2, 0), white);
    EXPECT_EQ(At(bitmap, 9, 0), white);
    EXPECT_TRUE(bitmap.UsesPalette());
    EXPECT_EQ(bitmap.GetPalette().Count(), 2);

    // 4 bits: high nibble first; index 5 lies past the table and reads opaque black.
    Load(MakeBmp({.width = 3,
                  .bitCount = 4,
                  .colorsUsed = 3,
                  .extra = kThreeColours,
                  .pixels = {0x21, 0x50, 0, 0}}),
         bitmap);
    EXPECT_EQ(At(bitmap, 0, 0), kBlue);
    EXPECT_EQ(At(bitmap, 1, 0), kGreen);
    EXPECT_EQ(At(bitmap, 2, 0), black);

    // Core header: 3-byte entries, no resolution.
    Load(MakeBmp({.headerSize = 12,
                  .width = 2,
                  .bitCount = 8,
                  .extra = Bytes(256 * 3, 0x40),
                  .pixels = {1, 0, 0, 0}}),
         bitmap);
    EXPECT_EQ(At(bitmap, 0, 0), (BgraPixel{0x40, 0x40, 0x40, 255}));
    EXPECT_EQ(bitmap.ResolutionX(), 0.0f);
    EXPECT_EQ(bitmap.GetPalette().Count(), 256);

    // An information header whose table is n x 3 bytes long uses 3-byte entries.
    Load(MakeBmp({.width = 2,
                  .bitCount = 8,
                  .colorsUsed = 2,
                  .extra = {0, 0, 255, 0, 255, 0},
                  .pixels = {0, 1, 0, 0}}),
         bitmap);
    EXPECT_EQ(At(bitmap, 0, 0), kRed);
    EXPECT_EQ(At(bitmap, 1, 0), kGreen);
}

TEST(BmpReader, PaletteIsLimitedToTheDepth) {
    if (!test::HaveTestData()) GTEST_SKIP();
    Bitmap bitmap(test::TestData("bmp/bmpsuite/q/pal8oversizepal.bmp"));  // 300 colours used
    EXPECT_EQ(bitmap.GetPalette().Count(), 256);
}

TEST(BmpReader, ResolutionBecomesPerCentimetre) {
    Bitmap bitmap;
    Load(MakeBmp({.xPixelsPerMetre = 3780, .yPixelsPerMetre = 1890, .pixels = {0, 0, 0, 0}}),
         bitmap);
    EXPECT_EQ(bitmap.ResolutionUnit(), ResolutionUnit::PerCentimetre);
    EXPECT_FLOAT_EQ(bitmap.ResolutionX(), 37.8f);
    EXPECT_FLOAT_EQ(bitmap.ResolutionY(), 18.9f);
}

// RLE8 rows of a 4 x 3 image with the table red, green, blue.
Bytes Rle8(const Bytes& codes, int32_t width = 4, int32_t height = 3) {
    return MakeBmp({.width = width,
                    .height = height,
                    .bitCount = 8,
                    .compression = 1,
                    .colorsUsed = 3,
                    .extra = kThreeColours,
                    .pixels = codes});
}

TEST(BmpReader, Rle8RunsLiteralsAndJumps) {
    Bitmap bitmap;
    // Bottom row: a run of 1 (green), then a jump of dx 3 dy 0 that leaves three
    // index-0 pixels; middle row: literal 2,1,0 (odd, so padded);
    // top row: jump dx 1 dy 0, one blue, then end of bitmap.
    Load(Rle8({1, 1, 0, 2, 3, 0, 0, 0,  //
               0, 3, 2, 1, 0, 0, 0, 0,  //
               0, 2, 1, 0, 1, 2, 0, 1}),
         bitmap);
    EXPECT_EQ(At(bitmap, 0, 2), kGreen);
    EXPECT_EQ(At(bitmap, 1, 2), kRed);
    EXPECT_EQ(At(bitmap, 3, 2), kRed);
    EXPECT_EQ(At(bitmap, 0, 1), kBlue);
    EXPECT_EQ(At(bitmap, 1, 1), kGreen);
    EXPECT_EQ(At(bitmap, 2, 1), kRed);
    EXPECT_EQ(At(bitmap, 0, 0), kRed);
    EXPECT_EQ(At(bitmap, 1, 0), kBlue);

    // A jump with dy 1 from the bottom row lands in the middle row at column 2;
    // pixels it passes, and those left after end of bitmap, take index 0.
    Load(Rle8({2, 2, 0, 2, 0, 1, 1, 1, 0, 1, 9, 9}), bitmap);
    EXPECT_EQ(At(bitmap, 0, 2), kBlue);
    EXPECT_EQ(At(bitmap, 2, 2), kRed);
    EXPECT_EQ(At(bitmap, 1, 1), kRed);
    EXPECT_EQ(At(bitmap, 2, 1), kGreen);
    EXPECT_EQ(At(bitmap, 3, 1), kRed);
    EXPECT_EQ(At(bitmap, 3, 0), kRed);
}

TEST(BmpReader, Rle4RunsAlternateNibbles) {
    Bitmap bitmap;
    // Run of 3 nibbles of 0x12 (1, 2, 1), then a literal of 3 nibbles 0x20 0x1F
    // (2, 0, 1; two bytes, no pad), then end of line.
    Load(MakeBmp({.width = 6,
                  .bitCount = 4,
                  .compression = 2,
                  .colorsUsed = 3,
                  .extra = kThreeColours,
                  .pixels = {3, 0x12, 0, 3, 0x20, 0x1F, 0, 0}}),
         bitmap);
    const BgraPixel expected[] = {kGreen, kBlue, kGreen, kBlue, kRed, kGreen};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(At(bitmap, x, 0), expected[x]) << x;
}

TEST(BmpReader, RunsPastTheRowEndFail) {
    // The row bound is the stored row size, 4 bytes for width 4 at 8 bits.
    EXPECT_EQ(LoadError(Rle8({5, 1})),
              "Bad BMP RLE chunk at row 2, col 0, file offset $0000000000000042");
    EXPECT_EQ(LoadError(Rle8({2, 1, 0, 3, 1, 1, 1, 0})),
              "Bad BMP RLE chunk at row 2, col 2, file offset $0000000000000044");
    // A jump far to the right leaves no room for the next run.
    EXPECT_EQ(LoadError(Rle8({0, 2, 200, 0, 1, 1})),
              "Bad BMP RLE chunk at row 2, col 200, file offset $0000000000000046");
}

TEST(BmpReader, HeaderErrors) {
    const struct {
        BmpLayout layout;
        const char* message;
    } cases[] = {
        {{.bitCount = 2}, "Invalid bit depth (2)"},
        {{.bitCount = 0}, "Invalid bit depth (0)"},
        {{.bitCount = 4, .compression = 1}, "Bad BMP compression mode"},
        {{.bitCount = 8, .compression = 2}, "Bad BMP compression mode"},
        {{.bitCount = 24, .compression = 3}, "Bad BMP compression mode"},
        {{.bitCount = 24, .compression = 4}, "Bad BMP compression mode"},
        {{.height = -1, .bitCount = 8, .compression = 1}, "Top-down bitmaps cannot be compressed"},
        {{.width = 65536, .height = 65536}, "Image too big"},
        {{.width = 1, .height = int32_t(0x80000000)}, "Image too big"},
    };
    for (const auto& c : cases) {
        Bytes file = MakeBmp(c.layout);
        file.resize(file.size() + 1024);  // room for any colour table
        EXPECT_EQ(LoadError(file), c.message);
    }
    EXPECT_EQ(LoadError(Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}), "Stream read error");
    EXPECT_EQ(LoadError(Bytes{'B', 'M', 0}), "Wrong image format");
}

TEST(BmpReader, OddSizesAndShortData) {
    Bitmap bitmap(3, 3);
    Load(MakeBmp({.height = 0}), bitmap);
    EXPECT_EQ(bitmap.Width(), 1);
    EXPECT_EQ(bitmap.Height(), 0);

    // Header sizes below 16 hold no bit count at all.
    for (uint32_t size : {0u, 2u, 13u}) {
        Bytes file = MakeBmp({});
        StoreLE32(&file[14], size);
        EXPECT_EQ(LoadError(file), "Invalid bit depth (0)") << size;
    }

    // Pixel data that ends early reads as zero bytes.
    Load(MakeBmp({.width = 1, .height = 2, .pixels = {1, 2, 3, 0, 4}}), bitmap);
    EXPECT_EQ(At(bitmap, 0, 1), (BgraPixel{1, 2, 3, 255}));
    EXPECT_EQ(At(bitmap, 0, 0), (BgraPixel{4, 0, 0, 255}));

    // RLE data that ends early reads as end-of-line codes.
    Load(Rle8({2, 2}), bitmap);
    EXPECT_EQ(At(bitmap, 1, 2), kBlue);
    EXPECT_EQ(At(bitmap, 0, 0), kRed);
}

TEST(BmpReader, HeaderInfo) {
    BmpReader reader;
    auto info = [&](const Bytes& bytes) {
        MemoryStream stream(bytes);
        return reader.ReadHeaderInfo(stream);
    };
    auto fields = [](ImageHeaderInfo i) {
        return std::array<int32_t, 4>{i.Width, i.Height, i.ColorDepth, i.AlphaDepth};
    };
    EXPECT_EQ(fields(info(MakeBmp({.width = 7, .height = 5, .bitCount = 32}))),
              (std::array<int32_t, 4>{7, 5, 24, 8}));
    // An icon's DIB has no file header and keeps its doubled, signed height.
    const Bytes bmp = MakeBmp({.width = 16, .height = -32, .bitCount = 8});
    const Bytes dib(bmp.begin() + 14, bmp.end());
    EXPECT_EQ(fields(info(dib)), (std::array<int32_t, 4>{16, -32, 8, 0}));
    EXPECT_EQ(fields(info(MakeBmp({.headerSize = 12, .width = 300, .height = 2, .bitCount = 4}))),
              (std::array<int32_t, 4>{300, 2, 4, 0}));
    EXPECT_EQ(fields(info(MakeBmp({.headerSize = 14, .width = 3, .bitCount = 24}))),
              (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(fields(info(Bytes{'B', 'M', 0, 0})), (std::array<int32_t, 4>{0, 0, 0, 0}));
}

// Decodes the files with an independent decoder (Pillow) in one helper process:
// RGBA bytes of each, after a 32-bit length. Empty when Pillow is unavailable.
std::vector<Bytes> PillowRgba(const std::vector<std::string>& paths) {
    std::string command =
        "/usr/bin/python3 -c \"import sys, struct; from PIL import Image\n"
        "for p in sys.argv[1:]:\n"
        " d = Image.open(p).convert('RGBA').tobytes()\n"
        " sys.stdout.buffer.write(struct.pack('<I', len(d)) + d)\"";
    for (const auto& path : paths) command += " '" + path + "'";
    command += " 2>/dev/null";
    Bytes out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::array<uint8_t, 65536> chunk;
    while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe))
        out.insert(out.end(), chunk.data(), chunk.data() + n);
    if (pclose(pipe) != 0) return {};
    std::vector<Bytes> images;
    for (size_t at = 0; at + 4 <= out.size();) {
        const size_t size = LoadLE32(&out[at]);
        at += 4;
        if (size > out.size() - at) return {};
        images.emplace_back(out.begin() + ptrdiff_t(at), out.begin() + ptrdiff_t(at + size));
        at += size;
    }
    return images.size() == paths.size() ? images : std::vector<Bytes>{};
}

TEST(BmpReader, SuiteMatchesIndependentDecoder) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test data";
    const struct {
        const char* file;
        const char* reference;  // a file Pillow decodes to the same picture
        uint8_t
            colourMask[3];  // B, G, R bits that must agree (16-bit fields are shifted, not scaled)
        bool autoOpaque;
    } cases[] = {
        {"g/pal1.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal1bg.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal1wb.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal4.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal4gs.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal4rle.bmp", "g/pal4.bmp", {0xFF, 0xFF, 0xFF}, false},
        {"g/pal8-0.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal8.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal8gs.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal8nonsquare.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal8os2.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal8rle.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal8topdown.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal8v4.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal8v5.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal8w124.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal8w125.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/pal8w126.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/rgb16.bmp", nullptr, {0xF8, 0xF8, 0xF8}, false},
        {"g/rgb16bfdef.bmp", nullptr, {0xF8, 0xF8, 0xF8}, false},
        {"g/rgb16-565.bmp", nullptr, {0xF8, 0xFC, 0xF8}, false},
        {"g/rgb16-565pal.bmp", nullptr, {0xF8, 0xFC, 0xF8}, false},
        {"g/rgb24.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/rgb24pal.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"g/rgb32.bmp", "g/rgb24.bmp", {0xFF, 0xFF, 0xFF}, true},
        {"g/rgb32bf.bmp", "g/rgb24.bmp", {0xFF, 0xFF, 0xFF}, false},
        {"g/rgb32bfdef.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"q/pal1p1.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"q/pal8offs.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"q/pal8os2sp.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"q/pal8os2v2.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"q/pal8os2v2-16.bmp", "g/pal8.bmp", {0xFF, 0xFF, 0xFF}, false},
        {"q/pal8oversizepal.bmp", "g/pal8.bmp", {0xFF, 0xFF, 0xFF}, false},
        {"q/rgb24largepal.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"q/rgb32-xbgr.bmp", nullptr, {0xFF, 0xFF, 0xFF}, false},
        {"q/rgb32h52.bmp", "g/rgb24.bmp", {0xFF, 0xFF, 0xFF}, false},
        {"q/rgba32h56.bmp", "q/rgba32-1.bmp", {0xFF, 0xFF, 0xFF}, false},
    };
    std::vector<std::string> references;
    for (const auto& c : cases)
        references.push_back(
            test::TestData(std::string("bmp/bmpsuite/") + (c.reference ? c.reference : c.file)));
    const std::vector<Bytes> expected = PillowRgba(references);
    if (expected.empty()) GTEST_SKIP() << "Pillow not available";
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.file);
        Bitmap bitmap;
        bitmap.LoadFromFile(test::TestData(std::string("bmp/bmpsuite/") + c.file),
                            {.KeepInvisibleColors = true, .BmpAutoOpaque = c.autoOpaque});
        const Bytes ours = test::TopDownBgra(bitmap);
        const Bytes& rgba = expected[k];
        ASSERT_EQ(ours.size(), rgba.size());
        int mismatches = 0;
        for (size_t i = 0; i < ours.size() && mismatches < 3; i += 4) {
            const uint8_t b = rgba[i + 2] & c.colourMask[0], g = rgba[i + 1] & c.colourMask[1],
                          r = rgba[i] & c.colourMask[2];
            if (ours[i] != b || ours[i + 1] != g || ours[i + 2] != r ||
                ours[i + 3] != rgba[i + 3]) {
                ++mismatches;
                ADD_FAILURE() << "pixel " << i / 4 << ": ours " << int(ours[i]) << ","
                              << int(ours[i + 1]) << "," << int(ours[i + 2]) << ","
                              << int(ours[i + 3]) << " reference " << int(b) << "," << int(g) << ","
                              << int(r) << "," << int(rgba[i + 3]);
            }
        }
    }
}

TEST(BmpReader, EverySuiteFileLoadsOrFailsWithAMessage) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test data";
    const std::map<std::string, std::string> expectedErrors = {
        {"b/badbitcount.bmp", "Invalid bit depth (30000)"},
        {"b/reallybig.bmp", "Image too big"},
        {"b/rletopdown.bmp", "Top-down bitmaps cannot be compressed"},
        {"q/pal2.bmp", "Invalid bit depth (2)"},
        {"q/rgba64.bmp", "Invalid bit depth (64)"},
        {"q/rgb24jpeg.bmp", "Bad BMP compression mode"},
        {"q/rgb24png.bmp", "Bad BMP compression mode"},
        {"q/pal1huffmsb.bmp", "Bad BMP compression mode"},
        {"x/ba-bm.bmp", "Wrong image format"},
    };
    int files = 0;
    for (const char* folder : {"g", "q", "b", "x"}) {
        for (const auto& entry : std::filesystem::directory_iterator(
                 test::TestData(std::string("bmp/bmpsuite/") + folder))) {
            const std::string name = std::string(folder) + "/" + entry.path().filename().string();
            SCOPED_TRACE(name);
            ++files;
            std::string error;
            try {
                Bitmap bitmap(entry.path().string());
            } catch (const Error& e) {
                error = e.what();
                EXPECT_FALSE(error.empty());
            }
            if (folder == std::string("g")) {
                EXPECT_EQ(error, "");
            }
            if (auto it = expectedErrors.find(name); it != expectedErrors.end()) {
                EXPECT_EQ(error, it->second);
            }
            if (name.starts_with("b/badrle")) {
                EXPECT_TRUE(error.starts_with("Bad BMP RLE chunk at row ")) << error;
            }
        }
    }
    EXPECT_GT(files, 90);
}

}  // namespace
}  // namespace velmora

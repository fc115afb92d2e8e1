/*
 * Tests the export of a picture file to an icon file, from the source on disk to the pixels of
 * each entry. A test writes a source into a temporary directory, runs ExportIco,
 * ExportIcoWithOptions or the command line on it, reads the result back and parses the icon
 * directory by hand. The expected pixels mostly come from loading the same source by file name and
 * resampling it to the entry's side. Some tests compare with outside programs and skip when these
 * are not installed, so the checks do not rest on the project's own decoders alone.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "convert/icon_export.h"
#include "codecs/bmp/bmp_writer.h"
#include "codecs/icon/icon_cursor.h"
#include "codecs/png/png_reader.h"
#include "image/codec_registry.h"
#include "tests/icon_fixtures.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

// A source with smooth colours, a transparent corner and partial alpha.
Bytes SourcePng(int32_t width, int32_t height, bool opaque) {
    Bytes pixels;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Transparent in the corner where x + y is below a third of the width, elsewhere
            // rising from 128 towards the right. At width 300 that is alpha 0 up to x + y = 99 and
            // 128 + 299 * 127 / 300 = 254 at the right edge, so no pixel is fully opaque.
            uint8_t alpha = 255;
            if (!opaque) alpha = x + y < width / 3 ? 0 : uint8_t(128 + (x * 127) / width);
            pixels.insert(pixels.end(), {uint8_t(x * 255 / width), uint8_t(y * 255 / height),
                                         uint8_t((x + y) % 256), alpha});
        }
    return test::Png(width, height, pixels, !opaque);
}

struct Exported {
    Bytes file;
    std::unique_ptr<Bitmap> source;
};

Exported Export(const test::TempDir& dir, const Bytes& png,
                const std::string& outName = "out.ico") {
    const std::string source = (dir / "source.png").string();
    test::WriteFileBytes(source, png);
    ExportIco(source, (dir / outName).string());
    return {test::ReadFileBytes(dir / outName), std::make_unique<Bitmap>(source)};
}

// "" when equal, else where the pixels first differ: short failure messages.
std::string FirstDifference(const Bytes& actual, const Bytes& expected) {
    if (actual.size() != expected.size())
        return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != expected[i])
            return "pixel " + std::to_string(i / 4) + " byte " + std::to_string(i % 4) + ": " +
                   std::to_string(actual[i]) + " vs " + std::to_string(expected[i]);
    return "";
}

Bytes DibColoursTopDown(const Bytes& file, uint32_t offset, int32_t side) {
    Bytes out;
    for (int32_t y = side - 1; y >= 0; --y) {
        auto row = file.begin() + offset + 40 + y * side * 4;
        out.insert(out.end(), row, row + side * 4);
    }
    return out;
}

// Every entry against the source as a load by file name gives it, resampled to the entry's size:
// the 256 entry a PNG, the others 32-bit DIBs with the source's colours.
void ExpectEntriesFollowSource(const Bytes& file, const Bitmap& source) {
    // An ASSERT that fails ends only this helper, not the test that called it. The 70 bytes are
    // the header and four records, so the directory can be read without a further length check.
    ASSERT_GE(file.size(), 70u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{0, 0, 1, 0, 4, 0}));
    const int32_t sides[] = {256, 128, 64, 32};
    for (int i = 0; i < 4; ++i) {
        const uint8_t* d = file.data() + 6 + 16 * i;
        const int32_t side = sides[i];
        const uint32_t size = LoadLE32(d + 8);
        const uint32_t offset = LoadLE32(d + 12);
        EXPECT_EQ(d[0], side % 256);
        EXPECT_EQ(d[1], side % 256);
        EXPECT_EQ(LoadLE16(d + 4), 1);
        if (side < 256) {
            EXPECT_EQ(LoadLE16(d + 6), 32);  // a PNG's depth is the writer's choice
        }
        ASSERT_LE(uint64_t(offset) + size, file.size());
        // The expected picture is made from the full source for every side, so an export that
        // reduced 32 from its own 64 entry would show up as a difference.
        const std::unique_ptr<Bitmap> expected = source.Resample(side, side, rkFine, false);
        if (side == 256) {
            EXPECT_EQ(offset, 70u);
            ASSERT_EQ(file[offset], 0x89) << "the 256 entry is not a PNG";
            MemoryStream png(Bytes(file.begin() + offset, file.begin() + offset + size));
            Bitmap decoded;
            PngReader reader;
            decoded.LoadFromStream(png, reader);
            expected->ZeroInvisiblePixels();  // as the PNG reader gives them
            EXPECT_EQ(FirstDifference(test::TopDownBgra(decoded), test::TopDownBgra(*expected)),
                      "");
        } else {
            const uint32_t stride = uint32_t(test::MaskStride(side));
            // For side 64 this is 40 + 16384 + 64 rows of 8 mask bytes = 16936; the image size
            // field checked below holds all of it but the 40-byte header.
            EXPECT_EQ(size, 40u + uint32_t(side * side) * 4u + uint32_t(side) * stride);
            EXPECT_EQ(LoadLE32(file.data() + offset + 8), uint32_t(2 * side));
            EXPECT_EQ(LoadLE32(file.data() + offset + 20), size - 40u);
            EXPECT_EQ(FirstDifference(DibColoursTopDown(file, offset, side),
                                      test::TopDownBgra(*expected)),
                      "")
                << side;
        }
    }
}

// A source larger than the biggest entry and one that is copied into an entry of its size.
class ExportIcoSource : public testing::TestWithParam<std::pair<int32_t, int32_t>> {};

TEST_P(ExportIcoSource, FileLayoutAndPixelsFollowTheResampledSource) {
    test::TempDir dir;
    const Exported out = Export(dir, SourcePng(GetParam().first, GetParam().second, false));
    ExpectEntriesFollowSource(out.file, *out.source);
    // The shared helper leaves the depth of the PNG open; with this partly transparent source it
    // has to be 32. The next check reads the size in the fourth record, at 6 + 3 * 16: 40 + 4096 +
    // 128 = 4264.
    EXPECT_EQ(LoadLE16(out.file.data() + 6 + 6), 32);
    EXPECT_EQ(LoadLE32(out.file.data() + 6 + 48 + 8), 4264u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExportIcoSource,
                         testing::Values(std::pair{300, 200}, std::pair{128, 128}));

TEST(ExportIco, HiddenColoursOfASizeCopiedFromTheSourceAreCleared) {
    // BMP keeps the colour of invisible pixels, unlike PNG decoding.
    test::TempDir dir;
    // 64 is one of the four exported sides, so this entry is copied from the source, and no
    // resampling step can change the hidden colour along the way.
    auto bitmap = Bitmap::CreateBlank(64, 64);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) *bitmap->PixelAddress(x, y) = {1, 2, 3, 255};
    *bitmap->PixelAddress(5, 7) = {200, 100, 50, 0};
    const std::string source = (dir / "source.bmp").string();
    BasicBmpWriter writer;
    writer.SetBitsPerPixel(32);
    WriteBitmapToFile(*bitmap, source, writer);
    ExportIco(source, (dir / "out.ico").string());

    const Bytes file = test::ReadFileBytes(dir / "out.ico");
    ASSERT_GE(file.size(), 70u);
    const uint8_t* entry64 = file.data() + 6 + 16 * 2;
    ASSERT_EQ(entry64[0], 64);
    const Bytes colours = DibColoursTopDown(file, LoadLE32(entry64 + 12), 64);
    // Pixel (5, 7) is number 7 * 64 + 5 = 453 counted in rows from the top, so its four bytes
    // begin at 1812.
    const size_t hidden = size_t(7 * 64 + 5) * 4;
    EXPECT_EQ(Bytes(colours.begin() + hidden, colours.begin() + hidden + 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Bytes(colours.begin(), colours.begin() + 4), (Bytes{1, 2, 3, 255}));
}

// Opaque, half-transparent and invisible pixels; the invisible ones keep a colour.
Bytes PixelsWithHiddenColours(int32_t side) {
    Bytes pixels;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            // Hidden where x + y is a multiple of 5, else half transparent where x is a multiple
            // of 3: (0, 0) gets 0, (3, 0) gets 128 and (1, 0) gets 255.
            const uint8_t alpha = (x + y) % 5 == 0 ? 0 : x % 3 == 0 ? 128 : 255;
            pixels.insert(pixels.end(), {uint8_t(x * 7), uint8_t(y * 5), 200, alpha});
        }
    return pixels;
}

Bytes IconSource(uint16_t type, int32_t side) {
    return test::IconFile(type, {{test::Dib32(side, side, PixelsWithHiddenColours(side)),
                                  uint8_t(side % 256), uint8_t(side % 256)}});
}

// One pixel, the transparent index of its table, whose colour is (200, 100, 50).
Bytes OnePixelGif() {
    Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0};
    // The colour table stores red, green, blue, so these bytes are the blue 200, green 100 and red
    // 50 of a bitmap pixel.
    gif.insert(gif.end(), {50, 100, 200, 0, 0, 0});
    gif.insert(gif.end(), {0x21, 0xF9, 4, 1, 0, 0, 0, 0});  // transparent index 0
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0});
    gif.insert(gif.end(), {2, 2, 0x44, 0x01, 0, 0x3B});  // clear, 0, end
    return gif;
}

// The name serves twice: as the file name, whose ending goes with the format, and as the base of
// the test's own name.
struct HiddenColourSource {
    std::string name;
    Bytes bytes;

    // gtest calls this to print a parameter; without it the message would be a dump of raw bytes.
    friend void PrintTo(const HiddenColourSource& source, std::ostream* os) { *os << source.name; }
};

class ExportIcoHiddenColours : public testing::TestWithParam<HiddenColourSource> {};

// Icon sources carry their hidden colours as an XOR mask; a single pixel fills every entry.
TEST_P(ExportIcoHiddenColours, EveryEntryShowsWhatTheSourceShows) {
    test::TempDir dir;
    const std::string source = (dir / GetParam().name).string();
    test::WriteFileBytes(source, GetParam().bytes);
    ExportIco(source, (dir / "out.ico").string());
    ExpectEntriesFollowSource(test::ReadFileBytes(dir / "out.ico"), Bitmap(source));
}

// Each side from 32 to 256 equals one entry, which is then copied while the other three are
// resampled, so both ways are covered for every size. The file names go through TestNameOf because
// gtest allows only letters, digits and underscores in test names.
INSTANTIATE_TEST_SUITE_P(
    Sources, ExportIcoHiddenColours,
    testing::Values(HiddenColourSource{"icon32.ico", IconSource(1, 32)},
                    HiddenColourSource{"icon64.ico", IconSource(1, 64)},
                    HiddenColourSource{"icon128.ico", IconSource(1, 128)},
                    HiddenColourSource{"icon256.ico", IconSource(1, 256)},
                    HiddenColourSource{"cursor32.cur", IconSource(2, 32)},
                    HiddenColourSource{"cursor64.cur", IconSource(2, 64)},
                    HiddenColourSource{"cursor128.cur", IconSource(2, 128)},
                    HiddenColourSource{"cursor256.cur", IconSource(2, 256)},
                    HiddenColourSource{"pixel.gif", OnePixelGif()},
                    HiddenColourSource{
                        "pixel.ico",
                        test::IconFile(1, {{test::Dib32(1, 1, {50, 100, 200, 0}, {1}), 1, 1}})}),
    [](const auto& info) { return test::TestNameOf(info.param.name); });

TEST(ExportIco, OpaqueSourceGivesA24BitPngEntry) {
    test::TempDir dir;
    // A small opaque source stays opaque when enlarged to 256, so the PNG has no alpha channel,
    // while the three DIBs stay at 32 bits.
    const Bytes file = Export(dir, SourcePng(16, 16, true)).file;
    IconCursor icon;
    MemoryStream in(file);
    icon.LoadFromStream(in);
    ASSERT_EQ(icon.Count(), 4);
    EXPECT_EQ(icon.Entry(0).Name(), "256x256x24");
    EXPECT_EQ(icon.Entry(0).Extension(), "png");
    EXPECT_EQ(LoadLE16(file.data() + 6 + 6), 24);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(icon.BitDepth(i), 32);
}

TEST(ExportIco, AnyDestinationNameGetsAnIconAndReplacesWhatWasThere) {
    test::TempDir dir;
    // Junk under a name that ends in png: the ending does not choose the format, and the old
    // content has to give way to an icon header.
    test::WriteFileBytes(dir / "out.png", Bytes(100000, 7));
    const Bytes file = Export(dir, SourcePng(20, 20, false), "out.png").file;
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{0, 0, 1, 0, 4, 0}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

TEST(ExportIco, FailureWritesNoFile) {
    test::TempDir dir;
    // Only the first four bytes match a PNG signature, so this source is found but fails to
    // decode; missing.png covers the case where there is nothing to open.
    test::WriteFileBytes(dir / "broken.png", Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
    EXPECT_ANY_THROW(ExportIco((dir / "missing.png").string(), (dir / "a.ico").string()));
    EXPECT_ANY_THROW(ExportIco((dir / "broken.png").string(), (dir / "b.ico").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.ico"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.ico"));
}

TEST(ExportIco, CommandLineWritesTheSameFile) {
    test::TempDir dir;
    const Bytes expected = Export(dir, SourcePng(40, 30, false)).file;
    const auto result =
        test::RunCli({"ico", (dir / "source.png").string(), "-o", (dir / "cli.ico").string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::ReadFileBytes(dir / "cli.ico"), expected);
}

// ---- chosen sizes and square padding ----

struct EntryImage {
    int32_t side = 0;
    bool png = false;
    Bytes pixels;  // top row first, B, G, R, A
};

// Every image of an icon file in file order, checked against the directory.
std::vector<EntryImage> EntryImages(const Bytes& file) {
    std::vector<EntryImage> images;
    const int count = LoadLE16(file.data() + 4);
    for (int i = 0; i < count; ++i) {
        const uint8_t* d = file.data() + 6 + 16 * i;
        const uint32_t size = LoadLE32(d + 8);
        const uint32_t offset = LoadLE32(d + 12);
        EXPECT_LE(uint64_t(offset) + size, file.size());
        EntryImage image;
        // The one-byte side stores 256 as 0, so 0 is turned back into 256.
        image.side = d[0] == 0 ? 256 : d[0];
        // A PNG begins with the byte 0x89 and a DIB with its header length 40, so one byte tells
        // them apart.
        image.png = file[offset] == 0x89;
        EXPECT_EQ(d[0], d[1]);
        // Asked of every entry, PNG included, so this helper fits only sources whose 256 entry
        // keeps an alpha channel; a fully opaque, stretched one would give 24.
        EXPECT_EQ(LoadLE16(d + 6), 32);
        if (image.png) {
            MemoryStream png(Bytes(file.begin() + offset, file.begin() + offset + size));
            Bitmap decoded;
            PngReader reader;
            decoded.LoadFromStream(png, reader);
            image.pixels = test::TopDownBgra(decoded);
        } else {
            const uint32_t stride = uint32_t(test::MaskStride(image.side));
            EXPECT_EQ(size,
                      40u + uint32_t(image.side * image.side) * 4u + uint32_t(image.side) * stride);
            EXPECT_EQ(LoadLE16(file.data() + offset + 14), 32);
            image.pixels = DibColoursTopDown(file, offset, image.side);
        }
        images.push_back(std::move(image));
    }
    return images;
}

std::vector<int32_t> SidesOf(const std::vector<EntryImage>& images) {
    std::vector<int32_t> sides;
    for (const EntryImage& image : images) sides.push_back(image.side);
    return sides;
}

// What the resampler makes of `source` at `side`, as an entry of that encoding holds it.
Bytes ResampledEntry(const Bitmap& source, int32_t side, bool png) {
    const std::unique_ptr<Bitmap> expected = source.Resample(side, side, rkFine, false);
    if (png) expected->ZeroInvisiblePixels();  // as the PNG reader gives them
    return test::TopDownBgra(*expected);
}

Bytes ExportWith(const test::TempDir& dir, const std::string& source, IconExportOptions options) {
    const std::filesystem::path out = dir / "out.ico";
    ExportIcoWithOptions(source, out.string(), options);
    return test::ReadFileBytes(out);
}

// The sizes as asked for, in any order, and the order in which the file must hold them, which is
// largest first.
struct SizeListCase {
    std::vector<int32_t> sizes;
    std::vector<int32_t> inFileOrder;
};

class ExportIcoSizeList : public testing::TestWithParam<SizeListCase> {};

TEST_P(ExportIcoSizeList, HoldsExactlyThoseSizesLargestFirstAsResampled) {
    test::TempDir dir;
    const std::string source = (dir / "source.png").string();
    test::WriteFileBytes(source, SourcePng(90, 70, false));
    const Bitmap sourceBitmap(source);
    const std::vector<EntryImage> images =
        EntryImages(ExportWith(dir, source, {GetParam().sizes, IconFit::Stretch}));
    EXPECT_EQ(SidesOf(images), GetParam().inFileOrder);
    for (const EntryImage& image : images) {
        // Just 256 is encoded as PNG; 255, one below, is still a DIB.
        EXPECT_EQ(image.png, image.side == 256) << image.side;
        EXPECT_EQ(
            FirstDifference(image.pixels, ResampledEntry(sourceBitmap, image.side, image.png)), "")
            << image.side;
    }
}

// The third list has the edges 1 and 255 and the side 90, which equals the source's width but not
// its height of 70, so that entry still has to be stretched.
INSTANTIATE_TEST_SUITE_P(
    Lists, ExportIcoSizeList,
    testing::Values(SizeListCase{{16, 24, 32, 48, 64, 256}, {256, 64, 48, 32, 24, 16}},
                    SizeListCase{{16, 32, 48}, {48, 32, 16}},
                    SizeListCase{{48, 1, 255, 90}, {255, 90, 48, 1}}, SizeListCase{{256}, {256}}));

TEST(ExportIco, DefaultIsTheFourSizesByteForByte) {
    test::TempDir dir;
    const std::string source = (dir / "source.png").string();
    test::WriteFileBytes(source, SourcePng(40, 30, false));
    ExportIco(source, (dir / "default.ico").string());
    const Bytes byDefault = test::ReadFileBytes(dir / "default.ico");
    // The file the four-size export wrote before sizes could be chosen.
    EXPECT_EQ(byDefault.size(), 205016u);
    // The checksum covers the compressed PNG bytes too, so even a change that leaves every pixel
    // alone, such as another compression level, breaks this test.
    EXPECT_EQ(crc32(0, byDefault.data(), uInt(byDefault.size())), 1212761727ul);
    // Empty options mean the four standard sides, stretched. Naming the same sides in another
    // order gives the same bytes, because the order of asking does not reach the file.
    EXPECT_EQ(ExportWith(dir, source, {}), byDefault);
    EXPECT_EQ(ExportWith(dir, source, {{32, 256, 64, 128}, IconFit::Stretch}), byDefault);
}

// The source as the padding should place it: centred on a transparent square.
std::unique_ptr<Bitmap> PaddedByHand(const Bitmap& source) {
    // The side is the longer edge. A 300 x 100 source goes on a 300 x 300 square with x shifted by
    // 0 and y by (300 - 100) / 2 = 100. An odd difference is rounded down, which leaves the extra
    // row or column at the bottom or right.
    const int32_t side = std::max(source.Width(), source.Height());
    auto square = Bitmap::CreateBlank(side, side);
    for (int32_t y = 0; y < source.Height(); ++y)
        for (int32_t x = 0; x < source.Width(); ++x)
            *square->PixelAddress(x + (side - source.Width()) / 2,
                                  y + (side - source.Height()) / 2) = *source.PixelAddress(x, y);
    return square;
}

TEST(ExportIco, PadKeepsTheShapeOfWideAndTallSources) {
    for (const auto& [width, height] : {std::pair{300, 100}, std::pair{100, 300}}) {
        test::TempDir dir;
        const std::string source = (dir / "source.png").string();
        // Opaque on purpose: any transparency in the result then comes from the padding, and the
        // margin also keeps the 256 PNG at 32 bits, as EntryImages expects.
        test::WriteFileBytes(source, SourcePng(width, height, true));
        const std::unique_ptr<Bitmap> padded = PaddedByHand(Bitmap(source));
        const std::vector<EntryImage> images =
            EntryImages(ExportWith(dir, source, {{16, 32, 256}, IconFit::Pad}));
        ASSERT_EQ(SidesOf(images), (std::vector<int32_t>{256, 32, 16}));
        for (const EntryImage& image : images)
            EXPECT_EQ(FirstDifference(image.pixels, ResampledEntry(*padded, image.side, image.png)),
                      "")
                << width << "x" << height << " at " << image.side;
        // The margin is a third of the side: a corner is empty, the centre is the picture.
        const EntryImage& small = images[1];
        // Byte 3 is the alpha of the corner pixel. Pixel (16, 16) of the 32 entry has its alpha at
        // (16 * 32 + 16) * 4 + 3 = 2115; with margins of about 10.7 pixels it lies well inside the
        // picture.
        EXPECT_EQ(small.pixels[3], 0);
        EXPECT_EQ(small.pixels[size_t(16 * 32 + 16) * 4 + 3], 255);
    }
}

TEST(ExportIco, CommandLineTakesSizesAndFit) {
    test::TempDir dir;
    const std::string source = (dir / "source.png").string();
    test::WriteFileBytes(source, SourcePng(60, 20, false));
    const Bytes expected = ExportWith(dir, source, {{16, 48, 24}, IconFit::Pad});
    // Options stand before and after the source name, and one value is given apart while the other
    // is joined with an equals sign, so both spellings are covered.
    const auto result = test::RunCli(
        {"ico", "--sizes", "16,48,24", source, "-o", (dir / "cli.ico").string(), "--fit=pad"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::ReadFileBytes(dir / "cli.ico"), expected);
}

// ---- SVG sources ----
#ifdef VELMORA_WITH_SVG

std::string SvgFixture() {
    return std::string(VELMORA_SOURCE_DIR) + "/tests/data/svg/logo.svg";
}

Bytes RsvgConvert(const test::TempDir& dir, int32_t side) {
    const std::string png = (dir / ("rsvg" + std::to_string(side) + ".png")).string();
    const std::string n = std::to_string(side);
    EXPECT_EQ(std::system(
                  ("rsvg-convert -w " + n + " -h " + n + " '" + SvgFixture() + "' -o '" + png + "'")
                      .c_str()),
              0);
    return test::TopDownBgra(Bitmap(png));
}

int LargestDifference(const Bytes& a, const Bytes& b) {
    // 256 is more than two bytes can differ, so pictures of unequal size fail whatever smaller
    // tolerance the caller allows.
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

TEST(ExportIcoSvg, EachEntryIsDrawnAtItsOwnSizeAsRsvgConvertDrawsIt) {
    if (!test::HaveProgram("rsvg-convert")) GTEST_SKIP() << "rsvg-convert not installed";
    test::TempDir dir;
    const std::vector<EntryImage> images =
        EntryImages(ExportWith(dir, SvgFixture(), {{16, 24, 32, 48, 256}, IconFit::Stretch}));
    ASSERT_EQ(SidesOf(images), (std::vector<int32_t>{256, 48, 32, 24, 16}));
    // The tolerance is 1 per byte; the last check of this test shows that it is tight enough to
    // tell a drawing from a reduced one.
    for (const EntryImage& image : images)
        EXPECT_LE(LargestDifference(image.pixels, RsvgConvert(dir, image.side)), 1) << image.side;

    // Drawn, not resampled: a 256 drawing reduced to 16 is visibly another picture.
    const std::unique_ptr<Bitmap> large = Bitmap(SvgFixture()).Resample(256, 256, rkFine, false);
    const std::unique_ptr<Bitmap> reduced = large->Resample(16, 16, rkFine, false);
    EXPECT_GT(LargestDifference(test::TopDownBgra(*reduced), RsvgConvert(dir, 16)), 1);
}

TEST(ExportIcoSvg, PadCentresAWideDrawing) {
    test::TempDir dir;
    const std::string svg = (dir / "wide.svg").string();
    std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='100'>"
                          "<rect width='300' height='100' fill='#102030'/></svg>";
    // At side 30 the drawing takes 30 x 10 pixels, which leaves (30 - 10) / 2 = 10 empty rows
    // above and below. The picture fills rows 10 to 19, and the checks touch both sides of each
    // border: 9 and 10, 19 and 20.
    const std::vector<EntryImage> images = EntryImages(ExportWith(dir, svg, {{30}, IconFit::Pad}));
    ASSERT_EQ(images.size(), 1u);
    const auto alphaAt = [&](int32_t x, int32_t y) {
        return images[0].pixels[size_t(y * 30 + x) * 4 + 3];
    };
    for (int32_t y : {0, 9, 20, 29}) EXPECT_EQ(alphaAt(15, y), 0) << y;
    for (int32_t y : {10, 15, 19}) EXPECT_EQ(alphaAt(15, y), 255) << y;
}

TEST(ExportIcoSvg, BrokenDrawingIsOneErrorLine) {
    test::TempDir dir;
    const std::string svg = (dir / "broken.svg").string();
    std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>";
    const auto result = test::RunCli({"ico", svg, "-o", (dir / "out.ico").string()});
    EXPECT_EQ(result.exitCode, 1);
#ifdef _WIN32
    const std::string message = "Not a valid SVG drawing";  // QtSvg says no more
#else
    const std::string message = "XML parse error: ";
#endif
    // With start 0, rfind can match only at the beginning, so this asks for a prefix; what the
    // parser adds after it is left open.
    EXPECT_EQ(result.output.rfind("velmora-cli: " + svg + ": " + message, 0), 0u) << result.output;
    // One newline in all: the error must not come with usage text or further lines.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.ico"));
}

#endif

// ---- independent decoders ----

std::string RunAndCapture(const std::string& command) {
    std::string output;
    // Error output is merged in, so that a failing program's complaint appears in the test
    // message. The exit status is dropped; if the pipe cannot be opened the result is empty and
    // the caller's search fails.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
    return output;
}

TEST(ExportIcoReference, IcotoolListsAndExtractsEveryImage) {
    if (!test::HaveProgram("icotool")) GTEST_SKIP() << "icotool (icoutils) not installed";
    test::TempDir dir;
    const Exported out = Export(dir, SourcePng(50, 50, false));
    const std::string ico = (dir / "out.ico").string();
    const std::string listing = RunAndCapture("icotool -l '" + ico + "'");
    for (const char* size :
         {"--width=256 --height=256 --bit-depth=32", "--width=128 --height=128 --bit-depth=32",
          "--width=64 --height=64 --bit-depth=32", "--width=32 --height=32 --bit-depth=32"})
        EXPECT_NE(listing.find(size), std::string::npos) << size << " in\n" << listing;

    // A directory of its own, so the loop below meets the extracted images and not the source or
    // the icon.
    std::filesystem::create_directory(dir / "x");
    const std::string extract = "icotool -x -o '" + (dir / "x").string() + "' '" + ico + "'";
    ASSERT_EQ(std::system((extract + " >/dev/null 2>&1").c_str()), 0);
    int checked = 0;
    for (const auto& item : std::filesystem::directory_iterator(dir / "x")) {
        Bitmap extracted(item.path().string());
        const int32_t side = extracted.Width();
        const std::unique_ptr<Bitmap> expected = out.source->Resample(side, side, rkFine, false);
        expected->ZeroInvisiblePixels();
        EXPECT_EQ(FirstDifference(test::TopDownBgra(extracted), test::TopDownBgra(*expected)), "")
            << item.path();
        ++checked;
    }
    // Without the count, an empty directory would pass.
    EXPECT_EQ(checked, 4);
}

TEST(ExportIcoReference, PillowOpensEverySize) {
    const std::string python = test::PythonWithPil();
    if (python.empty()) GTEST_SKIP() << "python3 with PIL not available";
    test::TempDir dir;
    const Exported out = Export(dir, SourcePng(64, 48, false));
    const std::string script = (dir / "dump.py").string();
    // The script selects each size the icon lists, decodes it and writes raw RGBA rows to a file
    // named after the width, such as 32.rgba.
    std::ofstream(script)
        << "import sys\n"
           "from PIL import Image\n"
           "im = Image.open(sys.argv[1])\n"
           "for size in sorted(im.info['sizes']):\n"
           "    im.size = size\n"
           "    im.load()\n"
           "    rgba = im.convert('RGBA')\n"
           "    open(sys.argv[2] + '/%d.rgba' % size[0], 'wb').write(rgba.tobytes())\n";
    ASSERT_EQ(std::system((python + " '" + script + "' '" + (dir / "out.ico").string() + "' '" +
                           dir.Path().string() + "'")
                              .c_str()),
              0);
    for (int32_t side : {32, 64, 128, 256}) {
        const Bytes rgba = test::ReadFileBytes(dir / (std::to_string(side) + ".rgba"));
        const std::unique_ptr<Bitmap> expected = out.source->Resample(side, side, rkFine, false);
        ASSERT_EQ(rgba.size(), size_t(side * side * 4)) << side;
        int differences = 0;
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x) {
                // The dump has red first while a BgraPixel starts with blue, so the fields are
                // compared by name.
                const uint8_t* p = rgba.data() + 4 * size_t(y * side + x);
                const BgraPixel e = *expected->PixelAddress(x, y);
                // Colours count only where alpha is not 0, since the colour of an invisible pixel
                // does not show. Differing pixels are counted, which gives one message per side
                // instead of thousands.
                if (p[3] != e.alpha ||
                    (e.alpha != 0 && (p[0] != e.red || p[1] != e.green || p[2] != e.blue)))
                    ++differences;
            }
        EXPECT_EQ(differences, 0) << side;
    }
}

}  // namespace
}  // namespace velmora

/*
 * Writes small bitmaps through the BMP writers into memory and compares the bytes, field by field,
 * with the values a BMP file must hold. Helpers build the pictures, turn a write into a byte
 * vector, read little-endian header fields at fixed offsets and load a file back as top-down BGRA.
 * Layout tests look at the bytes themselves, while round-trip tests compare the reloaded pixels
 * with the source. The last tests go through files on disk, by way of the bitmap's own save and
 * the command-line program.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_reader.h"
#include "codecs/bmp/bmp_writer.h"
#include "image/codec_registry.h"
#include "platform/endian.h"
#include "platform/errors.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes the base writer by reference, so one helper serves both BasicBmpWriter and BmpWriter. The
// image is not const because a write may change it, as the resolution test shows.
Bytes Write(BasicBmpWriter& writer, Image& image) {
    MemoryStream stream;
    writer.Write(&stream, &image);
    return stream.Bytes();
}

// Nothing checks the range here: the four bytes starting at the offset must lie inside the file.
uint32_t Field32(const Bytes& file, size_t at) {
    return LoadLE32(&file[at]);
}
uint16_t Field16(const Bytes& file, size_t at) {
    return LoadLE16(&file[at]);
}

// A bitmap whose pixels all differ, with some alpha below 255.
std::unique_ptr<Bitmap> Sample(int32_t width, int32_t height) {
    auto bitmap = Bitmap::CreateBlank(width, height);
    // Each row has its own green value and alpha falls by one per pixel along a row, which keeps
    // pixels apart even where blue wraps: x = 16, y = 0 gives 272, stored as 16.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            *bitmap->PixelAddress(x, y) = {uint8_t(x * 17 + y), uint8_t(y * 29 + 3),
                                           uint8_t(x * y + 7), uint8_t(255 - x - y)};
    return bitmap;
}

// A bitmap drawn from a palette of `colours` entries, with palette indices x + y.
void UsePalette(Bitmap& bitmap, int colours) {
    bitmap.SetUsesPalette(true);
    // Green is 255 - i, so up to 256 entries stay distinct although blue wraps from i = 20 on.
    for (int i = 0; i < colours; ++i)
        bitmap.GetPalette().Add(
            PixelToColor16({uint8_t(i * 13), uint8_t(255 - i), uint8_t(i), 255}));
    // Pixels get their colour from the palette entry itself, converted back, so each one matches
    // an entry exactly. With 16 colours, pixel (5, 2) takes entry (15 + 2) % 16 = 1.
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        for (int32_t x = 0; x < bitmap.Width(); ++x)
            *bitmap.PixelAddress(x, y) = Color16ToPixel(bitmap.GetPalette()[(x * 3 + y) % colours]);
}

Bytes Reload(const Bytes& file, Bitmap& bitmap) {
    MemoryStream stream(file);
    BmpReader reader;
    bitmap.LoadFromStream(stream, reader);
    return test::TopDownBgra(bitmap);
}

TEST(BmpWriter, TwentyFourBitLayout) {
    Bitmap bitmap(1, 3);
    bitmap.SetPixel(0, 2, {1, 2, 3, 255});  // bottom
    bitmap.SetPixel(0, 0, {7, 8, 9, 255});  // top
    BmpWriter writer;
    const Bytes file = Write(writer, bitmap);
    // One pixel takes 3 bytes, padded to 4, and three such rows follow 54 header bytes, 66 in all.
    // This must be an assertion, since the reads below index without a check.
    ASSERT_EQ(file.size(), 54u + 4 * 3);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Field32(file, 2), 54u + 12);
    EXPECT_EQ(Field32(file, 10), 54u);
    EXPECT_EQ(Field32(file, 14), 40u);
    EXPECT_EQ(Field32(file, 18), 1u);
    EXPECT_EQ(Field32(file, 22), 3u);
    EXPECT_EQ(Field16(file, 26), 1);
    EXPECT_EQ(Field16(file, 28), 24);
    EXPECT_EQ(Field32(file, 30), 0u);
    EXPECT_EQ(Field32(file, 34), 12u);
    EXPECT_EQ(Field32(file, 46), 0u);
    // The bottom row comes first; each row is 3 pixel bytes and one zero.
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 58), (Bytes{1, 2, 3, 0}));
    // Bytes 58 to 61 hold the middle row, so the top row starts at 62.
    EXPECT_EQ(Bytes(file.begin() + 62, file.end()), (Bytes{7, 8, 9, 0}));

    Bitmap empty(0, 4);  // headers alone
    EXPECT_EQ(Write(writer, empty).size(), 54u);
}

TEST(BmpWriter, ThirtyTwoBitsKeepInvisibleColours) {
    Bitmap bitmap(5, 2);
    // The pixel has to be stored exactly as given, colour and zero alpha together, or the bytes
    // checked at the end would say nothing about the writer.
    bitmap.SetDrawMode(DrawMode::Replace);
    bitmap.SetPixel(0, 1, {10, 20, 30, 0});
    BasicBmpWriter writer;
    writer.SetBitsPerPixel(32);
    const Bytes file = Write(writer, bitmap);
    EXPECT_EQ(Field32(file, 34), 40u);  // rows of 20 bytes, no padding
    EXPECT_EQ(file.size(), 54u + 40);
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 58), (Bytes{10, 20, 30, 0}));
}

TEST(BmpWriter, RoundTripsEveryDepth) {
    struct Case {
        int bits;
        int paletteSize;  // 0: true colour
        bool rle;
    };
    const Case cases[] = {{1, 2, false},   {4, 16, false}, {4, 11, true},
                          {8, 256, false}, {8, 40, true},  {15, 0, false},
                          {16, 0, false},  {24, 0, false}, {32, 0, false}};
    for (const Case& c : cases) {
        // Odd widths bring out row padding and half-used bytes: at 1 bit, 33 pixels need 5 bytes,
        // padded to 8; at 24 bits, 5 pixels need 15, padded to 16.
        for (int32_t width : {1, 5, 7, 33}) {
            SCOPED_TRACE(std::to_string(c.bits) + " bits, width " + std::to_string(width) +
                         (c.rle ? ", RLE" : ""));
            auto sample = Sample(width, 6);
            Bitmap& bitmap = *sample;
            if (c.paletteSize) UsePalette(bitmap, c.paletteSize);
            if (c.bits == 16 || c.bits == 15 || c.bits == 24) {
                // What the depth keeps: the top bits of each colour, alpha opaque.
                for (int32_t y = 0; y < 6; ++y) {
                    for (int32_t x = 0; x < width; ++x) {
                        BgraPixel& p = *bitmap.PixelAddress(x, y);
                        // 0xF8 keeps the top five bits, and green keeps six at 16 bits. Blue 85
                        // (0x55) becomes 80 (0x50), so the comparison below also requires the
                        // reader to leave the dropped low bits at zero.
                        const uint8_t keep = c.bits == 24 ? 0xFF : 0xF8;
                        p = {uint8_t(p.blue & keep),
                             uint8_t(p.green & (c.bits == 16 ? 0xFC : keep)), uint8_t(p.red & keep),
                             255};
                    }
                }
            }
            BasicBmpWriter writer;
            writer.SetBitsPerPixel(c.bits);
            writer.SetRLECompress(c.rle);
            const Bytes file = Write(writer, bitmap);
            Bitmap loaded;
            EXPECT_EQ(Reload(file, loaded), test::TopDownBgra(bitmap));
            if (c.paletteSize) {
                // The header must give the real number of entries, even when it is below what the
                // depth allows, such as 11 at 4 bits or 40 at 8 bits.
                EXPECT_EQ(Field32(file, 46), uint32_t(c.paletteSize));
                EXPECT_EQ(loaded.GetPalette().Count(), c.paletteSize);
            }
        }
    }
}

TEST(BmpWriter, RunLengthDataIsSmallForRuns) {
    Bitmap bitmap(200, 4);
    UsePalette(bitmap, 3);
    // Replaces the pattern UsePalette drew with 150 pixels of entry 1 and 50 of entry 2 per row.
    // Both lengths fit in one run, whose count is a single byte.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 200; ++x)
            *bitmap.PixelAddress(x, y) = Color16ToPixel(bitmap.GetPalette()[x < 150 ? 1 : 2]);
    BasicBmpWriter writer;
    writer.SetBitsPerPixel(8);
    writer.SetRLECompress(true);
    const Bytes file = Write(writer, bitmap);
    EXPECT_EQ(Field32(file, 30), 1u);
    // A run is a count and an index, two bytes, and an end code is two more. The total of 24
    // leaves no room for an end-of-bitmap code besides the one closing the last row.
    EXPECT_EQ(Field32(file, 34), 4u * 6);  // two runs and an end code per row
    Bitmap loaded;
    EXPECT_EQ(Reload(file, loaded), test::TopDownBgra(bitmap));
}

TEST(BmpWriter, SixteenBitsUseBitFieldMasks) {
    Bitmap bitmap(1, 1);
    bitmap.SetPixel(0, 0, {0xFF, 0xFF, 0xFF, 255});
    BasicBmpWriter writer;
    writer.SetBitsPerPixel(16);
    const Bytes file = Write(writer, bitmap);
    // Three 4-byte masks stand between the 54 header bytes and the pixels: 54 + 12 = 66. They
    // describe 5 bits of red, 6 of green and 5 of blue.
    EXPECT_EQ(Field32(file, 10), 66u);
    EXPECT_EQ(Field32(file, 30), 3u);
    EXPECT_EQ(Field32(file, 54), 0xF800u);
    EXPECT_EQ(Field32(file, 58), 0x07E0u);
    EXPECT_EQ(Field32(file, 62), 0x001Fu);
    EXPECT_EQ(Field16(file, 66), 0xFFFF);

    writer.SetBitsPerPixel(15);
    const Bytes fifteen = Write(writer, bitmap);
    // A depth of 15 is stored as 16 bits without masks, so the pixels start at 54 again and the
    // top bit stays clear. The writer is the one used above, so no masks may linger from that
    // write.
    EXPECT_EQ(Field16(fifteen, 28), 16);
    EXPECT_EQ(Field32(fifteen, 30), 0u);
    EXPECT_EQ(Field16(fifteen, 54), 0x7FFF);
}

// An image that is not a Bitmap: only the image interface is available.
class PlainImage final : public Image {
  public:
    // The palette and its flag belong to the Image base and are not forwarded like the size and
    // colours, so they are set here.
    explicit PlainImage(const Bitmap& source) : source_(source) {
        SetUsesPalette(source.UsesPalette());
        GetPalette() = source.GetPalette();
    }
    int32_t Width() const override { return source_.Width(); }
    int32_t Height() const override { return source_.Height(); }
    void SetSize(int32_t, int32_t) override {}
    void SetColor(int32_t, int32_t, const Color16&) override {}
    Color16 GetColor(int32_t x, int32_t y) const override { return source_.GetColor(x, y); }

  private:
    // Not owned: the bitmap must outlive this object.
    const Bitmap& source_;
};

TEST(BmpWriter, AnyImageGivesTheSameBytesAsABitmap) {
    auto sample = Sample(7, 3);
    auto palettedSample = Sample(7, 3);
    Bitmap& bitmap = *sample;
    Bitmap& paletted = *palettedSample;
    UsePalette(paletted, 16);
    for (int bits : {4, 24, 32}) {
        SCOPED_TRACE(bits);
        Bitmap& source = bits == 4 ? paletted : bitmap;
        PlainImage plain(source);
        BasicBmpWriter writer;
        writer.SetBitsPerPixel(bits);
        // The two writes may run in either order and share one writer, so the bytes must not
        // depend on an earlier write.
        EXPECT_EQ(Write(writer, source), Write(writer, plain));
    }
}

TEST(BmpWriter, SettingErrors) {
    BasicBmpWriter writer;
    writer.SetBitsPerPixel(8);
    try {
        writer.SetBitsPerPixel(7);
        ADD_FAILURE() << "no error";
    } catch (const ImageError& e) {
        EXPECT_STREQ(e.what(), "Invalid color depth");
    }
    // A refused depth must leave the previous one in force.
    EXPECT_EQ(writer.BitsPerPixel(), 8);

    // Returns the error message, or an empty string if the write went through, which then fails
    // the comparison at the call.
    auto writeError = [](BasicBmpWriter& w, Image& image) -> std::string {
        MemoryStream stream;
        try {
            w.Write(&stream, &image);
        } catch (const Error& e) {
            EXPECT_EQ(stream.Size(), 0) << "nothing is written before the check";
            return e.what();
        }
        return "";
    };
    Bitmap noPalette(2, 2);
    EXPECT_EQ(writeError(writer, noPalette), "Image palette is too big or absent");
    Bitmap bigPalette(2, 2);
    // Four-bit indices reach 16 entries, so 17 is the smallest palette that is too big.
    UsePalette(bigPalette, 17);
    writer.SetBitsPerPixel(4);
    EXPECT_EQ(writeError(writer, bigPalette), "Image palette is too big or absent");
    writer.SetBitsPerPixel(24);
    // Setting the unsupported pair raises no error; it is reported by the write, so the two
    // setters can be called in either order.
    writer.SetRLECompress(true);
    EXPECT_EQ(writeError(writer, noPalette), "Can't use RLE compression with 24 bits per pixel");
}

TEST(BmpWriter, ResolutionInPixelsPerMetre) {
    const struct {
        ResolutionUnit unit;
        float x, y;
        uint32_t expectedX, expectedY;
    } cases[] = {
        {ResolutionUnit::PerInch, 96, 72, 3779, 2834},
        {ResolutionUnit::PerInch, 3837, 4980, 151062, 196062},  // 2.54 in double precision
        {ResolutionUnit::None, 1, 1, 100, 100},
        {ResolutionUnit::PerCentimetre, 37.8f, 28.35f, 3779, 2835},
        {ResolutionUnit::None, 0, 0, 0, 0},
    };
    // Results are cut, not rounded: 96 / 2.54 * 100 is 3779.53 and gives 3779. As a float 37.8
    // lies just below its decimal value, giving 3779, while 28.35 lies just above, giving 2835.
    for (const auto& c : cases) {
        Bitmap bitmap(1, 1);
        bitmap.SetResolutionUnit(c.unit);
        bitmap.SetResolution(c.x, c.y);
        BmpWriter writer;
        const Bytes file = Write(writer, bitmap);
        EXPECT_EQ(Field32(file, 38), c.expectedX) << c.x;
        EXPECT_EQ(Field32(file, 42), c.expectedY) << c.y;
        // The write converts the resolution in the image itself, so the caller's bitmap is
        // changed; each case needs a new one.
        EXPECT_EQ(bitmap.ResolutionUnit(), ResolutionUnit::PerCentimetre);
    }
    // The base writer alone writes its own 100 pixels per metre.
    Bitmap bitmap(1, 1);
    bitmap.SetResolutionUnit(ResolutionUnit::PerInch);
    bitmap.SetResolution(300, 300);
    BasicBmpWriter basic;
    const Bytes file = Write(basic, bitmap);
    EXPECT_EQ(Field32(file, 38), 100u);
    EXPECT_EQ(Field32(file, 42), 100u);
}

TEST(BmpWriter, GreyScaleWritesGreyLevels) {
    Bitmap bitmap(3, 1);
    bitmap.SetPixel(0, 0, {0, 0, 0, 255});
    bitmap.SetPixel(1, 0, {255, 255, 255, 255});
    bitmap.SetPixel(2, 0, {0, 0, 255, 255});  // red: luma 77
    BmpWriter writer;
    writer.SetGrayScale(true);
    EXPECT_EQ(writer.BitsPerPixel(), 8);
    const Bytes file = Write(writer, bitmap);
    EXPECT_EQ(Field32(file, 46), 256u);
    // The row is three indices and one padding byte, so the range stops one short of the end.
    EXPECT_EQ(Bytes(file.end() - 4, file.end() - 1), (Bytes{0, 255, 76}));
}

TEST(BmpWriter, SavingPicksDepthByTransparency) {
    test::TempDir dir;
    const std::string name = (dir / "out.bmp").string();
    auto sample = Sample(4, 4);
    Bitmap& bitmap = *sample;
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) bitmap.PixelAddress(x, y)->alpha = 255;
    bitmap.SaveToFile(name);
    EXPECT_EQ(Field16(test::ReadFileBytes(name), 28), 24);

    // One pixel a single step below opaque is enough to need the alpha channel.
    bitmap.PixelAddress(3, 1)->alpha = 254;
    bitmap.SaveToFile(name);
    const Bytes file = test::ReadFileBytes(name);
    EXPECT_EQ(Field16(file, 28), 32);
    Bitmap loaded;
    EXPECT_EQ(Reload(file, loaded), test::TopDownBgra(bitmap));
}

TEST(BmpWriter, FailedSaveLeavesTheOldFile) {
    test::TempDir dir;
    const auto path = dir / "keep.bmp";
    test::WriteFileBytes(path, {1, 2, 3});
    Bitmap bitmap(2, 2);  // no palette, so an 8-bit write fails
    BmpWriter writer;
    writer.SetBitsPerPixel(8);
    EXPECT_THROW(bitmap.SaveToFile(path.string(), writer), ImageError);
    // The old bytes can only survive if the target is left alone until the write has succeeded.
    EXPECT_EQ(test::ReadFileBytes(path), (Bytes{1, 2, 3}));
}

TEST(BmpWriter, CliConvertsABmp) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test data";
    test::TempDir dir;
    const std::string source = test::TestData("bmp/bmpsuite/g/pal8rle.bmp");
    const std::string target = (dir / "out.bmp").string();
    const auto result = test::RunCli({"bmp", source, "-o", target});
    // Without a target the loads below would fail, so stop here and show what the program printed.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Bitmap original(source), converted(target);
    EXPECT_EQ(test::TopDownBgra(converted), test::TopDownBgra(original));
    EXPECT_EQ(Field16(test::ReadFileBytes(target), 28), 24);
}

}  // namespace
}  // namespace velmora

#include "image/bitmap.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

TEST(Bitmap, EmptyBitmapAnswersQueriesAndRejectsScanLine) {
    Bitmap bitmap;
    EXPECT_EQ(bitmap.PixelData(), nullptr);
    EXPECT_FALSE(bitmap.HasTransparency());
    EXPECT_FALSE(bitmap.HasPartialTransparency());
    EXPECT_TRUE(bitmap.IsFullyTransparent());
    EXPECT_TRUE(bitmap.IsAllZero());
    EXPECT_THROW(
        {
            try {
                bitmap.ScanLine(0);
            } catch (const RangeError& e) {
                EXPECT_STREQ(e.what(), "Scanline: out of bounds");
                throw;
            }
        },
        RangeError);
}

TEST(Bitmap, NegativeSizeBecomesZero) {
    Bitmap bitmap;
    bitmap.SetSize(-5, 3);
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(bitmap.PixelData(), nullptr);
}

TEST(Bitmap, SetSizeKeepsPixelsOnlyWhenSizeIsUnchanged) {
    Bitmap bitmap(3, 2);
    bitmap.SetPixel(1, 1, {1, 2, 3, 4});
    bitmap.SetSize(3, 2);
    EXPECT_EQ(*bitmap.PixelAddress(1, 1), (BgraPixel{1, 2, 3, 4}));
    bitmap.SetSize(2, 3);
    EXPECT_TRUE(bitmap.IsAllZero());
    EXPECT_EQ(bitmap.ClipRect().right, 2);
    EXPECT_EQ(bitmap.ClipRect().bottom, 3);
}

TEST(Bitmap, TooBigIsRefusedBeforeAnythingChanges) {
    Bitmap bitmap(2, 2);
    bitmap.SetPixel(0, 0, {9, 9, 9, 9});
    for (auto [w, h] : {std::pair{65536, 32768}, std::pair{46341, 46341}}) {
        try {
            bitmap.SetSize(w, h);
            FAIL() << w << "x" << h;
        } catch (const OutOfMemoryError& e) {
            EXPECT_STREQ(e.what(), "Image too big");
        }
        EXPECT_EQ(bitmap.Width(), 2);
        EXPECT_EQ(bitmap.PixelAddress(0, 0)->blue, 9);
    }
}

TEST(Bitmap, LargestSquarePassesTheSizeTestAndCostsNothingUntilWritten) {
    Bitmap bitmap;
    bitmap.SetSize(46340, 46340);  // 8 GB of zeroes, reserved lazily
    EXPECT_EQ(bitmap.PixelCount(), 46340 * 46340);
}

TEST(Bitmap, RowsAreStoredBottomRowFirst) {
    Bitmap bitmap(4, 3);
    auto* data = reinterpret_cast<BgraPixel*>(bitmap.PixelData());
    EXPECT_EQ(bitmap.ScanLine(0), data + 2 * 4);
    EXPECT_EQ(bitmap.ScanLine(2), data);
    EXPECT_EQ(bitmap.PixelAddress(3, 0), data + 2 * 4 + 3);
}

TEST(Bitmap, Color16ConversionRoundsColoursAndTruncatesAlpha) {
    Bitmap bitmap(1, 1);
    bitmap.SetDrawMode(DrawMode::Replace);
    bitmap.SetColor(0, 0, {0x1234, 0x00FF, 0xFFFF, 0x80FF});
    EXPECT_EQ(*bitmap.PixelAddress(0, 0), (BgraPixel{255, 1, 0x12, 128}));
    EXPECT_EQ(Color16ToPixel({0xFF7F, 0xFF7F, 0xFF7F, 0xFF7F}), (BgraPixel{254, 254, 254, 255}));
    for (int c = 0; c < 256; ++c) {
        BgraPixel p{uint8_t(c), uint8_t(c), uint8_t(c), uint8_t(c)};
        EXPECT_EQ(Color16ToPixel(PixelToColor16(p)), p);
    }
    EXPECT_EQ(bitmap.GetColor(5, 0), Color16{});
}

TEST(Bitmap, SetPixelHonoursTheClipRectangle) {
    Bitmap bitmap(2, 2);
    bitmap.SetPixel(2, 0, {1, 1, 1, 1});
    bitmap.SetPixel(-1, 0, {1, 1, 1, 1});
    EXPECT_TRUE(bitmap.IsAllZero());
}

TEST(Bitmap, PaletteIndexStoresTheEntryWhateverTheDrawMode) {
    Bitmap bitmap(2, 1);
    bitmap.SetPixel(0, 0, {10, 20, 30, 255});
    bitmap.GetPalette().Add({0x1234, 0x00FF, 0xFFFF, 0x80FF});
    ASSERT_EQ(bitmap.DrawMode(), DrawMode::Blend);
    bitmap.SetPaletteIndex(0, 0, 0);  // over an opaque pixel: stored, not blended
    bitmap.SetPaletteIndex(1, 0, 1);  // no such entry
    bitmap.SetPaletteIndex(2, 0, 0);  // outside
    EXPECT_EQ(test::TopDownBgra(bitmap), (std::vector<uint8_t>{255, 1, 0x12, 128, 0, 0, 0, 0}));
}

TEST(Bitmap, TransparencyQueries) {
    Bitmap bitmap(2, 1);
    bitmap.SetPixel(0, 0, {0, 0, 0, 255});
    bitmap.SetPixel(1, 0, {0, 0, 200, 0});
    EXPECT_TRUE(bitmap.HasTransparency());
    EXPECT_FALSE(bitmap.HasPartialTransparency());
    EXPECT_FALSE(bitmap.IsFullyTransparent());
    bitmap.SetPixel(1, 0, {0, 0, 200, 254});
    EXPECT_TRUE(bitmap.HasPartialTransparency());
    bitmap.SetPixel(1, 0, {0, 0, 200, 255});
    EXPECT_FALSE(bitmap.HasTransparency());
}

TEST(Bitmap, ZeroInvisiblePixelsClearsColourOfAlphaZeroOnly) {
    Bitmap bitmap(2, 1);
    bitmap.SetPixel(0, 0, {10, 20, 200, 0});
    bitmap.SetPixel(1, 0, {10, 20, 200, 1});
    bitmap.ZeroInvisiblePixels();
    EXPECT_EQ(*bitmap.PixelAddress(0, 0), TransparentPixel);
    EXPECT_EQ(*bitmap.PixelAddress(1, 0), (BgraPixel{10, 20, 200, 1}));
}

TEST(Bitmap, ZeroInvisiblePixelsAcrossBlocks) {
    Bitmap bitmap(100, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 100; ++x) bitmap.SetPixel(x, y, {1, 2, 3, 255});
    const std::pair<int, int> invisible[] = {{0, 0}, {63, 0}, {64, 0}, {99, 2}};
    for (auto [x, y] : invisible) bitmap.SetPixel(x, y, {9, 9, 9, 0});
    bitmap.ZeroInvisiblePixels();
    int cleared = 0;
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 100; ++x)
            cleared += *bitmap.PixelAddress(x, y) == TransparentPixel;
    EXPECT_EQ(cleared, 4);
    for (auto [x, y] : invisible) EXPECT_EQ(*bitmap.PixelAddress(x, y), TransparentPixel);
}

TEST(Bitmap, ResolutionUnitChangeConvertsValues) {
    Bitmap bitmap;
    bitmap.SetResolution(254, 127);
    bitmap.SetResolutionUnit(ResolutionUnit::PerInch);  // from none: numbers stay
    EXPECT_FLOAT_EQ(bitmap.ResolutionX(), 254);
    bitmap.SetResolutionUnit(ResolutionUnit::PerCentimetre);
    EXPECT_FLOAT_EQ(bitmap.ResolutionX(), 100);
    EXPECT_FLOAT_EQ(bitmap.ResolutionY(), 50);
    bitmap.SetResolutionUnit(ResolutionUnit::PerInch);
    EXPECT_FLOAT_EQ(bitmap.ResolutionX(), 254);
}

TEST(Bitmap, DuplicateCopiesPixelsAndXorMask) {
    Bitmap bitmap(2, 2);
    bitmap.SetPixel(1, 0, {1, 2, 3, 4});
    bitmap.CreateXorMask().SetPixel(0, 1, {5, 6, 7, 8});
    auto copy = bitmap.Duplicate();
    EXPECT_EQ(*copy->PixelAddress(1, 0), (BgraPixel{1, 2, 3, 4}));
    ASSERT_NE(copy->XorMask(), nullptr);
    EXPECT_EQ(*copy->XorMask()->PixelAddress(0, 1), (BgraPixel{5, 6, 7, 8}));
}

}  // namespace
}  // namespace velmora

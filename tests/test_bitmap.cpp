/*
 * Pins down how an in-memory bitmap is sized, stored, drawn on, queried and copied. Each test
 * builds its own bitmap, changes it through the public calls and then reads pixels back, either by
 * address or straight from the pixel data, which starts with the bottom row. Pixels list blue,
 * green, red, alpha, while 16-bit colours list red first, so expected values appear in reversed
 * colour order. The draw mode matters to SetColor: a test that wants a translucent colour stored
 * as given selects Replace first.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "image/bitmap.h"
#include "platform/errors.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

// With no pixels, "all transparent" and "all zero" hold trivially, while ScanLine has no row to
// return and must throw.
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
                // Thrown again so that the outer check still sees the exception type after the
                // text was compared.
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
    // 3 x 2 and 2 x 3 both hold six pixels, so this shows that changed dimensions clear the bitmap
    // even when the count stays the same.
    bitmap.SetSize(2, 3);
    EXPECT_TRUE(bitmap.IsAllZero());
    EXPECT_EQ(bitmap.ClipRect().right, 2);
    EXPECT_EQ(bitmap.ClipRect().bottom, 3);
}

TEST(Bitmap, TooBigIsRefusedBeforeAnythingChanges) {
    Bitmap bitmap(2, 2);
    bitmap.SetPixel(0, 0, {9, 9, 9, 9});
    // Both sizes just exceed the largest signed 32-bit pixel count, 2147483647: the first gives
    // 2147483648, the second 2147488281.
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
    // The product is 2147395600, which still fits a signed 32-bit integer.
    EXPECT_EQ(bitmap.PixelCount(), 46340 * 46340);
}

TEST(Bitmap, RowsAreStoredBottomRowFirst) {
    Bitmap bitmap(4, 3);
    auto* data = reinterpret_cast<BgraPixel*>(bitmap.PixelData());
    // Row y starts at (height - 1 - y) * width, so row 0 of three lies 2 * 4 pixels into the data.
    EXPECT_EQ(bitmap.ScanLine(0), data + 2 * 4);
    EXPECT_EQ(bitmap.ScanLine(2), data);
    EXPECT_EQ(bitmap.PixelAddress(3, 0), data + 2 * 4 + 3);
}

TEST(Bitmap, Color16ConversionRoundsColoursAndTruncatesAlpha) {
    Bitmap bitmap(1, 1);
    bitmap.SetDrawMode(DrawMode::Replace);
    bitmap.SetColor(0, 0, {0x1234, 0x00FF, 0xFFFF, 0x80FF});
    // Green 0x00FF rounds up to 1 where its high byte alone would give 0. Alpha keeps just the
    // high byte, so 0xFF7F below becomes 255 as alpha but 254 as a colour.
    EXPECT_EQ(*bitmap.PixelAddress(0, 0), (BgraPixel{255, 1, 0x12, 128}));
    EXPECT_EQ(Color16ToPixel({0xFF7F, 0xFF7F, 0xFF7F, 0xFF7F}), (BgraPixel{254, 254, 254, 255}));
    // Widening an 8-bit value and narrowing it again must lose nothing, for colours and alpha
    // alike.
    for (int c = 0; c < 256; ++c) {
        BgraPixel p{uint8_t(c), uint8_t(c), uint8_t(c), uint8_t(c)};
        EXPECT_EQ(Color16ToPixel(PixelToColor16(p)), p);
    }
    EXPECT_EQ(bitmap.GetColor(5, 0), Color16{});
}

TEST(Bitmap, SetPixelHonoursTheClipRectangle) {
    Bitmap bitmap(2, 2);
    // Column 2 is the first one outside a width of 2; such writes are ignored without an error.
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
    // Partial means neither 0 nor 255, so 254 is the highest alpha that counts.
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

// Small images, and large ones whose second half is cleared on the helper thread:
// pixels at the edges of blocks and of the halves.
TEST(Bitmap, InvisiblePixelsFoundAndClearedAcrossBlocksAndHalves) {
    constexpr BgraPixel kOpaque{1, 2, 3, 255};
    for (const auto& [width, height] : {std::pair{100, 3}, std::pair{1100, 1000}}) {
        SCOPED_TRACE(width);
        const size_t count = size_t(width) * size_t(height);
        // The middle rounded down to a multiple of 64: 128 for 300 pixels, 549952 for 1100000.
        const size_t half = count / 2 / 64 * 64;
        // Pairs such as 63 and 64 lie on either side of a block edge. The last pixel of the small
        // image falls in an incomplete block, as 300 is 4 * 64 + 44.
        for (const size_t at : {size_t(0), size_t(63), size_t(64), half - 1, half, count - 1}) {
            Bitmap bitmap(width, height);
            auto* pixels = reinterpret_cast<BgraPixel*>(bitmap.PixelData());
            std::fill_n(pixels, count, kOpaque);
            EXPECT_FALSE(bitmap.HasTransparency());
            pixels[at] = {9, 9, 9, 0};
            EXPECT_TRUE(bitmap.HasTransparency()) << at;
            bitmap.ZeroInvisiblePixels();
            EXPECT_EQ(pixels[at], TransparentPixel) << at;
            // Counts the untouched pixels, so clearing a neighbour by mistake would show.
            EXPECT_EQ(std::count(pixels, pixels + count, kOpaque), ptrdiff_t(count - 1)) << at;
        }
    }
}

TEST(Bitmap, ResolutionUnitChangeConvertsValues) {
    Bitmap bitmap;
    bitmap.SetResolution(254, 127);
    bitmap.SetResolutionUnit(ResolutionUnit::PerInch);  // from none: numbers stay
    EXPECT_FLOAT_EQ(bitmap.ResolutionX(), 254);
    // An inch is 2.54 cm, so 254 per inch becomes 100 per centimetre and 127 becomes 50.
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

/*
 * Checks the icon and cursor readers end to end: files are built in memory from the fixtures,
 * decoded into a Bitmap, and compared as top-down blue, green, red, alpha bytes. The tests go from
 * acceptance, through the choice of one image and the transfer of its colour and transparency, to
 * damaged files and finally real ones. Most in-memory tests share the LoadIcon helpers, while the
 * corpus tests open files through the Bitmap constructor and compare visible pixels with reference
 * renderings. The corpus tests skip themselves when the shared images are absent, and the Pillow
 * comparison also needs a Python with PIL.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "codecs/icon/ico_reader.h"
#include "platform/errors.h"
#include "tests/icon_fixtures.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

// Decodes with the reader given, so a test can set preferred sizes or use CurReader first. The
// default options keep the colour of hidden pixels, which lets the transfer tests see colour and
// alpha separately; pass LoadOptions{} to test the clearing of hidden colour. Exceptions from the
// load reach the caller, which the error tests rely on.
std::unique_ptr<Bitmap> LoadIcon(const Bytes& file, IcoOrCurReader& reader,
                                 const LoadOptions& options = {.KeepInvisibleColors = true}) {
    auto bitmap = std::make_unique<Bitmap>();
    MemoryStream stream(file);
    bitmap->LoadFromStream(stream, reader, options);
    return bitmap;
}

// For tests that need no reader settings; a fresh IcoReader for each call keeps one load from
// affecting the next.
std::unique_ptr<Bitmap> LoadIcon(const Bytes& file) {
    IcoReader reader;
    return LoadIcon(file, reader);
}

using test::MessageOf;

// ---- acceptance ----

TEST(IcoReaderProbe, AcceptsItsResourceTypesOnly) {
    // The two files differ only in the resource type, 1 for an icon and 2 for a cursor. IcoReader
    // takes both, CurReader only type 2.
    const Bytes icon = test::IconFile(1, {{test::SolidDib32(16, 16), 16, 16}});
    const Bytes cursor = test::IconFile(2, {{test::SolidDib32(16, 16), 16, 16}});
    // Takes the file by value, so each case edits its own copy. The offsets used below fall in the
    // six-byte header, which holds three little-endian 16-bit fields: reserved at 0, type at 2,
    // count at 4. Writing 1 at offset 3 of a cursor therefore makes its type 0x0102, which a check
    // of the low byte alone would let through.
    auto changed = [](Bytes file, size_t at, uint8_t value) {
        file[at] = value;
        return file;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool icoAccepts;
        bool curAccepts;
    };
    const std::vector<Case> cases = {
        {"icon", icon, true, false},
        {"cursor", cursor, true, true},
        {"count 0", changed(icon, 4, 0), false, false},
        {"reserved 1", changed(icon, 1, 1), false, false},
        {"type high byte", changed(cursor, 3, 1), false, false},
        {"type 3", changed(icon, 2, 3), false, false},
        {"five bytes", Bytes(icon.begin(), icon.begin() + 5), false, false},
    };
    for (const Case& c : cases) {
        MemoryStream stream(c.bytes);
        stream.Seek(0);
        IcoReader ico;
        CurReader cur;
        EXPECT_EQ(ico.Probe(stream), c.icoAccepts) << c.what;
        // A probe has to put the stream back where it found it, because the next reader probes the
        // same stream; cur.Probe just below depends on this.
        EXPECT_EQ(stream.Position(), 0) << c.what;
        EXPECT_EQ(cur.Probe(stream), c.curAccepts) << c.what;
    }
    CurReader cur;
    // Loading must refuse what Probe refuses, with a message, even when the caller never probed.
    EXPECT_EQ(MessageOf([&] { LoadIcon(icon, cur); }), "Wrong image format");
}

// ---- which image ----

TEST(IcoReaderChoice, LargestThenDeepestThenFirst) {
    // Each candidate has its own blue value (0, 0, 255, 7, 1, 2 in this order), so the first pixel
    // tells which image was chosen where the width alone cannot, as with the two 32 by 32 images.
    const Bytes red16 = test::SolidDib32(16, 16, {0, 0, 255, 255});
    const Bytes green32 = test::SolidDib32(32, 32, {0, 255, 0, 255});
    const Bytes blue48 = test::SolidDib32(48, 48, {255, 0, 0, 255});
    const Bytes grey32at8 = test::Dib8(32, 32, {{7, 7, 7, 0}}, Bytes(32 * 32, 0));
    const Bytes wide = test::SolidDib32(64, 16, {1, 1, 1, 255});
    const Bytes square = test::SolidDib32(40, 40, {2, 2, 2, 255});
    struct Case {
        const char* what;
        std::vector<test::IconImageLayout> images;
        int32_t width;
        uint8_t blue;
    };
    // Size is compared as width plus height: 64 + 16 and 40 + 40 are both 80, so neither the area
    // nor the longer side decides and the first listed wins. Between the two 32 by 32 images the
    // 32-bit one must win over the 8-bit one in either order, which shows up as blue 0 instead of
    // 7.
    const std::vector<Case> cases = {
        {"largest", {{red16, 16, 16}, {blue48, 48, 48}, {green32, 32, 32}}, 48, 255},
        {"deeper after", {{grey32at8, 32, 32}, {green32, 32, 32}}, 32, 0},
        {"deeper before", {{green32, 32, 32}, {grey32at8, 32, 32}}, 32, 0},
        {"same sum, wide first", {{wide, 64, 16}, {square, 40, 40}}, 64, 1},
        {"same sum, square first", {{square, 40, 40}, {wide, 64, 16}}, 40, 2},
    };
    for (const Case& c : cases) {
        auto bitmap = LoadIcon(test::IconFile(1, c.images));
        EXPECT_EQ(bitmap->Width(), c.width) << c.what;
        EXPECT_EQ(bitmap->PixelAddress(0, 0)->blue, c.blue) << c.what;
    }
}

// For a wish of 20 by 20 the sides are off by 4, 28 and 12 in file order, so 16 wins although it
// is smaller than asked for and larger images exist.
TEST(IcoReaderChoice, PreferredSizePicksTheNearest) {
    const Bytes file = test::IconFile(1, {{test::SolidDib32(16, 16), 16, 16},
                                          {test::SolidDib32(48, 48), 48, 48},
                                          {test::SolidDib32(32, 32), 32, 32}});
    IcoReader reader;
    reader.SetPreferredWidth(20);
    reader.SetPreferredHeight(20);
    EXPECT_EQ(LoadIcon(file, reader)->Width(), 16);
}

// The directory entry and the PNG inside it both say 0 by 0. The load must end in a message
// instead of handing back an empty bitmap.
TEST(IcoReaderChoice, ImageWithoutSizeIsNotAdequate) {
    const Bytes empty = test::Png(0, 0, {});
    EXPECT_EQ(MessageOf([&] {
                  LoadIcon(test::IconFile(1, {{empty, 0, 0}}));
              }),
              "No adequate icon found");
}

// ---- transfer into the bitmap ----

TEST(IcoReaderTransfer, AlphaIsKeptAndAllZeroAlphaFallsBackToTheMask) {
    // The mask marks the first pixel as hidden, yet its alpha must stay 128: one nonzero alpha
    // value in the image is enough to make the alpha channel count.
    Bytes pixels = test::SolidPixels(2, 2, {10, 20, 30, 128});
    auto withAlpha = LoadIcon(test::IconFile(1, {{test::Dib32(2, 2, pixels, {1, 0, 0, 0}), 2, 2}}));
    EXPECT_EQ(test::TopDownBgra(*withAlpha), pixels);  // the mask does not override alpha

    // With alpha 0 throughout, the channel is taken as unused and the mask decides: its second
    // entry is 1, so that pixel gets alpha 0 and the other three get 255. The hidden pixel still
    // shows 10, 20, 30 because LoadIcon keeps invisible colours.
    const Bytes zeroAlpha = test::SolidPixels(2, 2, {10, 20, 30, 0});
    auto masked = LoadIcon(test::IconFile(1, {{test::Dib32(2, 2, zeroAlpha, {0, 1, 0, 0}), 2, 2}}));
    EXPECT_EQ(test::TopDownBgra(*masked),
              (Bytes{10, 20, 30, 255, 10, 20, 30, 0, 10, 20, 30, 255, 10, 20, 30, 255}));
}

// The palette's fourth byte is 0 in both entries and must not be read as alpha. Index 0 is
// unmasked and becomes opaque, index 1 is masked and becomes transparent with its colour kept.
TEST(IcoReaderTransfer, ImagesWithoutAlphaTakeTransparencyFromTheMask) {
    const Bytes dib = test::Dib8(2, 1, {{1, 2, 3, 0}, {4, 5, 6, 0}}, {0, 1}, {0, 1});
    auto bitmap = LoadIcon(test::IconFile(1, {{dib, 2, 1, 1, 8}}));
    EXPECT_EQ(test::TopDownBgra(*bitmap), (Bytes{1, 2, 3, 255, 4, 5, 6, 0}));
}

// 16-bit DIBs, plain 5-5-5 and with 5-6-5 bit-field masks: a white pixel and a
// masked one. Checks where the rows and the AND mask are found.
TEST(IcoReaderTransfer, SixteenBitDibsWithAndWithoutBitFields) {
    for (const bool bitFields : {false, true}) {
        Bytes dib;
        // The height of 2 covers one colour row and one mask row, as icons store the doubled
        // height.
        test::PutInfoHeader(dib, 2, 2, 16, 0);
        if (bitFields) {
            // Offset 16 is the compression field of the info header, and 3 means bit fields: three
            // 32-bit masks follow the 40-byte header. The pixel row then starts at 52 instead of
            // 40, and a reader that overlooked this would take the masks for pixels.
            dib[16] = 3;
            for (uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu}) test::PutLE32(dib, mask);
        }
        // White in either layout. Two 16-bit pixels fill four bytes, so the row needs no padding
        // before the AND mask.
        test::PutLE16(dib, bitFields ? 0xFFFF : 0x7FFF);
        test::PutLE16(dib, 0);
        const Bytes mask = test::AndMaskBytes(2, 1, {0, 1});
        dib.insert(dib.end(), mask.begin(), mask.end());
        auto bitmap = LoadIcon(test::IconFile(1, {{dib, 2, 1, 1, 16}}));
        // Channels are widened by shifting, without filling the low bits: five bits give 31 << 3 =
        // 248, six bits give 63 << 2 = 252. Only green has six bits, and only in the 5-6-5 layout.
        const uint8_t green = bitFields ? 252 : 248;
        EXPECT_EQ(test::TopDownBgra(*bitmap), (Bytes{248, green, 248, 255, 0, 0, 0, 0}))
            << bitFields;
    }
}

// A two-pixel bit-field DIB with the masks (red, green, blue, alpha) in a header of
// `headerSize` bytes, or after a 40-byte one; the AND mask hides the first pixel.
Bytes BitFieldDib(uint32_t headerSize, uint16_t bitCount, const std::array<uint32_t, 4>& masks,
                  uint32_t first, uint32_t second) {
    Bytes dib;
    test::PutInfoHeader(dib, 2, 2, bitCount, 0);
    dib[16] = 3;
    // A header of 56 bytes or more has room for the alpha mask after the other three. With a
    // 40-byte header the three masks lie behind it, and the alpha mask is left out.
    const size_t maskCount = headerSize >= 56 ? 4 : 3;
    for (size_t i = 0; i < maskCount; ++i) test::PutLE32(dib, masks[i]);
    // Pads longer headers with zeros up to the pixel data: with 108 bytes, 40 + 16 = 56 are
    // written and 52 are added. For 56 nothing is added, and for 40 the maximum keeps the 12 mask
    // bytes that already go past the header.
    dib.resize(std::max<size_t>(dib.size(), headerSize), 0);
    // Replaces the size field that PutInfoHeader wrote. This is what tells the reader whether the
    // masks are inside the header or after it.
    StoreLE32(dib.data(), headerSize);
    // Low half first gives little-endian order for 32-bit pixels. The row is 4 or 8 bytes long, so
    // no padding is needed.
    for (uint32_t value : {first, second}) {
        test::PutLE16(dib, uint16_t(value));
        if (bitCount == 32) test::PutLE16(dib, uint16_t(value >> 16));
    }
    const Bytes mask = test::AndMaskBytes(2, 1, {1, 0});
    dib.insert(dib.end(), mask.begin(), mask.end());
    return dib;
}

// The AND mask hides the first pixel while the alpha bits hide the second, so the expected alpha
// shows which source was used: 128 and 0 from the alpha bits, 0 and 255 from the mask.
TEST(IcoReaderTransfer, BitFieldAlphaMasksGiveTheirAlpha) {
    const std::array<uint32_t, 4> argb32{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    const std::array<uint32_t, 4> argb16{0x0F00, 0x00F0, 0x000F, 0xF000};
    const Bytes alphaKept{10, 20, 30, 128, 40, 50, 60, 0};
    struct Case {
        const char* what;
        Bytes dib;
        Bytes expected;
    };
    // 0x801E140A splits into alpha 0x80, red 0x1E, green 0x14 and blue 0x0A, that is 10, 20, 30,
    // 128 in bitmap order. In the 16-bit case 0x8321 has one hex digit per channel, each moved to
    // the high half of its byte, so alpha 8 becomes 0x80 and not 0x88. The last case clears the
    // only nonzero alpha, 0x80, which brings the mask back into use.
    const std::vector<Case> cases = {
        {"32 bits, 108-byte header", BitFieldDib(108, 32, argb32, 0x801E140A, 0x003C3228),
         alphaKept},
        {"32 bits, 56-byte header", BitFieldDib(56, 32, argb32, 0x801E140A, 0x003C3228), alphaKept},
        {"16 bits, 108-byte header",
         BitFieldDib(108, 16, argb16, 0x8321, 0x0654),
         {0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60, 0}},
        {"masks after the header: no alpha",
         BitFieldDib(40, 32, argb32, 0x801E140A, 0x003C3228),
         {10, 20, 30, 0, 40, 50, 60, 255}},
        {"alpha all 0: the AND mask",
         BitFieldDib(108, 32, argb32, 0x001E140A, 0x003C3228),
         {10, 20, 30, 0, 40, 50, 60, 255}},
    };
    for (const Case& c : cases) {
        // Offset 14 of the info header is the bit count, so the directory entry agrees with the
        // DIB in each case.
        const uint16_t bitCount = LoadLE16(c.dib.data() + 14);
        auto bitmap = LoadIcon(test::IconFile(1, {{c.dib, 2, 1, 1, bitCount}}));
        EXPECT_EQ(test::TopDownBgra(*bitmap), c.expected) << c.what;
    }
}

// The 12-byte core header has 16-bit width and height, and its palette entries take three bytes,
// not four. A reader that assumed four would misread the colours and start the pixel row two bytes
// late.
TEST(IcoReaderTransfer, CoreHeaderDib) {
    Bytes dib;
    test::PutLE32(dib, 12);
    test::PutLE16(dib, 2);
    test::PutLE16(dib, 2);  // doubled height of one row
    test::PutLE16(dib, 1);
    test::PutLE16(dib, 1);
    dib.insert(dib.end(), {0, 0, 0, 255, 255, 255});  // black, white
    // One bit per pixel, highest bit first: 0x40 is 01000000, so the first pixel uses entry 0 and
    // the second entry 1. The other three bytes pad the row to four.
    dib.insert(dib.end(), {0x40, 0, 0, 0});           // second pixel white
    const Bytes mask = test::AndMaskBytes(2, 1, {1, 0});
    dib.insert(dib.end(), mask.begin(), mask.end());
    auto bitmap = LoadIcon(test::IconFile(1, {{dib, 2, 1, 1, 1}}));
    EXPECT_EQ(test::TopDownBgra(*bitmap), (Bytes{0, 0, 0, 0, 255, 255, 255, 255}));
}

TEST(IcoReaderTransfer, HiddenColoursGoToTheXorMask) {
    // Top row: a hidden pixel with colour, a hidden pixel without; bottom row visible.
    const Bytes pixels{9, 8, 7, 0, 0, 0, 0, 0, 1, 1, 1, 255, 2, 2, 2, 255};
    const Bytes file = test::IconFile(1, {{test::Dib32(2, 2, pixels), 2, 2}});
    IcoReader reader;
    // Plain LoadOptions{} replaces the helper's default. The hidden 9, 8, 7 is cleared from the
    // bitmap and survives only in the xor mask, which stays 0 for visible pixels.
    auto bitmap = LoadIcon(file, reader, LoadOptions{});
    EXPECT_EQ(test::TopDownBgra(*bitmap),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 255, 2, 2, 2, 255}));
    ASSERT_NE(bitmap->XorMask(), nullptr);
    EXPECT_EQ(test::TopDownBgra(*bitmap->XorMask()),
              (Bytes{9, 8, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // When there is no hidden colour to save, no xor mask is created; callers have to expect null.
    auto opaque = LoadIcon(test::IconFile(1, {{test::SolidDib32(2, 2), 2, 2}}));
    EXPECT_EQ(opaque->XorMask(), nullptr);
}

// In a cursor's directory entry the two fields that hold planes and bit count for icons hold the
// hot spot, here 4 and 11. IcoReader loads the same file but must not report them as a hot spot.
TEST(IcoReaderTransfer, CursorReaderGivesTheHotSpot) {
    const Bytes cursor = test::IconFile(2, {{test::SolidDib32(16, 16), 16, 16, 4, 11}});
    CurReader cur;
    EXPECT_EQ(LoadIcon(cursor, cur)->HotSpot().x, 4);
    EXPECT_EQ(LoadIcon(cursor, cur)->HotSpot().y, 11);
    IcoReader ico;
    EXPECT_EQ(LoadIcon(cursor, ico)->HotSpot().x, 0);
    EXPECT_EQ(LoadIcon(cursor, ico)->HotSpot().y, 0);
}

TEST(IcoReaderTransfer, PngEntriesDecode) {
    Bytes pixels = test::SolidPixels(3, 2, {40, 50, 60, 255});
    // Byte 7 is the alpha of the second pixel, and 4 * 5 + 3 that of the sixth and last. The first
    // becomes invisible and loses its colour; the other is translucent at 77 and must keep colour
    // and alpha exactly.
    pixels[7] = 0;
    pixels[4 * 5 + 3] = 77;
    auto bitmap = LoadIcon(test::IconFile(1, {{test::Png(3, 2, pixels), 3, 2}}));
    std::fill(pixels.begin() + 4, pixels.begin() + 8, 0);  // the PNG reader clears invisible pixels
    EXPECT_EQ(test::TopDownBgra(*bitmap), pixels);
}

// ---- bad files ----

TEST(IcoReaderErrors, DirectoriesThatLieFailWithMessages) {
    const Bytes good = test::IconFile(1, {{test::SolidDib32(16, 16), 16, 16}});
    // Overwrites four bytes of the single directory entry, which starts at offset 6: its data size
    // is at 14 and its data offset at 18.
    auto patched = [&](size_t at, uint32_t value) {
        Bytes file = good;
        StoreLE32(file.data() + at, value);
        return file;
    };
    // The first two cases point or reach past the end of the file. The third announces 65535
    // entries but has only three bytes after the header. In the last, offset 0 makes the reader
    // take the icon's own header for image data, which is neither a PNG nor a known DIB header.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {patched(18, 0xFFFFFFFFu), "Stream read error"},
        {patched(14, 0xFFFFFFFFu), "Stream read error"},
        {Bytes{0, 0, 1, 0, 0xFF, 0xFF, 1, 2, 3}, "Stream read error"},
        {patched(18, 0), "ico format is not handled"},
    };
    for (const auto& item : cases) EXPECT_EQ(MessageOf([&] { LoadIcon(item.first); }), item.second);
}

// The seed combines an 8-bit DIB, a PNG and a 32-bit DIB, so the changes can hit the directory and
// each kind of image data. Loading may succeed or throw; a throw must be a std::exception with a
// text, as other types are not caught here and fail the test.
TEST(IcoReaderErrors, MutatedIconsNeverCrash) {
    Bytes seed =
        test::IconFile(1, {{test::Dib8(5, 3, {{1, 2, 3, 0}, {4, 5, 6, 0}}, Bytes(15, 1)), 5, 3},
                           {test::Png(4, 4, test::SolidPixels(4, 4, {1, 2, 3, 4})), 4, 4},
                           {test::SolidDib32(6, 6), 6, 6}});
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(1234);
    for (int round = 0; round < 1000; ++round) {
        // Each round starts from the intact seed, so changes do not pile up: a file differs from
        // it in at most four bytes.
        Bytes file = seed;
        const int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i) file[random() % file.size()] = uint8_t(random());
        try {
            LoadIcon(file);
        } catch (const std::exception& e) {
            EXPECT_STRNE(e.what(), "");
        }
    }
}

// ---- real files ----

bool SameVisiblePixels(const Bitmap& ours, const Bitmap& reference, std::string& why) {
    // The sizes must be compared first, since the loop below reads both bitmaps at the same
    // coordinates.
    if (ours.Width() != reference.Width() || ours.Height() != reference.Height()) {
        why = "size " + std::to_string(ours.Width()) + "x" + std::to_string(ours.Height());
        return false;
    }
    for (int32_t y = 0; y < ours.Height(); ++y)
        for (int32_t x = 0; x < ours.Width(); ++x) {
            const BgraPixel a = *ours.PixelAddress(x, y);
            const BgraPixel b = *reference.PixelAddress(x, y);
            // Alpha has to match exactly, but colour counts only where alpha is not 0, because
            // decoders differ in what they leave under invisible pixels.
            if (a.alpha != b.alpha ||
                (a.alpha != 0 && (a.blue != b.blue || a.green != b.green || a.red != b.red))) {
                why = "pixel " + std::to_string(x) + "," + std::to_string(y);
                return false;
            }
        }
    return true;
}

TEST(IcoReaderCorpus, IconsMatchTheirReferenceRenderings) {
    if (!test::HaveTestData()) GTEST_SKIP() << "shared test images not found";
    // Listed by hand because the walk below pairs an icon only with a PNG of the same base name in
    // the same folder, and looks only under ico/mozilla for .ico files.
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"ico/mozilla/ico-mixed/mixed-bmp-png.ico", "ico/mozilla/ico-mixed/mixed-bmp-png48.png"},
        {"ico/mozilla/cur/pointer.cur", "ico/mozilla/cur/pointer.png"},
        // Two images of one size and depth: the first listed wins.
        {"ico/samples/icon.ico", "ico/samples/icon-2.png"},
        {"ico/samples/icon_reorder.ico", "ico/samples/icon-1.png"},
        {"ico/samples/icon_gap.ico", "ico/samples/icon-2.png"},
        {"ico/samples/2png.ico", "ico/samples/2png1.png"},
    };
    for (const auto& item :
         std::filesystem::recursive_directory_iterator(test::TestData("ico/mozilla"))) {
        const std::filesystem::path path = item.path();
        const auto folder = path.parent_path().filename();
        // The corrupted icons have their own test, and the mixed one is in the list above with a
        // reference whose name differs.
        if (path.extension() != ".ico" || folder == "ico-bmp-corrupted" || folder == "ico-mixed")
            continue;
        std::filesystem::path reference = path;
        reference.replace_extension(".png");
        if (std::filesystem::exists(reference))
            pairs.emplace_back(path.string().substr(test::TestData("").size()),
                               reference.string().substr(test::TestData("").size()));
    }
    // Without this a missing or moved folder would leave only the six listed pairs, and the test
    // would pass having checked almost nothing.
    ASSERT_GT(pairs.size(), 100u);
    for (const auto& [icon, png] : pairs) {
        // Catching inside the loop reports a failed load under its file name and lets the
        // remaining pairs run.
        try {
            Bitmap ours(test::TestData(icon));
            Bitmap reference(test::TestData(png));
            std::string why;
            EXPECT_TRUE(SameVisiblePixels(ours, reference, why)) << icon << ": " << why;
        } catch (const std::exception& e) {
            ADD_FAILURE() << icon << ": " << e.what();
        }
    }
}

TEST(IcoReaderCorpus, CursorsLoadWithTheirHotSpots) {
    if (!test::HaveTestData()) GTEST_SKIP() << "shared test images not found";
    // Width, height, hot spot x, hot spot y. Several hot spots have x and y apart, such as 0, 11
    // for the pen, so swapping the two would be noticed.
    const std::map<std::string, std::tuple<int, int, int, int>> cursors = {
        {"deerstalker.cur", {32, 32, 0, 0}},
        {"mask_1.cur", {1, 4, 0, 0}},
        {"mask_L.cur", {1, 4, 0, 0}},
        {"24bipp-6x6.cur", {6, 6, 4, 1}},
        {"24bipp-256x256.cur", {256, 256, 254, 254}},
        {"cursor-crosshair.cur", {17, 17, 8, 8}},
        {"cursor-pen.cur", {12, 12, 0, 11}},
        {"cursor-bucket.cur", {25, 20, 5, 14}},
        {"cursor-level-define.cur", {25, 10, 8, 8}},
        {"cursor-text-cross.cur", {22, 25, 8, 8}},
        {"cursor-picker-pattern.cur", {16, 12, 4, 11}},
    };
    for (const auto& [name, expected] : cursors) {
        const auto [width, height, x, y] = expected;
        try {
            Bitmap bitmap(test::TestData("ico/cur/" + name));
            EXPECT_EQ(bitmap.Width(), width) << name;
            EXPECT_EQ(bitmap.Height(), height) << name;
            EXPECT_EQ(bitmap.HotSpot().x, x) << name;
            EXPECT_EQ(bitmap.HotSpot().y, y) << name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": " << e.what();
        }
    }
    // The same message that CurReader gives for a file of the wrong resource type.
    EXPECT_EQ(MessageOf([] { Bitmap(test::TestData("ico/cur/no_cursors.cur")); }),
              "Wrong image format");
}

TEST(IcoReaderCorpus, CorruptIconsFailWithMessages) {
    if (!test::HaveTestData()) GTEST_SKIP() << "shared test images not found";
    const std::vector<std::string> corrupt = {
        "ico/mozilla/ico-bmp-corrupted/invalid-bpp.ico",
        "ico/mozilla/ico-bmp-corrupted/invalid-compression-RLE4.ico",
        "ico/mozilla/ico-bmp-corrupted/invalid-compression-RLE8.ico",
        "ico/mozilla/ico-bmp-corrupted/invalid-compression.ico",
        "ico/samples/decompression_bomb.ico",
        "ico/samples/oom-ff076e7064c13ec1f8e2c5bbbfb7a77a08db2361.ico",
    };
    // These must fail with a text; an empty message counts as a test failure. For the files in the
    // second loop the result is dropped, so only a crash or an exception that MessageOf lets
    // through would fail them.
    for (const std::string& name : corrupt)
        EXPECT_STRNE(MessageOf([&] { Bitmap(test::TestData(name)); }).c_str(), "") << name;
    // Fuzzed files may load or fail; they must do so cleanly. The directory of
    // Bad_smile understates its image, which the file holds whole.
    for (const char* name : {"ico/samples/Bad_smile-incorrect-image-length.ico",
                             "ico/samples/crash-981fee302fe0fc543ee48292cc3d6ace7e97e633.ico",
                             "ico/samples/oom-0d0085eb7f66ea55d9119206235cd29e089b9140.ico",
                             "ico/samples/truncated_mask_32bpp.ico"})
        MessageOf([&] { Bitmap(test::TestData(name)); });
}

// Pillow decodes the same largest image independently; its cursor and icon
// plugins choose by size, then by depth. (bmp_v5_with_icc.ico is left out: its
// AND mask would overlap its colour profile, so any transparency read is noise.)
TEST(IcoReaderCorpus, SamplesAgreeWithPillow) {
    if (!test::HaveTestData()) GTEST_SKIP() << "shared test images not found";
    const std::string python = test::PythonWithPil();
    if (python.empty()) GTEST_SKIP() << "python3 with PIL not available";
    test::TempDir dir;
    const std::vector<std::string> samples = {
        "pillow.ico",
        "hopper.ico",
        "hopper_256x256.ico",
        "hopper_draw.ico",
        "black_and_white.ico",
        "bmp-24bpp-mask.ico",
        "bmp-32bpp-alpha.ico",
        "png-32bpp-alpha.ico",
        "png_l8.ico",
        "png_rgb8.ico",
        "smile.ico",
        "installer.ico",
        "24bipp.ico",
        "faint-icon.ico",
        "multiple_entries_with_different_bit_depth.ico",
        "lenient-bpp.ico",
    };
    int compared = 0;
    for (const std::string& name : samples) {
        const std::string source = test::TestData("ico/samples/" + name);
        const std::string dump = (dir / (name + ".rgba")).string();
        // Writes the width and height as 32-bit little-endian numbers, then the rows from the top
        // as red, green, blue, alpha. The conversion to RGBA gives palette and grey images the
        // same four-byte layout, so one reader below serves them all.
        const std::string script =
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
            "im = im.convert('RGBA')\nopen(sys.argv[2], 'wb').write("
            "im.size[0].to_bytes(4, 'little') + im.size[1].to_bytes(4, 'little') + im.tobytes())\n";
        const std::string scriptFile = (dir / "dump.py").string();
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before Python starts.
        std::ofstream(scriptFile) << script;
        if (std::system(
                (python + " '" + scriptFile + "' '" + source + "' '" + dump + "' 2>/dev/null")
                    .c_str()) != 0)
            continue;  // Pillow refuses it; nothing to compare
        const Bytes rgba = test::ReadFileBytes(dump);
        // The first eight bytes give the size, so pixel data starts at 8. Each pixel is then
        // turned from red, green, blue to the bitmap's blue, green, red order, with alpha staying
        // last.
        Bitmap reference(int32_t(LoadLE32(rgba.data())), int32_t(LoadLE32(rgba.data() + 4)));
        for (int32_t y = 0; y < reference.Height(); ++y)
            for (int32_t x = 0; x < reference.Width(); ++x) {
                const uint8_t* p = rgba.data() + 8 + 4 * size_t(y * reference.Width() + x);
                *reference.PixelAddress(x, y) = {p[2], p[1], p[0], p[3]};
            }
        try {
            Bitmap ours(source);
            std::string why;
            EXPECT_TRUE(SameVisiblePixels(ours, reference, why)) << name << ": " << why;
            // Counts samples that both sides decoded, including those whose pixels differ, since
            // EXPECT_TRUE does not stop the loop.
            ++compared;
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": " << e.what();
        }
    }
    // Samples that Pillow refuses are skipped silently, so at least 11 of the 16 must really be
    // compared; otherwise a broken script or Python setup would look like a pass.
    EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace velmora

/*
 * Exercises the IconCursor container: entries go in as DIB, PNG or BMP streams, as bitmaps to
 * encode or as a whole icon file, and come out as names, raw content or saved bytes that are
 * checked against fixtures and computed offsets. Failures are matched by message text, so
 * rewording an error breaks tests here. A container filled entry by entry needs SetFileType before
 * it can be saved, while loading takes the type from the file. Several tests go on with the same
 * container after a failed call, because what it still holds is part of the check.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/icon/icon_cursor.h"
#include "codecs/icon/icon_image.h"
#include "platform/errors.h"
#include "tests/icon_fixtures.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

using test::MessageOf;

std::unique_ptr<Stream> StreamOf(const Bytes& bytes) {
    return std::make_unique<MemoryStream>(bytes);
}

// Joins name and extension in container order, so that one comparison checks size, depth, encoding
// and position together: a 64 by 64 DIB at 32 bits reads "64x64x32.dib".
std::vector<std::string> NamesOf(const IconCursor& icon) {
    std::vector<std::string> names;
    for (int i = 0; i < icon.Count(); ++i)
        names.push_back(icon.Entry(i).Name() + "." + icon.Entry(i).Extension());
    return names;
}

Bytes Saved(IconCursor& icon) {
    MemoryStream out;
    icon.SaveToStream(out);
    return out.Bytes();
}

// ---- placement and ownership ----

TEST(IconCursorAdd, NewEntriesAreOrderedLargestFirstAndDeeperFirst) {
    IconCursor icon;
    // The expected number is the index at which the new entry was inserted, not a running count:
    // 64 goes before 32 and gets 0 as well, and 16 then lands at 2, behind both.
    EXPECT_EQ(icon.AddStream(StreamOf(test::SolidDib32(32, 32)), false), 0);
    EXPECT_EQ(icon.AddStream(StreamOf(test::SolidDib32(64, 64)), false), 0);
    EXPECT_EQ(icon.AddStream(StreamOf(test::SolidDib32(16, 16)), false), 2);
    // Same size, shallower: goes after the 32-bit one; wider but lower: appended.
    EXPECT_EQ(
        icon.AddStream(StreamOf(test::Dib8(32, 32, {{1, 2, 3, 0}}, Bytes(32 * 32, 0))), false), 2);
    // No entry is smaller in both directions: even 16x16 is narrower than 100 but higher than 8.
    // With nothing to go in front of, the entry goes to the end, although it has more pixels than
    // 16x16.
    EXPECT_EQ(icon.AddStream(StreamOf(test::SolidDib32(100, 8)), false), 4);
    EXPECT_EQ(NamesOf(icon),
              (std::vector<std::string>{"64x64x32.dib", "32x32x32.dib", "32x32x8.dib",
                                        "16x16x32.dib", "100x8x32.dib"}));
}

TEST(IconCursorAdd, DuplicateFailsUnlessOverwriteWhichReplacesInPlace) {
    IconCursor icon;
    icon.AddStream(StreamOf(test::SolidDib32(64, 64)), false);
    icon.AddStream(StreamOf(test::SolidDib32(32, 32, {1, 1, 1, 255})), false);
    EXPECT_EQ(MessageOf([&] { icon.AddStream(StreamOf(test::SolidDib32(32, 32)), false); }),
              "Duplicate entry");
    EXPECT_EQ(icon.Count(), 2);

    // Other pixels than the entry it replaces, so the content check can tell old from new. The
    // match is by name and extension alone: 32x32x32 as a DIB is already at index 1, and the count
    // stays 2.
    const Bytes replacement = test::SolidDib32(32, 32, {9, 9, 9, 255});
    EXPECT_EQ(icon.AddStream(StreamOf(replacement), true), 1);
    EXPECT_EQ(icon.Count(), 2);
    EXPECT_EQ(icon.IconEntry(1).Content().Bytes(), replacement);
}

TEST(IconCursorAdd, PngAndDibOfTheSameSizeCoexist) {
    IconCursor icon;
    icon.AddStream(StreamOf(test::SolidDib32(64, 64)), false);
    // This PNG gets the name 64x64x32 as well, so only the extension tells the two apart; the
    // newcomer goes behind the entry already there.
    icon.AddStream(StreamOf(test::Png(64, 64, test::SolidPixels(64, 64, {1, 2, 3, 4}))), false);
    EXPECT_EQ(icon.Count(), 2);
    EXPECT_EQ(icon.IndexOf("64x64x32", "PNG"), 1);
    // The third argument asks for an exact match of case: with it the capital X finds nothing and
    // the result is -1. The default ignores case, since "PNG" above finds an entry whose extension
    // is "png".
    EXPECT_EQ(icon.IndexOf("64X64X32", "dib", false), 0);
    EXPECT_EQ(icon.IndexOf("64X64X32", "dib", true), -1);
}

TEST(IconCursorAdd, CopiedStreamStaysTheCallers) {
    const Bytes dib = test::SolidDib32(16, 16);
    MemoryStream mine(dib);
    // Moves the position off the start on purpose: the entry must still hold the image from byte
    // 0, so AddStream may not copy just from where the stream stands.
    mine.Seek(7);
    IconCursor icon;
    icon.AddStream(mine, false);
    mine.Bytes()[100] ^= 0xFF;  // the container holds its own copy
    EXPECT_EQ(icon.IconEntry(0).Content().Bytes(), dib);
}

TEST(IconCursorAdd, EntryFromStreamChecksFormatAndSize) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
    Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    Bytes netpbm{'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0, 0, 0};
    // One pixel past what a DIB entry may have, whereas a PNG entry 300 wide is accepted in the
    // next test.
    Bytes hugeDib = test::SolidDib32(257, 1);
    // The height field at offset 8 counts colour rows and mask rows together, so this single row
    // is stored as 2 before the patch.
    Bytes flatDib = test::SolidDib32(4, 1);
    flatDib[8] = 1;  // height 1 halves to 0
    const std::vector<Case> cases = {
        {"jpeg", jpeg, "jpg format is not handled"},
        {"gif", gif, "gif format is not handled"},
        {"netpbm: the first extension of its list", netpbm, "pnm format is not handled"},
        {"dib wider than 256", hugeDib, "Invalid image size"},
        {"dib of no height", flatDib, "Invalid image size"},
        {"too short to tell", Bytes{1, 2, 3}, "Invalid image size"},
    };
    for (const Case& c : cases) {
        IconCursor icon;
        EXPECT_EQ(MessageOf([&] { icon.AddStream(StreamOf(c.bytes), false); }), c.message)
            << c.what;
        EXPECT_EQ(icon.Count(), 0) << c.what;
    }
}

TEST(IconCursorAdd, PngEntryTakesSizeAndDepthFromItsHeader) {
    IconCursor icon;
    // The last argument leaves out the alpha channel, so three bytes per pixel give the depth 24
    // in the name; the 1x1 image keeps its alpha and gets 32.
    icon.AddStream(StreamOf(test::Png(300, 2, test::SolidPixels(300, 2, {1, 2, 3, 255}), false)),
                   false);
    icon.AddStream(StreamOf(test::Png(1, 1, test::SolidPixels(1, 1, {1, 2, 3, 4}))), false);
    EXPECT_EQ(NamesOf(icon), (std::vector<std::string>{"300x2x24.png", "1x1x32.png"}));
}

TEST(IconCursorAdd, BmpFileBecomesDibWithDoubledHeightAndAndMask) {
    // 3 x 2, one invisible pixel at the top left.
    Bytes pixels = test::SolidPixels(3, 2, {50, 60, 70, 255});
    pixels[3] = 0;
    IconCursor icon;
    icon.AddStream(StreamOf(test::Bmp32File(3, 2, pixels)), false);
    ASSERT_EQ(icon.Count(), 1);
    EXPECT_EQ(icon.IconEntry(0).Name(), "3x2x32");
    EXPECT_EQ(icon.IconEntry(0).Extension(), "dib");
    const Bytes& dib = icon.IconEntry(0).Content().Bytes();
    // A 40-byte header, 3 * 2 * 4 = 24 colour bytes and 2 mask rows. A mask row has one bit per
    // pixel and is padded to 4 bytes, so the mask takes 8.
    ASSERT_EQ(dib.size(), 40u + 24u + 8u);
    EXPECT_EQ(LoadLE32(dib.data()), 40u);
    EXPECT_EQ(LoadLE32(dib.data() + 8), 4u);              // doubled height
    EXPECT_EQ(LoadLE32(dib.data() + 20), 24u + 2u * 4u);  // grown by the mask
    // In the BMP file the colour rows begin at 54, after a 14-byte file header and the 40-byte
    // info header. The entry has no file header, so the same 24 bytes begin at 40.
    EXPECT_TRUE(
        std::equal(dib.begin() + 40, dib.begin() + 64, test::Bmp32File(3, 2, pixels).begin() + 54));
    // Mask rows bottom first: the bottom row is clear, the top row has its first bit set.
    EXPECT_EQ(Bytes(dib.begin() + 64, dib.end()), (Bytes{0, 0, 0, 0, 0x80, 0, 0, 0}));
}

// ---- the other operations and their messages ----

TEST(IconCursorOperations, MessagesOfMisuse) {
    IconCursor icon;
    icon.AddStream(StreamOf(test::SolidDib32(32, 32)), false);
    IconCursor other;
    other.AddStream(StreamOf(test::SolidDib32(16, 16)), false);

    EXPECT_EQ(MessageOf([&] { icon.Entry(0).SetName("x"); }), "Name cannot be changed");
    EXPECT_EQ(MessageOf([&] { icon.SetFileType(ifPng); }), "Allowed formats: ICO, CUR or unknown");
    EXPECT_EQ(MessageOf([&] { icon.Remove(other.Entry(0)); }), "Entry not found");
    EXPECT_THROW(icon.Delete(1), RangeError);
    EXPECT_THROW(icon.Width(-1), RangeError);
    EXPECT_THROW(icon.HotSpot(1), RangeError);
    EXPECT_EQ(MessageOf([&] { icon.Delete(1); }), "Index out of bounds");

    const Bytes dib = test::SolidDib32(32, 32);
    // CreateEntry compares what the caller announces with what the stream holds. The extension has
    // to be a supported one before it is matched with the format found, and the name has to agree
    // with the size and depth found. Letter case of the extension does not matter: "PNG", "Dib"
    // and "DIB" are all understood.
    EXPECT_EQ(MessageOf([&] { icon.CreateEntry("32x32x32", "bmp", StreamOf(dib)); }),
              "The only supported extensions are PNG and DIB");
    EXPECT_EQ(MessageOf([&] { icon.CreateEntry("32x32x32", "PNG", StreamOf(dib)); }),
              "PNG file extension expected but dib found");
    EXPECT_EQ(MessageOf([&] { icon.CreateEntry("16x16x32", "Dib", StreamOf(dib)); }),
              "\"16x16x32\" dimension expected but \"32x32x32\" found");
    auto made = icon.CreateEntry("32x32x32", "DIB", StreamOf(dib));
    EXPECT_EQ(made->Name(), "32x32x32");
    EXPECT_EQ(icon.Count(), 1);  // made, not added
}

TEST(IconCursorOperations, DeleteRemoveClearAndAssign) {
    IconCursor icon;
    for (int side : {16, 32, 48}) icon.AddStream(StreamOf(test::SolidDib32(side, side)), false);
    icon.Remove(icon.Entry(1));
    EXPECT_EQ(NamesOf(icon), (std::vector<std::string>{"48x48x32.dib", "16x16x32.dib"}));

    IconCursor copy;
    // Something to lose: Assign has to replace this 8x8 entry, not add to it.
    copy.AddStream(StreamOf(test::SolidDib32(8, 8)), false);
    copy.Assign(icon);
    EXPECT_EQ(NamesOf(copy), NamesOf(icon));
    EXPECT_EQ(copy.IconEntry(1).Content().Bytes(), icon.IconEntry(1).Content().Bytes());

    icon.Delete(0);
    EXPECT_EQ(NamesOf(icon), (std::vector<std::string>{"16x16x32.dib"}));
    icon.Clear();
    EXPECT_EQ(icon.Count(), 0);
    EXPECT_EQ(copy.Count(), 2);
}

TEST(IconCursorOperations, CopiesToAndFromTheIconImageDecoder) {
    IconCursor icon;
    icon.AddStream(StreamOf(test::SolidDib32(16, 16)), false);
    icon.AddStream(StreamOf(test::SolidDib32(48, 48)), false);
    // Set before copying out, because the type travels with the entries: the container filled from
    // the image is saved below without a SetFileType call of its own.
    icon.SetFileType(ifIco);
    IconImage image;
    icon.AssignTo(image);
    ASSERT_EQ(image.Count(), 2);
    EXPECT_EQ(image.ImageWidth(0), 48);

    IconCursor back;
    back.AssignFrom(image);
    EXPECT_EQ(NamesOf(back), NamesOf(icon));
    EXPECT_EQ(Saved(back), Saved(icon));
}

// ---- saving ----

TEST(IconCursorSave, IconLayoutOfFourSizes) {
    IconCursor icon;
    for (int side : {32, 64, 128}) icon.AddStream(StreamOf(test::SolidDib32(side, side)), false);
    const Bytes png = test::Png(256, 256, test::SolidPixels(256, 256, {1, 2, 3, 4}));
    icon.AddStream(StreamOf(png), false);
    icon.SetFileType(ifIco);
    const Bytes file = Saved(icon);

    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{0, 0, 1, 0, 4, 0}));
    // The images begin right after the directory: 6 header bytes and 4 records of 16 make 70.
    uint32_t expectedOffset = 70;
    const int sides[] = {256, 128, 64, 32};
    for (int i = 0; i < 4; ++i) {
        const uint8_t* d = file.data() + 6 + 16 * i;
        const IconCursorEntry& entry = icon.IconEntry(i);
        // A side is stored in one byte, so 256 is written as 0 and the smaller sizes as
        // themselves.
        EXPECT_EQ(d[0], sides[i] % 256) << i;
        EXPECT_EQ(d[1], sides[i] % 256) << i;
        EXPECT_EQ(d[2], 0) << i;
        EXPECT_EQ(d[3], 0) << i;
        EXPECT_EQ(LoadLE16(d + 4), 1) << i;
        EXPECT_EQ(LoadLE16(d + 6), 32) << i;
        EXPECT_EQ(LoadLE32(d + 8), uint32_t(entry.FileSize())) << i;
        EXPECT_EQ(LoadLE32(d + 12), expectedOffset) << i;
        EXPECT_TRUE(std::equal(entry.Content().Bytes().begin(), entry.Content().Bytes().end(),
                               file.begin() + expectedOffset))
            << i;
        expectedOffset += uint32_t(entry.FileSize());
    }
    EXPECT_EQ(file.size(), expectedOffset);
}

TEST(IconCursorSave, CursorDirectoryHoldsHotSpotsAndColorCount) {
    const Bytes cursor = test::IconFile(
        2, {{test::Dib8(16, 16, {{0, 0, 0, 0}, {255, 255, 255, 0}}, Bytes(256, 1)), 16, 16, 3, 7}});
    IconCursor icon;
    MemoryStream in(cursor);
    icon.LoadFromStream(in);
    EXPECT_EQ(icon.FileType(), ifCur);
    EXPECT_EQ(icon.HotSpot(0).x, 3);
    EXPECT_EQ(icon.HotSpot(0).y, 7);
    EXPECT_EQ(icon.BitDepth(0), 8);
    Bytes saved = Saved(icon);
    EXPECT_EQ(saved, cursor);  // bColorCount 0 at 8 bits, hot spot in planes/bit count
}

TEST(IconCursorSave, RefusedSavesWriteNothing) {
    test::TempDir dir;
    const std::string name = (dir / "out.ico").string();
    IconCursor icon;
    icon.SetFileType(ifIco);
    EXPECT_EQ(MessageOf([&] { icon.SaveToFile(name); }), "File cannot be empty");
    EXPECT_FALSE(std::filesystem::exists(name));

    icon.AddStream(StreamOf(test::SolidDib32(16, 16)), false);
    icon.SetFileType(ifUnknown);
    MemoryStream stream;
    EXPECT_EQ(MessageOf([&] { icon.SaveToStream(stream); }), "You need to specify the file type");
    EXPECT_EQ(stream.Size(), 0);

    // An existing file must survive a refused save byte for byte, so it is filled with something
    // recognisable first.
    test::WriteFileBytes(name, {1, 2, 3});
    EXPECT_EQ(MessageOf([&] { icon.SaveToFile(name); }), "You need to specify the file type");
    EXPECT_EQ(test::ReadFileBytes(name), (Bytes{1, 2, 3}));
    // Only out.ico may be in the directory: a temporary file left by a refused save would make
    // this 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    icon.SetFileType(ifIco);
    icon.SaveToFile(name);
    EXPECT_EQ(test::ReadFileBytes(name), Saved(icon));
}

// ---- loading ----

TEST(IconCursorLoad, RoundTripKeepsFileOrderThenSortsLaterAdds) {
    const Bytes small = test::SolidDib32(16, 16);
    const Bytes large = test::SolidDib32(48, 48);
    // Written smallest first, the opposite of the order that adding would give. Loading keeps the
    // order of the file, which is what lets an untouched icon be saved back byte for byte.
    const Bytes file = test::IconFile(1, {{small, 16, 16}, {large, 48, 48}});
    IconCursor icon;
    MemoryStream in(file);
    icon.LoadFromStream(in);
    EXPECT_FALSE(icon.Loading());
    EXPECT_EQ(icon.FileType(), ifIco);
    EXPECT_EQ(NamesOf(icon), (std::vector<std::string>{"16x16x32.dib", "48x48x32.dib"}));
    EXPECT_EQ(Saved(icon), file);

    // The first entry smaller in both directions is the 16-pixel one.
    EXPECT_EQ(icon.AddStream(StreamOf(test::SolidDib32(32, 32)), false), 0);
}

TEST(IconCursorLoad, StartsAtTheStreamPosition) {
    // Three bytes that do not belong to the icon. Offsets in the directory count from the start of
    // the icon, so the image placed at 6 + 16 = 22 is found at 25 in this stream.
    Bytes file{9, 9, 9};
    const Bytes icon16 = test::IconFile(1, {{test::SolidDib32(16, 16), 16, 16}});
    file.insert(file.end(), icon16.begin(), icon16.end());
    MemoryStream in(file);
    in.Seek(3);
    IconCursor icon;
    icon.LoadFromStream(in);
    EXPECT_EQ(icon.Count(), 1);
}

TEST(IconCursorLoad, TypeOfFileAndOfContainerMustAgree) {
    const Bytes cursor = test::IconFile(2, {{test::SolidDib32(16, 16), 16, 16, 1, 2}});
    IconCursor icon;
    // A type that is already set acts as a demand on the file: type 2 is a cursor and is refused
    // here. The fresh container below has no type yet and would take either kind, but not 3.
    icon.SetFileType(ifIco);
    MemoryStream in(cursor);
    EXPECT_EQ(MessageOf([&] { icon.LoadFromStream(in); }), "Invalid resource type");

    Bytes unknownType = cursor;
    unknownType[2] = 3;
    IconCursor fresh;
    MemoryStream in2(unknownType);
    EXPECT_EQ(MessageOf([&] { fresh.LoadFromStream(in2); }), "Invalid icon/cursor type");
    EXPECT_FALSE(fresh.Loading());
}

TEST(IconCursorLoad, DirectoriesThatLieFailCleanly) {
    const Bytes dib = test::SolidDib32(48, 48);
    // Builds a sound file with one 48x48 image, then lets the caller damage it. The single
    // directory record begins at byte 6, which puts width at 6, height at 7, image size at 14 and
    // offset at 18.
    auto withDirectory = [&](auto change) {
        Bytes file = test::IconFile(1, {{dib, 48, 48}});
        change(file);
        return file;
    };
    // Two sound images, then one whose size reaches far past the end.
    Bytes thirdPastTheEnd = test::IconFile(
        1, {{dib, 48, 48}, {test::SolidDib32(32, 32), 32, 32}, {test::SolidDib32(16, 16), 16, 16}});
    StoreLE32(&thirdPastTheEnd[6 + 2 * 16 + 8], 0x7FFFFFFFu);
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
        int kept = 0;  // entries read before the failure stay
    };
    // An offset of 0xFFFFFFF0 is 16 below the 32-bit limit, so adding the image size in 32 bits
    // would wrap round to a small number. With one record the image belongs at 22, so 23 pushes
    // just its last byte past the end. Width 0 means 256, which contradicts the 48 in the image;
    // such a mismatch is reported only after the entry has been added, hence the kept count of 1.
    const std::vector<Case> cases = {
        {"reserved not zero", withDirectory([](Bytes& f) { f[0] = 1; }), "Invalid file format"},
        {"short header", Bytes{0, 0, 1}, "Stream read error"},
        {"count past the end", withDirectory([](Bytes& f) { f[4] = 0xFF, f[5] = 0xFF; }),
         "Stream read error"},
        {"offset past the end", withDirectory([](Bytes& f) { StoreLE32(&f[18], 0xFFFFFFF0u); }),
         "Stream read error"},
        {"size past the end", withDirectory([](Bytes& f) { StoreLE32(&f[14], 0x7FFFFFFFu); }),
         "Stream read error"},
        {"third image past the end", thirdPastTheEnd, "Stream read error", 2},
        {"last byte past the end", withDirectory([](Bytes& f) { StoreLE32(&f[18], 23); }),
         "Stream read error"},
        {"size of zero", withDirectory([](Bytes& f) { StoreLE32(&f[14], 0); }),
         "Invalid image size"},
        {"width 0 for 48 pixels", withDirectory([](Bytes& f) { f[6] = 0; }),
         "Inconsistent image size", 1},
        {"height 16 for 48 pixels", withDirectory([](Bytes& f) { f[7] = 16; }),
         "Inconsistent image size", 1},
    };
    for (const Case& c : cases) {
        IconCursor icon;
        MemoryStream in(c.file);
        EXPECT_EQ(MessageOf([&] { icon.LoadFromStream(in); }), c.message) << c.what;
        EXPECT_EQ(icon.Count(), c.kept) << c.what;
        EXPECT_FALSE(icon.Loading()) << c.what;
    }
}

TEST(IconCursorLoad, RepeatedImagesAreDuplicatesAndOverlapsAreRefused) {
    const Bytes dib = test::SolidDib32(16, 16);
    const Bytes twice = test::IconFile(1, {{dib, 16, 16}, {dib, 16, 16}});
    IconCursor icon;
    MemoryStream in(twice);
    EXPECT_EQ(MessageOf([&] { icon.LoadFromStream(in); }), "Duplicate entry");
    EXPECT_EQ(icon.Count(), 1);  // what was read stays

    // Many directory entries over the same bytes: refused before the bytes are copied again.
    Bytes overlapping = test::IconFile(1, std::vector<test::IconImageLayout>(3, {dib, 16, 16}));
    // Cuts off the second and third copy of the image. The loop then points their records at the
    // one that is left, which begins after three records, at 6 + 3 * 16 = 54.
    overlapping.resize(overlapping.size() - 2 * dib.size());
    for (int i = 1; i < 3; ++i) StoreLE32(&overlapping[6 + 16 * i + 12], 6 + 3 * 16);
    MemoryStream in2(overlapping);
    // All three records would give the same name, yet the error is about the format and not about
    // a duplicate, so the overlap is found before a second add is tried.
    EXPECT_EQ(MessageOf([&] { icon.LoadFromStream(in2); }), "Invalid file format");
    EXPECT_EQ(icon.Count(), 1);
}

TEST(IconCursorLoad, EmbeddedJpegIsNotHandled) {
    Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1};
    const Bytes file = test::IconFile(1, {{jpeg, 16, 16}});
    IconCursor icon;
    MemoryStream in(file);
    EXPECT_EQ(MessageOf([&] { icon.LoadFromStream(in); }), "jpg format is not handled");
}

TEST(IconCursorLoad, EveryCorpusIconAndCursorLoadsOrFailsWithAMessage) {
    if (!test::HaveTestData()) GTEST_SKIP() << "shared test images not found";
    int loaded = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(test::TestData("ico"))) {
        const std::string ext = item.path().extension().string();
        if (ext != ".ico" && ext != ".cur") continue;
        IconCursor icon;
        try {
            icon.LoadFromFile(item.path().string());
            ++loaded;
            MemoryStream out;
            icon.SaveToStream(out);  // whatever loads saves again
        } catch (const std::exception& e) {
            EXPECT_STRNE(e.what(), "") << item.path();
        }
        EXPECT_FALSE(icon.Loading());
    }
    // Failing files are tolerated above, so without this lower bound a loader that refused
    // everything would pass.
    EXPECT_GT(loaded, 100);
}

// ---- encoding bitmaps into entries ----

std::unique_ptr<Bitmap> Gradient(int32_t width, int32_t height, bool someInvisible) {
    // Colour depends on position, so a flipped or shifted image does not match by accident. Alpha
    // is 200, or 0 on request where x + y is a multiple of 7; no pixel is fully opaque.
    auto bitmap = Bitmap::CreateBlank(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            *bitmap->PixelAddress(x, y) = {uint8_t(x), uint8_t(y), uint8_t(x ^ y),
                                           uint8_t(someInvisible && (x + y) % 7 == 0 ? 0 : 200)};
    return bitmap;
}

// The 32-bit colour rows of a DIB entry, turned top row first like TopDownBgra.
Bytes DibColoursTopDown(const Bytes& dib, int32_t width, int32_t height) {
    Bytes out;
    for (int32_t y = height - 1; y >= 0; --y) {
        auto row = dib.begin() + 40 + y * width * 4;
        out.insert(out.end(), row, row + width * 4);
    }
    return out;
}

TEST(IconEntryEncoding, ProgramSequenceGivesPngAndThreeMaskedDibs) {
    IconCursor icon;
    for (int side : {32, 64, 128, 256}) {
        auto bitmap = Gradient(side, side, true);
        icon.Add(*bitmap, 32, false);
    }
    icon.SetFileType(ifIco);
    const Bytes file = Saved(icon);
    EXPECT_EQ(NamesOf(icon), (std::vector<std::string>{"256x256x32.png", "128x128x32.dib",
                                                       "64x64x32.dib", "32x32x32.dib"}));
    const uint8_t* first = file.data() + 6;
    EXPECT_EQ((Bytes{first[0], first[1], first[2], first[3]}), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(LoadLE16(first + 4), 1);
    EXPECT_EQ(LoadLE16(first + 6), 32);
    EXPECT_EQ(LoadLE32(first + 12), 70u);
    EXPECT_EQ(Bytes(file.begin() + 70, file.begin() + 74), (Bytes{0x89, 'P', 'N', 'G'}));

    for (int i = 1; i < 4; ++i) {
        const int32_t side = icon.Width(i);
        const Bytes& dib = icon.IconEntry(i).Content().Bytes();
        const uint32_t stride = uint32_t(test::MaskStride(side));
        ASSERT_EQ(dib.size(), 40u + uint32_t(side * side * 4) + uint32_t(side) * stride) << side;
        EXPECT_EQ(LoadLE32(dib.data()), 40u);
        EXPECT_EQ(int32_t(LoadLE32(dib.data() + 4)), side);
        EXPECT_EQ(int32_t(LoadLE32(dib.data() + 8)), 2 * side);
        EXPECT_EQ(LoadLE16(dib.data() + 12), 1);
        EXPECT_EQ(LoadLE16(dib.data() + 14), 32);
        EXPECT_EQ(LoadLE32(dib.data() + 16), 0u);
        // At 32 bits the image size field covers colours and mask together; for side 32 that is
        // 4096 + 128 = 4224.
        EXPECT_EQ(LoadLE32(dib.data() + 20), uint32_t(side * side * 4) + uint32_t(side) * stride);
        EXPECT_EQ(LoadLE32(dib.data() + 24), 100u);
        EXPECT_EQ(LoadLE32(dib.data() + 28), 100u);
        EXPECT_EQ(LoadLE32(dib.data() + 32), 0u);
        EXPECT_EQ(LoadLE32(dib.data() + 36), 0u);

        // Draws the picture anew instead of keeping the one passed to Add. The match includes
        // pixels of alpha 0, so a 32-bit DIB keeps the colour under an invisible pixel.
        auto bitmap = Gradient(side, side, true);
        EXPECT_EQ(DibColoursTopDown(dib, side, side), test::TopDownBgra(*bitmap)) << side;
        std::vector<uint8_t> invisible;
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x)
                invisible.push_back(bitmap->PixelAddress(x, y)->alpha == 0);
        EXPECT_EQ(Bytes(dib.end() - side * int32_t(stride), dib.end()),
                  test::AndMaskBytes(side, side, invisible))
            << side;
    }
    EXPECT_EQ(icon.IconEntry(3).FileSize(), 4264);
}

TEST(IconEntryEncoding, OpaqueLargeImageGivesPngWithoutAlpha) {
    IconCursor icon;
    auto large = Gradient(256, 256, false);
    auto small = Gradient(32, 32, false);
    // Gradient gives alpha 200 at best, so opacity has to be set here.
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x) large->PixelAddress(x, y)->alpha = 255;
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) small->PixelAddress(x, y)->alpha = 255;
    icon.Add(*small, 32);
    icon.Add(*large, 32);
    icon.SetFileType(ifIco);
    const Bytes file = Saved(icon);
    EXPECT_EQ(NamesOf(icon), (std::vector<std::string>{"256x256x24.png", "32x32x32.dib"}));
    // The first record begins at 6 and the second at 22, and the depth lies 6 bytes into each.
    // Dropping the alpha channel concerns the PNG alone: the opaque 32x32 DIB stays at 32 bits.
    EXPECT_EQ(LoadLE16(file.data() + 6 + 6), 24);
    EXPECT_EQ(LoadLE16(file.data() + 22 + 6), 32);
}

TEST(IconEntryEncoding, FullyTransparentImageGivesZeroColoursAndFullMask) {
    IconCursor icon;
    Bitmap bitmap(32, 32);
    icon.Add(bitmap, 32);
    const Bytes& dib = icon.IconEntry(0).Content().Bytes();
    ASSERT_EQ(dib.size(), 4264u);
    EXPECT_TRUE(
        std::all_of(dib.begin() + 40, dib.begin() + 40 + 4096, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(
        std::all_of(dib.begin() + 40 + 4096, dib.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(IconEntryEncoding, ChoiceOfEncodingBySizeAndDepth) {
    IconCursor icon;
    auto wide = Gradient(300, 200, true);
    icon.Add(*wide, 32);
    icon.SetFileType(ifIco);
    const Bytes file = Saved(icon);
    EXPECT_EQ(icon.Entry(0).Extension(), "png");
    // 300 does not fit in the one-byte width. It is stored as 0, as 256 is, and not as 300 % 256 =
    // 44; the height 200 fits and stays.
    EXPECT_EQ(file[6], 0);
    EXPECT_EQ(file[7], 200);

    // Wider than 256 as well, but asked for at 4 bits, where the way out through PNG is not taken;
    // the size is refused and nothing is added.
    Bitmap opaqueWide(257, 10);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 257; ++x) *opaqueWide.PixelAddress(x, y) = {5, 6, 7, 255};
    EXPECT_EQ(MessageOf([&] { icon.Add(opaqueWide, 4); }), "Invalid image size");
    EXPECT_EQ(icon.Count(), 1);
}

TEST(IconEntryEncoding, LowDepthsGetExactPalettesAndLeaveTheBitmapAlone) {
    // Two colours, opaque: the plain case at 1 bit.
    Bitmap twoColours(16, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            *twoColours.PixelAddress(x, y) =
                x < 5 ? BgraPixel{0, 0, 255, 255} : BgraPixel{255, 0, 0, 255};
    const Bytes before = test::TopDownBgra(twoColours);
    IconCursor icon;
    icon.Add(twoColours, 1);
    EXPECT_EQ(icon.IconEntry(0).Name(), "16x16x1");
    // Encoding to a palette has to work on a copy: the caller's pixels and its empty palette must
    // come through unchanged.
    EXPECT_EQ(test::TopDownBgra(twoColours), before);
    EXPECT_FALSE(twoColours.UsesPalette());
    EXPECT_EQ(twoColours.GetPalette().Count(), 0);
    icon.SetFileType(ifIco);
    EXPECT_EQ(Saved(icon)[8], 2);  // bColorCount

    // Three colours do not fit in one bit: the writer's refusal passes through.
    twoColours.PixelAddress(0, 0)->green = 9;
    // Overwriting is allowed here so that the existing 16x16x1 entry cannot be the reason for the
    // throw.
    EXPECT_THROW(icon.Add(twoColours, 1, true), std::exception);
    EXPECT_FALSE(twoColours.UsesPalette());
}

TEST(IconEntryEncoding, TransparencyBelow32BitsIsMaskedOverOpaqueBlack) {
    // 4 x 2 at 8 bits, the top-left pixel invisible but coloured.
    Bitmap bitmap(4, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) *bitmap.PixelAddress(x, y) = {200, 100, 50, 255};
    *bitmap.PixelAddress(0, 0) = {9, 9, 9, 0};
    const Bytes before = test::TopDownBgra(bitmap);
    IconCursor icon;
    icon.Add(bitmap, 8);
    EXPECT_EQ(test::TopDownBgra(bitmap), before);
    EXPECT_EQ(icon.IconEntry(0).Name(), "4x2x8");
    const Bytes& dib = icon.IconEntry(0).Content().Bytes();
    EXPECT_EQ(LoadLE32(dib.data() + 8), 4u);
    // Two rows of 4 index bytes; unlike at 32 bits, the 8 bytes of the mask are not counted in.
    EXPECT_EQ(LoadLE32(dib.data() + 20), 8u);  // left as the writer set it
    // Two colours remain, the painted one and black: the 9, 9, 9 of the invisible pixel does not
    // reach the palette.
    const uint32_t colours = LoadLE32(dib.data() + 32);
    ASSERT_EQ(colours, 2u);
    const uint8_t* palette = dib.data() + 40;
    const uint8_t* rows = palette + 4 * colours;
    // Top row is the second row in the file; its first index names opaque black.
    const uint8_t topLeft = rows[4];
    EXPECT_EQ(Bytes(palette + 4 * topLeft, palette + 4 * topLeft + 3), (Bytes{0, 0, 0}));
    // The mask follows the 8 index bytes, bottom row first, with the leftmost pixel in the highest
    // bit, so the hidden top-left pixel shows as 0x80 in the second row.
    EXPECT_EQ(Bytes(rows + 8, rows + 16), (Bytes{0, 0, 0, 0, 0x80, 0, 0, 0}));
}

TEST(IconEntryEncoding, XorMaskColoursReplaceHiddenPixelsAt32Bits) {
    Bitmap bitmap(2, 1);
    *bitmap.PixelAddress(0, 0) = {1, 2, 3, 0};
    *bitmap.PixelAddress(1, 0) = {4, 5, 6, 0};
    // Both pixels are invisible, but only the second gets a colour in the XOR mask. The entry then
    // holds that colour with alpha 255 in its place, while the first keeps its own bytes.
    bitmap.CreateXorMask();
    *bitmap.XorMask()->PixelAddress(1, 0) = {70, 80, 90, 0};
    IconCursor icon;
    icon.Add(bitmap, 32);
    const Bytes& dib = icon.IconEntry(0).Content().Bytes();
    EXPECT_EQ(LoadLE32(dib.data() + 8), 2u);
    EXPECT_EQ(Bytes(dib.begin() + 40, dib.begin() + 48), (Bytes{1, 2, 3, 0, 70, 80, 90, 255}));
    // The mask follows visibility in the bitmap, not the new alpha: both pixels count as hidden,
    // so the two highest bits are set, 0x80 + 0x40 = 0xC0.
    EXPECT_EQ(Bytes(dib.begin() + 48, dib.end()), (Bytes{0xC0, 0, 0, 0}));
    EXPECT_EQ(bitmap.PixelAddress(1, 0)->alpha, 0);
}

}  // namespace
}  // namespace velmora

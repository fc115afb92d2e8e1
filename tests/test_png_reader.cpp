/*
 * Exercises the PNG reader from outside: real files and built byte streams go through Load, and
 * the pixels are compared with libpng's output or with values worked out by hand. Broken input
 * goes through LoadError, which turns the outcome into a string, so tables of cases can pair bytes
 * with an expected message, the empty string meaning success. PngBuilder assembles small streams
 * chunk by chunk from uncompressed rows, each led by its filter byte. Tests that read sample files
 * skip themselves when the test data is absent. One test changes the shared pixel limit and has to
 * restore it for the tests that follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "codecs/png/png_reader.h"
#include "platform/errors.h"
#include "tests/png_test_helpers.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::PngBuilder;

// Searches subfolders too and takes .png and .apng files, matching the extension case-sensitively.
std::vector<fs::path> PngFilesIn(const std::string& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(test::TestData(folder))) {
        const auto ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".png" || ext == ".apng"))
            files.push_back(entry.path());
    }
    // Directory iteration has no defined order, so sorting keeps the order of checks and failure
    // messages the same on each machine.
    std::sort(files.begin(), files.end());
    return files;
}

// Loads as the conversions do: by content, invisible pixels zeroed.
std::unique_ptr<Bitmap> Load(const std::vector<uint8_t>& bytes, PngReader& reader) {
    // The caller passes the reader in so that it can still ask it for frame information after the
    // load. The options are given explicitly because the call without them, used in PaletteRules,
    // keeps the colours of invisible pixels.
    auto bitmap = std::make_unique<Bitmap>();
    MemoryStream stream(bytes);
    bitmap->LoadFromStream(stream, reader, LoadOptions{});
    return bitmap;
}

// For callers that need no more than the pixels; the reader is gone when this returns.
std::unique_ptr<Bitmap> Load(const std::vector<uint8_t>& bytes) {
    PngReader reader;
    return Load(bytes, reader);
}

// The message of the error that loading raises, or "" when it succeeds.
std::string LoadError(const std::vector<uint8_t>& bytes) {
    // Catches Error and nothing else. An exception of another type, such as std::bad_alloc, passes
    // through and fails the running test, which DamagedFilesFailWithAMessage relies on.
    try {
        Load(bytes);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// Decodes the same bytes with both decoders. The ASSERT macros return from this helper, not from
// the test that called it, so a loop over files goes on with the next one. Load clears invisible
// pixels, so the expected buffer has to hold them cleared as well for the two to match.
void ExpectSameAsLibpng(const fs::path& file) {
    const auto bytes = test::ReadFileBytes(file);
    const auto expected = test::DecodeWithLibpng(bytes);
    ASSERT_TRUE(expected.ok) << file;
    std::unique_ptr<Bitmap> bitmap;
    ASSERT_NO_THROW(bitmap = Load(bytes)) << file;
    // Sizes are compared before pixels, so a wrong size is reported as such and not as a mismatch
    // of buffers.
    ASSERT_EQ(uint32_t(bitmap->Width()), expected.width) << file;
    ASSERT_EQ(uint32_t(bitmap->Height()), expected.height) << file;
    EXPECT_TRUE(test::TopDownBgra(*bitmap) == expected.bgra) << file;
}

// Every message the reader can end a load with.
bool IsReaderMessage(const std::string& message) {
    // These are beginnings of messages, because several go on with a chunk name or a number, as in
    // "Invalid palette index 2". A new reader message needs an entry here, or the tests on corrupt
    // files fail.
    static const std::vector<std::string> prefixes = {
        "Wrong image format",
        "Unexpected end of stream when reading next chunk",
        "Length exceed maximum for ",
        "Length exceeds stream length for ",
        "CRC check failed for ",
        "Second IHDR chunk found",
        "Palette specified multiple times",
        "Invalid length for ",
        "To much alpha values for palette",
        "Invalid frame count",
        "Invalid loop count",
        "Actual frame count exceed defined count",
        "Missing Frame Control chunk",
        "Main frame must match the image dimensions",
        "Critical chunk ",
        "Missing image data",
        "Invalid palette index ",
        "Invalid combination of color type ",
        "Image too big",
        "data error",
        "buffer error",
        "incorrect data check",
    };
    // Searching backwards from position 0 can match at the start alone, so this is a starts-with
    // test.
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return message.rfind(p, 0) == 0; });
}

// ---- real files against libpng -------------------------------------------------

TEST(PngReaderFiles, PngSuiteMatchesLibpngAndRejectsCorruptFiles) {
    if (!test::HaveTestData()) GTEST_SKIP();
    int valid = 0, corrupt = 0;
    for (const auto& file : PngFilesIn("png/pngsuite")) {
        // In this suite a leading x in the file name marks a deliberately corrupt file, which must
        // fail with one of the reader's messages. The others must decode exactly as libpng does.
        if (file.filename().string()[0] == 'x') {
            const std::string message = LoadError(test::ReadFileBytes(file));
            EXPECT_TRUE(IsReaderMessage(message)) << file << ": '" << message << "'";
            ++corrupt;
        } else {
            ExpectSameAsLibpng(file);
            ++valid;
        }
    }
    // The totals catch an incomplete or empty folder, over which the loop would otherwise pass
    // without checking much.
    EXPECT_EQ(valid, 162);
    EXPECT_EQ(corrupt, 14);
}

TEST(PngReaderFiles, ExtraImagesMatchLibpng) {
    if (!test::HaveTestData()) GTEST_SKIP();
    // Files that break an animation rule fail here although libpng, which
    // ignores the animation chunks, shows their default image.
    const std::map<std::string, std::string> refused = {
        {"syntax_num_frames_zero.png", "Invalid frame count"},
    };
    for (const char* folder :
         {"png/extra/apng", "png/extra/16bit", "png/extra/transparency", "png/extra/photo"}) {
        for (const auto& file : PngFilesIn(folder)) {
            // The lookup uses the bare file name, so an entry applies in whichever of the four
            // folders the file lies.
            const auto it = refused.find(file.filename().string());
            if (it != refused.end()) {
                EXPECT_EQ(LoadError(test::ReadFileBytes(file)), it->second) << file;
            } else {
                ExpectSameAsLibpng(file);
            }
        }
    }
}

// A corrupt file may be refused with a known message or accepted. When it is accepted, the pixels
// are compared if libpng accepts it too; if libpng refuses it, nothing more is checked.
TEST(PngReaderFiles, CorruptFilesFailCleanly) {
    if (!test::HaveTestData()) GTEST_SKIP();
    for (const auto& file : PngFilesIn("png/extra/corrupt")) {
        const auto bytes = test::ReadFileBytes(file);
        const std::string message = LoadError(bytes);
        if (message.empty()) {
            // Accepted files must then agree with libpng.
            if (test::DecodeWithLibpng(bytes).ok) ExpectSameAsLibpng(file);
        } else {
            EXPECT_TRUE(IsReaderMessage(message)) << file << ": '" << message << "'";
        }
    }
}

TEST(PngReaderFiles, AnimatedFileDecodesItsDefaultImageAndCollectsFrames) {
    if (!test::HaveTestData()) GTEST_SKIP();
    PngReader reader;
    auto bitmap = Load(test::ReadFileBytes(test::TestData("png/extra/apng/ball.png")), reader);
    // The reader outlives the load, so its frame data can be read now. Index 0 says that the
    // default image is also the first frame; DefaultImageOutsideTheAnimationIsStillDecoded covers
    // the opposite case, -1.
    EXPECT_GT(reader.FrameCount(), 1);
    EXPECT_EQ(reader.DefaultFrameIndex(), 0);
}

// Runs the command line on four kinds of PNG and reads the BMP back. Both files are then loaded by
// the same Bitmap constructor, so a difference in pixels comes from the round trip through BMP.
TEST(PngReaderFiles, CommandLineConvertsPngToBmp) {
    if (!test::HaveTestData()) GTEST_SKIP();
    test::TempDir dir;
    for (const char* name : {"basn6a08", "basi3p04", "tbrn2c08", "basn0g16"}) {
        const std::string source = test::TestData(std::string("png/pngsuite/") + name + ".png");
        const auto output = dir / (std::string(name) + ".bmp");
        const auto result = test::RunCli({"bmp", source, "-o", output.string()});
        // Stops here on failure, since the output file may not exist and loading it below would
        // hide the program's own message.
        ASSERT_EQ(result.exitCode, 0) << result.output;
        Bitmap fromPng(source), fromBmp(output.string());
        EXPECT_TRUE(test::TopDownBgra(fromBmp) == test::TopDownBgra(fromPng)) << name;
    }
}

// ---- built fixtures ---------------------------------------------------------------

// A 2x1 8-bit RGB image: red, then blue.
std::vector<uint8_t> RgbRow() {
    // The first 0 is the filter type, then come red, green and blue for each pixel. Loaded pixels
    // are written blue first, so the red one is expected as {0, 0, 255, 255}.
    return {0, 255, 0, 0, 0, 0, 255};
}

// Signature and header for RgbRow: width 2, height 1, depth 8, colour type 2. The builder is
// returned unfinished so that each case can add its own chunks before, between or after the usual
// ones.
PngBuilder RgbStart() {
    PngBuilder png;
    png.Ihdr(2, 1, 8, 2);
    return png;
}

// In PNG a lower-case first letter marks a chunk a decoder may skip, an upper-case one a chunk it
// must understand. Damage to tEXt is therefore forgiven, while damage to IDAT ends the load.
TEST(PngReaderChunks, DamagedOrUnknownChunksFollowTheCaseOfTheirFirstLetter) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // A third argument of true gives the chunk a wrong CRC. The two ABcd cases show that the CRC
    // is checked first: damaged, the chunk is reported under the name Unkn, and intact, under its
    // own. Of the length cases, 0x80000000 exceeds PNG's limit of 2^31-1, and 0x100 promises 256
    // bytes where one follows. The PLTE case has 4 bytes, no multiple of 3, yet passes because the
    // image is not indexed.
    const std::vector<Case> cases = {
        {"tEXt with bad CRC is skipped",
         RgbStart().Chunk("tEXt", {'a', 0, 'b'}, true).Idat(RgbRow()).Iend().Bytes(), ""},
        {"IDAT with bad CRC", RgbStart().Idat(RgbRow(), true).Iend().Bytes(),
         "CRC check failed for IDAT chunk"},
        {"lower-case unknown is ignored",
         RgbStart().Chunk("zzZZ", {1, 2}).Idat(RgbRow()).Iend().Bytes(), ""},
        {"upper-case unknown", RgbStart().Chunk("ABcd", {1}).Idat(RgbRow()).Iend().Bytes(),
         "Critical chunk ABcd not recognized"},
        {"upper-case unknown with bad CRC",
         RgbStart().Chunk("ABcd", {1}, true).Idat(RgbRow()).Iend().Bytes(),
         "CRC check failed for Unkn chunk"},
        {"second IHDR", RgbStart().Ihdr(2, 1, 8, 2).Idat(RgbRow()).Iend().Bytes(),
         "Second IHDR chunk found"},
        {"no IEND", RgbStart().Idat(RgbRow()).Bytes(),
         "Unexpected end of stream when reading next chunk"},
        {"no IDAT", RgbStart().Iend().Bytes(), "Missing image data"},
        {"length with top bit", RgbStart().Raw({0x80, 0, 0, 0, 'I', 'D', 'A', 'T'}).Bytes(),
         "Length exceed maximum for IDAT chunk"},
        {"length beyond the file", RgbStart().Raw({0, 0, 1, 0, 't', 'E', 'X', 't', 1}).Bytes(),
         "Length exceeds stream length for tEXt chunk"},
        {"pHYs of 8 bytes",
         RgbStart().Chunk("pHYs", std::vector<uint8_t>(8)).Idat(RgbRow()).Iend().Bytes(),
         "Invalid length for pHYs chunk"},
        {"PLTE in RGB is ignored",
         RgbStart().Chunk("PLTE", {1, 2, 3, 4}).Idat(RgbRow()).Iend().Bytes(), ""},
        {"data after IEND are never read",
         RgbStart().Idat(RgbRow()).Iend().Raw({0, 0, 0, 1, 'A', 'B'}).Bytes(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadError(c.bytes), c.error) << c.name;
}

TEST(PngReaderChunks, TruncatedCrcCountsAsZero) {
    // An IEND whose CRC is cut off mismatches, but IEND is critical.
    auto bytes = RgbStart().Idat(RgbRow()).Iend().Bytes();
    // IEND carries no data, so the file ends with its four CRC bytes, and two of them are removed
    // here.
    bytes.resize(bytes.size() - 2);
    EXPECT_EQ(LoadError(bytes), "CRC check failed for IEND chunk");
}

TEST(PngReaderChunks, ProbeRefusesWhatIsNotAUsablePngHeader) {
    const std::vector<uint8_t> signatureOnly = PngBuilder().Bytes();
    // All of these end in the same general message because they fail before chunk reading proper
    // begins. In order: no header at all, another format, a first chunk that is not IHDR, an
    // interlace method of 2 where PNG defines 0 and 1, a zero width, a zero height, and a header
    // with a wrong CRC.
    const std::vector<std::vector<uint8_t>> refused = {
        signatureOnly,
        {'G', 'I', 'F', '8', '9', 'a', 0, 0},
        PngBuilder().Chunk("tEXt", {1}).Bytes(),
        PngBuilder().Ihdr(2, 1, 8, 2, 2).Bytes(),
        PngBuilder().Ihdr(0, 1, 8, 2).Bytes(),
        PngBuilder().Ihdr(1, 0, 8, 2).Bytes(),
        PngBuilder().Chunk("IHDR", std::vector<uint8_t>(13), true).Bytes(),
    };
    for (const auto& bytes : refused) EXPECT_EQ(LoadError(bytes), "Wrong image format");
}

TEST(PngReaderChunks, ForbiddenColorTypeAndDepthCombinationsAreNamed) {
    // Pairs of colour type and bit depth. PNG has no types 1, 5 and 7; types 2, 4 and 6 need a
    // depth of 8 or 16, type 3 stops at 8, and type 0 has no depth of 3.
    const std::vector<std::pair<int, int>> forbidden = {{1, 8}, {5, 8}, {7, 8},  {2, 4},
                                                        {4, 2}, {6, 1}, {3, 16}, {0, 3}};
    for (auto [type, depth] : forbidden) {
        // Seventeen zero bytes are more than one pixel needs even as 16-bit RGBA, which takes 1 +
        // 8, so a lack of data cannot be what ends the load.
        const auto bytes = PngBuilder()
                               .Ihdr(1, 1, uint8_t(depth), uint8_t(type))
                               .Idat(std::vector<uint8_t>(17))
                               .Iend()
                               .Bytes();
        EXPECT_EQ(LoadError(bytes), "Invalid combination of color type " + std::to_string(type) +
                                        " and bit depth " + std::to_string(depth));
    }
}

TEST(PngReaderChunks, PaletteRules) {
    // Builds a 2x1 indexed image up to and including its PLTE, leaving the rest to each check.
    auto palette = [](std::vector<uint8_t> plte) {
        PngBuilder png;
        png.Ihdr(2, 1, 8, 3).Chunk("PLTE", plte);
        return png;
    };
    // Two entries, red at index 0 and blue at index 1. The row below uses both after its filter
    // byte.
    const std::vector<uint8_t> redBlue = {255, 0, 0, 0, 0, 255};
    const std::vector<uint8_t> indices = {0, 0, 1};
    // Seven bytes do not divide into entries of three. The checks after it give three alpha values
    // for two entries, then index 2 where the last valid one is 1, then index 0 with no palette at
    // all.
    EXPECT_EQ(LoadError(palette({1, 2, 3, 4, 5, 6, 7}).Idat(indices).Iend().Bytes()),
              "Invalid length for PLTE chunk");
    EXPECT_EQ(LoadError(palette(redBlue).Chunk("PLTE", redBlue).Idat(indices).Iend().Bytes()),
              "Palette specified multiple times");
    EXPECT_EQ(LoadError(palette(redBlue).Chunk("tRNS", {1, 2, 3}).Idat(indices).Iend().Bytes()),
              "To much alpha values for palette");
    EXPECT_EQ(LoadError(palette(redBlue).Idat({0, 0, 2}).Iend().Bytes()),
              "Invalid palette index 2");
    EXPECT_EQ(LoadError(PngBuilder().Ihdr(1, 1, 8, 3).Idat({0, 0}).Iend().Bytes()),
              "Invalid palette index 0");

    // tRNS after the image data still counts; entry 1 stays opaque.
    PngReader reader;
    // The one alpha value belongs to entry 0. Loading without LoadOptions shows that the pixel is
    // still red under its zero alpha; Load would have cleared it.
    MemoryStream stream(palette(redBlue).Idat(indices).Chunk("tRNS", {0}).Iend().Bytes());
    Bitmap bitmap;
    bitmap.LoadFromStream(stream, reader);  // keeps invisible colours
    EXPECT_EQ(*bitmap.PixelAddress(0, 0), (BgraPixel{0, 0, 255, 0}));
    EXPECT_EQ(*bitmap.PixelAddress(1, 0), (BgraPixel{255, 0, 0, 255}));
}

// One row of pixels and what it must become. Width has to match both the samples packed in the row
// and the number of expected pixels, which are written blue, green, red, alpha.
struct PixelCase {
    const char* name;
    uint8_t depth, colorType;
    std::vector<uint8_t> extraChunkData;  // tRNS when not empty
    std::vector<uint8_t> row;             // one row with its filter byte
    uint32_t width;
    std::vector<BgraPixel> expected;
};

TEST(PngReaderPixels, SamplesConvertPerColorTypeAndDepth) {
    const BgraPixel black{0, 0, 0, 255}, white{255, 255, 255, 255};
    // Narrow grey samples are stretched to 0..255: 2-bit values 0, 1, 2, 3 become 0, 85, 170, 255,
    // and 4-bit 1 becomes 17. Sixteen-bit samples keep their high byte, so 1,2 3,4 5,6 gives red
    // 1, green 3, blue 5. The transparent key is compared at full precision, though: with key
    // 0x12FF, sample 0x12FF vanishes while 0x12FE stays opaque with the same visible value 0x12.
    // In the last case alpha 0x00FF has a high byte of 0, so the pixel counts as invisible.
    const std::vector<PixelCase> cases = {
        {"grey 1", 1, 0, {}, {0, 0b10100000}, 3, {white, black, white}},
        {"grey 2",
         2,
         0,
         {},
         {0, 0b00011011},
         4,
         {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, white}},
        {"grey 4", 4, 0, {}, {0, 0x1F}, 2, {{17, 17, 17, 255}, white}},
        {"grey 16 by high byte", 16, 0, {}, {0, 0x12, 0xFF}, 1, {{0x12, 0x12, 0x12, 255}}},
        {"grey 16 key",
         16,
         0,
         {0x12, 0xFF},
         {0, 0x12, 0xFF, 0x12, 0xFE},
         2,
         {TransparentPixel, {0x12, 0x12, 0x12, 255}}},
        {"grey 4 key", 4, 0, {0, 1}, {0, 0x12}, 2, {TransparentPixel, {34, 34, 34, 255}}},
        {"grey 1 key scaled to 8 bits",
         1,
         0,
         {0, 255},
         {0, 0b01000000},
         2,
         {black, TransparentPixel}},
        {"rgb 16", 16, 2, {}, {0, 1, 2, 3, 4, 5, 6}, 1, {{5, 3, 1, 255}}},
        {"rgb key blue",
         8,
         2,
         {0, 0, 0, 0, 0, 255},
         {0, 0, 0, 255, 0, 0, 254, 255, 0, 0},
         3,
         {TransparentPixel, {254, 0, 0, 255}, {0, 0, 255, 255}}},
        {"grey alpha 8", 8, 4, {}, {0, 7, 128, 7, 0}, 2, {{7, 7, 7, 128}, TransparentPixel}},
        {"grey alpha 16", 16, 4, {}, {0, 9, 1, 200, 2}, 1, {{9, 9, 9, 200}}},
        {"rgba 8",
         8,
         6,
         {},
         {0, 10, 20, 30, 0, 10, 20, 30, 40},
         2,
         {TransparentPixel, {30, 20, 10, 40}}},
        {"rgba 16", 16, 6, {}, {0, 1, 0, 2, 0, 3, 0, 0, 0xFF}, 1, {TransparentPixel}},
    };
    for (const auto& c : cases) {
        PngBuilder png;
        png.Ihdr(c.width, 1, c.depth, c.colorType);
        // The key must come before the image data, as PNG orders these chunks. An empty list means
        // no tRNS chunk, not an empty one.
        if (!c.extraChunkData.empty()) png.Chunk("tRNS", c.extraChunkData);
        std::unique_ptr<Bitmap> bitmap;
        ASSERT_NO_THROW(bitmap = Load(png.Idat(c.row).Iend().Bytes())) << c.name;
        // Asserted, since the loop below indexes the expected pixels by the declared width.
        ASSERT_EQ(bitmap->Width(), int32_t(c.width)) << c.name;
        for (uint32_t x = 0; x < c.width; ++x)
            EXPECT_EQ(*bitmap->PixelAddress(int32_t(x), 0), c.expected[x]) << c.name << " x=" << x;
    }
}

TEST(PngReaderPixels, FiltersUseTheLeftNeighbourAndThePreviousRow) {
    // 2x2 8-bit grey+alpha (bpp 2); row 0 Sub, row 1 Paeth; then Up and Average; then type 7.
    auto decode = [](std::vector<uint8_t> raw) {
        // Colour type 4 has two bytes per pixel, so the left neighbour of a byte lies two bytes
        // back. The alpha values are all above zero; Load would otherwise clear the grey value
        // along with them.
        auto bitmap = Load(PngBuilder().Ihdr(2, 2, 8, 4).Idat(raw).Iend().Bytes());
        std::vector<int> out;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                out.push_back(bitmap->PixelAddress(x, y)->blue);
                out.push_back(bitmap->PixelAddress(x, y)->alpha);
            }
        return out;
    };
    // Sub turns 5, 50 into 5+10 = 15 and 50+200 = 250. In the Paeth row the second grey has left
    // 11, above 15 and upper left 10, so the estimate is 16; above is nearest and 2+15 gives 17.
    EXPECT_EQ(decode({1, 10, 200, 5, 50, 4, 1, 1, 2, 3}),
              (std::vector<int>{10, 200, 15, 250, 11, 201, 17, 253}));
    EXPECT_EQ(decode({0, 10, 200, 20, 100, 2, 1, 1, 1, 1}),
              (std::vector<int>{10, 200, 20, 100, 11, 201, 21, 101}));
    // Average halves the sum of left and above, rounding down. The first pixel has no left
    // neighbour, so its grey is 1 + 10/2 = 6; the second is 1 + (6+20)/2 = 14.
    EXPECT_EQ(decode({0, 10, 200, 20, 100, 3, 1, 1, 1, 1}),
              (std::vector<int>{10, 200, 20, 100, 6, 101, 14, 101}));
    // Filter type 7 does not exist in PNG. The reader leaves such rows as stored and does not
    // refuse them.
    EXPECT_EQ(decode({7, 10, 200, 20, 100, 7, 1, 2, 3, 4}),
              (std::vector<int>{10, 200, 20, 100, 1, 2, 3, 4}));
}

// Random samples under every filter type, each type on rows of each other, at
// widths that end on and between the vector blocks of the 3- and 4-byte paths.
TEST(PngReaderPixels, EveryFilterAfterEveryFilterMatchesLibpng) {
    struct Case {
        uint8_t colorType;
        size_t bytesPerPixel;
        uint32_t width;
    };
    // Colour type, bytes per pixel and width. The rows run from 3 bytes, shorter than a 16-byte
    // vector, through exactly 16 at four RGBA pixels, to 160.
    const Case cases[] = {{2, 3, 1}, {2, 3, 6},  {2, 3, 37}, {6, 4, 1},
                          {6, 4, 4}, {6, 4, 13}, {6, 4, 40}};
    uint32_t seed = 12345;
    // A fixed linear congruential sequence, so a failure repeats exactly. Bits 16 to 23 are used
    // because the lowest bits of such a generator repeat after very few steps.
    auto nextByte = [&] {
        seed = seed * 1103515245u + 12345u;
        return uint8_t(seed >> 16);
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> raw;
        const uint32_t height = 26;  // filter pairs (0..4, 0..4) plus a spare row
        for (uint32_t y = 0; y < height; ++y) {
            raw.push_back(uint8_t(y < 25 ? (y % 5 + y / 5) % 5 : 4));
            for (size_t i = 0; i < c.width * c.bytesPerPixel; ++i) raw.push_back(nextByte());
        }
        const auto bytes =
            PngBuilder().Ihdr(c.width, height, 8, c.colorType).Idat(raw).Iend().Bytes();
        const auto expected = test::DecodeWithLibpng(bytes);
        ASSERT_TRUE(expected.ok);
        std::unique_ptr<Bitmap> bitmap;
        ASSERT_NO_THROW(bitmap = Load(bytes));
        EXPECT_TRUE(test::TopDownBgra(*bitmap) == expected.bgra)
            << "colour type " << int(c.colorType) << " width " << c.width;
    }
}

TEST(PngReaderPixels, InterlacedImagesPlacePassPixels) {
    // 1x1: only the first pass has a pixel.
    auto one = Load(PngBuilder().Ihdr(1, 1, 8, 0, 1).Idat({0, 77}).Iend().Bytes());
    EXPECT_EQ(*one->PixelAddress(0, 0), (BgraPixel{77, 77, 77, 255}));

    // 3x3 grey: pass 1 (0,0); 4 (2,0); 5 (0,2),(2,2); 6 (1,0),(1,2); 7 row 1.
    const std::vector<uint8_t> raw = {0, 1, 0, 2, 0, 3, 4, 0, 5, 0, 6, 0, 7, 8, 9};
    auto nine = Load(PngBuilder().Ihdr(3, 3, 8, 0, 1).Idat(raw).Iend().Bytes());
    const int expected[3][3] = {{1, 5, 2}, {7, 8, 9}, {3, 6, 4}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(nine->PixelAddress(x, y)->red, expected[y][x]);
}

TEST(PngReaderPixels, ResolutionComesFromPhysicalSize) {
    // The chunk holds two big-endian counts of pixels per unit, then a unit byte where 1 means the
    // metre. 3780 per metre is 37.8 per centimetre.
    std::vector<uint8_t> phys(9);
    StoreBE32(phys.data(), 3780);
    StoreBE32(phys.data() + 4, 3780);
    phys[8] = 1;
    auto bitmap = Load(RgbStart().Chunk("pHYs", phys).Idat(RgbRow()).Iend().Bytes());
    EXPECT_EQ(bitmap->ResolutionUnit(), ResolutionUnit::PerCentimetre);
    EXPECT_FLOAT_EQ(bitmap->ResolutionX(), 37.8f);
    EXPECT_FLOAT_EQ(bitmap->ResolutionY(), 37.8f);

    // Without the chunk the resolution has no unit and is 1 in both directions.
    auto plain = Load(RgbStart().Idat(RgbRow()).Iend().Bytes());
    EXPECT_EQ(plain->ResolutionUnit(), ResolutionUnit::None);
    EXPECT_EQ(plain->ResolutionX(), 1.0f);
    EXPECT_EQ(plain->ResolutionY(), 1.0f);
}

// Compresses in zlib format with a chosen window of 2^windowBits bytes, so 9 means 512.
// PngBuilder::Deflate takes no such argument.
std::vector<uint8_t> DeflateWithWindow(const std::vector<uint8_t>& raw, int windowBits) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings, so it is asked for after the initialisation. A buffer of
    // that size lets one call with Z_FINISH write the whole stream, and total_out then gives the
    // real length.
    std::vector<uint8_t> out(deflateBound(&z, uLong(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(PngReaderPixels, CompressedDataEdgesDecodeOrUseZlibTexts) {
    // 300x2 grey rows that repeat, so matches reach back a whole row.
    std::vector<uint8_t> raw;
    for (int y = 0; y < 2; ++y) {
        raw.push_back(0);
        for (int x = 0; x < 300; ++x) raw.push_back(uint8_t(x * 7));
    }
    const auto whole = PngBuilder::Deflate(raw);
    // Each row is 301 bytes with its filter byte, so the image needs 602. This version
    // decompresses to 903, the next buffer to 301.
    auto withExtraRow = raw;
    withExtraRow.insert(withExtraRow.end(), raw.begin(), raw.begin() + 301);
    const std::vector<uint8_t> firstRow(raw.begin(), raw.begin() + 301);
    struct Case {
        const char* name;
        std::vector<uint8_t> compressed;
        std::string error;
    };
    // The last four bytes of a zlib stream are its checksum. Missing, it is tolerated once the
    // rows are complete; present but wrong, it ends the load. Too little data is a buffer error
    // whether the stream is cut or ends properly after one row, while surplus data is ignored. The
    // garbage fails at once, since its first byte names no method zlib knows.
    const std::vector<Case> cases = {
        {"more data than the rows need", PngBuilder::Deflate(withExtraRow), ""},
        {"small window", DeflateWithWindow(raw, 9), ""},
        {"checksum cut off", {whole.begin(), whole.end() - 4}, ""},
        {"checksum wrong",
         [&] {
             auto c = whole;
             c.back() ^= 1;
             return c;
         }(),
         "data error"},
        {"cut inside the rows", {whole.begin(), whole.begin() + 6}, "buffer error"},
        {"stream ends after the first row", PngBuilder::Deflate(firstRow), "buffer error"},
        {"garbage", {1, 2, 3, 4, 5}, "data error"},
    };
    for (const auto& c : cases) {
        // The bytes go in through Chunk because they are compressed already; Idat takes plain
        // rows.
        const auto bytes =
            PngBuilder().Ihdr(300, 2, 8, 0).Chunk("IDAT", c.compressed).Iend().Bytes();
        EXPECT_EQ(LoadError(bytes), c.error) << c.name;
        if (!c.error.empty()) continue;
        auto bitmap = Load(bytes);
        // The last pixel of the last row shows that decoding got to the end. 299 * 7 is 2093,
        // which is 45 in eight bits.
        EXPECT_EQ(bitmap->PixelAddress(299, 1)->red, uint8_t(299 * 7)) << c.name;
    }
}

TEST(PngReaderPixels, HugeDeclaredImageWithTinyDataFailsWithoutHugeBuffers) {
    // 2^31-1 pixels declared in one row of 16-bit RGBA (16 GiB of row buffer),
    // with only the bitmap's own limit in force.
    const auto wide = PngBuilder().Ihdr(0x7FFFFFFF, 1, 16, 6).Idat({0}).Iend().Bytes();
    // Zero lifts the configurable limit, so the load gets as far as the missing data. The limit is
    // shared state: the checks below, and later tests, need the default back.
    SetMaxLoadPixels(0);
    EXPECT_EQ(LoadError(wide), "buffer error");
    SetMaxLoadPixels(kDefaultMaxLoadPixels);
    // 0x10000 squared is 2^32, which is 0 in 32 bits, so the pixel count has to be formed in a
    // wider type.
    const auto tooBig = PngBuilder().Ihdr(0x10000, 0x10000, 8, 6).Idat({0}).Iend().Bytes();
    EXPECT_EQ(LoadError(tooBig), "Image too big");
    // As a signed 32-bit number this width is -1.
    const auto wider = PngBuilder().Ihdr(0xFFFFFFFF, 1, 8, 0).Idat({0}).Iend().Bytes();
    EXPECT_EQ(LoadError(wider), "Image too big");
    // Both sides read as -16777212 when signed, and their product is positive, so testing the sign
    // of the product alone would let this image through.
    const auto both = PngBuilder().Ihdr(0xFF000004, 0xFF000004, 8, 0).Idat({0}).Iend().Bytes();
    EXPECT_EQ(LoadError(both), "Image too big");
}

// ---- animation ----------------------------------------------------------------------

std::vector<uint8_t> Actl(uint32_t frames, uint32_t plays) {
    // Payload of an acTL chunk: the frame count, then the number of plays, both big-endian.
    std::vector<uint8_t> data(8);
    StoreBE32(data.data(), frames);
    StoreBE32(data.data() + 4, plays);
    return data;
}

std::vector<uint8_t> Fctl(uint32_t sequence, uint32_t w, uint32_t h, uint32_t x = 0,
                          uint32_t y = 0) {
    // Sequence number, size and offset fill the first 20 bytes. The last six, which hold delay,
    // disposal and blending, stay zero.
    std::vector<uint8_t> data(26);
    StoreBE32(data.data(), sequence);
    StoreBE32(data.data() + 4, w);
    StoreBE32(data.data() + 8, h);
    StoreBE32(data.data() + 12, x);
    StoreBE32(data.data() + 16, y);
    return data;
}

TEST(PngReaderAnimation, FrameChunksAreValidated) {
    const auto row = RgbRow();
    auto start = [] {
        PngBuilder png;
        png.Ihdr(2, 1, 8, 2);
        return png;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // The image is 2x1, and a frame control ahead of IDAT must cover it exactly. The same 1x1
    // frame that fails with acTL loads without it, because frame chunks count for nothing until
    // acTL has declared an animation. Frames after IDAT may be smaller: the 1x1 one in the short
    // fdAT case passes, and the error comes from the data chunk, whose 2 bytes cannot hold its
    // 4-byte sequence number. A play count of 0x80000000 is negative as a signed number.
    const std::vector<Case> cases = {
        {"frame smaller than image",
         start().Chunk("acTL", Actl(1, 0)).Chunk("fcTL", Fctl(0, 1, 1)).Idat(row).Iend().Bytes(),
         "Main frame must match the image dimensions"},
        {"frame offset",
         start().Chunk("acTL", Actl(1, 0)).Chunk("fcTL", Fctl(0, 2, 1, 1)).Idat(row).Iend().Bytes(),
         "Main frame must match the image dimensions"},
        {"fcTL without acTL", start().Chunk("fcTL", Fctl(0, 1, 1)).Idat(row).Iend().Bytes(), ""},
        {"zero frames", start().Chunk("acTL", Actl(0, 0)).Idat(row).Iend().Bytes(),
         "Invalid frame count"},
        {"negative plays", start().Chunk("acTL", Actl(1, 0x80000000)).Idat(row).Iend().Bytes(),
         "Invalid loop count"},
        {"short acTL", start().Chunk("acTL", {0, 0, 0, 1}).Idat(row).Iend().Bytes(),
         "Invalid length for acTL chunk"},
        {"short fcTL",
         start().Chunk("acTL", Actl(1, 0)).Chunk("fcTL", {0, 0}).Idat(row).Iend().Bytes(),
         "Invalid length for fcTL chunk"},
        {"too many frames",
         start()
             .Chunk("acTL", Actl(1, 0))
             .Chunk("fcTL", Fctl(0, 2, 1))
             .Idat(row)
             .Chunk("fcTL", Fctl(1, 2, 1))
             .Iend()
             .Bytes(),
         "Actual frame count exceed defined count"},
        {"fdAT before fcTL",
         start().Chunk("acTL", Actl(1, 0)).Chunk("fdAT", {0, 0, 0, 1}).Idat(row).Iend().Bytes(),
         "Missing Frame Control chunk"},
        {"short fdAT",
         start()
             .Chunk("acTL", Actl(2, 0))
             .Chunk("fcTL", Fctl(0, 2, 1))
             .Idat(row)
             .Chunk("fcTL", Fctl(1, 1, 1))
             .Chunk("fdAT", {0, 0})
             .Iend()
             .Bytes(),
         "Invalid length for fdAT chunk"},
        {"fdAT without acTL is ignored", start().Idat(row).Chunk("fdAT", {0}).Iend().Bytes(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadError(c.bytes), c.error) << c.name;
}

// No frame control precedes IDAT, so the default image is not a frame: the count is 1 for the
// later fcTL, and the index is -1. The frame's payload 9, 9 is not a zlib stream, yet the load
// succeeds and the pixel is the red one from IDAT.
TEST(PngReaderAnimation, DefaultImageOutsideTheAnimationIsStillDecoded) {
    PngReader reader;
    const auto bytes = RgbStart()
                           .Chunk("acTL", Actl(1, 0))
                           .Idat(RgbRow())
                           .Chunk("fcTL", Fctl(1, 1, 1))
                           .Chunk("fdAT", {0, 0, 0, 2, 9, 9})
                           .Iend()
                           .Bytes();
    auto bitmap = Load(bytes, reader);
    EXPECT_EQ(*bitmap->PixelAddress(0, 0), (BgraPixel{0, 0, 255, 255}));
    EXPECT_EQ(reader.FrameCount(), 1);
    EXPECT_EQ(reader.DefaultFrameIndex(), -1);
}

// ---- robustness ------------------------------------------------------------------------

// Restamps every chunk's CRC, so that damage reaches the handlers and the pixels.
std::vector<uint8_t> RestampCrcs(std::vector<uint8_t> bytes) {
    // Starts after the 8-byte signature. A chunk takes 12 bytes besides its data: length, type and
    // CRC. With IHDR at 8 and 13 bytes of data, the CRC goes to 29 and the next chunk starts at
    // 33.
    for (size_t p = 8; p + 12 <= bytes.size();) {
        const uint32_t length = LoadBE32(&bytes[p]);
        // The length itself may be damaged. The loop condition keeps the subtraction from
        // wrapping, and adding to the length instead could overflow. From such a chunk on, the
        // bytes stay as they are.
        if (length > bytes.size() - p - 12) break;
        // A PNG CRC covers the type and the data, but not the length.
        uLong crc = crc32(0, &bytes[p + 4], 4);
        if (length) crc = crc32(crc, &bytes[p + 8], length);
        StoreBE32(&bytes[p + 8 + length], uint32_t(crc));
        p += 12 + length;
    }
    return bytes;
}

TEST(PngReaderRobustness, DamagedFilesFailWithAMessage) {
    if (!test::HaveTestData()) GTEST_SKIP();
    // A fixed seed, and mt19937 yields the same numbers on every platform, so each run damages the
    // same bytes.
    std::mt19937 random(20261215);
    for (const char* name : {"basn0g01", "basi0g02", "basn3p04", "basi3p08", "basn2c16", "basi4a16",
                             "basn6a08", "tbrn2c08", "s09i3p02", "ch1n3p04"}) {
        const auto original =
            test::ReadFileBytes(test::TestData(std::string("png/pngsuite/") + name + ".png"));
        // Odd rounds restamp the CRCs, so the damage gets past them to the chunk handlers and the
        // inflater; even rounds leave them, which exercises the CRC check itself. With ten files
        // this makes 3000 loads.
        for (int round = 0; round < 300; ++round) {
            auto bytes = original;
            const int changes = 1 + int(random() % 4);
            // Changes start at byte 8, as a damaged signature would end the load before any chunk
            // is read.
            for (int i = 0; i < changes; ++i)
                bytes[8 + random() % (bytes.size() - 8)] = uint8_t(random());
            // One round in five also cuts the file at a random place, never inside the signature.
            if (round % 5 == 0) bytes.resize(8 + random() % (bytes.size() - 8));
            // Anything but the reader's own errors escapes and fails the test.
            LoadError(round % 2 ? RestampCrcs(bytes) : bytes);
        }
    }
}

// ---- header info and draft -----------------------------------------------------------

TEST(PngReaderHeaderInfo, DepthsFollowColorType) {
    struct Case {
        uint8_t depth, type;
        int32_t color, alpha;
    };
    // Depth and colour type, then the expected colour and alpha bits per pixel. Colour counts all
    // channels together, so 16-bit RGB gives 48, but 16-bit grey is reported as 8, with or without
    // alpha. An indexed image reports its index size, and the undefined type 1 gives 0 for both
    // without an error.
    for (auto c : {Case{8, 6, 24, 8}, Case{16, 2, 48, 0}, Case{16, 4, 8, 16}, Case{4, 3, 4, 0},
                   Case{16, 0, 8, 0}, Case{8, 1, 0, 0}}) {
        MemoryStream stream(PngBuilder().Ihdr(300, 200, c.depth, c.type).Bytes());
        const ImageHeaderInfo info = PngReader().ReadHeaderInfo(stream);
        EXPECT_EQ(info.Width, 300);
        EXPECT_EQ(info.Height, 200);
        EXPECT_EQ(info.ColorDepth, c.color) << int(c.type) << "/" << int(c.depth);
        EXPECT_EQ(info.AlphaDepth, c.alpha) << int(c.type) << "/" << int(c.depth);
        // Signature, chunk length and type, then the 13 header bytes. The stream is left before
        // the CRC.
        EXPECT_EQ(stream.Position(), 8 + 8 + 13);
    }
    // Other formats produce zeroed information and not an exception, unlike a full load.
    MemoryStream notPng(std::vector<uint8_t>{'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8});
    const ImageHeaderInfo none = PngReader().ReadHeaderInfo(notPng);
    EXPECT_EQ(none.Width + none.Height + none.ColorDepth + none.AlphaDepth, 0);
}

TEST(PngReaderDraft, KeepsEveryKthRowDownToTheHint) {
    std::vector<uint8_t> raw;
    // Row y holds y and y+1, so the value of a draft pixel tells which source row it came from.
    for (int y = 0; y < 100; ++y) raw.insert(raw.end(), {0, uint8_t(y), uint8_t(y + 1)});
    MemoryStream stream(PngBuilder().Ihdr(2, 100, 8, 0).Idat(raw).Iend().Bytes());
    // The width hint is far beyond the image and has no effect. For a height hint of 30 the 100
    // rows come out as 50, so every second one is kept and draft row y is source row 2y, whose
    // second pixel is 2y+1. The full size is still reported.
    auto draft = PngReader::ReadDraft(stream, 9999, 30);
    EXPECT_EQ(draft.fullWidth, 2);
    EXPECT_EQ(draft.fullHeight, 100);
    ASSERT_EQ(draft.bitmap->Width(), 2);
    ASSERT_EQ(draft.bitmap->Height(), 50);
    for (int y = 0; y < 50; ++y) EXPECT_EQ(draft.bitmap->PixelAddress(1, y)->red, 2 * y + 1);
}

// ---- large images, whose rows are converted on a second thread --------------------

// side x side RGBA rows, every filter type in turn, bytes from a fixed sequence (so some
// pixels are fully transparent).
std::vector<uint8_t> LargeRgbaRows(uint32_t side) {
    // The top byte of each step is taken because the low bits of this generator repeat quickly.
    // The filter byte lies outside the sequence.
    std::vector<uint8_t> raw;
    uint32_t state = 12345;
    for (uint32_t y = 0; y < side; ++y) {
        raw.push_back(uint8_t(y % 5));
        for (uint32_t i = 0; i < side * 4; ++i) {
            state = state * 1103515245u + 12345u;
            raw.push_back(uint8_t(state >> 24));
        }
    }
    return raw;
}

// Gradients with a little noise, as photos are: compressed into blocks with codes of
// their own, where the second of two threads can start inflating.
std::vector<uint8_t> SmoothRgbaRows(uint32_t side) {
    std::vector<uint8_t> raw = LargeRgbaRows(side);
    for (size_t i = 0; i < raw.size(); ++i) {
        // Each row is side * 4 + 1 bytes long, so its filter byte sits at a multiple of that.
        // Overwriting it would replace the cycle of filter types with mostly unknown ones.
        if (i % (size_t(side) * 4 + 1) == 0) continue;  // the filter-type byte
        // The base rises by one every 4096 bytes, about once per row at a side of 1024, and wraps
        // at 256. The old random byte supplies noise of 0 to 7.
        raw[i] = uint8_t(i / 4096 + raw[i] % 8);
    }
    return raw;
}

// Noise is stored, so one thread inflates it; smooth rows are split between two.
TEST(PngReaderLarge, RowsInflatedAndConvertedOnTwoThreadsMatchLibpng) {
    // Gives about 4 MiB of unpacked rows.
    constexpr uint32_t kSide = 1024;
    for (const bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "noise");
        test::PngBuilder png;
        png.Ihdr(kSide, kSide, 8, 6)
            .Idat(smooth ? SmoothRgbaRows(kSide) : LargeRgbaRows(kSide))
            .Iend();
        const auto expected = test::DecodeWithLibpng(png.Bytes());
        ASSERT_TRUE(expected.ok);
        const auto bitmap = Load(png.Bytes());
        EXPECT_TRUE(test::TopDownBgra(*bitmap) == expected.bgra);
    }
}

// Every sample layout of the two-thread path (rows unfiltered on this thread, converted
// on the helper), at an odd width, against libpng.
TEST(PngReaderLarge, EverySampleLayoutOnTwoThreadsMatchesLibpng) {
    // At an odd width the 4-bit rows end in the middle of a byte.
    constexpr uint32_t kWidth = 1025, kHeight = 1024;
    struct Layout {
        uint8_t depth, colorType, channels;
    };
    // Depth, colour type and channels. The channel count has to agree with the colour type, as the
    // row size below is computed from it.
    for (const Layout layout :
         {Layout{8, 0, 1}, Layout{8, 4, 2}, Layout{8, 2, 3}, Layout{8, 6, 4}, Layout{16, 0, 1},
          Layout{16, 2, 3}, Layout{16, 6, 4}, Layout{4, 0, 1}}) {
        SCOPED_TRACE(std::to_string(layout.depth) + "-bit, colour type " +
                     std::to_string(layout.colorType));
        // Rounded up to whole bytes: 1025 samples of 4 bits are 4100 bits, which take 513 bytes.
        const size_t rowBytes = (size_t(kWidth) * layout.channels * layout.depth + 7) / 8;
        std::vector<uint8_t> raw;
        uint32_t state = 99;
        for (uint32_t y = 0; y < kHeight; ++y) {
            raw.push_back(uint8_t(y % 5));
            for (size_t i = 0; i < rowBytes; ++i) {
                state = state * 1103515245u + 12345u;
                // The unused low half of the last byte in a 4-bit row is random too, so it must
                // not show in the pixels.
                raw.push_back(uint8_t(state >> 24));
            }
        }
        test::PngBuilder png;
        png.Ihdr(kWidth, kHeight, layout.depth, layout.colorType).Idat(raw).Iend();
        const auto expected = test::DecodeWithLibpng(png.Bytes());
        ASSERT_TRUE(expected.ok);
        const auto bitmap = Load(png.Bytes());
        EXPECT_TRUE(test::TopDownBgra(*bitmap) == expected.bgra);
    }
}

}  // namespace
}  // namespace velmora

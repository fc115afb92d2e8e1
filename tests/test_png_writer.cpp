/*
 * Writes small bitmaps to memory as PNG and takes the bytes apart again to check what the writer
 * chose and stored. The usual path is to build pixels, call WritePng, split the result with
 * ParseChunks, and compare chunk order, header bytes and inflated rows with values worked out by
 * hand. Since ParseChunks also checks the signature and the CRCs, those tests cover the framing
 * too. Where whole images matter, libpng decodes the output instead, and the last test runs the
 * command line over a folder of sample files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "codecs/png/png_reader.h"
#include "codecs/png/png_writer.h"
#include "image/bitmap.h"
#include "platform/errors.h"
#include "tests/png_test_helpers.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// One chunk as its four-letter type and its payload. The length and CRC fields are consumed while
// parsing and not kept.
struct ParsedChunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Splits a PNG into its chunks, checking the signature and every CRC.
std::vector<ParsedChunk> ParseChunks(const std::vector<uint8_t>& bytes) {
    std::vector<ParsedChunk> chunks;
    const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes.begin()));
    size_t p = 8;
    // The smallest chunk takes 12 bytes: length, type and CRC at four bytes each, with no data.
    // IEND has that form, so exactly 12 remaining bytes must still be accepted.
    while (p + 12 <= bytes.size()) {
        const uint32_t length = LoadBE32(&bytes[p]);
        ParsedChunk chunk{
            std::string(bytes.begin() + p + 4, bytes.begin() + p + 8),
            std::vector<uint8_t>(bytes.begin() + p + 8, bytes.begin() + p + 8 + length)};
        // The CRC covers the type and the data but not the length field, so it starts at p + 4.
        // For a 13-byte IHDR it runs over 17 bytes.
        uLong crc = crc32(0, &bytes[p + 4], 4 + length);
        EXPECT_EQ(LoadBE32(&bytes[p + 8 + length]), uint32_t(crc)) << chunk.type;
        chunks.push_back(std::move(chunk));
        p += 12 + length;
    }
    // Fewer than 12 bytes after the last chunk end the loop unparsed, and this comparison reports
    // them.
    EXPECT_EQ(p, bytes.size());
    return chunks;
}

// Joins the types with single spaces, so one string comparison checks the presence, number and
// order of the chunks.
std::string ChunkTypes(const std::vector<ParsedChunk>& chunks) {
    std::string types;
    for (const auto& c : chunks) types += (types.empty() ? "" : " ") + c.type;
    return types;
}

// Returns the first match, or null when the type is absent, which is how tests see that an
// optional chunk was left out. The pointer refers into the vector and is valid only while that
// vector lives.
const ParsedChunk* Find(const std::vector<ParsedChunk>& chunks, const std::string& type) {
    for (const auto& c : chunks)
        if (c.type == type) return &c;
    return nullptr;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& compressed, size_t size) {
    // One spare byte lets a stream that is one byte too long inflate and show its real size.
    // Anything longer makes uncompress fail.
    std::vector<uint8_t> out(size + 1);
    uLongf length = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, compressed.data(), uLong(compressed.size())), Z_OK);
    out.resize(length);
    return out;
}

// The caller supplies the writer so that it can set options beforehand and read the alpha class or
// transparent key afterwards.
std::vector<uint8_t> WritePng(Bitmap& bitmap, PngWriter& writer) {
    MemoryStream stream;
    writer.Write(&stream, &bitmap);
    return stream.Bytes();
}

std::vector<uint8_t> WritePng(Bitmap& bitmap) {
    PngWriter writer;
    return WritePng(bitmap, writer);
}

std::unique_ptr<Bitmap> Filled(int32_t w, int32_t h, BgraPixel pixel) {
    auto bitmap = std::make_unique<Bitmap>(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) *bitmap->PixelAddress(x, y) = pixel;
    return bitmap;
}

// In IHDR the colour type follows four bytes each of width and height and one of bit depth, hence
// index 9. The at() calls throw if the chunk or byte is missing.
int ColorTypeOf(const std::vector<ParsedChunk>& chunks) {
    return chunks.at(0).data.at(9);
}

TEST(PngWriterLayout, OpaqueImageIsRgbWithUnfilteredRows) {
    auto bitmap = Filled(256, 256, {10, 20, 30, 255});
    const auto chunks = ParseChunks(WritePng(*bitmap));
    EXPECT_EQ(ChunkTypes(chunks), "IHDR IDAT IEND");
    const auto& ihdr = chunks[0].data;
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(LoadBE32(&ihdr[0]), 256u);
    EXPECT_EQ(LoadBE32(&ihdr[4]), 256u);
    // Bit depth 8 and colour type 2 (RGB), then zeros for the compression, filter and interlace
    // methods.
    EXPECT_EQ((std::vector<int>(ihdr.begin() + 8, ihdr.end())), (std::vector<int>{8, 2, 0, 0, 0}));
    // Each row is one filter byte plus 256 * 3 sample bytes, 769 in all.
    const auto raw = Inflate(chunks[1].data, 256 * 769);
    ASSERT_EQ(raw.size(), 256u * 769);
    for (size_t row = 0; row < 256; ++row) {
        EXPECT_EQ(raw[row * 769], 0);
        // Bitmap pixels are stored blue first while PNG wants red first, so {10, 20, 30} must come
        // out as 30, 20, 10.
        EXPECT_EQ((std::vector<int>{raw[row * 769 + 1], raw[row * 769 + 2], raw[row * 769 + 3]}),
                  (std::vector<int>{30, 20, 10}));
    }
}

TEST(PngWriterLayout, SinglePixelHasExactlyTheThreeChunks) {
    Bitmap bitmap(1, 1);
    *bitmap.PixelAddress(0, 0) = {3, 2, 1, 255};
    const auto chunks = ParseChunks(WritePng(bitmap));
    EXPECT_EQ(ChunkTypes(chunks), "IHDR IDAT IEND");
    EXPECT_EQ(Inflate(chunks[1].data, 4), (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_TRUE(chunks[2].data.empty());
}

TEST(PngWriterAlpha, ClassificationPicksColorTypeAndKey) {
    const BgraPixel red{0, 0, 255, 255}, black{0, 0, 0, 255}, clear{0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<BgraPixel> pixels;  // 2x2, top row first
        bool keepAlpha;
        AlphaClass alphaClass;
        int colorType;
        std::vector<uint8_t> trns;
    };
    // A key colour works only if all invisible pixels share one colour, no pixel is partly
    // transparent and no opaque pixel has that colour, because a reader hides every pixel that
    // matches the key. Otherwise the writer needs a full alpha channel. With keepAlpha off the
    // alpha values play no part in the choice.
    const std::vector<Case> cases = {
        {"opaque", {red, red, red, red}, true, AlphaClass::Opaque, 2, {}},
        {"shared invisible colour",
         {red, clear, clear, red},
         true,
         AlphaClass::KeyColor,
         2,
         {0, 0, 0, 0, 0, 0}},
        {"visible pixel has the key", {black, clear, red, red}, true, AlphaClass::FullAlpha, 6, {}},
        {"invisible colours differ",
         {{0, 0, 9, 0}, clear, red, red},
         true,
         AlphaClass::FullAlpha,
         6,
         {}},
        {"partial alpha", {red, {1, 2, 3, 128}, red, red}, true, AlphaClass::FullAlpha, 6, {}},
        {"alpha ignored", {red, clear, {1, 2, 3, 128}, red}, false, AlphaClass::Opaque, 2, {}},
    };
    for (const auto& c : cases) {
        Bitmap bitmap(2, 2);
        for (int i = 0; i < 4; ++i) *bitmap.PixelAddress(i % 2, i / 2) = c.pixels[size_t(i)];
        PngWriter writer;
        writer.SetKeepAlpha(c.keepAlpha);
        const auto bytes = WritePng(bitmap, writer);
        const auto chunks = ParseChunks(bytes);
        EXPECT_EQ(writer.AlphaClass(), c.alphaClass) << c.name;
        EXPECT_EQ(ColorTypeOf(chunks), c.colorType) << c.name;
        const ParsedChunk* trns = Find(chunks, "tRNS");
        // A missing tRNS counts as an empty payload, so the cases without a key also prove that no
        // chunk was written. An RGB key has three 16-bit samples, six bytes.
        EXPECT_EQ(trns ? trns->data : std::vector<uint8_t>{}, c.trns) << c.name;
        // Pixels are written as stored, invisible ones included.
        const size_t bpp = c.colorType == 6 ? 4 : 3;
        // Two rows of a filter byte and two pixels: 14 bytes for RGB, 18 with alpha. The second
        // pixel starts at 1 + bpp, after the filter byte and the first pixel.
        const auto raw = Inflate(Find(chunks, "IDAT")->data, 2 * (1 + 2 * bpp));
        const BgraPixel& second = c.pixels[1];
        EXPECT_EQ((std::vector<int>{raw[1 + bpp], raw[2 + bpp], raw[3 + bpp]}),
                  (std::vector<int>{second.red, second.green, second.blue}))
            << c.name;
    }
}

TEST(PngWriterAlpha, KeyIsTheLastFullyTransparentPixelInReadingOrder) {
    // Two invisible colours: the key is the later one, then found unusable.
    Bitmap bitmap(2, 1);
    *bitmap.PixelAddress(0, 0) = {1, 1, 1, 0};
    *bitmap.PixelAddress(1, 0) = {2, 2, 2, 0};
    PngWriter writer;
    WritePng(bitmap, writer);
    // Key samples are 16 bits wide, each 8-bit value multiplied by 257, so 2 becomes 514. Taking
    // the first pixel instead would give 257.
    EXPECT_EQ(writer.TransparentKey(), (Color16{514, 514, 514, 0}));
    EXPECT_EQ(writer.AlphaClass(), AlphaClass::FullAlpha);
}

TEST(PngWriterIndexed, PaletteFollowsFirstAppearanceColumnByColumn) {
    Bitmap bitmap(2, 2);
    const BgraPixel red{0, 0, 255, 255}, blue{255, 0, 0, 255}, clearGreen{0, 255, 0, 0};
    *bitmap.PixelAddress(0, 0) = red;
    *bitmap.PixelAddress(1, 0) = blue;
    *bitmap.PixelAddress(0, 1) = clearGreen;
    *bitmap.PixelAddress(1, 1) = red;
    PngWriter writer;
    writer.SetIndexedColor(true);
    const auto chunks = ParseChunks(WritePng(bitmap, writer));
    EXPECT_EQ(ChunkTypes(chunks), "IHDR PLTE tRNS IDAT IEND");
    EXPECT_EQ(chunks[0].data[8], 8);
    EXPECT_EQ(ColorTypeOf(chunks), 3);
    // Walking down column 0 first meets red and then green, and column 1 adds blue. A row-by-row
    // walk would have put blue second.
    EXPECT_EQ(chunks[1].data,
              (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255}));  // red, green, blue
    // Blue is opaque and comes last, so its entry is dropped. PNG readers treat palette entries
    // beyond the end of tRNS as opaque.
    EXPECT_EQ(chunks[2].data, (std::vector<uint8_t>{255, 0}));  // up to the last non-opaque
    // Each row is a filter byte and two palette indices: red, blue (0, 2), then green, red (1, 0).
    EXPECT_EQ(Inflate(chunks[3].data, 6), (std::vector<uint8_t>{0, 0, 2, 0, 1, 0}));
}

TEST(PngWriterIndexed, MoreThan256ColorsFailAfterTheSignature) {
    Bitmap bitmap(257, 1);
    // Blue wraps to 0 at x = 256, but green becomes 1 there, so all 257 colours are distinct and
    // the palette is exceeded by one.
    for (int32_t x = 0; x < 257; ++x)
        *bitmap.PixelAddress(x, 0) = {uint8_t(x), uint8_t(x / 256), 0, 255};
    PngWriter writer;
    writer.SetIndexedColor(true);
    MemoryStream stream;
    try {
        writer.Write(&stream, &bitmap);
        FAIL() << "no error";
    } catch (const PngError& e) {
        EXPECT_STREQ(e.what(), "Too many colors to use indexed PNG color type");
    }
    // The eight bytes are the signature alone. The error arrives before IHDR reaches the stream.
    EXPECT_EQ(stream.Bytes().size(), 8u);
}

TEST(PngWriterResolution, PhysicalSizeFollowsTheBitmapResolution) {
    struct Case {
        ResolutionUnit unit;
        float x, y;
        bool written;
        uint32_t px, py;
        uint8_t unitByte;
    };
    // Resolutions become whole pixels per metre by dropping the fraction: 96 / 0.0254 = 3779.5
    // gives 3779, and 37.8f lies just below 37.8, so it gives 3779 and not 3780. A zero on either
    // axis suppresses the chunk, yet 0.5 without a unit is written as 0. Negative values become 0
    // and huge ones stop at 0x7FFFFFFF.
    const std::vector<Case> cases = {
        {ResolutionUnit::PerCentimetre, 37.8f, 37.8f, true, 3779, 3779, 1},
        {ResolutionUnit::PerInch, 96, 72, true, 3779, 2834, 1},
        {ResolutionUnit::PerInch, 3837, 4980, true, 151062, 196062, 1},
        {ResolutionUnit::None, 1, 1, true, 1, 1, 0},
        {ResolutionUnit::None, 0.5f, 0.5f, true, 0, 0, 0},
        {ResolutionUnit::PerCentimetre, 0, 37.8f, false, 0, 0, 0},
        {ResolutionUnit::PerCentimetre, -5, 1e30f, true, 0, 0x7FFFFFFF, 1},
    };
    for (const auto& c : cases) {
        auto bitmap = Filled(1, 1, {0, 0, 0, 255});
        bitmap->SetResolutionUnit(c.unit);
        bitmap->SetResolution(c.x, c.y);
        const auto chunks = ParseChunks(WritePng(*bitmap));
        const ParsedChunk* phys = Find(chunks, "pHYs");
        ASSERT_EQ(phys != nullptr, c.written) << c.x;
        if (!phys) continue;
        // PNG requires pHYs to come before the first IDAT.
        EXPECT_EQ(ChunkTypes(chunks), "IHDR pHYs IDAT IEND");
        ASSERT_EQ(phys->data.size(), 9u);
        EXPECT_EQ(LoadBE32(&phys->data[0]), c.px) << c.x;
        EXPECT_EQ(LoadBE32(&phys->data[4]), c.py) << c.y;
        EXPECT_EQ(phys->data[8], c.unitByte) << c.x;
    }
}

TEST(PngWriterOptions, GreyAndWordSizedOutputsReadBackExactly) {
    // Grey pixels so that grey output loses nothing; one shared invisible colour.
    Bitmap bitmap(3, 2);
    // The invisible pixels are black and the darkest visible one is 7, so black can serve as the
    // key in each of the option sets below.
    const std::vector<BgraPixel> pixels = {{0, 0, 0, 0}, {90, 90, 90, 255}, {200, 200, 200, 255},
                                           {0, 0, 0, 0}, {7, 7, 7, 255},    {255, 255, 255, 255}};
    for (int i = 0; i < 6; ++i) *bitmap.PixelAddress(i % 3, i / 3) = pixels[size_t(i)];
    struct Case {
        bool gray, word;
        int depth, colorType;
        // A grey key is one 16-bit sample, two bytes, and an RGB key is three samples, six bytes.
        // This holds at both bit depths.
        std::vector<uint8_t> trns;
    };
    for (const Case& c : {Case{true, false, 8, 0, {0, 0}}, Case{true, true, 16, 0, {0, 0}},
                          Case{false, true, 16, 2, {0, 0, 0, 0, 0, 0}}}) {
        PngWriter writer;
        writer.SetGrayScale(c.gray);
        writer.SetWordSized(c.word);
        writer.SetCompressionLevel(clmax);
        const auto bytes = WritePng(bitmap, writer);
        const auto chunks = ParseChunks(bytes);
        EXPECT_EQ(chunks[0].data[8], c.depth);
        EXPECT_EQ(ColorTypeOf(chunks), c.colorType);
        EXPECT_EQ(Find(chunks, "tRNS")->data, c.trns);
        const auto reference = test::DecodeWithLibpng(bytes);
        ASSERT_TRUE(reference.ok);
        EXPECT_TRUE(reference.bgra == test::TopDownBgra(bitmap)) << c.gray << c.word;
    }

    // Partial alpha at 16 bits: every sample widened by 257.
    *bitmap.PixelAddress(0, 0) = {1, 2, 3, 4};
    PngWriter writer;
    writer.SetWordSized(true);
    const auto chunks = ParseChunks(WritePng(bitmap, writer));
    EXPECT_EQ(ColorTypeOf(chunks), 6);
    const auto raw = Inflate(Find(chunks, "IDAT")->data, 2 * (1 + 3 * 8));
    // After the filter byte the first pixel comes as red, green, blue, alpha with two bytes each.
    // Red 3 becomes 771, or 0x0303, so both of its bytes are 3.
    EXPECT_EQ((std::vector<uint8_t>(raw.begin(), raw.begin() + 9)),
              (std::vector<uint8_t>{0, 3, 3, 2, 2, 1, 1, 4, 4}));
}

TEST(PngWriterOptions, StoredLevelStillMakesAValidStream) {
    auto bitmap = Filled(64, 64, {1, 2, 3, 255});
    PngWriter writer;
    writer.SetCompressionLevel(clnone);
    const auto bytes = WritePng(*bitmap, writer);
    // Without compression the stream cannot be smaller than its 12288 sample bytes, which shows
    // that the level took effect.
    EXPECT_GT(bytes.size(), 64u * 64 * 3);
    EXPECT_TRUE(test::DecodeWithLibpng(bytes).bgra == test::TopDownBgra(*bitmap));
}

// Colour type the writer's rule gives a loaded bitmap (invisible pixels zeroed).
std::pair<int, bool> ExpectedColorType(const std::vector<uint8_t>& bgra) {
    // Returns the colour type and whether a tRNS key is expected. As invisible pixels are all
    // zero, the only possible key is black, and one opaque black pixel rules it out: clear plus
    // red gives {2, true}, clear plus black gives {6, false}.
    bool transparent = false, partial = false, opaqueBlack = false;
    for (size_t i = 0; i < bgra.size(); i += 4) {
        const uint8_t a = bgra[i + 3];
        transparent |= a == 0;
        partial |= a != 0 && a != 255;
        opaqueBlack |= a == 255 && bgra[i] == 0 && bgra[i + 1] == 0 && bgra[i + 2] == 0;
    }
    if (!transparent && !partial) return {2, false};
    if (partial || opaqueBlack) return {6, false};
    return {2, true};
}

TEST(PngWriterRoundTrip, EveryPngSuiteImageSurvivesTheCommandLine) {
    if (!test::HaveTestData()) GTEST_SKIP();
    test::TempDir dir;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(test::TestData("png/pngsuite"))) {
        const fs::path source = entry.path();
        // PngSuite marks its deliberately corrupt files with a leading x, and those have no image
        // to compare.
        if (source.extension() != ".png" || source.filename().string()[0] == 'x') continue;
        const fs::path output = dir / (source.stem().string() + ".png");
        const auto result = test::RunCli({"bmp", source.string(), "-o", output.string()});
        ASSERT_EQ(result.exitCode, 0) << source << result.output;
        // Source and output are both decoded by libpng, so the comparison does not depend on the
        // project's own reader.
        const auto expected = test::DecodeWithLibpng(test::ReadFileBytes(source));
        const auto written = test::DecodeWithLibpng(test::ReadFileBytes(output));
        ASSERT_TRUE(written.ok) << source;
        EXPECT_TRUE(written.bgra == expected.bgra) << source;
        const auto [colorType, key] = ExpectedColorType(expected.bgra);
        EXPECT_EQ(written.colorType, colorType) << source;
        EXPECT_EQ(written.bitDepth, 8) << source;
        EXPECT_EQ(written.hasTrns, key) << source;
        ++count;
    }
    // Guards against a missing or partial image folder, with which the loop would pass after
    // checking little or nothing.
    EXPECT_EQ(count, 162);
}

}  // namespace
}  // namespace velmora

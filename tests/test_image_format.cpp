/*
 * Checks how an image's format is chosen from its name and leading bytes, and which errors appear
 * when no codec can serve it. The detection tests wrap handmade byte vectors in a MemoryStream and
 * expect its position to be restored. The registry tests run each call through MessageOf and
 * compare the exact text, using a temporary directory where files are involved.
 */
#include "image/image_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/bitmap.h"
#include "image/codec_registry.h"
#include "platform/errors.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

// Takes the vector by value, so a test can pass a named one, change a byte and build the next
// stream from it.
MemoryStream StreamOf(std::vector<uint8_t> bytes) { return MemoryStream(std::move(bytes)); }

std::vector<uint8_t> PngSignature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

// A bare "png" counts as an extension just as ".jpeg" does. Only the last dot matters, so
// "archive.tar.png" is PNG.
TEST(FormatFromExtension, Table) {
    struct Case {
        const char* text;
        ImageFormat format;
    } cases[] = {
        {"photo.PNG", ifPng},         {"png", ifPng},
        {".jpeg", ifJpeg},            {"archive.tar.png", ifPng},
        {"dir.png/file", ifUnknown},  {"C:\\x.bmp\\a.Gif", ifGif},
        {"x.apng", ifPng},            {"a.pnm", ifUnknown},
        {"a.ppm", ifPortableAnyMap},  {"a.tiff", ifTiff},
        {"", ifUnknown},              {"a.webp", ifWebP},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFromExtension(c.text), c.format) << c.text;
}

// The result keeps its dot and its case, so ".PNG" comes back unfolded and any case folding is
// left to the code that uses it. A name that merely starts with a dot has no extension.
TEST(FileExtension, LastDotOfLastComponent) {
    EXPECT_EQ(FileExtension("a/b.c/d"), "");
    EXPECT_EQ(FileExtension("a/.png"), "");
    EXPECT_EQ(FileExtension("a/x.tar.PNG"), ".PNG");
}

TEST(DetectImageFormat, ContentAndExtensionScores) {
    auto png = PngSignature();
    std::vector<uint8_t> jpegHigh = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0};
    // Differs from jpegHigh only in the fourth byte. Both are paired with a png extension below,
    // so FF D8 FF has to outweigh the name whichever byte follows.
    std::vector<uint8_t> jpegLow = {0xFF, 0xD8, 0xFF, 0x10, 0, 0, 0, 0};
    // Bytes 2 to 5 hold the file size, low byte first. Here they say 1 for a vector of 10 bytes,
    // while the next one says 10; both must pass as BMP without help from the extension.
    std::vector<uint8_t> bmpWrongSize = {'B', 'M', 1, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bmpRightSize = {'B', 'M', 10, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0};
    std::vector<uint8_t> zip = {0x50, 0x4B, 3, 4, 0, 0, 0, 0};
    std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    std::vector<uint8_t> webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    // Icon and cursor differ only in the third byte, 1 or 2.
    std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 0, 0};
    std::vector<uint8_t> cur = {0, 0, 2, 0, 1, 0, 0, 0};
    struct Case {
        std::vector<uint8_t> bytes;
        const char* extension;
        ImageFormat expected;
    } cases[] = {
        {png, ".bmp", ifPng},       {jpegHigh, "png", ifJpeg},  {jpegLow, ".png", ifJpeg},
        {bmpWrongSize, "dat", ifBmp}, {bmpRightSize, "", ifBmp}, {gif, ".GIF", ifGif},
        {zip, "", ifOpenRaster},    {text, "", ifUnknown},      {webp, "", ifWebP},
        {ico, "", ifIco},           {cur, "", ifCur},           {{1, 2, 3, 4, 5, 6, 7}, "a.png", ifPng},
    };
    // The last case has seven bytes that match no signature, so its name alone makes it PNG. The
    // first is the reverse: a PNG signature beats the name ".bmp".
    for (auto& c : cases) {
        MemoryStream stream = StreamOf(c.bytes);
        EXPECT_EQ(DetectImageFormat(&stream, c.extension), c.expected) << c.extension;
        EXPECT_EQ(stream.Position(), 0);
    }
}

TEST(DetectImageFormat, StartsAtTheCurrentPositionAndReturnsThere) {
    std::vector<uint8_t> bytes = {1, 2, 3};
    auto png = PngSignature();
    bytes.insert(bytes.end(), png.begin(), png.end());
    MemoryStream stream = StreamOf(bytes);
    // Skips the three filler bytes. Detection has to read from here, not from the start of the
    // stream, and come back to 3 rather than 0.
    stream.Seek(3);
    EXPECT_EQ(DetectImageFormat(&stream, ""), ifPng);
    EXPECT_EQ(stream.Position(), 3);
    // Without a stream the name alone decides.
    EXPECT_EQ(DetectImageFormat(nullptr, "x.ico"), ifIco);
}

TEST(DetectImageFormat, AvifAndLayeredImageSignatures) {
    // The first four bytes give a box size of 32, more than the 12 bytes present; the brand after
    // "ftyp" is enough.
    std::vector<uint8_t> avif = {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'};
    MemoryStream avifStream = StreamOf(avif);
    EXPECT_EQ(DetectImageFormat(&avifStream, ""), ifAvif);

    // Signature, then ten header words: h0 = h6 = 0, h1, h5, h9 within the file.
    std::vector<uint8_t> layered = {0x4C, 0x61, 0x7A, 0x50, 0x61, 0x69, 0x6E, 0x74};
    // Eight signature bytes and ten words of four bytes make 48. The zero fill already meets the
    // conditions on the other words.
    layered.resize(8 + 40, 0);
    // h1 starts at byte 12, low byte first. A value of 10 lies within the 48 bytes, whereas the
    // 200 set below does not, and that alone turns the result to unknown despite the intact
    // signature.
    layered[8 + 4] = 10;
    MemoryStream layeredStream = StreamOf(layered);
    EXPECT_EQ(DetectImageFormat(&layeredStream, ""), ifLzp);
    layered[8 + 4] = 200;  // h1 beyond the file
    MemoryStream tooLong = StreamOf(layered);
    EXPECT_EQ(DetectImageFormat(&tooLong, ""), ifUnknown);
}

// Targa has no signature at its start, so a bare 18-byte header must be recognised by its field
// values.
TEST(DetectImageFormat, TargaHeader) {
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 2;    // true colour
    tga[16] = 32;  // bits per pixel
    tga[17] = 8;   // alpha bits
    MemoryStream stream = StreamOf(tga);
    EXPECT_EQ(DetectImageFormat(&stream, ""), ifTarga);
}

using test::MessageOf;

TEST(CodecRegistry, MessagesForFormatsWithoutCodec) {
    EXPECT_EQ(MessageOf([] { CreateReaderFor(ifUnknown); }), "The image format is unknown.");
    EXPECT_EQ(MessageOf([] { CreateReaderFor(ifOpenRaster); }),
              "You need to register the OpenRaster format to read this image.");
#if !defined(VELMORA_WITH_SVG) && defined(_WIN32)
    EXPECT_EQ(MessageOf([] { CreateReaderFor(ifSvg); }),
              "SVG drawings are not supported on Windows");
#elif !defined(VELMORA_WITH_SVG)
    EXPECT_EQ(MessageOf([] { CreateReaderFor(ifSvg); }),
              "SVG drawings are not supported in this build");
#endif
    EXPECT_EQ(MessageOf([] { CreateReaderFor(ifPaintDotNet); }),
              "You need to register the Paint.NET format to read this image.");
    // TIFF is a format the extension table knows, yet it has no reader, so it gets the general
    // message instead of one naming the format.
    EXPECT_EQ(MessageOf([] { CreateReaderFor(ifTiff); }),
              "The image reader is not registered for this image format.");
    // The writer's text has no full stop, unlike the reader's above; the comparison is exact.
    EXPECT_EQ(MessageOf([] { CreateWriterFor(ifUnknown, false); }), "The image format is unknown");
    EXPECT_EQ(MessageOf([] { CreateWriterFor(ifPhoxo, false); }),
              "You need to register the Phoxo format to write with this image format.");
    EXPECT_EQ(MessageOf([] { CreateWriterFor(ifGif, false); }),
              "The image writer is not registered for this image format.");
    Bitmap big(200, 200);
    EXPECT_EQ(MessageOf([&] { CreateWriterForFile(big, "a.xpm"); }),
              "Image is too big to be saved as XPM");
}

// A save can be refused for a missing writer or for a name without an extension. In both cases the
// directory must still be empty afterwards.
TEST(CodecRegistry, RefusedSaveCreatesNoFile) {
    test::TempDir dir;
    Bitmap bitmap(1, 1);
    EXPECT_EQ(MessageOf([&] { bitmap.SaveToFile((dir / "out.gif").string()); }),
              "The image writer is not registered for this image format.");
    EXPECT_EQ(MessageOf([&] { bitmap.SaveToFile((dir / "out").string()); }),
              "The image format is unknown");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(CodecRegistry, LoadErrors) {
    test::TempDir dir;
    const std::string missing = (dir / "missing.png").string();
    EXPECT_EQ(MessageOf([&] { Bitmap b(missing); }),
              "Unable to open file \"" + missing + "\": No such file or directory");
    const std::string text = (dir / "notes").string();
    test::WriteFileBytes(text, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    EXPECT_EQ(MessageOf([&] { Bitmap b(text); }), "The image format is unknown.");
    // The seven bytes match no signature, so the name selects PNG and the load then fails on the
    // content. The extensionless text file above fails earlier, with no format to try.
    const std::string shortPng = (dir / "a.png").string();
    test::WriteFileBytes(shortPng, {1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(MessageOf([&] { Bitmap b(shortPng); }), "Wrong image format");
}

TEST(ImageReader, MissingStream) {
    auto reader = CreateReaderFor(ifPng);
    Bitmap bitmap;
    EXPECT_EQ(MessageOf([&] { reader->Read(nullptr, bitmap); }), "No stream to write to");
}

}  // namespace
}  // namespace velmora

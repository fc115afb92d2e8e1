// One pixel limit for every load, decided from the header before any pixel
// buffer or decoder memory exists; an output that can never be written fails
// just as early; running out of memory is a message.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/commands.h"
#include "convert/icon_export.h"
#include "codecs/jpeg/jpeg_reader.h"
#include "image/bitmap.h"
#include "platform/endian.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

void Append16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Append32(Bytes& out, uint32_t v) {
    Append16(out, v & 0xFFFF);
    Append16(out, v >> 16);
}

void AppendBE32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// A GIF whose only image is w x h with a few bytes of data.
Bytes Gif(uint16_t w, uint16_t h) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    Append16(out, w);
    Append16(out, h);
    out.insert(out.end(), {0, 0, 0, 0x2C, 0, 0, 0, 0});
    Append16(out, w);
    Append16(out, h);
    out.insert(out.end(), {0, 2, 1, 0x44, 0, 0x3B});
    return out;
}

// A BMP with a 40-byte header, a one-entry colour table at 8 bits, and `data`.
Bytes Bmp(int32_t w, int32_t h, uint16_t bits, uint32_t compression, const Bytes& data) {
    const uint32_t table = bits <= 8 ? 4 : 0;
    Bytes out = {'B', 'M'};
    Append32(out, uint32_t(54 + table + data.size()));
    Append32(out, 0);
    Append32(out, 54 + table);
    Append32(out, 40);
    Append32(out, uint32_t(w));
    Append32(out, uint32_t(h));
    Append16(out, 1);
    Append16(out, bits);
    Append32(out, compression);
    Append32(out, uint32_t(data.size()));
    Append32(out, 2835);
    Append32(out, 2835);
    Append32(out, table / 4);
    Append32(out, 0);
    if (table) Append32(out, 0x00FF0000);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void AppendChunk(Bytes& out, const char* type, const Bytes& data) {
    AppendBE32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    AppendBE32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Signature, IHDR and IEND: everything a decoder needs to see the size.
Bytes Png(uint32_t w, uint32_t h, uint8_t bitDepth, uint8_t colourType, uint8_t interlace = 0) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    AppendBE32(header, w);
    AppendBE32(header, h);
    header.insert(header.end(), {bitDepth, colourType, 0, 0, interlace});
    AppendChunk(out, "IHDR", header);
    AppendChunk(out, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    AppendChunk(out, "IEND", {});
    return out;
}

// An icon file of one image; `type` 1 for an icon, 2 for a cursor.
Bytes Icon(const Bytes& image, uint16_t type = 1) {
    Bytes out;
    Append16(out, 0);
    Append16(out, type);
    Append16(out, 1);
    out.insert(out.end(), {0, 0, 0, 0});
    Append16(out, 1);
    Append16(out, 32);
    Append32(out, uint32_t(image.size()));
    Append32(out, 22);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

// The DIB of an icon entry: a header whose height counts the AND mask too.
Bytes Dib(int32_t w, int32_t h) {
    Bytes bmp = Bmp(w, 2 * h, 32, 0, {});
    return Bytes(bmp.begin() + 14, bmp.end());
}

// A real JPEG from the test images with another size in its frame header.
Bytes JpegDeclaring(const std::string& file, uint16_t w, uint16_t h) {
    Bytes bytes = test::ReadFileBytes(test::TestData(file));
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = uint8_t(h >> 8);
            bytes[i + 6] = uint8_t(h);
            bytes[i + 7] = uint8_t(w >> 8);
            bytes[i + 8] = uint8_t(w);
            return bytes;
        }
    }
    return {};
}

constexpr const char* kBaselineJpeg = "jpeg/samples/hopper.jpg";
constexpr const char* kProgressiveJpeg = "jpeg/mozilla/jpg-progressive.jpg";

class LoadLimits : public ::testing::Test {
protected:
    void TearDown() override { SetMaxLoadPixels(kDefaultMaxLoadPixels); }
    test::TempDir dir_;

    std::string Write(const std::string& name, const Bytes& bytes) {
        const auto path = dir_ / name;
        test::WriteFileBytes(path, bytes);
        return path.string();
    }
};

struct RefusedCase {
    std::string name;  // file name, extension included
    Bytes (*make)();
    std::string message;
};

std::string OverLimit(int64_t w, int64_t h) {
    return "Image too big (" + std::to_string(w) + " x " + std::to_string(h) +
           " pixels; the limit is 268435456)";
}

const RefusedCase kRefused[] = {
    {"gif_30000.gif", [] { return Gif(30000, 30000); }, OverLimit(30000, 30000)},
    {"gif_65535x32767.gif", [] { return Gif(65535, 32767); }, OverLimit(65535, 32767)},
    {"gif_65535.gif", [] { return Gif(65535, 65535); }, "Image too big"},
    {"bmp_wide.bmp", [] { return Bmp(2147483647, 1, 24, 0, {}); }, OverLimit(2147483647, 1)},
    {"bmp_tall_topdown.bmp", [] { return Bmp(2, -2147483647 - 1, 24, 0, {}); }, "Image too big"},
    {"bmp_rle8.bmp",
     [] {
         return Bmp(30000, 30000, 8, 1, {0, 1});
     },
     OverLimit(30000, 30000)},
    {"bmp_rle4.bmp",
     [] {
         return Bmp(20000, 20000, 4, 2, {0, 1});
     },
     OverLimit(20000, 20000)},
    {"png_1bit.png", [] { return Png(37000, 37000, 1, 0); }, OverLimit(37000, 37000)},
    {"png_rgba_interlaced.png", [] { return Png(20000, 20000, 8, 6, 1); }, OverLimit(20000, 20000)},
    {"png_wide.png", [] { return Png(0x80000000u, 1, 8, 6); }, "Image too big"},
    {"jpeg_baseline.jpg", [] { return JpegDeclaring(kBaselineJpeg, 20000, 20000); },
     OverLimit(20000, 20000)},
    {"jpeg_progressive.jpg", [] { return JpegDeclaring(kProgressiveJpeg, 20000, 20000); },
     OverLimit(20000, 20000)},
    {"jpeg_progressive_46340.jpg", [] { return JpegDeclaring(kProgressiveJpeg, 46340, 46340); },
     OverLimit(46340, 46340)},
    {"ico_png.ico", [] { return Icon(Png(30000, 30000, 1, 0)); }, OverLimit(30000, 30000)},
    // DIB entries hold at most 256 x 256 pixels, which their header shows.
    {"ico_dib.ico", [] { return Icon(Dib(30000, 30000)); }, "Invalid image size"},
    {"cur_png.cur", [] { return Icon(Png(40000, 20000, 8, 6), 2); }, OverLimit(40000, 20000)},
};

class RefusedFromHeader : public LoadLimits, public ::testing::WithParamInterface<RefusedCase> {};

// Each file is refused with its declared size before anything is allocated for
// it: the bitmap stays empty, and both commands give the same message.
TEST_P(RefusedFromHeader, BothCommandsRefuseBeforeAllocating) {
    const RefusedCase& c = GetParam();
    if (c.name.starts_with("jpeg") && !test::HaveTestData()) GTEST_SKIP() << "no test images";
    const std::string source = Write(c.name, c.make());
    Bitmap bitmap;
    EXPECT_EQ(test::MessageOf([&] { bitmap.LoadFromFile(source); }), c.message);
    EXPECT_EQ(bitmap.PixelData(), nullptr);
    const auto bmp = dir_ / "out.bmp";
    EXPECT_EQ(test::MessageOf([&] { ConvertToBmp(source, bmp.string()); }), c.message);
    EXPECT_FALSE(std::filesystem::exists(bmp));
    EXPECT_EQ(test::MessageOf([&] { ExportIco(source, (dir_ / "out.ico").string()); }), c.message);
}

INSTANTIATE_TEST_SUITE_P(CraftedFiles, RefusedFromHeader, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return test::TestNameOf(info.param.name); });

TEST_F(LoadLimits, LimitIsSetForTheWholeProgramAndZeroKeepsOnlyTheBitmapsOwn) {
    const std::string gif = Write("small.gif", Gif(20, 10));
    const std::string icon = Write("small.ico", Icon(Png(20, 10, 8, 6)));
    SetMaxLoadPixels(199);
    EXPECT_EQ(test::MessageOf([&] { Bitmap b(gif); }),
              "Image too big (20 x 10 pixels; the limit is 199)");
    EXPECT_EQ(test::MessageOf([&] { Bitmap b(icon); }),
              "Image too big (20 x 10 pixels; the limit is 199)");
    SetMaxLoadPixels(200);
    EXPECT_EQ(Bitmap(gif).Width(), 20);
    SetMaxLoadPixels(0);
    EXPECT_EQ(Bitmap(gif).Height(), 10);
    EXPECT_EQ(test::MessageOf([&] { Bitmap b(Write("huge.gif", Gif(65535, 65535))); }),
              "Image too big");
}

// With only the bitmap's limit left, the BMP writer's own limit (a file over
// 4 GiB) is known from the header and fails before anything is decoded.
TEST_F(LoadLimits, OutputThatCannotBeWrittenFailsFromTheHeader) {
    SetMaxLoadPixels(0);
    for (const auto& [name, bytes] : {std::pair{"wide.bmp", Bmp(2147483647, 1, 24, 0, {})},
                                      std::pair{"big.gif", Gif(65535, 32767)}}) {
        SCOPED_TRACE(name);
        const std::string source = Write(name, bytes);
        const auto out = dir_ / "out.bmp";
        EXPECT_EQ(test::MessageOf([&] { ConvertToBmp(source, out.string()); }), "Image too big");
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Saved as XPM: that format's limit of 32768 pixels, before any decoding.
    EXPECT_EQ(test::MessageOf([&] {
                  ConvertToBmp(Write("pic.gif", Gif(200, 200)), (dir_ / "pic.xpm").string());
              }),
              "Image is too big to be saved as XPM");
}

// Data after the image is never read: a JPEG followed by a gigabyte of holes
// loads as the plain JPEG does, and the reader stops near the image's end.
TEST_F(LoadLimits, JpegWithSparseTailReadsOnlyTheImage) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    const Bytes jpeg = test::ReadFileBytes(test::TestData(kBaselineJpeg));
    const std::string plain = Write("plain.jpg", jpeg);
    const std::string tailed = Write("tailed.jpg", jpeg);
    std::filesystem::resize_file(tailed, uint64_t(1) << 30);

    Bitmap expected(plain);
    auto stream = FileStream::OpenRead(tailed);
    Bitmap bitmap;
    JpegReader reader;
    bitmap.LoadFromStream(*stream, reader);
    EXPECT_LT(stream->Position(), int64_t(jpeg.size()) + (1 << 20));
    EXPECT_EQ(test::TopDownBgra(bitmap), test::TopDownBgra(expected));
    EXPECT_EQ(bitmap.ResolutionX(), expected.ResolutionX());
}

// An icon reads only as far as its images reach (or, when a directory size
// falls short, on to the end as before), and gives what it gave without the tail.
TEST_F(LoadLimits, IconWithSparseTailLoadsAsWithout) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    for (const char* name :
         {"ico/samples/2png.ico", "ico/samples/bmp-32bpp-alpha.ico",
          "ico/samples/Bad_smile-incorrect-image-length.ico", "ico/cur/deerstalker.cur"}) {
        SCOPED_TRACE(name);
        const Bytes icon = test::ReadFileBytes(test::TestData(name));
        const std::string tailed = Write("tailed.ico", icon);
        std::filesystem::resize_file(tailed, icon.size() + (16 << 20));
        Bitmap expected(test::TestData(name));
        Bitmap bitmap(tailed);
        EXPECT_EQ(test::TopDownBgra(bitmap), test::TopDownBgra(expected));
    }
}

// Memory running out is reported with the declared size, never as
// std::bad_alloc or a decoder's error.
TEST_F(LoadLimits, OutOfMemoryIsAMessage) {
    if (!test::HaveShell()) GTEST_SKIP() << "the memory limit is a POSIX shell's";
    const std::string cli = VELMORA_CLI;
    for (const auto& [name, bytes] :
         {std::pair{"huge.gif", Gif(30000, 30000)},
          std::pair{"huge.jpg", test::HaveTestData() ? JpegDeclaring(kProgressiveJpeg, 30000, 30000)
                                                     : Gif(30000, 30000)}}) {
        SCOPED_TRACE(name);
        const std::string source = Write(name, bytes);
        const std::string command = "ulimit -v 1048576; exec '" + cli + "' ico --max-pixels 0 '" +
                                    source + "' -o '" + (dir_ / "out.ico").string() + "' 2>&1";
        const std::optional<test::CliResult> result = test::RunShell(command);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->exitCode, 1);
        EXPECT_EQ(result->output,
                  "velmora-cli: " + source + ": Not enough memory to load a 30000 x 30000 image\n");
    }
}

TEST_F(LoadLimits, CommandLineSetsTheLimitForOneRun) {
    const std::string gif = Write("pic.gif", Gif(20, 10));
    const std::string out = (dir_ / "pic.bmp").string();
    test::CliResult r = test::RunCli({"bmp", "--max-pixels", "100", gif, "-o", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output,
              "velmora-cli: " + gif + ": Image too big (20 x 10 pixels; the limit is 100)\n");
    r = test::RunCli({"bmp", "--max-pixels=200", gif, "-o", out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* bad : {"-1", "ten", ""}) {
        r = test::RunCli({"bmp", "--max-pixels", bad, gif, "-o", out});
        EXPECT_EQ(r.exitCode, 2) << bad;
    }
    EXPECT_EQ(test::RunCli({"bmp", gif, "--max-pixels"}).exitCode, 2);
    EXPECT_NE(test::RunCli({"--help"}).output.find("--max-pixels N"), std::string::npos);
}

}  // namespace
}  // namespace velmora

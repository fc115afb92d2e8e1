#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "codecs/svg/svg_document.h"
#include "codecs/svg/svg_reader.h"
#include "image/bitmap.h"
#include "platform/errors.h"
#include "tests/icon_fixtures.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::unique_ptr<Bitmap> Load(const std::string& svg) {
    MemoryStream stream(BytesOf(svg));
    SvgReader reader;
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->LoadFromStream(stream, reader);
    return bitmap;
}

TEST(SvgReader, RendersAtItsOwnSize) {
    const std::string ns = "xmlns='http://www.w3.org/2000/svg'";
    const struct {
        std::string svg;
        int32_t width, height;
    } cases[] = {
        {"<svg " + ns + " width='30' height='20'/>", 30, 20},
        {"<svg " + ns + " width='10.2' height='3' viewBox='0 0 90 90'/>", 11, 3},
        {"<svg " + ns + " width='1in' height='0.5in'/>", 96, 48},
        {"<svg " + ns + " viewBox='0 0 40 50'/>", 40, 50},
        {"<svg " + ns + " width='100%' height='100%' viewBox='5 5 12 7'/>", 12, 7},
        {"<svg " + ns + "/>", 256, 256},
        {" \n<svg " + ns + " width='2' height='1'/>", 2, 1},
        {"\xEF\xBB\xBF<?xml version='1.0'?><svg " + ns + " width='0' height='5'/>", 256, 256},
    };
    for (const auto& c : cases) {
        const auto bitmap = Load(c.svg);
        EXPECT_EQ(bitmap->Width(), c.width) << c.svg;
        EXPECT_EQ(bitmap->Height(), c.height) << c.svg;
    }
}

TEST(SvgReader, PixelsAreStraightAndInvisibleOnesCleared) {
    const auto bitmap = Load(
        "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'>"
        "<rect width='2' height='2' fill='#4080c0' fill-opacity='0.5'/></svg>");
    const BgraPixel half = *bitmap->PixelAddress(0, 0);
    EXPECT_NEAR(half.red, 0x40, 1);
    EXPECT_NEAR(half.green, 0x80, 1);
    EXPECT_NEAR(half.blue, 0xC0, 1);
    EXPECT_NEAR(half.alpha, 128, 1);
    EXPECT_EQ(*bitmap->PixelAddress(3, 1), TransparentPixel);
}

TEST(SvgReader, FailuresAreOneLineImageErrors) {
    const struct {
        const char* svg;
        const char* start;
    } cases[] = {
        {"<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>", "XML parse error: "},
        {"<?xml version='1.0'?><html/>", "XML does not have <svg> root"},
        {"plain text", "Wrong image format"},
        {"<svg xmlns='http://www.w3.org/2000/svg' width='40000' height='2'/>",
         "Image too big (40000 x 2 pixels; the renderer draws at most 32767 pixels a side)"},
    };
    for (const auto& c : cases) {
        const std::string message = test::MessageOf([&] { Load(c.svg); });
        EXPECT_EQ(message.rfind(c.start, 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    EXPECT_THROW(Load("<svg><g></svg>"), ImageError);
}

TEST(SvgReader, LoadByNameMatchesRsvgConvert) {
    if (!test::HaveProgram("rsvg-convert")) GTEST_SKIP() << "rsvg-convert not installed";
    test::TempDir dir;
    const std::string svg = std::string(VELMORA_SOURCE_DIR) + "/tests/data/svg/logo.svg";
    const std::string reference = (dir / "reference.png").string();
    ASSERT_EQ(std::system(("rsvg-convert '" + svg + "' -o '" + reference + "'").c_str()), 0);
    const Bytes expected = test::TopDownBgra(Bitmap(reference));
    const Bytes actual = test::TopDownBgra(Bitmap(svg));
    ASSERT_EQ(actual.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < actual.size(); ++i)
        worst = std::max(worst, std::abs(int(actual[i]) - int(expected[i])));
    EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace velmora

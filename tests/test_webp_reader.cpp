#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "convert/webp_export.h"
#include "codecs/webp/webp_reader.h"
#include "image/bitmap.h"
#include "platform/errors.h"
#include "tests/icon_fixtures.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

std::string Fixture(const std::string& name) {
    return std::string(VELMORA_SOURCE_DIR) + "/tests/data/webp/" + name;
}

// The pixels of a PAM file (dwebp -pam) as top-down B, G, R, A bytes, invisible ones cleared
// as a load by file name gives them.
Bytes PamPixels(const Bytes& file, int32_t& width, int32_t& height) {
    const std::string text(file.begin(), file.end());
    const size_t end = text.find("ENDHDR\n");
    if (end == std::string::npos) return {};
    std::istringstream header(text.substr(0, end));
    std::string key;
    int depth = 0;
    while (header >> key) {
        if (key == "WIDTH") header >> width;
        if (key == "HEIGHT") header >> height;
        if (key == "DEPTH") header >> depth;
    }
    Bytes pixels;
    for (size_t i = end + 7; i + size_t(depth) <= file.size(); i += size_t(depth)) {
        const uint8_t alpha = depth == 4 ? file[i + 3] : 255;
        if (alpha == 0)
            pixels.insert(pixels.end(), {0, 0, 0, 0});
        else
            pixels.insert(pixels.end(), {file[i + 2], file[i + 1], file[i], alpha});
    }
    return pixels;
}

class WebPFixture : public testing::TestWithParam<const char*> {};

TEST_P(WebPFixture, DecodesAsDwebpDoes) {
    if (!test::HaveProgram("dwebp") || !test::HaveProgram("webpmux"))
        GTEST_SKIP() << "dwebp or webpmux (webp) not installed";
    test::TempDir dir;
    std::string still = Fixture(GetParam());
    // dwebp refuses animations: its answer for the first frame on its own stands in.
    if (std::string(GetParam()) == "animated.webp") {
        still = (dir / "first.webp").string();
        ASSERT_EQ(std::system(("webpmux -get frame 1 '" + Fixture(GetParam()) + "' -o '" + still +
                               "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }
    const std::string pam = (dir / "reference.pam").string();
    ASSERT_EQ(std::system(("dwebp -pam '" + still + "' -o '" + pam + "' >/dev/null 2>&1").c_str()),
              0);
    int32_t width = 0, height = 0;
    const Bytes expected = PamPixels(test::ReadFileBytes(pam), width, height);

    const Bitmap bitmap(Fixture(GetParam()));
    EXPECT_EQ(bitmap.Width(), width);
    EXPECT_EQ(bitmap.Height(), height);
    EXPECT_TRUE(test::TopDownBgra(bitmap) == expected);
}

INSTANTIATE_TEST_SUITE_P(Files, WebPFixture,
                         testing::Values("lossy.webp", "lossless.webp", "alpha.webp",
                                         "animated.webp"),
                         [](const auto& info) { return test::TestNameOf(info.param); });

TEST(WebPReader, AlphaIsStraightAndOpaqueFilesAreOpaque) {
    EXPECT_FALSE(Bitmap(Fixture("lossy.webp")).HasTransparency());
    const Bitmap alpha(Fixture("lossless.webp"));
    EXPECT_TRUE(alpha.HasPartialTransparency());
}

TEST(WebPReader, DamagedFilesFailWithImageErrors) {
    const Bytes whole = test::ReadFileBytes(Fixture("lossy.webp"));
    Bytes damaged = whole;
    damaged[23] = 0;  // the key frame's start code
    Bytes animation = test::ReadFileBytes(Fixture("animated.webp"));
    animation.resize(animation.size() / 2);
    const struct {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"truncated", Bytes(whole.begin(), whole.begin() + 40), "Truncated WebP data"},
        {"damaged", damaged, "Corrupted WebP data"},
        {"half an animation", animation, "Corrupted WebP animation"},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.bytes);
        WebPReader reader;
        Bitmap bitmap;
        try {
            bitmap.LoadFromStream(stream, reader);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const ImageError& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
}

TEST(WebPReader, WebPSourceReencodesThroughTheEncoder) {
    if (!test::HaveProgram("cwebp")) GTEST_SKIP() << "cwebp not installed";
    test::TempDir dir;
    const std::string out = (dir / "again.webp").string();
    RunWebpEncoder("/usr/bin/cwebp", Fixture("alpha.webp"), out, 100, 6, [](const std::string&) {});
    const Bitmap again(out);
    EXPECT_EQ(again.Width(), 32);
    EXPECT_TRUE(again.HasTransparency());
}

}  // namespace
}  // namespace velmora

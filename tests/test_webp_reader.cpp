/*
 * Checks the WebP reader against dwebp's pixels, against animations assembled byte by byte, and
 * against files that must be refused. The builders nest: Chunk frames a payload, Frame and
 * Animation wrap picture chunks cut from still fixtures by PictureOf, Riff closes the container,
 * and Loaded feeds the bytes to WebPReader from memory. Loads by file name and through Loaded both
 * clear invisible pixels, so their results can be compared byte for byte. Refusals are matched by
 * exact message text, so rewording an error in the reader breaks tests here. Tests that need
 * outside programs skip themselves when those are not installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "codecs/webp/webp_reader.h"
#include "convert/webp_export.h"
#include "image/bitmap.h"
#include "image/codec_registry.h"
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
    // The header is text and the pixels are binary, so the first ENDHDR line divides them. Without
    // it the result is empty and width and height keep the caller's values.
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
    // The 7 skips ENDHDR and its newline. Samples come as R, G, B and, at depth 4, alpha; at other
    // depths the pixel counts as opaque. The bound drops an incomplete last pixel instead of
    // reading past the end.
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

// Only the exact name animated.webp is cut down to its first frame above; another animation added
// here would need the same treatment before dwebp accepts it.
INSTANTIATE_TEST_SUITE_P(Files, WebPFixture,
                         testing::Values("lossy.webp", "lossless.webp", "alpha.webp",
                                         "animated.webp"),
                         [](const auto& info) { return test::TestNameOf(info.param); });

TEST(WebPReader, IsRegisteredUnderItsFormatName) {
    EXPECT_EQ(GetFormatInfo(ifWebP).description, "WebP Image Format");
    EXPECT_EQ(GetFormatInfo(ifWebP).extensions, "webp");
}

TEST(WebPReader, AlphaIsStraightAndOpaqueFilesAreOpaque) {
    EXPECT_FALSE(Bitmap(Fixture("lossy.webp")).HasTransparency());
    const Bitmap alpha(Fixture("lossless.webp"));
    EXPECT_TRUE(alpha.HasPartialTransparency());
}

// Builds animations from the still fixtures' picture chunks.
Bytes Chunk(const char* tag, const Bytes& payload) {
    // The size field counts the payload alone, while an odd payload gets a zero byte after it to
    // keep chunks on even offsets: 5 bytes of payload make 4 + 4 + 5 + 1 = 14 bytes, with 5 as the
    // stored size.
    Bytes chunk(tag, tag + 4);
    test::PutLE32(chunk, uint32_t(payload.size()));
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    if (payload.size() & 1) chunk.push_back(0);
    return chunk;
}

// Low byte first; bits above the 24th are dropped. 16383 (0x3FFF) becomes FF 3F 00.
Bytes Le24(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16)};
}

// An empty part adds nothing, which lets the damage cases pass {} for a missing picture or for no
// frames at all.
Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Riff(const Bytes& chunks) {
    return Chunk("RIFF", Joined({Bytes{'W', 'E', 'B', 'P'}, chunks}));
}

// The chunks after a still file's header (and its VP8X): VP8L, or ALPH and VP8.
Bytes PictureOf(const char* name) {
    const Bytes file = test::ReadFileBytes(Fixture(name));
    // 12 bytes are RIFF, its size and WEBP; a VP8X chunk adds an 8-byte header and 10 bytes of
    // payload, hence 30. The still's own VP8X has to go because Animation writes one for the whole
    // canvas.
    const size_t skip = std::memcmp(file.data() + 12, "VP8X", 4) == 0 ? 30 : 12;
    return Bytes(file.begin() + long(skip), file.end());
}

// Offsets are stored halved, so x and y must be even or the frame lands one pixel off; sizes are
// stored less one, so 0 is no usable width or height. With the duration of 100 and the flag byte,
// 16 bytes precede the picture.
Bytes Frame(int32_t x, int32_t y, int32_t width, int32_t height, const Bytes& picture) {
    return Chunk("ANMF",
                 Joined({Le24(uint32_t(x / 2)), Le24(uint32_t(y / 2)), Le24(uint32_t(width - 1)),
                         Le24(uint32_t(height - 1)), Le24(100), Bytes{0}, picture}));
}

Bytes Animation(int32_t width, int32_t height, const Bytes& frames) {
    // 0x12 sets the animation and alpha flags. The canvas size is stored less one, like a frame's.
    const Bytes vp8x = Chunk("VP8X", Joined({Bytes{0x12, 0, 0, 0}, Le24(uint32_t(width - 1)),
                                             Le24(uint32_t(height - 1))}));
    // A background colour that must not show: the canvas starts transparent.
    const Bytes anim = Chunk("ANIM", {255, 128, 0, 255, 0, 0});
    return Riff(Joined({vp8x, anim, frames}));
}

// A refused file leaves as an exception, which the failure tests catch; a bitmap comes back only
// from a load that succeeded.
std::unique_ptr<Bitmap> Loaded(const Bytes& bytes) {
    MemoryStream stream(bytes);
    WebPReader reader;
    auto bitmap = std::make_unique<Bitmap>();
    // As a load by file name: invisible pixels cleared.
    bitmap->LoadFromStream(stream, reader, LoadOptions{});
    return bitmap;
}

TEST(WebPReader, FirstFrameLandsAtItsOffsetOnATransparentCanvas) {
    for (const char* still : {"lossless.webp", "alpha.webp"}) {
        const Bitmap expected(Fixture(still));
        // The width serves as the height too, so both stills must be square. The canvas is 18
        // wider and 8 taller: offset 10,4 leaves a border on all four sides, 18,8 touches the
        // right and bottom edges, and 0,0 the left and top. The offsets are even because Frame
        // halves them.
        const int32_t side = expected.Width();
        // The second frame covers the canvas and must not show.
        for (const auto& [x, y] : {std::pair{10, 4}, std::pair{18, 8}, std::pair{0, 0}}) {
            SCOPED_TRACE(std::string(still) + " at " + std::to_string(x) + "," + std::to_string(y));
            const auto frame = Loaded(
                Animation(side + 18, side + 8,
                          Joined({Frame(x, y, side, side, PictureOf(still)),
                                  Frame(0, 0, side + 18, side + 8, PictureOf("lossy.webp"))})));
            ASSERT_EQ(frame->Width(), side + 18);
            ASSERT_EQ(frame->Height(), side + 8);
            for (int32_t row = 0; row < frame->Height(); ++row)
                for (int32_t column = 0; column < frame->Width(); ++column) {
                    const bool inside =
                        column >= x && column < x + side && row >= y && row < y + side;
                    // Canvas coordinates less the offset give the still's own: at 10,4 the canvas
                    // pixel in column 12, row 5 must equal column 2, row 1 of the still.
                    const BgraPixel want =
                        inside ? expected.ScanLine(row - y)[column - x] : TransparentPixel;
                    const BgraPixel got = frame->ScanLine(row)[column];
                    ASSERT_TRUE(std::memcmp(&want, &got, 4) == 0) << column << "," << row;
                }
        }
    }
}

// 90 bytes: a 16384 x 16384 canvas and one 1 x 1 frame; the canvas is the only large block.
TEST(WebPReader, HugeCanvasWithATinyFrame) {
    // 16384 x 16384 is 268435456 pixels, exactly the limit quoted in the size messages below, so
    // this canvas must still load. The first pixel lies in the frame; the last was never drawn and
    // stays transparent.
    const Bitmap bitmap(Fixture("huge-canvas.webp"));
    ASSERT_EQ(bitmap.Width(), 16384);
    ASSERT_EQ(bitmap.Height(), 16384);
    EXPECT_EQ(bitmap.ScanLine(0)[0].alpha, 255);
    EXPECT_EQ(bitmap.ScanLine(16383)[16383].alpha, 0);
}

// A VP8L chunk's header alone: its size, no pixels.
Bytes LosslessHeader(uint32_t width, uint32_t height) {
    // Width less one fills the low 14 bits and height less one the next 14. For 16383 x 16383 both
    // are 0x3FFE, giving 0x0FFFBFFE, stored as FE BF FF 0F after the signature byte 0x2f.
    const uint32_t bits = (width - 1) | ((height - 1) << 14);
    return Chunk("VP8L", {0x2f, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16),
                          uint8_t(bits >> 24)});
}

// libwebp decodes a lossless picture into a buffer of its own first: a picture
// whose bitmap fits the limit but not twice over is refused before either exists.
TEST(WebPReader, LosslessPicturesCountTheLibrarysOwnBuffer) {
    // Each case fits once but not twice: 16383 x 16383 is 268402689 pixels, 12000 x 12000 is
    // 144000000 (288000000 doubled) and 16000 x 16000 is 256000000. The pictures hold no pixel
    // data, so getting this message rather than one about damage shows that the size is checked
    // before decoding.
    const std::string twice =
        " pixels, held twice while a lossless WebP decodes; the limit is 268435456)";
    const struct {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"32-byte still", Riff(LosslessHeader(16383, 16383)),
         "Image too big (16383 x 16383" + twice},
        {"still at 1.1 times the limit's half", Riff(LosslessHeader(12000, 12000)),
         "Image too big (12000 x 12000" + twice},
        {"frame as large as its canvas",
         Animation(16000, 16000, Frame(0, 0, 16000, 16000, LosslessHeader(16000, 16000))),
         "Image too big (16000 x 16000" + twice},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::MessageOf([&] { Loaded(c.bytes); }), c.message) << c.name;
}

// A writer puts a handful of chunks before the first frame; a file of millions of
// empty ones is refused once past a generous count.
TEST(WebPReader, TheChunkWalkBeforeTheFirstFrameIsBounded) {
    const Bytes picture = PictureOf("lossless.webp");
    // The junk sits between ANIM and the first ANMF. With VP8X and ANIM, 1000 junk chunks stay
    // under the 1024 named in the message and 2000 go past it; the exact boundary is not tested.
    const auto withJunk = [&](int count) {
        Bytes junk;
        for (int i = 0; i < count; ++i) {
            const Bytes chunk = Chunk("XYZW", {});
            junk.insert(junk.end(), chunk.begin(), chunk.end());
        }
        return Animation(64, 64, Joined({junk, Frame(0, 0, 32, 32, picture)}));
    };
    EXPECT_EQ(Loaded(withJunk(1000))->Width(), 64);
    EXPECT_EQ(test::MessageOf([&] { Loaded(withJunk(2000)); }),
              "Corrupted WebP animation (more than 1024 chunks before its first frame)");
}

TEST(WebPReader, DamagedFilesFailWithImageErrors) {
    const Bytes whole = test::ReadFileBytes(Fixture("lossy.webp"));
    Bytes damaged = whole;
    // Offset 23 is 12 bytes of file header, 8 of chunk header and a 3-byte frame tag, so
    // lossy.webp must begin with its VP8 chunk, without a VP8X.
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
    const Bytes picture = PictureOf("lossless.webp");
    const Bytes frame = Frame(0, 0, 32, 32, picture);
    Bytes cut = Animation(64, 64, frame);
    // Only the end of the data goes; the RIFF and ANMF sizes still promise the full length.
    cut.resize(cut.size() - 10);
    const Bytes alpha = PictureOf("alpha.webp");
    // Each entry breaks one rule. The edge cases reach 10 + 32 = 42 on a side of 40; 33554430
    // halves to 0xFFFFFF, the largest offset 24 bits hold; the short header has 5 of its 16 bytes.
    // The 44 is tied to the bytes of alpha.webp and must be worked out again if that fixture
    // changes. The last entry claims a size of 0xFFFFFFF0.
    const struct {
        const char* name;
        Bytes bytes;
    } animations[] = {
        {"frame past the right edge", Animation(40, 64, Frame(10, 0, 32, 32, picture))},
        {"frame past the bottom edge", Animation(64, 40, Frame(0, 10, 32, 32, picture))},
        {"frame offset at the limit", Animation(64, 64, Frame(33554430, 0, 32, 32, picture))},
        {"no frame", Animation(64, 64, {})},
        {"frame without a picture", Animation(64, 64, Frame(0, 0, 32, 32, {}))},
        {"alpha without a picture",
         Animation(64, 64, Frame(0, 0, 32, 32, Bytes(alpha.begin(), alpha.begin() + 44)))},
        {"unknown chunk before the picture",
         Animation(64, 64, Frame(0, 0, 32, 32, Joined({Chunk("XYZW", {1, 2, 3}), picture})))},
        {"short frame header", Animation(64, 64, Chunk("ANMF", {0, 0, 0, 0, 0}))},
        {"frames before the animation header",
         Riff(Joined({Chunk("VP8X", {0x12, 0, 0, 0, 63, 0, 0, 63, 0, 0}), frame}))},
        {"cut short", cut},
        {"container longer than the file",
         Joined({Bytes{'R', 'I', 'F', 'F', 0xf0, 0xff, 0xff, 0xff},
                 Bytes(cut.begin() + 8, cut.end())})},
    };
    // A load that succeeds is recorded without stopping, so the remaining cases still run. An
    // exception other than ImageError is not caught here and ends the whole test as failed.
    const auto expectFailure = [](const char* name, const Bytes& bytes, const char* message) {
        try {
            Loaded(bytes);
            ADD_FAILURE() << name << " loaded";
        } catch (const ImageError& error) {
            EXPECT_STREQ(error.what(), message) << name;
        }
    };
    for (const auto& c : cases) expectFailure(c.name, c.bytes, c.message);
    for (const auto& c : animations) expectFailure(c.name, c.bytes, "Corrupted WebP animation");
}

TEST(WebPReader, WebPSourceReencodesThroughTheEncoder) {
    if (!test::HaveProgram("cwebp")) GTEST_SKIP() << "cwebp not installed";
    test::TempDir dir;
    const std::string out = (dir / "again.webp").string();
    // The source is itself a WebP file. Reading the result back checks only its width and that
    // transparency survived, not the pixels.
    RunWebpEncoder("/usr/bin/cwebp", Fixture("alpha.webp"), out, 100, 6, [](const std::string&) {});
    const Bitmap again(out);
    EXPECT_EQ(again.Width(), 32);
    EXPECT_TRUE(again.HasTransparency());
}

}  // namespace
}  // namespace velmora

/*
 * Checks what a bitmap does around a reader's decoding: it sets the draw mode, passes options on
 * and takes them back, and tidies the result. A stub reader ignores its stream, so an empty one
 * will do. It records what it was asked, and the tests inspect that after the load returns or
 * throws.
 */
#include <gtest/gtest.h>

#include "image/bitmap.h"
#include "image/bitmap_reader.h"
#include "platform/errors.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

// Writes one invisible red pixel and records what the load asked of it.
class RecordingReader final : public BitmapReader {
public:
    bool Probe(Stream&) override { return true; }
    void ApplyLoadOptions(const LoadOptions& options) override { applied = options; }
    void RestoreLoadOptions() override { restored = true; }

    LoadOptions applied;
    bool restored = false;
    bool fail = false;
    DrawMode modeSeen = DrawMode::Blend;

protected:
    void DecodeBitmap(Stream&, Bitmap& bitmap) override {
        modeSeen = bitmap.DrawMode();
        bitmap.SetSize(1, 1);
        // Multiplying by 257 widens 200 to 0xC8C8, which narrows back to 200; alpha 0 makes the
        // pixel invisible.
        bitmap.SetColor(0, 0, {200 * 257, 0, 0, 0});
        // Fails only after a pixel is written, as a decoder would midway.
        if (fail) throw ImageError("broken");
    }
};

TEST(BitmapLoading, StreamLoadsKeepInvisibleColoursUnlessAsked) {
    MemoryStream stream;
    Bitmap bitmap;
    RecordingReader reader;
    bitmap.LoadFromStream(stream, reader);
    EXPECT_EQ(reader.modeSeen, DrawMode::Replace);
    EXPECT_EQ(bitmap.DrawMode(), DrawMode::Blend);
    EXPECT_EQ(bitmap.PixelAddress(0, 0)->red, 200);
    EXPECT_TRUE(reader.restored);

    // Passing options, even default ones, turns on the clearing of invisible pixels.
    bitmap.LoadFromStream(stream, reader, LoadOptions{});
    EXPECT_EQ(*bitmap.PixelAddress(0, 0), TransparentPixel);
}

TEST(BitmapLoading, ReaderFailureRestoresDrawModeAndReaderSettings) {
    MemoryStream stream;
    Bitmap bitmap;
    RecordingReader reader;
    reader.fail = true;
    EXPECT_THROW(bitmap.LoadFromStream(stream, reader, LoadOptions{.BmpAutoOpaque = true}),
                 ImageError);
    EXPECT_TRUE(reader.applied.BmpAutoOpaque);
    EXPECT_TRUE(reader.restored);
    EXPECT_EQ(bitmap.DrawMode(), DrawMode::Blend);
}

TEST(BitmapLoading, XorMaskIsReleasedByALoad) {
    MemoryStream stream;
    Bitmap bitmap(1, 1);
    bitmap.CreateXorMask();
    RecordingReader reader;
    bitmap.LoadFromStream(stream, reader);
    EXPECT_EQ(bitmap.XorMask(), nullptr);
}

}  // namespace
}  // namespace velmora

#include "platform/stream.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

TEST(MemoryStream, ReadWriteSeekTruncate) {
    MemoryStream stream;
    const uint8_t data[] = {1, 2, 3, 4, 5};
    stream.Write(data);
    EXPECT_EQ(stream.Size(), 5);
    stream.Seek(7);  // writing past the end fills the gap with zeros
    stream.WriteByte(9);
    EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 9}));
    stream.Seek(3);
    uint8_t buffer[8];
    EXPECT_EQ(stream.Read(buffer), 5u);
    stream.Seek(6);
    EXPECT_THROW(stream.ReadExact(std::span(buffer, 3)), StreamReadError);
    stream.Truncate(2);
    EXPECT_EQ(stream.Size(), 2);
    EXPECT_EQ(stream.Position(), 2);
}

TEST(AtomicFileOutput, ReplacesOnlyOnCommit) {
    test::TempDir dir;
    const auto target = dir / "out.bin";
    test::WriteFileBytes(target, {7, 7, 7});
    {
        AtomicFileOutput output(target.string());
        output.GetStream().WriteByte(1);
        // no commit: the failure path
    }
    EXPECT_EQ(test::ReadFileBytes(target), (std::vector<uint8_t>{7, 7, 7}));
    {
        AtomicFileOutput output(target.string());
        output.GetStream().WriteByte(1);
        output.Commit();
    }
    EXPECT_EQ(test::ReadFileBytes(target), (std::vector<uint8_t>{1}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(AtomicFileOutput, UncreatableDestinationRaisesCreateError) {
    test::TempDir dir;
    for (const std::string& name : {(dir / "no/such/dir/out.bmp").string(), dir.Path().string()}) {
        try {
            AtomicFileOutput output(name);
            FAIL() << name;
        } catch (const FileCreateError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Unable to create file \"" + name + "\": ", 0),
                      0u)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace velmora
